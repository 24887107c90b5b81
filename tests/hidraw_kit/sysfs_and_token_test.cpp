// SPDX-License-Identifier: BSD-2-Clause
// The fake sysfs tree a hidraw walk reads, its oddities, and a whole token exchange through
// a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hidraw_node.h"
#include "token_frames.h"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using vhidraw::DeviceSpec;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HidrawBusTest, SysfsHoldsWhatTheKernelWrites) {
  ASSERT_TRUE(bus->Add(10, DeviceSpec{.vendor = 0x2E41, .product = 0x7A15}));
  ASSERT_TRUE(bus->Add(0, DeviceSpec{.vendor = 0x5e93, .product = 0x6c02}));
  ASSERT_TRUE(bus->Add(2, DeviceSpec{.vendor = 0x1234, .product = 0xABCD, .bus = 0x0005}));
  EXPECT_FALSE(bus->Add(2, {}));  // plugged in already

  const std::vector<std::string> nodes = {"hidraw0", "hidraw10", "hidraw2"};
  EXPECT_EQ(Listing(bus->SysfsRoot() + "/class/hidraw"), nodes);
  EXPECT_EQ(Listing(bus->DevRoot()), nodes);
  EXPECT_EQ(bus->Nodes(), (std::vector<int>{0, 2, 10}));

  struct Case {
    int node;
    const char* hidId;
  };
  for (const Case& c :
       {Case{10, "HID_ID=0003:00002E41:00007A15\n"}, Case{0, "HID_ID=0003:00005E93:00006C02\n"},
        Case{2, "HID_ID=0005:00001234:0000ABCD\n"}}) {
    SCOPED_TRACE(c.node);
    const std::string own = ReadText(ClassEntry(c.node) + "/uevent");
    EXPECT_NE(own.find("DEVNAME=hidraw" + std::to_string(c.node) + "\n"), std::string::npos) << own;
    const std::string device = ReadText(ClassEntry(c.node) + "/device/uevent");
    EXPECT_NE(device.find(c.hidId), std::string::npos) << device;
    EXPECT_NE(device.find("HID_NAME=Tavro virtual token\n"), std::string::npos);
    EXPECT_EQ(own.find("HID_ID"), std::string::npos);  // only the HID device's uevent has it
    EXPECT_GT(fs::file_size(ClassEntry(c.node) + "/device/report_descriptor"), 20u);
  }
}

TEST_F(HidrawBusTest, SysfsOddities) {
  ASSERT_TRUE(bus->Add(1, {}));
  ASSERT_TRUE(bus->Add(4, {}));

  // A node listed in sysfs whose /dev node is missing.
  bus->SetDevNodeHidden(4, true);
  EXPECT_TRUE(fs::exists(ClassEntry(4) + "/uevent"));
  EXPECT_EQ(OpenNode(Node(4)), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Listing(bus->DevRoot()), std::vector<std::string>{"hidraw1"});
  bus->SetDevNodeHidden(4, false);
  const int fd = OpenNode(Node(4));
  EXPECT_GE(fd, 0);
  close(fd);

  // No class folder at all, then back with its nodes.
  bus->SetClassFolderPresent(false);
  EXPECT_FALSE(fs::exists(bus->SysfsRoot() + "/class/hidraw"));
  bus->SetClassFolderPresent(true);
  EXPECT_NE(ReadText(ClassEntry(1) + "/uevent").find("DEVNAME=hidraw1\n"), std::string::npos);

  // A node that refuses its user.
  bus->SetScript(1, {.openErrno = EACCES});
  EXPECT_EQ(OpenNode(Node(1)), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(HidrawBusTest, ThirtyThreeTokens) {
  for (int n = 0; n < 33; ++n) ASSERT_TRUE(bus->Add(n, {}));
  EXPECT_EQ(Listing(bus->SysfsRoot() + "/class/hidraw").size(), 33u);
  const int fd = OpenNode(Node(32));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, AsReport(Handshake()).data(), 530), 530);
  EXPECT_EQ(ReadReport(fd, 1000).size(), 529u);
  close(fd);
}

// The key handshake under the fixed key, then a command under the session key, each request
// sealed and each answer checked by the library's frame codec, through the node.
TEST_F(HidrawBusTest, AWholeTokenExchange) {
  auto token = sim::SoftwareToken::CreateInMemory(0x1234);
  ASSERT_TRUE(bus->Add(7, DeviceSpec{.token = token}));
  const int fd = OpenNode(Node(7));
  ASSERT_GE(fd, 0);
  auto exchange = [&](CommandRecord& record, const DeviceKey& key) {
    const auto request = AsReport(Sealed(record, key));
    EXPECT_EQ(write(fd, request.data(), request.size()), 530);
    const auto report = ReadReport(fd, 1000);
    Frame answer{};
    if (report.size() != answer.size()) return AnswerCheck{kExchangeTransceiveFailed, {}, 0};
    std::copy(report.begin(), report.end(), answer.begin());
    return CheckAnswer(record, kTestNonce, key, answer);
  };

  std::array<std::uint8_t, 32> handshake{};
  CommandRecord record = HandshakeRecord(handshake);
  ASSERT_EQ(exchange(record, kFixedTransportKey).result, kExchangeDone);
  DeviceKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(handshake[i] - handshake[16 + i] - 1);
  }
  EXPECT_EQ(key, bus->TokenState(7)->sessionKey);

  std::array<std::uint8_t, 16> info{};
  record = MakeCommand(kCmdReadDeviceInfo, 0, kDeviceInfoSelector);
  record.tag = 42;
  record.output = info.data();
  record.outputLength = info.size();
  ASSERT_EQ(exchange(record, key).result, kExchangeDone);
  EXPECT_EQ(info[0] | info[1] << 8, 0x1234);  // the serial, low half
  // Under a wrong key the answer does not check out.
  EXPECT_EQ(exchange(record, kFixedTransportKey).result, kExchangeInvalidAnswer);
  EXPECT_EQ(token->RequestCount(), 3u);
  close(fd);
}

}  // namespace
}  // namespace tavro::testing
