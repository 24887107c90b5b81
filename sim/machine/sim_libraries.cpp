// SPDX-License-Identifier: BSD-2-Clause
// The simulated machine's "hid.dll", "SetupApi.dll" and "ADVAPI32.DLL": entry points of the
// bound types, working on the virtual devices. They check the record sizes and arguments the
// way the library is meant to pass them, so a caller that passes others finds nothing.
#include <algorithm>
#include <cstring>

#include "machine/sim_impl.h"

namespace tavro::sim {

using Impl = Machine::Impl;

namespace {
constexpr std::uint8_t kFalse = 0;
constexpr std::uint8_t kTrue = 1;

bool SameGuid(const HidGuid& a, const HidGuid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4 == b.data4;
}
}  // namespace

// The handle must be a device handle whose device DeviceOf still finds; DeviceOf sets the last
// error when it is gone.
std::uint8_t Impl::GetAttributes(Machine& m, os::Handle h, HidAttributes* attributes) {
  HandleObject* object = Find(m, h, HandleKind::kDevice);
  if (object == nullptr) return kFalse;
  MachineDevice* device = DeviceOf(m, *object);
  if (device == nullptr) return kFalse;
  // An injected fault on the device fails the call before the record is even examined.
  if (device->faults.attributesUnreadable) {
    m.lastError_ = kErrorGenFailure;
    return kFalse;
  }
  // The size field must equal the record's own size exactly. Larger and smaller values both fail,
  // and so does a null record.
  if (attributes == nullptr || attributes->size != sizeof(HidAttributes)) {
    m.lastError_ = kErrorInvalidParameter;
    return kFalse;
  }
  attributes->vendorId = device->vendor;
  attributes->productId = device->product;
  // Every device reports the fixed version 0x0100; only the vendor and product come from the
  // device.
  attributes->versionNumber = 0x0100;
  return kTrue;
}

std::uint8_t Impl::FlushQueue(Machine& m, os::Handle h) {
  HandleObject* object = Find(m, h, HandleKind::kDevice);
  if (object == nullptr) return kFalse;
  MachineDevice* device = DeviceOf(m, *object);
  if (device == nullptr) return kFalse;
  if (device->faults.flushFails) {
    m.lastError_ = kErrorGenFailure;
    return kFalse;
  }
  // Clears only this handle's queued answers; other handles on the same device keep theirs.
  object->input.clear();
  return kTrue;
}

// The machine-wide fault is checked before the arguments, so it fails even a well-formed call.
os::Handle Impl::GetClassDevs(Machine& m, const HidGuid* guid, const char* enumerator,
                              os::Handle window, std::uint32_t flags) {
  if (m.faults_.classDevsFails) {
    m.lastError_ = kErrorGenFailure;
    return os::kInvalidHandle;
  }
  // Only one call shape is accepted: the machine's HID class, a null enumerator, no window and
  // exactly these two flags. Any extra or missing flag bit gives kErrorInvalidParameter.
  if (guid == nullptr || !SameGuid(*guid, kSimHidGuid) || enumerator != nullptr || window != 0 ||
      flags != (kDigcfPresent | kDigcfDeviceInterface)) {
    m.lastError_ = kErrorInvalidParameter;
    return os::kInvalidHandle;
  }
  // The set records the indices of the devices plugged at this moment. A device plugged later is
  // not in it, and one unplugged later keeps its index here.
  HandleObject set{HandleKind::kDeviceInfoSet};
  for (std::size_t id = 0; id < m.devices_.size(); ++id)
    if (m.devices_[id].plugged) set.members.push_back(static_cast<int>(id));
  return NewHandle(m, std::move(set));
}

// The interface record's reserved field carries the member index + 1 to the detail call.
std::int32_t Impl::EnumInterfaces(Machine& m, os::Handle set, void* deviceInfo, const HidGuid* guid,
                                  std::uint32_t index, DeviceInterfaceData* interface) {
  // The order of the checks decides which error a caller sees: an unknown set first, then bad
  // arguments, then a wrong record size, then the end of the list.
  HandleObject* object = Find(m, set, HandleKind::kDeviceInfoSet);
  if (object == nullptr) return 0;
  if (deviceInfo != nullptr || guid == nullptr || !SameGuid(*guid, kSimHidGuid)) {
    m.lastError_ = kErrorInvalidParameter;
    return 0;
  }
  if (interface == nullptr || interface->size != sizeof(DeviceInterfaceData)) {
    m.lastError_ = kErrorInvalidUserBuffer;
    return 0;
  }
  // With three members, indices 0 to 2 succeed and index 3 gives kErrorNoMoreItems, which ends the
  // caller's listing.
  if (index >= object->members.size()) {
    m.lastError_ = kErrorNoMoreItems;
    return 0;
  }
  interface->classGuid = kSimHidGuid;
  interface->flags = 1;  // active
  // Storing index+1 keeps 0 free to mean a record no enumeration filled, which InterfaceDetail
  // refuses. For example, index 2 stores 3, and the detail call then reads member 2.
  interface->reserved = index + 1;
  return 1;
}

std::int32_t Impl::InterfaceDetail(Machine& m, os::Handle set, DeviceInterfaceData* interface,
                                   void* detail, std::uint32_t detailSize,
                                   std::uint32_t* requiredSize, void* deviceInfo) {
  HandleObject* object = Find(m, set, HandleKind::kDeviceInfoSet);
  if (object == nullptr) return 0;
  // `reserved` must come from an enumeration of a set at least that large; 0, or a value above the
  // member count, is refused.
  if (interface == nullptr || interface->size != sizeof(DeviceInterfaceData) ||
      interface->reserved == 0 || interface->reserved > object->members.size() ||
      deviceInfo != nullptr) {
    m.lastError_ = kErrorInvalidParameter;
    return 0;
  }
  // at() throws rather than reading past the machine's device list if the stored index were out of
  // range.
  const MachineDevice& device = m.devices_.at(object->members[interface->reserved - 1]);
  if (device.faults.detailFails) {
    m.lastError_ = kErrorGenFailure;
    return 0;
  }
  // The path goes at kDetailPathOffset and needs its terminating NUL; a 20-character path needs
  // kDetailPathOffset + 21 bytes. `required` is reported before any buffer check, so a sizing call
  // receives it.
  std::uint32_t required = kDetailPathOffset + static_cast<std::uint32_t>(device.path.size()) + 1;
  if (requiredSize != nullptr) *requiredSize = required;
  // A sizing call, with a null buffer and zero size, fails with kErrorInsufficientBuffer after
  // filling requiredSize.
  if (detail == nullptr && detailSize == 0) {
    m.lastError_ = kErrorInsufficientBuffer;
    return 0;
  }
  std::uint32_t sizeField = 0;
  if (detail != nullptr) std::memcpy(&sizeField, detail, sizeof sizeField);
  // memcpy reads the size field whatever the buffer's alignment. A null buffer with a nonzero
  // size, or a wrong size field, gives kErrorInvalidUserBuffer. This is checked before the length,
  // so a small buffer with a wrong field reports the field.
  if (detail == nullptr || sizeField != kDetailSizeField) {
    m.lastError_ = kErrorInvalidUserBuffer;
    return 0;
  }
  if (detailSize < required) {
    m.lastError_ = kErrorInsufficientBuffer;
    return 0;
  }
  // The NUL is copied too, so the caller can read the path as a C string.
  std::memcpy(static_cast<std::uint8_t*>(detail) + kDetailPathOffset, device.path.c_str(),
              device.path.size() + 1);
  return 1;
}

// Only a handle of the device-info-set kind is closed here; any other kind of handle fails and
// stays open.
std::int32_t Impl::DestroyList(Machine& m, os::Handle set) {
  if (Find(m, set, HandleKind::kDeviceInfoSet) == nullptr) return 0;
  return Close(m, set) ? 1 : 0;
}

namespace {

// Each entry point reaches the live machine; with none left it fails.
Machine* Live() { return Machine::Current(); }

// These three, like FreePreparsedData, return false without using their arguments.
std::uint8_t TAVRO_STDCALL GetPreparsedData(os::Handle, void**) { return kFalse; }
std::uint8_t TAVRO_STDCALL GetFeature(os::Handle, void*, std::uint32_t) { return kFalse; }
std::uint8_t TAVRO_STDCALL SetFeature(os::Handle, void*, std::uint32_t) { return kFalse; }
std::uint8_t TAVRO_STDCALL GetAttributes(os::Handle h, HidAttributes* attributes) {
  return Live() ? Impl::GetAttributes(*Live(), h, attributes) : kFalse;
}
std::int32_t TAVRO_STDCALL GetCaps(void*, void*) {
  return static_cast<std::int32_t>(0xC0110001u);  // invalid preparsed data
}
std::uint8_t TAVRO_STDCALL FreePreparsedData(void*) { return kFalse; }
// Writes the machine's class GUID, the only one that GetClassDevs and EnumInterfaces accept.
void TAVRO_STDCALL GetHidGuid(HidGuid* guid) { *guid = kSimHidGuid; }
std::uint8_t TAVRO_STDCALL FlushQueue(os::Handle h) {
  return Live() ? Impl::FlushQueue(*Live(), h) : kFalse;
}
os::Handle TAVRO_STDCALL GetClassDevsA(const HidGuid* guid, const char* enumerator,
                                       os::Handle window, std::uint32_t flags) {
  return Live() ? Impl::GetClassDevs(*Live(), guid, enumerator, window, flags) : os::kInvalidHandle;
}
std::int32_t TAVRO_STDCALL GetDeviceInterfaceDetailA(os::Handle set, DeviceInterfaceData* interface,
                                                     void* detail, std::uint32_t detailSize,
                                                     std::uint32_t* requiredSize,
                                                     void* deviceInfo) {
  return Live() ? Impl::InterfaceDetail(*Live(), set, interface, detail, detailSize, requiredSize,
                                        deviceInfo)
                : 0;
}
std::int32_t TAVRO_STDCALL DestroyDeviceInfoList(os::Handle set) {
  return Live() ? Impl::DestroyList(*Live(), set) : 0;
}
std::int32_t TAVRO_STDCALL EnumDeviceInterfaces(os::Handle set, void* deviceInfo,
                                                const HidGuid* guid, std::uint32_t index,
                                                DeviceInterfaceData* interface) {
  return Live() ? Impl::EnumInterfaces(*Live(), set, deviceInfo, guid, index, interface) : 0;
}
// With the randomFails fault set, the buffer is zero-filled and the call returns false, so a
// caller that ignores the result gets zeros.
std::uint8_t TAVRO_STDCALL SystemFunction036(void* buffer, std::uint32_t count) {
  if (!Live()) return kFalse;
  if (Live()->Faults().randomFails) {
    std::memset(buffer, 0, count);
    return kFalse;
  }
  Impl::FillRandom(*Live(), static_cast<std::uint8_t*>(buffer), count);
  return kTrue;
}

// The casts check each function against the type the library binds it as.
template <typename Fn>
os::EntryPoint Entry(Fn fn) {
  return reinterpret_cast<os::EntryPoint>(fn);
}

struct NamedEntry {
  Library library;
  const char* name;
  os::EntryPoint entry;
};

// One row for each exported name, searched in order by LibraryEntry. The ADVAPI32 row sits in the
// same table, told apart by its Library value.
const NamedEntry kEntries[] = {
    {Library::kHid, "HidD_GetPreparsedData", Entry<HidD_GetPreparsedDataFn>(&GetPreparsedData)},
    {Library::kHid, "HidD_GetFeature", Entry<HidD_GetFeatureFn>(&GetFeature)},
    {Library::kHid, "HidD_SetFeature", Entry<HidD_SetFeatureFn>(&SetFeature)},
    {Library::kHid, "HidD_GetAttributes", Entry<HidD_GetAttributesFn>(&GetAttributes)},
    {Library::kHid, "HidP_GetCaps", Entry<HidP_GetCapsFn>(&GetCaps)},
    {Library::kHid, "HidD_FreePreparsedData", Entry<HidD_FreePreparsedDataFn>(&FreePreparsedData)},
    {Library::kHid, "HidD_GetHidGuid", Entry<HidD_GetHidGuidFn>(&GetHidGuid)},
    {Library::kHid, "HidD_FlushQueue", Entry<HidD_FlushQueueFn>(&FlushQueue)},
    {Library::kSetupApi, "SetupDiGetClassDevsA", Entry<SetupDiGetClassDevsAFn>(&GetClassDevsA)},
    {Library::kSetupApi, "SetupDiGetDeviceInterfaceDetailA",
     Entry<SetupDiGetDeviceInterfaceDetailAFn>(&GetDeviceInterfaceDetailA)},
    {Library::kSetupApi, "SetupDiDestroyDeviceInfoList",
     Entry<SetupDiDestroyDeviceInfoListFn>(&DestroyDeviceInfoList)},
    {Library::kSetupApi, "SetupDiEnumDeviceInterfaces",
     Entry<SetupDiEnumDeviceInterfacesFn>(&EnumDeviceInterfaces)},
    {Library::kAdvapi, "SystemFunction036", Entry<SystemFunction036Fn>(&SystemFunction036)},
};

}  // namespace

// Names compare exactly, case included, unlike SameName. An unknown name, or a name asked of the
// wrong library, gives nullptr.
os::EntryPoint LibraryEntry(Library library, std::string_view name) {
  for (const NamedEntry& e : kEntries)
    if (e.library == library && name == e.name) return e.entry;
  return nullptr;
}

}  // namespace tavro::sim
