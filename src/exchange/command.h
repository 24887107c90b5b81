// One token command, and its exchange under the machine-wide lock with up to three attempts.
#pragma once

#include <cstdint>

#include "exchange/command_record.h"
#include "transport/device_table.h"

namespace tavro {

// Device-key tag (hour + minute + second) then ExchangeCommand.
ExchangeResult SendWithDeviceTag(CommandRecord& record, DeviceHandle handle);
// Fixed-key tag (201 + (hour + minute + second) mod 50) then ExchangeCommand.
ExchangeResult SendWithKeyTag(CommandRecord& record, DeviceHandle handle);
// The result of the last attempt; kExchangeLockUnavailable, with nothing sent, when the lock
// could not be created or taken.
ExchangeResult ExchangeCommand(CommandRecord& record, DeviceHandle handle);
// 0 the lock exists; 1 descriptor, 2 access list, 3 mutex could not be made. Made once per OS
// generation: a handle of an earlier OS table is forgotten, never closed.
std::int32_t EnsureExchangeLock();
// The machine-wide name of the exchange lock.
extern const char kExchangeLockName[];

std::uint8_t DeviceKeyTag();
std::uint8_t FixedKeyTag();

}  // namespace tavro
