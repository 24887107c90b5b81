// SPDX-License-Identifier: BSD-2-Clause
#include "kit_control.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tavro::vtoken {
namespace {

// Given back both when the fault arguments do not parse and when SetFault turns the device number
// down, so the caller sees the same usage line in either case.
constexpr char kFaultUsage[] = "error usage: fault N none|mute|late MS|unplug\n";
// Time limit, in milliseconds, for every forwarded control command except `wait`, which takes its
// own limit from the command line.
constexpr std::uint32_t kCallWaitMs = 5000;
constexpr std::uint32_t kDefaultWaitSeconds = 30;

// Prints an answer's details; the status follows the answer.
int Report(const std::optional<std::string>& answer) {
  // Exit status: 2 when no answer came, 1 when the status line is anything but "ok", 3 when the
  // printed details report a positive overlap count, otherwise 0.
  if (!answer) {
    std::fprintf(stderr, "tavro-vtoken: no server answers (instance '%s')\n",
                 InstanceName().c_str());
    return 2;
  }
  // An answer is a status line and then optional details after the first newline, which is the
  // shape ExecuteRequest builds.
  const std::size_t end = answer->find('\n');
  const std::string status = answer->substr(0, end);
  const std::string details = end == std::string::npos ? "" : answer->substr(end + 1);
  if (status != "ok") {
    std::fprintf(stderr, "tavro-vtoken: %s\n", status.c_str());
    return 1;
  }
  std::fputs(details.c_str(), stdout);
  const std::size_t overlaps = details.find("overlaps: ");
  // The offset 10 is the length of "overlaps: ", so for details "overlaps: 2\n" atoi reads 2 and
  // the status becomes 3.
  if (overlaps != std::string::npos && std::atoi(details.c_str() + overlaps + 10) > 0) return 3;
  return 0;
}

}  // namespace

// kNone and any value outside the listed cases both give "none".
const char* KitFaultName(KitFault fault) {
  switch (fault) {
    case KitFault::kMute: return "mute";
    case KitFault::kLate: return "late";
    case KitFault::kUnplug: return "unplug";
    case KitFault::kNone: break;
  }
  return "none";
}

std::string ListLine(int number, VendorProduct ids, std::optional<sim::Handshake> handshake,
                     bool plugged, std::uint32_t requests, std::uint32_t overlaps) {
  char line[160];
  // The line is cut to fit 160 bytes; a device with no handshake shows as "plain" with
  // "handshake=-".
  std::snprintf(line, sizeof line, "%d %04X:%04X %s %s handshake=%s requests=%u overlaps=%u\n",
                number, ids.vendor, ids.product, handshake ? "token" : "plain",
                plugged ? "plugged" : "unplugged", handshake ? sim::HandshakeName(*handshake) : "-",
                requests, overlaps);
  return line;
}

// Every reply starts with "ok" or "error ..." on its first line, and any details follow on later
// lines.
std::string ExecuteRequest(const std::string& request, KitDevices& devices) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  // Reads the next word of the same stream, so calls consume arguments in order; a missing or
  // non-numeric word gives nullopt.
  auto number = [&]() -> std::optional<int> {
    int n = -1;
    if (!(in >> n)) return std::nullopt;
    return n;
  };

  if (verb == "ping") return "ok\n";
  if (verb == "list") return "ok\n" + devices.ListLines();
  if (verb == "add") {
    KitDevice device;
    std::string word;
    // The words may come in any order, and a later word of the same kind overwrites an earlier
    // one; one unknown word refuses the whole request.
    while (in >> word) {
      if (word == "plain") {
        device.plain = true;
      } else if (auto mode = sim::ParseHandshake(word)) {
        device.handshake = mode;
      } else if (auto ids = ParseVendorProduct(word)) {
        device.ids = *ids;
      } else {
        return "error bad word '" + word +
               "' (want VID:PID in hexadecimal, plain, fresh or fixed)\n";
      }
    }
    if (device.plain && device.handshake) return "error a plain device has no handshake\n";
    std::string error;
    const std::optional<int> added = devices.Add(device, &error);
    if (!added) return "error " + error + "\n";
    // On success the details are the number Add assigned to the new device.
    return "ok\n" + std::to_string(*added) + "\n";
  }
  if (verb == "remove") {
    const auto n = number();
    if (!n || !devices.Remove(*n)) return "error no such device\n";
    return "ok\n";
  }
  if (verb == "show") {
    const auto n = number();
    std::optional<std::string> shown;
    if (n) shown = devices.Show(*n);
    if (!shown) return "error no such device\n";
    return "ok\n" + *shown;
  }
  if (verb == "fault") {
    const auto n = number();
    std::string kind;
    std::uint32_t lateMs = 0;
    // "late" without a readable millisecond count reaches the `kind != "none"` branch below and
    // gets the usage text.
    if (!n || !(in >> kind)) return kFaultUsage;
    KitFault fault = KitFault::kNone;
    if (kind == "mute") {
      fault = KitFault::kMute;
    } else if (kind == "unplug") {
      fault = KitFault::kUnplug;
    } else if (kind == "late" && (in >> lateMs)) {
      fault = KitFault::kLate;
    } else if (kind != "none") {
      return kFaultUsage;
    }
    if (!devices.SetFault(*n, fault, lateMs)) return kFaultUsage;
    return "ok\n";
  }
  if (verb == "handshake") {
    const auto n = number();
    std::string word;
    const auto mode = (in >> word) ? sim::ParseHandshake(word) : std::nullopt;
    std::optional<bool> set;
    if (n && mode) set = devices.SetHandshake(*n, *mode);
    // An empty result, from a missing or bad argument or from SetHandshake itself, is a usage
    // error; false means the device has no handshake to change.
    if (!set) return "error usage: handshake N fresh|fixed\n";
    if (!*set) return "error device is not a token\n";
    return "ok\n";
  }
  if (verb == "hold") {
    std::uint32_t ms = 0;
    if (!(in >> ms)) return "error usage: hold MS\n";
    devices.SetHold(ms);
    return "ok\n";
  }
  if (verb == "check") return "ok\noverlaps: " + std::to_string(devices.Overlaps()) + "\n";
  if (verb == "stop") {
    devices.Stop();
    return "ok\n";
  }
  // Verbs not handled above go to devices.Other before they are called unknown.
  if (auto answer = devices.Other(request)) return *answer;
  return "error unknown request '" + verb + "'\n";
}

std::optional<ServeArguments> ParseServeArguments(int argc, char** argv) {
  ServeArguments arguments;
  // argv[1] is the command, so options start at 2 and come in pairs; an option with no value
  // refuses the whole command line.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (arg == "--store") {
      arguments.storeDir = value;
    } else if (arg == "--handshake") {
      auto mode = sim::ParseHandshake(value);
      if (!mode) return std::nullopt;
      arguments.handshake = *mode;
    } else if (arg == "--hold") {
      arguments.holdMs = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--token" || arg == "--plain") {
      auto ids = ParseVendorProduct(value);
      if (!ids) return std::nullopt;
      // Each --token or --plain adds one device with no handshake of its own, plain only for
      // --plain.
      arguments.added.push_back({*ids, arg == "--plain", std::nullopt});
    } else {
      return std::nullopt;
    }
  }
  // A store directory is required; without one the arguments are refused.
  if (arguments.storeDir.empty()) return std::nullopt;
  return arguments;
}

// Reads argv[1], so argc must be at least 2; nullopt means the command is not a control command
// and is left to the caller.
std::optional<int> RunControlCommand(int argc, char** argv, const ControlCall& call) {
  const std::string command = argv[1];
  if (command == "wait") {
    const std::uint32_t seconds =
        argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))
                 : kDefaultWaitSeconds;
    // Seconds become the ping's time limit in milliseconds, so the default of 30 waits up to 30000
    // ms.
    if (call("ping", seconds * 1000)) return 0;
    std::fprintf(stderr, "tavro-vtoken: no server answered within %u s\n", seconds);
    return 2;
  }
  if (command == "list" || command == "add" || command == "remove" || command == "show" ||
      command == "handshake" || command == "fault" || command == "hold" || command == "check" ||
      command == "stop") {
    std::string request = command;
    // The arguments are joined with single spaces into one request, e.g. "fault 1 late 200".
    for (int i = 2; i < argc; ++i) request += std::string(" ") + argv[i];
    return Report(call(request, kCallWaitMs));
  }
  return std::nullopt;
}

}  // namespace tavro::vtoken
