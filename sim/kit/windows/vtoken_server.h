// SPDX-License-Identifier: BSD-2-Clause
// The token server: software tokens (and plain HID devices that are not tokens) served as
// devices whose reports travel over message-mode named pipes, one message per report, plus a
// control pipe through which the command line lists, adds, removes and inspects devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/token/software_token.h"

namespace tavro::winkit {

struct DeviceSpec {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool plain = false;  // a HID device that is not a token: takes reports, never answers
  std::optional<sim::Handshake> handshake;  // a token's; the server's default when not given
};

struct ServerOptions {
  std::string instance;
  std::string storeDir;      // token store files "NNN-VVVV-PPPP.vtoken"
  std::uint32_t holdMs = 5;  // every request is held this long before it is answered
  // How tokens answer the key handshake unless added with their own choice. Fresh, as the
  // software token does: a program must then expect another's discovery to re-key a token.
  sim::Handshake handshake = sim::Handshake::kFresh;
  std::vector<DeviceSpec> added;  // devices to add after the stored tokens are loaded
};

// Serves until a "stop" request. Result: 0 clean, 1 could not start (message on stderr),
// 3 stopped cleanly but some token saw overlapping exchanges.
int Serve(const ServerOptions& options);

}  // namespace tavro::winkit
