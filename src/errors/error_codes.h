// SPDX-License-Identifier: BSD-2-Clause
// Every error code the library pushes, by name, with a one-line meaning a user can read.
// The numbers are what callers see on the stack: they never change.
#pragma once

#include <cstdint>
#include <span>

namespace tavro {

enum ErrorCode : std::int32_t {
  // Arguments, discovery and handle state.
  kErrorBadArgument = 2,
  kErrorNoToken = 3,
  kErrorUnknownHandle = 4,
  kErrorWrongState = 5,
  kErrorNotOpen = 6,

  // Report transport.
  kErrorReadReport = 20,
  kErrorReadLength = 21,
  kErrorWriteReport = 22,
  kErrorWriteLength = 23,
  kErrorReadTimedOut = 24,
  kErrorReadWait = 25,
  kErrorWriteTimedOut = 26,
  kErrorWriteWait = 27,
  kErrorFlush = 28,

  // Frame exchange: the outcome of an attempt ...
  kErrorNoCommandMemory = 100,
  kErrorNoDeviceKey = 101,
  kErrorNoFrameMemory = 102,
  kErrorTransceive = 103,
  kErrorInvalidAnswer = 104,
  kErrorForeignAnswer = 105,
  kErrorTokenRefused = 106,
  kErrorShortAnswer = 107,
  // ... or the machine-wide lock it could not take (nothing was sent).
  kErrorExchangeLock = 108,
  // ... and the check that decided it.
  kErrorAnswerCrc = 111,
  kErrorAnswerDataShort = 112,
  kErrorAnswerTooLong = 113,
  kErrorAnswerTag = 114,
  kErrorAnswerNonce = 115,
  kErrorInputTooLong = 116,

  // The token's status words (see exchange/status_words.cpp).
  kErrorStatus8000 = 500,
  kErrorStatus8010 = 501,
  kErrorStatus8020 = 502,
  kErrorStatus8030 = 503,
  kErrorStatus8040 = 504,
  kErrorStatus8050 = 505,
  kErrorStatus8060 = 506,
  kErrorStatus8100 = 507,
  kErrorStatus8200 = 509,
  kErrorStatus8201 = 510,
  kErrorStatus8300 = 511,
  kErrorStatus8500 = 513,
  kErrorStatus8600 = 514,
  kErrorStatus8700 = 515,
  kErrorStatus8800 = 516,
  kErrorStatus8900 = 517,
  kErrorStatus8A00 = 518,
  kErrorStatus8B00 = 519,
  kErrorStatus8C00 = 520,
  kErrorUnknownStatus = 521,
};

struct ErrorCodeInfo {
  std::int32_t code;
  const char* meaning;
};

// All codes in increasing order; 500 to 521 are the token's status words.
std::span<const ErrorCodeInfo> ErrorCodeTable();
// The meaning of a code, or nullptr for a code the library never pushes.
const char* ErrorMeaning(std::int32_t code);

}  // namespace tavro
