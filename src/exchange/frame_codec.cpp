// SPDX-License-Identifier: BSD-2-Clause
#include "exchange/frame_codec.h"

#include <algorithm>

#include "errors/error_codes.h"
#include "exchange/frame_fields.h"
#include "exchange/status_words.h"

namespace tavro {
namespace {

// A failing verdict carries two codes, oldest first: the specific check that failed, then the
// general outcome.
constexpr AnswerCheck Failed(ErrorCode check, ErrorCode outcome, ExchangeResult result) {
  return {result, {check, outcome}, 2};
}

}  // namespace

void SealRequest(const CommandRecord& record, FrameNonce nonce, const DeviceKey& key,
                 Frame& request) {
  request[0] = record.tag;
  PutLe16(request, kReqCommand, record.command);
  PutLe16(request, kReqInputLength, record.inputLength);
  PutLe16(request, kReqOutputLength, record.outputLength);
  PutLe16(request, kReqP1, record.p1);
  PutLe16(request, kReqP2, record.p2);
  // Input is copied only when it is present, non-empty and fits one frame; otherwise the data area
  // keeps the padding the caller left there.
  if (record.input != nullptr && record.inputLength != 0 && FitsOneFrame(record))
    std::copy_n(record.input, record.inputLength, request.begin() + kReqData);
  std::copy(nonce.begin(), nonce.end(), request.begin() + kFrameNonce);
  // The CRC covers the plaintext, so an answer must be deciphered before its CRC is checked.
  SealFrameCrc(request);
  EncipherFrame(request, key);
}

AnswerCheck CheckAnswer(const CommandRecord& record, FrameNonce nonce, const DeviceKey& key,
                        Frame& answer) {
  // Deciphered in place: the caller's buffer holds plaintext afterwards, even when a check fails.
  DecipherFrame(answer, key);

  // The CRC is checked first, since tag, nonce and length read from a garbled frame mean nothing.
  if (!FrameCrcHolds(answer))
    return Failed(kErrorAnswerCrc, kErrorInvalidAnswer, kExchangeInvalidAnswer);
  const std::uint16_t dataLength = GetLe16(answer, kAnsDataLength);
  if (dataLength > kMaxCommandData)
    return Failed(kErrorAnswerTooLong, kErrorInvalidAnswer, kExchangeInvalidAnswer);
  if (answer[0] != record.tag)
    return Failed(kErrorAnswerTag, kErrorForeignAnswer, kExchangeForeignAnswer);
  if (!std::equal(nonce.begin(), nonce.end(), answer.begin() + kFrameNonce))
    return Failed(kErrorAnswerNonce, kErrorForeignAnswer, kExchangeForeignAnswer);
  const std::uint16_t status = GetLe16(answer, kAnsStatus);
  if (status != kStatusSuccess)
    return {kExchangeRefused, {StatusWordCode(status), kErrorTokenRefused}, 2};
  if (record.output != nullptr) {
    // The copy takes outputLength bytes, which here is at most the declared length, and that
    // length was already held to kMaxCommandData.
    if (dataLength < record.outputLength)
      return Failed(kErrorAnswerDataShort, kErrorShortAnswer, kExchangeShortAnswer);
    std::copy_n(answer.begin() + kAnsData, record.outputLength, record.output);
  }
  return {kExchangeDone, {}, 0};
}

}  // namespace tavro
