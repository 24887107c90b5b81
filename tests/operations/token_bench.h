// SPDX-License-Identifier: BSD-2-Clause
// A simulated machine with software tokens behind recorders, driven only through the public
// header. Each recorder keeps every request its token deciphered, and can make the token
// refuse a chosen request with a status word.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/frame_fields.h"
#include "machine/sim_machine.h"
#include "tavromgr.h"
#include "token/software_token.h"

namespace tavro::test {

inline constexpr std::uint16_t kVendor = 0x2E41;
inline constexpr std::uint16_t kProduct = 0x7A15;

// One request as the token read it.
struct Sent {
  std::uint16_t command;
  std::uint16_t inputLength;
  std::uint16_t outputLength;
  std::uint16_t p1;
  std::uint16_t p2;
  std::vector<std::uint8_t> input;
};

inline Sent Decode(const sim::Frame& plain) {
  Sent sent{GetLe16(plain, kReqCommand),      GetLe16(plain, kReqInputLength),
            GetLe16(plain, kReqOutputLength), GetLe16(plain, kReqP1),
            GetLe16(plain, kReqP2),           {}};
  const int n = sent.inputLength <= 512 ? sent.inputLength : 0;
  sent.input.assign(plain.begin() + kReqData, plain.begin() + kReqData + n);
  return sent;
}

class Recorder : public sim::DeviceModel {
 public:
  explicit Recorder(std::uint32_t serial) : token(sim::SoftwareToken::CreateInMemory(serial)) {}

  void OnOutputReport(std::span<const std::uint8_t> report,
                      std::deque<std::vector<std::uint8_t>>& input) override {
    if (refuseAt >= 0 && static_cast<int>(sent.size()) == refuseAt) {
      token->Faults().status = 1;
      token->Faults().forcedStatus = refuseWith;
      refuseAt = -1;
    }
    const auto before = token->RequestCount();
    token->OnOutputReport(report, input);
    if (token->RequestCount() != before) sent.push_back(Decode(token->LastPlainRequest()));
  }

  // The next+k-th request from now is refused with `status`.
  void RefuseRequest(int k, std::uint16_t status) {
    refuseAt = static_cast<int>(sent.size()) + k;
    refuseWith = status;
  }
  std::vector<Sent> SentSince(std::size_t mark) const {
    return {sent.begin() + static_cast<std::ptrdiff_t>(mark), sent.end()};
  }

  std::shared_ptr<sim::SoftwareToken> token;
  int id = -1;  // on the machine
  std::vector<Sent> sent;
  int refuseAt = -1;
  std::uint16_t refuseWith = 0;
};

class TokenBench : public ::testing::Test {
 protected:
  TokenBench() { machine.Seed(7); }

  Recorder& Plug(std::uint32_t serial) {
    auto recorder = std::make_shared<Recorder>(serial);
    recorder->id = machine.AddDevice(kVendor, kProduct, recorder);
    recorders.push_back(recorder);
    return *recorder;
  }

  // Discovers every token; the handles in walk order.
  std::vector<std::int32_t> FindAll() {
    std::array<std::int32_t, 32> handles{};
    std::int32_t count = -1;
    const std::int32_t result = TavroFindAll(handles.data(), &count);
    EXPECT_EQ(result, count > 0 ? 0 : 1);
    return {handles.begin(), handles.begin() + (count > 0 ? count : 0)};
  }

  // One token, discovered; its handle.
  std::int32_t PlugAndFind(std::uint32_t serial = 1001) {
    Plug(serial);
    const auto handles = FindAll();
    EXPECT_EQ(handles.size(), 1u);
    return handles.empty() ? 0 : handles[0];
  }

  // Leaves the library's error record empty: a successful exchange clears it.
  void ClearErrorRecord(std::int32_t liveHandle) { ASSERT_EQ(TavroCheckExist(liveHandle), 0); }

  std::int32_t LogIn(std::int32_t handle) {
    return TavroCheckSuperPin(handle, sim::kFactorySuperPin);
  }

  std::size_t Requests() const {
    std::size_t n = 0;
    for (const auto& r : recorders) n += r->sent.size();
    return n;
  }

  sim::Machine machine;
  std::vector<std::shared_ptr<Recorder>> recorders;
};

}  // namespace tavro::test
