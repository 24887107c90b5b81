// SPDX-License-Identifier: BSD-2-Clause
#include "vtoken_server.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "kit_control.h"
#include "server_pipe.h"
#include "virtual_device.h"
#include "vtoken_names.h"

namespace tavro::winkit {
namespace {

// Each control pipe instance gets its own thread, so up to three clients can be connected at once.
// Their requests still run one at a time.
constexpr int kControlInstances = 3;

// The control requests run under devicesMutex_, one at a time.
class Server : public vtoken::KitDevices {
 public:
  // holdMs_ is atomic because SetHold stores into it from a control thread.
  explicit Server(const ServerOptions& options) : options_(options), holdMs_(options.holdMs) {}

  int Run();

  std::string ListLines() override;
  std::optional<int> Add(const vtoken::KitDevice& device, std::string* error) override;
  bool Remove(int number) override;
  std::optional<std::string> Show(int number) override;
  bool SetFault(int number, vtoken::KitFault fault, std::uint32_t lateMs) override;
  std::optional<bool> SetHandshake(int number, sim::Handshake mode) override;
  void SetHold(std::uint32_t ms) override { holdMs_ = ms; }
  std::uint32_t Overlaps() override;
  // Sets the manual-reset stop event. Run's wait ends on it, and the control threads are expected
  // to stop through AwaitClient and WaitIo.
  void Stop() override { SetEvent(stop_); }
  std::optional<std::string> Other(const std::string& request) override;

 private:
  bool LoadStoredTokens();
  VirtualDevice* AddDevice(DeviceSpec spec, int number, std::string* error);
  int NextNumber() const;
  VirtualDevice* Find(int number);
  void RunControlInstance(HANDLE pipe);
  std::string Execute(const std::string& request);
  std::uint32_t TotalOverlaps();

  ServerOptions options_;
  std::atomic<std::uint32_t> holdMs_;
  HANDLE stop_ = nullptr;
  std::mutex devicesMutex_;
  std::vector<std::unique_ptr<VirtualDevice>> devices_;  // never shrinks: numbers stay valid
  // Every added device takes the next plug number, stored tokens included. So two device pipes
  // never share a path, even for the same number and identifiers.
  std::uint32_t nextPlug_ = 1;
};

// A linear search by number, since numbers need not be contiguous when stored tokens keep their
// own. Callers hold devicesMutex_.
VirtualDevice* Server::Find(int number) {
  for (auto& device : devices_) {
    if (device->Number() == number) return device.get();
  }
  return nullptr;
}

// Returns one past the largest number in use, and at least 1. For example, with devices 1, 2 and 7
// the next is 8. Removed devices keep their entries, so no number is handed out twice.
int Server::NextNumber() const {
  int number = 1;
  for (auto& device : devices_) number = std::max(number, device->Number() + 1);
  return number;
}

// Takes devicesMutex_ itself, because Overlaps expects the lock to be held already, as it is
// inside Execute.
std::uint32_t Server::TotalOverlaps() {
  std::lock_guard lock(devicesMutex_);
  return Overlaps();
}

// A token gets a store file named from its number and identifiers, and serial kStoredSerialBase
// plus its number, so number 4 gets the base plus 4. A plain device gets no token and an empty
// path. If the store fails to open, nothing is added and no plug number is used up.
VirtualDevice* Server::AddDevice(DeviceSpec spec, int number, std::string* error) {
  std::shared_ptr<sim::SoftwareToken> token;
  std::string storePath;
  if (!spec.plain) {
    storePath =
        options_.storeDir + "\\" + vtoken::StoreFileName(number, {spec.vendor, spec.product});
    token = sim::SoftwareToken::OpenStore(
        storePath, vtoken::kStoredSerialBase + static_cast<std::uint32_t>(number), error);
    if (!token) return nullptr;
    // The device's own handshake choice wins; without one, the server's default applies.
    token->SetHandshakeMode(spec.handshake.value_or(options_.handshake));
  }
  devices_.push_back(std::make_unique<VirtualDevice>(
      number, spec, DevicePipePath(options_.instance, nextPlug_++, spec.vendor, spec.product),
      std::move(token), storePath, holdMs_));
  return devices_.back().get();
}

// Each "*.vtoken" file in storeDir whose name parses becomes a token device with its saved number;
// other names are skipped. Sorting by number puts devices_ and the plug numbers in number order,
// whatever order the directory search returns. The first token that fails to open stops loading
// and fails the start.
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
      if (auto token = vtoken::ParseStoreFileName(found.cFileName)) {
        stored.push_back(
            {token->number, {token->ids.vendor, token->ids.product, false, std::nullopt}});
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

// The whole request runs under devicesMutex_, so the calls ExecuteRequest makes back into this
// object take no lock of their own.
std::string Server::Execute(const std::string& request) {
  std::lock_guard lock(devicesMutex_);
  return vtoken::ExecuteRequest(request, *this);
}

std::string Server::ListLines() {
  std::string out;
  for (auto& d : devices_) out += d->ListLine();
  return out;
}

// NextNumber is read under the lock that Execute holds, so two clients adding at the same moment
// get distinct numbers.
std::optional<int> Server::Add(const vtoken::KitDevice& device, std::string* error) {
  VirtualDevice* added = AddDevice(
      {device.ids.vendor, device.ids.product, device.plain, device.handshake}, NextNumber(), error);
  if (added == nullptr) return std::nullopt;
  return added->Number();
}

bool Server::Remove(int number) {
  VirtualDevice* d = Find(number);
  if (d == nullptr) return false;
  // Only the device is unplugged. Its entry stays in devices_, so Show still finds it and its
  // number never comes back from NextNumber.
  d->Unplug();
  return true;
}

std::optional<std::string> Server::Show(int number) {
  VirtualDevice* d = Find(number);
  if (d == nullptr) return std::nullopt;
  return d->Describe();
}

bool Server::SetFault(int number, vtoken::KitFault fault, std::uint32_t lateMs) {
  VirtualDevice* d = Find(number);
  if (d == nullptr) return false;
  switch (fault) {
    case vtoken::KitFault::kNone: d->SetFault(Fault::kNone, 0); break;
    case vtoken::KitFault::kMute: d->SetFault(Fault::kMute, 0); break;
    case vtoken::KitFault::kLate: d->SetFault(Fault::kLate, lateMs); break;
    case vtoken::KitFault::kUnplug: d->SetFault(Fault::kUnplug, 0); break;
  }
  return true;
}

std::optional<bool> Server::SetHandshake(int number, sim::Handshake mode) {
  VirtualDevice* d = Find(number);
  if (d == nullptr) return std::nullopt;
  return d->SetHandshake(mode);
}

std::uint32_t Server::Overlaps() {
  std::uint32_t total = 0;
  for (auto& device : devices_) total += device->Overlaps();
  return total;
}

std::optional<std::string> Server::Other(const std::string& request) {
  if (request != "devices") return std::nullopt;  // the listing of SetupApiVq.dll
  std::string out = "ok\n";
  for (auto& d : devices_) {
    // Only plugged devices are listed, one pipe path per line after "ok", in the order of
    // devices_.
    if (d->Plugged()) out += d->PipePath() + "\n";
  }
  return out;
}

// Serves one request per connection. A single read of up to 4096 bytes is taken as the whole
// request, one answer is written, and the pipe is disconnected for the next client. The loop ends
// when AwaitClient returns false.
void Server::RunControlInstance(HANDLE pipe) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (AwaitClient(pipe, event, stop_)) {
    std::array<char, 4096> request;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // The read and the write share one event, so the event is reset and the OVERLAPPED rebuilt
    // before each operation. A signal left over from the read would otherwise pass for the write's
    // completion.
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
        // Waits for the write without the stop event, so a stop that arrives mid-answer does not
        // abandon it.
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        FlushFileBuffers(pipe);  // until the client has read it
      }
    }
    // Disconnects after every connection, whether or not it was answered. A second request on the
    // same connection is never read.
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  CloseHandle(event);
}

int Server::Run() {
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::string control = ControlPipePath(options_.instance);
  std::vector<HANDLE> controlPipes;
  for (int i = 0; i < kControlInstances; ++i) {
    // The control pipes are created before any store is touched, so a second server for the same
    // instance gives up here and loads nothing.
    HANDLE pipe = CreateServerPipe(control, i == 0, true);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "tavro-vtoken: cannot serve instance '%s' (another server runs?)\n",
                   options_.instance.c_str());
      for (HANDLE h : controlPipes) CloseHandle(h);
      return 1;
    }
    controlPipes.push_back(pipe);
  }
  // The result is not checked; an existing directory is the normal case.
  CreateDirectoryA(options_.storeDir.c_str(), nullptr);
  bool started = true;
  {
    std::lock_guard lock(devicesMutex_);
    started = LoadStoredTokens();
    for (const DeviceSpec& spec : options_.added) {
      std::string error;
      // Once any load has failed, the remaining added devices are skipped.
      if (!started) break;
      if (AddDevice(spec, NextNumber(), &error) == nullptr) {
        std::fprintf(stderr, "tavro-vtoken: %s\n", error.c_str());
        started = false;
      }
    }
  }
  // After a failed start, the stop event is set before the control threads start, and Run then
  // returns 1.
  if (!started) SetEvent(stop_);

  std::vector<std::thread> controlThreads;
  for (HANDLE pipe : controlPipes) {
    controlThreads.emplace_back([this, pipe] { RunControlInstance(pipe); });
  }
  if (started) {
    std::fprintf(stderr, "tavro-vtoken: serving instance '%s'\n", options_.instance.c_str());
  }
  // Blocks until a "stop" request, or the failed start, sets the event.
  WaitForSingleObject(stop_, INFINITE);
  for (auto& t : controlThreads) t.join();

  // Read after the control threads have joined, so no request can still add to it, and before the
  // devices are destroyed.
  const std::uint32_t overlaps = TotalOverlaps();
  {
    std::lock_guard lock(devicesMutex_);
    devices_.clear();  // unplugs every device
  }
  CloseHandle(stop_);
  // A failed start returns 1 ahead of any overlaps. Otherwise any overlap total above zero gives
  // 3; for example, a total of 2 prints "2 overlapping exchange(s) seen".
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
