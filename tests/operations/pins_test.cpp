// SPDX-License-Identifier: BSD-2-Clause
// Logging in and out, and changing both PINs.
#include <string>

#include "token_bench.h"
#include "transport/handle_table.h"

namespace tavro::test {
namespace {

class Pins : public TokenBench {
 protected:
  void SetUp() override { h = PlugAndFind(); }
  Recorder& token() { return *recorders[0]; }
  const sim::TokenState& state() { return token().token->State(); }

  // Sets the user PIN (logged in by super PIN) and returns the credential words.
  std::array<std::uint32_t, 4> UserCredential(const std::string& pin) {
    std::array<std::uint32_t, 4> w{};
    EXPECT_EQ(LogIn(h), 0);
    EXPECT_EQ(TavroSetUserPin(h, pin.c_str(), &w[0], &w[1], &w[2], &w[3]), 0);
    return w;
  }

  std::int32_t h = 0;
};

std::vector<std::uint8_t> Digest(const std::string& pin) {
  const auto d = sim::SuperPinDigestOf(pin);
  return {d.begin(), d.end()};
}

TEST_F(Pins, SuperPinIsSentAsTheDigestOfItsPaddedBlock) {
  for (const std::string& pin : {std::string(), std::string("12345678"), std::string(64, 'p')}) {
    ASSERT_EQ(LogIn(h), 0);
    const std::size_t mark = token().sent.size();
    ASSERT_EQ(TavroSetSuperPin(h, pin.c_str()), 0) << pin.size();
    const auto sent = token().SentSince(mark);
    ASSERT_EQ(sent.size(), 2u);  // the change, then the identity read
    EXPECT_EQ(sent[0].command, 1);
    EXPECT_EQ(sent[0].input, Digest(pin));
    EXPECT_EQ(sent[1].command, 3);
    EXPECT_EQ(TavroCheckSuperPin(h, pin.c_str()), 0);  // keyed already: only the check goes
    EXPECT_EQ(token().sent.back().command, 2);
    EXPECT_EQ(token().sent.back().p2, 0);
    EXPECT_EQ(token().sent.back().input, Digest(pin));
    EXPECT_EQ(token().sent.size(), mark + 3);
    // Put the factory PIN back for the next round.
    ASSERT_EQ(TavroSetSuperPin(h, sim::kFactorySuperPin), 0);
  }
}

TEST_F(Pins, SuperPinOfSixtyFiveBytesIsRefusedBeforeAnythingIsSent) {
  const std::string tooLong(65, 'p');
  ASSERT_EQ(LogIn(h), 0);
  ClearErrorRecord(h);
  const std::size_t mark = token().sent.size();
  EXPECT_EQ(TavroCheckSuperPin(h, tooLong.c_str()), 1);
  EXPECT_EQ(TavroSetSuperPin(h, tooLong.c_str()), 1);
  EXPECT_EQ(token().sent.size(), mark);
  EXPECT_EQ(TavroCheckExist(0), 2);  // code 2 went first
}

TEST_F(Pins, CheckSuperPinResults) {
  ClearErrorRecord(h);
  EXPECT_EQ(TavroCheckSuperPin(h, "wrong"), 6);  // refused by status word
  EXPECT_EQ(state().superTriesLeft, sim::kMaxPinTries - 1);
  EXPECT_EQ(TavroCheckSuperPin(h + 1, sim::kFactorySuperPin), 3);  // no handshake possible
  EXPECT_EQ(TavroCheckSuperPin(h, sim::kFactorySuperPin), 0);
}

TEST_F(Pins, ChangesNeedALogin) {
  std::array<std::uint32_t, 4> w{7, 7, 7, 7};
  const std::size_t mark = token().sent.size();
  EXPECT_EQ(TavroSetSuperPin(h, "new"), 2);
  EXPECT_EQ(TavroSetUserPin(h, "new", &w[0], &w[1], &w[2], &w[3]), 1);
  EXPECT_EQ(TavroSetAppID(h, "app"), 1);
  EXPECT_EQ(TavroTriDESSetKey(h, "key"), 1);
  EXPECT_EQ(token().sent.size(), mark);
  EXPECT_EQ(w, (std::array<std::uint32_t, 4>{7, 7, 7, 7}));
  // An unknown handle gives each its own failure result.
  EXPECT_EQ(TavroSetSuperPin(h + 1, "new"), 2);
  EXPECT_EQ(TavroSetUserPin(h + 1, "new", &w[0], &w[1], &w[2], &w[3]), 1);
}

TEST_F(Pins, UserPinBlockIsCutToThirtyTwoBytesAndTheCredentialRoundTrips) {
  const std::string pin40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const struct {
    std::string pin;
    std::string block;
  } cases[] = {{"", ""}, {"4321", "4321"}, {pin40, pin40.substr(0, 32)}};
  for (const auto& c : cases) {
    const std::size_t mark = token().sent.size();
    const auto w = UserCredential(c.pin);
    const auto sent = token().SentSince(mark);
    ASSERT_EQ(sent.size(), 3u);  // super PIN check, set user PIN, read credential
    EXPECT_EQ(sent[1].command, 5);
    std::vector<std::uint8_t> block(32, 0);
    std::copy(c.block.begin(), c.block.end(), block.begin());
    EXPECT_EQ(sent[1].input, block);
    EXPECT_EQ(sent[2].command, 6);
    EXPECT_EQ(sent[2].outputLength, 16);
    // Little-endian words of the 16 bytes the token answered.
    const auto credential = sim::CredentialFor(state(), c.pin);
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t word = credential[4 * k] | credential[4 * k + 1] << 8 |
                                 credential[4 * k + 2] << 16 |
                                 static_cast<std::uint32_t>(credential[4 * k + 3]) << 24;
      EXPECT_EQ(w[k], word);
    }
    ASSERT_EQ(TavroLogin(h, w[0], w[1], w[2], w[3]), 0);
    EXPECT_EQ(token().sent.back().command, 10);
    EXPECT_EQ(token().sent.back().input,
              std::vector<std::uint8_t>(credential.begin(), credential.end()));
    EXPECT_TRUE(state().userLoggedIn);
  }
}

TEST_F(Pins, FailedLoginDropsALoggedInTokenToKeyed) {
  const auto w = UserCredential("4321");
  ASSERT_EQ(TavroLogin(h, w[0], w[1], w[2], w[3]), 0);
  EXPECT_EQ(TavroLogin(h, w[0] ^ 1, w[1], w[2], w[3]), 505);  // wrong credential
  std::array<std::uint32_t, 4> out{};
  const std::size_t mark = token().sent.size();
  EXPECT_EQ(TavroSetUserPin(h, "x", &out[0], &out[1], &out[2], &out[3]), 1);
  EXPECT_EQ(token().sent.size(), mark);  // refused by the library, not by the token
  ASSERT_EQ(TavroLogin(h, w[0], w[1], w[2], w[3]), 0);
  EXPECT_EQ(TavroSetUserPin(h, "x", &out[0], &out[1], &out[2], &out[3]), 0);
}

TEST_F(Pins, FailedCredentialReadLeavesTheOutputsAlone) {
  ASSERT_EQ(LogIn(h), 0);
  std::array<std::uint32_t, 4> w{9, 9, 9, 9};
  token().RefuseRequest(1, 0x8010);  // set user PIN passes, the credential read is refused
  EXPECT_EQ(TavroSetUserPin(h, "5678", &w[0], &w[1], &w[2], &w[3]), 1);
  EXPECT_EQ(w, (std::array<std::uint32_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(state().credential, sim::CredentialFor(state(), "5678"));  // the PIN did change
}

TEST_F(Pins, SuperPinChangeReportsAFailedIdentityReadAfterIt) {
  ASSERT_EQ(LogIn(h), 0);
  token().RefuseRequest(1, 0x8010);
  EXPECT_EQ(TavroSetSuperPin(h, "abc"), 4);
  EXPECT_EQ(state().superPinDigest, sim::SuperPinDigestOf("abc"));
  EXPECT_EQ(TavroCheckSuperPin(h, "abc"), 0);
}

TEST_F(Pins, LogoutClosesTheTokenAndSpendsItsHandle) {
  ASSERT_EQ(LogIn(h), 0);
  token().RefuseRequest(0, 0x8010);
  EXPECT_EQ(TavroLogout(h), 501);
  ClearErrorRecord(h);  // a failed logout leaves the token usable
  EXPECT_EQ(TavroLogout(h), 0);
  EXPECT_EQ(token().sent.back().command, 2);
  EXPECT_EQ(token().sent.back().p2, 1);
  EXPECT_FALSE(state().LoggedIn());
  const std::size_t mark = token().sent.size();
  char uid[33];
  EXPECT_EQ(TavroGetUid(h, uid), 4);
  EXPECT_EQ(TavroLogout(h), 4);
  EXPECT_EQ(token().sent.size(), mark);
  EXPECT_EQ(FindAll().size(), 1u);  // found again under a fresh handle
}

// The per-device key agreed at discovery does not outlive the logout that closes the token.
TEST_F(Pins, LogoutWipesTheKeyAgreedWithTheToken) {
  ASSERT_EQ(LogIn(h), 0);
  const DeviceKey* key = GetDeviceKey(h);  // the row's own storage
  ASSERT_NE(key, nullptr);
  ASSERT_NE(*key, DeviceKey{});
  ASSERT_EQ(TavroLogout(h), 0);
  EXPECT_EQ(*key, DeviceKey{});
}

}  // namespace
}  // namespace tavro::test
