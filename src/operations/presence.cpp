// SPDX-License-Identifier: BSD-2-Clause
// Presence: listing walks that open nothing for an exchange, the presence counter (its own
// small lock, so that a waiting thread never holds the library's), and the adding discovery.
#include "operations/presence.h"

#include <algorithm>
#include <atomic>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"
#include "platform/os.h"
#include "transport/transport_slots.h"

namespace tavro {
namespace {

using PathSet = std::array<hid::DevicePath, kMaxDevices>;

struct PresenceRecord {
  std::uint32_t counter = 0;  // 0 until the first walk
  std::int32_t count = 0;
  PathSet paths{};  // sorted
};

PresenceRecord g_presence{};
// Guards g_presence only; held for a comparison, never across a walk or a wait. A flag rather
// than a mutex keeps the thread runtime out of the library.
std::atomic_flag g_presenceBusy = ATOMIC_FLAG_INIT;

struct PresenceGuard {
  PresenceGuard() {
    while (g_presenceBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~PresenceGuard() { g_presenceBusy.clear(std::memory_order_release); }
  PresenceGuard(const PresenceGuard&) = delete;
  PresenceGuard& operator=(const PresenceGuard&) = delete;
};

// The tokens' device paths now, sorted: the walk order may differ from walk to walk.
std::int32_t WalkPaths(PathSet& paths) {
  std::array<hid::PresentDevice, kMaxDevices> present{};
  const hid::Backend& hid = hid::Hid();
  const int found =
      hid.listMatching == nullptr ? 0 : hid.listMatching(kTokenFilter, present, false);
  paths = {};
  for (int i = 0; i < found; ++i)
    paths[static_cast<std::size_t>(i)] = present[static_cast<std::size_t>(i)].path;
  std::sort(paths.begin(), paths.begin() + found);
  return found;
}

}  // namespace

std::int32_t ListPresentTokens(std::span<ListedToken, kMaxDevices> tokens) {
  std::array<hid::PresentDevice, kMaxDevices> present{};
  const hid::Backend& hid = hid::Hid();
  const int found = hid.listMatching == nullptr ? 0 : hid.listMatching(kTokenFilter, present, true);
  for (int i = 0; i < found; ++i) {
    ListedToken& token = tokens[static_cast<std::size_t>(i)];
    token.device = present[static_cast<std::size_t>(i)];
    token.handle = KeyedHandleForPath(token.device.path);
  }
  return found;
}

std::int32_t RefreshTokens(DeviceHandle* handles, std::int32_t* count) {
  if (!HasKeyedRows()) return FindAllTokens(handles, count);
  std::array<DeviceHandle, kMaxDevices> order{};
  const std::int32_t rows = AddPresentDevices(kTokenFilter, order);
  std::int32_t written = 0;
  for (std::int32_t i = 0; i < rows; ++i) {
    const DeviceHandle handle = order[static_cast<std::size_t>(i)];
    // Only the new rows are keyed; the others keep their session and hear nothing.
    if (DeviceStateOf(handle) == kStateOpen && AcceptRow(handle) != 0) continue;
    handles[written++] = handle;
  }
  *count = written;
  if (written == 0) {
    PushError(kErrorNoToken);
    return 1;
  }
  return 0;
}

std::uint32_t ObservePresence() {
  PathSet paths{};
  const std::int32_t count = WalkPaths(paths);
  PresenceGuard guard;
  if (g_presence.counter != 0 && count == g_presence.count && paths == g_presence.paths)
    return g_presence.counter;
  if (++g_presence.counter == 0) g_presence.counter = 1;
  g_presence.count = count;
  g_presence.paths = paths;
  return g_presence.counter;
}

WaitOutcome WaitPresenceChange(std::uint32_t seen, std::uint32_t timeoutMs,
                               std::uint32_t* current) {
  const os::Ops& os = os::Os();
  const std::uint32_t start = os.tickCount();
  for (;;) {
    const std::uint32_t elapsed = os.tickCount() - start;  // wraps with the count
    if (elapsed >= timeoutMs) {
      *current = seen;
      return kPresenceTimedOut;
    }
    os.sleepMs(std::min(kPresencePollMs, timeoutMs - elapsed));
    const std::uint32_t now = ObservePresence();
    if (now != seen) {
      *current = now;
      return kPresenceChanged;
    }
  }
}

}  // namespace tavro
