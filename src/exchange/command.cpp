#include "exchange/command.h"

#include "exchange/frame_codec.h"
#include "interface/error_codes.h"
#include "interface/error_stack.h"
#include "platform/os.h"

namespace tavro {

const char kExchangeLockName[] = "Global\\88A7EDCC-C916-48be-8127-A10B245FCFF0";

namespace {

constexpr int kMaxAttempts = 3;
constexpr int kFixedKeyTagSpan = 50;

// Kept until the process ends: the lock is never closed.
bool g_lockCreated = false;
os::Handle g_lock = 0;

int SecondsSum() {
  const os::LocalTime t = os::Os().localTime();
  return t.hour + t.minute + t.second;
}

bool Transient(std::int32_t result) { return result == 3 || result == 4; }

}  // namespace

std::uint8_t DeviceKeyTag() { return static_cast<std::uint8_t>(SecondsSum()); }

std::uint8_t FixedKeyTag() {
  return static_cast<std::uint8_t>(kFirstFixedKeyTag + SecondsSum() % kFixedKeyTagSpan);
}

std::int32_t SendWithDeviceTag(CommandRecord& record, DeviceHandle handle) {
  record.tag = DeviceKeyTag();
  return ExchangeCommand(record, handle);
}

std::int32_t SendWithKeyTag(CommandRecord& record, DeviceHandle handle) {
  record.tag = FixedKeyTag();
  return ExchangeCommand(record, handle);
}

std::int32_t EnsureExchangeLock() {
  if (g_lockCreated) return 0;
  os::Handle lock = 0;
  const int result = os::Os().createNamedLock(kExchangeLockName, &lock);
  if (result != 0) return result;
  g_lock = lock;
  g_lockCreated = true;
  return 0;
}

void ForgetExchangeLock() {
  g_lockCreated = false;
  g_lock = 0;
}

std::int32_t ExchangeCommand(CommandRecord& record, DeviceHandle handle) {
  EnsureExchangeLock();
  bool held = false;
  if (g_lockCreated) {
    // An abandoned lock is ours all the same: its holder ended without releasing it.
    const os::LockWait wait = os::Os().waitLock(g_lock);
    held = wait == os::LockWait::Granted || wait == os::LockWait::Abandoned;
  }
  if (!held && os::Os().lockRequired) {
    PushError(kErrorExchangeLock);
    return kExchangeLockUnavailable;
  }

  std::int32_t result = 0;
  int attempts = 0;
  do {
    result = ExchangeFrame(handle, record, static_cast<std::uint16_t>(record.timeout));
    ++attempts;
  } while (Transient(result) && SavedOsError() != os::kErrorDeviceNotConnected &&
           attempts < kMaxAttempts);

  if (held) os::Os().releaseLock(g_lock);
  return result;
}

}  // namespace tavro
