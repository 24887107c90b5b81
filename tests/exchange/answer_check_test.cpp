// SPDX-License-Identifier: BSD-2-Clause
// The answer check on its own: no machine, no token. One good answer, then one fault at a time
// (and two at once, to see which check speaks first).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "errors/error_codes.h"
#include "exchange/frame_codec.h"
#include "exchange/frame_fields.h"
#include "exchange/status_words.h"
#include "protocol/token_commands.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;

// The key, nonce and tag are fixed, so every case enciphers and checks against the same values.
constexpr DeviceKey kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<std::uint8_t, kFrameNonceSize> kNonce{0x11, 0x22, 0x33, 0x44};
constexpr std::uint8_t kTag = 42;

// A plain answer to kTag and kNonce: status 0x9000, 8 data bytes 1..8.
Frame GoodAnswer() {
  // Byte 0 carries the tag, and status, data length, eight data bytes and the nonce go in at their
  // field offsets; each case then seals the CRC and enciphers the frame itself.
  Frame f{};
  f[0] = kTag;
  PutLe16(f, kAnsStatus, kStatusSuccess);
  PutLe16(f, kAnsDataLength, 8);
  for (std::uint8_t i = 0; i < 8; ++i) f[kAnsData + i] = static_cast<std::uint8_t>(i + 1);
  std::copy(kNonce.begin(), kNonce.end(), f.begin() + kFrameNonce);
  return f;
}

TEST(AnswerCheck, EachFaultGivesItsCodesInOrderAndLeavesTheOutputAlone) {
  struct Case {
    const char* name;
    std::function<void(Frame&)> fault;
    // When true, the fault goes in before sealing, so the CRC still holds and only the targeted
    // check can fail; the crc case uses false to break the CRC after sealing.
    bool reseal;
    ExchangeResult result;
    std::int32_t check;
    std::int32_t outcome;
  };
  const Case kCases[] = {
      {"good", [](Frame&) {}, true, kExchangeDone, 0, 0},
      {"crc", [](Frame& f) { f[kFrameCrc] ^= 1; }, false, kExchangeInvalidAnswer, 111, 104},
      {"too long",
       [](Frame& f) {
         // Two faults at once, length 513 and a wrong tag; expecting the length codes 113 and 104
         // shows that the length check speaks before the tag check.
         PutLe16(f, kAnsDataLength, 513);
         f[0] = 7;
       },
       true, kExchangeInvalidAnswer, 113, 104},
      {"tag",
       [](Frame& f) {
         // A wrong tag plus a changed nonce byte; the tag codes win, so the tag is checked before
         // the nonce.
         f[0] = 7;
         f[kFrameNonce] = 0;
       },
       true, kExchangeForeignAnswer, 114, 105},
      {"nonce", [](Frame& f) { f[kFrameNonce + 3] ^= 1; }, true, kExchangeForeignAnswer, 115, 105},
      {"status",
       [](Frame& f) {
         // A refusing status with zero data length would also count as short against the 8 bytes
         // expected; the status codes show that status is judged first.
         PutLe16(f, kAnsStatus, 0x8201);
         PutLe16(f, kAnsDataLength, 0);
       },
       true, kExchangeRefused, 510, 106},
      {"short", [](Frame& f) { PutLe16(f, kAnsDataLength, 7); }, true, kExchangeShortAnswer, 112,
       107},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Frame answer = GoodAnswer();
    if (c.reseal) {
      c.fault(answer);
      SealFrameCrc(answer);
    } else {
      SealFrameCrc(answer);
      c.fault(answer);
    }
    EncipherFrame(answer, kKey);

    // The 0xA5 fill makes any write visible; every failing case must leave all eight bytes
    // untouched.
    std::array<std::uint8_t, 8> out{};
    out.fill(0xA5);
    CommandRecord record = MakeCommand(kCmdReadIdentity);
    record.tag = kTag;
    record.output = out.data();
    record.outputLength = 8;
    const AnswerCheck check = CheckAnswer(record, kNonce, kKey, answer);

    EXPECT_EQ(check.result, c.result);
    if (c.result == kExchangeDone) {
      EXPECT_EQ(check.codeCount, 0);
      EXPECT_THAT(out, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
    } else {
      ASSERT_EQ(check.codeCount, 2);
      EXPECT_THAT(check.codes, ElementsAre(c.check, c.outcome));
      EXPECT_THAT(out, ::testing::Each(0xA5));
    }
  }
}

TEST(SealRequest, FieldsNonceAndCrcOverThePaddingThenEnciphered) {
  const std::array<std::uint8_t, 3> input{0xAA, 0xBB, 0xCC};
  CommandRecord record = MakeCommand(kCmdWriteMemory, 0x0102, 0x0304);
  record.tag = kTag;
  record.input = input.data();
  record.inputLength = 3;
  record.outputLength = 0x0506;
  Frame request;
  request.fill(0x5C);  // the padding the attempt draws
  SealRequest(record, kNonce, kKey, request);

  // The tag stays readable in byte 0 after enciphering, so it is checked before deciphering.
  EXPECT_EQ(request[0], kTag);
  DecipherFrame(request, kKey);
  // Read little-endian after deciphering, the fields are 24, 3 (the input length), 0x0506 (the
  // output length), 0x0102 and 0x0304, followed by the three input bytes.
  EXPECT_THAT(std::span(request).subspan(1, 13),
              ElementsAre(24, 0, 3, 0, 0x06, 0x05, 0x02, 0x01, 0x04, 0x03, 0xAA, 0xBB, 0xCC));
  // The byte after the input keeps the 0x5C padding.
  EXPECT_EQ(request[kReqData + 3], 0x5C);
  EXPECT_THAT(std::span(request).subspan(kFrameNonce, 4), ElementsAre(0x11, 0x22, 0x33, 0x44));
  // The CRC must hold over the whole deciphered frame, padding included.
  EXPECT_TRUE(FrameCrcHolds(request));
}

}  // namespace
}  // namespace tavro
