// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes straight into the answer check: no machine, no token, no transport.
//
// Input: a control byte, the record's output length (2 bytes, LE), then the plain answer (short
// input padded with 0). Control bit 0 seals the answer (CRC fixed, then enciphered under the key)
// so that the checks past the CRC run; bit 1 echoes the request's tag and nonce into it; bit 2
// uses a fixed-key tag; bit 3 gives the record an output buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "errors/error_codes.h"
#include "exchange/frame_codec.h"
#include "exchange/frame_fields.h"
#include "exchange/status_words.h"
#include "fuzz_check.h"
#include "protocol/token_commands.h"

namespace {

using namespace tavro;

constexpr DeviceKey kDeviceKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr std::array<std::uint8_t, kFrameNonceSize> kNonce{0xA1, 0xB2, 0xC3, 0xD4};

// The second code each result pushes, after the one naming the check.
std::int32_t OutcomeCode(ExchangeResult result) {
  switch (result) {
    case kExchangeInvalidAnswer: return kErrorInvalidAnswer;
    case kExchangeForeignAnswer: return kErrorForeignAnswer;
    case kExchangeRefused: return kErrorTokenRefused;
    case kExchangeShortAnswer: return kErrorShortAnswer;
    default: return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  const std::uint16_t outputLength = LoadLe16(data + 1);
  const bool sealed = (control & 1) != 0, echoed = (control & 2) != 0;
  const bool withOutput = (control & 8) != 0;

  CommandRecord record = MakeCommand(kCmdReadIdentity);
  record.tag = (control & 4) ? 213 : 12;
  const DeviceKey& key = record.tag >= kFirstFixedKeyTag ? kFixedTransportKey : kDeviceKey;
  // Exactly as long as asked, so that a write beyond it is caught; 0xA5 to see it untouched.
  std::vector<std::uint8_t> output(withOutput ? outputLength : 0, 0xA5);
  record.output = withOutput ? output.data() : nullptr;
  record.outputLength = outputLength;

  Frame plain{};
  std::memcpy(plain.data(), data + 3, std::min(size - 3, plain.size()));
  if (echoed) {
    plain[0] = record.tag;
    std::copy(kNonce.begin(), kNonce.end(), plain.begin() + kFrameNonce);
  }
  Frame answer = plain;
  if (sealed) {
    SealFrameCrc(answer);
    plain = answer;
    EncipherFrame(answer, key);
  }

  const AnswerCheck check = CheckAnswer(record, kNonce, key, answer);

  if (check.result == kExchangeDone) {
    CHECK(check.codeCount == 0);
    if (sealed) {
      for (std::size_t i = 0; i < output.size(); ++i) CHECK(output[i] == plain[kAnsData + i]);
    }
  } else {
    CHECK(check.codeCount == 2);
    CHECK(check.codes[1] == OutcomeCode(check.result));
    CHECK(ErrorMeaning(check.codes[0]) != nullptr);
    for (std::uint8_t b : output) CHECK(b == 0xA5);
  }
  if (sealed) {
    // The checks in their order decide a sealed answer completely.
    const std::uint16_t dataLength = GetLe16(plain, kAnsDataLength);
    const std::uint16_t status = GetLe16(plain, kAnsStatus);
    const bool foreign = plain[0] != record.tag ||
                         !std::equal(kNonce.begin(), kNonce.end(), plain.begin() + kFrameNonce);
    if (dataLength > kMaxCommandData) {
      CHECK(check.codes[0] == kErrorAnswerTooLong);
    } else if (foreign) {
      CHECK(check.result == kExchangeForeignAnswer);
    } else if (status != kStatusSuccess) {
      CHECK(check.result == kExchangeRefused && check.codes[0] == StatusWordCode(status));
    } else if (withOutput && dataLength < outputLength) {
      CHECK(check.codes[0] == kErrorAnswerDataShort);
    } else {
      CHECK(check.result == kExchangeDone);
    }
  }
  return 0;
}
