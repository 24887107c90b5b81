#include "vtoken_server.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "sim/token/software_token.h"
#include "vtoken_names.h"

namespace tavro::winkit {
namespace {

constexpr DWORD kReportSize = 530;  // report ID 0 and one 529-byte frame
// A pipe is busy for a moment after a client connects, so every device keeps spare instances
// listening, and adds one whenever a connection leaves fewer than that.
constexpr int kSpareInstances = 4;
constexpr int kMaxInstances = 64;
constexpr int kControlInstances = 3;
constexpr DWORD kPipeBuffer = 65536;
constexpr std::uint32_t kSerialBase = 0x5A000000;

enum class Fault { kNone, kMute, kLate, kUnplug };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kMute: return "mute";
    case Fault::kLate: return "late";
    case Fault::kUnplug: return "unplug";
    case Fault::kNone: break;
  }
  return "none";
}

// What a token keeps for one client between its commands. A hardware token keeps a single
// session; the server keeps one per client handle, so that several processes can each key and
// use the same token, while the lasting data (and its store file) stays shared.
struct Session {
  bool keyed = false;
  sim::Key16 key{};
  bool superLoggedIn = false;
  bool userLoggedIn = false;
};

struct Device {
  int number = 0;
  DeviceSpec spec;
  std::string path;
  std::string storePath;
  bool isToken = false;
  sim::TokenState state;  // lasting data, and the session of the client served last
  HANDLE stop = nullptr;                      // manual reset: set when unplugged
  std::mutex instancesMutex;
  std::vector<std::thread> instances;
  std::atomic<int> listening{0};

  std::mutex mutex;  // guards the token, the fault and the counters below
  Fault fault = Fault::kNone;
  std::uint32_t lateMs = 0;
  std::atomic<bool> plugged{true};
  std::atomic<int> activeConnection{0};  // the connection whose request is being served
  std::atomic<std::uint32_t> requests{0};
  std::atomic<std::uint32_t> answers{0};
  std::atomic<std::uint32_t> dropped{0};
  std::atomic<std::uint32_t> overlaps{0};
  std::atomic<std::uint32_t> connections{0};
};

// Waits for an overlapped operation, giving up (and cancelling it) when `stop` is set.
bool WaitIo(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD* transferred) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (which != WAIT_OBJECT_0) {
    CancelIo(pipe);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return false;
  }
  DWORD got = 0;
  BOOL ok = GetOverlappedResult(pipe, &overlapped, &got, FALSE);
  if (transferred != nullptr) *transferred = got;
  return ok != 0;
}

// Waits for a client on the pipe instance; false when `stop` was set or the pipe failed.
bool AwaitClient(HANDLE pipe, HANDLE event, HANDLE stop) {
  for (;;) {
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error == ERROR_NO_DATA) {  // came and went already
      DisconnectNamedPipe(pipe);
      continue;
    }
    if (error != ERROR_IO_PENDING) return false;
    if (WaitIo(pipe, overlapped, stop, nullptr)) return true;
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return false;
  }
}

// Sleeps, but wakes at once when `stop` is set. False when stopped.
bool Pause(HANDLE stop, DWORD milliseconds) {
  return milliseconds == 0 || WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}

class Server {
 public:
  explicit Server(const ServerOptions& options) : options_(options) {}

  int Run();

 private:
  bool LoadStoredTokens();
  Device* AddDevice(DeviceSpec spec, int number, std::string* error);
  void AddInstance(Device& device);
  // Closes the device's pipes and waits for its instances to end.
  void Unplug(Device& device);
  void RunDeviceInstance(Device& device, int connection);
  void ServeClient(Device& device, HANDLE pipe, HANDLE event, int connection);
  void Answer(Device& device, HANDLE pipe, HANDLE event, const std::uint8_t* report,
              int connection, Session& session);
  void RunControlInstance(HANDLE pipe);
  std::string Execute(const std::string& request);
  std::string Show(Device& device);
  Device* Find(int number);
  std::uint32_t TotalOverlaps();

  ServerOptions options_;
  HANDLE stop_ = nullptr;
  std::mutex devicesMutex_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::atomic<std::uint32_t> nextPlug_{1};
  std::atomic<int> nextConnection_{1};
  std::uint32_t holdMs_ = 0;
};

Device* Server::Find(int number) {
  for (auto& device : devices_) {
    if (device->number == number) return device.get();
  }
  return nullptr;
}

std::uint32_t Server::TotalOverlaps() {
  std::lock_guard lock(devicesMutex_);
  std::uint32_t total = 0;
  for (auto& device : devices_) total += device->overlaps;
  return total;
}

Device* Server::AddDevice(DeviceSpec spec, int number, std::string* error) {
  auto device = std::make_unique<Device>();
  device->number = number;
  device->spec = spec;
  if (!spec.plain) {
    char name[64];
    std::snprintf(name, sizeof name, "%03d-%04X-%04X.vtoken", number, spec.vendor, spec.product);
    device->storePath = options_.storeDir + "\\" + name;
    auto token = sim::SoftwareToken::OpenStore(
        device->storePath, kSerialBase + static_cast<std::uint32_t>(number), error);
    if (!token) return nullptr;
    device->isToken = true;
    device->state = token->State();
  }
  device->path = DevicePipePath(options_.instance, nextPlug_++, spec.vendor, spec.product);
  device->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Device* raw = device.get();
  devices_.push_back(std::move(device));
  for (int i = 0; i < kSpareInstances; ++i) AddInstance(*raw);
  return raw;
}

void Server::AddInstance(Device& device) {
  std::lock_guard lock(device.instancesMutex);
  if (!device.plugged || device.instances.size() >= kMaxInstances) return;
  ++device.listening;  // counted at once, so that concurrent connections do not all add one
  device.instances.emplace_back([this, &device] { RunDeviceInstance(device, nextConnection_++); });
}

void Server::Unplug(Device& device) {
  {
    std::lock_guard lock(device.instancesMutex);
    device.plugged = false;
  }
  SetEvent(device.stop);
  // Instances may still be adding others until they see the stop; join until none is left.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(device.instancesMutex);
      running.swap(device.instances);
    }
    if (running.empty()) break;
    for (auto& t : running) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
        t.join();
      } else if (t.joinable()) {
        t.detach();
      }
    }
  }
}

bool Server::LoadStoredTokens() {
  struct Stored {
    int number;
    DeviceSpec spec;
  };
  std::vector<Stored> stored;
  WIN32_FIND_DATAA found;
  std::string pattern = options_.storeDir + "\\*.vtoken";
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      int number = 0;
      unsigned vendor = 0, product = 0;
      if (std::sscanf(found.cFileName, "%d-%4x-%4x.vtoken", &number, &vendor, &product) == 3) {
        stored.push_back({number, {static_cast<std::uint16_t>(vendor),
                                   static_cast<std::uint16_t>(product), false}});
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

void Server::RunDeviceInstance(Device& device, int connection) {
  HANDLE pipe = CreateNamedPipeA(device.path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "tavro-vtoken: cannot create %s (error %lu)\n", device.path.c_str(),
                 GetLastError());
    return;
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (AwaitClient(pipe, event, device.stop)) {
    if (--device.listening < kSpareInstances) AddInstance(device);
    ++device.connections;
    ServeClient(device, pipe, event, connection);
    DisconnectNamedPipe(pipe);
    ++device.listening;
  }
  // Unplugged: the client ends see a broken pipe from here on.
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  CloseHandle(event);
}

void Server::ServeClient(Device& device, HANDLE pipe, HANDLE event, int connection) {
  std::array<std::uint8_t, 4096> message;
  Session session;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(pipe, message.data(), message.size(), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
      return;  // the client has gone
    }
    DWORD got = 0;
    if (!WaitIo(pipe, overlapped, device.stop, &got)) {
      if (GetLastError() == ERROR_MORE_DATA) {  // not a report: drop the whole message
        ++device.requests;
        ++device.dropped;
        continue;
      }
      return;
    }
    ++device.requests;
    if (!device.isToken || got != kReportSize) {
      ++device.dropped;  // a device that is not a token, or no report of ours
      continue;
    }
    Answer(device, pipe, event, message.data(), connection, session);
    if (!device.plugged) return;
  }
}

void Server::Answer(Device& device, HANDLE pipe, HANDLE event, const std::uint8_t* report,
                    int connection, Session& session) {
  Fault fault;
  std::uint32_t lateMs;
  {
    std::lock_guard lock(device.mutex);
    fault = device.fault;
    lateMs = device.lateMs;
    if (fault == Fault::kLate || fault == Fault::kUnplug) device.fault = Fault::kNone;
  }
  if (fault == Fault::kMute) {
    ++device.dropped;
    return;
  }
  if (fault == Fault::kUnplug) {
    ++device.dropped;
    Unplug(device);
    return;
  }

  // A second request while one is being served can only come from a client that did not
  // wait its turn: a real token would mix the two up.
  int idle = 0;
  const bool mine = device.activeConnection.compare_exchange_strong(idle, connection);
  if (!mine) ++device.overlaps;

  const DWORD delay = (fault == Fault::kLate ? lateMs : 0) + holdMs_;
  if (!Pause(device.stop, delay)) return;

  sim::Frame request;
  std::memcpy(request.data(), report + 1, request.size());
  sim::Frame answer;
  {
    std::lock_guard lock(device.mutex);
    sim::TokenState state = device.state;
    state.keyed = session.keyed;
    state.sessionKey = session.key;
    state.superLoggedIn = session.superLoggedIn;
    state.userLoggedIn = session.userLoggedIn;
    sim::SoftwareToken token(state, device.storePath);
    answer = token.Process(request);
    device.state = token.State();
    session = {device.state.keyed, device.state.sessionKey, device.state.superLoggedIn,
               device.state.userLoggedIn};
  }
  if (mine) device.activeConnection = 0;

  std::array<std::uint8_t, kReportSize> out{};
  std::memcpy(out.data() + 1, answer.data(), answer.size());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  if (!WriteFile(pipe, out.data(), out.size(), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return;
  }
  if (WaitIo(pipe, overlapped, device.stop, nullptr)) ++device.answers;
}

std::string Server::Show(Device& device) {
  std::ostringstream out;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", device.spec.vendor, device.spec.product);
  out << "number: " << device.number << "\n"
      << "ids: " << ids << "\n"
      << "kind: " << (device.isToken ? "token" : "plain") << "\n"
      << "plugged: " << (device.plugged ? "yes" : "no") << "\n"
      << "path: " << device.path << "\n"
      << "requests: " << device.requests << "\n"
      << "answers: " << device.answers << "\n"
      << "dropped: " << device.dropped << "\n"
      << "connections: " << device.connections << "\n"
      << "overlaps: " << device.overlaps << "\n";
  std::lock_guard lock(device.mutex);
  out << "fault: " << FaultName(device.fault);
  if (device.fault == Fault::kLate) out << " " << device.lateMs;
  out << "\n";
  if (device.isToken) {
    const sim::TokenState& state = device.state;
    std::string appId(reinterpret_cast<const char*>(state.appId.data()),
                      strnlen(reinterpret_cast<const char*>(state.appId.data()),
                              state.appId.size()));
    out << "store: " << device.storePath << "\n"
        << "serial: " << state.serial << "\n"
        << "session (last client): " << (state.keyed ? "keyed" : "none") << "\n"
        << "login (last client): "
        << (state.superLoggedIn ? "super" : state.userLoggedIn ? "user" : "none") << "\n"
        << "super-pin-tries: " << int{state.superTriesLeft} << "\n"
        << "credential-tries: " << int{state.credentialTriesLeft} << "\n"
        << "cipher-key: " << (state.cipherKeySet ? "set" : "unset") << "\n"
        << "indicator: " << int{state.indicator} << "\n"
        << "handshakes: " << state.handshakes << "\n"
        << "app-id: " << appId << "\n";
  }
  return out.str();
}

bool ParseIds(const std::string& text, DeviceSpec* spec) {
  unsigned vendor = 0, product = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x%c", &vendor, &product, &tail) != 2 || vendor > 0xFFFF ||
      product > 0xFFFF) {
    return false;
  }
  spec->vendor = static_cast<std::uint16_t>(vendor);
  spec->product = static_cast<std::uint16_t>(product);
  return true;
}

std::string Server::Execute(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  std::lock_guard lock(devicesMutex_);
  auto device = [&]() -> Device* {
    int number = -1;
    if (!(in >> number)) return nullptr;
    return Find(number);
  };

  if (verb == "ping") return "ok\n";
  if (verb == "devices") {
    std::string out = "ok\n";
    for (auto& d : devices_) {
      if (d->plugged) out += d->path + "\n";
    }
    return out;
  }
  if (verb == "list") {
    std::string out = "ok\n";
    for (auto& d : devices_) {
      char line[160];
      std::snprintf(line, sizeof line, "%d %04X:%04X %s %s requests=%u overlaps=%u\n", d->number,
                    d->spec.vendor, d->spec.product, d->isToken ? "token" : "plain",
                    d->plugged ? "plugged" : "unplugged", d->requests.load(),
                    d->overlaps.load());
      out += line;
    }
    return out;
  }
  if (verb == "add") {
    DeviceSpec spec{0x2E41, 0x7A15, false};
    std::string word;
    while (in >> word) {
      if (word == "plain") {
        spec.plain = true;
      } else if (!ParseIds(word, &spec)) {
        return "error bad identifiers '" + word + "' (want VID:PID in hexadecimal)\n";
      }
    }
    int number = 1;
    for (auto& d : devices_) number = std::max(number, d->number + 1);
    std::string error;
    Device* added = AddDevice(spec, number, &error);
    if (added == nullptr) return "error " + error + "\n";
    return "ok\n" + std::to_string(added->number) + "\n";
  }
  if (verb == "remove") {
    Device* d = device();
    if (d == nullptr) return "error no such device\n";
    Unplug(*d);
    return "ok\n";
  }
  if (verb == "show") {
    Device* d = device();
    if (d == nullptr) return "error no such device\n";
    return "ok\n" + Show(*d);
  }
  if (verb == "fault") {
    Device* d = device();
    std::string kind;
    if (d == nullptr || !(in >> kind)) return "error usage: fault N none|mute|late MS|unplug\n";
    std::lock_guard deviceLock(d->mutex);
    if (kind == "none") {
      d->fault = Fault::kNone;
    } else if (kind == "mute") {
      d->fault = Fault::kMute;
    } else if (kind == "unplug") {
      d->fault = Fault::kUnplug;
    } else if (kind == "late" && (in >> d->lateMs)) {
      d->fault = Fault::kLate;
    } else {
      return "error usage: fault N none|mute|late MS|unplug\n";
    }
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
    for (auto& d : devices_) total += d->overlaps;
    return "ok\noverlaps: " + std::to_string(total) + "\n";
  }
  if (verb == "stop") {
    SetEvent(stop_);
    return "ok\n";
  }
  return "error unknown request '" + verb + "'\n";
}

void Server::RunControlInstance(HANDLE pipe) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (AwaitClient(pipe, event, stop_)) {
    std::array<char, 4096> request;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD got = 0;
    if ((ReadFile(pipe, request.data(), request.size() - 1, nullptr, &overlapped) ||
         GetLastError() == ERROR_IO_PENDING) &&
        WaitIo(pipe, overlapped, stop_, &got)) {
      std::string answer = Execute(std::string(request.data(), got));
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      ResetEvent(event);
      if (WriteFile(pipe, answer.data(), answer.size(), nullptr, &overlapped) ||
          GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        FlushFileBuffers(pipe);
      }
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  CloseHandle(event);
}

int Server::Run() {
  holdMs_ = options_.holdMs;
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::string control = ControlPipePath(options_.instance);
  std::vector<HANDLE> controlPipes;
  for (int i = 0; i < kControlInstances; ++i) {
    DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    HANDLE pipe = CreateNamedPipeA(control.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "tavro-vtoken: cannot serve instance '%s' (another server runs?)\n",
                   options_.instance.c_str());
      for (HANDLE h : controlPipes) CloseHandle(h);
      return 1;
    }
    controlPipes.push_back(pipe);
  }
  CreateDirectoryA(options_.storeDir.c_str(), nullptr);
  bool startFailed = false;
  {
    std::lock_guard lock(devicesMutex_);
    bool ok = LoadStoredTokens();
    int number = 1;
    for (auto& d : devices_) number = std::max(number, d->number + 1);
    for (const DeviceSpec& spec : options_.added) {
      std::string error;
      if (!ok || AddDevice(spec, number++, &error) == nullptr) {
        if (ok) std::fprintf(stderr, "tavro-vtoken: %s\n", error.c_str());
        ok = false;
        break;
      }
    }
    if (!ok) {
      startFailed = true;
      SetEvent(stop_);
    }
  }

  std::vector<std::thread> controlThreads;
  for (HANDLE pipe : controlPipes) {
    controlThreads.emplace_back([this, pipe] { RunControlInstance(pipe); });
  }
  std::fprintf(stderr, "tavro-vtoken: serving instance '%s'\n", options_.instance.c_str());
  WaitForSingleObject(stop_, INFINITE);
  for (auto& t : controlThreads) t.join();

  {
    std::lock_guard lock(devicesMutex_);
    for (auto& d : devices_) {
      Unplug(*d);
      CloseHandle(d->stop);
    }
  }
  if (startFailed) return 1;
  const std::uint32_t overlaps = TotalOverlaps();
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
