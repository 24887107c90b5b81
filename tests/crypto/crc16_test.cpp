#include "crypto/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tavro {
namespace {

std::uint16_t CrcOf(std::string_view text) {
  return Crc16Kermit({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Crc16Kermit, CheckValues) {
  EXPECT_EQ(CrcOf("123456789"), 0x2189);
  EXPECT_EQ(CrcOf(""), 0x0000);
}

}  // namespace
}  // namespace tavro
