// SPDX-License-Identifier: BSD-2-Clause
// Hostile request frames reaching the software token.
//
// Input: a sequence of requests, each a control byte, a length byte L and then the request's
// first min(4L + 16, 529, rest) bytes (the remainder of the frame is zero). Control bit 7
// clear: the bytes are the frame as it travels. Bit 7 set: they are the plain frame, sealed
// here with a correct CRC under the key the tag selects (the session key once a handshake has
// run), so that the command handlers run.
// A fresh token per input keeps runs repeatable.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "exchange/frame_fields.h"
#include "fuzz_check.h"
#include "token/software_token.h"

namespace {

using namespace tavro;
using sim::Frame;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto token = sim::SoftwareToken::CreateInMemory(0x5EED);
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t length = std::min<std::size_t>(
        {std::size_t{data[at + 1]} * 4 + 16, size - at - 2, std::size_t{kFrameSize}});
    const std::uint8_t* bytes = data + at + 2;
    at += 2 + length;

    const sim::TokenState& state = token->State();
    Frame request{};
    std::memcpy(request.data(), bytes, length);
    const bool fixedKey = request[0] >= kFirstFixedKeyTag;
    const sim::Key16 key = (fixedKey || !state.keyed) ? kFixedTransportKey : state.sessionKey;
    if (control & 0x80) {
      SealFrameCrc(request);
      EncipherFrame(request, key);
    }
    Frame plainRequest = request;
    DecipherFrame(plainRequest, key);

    const Frame wire = token->Process(request);
    Frame answer = wire;
    DecipherFrame(answer, key);
    // Whatever came in: one answer under the same key, with a sound CRC, the tag and nonce
    // echoed, at most 512 data bytes, and none on a refusal.
    CHECK(FrameCrcHolds(answer));
    CHECK(answer[0] == request[0]);
    CHECK(std::memcmp(answer.data() + kFrameNonce, plainRequest.data() + kFrameNonce,
                      kFrameNonceSize) == 0);
    const std::uint16_t status = GetLe16(answer, kAnsStatus);
    const std::uint16_t dataLength = GetLe16(answer, kAnsDataLength);
    CHECK(dataLength <= kMaxCommandData);
    if (status != sim::kSwSuccess) CHECK(dataLength == 0);
    // No more than asked for, except where the answer's size is fixed (at most 32 bytes) or
    // is the size of the input (the cipher gives back as much as it gets).
    if (status == sim::kSwSuccess)
      CHECK(dataLength <= std::max({GetLe16(plainRequest, kReqOutputLength),
                                    GetLe16(plainRequest, kReqInputLength), std::uint16_t{32}}));
    CHECK(state.superTriesLeft <= sim::kMaxPinTries);
    CHECK(state.credentialTriesLeft <= sim::kMaxPinTries);

    // The same request as a report of its own length: at most one answer report.
    std::vector<std::uint8_t> report(bytes, bytes + length);
    std::deque<std::vector<std::uint8_t>> input;
    token->OnOutputReport(report, input);
    CHECK(input.size() <= 1);
    if (!input.empty()) CHECK(input.front().size() == kFrameSize + 1);
  }
  return 0;
}
