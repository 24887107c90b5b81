// SPDX-License-Identifier: BSD-2-Clause
#include "walk_troubles.h"

#include <cstdio>
#include <cstring>

#include "hid/hid_backend.h"

namespace tavro::tool {
namespace {

std::string Identifiers(const NodeTrouble& trouble) {
  char text[16];
  // Writes vendor and product as four lower-case hex digits each. For example, 0x1234 and 0xab
  // give "1234:00ab".
  std::snprintf(text, sizeof text, "%04x:%04x", trouble.vendor, trouble.product);
  return text;
}

std::string Reason(const NodeTrouble& trouble) {
  // The strerror text is used when a number was saved. 0 means the backend recorded none.
  return trouble.systemError != 0 ? std::strerror(trouble.systemError) : "no reason given";
}

}  // namespace

// Copies from the library's record of its last walk. Only the four failure findings become
// troubles; any other finding is skipped by the default case.
std::vector<NodeTrouble> LatestWalkTroubles() {
  std::vector<NodeTrouble> troubles;
  const hid::WalkNotes& walk = hid::LastWalkNotes();
  for (int i = 0; i < walk.count; ++i) {
    const hid::NodeNote& note = walk.notes[static_cast<std::size_t>(i)];
    NodeTrouble::Kind kind;
    switch (note.finding) {
      case hid::NodeFinding::kNoNodeName: kind = NodeTrouble::Kind::kNoNode; break;
      case hid::NodeFinding::kOpenDenied: kind = NodeTrouble::Kind::kAccessDenied; break;
      case hid::NodeFinding::kOpenFailed: kind = NodeTrouble::Kind::kOpenFailed; break;
      case hid::NodeFinding::kNoDescriptor: kind = NodeTrouble::Kind::kNoDescriptor; break;
      default: continue;  // opened, or not a token
    }
    troubles.push_back({note.node.data(), note.vendor, note.product, kind, note.systemError});
  }
  return troubles;
}

// Gives one line per trouble, in walk order. The udev advice is added once at the end if any node
// was refused, however many were.
std::vector<std::string> TroubleLines(const std::vector<NodeTrouble>& troubles) {
  std::vector<std::string> lines;
  bool denied = false;
  for (const NodeTrouble& trouble : troubles) {
    const std::string token = trouble.node + " is a token (" + Identifiers(trouble) + ")";
    switch (trouble.kind) {
      case NodeTrouble::Kind::kNoNode:
        lines.push_back(token + " whose device node could not be found: " + Reason(trouble));
        break;
      case NodeTrouble::Kind::kAccessDenied:
        denied = true;
        lines.push_back(token + " that this user may not open: " + Reason(trouble));
        break;
      case NodeTrouble::Kind::kOpenFailed:
        lines.push_back(token + " that could not be opened: " + Reason(trouble));
        break;
      case NodeTrouble::Kind::kNoDescriptor:
        lines.push_back(token + " whose report descriptor could not be read: " + Reason(trouble));
        break;
    }
  }
  if (denied) lines.push_back(UdevRuleAdvice());
  return lines;
}

std::string UdevRuleAdvice() {
  return "the udev rule that lets users open tokens is missing: install 70-tavromgr.rules "
         "(cmake --install puts it in lib/udev/rules.d), run 'udevadm control --reload && "
         "udevadm trigger', and plug the token in again";
}

}  // namespace tavro::tool
