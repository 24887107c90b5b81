// SPDX-License-Identifier: BSD-2-Clause
#include "transport/transport_slots.h"

#include "errors/error_stack.h"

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

}  // namespace

// Callers check the index (0..31); no throwing at() in a library without exceptions.
const TransportSlot& SlotAt(int index) { return Slots()[static_cast<std::size_t>(index)]; }
TransportSlot& MutableSlotAt(int index) { return Slots()[static_cast<std::size_t>(index)]; }

std::int32_t OpenMatchingDevices(const DeviceFilter& filter) {
  for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
  std::array<hid::Device, kMaxDevices> found{};
  const int opened = hid::Hid().openMatching(filter, found);
  for (int i = 0; i < opened; ++i) {
    TransportSlot& slot = Slots()[static_cast<std::size_t>(i)];
    static_cast<hid::Device&>(slot) = found[static_cast<std::size_t>(i)];
    slot.openMark = 1;
  }
  return opened;
}

namespace {

// Whether the slot held a device, which is now closed.
bool CloseHeld(std::int32_t index) {
  if (index < 0 || index >= kMaxDevices) return false;
  TransportSlot& slot = Slots()[static_cast<std::size_t>(index)];
  if (slot.state != hid::DeviceOpenState::kOpen) return false;
  hid::Hid().close(slot);
  return true;
}

}  // namespace

std::int32_t CloseSlot(std::int32_t index) {
  if (CloseHeld(index)) ClearErrors();
  return 0;
}

void DropSlot(std::int32_t index) { CloseHeld(index); }

}  // namespace tavro
