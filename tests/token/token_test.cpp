// SPDX-License-Identifier: BSD-2-Clause
// The software token through the library's own exchange: every command, its refusals, the
// try counters and the session rules.
#include "token/software_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "token_session.h"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

Bytes Of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(s.Handshake(), 0); }

  std::int32_t Send(std::uint16_t command, std::uint16_t p1, std::uint16_t p2, const Bytes& in,
                    Bytes* out = nullptr) {
    return s.Send(command, p1, p2, in,
                  out ? std::span<std::uint8_t>(*out) : std::span<std::uint8_t>());
  }
  Bytes Read(std::uint16_t command, std::uint16_t p1, std::uint16_t p2, std::size_t n) {
    Bytes out(n, 0xEE);
    EXPECT_EQ(Send(command, p1, p2, {}, &out), 0) << "command " << command;
    return out;
  }
  std::int32_t SuperLogin(const std::string& pin) {
    return Send(kCmdSuperPin, 0, kSuperPinCheck, Of(sim::SuperPinDigestOf(pin)));
  }
  std::int32_t UserLogin(const sim::Key16& credential) {
    return Send(kCmdUserLogin, 0, 0, Of(credential));
  }
  std::int32_t Logout() { return Send(kCmdSuperPin, 0, kSuperPinLogout, {}); }
  Bytes PinBlock(const std::string& pin) {
    Bytes block(32, 0);
    std::memcpy(block.data(), pin.data(), std::min<std::size_t>(pin.size(), 32));
    return block;
  }
  const sim::TokenState& State() { return s.token->State(); }

  TokenSession s;
};

TEST_F(TokenTest, HandshakeGivesTheHostTheTokensSessionKey) {
  EXPECT_TRUE(State().keyed);
  EXPECT_EQ(s.key, State().sessionKey);
  const DeviceKey first = s.key;
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  ASSERT_EQ(s.Handshake(), 0);  // a new session: a new key, no login
  EXPECT_NE(s.key, first);
  EXPECT_FALSE(State().LoggedIn());
  Bytes out(32);
  EXPECT_EQ(Send(kCmdReadIdentity, 0, 0, {}, &out), 0);
}

TEST_F(TokenTest, IdentityInfoAndCapabilities) {
  const Bytes id = Read(kCmdReadIdentity, 0, 0, 32);
  EXPECT_THAT(std::span(id).subspan(16),
              ElementsAre(0xE9, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(Read(kCmdReadIdentity, 0, 0, 32), id);  // the same every time

  EXPECT_THAT(Read(kCmdReadDeviceInfo, 0, kDeviceInfoSelector, 16),
              ElementsAre(0xE9, 0x03, 0, 0, 1, 0, 2, 3, 4, 5, 5, 0, 0x00, 0x10, 0, 0));
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  EXPECT_EQ(Read(kCmdReadDeviceInfo, 0, kDeviceInfoSelector, 16)[11], 1);  // super login flag

  const Bytes caps = Read(kCmdReadCaps, 0, 0, 32);
  EXPECT_THAT(std::span(caps).first(8), ElementsAre(0x00, 0x02, 0x00, 0x10, 4, 0x00, 0x10, 5));
  const std::uint32_t bitmap = caps[8] | caps[9] << 8 | caps[10] << 16 | caps[11] << 24;
  EXPECT_EQ(bitmap,
            (1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 10 |
             1u << 15 | 1u << 16 | 1u << 17 | 1u << 19 | 1u << 20 | 1u << 23 | 1u << 24));
  EXPECT_THAT(std::span(caps).subspan(12, 4), ElementsAre(0xE9, 0x03, 0, 0));
  EXPECT_EQ(std::string(caps.begin() + 16, caps.end()), "Tavro soft token");
}

TEST_F(TokenTest, IndicatorKeepsItsByte) {
  EXPECT_EQ(Send(kCmdIndicator, 0, 0, {0xA5}), 0);
  EXPECT_EQ(State().indicator, 0xA5);
}

TEST_F(TokenTest, PinsCredentialsAndLogins) {
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  ASSERT_EQ(Send(kCmdSetUserPin, 0, 0, PinBlock("4321")), 0);
  const Bytes credential = Read(kCmdReadCredential, 0, 0, 16);
  EXPECT_EQ(credential, Of(sim::CredentialFor(State(), "4321")));
  EXPECT_NE(credential, Of(sim::CredentialFor(State(), sim::kFactoryUserPin)));

  ASSERT_EQ(Logout(), 0);
  EXPECT_FALSE(State().LoggedIn());
  sim::Key16 key{};
  std::copy(credential.begin(), credential.end(), key.begin());
  EXPECT_EQ(UserLogin(key), 0);
  EXPECT_TRUE(State().userLoggedIn);
  EXPECT_EQ(Read(kCmdReadCredential, 0, 0, 16), credential);  // a user may read it
  EXPECT_EQ(Send(kCmdSetSuperPin, 0, 0, Of(sim::SuperPinDigestOf("new"))), 6);  // not a user
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{504, 106}));

  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  ASSERT_EQ(Send(kCmdSetSuperPin, 0, 0, Of(sim::SuperPinDigestOf("new"))), 0);
  ASSERT_EQ(Logout(), 0);
  EXPECT_EQ(SuperLogin(sim::kFactorySuperPin), 6);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{505, 106}));
  EXPECT_EQ(SuperLogin("new"), 0);
  EXPECT_EQ(State().superTriesLeft, sim::kMaxPinTries);  // a right PIN refills
}

TEST_F(TokenTest, FactoryPins) {
  EXPECT_EQ(UserLogin(sim::CredentialFor(State(), sim::kFactoryUserPin)), 0);
  EXPECT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  // The digest is MD5 of the PIN padded to 64 bytes, then 16 zero bytes.
  std::array<std::uint8_t, 64> block{};
  std::memcpy(block.data(), "12345678", 8);
  Md5Context md5;
  Md5Start(md5);
  Md5Update(md5, block.data(), 64);
  std::array<std::uint8_t, 32> digest{};
  Md5Finish(md5, digest.data());
  EXPECT_EQ(State().superPinDigest, digest);
}

TEST_F(TokenTest, RecordsAndMemoryRoundTrip) {
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  const Bytes appId = Pattern(32, 1);
  ASSERT_EQ(Send(kCmdWriteRecord, kRecordAppId, 0, appId), 0);
  EXPECT_EQ(Read(kCmdReadRecord, kRecordAppId, 0, 32), appId);
  for (std::uint16_t record = 1; record <= 4; ++record) {
    SCOPED_TRACE(record);
    const Bytes chunk = Pattern(512, static_cast<std::uint8_t>(record));
    ASSERT_EQ(Send(kCmdWriteRecord, record, 4096 - 512, chunk), 0);
    EXPECT_EQ(Read(kCmdReadRecord, record, 4096 - 512, 512), chunk);
    EXPECT_EQ(Read(kCmdReadRecord, record, 4096 - 513, 1), Bytes{0});
    EXPECT_EQ(Of(State().files[record - 1u]).back(), chunk.back());
  }
  const Bytes mem = Pattern(512, 9);
  ASSERT_EQ(Send(kCmdWriteMemory, 4096 - 512, 0, mem), 0);
  EXPECT_EQ(Read(kCmdReadMemory, 4096 - 512, 0, 512), mem);
  EXPECT_EQ(Send(kCmdWriteMemory, 4096, 0, {}), 0);  // nothing at the very end
  Bytes none;
  EXPECT_EQ(Send(kCmdReadMemory, 4096, 0, {}, &none), 0);
}

TEST_F(TokenTest, CipherIsTwoKeyTripleDesEcbUnderRecordSix) {
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  const Bytes key = Pattern(16, 0x31);
  ASSERT_EQ(Send(kCmdWriteRecord, kRecordCipherKey, 0, key), 0);
  const Bytes plain = Pattern(512, 0x42);
  Bytes enciphered(512);
  ASSERT_EQ(Send(kCmdCipher, kRecordCipherKey, kCipherEncipher, plain, &enciphered), 0);
  Bytes expected = plain;
  TriDesEncryptBlocks(512, key.data(), expected.data());
  EXPECT_EQ(enciphered, expected);
  // ECB: equal blocks give equal cipher blocks.
  Bytes twoBlocks(16, 0x77), out(16);
  ASSERT_EQ(Send(kCmdCipher, kRecordCipherKey, kCipherEncipher, twoBlocks, &out), 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.begin() + 8));
  Bytes back(512);
  ASSERT_EQ(Send(kCmdCipher, kRecordCipherKey, kCipherDecipher, enciphered, &back), 0);
  EXPECT_EQ(back, plain);
}

TEST_F(TokenTest, RefusalsAndTheirStatusWords) {
  struct Case {
    const char* name;
    bool login;
    std::uint16_t command, p1, p2;
    std::size_t in, out;
    std::int32_t code;
  };
  const Case cases[] = {
      {"unknown command", false, 4, 0, 0, 0, 0, 500},
      {"unknown command 25", false, 25, 0, 0, 0, 0, 500},
      {"device info selector 0", false, kCmdReadDeviceInfo, 0, 0, 0, 16, 501},
      {"read cipher key", true, kCmdReadRecord, kRecordCipherKey, 0, 0, 16, 501},
      {"read record 5", false, kCmdReadRecord, 5, 0, 0, 16, 501},
      {"write record 7", true, kCmdWriteRecord, 7, 0, 16, 0, 501},
      {"handshake under the device key", false, kCmdKeyHandshake, 0, 0, 16, 32, 501},
      {"logout p2 2", false, kCmdSuperPin, 0, 2, 0, 0, 501},
      {"cipher with record 5", false, kCmdCipher, 5, 0, 8, 8, 501},
      {"cipher direction 2", false, kCmdCipher, 6, 2, 8, 8, 501},
      {"memory p2", false, kCmdReadMemory, 0, 1, 0, 8, 501},
      {"identity asks 33", false, kCmdReadIdentity, 0, 0, 0, 33, 502},
      {"indicator 2 bytes", false, kCmdIndicator, 0, 0, 2, 0, 502},
      {"pin digest 31 bytes", false, kCmdSuperPin, 0, 0, 31, 0, 502},
      {"credential 15 bytes", false, kCmdUserLogin, 0, 0, 15, 0, 502},
      {"cipher 12 bytes", false, kCmdCipher, 6, 0, 12, 12, 502},
      {"cipher asks more than it gives", false, kCmdCipher, 6, 0, 8, 16, 502},
      {"record read of 0", false, kCmdReadRecord, 1, 0, 0, 0, 502},
      {"record write of 0", false, kCmdWriteRecord, 1, 0, 0, 0, 502},
      {"file end", false, kCmdReadRecord, 1, 4000, 0, 97, 503},
      {"file offset beyond", false, kCmdWriteRecord, 2, 4097, 1, 0, 503},
      {"app id 33", true, kCmdReadRecord, 0, 0, 0, 33, 503},
      {"cipher key 17", true, kCmdWriteRecord, 6, 1, 16, 0, 503},
      {"memory end", false, kCmdReadMemory, 4000, 0, 0, 97, 503},
      {"memory write beyond", false, kCmdWriteMemory, 4096, 0, 1, 0, 503},
      {"app id without login", false, kCmdWriteRecord, 0, 0, 32, 0, 504},
      {"cipher key without login", false, kCmdWriteRecord, 6, 0, 16, 0, 504},
      {"user pin without login", false, kCmdSetUserPin, 0, 0, 32, 0, 504},
      {"credential without login", false, kCmdReadCredential, 0, 0, 0, 16, 504},
      {"super pin without login", false, kCmdSetSuperPin, 0, 0, 32, 0, 504},
      {"cipher before a key", false, kCmdCipher, 6, 0, 8, 8, 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.login ? SuperLogin(sim::kFactorySuperPin) : Logout(), 0);
    const sim::TokenState before = State();
    Bytes out(c.out, 0xEE);
    EXPECT_EQ(Send(c.command, c.p1, c.p2, Pattern(c.in, 3), &out), 6);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{c.code, 106}));
    EXPECT_EQ(before.files, State().files);
    EXPECT_EQ(before.memory, State().memory);
    EXPECT_EQ(before.appId, State().appId);
    EXPECT_EQ(before.cipherKey, State().cipherKey);
  }
}

TEST_F(TokenTest, SuperPinLocksAfterFiveWrongTries) {
  for (int tries = sim::kMaxPinTries - 1; tries >= 1; --tries) {
    EXPECT_EQ(SuperLogin("wrong"), 6);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{505, 106}));
    EXPECT_EQ(State().superTriesLeft, tries);
  }
  EXPECT_EQ(SuperLogin("wrong"), 6);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{506, 106}));
  EXPECT_EQ(SuperLogin(sim::kFactorySuperPin), 6);  // locked: the right PIN too
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{506, 106}));
  EXPECT_TRUE(State().SuperLocked());
  EXPECT_FALSE(State().LoggedIn());
  EXPECT_EQ(Read(kCmdReadDeviceInfo, 0, kDeviceInfoSelector, 16)[11], 4);
}

TEST_F(TokenTest, RightPinRefillsAndWrongTryEndsTheLogin) {
  EXPECT_EQ(SuperLogin("wrong"), 6);
  EXPECT_EQ(SuperLogin("wrong"), 6);
  EXPECT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  EXPECT_EQ(State().superTriesLeft, sim::kMaxPinTries);
  EXPECT_EQ(SuperLogin("wrong"), 6);
  EXPECT_FALSE(State().LoggedIn());
  EXPECT_EQ(Send(kCmdSetUserPin, 0, 0, PinBlock("x")), 6);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{504, 106}));
}

TEST_F(TokenTest, LockedCredentialIsRefilledByANewUserPin) {
  const sim::Key16 wrong{};
  for (int i = 0; i < sim::kMaxPinTries; ++i) EXPECT_EQ(UserLogin(wrong), 6);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{506, 106}));
  EXPECT_EQ(UserLogin(sim::CredentialFor(State(), sim::kFactoryUserPin)), 6);
  EXPECT_TRUE(State().CredentialLocked());
  ASSERT_EQ(SuperLogin(sim::kFactorySuperPin), 0);
  ASSERT_EQ(Send(kCmdSetUserPin, 0, 0, PinBlock("5555")), 0);
  EXPECT_EQ(State().credentialTriesLeft, sim::kMaxPinTries);
  EXPECT_EQ(UserLogin(sim::CredentialFor(State(), "5555")), 0);
}

TEST(TokenSessionRules, DeviceKeyFramesNeedAHandshake) {
  TokenSession s;
  std::array<std::uint8_t, 32> out{};
  SetDeviceKey(s.handle, kFixedTransportKey);  // whatever the host believes, the token has none
  EXPECT_EQ(s.Send(kCmdReadIdentity, 0, 0, {}, out), 6);
  // No session: answered under the transport key, which this host holds as its device key.
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{507, 106}));
  ASSERT_EQ(s.Handshake(), 0);
  const DeviceKey old = s.key;
  ASSERT_EQ(s.Handshake(), 0);
  SetDeviceKey(s.handle, old);  // an earlier session's key no longer fits
  EXPECT_EQ(s.Send(kCmdReadIdentity, 0, 0, {}, out), 4);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{111, 104}));
}

// Frames made by hand, straight into Process: what a token answers to what the host cannot
// produce.
Frame Request(std::uint8_t tag, std::uint16_t command, std::uint16_t inLength,
              std::uint16_t outLength, const DeviceKey& key, bool breakCrc = false,
              std::uint8_t dataFill = 0) {
  Frame f{};
  std::fill_n(f.begin() + kReqData, kMaxCommandData, dataFill);
  f[0] = tag;
  f[1] = static_cast<std::uint8_t>(command);
  f[3] = static_cast<std::uint8_t>(inLength);
  f[4] = static_cast<std::uint8_t>(inLength >> 8);
  f[5] = static_cast<std::uint8_t>(outLength);
  f[6] = static_cast<std::uint8_t>(outLength >> 8);
  f[523] = 0xA1, f[524] = 0xB2, f[525] = 0xC3, f[526] = 0xD4;
  const std::uint16_t crc = Crc16Kermit(std::span<const std::uint8_t>(f.data(), 527));
  f[527] = static_cast<std::uint8_t>(crc ^ (breakCrc ? 1 : 0));
  f[528] = static_cast<std::uint8_t>(crc >> 8);
  TriDesEncryptBlocks(528, key.data(), f.data() + 1);
  return f;
}

TEST(TokenProcess, AnswerLayout) {
  auto token = sim::SoftwareToken::CreateInMemory(5);
  struct Case {
    const char* name;
    Frame request;
    std::uint8_t statusLow, statusHigh;
    std::uint16_t length;
  };
  const Case cases[] = {
      {"handshake", Request(213, kCmdKeyHandshake, 16, 32, kFixedTransportKey), 0x00, 0x90, 32},
      {"bad crc", Request(213, kCmdKeyHandshake, 16, 32, kFixedTransportKey, true), 0x00, 0x82, 0},
      {"input length 513", Request(213, kCmdKeyHandshake, 513, 32, kFixedTransportKey), 0x20, 0x80,
       0},
      {"identity under the fixed key", Request(201, kCmdReadIdentity, 0, 32, kFixedTransportKey),
       0x10, 0x80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame answer = Decipher(token->Process(c.request), kFixedTransportKey);
    EXPECT_TRUE(FrameCrcHolds(answer));
    EXPECT_EQ(answer[0], c.request[0]);
    EXPECT_EQ(answer[1], c.statusLow);
    EXPECT_EQ(answer[2], c.statusHigh);
    EXPECT_EQ(answer[5] | answer[6] << 8, c.length);
    EXPECT_THAT(std::span(answer).subspan(523, 4), ElementsAre(0xA1, 0xB2, 0xC3, 0xD4));
  }
}

// The key a host derives from the token's answer to a handshake with this challenge.
DeviceKey HandshakeKey(sim::SoftwareToken& token, std::uint8_t challengeFill) {
  const Frame answer = Decipher(token.Process(Request(213, kCmdKeyHandshake, 16, 32,
                                                      kFixedTransportKey, false, challengeFill)),
                                kFixedTransportKey);
  DeviceKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(answer[kAnsData + i] - answer[kAnsData + 16 + i] - 1);
  return key;
}

TEST(TokenHandshakeModes, FreshReKeysEveryTimeFixedAnswersAlikePerToken) {
  auto fresh = sim::SoftwareToken::CreateInMemory(5);
  auto fixed = sim::SoftwareToken::CreateInMemory(5);
  auto otherFixed = sim::SoftwareToken::CreateInMemory(6);
  EXPECT_EQ(fresh->HandshakeMode(), sim::Handshake::kFresh);  // unless told otherwise
  fixed->SetHandshakeMode(sim::Handshake::kFixed);
  otherFixed->SetHandshakeMode(sim::Handshake::kFixed);

  const DeviceKey freshFirst = HandshakeKey(*fresh, 1);
  const DeviceKey freshSecond = HandshakeKey(*fresh, 1);  // the same challenge: still a new key
  EXPECT_NE(freshFirst, freshSecond);
  EXPECT_EQ(fresh->State().sessionKey, freshSecond);

  const DeviceKey fixedFirst = HandshakeKey(*fixed, 1);
  EXPECT_EQ(HandshakeKey(*fixed, 2), fixedFirst);  // any challenge, any number of times
  EXPECT_EQ(fixed->State().sessionKey, fixedFirst);
  EXPECT_EQ(fixed->State().handshakes, 2u);
  EXPECT_NE(HandshakeKey(*otherFixed, 1), fixedFirst);  // each token its own
}

TEST(TokenHandshakeModes, FixedHandshakeKeepsTheKeyButEndsTheLogin) {
  TokenSession s;
  s.token->SetHandshakeMode(sim::Handshake::kFixed);
  ASSERT_EQ(s.Handshake(), 0);
  const DeviceKey first = s.key;
  const auto digest = sim::SuperPinDigestOf(sim::kFactorySuperPin);
  ASSERT_EQ(s.Send(kCmdSuperPin, 0, kSuperPinCheck, digest, {}), 0);
  ASSERT_TRUE(s.token->State().superLoggedIn);
  ASSERT_EQ(s.Handshake(), 0);  // another host's discovery, say
  EXPECT_EQ(s.key, first);
  EXPECT_FALSE(s.token->State().LoggedIn());

  s.token->SetHandshakeMode(sim::Handshake::kFresh);
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(s.Send(kCmdReadIdentity, 0, 0, {}, out), 0);  // the key stays until a handshake
  ASSERT_EQ(s.Handshake(), 0);
  EXPECT_NE(s.key, first);
}

TEST(TokenHandshakeModes, NamesRoundTripAndOthersAreRefused) {
  for (auto mode : {sim::Handshake::kFresh, sim::Handshake::kFixed})
    EXPECT_EQ(sim::ParseHandshake(sim::HandshakeName(mode)), mode);
  EXPECT_STREQ(sim::HandshakeName(sim::Handshake::kFixed), "fixed");
  for (const char* word : {"", "Fixed", "fresh ", "random", "fix"})
    EXPECT_EQ(sim::ParseHandshake(word), std::nullopt) << word;
}

TEST(TokenReports, OneAnswerReportPerCommandReport) {
  auto token = sim::SoftwareToken::CreateInMemory(5);
  const Frame request = Request(213, kCmdKeyHandshake, 16, 32, kFixedTransportKey);
  std::vector<std::uint8_t> report(530, 0);
  std::copy(request.begin(), request.end(), report.begin() + 1);
  std::deque<std::vector<std::uint8_t>> input;
  token->OnOutputReport(report, input);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].size(), 530u);
  EXPECT_EQ(input[0][0], 0);
  EXPECT_EQ(input[0][1], 213);

  token->OnOutputReport(std::span(report).first(529), input);  // not a command report
  report[0] = 1;
  token->OnOutputReport(report, input);
  EXPECT_EQ(input.size(), 1u);

  report[0] = 0;
  token->Faults().silent = 1;  // the command runs; its answer is lost
  const std::uint32_t handshakes = token->State().handshakes;
  token->OnOutputReport(report, input);
  EXPECT_EQ(input.size(), 1u);
  EXPECT_EQ(token->State().handshakes, handshakes + 1);
}

}  // namespace
}  // namespace tavro::testing
