// SPDX-License-Identifier: BSD-2-Clause
// The debugger notice for a private library: one OutputDebugStringA per loaded file, in fixed
// buffers (nothing here may throw or allocate).
#include "platform/win32/private_library_notice.h"

#include <array>
#include <cstring>

namespace tavro::os {
namespace {

// The private names are two; a few more slots cost nothing.
std::array<HMODULE, 4> g_announced{};

bool AlreadyAnnounced(HMODULE module) {
  for (HMODULE seen : g_announced) {
    if (seen == module) return true;
  }
  for (HMODULE& slot : g_announced) {
    if (slot == nullptr) {
      slot = module;
      return false;
    }
  }
  return true;  // no room left: stay quiet rather than repeat
}

}  // namespace

void AnnouncePrivateLibrary(HMODULE module) {
  if (module == nullptr || AlreadyAnnounced(module)) return;
  static constexpr char kPrefix[] = "TavroMgr.dll: using the private library ";
  static constexpr char kSuffix[] =
      " instead of the system's; only the devices it lists are seen, real tokens are hidden\n";
  std::array<char, MAX_PATH + sizeof kPrefix + sizeof kSuffix> text{};
  std::memcpy(text.data(), kPrefix, sizeof kPrefix - 1);
  char* path = text.data() + sizeof kPrefix - 1;
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::memcpy(path + length, kSuffix, sizeof kSuffix);
  OutputDebugStringA(text.data());
}

}  // namespace tavro::os
