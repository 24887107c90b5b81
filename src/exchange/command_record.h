// SPDX-License-Identifier: BSD-2-Clause
// One token command as the operations fill it in, and the results of exchanging it.
#pragma once

#include <cstdint>

#include "protocol/protocol.h"

namespace tavro {

inline constexpr std::uint32_t kCommandTimeout = 2000;

// The outcome of one attempt, and of the exchange (its last attempt), with the codes pushed.
enum ExchangeResult : std::int32_t {
  kExchangeDone = 0,
  kExchangeNoCommandMemory = 1,   // kErrorNoCommandMemory
  kExchangeNoFrameMemory = 2,     // kErrorNoFrameMemory, or kErrorInputTooLong
  kExchangeTransceiveFailed = 3,  // the transport's codes, then kErrorTransceive
  kExchangeInvalidAnswer = 4,    // kErrorAnswerCrc or kErrorAnswerTooLong, then kErrorInvalidAnswer
  kExchangeForeignAnswer = 5,    // kErrorAnswerTag or kErrorAnswerNonce, then kErrorForeignAnswer
  kExchangeRefused = 6,          // the status word's code, then kErrorTokenRefused
  kExchangeShortAnswer = 7,      // kErrorAnswerDataShort, then kErrorShortAnswer
  kExchangeNoDeviceKey = 8,      // kErrorUnknownHandle, then kErrorNoDeviceKey
  kExchangeLockUnavailable = 9,  // kErrorExchangeLock: no lock, nothing was sent
};

struct CommandRecord {
  std::uint8_t tag;
  std::uint16_t command;
  std::uint16_t p1;
  std::uint16_t p2;
  const std::uint8_t* input;  // may be null
  std::uint16_t inputLength;  // at most 512
  std::uint8_t* output;       // may be null; written only on success
  std::uint16_t outputLength;
  std::uint32_t timeout;
};

// A record for `command` with the standard time-out and everything else zero.
inline CommandRecord MakeCommand(std::uint16_t command, std::uint16_t p1 = 0,
                                 std::uint16_t p2 = 0) {
  return CommandRecord{0, command, p1, p2, nullptr, 0, nullptr, 0, kCommandTimeout};
}

}  // namespace tavro
