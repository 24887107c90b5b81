// SPDX-License-Identifier: BSD-2-Clause
// A simulated machine with one software token plugged in and opened, and the few steps the
// exchange and token tests share: the key handshake, sending one command, reading frames back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "exchange/command.h"
#include "exchange/frame_fields.h"
#include "protocol/token_commands.h"
#include "../support/stack_contents.h"
#include "errors/error_stack.h"
#include "machine/sim_machine.h"
#include "token/software_token.h"
#include "transport/handle_table.h"

namespace tavro::testing {

inline constexpr std::uint16_t kTokenVendor = kTokenIds[0].vendor;
inline constexpr std::uint16_t kTokenProduct = kTokenIds[0].product;

inline Frame Decipher(Frame frame, const DeviceKey& key) {
  DecipherFrame(frame, key);
  return frame;
}

struct TokenSession {
  sim::Machine machine;
  std::shared_ptr<sim::SoftwareToken> token;
  int device = -1;
  DeviceHandle handle = 0;
  DeviceKey key{};

  // The device runs `model` when given (a wrapper around the token), else the token itself.
  explicit TokenSession(std::shared_ptr<sim::SoftwareToken> given = nullptr,
                        std::shared_ptr<sim::DeviceModel> model = nullptr)
      : token(given ? std::move(given) : sim::SoftwareToken::CreateInMemory(1001)) {
    device = machine.AddDevice(kTokenVendor, kTokenProduct, model ? model : token);
    OpenDevices(kTokenFilter);
    handle = HandleAt(0);
  }
  ~TokenSession() { CloseDevice(handle); }
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;

  // Command 0 under the fixed key; the per-device key k[i] = a[i] - a[16+i] - 1.
  std::int32_t Handshake() {
    std::array<std::uint8_t, 16> challenge{};
    challenge.fill(0xC5);
    std::array<std::uint8_t, 32> answer{};
    CommandRecord record = MakeCommand(kCmdKeyHandshake);
    record.input = challenge.data();
    record.inputLength = 16;
    record.output = answer.data();
    record.outputLength = 32;
    const std::int32_t result = SendWithKeyTag(record, handle);
    if (result != 0) return result;
    for (int i = 0; i < 16; ++i)
      key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
          answer[static_cast<std::size_t>(i)] - answer[static_cast<std::size_t>(16 + i)] - 1);
    SetDeviceKey(handle, key);
    return 0;
  }

  std::int32_t Send(std::uint16_t command, std::uint16_t p1, std::uint16_t p2,
                    std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    CommandRecord record = MakeCommand(command, p1, p2);
    record.input = input.empty() ? nullptr : input.data();
    record.inputLength = static_cast<std::uint16_t>(input.size());
    record.output = output.empty() ? nullptr : output.data();
    record.outputLength = static_cast<std::uint16_t>(output.size());
    return SendWithDeviceTag(record, handle);
  }

  std::size_t FramesSent() const { return machine.WrittenReports(device).size(); }
  Frame WireFrame(std::size_t index) const {
    const auto& report = machine.WrittenReports(device).at(index);
    Frame frame{};
    std::copy(report.begin() + 1, report.begin() + 1 + kFrameSize, frame.begin());
    return frame;
  }
  Frame LastWireFrame() const { return WireFrame(FramesSent() - 1); }
};

}  // namespace tavro::testing
