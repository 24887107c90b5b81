// SPDX-License-Identifier: BSD-2-Clause
#include "vtoken_server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "control_socket.h"
#include "virtual_hidraw.h"

namespace tavro::vhidraw {
namespace {

namespace fs = std::filesystem;

// The wait passed to each AnswerOneControlClient round; the control thread checks stop_ only
// between rounds.
constexpr std::uint32_t kControlPollMs = 100;
constexpr char kTokenName[] = "Tavro virtual token";
constexpr char kPlainName[] = "Virtual HID device";

// Checks run in the order mute, unplug, late, so a script with several set shows only the first;
// lateMs 0 reads as none.
std::string FaultText(const Script& script) {
  if (script.mute) return "mute";
  if (script.unplugOnRequest) return "unplug";
  if (script.lateMs != 0) return "late " + std::to_string(script.lateMs);
  return "none";
}

// Carries out control requests on the bus. Each KitDevices call comes from the control thread with
// mutex_ held, one at a time, while Run only waits for signals.
class Server : public vtoken::KitDevices {
 public:
  Server(const vtoken::ServeArguments& arguments, std::string root)
      : arguments_(arguments), root_(std::move(root)) {}

  int Run();

  std::string ListLines() override;
  std::optional<int> Add(const vtoken::KitDevice& device, std::string* error) override;
  bool Remove(int number) override;
  std::optional<std::string> Show(int number) override;
  bool SetFault(int number, vtoken::KitFault fault, std::uint32_t lateMs) override;
  std::optional<bool> SetHandshake(int number, sim::Handshake mode) override;
  void SetHold(std::uint32_t ms) override { bus_->SetHoldMs(ms); }
  std::uint32_t Overlaps() override;
  void Stop() override { stop_ = true; }
  std::optional<std::string> Other(const std::string&) override { return std::nullopt; }

 private:
  // storePath stays empty for a plain device, which has no token.
  struct Entry {
    vtoken::KitDevice device;
    std::string storePath;
  };

  std::optional<int> AddNumbered(int number, const vtoken::KitDevice& device, std::string* error);
  bool LoadStoredTokens();
  bool Prepare(std::string* error);

  const vtoken::ServeArguments arguments_;
  const std::string root_;
  std::unique_ptr<VirtualHidrawBus> bus_;
  std::mutex mutex_;              // one control request at a time
  std::map<int, Entry> devices_;  // never shrinks: numbers stay valid
  std::atomic<bool> stop_{false};
};

// Lists every device ever added, unplugged ones too, in number order; a plain device has no
// handshake to show.
std::string Server::ListLines() {
  std::string out;
  for (auto& [number, entry] : devices_) {
    const NodeStats stats = bus_->Stats(number);
    out += vtoken::ListLine(number, entry.device.ids, bus_->TokenHandshake(number), stats.plugged,
                            stats.requests, stats.overlaps);
  }
  return out;
}

// Plain devices become mute nodes with no token; tokens open their store file in storeDir, named
// from number and ids, with serial kStoredSerialBase plus number, and take the device's own
// handshake or the server's default. The entry is recorded only once the bus took it.
std::optional<int> Server::AddNumbered(int number, const vtoken::KitDevice& device,
                                       std::string* error) {
  DeviceSpec spec;
  spec.vendor = device.ids.vendor;
  spec.product = device.ids.product;
  spec.model = device.plain ? Model::kMute : Model::kToken;
  spec.name = device.plain ? kPlainName : kTokenName;
  Entry entry{device, {}};
  if (!device.plain) {
    entry.storePath = arguments_.storeDir + "/" + vtoken::StoreFileName(number, device.ids);
    spec.token = sim::SoftwareToken::OpenStore(
        entry.storePath, vtoken::kStoredSerialBase + static_cast<std::uint32_t>(number), error);
    if (!spec.token) return std::nullopt;
    spec.token->SetHandshakeMode(device.handshake.value_or(arguments_.handshake));
  }
  // The bus refuses a number that is negative or plugged in already.
  if (!bus_->Add(number, spec)) {
    *error = "device " + std::to_string(number) + " is plugged in already";
    return std::nullopt;
  }
  devices_[number] = entry;
  return number;
}

// Numbers continue after the highest ever used, starting at 1; as devices_ never shrinks, a
// removed number is never given again: with 1, 2 and 5 known, the next is 6.
std::optional<int> Server::Add(const vtoken::KitDevice& device, std::string* error) {
  const int number = devices_.empty() ? 1 : devices_.rbegin()->first + 1;
  return AddNumbered(number, device, error);
}

// True for any known number, even one already unplugged; the entry stays, so the number still
// shows in list.
bool Server::Remove(int number) {
  if (devices_.count(number) == 0) return false;
  bus_->Unplug(number);
  return true;
}

// The token part needs a token on the bus, so plain devices stop after fault; there TokenHandshake
// has a value, as it checks the same token.
std::optional<std::string> Server::Show(int number) {
  auto it = devices_.find(number);
  if (it == devices_.end()) return std::nullopt;
  const Entry& entry = it->second;
  const NodeStats stats = bus_->Stats(number);
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", entry.device.ids.vendor, entry.device.ids.product);
  std::ostringstream out;
  out << "number: " << number << "\n"
      << "ids: " << ids << "\n"
      << "kind: " << (entry.device.plain ? "plain" : "token") << "\n"
      << "plugged: " << (stats.plugged ? "yes" : "no") << "\n"
      << "path: " << bus_->DevRoot() << "/hidraw" << number << "\n"
      << "requests: " << stats.requests << "\n"
      << "answers: " << stats.answers << "\n"
      << "dropped: " << stats.dropped << "\n"
      << "connections: " << stats.opens << "\n"
      << "overlaps: " << stats.overlaps << "\n"
      << "fault: " << FaultText(bus_->ScriptOf(number)) << "\n";
  if (auto state = bus_->TokenState(number)) {
    // strnlen stops at the array's end, so an ID filling the whole array with no zero byte is cut
    // at the array's size.
    const char* appId = reinterpret_cast<const char*>(state->appId.data());
    out << "store: " << entry.storePath << "\n"
        << "handshake: " << sim::HandshakeName(*bus_->TokenHandshake(number)) << "\n"
        << "serial: " << state->serial << "\n"
        << "session: " << (state->keyed ? "keyed" : "none") << "\n"
        << "login: "
        << (state->superLoggedIn  ? "super"
            : state->userLoggedIn ? "user"
                                  : "none")
        << "\n"
        << "super-pin-tries: " << int{state->superTriesLeft} << "\n"
        << "credential-tries: " << int{state->credentialTriesLeft} << "\n"
        << "cipher-key: " << (state->cipherKeySet ? "set" : "unset") << "\n"
        << "indicator: " << int{state->indicator} << "\n"
        << "handshakes: " << state->handshakes << "\n"
        << "app-id: " << std::string(appId, strnlen(appId, state->appId.size())) << "\n";
  }
  return out.str();
}

// Builds a fresh Script, so each fault replaces any other and kNone clears them all; late applies
// to the next request only.
bool Server::SetFault(int number, vtoken::KitFault fault, std::uint32_t lateMs) {
  if (devices_.count(number) == 0) return false;
  Script script;
  switch (fault) {
    case vtoken::KitFault::kNone: break;
    case vtoken::KitFault::kMute: script.mute = true; break;
    case vtoken::KitFault::kLate:
      script.lateMs = lateMs;
      script.lateOnce = true;
      break;
    case vtoken::KitFault::kUnplug: script.unplugOnRequest = true; break;
  }
  bus_->SetScript(number, script);
  return true;
}

// Nothing for an unknown number, false for a plain device, which has no token.
std::optional<bool> Server::SetHandshake(int number, sim::Handshake mode) {
  if (devices_.count(number) == 0) return std::nullopt;
  return bus_->SetTokenHandshake(number, mode);
}

// Sums over every device ever added, unplugged ones too.
std::uint32_t Server::Overlaps() {
  std::uint32_t total = 0;
  for (auto& [number, entry] : devices_) total += bus_->Stats(number).overlaps;
  return total;
}

// Adds each file whose name ParseStoreFileName accepts, in ascending number, as a token. A store
// directory that cannot be read yields no tokens; the first token that fails to load stops loading
// and fails Prepare.
bool Server::LoadStoredTokens() {
  std::vector<vtoken::StoredToken> stored;
  std::error_code ec;
  for (auto& file : fs::directory_iterator(arguments_.storeDir, ec)) {
    if (auto token = vtoken::ParseStoreFileName(file.path().filename())) stored.push_back(*token);
  }
  std::sort(stored.begin(), stored.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  for (const auto& token : stored) {
    std::string error;
    if (!AddNumbered(token.number, {token.ids, false, std::nullopt}, &error)) {
      std::fprintf(stderr, "tavro-vtoken: token %d: %s\n", token.number, error.c_str());
      return false;
    }
  }
  return true;
}

// Stops before mounting when a server already answers ping at this root. Stored tokens come before
// the command-line devices, which Add numbers after the highest stored one. mutex_ is held as
// control requests hold it.
bool Server::Prepare(std::string* error) {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) {
    *error = "cannot create " + root_ + ": " + ec.message();
    return false;
  }
  const std::string control = root_ + "/control";
  if (CallControlSocket(control, "ping", 0)) {
    *error = "a server already serves " + root_;
    return false;
  }
  bus_ = VirtualHidrawBus::Mount(root_, error);
  if (!bus_) return false;
  bus_->SetHoldMs(arguments_.holdMs);
  fs::create_directories(arguments_.storeDir, ec);
  if (ec) {
    *error = "cannot create " + arguments_.storeDir + ": " + ec.message();
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!LoadStoredTokens()) return false;
  for (const vtoken::KitDevice& device : arguments_.added) {
    if (!Add(device, error)) return false;
  }
  return true;
}

int Server::Run() {
  // Signals are taken by this thread alone, and only while it waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocked before Prepare mounts the bus and before the control thread starts, so every thread
  // created later inherits the mask and the signals stay pending for sigtimedwait below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  int listener = -1;
  // The listener opens only after Prepare succeeds; on either failure the bus is destroyed before
  // exit status 1.
  const bool started =
      Prepare(&error) && (listener = ListenControlSocket(root_ + "/control", &error)) >= 0;
  if (!started) {
    std::fprintf(stderr, "tavro-vtoken: %s\n", error.c_str());
    bus_.reset();
    return 1;
  }
  // Captures by reference, so listener and this must outlive the thread, which the join below
  // ensures. A stop request sets stop_, ending this loop after its round.
  std::thread control([&] {
    while (!stop_) {
      AnswerOneControlClient(listener, kControlPollMs, [&](const std::string& request) {
        std::lock_guard lock(mutex_);
        return vtoken::ExecuteRequest(request, *this);
      });
    }
  });
  std::fprintf(stderr, "tavro-vtoken: serving instance '%s' in %s\n",
               vtoken::InstanceName().c_str(), root_.c_str());
  const timespec pollInterval{0, 100 * 1000 * 1000};
  while (!stop_) {
    // sigtimedwait returns the signal number on a signal and -1 after 100 ms or on an interrupt,
    // so a stop_ set by the control thread is seen within that time.
    if (sigtimedwait(&signals, nullptr, &pollInterval) > 0) stop_ = true;
  }
  // Joined before the listener closes, so the thread is no longer polling on it.
  control.join();
  close(listener);
  unlink((root_ + "/control").c_str());

  // Read before the bus goes, as the counters live in it.
  const std::uint32_t overlaps = Overlaps();
  bus_.reset();  // unplugs every device and unmounts
  std::error_code ignored;
  // fs::remove fails on a directory that still holds files, and that error is ignored.
  fs::remove(root_, ignored);  // only when empty
  // Status 3 reports overlapping exchanges, even after a clean stop.
  if (overlaps > 0) {
    std::fprintf(stderr, "tavro-vtoken: %u overlapping exchange(s) seen\n", overlaps);
    return 3;
  }
  return 0;
}

}  // namespace

// A set, non-empty TAVRO_VTOKEN_ROOT wins; otherwise the root is /tmp/tavro-vtoken. followed by
// the instance name.
std::string KitRoot() {
  const char* root = std::getenv("TAVRO_VTOKEN_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return "/tmp/tavro-vtoken." + vtoken::InstanceName();
}

int Serve(const vtoken::ServeArguments& arguments, const std::string& root) {
  Server server(arguments, root);
  return server.Run();
}

}  // namespace tavro::vhidraw
