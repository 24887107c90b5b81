// SPDX-License-Identifier: BSD-2-Clause
// Two-key Triple-DES (EDE) over whole 8-byte blocks, ECB, in place.
#pragma once

#include <cstdint>

namespace tavro {

inline constexpr int kTriDesKeySize = 16;

// count must be a multiple of 8 (else result 1, data untouched); 0 or negative changes nothing.
std::int32_t TriDesEncryptBlocks(std::int32_t count, const std::uint8_t* key16, std::uint8_t* data);
std::int32_t TriDesDecryptBlocks(std::int32_t count, const std::uint8_t* key16, std::uint8_t* data);

}  // namespace tavro
