// SPDX-License-Identifier: BSD-2-Clause
// The exchange lock across real processes on Linux: forked processes that each run exchanges
// against their own simulated token never overlap inside an exchange; a holder killed while it
// holds the lock lets the next waiter in as soon as it is gone, even when a child it forked
// lives on; the lock file is never reached through a planted link or special file, and an
// exchange that cannot take the lock fails with its own code instead of running unserialised.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "errors/error_codes.h"
#include "lock_file_probe.h"
#include "platform/linux/named_lock.h"
#include "../token/token_session.h"

namespace tavro::testing {
namespace {

struct Shared {
  std::atomic<int> inside;
  std::atomic<int> overlaps;
  std::atomic<int> entries;
};

// Marks entry and exit of every frame the token handles in a page that both processes see.
class OverlapMarker : public sim::DeviceModel {
 public:
  OverlapMarker(Shared* shared, std::shared_ptr<sim::SoftwareToken> token)
      : shared_(shared), token_(std::move(token)) {}
  void OnOutputReport(std::span<const std::uint8_t> report,
                      std::deque<std::vector<std::uint8_t>>& input) override {
    if (shared_->inside.fetch_add(1) != 0) shared_->overlaps.fetch_add(1);
    shared_->entries.fetch_add(1);
    ::usleep(2000);  // widens the window in which an unserialised exchange would overlap
    token_->OnOutputReport(report, input);
    shared_->inside.fetch_sub(1);
  }

 private:
  Shared* shared_;
  std::shared_ptr<sim::SoftwareToken> token_;
};

// The simulated machine's devices with the native machine-wide lock.
struct NativeLockMachine {
  NativeLockMachine() : previous(&os::Os()), ops(os::Os()) {
    ops.createNamedLock = os::NativeOs().createNamedLock;
    ops.waitLock = os::NativeOs().waitLock;
    ops.releaseLock = os::NativeOs().releaseLock;
    os::InstallOs(&ops);
  }
  ~NativeLockMachine() { os::InstallOs(previous); }
  const os::Ops* previous;
  os::Ops ops;
};

constexpr int kCommandsPerProcess = 25;

int ChildExchanges(Shared* shared) {
  auto token = sim::SoftwareToken::CreateInMemory(static_cast<std::uint32_t>(::getpid()));
  auto marker = std::make_shared<OverlapMarker>(shared, token);
  TokenSession s(token, marker);
  NativeLockMachine native;
  // Another OS table: the token is opened again through it.
  OpenDevices(kTokenFilter);
  s.handle = HandleAt(0);
  int failures = s.Handshake() != 0;
  for (int i = 0; i < kCommandsPerProcess; ++i) {
    std::array<std::uint8_t, 32> out{};
    failures += s.Send(kCmdReadIdentity, 0, 0, {}, out) != 0;
  }
  return failures;
}

// A thread of this process waiting for the lock while another process holds it.
class LockWaiter {
 public:
  explicit LockWaiter(os::Handle lock)
      : thread_([this, lock] {
          outcome_ = os::NativeOs().waitLock(lock);
          granted_ = true;
        }) {}
  ~LockWaiter() {
    if (thread_.joinable()) thread_.join();
  }
  // Not a time-out under test: only a pause in which a lock that failed to exclude would be
  // taken at once.
  bool GrantedAfterPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return granted_.load();
  }
  os::LockWait Outcome() {
    thread_.join();
    return outcome_;
  }
  // A guard against a lock that is never granted, so that such a fault fails instead of
  // hanging the test; not a time-out under test.
  bool GrantedWithin(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!granted_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return granted_.load();
  }

 private:
  std::atomic<bool> granted_{false};
  os::LockWait outcome_ = os::LockWait::Failed;
  std::thread thread_;
};

TEST(ExchangeLockNative, TwoProcessesNeverOverlapInsideAnExchange) {
  void* page =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* shared = new (page) Shared{};
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(ChildExchanges(shared));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exchanges that failed in one process";
  }
  EXPECT_EQ(shared->entries.load(), 2 * (kCommandsPerProcess + 1));
  EXPECT_EQ(shared->overlaps.load(), 0);
  ::munmap(page, sizeof(Shared));
}

// The kernel frees a killed holder's lock; the waiter is granted it as if it had been released
// (nothing in the file tells the two apart).
TEST(ExchangeLockNative, KilledHolderDoesNotBlock) {
  const char* name = "Global\\TavroMgr-lock-test";
  const os::Ops& native = os::NativeOs();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    os::Handle lock = 0;
    if (native.createNamedLock(name, &lock) != 0 || native.waitLock(lock) == os::LockWait::Failed)
      ::_exit(1);
    const char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock(name, &lock), 0);
  LockWaiter waiter(lock);
  EXPECT_FALSE(waiter.GrantedAfterPause()) << "the lock was granted while its holder was alive";
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Granted);
  native.releaseLock(lock);
  EXPECT_EQ(native.waitLock(lock), os::LockWait::Granted);  // released properly this time
  native.releaseLock(lock);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A process that opened the lock and then forks: parent and child must still exclude each
// other, although the child inherited the parent's open lock.
TEST(ExchangeLockNative, ForkedChildExcludesItsParent) {
  const os::Ops& native = os::NativeOs();
  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock("Global\\TavroMgr-lock-test-fork", &lock), 0);
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (native.waitLock(lock) != os::LockWait::Granted) ::_exit(1);
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) ::_exit(1);
    native.releaseLock(lock);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  LockWaiter waiter(lock);
  EXPECT_FALSE(waiter.GrantedAfterPause()) << "parent and child held the lock at once";
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Granted);  // released, not abandoned
  native.releaseLock(lock);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A lock of this test run alone, so that planting files at its path disturbs nobody else.
std::string OwnLockName(const char* what) {
  return std::string("Global\\TavroMgr-lock-test-") + what + "-" + std::to_string(::getpid());
}

std::filesystem::path LockFile(const std::string& name) {
  std::array<char, os::kMaxNamedLockPath> path{};
  EXPECT_TRUE(os::NamedLockPath(name.c_str(), path));
  return path.data();
}

// Removes the lock file of an own lock, and whatever a test planted beside it, at the end.
struct OwnLockFiles {
  explicit OwnLockFiles(const char* what)
      : name(OwnLockName(what)), path(LockFile(name)), target(path.string() + ".target") {
    Remove();
  }
  ~OwnLockFiles() { Remove(); }
  void Remove() const {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(target, ignored);
  }
  std::string name;
  std::filesystem::path path;
  std::filesystem::path target;  // in the lock's directory, so that a hard link can reach it
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t Permissions(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The holder forks a child that outlives it, holding copies of all the holder's descriptors:
// the lock belongs to the holder alone and is free the moment the holder is killed.
TEST(ExchangeLockNative, KilledHolderWithAForkedChildFreesTheLock) {
  OwnLockFiles files("forked-child");
  const os::Ops& native = os::NativeOs();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    os::Handle lock = 0;
    if (native.createNamedLock(files.name.c_str(), &lock) != 0 ||
        native.waitLock(lock) == os::LockWait::Failed)
      ::_exit(1);
    const pid_t child = ::fork();
    if (child < 0) ::_exit(1);
    if (child == 0)
      for (;;) ::pause();
    if (::write(ready[1], &child, sizeof child) != sizeof child) ::_exit(1);
    for (;;) ::pause();
  }
  pid_t child = 0;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));

  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock(files.name.c_str(), &lock), 0);
  LockWaiter waiter(lock);
  EXPECT_FALSE(waiter.GrantedAfterPause()) << "the lock was granted while its holder was alive";
  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(::kill(child, 0), 0) << "the holder's child should still be running";
  const bool granted = waiter.GrantedWithin(std::chrono::seconds(10));
  ::kill(child, SIGKILL);  // lets a waiter in that the child's copies kept out
  EXPECT_TRUE(granted) << "the holder's child kept the lock after the holder was killed";
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Granted);
  native.releaseLock(lock);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A fork while another thread holds the lock: the child has no such thread, so it must be
// able to take the lock once the parent lets go, not wait for a thread it does not have.
TEST(ExchangeLockNative, ChildForkedWhileAThreadHoldsTheLockTakesItAfterTheParent) {
  OwnLockFiles files("fork-while-held");
  const os::Ops& native = os::NativeOs();
  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock(files.name.c_str(), &lock), 0);
  std::atomic<bool> holding{false};
  std::atomic<bool> letGo{false};
  std::thread holderThread([&] {
    if (native.waitLock(lock) == os::LockWait::Failed) return;
    holding = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    native.releaseLock(lock);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);  // a child that never gets the lock is killed instead of hanging the test
    ::_exit(native.waitLock(lock) == os::LockWait::Granted ? 0 : 1);
  }
  ASSERT_GE(child, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child took the lock the parent held";
  letGo = true;
  holderThread.join();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "the child never got the lock" : "the child's wait failed");
}

TEST(ExchangeLockNative, ThreadsOfOneProcessExcludeEachOther) {
  OwnLockFiles files("threads");
  const os::Ops& native = os::NativeOs();
  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock(files.name.c_str(), &lock), 0);
  ASSERT_EQ(native.waitLock(lock), os::LockWait::Granted);
  LockWaiter waiter(lock);
  EXPECT_FALSE(waiter.GrantedAfterPause()) << "two threads held the lock at once";
  native.releaseLock(lock);
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Granted);
  native.releaseLock(lock);
}

// A cleaner of the lock directory removes the file while a process holds the lock: the next
// holder takes the lock on a new file at the path, where every process that comes later
// looks, not on the removed one.
TEST(ExchangeLockNative, LockFileRemovedWhileHeldIsMadeAfresh) {
  OwnLockFiles files("removed");
  const os::Ops& native = os::NativeOs();
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    os::Handle lock = 0;
    char byte = 'x';
    if (native.createNamedLock(files.name.c_str(), &lock) != 0 ||
        native.waitLock(lock) != os::LockWait::Granted || ::write(ready[1], &byte, 1) != 1 ||
        ::read(release[0], &byte, 1) != 1)
      ::_exit(1);
    native.releaseLock(lock);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  os::Handle lock = 0;
  ASSERT_EQ(native.createNamedLock(files.name.c_str(), &lock), 0);
  LockWaiter waiter(lock);
  EXPECT_FALSE(waiter.GrantedAfterPause());
  ASSERT_TRUE(std::filesystem::remove(files.path));
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Granted);
  EXPECT_EQ(LockHolderOf(files.path), ::getpid()) << "the lock was taken on the removed file";
  EXPECT_EQ(Permissions(files.path), 0666u);
  native.releaseLock(lock);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Whatever someone placed at the lock's path beforehand, opening the lock neither follows it
// nor changes what it leads to: the lock cannot be created, and says so.
TEST(ExchangeLockNative, PlantedLinksAndSpecialFilesAreRefused) {
  using Plant = int (*)(const char* lockPath, const char* target);
  struct Case {
    const char* name;
    bool targetExists;
    Plant plant;
  };
  const Case cases[] = {
      {"symbolic link to a missing file", false,
       [](const char* p, const char* t) { return ::symlink(t, p); }},
      {"symbolic link to a file", true,
       [](const char* p, const char* t) { return ::symlink(t, p); }},
      {"second hard link of a file", true,
       [](const char* p, const char* t) { return ::link(t, p); }},
      {"directory", false, [](const char* p, const char*) { return ::mkdir(p, 0700); }},
      {"named pipe", false, [](const char* p, const char*) { return ::mkfifo(p, 0600); }},
  };
  const os::Ops& native = os::NativeOs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnLockFiles files("planted");
    if (c.targetExists) {
      std::ofstream(files.target) << "not the lock's";
      std::filesystem::permissions(
          files.target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ASSERT_EQ(c.plant(files.path.c_str(), files.target.c_str()), 0);
    os::Handle lock = 0;
    EXPECT_EQ(native.createNamedLock(files.name.c_str(), &lock), 3);
    if (c.targetExists) {
      EXPECT_EQ(FileText(files.target), "not the lock's");
      EXPECT_EQ(Permissions(files.target), 0600u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(files.target)) << "the link was followed";
    }
    std::error_code ignored;
    std::filesystem::remove_all(files.path, ignored);
  }
}

// A file of one name at the lock's path that the lock did not make itself (the last step of a
// hard-link race leaves one there: a link to somebody's file, then the original name removed)
// is locked as it is: never emptied, written or widened, whoever owns it.
TEST(ExchangeLockNative, AFileItDidNotCreateIsNeitherWrittenNorWidened) {
  for (const mode_t mode : {0600u, 0644u, 0666u}) {
    SCOPED_TRACE(mode);
    OwnLockFiles files("not-created");
    std::ofstream(files.target) << "not the lock's";
    ASSERT_EQ(::chmod(files.target.c_str(), mode), 0);
    ASSERT_EQ(::link(files.target.c_str(), files.path.c_str()), 0);
    ASSERT_EQ(::unlink(files.target.c_str()), 0);
    const os::Ops& native = os::NativeOs();
    os::Handle lock = 0;
    ASSERT_EQ(native.createNamedLock(files.name.c_str(), &lock), 0);
    ASSERT_EQ(native.waitLock(lock), os::LockWait::Granted);
    native.releaseLock(lock);
    EXPECT_EQ(FileText(files.path), "not the lock's");
    EXPECT_EQ(Permissions(files.path), mode);
  }
}

// Every account must be able to open the lock file, whatever the creator's umask, and the
// creator's umask stays as it was.
TEST(ExchangeLockNative, LockFileIsOpenToEveryAccountAndTheUmaskIsLeftAlone) {
  OwnLockFiles files("mode");
  const mode_t previous = ::umask(077);
  os::Handle lock = 0;
  const int created = os::NativeOs().createNamedLock(files.name.c_str(), &lock);
  const mode_t after = ::umask(previous);
  ASSERT_EQ(created, 0);
  EXPECT_EQ(after, 077u);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(files.path)));
  EXPECT_EQ(Permissions(files.path), 0666u);
}

// The exchange's own lock, opened under a name whose path is planted with a link.
std::string g_plantedLockName;
int CreatePlantedLock(const char*, os::Handle* lock) {
  return os::NativeOs().createNamedLock(g_plantedLockName.c_str(), lock);
}

TEST(ExchangeLockNative, AnExchangeThatCannotCreateTheLockFailsAndSendsNothing) {
  OwnLockFiles files("exchange");
  ASSERT_EQ(::symlink(files.target.c_str(), files.path.c_str()), 0);
  g_plantedLockName = files.name;
  TokenSession s;
  const os::Ops* simulated = &os::Os();
  os::Ops ops = *simulated;
  ops.createNamedLock = CreatePlantedLock;
  ops.waitLock = os::NativeOs().waitLock;
  ops.releaseLock = os::NativeOs().releaseLock;
  os::InstallOs(&ops);
  // Another OS table: the token is opened again through it.
  OpenDevices(kTokenFilter);
  s.handle = HandleAt(0);
  ClearErrors();
  const std::int32_t result = s.Handshake();
  os::InstallOs(simulated);
  EXPECT_EQ(result, kExchangeLockUnavailable);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{kErrorExchangeLock}));
  EXPECT_EQ(s.FramesSent(), 0u) << "an exchange ran without the lock";
  EXPECT_FALSE(std::filesystem::exists(files.target));
}

}  // namespace
}  // namespace tavro::testing
