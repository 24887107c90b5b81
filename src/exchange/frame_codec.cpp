#include "exchange/frame_codec.h"

#include <algorithm>

#include "crypto/random.h"
#include "crypto/wipe.h"
#include "exchange/frame_fields.h"
#include "exchange/status_words.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"

namespace tavro {

namespace {

// Everything an attempt holds in the clear, wiped on every way out of the attempt.
struct AttemptBuffers {
  Frame request{};
  Frame answer{};
  DeviceKey key{};
  std::uint8_t nonce[kFrameNonceSize]{};

  AttemptBuffers() = default;
  AttemptBuffers(const AttemptBuffers&) = delete;
  AttemptBuffers& operator=(const AttemptBuffers&) = delete;
  ~AttemptBuffers() {
    SecureWipe(request);
    SecureWipe(answer);
    SecureWipe(key);
    SecureWipe(nonce);
  }
};

ExchangeResult Fail(ErrorCode check, ErrorCode outcome, ExchangeResult result) {
  PushError(check);
  PushError(outcome);
  return result;
}

}  // namespace

// The attempt lives in fixed stack buffers and takes nothing from the heap, so the
// out-of-memory failures (kExchangeNoCommandMemory, kExchangeNoFrameMemory) cannot arise here.
ExchangeResult ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout) {
  if (record.inputLength > kMaxCommandData) {
    PushError(kErrorInputTooLong);
    return kExchangeNoFrameMemory;
  }

  AttemptBuffers b;
  GetRandomBytes(b.nonce, kFrameNonceSize);

  if (record.tag >= kFirstFixedKeyTag) {
    b.key = kFixedTransportKey;
  } else {
    const DeviceKey* deviceKey = GetDeviceKey(handle);
    if (deviceKey == nullptr) {
      PushError(kErrorNoDeviceKey);
      return kExchangeNoDeviceKey;
    }
    b.key = *deviceKey;
  }

  GetRandomBytes(b.request.data(), kFrameSize);
  b.request[0] = record.tag;
  PutLe16(b.request, kReqCommand, record.command);
  PutLe16(b.request, kReqInputLength, record.inputLength);
  PutLe16(b.request, kReqOutputLength, record.outputLength);
  PutLe16(b.request, kReqP1, record.p1);
  PutLe16(b.request, kReqP2, record.p2);
  if (record.input != nullptr && record.inputLength != 0)
    std::copy_n(record.input, record.inputLength, b.request.begin() + kReqData);
  std::copy_n(b.nonce, kFrameNonceSize, b.request.begin() + kFrameNonce);
  SealFrameCrc(b.request);

  EncipherFrame(b.request, b.key);

  if (TransceiveFrame(handle, b.request.data(), b.answer.data(), timeout) != kRowDone) {
    PushError(kErrorTransceive);
    return kExchangeTransceiveFailed;
  }

  DecipherFrame(b.answer, b.key);

  if (!FrameCrcHolds(b.answer)) return Fail(kErrorAnswerCrc, kErrorInvalidAnswer, kExchangeInvalidAnswer);
  const std::uint16_t dataLength = GetLe16(b.answer, kAnsDataLength);
  if (dataLength > kMaxCommandData) return Fail(kErrorAnswerTooLong, kErrorInvalidAnswer, kExchangeInvalidAnswer);
  if (b.answer[0] != record.tag) return Fail(kErrorAnswerTag, kErrorForeignAnswer, kExchangeForeignAnswer);
  if (!std::equal(b.nonce, b.nonce + kFrameNonceSize, b.answer.begin() + kFrameNonce))
    return Fail(kErrorAnswerNonce, kErrorForeignAnswer, kExchangeForeignAnswer);
  const std::uint16_t status = GetLe16(b.answer, kAnsStatus);
  if (status != kStatusSuccess) {
    MapStatusWord(status);
    PushError(kErrorTokenRefused);
    return kExchangeRefused;
  }
  if (record.output != nullptr) {
    if (dataLength < record.outputLength) return Fail(kErrorAnswerDataShort, kErrorShortAnswer, kExchangeShortAnswer);
    std::copy_n(b.answer.begin() + kAnsData, record.outputLength, record.output);
  }
  ClearErrors();
  return kExchangeDone;
}

}  // namespace tavro
