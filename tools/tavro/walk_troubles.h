// SPDX-License-Identifier: BSD-2-Clause
// Why discovery found fewer tokens than are plugged in: the device nodes of the latest walk
// that carry a token's identifiers but could not be used, and what to tell the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::tool {

struct NodeTrouble {
  enum class Kind { kNoNode, kAccessDenied, kOpenFailed, kNoDescriptor };
  std::string node;  // the device node's path (its system name where the path is unknown)
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  Kind kind = Kind::kOpenFailed;
  int systemError = 0;  // the system's error number, 0 when none was given
};

// The troubles of the latest walk of the library's HID backend (none where it keeps no notes).
std::vector<NodeTrouble> LatestWalkTroubles();

// One line per node, which node and why; then, when any node was refused to this user, what
// lets users open tokens (the udev rule).
std::vector<std::string> TroubleLines(const std::vector<NodeTrouble>& troubles);

// What lets users open tokens, for when this user may not open one.
std::string UdevRuleAdvice();

}  // namespace tavro::tool
