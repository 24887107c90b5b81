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

bool g_deviceGone = false;

// The system tells of an unplugged device only through the last error of the failed call.
Outcome Settle(Outcome outcome) {
  g_deviceGone = outcome != Outcome::kDone && os::Os().lastError() == kErrorDeviceNotConnected;
  return outcome;
}

// Opens the interface when it is a matching device; the handle, or kInvalidHandle (any handle
// opened on the way is closed again).
os::Handle OpenIfMatching(os::Handle set, DeviceInterfaceData& interface,
                          const DeviceFilter& filter) {
  alignas(4) std::array<std::uint8_t, kDetailBufferSize> detail{};
  std::memcpy(detail.data(), &kDetailSizeField, sizeof kDetailSizeField);
  std::uint32_t required = 0;
  if (!HidService<SetupDiGetDeviceInterfaceDetailAFn>(kSetupDiGetDeviceInterfaceDetailA)(
          set, &interface, detail.data(), kDetailBufferSize, &required, nullptr))
    return os::kInvalidHandle;
  detail.back() = 0;

  const os::WindowsOps& os = os::WindowsOs();
  os::Handle file = os.openDevice(reinterpret_cast<const char*>(detail.data() + kDetailPathOffset));
  if (file == os::kInvalidHandle) return os::kInvalidHandle;
  HidAttributes attributes{};
  attributes.size = sizeof(HidAttributes);
  if (!HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes) ||
      !FilterMatches(filter, attributes.vendorId, attributes.productId)) {
    os.closeHandle(file);
    return os::kInvalidHandle;
  }
  return file;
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
    os::Handle file = OpenIfMatching(set, interface, filter);
    if (file == os::kInvalidHandle) continue;
    Device& device = devices[opened++];
    device = Device{};
    device.state = DeviceOpenState::kOpen;
    device.file = file;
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
};

}  // namespace

const Backend& WindowsHid() { return kWindows; }

}  // namespace tavro::hid
