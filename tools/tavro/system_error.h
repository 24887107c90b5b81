// SPDX-License-Identifier: BSD-2-Clause
// The system's own error beside the library's code: which codes come from a system call,
// the text of the number the library saved (errno, or a Windows error number), and what to
// tell a user whose account cannot open the machine-wide exchange lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavro::tool {

// How the saved number is read: errno on Linux, a Windows error number on Windows and on the
// simulated machine (which plays Windows).
enum class SystemNumbering { kPosix, kWindows };

// True when one of the codes records a failed system call, so that the saved number says why.
bool CodesComeFromSystem(std::span<const std::int32_t> codes);

// "permission denied", "the device is not connected": the text, lower-case first letter, no
// full stop; "unknown system error N" when the system has none.
std::string SystemErrorText(std::int32_t number, SystemNumbering numbering);

// Where the machine-wide exchange lock lives: the lock file on Linux, the named mutex on
// Windows and on the simulated machine.
std::string ExchangeLockPlace(SystemNumbering numbering);

// The entry that creates the Linux lock file for every account, as the package installs it.
inline constexpr char kLockTmpfilesEntry[] = "/usr/lib/tmpfiles.d/tavromgr.conf";

// Lines that explain an exchange lock this account could not open or take.
std::vector<std::string> ExchangeLockAdvice(SystemNumbering numbering);

}  // namespace tavro::tool
