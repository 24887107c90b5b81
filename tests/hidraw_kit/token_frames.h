// Request frames sealed with the library's frame code, as reports for a hidraw node.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "exchange/frame_fields.h"
#include "protocol/token_commands.h"

namespace tavro::testing {

inline constexpr std::uint8_t kHandshakeTag = 213;
inline constexpr std::array<std::uint8_t, kFrameNonceSize> kTestNonce = {0xA1, 0xB2, 0xC3, 0xD4};

inline Frame SealedRequest(std::uint8_t tag, std::uint16_t command, std::uint16_t p2,
                           std::span<const std::uint8_t> input, std::uint16_t outputLength,
                           const DeviceKey& key) {
  Frame frame{};
  frame[0] = tag;
  PutLe16(frame, kReqCommand, command);
  PutLe16(frame, kReqP2, p2);
  PutLe16(frame, kReqInputLength, static_cast<std::uint16_t>(input.size()));
  PutLe16(frame, kReqOutputLength, outputLength);
  std::copy(input.begin(), input.end(), frame.begin() + kReqData);
  std::copy(kTestNonce.begin(), kTestNonce.end(), frame.begin() + kFrameNonce);
  SealFrameCrc(frame);
  EncipherFrame(frame, key);
  return frame;
}

inline Frame Handshake() {
  const std::array<std::uint8_t, 16> challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return SealedRequest(kHandshakeTag, kCmdKeyHandshake, 0, challenge, 32, kFixedTransportKey);
}

// The report a client writes: report ID (0 without report IDs), then the frame.
inline std::vector<std::uint8_t> AsReport(const Frame& frame, std::uint8_t reportId = 0) {
  std::vector<std::uint8_t> report = {reportId};
  report.insert(report.end(), frame.begin(), frame.end());
  return report;
}

}  // namespace tavro::testing
