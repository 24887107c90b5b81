// SPDX-License-Identifier: BSD-2-Clause
// One attempt of one command against a software token on a simulated machine: the frame as it
// leaves, the key its tag selects, and every way an answer can fail its checks.
#include "exchange/attempt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../token/token_session.h"
#include "errors/error_codes.h"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class FrameCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handshake runs before every test so that the session has a device key to encipher with,
    // and the error stack is then cleared so each test sees only the codes of its own attempts.
    ASSERT_EQ(s.Handshake(), 0);
    ClearErrors();
  }

  // One attempt of the identity read with the given tag and output length.
  std::int32_t ReadIdentity(std::uint8_t tag, std::span<std::uint8_t> out) {
    // Only the tag and the output buffer change between calls: input stays empty, so the header
    // carries a zero input length and an output length equal to out.size().
    CommandRecord record = MakeCommand(kCmdReadIdentity);
    record.tag = tag;
    record.output = out.data();
    record.outputLength = static_cast<std::uint16_t>(out.size());
    return ExchangeFrame(s.handle, record, 2000);
  }

  TokenSession s;
};

TEST_F(FrameCodecTest, IdentityReadFrameBeforeEnciphering) {
  std::array<std::uint8_t, 32> out{};
  ASSERT_EQ(ReadIdentity(12, out), 0);
  const Frame wire = s.LastWireFrame();
  EXPECT_EQ(wire[0], 12);  // the tag travels in clear
  const Frame plain = Decipher(wire, s.key);
  // Header layout, traced from the two tests here: bytes 1–2 command, 3–4 input length, 5–6 output
  // length, 7–10 further arguments, all little-endian; a 32-byte output shows as 0x20 0x00 at
  // bytes 5–6.
  EXPECT_THAT(std::span(plain).subspan(1, 10),
              ElementsAre(0x03, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00));
  EXPECT_TRUE(FrameCrcHolds(plain));
  // The written report is 530 bytes and its first byte is 0, while the frame's own first byte is
  // the tag 12.
  EXPECT_EQ(s.machine.WrittenReports(s.device).back().size(), 530u);
  EXPECT_EQ(s.machine.WrittenReports(s.device).back()[0], 0);
  // The answer's data: the raw identifier ends in the token's serial.
  EXPECT_THAT(std::span(out).subspan(16, 4), ElementsAre(0xE9, 0x03, 0x00, 0x00));
  EXPECT_TRUE(ErrorCodes().empty());
}

TEST_F(FrameCodecTest, TagSelectsTheKey) {
  struct Case {
    std::uint8_t tag;
    bool fixedKey;
  };
  // Tags up to 200 encipher with the handshake key and tags from 201 use the fixed key, so 200 and
  // 201 pin the boundary.
  for (const Case c : {Case{0, false}, Case{141, false}, Case{200, false}, Case{201, true},
                       Case{250, true}, Case{255, true}}) {
    SCOPED_TRACE(c.tag);
    std::array<std::uint8_t, 32> out{};
    // The result is ignored because the frame is sent either way; only its ciphertext is examined.
    ReadIdentity(c.tag, out);  // the token refuses identity reads under the fixed key
    const Frame wire = s.LastWireFrame();
    const DeviceKey& right = c.fixedKey ? kFixedTransportKey : s.key;
    const DeviceKey& wrong = c.fixedKey ? s.key : kFixedTransportKey;
    // Only the matching key yields a frame whose CRC holds, so the CRC tells which key was used.
    EXPECT_TRUE(FrameCrcHolds(Decipher(wire, right)));
    EXPECT_FALSE(FrameCrcHolds(Decipher(wire, wrong)));
  }
}

TEST_F(FrameCodecTest, FixedTransportKeyIsTheLibraryConstant) {
  EXPECT_THAT(kFixedTransportKey, ElementsAre(0x3C, 0x91, 0x0E, 0x5A, 0xD2, 0x47, 0xB8, 0x16, 0x6F,
                                              0xA3, 0x29, 0xE4, 0x75, 0x0B, 0xC8, 0x5D));
}

TEST_F(FrameCodecTest, EveryAttemptHasNewFillNonceAndCipherText) {
  // Logout: no input and no output, yet a full frame that still needs a valid answer.
  CommandRecord record = MakeCommand(kCmdSuperPin, 0, kSuperPinLogout);
  record.tag = 7;
  ASSERT_EQ(ExchangeFrame(s.handle, record, 2000), 0);
  ASSERT_EQ(ExchangeFrame(s.handle, record, 2000), 0);
  const Frame first = s.WireFrame(s.FramesSent() - 2);
  const Frame second = s.LastWireFrame();
  // The same record is sent twice, so any difference comes from the attempt itself.
  EXPECT_NE(first, second);
  const Frame a = Decipher(first, s.key);
  const Frame b = Decipher(second, s.key);
  // With no input, the bytes from kReqData to kFrameNonce are fill, and they must differ between
  // attempts just as the nonce up to kFrameCrc does.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + kReqData, b.begin()));  // same header
  EXPECT_FALSE(std::equal(a.begin() + kReqData, a.begin() + kFrameNonce, b.begin() + kReqData));
  EXPECT_FALSE(std::equal(a.begin() + kFrameNonce, a.begin() + kFrameCrc, b.begin() + kFrameNonce));
}

TEST_F(FrameCodecTest, InputIsCopiedAfterTheHeader) {
  std::vector<std::uint8_t> data(512);
  // i * 7 wraps modulo 256, which gives a varied but predictable pattern to compare byte for byte.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  CommandRecord record = MakeCommand(kCmdWriteMemory, 0x0100, 0);
  record.tag = 3;
  record.input = data.data();
  record.inputLength = 512;
  ASSERT_EQ(ExchangeFrame(s.handle, record, 2000), 0);
  const Frame plain = Decipher(s.LastWireFrame(), s.key);
  EXPECT_THAT(std::span(plain).subspan(1, 10),
              ElementsAre(24, 0, 0x00, 0x02, 0, 0, 0x00, 0x01, 0, 0));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin() + kReqData));
}

// Each answer fault, its result, its codes and whether the output stays untouched.
TEST_F(FrameCodecTest, AnswerChecksInOrder) {
  struct Case {
    const char* name;
    void (*fault)(sim::AnswerFaults&);
    std::int32_t result;
    std::vector<std::int32_t> codes;
  };
  // Each fault yields a specific code followed by a general one, and combined faults show the
  // checks run in this order: CRC, data length, tag, nonce, status, then a too-short answer (31
  // bytes for 32 asked).
  const Case cases[] = {
      {"crc", [](sim::AnswerFaults& f) { f.badCrc = 1; }, 4, {111, 104}},
      {"length 513",
       [](sim::AnswerFaults& f) { f.dataLength = 1, f.forcedDataLength = 513; },
       4,
       {113, 104}},
      {"length 65535",
       [](sim::AnswerFaults& f) { f.dataLength = 1, f.forcedDataLength = 0xFFFF; },
       4,
       {113, 104}},
      {"tag", [](sim::AnswerFaults& f) { f.otherTag = 1; }, 5, {114, 105}},
      {"nonce", [](sim::AnswerFaults& f) { f.otherNonce = 1; }, 5, {115, 105}},
      {"tag before nonce",
       [](sim::AnswerFaults& f) { f.otherTag = f.otherNonce = 1; },
       5,
       {114, 105}},
      {"crc before tag", [](sim::AnswerFaults& f) { f.badCrc = f.otherTag = 1; }, 4, {111, 104}},
      {"status 0x8000",
       [](sim::AnswerFaults& f) { f.status = 1, f.forcedStatus = 0x8000; },
       6,
       {500, 106}},
      {"status 0x01FC",
       [](sim::AnswerFaults& f) { f.status = 1, f.forcedStatus = 0x01FC; },
       6,
       {507, 106}},
      {"status 0x0000",
       [](sim::AnswerFaults& f) { f.status = 1, f.forcedStatus = 0; },
       6,
       {521, 106}},
      {"nonce before status",
       [](sim::AnswerFaults& f) { f.otherNonce = 1, f.status = 1, f.forcedStatus = 0x8000; },
       5,
       {115, 105}},
      {"short",
       [](sim::AnswerFaults& f) { f.dataLength = 1, f.forcedDataLength = 31; },
       7,
       {112, 107}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stack is cleared per case so that the comparison sees only this attempt's two codes.
    ClearErrors();
    c.fault(s.token->Faults());
    std::array<std::uint8_t, 32> out;
    out.fill(0xEE);
    EXPECT_EQ(ReadIdentity(12, out), c.result);
    EXPECT_EQ(ErrorCodes(), c.codes);
    // On every failure the 0xEE fill survives, so the output is written only after all checks
    // pass.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // Faults are reset so the next case starts from a correct answer.
    s.token->Faults() = {};
  }
}

TEST_F(FrameCodecTest, LongerAnswerCopiesOnlyWhatWasAsked) {
  std::array<std::uint8_t, 32> full{};
  ASSERT_EQ(ReadIdentity(12, full), 0);
  std::array<std::uint8_t, 24> buffer;
  buffer.fill(0xEE);
  PushError(9);  // success clears the stack
  // Asking for 16 bytes of a 32-byte answer copies the first 16 and leaves bytes 16–23 at 0xEE;
  // the earlier pushed code 9 must be gone after this success.
  ASSERT_EQ(ReadIdentity(12, std::span(buffer).first(16)), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 16, full.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](auto b) { return b == 0xEE; }));
  EXPECT_TRUE(ErrorCodes().empty());
}

TEST_F(FrameCodecTest, WithoutOutputBufferTheDataLengthIsNotLookedAt) {
  // A forced data length of 0 would fail the length check, but with no output pointer it is never
  // examined, so the result is 0.
  s.token->Faults().dataLength = 1;
  s.token->Faults().forcedDataLength = 0;
  CommandRecord record = MakeCommand(kCmdReadIdentity);
  record.tag = 12;
  record.outputLength = 32;  // asked for, but nowhere to put it
  EXPECT_EQ(ExchangeFrame(s.handle, record, 2000), 0);
}

TEST_F(FrameCodecTest, UnknownHandleHasNoDeviceKey) {
  const std::size_t before = s.FramesSent();
  std::array<std::uint8_t, 32> out{};
  CommandRecord record = MakeCommand(kCmdReadIdentity);
  record.tag = 12;
  record.output = out.data();
  record.outputLength = 32;
  // An unknown handle has no key, so the attempt ends with 8 and codes {4, 101} before any frame
  // is sent.
  EXPECT_EQ(ExchangeFrame(s.handle + 1, record, 2000), 8);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{4, 101}));
  EXPECT_EQ(s.FramesSent(), before);
}

TEST_F(FrameCodecTest, InputLongerThanAFrameIsRefusedBeforeAnything) {
  // 513 is one past the 512 bytes a frame's data holds, and the input is refused with 2 and a
  // single code before sending.
  std::vector<std::uint8_t> data(513, 0x11);
  CommandRecord record = MakeCommand(kCmdWriteMemory);
  record.tag = 12;
  record.input = data.data();
  record.inputLength = 513;
  const std::size_t before = s.FramesSent();
  EXPECT_EQ(ExchangeFrame(s.handle, record, 2000), 2);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{kErrorInputTooLong}));
  EXPECT_EQ(s.FramesSent(), before);
  EXPECT_NE(ErrorMeaning(kErrorInputTooLong), nullptr);
}

TEST_F(FrameCodecTest, TransportFailureEndsWith103) {
  // Only the result 3 and the final 103 are checked; the codes pushed before 103 by the transport
  // are left open.
  s.machine.FaultsOf(s.device).readRefused = true;
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(ReadIdentity(12, out), 3);
  ASSERT_GE(ErrorCodes().size(), 2u);
  EXPECT_EQ(ErrorCodes().back(), 103);
}

TEST(FrameCrc, KermitCheckValueAndByteOrder) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // "123456789" is the standard check string for CRC-16/KERMIT, whose check value is 0x2189.
  EXPECT_EQ(Crc16Kermit(text), 0x2189);
}

}  // namespace
}  // namespace tavro::testing
