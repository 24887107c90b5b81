// SPDX-License-Identifier: BSD-2-Clause
// The record of a device's overlapped transfers and the outcomes of waiting on it. Only the
// Windows backend runs such transfers; every opened device carries the record all the same,
// so that the transport keeps one kind of device whatever the backend.
#pragma once

#include <array>
#include <cstdint>

#include "platform/os.h"

namespace tavro::os {

// `event` is the device's auto-reset event; `platform` is private to the layer that runs the
// transfers (the system's record lives there).
struct IoRecord {
  Handle event = 0;
  alignas(8) std::array<std::uint8_t, 48> platform{};
};

inline constexpr std::uint32_t kWaitSignalled = 0;
inline constexpr std::uint32_t kWaitTimedOut = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

}  // namespace tavro::os
