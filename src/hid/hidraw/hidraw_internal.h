// SPDX-License-Identifier: BSD-2-Clause
// Shared by the hidraw backend's walk and its report transfers.
#pragma once

#include <span>

#include "hid/hid_backend.h"

namespace tavro::hid::hidraw {

int OpenMatching(const DeviceFilter& filter, std::span<Device> devices);
const WalkNotes& LastWalk();
int ListMatching(const DeviceFilter& filter, std::span<PresentDevice> present, bool probeAccess);

}  // namespace tavro::hid::hidraw
