// SPDX-License-Identifier: BSD-2-Clause
// The frame codec: a request sealed from a command record, an answer checked against it. Pure:
// no I/O, no random numbers, nothing pushed; the attempt (exchange/attempt.h) glues it to the
// transport and the error stack.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "exchange/command_record.h"
#include "protocol/protocol.h"

namespace tavro {

using FrameNonce = std::span<const std::uint8_t, kFrameNonceSize>;

// Whether the record's input fits one frame; a record that does not is never sealed.
constexpr bool FitsOneFrame(const CommandRecord& record) {
  return record.inputLength <= kMaxCommandData;
}

// Writes the record's fields, its input and the nonce over `request` (which holds the padding
// on entry), seals the CRC and enciphers under `key`. Precondition: FitsOneFrame(record).
void SealRequest(const CommandRecord& record, FrameNonce nonce, const DeviceKey& key,
                 Frame& request);

// The verdict on one answer, and the codes it means for the error stack, oldest first.
struct AnswerCheck {
  ExchangeResult result;
  std::array<std::int32_t, 2> codes;
  int codeCount;
};

// Deciphers `answer` in place under `key` and checks it against the record and the nonce of
// its request: CRC, declared length, tag, nonce, status word, then the data asked for. On
// success the record's output (when it has one) receives outputLength data bytes; on any
// failure it is left untouched.
AnswerCheck CheckAnswer(const CommandRecord& record, FrameNonce nonce, const DeviceKey& key,
                        Frame& answer);

}  // namespace tavro
