// SPDX-License-Identifier: BSD-2-Clause
// A frame's fields read and written in place: little-endian words at the offsets of
// protocol/protocol.h, the CRC over the bytes before it, and the cipher over bytes 1 to 528.
// Both ends of the link use them: the software token, and the tests and harnesses that
// build or check frames by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_order.h"
#include "crypto/crc16.h"
#include "crypto/des.h"
#include "protocol/protocol.h"

namespace tavro {

inline std::uint16_t GetLe16(const Frame& frame, int offset) {
  return LoadLe16(frame.data() + offset);
}

inline void PutLe16(Frame& frame, int offset, std::uint16_t value) {
  StoreLe16(frame.data() + offset, value);
}

inline std::uint16_t FrameCrc(const Frame& frame) {
  return Crc16Kermit(std::span<const std::uint8_t>(frame.data(), kFrameCrc));
}

inline bool FrameCrcHolds(const Frame& frame) {
  return FrameCrc(frame) == GetLe16(frame, kFrameCrc);
}

inline void SealFrameCrc(Frame& frame) { PutLe16(frame, kFrameCrc, FrameCrc(frame)); }

inline void EncipherFrame(Frame& frame, const DeviceKey& key) {
  TriDesEncryptBlocks(kFrameCipheredBytes, key.data(), frame.data() + 1);
}

inline void DecipherFrame(Frame& frame, const DeviceKey& key) {
  TriDesDecryptBlocks(kFrameCipheredBytes, key.data(), frame.data() + 1);
}

}  // namespace tavro
