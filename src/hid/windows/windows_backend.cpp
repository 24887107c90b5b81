// SPDX-License-Identifier: BSD-2-Clause
// The Windows backend: the HID and device-setup libraries bound at run time (private names
// first), the device-setup walk, and overlapped transfers bounded by a wait on the device's
// event and cancelled when it runs out. Written over the OS layer only, so the simulated
// machine drives it as the system would.
#include <array>
#include <cstring>

#include "hid/hid_backend.h"
#include "hid/windows/hid_abi.h"
#include "hid/windows/hid_binding.h"
#include "platform/windows_ops.h"

namespace tavro::hid {
namespace {

// The system's last error for a device this user may not open.
constexpr std::int32_t kErrorAccessDenied = 5;

bool g_deviceGone = false;

// The system tells of an unplugged device only through the last error of the failed call.
Outcome Settle(Outcome outcome) {
  g_deviceGone = outcome != Outcome::kDone && os::Os().lastError() == kErrorDeviceNotConnected;
  return outcome;
}

using DetailBuffer = std::array<std::uint8_t, kDetailBufferSize>;

// The interface's device path inside `detail`, or nullptr.
const char* InterfacePath(os::Handle set, DeviceInterfaceData& interface, DetailBuffer& detail) {
  detail.fill(0);
  std::memcpy(detail.data(), &kDetailSizeField, sizeof kDetailSizeField);
  std::uint32_t required = 0;
  if (!HidService<SetupDiGetDeviceInterfaceDetailAFn>(kSetupDiGetDeviceInterfaceDetailA)(
          set, &interface, detail.data(), kDetailBufferSize, &required, nullptr))
    return nullptr;
  detail.back() = 0;
  return reinterpret_cast<const char*>(detail.data() + kDetailPathOffset);
}

// Opens the interface when it is a matching device; the handle, or kInvalidHandle (any handle
// opened on the way is closed again). *path gets the device path.
os::Handle OpenIfMatching(os::Handle set, DeviceInterfaceData& interface,
                          const DeviceFilter& filter, DevicePath* path) {
  alignas(4) DetailBuffer detail{};
  const char* interfacePath = InterfacePath(set, interface, detail);
  if (interfacePath == nullptr) return os::kInvalidHandle;

  const os::WindowsOps& os = os::WindowsOs();
  os::Handle file = os.openDevice(interfacePath);
  if (file == os::kInvalidHandle) return os::kInvalidHandle;
  HidAttributes attributes{};
  attributes.size = sizeof(HidAttributes);
  if (!HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes) ||
      !FilterMatches(filter, attributes.vendorId, attributes.productId)) {
    os.closeHandle(file);
    return os::kInvalidHandle;
  }
  CopyDevicePath(interfacePath, *path);
  return file;
}

// "vid_XXXX" and "pid_YYYY" in a device path (any case, any separators around them), as the
// system names USB HID interfaces; false when the path does not carry both.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FindIdInPath(const char* path, char letter, std::uint16_t* value) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const char* p = path; *p != '\0'; ++p) {
    if (lower(p[0]) != letter || lower(p[1]) != 'i' || lower(p[2]) != 'd' || p[3] != '_') continue;
    std::uint32_t number = 0;
    int digits = 0;
    for (; digits < 4 && HexDigit(p[4 + digits]) >= 0; ++digits)
      number = number * 16 + static_cast<std::uint32_t>(HexDigit(p[4 + digits]));
    if (digits == 4) {
      *value = static_cast<std::uint16_t>(number);
      return true;
    }
  }
  return false;
}

// One interface for a listing: its identifiers from its path when it names them, else from
// the device's attributes; false when it is not a matching device.
bool DescribeIfMatching(const char* path, const DeviceFilter& filter, bool probeAccess,
                        PresentDevice* device) {
  HidAttributes attributes{};
  const bool named = FindIdInPath(path, 'v', &attributes.vendorId) &&
                     FindIdInPath(path, 'p', &attributes.productId);
  // A device whose path names other identifiers is never opened (keyboards refuse anyway).
  if (named && !FilterMatches(filter, attributes.vendorId, attributes.productId)) return false;
  if (named && !probeAccess) {
    *device = PresentDevice{attributes.vendorId, attributes.productId, Access::kOpenable, {}};
    CopyDevicePath(path, device->path);
    return true;
  }
  const os::WindowsOps& os = os::WindowsOs();
  const os::Handle file = os.openDevice(path);
  Access access = Access::kOpenable;
  if (file == os::kInvalidHandle) {
    access = os::Os().lastError() == kErrorAccessDenied ? Access::kDenied : Access::kUnavailable;
    if (!named) return false;
  } else {
    attributes.size = sizeof(HidAttributes);
    const bool read = HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes);
    os.closeHandle(file);
    if (!read) return false;
  }
  if (!FilterMatches(filter, attributes.vendorId, attributes.productId)) return false;
  *device = PresentDevice{attributes.vendorId, attributes.productId, access, {}};
  CopyDevicePath(path, device->path);
  return true;
}

// The device-setup walk for a listing: nothing kept open, nothing sent.
int ListMatching(const DeviceFilter& filter, std::span<PresentDevice> present, bool probeAccess) {
  if (BindHidServices() != kHidBound) return 0;
  HidGuid guid{};
  HidService<HidD_GetHidGuidFn>(kHidD_GetHidGuid)(&guid);
  os::Handle set = HidService<SetupDiGetClassDevsAFn>(kSetupDiGetClassDevsA)(
      &guid, nullptr, 0, kDigcfPresent | kDigcfDeviceInterface);
  std::size_t found = 0;
  for (std::uint32_t index = 0; found < present.size(); ++index) {
    DeviceInterfaceData interface {};
    interface.size = sizeof(DeviceInterfaceData);
    if (!HidService<SetupDiEnumDeviceInterfacesFn>(kSetupDiEnumDeviceInterfaces)(
            set, nullptr, &guid, index, &interface))
      break;
    alignas(4) DetailBuffer detail{};
    const char* path = InterfacePath(set, interface, detail);
    if (path != nullptr && DescribeIfMatching(path, filter, probeAccess, &present[found])) ++found;
  }
  HidService<SetupDiDestroyDeviceInfoListFn>(kSetupDiDestroyDeviceInfoList)(set);
  return static_cast<int>(found);
}

int OpenMatching(const DeviceFilter& filter, std::span<Device> devices) {
  if (BindHidServices() != kHidBound) return 0;

  HidGuid guid{};
  HidService<HidD_GetHidGuidFn>(kHidD_GetHidGuid)(&guid);
  // An unusable set shows as a first enumeration that fails.
  os::Handle set = HidService<SetupDiGetClassDevsAFn>(kSetupDiGetClassDevsA)(
      &guid, nullptr, 0, kDigcfPresent | kDigcfDeviceInterface);

  std::size_t opened = 0;
  for (std::uint32_t index = 0; opened < devices.size(); ++index) {
    DeviceInterfaceData interface {};
    interface.size = sizeof(DeviceInterfaceData);
    if (!HidService<SetupDiEnumDeviceInterfacesFn>(kSetupDiEnumDeviceInterfaces)(
            set, nullptr, &guid, index, &interface))
      break;
    DevicePath path{};
    os::Handle file = OpenIfMatching(set, interface, filter, &path);
    if (file == os::kInvalidHandle) continue;
    Device& device = devices[opened++];
    device = Device{};
    device.state = DeviceOpenState::kOpen;
    device.file = file;
    device.path = path;
    // Not tested: a device without an event fails its waits.
    device.io.event = os::WindowsOs().createEvent();
  }

  HidService<SetupDiDestroyDeviceInfoListFn>(kSetupDiDestroyDeviceInfoList)(set);
  return static_cast<int>(opened);
}

// An unbound table is never called into: that counts as a failed flush.
Outcome Flush(Device& device) {
  if (!HidServices().bound || !HidService<HidD_FlushQueueFn>(kHidD_FlushQueue)(device.file))
    return Settle(Outcome::kFailed);
  return Settle(Outcome::kDone);
}

// The wait after a transfer was started; the start itself decides nothing.
Outcome AwaitTransfer(Device& device, std::uint32_t count, std::uint32_t* transferred,
                      std::uint32_t waitMs) {
  const os::WindowsOps& os = os::WindowsOs();
  const std::uint32_t wait = os.waitIo(&device.io, waitMs);
  if (wait == os::kWaitSignalled) {
    *transferred = os.bytesTransferred(&device.io);
    return Settle(*transferred == count ? Outcome::kDone : Outcome::kShort);
  }
  os.cancelIo(device.file, &device.io);
  return Settle(wait == os::kWaitTimedOut ? Outcome::kTimedOut : Outcome::kWaitFailed);
}

Outcome Write(Device& device, const std::uint8_t* report, std::uint32_t count,
              std::uint32_t* written, std::uint32_t waitMs) {
  os::WindowsOs().startWrite(device.file, report, count, &device.io);
  return AwaitTransfer(device, count, written, waitMs);
}

Outcome Read(Device& device, std::span<std::uint8_t> buffer, std::uint32_t count,
             std::uint32_t* read, std::uint32_t waitMs) {
  os::WindowsOs().startRead(device.file, buffer.data(), count, &device.io);
  return AwaitTransfer(device, count, read, waitMs);
}

void Close(Device& device) {
  const os::WindowsOps& os = os::WindowsOs();
  os.closeHandle(device.file);
  device.state = DeviceOpenState::kClosed;
  device.file = os::kInvalidHandle;
  if (device.io.event != 0) {
    os.closeHandle(device.io.event);
    device.io.event = 0;
  }
}

bool DeviceGone() { return g_deviceGone; }

// A handle on a device that was pulled out stays dead even when the device comes back under
// the same path; asking for its attributes sends no report.
bool StillPresent(const Device& device) {
  if (!HidServices().bound) return true;  // cannot tell: the next exchange will
  HidAttributes attributes{};
  attributes.size = sizeof(HidAttributes);
  return HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(device.file, &attributes) != 0;
}

const WalkNotes& LastWalk() {
  static const WalkNotes kNone{};
  return kNone;
}

constexpr Backend kWindows{
    .openMatching = OpenMatching,
    .flush = Flush,
    .write = Write,
    .read = Read,
    .close = Close,
    .deviceGone = DeviceGone,
    .lastWalk = LastWalk,
    .listMatching = ListMatching,
    .stillPresent = StillPresent,
};

}  // namespace

const Backend& WindowsHid() { return kWindows; }

}  // namespace tavro::hid
