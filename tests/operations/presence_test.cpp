// SPDX-License-Identifier: BSD-2-Clause
// Following tokens: listing without a session, the presence counter, adding discovery, the
// error record and the version, on the simulated machine.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "errors/error_stack.h"
#include "token_bench.h"

namespace tavro::test {
namespace {

// The library's error record, oldest first, read behind its back.
std::vector<std::int32_t> ErrorCodes() {
  // Reads the record straight from the library's storage instead of through TavroGetErrors, so
  // checking it never changes it; only the first count entries are copied, and slots past count
  // are ignored.
  const ErrorStackRecord& stack = ErrorStack();
  return {stack.entries.begin(), stack.entries.begin() + stack.count};
}

// Helpers wrap the public calls, so each test states only the result it expects and the state it
// checks afterwards.
class Presence : public TokenBench {
 protected:
  // The listing; fails the test unless it listed everything.
  std::vector<TavroDevice> List() {
    // count starts at -1 and is clamped at zero, so a call that never writes it yields an empty
    // list, not a negative range.
    std::array<TavroDevice, 32> devices{};
    std::int32_t count = -1;
    EXPECT_EQ(TavroListPresent(devices.data(), 32, &count), 0);
    return {devices.begin(), devices.begin() + std::max(count, 0)};
  }

  // expectedResult lets a test expect a failing refresh, such as 1 when every token has gone, and
  // still get the handles it reported.
  std::vector<std::int32_t> Refresh(std::int32_t expectedResult = 0) {
    std::array<std::int32_t, 32> handles{};
    std::int32_t count = -1;
    EXPECT_EQ(TavroRefresh(handles.data(), &count), expectedResult);
    return {handles.begin(), handles.begin() + std::max(count, 0)};
  }

  // Leaves codes 4 and 5 on the record.
  void SpoilErrorRecord() { ASSERT_EQ(TavroCheckExist(0x7EADBEEF), 4); }

  // The index follows plug order in recorders, not the walk order.
  std::size_t SentTo(int index) const {
    return recorders[static_cast<std::size_t>(index)]->sent.size();
  }
};

// --- Listing -------------------------------------------------------------------------------

TEST_F(Presence, ListingNamesTheTokensInWalkOrderAndSendsNothing) {
  Plug(1);
  // Neither added device has the token's vendor and product pair, so the listing below still names
  // only the two plugged tokens.
  const int plain = machine.AddDevice(0x1234, 0x5678);
  const int crossed = machine.AddDevice(kVendor, 0x6C02);  // one pair's vendor, the other's product
  Plug(2);
  const auto devices = List();
  ASSERT_EQ(devices.size(), 2u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].vendorId, kVendor);
    EXPECT_EQ(devices[i].productId, kProduct);
    EXPECT_EQ(devices[i].handle, 0);  // nothing open yet
    EXPECT_EQ(devices[i].access, 0);
    EXPECT_EQ(std::string(devices[i].path), machine.DevicePath(recorders[i]->id));
  }
  // Listing reads only paths and identifiers: no token and no other device receives a report.
  EXPECT_EQ(Requests(), 0u);
  for (int id : {recorders[0]->id, plain, crossed, recorders[1]->id})
    EXPECT_TRUE(machine.WrittenReports(id).empty());
  // Every device handle the listing opened to read a device is closed before it returns.
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 0);  // each one closed again
}

// The listing reports the handles discovery gave out and does not disturb an open session;
// TavroSetAppID still succeeds because the login survived.
TEST_F(Presence, ListingLeavesHandlesKeysAndLoginsAsTheyAre) {
  Plug(1);
  Plug(2);
  const auto handles = FindAll();
  ASSERT_EQ(LogIn(handles[0]), 0);
  const std::size_t before = Requests();
  const auto devices = List();
  EXPECT_EQ(Requests(), before);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].handle, handles[0]);
  EXPECT_EQ(devices[1].handle, handles[1]);
  EXPECT_EQ(TavroSetAppID(handles[0], "still logged in"), 0);  // needs the login
  char uid[33];
  EXPECT_EQ(TavroGetUid(handles[1], uid), 0);
}

// The second token was plugged after discovery, so it is present but not open and is listed with
// handle 0; after logout the first also shows 0.
TEST_F(Presence, ListingReportsAHandleOnlyForAnOpenToken) {
  Plug(1);
  const auto handles = FindAll();
  Plug(2);  // after the discovery: present, not open
  const auto devices = List();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].handle, handles[0]);
  EXPECT_EQ(devices[1].handle, 0);
  ASSERT_EQ(TavroLogout(handles[0]), 0);  // closed: no handle any more
  EXPECT_EQ(List()[0].handle, 0);
}

// A device the user may not open is still listed, with access 1; its product id comes from the
// path, not from opening it.
TEST_F(Presence, ATokenThisUserMayNotOpenIsListedAsRefused) {
  Plug(1);
  Plug(2);
  machine.FaultsOf(recorders[1]->id).openRefused = true;
  const auto devices = List();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].access, 0);
  EXPECT_EQ(devices[1].access, 1);
  EXPECT_EQ(devices[1].productId, kProduct);  // told by its path
}

// A token whose path carries no identifiers is opened once to read them, while the plain device is
// never opened. Unplugging it then moves the presence counter, and neither step sends a request.
TEST_F(Presence, IdentifiersComeFromThePathOrElseFromTheDevice) {
  Recorder& unnamed = Plug(1);
  machine.SetDevicePath(unnamed.id, "\\\\?\\hid#sim#unnamed");
  const int plain = machine.AddDevice(0x1234, 0x5678);
  const auto devices = List();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(std::string(devices[0].path), "\\\\?\\hid#sim#unnamed");
  EXPECT_EQ(machine.OpensOf(unnamed.id), 1);  // opened to read its identifiers
  EXPECT_EQ(machine.OpensOf(plain), 0);       // its path says it is no token
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  machine.Unplug(unnamed.id);
  std::uint32_t current = 0;
  EXPECT_EQ(TavroWaitPresence(seen, 1000, &current), 0);
  EXPECT_EQ(Requests(), 0u);
}

// A 400-character tail overflows the path field, which keeps TAVRO_DEVICE_PATH_MAX - 1 characters
// plus the terminator.
TEST_F(Presence, ListingPathsAreCutToFit) {
  Plug(1);
  const std::string longPath = "\\\\?\\hid#vid_2e41&pid_7a15#" + std::string(400, 'x');
  machine.SetDevicePath(recorders[0]->id, longPath);
  const auto devices = List();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(std::strlen(devices[0].path), TAVRO_DEVICE_PATH_MAX - 1u);
  EXPECT_EQ(std::string(devices[0].path), longPath.substr(0, TAVRO_DEVICE_PATH_MAX - 1));
}

// With three tokens and room for two, the call returns 1 yet reports the full count of 3 and fills
// only the two slots it has. A null array with capacity 0 asks for the count alone.
TEST_F(Presence, ListingCapacityAndBadArguments) {
  Plug(1);
  Plug(2);
  Plug(3);
  std::array<TavroDevice, 4> devices{};
  for (auto& d : devices) d.vendorId = 0xDEAD;
  std::int32_t count = -1;
  EXPECT_EQ(TavroListPresent(devices.data(), 2, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(devices[1].vendorId, kVendor);
  EXPECT_EQ(devices[2].vendorId, 0xDEADu);  // beyond the capacity: untouched
  count = -1;
  EXPECT_EQ(TavroListPresent(nullptr, 0, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(TavroListPresent(devices.data(), 3, &count), 0);
  EXPECT_EQ(count, 3);

  struct Case {
    TavroDevice* devices;
    std::int32_t capacity;
    std::int32_t* count;
  };
  // A missing count, a negative capacity, or a null array with room claimed: each returns 2,
  // leaves count as it was and pushes only code 2.
  const Case bad[] = {
      {devices.data(), 4, nullptr},
      {devices.data(), -1, &count},
      {nullptr, 1, &count},
  };
  for (const Case& c : bad) {
    // The record is emptied by a successful exchange, which needs a live handle, so one is found
    // each round.
    ClearErrorRecord(FindAll()[0]);
    count = 77;
    EXPECT_EQ(TavroListPresent(c.devices, c.capacity, c.count), 2);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{2});
  }
}

// A machine with no token gives an empty listing with result 0, where FindAll would report
// failure.
TEST_F(Presence, ListingWithNoTokenIsEmpty) {
  machine.AddDevice(0x1234, 0x5678);
  std::int32_t count = -1;
  EXPECT_EQ(TavroListPresent(nullptr, 0, &count), 0);
  EXPECT_EQ(count, 0);
}

// --- The presence counter --------------------------------------------------------------------

TEST_F(Presence, ZeroSeenGivesTheCounterAtOnce) {
  // A seen value of 0 returns the counter at once without advancing the simulated clock. The
  // counter is never 0, so 0 can mean that nothing has been seen yet.
  Plug(1);
  std::uint32_t current = 0;
  const std::uint32_t start = machine.Now();
  EXPECT_EQ(TavroWaitPresence(0, 10000, &current), 0);
  EXPECT_NE(current, 0u);
  EXPECT_EQ(machine.Now(), start);  // no wait
  std::uint32_t again = 0;
  EXPECT_EQ(TavroWaitPresence(0, 10000, &again), 0);
  EXPECT_EQ(again, current);  // nothing changed
}

// With no change, each wait returns 1 and the seen value, and the clock moves by exactly the
// timeout, e.g. 250 ms for 250.
TEST_F(Presence, NoChangeTimesOutWithTheSeenValue) {
  Plug(1);
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  for (const std::uint32_t timeout : {0u, 1u, 250u, 1000u, 3333u}) {
    std::uint32_t current = 0;
    const std::uint32_t start = machine.Now();
    EXPECT_EQ(TavroWaitPresence(seen, timeout, &current), 1) << timeout;
    EXPECT_EQ(current, seen);
    EXPECT_EQ(machine.Now() - start, timeout);  // no longer than asked
  }
  EXPECT_EQ(Requests(), 0u);
}

// Each plug or pull is picked up within 500 simulated ms of a 10000 ms wait. The last wait, with
// nothing changed, times out with result 1.
TEST_F(Presence, PlugAndPullMoveTheCounterWithinOnePeriod) {
  Recorder& first = Plug(1);
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);

  // The machine runs on one thread: the change is made before the wait and seen by its walks.
  Plug(2);
  std::uint32_t current = 0;
  std::uint32_t start = machine.Now();
  EXPECT_EQ(TavroWaitPresence(seen, 10000, &current), 0);
  EXPECT_NE(current, seen);
  EXPECT_NE(current, 0u);
  EXPECT_LE(machine.Now() - start, 500u);
  seen = current;

  machine.Unplug(first.id);
  start = machine.Now();
  EXPECT_EQ(TavroWaitPresence(seen, 10000, &current), 0);
  EXPECT_NE(current, seen);
  EXPECT_LE(machine.Now() - start, 500u);
  seen = current;

  EXPECT_EQ(TavroWaitPresence(seen, 600, &current), 1);
  EXPECT_EQ(Requests(), 0u);
}

// Adding or pulling a device that is not a token leaves the counter unchanged.
TEST_F(Presence, OnlyTokensCount) {
  Plug(1);
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  const int plain = machine.AddDevice(0x1234, 0x5678);
  std::uint32_t current = 0;
  EXPECT_EQ(TavroWaitPresence(seen, 1000, &current), 1);
  machine.Unplug(plain);
  EXPECT_EQ(TavroWaitPresence(seen, 1000, &current), 1);
}

// The token count stays at one but the path differs, so the counter reflects which tokens are
// present, not only how many.
TEST_F(Presence, ATokenReplacedByAnotherAtAnotherPathIsAChange) {
  Recorder& first = Plug(1);
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  machine.Unplug(first.id);
  Plug(2);  // the same number of tokens, another path
  std::uint32_t current = 0;
  EXPECT_EQ(TavroWaitPresence(seen, 1000, &current), 0);
  EXPECT_NE(current, seen);
}

// A missing output is refused with 2, and the record holds only that code.
TEST_F(Presence, WaitRefusesAMissingOutput) {
  const std::int32_t h = PlugAndFind();
  ClearErrorRecord(h);
  EXPECT_EQ(TavroWaitPresence(0, 0, nullptr), 2);
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{2});
}

// A timed-out wait sends no request and leaves the session logged in.
TEST_F(Presence, WaitingLeavesTheTokensAlone) {
  Plug(1);
  const auto handles = FindAll();
  ASSERT_EQ(LogIn(handles[0]), 0);
  const std::size_t before = Requests();
  std::uint32_t seen = 0, current = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  EXPECT_EQ(TavroWaitPresence(seen, 2000, &current), 1);
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(TavroSetAppID(handles[0], "still logged in"), 0);
}

// --- Adding discovery ------------------------------------------------------------------------

TEST_F(Presence, RefreshKeepsTheStayingTokenDropsThePulledOneAndKeysTheNewOne) {
  // After a refresh, the staying token keeps its handle and login and hears nothing. The pulled
  // token's handle is dead, and the new token gets a fresh handle after a handshake and an
  // information request; serial 3 shows it is the token from Plug(3).
  Recorder& kept = Plug(1);
  Recorder& pulled = Plug(2);
  const auto old = FindAll();
  ASSERT_EQ(old.size(), 2u);
  ASSERT_EQ(LogIn(old[0]), 0);
  machine.Unplug(pulled.id);
  Recorder& added = Plug(3);

  const std::size_t keptBefore = kept.sent.size();
  const auto handles = Refresh();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], old[0]);
  EXPECT_NE(handles[1], old[0]);
  EXPECT_NE(handles[1], old[1]);
  EXPECT_EQ(kept.sent.size(), keptBefore);  // the staying token heard nothing
  ASSERT_EQ(added.sent.size(), 2u);         // handshake, then its information
  EXPECT_EQ(added.sent[0].command, 0);
  EXPECT_EQ(added.sent[1].command, 7);

  EXPECT_EQ(TavroSetAppID(handles[0], "kept login"), 0);  // no new login needed
  EXPECT_EQ(TavroCheckExist(old[1]), 4);
  EXPECT_EQ(TavroCheckExist(handles[1]), 0);
  std::uint32_t serial = 0, high = 0;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  EXPECT_EQ(TavroGetDevCaps(handles[1], &serial, caps.data(), bytes.data(), &high), 0);
  EXPECT_EQ(serial, 3u);
}

// The two open device handles belong to the tokens kept open; the walk's own opens are closed
// again.
TEST_F(Presence, RefreshWithNothingChangedSendsNothing) {
  Plug(1);
  Plug(2);
  const auto old = FindAll();
  const std::size_t before = Requests();
  EXPECT_EQ(Refresh(), old);
  EXPECT_EQ(Requests(), before);
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 2);  // the walk's extra opens closed
}

// The replugged token comes first in the walk, so its new handle is listed before the kept one,
// even though it was opened later.
TEST_F(Presence, RefreshListsHandlesInWalkOrder) {
  Recorder& first = Plug(1);
  Plug(2);
  machine.Unplug(first.id);
  const auto old = FindAll();
  ASSERT_EQ(old.size(), 1u);
  machine.Replug(first.id);  // back, ahead of the open token in the walk
  const auto handles = Refresh();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1], old[0]);
  EXPECT_NE(handles[0], old[0]);
  std::uint32_t serial = 0, high = 0;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  EXPECT_EQ(TavroGetDevCaps(handles[0], &serial, caps.data(), bytes.data(), &high), 0);
  EXPECT_EQ(serial, 1u);
}

// Each round's new token is unplugged before the next round, yet its handle never comes back for a
// later token.
TEST_F(Presence, NewHandlesAreNeverOnesHandedOutBefore) {
  Plug(1);
  std::vector<std::int32_t> seen = FindAll();
  for (std::uint32_t round = 0; round < 5; ++round) {
    Recorder& next = Plug(10 + round);
    const auto handles = Refresh();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), handles[1]), 0) << round;
    seen.push_back(handles[1]);
    machine.Unplug(next.id);
  }
}

// With nothing open, a refresh acts as a full discovery: consecutive handles, and each token gets
// its handshake and information request.
TEST_F(Presence, RefreshWithNothingOpenIsADiscovery) {
  Plug(1);
  Plug(2);
  const auto handles = Refresh();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1], handles[0] + 1);
  EXPECT_EQ(SentTo(0), 2u);
  EXPECT_EQ(SentTo(1), 2u);
}

// When every open token is gone, the refresh returns 1 with record {3} and closes them all.
// Checking the old handle then appends 4 and 5.
TEST_F(Presence, RefreshWhenEveryTokenWentClosesThemAll) {
  Plug(1);
  const auto old = FindAll();
  machine.Unplug(recorders[0]->id);
  EXPECT_TRUE(Refresh(1).empty());
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{3});
  TavroCheckExist(old[0]);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{3, 4, 5}));
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 0);
}

// The refused handshake keeps the second token out of discovery; the refresh tries it again, and
// this time the handshake succeeds and keys it.
TEST_F(Presence, RefreshRetriesATokenWhoseHandshakeFailed) {
  Plug(1);
  Recorder& refusing = Plug(2);
  refusing.RefuseRequest(0, sim::kSwBadParameter);
  const auto old = FindAll();
  ASSERT_EQ(old.size(), 1u);
  const auto handles = Refresh();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], old[0]);
  EXPECT_TRUE(refusing.token->State().keyed);
}

// A null array or a null count returns 2 with record {2}; in the first case count was written to
// 0. The final check shows the open handle survived both calls.
TEST_F(Presence, RefreshRefusesMissingMemory) {
  const std::int32_t h = PlugAndFind();
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 9;
  for (int i = 0; i < 2; ++i) {
    ClearErrorRecord(h);
    EXPECT_EQ(i == 0 ? TavroRefresh(nullptr, &count) : TavroRefresh(handles.data(), nullptr), 2);
    EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{2});
  }
  EXPECT_EQ(count, 0);
  ClearErrorRecord(h);  // the handle survived
}

// --- The error record and the version --------------------------------------------------------

TEST_F(Presence, ErrorRecordIsCopiedOldestFirstAndLeftAsItWas) {
  // SpoilErrorRecord leaves {4, 5}. Reading twice returns the same two codes, leaves the slots
  // past count alone and never empties the record.
  SpoilErrorRecord();
  const auto record = ErrorCodes();
  ASSERT_EQ(record, (std::vector<std::int32_t>{4, 5}));
  std::array<std::int32_t, 4> codes{-1, -1, -1, -1};
  std::int32_t count = -1;
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(TavroGetErrors(codes.data(), 4, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(codes[0], 4);
    EXPECT_EQ(codes[1], 5);
    EXPECT_EQ(codes[2], -1);
    EXPECT_EQ(ErrorCodes(), record);
  }
  // Room for 1 of 2 codes returns 1 but still reports the full count; so does a null array with
  // capacity 0.
  EXPECT_EQ(TavroGetErrors(codes.data(), 1, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(TavroGetErrors(nullptr, 0, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ErrorCodes(), record);
}

// Unlike TavroListPresent, bad arguments here return 2 without pushing a code, so the record stays
// as it was.
TEST_F(Presence, ErrorRecordBadArgumentsPushNothing) {
  SpoilErrorRecord();
  const auto record = ErrorCodes();
  std::array<std::int32_t, 4> codes{};
  std::int32_t count = 55;
  EXPECT_EQ(TavroGetErrors(codes.data(), 4, nullptr), 2);
  EXPECT_EQ(TavroGetErrors(nullptr, 1, &count), 2);
  EXPECT_EQ(TavroGetErrors(codes.data(), -1, &count), 2);
  EXPECT_EQ(count, 55);
  EXPECT_EQ(ErrorCodes(), record);
}

// An empty record is a success with count 0. Seventy calls push 140 codes, yet count is 128: the
// record keeps the newest 128.
TEST_F(Presence, ErrorRecordEmptyAndFull) {
  const std::int32_t h = PlugAndFind();
  ClearErrorRecord(h);
  std::int32_t count = -1;
  EXPECT_EQ(TavroGetErrors(nullptr, 0, &count), 0);
  EXPECT_EQ(count, 0);
  for (int i = 0; i < 70; ++i) TavroCheckExist(0);  // two codes each; the oldest drop out
  std::array<std::int32_t, 128> codes{};
  EXPECT_EQ(TavroGetErrors(codes.data(), 128, &count), 0);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(std::vector<std::int32_t>(codes.begin(), codes.end()), ErrorCodes());
}

// Reading the record twice shows that reading does not change it.
TEST_F(Presence, WrongPinAndLockedPinLeaveDifferentRecords) {
  const std::int32_t h = PlugAndFind();
  ClearErrorRecord(h);
  auto record = [] {
    std::array<std::int32_t, 128> codes{};
    std::int32_t count = 0;
    EXPECT_EQ(TavroGetErrors(codes.data(), 128, &count), 0);
    return std::vector<std::int32_t>(codes.begin(), codes.begin() + count);
  };
  ASSERT_EQ(TavroCheckSuperPin(h, "wrong"), 6);
  const auto wrong = record();
  EXPECT_EQ(record(), wrong);
  // Together with the first try, this uses up all kMaxPinTries, so the next wrong PIN meets a
  // locked PIN, with the same result but record 506 instead of 505.
  for (int i = 1; i < sim::kMaxPinTries; ++i) ASSERT_EQ(TavroCheckSuperPin(h, "wrong"), 6);
  ClearErrorRecord(h);
  ASSERT_EQ(TavroCheckSuperPin(h, "wrong"), 6);  // the same result ...
  const auto locked = record();
  EXPECT_EQ(record(), locked);
  EXPECT_NE(wrong, locked);  // ... but the records tell them apart
  EXPECT_EQ(wrong.front(), 505);
  EXPECT_EQ(locked.front(), 506);
}

// The version is packed as major << 16 | minor << 8 | patch, e.g. 1.2.3 gives 0x010203, and must
// match both the header and the build's project numbers.
TEST(Version, MatchesTheHeaderAndTheProject) {
  const std::uint32_t header = (std::uint32_t{TAVROMGR_VERSION_MAJOR} << 16) |
                               (std::uint32_t{TAVROMGR_VERSION_MINOR} << 8) |
                               std::uint32_t{TAVROMGR_VERSION_PATCH};
  EXPECT_EQ(TavroVersion(), header);
  const std::uint32_t project = (std::uint32_t{TAVRO_TEST_PROJECT_MAJOR} << 16) |
                                (std::uint32_t{TAVRO_TEST_PROJECT_MINOR} << 8) |
                                std::uint32_t{TAVRO_TEST_PROJECT_PATCH};
  EXPECT_EQ(TavroVersion(), project);
}

// Four 4-byte fields fill the first 16 bytes, and the 240-byte path brings the record to 256
// bytes.
TEST(DeviceLayout, IsTheSameOnEveryTarget) {
  EXPECT_EQ(sizeof(TavroDevice), 256u);
  EXPECT_EQ(offsetof(TavroDevice, vendorId), 0u);
  EXPECT_EQ(offsetof(TavroDevice, productId), 4u);
  EXPECT_EQ(offsetof(TavroDevice, handle), 8u);
  EXPECT_EQ(offsetof(TavroDevice, access), 12u);
  EXPECT_EQ(offsetof(TavroDevice, path), 16u);
  EXPECT_EQ(sizeof(TavroDevice::path), 240u);
}

}  // namespace
}  // namespace tavro::test
