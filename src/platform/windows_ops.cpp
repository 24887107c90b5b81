// SPDX-License-Identifier: BSD-2-Clause
// The Windows table in use, and the random source bound through it.
#include "platform/windows_ops.h"

namespace tavro::os {
namespace {

const WindowsOps* g_installed = nullptr;

using SystemRandomFn = std::uint8_t(TAVRO_STDCALL*)(void* buffer, std::uint32_t count);
// The status is 0 on success; a null algorithm with this flag means the system's preferred one.
using GenRandomFn = std::int32_t(TAVRO_STDCALL*)(void* algorithm, std::uint8_t* buffer,
                                                 std::uint32_t count, std::uint32_t flags);
constexpr std::uint32_t kSystemPreferredGenerator = 0x00000002;

// An entry point bound by name, with the OS generation it was bound in (0: never).
struct BoundEntry {
  EntryPoint entry = nullptr;
  std::uint32_t generation = 0;
};

// Written without a lock: concurrent first calls all store the same values.
BoundEntry g_systemRandom;
BoundEntry g_genRandom;

// A missing entry point is looked up again on the next call. The module stays loaded for the
// life of the process.
EntryPoint Bind(BoundEntry& bound, const char* module, const char* name) {
  if (bound.entry == nullptr || bound.generation != Generation()) {
    const WindowsOps& ops = WindowsOs();
    const Module loaded = ops.loadSystemModule(module);
    bound.entry = loaded != 0 ? ops.findEntry(loaded, name) : nullptr;
    bound.generation = Generation();
  }
  return bound.entry;
}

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
  const EntryPoint entry = Bind(g_systemRandom, "ADVAPI32.DLL", "SystemFunction036");
  return entry != nullptr && reinterpret_cast<SystemRandomFn>(entry)(buffer, count) != 0;
}

bool RandomFromBcrypt(std::uint8_t* buffer, std::uint32_t count) {
  const EntryPoint entry = Bind(g_genRandom, "BCRYPT.DLL", "BCryptGenRandom");
  return entry != nullptr && reinterpret_cast<GenRandomFn>(entry)(nullptr, buffer, count,
                                                                  kSystemPreferredGenerator) == 0;
}

bool RandomFromSystemLibraries(std::uint8_t* buffer, std::uint32_t count) {
  return RandomFromAdvapi(buffer, count) || RandomFromBcrypt(buffer, count);
}

}  // namespace tavro::os
