// A frame's fields read and written in place: little-endian words at the offsets of
// frame_codec.h, the CRC over the bytes before it, and the cipher over bytes 1 to 528.
// Both ends of the link use them: the software token, and the tests and harnesses that
// build or check frames by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/crc16.h"
#include "crypto/des.h"
#include "exchange/frame_codec.h"

namespace tavro {

inline constexpr int kFrameNonceSize = 4;
inline constexpr int kFrameCipheredBytes = kFrameSize - 1;  // byte 0, the tag, travels clear

inline std::uint16_t GetLe16(const Frame& frame, int offset) {
  return static_cast<std::uint16_t>(frame[static_cast<std::size_t>(offset)] |
                                    frame[static_cast<std::size_t>(offset) + 1] << 8);
}

inline void PutLe16(Frame& frame, int offset, std::uint16_t value) {
  frame[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
  frame[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(value >> 8);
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
