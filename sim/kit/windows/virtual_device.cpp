// SPDX-License-Identifier: BSD-2-Clause
#include "virtual_device.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "server_pipe.h"

namespace tavro::winkit {
namespace {

constexpr DWORD kReportSize = 530;  // report ID 0 and one 529-byte frame
// A pipe is busy for a moment after a client connects, so every device keeps spare instances
// listening, and adds one whenever a connection leaves fewer than that.
constexpr int kSpareInstances = 4;
constexpr std::size_t kMaxInstances = 64;

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kMute: return "mute";
    case Fault::kLate: return "late";
    case Fault::kUnplug: return "unplug";
    case Fault::kNone: break;
  }
  return "none";
}

}  // namespace

VirtualDevice::VirtualDevice(int number, DeviceSpec spec, std::string pipePath,
                             std::shared_ptr<sim::SoftwareToken> token, std::string storePath,
                             const std::atomic<std::uint32_t>& holdMs)
    : number_(number),
      spec_(spec),
      pipePath_(std::move(pipePath)),
      storePath_(std::move(storePath)),
      isToken_(token != nullptr),
      holdMs_(holdMs),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      token_(std::move(token)) {
  for (int i = 0; i < kSpareInstances; ++i) AddInstance();
}

VirtualDevice::~VirtualDevice() {
  Unplug();
  if (unplugger_.joinable()) unplugger_.join();
  CloseHandle(stop_);
}

void VirtualDevice::AddInstance() {
  std::lock_guard lock(instancesMutex_);
  if (!plugged_ || instances_.size() >= kMaxInstances) return;
  ++listening_;  // counted at once, so that concurrent connections do not all add one
  instances_.emplace_back([this] { RunInstance(); });
}

void VirtualDevice::Unplug() {
  {
    std::lock_guard lock(instancesMutex_);
    plugged_ = false;
  }
  SetEvent(stop_);
  // Instances may still be adding others until they see the stop; join until none is left.
  // An instance that unplugs its own device (the unplug fault) cannot join itself.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(instancesMutex_);
      running.swap(instances_);
    }
    if (running.empty()) break;
    for (auto& t : running) {
      if (t.get_id() != std::this_thread::get_id()) {
        t.join();
      } else {
        std::lock_guard lock(instancesMutex_);
        unplugger_ = std::move(t);  // joined by the destructor
      }
    }
  }
}

void VirtualDevice::SetFault(Fault fault, std::uint32_t lateMs) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  lateMs_ = lateMs;
}

bool VirtualDevice::SetHandshake(sim::Handshake mode) {
  if (!isToken_) return false;
  std::lock_guard lock(mutex_);
  token_->SetHandshakeMode(mode);
  return true;
}

void VirtualDevice::RunInstance() {
  HANDLE pipe = CreateServerPipe(pipePath_, false, false);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "tavro-vtoken: cannot create %s (error %lu)\n", pipePath_.c_str(),
                 GetLastError());
    return;
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  while (AwaitClient(pipe, event, stop_)) {
    if (--listening_ < kSpareInstances) AddInstance();
    // Clients are numbered in the order they opened the device, as `show` counts them.
    ServeClient(pipe, event, static_cast<int>(++connections_));
    DisconnectNamedPipe(pipe);
    ++listening_;
  }
  // Unplugged: the client ends see a broken pipe from here on.
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  CloseHandle(event);
}

void VirtualDevice::ServeClient(HANDLE pipe, HANDLE event, int connection) {
  std::array<std::uint8_t, 4096> message;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(pipe, message.data(), message.size(), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
      return;  // the client has gone
    }
    DWORD got = 0;
    if (!WaitIo(pipe, overlapped, stop_, &got)) {
      if (GetLastError() != ERROR_MORE_DATA) return;
      got = 0;  // longer than any report: dropped, and its rest with it
    }
    ++requests_;
    if (!isToken_ || got != kReportSize) {
      ++dropped_;  // a device that is not a token, or no report of ours
      continue;
    }
    Answer(pipe, event, message.data(), connection);
    if (!plugged_) return;
  }
}

void VirtualDevice::Answer(HANDLE pipe, HANDLE event, const std::uint8_t* report, int connection) {
  Fault fault;
  std::uint32_t lateMs;
  {
    std::lock_guard lock(mutex_);
    fault = fault_;
    lateMs = lateMs_;
    if (fault == Fault::kLate || fault == Fault::kUnplug) fault_ = Fault::kNone;
  }
  if (fault == Fault::kMute || fault == Fault::kUnplug) {
    ++dropped_;
    if (fault == Fault::kUnplug) Unplug();
    return;
  }

  // A second request while one is being served can only come from a client that did not
  // wait its turn: a real token would mix the two up.
  int idle = 0;
  const bool mine = activeConnection_.compare_exchange_strong(idle, connection);
  if (!mine) ++overlaps_;

  const DWORD delay = (fault == Fault::kLate ? lateMs : 0) + holdMs_;
  if (!Pause(stop_, delay)) return;

  sim::Frame request;
  std::memcpy(request.data(), report + 1, request.size());
  const sim::Frame answer = Process(request, connection);
  if (mine) activeConnection_ = 0;

  std::array<std::uint8_t, kReportSize> out{};
  std::memcpy(out.data() + 1, answer.data(), answer.size());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  if (!WriteFile(pipe, out.data(), out.size(), nullptr, &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return;
  }
  if (WaitIo(pipe, overlapped, stop_, nullptr)) ++answers_;
}

sim::Frame VirtualDevice::Process(const sim::Frame& request, int connection) {
  std::lock_guard lock(mutex_);
  const std::uint32_t handshakes = token_->State().handshakes;
  const sim::Frame answer = token_->Process(request);
  if (token_->State().handshakes != handshakes) keyedBy_ = connection;
  return answer;
}

std::string VirtualDevice::ListLine() {
  char line[160];
  std::lock_guard lock(mutex_);
  const char* handshake = isToken_ ? sim::HandshakeName(token_->HandshakeMode()) : "-";
  std::snprintf(line, sizeof line, "%d %04X:%04X %s %s handshake=%s requests=%u overlaps=%u\n",
                number_, spec_.vendor, spec_.product, isToken_ ? "token" : "plain",
                plugged_ ? "plugged" : "unplugged", handshake, requests_.load(), overlaps_.load());
  return line;
}

std::string VirtualDevice::Describe() {
  std::ostringstream out;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", spec_.vendor, spec_.product);
  out << "number: " << number_ << "\n"
      << "ids: " << ids << "\n"
      << "kind: " << (isToken_ ? "token" : "plain") << "\n"
      << "plugged: " << (plugged_ ? "yes" : "no") << "\n"
      << "path: " << pipePath_ << "\n"
      << "requests: " << requests_ << "\n"
      << "answers: " << answers_ << "\n"
      << "dropped: " << dropped_ << "\n"
      << "connections: " << connections_ << "\n"
      << "overlaps: " << overlaps_ << "\n";
  std::lock_guard lock(mutex_);
  out << "fault: " << FaultName(fault_);
  if (fault_ == Fault::kLate) out << " " << lateMs_;
  out << "\n";
  if (isToken_) {
    const sim::TokenState& state = token_->State();
    const char* appId = reinterpret_cast<const char*>(state.appId.data());
    out << "store: " << storePath_ << "\n"
        << "serial: " << state.serial << "\n"
        << "handshake: " << sim::HandshakeName(token_->HandshakeMode()) << "\n"
        << "session: " << (state.keyed ? "keyed" : "none") << "\n"
        << "keyed-by: ";
    if (state.keyed) {
      out << "connection " << keyedBy_ << "\n";
    } else {
      out << "none\n";
    }
    out << "login: "
        << (state.superLoggedIn  ? "super"
            : state.userLoggedIn ? "user"
                                 : "none")
        << "\n"
        << "super-pin-tries: " << int{state.superTriesLeft} << "\n"
        << "credential-tries: " << int{state.credentialTriesLeft} << "\n"
        << "cipher-key: " << (state.cipherKeySet ? "set" : "unset") << "\n"
        << "indicator: " << int{state.indicator} << "\n"
        << "handshakes: " << state.handshakes << "\n"
        << "app-id: " << std::string(appId, strnlen(appId, state.appId.size())) << "\n";
  }
  return out.str();
}

}  // namespace tavro::winkit
