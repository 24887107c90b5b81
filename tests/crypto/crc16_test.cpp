// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

// Views the text's bytes directly, without the terminating zero, so "" is a zero-length input.
std::uint16_t CrcOf(std::string_view text) {
  return Crc16Kermit({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// 0x2189 is the published CRC-16/KERMIT check value for "123456789". Empty input leaves the
// register at its start value of 0.
TEST(Crc16Kermit, CheckValues) {
  EXPECT_EQ(CrcOf("123456789"), 0x2189);
  EXPECT_EQ(CrcOf(""), 0x0000);
}

// The register shifted one bit at a time, straight from the definition.
std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& data) {
  // Register starts at 0 and is shifted right with the reflected polynomial 0x8408; there is no
  // final XOR.
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0x8408u : crc >> 1);
  }
  return crc;
}

TEST(Crc16Kermit, AgreesWithTheBitwiseDefinition) {
  // A fixed seed makes any mismatch reproducible. The sizes include 527, the span a frame's CRC
  // covers.
  std::mt19937 rng(1021);
  for (std::size_t size : {1u, 2u, 3u, 16u, 255u, 527u, 1000u}) {
    SCOPED_TRACE(size);
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<std::uint8_t> data(size);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      ASSERT_EQ(Crc16Kermit(data), BitwiseCrc(data));
    }
  }
  // Covers all 256 one-byte inputs exhaustively.
  for (int value = 0; value < 256; ++value) {  // every single byte
    const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(value)};
    ASSERT_EQ(Crc16Kermit(one), BitwiseCrc(one)) << value;
  }
}

}  // namespace
}  // namespace tavro
