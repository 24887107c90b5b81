// SPDX-License-Identifier: BSD-2-Clause
// The wire between host and token, without any I/O: which devices are tokens, the frame and its
// fields, the tags and the fixed transport key. Shared by the exchange, the software token, the
// tool and the fuzz harnesses.
#pragma once

#include <array>
#include <cstdint>

namespace tavro {

// The vendor and product identifiers of the two token models.
struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
};
inline constexpr std::array<UsbId, 2> kTokenIds{{{0x2E41, 0x7A15}, {0x5E93, 0x6C02}}};

// One frame, both ways: byte 0 the tag (clear), then the fields below, enciphered in 8-byte
// blocks from byte 1 to the end.
inline constexpr int kFrameSize = 529;
using Frame = std::array<std::uint8_t, kFrameSize>;

// Request fields (little-endian words).
inline constexpr int kReqCommand = 1, kReqInputLength = 3, kReqOutputLength = 5, kReqP1 = 7,
                     kReqP2 = 9, kReqData = 11;
// Answer fields.
inline constexpr int kAnsStatus = 1, kAnsDataLength = 5, kAnsData = 11;
// Both frames: the request's nonce, echoed; the CRC over every byte before it.
inline constexpr int kFrameNonce = 523, kFrameCrc = 527;
inline constexpr int kFrameNonceSize = 4;
inline constexpr int kFrameCipheredBytes = kFrameSize - 1;  // byte 0, the tag, travels clear

// The most data bytes one frame carries each way.
inline constexpr std::uint16_t kMaxCommandData = 512;

// Tags below 201 select the device's own key; 201 to 250 the fixed transport key.
inline constexpr std::uint8_t kFirstFixedKeyTag = 201;
inline constexpr int kFixedKeyTagSpan = 50;

using DeviceKey = std::array<std::uint8_t, 16>;
inline constexpr DeviceKey kFixedTransportKey{0x3C, 0x91, 0x0E, 0x5A, 0xD2, 0x47, 0xB8, 0x16,
                                              0x6F, 0xA3, 0x29, 0xE4, 0x75, 0x0B, 0xC8, 0x5D};

}  // namespace tavro
