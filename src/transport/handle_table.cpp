// SPDX-License-Identifier: BSD-2-Clause
#include "transport/handle_table.h"

#include <algorithm>

#include "base/byte_order.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "transport/report_io.h"

namespace tavro {
namespace {

// One opened token: the handle callers hold, the transport slot it exchanges through, its state
// compared numerically against DeviceState levels, and the key and information block that are
// wiped together with the row.
struct DeviceEntry {
  DeviceHandle handle;
  std::int32_t slot;
  std::int32_t state;
  DeviceKey key;
  DeviceInfoBlock info;
};

// Only rows below rowCount are searched, so rows past it are ignored even if they still hold data.
struct DeviceTable {
  std::int32_t rowCount;
  std::array<DeviceEntry, kMaxDevices> rows;
};

// Zero-initialised: rowCount is 0, so every lookup fails until OpenDevices or AddPresentDevices
// adds rows.
DeviceTable g_table{};
// The latest enumeration's base, and how many handles it has handed out since: rows added
// later take the next ones, so no handle of the enumeration is ever handed out twice.
std::uint32_t g_handleBase = 0;
std::uint32_t g_handlesIssued = 0;
static_assert(kStateClosed == 0, "a wiped row is a closed row");

// The first row holding the handle; 0 is never a handle.
DeviceEntry* Lookup(DeviceHandle handle) {
  // Wiped rows have handle 0, so without this check a request for 0 would match a closed row.
  if (handle == 0) return nullptr;
  for (std::int32_t i = 0; i < g_table.rowCount; ++i)
    if (g_table.rows[static_cast<std::size_t>(i)].handle == handle)
      return &g_table.rows[static_cast<std::size_t>(i)];
  return nullptr;
}

// The same lookup, but it pushes kErrorUnknownHandle on a miss; DeviceStateOf and DiscardDevice
// use plain Lookup to stay silent.
DeviceEntry* LookupOrPush(DeviceHandle handle) {
  DeviceEntry* entry = Lookup(handle);
  if (entry == nullptr) PushError(kErrorUnknownHandle);
  return entry;
}

std::int32_t DrawRandomNumber() {
  std::array<std::uint8_t, 4> bytes{};
  GetRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // The four random bytes are read little-endian, e.g. 10 27 00 00 (hex) gives 10000.
  return static_cast<std::int32_t>(LoadLe32(bytes.data()));
}

}  // namespace

std::int32_t HandleBase(std::int32_t randomNumber) {
  if (randomNumber == 0) return 1000;
  std::uint32_t magnitude = static_cast<std::uint32_t>(randomNumber);
  // Unsigned negation avoids overflow: -5 becomes 0xFFFFFFFB, then 0 minus that is 5; INT_MIN
  // gives 0x80000000, a negative base.
  if (randomNumber < 0) magnitude = 0u - magnitude;  // INT_MIN stays INT_MIN
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t OpenDevices(const DeviceFilter& filter) {
  std::int32_t number = DrawRandomNumber();
  // The count is zeroed before wiping and walking, so a walk that opens nothing leaves an empty
  // table.
  g_table.rowCount = 0;
  // The earlier tokens' keys and blocks go with their handles.
  for (DeviceEntry& row : g_table.rows) SecureWipe(row);
  std::uint32_t base = static_cast<std::uint32_t>(HandleBase(number));
  std::int32_t opened = OpenMatchingDevices(filter);
  g_handleBase = base;
  // NextHandle continues from base + opened, so handles added later never repeat one given out
  // here.
  g_handlesIssued = static_cast<std::uint32_t>(opened);
  if (opened == 0) return 0;
  for (std::int32_t i = 0; i < opened; ++i) {
    DeviceEntry& row = g_table.rows[static_cast<std::size_t>(i)];
    // The sum is unsigned: base 0x7FFFFFFF with i = 1 gives 0x80000000, a negative handle.
    row.handle = static_cast<DeviceHandle>(base + static_cast<std::uint32_t>(i));  // may wrap
    row.slot = i;
    row.state = kStateOpen;
  }
  g_table.rowCount = opened;
  return opened;
}

DeviceHandle HandleAt(std::int32_t row) {
  // With rowCount 0 every index fails; a wiped row inside the range still returns its handle 0.
  if (row < 0 || row > g_table.rowCount - 1) {
    PushError(kErrorUnknownHandle);
    return -1;
  }
  ClearErrors();
  return g_table.rows[static_cast<std::size_t>(row)].handle;
}

std::int32_t RowCount() { return g_table.rowCount; }

StateCheck RequireState(DeviceHandle handle, std::int32_t level) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kStateUnknownHandle;
  // Levels compare numerically: asking for kStateKeyed (3) passes keyed and logged-in rows alike.
  if (entry->state < level) {
    PushError(kErrorWrongState);
    return kStateTooLow;
  }
  return kStateMet;
}

RowResult SetDeviceState(DeviceHandle handle, std::int32_t state) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
  entry->state = state;
  return kRowDone;
}

std::int32_t DeviceStateOf(DeviceHandle handle) {
  DeviceEntry* entry = Lookup(handle);
  return entry == nullptr ? -1 : entry->state;
}

RowResult SetDeviceKey(DeviceHandle handle, const DeviceKey& key) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
  entry->key = key;
  // Storing a key always sets the state to keyed, so a logged-in row drops back to 3.
  entry->state = kStateKeyed;
  return kRowDone;
}

const DeviceKey* GetDeviceKey(DeviceHandle handle) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return nullptr;
  ClearErrors();
  // The pointer points into the table and stays readable only until the row is wiped or refilled.
  return &entry->key;
}

RowResult SetDeviceInfo(DeviceHandle handle, const DeviceInfoBlock* info) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
  // A null block leaves the stored one as it was and still reports success.
  if (info != nullptr) entry->info = *info;
  return kRowDone;
}

const DeviceInfoBlock* GetDeviceInfo(DeviceHandle handle) {
  DeviceEntry* entry = LookupOrPush(handle);
  return entry == nullptr ? nullptr : &entry->info;
}

RowResult TransceiveFrame(DeviceHandle handle, const std::uint8_t* request, std::uint8_t* answer,
                          std::uint16_t timeout) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
  if (entry->state < kStateOpen) {
    PushError(kErrorNotOpen);
    return kRowNotOpen;
  }
  // On a failed exchange nothing is pushed here and the error stack is not cleared.
  if (ExchangeReports(entry->slot, request, answer, kFrameSize, timeout) != kReportsExchanged)
    return kRowExchangeFailed;
  ClearErrors();
  return kRowDone;
}

RowResult CloseDevice(DeviceHandle handle) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
  if (entry->state < kStateOpen) {
    PushError(kErrorNotOpen);
    return kRowNotOpen;
  }
  // The slot is closed first because the wipe below zeroes the slot index; rowCount is not
  // lowered, so the row becomes a hole that FreeRow can reuse.
  CloseSlot(entry->slot);
  SecureWipe(*entry);  // handle, slot and state 0; the key and block do not outlive the row
  return kRowDone;
}

namespace {

bool StillPresent(const TransportSlot& slot) {
  const hid::Backend& hid = hid::Hid();
  // A backend without a presence hook counts every slot as still present.
  return hid.stillPresent == nullptr || hid.stillPresent(slot);
}

// An empty path never matches, not even another empty one.
bool SamePath(const hid::DevicePath& a, const hid::DevicePath& b) { return a[0] != '\0' && a == b; }

DeviceHandle NextHandle() {
  DeviceHandle handle = 0;
  while (handle == 0)  // 0 is never a handle, even after a wrap
    handle = static_cast<DeviceHandle>(g_handleBase + g_handlesIssued++);
  return handle;
}

// The first row free for a new device, or -1.
std::int32_t FreeRow() {
  for (std::int32_t i = 0; i < kMaxDevices; ++i) {
    // Returns the first hole below rowCount, or rowCount itself; -1 only when all 32 rows hold
    // handles.
    if (i >= g_table.rowCount || g_table.rows[static_cast<std::size_t>(i)].handle == 0) return i;
  }
  return -1;
}

}  // namespace

bool HasKeyedRows() {
  for (std::int32_t i = 0; i < g_table.rowCount; ++i) {
    const DeviceEntry& row = g_table.rows[static_cast<std::size_t>(i)];
    // Rows that are open but never keyed do not count.
    if (row.handle != 0 && row.state >= kStateKeyed) return true;
  }
  return false;
}

DeviceHandle KeyedHandleForPath(const hid::DevicePath& path) {
  for (std::int32_t i = 0; i < g_table.rowCount; ++i) {
    const DeviceEntry& row = g_table.rows[static_cast<std::size_t>(i)];
    if (row.handle == 0 || row.state < kStateKeyed) continue;
    const TransportSlot& slot = SlotAt(row.slot);
    if (SamePath(slot.path, path) && StillPresent(slot)) return row.handle;
  }
  return 0;
}

std::int32_t AddPresentDevices(const DeviceFilter& filter,
                               std::span<DeviceHandle, kMaxDevices> walkOrder) {
  std::array<hid::Device, kMaxDevices> found{};
  const int opened = hid::Hid().openMatching(filter, found);
  const std::span<hid::Device> present(found.data(), static_cast<std::size_t>(opened));

  // A gone token's row goes with its key; a row never keyed is opened again as a new one.
  for (std::int32_t i = 0; i < g_table.rowCount; ++i) {
    const DeviceEntry& row = g_table.rows[static_cast<std::size_t>(i)];
    if (row.handle == 0) continue;
    const TransportSlot& slot = SlotAt(row.slot);
    const bool stays = row.state >= kStateKeyed && StillPresent(slot) &&
                       std::any_of(present.begin(), present.end(), [&](const hid::Device& d) {
                         return SamePath(d.path, slot.path);
                       });
    // An unkeyed row still in the walk is closed too and then comes back under a fresh handle.
    if (!stays) CloseDevice(row.handle);
  }

  std::int32_t listed = 0;
  for (hid::Device& device : present) {
    if (const DeviceHandle kept = KeyedHandleForPath(device.path); kept != 0) {
      // The kept row's handle, not a new one, goes into walkOrder in this device's walk position.
      hid::Hid().close(device);  // the row's own file stays, with its token's session
      walkOrder[static_cast<std::size_t>(listed++)] = kept;
      continue;
    }
    const std::int32_t free = FreeRow();
    if (free < 0) {
      hid::Hid().close(device);
      continue;
    }
    // Closes any handle still left in the slot before it is overwritten, so none is leaked.
    CloseSlot(free);  // normally closed with its row already
    TransportSlot& slot = MutableSlotAt(free);
    // Overwrites only the slot's hid::Device part, then marks it opened.
    static_cast<hid::Device&>(slot) = device;
    slot.openMark = 1;
    DeviceEntry& row = g_table.rows[static_cast<std::size_t>(free)];
    // Clears any key or block left by an earlier occupant of the row.
    SecureWipe(row);
    row.handle = NextHandle();
    row.slot = free;
    row.state = kStateOpen;
    // The count grows only when the free row lies at or past it.
    g_table.rowCount = std::max(g_table.rowCount, free + 1);
    walkOrder[static_cast<std::size_t>(listed++)] = row.handle;
  }
  // Counts kept and new handles; devices dropped for lack of a free row are not listed.
  return listed;
}

void DiscardDevice(DeviceHandle handle) {
  DeviceEntry* entry = Lookup(handle);
  // Unknown or not-open handles return quietly, where CloseDevice would push an error.
  if (entry == nullptr || entry->state < kStateOpen) return;
  DropSlot(entry->slot);
  SecureWipe(*entry);
}

}  // namespace tavro
