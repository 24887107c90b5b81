// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/crc16.h"

namespace tavro {

// Byte at a time without a table, so no address depends on the data. With d the byte XORed
// into the low byte of the register and e = d ^ (d << 4) (8 bits), the reflected polynomial
// x^16 + x^12 + x^5 + 1 folds to (e << 8) ^ (e << 3) ^ (e >> 4) on top of the high byte.
std::uint16_t Crc16Kermit(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : data) {
    std::uint32_t e = (byte ^ crc) & 0xFFu;
    e = (e ^ (e << 4)) & 0xFFu;
    crc = (crc >> 8) ^ (e << 8) ^ (e << 3) ^ (e >> 4);
  }
  return static_cast<std::uint16_t>(crc);
}

}  // namespace tavro
