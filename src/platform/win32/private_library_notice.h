// SPDX-License-Identifier: BSD-2-Clause
// Tells a debugger, once per file, that a private stand-in for a system library was loaded:
// while one lies beside the program, only the devices it lists are seen.
#pragma once

#include <windows.h>

namespace tavro::os {

void AnnouncePrivateLibrary(HMODULE module);

}  // namespace tavro::os
