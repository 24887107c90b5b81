// SPDX-License-Identifier: BSD-2-Clause
// Names shared by the token server and the two stand-in system libraries: the control pipe
// of a server instance and the pipe of each device it serves. A device pipe's name carries
// the device's vendor and product identifiers, so that the HID stand-in can answer
// HidD_GetAttributes from the handle alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit_names.h"

namespace tavro::winkit {

using vtoken::InstanceName;
using vtoken::ParseVendorProduct;
using vtoken::VendorProduct;

// "\\.\pipe\tavro-vtoken.<instance>.control"
std::string ControlPipePath(const std::string& instance);

// "\\.\pipe\tavro-vtoken.<instance>.d<plug>.vid_XXXX.pid_YYYY"; `plug` is unique per plug-in,
// so a device plugged in again gets a new path and old handles stay dead.
std::string DevicePipePath(const std::string& instance, std::uint32_t plug, std::uint16_t vendor,
                           std::uint16_t product);

// Reads the identifiers back from a device pipe's path or from the name the system reports
// for an open pipe ("\tavro-vtoken...."). Nothing for any other name.
std::optional<VendorProduct> ParseDevicePipeName(std::string_view name);

}  // namespace tavro::winkit
