// SPDX-License-Identifier: BSD-2-Clause
#include "report_descriptor.h"

namespace tavro::vhidraw {
namespace {

// Short items: prefix byte = tag | type | size code.
constexpr std::uint8_t kUsagePage16 = 0x06, kUsage8 = 0x09, kCollection8 = 0xA1,
                       kEndCollection = 0xC0, kReportId8 = 0x85, kLogicalMin8 = 0x15,
                       kLogicalMax16 = 0x26, kReportSize8 = 0x75, kReportCount16 = 0x96,
                       kInput8 = 0x81, kOutput8 = 0x91;
// Data bytes of the Collection item and of the Input and Output items.
constexpr std::uint8_t kApplication = 0x01, kDataVariableAbsolute = 0x02;

// Appends one vendor field of count one-byte units with values 0 to 255; count goes low byte
// first, so 529 is written as 0x11, 0x02, and only its low 16 bits are kept.
void AddMainItem(std::vector<std::uint8_t>& out, std::uint8_t usage, std::uint8_t main,
                 std::size_t count) {
  // The logical maximum takes the two-byte form, 0xFF 0x00, because HID logical values are signed
  // and a one-byte 0xFF would read as -1.
  const std::uint8_t item[] = {kUsage8,
                               usage,
                               kLogicalMin8,
                               0,
                               kLogicalMax16,
                               0xFF,
                               0x00,
                               kReportSize8,
                               8,
                               kReportCount16,
                               static_cast<std::uint8_t>(count),
                               static_cast<std::uint8_t>(count >> 8),
                               main,
                               kDataVariableAbsolute};
  out.insert(out.end(), std::begin(item), std::end(item));
}

}  // namespace

// For 529 bytes the unnumbered descriptor comes to 36 bytes (7 opening, 14 per field, 1 closing)
// and the numbered one to 38.
std::vector<std::uint8_t> MakeReportDescriptor(Descriptor kind, std::size_t reportData) {
  std::vector<std::uint8_t> out = {kUsagePage16, 0x00,         0xFF,        kUsage8,
                                   0x01,         kCollection8, kApplication};
  // The Report ID item comes before both fields, so it applies to the input and the output report
  // alike.
  if (kind == Descriptor::kNumbered) {
    out.push_back(kReportId8);
    out.push_back(kNumberedReportId);
  }
  AddMainItem(out, 0x02, kInput8, reportData);
  AddMainItem(out, 0x03, kOutput8, reportData);
  out.push_back(kEndCollection);
  return out;
}

}  // namespace tavro::vhidraw
