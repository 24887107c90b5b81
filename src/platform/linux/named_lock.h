// SPDX-License-Identifier: BSD-2-Clause
// Machine-wide named locks on Linux: a process-owned record lock on a file in the shared lock
// directory, plus a mutex for the threads of the process.
#pragma once

#include <cstddef>
#include <span>

#include "platform/os.h"

namespace tavro::os {

inline constexpr std::size_t kMaxNamedLockPath = 256;

// The file that carries the lock `name`; false when the path would not fit.
bool NamedLockPath(const char* name, std::span<char> path);

// 0 with *lock set; 3 when the lock file cannot be created or opened safely (errno says why).
int CreateNamedLock(const char* name, Handle* lock);
LockWait WaitNamedLock(Handle lock);  // no time limit
void ReleaseNamedLock(Handle lock);

}  // namespace tavro::os
