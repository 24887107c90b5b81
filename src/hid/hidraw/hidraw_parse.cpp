// SPDX-License-Identifier: BSD-2-Clause
#include "hid/hidraw/hidraw_parse.h"

#include <array>

namespace tavro::hid {
namespace {

// Parses one to eight hex digits of either case, with no prefix or sign: "1A2B" gives 0x1A2B.
// Empty, longer or non-hex text returns false and leaves *value untouched.
bool HexField(std::string_view text, std::uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
    // Each digit shifts in four bits, and the eight-digit limit keeps the result within 32 bits.
    v = v << 4 | digit;
  }
  *value = v;
  return true;
}

// Item prefixes of the HID report descriptor (short items: tag, type, size in one byte).
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
// Tags are the prefix's high nibble; the type sits in bits 2 and 3.
constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;

// The global state that main items read; Push and Pop save and restore it whole.
struct Globals {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// The widest report whose byte count the layout can hold.
constexpr std::uint64_t kMaxReportBits = std::uint64_t{0xFFFFFFFF} * 8;

// Bits of the first report of one direction, summed over the main items that build it. A sum
// past what the layout can hold marks the descriptor as unusable rather than wrapping.
struct FirstReport {
  bool seen = false;
  bool tooWide = false;
  std::uint8_t id = 0;
  std::uint64_t bits = 0;

  // The first main item fixes the report ID; later items under another ID are ignored.
  void Add(const Globals& g) {
    if (!seen) {
      seen = true;
      id = g.reportId;
    }
    if (g.reportId != id) return;
    const std::uint64_t more = static_cast<std::uint64_t>(g.reportSize) * g.reportCount;
    // Comparing against the room left, rather than adding first, keeps the check itself from
    // wrapping.
    if (more > kMaxReportBits - bits) {
      tooWide = true;
      return;
    }
    bits += more;
  }
  // Rounds up to whole bytes: 12 bits give 2.
  std::uint32_t Bytes() const { return static_cast<std::uint32_t>((bits + 7) / 8); }
};

}  // namespace

// Returns the value of the first "key=value" line, or empty when no line has one. "KEY=" also
// yields empty, and a longer key such as "KEYX=" does not match.
std::string_view UeventValue(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    std::string_view line = uevent.substr(0, end);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return line.substr(key.size() + 1);
    // A last line without a newline ends the scan.
    if (end == std::string_view::npos) break;
    uevent.remove_prefix(end + 1);
  }
  return {};
}

// HID_ID holds bus:vendor:product in hex: "0003:00001234:00005678" gives bus 3, vendor 0x1234 and
// product 0x5678. *identity is written only when all three fields parse.
bool ParseHidId(std::string_view uevent, HidIdentity* identity) {
  std::string_view value = UeventValue(uevent, "HID_ID");
  const std::size_t first = value.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = value.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  HidIdentity parsed;
  if (!HexField(value.substr(0, first), &parsed.bus) ||
      !HexField(value.substr(first + 1, second - first - 1), &parsed.vendor) ||
      !HexField(value.substr(second + 1), &parsed.product))
    return false;
  *identity = parsed;
  return true;
}

// Accepts only a relative name whose parts are non-empty and neither "." nor "..". "hidraw0"
// passes, while "/x", "x/" and "a/../b" give empty.
std::string_view ParseDevName(std::string_view uevent) {
  std::string_view name = UeventValue(uevent, "DEVNAME");
  if (name.empty() || name.front() == '/' || name.back() == '/') return {};
  std::string_view rest = name;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return {};
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return name;
}

bool ParseReportDescriptor(std::span<const std::uint8_t> descriptor, ReportLayout* layout) {
  constexpr std::size_t kStackDepth = 8;
  std::array<Globals, kStackDepth> stack{};
  std::size_t depth = 0;
  Globals g;
  FirstReport input;
  FirstReport output;
  bool numbered = false;

  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    // A long item's second byte is its data size, so it spans 3 + size bytes and is skipped whole.
    if (prefix == kLongItem) {
      if (at + 1 >= descriptor.size()) return false;
      at += 3 + descriptor[at + 1];
      if (at > descriptor.size()) return false;
      continue;
    }
    // A size code of 3 means four data bytes; codes 0 to 2 are taken literally.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + 1 + size > descriptor.size()) return false;
    std::uint32_t data = 0;
    // Item data is little-endian.
    for (std::size_t i = 0; i < size; ++i)
      data |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
    const std::uint8_t type = (prefix >> 2) & 3;
    const std::uint8_t tag = prefix >> 4;
    at += 1 + size;

    if (type == kTypeMain) {
      // Each Input or Output item adds the current size times count to that direction's first
      // report.
      if (tag == kMainInput) input.Add(g);
      if (tag == kMainOutput) output.Add(g);
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize: g.reportSize = data; break;
        case kGlobalReportCount: g.reportCount = data; break;
        case kGlobalReportId:
          g.reportId = static_cast<std::uint8_t>(data);
          // Any Report ID item, even ID 0, marks the reports as numbered.
          numbered = true;
          break;
        case kGlobalPush:
          // A ninth nested Push, or a Pop with nothing saved, rejects the descriptor.
          if (depth == kStackDepth) return false;
          stack[depth++] = g;
          break;
        case kGlobalPop:
          if (depth == 0) return false;
          g = stack[--depth];
          break;
        default: break;
      }
    }
  }
  // The layout is written only on success. A direction with no main items gets ID 0 and 0 bytes.
  if (input.tooWide || output.tooWide) return false;
  layout->numbered = numbered;
  layout->inputId = input.id;
  layout->outputId = output.id;
  layout->inputBytes = input.Bytes();
  layout->outputBytes = output.Bytes();
  return true;
}

}  // namespace tavro::hid
