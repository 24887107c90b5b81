// The walk over present HID devices and the transport slots of the tokens it opens.
#pragma once

#include <array>
#include <cstdint>

#include "platform/os.h"
#include "protocol/protocol.h"

namespace tavro {

inline constexpr int kMaxDevices = 32;

// Vendor and product identifiers, paired by position (never crossed).
struct DeviceFilter {
  std::array<std::int32_t, 2> vendor;
  std::array<std::int32_t, 2> product;
};

inline constexpr DeviceFilter kTokenFilter{{kTokenIds[0].vendor, kTokenIds[1].vendor},
                                           {kTokenIds[0].product, kTokenIds[1].product}};

struct TransportSlot {
  std::int32_t openMark;  // 1 once a walk opened a device here
  os::Handle file;        // 0 never opened, -1 closed
  os::IoRecord io;        // io.event is the slot's own auto-reset event
};

// The slots of the current OS generation (a new one starts them closed, as at load).
// index: 0..31, checked by the caller.
const TransportSlot& SlotAt(int index);
TransportSlot& MutableSlotAt(int index);

// Closes every slot, walks the present HID interfaces and opens the matching ones into
// slots 0, 1, ... in walk order. Returns how many were opened (0 to 32); pushes nothing.
std::int32_t OpenMatchingDevices(const DeviceFilter& filter);
// Closes the slot's handle and event if it holds a device (then clears the error stack).
std::int32_t CloseSlot(std::int32_t index);

}  // namespace tavro
