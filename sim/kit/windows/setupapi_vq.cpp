// SPDX-License-Identifier: BSD-2-Clause
// "SetupApiVq.dll": the device-setup entry points that list HID device interfaces, answering
// with the devices a token server serves (asked over its control pipe). A device path is the
// device's pipe, which the caller opens with CreateFileA like any device path.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "control_client.h"
#include "vtoken_names.h"

// The records in their documented layouts: 28 bytes for 32-bit processes, 32 for 64-bit.
struct InterfaceRecord {
  DWORD size;
  GUID classGuid;
  DWORD flags;
  ULONG_PTR reserved;
};
constexpr std::size_t kRecordSize = sizeof(void*) == 8 ? 32 : 28;
static_assert(sizeof(InterfaceRecord) == kRecordSize);

struct DeviceInfoRecord {
  DWORD size;
  GUID classGuid;
  DWORD devInst;
  ULONG_PTR reserved;
};
static_assert(sizeof(DeviceInfoRecord) == kRecordSize);

// The detail record: its size field covers the size itself and one path character, padded
// to the record's alignment for 64-bit processes.
constexpr DWORD kDetailRecordSize = sizeof(void*) == 8 ? 8 : 5;
constexpr DWORD kDetailPathOffset = 4;

namespace {

constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr DWORD kPresent = 0x02;
constexpr DWORD kDeviceInterface = 0x10;
constexpr DWORD kInterfaceActive = 0x01;
constexpr DWORD kSetMagic = 0x56514453;  // marks a live set
constexpr DWORD kServerWaitMs = 1000;

struct InterfaceSet {
  DWORD magic = kSetMagic;
  GUID classGuid{};
  std::vector<std::string> paths;
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

InterfaceSet* SetOf(HANDLE handle) {
  auto* set = reinterpret_cast<InterfaceSet*>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || set->magic != kSetMagic) {
    return nullptr;
  }
  return set;
}

// Without a server the program sees no device at all, exactly as with no token plugged in:
// a debugger is told once why, and where the server was looked for.
void SayNoServer(const std::string& instance) {
  static bool said = false;
  if (said) return;
  said = true;
  const std::string text =
      "SetupApiVq.dll (TavroMgr virtual-token kit): no token server answers at " +
      tavro::winkit::ControlPipePath(instance) +
      "; no devices are listed and real tokens stay hidden while the kit's libraries lie"
      " beside this program. Start tavro-vtoken.exe serve.\n";
  OutputDebugStringA(text.c_str());
}

// The server's device paths in its own order; none when no server runs (as on a machine
// without HID devices).
std::vector<std::string> PresentDevicePaths() {
  std::vector<std::string> paths;
  const std::string instance = tavro::winkit::InstanceName();
  auto answer = tavro::winkit::CallControl(instance, "devices", kServerWaitMs);
  if (!answer) {
    SayNoServer(instance);
    return paths;
  }
  std::istringstream lines(*answer);
  std::string line;
  if (!std::getline(lines, line) || line != "ok") return paths;
  while (std::getline(lines, line)) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

}  // namespace

extern "C" {

HANDLE __stdcall SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND,
                                      DWORD flags) {
  if ((flags & kDeviceInterface) == 0 || classGuid == nullptr || enumerator != nullptr) {
    // Only the interface listing of one class is modelled.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new (std::nothrow) InterfaceSet;
  if (set == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  set->classGuid = *classGuid;
  // Served devices are all present, so the present-only flag changes nothing.
  (void)kPresent;
  if (SameGuid(*classGuid, kHidInterfaceClass)) set->paths = PresentDevicePaths();
  return reinterpret_cast<HANDLE>(set);
}

BOOL __stdcall SetupDiEnumDeviceInterfaces(HANDLE setHandle, DeviceInfoRecord* deviceInfo,
                                           const GUID* classGuid, DWORD index,
                                           InterfaceRecord* record) {
  InterfaceSet* set = SetOf(setHandle);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (record == nullptr || record->size != sizeof(InterfaceRecord) || classGuid == nullptr) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (deviceInfo != nullptr || !SameGuid(*classGuid, set->classGuid) ||
      index >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  record->classGuid = set->classGuid;
  record->flags = kInterfaceActive;
  record->reserved = index + 1;
  return TRUE;
}

BOOL __stdcall SetupDiGetDeviceInterfaceDetailA(HANDLE setHandle, const InterfaceRecord* record,
                                                void* detail, DWORD detailSize, DWORD* requiredSize,
                                                DeviceInfoRecord* deviceInfo) {
  InterfaceSet* set = SetOf(setHandle);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (record == nullptr || record->size != sizeof(InterfaceRecord) || record->reserved == 0 ||
      record->reserved > set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((detail == nullptr) != (detailSize == 0)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail != nullptr) {
    DWORD declared = 0;
    std::memcpy(&declared, detail, sizeof declared);
    if (declared != kDetailRecordSize) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
  }
  if (deviceInfo != nullptr && deviceInfo->size != sizeof(DeviceInfoRecord)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const std::string& path = set->paths[record->reserved - 1];
  const DWORD needed = kDetailPathOffset + static_cast<DWORD>(path.size()) + 1;
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(static_cast<char*>(detail) + kDetailPathOffset, path.c_str(), path.size() + 1);
  if (deviceInfo != nullptr) {
    deviceInfo->classGuid = set->classGuid;
    deviceInfo->devInst = static_cast<DWORD>(record->reserved);
    deviceInfo->reserved = 0;
  }
  return TRUE;
}

BOOL __stdcall SetupDiDestroyDeviceInfoList(HANDLE setHandle) {
  InterfaceSet* set = SetOf(setHandle);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  set->magic = 0;
  delete set;
  return TRUE;
}

}  // extern "C"
