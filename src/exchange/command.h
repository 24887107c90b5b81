// SPDX-License-Identifier: BSD-2-Clause
// One token command: its tag, then its exchange under the machine-wide lock.
#pragma once

#include <cstdint>

#include "exchange/command_record.h"
#include "exchange/lock_and_retry.h"
#include "transport/handle_table.h"

namespace tavro {

// Device-key tag (hour + minute + second) then ExchangeCommand.
ExchangeResult SendWithDeviceTag(CommandRecord& record, DeviceHandle handle);
// Fixed-key tag (201 + (hour + minute + second) mod 50) then ExchangeCommand.
ExchangeResult SendWithKeyTag(CommandRecord& record, DeviceHandle handle);

std::uint8_t DeviceKeyTag();
std::uint8_t FixedKeyTag();

}  // namespace tavro
