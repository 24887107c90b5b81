// SPDX-License-Identifier: BSD-2-Clause
// tavro-vtoken: serves virtual tokens to programs that use the HID stand-in libraries, and
// talks to a running server. Exit status: 0 done, 1 refused or bad usage, 2 no server
// answers, 3 a token saw overlapping exchanges (serve, show, check).
#include <windows.h>

#include <cstdio>
#include <string>

#include "control_client.h"
#include "kit_control.h"
#include "vtoken_names.h"
#include "vtoken_server.h"

namespace {

using tavro::winkit::CallControl;

// Printed to stderr when no command is given, when the serve arguments do not parse, or when
// RunControlCommand yields no status.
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

// Always returns status 1, the bad-usage status.
int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

// Uses the shared argument parser, then copies its result into the Windows server options under
// the instance named by the environment. Serve's result becomes the exit status.
int RunServe(int argc, char** argv) {
  auto arguments = tavro::vtoken::ParseServeArguments(argc, argv);
  if (!arguments) return Usage();
  tavro::winkit::ServerOptions options;
  options.instance = tavro::winkit::InstanceName();
  options.storeDir = arguments->storeDir;
  options.holdMs = arguments->holdMs;
  options.handshake = arguments->handshake;
  // Each device from --token or --plain is passed on in command-line order, with its ids, kind and
  // handshake.
  for (const auto& device : arguments->added) {
    options.added.push_back(
        {device.ids.vendor, device.ids.product, device.plain, device.handshake});
  }
  return tavro::winkit::Serve(options);
}

}  // namespace

// "serve" runs the server in this process. Every other command goes to a running server through
// the callback, and each call sends one request to the current instance's control pipe with the
// wait RunControlCommand chooses.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::string(argv[1]) == "serve") return RunServe(argc, argv);
  auto status = tavro::vtoken::RunControlCommand(
      argc, argv, [](const std::string& request, std::uint32_t waitMs) {
        return CallControl(tavro::winkit::InstanceName(), request, waitMs);
      });
  // When RunControlCommand yields no status, the usage text is printed and 1 is returned.
  // Otherwise its status is the exit status.
  return status ? *status : Usage();
}
