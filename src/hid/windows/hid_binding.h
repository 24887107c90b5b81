// SPDX-License-Identifier: BSD-2-Clause
// Run-time binding of the HID and device-setup libraries, private names first.
#pragma once

#include <array>
#include <cstdint>

#include "platform/windows_ops.h"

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
  std::uint32_t generation;  // of the OS table the entries were found in
};

enum HidBindResult : int {
  kHidBound = 0,
  kHidLibraryMissing = 1,
  kSetupLibraryMissing = 2,
  kHidEntryMissing = 3,
  kSetupEntryMissing = 4,
};

// Binds once per OS generation. Pushes no code.
HidBindResult BindHidServices();
// The binding; not bound when it was made under an earlier OS table.
const HidServiceTable& HidServices();

template <typename Fn>
Fn HidService(HidEntry entry) {
  return reinterpret_cast<Fn>(HidServices().entries[entry]);
}

}  // namespace tavro
