// One token command, and its exchange under the machine-wide lock with up to three attempts.
#pragma once

#include <cstdint>

#include "transport/device_table.h"

namespace tavro {

inline constexpr std::uint16_t kMaxCommandData = 512;
inline constexpr std::uint32_t kCommandTimeout = 2000;

struct CommandRecord {
  std::uint8_t tag;
  std::uint16_t command;
  std::uint16_t p1;
  std::uint16_t p2;
  const std::uint8_t* input;  // may be null
  std::uint16_t inputLength;  // at most 512
  std::uint8_t* output;       // may be null; written only on success
  std::uint16_t outputLength;
  std::uint32_t timeout;
};

// A record for `command` with the standard time-out and everything else zero.
inline CommandRecord MakeCommand(std::uint16_t command, std::uint16_t p1 = 0,
                                 std::uint16_t p2 = 0) {
  return CommandRecord{0, command, p1, p2, nullptr, 0, nullptr, 0, kCommandTimeout};
}

// Device-key tag (hour + minute + second) then ExchangeCommand.
std::int32_t SendWithDeviceTag(CommandRecord& record, DeviceHandle handle);
// Fixed-key tag (201 + (hour + minute + second) mod 50) then ExchangeCommand.
std::int32_t SendWithKeyTag(CommandRecord& record, DeviceHandle handle);
// Where the OS layer requires the lock: the exchange could not create or take it, pushed
// 108, and sent nothing.
inline constexpr std::int32_t kExchangeLockUnavailable = 9;

// 0 or the failure result 1 to 8 of the last attempt, or kExchangeLockUnavailable.
std::int32_t ExchangeCommand(CommandRecord& record, DeviceHandle handle);
// 0 the lock exists; 1 descriptor, 2 access list, 3 mutex could not be made.
std::int32_t EnsureExchangeLock();
// Forgets the lock handle without closing it, so that the next exchange creates the lock again
// (for a test or simulated machine that installs another OS layer).
void ForgetExchangeLock();
// The machine-wide name of the exchange lock.
extern const char kExchangeLockName[];

std::uint8_t DeviceKeyTag();
std::uint8_t FixedKeyTag();

}  // namespace tavro
