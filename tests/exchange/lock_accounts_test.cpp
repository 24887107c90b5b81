// SPDX-License-Identifier: BSD-2-Clause
// The exchange lock's file shared by several accounts, with the kernel's protection of files in
// sticky directories at its strictest (fs.protected_regular=2, Debian's default): whoever made
// the file, every account can use it; a file installed by root stays exactly as installed; an
// account that may not open the file gets 108 with the system's reason and sends nothing; and a
// file swapped while a process of another account waits is followed.
//
// Each test runs in a child with a private mount namespace and its own tmpfs on /run/lock, so
// the machine's lock directory is never touched; the accounts are switched to with
// setresuid/setresgid, as setpriv --reuid --regid --clear-groups does. Needs root; the sysctl
// is set for each test and put back at its end, also when it fails.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "errors/error_codes.h"
#include "lock_file_probe.h"
#include "operations/operations.h"
#include "platform/linux/named_lock.h"
#include "../token/token_session.h"

namespace tavro::testing {
namespace {

constexpr uid_t kFirstAccount = 1000;
constexpr uid_t kSecondAccount = 1001;
constexpr unsigned kChildSeconds = 30;  // a bound on a hung child, not a time-out under test

// Exit statuses of the namespace child when it could not set the stage.
enum StageResult : int {
  kStaged = 0,
  kNoNamespace = 70,  // unshare or mounting the tmpfs was refused: the test is skipped
  kStageFailed = 71,  // a step of the test's own set-up failed
};

const char* kProtectedRegular = "/proc/sys/fs/protected_regular";

// fs.protected_regular at `value` for the life of the object, then the old value again.
class ProtectedRegular {
 public:
  explicit ProtectedRegular(int value) {
    std::ifstream in(kProtectedRegular);
    if (!(in >> old_)) old_ = -1;
    set_ = old_ >= 0 && Write(value);
  }
  ~ProtectedRegular() {
    if (old_ >= 0) Write(old_);
  }
  ProtectedRegular(const ProtectedRegular&) = delete;
  ProtectedRegular& operator=(const ProtectedRegular&) = delete;
  bool Set() const { return set_; }

 private:
  static bool Write(int value) {
    std::ofstream out(kProtectedRegular);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
  }
  int old_ = -1;
  bool set_ = false;
};

// What one account's exchange saw.
struct ExchangeSeen {
  std::int32_t result = -1;
  std::int32_t firstCode = -1;  // the oldest code on the error stack
  std::int32_t osError = -1;    // the system error kept with it
  std::int32_t framesSent = -1;
  bool discoveryNamesTheLock = false;  // after a discovery, 108 is on the error stack
  std::int32_t discoveryOsError = -1;
};

// The lock file as root sees it after the accounts ran.
struct FileSeen {
  bool exists = false;
  uid_t owner = 0;
  mode_t mode = 0;
  off_t size = -1;
  ino_t inode = 0;
  timespec modified{};  // written or truncated: a new time
};

// Results written by the children into a page they all share with the test.
struct Shared {
  std::array<ExchangeSeen, 3> runs;
  FileSeen before;
  FileSeen after;
  os::LockWait waiterOutcome = os::LockWait::Failed;
  pid_t waiter = 0;
  pid_t holderOfNewFile = -1;
};

std::string LockPath() {
  std::array<char, os::kMaxNamedLockPath> path{};
  return os::NamedLockPath(kExchangeLockName, path) ? path.data() : "";
}

FileSeen Look(const std::string& path) {
  FileSeen seen;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return seen;
  seen = {true, st.st_uid, st.st_mode & 07777, st.st_size, st.st_ino, st.st_mtim};
  return seen;
}

// A one-byte signal between processes.
struct Signal {
  Signal() {
    if (::pipe(fds.data()) != 0) fds = {-1, -1};
  }
  ~Signal() {
    for (int fd : fds) ::close(fd);
  }
  bool Send(char byte = 'y') const { return ::write(fds[1], &byte, 1) == 1; }
  // The byte sent, or 0 when nothing could be read.
  char Receive() const {
    char byte = 0;
    return ::read(fds[0], &byte, 1) == 1 ? byte : 0;
  }
  std::array<int, 2> fds{};
};

// Exit code of a child, or 128 + its signal.
int Wait(pid_t child) {
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child under `account` (no supplementary groups); the child's pid.
template <typename Body>
pid_t SpawnAs(uid_t account, Body body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::alarm(kChildSeconds);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(account, account, account) != 0 ||
      ::setresuid(account, account, account) != 0)
    ::_exit(kStageFailed);
  ::_exit(body());
}

template <typename Body>
int RunAs(uid_t account, Body body) {
  return Wait(SpawnAs(account, body));
}

// Runs `stage` (as root) in a child with a private mount namespace and an empty sticky tmpfs on
// /run/lock; its exit status.
template <typename Body>
int InPrivateLockDirectory(Body stage) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(2 * kChildSeconds);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      ::_exit(kNoNamespace);
    ::_exit(stage());
  }
  return Wait(child);
}

// The simulated machine's token, with this platform's own exchange lock.
struct NativeLockSession {
  NativeLockSession() : simulated(&os::Os()), ops(os::Os()) {
    ops.createNamedLock = os::NativeOs().createNamedLock;
    ops.waitLock = os::NativeOs().waitLock;
    ops.releaseLock = os::NativeOs().releaseLock;
    ops.lastError = os::NativeOs().lastError;  // errno, as the lock's failures leave it
    os::InstallOs(&ops);
    OpenDevices(kTokenFilter);  // through the new table
    session.handle = HandleAt(0);
  }
  ~NativeLockSession() { os::InstallOs(simulated); }
  TokenSession session;
  const os::Ops* simulated;
  os::Ops ops;
};

// One key handshake, then a discovery, as the current account.
int Exchange(ExchangeSeen* seen) {
  NativeLockSession s;
  ClearErrors();
  seen->result = s.session.Handshake();
  seen->firstCode = ErrorStack().count > 0 ? ErrorStack().entries[0] : 0;
  seen->osError = SavedOsError();
  seen->framesSent = static_cast<std::int32_t>(s.session.FramesSent());
  std::array<DeviceHandle, 32> handles{};
  std::int32_t count = 0;
  FindAllTokens(handles.data(), &count);
  const ErrorStackRecord& stack = ErrorStack();
  seen->discoveryNamesTheLock =
      std::find(stack.entries.begin(), stack.entries.begin() + stack.count, kErrorExchangeLock) !=
      stack.entries.begin() + stack.count;
  seen->discoveryOsError = SavedOsError();
  s.session.handle = count > 0 ? handles[0] : 0;
  return 0;
}

// Makes the file as the installed tmpfiles.d entry does: root's, mode 0666, empty.
bool InstallLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool made = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0666) == 0;
  ::close(fd);
  return made;
}

class ExchangeLockAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root: switches accounts and mounts a tmpfs";
    if (!strict_.Set()) GTEST_SKIP() << "fs.protected_regular cannot be set here";
    void* page =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    shared_ = new (page) Shared{};
  }
  void TearDown() override {
    if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
  }

  // Runs the stage; skips the test where no private mount namespace can be had.
  void Stage(const std::function<int()>& stage) {
    const int staged = InPrivateLockDirectory(stage);
    if (staged == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(staged, kStaged) << "the test's own set-up failed";
  }

  ProtectedRegular strict_{2};
  Shared* shared_ = nullptr;
};

// Without the installed file: the first account makes it, every other account uses it after.
TEST_F(ExchangeLockAccounts, EveryAccountUsesTheFileTheFirstOneMade) {
  Shared* shared = shared_;
  Stage([shared] {
    const uid_t order[] = {kFirstAccount, kSecondAccount, kFirstAccount};
    for (std::size_t i = 0; i < 3; ++i)
      if (RunAs(order[i], [&] { return Exchange(&shared->runs[i]); }) != 0) return kStageFailed;
    shared->after = Look(LockPath());
    return kStaged;
  });
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shared->runs[i].result, 0)
        << "code " << shared->runs[i].firstCode << ", errno " << shared->runs[i].osError;
    EXPECT_EQ(shared->runs[i].framesSent, 1);
  }
  EXPECT_TRUE(shared->after.exists);
  EXPECT_EQ(shared->after.owner, kFirstAccount);
  EXPECT_EQ(shared->after.mode, 0666u);
  EXPECT_EQ(shared->after.size, 0) << "something was written into the lock file";
}

// The installed file: root's, 0666. Every account uses it, and it stays exactly as installed.
TEST_F(ExchangeLockAccounts, TheInstalledFileServesEveryAccountAndStaysAsInstalled) {
  Shared* shared = shared_;
  Stage([shared] {
    if (!InstallLockFile(LockPath())) return kStageFailed;
    shared->before = Look(LockPath());
    const uid_t order[] = {kFirstAccount, kSecondAccount, kFirstAccount};
    for (std::size_t i = 0; i < 3; ++i)
      if (RunAs(order[i], [&] { return Exchange(&shared->runs[i]); }) != 0) return kStageFailed;
    shared->after = Look(LockPath());
    return kStaged;
  });
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shared->runs[i].result, 0) << "code " << shared->runs[i].firstCode;
    EXPECT_EQ(shared->runs[i].framesSent, 1);
  }
  ASSERT_TRUE(shared->after.exists);
  EXPECT_EQ(shared->after.inode, shared->before.inode);
  EXPECT_EQ(shared->after.owner, 0u);
  EXPECT_EQ(shared->after.mode, 0666u);
  EXPECT_EQ(shared->after.size, 0) << "something was written into root's file";
  EXPECT_TRUE(shared->after.modified.tv_sec == shared->before.modified.tv_sec &&
              shared->after.modified.tv_nsec == shared->before.modified.tv_nsec)
      << "root's file was written or truncated";
}

// A file the second account may not open (its maker's narrower mode): that account's exchange
// and discovery fail with 108 and the system's "permission denied", sending nothing; the
// account that made the file goes on using it; the file is left as it was.
TEST_F(ExchangeLockAccounts, AnAccountThatMayNotOpenTheFileGets108AndSendsNothing) {
  Shared* shared = shared_;
  Stage([shared] {
    const int made = RunAs(kFirstAccount, [] {
      const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const bool written = fd >= 0 && ::fchmod(fd, 0644) == 0 && ::write(fd, "mine\n", 5) == 5;
      ::close(fd);
      return written ? 0 : 1;
    });
    if (made != 0) return kStageFailed;
    shared->before = Look(LockPath());
    if (RunAs(kSecondAccount, [&] { return Exchange(&shared->runs[0]); }) != 0 ||
        RunAs(kFirstAccount, [&] { return Exchange(&shared->runs[1]); }) != 0)
      return kStageFailed;
    shared->after = Look(LockPath());
    return kStaged;
  });
  const ExchangeSeen& refused = shared->runs[0];
  EXPECT_EQ(refused.result, kExchangeLockUnavailable);
  EXPECT_EQ(refused.firstCode, kErrorExchangeLock);
  EXPECT_EQ(refused.osError, EACCES);
  EXPECT_EQ(refused.framesSent, 0) << "a frame went out without the lock";
  EXPECT_TRUE(refused.discoveryNamesTheLock) << "discovery hid the lock's code";
  EXPECT_EQ(refused.discoveryOsError, EACCES);

  EXPECT_EQ(shared->runs[1].result, 0) << "the file's maker could not use it";
  EXPECT_EQ(shared->after.inode, shared->before.inode);
  EXPECT_EQ(shared->after.mode, 0644u);
  EXPECT_EQ(shared->after.size, 5);
  EXPECT_TRUE(shared->after.modified.tv_sec == shared->before.modified.tv_sec &&
              shared->after.modified.tv_nsec == shared->before.modified.tv_nsec)
      << "the file was written or truncated";
}

// The installed file is removed (the package purged) while a process of one account holds the
// lock and one of another account waits, and a run of the first account makes a new one: once
// the holder lets go, the waiter takes the lock on the file that is at the path now, which it
// may open but not create.
TEST_F(ExchangeLockAccounts, AFileSwappedWhileAnotherAccountWaitsIsFollowed) {
  Shared* shared = shared_;
  Stage([shared] {
    if (!InstallLockFile(LockPath())) return kStageFailed;
    Signal held, release, opened, granted, done;
    const os::Ops& native = os::NativeOs();
    const pid_t holder = SpawnAs(kFirstAccount, [&] {
      os::Handle lock = 0;
      if (native.createNamedLock(kExchangeLockName, &lock) != 0 ||
          native.waitLock(lock) != os::LockWait::Granted) {
        held.Send('n');
        return 1;
      }
      if (!held.Send() || !release.Receive()) return 1;
      native.releaseLock(lock);
      return 0;
    });
    if (held.Receive() != 'y') {
      Wait(holder);
      return kStageFailed;
    }
    shared->before = Look(LockPath());
    // Every step of the waiter answers, so that a failing one cannot leave the stage waiting.
    const pid_t waiter = SpawnAs(kSecondAccount, [&] {
      os::Handle lock = 0;
      if (native.createNamedLock(kExchangeLockName, &lock) != 0) {
        opened.Send('n');
        return 1;
      }
      if (!opened.Send()) return 1;
      shared->waiterOutcome = native.waitLock(lock);
      if (!granted.Send() || !done.Receive()) return 1;
      if (shared->waiterOutcome != os::LockWait::Failed) native.releaseLock(lock);
      return 0;
    });
    shared->waiter = waiter;
    if (opened.Receive() != 'y') {  // the waiter could not even open the file
      release.Send();
      Wait(holder);
      Wait(waiter);
      return kStaged;
    }
    if (::unlink(LockPath().c_str()) != 0) return kStageFailed;
    const int swapped = RunAs(kFirstAccount, [] {
      const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0;
      ::close(fd);
      return made ? 0 : 1;
    });
    if (swapped != 0 || !release.Send() || !granted.Receive()) return kStageFailed;
    shared->after = Look(LockPath());
    shared->holderOfNewFile = LockHolderOf(LockPath());
    if (!done.Send()) return kStageFailed;
    return Wait(holder) == 0 && Wait(waiter) == 0 ? kStaged : kStageFailed;
  });
  EXPECT_NE(shared->after.inode, shared->before.inode) << "the file was not replaced";
  EXPECT_EQ(shared->waiterOutcome, os::LockWait::Granted)
      << "the waiter could not take the lock on the new file";
  EXPECT_EQ(shared->holderOfNewFile, shared->waiter) << "the lock was taken on the removed file";
}

}  // namespace
}  // namespace tavro::testing
