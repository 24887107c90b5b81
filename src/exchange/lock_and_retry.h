// SPDX-License-Identifier: BSD-2-Clause
// The machine-wide exchange lock, and the retry loop of one command run under it.
#pragma once

#include <cstdint>

#include "exchange/command_record.h"
#include "transport/handle_table.h"

namespace tavro {

// The result of the last attempt; kExchangeLockUnavailable, with nothing sent, when the lock
// could not be created or taken.
ExchangeResult ExchangeCommand(CommandRecord& record, DeviceHandle handle);
// 0 the lock exists; 1 descriptor, 2 access list, 3 mutex could not be made. Made once per OS
// generation: a handle of an earlier OS table is forgotten, never closed.
std::int32_t EnsureExchangeLock();
// The machine-wide name of the exchange lock.
extern const char kExchangeLockName[];

}  // namespace tavro
