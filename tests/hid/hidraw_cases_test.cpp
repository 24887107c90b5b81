// SPDX-License-Identifier: BSD-2-Clause
// The library over virtual hidraw devices (FUSE nodes beside a fake sysfs tree): what a walk
// finds, and what one command makes of each way a device can behave.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/stack_contents.h"
#include "../support/temp_dir.h"
#include "exchange/command.h"
#include "exchange/frame_fields.h"
#include "protocol/token_commands.h"
#include "hid/hid_backend.h"
#include "errors/error_stack.h"
#include "transport/handle_table.h"
#include "transport/transport_slots.h"
#include "transport/report_io.h"
#include "virtual_hidraw.h"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vhidraw::Descriptor;
using vhidraw::DeviceSpec;
using vhidraw::Model;
using vhidraw::Script;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kVendor1 = 0x5E93;
constexpr std::uint16_t kProduct1 = 0x6C02;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class HidrawCases : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus = vhidraw::VirtualHidrawBus::Mount(dir.Path().string() + "/root", &error);
    // CI runs as root; a machine that cannot mount FUSE fails here, it does not skip.
    ASSERT_NE(bus, nullptr) << "virtual hidraw devices need FUSE: " << error;
    ::setenv("TAVRO_HIDRAW_SYSFS", bus->SysfsRoot().c_str(), 1);
    ::setenv("TAVRO_HIDRAW_DEV", bus->DevRoot().c_str(), 1);
    hid::InstallHid(&hid::HidrawHid());
    ClearErrors();
  }

  void TearDown() override {
    for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
    hid::InstallHid(nullptr);
    ::unsetenv("TAVRO_HIDRAW_SYSFS");
    ::unsetenv("TAVRO_HIDRAW_DEV");
    bus.reset();
  }

  // The node each slot has open.
  std::vector<std::string> OpenedNodes(int count) const {
    std::vector<std::string> nodes;
    for (int i = 0; i < count; ++i) {
      std::error_code error;
      const fs::path target =
          fs::read_symlink("/proc/self/fd/" + std::to_string(SlotAt(i).file), error);
      nodes.push_back(error ? "?" : target.filename().string());
    }
    return nodes;
  }

  // The key handshake under the fixed transport key, as discovery sends it, with a shorter
  // bound.
  std::int32_t Handshake(DeviceHandle handle, std::uint32_t timeout) {
    std::array<std::uint8_t, 32> challenge{};
    for (std::size_t i = 0; i < challenge.size(); ++i)
      challenge[i] = static_cast<std::uint8_t>(i * 7);
    CommandRecord record = MakeCommand(kCmdKeyHandshake);
    record.input = challenge.data();
    record.inputLength = 16;
    record.output = answer.data();
    record.outputLength = static_cast<std::uint16_t>(answer.size());
    record.timeout = timeout;
    return SendWithKeyTag(record, handle);
  }

  // Walks and expects exactly one token.
  DeviceHandle FindOne() {
    EXPECT_EQ(OpenDevices(kTokenFilter), 1);
    return HandleAt(0);
  }

  TempDir dir{"tavro-hidraw-cases"};
  std::unique_ptr<vhidraw::VirtualHidrawBus> bus;
  std::array<std::uint8_t, 32> answer{};
};

// --- The walk ------------------------------------------------------------------------------

TEST_F(HidrawCases, DiscoveryFollowsNodeNumbers) {
  for (int node : {10, 2, 0}) ASSERT_TRUE(bus->Add(node, {}));
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  EXPECT_EQ(OpenedNodes(3), (std::vector<std::string>{"hidraw0", "hidraw2", "hidraw10"}));
}

TEST_F(HidrawCases, WhatAWalkSkips) {
  struct Case {
    const char* name;
    std::function<void(vhidraw::VirtualHidrawBus&)> arrange;  // on hidraw1, beside token hidraw0
    std::vector<std::string> opened;
    hid::NodeFinding finding;  // of hidraw1
    int systemError;
  };
  const std::vector<Case> cases{
      {"second pair",
       [](auto& b) { b.Add(1, DeviceSpec{.vendor = kVendor1, .product = kProduct1}); },
       {"hidraw0", "hidraw1"},
       hid::NodeFinding::kOpened,
       0},
      {"pairs crossed",
       [](auto& b) { b.Add(1, DeviceSpec{.vendor = 0x2E41, .product = kProduct1}); },
       {"hidraw0"},
       hid::NodeFinding::kNotMatching,
       0},
      {"another device",
       [](auto& b) {
         b.Add(1, DeviceSpec{.vendor = 0x046D, .product = 0xC52B, .model = Model::kMute});
       },
       {"hidraw0"},
       hid::NodeFinding::kNotMatching,
       0},
      {"node missing",
       [](auto& b) {
         b.Add(1, {});
         b.SetDevNodeHidden(1, true);
       },
       {"hidraw0"},
       hid::NodeFinding::kOpenFailed,
       ENOENT},
      {"no permission",
       [](auto& b) {
         b.Add(1, {});
         b.SetScript(1, Script{.openErrno = EACCES});
       },
       {"hidraw0"},
       hid::NodeFinding::kOpenDenied,
       EACCES},
  };
  ASSERT_TRUE(bus->Add(0, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*bus);
    const int opened = static_cast<int>(c.opened.size());
    EXPECT_EQ(OpenMatchingDevices(kTokenFilter), opened);
    EXPECT_EQ(OpenedNodes(opened), c.opened);
    const hid::WalkNotes& notes = hid::LastWalkNotes();
    ASSERT_EQ(notes.count, 2);
    EXPECT_EQ(notes.notes[1].finding, c.finding);
    EXPECT_EQ(notes.notes[1].systemError, c.systemError);
    EXPECT_EQ(fs::path(notes.notes[1].node.data()).filename(), "hidraw1");
    bus->Unplug(1);
  }
}

// Another device plugged in under the node's number after sysfs was read: the opened node
// names other identifiers, so it is closed again and never gets a request.
TEST_F(HidrawCases, ANodeNamingOtherIdentifiersThanSysfsIsClosedAndSkipped) {
  struct Case {
    const char* name;
    Script script;
  };
  const Case cases[] = {
      {"another vendor", Script{.rawInfoVendor = 0x046D}},
      {"another product", Script{.rawInfoProduct = 0xC52B}},
      {"both", Script{.rawInfoVendor = 0x046D, .rawInfoProduct = 0xC52B}},
  };
  ASSERT_TRUE(bus->Add(0, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bus->Add(1, {}));
    bus->SetScript(1, c.script);
    EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
    EXPECT_EQ(OpenedNodes(1), std::vector<std::string>{"hidraw0"});
    const hid::WalkNotes& notes = hid::LastWalkNotes();
    ASSERT_EQ(notes.count, 2);
    EXPECT_EQ(notes.notes[1].finding, hid::NodeFinding::kOtherDevice);
    EXPECT_EQ(notes.notes[1].systemError, ENODEV);
    EXPECT_EQ(bus->Stats(1).opens, 1u) << "the node was not looked at";
    // The kernel tells the file system of a close only after close() has returned.
    for (int wait = 0; wait < 100 && bus->Stats(1).openFiles != 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bus->Stats(1).openFiles, 0u) << "the node was left open";
    EXPECT_EQ(bus->Stats(1).writes, 0u);
    ASSERT_TRUE(bus->Unplug(1));  // the next Add starts a fresh device and counters
  }
}

// Without sysfs's copy of the report descriptor, the node is asked for it.
TEST_F(HidrawCases, TheDescriptorComesFromTheNodeWhenSysfsLacksIt) {
  ASSERT_TRUE(bus->Add(0, DeviceSpec{.descriptor = Descriptor::kNumbered}));
  ASSERT_TRUE(fs::remove(bus->SysfsRoot() + "/class/hidraw/hidraw0/device/report_descriptor"));
  const DeviceHandle handle = FindOne();
  EXPECT_TRUE(SlotAt(0).layout.numbered);
  EXPECT_EQ(SlotAt(0).layout.outputId, vhidraw::kNumberedReportId);
  EXPECT_EQ(SlotAt(0).layout.inputBytes, 529u);
  EXPECT_EQ(Handshake(handle, 1000), 0);
}

TEST_F(HidrawCases, NoClassFolderNoToken) {
  ASSERT_TRUE(bus->Add(0, {}));
  bus->SetClassFolderPresent(false);
  EXPECT_EQ(OpenDevices(kTokenFilter), 0);
  EXPECT_TRUE(hid::LastWalkNotes().noDeviceClass);
  bus->SetClassFolderPresent(true);
  EXPECT_EQ(OpenDevices(kTokenFilter), 1);
}

TEST_F(HidrawCases, AtMostThirtyTwo) {
  for (int node = 39; node >= 0; --node) ASSERT_TRUE(bus->Add(node, {}));
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 32);
  const std::vector<std::string> opened = OpenedNodes(32);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(opened[static_cast<std::size_t>(i)], "hidraw" + std::to_string(i));
  EXPECT_EQ(bus->Stats(32).opens, 0u);  // the walk ended at the 32nd
}

TEST_F(HidrawCases, WalksLeakNoDescriptor) {
  for (int node : {0, 3, 7}) ASSERT_TRUE(bus->Add(node, {}));
  ASSERT_TRUE(bus->Add(5, DeviceSpec{.vendor = 0x1111, .product = 0x2222}));
  const int before = OpenDescriptors();
  for (int walk = 0; walk < 10; ++walk) ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 3);
  EXPECT_EQ(OpenDescriptors(), before + 3);
  for (int node : {0, 3, 7}) EXPECT_EQ(bus->Stats(node).openFiles, 1u) << node;
  EXPECT_EQ(bus->Stats(5).openFiles, 0u);
  ASSERT_TRUE(bus->Unplug(3));
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 2);
  EXPECT_EQ(OpenDescriptors(), before + 2);
  for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(HidrawCases, AReplugIsFoundByTheNextWalk) {
  ASSERT_TRUE(bus->Add(4, {}));
  DeviceHandle handle = FindOne();
  ASSERT_EQ(Handshake(handle, 500), 0);
  ASSERT_TRUE(bus->Unplug(4));
  EXPECT_EQ(Handshake(handle, 500), 3);  // the old file is dead
  EXPECT_EQ(OpenDevices(kTokenFilter), 0);
  ASSERT_TRUE(bus->Replug(4));
  handle = FindOne();
  EXPECT_EQ(Handshake(handle, 500), 0);
}

// --- One command ---------------------------------------------------------------------------

struct CommandCase {
  const char* name;
  DeviceSpec spec;
  Script script;
  std::uint32_t timeout;
  std::int32_t result;
  std::vector<std::int32_t> codes;
  std::uint32_t writes;  // write() calls the node saw: one per attempt that got that far
  long minMs;
  long maxMs;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandCases : public HidrawCases, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandCases, ResultCodesAndAttempts) {
  const CommandCase& c = GetParam();
  ASSERT_TRUE(bus->Add(0, c.spec));
  const DeviceHandle handle = FindOne();
  bus->SetScript(0, c.script);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Handshake(handle, c.timeout), c.result);
  const long elapsed = MsSince(start);
  EXPECT_EQ(ErrorCodes(), c.codes);
  EXPECT_EQ(bus->Stats(0).writes, c.writes);
  EXPECT_GE(elapsed, c.minMs);
  EXPECT_LT(elapsed, c.maxMs);
  EXPECT_EQ(SlotAt(0).openMark, 1);  // a failure leaves the device open
}

INSTANTIATE_TEST_SUITE_P(
    All, CommandCases,
    ::testing::Values(
        CommandCase{"Unnumbered", {}, {}, 1000, 0, {}, 1, 0, 1000},
        CommandCase{"NumberedReportIdBothWays",
                    {.descriptor = Descriptor::kNumbered},
                    {},
                    1000,
                    0,
                    {},
                    1,
                    0,
                    1000},
        CommandCase{
            "A64ByteAnswer", {.model = Model::kAnswer64}, {}, 1000, 3, {21, 103}, 3, 0, 1000},
        CommandCase{"MuteAfterTheBound", {}, {.mute = true}, 200, 3, {24, 20, 103}, 3, 600, 3000},
        // A failed write clears nothing, so each attempt's codes stay.
        CommandCase{"WriteFailsThreeAttempts",
                    {},
                    {.writeErrno = EPIPE},
                    200,
                    3,
                    {27, 22, 103, 27, 22, 103, 27, 22, 103},
                    3,
                    0,
                    500},
        CommandCase{"ShortWrite", {}, {.writeCount = 100}, 200, 3, {23, 103}, 3, 0, 500},
        CommandCase{"KernelWriteBoundRunsOut",
                    {},
                    {.writeErrno = ETIMEDOUT},
                    200,
                    3,
                    {26, 22, 103, 26, 22, 103, 26, 22, 103},
                    3,
                    0,
                    500},
        CommandCase{"UnplugDuringTheWaitWakesItEarly",
                    {},
                    {.unplugOnRequest = true, .unplugDelayMs = 100},
                    5000,
                    3,
                    {25, 20, 103},
                    1,
                    90,
                    2500}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(HidrawCases, UnplugBeforeTheFlushIsNotRetried) {
  ASSERT_TRUE(bus->Add(0, {}));
  const DeviceHandle handle = FindOne();
  ASSERT_TRUE(bus->Unplug(0));
  EXPECT_EQ(Handshake(handle, 200), 3);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{28, 103}));
  EXPECT_EQ(bus->Stats(0).writes, 0u);
  EXPECT_TRUE(DeviceGone());
}

// A late answer arriving after its command gave up is drained by the next command's flush,
// which then gets its own answer.
TEST_F(HidrawCases, ALateAnswerIsFlushedByTheNextCommand) {
  ASSERT_TRUE(bus->Add(0, {}));
  const DeviceHandle handle = FindOne();
  bus->SetScript(0, Script{.lateMs = 300, .lateOnce = true});
  // One attempt of a handshake, so that no retry meets the late answer.
  Frame request{};
  request[0] = kFirstFixedKeyTag;
  PutLe16(request, kReqCommand, kCmdKeyHandshake);
  PutLe16(request, kReqInputLength, 16);
  PutLe16(request, kReqOutputLength, 32);
  SealFrameCrc(request);
  EncipherFrame(request, kFixedTransportKey);
  Frame lost{};
  EXPECT_EQ(ExchangeReports(0, request.data(), lost.data(), kFrameSize, 100), 5);
  EXPECT_THAT(ErrorCodes(), ElementsAre(24, 20));
  for (int waited = 0; bus->Stats(0).answers == 0 && waited < 2000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bus->Stats(0).answers, 1u);
  EXPECT_EQ(Handshake(handle, 1000), 0);
  EXPECT_EQ(bus->Stats(0).writes, 2u);  // one attempt: the late answer was not taken for it
  EXPECT_EQ(bus->Stats(0).reads, 2u);   // drained by the flush, then the answer
}

std::atomic<int> g_interruptions{0};
void CountInterruption(int) { ++g_interruptions; }

// Signals keep interrupting the wait; the bound is still the one asked, not restarted.
TEST_F(HidrawCases, SignalsDoNotRestartTheBound) {
  ASSERT_TRUE(bus->Add(0, {}));
  FindOne();
  bus->SetScript(0, Script{.mute = true});
  struct sigaction action {};
  action.sa_handler = CountInterruption;  // no SA_RESTART: poll returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  g_interruptions = 0;
  std::atomic<bool> done{false};
  const pthread_t waiter = ::pthread_self();
  // Interrupts for at most 1.5 s, so that a wait restarted by each signal ends, late.
  std::thread interrupter([&] {
    for (int sent = 0; !done && sent < 75; ++sent) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::array<std::uint8_t, kFrameSize> request{};
  std::array<std::uint8_t, kFrameSize> reply{};
  const Clock::time_point start = Clock::now();
  const std::int32_t result = ExchangeReports(0, request.data(), reply.data(), kFrameSize, 300);
  const long elapsed = MsSince(start);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 5);
  EXPECT_THAT(ErrorCodes(), ElementsAre(24, 20));
  EXPECT_GT(g_interruptions.load(), 5);
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 1400);  // a wait restarted by each signal would last past 1.8 s
}

}  // namespace
}  // namespace tavro::testing
