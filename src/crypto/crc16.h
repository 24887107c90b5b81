// SPDX-License-Identifier: BSD-2-Clause
// CRC-16/KERMIT: polynomial 0x1021 bit-reflected, initial 0, no final exclusive-or.
#pragma once

#include <cstdint>
#include <span>

namespace tavro {

std::uint16_t Crc16Kermit(std::span<const std::uint8_t> data);

}  // namespace tavro
