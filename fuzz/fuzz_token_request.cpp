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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "crypto/crc16.h"
#include "crypto/des.h"
#include "token/software_token.h"

namespace {

using namespace tavro;
using sim::Frame;

// A broken promise: say which, then abort so that the fuzzer keeps the input.
#define CHECK(condition)                                                    \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

std::uint16_t Le16(const Frame& f, int at) {
  return static_cast<std::uint16_t>(f[static_cast<std::size_t>(at)] |
                                    f[static_cast<std::size_t>(at) + 1] << 8);
}

bool CrcHolds(const Frame& f) {
  return Crc16Kermit(std::span<const std::uint8_t>(f.data(), 527)) == Le16(f, 527);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto token = sim::SoftwareToken::CreateInMemory(0x5EED);
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t length = std::min<std::size_t>({std::size_t{data[at + 1]} * 4 + 16,
                                                      size - at - 2, 529});
    const std::uint8_t* bytes = data + at + 2;
    at += 2 + length;

    const sim::TokenState& state = token->State();
    Frame request{};
    std::memcpy(request.data(), bytes, length);
    const bool fixedKey = request[0] >= 201;
    const sim::Key16 key =
        (fixedKey || !state.keyed) ? kFixedTransportKey : state.sessionKey;
    if (control & 0x80) {
      const std::uint16_t crc = Crc16Kermit(std::span<const std::uint8_t>(request.data(), 527));
      request[527] = static_cast<std::uint8_t>(crc);
      request[528] = static_cast<std::uint8_t>(crc >> 8);
      TriDesEncryptBlocks(528, key.data(), request.data() + 1);
    }
    Frame plainRequest = request;
    TriDesDecryptBlocks(528, key.data(), plainRequest.data() + 1);

    const Frame wire = token->Process(request);
    Frame answer = wire;
    TriDesDecryptBlocks(528, key.data(), answer.data() + 1);
    // Whatever came in: one answer under the same key, with a sound CRC, the tag and nonce
    // echoed, at most 512 data bytes, and none on a refusal.
    CHECK(CrcHolds(answer));
    CHECK(answer[0] == request[0]);
    CHECK(std::memcmp(answer.data() + 523, plainRequest.data() + 523, 4) == 0);
    const std::uint16_t status = Le16(answer, 1);
    const std::uint16_t dataLength = Le16(answer, 5);
    CHECK(dataLength <= 512);
    if (status != 0x9000) CHECK(dataLength == 0);
    // No more than asked for, except where the answer's size is fixed (at most 32 bytes) or
    // is the size of the input (the cipher gives back as much as it gets).
    if (status == 0x9000)
      CHECK(dataLength <= std::max({Le16(plainRequest, 5), Le16(plainRequest, 3), std::uint16_t{32}}));
    CHECK(state.superTriesLeft <= sim::kMaxPinTries);
    CHECK(state.credentialTriesLeft <= sim::kMaxPinTries);

    // The same request as a report of its own length: at most one answer report.
    std::vector<std::uint8_t> report(bytes, bytes + length);
    std::deque<std::vector<std::uint8_t>> input;
    token->OnOutputReport(report, input);
    CHECK(input.size() <= 1);
    if (!input.empty()) CHECK(input.front().size() == 530);
  }
  return 0;
}
