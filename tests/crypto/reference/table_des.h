// SPDX-License-Identifier: BSD-2-Clause
// Table-driven two-key Triple-DES: same interface and results as the library's cipher, but its
// memory accesses depend on key and data. Test and benchmark oracle only.
#pragma once

#include <cstdint>

namespace tavro::reference {

std::int32_t TableTriDesEncryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                      std::uint8_t* data);
std::int32_t TableTriDesDecryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                      std::uint8_t* data);

}  // namespace tavro::reference
