// SPDX-License-Identifier: BSD-2-Clause
// The process-wide record of error codes, oldest first, and the two result conventions.
#pragma once

#include <array>
#include <cstdint>

namespace tavro {

inline constexpr std::int32_t kErrorStackCapacity = 128;

struct ErrorStackRecord {
  std::int32_t count;
  std::array<std::int32_t, kErrorStackCapacity> entries;  // entries at and beyond count are 0
};

// Appends a code (the oldest is dropped when 128 are held); a code of 0 clears instead.
// Captures the calling thread's last OS error. Returns the new count.
std::int32_t PushError(std::int32_t code);
// Empties the stack and captures the last OS error. Returns 0.
std::int32_t ClearErrors();

const ErrorStackRecord& ErrorStack();
// The last OS error captured by the latest push or clear.
std::int32_t SavedOsError();

// 0 when the operation succeeded, else the oldest code on the stack (0 if it is empty).
std::int32_t ErrorStackResult(std::int32_t operationResult);

}  // namespace tavro
