// SPDX-License-Identifier: BSD-2-Clause
// tavro-vtoken for Linux: serves virtual tokens as hidraw nodes that the unmodified library
// finds through TAVRO_HIDRAW_SYSFS and TAVRO_HIDRAW_DEV, and talks to a running server.
// Exit status: 0 done, 1 refused or bad usage, 2 no server answers, 3 a token saw overlapping
// exchanges (serve, show, check).
#include <cstdio>
#include <string>

#include "control_socket.h"
#include "kit_control.h"
#include "vtoken_server.h"

namespace {

// Printed to stderr when there is no command, when serve cannot parse its arguments, or when
// RunControlCommand gives no status.
constexpr char kUsage[] =
    "usage: tavro-vtoken COMMAND   (instance from TAVRO_VTOKEN, default \"default\";\n"
    "                               files in TAVRO_VTOKEN_ROOT, default "
    "/tmp/tavro-vtoken.INSTANCE)\n"
    "  serve --store DIR [--hold MS] [--handshake fresh|fixed] [--token VID:PID]...\n"
    "        [--plain VID:PID]...\n"
    "        serve the tokens stored in DIR, then add the devices named; tokens answer\n"
    "        the key handshake fresh (default: each handshake re-keys the token) or fixed\n"
    "        (the same answer each time: every program derives the same key)\n"
    "  env                      the environment that points the library at the tokens\n"
    "  wait [SECONDS]           wait until a server answers (default 30 s)\n"
    "  list                     every device: number, ids, kind, plugged, counters\n"
    "  add [VID:PID] [plain|fresh|fixed]\n"
    "                           plug in a new token (default 2E41:7A15, the server's\n"
    "                           handshake) or plain device\n"
    "  remove N                 unplug device N (node hidrawN): transfers on it fail\n"
    "  show N                   device N and its token's state\n"
    "  handshake N fresh|fixed  how token N answers its next handshakes\n"
    "  fault N none|mute|late MS|unplug\n"
    "                           mute: drop every request; late: answer the next request\n"
    "                           MS later; unplug: unplug on the next request\n"
    "  hold MS                  hold every request this long before answering\n"
    "  check                    fail (status 3) when any token saw overlapping exchanges\n"
    "  stop                     stop the server\n";

// Returns 1, the bad-usage exit status, so callers can return its result directly.
int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace

// serve and env are handled here; every other command goes as requests to the control socket at
// ROOT/control of a running server, and its status becomes the exit status.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  // Computed once for all commands, so serve and the commands that talk to it address the same
  // instance's files.
  const std::string root = tavro::vhidraw::KitRoot();
  if (command == "serve") {
    auto arguments = tavro::vtoken::ParseServeArguments(argc, argv);
    if (!arguments) return Usage();
    return tavro::vhidraw::Serve(*arguments, root);
  }
  // env counts only when alone on the line; with more arguments it falls through to
  // RunControlCommand. Its output is shell export lines, suited to eval.
  if (command == "env" && argc == 2) {
    std::printf("export TAVRO_HIDRAW_SYSFS=%s/sys\nexport TAVRO_HIDRAW_DEV=%s/dev\n", root.c_str(),
                root.c_str());
    return 0;
  }
  // The callback passes each request and its wait in milliseconds on to CallControlSocket; which
  // requests and waits a command makes is up to RunControlCommand.
  auto status = tavro::vtoken::RunControlCommand(
      argc, argv, [&](const std::string& request, std::uint32_t waitMs) {
        return tavro::vhidraw::CallControlSocket(root + "/control", request, waitMs);
      });
  // Without a status the usage is printed and the exit status is 1.
  return status ? *status : Usage();
}
