// SPDX-License-Identifier: BSD-2-Clause
// What the Windows HID backend needs of the system beyond the common primitives: modules
// bound by name, device files, events and overlapped transfers. Seen by that backend, the
// Windows layer and the simulated machine only; Linux has no such table.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "platform/overlapped_io.h"

namespace tavro::os {

using Module = std::intptr_t;   // 0: not loaded
using EntryPoint = void (*)();  // cast to the entry point's own type before calling

struct WindowsOps {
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
};

// The table in use: the one installed, else (on Windows) the system's own. Elsewhere one must
// have been installed (the simulated machine does) before the Windows backend runs.
const WindowsOps& WindowsOs();
// Installs another table (nullptr: back to the system's own) and starts a new OS generation.
// Not thread-safe; done at set-up.
void InstallWindowsOs(const WindowsOps* ops);
#if defined(_WIN32)
const WindowsOps& NativeWindowsOs();
#endif

// The system's random source bound by name, SystemFunction036 of "ADVAPI32.DLL", through the
// table in use: looked up once per OS generation while it is found, on every call while it
// is not. Fills all count bytes and returns true, or false when there is no source or it
// reported failure.
bool RandomFromAdvapi(std::uint8_t* buffer, std::uint32_t count);
// The same for BCryptGenRandom of "BCRYPT.DLL", asked for the system's preferred generator.
bool RandomFromBcrypt(std::uint8_t* buffer, std::uint32_t count);
// The Windows random source: the first of the two, then the second where the first fails.
bool RandomFromSystemLibraries(std::uint8_t* buffer, std::uint32_t count);

}  // namespace tavro::os
