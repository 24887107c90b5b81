// SPDX-License-Identifier: BSD-2-Clause
// The exchange around the attempts: tags from the local time, the retry rule and the lock.
#include "exchange/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "../token/token_session.h"
#include "errors/error_codes.h"

namespace tavro::testing {
namespace {

// A global, so the captureless lambda at 251 can return it; each case sets it before calling the
// tag functions.
os::LocalTime g_fixedTime{};

// The ops live in a member, so the pointer handed to InstallOs stays valid for the object's
// lifetime; the destructor installs null when it goes out of scope.
class FixedTimeOs {
 public:
  FixedTimeOs() : ops_(os::NativeOs()) {
    ops_.localTime = [] { return g_fixedTime; };
    os::InstallOs(&ops_);
  }
  ~FixedTimeOs() { os::InstallOs(nullptr); }

 private:
  os::Ops ops_;
};

TEST(ExchangeTags, FromHourMinuteSecond) {
  struct Case {
    os::LocalTime time;
    std::uint8_t deviceTag;
    std::uint8_t fixedTag;
  };
  FixedTimeOs fixed;
  // Every expected pair fits a device tag of hour+minute+second and a fixed tag of 201 plus that
  // sum mod 50: 23+59+59 gives 141, and 201+41 gives 242.
  for (const Case c : {Case{{0, 0, 0}, 0, 201}, Case{{23, 59, 59}, 141, 242},
                       Case{{12, 34, 4}, 50, 201}, Case{{0, 0, 49}, 49, 250}}) {
    g_fixedTime = c.time;
    SCOPED_TRACE(static_cast<int>(c.deviceTag));
    EXPECT_EQ(DeviceKeyTag(), c.deviceTag);
    EXPECT_EQ(FixedKeyTag(), c.fixedTag);
  }
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Every test body runs after a successful handshake; a failed handshake stops the test before
  // its body.
  void SetUp() override { ASSERT_EQ(s.Handshake(), 0); }

  std::int32_t ReadIdentity() { return s.Send(kCmdReadIdentity, 0, 0, {}, out); }
  // Counts the frames sent since a snapshot taken before the call under test.
  std::size_t Attempts(std::size_t before) const { return s.FramesSent() - before; }

  TokenSession s;
  std::array<std::uint8_t, 32> out{};
};

TEST_F(ExchangeTest, SendStampsTheTagOnEveryAttempt) {
  // At 23:59:59 the device tag is 141; two bad CRCs force three attempts, and byte 0 of each wire
  // frame must carry that same tag.
  s.machine.SetLocalTime({23, 59, 59});
  s.token->Faults().badCrc = 2;
  CommandRecord record = MakeCommand(kCmdReadIdentity);
  record.output = out.data();
  record.outputLength = 32;
  const std::size_t before = s.FramesSent();
  ASSERT_EQ(SendWithDeviceTag(record, s.handle), 0);
  EXPECT_EQ(record.tag, 141);
  ASSERT_EQ(Attempts(before), 3u);
  for (std::size_t i = before; i < s.FramesSent(); ++i) EXPECT_EQ(s.WireFrame(i)[0], 141);
}

TEST_F(ExchangeTest, CrcFaultsAreRetriedThreeTimesWithNewNonces) {
  // Five bad CRCs outlast the three attempts, so the call returns 4, and the stack holds one pair
  // of codes rather than one per attempt.
  s.token->Faults().badCrc = 5;
  const std::size_t before = s.FramesSent();
  EXPECT_EQ(ReadIdentity(), 4);
  ASSERT_EQ(Attempts(before), 3u);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{111, 104}));
  std::set<std::vector<std::uint8_t>> nonces;
  for (std::size_t i = before; i < s.FramesSent(); ++i) {
    // Deciphering each wire frame with the session key exposes the bytes from kFrameNonce up to
    // kFrameCrc; three distinct values show that every retry draws a fresh nonce.
    const Frame plain = Decipher(s.WireFrame(i), s.key);
    nonces.insert({plain.begin() + kFrameNonce, plain.begin() + kFrameCrc});
  }
  EXPECT_EQ(nonces.size(), 3u);
}

TEST_F(ExchangeTest, RetryRuleByResult) {
  struct Case {
    const char* name;
    void (*fault)(sim::AnswerFaults&);
    std::int32_t result;
    std::size_t attempts;
    std::vector<std::int32_t> codes;
  };
  const Case cases[] = {
      {"one bad crc recovers", [](sim::AnswerFaults& f) { f.badCrc = 1; }, 0, 2, {}},
      {"two bad crcs recover", [](sim::AnswerFaults& f) { f.badCrc = 2; }, 0, 3, {}},
      {"length 513 each time",
       [](sim::AnswerFaults& f) { f.dataLength = 3, f.forcedDataLength = 513; },
       4,
       3,
       {113, 104}},
      {"stale nonce", [](sim::AnswerFaults& f) { f.otherNonce = 3; }, 5, 1, {115, 105}},
      {"stale tag", [](sim::AnswerFaults& f) { f.otherTag = 3; }, 5, 1, {114, 105}},
      {"status 0x8000",
       [](sim::AnswerFaults& f) { f.status = 3, f.forcedStatus = 0x8000; },
       6,
       1,
       {500, 106}},
      {"short answer",
       [](sim::AnswerFaults& f) { f.dataLength = 3, f.forcedDataLength = 16; },
       7,
       1,
       {112, 107}},
  };
  // Only result 4 is retried, up to three attempts; results 5, 6 and 7 stop after one attempt, and
  // one or two bad CRCs recover within the limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's session is shared by every case, so the faults are reset before the next case
    // sets its own.
    s.token->Faults() = {};
    c.fault(s.token->Faults());
    const std::size_t before = s.FramesSent();
    EXPECT_EQ(ReadIdentity(), c.result);
    EXPECT_EQ(Attempts(before), c.attempts);
    EXPECT_EQ(ErrorCodes(), c.codes);
  }
}

TEST_F(ExchangeTest, TransportFailuresRetryUnlessTheDeviceIsGone) {
  struct Case {
    std::int32_t systemError;
    std::size_t attempts;
  };
  // Both failures end with result 3 and last code 103; only the device-not-connected error stops
  // after one attempt.
  for (const Case c : {Case{sim::kErrorGenFailure, 3}, Case{sim::kErrorDeviceNotConnected, 1}}) {
    SCOPED_TRACE(c.systemError);
    s.machine.FaultsOf(s.device).readRefused = true;
    s.machine.FaultsOf(s.device).refusalError = c.systemError;
    const std::size_t before = s.FramesSent();
    EXPECT_EQ(ReadIdentity(), 3);
    EXPECT_EQ(Attempts(before), c.attempts);
    EXPECT_EQ(ErrorCodes().back(), 103);
  }
}

TEST_F(ExchangeTest, OverlongInputIsRefusedOnceAndNotRetried) {
  const std::vector<std::uint8_t> data(513, 0x11);
  // Clearing first leaves only this send's codes; the 513-byte input is rejected before any frame
  // is sent.
  ClearErrors();
  const std::size_t before = s.FramesSent();
  EXPECT_EQ(s.Send(kCmdWriteMemory, 0, 0, data, {}), 2);
  EXPECT_EQ(Attempts(before), 0u);
  // Nothing clears between attempts that fail this early, so a retry would show here.
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{kErrorInputTooLong}));
}

// Notes the depth of the exchange lock at every request the token behind it receives.
class LockProbe : public sim::DeviceModel {
 public:
  explicit LockProbe(std::shared_ptr<sim::SoftwareToken> given) : token(std::move(given)) {}
  void OnOutputReport(std::span<const std::uint8_t> report,
                      std::deque<std::vector<std::uint8_t>>& input) override {
    // The depth is read before the request is forwarded, so it records the lock state while that
    // request is in flight.
    depths.push_back(sim::Machine::Current()->LockDepth(kExchangeLockName));
    token->OnOutputReport(report, input);
  }
  std::shared_ptr<sim::SoftwareToken> token;
  std::vector<int> depths;
};

// A session whose token sits behind a probe, with the machine's lock faults set up front.
struct ProbeSession : TokenSession {
  // Wraps an in-memory token in a probe; the other constructor hands the token and the probe to
  // TokenSession and keeps the probe to read its depths.
  ProbeSession(os::LockWait firstWait, int creationFails)
      : ProbeSession(std::make_shared<LockProbe>(sim::SoftwareToken::CreateInMemory(77)), firstWait,
                     creationFails) {}
  ProbeSession(std::shared_ptr<LockProbe> given, os::LockWait firstWait, int creationFails)
      : TokenSession(given->token, given), probe(std::move(given)) {
    // Set in the body after the base session exists; the queued wait is the answer given to the
    // first lock wait.
    machine.Faults().lockCreationFails = creationFails;
    machine.Faults().lockWaits.push_back(firstWait);
  }
  std::shared_ptr<LockProbe> probe;
};

TEST(ExchangeLock, HeldForTheWholeExchangeAndReleasedAfter) {
  struct Case {
    const char* name;
    os::LockWait wait;
    int creationFails;
    int depthInside;
  };
  for (const Case c : {Case{"granted", os::LockWait::Granted, 0, 1},
                       Case{"abandoned counts as granted", os::LockWait::Abandoned, 0, 1}}) {
    SCOPED_TRACE(c.name);
    ProbeSession p(c.wait, c.creationFails);
    p.token->Faults().badCrc = 2;  // three attempts under one wait
    EXPECT_EQ(p.Handshake(), 0);
    // Each of the three requests sees depth 1, so one wait covers every attempt, and the depth
    // drops back to 0 afterwards.
    EXPECT_EQ(p.probe->depths, (std::vector<int>(3, c.depthInside)));
    EXPECT_EQ(p.machine.LockDepth(kExchangeLockName), 0);
  }
}

TEST(ExchangeLock, CreatedOnceAndRetriedAfterAFailedCreation) {
  ProbeSession p(os::LockWait::Granted, 3);
  // A failed creation returns 3 and is not remembered: with the fault cleared the next call
  // succeeds and leaves exactly one lock handle, which later handshakes reuse.
  EXPECT_EQ(EnsureExchangeLock(), 3);
  p.machine.Faults().lockCreationFails = 0;
  EXPECT_EQ(EnsureExchangeLock(), 0);
  const int locks = p.machine.OpenHandleCount(sim::HandleKind::kLock);
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(p.Handshake(), 0);
  EXPECT_EQ(p.Handshake(), 0);
  EXPECT_EQ(p.machine.OpenHandleCount(sim::HandleKind::kLock), 1);
}

// Every way of not holding the lock fails the exchange with its own code and nothing sent:
// two processes' frames must never interleave on one token. The system's reason stays with
// the code.
TEST(ExchangeLock, AnExchangeWithoutTheLockFailsAndSendsNothing) {
  struct Case {
    const char* name;
    os::LockWait wait;
    int creationFails;
    std::int32_t osError;
  };
  for (const Case c : {Case{"failed wait", os::LockWait::Failed, 0, sim::kErrorInvalidHandle},
                       Case{"no descriptor", os::LockWait::Granted, 1, sim::kErrorAccessDenied},
                       Case{"no access list", os::LockWait::Granted, 2, sim::kErrorAccessDenied},
                       Case{"no mutex", os::LockWait::Granted, 3, sim::kErrorAccessDenied}}) {
    SCOPED_TRACE(c.name);
    ProbeSession p(c.wait, c.creationFails);
    ClearErrors();
    // Each case must fail with the single code kErrorExchangeLock, while SavedOsError keeps the
    // system error behind it; empty depths prove that no request reached the token.
    EXPECT_EQ(p.Handshake(), kExchangeLockUnavailable);
    EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{kErrorExchangeLock}));
    EXPECT_EQ(SavedOsError(), c.osError);
    EXPECT_TRUE(p.probe->depths.empty()) << "a frame went out without the lock";
    EXPECT_EQ(p.machine.LockDepth(kExchangeLockName), 0);
  }
}

}  // namespace
}  // namespace tavro::testing
