// SPDX-License-Identifier: BSD-2-Clause
#include "errors/error_stack.h"

#include <gtest/gtest.h>

#include "errors/error_codes.h"
#include "platform/os.h"

namespace tavro {
namespace {

// The error stack is process-wide and reached through free functions, so each test starts from a
// clear to keep earlier tests' pushes out of its entries.
class ErrorStackTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearErrors(); }
};

// PushError returns the new count (2 here) and entries run oldest first; ErrorStackResult gives
// the oldest entry for a nonzero argument but 0 when passed 0.
TEST_F(ErrorStackTest, PushKeepsOldestFirstAndResultIsOldest) {
  PushError(5);
  EXPECT_EQ(PushError(3), 2);
  EXPECT_EQ(ErrorStack().entries[0], 5);
  EXPECT_EQ(ErrorStack().entries[1], 3);
  EXPECT_EQ(ErrorStackResult(1), 5);
  EXPECT_EQ(ErrorStackResult(0), 0);
}

// Pushing 1 through 130 drops the two oldest, so 3 lands at index 0 and 130 at index 127, and the
// result is still the oldest surviving entry.
TEST_F(ErrorStackTest, OverflowKeepsThe128Newest) {
  for (int i = 1; i <= 130; ++i) PushError(i);
  EXPECT_EQ(ErrorStack().count, 128);
  EXPECT_EQ(ErrorStack().entries[0], 3);
  EXPECT_EQ(ErrorStack().entries[127], 130);
  EXPECT_EQ(ErrorStackResult(7), 3);
}

// A push of 0 acts as a clear, setting the count to 0 and zeroing the first slot; a clear after a
// full 128 pushes leaves every slot zero.
TEST_F(ErrorStackTest, ClearAndPushOfZeroEmptyEveryEntry) {
  PushError(9);
  PushError(0);
  EXPECT_EQ(ErrorStack().count, 0);
  EXPECT_EQ(ErrorStack().entries[0], 0);
  for (int i = 0; i < 128; ++i) PushError(4);
  EXPECT_EQ(ClearErrors(), 0);
  for (auto e : ErrorStack().entries) EXPECT_EQ(e, 0);
  EXPECT_EQ(ErrorStackResult(1), 0) << "an empty stack yields 0";
}

TEST(ErrorCodes, TableIsSortedUniqueAndEveryCodeHasAMeaning) {
  auto table = ErrorCodeTable();
  ASSERT_FALSE(table.empty());
  // Each entry must be strictly greater than the one before, which proves the order and rules out
  // duplicates in one pass.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code);
  for (int code : {2,   3,   4,   5,   6,   20,  21,  22,  23,  24,  25,  26,  27,  28,  100, 101,
                   102, 103, 104, 105, 106, 107, 111, 112, 113, 114, 115, 116, 500, 507, 510, 521})
    EXPECT_NE(ErrorMeaning(code), nullptr) << code;
  // Codes in the gaps around the listed ones must have no table entry.
  for (int code : {0, 1, 7, 508, 512, 522}) EXPECT_EQ(ErrorMeaning(code), nullptr) << code;
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The last OS error is taken right after every push and every clear.
TEST(SavedOsError, CapturedAfterEveryPushAndClear) {
  // Static storage lets the captureless lambda below read the value while the test body changes
  // it.
  static std::int32_t lastError = 0;
  os::Ops ops = os::NativeOs();
  ops.lastError = [] { return lastError; };
  os::InstallOs(&ops);

  lastError = 1167;
  PushError(24);
  EXPECT_EQ(SavedOsError(), 1167);
  lastError = 0;
  ClearErrors();
  EXPECT_EQ(SavedOsError(), 0) << "a clear of an empty or full stack captures too";
  lastError = 31;
  ClearErrors();
  EXPECT_EQ(SavedOsError(), 31);
  lastError = 5;
  // A push of 0 empties the stack but still captures the OS error, as any push does.
  PushError(0);
  EXPECT_EQ(SavedOsError(), 5);

  // Runs only after all four captures above have been checked against the fake hook.
  os::InstallOs(nullptr);
}

}  // namespace
}  // namespace tavro
