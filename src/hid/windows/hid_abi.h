// SPDX-License-Identifier: BSD-2-Clause
// The calling conventions and records of the HID and device-setup entry points that the
// library binds at run time, as the library uses them (sizes as the system checks them, for
// 32-bit and for 64-bit processes).
#pragma once

#include <array>
#include <cstdint>

#include "platform/os.h"

namespace tavro {

// The last error of a transfer or call on a device that is no longer connected.
inline constexpr std::int32_t kErrorDeviceNotConnected = 1167;

struct HidGuid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::array<std::uint8_t, 8> data4;
};

struct HidAttributes {
  std::uint32_t size;  // 12
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint16_t versionNumber;
};
static_assert(sizeof(HidAttributes) == 12);

inline constexpr bool kWidePointers = sizeof(void*) == 8;

struct DeviceInterfaceData {
  std::uint32_t size;  // 28, or 32 for 64-bit processes
  HidGuid classGuid;
  std::uint32_t flags;
  std::uintptr_t reserved;
};
static_assert(sizeof(DeviceInterfaceData) == (kWidePointers ? 32 : 28));

// The detail record: a 32-bit size field (5, or 8 for 64-bit processes: the record padded to
// its alignment) followed by the NUL-terminated device path.
inline constexpr std::uint32_t kDetailBufferSize = 1024;
inline constexpr std::uint32_t kDetailSizeField = kWidePointers ? 8 : 5;
inline constexpr std::uint32_t kDetailPathOffset = 4;

inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

using HidD_GetPreparsedDataFn = std::uint8_t(TAVRO_STDCALL*)(os::Handle, void**);
using HidD_GetFeatureFn = std::uint8_t(TAVRO_STDCALL*)(os::Handle, void*, std::uint32_t);
using HidD_SetFeatureFn = std::uint8_t(TAVRO_STDCALL*)(os::Handle, void*, std::uint32_t);
using HidD_GetAttributesFn = std::uint8_t(TAVRO_STDCALL*)(os::Handle, HidAttributes*);
using HidP_GetCapsFn = std::int32_t(TAVRO_STDCALL*)(void*, void*);
using HidD_FreePreparsedDataFn = std::uint8_t(TAVRO_STDCALL*)(void*);
using HidD_GetHidGuidFn = void(TAVRO_STDCALL*)(HidGuid*);
using HidD_FlushQueueFn = std::uint8_t(TAVRO_STDCALL*)(os::Handle);
// Returns the set, or kInvalidHandle.
using SetupDiGetClassDevsAFn = os::Handle(TAVRO_STDCALL*)(const HidGuid*, const char* enumerator,
                                                          os::Handle window, std::uint32_t flags);
using SetupDiGetDeviceInterfaceDetailAFn = std::int32_t(TAVRO_STDCALL*)(
    os::Handle set, DeviceInterfaceData* interface, void* detail, std::uint32_t detailSize,
    std::uint32_t* requiredSize, void* deviceInfo);
using SetupDiDestroyDeviceInfoListFn = std::int32_t(TAVRO_STDCALL*)(os::Handle set);
using SetupDiEnumDeviceInterfacesFn = std::int32_t(TAVRO_STDCALL*)(os::Handle set, void* deviceInfo,
                                                                   const HidGuid* classGuid,
                                                                   std::uint32_t index,
                                                                   DeviceInterfaceData* interface);

// Random source of the system library "ADVAPI32.DLL".
using SystemFunction036Fn = std::uint8_t(TAVRO_STDCALL*)(void* buffer, std::uint32_t count);

}  // namespace tavro
