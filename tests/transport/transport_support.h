// SPDX-License-Identifier: BSD-2-Clause
// What the transport tests share: a fresh simulated machine per test and the two vendor and
// product pairs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../support/stack_contents.h"
#include "errors/error_stack.h"
#include "machine/sim_machine.h"
#include "transport/transport_slots.h"

namespace tavro::testing {

inline constexpr std::uint16_t kVendor0 = 0x2E41;
inline constexpr std::uint16_t kProduct0 = 0x7A15;
inline constexpr std::uint16_t kVendor1 = 0x5E93;
inline constexpr std::uint16_t kProduct1 = 0x6C02;

class SimTest : public ::testing::Test {
 protected:
  SimTest() { ClearErrors(); }

  int AddToken(std::shared_ptr<sim::DeviceModel> model = nullptr) {
    return machine.AddDevice(kVendor0, kProduct0, std::move(model));
  }

  sim::Machine machine;
};

}  // namespace tavro::testing
