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

// 0 success; 1 no memory for the request (100); 2 none for the frame (102); 3 transceive failed
// (103); 4 invalid answer (111/113, 104); 5 foreign answer (114/115, 105); 6 status word
// (5xx, 106); 7 short answer (112, 107); 8 no device key (4, 101).
// A record whose input is longer than 512 bytes is refused before any frame is built:
// 116 pushed, result 2, not retried.
std::int32_t ExchangeFrame(DeviceHandle handle, CommandRecord& record, std::uint16_t timeout);

}  // namespace tavro
