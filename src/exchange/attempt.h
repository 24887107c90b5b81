// SPDX-License-Identifier: BSD-2-Clause
// One attempt of one command: draw the nonce and padding, choose the key, seal, transceive,
// check, and record the outcome on the error stack.
#pragma once

#include <cstdint>

#include "exchange/command_record.h"
#include "transport/handle_table.h"

namespace tavro {

// The outcome with its codes pushed as ExchangeResult lists them. A record whose input is
// longer than 512 bytes is refused before any frame is built: kErrorInputTooLong pushed,
// kExchangeNoFrameMemory returned, not retried.
ExchangeResult ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout);

}  // namespace tavro
