// SPDX-License-Identifier: BSD-2-Clause
// Hostile sysfs uevent texts given to the hidraw walk's readers: the HID identifiers and the
// device node's name, the one that becomes a path under the device root.
//
// Input: the uevent text, any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "hid/hidraw/hidraw_parse.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The value a line `KEY=value` carries, found by scanning lines one at a time.
bool HasLine(std::string_view text, std::string_view key, std::string_view value) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() == key.size() + 1 + value.size() && line.starts_with(key) &&
        line[key.size()] == '=' && line.substr(key.size() + 1) == value)
      return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of one to eight hexadecimal digits, and its value.
bool Hex(std::string_view field, std::uint32_t* value) {
  if (field.empty() || field.size() > 8) return false;
  std::uint64_t v = 0;
  for (char c : field) {
    if (Digit(c) < 0) return false;
    v = v * 16 + static_cast<std::uint64_t>(Digit(c));
  }
  *value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The value found is a whole line's value, inside the text, without its line's end.
  for (std::string_view key : {"HID_ID", "DEVNAME", "HID_NAME"}) {
    const std::string_view value = tavro::hid::UeventValue(text, key);
    if (value.empty()) continue;
    CHECK(Inside(value, text));
    CHECK(value.find('\n') == std::string_view::npos);
    CHECK(HasLine(text, key, value));
  }

  // A node name never leaves the device root: relative, and no empty, "." or ".." part.
  const std::string_view name = tavro::hid::ParseDevName(text);
  if (!name.empty()) {
    CHECK(Inside(name, text));
    CHECK(name == tavro::hid::UeventValue(text, "DEVNAME"));
    CHECK(name.front() != '/' && name.back() != '/');
    std::string_view rest = name;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      CHECK(!part.empty() && part != "." && part != "..");
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  // HID_ID: three hexadecimal fields, bus:vendor:product, read back exactly; a refusal leaves
  // the caller's identity alone.
  tavro::hid::HidIdentity id{0xAAAA, 0xBBBB, 0xCCCC};
  const bool parsed = tavro::hid::ParseHidId(text, &id);
  const std::string_view value = tavro::hid::UeventValue(text, "HID_ID");
  const std::size_t first = value.find(':');
  const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
  tavro::hid::HidIdentity expected{};
  const bool wellFormed = second != std::string_view::npos &&
                          Hex(value.substr(0, first), &expected.bus) &&
                          Hex(value.substr(first + 1, second - first - 1), &expected.vendor) &&
                          Hex(value.substr(second + 1), &expected.product);
  CHECK(parsed == wellFormed);
  if (parsed) {
    CHECK(id.bus == expected.bus && id.vendor == expected.vendor && id.product == expected.product);
  } else {
    CHECK(id.bus == 0xAAAA && id.vendor == 0xBBBB && id.product == 0xCCCC);
  }
  return 0;
}
