// SPDX-License-Identifier: BSD-2-Clause
#include "exchange/attempt.h"

#include "crypto/random.h"
#include "crypto/wipe.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "exchange/frame_codec.h"

namespace tavro {
namespace {

// Everything an attempt holds in the clear, wiped on every way out of the attempt.
struct AttemptBuffers {
  Frame request{};
  Frame answer{};
  DeviceKey key{};
  std::array<std::uint8_t, kFrameNonceSize> nonce{};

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

}  // namespace

// The attempt lives in fixed stack buffers and takes nothing from the heap, so the
// out-of-memory failures (kExchangeNoCommandMemory, kExchangeNoFrameMemory) cannot arise here.
ExchangeResult ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout) {
  if (!FitsOneFrame(record)) {
    PushError(kErrorInputTooLong);
    return kExchangeNoFrameMemory;
  }

  AttemptBuffers b;
  GetRandomBytes(b.nonce.data(), kFrameNonceSize);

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

  GetRandomBytes(b.request.data(), kFrameSize);  // the padding: every byte no field covers
  SealRequest(record, b.nonce, b.key, b.request);

  if (TransceiveFrame(handle, b.request.data(), b.answer.data(), timeout) != kRowDone) {
    PushError(kErrorTransceive);
    return kExchangeTransceiveFailed;
  }

  const AnswerCheck check = CheckAnswer(record, b.nonce, b.key, b.answer);
  if (check.result == kExchangeDone) {
    ClearErrors();
    return kExchangeDone;
  }
  for (int i = 0; i < check.codeCount; ++i) PushError(check.codes[static_cast<std::size_t>(i)]);
  return check.result;
}

}  // namespace tavro
