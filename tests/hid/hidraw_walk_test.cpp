// SPDX-License-Identifier: BSD-2-Clause
// The hidraw walk over a fake sysfs tree in a temporary folder; the device nodes are plain
// files, which is all a walk needs of them (it opens them and reads nothing from them).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "hid/hid_backend.h"
#include "transport/transport_slots.h"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

// The two identity pairs the token filter accepts, judging by the cases below; vendor 0 with
// product 1 is refused as "crossed pairs".
constexpr std::uint16_t kVendor0 = 0x2E41;
constexpr std::uint16_t kProduct0 = 0x7A15;
constexpr std::uint16_t kVendor1 = 0x5E93;
constexpr std::uint16_t kProduct1 = 0x6C02;

// 529 bytes each way, unnumbered.
const std::vector<std::uint8_t> kTokenDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
                                                 0x01, 0x75, 0x08, 0x96, 0x11, 0x02,
                                                 0x81, 0x02, 0x91, 0x02, 0xC0};

// Creates missing parent folders, then overwrites any existing file in binary mode; an empty text
// gives the empty plain file that serves as a device node.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Counts this process's open descriptors, including the one the iterator holds open, so only the
// difference between two counts is meaningful.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The node a slot's descriptor has open.
std::string NodeOf(int slot) {
  std::error_code error;
  // Resolves the /proc/self/fd link of the slot's descriptor and keeps only the file name, e.g.
  // "hidraw10"; "?" when the link cannot be read, as for a closed slot.
  const fs::path target =
      fs::read_symlink("/proc/self/fd/" + std::to_string(SlotAt(slot).file), error);
  return error ? std::string("?") : target.filename().string();
}

// The constructor points the backend at sys and dev inside the temporary folder and installs the
// hidraw backend; the destructor closes all slots, uninstalls it and clears the environment.
class HidrawWalk : public ::testing::Test {
 public:
  HidrawWalk() {
    ::setenv("TAVRO_HIDRAW_SYSFS", (dir.Path() / "sys").c_str(), 1);
    ::setenv("TAVRO_HIDRAW_DEV", (dir.Path() / "dev").c_str(), 1);
    // Installed after the environment is set, so walks through OpenMatchingDevices use this
    // backend with these roots.
    hid::InstallHid(&hid::HidrawHid());
    fs::create_directories(ClassDir());
    fs::create_directories(dir.Path() / "dev");
  }
  // Slots are closed while the hidraw backend is still installed, and only then is it replaced by
  // nullptr.
  ~HidrawWalk() override {
    for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
    hid::InstallHid(nullptr);
    ::unsetenv("TAVRO_HIDRAW_SYSFS");
    ::unsetenv("TAVRO_HIDRAW_DEV");
  }

  fs::path ClassDir() const { return dir.Path() / "sys/class/hidraw"; }

  // hidrawN with its two uevent files, its descriptor and (unless told otherwise) its node.
  void AddNode(unsigned n, std::uint16_t vendor, std::uint16_t product, bool withNode = true) {
    const std::string name = "hidraw" + std::to_string(n);
    const fs::path node = ClassDir() / name;
    char id[64];
    // The vendor and product are padded to eight hex digits behind bus 0003, e.g. 0x2E41 and
    // 0x7A15 give "HID_ID=0003:00002E41:00007A15".
    std::snprintf(id, sizeof id, "HID_ID=0003:0000%04X:0000%04X\n", vendor, product);
    WriteFile(node / "device/uevent",
              std::string("DRIVER=hid-generic\n") + id + "HID_NAME=Token\n");
    // DEVNAME is the name the walk looks up under the dev root; MINOR equals n.
    WriteFile(node / "uevent",
              "MAJOR=245\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + name + "\n");
    WriteFile(node / "device/report_descriptor",
              std::string(kTokenDescriptor.begin(), kTokenDescriptor.end()));
    // With withNode false, sysfs is complete but the node is missing, which is the "node missing"
    // case that ends in kOpenFailed.
    if (withNode) WriteFile(dir.Path() / "dev" / name, "");
  }

  // Node names held by slots 0 to count-1, in slot order.
  std::vector<std::string> OpenedNodes(int count) {
    std::vector<std::string> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(NodeOf(i));
    return nodes;
  }

  TempDir dir{"hidraw-walk"};
};

// Nodes are added as 10, 2, 0 but fill slots as 0, 2, 10: numeric order, where text order would
// put hidraw10 before hidraw2. Each slot's layout is parsed from the descriptor: unnumbered, 529
// input bytes.
TEST_F(HidrawWalk, NodesAreVisitedInNumericOrder) {
  for (unsigned n : {10u, 2u, 0u}) AddNode(n, kVendor0, kProduct0);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  EXPECT_EQ(OpenedNodes(3), (std::vector<std::string>{"hidraw0", "hidraw2", "hidraw10"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SlotAt(i).openMark, 1);
    EXPECT_FALSE(SlotAt(i).layout.numbered);
    EXPECT_EQ(SlotAt(i).layout.inputBytes, 529u);
  }
  // One note per node visited, in the same order; note 2 holds hidraw10's full path under the dev
  // root.
  const hid::WalkNotes& notes = hid::LastWalkNotes();
  ASSERT_EQ(notes.count, 3);
  EXPECT_STREQ(notes.notes[2].node.data(), (dir.Path() / "dev/hidraw10").c_str());
  EXPECT_EQ(notes.notes[2].finding, hid::NodeFinding::kOpened);
}

TEST_F(HidrawWalk, DescriptorsAreCloseOnExecAndZeroIsAnOpenDescriptorLikeAnyOther) {
  AddNode(0, kVendor0, kProduct0);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  // Standard input is still open here, so the node cannot get descriptor 0.
  const int fd = static_cast<int>(SlotAt(0).file);
  EXPECT_GT(fd, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);

  // With standard input closed the system hands out 0 first: the slot holds it, open, and
  // closing the slot closes it.
  const int savedInput = ::dup(0);
  ASSERT_GE(savedInput, 0);
  ::close(0);
  // With 0 free it is the lowest descriptor, so the node's open takes it. Results are kept in
  // locals and checked only after 0 is restored, so a failing ASSERT cannot leave standard input
  // closed for later tests.
  const int walked = OpenMatchingDevices(kTokenFilter);
  const os::Handle held = SlotAt(0).file;
  const hid::DeviceOpenState state = SlotAt(0).state;
  // F_GETFD fails only on a descriptor that is not open, so success shows 0 is open.
  const bool zeroIsTheNode = ::fcntl(0, F_GETFD) != -1;
  CloseSlot(0);
  const bool zeroFreedByClose = ::fcntl(0, F_GETFD) == -1;
  ::dup2(savedInput, 0);
  ::close(savedInput);
  ASSERT_EQ(walked, 1);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(state, hid::DeviceOpenState::kOpen);
  EXPECT_TRUE(zeroIsTheNode);
  EXPECT_TRUE(zeroFreedByClose);
  EXPECT_EQ(SlotAt(0).state, hid::DeviceOpenState::kClosed);
}

// Each case builds only hidraw1 in empty trees, then checks how many nodes were opened and what
// the single note says about hidraw1.
TEST_F(HidrawWalk, WhatIsSkippedAndWhy) {
  struct Case {
    const char* name;
    std::function<void(HidrawWalk&)> arrange;
    int opened;
    hid::NodeFinding finding;  // of hidraw1
  };
  const std::vector<Case> cases{
      {"the second pair", [](HidrawWalk& t) { t.AddNode(1, kVendor1, kProduct1); }, 1,
       hid::NodeFinding::kOpened},
      {"crossed pairs", [](HidrawWalk& t) { t.AddNode(1, kVendor0, kProduct1); }, 0,
       hid::NodeFinding::kNotMatching},
      {"another vendor", [](HidrawWalk& t) { t.AddNode(1, 0x1234, kProduct0); }, 0,
       hid::NodeFinding::kNotMatching},
      {"node missing", [](HidrawWalk& t) { t.AddNode(1, kVendor0, kProduct0, false); }, 0,
       hid::NodeFinding::kOpenFailed},
      {"no HID_ID",
       [](HidrawWalk& t) {
         t.AddNode(1, kVendor0, kProduct0);
         WriteFile(t.ClassDir() / "hidraw1/device/uevent", "DRIVER=hid-generic\n");
       },
       0, hid::NodeFinding::kNoIdentity},
      {"no DEVNAME",
       [](HidrawWalk& t) {
         t.AddNode(1, kVendor0, kProduct0);
         WriteFile(t.ClassDir() / "hidraw1/uevent", "MAJOR=245\n");
       },
       0, hid::NodeFinding::kNoNodeName},
      {"DEVNAME outside the device root",
       [](HidrawWalk& t) {
         t.AddNode(1, kVendor0, kProduct0);
         // A DEVNAME that climbs out of the dev root is refused like an absent one, with
         // kNoNodeName.
         WriteFile(t.ClassDir() / "hidraw1/uevent", "DEVNAME=../sys/class/hidraw/hidraw1/uevent\n");
       },
       0, hid::NodeFinding::kNoNodeName},
      {"no descriptor",
       [](HidrawWalk& t) {
         t.AddNode(1, kVendor0, kProduct0);
         fs::remove(t.ClassDir() / "hidraw1/device/report_descriptor");
       },
       0, hid::NodeFinding::kNoDescriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are wiped so no case sees nodes or files left by the one before.
    fs::remove_all(ClassDir());
    fs::remove_all(dir.Path() / "dev");
    fs::create_directories(ClassDir());
    fs::create_directories(dir.Path() / "dev");
    c.arrange(*this);
    // Closes what the previous case opened, so the descriptor count starts from slots that hold
    // nothing.
    for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
    const int before = OpenDescriptors();
    EXPECT_EQ(OpenMatchingDevices(kTokenFilter), c.opened);
    EXPECT_EQ(OpenDescriptors(), before + c.opened);  // whatever was skipped was closed
    const hid::WalkNotes& notes = hid::LastWalkNotes();
    ASSERT_EQ(notes.count, 1);
    EXPECT_EQ(notes.notes[0].finding, c.finding);
  }
}

// With the sys folder gone, the walk opens nothing and flags noDeviceClass with no notes; AddNode
// recreates the folders and the next walk clears the flag.
TEST_F(HidrawWalk, NoClassFolderFindsNothingAndSaysSo) {
  fs::remove_all(dir.Path() / "sys");
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  EXPECT_TRUE(hid::LastWalkNotes().noDeviceClass);
  EXPECT_EQ(hid::LastWalkNotes().count, 0);
  AddNode(0, kVendor0, kProduct0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_FALSE(hid::LastWalkNotes().noDeviceClass);
}

TEST_F(HidrawWalk, AtMostThirtyTwoInNumericOrder) {
  // Forty nodes added in descending order; n-- > 0 runs n from 39 down to 0.
  for (unsigned n = 40; n-- > 0;) AddNode(n, kVendor0, kProduct0);
  // Only 32 slots are filled, from hidraw0 to hidraw31, and only 32 notes are taken, so nodes 32
  // to 39 are never visited.
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(NodeOf(i), "hidraw" + std::to_string(i));
  EXPECT_EQ(hid::LastWalkNotes().count, 32);  // the walk ends at the 32nd
}

// Three matching nodes and one (node 3) with another pair; twenty repeated walks must leave the
// descriptor count where the first walk left it.
TEST_F(HidrawWalk, WalksLeakNoDescriptor) {
  for (unsigned n : {0u, 1u, 5u}) AddNode(n, kVendor0, kProduct0);
  AddNode(3, 0x1111, 0x2222);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  const int afterFirst = OpenDescriptors();
  for (int walk = 0; walk < 20; ++walk) ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  EXPECT_EQ(OpenDescriptors(), afterFirst);
  // Without hidraw5's node, only two open and one descriptor is gone; slot 2, which held hidraw5,
  // is left invalid rather than filled again.
  fs::remove(dir.Path() / "dev/hidraw5");
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_EQ(OpenDescriptors(), afterFirst - 1);
  EXPECT_EQ(SlotAt(2).file, os::kInvalidHandle);  // closed by the walk, not refilled
}

// The roots are read from the environment at each walk: a dev root that does not exist makes the
// open fail with ENOENT in note 0, and a missing sysfs root sets noDeviceClass.
TEST_F(HidrawWalk, TheEnvironmentNamesTheRoots) {
  AddNode(0, kVendor0, kProduct0);
  ::setenv("TAVRO_HIDRAW_DEV", (dir.Path() / "elsewhere").c_str(), 1);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  EXPECT_EQ(hid::LastWalkNotes().notes[0].systemError, ENOENT);
  ::setenv("TAVRO_HIDRAW_SYSFS", (dir.Path() / "nowhere").c_str(), 1);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  EXPECT_TRUE(hid::LastWalkNotes().noDeviceClass);
}

}  // namespace
}  // namespace tavro::testing
