// SPDX-License-Identifier: BSD-2-Clause
// Shared inside the simulated machine: the steps its OS table and libraries run on the live
// machine's state.
#pragma once

#include <span>
#include <string_view>

#include "machine/sim_machine.h"
#include "hid/windows/hid_abi.h"

namespace tavro::sim {

inline constexpr std::int32_t kErrorAlreadyExists = 183;
inline constexpr std::int32_t kErrorNotOwner = 288;

// The HID interface class of the simulated machine.
inline constexpr HidGuid kSimHidGuid{
    0x5A1D0C3Eu, 0x7B21, 0x4C0F, {0x9E, 0x41, 0x2E, 0x41, 0x7A, 0x15, 0x5E, 0x93}};

bool SameName(std::string_view a, std::string_view b);  // case-insensitive, as file names
os::EntryPoint LibraryEntry(Library library, std::string_view name);

struct Machine::Impl {
  static HandleObject* Find(Machine& m, os::Handle handle, HandleKind kind);
  static os::Handle NewHandle(Machine& m, HandleObject object);
  // The device behind an open device handle, or nullptr (with the last error set).
  static MachineDevice* DeviceOf(Machine& m, HandleObject& object);
  static void Deliver(Machine& m, int device, std::deque<Report>& answers);
  static void CompleteRead(Machine& m, HandleObject& object);
  static void Signal(Machine& m, os::Handle event);
  static void SetTransferred(os::IoRecord* io, std::uint32_t count);
  static std::uint32_t Transferred(const os::IoRecord* io);

  // The first module of that name in the first of the places that holds one.
  static os::Module LoadModule(Machine& m, const char* name, std::span<const ModulePlace> places);
  static os::EntryPoint FindEntry(Machine& m, os::Module module, const char* name);
  static os::Handle OpenDevice(Machine& m, const char* path);
  static bool Close(Machine& m, os::Handle handle);
  static os::Handle CreateEvent(Machine& m);
  static void CancelIo(Machine& m, os::Handle file);
  static os::LocalTime LocalTimeNow(const Machine& m);
  static void StartWrite(Machine& m, os::Handle file, const std::uint8_t* buffer,
                         std::uint32_t count, os::IoRecord* io);
  static void StartRead(Machine& m, os::Handle file, std::uint8_t* buffer, std::uint32_t count,
                        os::IoRecord* io);
  static std::uint32_t WaitIo(Machine& m, os::IoRecord* io, std::uint32_t ms);
  static int CreateNamedLock(Machine& m, const char* name, os::Handle* lock);
  static os::LockWait WaitLock(Machine& m, os::Handle lock);
  static void ReleaseLock(Machine& m, os::Handle lock);
  static void FillRandom(Machine& m, std::uint8_t* buffer, std::uint32_t count);

  static std::uint8_t GetAttributes(Machine& m, os::Handle h, HidAttributes* attributes);
  static std::uint8_t FlushQueue(Machine& m, os::Handle h);
  static os::Handle GetClassDevs(Machine& m, const HidGuid* guid, const char* enumerator,
                                 os::Handle window, std::uint32_t flags);
  static std::int32_t EnumInterfaces(Machine& m, os::Handle set, void* deviceInfo,
                                     const HidGuid* guid, std::uint32_t index,
                                     DeviceInterfaceData* interface);
  static std::int32_t InterfaceDetail(Machine& m, os::Handle set, DeviceInterfaceData* interface,
                                      void* detail, std::uint32_t detailSize,
                                      std::uint32_t* requiredSize, void* deviceInfo);
  static std::int32_t DestroyList(Machine& m, os::Handle set);
};

}  // namespace tavro::sim

namespace tavro::sim {
const os::Ops& SimOps();
const os::WindowsOps& SimWindowsOps();
}  // namespace tavro::sim
