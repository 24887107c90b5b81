// SPDX-License-Identifier: BSD-2-Clause
// A thread waiting for the tokens plugged in to change holds no lock that other threads'
// calls need, and its walks go on until the change comes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include "hid/hid_backend.h"
#include "tavromgr.h"

namespace tavro {
namespace {

std::atomic<int> g_walks{0};
std::atomic<bool> g_secondPlugged{false};

// Lists one token, or two once the flag is set; nothing else of the backend is called.
int ListScripted(const DeviceFilter&, std::span<hid::PresentDevice> present, bool) {
  ++g_walks;
  const int count = g_secondPlugged ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    present[static_cast<std::size_t>(i)] = hid::PresentDevice{0x2E41, 0x7A15, {}, {}};
    std::snprintf(present[static_cast<std::size_t>(i)].path.data(), hid::kDevicePathMax,
                  "/scripted/token%d", i);
  }
  return count;
}

const hid::WalkNotes& NoNotes() {
  static const hid::WalkNotes kNone{};
  return kNone;
}

class PresenceThreads : public ::testing::Test {
 protected:
  PresenceThreads() {
    backend_ = hid::Hid();
    backend_.listMatching = ListScripted;
    backend_.lastWalk = NoNotes;
    hid::InstallHid(&backend_);
    g_walks = 0;
    g_secondPlugged = false;
  }
  ~PresenceThreads() override { hid::InstallHid(nullptr); }

  hid::Backend backend_{};
};

TEST_F(PresenceThreads, OtherCallsRunWhileAThreadWaits) {
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  // The other thread needs the library lock for each of its calls; only once they are done
  // does it plug the second token. Were the wait holding the lock, it would time out.
  std::thread other([] {
    while (g_walks < 3) std::this_thread::yield();  // the waiter is well into its wait
    std::array<std::int32_t, 128> codes{};
    std::int32_t count = -1;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(TavroGetErrors(codes.data(), 128, &count), 0);
    EXPECT_NE(TavroCheckExist(0x7EADBEEF), 0);  // an unknown handle
    g_secondPlugged = true;
  });
  std::uint32_t current = 0;
  const std::int32_t result = TavroWaitPresence(seen, 20000, &current);
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_NE(current, seen);
  EXPECT_GE(g_walks.load(), 4);  // the first walk, at least two in the wait, the one that saw it
}

TEST_F(PresenceThreads, TwoWaitersSeeTheSameChange) {
  std::uint32_t seen = 0;
  ASSERT_EQ(TavroWaitPresence(0, 0, &seen), 0);
  std::uint32_t first = 0, second = 0;
  std::int32_t firstResult = -1;
  std::thread waiter([&] { firstResult = TavroWaitPresence(seen, 20000, &first); });
  std::thread plugger([] {
    while (g_walks < 4) std::this_thread::yield();
    g_secondPlugged = true;
  });
  EXPECT_EQ(TavroWaitPresence(seen, 20000, &second), 0);
  waiter.join();
  plugger.join();
  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(first, second);  // one change, one new value
  EXPECT_NE(first, seen);
}

}  // namespace
}  // namespace tavro
