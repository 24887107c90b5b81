// SPDX-License-Identifier: BSD-2-Clause
#include "hid/windows/hid_binding.h"

namespace tavro {
namespace {

HidServiceTable g_services{};

constexpr std::array<const char*, kHidEntryCount> kEntryNames{
    "HidD_GetPreparsedData",
    "HidD_GetFeature",
    "HidD_SetFeature",
    "HidD_GetAttributes",
    "HidP_GetCaps",
    "HidD_FreePreparsedData",
    "HidD_GetHidGuid",
    "HidD_FlushQueue",
    "SetupDiGetClassDevsA",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiDestroyDeviceInfoList",
    "SetupDiEnumDeviceInterfaces",
};
constexpr int kFirstSetupEntry = kSetupDiGetClassDevsA;

// The private copy wins whenever it loads, complete or not. It is looked for only beside the
// program or this library, the system's own only in the system directory.
os::Module LoadPreferringPrivate(const char* privateName, const char* systemName) {
  os::Module module = os::WindowsOs().loadPrivateModule(privateName);
  return module != 0 ? module : os::WindowsOs().loadSystemModule(systemName);
}

// A binding made under an earlier OS table names entry points of libraries that table loaded.
void ForgetIfStale() {
  if (g_services.generation != os::Generation()) g_services = {};
}

bool AllPresent(int first, int end) {
  for (int i = first; i < end; ++i)
    if (g_services.entries[i] == nullptr) return false;
  return true;
}

}  // namespace

HidBindResult BindHidServices() {
  ForgetIfStale();
  if (g_services.bound) return kHidBound;
  g_services.generation = os::Generation();
  os::Module hid = LoadPreferringPrivate("hidvq.dll", "hid.dll");
  if (hid == 0) return kHidLibraryMissing;
  os::Module setup = LoadPreferringPrivate("SetupApiVq.dll", "SetupApi.dll");
  if (setup == 0) return kSetupLibraryMissing;
  // Every name is looked up before any result is judged.
  const os::WindowsOps& os = os::WindowsOs();
  for (int i = 0; i < kHidEntryCount; ++i)
    g_services.entries[i] = os.findEntry(i < kFirstSetupEntry ? hid : setup, kEntryNames[i]);
  if (!AllPresent(0, kFirstSetupEntry)) return kHidEntryMissing;
  if (!AllPresent(kFirstSetupEntry, kHidEntryCount)) return kSetupEntryMissing;
  g_services.bound = true;
  return kHidBound;
}

const HidServiceTable& HidServices() {
  ForgetIfStale();
  return g_services;
}

}  // namespace tavro
