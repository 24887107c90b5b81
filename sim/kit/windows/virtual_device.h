// SPDX-License-Identifier: BSD-2-Clause
// One device of the token server: a named pipe whose clients are the programs that opened the
// device, one message per report. A token device answers each 530-byte report with the
// software token's answer; a plain device (a HID device that is not a token) takes reports
// and never answers. Like a USB token, a token device cannot tell its clients apart: it has
// one session (key and login), set by whichever client's handshake came last.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/token/software_token.h"
#include "vtoken_server.h"

namespace tavro::winkit {

enum class Fault {
  kNone,
  kMute,    // take every request, answer none
  kLate,    // answer the next request late
  kUnplug,  // unplug on the next request, leaving it unanswered
};

class VirtualDevice {
 public:
  // Plugs the device in: its pipe listens at once. `token` is the token of a token device
  // (kept in its store file); null for a plain device. `holdMs` is read per request.
  VirtualDevice(int number, DeviceSpec spec, std::string pipePath,
                std::shared_ptr<sim::SoftwareToken> token, std::string storePath,
                const std::atomic<std::uint32_t>& holdMs);
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // Closes every pipe instance (clients see a broken pipe) and waits for them to end.
  void Unplug();
  void SetFault(Fault fault, std::uint32_t lateMs);
  // False for a plain device.
  bool SetHandshake(sim::Handshake mode);

  int Number() const { return number_; }
  bool Plugged() const { return plugged_; }
  const std::string& PipePath() const { return pipePath_; }
  std::uint32_t Overlaps() const { return overlaps_; }
  std::string ListLine();
  std::string Describe();

 private:
  void AddInstance();
  void RunInstance();
  void ServeClient(HANDLE pipe, HANDLE event, int connection);
  void Answer(HANDLE pipe, HANDLE event, const std::uint8_t* report, int connection);
  sim::Frame Process(const sim::Frame& request, int connection);

  const int number_;
  const DeviceSpec spec_;
  const std::string pipePath_;
  const std::string storePath_;
  const bool isToken_;
  const std::atomic<std::uint32_t>& holdMs_;
  HANDLE stop_;  // manual reset: set when unplugged

  std::mutex instancesMutex_;
  std::vector<std::thread> instances_;
  std::thread unplugger_;  // the instance that unplugged its own device
  std::atomic<int> listening_{0};

  std::mutex mutex_;  // guards the token and the fault
  const std::shared_ptr<sim::SoftwareToken> token_;
  int keyedBy_ = 0;  // the client whose handshake set the token's key (for `show`)
  Fault fault_ = Fault::kNone;
  std::uint32_t lateMs_ = 0;

  std::atomic<bool> plugged_{true};
  std::atomic<int> activeConnection_{0};  // the connection whose request is being served
  std::atomic<std::uint32_t> requests_{0};
  std::atomic<std::uint32_t> answers_{0};
  std::atomic<std::uint32_t> dropped_{0};
  std::atomic<std::uint32_t> overlaps_{0};
  std::atomic<std::uint32_t> connections_{0};
};

}  // namespace tavro::winkit
