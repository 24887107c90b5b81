// One attempt of one command: frame, encipher, transceive, decipher, check.
#pragma once

#include <array>
#include <cstdint>

#include "exchange/command.h"

namespace tavro {

// A record whose input is longer than 512 bytes is refused before any frame is built:
// kErrorInputTooLong pushed, kExchangeNoFrameMemory returned, not retried.
ExchangeResult ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout);

}  // namespace tavro
