// SPDX-License-Identifier: BSD-2-Clause
// One command under the machine-wide lock: up to three attempts, the lock held for all of them.
#include "exchange/lock_and_retry.h"

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "exchange/attempt.h"
#include "platform/os.h"
#include "transport/report_io.h"

namespace tavro {

const char kExchangeLockName[] = "Global\\88A7EDCC-C916-48be-8127-A10B245FCFF0";

namespace {

constexpr int kMaxAttempts = 3;

// Kept until the process ends: the lock is never closed.
std::uint32_t g_lockGeneration = 0;  // the OS generation the lock was made in; 0: none
os::Handle g_lock = 0;

bool LockCreated() { return g_lockGeneration == os::Generation(); }

// Worth another attempt: the answer was lost or garbled on the way.
bool Transient(ExchangeResult result) {
  return result == kExchangeTransceiveFailed || result == kExchangeInvalidAnswer;
}

}  // namespace

std::int32_t EnsureExchangeLock() {
  if (LockCreated()) return 0;
  os::Handle lock = 0;
  const int result = os::Os().createNamedLock(kExchangeLockName, &lock);
  if (result != 0) return result;
  g_lock = lock;
  g_lockGeneration = os::Generation();
  return 0;
}

ExchangeResult ExchangeCommand(CommandRecord& record, DeviceHandle handle) {
  EnsureExchangeLock();
  bool held = false;
  if (LockCreated()) {
    // An abandoned lock is ours all the same: its holder ended without releasing it.
    const os::LockWait wait = os::Os().waitLock(g_lock);
    held = wait == os::LockWait::Granted || wait == os::LockWait::Abandoned;
  }
  // Without the lock, another process's frames could interleave with ours on the same token:
  // fail with nothing sent. The push keeps the system's reason (access denied, say).
  if (!held) {
    PushError(kErrorExchangeLock);
    return kExchangeLockUnavailable;
  }

  ExchangeResult result = kExchangeDone;
  int attempts = 0;
  do {
    result = ExchangeFrame(handle, record, static_cast<std::uint16_t>(record.timeout));
    ++attempts;
  } while (Transient(result) && !DeviceGone() && attempts < kMaxAttempts);

  os::Os().releaseLock(g_lock);
  return result;
}

}  // namespace tavro
