// SPDX-License-Identifier: BSD-2-Clause
// Following tokens without a session: which are plugged in, a counter that moves when that
// set changes, and discovery that adds to the open tokens instead of starting over.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hid/hid_backend.h"
#include "transport/handle_table.h"

namespace tavro {

// A token that is plugged in, and this process's handle for it (0 when it has none).
struct ListedToken {
  hid::PresentDevice device;
  DeviceHandle handle;
};

// Lists the tokens plugged in, in walk order, learning each one's access; at most 32. Sends
// nothing and changes no row. Runs under the library lock (it reads the device table).
std::int32_t ListPresentTokens(std::span<ListedToken, kMaxDevices> tokens);

// 0 at least one token open (handles in walk order); 1 none (3 pushed). *count always
// written. With no keyed token open, the same as FindAllTokens.
std::int32_t RefreshTokens(DeviceHandle* handles, std::int32_t* count);

// The presence counter after one walk: never 0, moved on whenever the set of device paths
// differs from the one the previous walk saw. Needs no library lock once the HID services
// are bound (a first call under the lock binds them).
std::uint32_t ObservePresence();

enum WaitOutcome : std::int32_t {
  kPresenceChanged = 0,
  kPresenceTimedOut = 1,
};
// For a caller that has just seen the counter equal `seen`: polls ObservePresence every
// period until the counter differs or timeoutMs passes; *current gets the counter, or `seen`
// on a time-out. Holds no library lock.
WaitOutcome WaitPresenceChange(std::uint32_t seen, std::uint32_t timeoutMs, std::uint32_t* current);

// The period of WaitPresenceChange's walks: a change is seen within one period and a walk.
inline constexpr std::uint32_t kPresencePollMs = 250;

}  // namespace tavro
