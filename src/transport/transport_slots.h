// SPDX-License-Identifier: BSD-2-Clause
// The walk over present HID devices and the transport slots of the tokens it opens.
#pragma once

#include <array>
#include <cstdint>

#include "hid/hid_backend.h"
#include "protocol/protocol.h"

namespace tavro {

inline constexpr int kMaxDevices = 32;

inline constexpr DeviceFilter kTokenFilter{{kTokenIds[0].vendor, kTokenIds[1].vendor},
                                           {kTokenIds[0].product, kTokenIds[1].product}};

// The opened device as the HID backend keeps it (file handle, Windows' overlapped record and
// event, hidraw's report layout), and the walk's mark.
struct TransportSlot : hid::Device {
  std::int32_t openMark;  // 1 once a walk opened a device here
};

// The slots of the current OS generation (a new one starts them closed, as at load).
// index: 0..31, checked by the caller.
const TransportSlot& SlotAt(int index);
TransportSlot& MutableSlotAt(int index);

// Closes every slot, walks the present HID devices through the HID backend in use and opens
// the matching ones into slots 0, 1, ... in walk order. Returns how many were opened (0 to
// 32); pushes nothing.
std::int32_t OpenMatchingDevices(const DeviceFilter& filter);
// Closes the slot's device (handle and event) if it holds one (then clears the error stack).
std::int32_t CloseSlot(std::int32_t index);
// The same, leaving the error stack as it is: for a device let go because of those errors.
void DropSlot(std::int32_t index);

}  // namespace tavro
