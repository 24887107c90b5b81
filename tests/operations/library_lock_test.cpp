// SPDX-License-Identifier: BSD-2-Clause
// Every export runs under the library's one process-wide lock, the OS layer's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os.h"
#include "tavromgr.h"

namespace tavro {
namespace {

TEST(LibraryLock, AnExportWaitsWhileAnotherThreadHoldsTheLock) {
  os::LockLibrary();
  std::atomic<bool> returned{false};
  std::thread caller([&returned] {
    TavroCheckExist(0x7EADBEEF);  // an unknown handle: refused without touching a device
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the export ran while the lock was held";
  os::UnlockLibrary();
  caller.join();
  EXPECT_TRUE(returned);
}

TEST(LibraryLock, IsFreeAgainAfterEachExport) {
  EXPECT_NE(TavroCheckExist(0x7EADBEEF), 0);
  std::atomic<bool> locked{false};
  std::thread other([&locked] {
    os::LockLibrary();
    locked = true;
    os::UnlockLibrary();
  });
  other.join();
  EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace tavro
