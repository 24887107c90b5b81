// Device handles, the state of each opened token, its per-device key and information block.
#pragma once

#include <array>
#include <cstdint>

#include "transport/device_walk.h"

namespace tavro {

using DeviceHandle = std::int32_t;

enum DeviceState : std::int32_t {
  kStateClosed = 0,
  kStateOpen = 2,
  kStateKeyed = 3,
  kStateLoggedIn = 4,
};

inline constexpr int kFrameSize = 529;
using DeviceKey = std::array<std::uint8_t, 16>;
using DeviceInfoBlock = std::array<std::uint8_t, 16>;

// Returns the row count (0 to 32). Every earlier handle is forgotten and every row wiped.
std::int32_t OpenDevices(const DeviceFilter& filter);
// The handle of row i (0 for a closed row), clearing the error stack; -1 with 4 pushed when
// i is outside the rows.
DeviceHandle HandleAt(std::int32_t row);
std::int32_t RowCount();
// 0 ok; 1 unknown handle (4 pushed); 2 state below level (5 pushed).
std::int32_t RequireState(DeviceHandle handle, std::int32_t level);
std::int32_t SetDeviceState(DeviceHandle handle, std::int32_t state);
// The state of a handle in the table, or -1 (pushes nothing).
std::int32_t DeviceStateOf(DeviceHandle handle);
std::int32_t SetDeviceKey(DeviceHandle handle, const DeviceKey& key);
// The row's key (clears the error stack), or nullptr with 4 pushed.
const DeviceKey* GetDeviceKey(DeviceHandle handle);
std::int32_t SetDeviceInfo(DeviceHandle handle, const DeviceInfoBlock* info);
// The row's block, or nullptr with 4 pushed.
const DeviceInfoBlock* GetDeviceInfo(DeviceHandle handle);
// 0 done; 1 unknown handle (4); 2 not open (6); 3 the report exchange failed.
std::int32_t TransceiveFrame(DeviceHandle handle, const std::uint8_t* request,
                             std::uint8_t* answer, std::uint16_t timeout);
// 0 closed and the row wiped (key and block too); 1 unknown handle (4); 2 not open (6).
std::int32_t CloseDevice(DeviceHandle handle);

// Handle base from the random number: |n| in 32-bit two's complement, 1000 for 0.
std::int32_t HandleBase(std::int32_t randomNumber);

}  // namespace tavro
