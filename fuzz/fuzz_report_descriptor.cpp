// SPDX-License-Identifier: BSD-2-Clause
// Hostile HID report descriptors, as a device or a forged sysfs file could publish them, given
// to the hidraw backend's descriptor parser.
//
// Input: the descriptor bytes. A second, plain reading of the same items (below) says what the
// parser must answer; the two are compared on every input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "hid/hidraw/hidraw_parse.h"

namespace {

using tavro::hid::ReportLayout;

// The plain reading: item by item, with wide sums, so that its sizes cannot wrap.
struct Reading {
  bool walked = false;  // every item lies inside the descriptor, push/pop balanced in bounds
  bool numbered = false;
  std::uint8_t inputId = 0;
  std::uint8_t outputId = 0;
  unsigned __int128 inputBits = 0;
  unsigned __int128 outputBits = 0;
};

Reading Read(std::span<const std::uint8_t> d) {
  struct State {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint8_t id = 0;
  };
  Reading r;
  std::array<State, 8> saved{};
  std::size_t depth = 0;
  State s;
  bool inputSeen = false;
  bool outputSeen = false;
  std::size_t at = 0;
  while (at < d.size()) {
    if (d[at] == 0xFE) {  // long item: size byte, tag byte, data
      if (d.size() - at < 3 || d.size() - at - 3 < d[at + 1]) return r;
      at += 3u + d[at + 1];
      continue;
    }
    const std::size_t length = (d[at] & 3) == 3 ? 4 : (d[at] & 3);
    if (d.size() - at - 1 < length) return r;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i)
      value |= static_cast<std::uint32_t>(d[at + 1 + i]) << (8 * i);
    const unsigned type = (d[at] >> 2) & 3;
    const unsigned tag = d[at] >> 4;
    at += 1 + length;
    const unsigned __int128 bits = static_cast<unsigned __int128>(s.size) * s.count;
    if (type == 0 && tag == 0x8) {
      if (!inputSeen) r.inputId = s.id;
      inputSeen = true;
      if (s.id == r.inputId) r.inputBits += bits;
    } else if (type == 0 && tag == 0x9) {
      if (!outputSeen) r.outputId = s.id;
      outputSeen = true;
      if (s.id == r.outputId) r.outputBits += bits;
    } else if (type == 1 && tag == 0x7) {
      s.size = value;
    } else if (type == 1 && tag == 0x9) {
      s.count = value;
    } else if (type == 1 && tag == 0x8) {
      s.id = static_cast<std::uint8_t>(value);
      r.numbered = true;
    } else if (type == 1 && tag == 0xA) {
      if (depth == saved.size()) return r;
      saved[depth++] = s;
    } else if (type == 1 && tag == 0xB) {
      if (depth == 0) return r;
      s = saved[--depth];
    }
  }
  r.walked = true;
  return r;
}

unsigned __int128 Bytes(unsigned __int128 bits) { return bits / 8 + (bits % 8 != 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  ReportLayout layout;
  layout.inputBytes = 0xDEADBEEF;  // a refusal must leave the caller's layout alone
  const bool parsed = tavro::hid::ParseReportDescriptor(descriptor, &layout);
  const Reading plain = Read(descriptor);

  // A report no wider than a 32-bit count of bytes can say is taken as read; a wider one, or a
  // descriptor that does not walk, is refused.
  constexpr unsigned __int128 kWidest = 0xFFFFFFFFu;
  const bool representable =
      Bytes(plain.inputBits) <= kWidest && Bytes(plain.outputBits) <= kWidest;
  CHECK(parsed == (plain.walked && representable));
  if (!parsed) {
    CHECK(layout.inputBytes == 0xDEADBEEF);
    return 0;
  }
  CHECK(layout.numbered == plain.numbered);
  CHECK(layout.inputId == plain.inputId);
  CHECK(layout.outputId == plain.outputId);
  CHECK(layout.inputBytes == Bytes(plain.inputBits));
  CHECK(layout.outputBytes == Bytes(plain.outputBits));
  if (!layout.numbered) CHECK(layout.inputId == 0 && layout.outputId == 0);
  return 0;
}
