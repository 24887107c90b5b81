// SPDX-License-Identifier: BSD-2-Clause
// Requests sealed and answers checked by the library's frame codec, as reports for a hidraw
// node.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "exchange/frame_codec.h"
#include "protocol/token_commands.h"

namespace tavro::testing {

inline constexpr std::uint8_t kHandshakeTag = 213;
inline constexpr std::array<std::uint8_t, kFrameNonceSize> kTestNonce = {0xA1, 0xB2, 0xC3, 0xD4};
inline constexpr std::array<std::uint8_t, 16> kTestChallenge = {1, 2,  3,  4,  5,  6,  7,  8,
                                                                9, 10, 11, 12, 13, 14, 15, 16};

inline CommandRecord HandshakeRecord(std::span<std::uint8_t, 32> answer) {
  CommandRecord record = MakeCommand(kCmdKeyHandshake);
  record.tag = kHandshakeTag;
  record.input = kTestChallenge.data();
  record.inputLength = kTestChallenge.size();
  record.output = answer.data();
  record.outputLength = 32;
  return record;
}

inline Frame Sealed(const CommandRecord& record, const DeviceKey& key) {
  Frame frame{};
  SealRequest(record, kTestNonce, key, frame);
  return frame;
}

inline Frame Handshake() {
  std::array<std::uint8_t, 32> answer{};
  return Sealed(HandshakeRecord(answer), kFixedTransportKey);
}

// The report a client writes: report ID (0 without report IDs), then the frame.
inline std::vector<std::uint8_t> AsReport(const Frame& frame, std::uint8_t reportId = 0) {
  std::vector<std::uint8_t> report = {reportId};
  report.insert(report.end(), frame.begin(), frame.end());
  return report;
}

}  // namespace tavro::testing
