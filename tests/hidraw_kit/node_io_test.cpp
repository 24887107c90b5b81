// SPDX-License-Identifier: BSD-2-Clause
// The nodes through plain system calls: report boundaries, poll, unplug, scripted faults.
#include <sys/ioctl.h>
#include <linux/hidraw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hidraw_node.h"
#include "token_frames.h"

namespace tavro::testing {
namespace {

using vhidraw::Descriptor;
using vhidraw::DeviceSpec;
using vhidraw::Model;
using vhidraw::Script;

// A single write call with no retry: returns write's result, or -1 with errno set.
ssize_t WriteReport(int fd, const std::vector<std::uint8_t>& report) {
  return write(fd, report.data(), report.size());
}

// Counts /proc/self/fd entries, which include the iterator's own descriptor, so only the
// difference between two counts matters.
int CountOpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Every write is 530 bytes, a report ID plus a 529-byte payload. Unnumbered, ID 0 is written but
// reads return 529 bytes with no ID; numbered, reads return 530 bytes with ID 1 first.
TEST_F(HidrawBusTest, ReportSizesFollowTheDescriptor) {
  struct Case {
    const char* name;
    Descriptor descriptor;
    std::uint8_t reportId;
    std::size_t readSize;
  };
  const Case cases[] = {
      {"no report IDs: ID 0 written, none read", Descriptor::kUnnumbered, 0, 529},
      {"report ID 1 both ways", Descriptor::kNumbered, 1, 530},
  };
  // Each case uses a new node number so the two devices never share a node.
  int node = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSpec spec;
    spec.descriptor = c.descriptor;
    ASSERT_TRUE(bus->Add(node, spec));
    const int fd = OpenNode(Node(node));
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(WriteReport(fd, AsReport(Handshake(), c.reportId)), 530);
    EXPECT_EQ(WriteReport(fd, AsReport(Handshake(), c.reportId)), 530);
    // Two answers queued: two reads, each exactly one report, then nothing.
    for (int i = 0; i < 2; ++i) {
      const auto report = ReadReport(fd, 1000);
      ASSERT_EQ(report.size(), c.readSize);
      if (c.reportId != 0) {
        EXPECT_EQ(report[0], c.reportId);
      }
      // The tag's index is readSize - 529: 0 for the unnumbered answer and 1 after the ID byte of
      // the numbered one.
      EXPECT_EQ(report[c.readSize - 529], kHandshakeTag);  // the answer echoes the tag
    }
    std::uint8_t byte = 0;
    // Both reports taken: a non-blocking read now fails with EAGAIN instead of returning part of
    // anything.
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(bus->Stats(node).requests, 2u);
    EXPECT_EQ(bus->Stats(node).reads, 2u);
    close(fd);
    ++node;
  }
}

// A 100-byte read of a 529-byte report consumes the whole report, so the next read times out, and
// failure 0 marks a time-out rather than an error.
TEST_F(HidrawBusTest, AShortReadTakesTheWholeReport) {
  ASSERT_TRUE(bus->Add(0, {}));
  const int fd = OpenNode(Node(0));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  int failure = 0;
  EXPECT_EQ(ReadReport(fd, 1000, &failure, 100).size(), 100u);
  EXPECT_TRUE(ReadReport(fd, 50, &failure).empty());
  EXPECT_EQ(failure, 0);  // timed out: the rest of the report is gone
  close(fd);
}

TEST_F(HidrawBusTest, WritesOfTheWrongSizeAreRefusedOrDropped) {
  ASSERT_TRUE(bus->Add(0, {}));
  const int fd = OpenNode(Node(0));
  ASSERT_GE(fd, 0);
  std::uint8_t one = 0;
  // A 1-byte write is refused outright with EINVAL.
  EXPECT_EQ(write(fd, &one, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  const std::vector<std::uint8_t> tooShort(100, 0);
  EXPECT_EQ(WriteReport(fd, tooShort), 100);  // taken by the device, not a request it answers
  EXPECT_TRUE(ReadReport(fd, 100).empty());
  // The 100-byte write was accepted but counted as dropped, and it brought no answer.
  EXPECT_EQ(bus->Stats(0).dropped, 1u);
  close(fd);
}

TEST_F(HidrawBusTest, PollWaitsItsTimeOutAndWakesOnALateAnswer) {
  ASSERT_TRUE(bus->Add(0, {}));
  const int fd = OpenNode(Node(0));
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  auto start = std::chrono::steady_clock::now();
  // With nothing queued, poll must wait about its full 300 ms; the bounds of 295 to 600 ms leave
  // room for scheduling.
  EXPECT_EQ(poll(&p, 1, 300), 0);
  EXPECT_GE(ElapsedMs(start), 295);
  EXPECT_LT(ElapsedMs(start), 600);

  // One late answer of 200 ms: the write returns quickly, and poll wakes about 200 ms after the
  // write, between 195 and 1000 ms.
  bus->SetScript(0, Script{.lateMs = 200, .lateOnce = true});
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  EXPECT_LT(ElapsedMs(start), 150);  // the device takes the report at once, not late
  EXPECT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_GE(ElapsedMs(start), 195);
  EXPECT_LT(ElapsedMs(start), 1000);
  // The answer is already queued, so a zero time-out is enough.
  EXPECT_EQ(ReadReport(fd, 0).size(), 529u);
  close(fd);
}

// The first answer comes 300 ms late; the second write waits for it (at least 250 ms measured from
// after the first write), and then both answers arrive in order.
TEST_F(HidrawBusTest, ADeviceBusyWithALateAnswerTakesTheNextReportAfterIt) {
  ASSERT_TRUE(bus->Add(0, {}));
  bus->SetScript(0, Script{.lateMs = 300, .lateOnce = true});
  const int fd = OpenNode(Node(0));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  EXPECT_GE(ElapsedMs(start), 250);
  // The late answer first, then the second one.
  EXPECT_EQ(ReadReport(fd, 1000).size(), 529u);
  EXPECT_EQ(ReadReport(fd, 1000).size(), 529u);
  EXPECT_EQ(bus->Stats(0).answers, 2u);
  EXPECT_EQ(bus->Stats(0).overlaps, 0u);  // one open: a retry, not an overlap
  close(fd);
}

TEST_F(HidrawBusTest, UnplugDeliversQueuedReportsThenFailsLikeTheKernel) {
  // Node 3 is unplugged with one answer still queued on the open file.
  ASSERT_TRUE(bus->Add(3, {}));
  const int fd = OpenNode(Node(3));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  ASSERT_TRUE(bus->Unplug(3));

  pollfd p{fd, POLLIN, 0};
  // A zero time-out suffices: readiness and the error flags are all reported at once.
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents & (POLLIN | POLLERR | POLLHUP), POLLIN | POLLERR | POLLHUP);
  int failure = 0;
  // The queued answer is still delivered after unplug.
  EXPECT_EQ(ReadReport(fd, 0, &failure).size(), 529u);
  std::uint8_t buffer[600];
  // A 600-byte buffer is larger than any report, so only the unplugged state decides the result:
  // EIO.
  EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(WriteReport(fd, AsReport(Handshake())), -1);
  EXPECT_EQ(errno, ENODEV);
  hidraw_devinfo info{};
  EXPECT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), -1);
  EXPECT_EQ(errno, ENODEV);
  // Reopening the unplugged node fails with ENODEV, and its class entry has gone from sysfs.
  EXPECT_EQ(OpenNode(Node(3)), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_FALSE(std::filesystem::exists(ClassEntry(3)));

  // Plugged in again: found and usable, while the old file stays dead.
  ASSERT_TRUE(bus->Replug(3));
  EXPECT_TRUE(std::filesystem::exists(ClassEntry(3) + "/device/uevent"));
  const int again = OpenNode(Node(3));
  ASSERT_GE(again, 0);
  ASSERT_EQ(WriteReport(again, AsReport(Handshake())), 530);
  EXPECT_EQ(ReadReport(again, 1000).size(), 529u);
  // The file opened before the unplug stays dead, even though the replugged node works.
  EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  close(again);
  close(fd);
}

TEST_F(HidrawBusTest, UnplugWakesAWaitingPollAndABlockingRead) {
  ASSERT_TRUE(bus->Add(0, {}));
  // The handshake triggers an unplug 150 ms later with no answer (dropped counts 1). Poll on the
  // non-blocking file wakes with POLLERR and POLLHUP but no POLLIN, and a blocking read on a
  // second file of the same node ends with EIO.
  bus->SetScript(0, Script{.unplugOnRequest = true, .unplugDelayMs = 150});
  const int fd = OpenNode(Node(0));
  const int blocking = OpenNode(Node(0), 0);
  ASSERT_GE(fd, 0);
  ASSERT_GE(blocking, 0);
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::uint8_t buffer[600];
    EXPECT_EQ(read(blocking, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
  });
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 3000), 1);  // not ASSERT: the reader must be joined
  EXPECT_EQ(p.revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);
  EXPECT_FALSE(p.revents & POLLIN);
  // The bounds bracket the 150 ms unplug delay.
  EXPECT_GE(ElapsedMs(start), 100);
  EXPECT_LT(ElapsedMs(start), 1500);
  reader.join();
  EXPECT_EQ(bus->Stats(0).dropped, 1u);
  close(blocking);
  close(fd);
}

TEST_F(HidrawBusTest, ASignalEndsABlockingRead) {
  ASSERT_TRUE(bus->Add(0, {}));
  const int fd = OpenNode(Node(0), 0);
  ASSERT_GE(fd, 0);
  // The empty handler replaces the default action, which for SIGUSR1 would end the process; the
  // previous handler is restored after the join.
  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: the read returns
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<int> result{0}, error{0};
  std::thread reader([&] {
    std::uint8_t buffer[600];
    result = static_cast<int>(read(fd, buffer, sizeof buffer));
    error = errno;
  });
  // Gives the reader time to block in read; pthread_kill sends the signal to that thread alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pthread_kill(reader.native_handle(), SIGUSR1);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EINTR);
  // The node still works.
  ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
  std::uint8_t buffer[600];
  // Blocking read of the answer: exactly one 529-byte report.
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 529);
  close(fd);
}

// Each case is a new node with its own model and script. writeErrno makes the write fail with that
// errno; writeCount shortens what the write returns; mute and kMute accept the report without
// answering; kAnswer64 answers with 64 bytes.
TEST_F(HidrawBusTest, ScriptedFaults) {
  struct Case {
    const char* name;
    Script script;
    Model model;
    ssize_t written;  // -1: fails with `error`
    int error;
    std::size_t answer;  // bytes of the answer, 0: none
  };
  const Case cases[] = {
      {"behaves", {}, Model::kToken, 530, 0, 529},
      {"write fails with EPIPE", {.writeErrno = EPIPE}, Model::kToken, -1, EPIPE, 0},
      {"write times out", {.writeErrno = ETIMEDOUT}, Model::kToken, -1, ETIMEDOUT, 0},
      {"short write", {.writeCount = 100}, Model::kToken, 100, 0, 0},
      {"mute", {.mute = true}, Model::kToken, 530, 0, 0},
      {"mute model", {}, Model::kMute, 530, 0, 0},
      {"64-byte answer", {}, Model::kAnswer64, 530, 0, 64},
  };
  int node = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bus->Add(node, DeviceSpec{.model = c.model}));
    bus->SetScript(node, c.script);
    const int fd = OpenNode(Node(node));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteReport(fd, AsReport(Handshake())), c.written);
    if (c.written < 0) {
      EXPECT_EQ(errno, c.error);
    }
    // When no answer is expected, the wait is only 100 ms.
    EXPECT_EQ(ReadReport(fd, c.answer != 0 ? 1000 : 100).size(), c.answer);
    // Every write attempt is counted, failed ones too, but requests counts only writes that did
    // not fail.
    EXPECT_EQ(bus->Stats(node).writes, 1u);
    EXPECT_EQ(bus->Stats(node).requests, c.written < 0 ? 0u : 1u);
    close(fd);
    ++node;
  }
}

// SetHoldMs(100) holds each request for 100 ms. Every answer is queued on every open file of the
// node, so b first reads a's answer at once, then its own, and a still has b's answer waiting.
TEST_F(HidrawBusTest, EveryOpenFileGetsEveryAnswerAndOverlapsAreCounted) {
  ASSERT_TRUE(bus->Add(0, {}));
  bus->SetHoldMs(100);
  const int a = OpenNode(Node(0));
  const int b = OpenNode(Node(0));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Taking turns: no overlap, and each file sees both answers, as with the kernel.
  ASSERT_EQ(WriteReport(a, AsReport(Handshake())), 530);
  EXPECT_EQ(ReadReport(a, 1000).size(), 529u);
  ASSERT_EQ(WriteReport(b, AsReport(Handshake())), 530);
  EXPECT_EQ(ReadReport(b, 0).size(), 529u);  // a's answer, queued for b too
  EXPECT_EQ(ReadReport(b, 1000).size(), 529u);
  EXPECT_EQ(bus->Stats(0).overlaps, 0u);
  EXPECT_EQ(ReadReport(a, 1000).size(), 529u);

  // b writes while a's request is held.
  ASSERT_EQ(WriteReport(a, AsReport(Handshake())), 530);
  ASSERT_EQ(WriteReport(b, AsReport(Handshake())), 530);
  // b's write while a's request is held counts as one overlap, across two open files.
  EXPECT_EQ(bus->Stats(0).overlaps, 1u);
  EXPECT_EQ(bus->Stats(0).openFiles, 2u);
  close(a);
  close(b);
}

TEST_F(HidrawBusTest, IoctlsDescribeTheDevice) {
  // The spec gives bus type 3, the two identifiers and a 10-character name.
  ASSERT_TRUE(bus->Add(5, DeviceSpec{.vendor = 0x5E93, .product = 0x6C02, .name = "Token Five"}));
  const int fd = OpenNode(Node(5));
  ASSERT_GE(fd, 0);
  hidraw_devinfo info{};
  ASSERT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), 0);
  EXPECT_EQ(info.bustype, 3u);
  // In linux/hidraw.h vendor and product are signed 16-bit fields, so they are cast before being
  // compared with values above 0x7FFF.
  EXPECT_EQ(static_cast<std::uint16_t>(info.vendor), 0x5E93);
  EXPECT_EQ(static_cast<std::uint16_t>(info.product), 0x6C02);
  int size = 0;
  ASSERT_EQ(ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
  hidraw_report_descriptor descriptor{};
  // HIDIOCGRDESC reads the size field to know how many bytes to copy, so it is set from
  // HIDIOCGRDESCSIZE first.
  descriptor.size = static_cast<__u32>(size);
  ASSERT_EQ(ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
  // The same bytes as sysfs holds.
  std::ifstream file(ClassEntry(5) + "/device/report_descriptor", std::ios::binary);
  const std::vector<std::uint8_t> fromSysfs((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(fromSysfs.size(), static_cast<std::size_t>(size));
  EXPECT_TRUE(std::equal(fromSysfs.begin(), fromSysfs.end(), descriptor.value));
  char name[64] = {};
  // 11 is the 10 characters of "Token Five" plus the terminating zero.
  EXPECT_EQ(ioctl(fd, HIDIOCGRAWNAME(sizeof name), name), 11);
  EXPECT_STREQ(name, "Token Five");
  // The feature-report request is refused.
  EXPECT_EQ(ioctl(fd, HIDIOCGFEATURE(4), name), -1);
  close(fd);
}

// Twenty open, write, read and close cycles must end with the same descriptor count as before.
TEST_F(HidrawBusTest, NoDescriptorLeaks) {
  ASSERT_TRUE(bus->Add(0, {}));
  const int before = CountOpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    const int fd = OpenNode(Node(0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteReport(fd, AsReport(Handshake())), 530);
    EXPECT_EQ(ReadReport(fd, 1000).size(), 529u);
    close(fd);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
  // The kernel tells FUSE of a close after close() has returned.
  const auto start = std::chrono::steady_clock::now();
  // Waits up to 2 s for the bus's own count of open files to reach zero, since it learns of each
  // close after close() returns.
  while (bus->Stats(0).openFiles != 0 && ElapsedMs(start) < 2000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(bus->Stats(0).openFiles, 0u);
  EXPECT_EQ(bus->Stats(0).opens, 20u);
}

// Three mounts at the same root, each bus destroyed at the end of its iteration; afterwards no
// descriptors remain open and neither dev nor sys is left under the root.
TEST(HidrawBusLifetime, MountAndUnmountLeaveNoDescriptorsOrFolders) {
  TempDir dir("tavro-hidraw-kit");
  const int before = CountOpenDescriptors();
  const std::string root = dir.Path().string() + "/root";
  for (int i = 0; i < 3; ++i) {
    std::string error;
    auto bus = VirtualHidrawBus::Mount(root, &error);
    ASSERT_NE(bus, nullptr) << "FUSE cannot be mounted: " << error;
    ASSERT_TRUE(bus->Add(0, {}));
    const int fd = OpenNode(bus->DevRoot() + "/hidraw0");
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(CountOpenDescriptors(), before);
  EXPECT_FALSE(std::filesystem::exists(root + "/dev"));
  EXPECT_FALSE(std::filesystem::exists(root + "/sys"));
}

}  // namespace
}  // namespace tavro::testing
