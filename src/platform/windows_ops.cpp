// SPDX-License-Identifier: BSD-2-Clause
// The Windows table in use, and the random source bound through it.
#include "platform/windows_ops.h"

namespace tavro::os {
namespace {

const WindowsOps* g_installed = nullptr;

using SystemRandomFn = std::uint8_t(TAVRO_STDCALL*)(void* buffer, std::uint32_t count);

// Written without a lock: concurrent first calls all store the same values.
EntryPoint g_systemRandom = nullptr;
std::uint32_t g_boundGeneration = 0;  // 0: never looked up

}  // namespace

const WindowsOps& WindowsOs() {
#if defined(_WIN32)
  return g_installed != nullptr ? *g_installed : NativeWindowsOs();
#else
  return *g_installed;
#endif
}

void InstallWindowsOs(const WindowsOps* ops) {
  g_installed = ops;
  NewGeneration();
}

bool RandomFromAdvapi(std::uint8_t* buffer, std::uint32_t count) {
  if (g_systemRandom == nullptr || g_boundGeneration != Generation()) {
    const WindowsOps& ops = WindowsOs();
    // The module stays loaded for the life of the process.
    const Module advapi = ops.loadSystemModule("ADVAPI32.DLL");
    g_systemRandom = advapi != 0 ? ops.findEntry(advapi, "SystemFunction036") : nullptr;
    g_boundGeneration = Generation();
  }
  if (g_systemRandom == nullptr) return false;
  return reinterpret_cast<SystemRandomFn>(g_systemRandom)(buffer, count) != 0;
}

}  // namespace tavro::os
