// SPDX-License-Identifier: BSD-2-Clause
// The operating-system layer: the primitives every system has (named lock, time, random
// source, the last system error), in our own words. The core calls the system only through
// the table returned by Os(); tests and the tool may install another table (the simulated
// machine). What only the Windows HID backend needs is a table of its own (windows_ops.h).
// Only src/platform/ and the hidraw backend (src/hid/hidraw/, which talks to the kernel's
// hidraw nodes itself) include system headers.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define TAVRO_STDCALL __attribute__((stdcall))
#else
#define TAVRO_STDCALL
#endif

namespace tavro::os {

// Same width as a system handle; -1 is never a valid one.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

enum class LockWait { Granted, Abandoned, Failed };

struct LocalTime {
  int hour;
  int minute;
  int second;
};

struct Ops {
  // Machine-wide named lock, usable by every account. Result 0 with *lock set; 1 the
  // security descriptor could not be set up, 2 its access list, 3 the lock itself.
  int (*createNamedLock)(const char* name, Handle* lock);
  LockWait (*waitLock)(Handle lock);  // no time limit
  void (*releaseLock)(Handle lock);

  LocalTime (*localTime)();
  std::uint32_t (*tickCount)();  // milliseconds, wraps
  void (*sleepMs)(std::uint32_t milliseconds);
  std::int32_t (*lastError)();  // the calling thread's last system error

  // The system's random source: fills all count bytes and returns true, or false when the
  // source failed or the system has none.
  bool (*systemRandom)(std::uint8_t* buffer, std::uint32_t count);
};

// The library's process-wide lock: the system's own, so that the library needs no thread
// runtime. Not in the table: tables are swapped between calls, the lock must stay the same.
void LockLibrary();
void UnlockLibrary();

// The table in use.
const Ops& Os();
// Installs another table (nullptr: back to the native layer) and starts a new generation.
// Not thread-safe; done at set-up.
void InstallOs(const Ops* ops);
// Whatever a layer above caches from the table (an entry point, a lock) it keeps with the
// generation it was made in, and makes again once that is no longer the current one.
// Never 0, so a zeroed record is always stale.
std::uint32_t Generation();
// Starts a new generation: every install does.
void NewGeneration();
// The layer of the platform this was built for (win32 or linux).
const Ops& NativeOs();

}  // namespace tavro::os
