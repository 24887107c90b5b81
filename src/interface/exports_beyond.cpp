// SPDX-License-Identifier: BSD-2-Clause
// The five exports beyond the twenty: listing, adding discovery, waiting for a change of the
// tokens plugged in, the error record and the version. Each takes the library lock as the
// twenty do, except while TavroWaitPresence waits.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/presence.h"
#include "platform/os.h"
#include "tavromgr.h"

static_assert(sizeof(TavroDevice) == 256);
static_assert(offsetof(TavroDevice, handle) == 8 && offsetof(TavroDevice, access) == 12 &&
              offsetof(TavroDevice, path) == 16);
static_assert(TAVRO_DEVICE_PATH_MAX == tavro::hid::kDevicePathMax);
static_assert(static_cast<int32_t>(tavro::hid::Access::kDenied) == 1 &&
              static_cast<int32_t>(tavro::hid::Access::kUnavailable) == 2);

namespace {

struct LibraryLock {
  void lock() { tavro::os::LockLibrary(); }
  void unlock() { tavro::os::UnlockLibrary(); }
};
LibraryLock g_libraryLock;
using Guard = std::lock_guard<LibraryLock>;

enum ListResult : int32_t { kListed = 0, kMoreThanCapacity = 1, kBadArgument = 2 };

int32_t RefuseArgument() {
  tavro::PushError(tavro::kErrorBadArgument);
  return kBadArgument;
}

void Describe(const tavro::ListedToken& token, TavroDevice& out) {
  out = TavroDevice{};
  out.vendorId = token.device.vendor;
  out.productId = token.device.product;
  out.handle = token.handle;
  out.access = static_cast<int32_t>(token.device.access);
  std::memcpy(out.path, token.device.path.data(), sizeof out.path);
}

}  // namespace

extern "C" {

int32_t TAVRO_CALL TavroListPresent(TavroDevice* devices, int32_t capacity, int32_t* count) {
  Guard guard(g_libraryLock);
  if (count == nullptr || capacity < 0 || (devices == nullptr && capacity > 0))
    return RefuseArgument();
  std::array<tavro::ListedToken, tavro::kMaxDevices> tokens{};
  const int32_t present = tavro::ListPresentTokens(tokens);
  const int32_t filled = std::min(present, capacity);
  for (int32_t i = 0; i < filled; ++i) Describe(tokens[static_cast<std::size_t>(i)], devices[i]);
  *count = present;
  return present > capacity ? kMoreThanCapacity : kListed;
}

int32_t TAVRO_CALL TavroRefresh(int32_t* handles, int32_t* count) {
  Guard guard(g_libraryLock);
  if (handles == nullptr || count == nullptr) {
    if (count != nullptr) *count = 0;
    return RefuseArgument();
  }
  return tavro::RefreshTokens(handles, count);
}

int32_t TAVRO_CALL TavroWaitPresence(uint32_t seen, uint32_t timeoutMs, uint32_t* current) {
  uint32_t now = 0;
  {
    // The first walk under the lock: it binds the HID services if no call has yet.
    Guard guard(g_libraryLock);
    if (current == nullptr) return RefuseArgument();
    now = tavro::ObservePresence();
  }
  if (now != seen) {
    *current = now;
    return tavro::kPresenceChanged;
  }
  return tavro::WaitPresenceChange(seen, timeoutMs, current);
}

int32_t TAVRO_CALL TavroGetErrors(int32_t* codes, int32_t capacity, int32_t* count) {
  Guard guard(g_libraryLock);
  if (count == nullptr || capacity < 0 || (codes == nullptr && capacity > 0))
    return kBadArgument;  // reading the record never adds to it
  const tavro::ErrorStackRecord& record = tavro::ErrorStack();
  const int32_t copied = std::min(record.count, capacity);
  std::copy_n(record.entries.begin(), copied, codes);
  *count = record.count;
  return record.count > capacity ? kMoreThanCapacity : kListed;
}

uint32_t TAVRO_CALL TavroVersion(void) {
  return (uint32_t{TAVROMGR_VERSION_MAJOR} << 16) | (uint32_t{TAVROMGR_VERSION_MINOR} << 8) |
         uint32_t{TAVROMGR_VERSION_PATCH};
}

}  // extern "C"
