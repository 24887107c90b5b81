// SPDX-License-Identifier: BSD-2-Clause
// Which tokens are plugged in, and following them as they come and go: neither sends a
// report to a token, so no process's session or login changes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_io.h"
#include "steps.h"
#include "tavromgr.h"
#include "walk_troubles.h"

namespace tavro::tool {
namespace {

enum DeviceAccess : std::int32_t { kAccessOk = 0, kAccessDenied = 1, kAccessUnavailable = 2 };

// Room for the first listing; a longer one is asked again with room for all.
constexpr std::size_t kMaxListed = 32;

// The longest a single wait lasts, so that Ctrl-C and --timeout are noticed soon after.
constexpr std::uint32_t kWaitSliceMs = 200;

std::string VidPid(const TavroDevice& device) {
  char text[24];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(device.vendorId & 0xFFFF),
                static_cast<unsigned>(device.productId & 0xFFFF));
  return text;
}

const char* AccessWord(std::int32_t access) {
  switch (access) {
    case kAccessOk: return "ok";
    case kAccessDenied: return "no permission";
    default: return "cannot be opened";
  }
}

// The tokens plugged in now, in walk order; a failure only for a refused call.
Outcome ListPresent(std::vector<TavroDevice>* devices) {
  for (;;) {
    std::int32_t count = 0;
    const std::int32_t result =
        TavroListPresent(devices->data(), static_cast<std::int32_t>(devices->size()), &count);
    if (result == 0) {
      devices->resize(static_cast<std::size_t>(count));
      return std::nullopt;
    }
    if (result != 1) {
      return Session::CallFailure("the tokens present could not be listed", result, false);
    }
    devices->resize(static_cast<std::size_t>(count));  // more came than there was room for
  }
}

bool SamePath(const TavroDevice& a, const TavroDevice& b) {
  return std::string_view(a.path) == std::string_view(b.path);
}

bool Contains(const std::vector<TavroDevice>& devices, const TavroDevice& device) {
  for (const TavroDevice& other : devices) {
    if (SamePath(other, device)) return true;
  }
  return false;
}

volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void NoteInterrupt(int) { g_interrupted = 1; }

// Ctrl-C ends the watch at its next slice instead of the process, for as long as this lives.
class InterruptCatcher {
 public:
  InterruptCatcher() : previous_(std::signal(SIGINT, NoteInterrupt)) { g_interrupted = 0; }
  ~InterruptCatcher() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  bool Interrupted() const { return g_interrupted != 0; }

 private:
  void (*previous_)(int);
};

struct WatchLimits {
  std::optional<std::uint64_t> count;
  std::optional<std::chrono::milliseconds> timeout;
};

Outcome ParseWatchLimits(const Step& step, WatchLimits* limits) {
  if (auto count = step.Value("--count")) {
    auto value = ParseNumber(*count, 1'000'000'000);
    if (!value || *value == 0) {
      return UsageFailure("--count must be a number from 1 up, not " + *count);
    }
    limits->count = *value;
  }
  if (auto timeout = step.Value("--timeout")) {
    auto value = ParseNumber(*timeout, 31'536'000);  // a year
    if (!value) return UsageFailure("--timeout must be a number of seconds, not " + *timeout);
    limits->timeout = std::chrono::seconds(*value);
  }
  return std::nullopt;
}

// One change as the user sees it: a line of text, or a JSON object on a line of its own.
void ShowChange(const char* what, const TavroDevice& device, bool json) {
  std::string line;
  if (json) {
    line = std::string("{\"event\":\"") + what + "\",\"vid_pid\":\"" + VidPid(device) +
           "\",\"vendor_id\":" + std::to_string(device.vendorId) +
           ",\"product_id\":" + std::to_string(device.productId) +
           ",\"path\":" + JsonQuoted(device.path) + "}\n";
  } else {
    line = std::string(what) + " " + VidPid(device) + " " + device.path + "\n";
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Outcome RunDevices(Session& session, const Step&, Report& report) {
  if (auto failure = session.PlugTokens()) return failure;
  std::vector<TavroDevice> devices(kMaxListed);
  Session::BeginCall();
  if (auto failure = ListPresent(&devices)) return failure;
  report.SetMessage(std::to_string(devices.size()) + (devices.size() == 1 ? " token" : " tokens") +
                    " plugged in");
  report.Number("count", static_cast<std::int64_t>(devices.size()));
  Report& list = report.List("devices");
  bool denied = false;
  for (const TavroDevice& device : devices) {
    Report& item = list.Item();
    item.Text("vid_pid", VidPid(device));
    item.Text("path", device.path);
    item.Text("access", AccessWord(device.access));
    item.Bool("open", device.handle != 0);
    if (device.handle != 0) item.Number("handle", device.handle);
    denied = denied || device.access == kAccessDenied;
  }
  if (denied && !session.Options().simDir) report.List("notes").TextItem(UdevRuleAdvice());
  return std::nullopt;
}

Outcome RunWatch(Session& session, const Step& step, Report& report) {
  WatchLimits limits;
  if (auto failure = ParseWatchLimits(step, &limits)) return failure;
  if (auto failure = session.PlugTokens()) return failure;
  const bool json = session.Options().json;

  // The counter first, then the list: a change between the two shows at the first wait.
  std::uint32_t seen = 0;
  Session::BeginCall();
  const std::int32_t first = TavroWaitPresence(0, 0, &seen);
  if (first != 0) {
    return Session::CallFailure("the tokens present cannot be followed", first, false);
  }
  std::vector<TavroDevice> present(kMaxListed);
  if (auto failure = ListPresent(&present)) return failure;
  // On standard error, so that the changes alone are on standard output; a script that
  // plugs tokens in can wait for this line.
  const std::string start = "watching: " + std::to_string(present.size()) +
                            (present.size() == 1 ? " token" : " tokens") +
                            " plugged in (Ctrl-C ends)\n";
  std::fputs(start.c_str(), stderr);
  std::fflush(stderr);

  const InterruptCatcher interrupt;
  const auto deadline =
      std::chrono::steady_clock::now() + limits.timeout.value_or(std::chrono::milliseconds::zero());
  std::uint64_t changes = 0;
  const char* ended = "interrupted";
  for (;;) {
    if (limits.count && changes >= *limits.count) {
      ended = "count";
      break;
    }
    if (interrupt.Interrupted()) break;
    std::uint32_t slice = kWaitSliceMs;
    if (limits.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ended = "timeout";
        break;
      }
      if (left.count() < slice) slice = static_cast<std::uint32_t>(left.count());
    }
    std::uint32_t current = seen;
    const std::int32_t waited = TavroWaitPresence(seen, slice, &current);
    if (waited == 1) continue;
    if (waited != 0) return Session::CallFailure("waiting for a change failed", waited, false);
    seen = current;
    std::vector<TavroDevice> now(kMaxListed);
    if (auto failure = ListPresent(&now)) return failure;
    // Pulled ones first: a token pulled and plugged again reads as it happened. No more
    // lines than --count asks for, even when more changes came at once.
    auto room = [&] { return !limits.count || changes < *limits.count; };
    for (const TavroDevice& device : present) {
      if (!room()) break;
      if (Contains(now, device)) continue;
      ShowChange("removed", device, json);
      ++changes;
    }
    for (const TavroDevice& device : now) {
      if (!room()) break;
      if (Contains(present, device)) continue;
      ShowChange("added", device, json);
      ++changes;
    }
    present = std::move(now);
  }

  report.SetTextWritten();
  report.Number("changes", static_cast<std::int64_t>(changes));
  report.Text("ended", ended);
  if (std::string_view(ended) == "timeout" && limits.count && changes < *limits.count) {
    return PlainFailure("saw " + std::to_string(changes) + " of " + std::to_string(*limits.count) +
                        " changes in " + *step.Value("--timeout") + " s");
  }
  return std::nullopt;
}

}  // namespace tavro::tool
