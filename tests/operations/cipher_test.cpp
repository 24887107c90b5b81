// SPDX-License-Identifier: BSD-2-Clause
// The token's cipher service: its key and the chunked cipher commands.
#include <string>

#include "token_bench.h"

namespace tavro::test {
namespace {

// Every test starts from one plugged token that has been found and logged in, with h as its
// handle.
class Cipher : public TokenBench {
 protected:
  void SetUp() override {
    h = PlugAndFind();
    ASSERT_EQ(LogIn(h), 0);
  }
  // The recorder of the first plugged token keeps every command sent to it, so tests read the
  // newest one with sent.back() or a run of them with SentSince(mark).
  Recorder& token() { return *recorders[0]; }
  std::int32_t h = 0;
};

// Each case gives the key text and the bytes expected in front of the zero padding. For example,
// "abc" becomes a, b, c and then 13 zeros, the 20-character text loses its last four characters,
// and "" gives 16 zeros.
TEST_F(Cipher, KeyTextIsCutToSixteenBytesAndZeroPadded) {
  const struct {
    std::string text;
    std::string key;
  } cases[] = {{"abc", "abc"}, {"0123456789ABCDEFGHIJ", "0123456789ABCDEF"}, {"", ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(TavroTriDESSetKey(h, c.text.c_str()), 0);
    const Sent& sent = token().sent.back();
    // The key goes out as command 15 with p1 6 and p2 0, and its 16 bytes are the whole input.
    EXPECT_EQ(sent.command, 15);
    EXPECT_EQ(sent.p1, 6);
    EXPECT_EQ(sent.p2, 0);
    std::vector<std::uint8_t> key(16, 0);
    std::copy(c.key.begin(), c.key.end(), key.begin());
    EXPECT_EQ(sent.input, key);
    // The token's own state must hold the same 16 bytes, not just the command.
    EXPECT_TRUE(std::equal(key.begin(), key.end(), token().token->State().cipherKey.begin()));
  }
}

// A refusal by the token and an unknown handle both give 1.
TEST_F(Cipher, SetKeyFailuresFoldToOne) {
  token().RefuseRequest(0, sim::kSwStoreFailed);
  EXPECT_EQ(TavroTriDESSetKey(h, "abc"), 1);
  EXPECT_EQ(TavroTriDESSetKey(h + 1, "abc"), 1);
}

// The 1032 bytes split as 512 + 512 + 8, so each direction sends exactly three commands.
TEST_F(Cipher, DataIsSentInChunksOf512AndRoundTrips) {
  ASSERT_EQ(TavroTriDESSetKey(h, "sixteen byte key"), 0);
  std::vector<std::uint8_t> plain(1032);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
  auto data = plain;
  // Direction 0 encrypts and 1 decrypts, both in place on data. The decrypt runs on the encrypted
  // bytes, so after both passes data must equal plain again.
  for (std::uint16_t direction : {0, 1}) {
    // Marking the log before each run keeps the three chunk commands of one direction apart from
    // the other direction's.
    const std::size_t mark = token().sent.size();
    const auto run = direction == 0 ? TavroTriDesEncrypt : TavroTriDesDecrypt;
    ASSERT_EQ(run(h, 1032, data.data()), 0);
    const auto sent = token().SentSince(mark);
    ASSERT_EQ(sent.size(), 3u);
    const std::uint16_t lengths[] = {512, 512, 8};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sent[i].command, 20);
      EXPECT_EQ(sent[i].p1, 6);
      // p2 carries the direction, and input and output lengths both equal the chunk size.
      EXPECT_EQ(sent[i].p2, direction);
      EXPECT_EQ(sent[i].inputLength, lengths[i]);
      EXPECT_EQ(sent[i].outputLength, lengths[i]);
    }
    if (direction == 0) {
      // Encryption must have changed the caller's buffer in place.
      EXPECT_NE(data, plain);
      // ECB on the token: the first chunk went out as the caller gave it.
      EXPECT_TRUE(std::equal(sent[0].input.begin(), sent[0].input.end(), plain.begin()));
    }
  }
  EXPECT_EQ(data, plain);
}

// Counts of 12, -8 and 7 are refused with 2, an unknown handle (h + 1) with 4, and 0 succeeds. In
// every case the buffer keeps its 0x42 bytes and no cipher command is sent.
TEST_F(Cipher, RefusalsLeaveTheDataAlone) {
  ASSERT_EQ(TavroTriDESSetKey(h, "k"), 0);
  ClearErrorRecord(h);
  std::vector<std::uint8_t> data(1024, 0x42);
  const auto original = data;
  const std::size_t mark = token().sent.size();
  const struct {
    std::int32_t handleDelta;
    std::int32_t count;
    std::int32_t result;
  } cases[] = {{0, 12, 2}, {0, -8, 2}, {0, 7, 2}, {1, 8, 4}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TavroTriDesEncrypt(h + c.handleDelta, c.count, data.data()), c.result) << c.count;
    EXPECT_EQ(TavroTriDesDecrypt(h + c.handleDelta, c.count, data.data()), c.result) << c.count;
    // Each case starts from an empty error record. The clearing reads are the only commands the
    // final loop allows.
    ClearErrorRecord(h);
  }
  EXPECT_EQ(data, original);
  for (const Sent& s : token().SentSince(mark)) EXPECT_EQ(s.command, 3);  // clearing reads only
}

// Request 1 (the second chunk) is refused, so the call returns 502. The first 512 bytes stay
// encrypted and the rest keep 0x42.
TEST_F(Cipher, AFailingChunkKeepsTheChunksBeforeIt) {
  ASSERT_EQ(TavroTriDESSetKey(h, "k"), 0);
  std::vector<std::uint8_t> data(1024, 0x42);
  token().RefuseRequest(1, sim::kSwBadLength);
  EXPECT_EQ(TavroTriDesEncrypt(h, 1024, data.data()), 502);
  EXPECT_FALSE(std::all_of(data.begin(), data.begin() + 512, [](auto b) { return b == 0x42; }));
  EXPECT_TRUE(std::all_of(data.begin() + 512, data.end(), [](auto b) { return b == 0x42; }));
}

// Encrypting before any key is stored gives 513. Once a key is set, a token that was logged out
// and found again can still encrypt without logging in.
TEST_F(Cipher, NeedsOnlyAnOpenTokenButTheTokenNeedsAKey) {
  std::vector<std::uint8_t> data(8, 1);
  EXPECT_EQ(TavroTriDesEncrypt(h, 8, data.data()), 513);  // no key stored yet
  ASSERT_EQ(TavroTriDESSetKey(h, "k"), 0);
  ASSERT_EQ(TavroLogout(h), 0);
  // Discovery hands out fresh handles, so the old h is not reused here.
  const auto handles = FindAll();  // keyed, not logged in
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(TavroTriDesEncrypt(handles[0], 8, data.data()), 0);
}

}  // namespace
}  // namespace tavro::test
