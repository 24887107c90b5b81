// SPDX-License-Identifier: BSD-2-Clause
// A mounted virtual hidraw bus in a temporary folder, and the plain system calls a hidraw
// client makes on its nodes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "virtual_hidraw.h"

namespace tavro::testing {

using vhidraw::VirtualHidrawBus;

inline int OpenNode(const std::string& path, int flags = O_NONBLOCK) {
  return open(path.c_str(), O_RDWR | O_CLOEXEC | flags);
}

// The report as read, or empty with `*failure` set to errno (0 on a poll time-out).
inline std::vector<std::uint8_t> ReadReport(int fd, int timeoutMs, int* failure = nullptr,
                                            std::size_t size = 4096) {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (failure != nullptr) *failure = 0;
  if (ready <= 0) return {};
  std::vector<std::uint8_t> buffer(size);
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  if (got < 0) {
    if (failure != nullptr) *failure = errno;
    return {};
  }
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

inline long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

class HidrawBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus = VirtualHidrawBus::Mount(dir.Path().string() + "/root", &error);
    // CI runs as root; a machine that cannot mount FUSE fails here, it does not skip.
    ASSERT_NE(bus, nullptr) << "FUSE cannot be mounted, so virtual hidraw nodes cannot be "
                               "tested: "
                            << error;
  }

  std::string Node(int n) const { return bus->DevRoot() + "/hidraw" + std::to_string(n); }
  std::string ClassEntry(int n) const {
    return bus->SysfsRoot() + "/class/hidraw/hidraw" + std::to_string(n);
  }

  TempDir dir{"tavro-hidraw-kit"};
  std::unique_ptr<VirtualHidrawBus> bus;
};

}  // namespace tavro::testing
