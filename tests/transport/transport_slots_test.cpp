// SPDX-License-Identifier: BSD-2-Clause
#include "transport/transport_slots.h"

#include <functional>
#include <string>

#include "transport_support.h"

namespace tavro::testing {
namespace {

using sim::HandleKind;
using ::testing::ElementsAre;

class WalkTest : public SimTest {
 protected:
  // The device in each slot that holds one, in slot order (-1 for an empty slot).
  std::vector<int> SlotDevices(int slots) const {
    std::vector<int> devices;
    for (int i = 0; i < slots; ++i) devices.push_back(machine.DeviceOfHandle(SlotAt(i).file));
    return devices;
  }
};

// With no device present the walk returns 0, leaves the file of every one of the kMaxDevices slots
// at 0 and leaves no handle of any kind open.
TEST_F(WalkTest, NothingPresentOpensNothing) {
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  for (int i = 0; i < kMaxDevices; ++i) EXPECT_EQ(SlotAt(i).file, 0) << i;
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

// One device's vendor and product and whether kTokenFilter should accept it; name becomes the
// suffix of the generated test name.
struct MatchCase {
  const char* name;
  std::uint16_t vendor;
  std::uint16_t product;
  bool matches;
};

class MatchCases : public WalkTest, public ::testing::WithParamInterface<MatchCase> {};

// Every HID device is opened and inspected; only a matching one keeps its handle.
TEST_P(MatchCases, OpensInspectsAndKeepsOnlyAMatch) {
  const MatchCase& c = GetParam();
  int device = machine.AddDevice(c.vendor, c.product);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), c.matches ? 1 : 0);
  EXPECT_EQ(machine.OpensOf(device), 1);
  EXPECT_EQ(machine.OpenHandlesTo(device), c.matches ? 1 : 0);
  // An event handle exists only for a kept device, so a rejected device leaves neither a device
  // handle nor an event behind.
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kEvent), c.matches ? 1 : 0);
  // The device info set used for the walk is closed again by the time the walk returns, whatever
  // the outcome.
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kDeviceInfoSet), 0);
  if (c.matches) {
    // A freshly filled slot has openMark 1 and a nonzero event after one walk.
    EXPECT_EQ(SlotAt(0).openMark, 1);
    EXPECT_NE(SlotAt(0).io.event, 0);
  }
}

// The crossed cases show that a vendor and a product from different pairs do not match, so the
// filter compares whole pairs, not each field alone.
INSTANTIATE_TEST_SUITE_P(
    All, MatchCases,
    ::testing::Values(MatchCase{"Pair0", kVendor0, kProduct0, true},
                      MatchCase{"Pair1", kVendor1, kProduct1, true},
                      MatchCase{"CrossedVendor0Product1", kVendor0, kProduct1, false},
                      MatchCase{"CrossedVendor1Product0", kVendor1, kProduct0, false},
                      MatchCase{"VendorOnly", kVendor0, 0x0001, false},
                      MatchCase{"ProductOnly", 0x0001, kProduct0, false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// The match uses the filter passed in: this device's pair appears in neither kTokenFilter pair,
// yet it is accepted.
TEST_F(WalkTest, FilterPairsAreTakenFromTheCaller) {
  int device = machine.AddDevice(0x1234, 0x5678);
  EXPECT_EQ(OpenMatchingDevices(DeviceFilter{{0x1111, 0x1234}, {0x2222, 0x5678}}), 1);
  EXPECT_EQ(machine.DeviceOfHandle(SlotAt(0).file), device);
}

// Of four devices the first has no listed pair and the third crosses the pairs, so the second and
// fourth take slots 0 and 1 in the order the walk meets them, and slot 2 stays empty.
TEST_F(WalkTest, OpensTokensOfBothPairsInWalkOrder) {
  machine.AddDevice(0x0001, 0x0002);
  int second = machine.AddDevice(kVendor1, kProduct1);
  machine.AddDevice(kVendor0, kProduct1);
  int fourth = machine.AddDevice(kVendor0, kProduct0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_THAT(SlotDevices(3), ElementsAre(second, fourth, -1));
  EXPECT_EQ(machine.OpenHandleCount(), 4);  // two devices, two events
}

// A second walk closes the first walk's device handle and event before opening again, so the token
// ends with one handle and one event, both different from before.
TEST_F(WalkTest, ASecondWalkReopensWithNewHandleAndEvent) {
  int token = AddToken();
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  TransportSlot first = SlotAt(0);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_NE(SlotAt(0).file, first.file);
  EXPECT_NE(SlotAt(0).io.event, first.io.event);
  EXPECT_EQ(machine.DeviceOfHandle(first.file), -1);  // closed
  EXPECT_EQ(machine.OpenHandlesTo(token), 1);
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kEvent), 1);
}

// Slots are refilled from slot 0 on each walk: after b is unplugged c moves from slot 2 to slot 1,
// and slot 2 is reset to kInvalidHandle with event 0; four handles remain, two devices and two
// events.
TEST_F(WalkTest, AnUnpluggedTokenTakesNoSlotAndTheRestMoveDown) {
  int a = AddToken();
  int b = AddToken();
  int c = AddToken();
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  machine.Unplug(b);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_THAT(SlotDevices(3), ElementsAre(a, c, -1));
  EXPECT_EQ(SlotAt(2).file, os::kInvalidHandle);
  EXPECT_EQ(SlotAt(2).io.event, 0);
  EXPECT_EQ(machine.OpenHandleCount(), 4);
}

// Once the 32 slots are full the walk stops, so devices 32 to 39 are never even opened; 64 handles
// are 32 devices plus 32 events.
TEST_F(WalkTest, FortyTokensFillTheThirtyTwoSlotsFromTheFirst) {
  for (int i = 0; i < 40; ++i) AddToken();
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(machine.DeviceOfHandle(SlotAt(i).file), i);
  for (int i = 32; i < 40; ++i) EXPECT_EQ(machine.OpensOf(i), 0) << i;
  EXPECT_EQ(machine.OpenHandleCount(), 64);
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kDeviceInfoSet), 0);
}

// A named arrangement that puts one fault on the device with the given id before the walk.
struct SkipCase {
  const char* name;
  std::function<void(sim::Machine&, int)> arrange;
};

class SkipCases : public WalkTest, public ::testing::WithParamInterface<SkipCase> {};

// An interface that fails on the way is skipped, its handle closed, and the walk goes on.
TEST_P(SkipCases, TheWalkGoesOnWithTheNextInterface) {
  int a = AddToken();
  int b = AddToken();
  int c = AddToken();
  GetParam().arrange(machine, b);
  // b fails, so a and c take slots 0 and 1 with no gap, and four handles remain: two devices and
  // two events.
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_THAT(SlotDevices(2), ElementsAre(a, c));
  EXPECT_EQ(machine.OpenHandlesTo(b), 0);
  EXPECT_EQ(machine.OpenHandleCount(), 4);
}

// PathDoesNotFit uses 1020 characters, one more than the longest path that
// ALongestPathThatFitsIsOpened shows still fits.
INSTANTIATE_TEST_SUITE_P(
    All, SkipCases,
    ::testing::Values(
        SkipCase{"DetailFails", [](sim::Machine& m, int id) { m.FaultsOf(id).detailFails = true; }},
        SkipCase{"PathDoesNotFit",
                 [](sim::Machine& m, int id) { m.SetDevicePath(id, std::string(1020, 'p')); }},
        SkipCase{"OpenRefused", [](sim::Machine& m, int id) { m.FaultsOf(id).openRefused = true; }},
        SkipCase{"AttributesUnreadable",
                 [](sim::Machine& m, int id) { m.FaultsOf(id).attributesUnreadable = true; }}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

TEST_F(WalkTest, ALongestPathThatFitsIsOpened) {
  int token = AddToken();
  machine.SetDevicePath(token, std::string(1019, 'p'));  // 4 + 1019 + NUL = 1024
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
}

// Failing to get the interface set stops the walk before any device is opened, so nothing is
// opened or left open.
TEST_F(WalkTest, AnUnusableInterfaceSetEndsTheWalkAtOnce) {
  AddToken();
  machine.Faults().classDevsFails = true;
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  EXPECT_EQ(machine.OpensOf(0), 0);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

// A device whose event cannot be created still keeps its slot and handle; only io.event stays 0.
TEST_F(WalkTest, AFailedEventCreationStillTakesTheSlot) {
  int token = AddToken();
  machine.Faults().eventCreationFails = true;
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_EQ(machine.DeviceOfHandle(SlotAt(0).file), token);
  EXPECT_EQ(SlotAt(0).io.event, 0);
}

// The error stack is cleared only when the walk closes a handle left from an earlier walk: the
// first walk had nothing open, so 7 survives; after a walk opens the token, the next walk closes
// it and clears.
TEST_F(WalkTest, PushesNothingAndClearsOnlyWhenItClosesADevice) {
  AddToken();
  PushError(7);
  machine.Unplug(0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  EXPECT_THAT(ErrorCodes(), ElementsAre(7));  // nothing was open, nothing cleared
  machine.Replug(0);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  PushError(7);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
}

// CloseSlot returns 0 in all three calls; it clears the error stack only when it actually closes
// something, so an already closed or never opened slot leaves the pushed 7.
TEST_F(WalkTest, CloseSlotClosesHandleAndEventOnceAndClears) {
  AddToken();
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  PushError(7);
  EXPECT_EQ(CloseSlot(0), 0);
  EXPECT_EQ(SlotAt(0).file, os::kInvalidHandle);
  EXPECT_EQ(SlotAt(0).io.event, 0);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  PushError(7);
  EXPECT_EQ(CloseSlot(0), 0);  // already closed: nothing happens
  EXPECT_EQ(CloseSlot(5), 0);  // never opened
  EXPECT_THAT(ErrorCodes(), ElementsAre(7));
}

// Two matching devices, one non-matching device and one whose attributes cannot be read: after
// five walks the counts equal those of one walk, so each walk releases what the previous one held.
TEST_F(WalkTest, RepeatedWalksLeakNoHandle) {
  AddToken();
  machine.AddDevice(kVendor1, kProduct1);
  machine.AddDevice(0x0001, 0x0001);
  int refused = AddToken();
  machine.FaultsOf(refused).attributesUnreadable = true;
  for (int walk = 0; walk < 5; ++walk) ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kDevice), 2);
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kEvent), 2);
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kDeviceInfoSet), 0);
}

}  // namespace
}  // namespace tavro::testing
