// SPDX-License-Identifier: BSD-2-Clause
#include "transport/report_io.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

#include "hid/windows/hid_binding.h"
#include "transport_support.h"

namespace tavro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The payload length; every report on the wire is one byte longer because of the report ID.
constexpr std::uint16_t kLength = 529;
using Frame = std::array<std::uint8_t, kLength>;

// The uint8_t values wrap past 255, so in Pattern(1) byte 255 holds 0 and the pattern repeats
// across the 529 bytes.
Frame Pattern(std::uint8_t start) {
  Frame frame;
  std::iota(frame.begin(), frame.end(), start);
  return frame;
}

// Every byte starts as reportId and the payload then overwrites bytes 1 onward, so only byte 0
// keeps the ID.
sim::Report AnswerReport(std::uint8_t reportId, const Frame& payload) {
  sim::Report report(payload.size() + 1, reportId);
  std::copy(payload.begin(), payload.end(), report.begin() + 1);
  return report;
}

class ReportIoTest : public SimTest {
 protected:
  // One token in slot 0 with the given behaviour.
  void Open(std::shared_ptr<sim::DeviceModel> model) {
    // With a single token, the walk places it in slot 0, which Exchange uses.
    token = AddToken(std::move(model));
    ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  }

  // A timeout of 0 gives the 2000 ms bound, as the failure cases below measure.
  std::int32_t Exchange(std::uint16_t timeout = 0) {
    return ExchangeReports(0, request.data(), answer.data(), kLength, timeout);
  }

  int token = -1;
  Frame request = Pattern(1);
  Frame answer{};
};

// The request leaves as one report with ID 0 in front, the answer comes back with its ID stripped,
// success clears the stack, and no virtual time passes.
TEST_F(ReportIoTest, WritesOneReportWithIdZeroAndReadsTheAnswer) {
  auto model = std::make_shared<sim::CannedModel>();
  Frame reply = Pattern(100);
  model->Add(AnswerReport(0, reply));
  Open(model);
  PushError(7);
  EXPECT_EQ(Exchange(), 0);
  EXPECT_EQ(answer, reply);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  ASSERT_EQ(machine.WrittenReports(token).size(), 1u);
  EXPECT_THAT(machine.WrittenReports(token)[0], ElementsAreArray(AnswerReport(0, request)));
  EXPECT_EQ(machine.Now(), 0u);
}

TEST_F(ReportIoTest, AnAnswerWhoseFirstByteIsNotZeroIsAccepted) {
  // The echo answers with ID 0x7F, and the exchange still succeeds: the answer's ID is not
  // checked.
  Open(std::make_shared<sim::EchoModel>(0x7F));
  EXPECT_EQ(Exchange(), 0);
  EXPECT_EQ(answer, request);
}

TEST_F(ReportIoTest, InputQueuedBeforeTheRequestIsDiscarded) {
  Open(std::make_shared<sim::EchoModel>());
  machine.QueueInput(token, AnswerReport(0, Pattern(200)));
  EXPECT_EQ(Exchange(), 0);
  EXPECT_EQ(answer, request);
  EXPECT_EQ(machine.PendingInput(token), 0u);
}

// A late answer to a request that timed out is dropped by the next exchange.
TEST_F(ReportIoTest, ALateAnswerIsNeverTakenForTheNextOne) {
  // The canned model has no answer yet, so the read times out with 5. The stale report queued
  // afterwards is flushed by the next exchange, which then returns the fresh answer.
  auto model = std::make_shared<sim::CannedModel>();
  Open(model);
  EXPECT_EQ(Exchange(100), 5);
  machine.QueueInput(token, AnswerReport(0, Pattern(200)));
  Frame fresh = Pattern(50);
  model->Add(AnswerReport(0, fresh));
  EXPECT_EQ(Exchange(100), 0);
  EXPECT_EQ(answer, fresh);
}

struct FailureCase {
  const char* name;
  std::function<void(sim::Machine&, int token)> arrange;
  std::uint16_t timeout;
  std::int32_t result;
  std::vector<std::int32_t> codes;
  std::uint32_t elapsed;  // virtual milliseconds
};

class FailureCases : public ReportIoTest, public ::testing::WithParamInterface<FailureCase> {};

// The file handle is captured before the exchange to show that a failure neither closes the slot
// nor releases either OS handle.
TEST_P(FailureCases, ResultCodesAndTimeSpent) {
  const FailureCase& c = GetParam();
  Open(std::make_shared<sim::EchoModel>());
  c.arrange(machine, token);
  os::Handle file = SlotAt(0).file;
  EXPECT_EQ(Exchange(c.timeout), c.result);
  EXPECT_THAT(ErrorCodes(), ElementsAreArray(c.codes));
  EXPECT_EQ(machine.Now(), c.elapsed);
  EXPECT_EQ(SlotAt(0).file, file);  // the slot stays open
  EXPECT_EQ(machine.OpenHandleCount(), 2);
}

// Returns an arrange step that sets faults on the token's own fault set.
auto Faults(std::function<void(sim::DeviceFaults&)> set) {
  return [set](sim::Machine& m, int token) { set(m.FaultsOf(token)); };
}

// A refused write or read waits out the whole bound: 2000 ms for timeout 0, otherwise the given
// timeout. Short transfers and flush or wait failures fail at once, with no time spent.
INSTANTIATE_TEST_SUITE_P(
    All, FailureCases,
    ::testing::Values(
        FailureCase{"WriteTimesOutAfterTheDefault",
                    Faults([](auto& f) { f.writeRefused = true; }),
                    0,
                    4,
                    {26, 22},
                    2000},
        FailureCase{"WriteTimesOutAfterItsTimeOut",
                    Faults([](auto& f) { f.writeRefused = true; }),
                    150,
                    4,
                    {26, 22},
                    150},
        FailureCase{"ReadTimesOutAfterTheDefault",
                    Faults([](auto& f) { f.readRefused = true; }),
                    0,
                    5,
                    {24, 20},
                    2000},
        FailureCase{"ReadTimesOutAfterItsTimeOut",
                    Faults([](auto& f) { f.readRefused = true; }),
                    1,
                    5,
                    {24, 20},
                    1},
        FailureCase{
            "WriteCompletesShort", Faults([](auto& f) { f.writeShortBy = 1; }), 0, 4, {23}, 0},
        FailureCase{
            "ReadCompletesShort", Faults([](auto& f) { f.readShortBy = 1; }), 0, 5, {21}, 0},
        FailureCase{"FlushFails", Faults([](auto& f) { f.flushFails = true; }), 0, 3, {28}, 0},
        FailureCase{"WaitFails",
                    [](sim::Machine& m, int) { m.Faults().waitFails = true; },
                    0,
                    4,
                    {27, 22},
                    0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ReportIoTest, ATokenThatNeverAnswersTimesOutTheRead) {
  // A silent token is read until the 300 ms bound runs out.
  Open(std::make_shared<sim::SilentModel>());
  EXPECT_EQ(Exchange(300), 5);
  EXPECT_THAT(ErrorCodes(), ElementsAre(24, 20));
  EXPECT_EQ(machine.Now(), 300u);
}

TEST_F(ReportIoTest, ASlotWithoutAnEventFailsEveryWait) {
  // The open still succeeds without an event, but each wait then fails at once, so the exchange
  // stops at the write with 27 and 22.
  machine.Faults().eventCreationFails = true;
  Open(std::make_shared<sim::EchoModel>());
  EXPECT_EQ(Exchange(), 4);
  EXPECT_THAT(ErrorCodes(), ElementsAre(27, 22));
  EXPECT_EQ(machine.Now(), 0u);
}

TEST_F(ReportIoTest, AnUnpluggedTokenLeavesDeviceNotConnected) {
  Open(std::make_shared<sim::EchoModel>());
  machine.Unplug(token);
  EXPECT_EQ(Exchange(), 3);  // the flush is refused first
  EXPECT_THAT(ErrorCodes(), ElementsAre(28));
  EXPECT_EQ(SavedOsError(), sim::kErrorDeviceNotConnected);
  ClearErrors();
  // WriteReport on its own returns 3 where ExchangeReports gives 4 for a write failure. It still
  // waits the full 2000 ms default.
  EXPECT_EQ(WriteReport(0, kLength, request.data(), 0), 3);
  EXPECT_THAT(ErrorCodes(), ElementsAre(26, 22));
  EXPECT_EQ(SavedOsError(), sim::kErrorDeviceNotConnected);
  EXPECT_EQ(machine.Now(), 2000u);
}

TEST_F(ReportIoTest, SlotChecksComeFirst) {
  Open(std::make_shared<sim::EchoModel>());
  struct Case {
    std::int32_t slot;
    std::int32_t result;
    std::int32_t code;
  };
  // Slots 32 and -1 are out of range and give 1 with code 2; slots 31 and 1 are in range but not
  // open and give 2 with code 6. Nothing reaches the device.
  for (Case c : {Case{32, 1, 2}, Case{-1, 1, 2}, Case{31, 2, 6}, Case{1, 2, 6}}) {
    ClearErrors();
    EXPECT_EQ(ExchangeReports(c.slot, request.data(), answer.data(), kLength, 0), c.result)
        << c.slot;
    EXPECT_THAT(ErrorCodes(), ElementsAre(c.code)) << c.slot;
  }
  EXPECT_TRUE(machine.WrittenReports(token).empty());
}

// A closed slot keeps its open mark; its flush fails on the closed handle.
TEST_F(ReportIoTest, AClosedSlotFailsItsFlush) {
  // Because the open mark survives CloseSlot, the slot check passes and the failure comes from the
  // flush.
  Open(std::make_shared<sim::EchoModel>());
  CloseSlot(0);
  EXPECT_EQ(Exchange(), 3);
  EXPECT_THAT(ErrorCodes(), ElementsAre(28));
}

TEST_F(ReportIoTest, NoEntryPointIsCalledWithoutABinding) {
  Open(std::make_shared<sim::EchoModel>());
  const TransportSlot opened = SlotAt(0);
  // Reinstalling the OS starts a new generation, so the restored copy of the slot looks open while
  // its binding is stale, and the flush reports 28 without calling an entry point.
  os::InstallOs(&os::Os());  // a new generation: the binding made under the last one is stale
  MutableSlotAt(0) = opened;
  EXPECT_EQ(Exchange(), 3);
  EXPECT_THAT(ErrorCodes(), ElementsAre(28));
}

// A read that ran out is cancelled: input arriving afterwards is not taken by it.
TEST_F(ReportIoTest, ATimedOutReadIsCancelled) {
  Open(std::make_shared<sim::SilentModel>());
  TransportSlot& slot = MutableSlotAt(0);
  std::array<std::uint8_t, 530> buffer{};
  std::uint32_t transferred = 7;
  // TimedRead returns 1 with 24 and leaves transferred at its old value of 7. The report queued
  // later stays pending and byte 1 of the buffer stays 0.
  EXPECT_EQ(TimedRead(slot, buffer, 530, &transferred, 25), 1);
  EXPECT_THAT(ErrorCodes(), ElementsAre(24));
  EXPECT_EQ(transferred, 7u);
  EXPECT_EQ(machine.Now(), 25u);
  machine.QueueInput(token, sim::Report(530, 0x33));
  EXPECT_EQ(machine.PendingInput(token), 1u);
  EXPECT_EQ(buffer[1], 0);
}

TEST_F(ReportIoTest, OnlyTheWriteClearsTheStackOnCompletion) {
  Open(std::make_shared<sim::EchoModel>());
  TransportSlot& slot = MutableSlotAt(0);
  std::array<std::uint8_t, 8> buffer{0, 1, 2, 3, 4, 5, 6, 7};
  std::uint32_t transferred = 0;
  PushError(7);
  // On success TimedWrite clears the stack but TimedRead keeps the 7. Neither strips an ID, so the
  // eight echoed bytes come back as they were written.
  EXPECT_EQ(TimedWrite(slot, buffer.data(), 8, &transferred, 0), 0);
  EXPECT_EQ(transferred, 8u);
  EXPECT_THAT(ErrorCodes(), ElementsAre());
  PushError(7);
  buffer.fill(0);
  EXPECT_EQ(TimedRead(slot, buffer, 8, &transferred, 0), 0);
  EXPECT_EQ(transferred, 8u);
  EXPECT_THAT(buffer, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_THAT(ErrorCodes(), ElementsAre(7));
}

// A payload beyond the 1280-byte transfer buffer is refused before anything is sent or read.
TEST_F(ReportIoTest, APayloadBeyondTheTransferBufferIsRefused) {
  Open(std::make_shared<sim::EchoModel>());
  std::vector<std::uint8_t> big(65535, 0x11);
  struct Case {
    std::uint16_t length;
    std::int32_t result;
    std::vector<std::int32_t> codes;
  };
  // A 1279-byte payload plus its ID fills the 1280-byte buffer; one byte more is refused with 4
  // and 23. Only the first case writes, so a single 1280-byte report is sent. ReadReport refuses
  // 1280 with 21.
  for (const Case& c : {Case{1279, 0, {}}, Case{1280, 4, {23}}, Case{65535, 4, {23}}}) {
    ClearErrors();
    EXPECT_EQ(ExchangeReports(0, big.data(), big.data(), c.length, 0), c.result) << c.length;
    EXPECT_EQ(ErrorCodes(), c.codes) << c.length;
  }
  ASSERT_EQ(machine.WrittenReports(token).size(), 1u);
  EXPECT_EQ(machine.WrittenReports(token)[0].size(), 1280u);
  ClearErrors();
  EXPECT_EQ(ReadReport(0, 1280, big.data(), 0), 4);
  EXPECT_THAT(ErrorCodes(), ElementsAre(21));
}

TEST_F(ReportIoTest, AnEmptyPayloadTravelsAsTheReportIdAlone) {
  Open(std::make_shared<sim::EchoModel>());
  // A length of 0 still sends one report, holding nothing but the ID byte 0.
  EXPECT_EQ(ExchangeReports(0, request.data(), answer.data(), 0, 0), 0);
  EXPECT_THAT(machine.WrittenReports(token), ElementsAre(ElementsAre(0)));
}

}  // namespace
}  // namespace tavro::testing
