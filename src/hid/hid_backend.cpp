#include "hid/hid_backend.h"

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

}  // namespace tavro::hid
