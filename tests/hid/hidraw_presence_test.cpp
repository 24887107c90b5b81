// SPDX-License-Identifier: BSD-2-Clause
// The hidraw backend's listing and its test of an opened node, over virtual hidraw devices
// (FUSE nodes beside a fake sysfs tree): nothing is written, nothing stays open, and a node
// name taken over by a new device is not mistaken for the old one.
#include <errno.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "hid/hid_backend.h"
#include "transport/transport_slots.h"
#include "virtual_hidraw.h"

namespace tavro::testing {
namespace {

using vhidraw::DeviceSpec;

// Counts the entries of /proc/self/fd, which include the iterator's own descriptor, so only the
// difference between two counts taken the same way means anything.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Each test gets a fresh FUSE bus mounted under its own temporary folder, and the hidraw backend
// is pointed at the bus's sysfs and device roots through the two environment variables, which are
// set only once the mount has succeeded.
class HidrawPresence : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus = vhidraw::VirtualHidrawBus::Mount(dir.Path().string() + "/root", &error);
    // A machine that cannot mount FUSE fails here rather than skipping, and because the ASSERT
    // returns from SetUp, the environment variables are then never set.
    ASSERT_NE(bus, nullptr) << "virtual hidraw devices need FUSE: " << error;
    ::setenv("TAVRO_HIDRAW_SYSFS", bus->SysfsRoot().c_str(), 1);
    ::setenv("TAVRO_HIDRAW_DEV", bus->DevRoot().c_str(), 1);
  }

  // Slots are closed before the bus is destroyed, so no slot still holds a descriptor on one of
  // its nodes when the bus goes away.
  void TearDown() override {
    for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
    ::unsetenv("TAVRO_HIDRAW_SYSFS");
    ::unsetenv("TAVRO_HIDRAW_DEV");
    bus.reset();
  }

  // The backend fills at most kMaxDevices entries and returns how many it filled; only that prefix
  // is returned. With probeAccess false nothing is opened, so the access field is not measured.
  std::vector<hid::PresentDevice> List(bool probeAccess) {
    std::array<hid::PresentDevice, kMaxDevices> present{};
    const int n = hid::HidrawHid().listMatching(kTokenFilter, present, probeAccess);
    return {present.begin(), present.begin() + n};
  }

  // For example, node 2 gives DevRoot() + "/hidraw2", the form the listed paths are compared
  // against.
  std::string NodePath(int node) const { return bus->DevRoot() + "/hidraw" + std::to_string(node); }

  TempDir dir{"tavro-hidraw-presence"};
  std::unique_ptr<vhidraw::VirtualHidrawBus> bus;
};

// Only 10 (default spec) and 2 match; 5 has an unrelated pair and 7 joins one pair's vendor with
// the other's product. The listing comes back 2 then 10, by node number rather than order of
// adding.
TEST_F(HidrawPresence, ListingFollowsNodeNumbersAndLeavesNothingOpen) {
  ASSERT_TRUE(bus->Add(10, {}));
  ASSERT_TRUE(bus->Add(2, DeviceSpec{.vendor = 0x5E93, .product = 0x6C02}));
  ASSERT_TRUE(bus->Add(5, DeviceSpec{.vendor = 0x1111, .product = 0x2222}));
  ASSERT_TRUE(bus->Add(7, DeviceSpec{.vendor = 0x2E41, .product = 0x6C02}));  // pairs crossed
  // Taken after all nodes exist, so the later comparison sees only what the two listings left
  // open.
  const int descriptors = OpenDescriptors();
  for (const bool probe : {false, true}) {
    const auto listed = List(probe);
    ASSERT_EQ(listed.size(), 2u) << probe;
    EXPECT_EQ(std::string(listed[0].path.data()), NodePath(2));
    EXPECT_EQ(listed[0].vendor, 0x5E93);
    EXPECT_EQ(listed[0].product, 0x6C02);
    EXPECT_EQ(std::string(listed[1].path.data()), NodePath(10));
    // Holds for both walks: without probing, the entry is still reported kOpenable.
    EXPECT_EQ(listed[1].access, hid::Access::kOpenable);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);  // each node closed again
  for (const int node : {2, 10}) {
    // Two walks but one open per matching node, so the non-probing walk opened nothing.
    EXPECT_EQ(bus->Stats(node).opens, 1u) << node;  // only the probing walk opened it
    EXPECT_EQ(bus->Stats(node).writes, 0u) << node;
  }
  // Non-matching nodes are rejected from their sysfs identity without ever being opened.
  for (const int node : {5, 7}) EXPECT_EQ(bus->Stats(node).opens, 0u) << node;
}

// EACCES is reported as kDenied, while EBUSY and a missing node both come out kUnavailable; with
// probing off, every entry reads kOpenable.
TEST_F(HidrawPresence, AccessTellsARefusedNodeFromAMissingOne) {
  ASSERT_TRUE(bus->Add(0, {}));
  ASSERT_TRUE(bus->Add(1, {}));
  ASSERT_TRUE(bus->Add(2, {}));
  ASSERT_TRUE(bus->Add(3, {}));
  bus->SetScript(1, vhidraw::Script{.openErrno = EACCES});
  bus->SetScript(2, vhidraw::Script{.openErrno = EBUSY});
  // Node 3 still appears in the listing, which has four entries, though it has no device node to
  // open.
  bus->SetDevNodeHidden(3, true);  // in sysfs, no node
  const auto listed = List(true);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].access, hid::Access::kOpenable);
  EXPECT_EQ(listed[1].access, hid::Access::kDenied);
  EXPECT_EQ(listed[2].access, hid::Access::kUnavailable);
  EXPECT_EQ(listed[3].access, hid::Access::kUnavailable);
  for (const auto& device : List(false)) EXPECT_EQ(device.access, hid::Access::kOpenable);
}

// openMatching leaves two notes (nodes 0 and 1); a later listing, here of nodes 0 and 2, must
// leave that count at 2.
TEST_F(HidrawPresence, ListingTakesNoWalkNotes) {
  ASSERT_TRUE(bus->Add(0, {}));
  ASSERT_TRUE(bus->Add(1, DeviceSpec{.vendor = 0x1111, .product = 0x2222}));
  std::array<hid::Device, 4> opened{};
  ASSERT_EQ(hid::HidrawHid().openMatching(kTokenFilter, opened), 1);
  hid::HidrawHid().close(opened[0]);
  const int notes = hid::HidrawHid().lastWalk().count;
  ASSERT_EQ(notes, 2);
  ASSERT_TRUE(bus->Add(2, {}));
  EXPECT_EQ(List(true).size(), 2u);
  EXPECT_EQ(hid::HidrawHid().lastWalk().count, notes);
}

TEST_F(HidrawPresence, AnOpenedNodeIsGoneOnceItsDevicePulledOutEvenWhenTheNameIsBack) {
  ASSERT_TRUE(bus->Add(4, {}));
  std::array<hid::Device, 1> opened{};
  ASSERT_EQ(hid::HidrawHid().openMatching(kTokenFilter, opened), 1);
  EXPECT_EQ(std::string(opened[0].path.data()), NodePath(4));
  EXPECT_TRUE(hid::HidrawHid().stillPresent(opened[0]));
  ASSERT_TRUE(bus->Unplug(4));
  // Unplugged: the descriptor opened on node 4 no longer counts as present.
  EXPECT_FALSE(hid::HidrawHid().stillPresent(opened[0]));
  ASSERT_TRUE(bus->Replug(4));  // the same name, a new device
  // A replugged node with the same path is a different device, so the old descriptor must still be
  // reported gone.
  EXPECT_FALSE(hid::HidrawHid().stillPresent(opened[0]));
  EXPECT_EQ(bus->Stats(4).writes, 0u);
  hid::HidrawHid().close(opened[0]);
}

}  // namespace
}  // namespace tavro::testing
