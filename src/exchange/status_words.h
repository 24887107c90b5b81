// SPDX-License-Identifier: BSD-2-Clause
// Token status words and the error codes they become.
#pragma once

#include <cstdint>

namespace tavro {

inline constexpr std::uint16_t kStatusSuccess = 0x9000;

// The error code for a status word other than success (521 for any unknown value).
std::int32_t StatusWordCode(std::uint16_t statusWord);
// Pushes StatusWordCode(statusWord); changes nothing else.
void MapStatusWord(std::uint16_t statusWord);

}  // namespace tavro
