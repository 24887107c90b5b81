// SPDX-License-Identifier: BSD-2-Clause
// The control requests of a token server, the same on every platform: a text request in one
// message ("list", "add 2E41:7A15", "fault 2 late 300", ...), a text answer in one message
// ("ok" or "error ...", then the details). Both ends live here; each kit supplies how its
// devices do what a request asks, and how a message travels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit_names.h"
#include "token/software_token.h"

namespace tavro::vtoken {

struct KitDevice {
  VendorProduct ids = kDefaultToken;
  bool plain = false;  // a HID device that is not a token: takes reports, never answers
  std::optional<sim::Handshake> handshake;  // a token's; the server's default when not given
};

enum class KitFault {
  kNone,
  kMute,    // take every request, answer none
  kLate,    // answer the next request late
  kUnplug,  // unplug on the next request, leaving it unanswered
};
const char* KitFaultName(KitFault fault);

// What a server's devices do for the control requests. Called one request at a time.
class KitDevices {
 public:
  virtual ~KitDevices() = default;
  virtual std::string ListLines() = 0;
  virtual std::optional<int> Add(const KitDevice& device, std::string* error) = 0;
  virtual bool Remove(int number) = 0;
  virtual std::optional<std::string> Show(int number) = 0;
  virtual bool SetFault(int number, KitFault fault, std::uint32_t lateMs) = 0;
  // Nothing when there is no such device, false when it is not a token.
  virtual std::optional<bool> SetHandshake(int number, sim::Handshake mode) = 0;
  virtual void SetHold(std::uint32_t ms) = 0;
  virtual std::uint32_t Overlaps() = 0;
  virtual void Stop() = 0;
  // A request only this kit knows; nothing when it knows none by that verb.
  virtual std::optional<std::string> Other(const std::string& request) = 0;
};

// The answer to one request.
std::string ExecuteRequest(const std::string& request, KitDevices& devices);

// "NUMBER VVVV:PPPP token|plain plugged|unplugged handshake=H requests=R overlaps=O", H the
// token's handshake answer, "-" for a plain device.
std::string ListLine(int number, VendorProduct ids, std::optional<sim::Handshake> handshake,
                     bool plugged, std::uint32_t requests, std::uint32_t overlaps);

// The serve command's arguments: --store DIR [--handshake fresh|fixed] [--hold MS]
// [--token VID:PID]... [--plain VID:PID]...
struct ServeArguments {
  std::string storeDir;
  std::uint32_t holdMs = 5;  // every request is held this long before it is answered
  // How tokens answer the key handshake unless added with their own choice.
  sim::Handshake handshake = sim::Handshake::kFresh;
  std::vector<KitDevice> added;
};
std::optional<ServeArguments> ParseServeArguments(int argc, char** argv);

// The client side: sends `request` and waits at most `waitMs` for a server to answer.
using ControlCall =
    std::function<std::optional<std::string>(const std::string& request, std::uint32_t waitMs)>;
// Runs a command that talks to a running server (wait, list, add, remove, show, handshake,
// fault, hold, check, stop), printing as the command line does. Exit status: 0 done, 1 refused, 2
// no server answers, 3 overlapping exchanges seen. Nothing for a command of another kind.
std::optional<int> RunControlCommand(int argc, char** argv, const ControlCall& call);

}  // namespace tavro::vtoken
