// SPDX-License-Identifier: BSD-2-Clause
#include "exchange/status_words.h"

#include <gtest/gtest.h>

#include "errors/error_stack.h"

namespace tavro {
namespace {

struct StatusCase {
  std::uint16_t statusWord;
  std::int32_t code;
};

// Two status words can share a code: 0x8100 and 0x01FC both expect 507, and 0x8400, 0x0000, 0xFFFF
// and 0x8001 all expect 521.
TEST(StatusWords, MapToTheirCodes) {
  const StatusCase cases[] = {
      {0x8000, 500}, {0x8010, 501}, {0x8020, 502}, {0x8030, 503}, {0x8040, 504}, {0x8050, 505},
      {0x8060, 506}, {0x8100, 507}, {0x01FC, 507}, {0x8200, 509}, {0x8201, 510}, {0x8300, 511},
      {0x8500, 513}, {0x8600, 514}, {0x8700, 515}, {0x8800, 516}, {0x8900, 517}, {0x8A00, 518},
      {0x8B00, 519}, {0x8C00, 520}, {0x8400, 521}, {0x0000, 521}, {0xFFFF, 521}, {0x8001, 521},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatusWordCode(c.statusWord), c.code) << std::hex << c.statusWord;
}

TEST(StatusWords, MapStatusWordPushesExactlyOneCode) {
  ClearErrors();
  // The earlier entry shows that MapStatusWord appends to the stack instead of clearing it: 111
  // stays at index 0.
  PushError(111);
  MapStatusWord(0x8201);
  ASSERT_EQ(ErrorStack().count, 2);
  // 510 is the code the table gives 0x8201.
  EXPECT_EQ(ErrorStack().entries[1], 510);
}

}  // namespace
}  // namespace tavro
