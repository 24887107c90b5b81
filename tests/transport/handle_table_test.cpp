// SPDX-License-Identifier: BSD-2-Clause
#include "transport/handle_table.h"

#include <climits>
#include <functional>

#include "transport_support.h"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;

class TableTest : public SimTest {
 protected:
  // Opens `tokens` echoing tokens with the random number given as its four bytes.
  std::int32_t Enumerate(int tokens, std::vector<std::uint8_t> random) {
    // Tokens are added only up to the requested count, counting those the machine already holds,
    // so repeated calls do not grow the machine; none are removed, so Enumerate(0, …) still walks
    // any tokens left plugged in.
    for (int i = static_cast<int>(machine.DeviceCount()); i < tokens; ++i)
      AddToken(std::make_shared<sim::EchoModel>());
    // The four bytes are read little-endian as the drawn number. For example, {0x88, 0x13, 0, 0}
    // reads as 0x1388, which is 5000, and HandleBase turns that number into the first row's
    // handle.
    machine.ScriptRandom(std::move(random));
    return OpenDevices(kTokenFilter);
  }
  // Collects each row's handle by row index through HandleAt, so a closed row shows up as 0 rather
  // than being skipped.
  std::vector<DeviceHandle> Handles() {
    std::vector<DeviceHandle> handles;
    for (std::int32_t i = 0; i < RowCount(); ++i) handles.push_back(HandleAt(i));
    return handles;
  }
};

// Zero becomes 1000 so that no base is 0. INT_MIN has no positive counterpart in two's complement,
// so it stays INT_MIN. -INT_MAX maps to INT_MAX.
TEST(HandleBaseTest, AbsoluteValueInTwosComplementAndThousandForZero) {
  struct Case {
    std::int32_t number;
    std::int32_t base;
  };
  for (Case c : {Case{0, 1000}, Case{-5, 5}, Case{5, 5}, Case{INT_MIN, INT_MIN},
                 Case{INT_MAX, INT_MAX}, Case{-INT_MAX, INT_MAX}, Case{-1, 1}})
    EXPECT_EQ(HandleBase(c.number), c.base) << c.number;
}

// The size of handles is also the number of tokens Enumerate opens, and handles[i] is the expected
// handle of row i.
struct BaseCase {
  const char* name;
  std::vector<std::uint8_t> random;  // as drawn, little-endian
  std::vector<DeviceHandle> handles;
};

class BaseCases : public TableTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseCases, RowsAreNumberedFromTheDrawnBase) {
  const BaseCase& c = GetParam();
  EXPECT_EQ(Enumerate(static_cast<int>(c.handles.size()), c.random),
            static_cast<std::int32_t>(c.handles.size()));
  EXPECT_EQ(Handles(), c.handles);
}

// FB FF FF FF is 0xFFFFFFFB, which is -5, giving base 5. 0x7FFFFFFF is INT_MAX, so row 1 wraps to
// INT_MIN because rows count on modulo 2^32. 0x80000000 is INT_MIN, which HandleBase keeps as it
// is.
INSTANTIATE_TEST_SUITE_P(
    All, BaseCases,
    ::testing::Values(
        BaseCase{"Zero", {0, 0, 0, 0}, {1000, 1001, 1002}},
        BaseCase{"MinusFive", {0xFB, 0xFF, 0xFF, 0xFF}, {5, 6}},
        BaseCase{"LittleEndian", {0x01, 0x02, 0x03, 0x04}, {0x04030201}},
        BaseCase{"WrapsPastTheLargest", {0xFF, 0xFF, 0xFF, 0x7F}, {INT_MAX, INT_MIN, INT_MIN + 1}},
        BaseCase{"SmallestStays", {0x00, 0x00, 0x00, 0x80}, {INT_MIN, INT_MIN + 1}}),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return info.param.name; });

// Reseeding repeats the random draw, so the same bases and handles come back.
TEST_F(TableTest, TheSameSeedGivesTheSameHandles) {
  AddToken();
  AddToken();
  machine.Seed(42);
  ASSERT_EQ(OpenDevices(kTokenFilter), 2);
  std::vector<DeviceHandle> first = Handles();
  machine.Seed(42);
  ASSERT_EQ(OpenDevices(kTokenFilter), 2);
  EXPECT_EQ(Handles(), first);
  // The addition is done unsigned so the expected value wraps like the table's numbering instead
  // of overflowing when the base is INT_MAX.
  EXPECT_EQ(first[1], static_cast<DeviceHandle>(static_cast<std::uint32_t>(first[0]) + 1));
  // HandleBase maps 0 to 1000, so a live handle is never 0, the value HandleAt returns for a
  // closed row.
  EXPECT_NE(first[0], 0);
}

// An enumeration that finds no token still empties the table: no rows are left, the old handles
// are unknown, and every OS handle is released.
TEST_F(TableTest, NewRowsAreOpenAndNoneIsFoundWithoutTokens) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  EXPECT_EQ(DeviceStateOf(10), kStateOpen);
  EXPECT_EQ(DeviceStateOf(11), kStateOpen);
  machine.Unplug(0);
  machine.Unplug(1);
  EXPECT_EQ(Enumerate(0, {10, 0, 0, 0}), 0);
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(DeviceStateOf(10), -1);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

TEST_F(TableTest, HandleAtChecksTheRowAndClearsOnSuccess) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  struct Case {
    std::int32_t row;
    DeviceHandle handle;
    std::vector<std::int32_t> codes;
  };
  // Rows 0 and 1 return their handles and clear the stack, dropping the 7. Rows 2 and -1 are out
  // of range, return -1 and push 4 on top of the 7.
  for (const Case& c :
       {Case{0, 10, {}}, Case{1, 11, {}}, Case{2, -1, {7, 4}}, Case{-1, -1, {7, 4}}}) {
    ClearErrors();
    PushError(7);
    EXPECT_EQ(HandleAt(c.row), c.handle) << c.row;
    EXPECT_EQ(ErrorCodes(), c.codes) << c.row;
  }
  // A closed row still counts toward RowCount; HandleAt returns 0 for it and clears the stack.
  ASSERT_EQ(CloseDevice(11), 0);
  PushError(7);
  EXPECT_EQ(HandleAt(1), 0);  // a closed row
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(TableTest, RequireStateComparesLevels) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  ASSERT_EQ(SetDeviceKey(10, DeviceKey{}), 0);
  struct Case {
    std::int32_t level;
    std::int32_t result;
    std::vector<std::int32_t> codes;
  };
  // A keyed row meets levels 2 and 3, returning 0 and leaving the stack as it was. Level 4 fails
  // with 2 and pushes 5. Checking never changes the row's state.
  for (const Case& c : {Case{2, 0, {7}}, Case{3, 0, {7}}, Case{4, 2, {7, 5}}}) {
    ClearErrors();
    PushError(7);
    EXPECT_EQ(RequireState(10, c.level), c.result) << c.level;
    EXPECT_EQ(ErrorCodes(), c.codes) << c.level;
  }
  EXPECT_EQ(DeviceStateOf(10), kStateKeyed);
}

TEST_F(TableTest, KeyAndInformationBlockLiveInTheRow) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  DeviceKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(SetDeviceKey(11, key), 0);
  EXPECT_EQ(DeviceStateOf(11), kStateKeyed);
  EXPECT_EQ(DeviceStateOf(10), kStateOpen);
  PushError(7);
  ASSERT_NE(GetDeviceKey(11), nullptr);
  EXPECT_EQ(*GetDeviceKey(11), key);
  EXPECT_THAT(ErrorCodes(), ElementsAre());

  DeviceInfoBlock info{9, 9, 9};
  EXPECT_EQ(SetDeviceInfo(11, &info), 0);
  EXPECT_EQ(SetDeviceInfo(11, nullptr), 0);  // keeps the block
  PushError(7);
  ASSERT_NE(GetDeviceInfo(11), nullptr);
  EXPECT_EQ(*GetDeviceInfo(11), info);
  EXPECT_THAT(ErrorCodes(), ElementsAre(7));

  EXPECT_EQ(SetDeviceState(11, kStateLoggedIn), 0);
  EXPECT_EQ(DeviceStateOf(11), kStateLoggedIn);
}

// What a row held leaves with its token: closing the row and the next enumeration (with or
// without tokens) wipe its key and information block. The pointers watch the row's storage.
TEST_F(TableTest, ClosingOrEnumeratingAgainWipesTheRowsKeyAndBlock) {
  // An ASSERT inside one of these lambdas returns only from the lambda, not from the test.
  const struct {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"CloseDevice", [] { ASSERT_EQ(CloseDevice(11), 0); }},
      {"Enumeration",
       [this] {
         ASSERT_EQ(Enumerate(2, {0x88, 0x13, 0, 0}), 2);
       }},
      {"EnumerationFindingNone",
       [this] {
         // Both tokens are replugged after the empty walk so the next case's Enumerate finds two
         // tokens again.
         machine.Unplug(0);
         machine.Unplug(1);
         ASSERT_EQ(OpenDevices(kTokenFilter), 0);
         machine.Replug(0);
         machine.Replug(1);
       }},
  };
  const DeviceKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const DeviceInfoBlock info{0xA5, 0xA5, 0xA5, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
    ASSERT_EQ(SetDeviceKey(11, key), 0);
    ASSERT_EQ(SetDeviceInfo(11, &info), 0);
    // The pointers are taken before the end step and read after it, so the test relies on the row
    // storage staying addressable once the row is closed or the table is rebuilt.
    const DeviceKey* storedKey = GetDeviceKey(11);
    const DeviceInfoBlock* storedInfo = GetDeviceInfo(11);
    ASSERT_NE(storedKey, nullptr);
    ASSERT_NE(storedInfo, nullptr);
    ASSERT_EQ(*storedKey, key);
    c.end();
    EXPECT_EQ(*storedKey, DeviceKey{});
    EXPECT_EQ(*storedInfo, DeviceInfoBlock{});
  }
}

struct UnknownCase {
  const char* name;
  std::function<bool(DeviceHandle)> refuses;  // true when the call failed as it should
};

// Every operation taking a handle pushes 4 for one that is not in the table.
class UnknownHandles : public TableTest, public ::testing::WithParamInterface<UnknownCase> {};

// The handles cover each kind of miss: 0, the closed 11, 12 past the last row, 9 below the base,
// and -1. Each one pushes only 4, and row 10 stays open.
TEST_P(UnknownHandles, PushFourAndFail) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  ASSERT_EQ(CloseDevice(11), 0);
  for (DeviceHandle handle : {0, 11, 12, 9, -1}) {
    ClearErrors();
    EXPECT_TRUE(GetParam().refuses(handle)) << handle;
    EXPECT_THAT(ErrorCodes(), ElementsAre(4)) << handle;
  }
  EXPECT_EQ(DeviceStateOf(10), kStateOpen);
}

// The TransceiveFrame case is refused before it reaches the device, so this shared buffer is never
// sent.
std::uint8_t g_frame[kFrameSize];

INSTANTIATE_TEST_SUITE_P(
    All, UnknownHandles,
    ::testing::Values(
        UnknownCase{"RequireState", [](DeviceHandle h) { return RequireState(h, 2) == 1; }},
        UnknownCase{"SetDeviceState", [](DeviceHandle h) { return SetDeviceState(h, 4) == 1; }},
        UnknownCase{"SetDeviceKey",
                    [](DeviceHandle h) { return SetDeviceKey(h, DeviceKey{}) == 1; }},
        UnknownCase{"GetDeviceKey", [](DeviceHandle h) { return GetDeviceKey(h) == nullptr; }},
        UnknownCase{"SetDeviceInfo", [](DeviceHandle h) { return SetDeviceInfo(h, nullptr) == 1; }},
        UnknownCase{"GetDeviceInfo", [](DeviceHandle h) { return GetDeviceInfo(h) == nullptr; }},
        UnknownCase{"TransceiveFrame",
                    [](DeviceHandle h) { return TransceiveFrame(h, g_frame, g_frame, 0) == 1; }},
        UnknownCase{"CloseDevice", [](DeviceHandle h) { return CloseDevice(h) == 1; }}),
    [](const ::testing::TestParamInfo<UnknownCase>& info) { return info.param.name; });

TEST_F(TableTest, DeviceStateOfPushesNothing) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  EXPECT_EQ(DeviceStateOf(99), -1);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
}

// The new base of 5000 makes 10 and 11 unknown, and each pushes 4. Four OS handles remain, a
// device handle and an event handle for each of the two tokens, so the first enumeration's handles
// were closed.
TEST_F(TableTest, HandlesOfAnEarlierEnumerationAreRefused) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  ASSERT_EQ(Enumerate(2, {0x88, 0x13, 0, 0}), 2);  // base 5000
  EXPECT_THAT(Handles(), ElementsAre(5000, 5001));
  ClearErrors();
  EXPECT_EQ(RequireState(10, 2), 1);
  EXPECT_EQ(CloseDevice(11), 1);
  EXPECT_THAT(ErrorCodes(), ElementsAre(4, 4));
  EXPECT_EQ(machine.OpenHandleCount(), 4);
}

// The first close releases both OS handles and clears the stack. After that the handle is no
// longer known, so the second close fails with 4 rather than 6.
TEST_F(TableTest, CloseDeviceTwice) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  PushError(7);
  EXPECT_EQ(CloseDevice(10), 0);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  EXPECT_EQ(machine.OpenHandleCount(), 0);
  EXPECT_EQ(CloseDevice(10), 1);
  EXPECT_THAT(ErrorCodes(), ElementsAre(4));
}

// Below the open state, both calls return 2 and push 6. Nothing is written and neither OS handle
// is closed.
TEST_F(TableTest, ARowBelowOpenNeitherSendsNorCloses) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  ASSERT_EQ(SetDeviceState(10, kStateClosed), 0);
  std::uint8_t frame[kFrameSize]{};
  EXPECT_EQ(TransceiveFrame(10, frame, frame, 0), 2);
  EXPECT_EQ(CloseDevice(10), 2);
  EXPECT_THAT(ErrorCodes(), ElementsAre(6, 6));
  EXPECT_TRUE(machine.WrittenReports(0).empty());
  EXPECT_EQ(machine.OpenHandleCount(), 2);
}

// Handle 11 is row 1, so only token 1 receives a write. The echoed answer equals the request, and
// the written report is 530 bytes: the 529-byte frame plus its leading report ID.
TEST_F(TableTest, TransceiveFrameRunsOneReportExchangeOnTheRowsSlot) {
  ASSERT_EQ(Enumerate(2, {10, 0, 0, 0}), 2);
  std::array<std::uint8_t, kFrameSize> request{};
  std::array<std::uint8_t, kFrameSize> answer{};
  request.fill(0x5A);
  request[0] = 3;
  PushError(7);
  EXPECT_EQ(TransceiveFrame(11, request.data(), answer.data(), 0), 0);
  EXPECT_EQ(answer, request);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  EXPECT_TRUE(machine.WrittenReports(0).empty());
  ASSERT_EQ(machine.WrittenReports(1).size(), 1u);
  EXPECT_EQ(machine.WrittenReports(1)[0].size(), 530u);
}

// TransceiveFrame reports the failed exchange as 3 and leaves the transport's codes 24 and 20 as
// they are. The virtual clock reaches the 40 ms bound.
TEST_F(TableTest, ATransportFailureAddsNoCodeOfItsOwn) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  machine.FaultsOf(0).readRefused = true;
  std::uint8_t frame[kFrameSize]{};
  EXPECT_EQ(TransceiveFrame(10, frame, frame, 40), 3);
  EXPECT_THAT(ErrorCodes(), ElementsAre(24, 20));
  EXPECT_EQ(machine.Now(), 40u);
}

TEST_F(TableTest, AnUnpluggedTokenReportsDeviceNotConnected) {
  ASSERT_EQ(Enumerate(1, {10, 0, 0, 0}), 1);
  machine.Unplug(0);
  std::uint8_t frame[kFrameSize]{};
  EXPECT_EQ(TransceiveFrame(10, frame, frame, 0), 3);
  EXPECT_EQ(SavedOsError(), sim::kErrorDeviceNotConnected);
}

// The random script is empty here. After four walks over three tokens and one close, only two
// device handles and two event handles remain, so each walk released the rows of the one before
// it.
TEST_F(TableTest, RepeatedEnumerationsLeakNoHandle) {
  for (int round = 0; round < 4; ++round) ASSERT_EQ(Enumerate(3, {}), 3);
  ASSERT_EQ(CloseDevice(HandleAt(1)), 0);
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 2);
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kEvent), 2);
  EXPECT_EQ(machine.OpenHandleCount(), 4);
}

}  // namespace
}  // namespace tavro::testing
