#include "hid/hid_backend.h"

#include <cstring>

namespace tavro::hid {
namespace {
const Backend* g_installed = nullptr;
}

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

void CopyDevicePath(const char* path, DevicePath& out) {
  std::size_t length = 0;
  while (length < out.size() - 1 && path[length] != '\0') ++length;
  std::memcpy(out.data(), path, length);
  out[length] = '\0';
}

}  // namespace tavro::hid
