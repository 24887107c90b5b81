// The native Linux layer. HID tokens are not reached here yet: no HID library is offered, so
// a walk finds no device. Random bytes come from getrandom through a built-in stand-in for the
// system library that offers them on Windows.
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

constexpr Module kAdvapiModule = 1;

std::uint8_t TAVRO_STDCALL SystemRandom(void* buffer, std::uint32_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += n;
    count -= static_cast<std::uint32_t>(n);
  }
  return 1;
}

Module LoadModule(const char* name) {
  return strcasecmp(name, "ADVAPI32.DLL") == 0 ? kAdvapiModule : 0;
}

EntryPoint FindEntry(Module module, const char* name) {
  if (module == kAdvapiModule && std::strcmp(name, "SystemFunction036") == 0)
    return reinterpret_cast<EntryPoint>(&SystemRandom);
  return nullptr;
}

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
    .loadModule = LoadModule,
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
    .waitLock = WaitNamedLock,
    .releaseLock = ReleaseNamedLock,
    .localTime = GetLocalTime,
    .tickCount = TickCount,
    .sleepMs = SleepMs,
    .lastError = LastError,
    .lockRequired = true,
};
std::mutex g_libraryLock;

}  // namespace

void LockLibrary() { g_libraryLock.lock(); }
void UnlockLibrary() { g_libraryLock.unlock(); }

const Ops& NativeOs() { return kLinuxOps; }

}  // namespace tavro::os
