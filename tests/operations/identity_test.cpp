// SPDX-License-Identifier: BSD-2-Clause
// The unique identifier, the indicator, and the two result conventions side by side.
#include <cstring>
#include <string>

#include "../support/hex.h"
#include "crypto/md5.h"
#include "token_bench.h"

namespace tavro::test {
namespace {

// One-shot MD5 over a buffer, through the context's start, update and finish steps.
std::array<std::uint8_t, 16> Md5(const std::uint8_t* data, std::uint32_t size) {
  Md5Context context{};
  std::array<std::uint8_t, 16> digest{};
  Md5Start(context);
  Md5Update(context, data, size);
  Md5Finish(context, digest.data());
  return digest;
}

// The identifier as the software token keeps it: MD5("identity" || secret), serial, zeros.
std::string ExpectedUid(const sim::TokenState& state) {
  // The raw identifier is 32 bytes: the 16-byte digest of the seed, the serial in bytes 16 to 19,
  // and zeros after.
  std::vector<std::uint8_t> seed{'i', 'd', 'e', 'n', 't', 'i', 't', 'y'};
  seed.insert(seed.end(), state.secret.begin(), state.secret.end());
  std::array<std::uint8_t, 32> raw{};
  const auto head = Md5(seed.data(), static_cast<std::uint32_t>(seed.size()));
  std::copy(head.begin(), head.end(), raw.begin());
  // The serial is stored least significant byte first, so 0xCAFE gives FE CA 00 00.
  for (int i = 0; i < 4; ++i) raw[16 + i] = static_cast<std::uint8_t>(state.serial >> (8 * i));
  // The uid is the hex text of the digest of all 32 raw bytes, which is 32 characters.
  const auto digest = Md5(raw.data(), 32);
  return ToHex(digest.data(), digest.size());
}

class Identity : public TokenBench {};

// Two serials give two different uids. Each read is command 3 with no input and 32 bytes of
// output.
TEST_F(Identity, UidIsTheLowercaseDigestOfTheRawIdentifierInExactly33Bytes) {
  Plug(1);
  Plug(0xCAFE);
  const auto handles = FindAll();
  ASSERT_EQ(handles.size(), 2u);
  std::string uids[2];
  for (int i = 0; i < 2; ++i) {
    std::array<char, 40> buffer;
    buffer.fill('#');
    ASSERT_EQ(TavroGetUid(handles[i], buffer.data()), 0);
    // With the buffer pre-filled with '#', byte 32 must be the terminator and byte 33 must stay
    // '#', so exactly 33 bytes are written.
    EXPECT_EQ(buffer[32], '\0');
    EXPECT_EQ(buffer[33], '#');
    uids[i] = buffer.data();
    EXPECT_EQ(uids[i], ExpectedUid(recorders[i]->token->State()));
    const Sent& sent = recorders[i]->sent.back();
    EXPECT_EQ(sent.command, 3);
    EXPECT_EQ(sent.inputLength, 0);
    EXPECT_EQ(sent.outputLength, 32);
  }
  EXPECT_NE(uids[0], uids[1]);
}

TEST_F(Identity, FailedReadLeavesTheBufferAlone) {
  const std::int32_t h = PlugAndFind();
  ClearErrorRecord(h);
  char buffer[33] = "untouched";
  // An unknown handle gives 4 and writes nothing.
  EXPECT_EQ(TavroGetUid(h + 1, buffer), 4);
  EXPECT_STREQ(buffer, "untouched");
}

// Only the low 8 bits of the value are sent, as the single input byte: 0x1FF and -1 both become
// 0xFF, and 0x12345680 becomes 0x80.
TEST_F(Identity, LedSendsTheLowByteOnly) {
  const std::int32_t h = PlugAndFind();
  const struct {
    std::int32_t value;
    std::uint8_t sent;
  } cases[] = {{0, 0}, {1, 1}, {0x1FF, 0xFF}, {-1, 0xFF}, {0x12345680, 0x80}};
  for (const auto& c : cases) {
    ASSERT_EQ(TavroLed(h, c.value), 0) << c.value;
    const Sent& sent = recorders[0]->sent.back();
    EXPECT_EQ(sent.command, 19);
    ASSERT_EQ(sent.input, std::vector<std::uint8_t>{c.sent}) << c.value;
    EXPECT_EQ(recorders[0]->token->State().indicator, c.sent);
  }
}

// A refusal by status word: the stack-result export hands out the status word's code, the
// direct-result export its own step number.
TEST_F(Identity, StatusWordThroughBothConventions) {
  const std::int32_t h = PlugAndFind();
  const struct {
    std::uint16_t status;
    std::int32_t code;
  } cases[] = {{0x8000, 500}, {0x8040, 504}, {0x8C00, 520}, {0x1234, 521}};
  for (const auto& c : cases) {
    recorders[0]->RefuseRequest(0, c.status);
    char uid[33];
    EXPECT_EQ(TavroGetUid(h, uid), c.code) << std::hex << c.status;
    recorders[0]->RefuseRequest(0, c.status);
    std::uint32_t low = 0, high = 0;
    std::array<std::uint32_t, 8> bytes{};
    std::array<std::uint8_t, 32> caps{};
    EXPECT_EQ(TavroGetDevCaps(h, &low, caps.data(), bytes.data(), &high), 1);
    // Clearing the record keeps one case's codes from being in front of the next case's.
    ClearErrorRecord(h);
  }
}

TEST_F(Identity, OlderCodesStayInFrontUntilAnExchange) {
  const std::int32_t h = PlugAndFind();
  ClearErrorRecord(h);
  // h + 5 was never handed out, so the call is refused without an exchange.
  EXPECT_EQ(TavroLed(h + 5, 1), 4);  // 4, 5
  EXPECT_EQ(TavroCheckExist(0), 4);  // 4, 5, 4, 5: the first failure stays in front
  recorders[0]->RefuseRequest(0, 0x8040);
  char uid[33];
  EXPECT_EQ(TavroGetUid(h, uid), 504);  // an exchange starts from an empty record
}

}  // namespace
}  // namespace tavro::test
