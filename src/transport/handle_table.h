// SPDX-License-Identifier: BSD-2-Clause
// Device handles, the state of each opened token, its per-device key and information block.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/protocol.h"
#include "transport/transport_slots.h"

namespace tavro {

using DeviceHandle = std::int32_t;

enum DeviceState : std::int32_t {
  kStateClosed = 0,
  kStateOpen = 2,
  kStateKeyed = 3,
  kStateLoggedIn = 4,
};

using DeviceInfoBlock = std::array<std::uint8_t, 16>;

// Returns the row count (0 to 32). Every earlier handle is forgotten and every row wiped.
std::int32_t OpenDevices(const DeviceFilter& filter);
// The handle of row i (0 for a closed row), clearing the error stack; -1 with
// kErrorUnknownHandle pushed when i is outside the rows.
DeviceHandle HandleAt(std::int32_t row);
std::int32_t RowCount();

enum StateCheck : std::int32_t {
  kStateMet = 0,
  kStateUnknownHandle = 1,  // kErrorUnknownHandle pushed
  kStateTooLow = 2,         // kErrorWrongState pushed
};

// The result of an operation on one row.
enum RowResult : std::int32_t {
  kRowDone = 0,
  kRowUnknownHandle = 1,   // kErrorUnknownHandle pushed
  kRowNotOpen = 2,         // kErrorNotOpen pushed
  kRowExchangeFailed = 3,  // the report exchange failed (its own codes pushed)
};

StateCheck RequireState(DeviceHandle handle, std::int32_t level);
// kRowDone or kRowUnknownHandle, for the three setters.
RowResult SetDeviceState(DeviceHandle handle, std::int32_t state);
// The state of a handle in the table, or -1 (pushes nothing).
std::int32_t DeviceStateOf(DeviceHandle handle);
RowResult SetDeviceKey(DeviceHandle handle, const DeviceKey& key);
// The row's key (clears the error stack), or nullptr with kErrorUnknownHandle pushed.
const DeviceKey* GetDeviceKey(DeviceHandle handle);
RowResult SetDeviceInfo(DeviceHandle handle, const DeviceInfoBlock* info);
// The row's block, or nullptr with kErrorUnknownHandle pushed.
const DeviceInfoBlock* GetDeviceInfo(DeviceHandle handle);
RowResult TransceiveFrame(DeviceHandle handle, const std::uint8_t* request, std::uint8_t* answer,
                          std::uint16_t timeout);
// kRowDone (the row wiped, key and block too), kRowUnknownHandle or kRowNotOpen.
RowResult CloseDevice(DeviceHandle handle);
// Closes and wipes an open row that is not handed out, pushing nothing and clearing nothing,
// so that the errors that made it unusable stay on the stack. Unknown or closed rows: no-op.
void DiscardDevice(DeviceHandle handle);

// Whether a row holds a keyed (or logged-in) token, one that discovery handed out.
bool HasKeyedRows();
// The handle of the keyed token opened from `path` that is still plugged in there, or 0.
DeviceHandle KeyedHandleForPath(const hid::DevicePath& path);
// Discovery that adds: closes the rows whose device is gone or was never keyed, opens the
// matching devices not yet open into free rows (state open, handles new to this enumeration),
// and writes every row's handle in walk order. Sends nothing. Returns how many were written.
std::int32_t AddPresentDevices(const DeviceFilter& filter,
                               std::span<DeviceHandle, kMaxDevices> walkOrder);

// Handle base from the random number: |n| in 32-bit two's complement, 1000 for 0.
std::int32_t HandleBase(std::int32_t randomNumber);

}  // namespace tavro
