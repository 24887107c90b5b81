// The native Linux layer. HID devices are reached through the hidraw backend (hid/hidraw/),
// not through this table: its device and transfer primitives serve no device. Random bytes
// come from getrandom.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "platform/os.h"

namespace tavro::os {
namespace {

// Blocks until the kernel's pool is ready; false when getrandom fails (a kernel without it,
// or a filter that refuses it), so the caller falls back.
bool SystemRandom(std::uint8_t* buffer, std::uint32_t count) {
  while (count > 0) {
    ssize_t n = getrandom(buffer, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buffer += n;
    count -= static_cast<std::uint32_t>(n);
  }
  return true;
}

// No system or private library is offered here.
Module LoadModule(const char*) { return 0; }
EntryPoint FindEntry(Module, const char*) { return nullptr; }

Handle OpenDevice(const char*) {
  errno = ENODEV;
  return kInvalidHandle;
}
void CloseHandle(Handle h) {
  if (h > 0) ::close(static_cast<int>(h));
}
Handle CreateEvent() { return 0; }
void StartWrite(Handle, const std::uint8_t*, std::uint32_t, IoRecord*) {}
void StartRead(Handle, std::uint8_t*, std::uint32_t, IoRecord*) {}
std::uint32_t WaitIo(IoRecord*, std::uint32_t) { return kWaitFailed; }
std::uint32_t BytesTransferred(const IoRecord*) { return 0; }
void CancelIo(Handle, IoRecord*) {}

// A named lock is a flock on a file in /tmp, readable and writable by every account, so that
// all users share one lock; the kernel releases a flock when its holder dies. A flock belongs
// to an open file, which threads and forked children share, so each lock also carries a
// mutex for the threads of this process and is opened afresh by a child after a fork.
// The holder's process id is written into the file while it holds the lock: finding one there
// on entry means that the last holder ended without releasing it (abandoned).
struct NamedLock {
  std::string path;
  int fd = -1;
  pid_t openedBy = 0;
  std::mutex threads;
};

int OpenLockFile(const std::string& path) {
  mode_t old = ::umask(0);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ::umask(old);
  return fd;
}

int CreateNamedLock(const char* name, Handle* lock) {
  std::string path = "/tmp/";
  for (const char* c = name; *c; ++c) path += (*c == '/' || *c == '\\') ? '_' : *c;
  path += ".lock";
  int fd = OpenLockFile(path);
  if (fd < 0) return 3;
  NamedLock* named = nullptr;
  {
    // Locks are kept until the process ends, as the system keeps a lock handle.
    static std::mutex registryGuard;
    static std::list<NamedLock> registry;
    std::lock_guard<std::mutex> guard(registryGuard);
    named = &registry.emplace_back();
  }
  named->path = std::move(path);
  named->fd = fd;
  named->openedBy = ::getpid();
  *lock = reinterpret_cast<Handle>(named);
  return 0;
}

LockWait WaitLock(Handle lock) {
  auto* named = reinterpret_cast<NamedLock*>(lock);
  if (named == nullptr) return LockWait::Failed;
  named->threads.lock();
  if (named->openedBy != ::getpid()) {
    int fd = OpenLockFile(named->path);
    if (fd < 0) {
      named->threads.unlock();
      return LockWait::Failed;
    }
    named->fd = fd;  // the parent's descriptor stays with the parent's lock
    named->openedBy = ::getpid();
  }
  while (::flock(named->fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      named->threads.unlock();
      return LockWait::Failed;
    }
  }
  char holder[16] = {};
  const bool abandoned = ::pread(named->fd, holder, sizeof holder, 0) > 0;
  const int length = std::snprintf(holder, sizeof holder, "%d", static_cast<int>(::getpid()));
  if (::ftruncate(named->fd, 0) != 0 || ::pwrite(named->fd, holder, static_cast<size_t>(length), 0) != length) {
    // Without the mark a later abandonment goes unnoticed; the lock itself still holds.
  }
  return abandoned ? LockWait::Abandoned : LockWait::Granted;
}

void ReleaseLock(Handle lock) {
  auto* named = reinterpret_cast<NamedLock*>(lock);
  if (named == nullptr) return;
  if (::ftruncate(named->fd, 0) != 0) {
    // The next holder will see the lock as abandoned; it is granted all the same.
  }
  ::flock(named->fd, LOCK_UN);
  named->threads.unlock();
}

LocalTime GetLocalTime() {
  time_t now = ::time(nullptr);
  struct tm parts {};
  ::localtime_r(&now, &parts);
  return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}
std::uint32_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000u + ts.tv_nsec / 1000000);
}
void SleepMs(std::uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
std::int32_t LastError() { return errno; }

constexpr Ops kLinuxOps{
    .loadSystemModule = LoadModule,
    .loadPrivateModule = LoadModule,
    .findEntry = FindEntry,
    .openDevice = OpenDevice,
    .closeHandle = CloseHandle,
    .createEvent = CreateEvent,
    .startWrite = StartWrite,
    .startRead = StartRead,
    .waitIo = WaitIo,
    .bytesTransferred = BytesTransferred,
    .cancelIo = CancelIo,
    .createNamedLock = CreateNamedLock,
    .waitLock = WaitLock,
    .releaseLock = ReleaseLock,
    .localTime = GetLocalTime,
    .tickCount = TickCount,
    .sleepMs = SleepMs,
    .lastError = LastError,
    .systemRandom = SystemRandom,
};
std::mutex g_libraryLock;

}  // namespace

void LockLibrary() { g_libraryLock.lock(); }
void UnlockLibrary() { g_libraryLock.unlock(); }

const Ops& NativeOs() { return kLinuxOps; }

}  // namespace tavro::os
