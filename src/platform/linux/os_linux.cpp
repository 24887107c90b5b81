// SPDX-License-Identifier: BSD-2-Clause
// The native Linux layer: the common primitives only. HID devices are reached through the
// hidraw backend (hid/hidraw/). Random bytes come from getrandom.
#include <errno.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/os.h"
#include "platform/linux/named_lock.h"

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
    .lockRequired = true,
};
std::mutex g_libraryLock;

}  // namespace

void LockLibrary() { g_libraryLock.lock(); }
void UnlockLibrary() { g_libraryLock.unlock(); }

const Ops& NativeOs() { return kLinuxOps; }

}  // namespace tavro::os
