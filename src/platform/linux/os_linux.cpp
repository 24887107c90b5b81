// SPDX-License-Identifier: BSD-2-Clause
// The native Linux layer: the common primitives only. HID devices are reached through the
// hidraw backend (hid/hidraw/). Random bytes come from getrandom, or from /dev/urandom where
// that fails.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/os.h"
#include "platform/linux/named_lock.h"

namespace tavro::os {
namespace {

// Blocks until the kernel's pool is ready; false when getrandom fails (a kernel without it,
// or a filter that refuses it).
bool FromGetrandom(std::uint8_t* buffer, std::uint32_t count) {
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

// The kernel's pool through its device node: only the real one, a character device 1:9.
constexpr unsigned kRandomMajor = 1;
constexpr unsigned kUrandomMinor = 9;

bool FromUrandom(std::uint8_t* buffer, std::uint32_t count) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool whole = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kRandomMajor &&
               minor(st.st_rdev) == kUrandomMinor;
  while (whole && count > 0) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = false;
      break;
    }
    buffer += n;
    count -= static_cast<std::uint32_t>(n);
  }
  ::close(fd);
  return whole;
}

// getrandom, then the device node; false when both fail, so the caller falls back.
bool SystemRandom(std::uint8_t* buffer, std::uint32_t count) {
  return FromGetrandom(buffer, count) || FromUrandom(buffer, count);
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
    .createNamedLock = CreateNamedLock,
    .waitLock = WaitNamedLock,
    .releaseLock = ReleaseNamedLock,
    .localTime = GetLocalTime,
    .tickCount = TickCount,
    .sleepMs = SleepMs,
    .lastError = LastError,
    .systemRandom = SystemRandom,
};
pthread_mutex_t g_libraryLock = PTHREAD_MUTEX_INITIALIZER;

// A fork waits until no other thread is inside the library, so that the child gets whole
// tables and a free lock rather than one held by a thread it does not have.
void HoldForFork() { pthread_mutex_lock(&g_libraryLock); }
void ReleaseInParent() { pthread_mutex_unlock(&g_libraryLock); }
void FreshInChild() { pthread_mutex_init(&g_libraryLock, nullptr); }
[[maybe_unused]] const bool g_forkHandled =
    pthread_atfork(HoldForFork, ReleaseInParent, FreshInChild) == 0;

}  // namespace

void LockLibrary() { pthread_mutex_lock(&g_libraryLock); }
void UnlockLibrary() { pthread_mutex_unlock(&g_libraryLock); }

const Ops& NativeOs() { return kLinuxOps; }

}  // namespace tavro::os
