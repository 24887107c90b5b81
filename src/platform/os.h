// The operating-system layer: everything the core needs of the system, in our own words.
// The core calls the system only through the table returned by Os(); tests and the tool may
// install another table (the simulated machine). Only src/platform/ and the hidraw backend
// (src/hid/hidraw/, which talks to the kernel's hidraw nodes itself) include system headers.
#pragma once

#include <array>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define TAVRO_STDCALL __attribute__((stdcall))
#else
#define TAVRO_STDCALL
#endif

namespace tavro::os {

// Same width as a system handle; 0 and -1 are never valid device handles.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

using Module = std::intptr_t;  // 0: not loaded
using EntryPoint = void (*)();  // cast to the entry point's own type before calling

// The overlapped record of one transport slot. `event` is the slot's auto-reset event;
// `platform` is private to the layer that runs the transfers (the system's record lives there).
struct IoRecord {
  Handle event = 0;
  alignas(8) std::array<std::uint8_t, 48> platform{};
};

inline constexpr std::uint32_t kWaitSignalled = 0;
inline constexpr std::uint32_t kWaitTimedOut = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

enum class LockWait { Granted, Abandoned, Failed };

struct LocalTime {
  int hour;
  int minute;
  int second;
};

struct Ops {
  // Modules, by file name, never through the system's general search (the current directory
  // and PATH can hold planted files): a system library from the system directory only; a
  // private library from the application's directory, then from the directory holding this
  // library itself. Entry points by name.
  Module (*loadSystemModule)(const char* name);
  Module (*loadPrivateModule)(const char* name);
  EntryPoint (*findEntry)(Module module, const char* name);

  // Devices: open for overlapped reading and writing, shared for reading and writing.
  Handle (*openDevice)(const char* path);  // kInvalidHandle on failure
  void (*closeHandle)(Handle handle);
  Handle (*createEvent)();  // auto-reset, not signalled; 0 on failure

  // Overlapped transfers on the record's event. Starting decides nothing: a refused start
  // leaves the event unsignalled and shows as a wait that runs out.
  void (*startWrite)(Handle file, const std::uint8_t* buffer, std::uint32_t count, IoRecord* io);
  void (*startRead)(Handle file, std::uint8_t* buffer, std::uint32_t count, IoRecord* io);
  std::uint32_t (*waitIo)(IoRecord* io, std::uint32_t milliseconds);  // kWait*
  std::uint32_t (*bytesTransferred)(const IoRecord* io);
  // Cancels the file's pending transfers and returns only once the system has let go of
  // their buffers and of the record.
  void (*cancelIo)(Handle file, IoRecord* io);

  // Machine-wide named lock, usable by every account. Result 0 with *lock set; 1 the
  // security descriptor could not be set up, 2 its access list, 3 the lock itself.
  int (*createNamedLock)(const char* name, Handle* lock);
  LockWait (*waitLock)(Handle lock);  // no time limit
  void (*releaseLock)(Handle lock);

  LocalTime (*localTime)();
  std::uint32_t (*tickCount)();  // milliseconds, wraps
  void (*sleepMs)(std::uint32_t milliseconds);
  std::int32_t (*lastError)();  // the calling thread's last system error

  // The system's random source where it is a call of its own rather than an entry point bound
  // by name (nullptr: SystemFunction036 of "ADVAPI32.DLL" is bound). Fills all count bytes and
  // returns true, or false when the source failed.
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
// The layer of the platform this was built for (win32 or linux).
const Ops& NativeOs();

}  // namespace tavro::os
