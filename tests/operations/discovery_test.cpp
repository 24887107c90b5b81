// SPDX-License-Identifier: BSD-2-Clause
// Finding tokens, selecting them by application identifier, presence and capabilities.
#include <algorithm>
#include <string>

#include "token_bench.h"

namespace tavro::test {
namespace {

class Discovery : public TokenBench {};

TEST_F(Discovery, NoTokenFindsNothingAndSaysSo) {
  // Leave the record empty first: a token is found, then unplugged.
  const int id = machine.AddDevice(kVendor, kProduct, std::make_shared<Recorder>(5));
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = -1;
  ASSERT_EQ(TavroFindAll(handles.data(), &count), 0);
  ASSERT_EQ(TavroCheckExist(handles[0]), 0);
  machine.Unplug(id);

  count = -1;
  EXPECT_EQ(TavroFind("", handles.data(), &count), 3);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TavroCheckExist(0), 3);  // 3 was the only code: nothing older in front
  count = -1;
  EXPECT_EQ(TavroFindAll(handles.data(), &count), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(Discovery, EveryTokenIsKeyedAndHandlesAreConsecutive) {
  Recorder& first = Plug(11);
  Recorder& second = Plug(22);
  const auto handles = FindAll();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1], handles[0] + 1);
  for (const Recorder* r : {&first, &second}) {
    ASSERT_EQ(r->sent.size(), 2u);  // key handshake, then DeviceInfo
    EXPECT_EQ(r->sent[0].command, 0);
    EXPECT_EQ(r->sent[0].inputLength, 16);
    EXPECT_EQ(r->sent[0].outputLength, 32);
    EXPECT_EQ(r->sent[1].command, 7);
    EXPECT_EQ(r->sent[1].p2, 1);
    EXPECT_TRUE(r->token->State().keyed);
  }
  char uid[33];
  for (std::int32_t h : handles) EXPECT_EQ(TavroGetUid(h, uid), 0);
}

TEST_F(Discovery, EachDiscoveryRefreshesHandlesAndSpendsTheOldOnes) {
  Plug(11);
  const auto old = FindAll();
  const auto fresh = FindAll();
  ASSERT_EQ(fresh.size(), 1u);
  ASSERT_NE(fresh[0], old[0]);  // a new random base
  ClearErrorRecord(fresh[0]);
  EXPECT_EQ(TavroCheckExist(old[0]), 4);
  EXPECT_EQ(TavroCheckExist(fresh[0] + 1), 4);  // never handed out
}

// A token whose handshake (request 0) or information read (request 1) fails is not handed
// out, and its row is closed at once: its node is let go, its handle is spent, and nothing
// more goes to it.
class RefusedInDiscovery : public TokenBench, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedInDiscovery, IsClosedAtOnce) {
  Recorder& refusing = Plug(11);
  Plug(22);
  refusing.RefuseRequest(GetParam(), sim::kSwBadParameter);
  const auto handles = FindAll();
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 1)
      << "the refused token's node is still open";
  const std::size_t mark = refusing.sent.size();
  EXPECT_EQ(TavroCheckExist(handles[0] - 1), 4);  // a spent handle
  EXPECT_NE(TavroCheckSuperPin(handles[0] - 1, sim::kFactorySuperPin), 0);
  std::uint32_t low = 0, high = 0;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  EXPECT_EQ(TavroGetDevCaps(handles[0] - 1, &low, caps.data(), bytes.data(), &high), 1);
  EXPECT_TRUE(refusing.SentSince(mark).empty()) << "a request went to a closed row";
}

INSTANTIATE_TEST_SUITE_P(HandshakeOrInformation, RefusedInDiscovery, ::testing::Values(0, 1));

TEST_F(Discovery, WhenNoneIsAcceptedTheLastFailureComesFirst) {
  Recorder& only = Plug(11);
  only.RefuseRequest(0, sim::kSwBadParameter);  // handshake refused: 501, then 106
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = -1;
  EXPECT_EQ(TavroFindAll(handles.data(), &count), 1);
  EXPECT_EQ(count, 0);
  only.RefuseRequest(0, sim::kSwBadParameter);
  EXPECT_EQ(TavroFind("", handles.data(), &count), 501);
}

TEST_F(Discovery, AtMostThirtyTwoHandles) {
  for (std::uint32_t i = 0; i < 33; ++i) Plug(100 + i);
  std::array<std::int32_t, 33> handles{};
  handles[32] = 0x5A5A5A5A;
  std::int32_t count = -1;
  ASSERT_EQ(TavroFindAll(handles.data(), &count), 0);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(handles[32], 0x5A5A5A5A);
}

// --- Selection by application identifier ------------------------------------------------

class Selection : public TokenBench {
 protected:
  // Plugs one token per identifier ("" leaves the factory field of 32 zero bytes).
  void PlugWithIds(const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) Plug(static_cast<std::uint32_t>(500 + i));
    const auto handles = FindAll();
    ASSERT_EQ(handles.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i].empty()) continue;
      ASSERT_EQ(LogIn(handles[i]), 0);
      ASSERT_EQ(TavroSetAppID(handles[i], ids[i].c_str()), 0);
    }
  }

  // The serials of the tokens TavroFind(text) hands out, and its result.
  std::pair<std::int32_t, std::vector<std::uint32_t>> Find(const std::string& text) {
    std::array<std::int32_t, 32> handles{};
    std::int32_t count = -1;
    const std::int32_t result = TavroFind(text.c_str(), handles.data(), &count);
    std::vector<std::uint32_t> serials;
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint32_t serial = 0, high = 0;
      std::array<std::uint32_t, 8> bytes{};
      std::array<std::uint8_t, 32> caps{};
      EXPECT_EQ(TavroGetDevCaps(handles[i], &serial, caps.data(), bytes.data(), &high), 0);
      serials.push_back(serial);
    }
    return {result, serials};
  }
};

TEST_F(Selection, MatchesTheWholeStoredField) {
  const std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  PlugWithIds({"alpha", "beta", "", "alphabet", long40});
  struct Case {
    std::string text;
    std::vector<std::uint32_t> serials;
  };
  const Case cases[] = {
      {"alpha", {500}},  // "alphabet" begins with it but is rejected
      {"beta", {501}},
      {"", {502}},  // only the field of 32 zero bytes
      {"alphabet", {503}},
      {long40, {504}},  // cut to 32 both when stored and when compared
      {long40.substr(0, 32), {504}},
      {long40.substr(0, 31), {}},
      {"ALPHA", {}},
  };
  for (const Case& c : cases) {
    const auto [result, serials] = Find(c.text);
    EXPECT_EQ(serials, c.serials) << c.text;
    EXPECT_EQ(result, c.serials.empty() ? 3 : 0) << c.text;
  }
}

TEST_F(Selection, RejectedTokensAreClosedAtOnce) {
  PlugWithIds({"mine", "theirs"});
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 0;
  ASSERT_EQ(TavroFind("mine", handles.data(), &count), 0);
  ASSERT_EQ(count, 1);
  ClearErrorRecord(handles[0]);
  EXPECT_EQ(TavroCheckExist(handles[0] + 1), 4);  // the other token's row is closed
  char text[33];
  ASSERT_EQ(TavroGetAppID(handles[0], text), 0);
  EXPECT_STREQ(text, "mine");
}

// A token whose identifier cannot be read is not handed out either, and is closed as well.
TEST_F(Selection, TokensWhoseIdentifierCannotBeReadAreClosedAtOnce) {
  PlugWithIds({"mine", "mine"});
  recorders[0]->RefuseRequest(2, sim::kSwBadParameter);  // handshake, information, identifier
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 0;
  ASSERT_EQ(TavroFind("mine", handles.data(), &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(machine.OpenHandleCount(sim::HandleKind::kDevice), 1);
  ClearErrorRecord(handles[0]);
  EXPECT_EQ(TavroCheckExist(handles[0] - 1), 4);
}

TEST_F(Selection, NoMatchGivesThreeWhateverCameBefore) {
  PlugWithIds({"theirs"});
  EXPECT_EQ(TavroCheckExist(0), 4);  // leaves 4 and 5 behind
  EXPECT_EQ(Find("mine").first, 3);
}

// --- Presence and capabilities ---------------------------------------------------------

class Capabilities : public TokenBench {};

TEST_F(Capabilities, InformationAndCapsAreLaidOutByteForByte) {
  const std::int32_t h = PlugAndFind(0x0A0B0C0D);
  std::uint32_t low = 0, high = 0;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  ASSERT_EQ(TavroGetDevCaps(h, &low, caps.data(), bytes.data(), &high), 0);
  EXPECT_EQ(low, 0x0A0B0C0Du);
  const std::array<std::uint32_t, 8> expected{1, 0, 2, 3, 4, sim::kMaxPinTries, sim::kMaxPinTries,
                                              0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(high, sim::kMemorySize);
  EXPECT_EQ(caps[0] | caps[1] << 8, 512);
  EXPECT_EQ(caps[12] | caps[13] << 8 | caps[14] << 16 | caps[15] << 24, 0x0A0B0C0D);
  EXPECT_EQ(std::string(caps.begin() + 16, caps.end()), "Tavro soft token");
  EXPECT_EQ(recorders[0]->sent.back().command, 17);
}

TEST_F(Capabilities, CapsFailureStillWritesTheInformation) {
  const std::int32_t h = PlugAndFind(77);
  recorders[0]->RefuseRequest(1, sim::kSwBadParameter);  // DeviceInfo passes, caps refused
  std::uint32_t low = 0, high = 0;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  caps.fill(0xEE);
  EXPECT_EQ(TavroGetDevCaps(h, &low, caps.data(), bytes.data(), &high), 2);
  EXPECT_EQ(low, 77u);
  EXPECT_EQ(high, sim::kMemorySize);
  EXPECT_EQ(bytes[0], 1u);
  EXPECT_TRUE(std::all_of(caps.begin(), caps.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST_F(Capabilities, UnknownHandleWritesNothing) {
  const std::int32_t h = PlugAndFind();
  std::uint32_t low = 9, high = 9;
  std::array<std::uint32_t, 8> bytes{};
  std::array<std::uint8_t, 32> caps{};
  EXPECT_EQ(TavroGetDevCaps(h + 1, &low, caps.data(), bytes.data(), &high), 1);
  EXPECT_EQ(low, 9u);
  EXPECT_EQ(high, 9u);
}

TEST_F(Capabilities, CheckExistFollowsTheToken) {
  const std::int32_t h = PlugAndFind();
  EXPECT_EQ(TavroCheckExist(h), 0);
  EXPECT_EQ(recorders[0]->sent.back().command, 3);
  machine.Unplug(recorders[0]->id);
  EXPECT_NE(TavroCheckExist(h), 0);
}

}  // namespace
}  // namespace tavro::test
