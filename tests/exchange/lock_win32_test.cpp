// SPDX-License-Identifier: BSD-2-Clause
// The exchange lock across two Windows processes: a second process holds the named mutex, and
// this one is let in only when that process releases it or is terminated while holding it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os.h"
#include "platform/windows_ops.h"

namespace tavro {
namespace {

// The helper sits beside this test program.
std::string HolderPath() {
  char path[MAX_PATH + 32] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  char* slash = std::strrchr(path, '\\');
  std::snprintf(slash ? slash + 1 : path, 32, "exchange_lock_holder.exe");
  return path;
}

TEST(ExchangeLockWin32, SecondProcessWaitsForTheHolder) {
  struct Case {
    const char* name;
    bool terminate;
    os::LockWait expected;
  };
  for (const Case c : {Case{"released", false, os::LockWait::Granted},
                       Case{"terminated while holding", true, os::LockWait::Abandoned}}) {
    SCOPED_TRACE(c.name);
    const unsigned id = static_cast<unsigned>(GetCurrentProcessId());
    const int mode = c.terminate ? 1 : 0;
    char lockName[64], heldName[64], releaseName[64], command[MAX_PATH + 256];
    std::snprintf(lockName, sizeof lockName, "Global\\TavroMgr-lock-test-%u-%d", id, mode);
    std::snprintf(heldName, sizeof heldName, "TavroMgr-held-%u-%d", id, mode);
    std::snprintf(releaseName, sizeof releaseName, "TavroMgr-release-%u-%d", id, mode);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, heldName);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);

    std::snprintf(command, sizeof command, "\"%s\" \"%s\" %s %s", HolderPath().c_str(), lockName,
                  heldName, releaseName);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    // A bound on a broken helper, not a time-out under test.
    ASSERT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);

    const os::Ops& native = os::NativeOs();
    os::Handle lock = 0;
    ASSERT_EQ(native.createNamedLock(lockName, &lock), 0);
    std::atomic<bool> granted{false};
    os::LockWait outcome = os::LockWait::Failed;
    std::thread waiter([&] {
      outcome = native.waitLock(lock);
      granted = true;
    });
    // A pause in which a lock that failed to exclude would be taken at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(granted.load()) << "both processes held the lock";
    if (c.terminate)
      TerminateProcess(process.hProcess, 9);
    else
      SetEvent(release);
    waiter.join();
    EXPECT_EQ(outcome, c.expected);
    native.releaseLock(lock);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, c.terminate ? 9u : 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    CloseHandle(release);
    os::NativeWindowsOs().closeHandle(lock);
  }
}

}  // namespace
}  // namespace tavro
