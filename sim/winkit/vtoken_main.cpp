// tavro-vtoken: serves virtual tokens to programs that use the HID stand-in libraries, and
// talks to a running server. Exit status: 0 done, 1 refused or bad usage, 2 no server
// answers, 3 a token saw overlapping exchanges (serve, show, check).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control_client.h"
#include "vtoken_names.h"
#include "vtoken_server.h"

namespace {

using tavro::winkit::CallControl;

// Printed by Usage for an unknown command or a malformed serve option; control commands are only
// forwarded, and the server checks their arguments.
constexpr char kUsage[] =
    "usage: tavro-vtoken COMMAND   (instance from TAVRO_VTOKEN, default \"default\")\n"
    "  serve --store DIR [--hold MS] [--handshake fresh|fixed] [--token VID:PID]...\n"
    "        [--plain VID:PID]...\n"
    "        serve the tokens stored in DIR, then add the devices named; tokens answer\n"
    "        the key handshake fresh (default: each handshake re-keys the token) or fixed\n"
    "        (the same answer each time: every program derives the same key)\n"
    "  wait [SECONDS]           wait until a server answers (default 30 s)\n"
    "  list                     every device: number, ids, kind, plugged, counters\n"
    "  add [VID:PID] [plain|fresh|fixed]\n"
    "                           plug in a new token (default 2E41:7A15, the server's\n"
    "                           handshake) or plain device\n"
    "  remove N                 unplug device N: its pipes close, transfers fail\n"
    "  show N                   device N and its token's state\n"
    "  handshake N fresh|fixed  how token N answers its next handshakes\n"
    "  fault N none|mute|late MS|unplug\n"
    "                           mute: drop every request; late: answer the next request\n"
    "                           MS later; unplug: unplug on the next request\n"
    "  hold MS                  hold every request this long before answering\n"
    "  check                    fail (status 3) when any token saw overlapping exchanges\n"
    "  stop                     stop the server\n";

// Milliseconds each forwarded command gives CallControl before Call reports that no server
// answers.
constexpr DWORD kCallWaitMs = 5000;

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// Options come as name-value pairs from argv[2]. A name without a value, an unknown name, a bad
// --handshake, --token or --plain value, or no --store prints the usage. --hold takes strtoul's
// result, so a non-number holds 0 ms.
int RunServe(int argc, char** argv) {
  tavro::winkit::ServerOptions options;
  options.instance = tavro::winkit::InstanceName();
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--store") {
      options.storeDir = value;
    } else if (arg == "--handshake") {
      auto mode = tavro::sim::ParseHandshake(value);
      if (!mode) return Usage();
      options.handshake = *mode;
    } else if (arg == "--hold") {
      options.holdMs = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--token" || arg == "--plain") {
      auto ids = tavro::winkit::ParseVendorProduct(value);
      if (!ids) return Usage();
      // Handshake left unset, so the server's default mode applies to this device; only --plain
      // sets the plain flag.
      options.added.push_back({ids->vendor, ids->product, arg == "--plain", std::nullopt});
    } else {
      return Usage();
    }
  }
  if (options.storeDir.empty()) return Usage();
  return tavro::winkit::Serve(options);
}

// Sends one request and prints the answer's details; status from the answer.
int Call(const std::string& request) {
  // The first answer line is the status and the rest are details: for 'ok\noverlaps: 2\n' this
  // prints 'overlaps: 2' and returns 3. Any status other than ok goes to stderr with result 1.
  auto answer = CallControl(tavro::winkit::InstanceName(), request, kCallWaitMs);
  if (!answer) {
    std::fprintf(stderr, "tavro-vtoken: no server answers (instance '%s')\n",
                 tavro::winkit::InstanceName().c_str());
    return 2;
  }
  const std::size_t end = answer->find('\n');
  const std::string status = answer->substr(0, end);
  const std::string details = end == std::string::npos ? "" : answer->substr(end + 1);
  if (status != "ok") {
    std::fprintf(stderr, "tavro-vtoken: %s\n", status.c_str());
    return 1;
  }
  std::fputs(details.c_str(), stdout);
  const std::size_t overlaps = details.find("overlaps: ");
  // 10 is the length of 'overlaps: ', so atoi reads the count that follows it.
  if (overlaps != std::string::npos && std::atoi(details.c_str() + overlaps + 10) > 0) return 3;
  return 0;
}

int RunWait(int argc, char** argv) {
  // One ping call that gets the whole wait as its limit: 'wait 5' gives 5000 ms, and no argument
  // gives 30000 ms.
  const DWORD seconds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30;
  if (CallControl(tavro::winkit::InstanceName(), "ping", seconds * 1000)) return 0;
  std::fprintf(stderr, "tavro-vtoken: no server answered within %lu s\n", seconds);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "serve") return RunServe(argc, argv);
  if (command == "wait") return RunWait(argc, argv);
  // Sent as one line with arguments joined by single spaces, e.g. 'fault 2 late 500'. The server
  // splits on whitespace, so an argument containing a space arrives as two words.
  if (command == "list" || command == "add" || command == "remove" || command == "show" ||
      command == "handshake" || command == "fault" || command == "hold" || command == "check" || command == "stop") {
    std::string request = command;
    for (int i = 2; i < argc; ++i) request += std::string(" ") + argv[i];
    return Call(request);
  }
  return Usage();
}
