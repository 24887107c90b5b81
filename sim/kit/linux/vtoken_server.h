// SPDX-License-Identifier: BSD-2-Clause
// The Linux token server: software tokens (and plain HID devices that are not tokens) served
// as virtual hidraw nodes, plus a control socket through which the command line lists, adds,
// removes and inspects them.
#pragma once

#include <string>

#include "kit_control.h"

namespace tavro::vhidraw {

// $TAVRO_VTOKEN_ROOT, else /tmp/tavro-vtoken.<instance>: holds sys/, dev/ and control.
std::string KitRoot();

// Serves until a "stop" request or SIGINT/SIGTERM. Result: 0 clean, 1 could not start
// (message on stderr), 3 stopped cleanly but some token saw overlapping exchanges.
int Serve(const vtoken::ServeArguments& arguments, const std::string& root);

}  // namespace tavro::vhidraw
