// SPDX-License-Identifier: BSD-2-Clause
// Pure readers of what the kernel publishes about a hidraw node: the uevent files of sysfs
// and the HID report descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "hid/hid_backend.h"

namespace tavro::hid {

struct HidIdentity {
  std::uint32_t bus = 0;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
};

// The value of `KEY=` in a uevent text (one KEY=VALUE per line); empty when absent.
std::string_view UeventValue(std::string_view uevent, std::string_view key);
// HID_ID=BBBB:VVVVVVVV:PPPPPPPP (hexadecimal) of the HID device's uevent.
bool ParseHidId(std::string_view uevent, HidIdentity* identity);
// DEVNAME of the node's own uevent, when it names a node under the device root (relative,
// no empty, "." or ".." component).
std::string_view ParseDevName(std::string_view uevent);
// Whether reports are numbered, and the first input and output reports' IDs and sizes.
// False for a descriptor whose items run past its end.
bool ParseReportDescriptor(std::span<const std::uint8_t> descriptor, ReportLayout* layout);

}  // namespace tavro::hid
