// Every error code the library pushes, with a one-line meaning a user can read.
#pragma once

#include <cstdint>
#include <span>

namespace tavro {

struct ErrorCodeInfo {
  std::int32_t code;
  const char* meaning;
};

// All codes in increasing order; 500 to 521 are the token's status words.
std::span<const ErrorCodeInfo> ErrorCodeTable();
// The meaning of a code, or nullptr for a code the library never pushes.
const char* ErrorMeaning(std::int32_t code);

// Pushed by an exchange that could not create or take the machine-wide lock where the OS
// layer requires it (Linux); nothing was sent.
inline constexpr std::int32_t kErrorExchangeLock = 108;
// Pushed by the frame exchange for a command whose input does not fit one frame.
inline constexpr std::int32_t kErrorInputTooLong = 116;

}  // namespace tavro
