// One attempt of one command: frame, encipher, transceive, decipher, check.
#pragma once

#include <array>
#include <cstdint>

#include "exchange/command.h"

namespace tavro {

using Frame = std::array<std::uint8_t, kFrameSize>;

inline constexpr std::uint8_t kFirstFixedKeyTag = 201;
extern const DeviceKey kFixedTransportKey;

// Request frame offsets.
inline constexpr int kReqCommand = 1, kReqInputLength = 3, kReqOutputLength = 5, kReqP1 = 7,
                     kReqP2 = 9, kReqData = 11;
// Answer frame offsets.
inline constexpr int kAnsStatus = 1, kAnsDataLength = 5, kAnsData = 11;
// Both frames.
inline constexpr int kFrameNonce = 523, kFrameCrc = 527;

// A record whose input is longer than 512 bytes is refused before any frame is built:
// kErrorInputTooLong pushed, kExchangeNoFrameMemory returned, not retried.
ExchangeResult ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout);

}  // namespace tavro
