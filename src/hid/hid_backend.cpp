// SPDX-License-Identifier: BSD-2-Clause
// The backend in use, and the filter every backend matches devices against.
#include "hid/hid_backend.h"

#include <cstring>

namespace tavro::hid {
namespace {
// Null until InstallHid is given a backend; while null, Hid falls back to the native one.
const Backend* g_installed = nullptr;
}

// The choice is made on every call, so InstallHid(nullptr) takes effect at once.
const Backend& Hid() { return g_installed != nullptr ? *g_installed : NativeHid(); }

void InstallHid(const Backend* backend) { g_installed = backend; }

const Backend& NativeHid() {
#if defined(_WIN32)
  return WindowsHid();
#else
  return HidrawHid();
#endif
}

const WalkNotes& LastWalkNotes() { return Hid().lastWalk(); }

// At most kDevicePathMax - 1 characters are kept: a 300-character path keeps its first 239, then a
// NUL.
void CopyDevicePath(const char* path, DevicePath& out) {
  std::size_t length = 0;
  while (length < out.size() - 1 && path[length] != '\0') ++length;
  std::memcpy(out.data(), path, length);
  out[length] = '\0';
}

}  // namespace tavro::hid

namespace tavro {

// Pairs are matched by position only: vendor[0] with product[0], vendor[1] with product[1].
// Entries are cast to unsigned, so a negative entry can match only a large identifier.
bool FilterMatches(const DeviceFilter& filter, std::uint32_t vendor, std::uint32_t product) {
  for (std::size_t pair = 0; pair < filter.vendor.size(); ++pair) {
    if (static_cast<std::uint32_t>(filter.vendor[pair]) == vendor &&
        static_cast<std::uint32_t>(filter.product[pair]) == product)
      return true;
  }
  return false;
}

}  // namespace tavro
