#include "transport/device_walk.h"

#include <cstring>

#include "errors/error_stack.h"
#include "platform/hid_abi.h"
#include "transport/hid_binding.h"

namespace tavro {
namespace {

std::array<TransportSlot, kMaxDevices> g_slots{};
std::uint32_t g_slotsGeneration = 0;

// Handles and events of an earlier OS table mean nothing to the current one: the slots start
// again as at load.
std::array<TransportSlot, kMaxDevices>& Slots() {
  if (g_slotsGeneration != os::Generation()) {
    g_slots = {};
    g_slotsGeneration = os::Generation();
  }
  return g_slots;
}

bool Matches(const DeviceFilter& filter, const HidAttributes& attributes) {
  for (std::size_t pair = 0; pair < filter.vendor.size(); ++pair) {
    if (filter.vendor[pair] == attributes.vendorId && filter.product[pair] == attributes.productId)
      return true;
  }
  return false;
}

// Opens interface `index` of the set when it is a matching device; the handle, or
// kInvalidHandle (any handle opened on the way is closed again).
os::Handle OpenIfMatching(os::Handle set, DeviceInterfaceData& interface,
                          const DeviceFilter& filter) {
  alignas(4) std::array<std::uint8_t, kDetailBufferSize> detail{};
  std::memcpy(detail.data(), &kDetailSizeField, sizeof kDetailSizeField);
  std::uint32_t required = 0;
  if (!HidService<SetupDiGetDeviceInterfaceDetailAFn>(kSetupDiGetDeviceInterfaceDetailA)(
          set, &interface, detail.data(), kDetailBufferSize, &required, nullptr))
    return os::kInvalidHandle;
  detail.back() = 0;

  const os::Ops& os = os::Os();
  os::Handle file = os.openDevice(reinterpret_cast<const char*>(detail.data() + kDetailPathOffset));
  if (file == os::kInvalidHandle) return os::kInvalidHandle;
  HidAttributes attributes{};
  attributes.size = sizeof(HidAttributes);
  if (!HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes) ||
      !Matches(filter, attributes)) {
    os.closeHandle(file);
    return os::kInvalidHandle;
  }
  return file;
}

}  // namespace

// Callers check the index (0..31); no throwing at() in a library without exceptions.
const TransportSlot& SlotAt(int index) { return Slots()[static_cast<std::size_t>(index)]; }
TransportSlot& MutableSlotAt(int index) { return Slots()[static_cast<std::size_t>(index)]; }

std::int32_t OpenMatchingDevices(const DeviceFilter& filter) {
  for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
  if (BindHidServices() != kHidBound) return 0;

  HidGuid guid{};
  HidService<HidD_GetHidGuidFn>(kHidD_GetHidGuid)(&guid);
  // An unusable set shows as a first enumeration that fails.
  os::Handle set = HidService<SetupDiGetClassDevsAFn>(kSetupDiGetClassDevsA)(
      &guid, nullptr, 0, kDigcfPresent | kDigcfDeviceInterface);

  std::int32_t opened = 0;
  for (std::uint32_t index = 0; opened < kMaxDevices; ++index) {
    DeviceInterfaceData interface{};
    interface.size = sizeof(DeviceInterfaceData);
    if (!HidService<SetupDiEnumDeviceInterfacesFn>(kSetupDiEnumDeviceInterfaces)(
            set, nullptr, &guid, index, &interface))
      break;
    os::Handle file = OpenIfMatching(set, interface, filter);
    if (file == os::kInvalidHandle) continue;
    TransportSlot& slot = Slots()[static_cast<std::size_t>(opened)];
    slot.openMark = 1;
    slot.file = file;
    slot.io = {};
    slot.io.event = os::Os().createEvent();  // not tested: a slot without one fails its waits
    ++opened;
  }

  HidService<SetupDiDestroyDeviceInfoListFn>(kSetupDiDestroyDeviceInfoList)(set);
  return opened;
}

std::int32_t CloseSlot(std::int32_t index) {
  if (index < 0 || index >= kMaxDevices) return 0;
  TransportSlot& slot = Slots()[static_cast<std::size_t>(index)];
  if (slot.file == 0 || slot.file == os::kInvalidHandle) return 0;
  os::Os().closeHandle(slot.file);
  slot.file = os::kInvalidHandle;
  if (slot.io.event != 0) {
    os::Os().closeHandle(slot.io.event);
    slot.io.event = 0;
  }
  ClearErrors();
  return 0;
}

}  // namespace tavro
