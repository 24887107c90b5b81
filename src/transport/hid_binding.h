// Run-time binding of the HID and device-setup libraries, private names first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/os.h"

namespace tavro {

// The twelve entry points in binding order: eight of the HID library, four of device setup.
enum HidEntry : int {
  kHidD_GetPreparsedData,
  kHidD_GetFeature,
  kHidD_SetFeature,
  kHidD_GetAttributes,
  kHidP_GetCaps,
  kHidD_FreePreparsedData,
  kHidD_GetHidGuid,
  kHidD_FlushQueue,
  kSetupDiGetClassDevsA,
  kSetupDiGetDeviceInterfaceDetailA,
  kSetupDiDestroyDeviceInfoList,
  kSetupDiEnumDeviceInterfaces,
  kHidEntryCount
};

struct HidServiceTable {
  std::array<os::EntryPoint, kHidEntryCount> entries;
  bool bound;
};

enum HidBindResult : int {
  kHidBound = 0,
  kHidLibraryMissing = 1,
  kSetupLibraryMissing = 2,
  kHidEntryMissing = 3,
  kSetupEntryMissing = 4,
};

// Pushes no code.
HidBindResult BindHidServices();
const HidServiceTable& HidServices();

template <typename Fn>
Fn HidService(HidEntry entry) {
  return reinterpret_cast<Fn>(HidServices().entries[entry]);
}

// Forgets the binding (tests only).
void ResetHidBinding();

}  // namespace tavro
