#include "transport/handle_table.h"

#include "base/byte_order.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "transport/report_io.h"

namespace tavro {
namespace {

struct DeviceEntry {
  DeviceHandle handle;
  std::int32_t slot;
  std::int32_t state;
  DeviceKey key;
  DeviceInfoBlock info;
};

struct DeviceTable {
  std::int32_t rowCount;
  std::array<DeviceEntry, kMaxDevices> rows;
};

DeviceTable g_table{};
static_assert(kStateClosed == 0, "a wiped row is a closed row");

// The first row holding the handle; 0 is never a handle.
DeviceEntry* Lookup(DeviceHandle handle) {
  if (handle == 0) return nullptr;
  for (std::int32_t i = 0; i < g_table.rowCount; ++i)
    if (g_table.rows[static_cast<std::size_t>(i)].handle == handle)
      return &g_table.rows[static_cast<std::size_t>(i)];
  return nullptr;
}

DeviceEntry* LookupOrPush(DeviceHandle handle) {
  DeviceEntry* entry = Lookup(handle);
  if (entry == nullptr) PushError(kErrorUnknownHandle);
  return entry;
}

std::int32_t DrawRandomNumber() {
  std::array<std::uint8_t, 4> bytes{};
  GetRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return static_cast<std::int32_t>(LoadLe32(bytes.data()));
}

}  // namespace

std::int32_t HandleBase(std::int32_t randomNumber) {
  if (randomNumber == 0) return 1000;
  std::uint32_t magnitude = static_cast<std::uint32_t>(randomNumber);
  if (randomNumber < 0) magnitude = 0u - magnitude;  // INT_MIN stays INT_MIN
  return static_cast<std::int32_t>(magnitude);
}

std::int32_t OpenDevices(const DeviceFilter& filter) {
  std::int32_t number = DrawRandomNumber();
  g_table.rowCount = 0;
  // The earlier tokens' keys and blocks go with their handles.
  for (DeviceEntry& row : g_table.rows) SecureWipe(row);
  std::uint32_t base = static_cast<std::uint32_t>(HandleBase(number));
  std::int32_t opened = OpenMatchingDevices(filter);
  if (opened == 0) return 0;
  for (std::int32_t i = 0; i < opened; ++i) {
    DeviceEntry& row = g_table.rows[static_cast<std::size_t>(i)];
    row.handle = static_cast<DeviceHandle>(base + static_cast<std::uint32_t>(i));  // may wrap
    row.slot = i;
    row.state = kStateOpen;
  }
  g_table.rowCount = opened;
  return opened;
}

DeviceHandle HandleAt(std::int32_t row) {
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
  entry->state = kStateKeyed;
  return kRowDone;
}

const DeviceKey* GetDeviceKey(DeviceHandle handle) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return nullptr;
  ClearErrors();
  return &entry->key;
}

RowResult SetDeviceInfo(DeviceHandle handle, const DeviceInfoBlock* info) {
  DeviceEntry* entry = LookupOrPush(handle);
  if (entry == nullptr) return kRowUnknownHandle;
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
  CloseSlot(entry->slot);
  SecureWipe(*entry);  // handle, slot and state 0; the key and block do not outlive the row
  return kRowDone;
}

}  // namespace tavro
