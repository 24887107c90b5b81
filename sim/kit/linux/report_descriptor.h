// SPDX-License-Identifier: BSD-2-Clause
// The HID report descriptor of a virtual device: one vendor-defined input report and one
// output report of the same size, with or without a report ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "virtual_hidraw.h"

namespace tavro::vhidraw {

std::vector<std::uint8_t> MakeReportDescriptor(Descriptor kind, std::size_t reportData);

}  // namespace tavro::vhidraw
