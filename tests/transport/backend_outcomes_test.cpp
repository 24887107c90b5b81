// SPDX-License-Identifier: BSD-2-Clause
// What the transport makes of each outcome a HID backend can give, on a scripted backend: the
// codes and results are those of the Windows backend, whichever backend is in use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "../support/stack_contents.h"
#include "errors/error_stack.h"
#include "hid/hid_backend.h"
#include "transport/transport_slots.h"
#include "transport/report_io.h"

namespace tavro::testing {
namespace {

using hid::Outcome;

// The scripted device: the outcome and byte count of each step.
struct Script {
  Outcome flush = Outcome::kDone;
  Outcome write = Outcome::kDone;
  Outcome read = Outcome::kDone;
  std::int32_t writeShortBy = 0;
  std::int32_t readShortBy = 0;
  bool gone = false;  // the backend's own verdict on the last failure
};
Script g_script;
// What was asked of it.
std::vector<std::uint32_t> g_waits;  // bounds handed to write and read
int g_closes = 0;

int OpenOne(const DeviceFilter&, std::span<hid::Device> devices) {
  devices[0] = hid::Device{};
  devices[0].state = hid::DeviceOpenState::kOpen;
  devices[0].file = 7;
  return 1;
}
Outcome Flush(hid::Device&) { return g_script.flush; }
Outcome Write(hid::Device&, const std::uint8_t*, std::uint32_t count, std::uint32_t* written,
              std::uint32_t waitMs) {
  g_waits.push_back(waitMs);
  *written = count - static_cast<std::uint32_t>(g_script.writeShortBy);
  return g_script.write;
}
Outcome Read(hid::Device&, std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t* read,
             std::uint32_t waitMs) {
  g_waits.push_back(waitMs);
  buffer[0] = 0x55;  // a report ID, dropped
  for (std::uint32_t i = 1; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  *read = count - static_cast<std::uint32_t>(g_script.readShortBy);
  return g_script.read;
}
void Close(hid::Device& device) {
  ++g_closes;
  device.state = hid::DeviceOpenState::kClosed;
  device.file = -1;
}
bool Gone() { return g_script.gone; }
const hid::WalkNotes& NoNotes() {
  static const hid::WalkNotes kNone{};
  return kNone;
}
constexpr hid::Backend kScripted{OpenOne, Flush,   Write,   Read,   Close,
                                 Gone,    NoNotes, nullptr, nullptr};

class BackendOutcomes : public ::testing::Test {
 protected:
  BackendOutcomes() {
    hid::InstallHid(&kScripted);
    g_script = Script{};
    g_waits.clear();
    g_closes = 0;
  }
  ~BackendOutcomes() override {
    for (int i = 0; i < kMaxDevices; ++i) CloseSlot(i);
    hid::InstallHid(nullptr);
  }
};

TEST_F(BackendOutcomes, EachOutcomeHasItsCodes) {
  struct Case {
    const char* name;
    Script script;
    std::int32_t result;
    std::vector<std::int32_t> codes;
  };
  // Code 9 is on the stack before each exchange: a completed write clears it, a failure
  // before that leaves it under its own codes.
  const std::vector<Case> cases{
      {"done", {}, 0, {}},
      {"flush failed", {.flush = Outcome::kFailed}, 3, {9, 28}},
      {"flush found the device gone", {.flush = Outcome::kDeviceGone}, 3, {9, 28}},
      {"write timed out", {.write = Outcome::kTimedOut}, 4, {9, 26, 22}},
      {"write wait failed", {.write = Outcome::kWaitFailed}, 4, {9, 27, 22}},
      {"write refused", {.write = Outcome::kFailed}, 4, {9, 27, 22}},
      {"write found the device gone", {.write = Outcome::kDeviceGone}, 4, {9, 27, 22}},
      {"write short", {.write = Outcome::kShort, .writeShortBy = 1}, 4, {23}},
      {"read timed out", {.read = Outcome::kTimedOut}, 5, {24, 20}},
      {"read wait failed", {.read = Outcome::kWaitFailed}, 5, {25, 20}},
      {"read refused", {.read = Outcome::kFailed}, 5, {25, 20}},
      {"read found the device gone", {.read = Outcome::kDeviceGone}, 5, {25, 20}},
      {"read short", {.read = Outcome::kShort, .readShortBy = 466}, 5, {21}},
      {"read long", {.read = Outcome::kShort, .readShortBy = -1}, 5, {21}},
  };
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  std::array<std::uint8_t, 529> request{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = c.script;
    std::array<std::uint8_t, 529> answer{};
    PushError(9);
    EXPECT_EQ(ExchangeReports(0, request.data(), answer.data(), 529, 150), c.result);
    EXPECT_EQ(ErrorCodes(), c.codes);
    EXPECT_EQ(answer[0], c.result == 0 ? 1 : 0);  // the ID byte is dropped; nothing on failure
    ClearErrors();
  }
}

TEST_F(BackendOutcomes, TheBoundIsTheTimeOutOr2000) {
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  std::array<std::uint8_t, 529> frame{};
  EXPECT_EQ(ExchangeReports(0, frame.data(), frame.data(), 529, 0), 0);
  EXPECT_EQ(ExchangeReports(0, frame.data(), frame.data(), 529, 7), 0);
  EXPECT_THAT(g_waits, ::testing::ElementsAre(2000, 2000, 7, 7));
}

TEST_F(BackendOutcomes, DeviceGoneIsTheBackendsWord) {
  for (bool gone : {false, true}) {
    g_script.gone = gone;
    EXPECT_EQ(DeviceGone(), gone);
  }
}

TEST_F(BackendOutcomes, AWalkClosesThroughTheBackend) {
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_EQ(SlotAt(0).file, 7);
  EXPECT_EQ(SlotAt(0).openMark, 1);
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_EQ(g_closes, 1);
  CloseSlot(0);
  CloseSlot(0);  // closed already: not closed again
  EXPECT_EQ(g_closes, 2);
}

}  // namespace
}  // namespace tavro::testing
