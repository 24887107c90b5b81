/*
 * Serve builds a Server, and Run opens the control pipe instances, loads the tokens stored in
 * storeDir, adds the devices named in the options, then waits on the stop event. Each control
 * instance has its own thread, which takes one text request per connection, answers it through
 * Execute and disconnects. Start-up and Execute both work on devices_ under devicesMutex_;
 * AddDevice, Find and NextNumber expect the caller to hold that lock. Each answer starts with a
 * status line, 'ok' or 'error ...', followed by details.
 */
#include "vtoken_server.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "protocol/protocol.h"
#include "server_pipe.h"
#include "virtual_device.h"
#include "vtoken_names.h"

namespace tavro::winkit {
namespace {

// Three clients can be connected at once, though Execute handles their requests one at a time
// under the mutex.
constexpr int kControlInstances = 3;
// Added to the device number to form OpenStore's second argument, so each number gets a distinct
// value.
constexpr std::uint32_t kSerialBase = 0x5A000000;
constexpr char kFaultUsage[] = "error usage: fault N none|mute|late MS|unplug\n";

class Server {
 public:
  explicit Server(const ServerOptions& options) : options_(options), holdMs_(options.holdMs) {}

  int Run();

 private:
  bool LoadStoredTokens();
  VirtualDevice* AddDevice(DeviceSpec spec, int number, std::string* error);
  int NextNumber() const;
  VirtualDevice* Find(int number);
  void RunControlInstance(HANDLE pipe);
  std::string Execute(const std::string& request);
  std::uint32_t TotalOverlaps();

  ServerOptions options_;
  // Passed to each VirtualDevice when it is created and overwritten by the hold command.
  std::atomic<std::uint32_t> holdMs_;
  // Manual-reset event, set by the stop command or by a failed start; control threads and Run wait
  // on it.
  HANDLE stop_ = nullptr;
  std::mutex devicesMutex_;
  std::vector<std::unique_ptr<VirtualDevice>> devices_;  // never shrinks: numbers stay valid
  // Counts every device added, separately from device numbers, and goes into the pipe path; it
  // starts at 1 whatever numbers the stored tokens carry.
  std::uint32_t nextPlug_ = 1;
};

// Devices are never erased, so Find still returns an unplugged device by its number.
VirtualDevice* Server::Find(int number) {
  for (auto& device : devices_) {
    if (device->Number() == number) return device.get();
  }
  return nullptr;
}

// One more than the highest number in use, and at least 1: numbers 1 and 4 give 5, so gaps are not
// reused.
int Server::NextNumber() const {
  int number = 1;
  for (auto& device : devices_) number = std::max(number, device->Number() + 1);
  return number;
}

// Takes the lock itself; Execute's check sums the counters directly because it already holds the
// non-recursive mutex.
std::uint32_t Server::TotalOverlaps() {
  std::lock_guard lock(devicesMutex_);
  std::uint32_t total = 0;
  for (auto& device : devices_) total += device->Overlaps();
  return total;
}

// Plain devices get no token and an empty store path. A token's store name comes from its number
// and ids: number 7 with 2E41:7A15 gives 007-2E41-7A15.vtoken, the form LoadStoredTokens parses
// back. If OpenStore fails, nothing is added and nullptr is returned.
VirtualDevice* Server::AddDevice(DeviceSpec spec, int number, std::string* error) {
  std::shared_ptr<sim::SoftwareToken> token;
  std::string storePath;
  if (!spec.plain) {
    char name[64];
    std::snprintf(name, sizeof name, "%03d-%04X-%04X.vtoken", number, spec.vendor, spec.product);
    storePath = options_.storeDir + "\\" + name;
    token = sim::SoftwareToken::OpenStore(
        storePath, kSerialBase + static_cast<std::uint32_t>(number), error);
    if (!token) return nullptr;
    token->SetHandshakeMode(spec.handshake.value_or(options_.handshake));
  }
  devices_.push_back(std::make_unique<VirtualDevice>(
      number, spec, DevicePipePath(options_.instance, nextPlug_++, spec.vendor, spec.product),
      std::move(token), storePath, holdMs_));
  return devices_.back().get();
}

// Each file whose name yields a number and two hex ids becomes a token spec with no handshake of
// its own. They are added in ascending number order, and the first that cannot be opened stops the
// load with false.
bool Server::LoadStoredTokens() {
  struct Stored {
    int number;
    DeviceSpec spec;
  };
  std::vector<Stored> stored;
  WIN32_FIND_DATAA found;
  const std::string pattern = options_.storeDir + "\\*.vtoken";
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      int number = 0;
      unsigned vendor = 0, product = 0;
      if (std::sscanf(found.cFileName, "%d-%4x-%4x.vtoken", &number, &vendor, &product) == 3) {
        stored.push_back({number, {static_cast<std::uint16_t>(vendor),
                                   static_cast<std::uint16_t>(product), false, std::nullopt}});
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::sort(stored.begin(), stored.end(),
            [](const Stored& a, const Stored& b) { return a.number < b.number; });
  for (const Stored& s : stored) {
    std::string error;
    if (AddDevice(s.spec, s.number, &error) == nullptr) {
      std::fprintf(stderr, "tavro-vtoken: token %d: %s\n", s.number, error.c_str());
      return false;
    }
  }
  return true;
}

// The lock is held from before any verb until the answer is built. device() reads the next word as
// a number and gives nullptr when it is missing, not a number, or matches no device.
std::string Server::Execute(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  std::lock_guard lock(devicesMutex_);
  auto device = [&]() -> VirtualDevice* {
    int number = -1;
    if (!(in >> number)) return nullptr;
    return Find(number);
  };

  if (verb == "ping") return "ok\n";
  if (verb == "devices") {  // the listing of SetupApiVq.dll
    std::string out = "ok\n";
    for (auto& d : devices_) {
      if (d->Plugged()) out += d->PipePath() + "\n";
    }
    return out;
  }
  if (verb == "list") {
    std::string out = "ok\n";
    for (auto& d : devices_) out += d->ListLine();
    return out;
  }
  // Words may come in any order and later ones override earlier ones: 'add plain 1234:ABCD' adds a
  // plain device with those ids, but a mode word together with plain is refused.
  if (verb == "add") {
    DeviceSpec spec{kTokenIds[0].vendor, kTokenIds[0].product, false, std::nullopt};
    std::string word;
    while (in >> word) {
      if (word == "plain") {
        spec.plain = true;
      } else if (auto mode = sim::ParseHandshake(word)) {
        spec.handshake = mode;
      } else if (auto ids = ParseVendorProduct(word)) {
        spec.vendor = ids->vendor;
        spec.product = ids->product;
      } else {
        return "error bad word '" + word + "' (want VID:PID in hexadecimal, plain, fresh or fixed)\n";
      }
    }
    if (spec.plain && spec.handshake) return "error a plain device has no handshake\n";
    std::string error;
    VirtualDevice* added = AddDevice(spec, NextNumber(), &error);
    if (added == nullptr) return "error " + error + "\n";
    return "ok\n" + std::to_string(added->Number()) + "\n";
  }
  if (verb == "remove") {
    VirtualDevice* d = device();
    if (d == nullptr) return "error no such device\n";
    d->Unplug();
    return "ok\n";
  }
  if (verb == "show") {
    VirtualDevice* d = device();
    if (d == nullptr) return "error no such device\n";
    return "ok\n" + d->Describe();
  }
  if (verb == "fault") {
    VirtualDevice* d = device();
    std::string kind;
    std::uint32_t lateMs = 0;
    if (d == nullptr || !(in >> kind)) return kFaultUsage;
    if (kind == "none") {
      d->SetFault(Fault::kNone, 0);
    } else if (kind == "mute") {
      d->SetFault(Fault::kMute, 0);
    } else if (kind == "unplug") {
      d->SetFault(Fault::kUnplug, 0);
    } else if (kind == "late" && (in >> lateMs)) {
      d->SetFault(Fault::kLate, lateMs);
    } else {
      return kFaultUsage;
    }
    return "ok\n";
  }
  if (verb == "handshake") {
    VirtualDevice* d = device();
    std::string word;
    const auto mode = (in >> word) ? sim::ParseHandshake(word) : std::nullopt;
    if (d == nullptr || !mode) return "error usage: handshake N fresh|fixed\n";
    if (!d->SetHandshake(*mode)) return "error device is not a token\n";
    return "ok\n";
  }
  if (verb == "hold") {
    std::uint32_t ms = 0;
    if (!(in >> ms)) return "error usage: hold MS\n";
    holdMs_ = ms;
    return "ok\n";
  }
  if (verb == "check") {
    std::uint32_t total = 0;
    for (auto& d : devices_) total += d->Overlaps();
    return "ok\noverlaps: " + std::to_string(total) + "\n";
  }
  if (verb == "stop") {
    SetEvent(stop_);
    return "ok\n";
  }
  return "error unknown request '" + verb + "'\n";
}

// Runs until AwaitClient returns false. One read of up to 4096 bytes is taken as the whole
// request; the answer is written and waited for, then the client is disconnected so the instance
// can accept the next one.
void Server::RunControlInstance(HANDLE pipe) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (AwaitClient(pipe, event, stop_)) {
    std::array<char, 4096> request;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // The event is manual-reset, so it is reset before each overlapped read and write; otherwise
    // an earlier completion would count for the new operation.
    ResetEvent(event);
    DWORD got = 0;
    if ((ReadFile(pipe, request.data(), request.size(), nullptr, &overlapped) ||
         GetLastError() == ERROR_IO_PENDING) &&
        WaitIo(pipe, overlapped, stop_, &got)) {
      const std::string answer = Execute(std::string(request.data(), got));
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      ResetEvent(event);
      if (WriteFile(pipe, answer.data(), answer.size(), nullptr, &overlapped) ||
          GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        FlushFileBuffers(pipe);  // until the client has read it
      }
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  CloseHandle(event);
}

// If start-up fails, stop_ is set before the threads start, so the wait returns at once and Run
// returns 1 after the joins. The overlap total is taken before devices_ is cleared, because
// clearing destroys the devices that hold the counters.
int Server::Run() {
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::string control = ControlPipePath(options_.instance);
  std::vector<HANDLE> controlPipes;
  for (int i = 0; i < kControlInstances; ++i) {
    HANDLE pipe = CreateServerPipe(control, i == 0, true);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "tavro-vtoken: cannot serve instance '%s' (another server runs?)\n",
                   options_.instance.c_str());
      for (HANDLE h : controlPipes) CloseHandle(h);
      return 1;
    }
    controlPipes.push_back(pipe);
  }
  // Its result is ignored, so a directory that already exists is not an error.
  CreateDirectoryA(options_.storeDir.c_str(), nullptr);
  bool started = true;
  {
    std::lock_guard lock(devicesMutex_);
    started = LoadStoredTokens();
    for (const DeviceSpec& spec : options_.added) {
      std::string error;
      if (!started) break;
      if (AddDevice(spec, NextNumber(), &error) == nullptr) {
        std::fprintf(stderr, "tavro-vtoken: %s\n", error.c_str());
        started = false;
      }
    }
  }
  if (!started) SetEvent(stop_);

  std::vector<std::thread> controlThreads;
  for (HANDLE pipe : controlPipes) {
    controlThreads.emplace_back([this, pipe] { RunControlInstance(pipe); });
  }
  if (started) {
    std::fprintf(stderr, "tavro-vtoken: serving instance '%s'\n", options_.instance.c_str());
  }
  WaitForSingleObject(stop_, INFINITE);
  for (auto& t : controlThreads) t.join();

  const std::uint32_t overlaps = TotalOverlaps();
  {
    std::lock_guard lock(devicesMutex_);
    devices_.clear();  // unplugs every device
  }
  CloseHandle(stop_);
  if (!started) return 1;
  if (overlaps > 0) {
    std::fprintf(stderr, "tavro-vtoken: %u overlapping exchange(s) seen\n", overlaps);
    return 3;
  }
  return 0;
}

}  // namespace

int Serve(const ServerOptions& options) {
  Server server(options);
  return server.Run();
}

}  // namespace tavro::winkit
