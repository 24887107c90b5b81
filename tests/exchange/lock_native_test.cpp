// The exchange lock across real processes on Linux: forked processes that each run exchanges
// against their own simulated token never overlap inside an exchange, and a holder killed
// while it holds the lock lets the next waiter in as soon as it is gone.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

 private:
  std::atomic<bool> granted_{false};
  os::LockWait outcome_ = os::LockWait::Failed;
  std::thread thread_;
};

TEST(ExchangeLockNative, TwoProcessesNeverOverlapInsideAnExchange) {
  void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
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

TEST(ExchangeLockNative, KilledHolderIsAbandonedNotBlocking) {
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
  EXPECT_EQ(waiter.Outcome(), os::LockWait::Abandoned);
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

}  // namespace
}  // namespace tavro::testing
