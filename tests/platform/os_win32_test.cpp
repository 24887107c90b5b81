// SPDX-License-Identifier: BSD-2-Clause
// The Windows layer against the real system (run under Wine in the cross build).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "hid/windows/hid_abi.h"
#include "platform/os.h"
#include "platform/windows_ops.h"
#include "transport/transport_slots.h"
#include "hid/windows/hid_binding.h"

// After the library's headers: the system's define "interface" as a keyword.
#include <windows.h>
#include <aclapi.h>
#include <setupapi.h>

// The library's own records of the device-setup calls against the system's, for the width
// this was built for.
static_assert(sizeof(tavro::DeviceInterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(offsetof(tavro::DeviceInterfaceData, reserved) ==
              offsetof(SP_DEVICE_INTERFACE_DATA, Reserved));
static_assert(tavro::kDetailSizeField == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
static_assert(tavro::kDetailPathOffset == offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));

namespace tavro {
namespace {

const os::Ops& Native() { return os::NativeOs(); }
const os::WindowsOps& NativeWindows() { return os::NativeWindowsOs(); }

TEST(Win32Os, BindsTheSystemHidLibrariesAndFindsNoToken) {
  EXPECT_EQ(BindHidServices(), 0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
}

// The system checks the record's size field: ours is taken (a first interface, or none), the
// other width's is refused.
TEST(Win32Os, TheSystemTakesTheInterfaceRecordAsItIs) {
  const tavro::HidGuid hid{
      0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  GUID guid;
  std::memcpy(&guid, &hid, sizeof guid);
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  DeviceInterfaceData record{};
  record.size = sizeof record;
  auto* asSystem = reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(&record);
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, asSystem)) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  }
  record.size = kWidePointers ? 28 : 32;  // what the other width sends
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, asSystem));
  // Windows names the refusal ERROR_INVALID_USER_BUFFER, Wine ERROR_INVALID_PARAMETER.
  EXPECT_THAT(GetLastError(), ::testing::AnyOf(static_cast<DWORD>(ERROR_INVALID_USER_BUFFER),
                                               static_cast<DWORD>(ERROR_INVALID_PARAMETER)));
  SetupDiDestroyDeviceInfoList(set);
}

TEST(Win32Os, ModulesAndEntryPoints) {
  os::Module advapi = NativeWindows().loadSystemModule("ADVAPI32.DLL");
  ASSERT_NE(advapi, 0);
  EXPECT_NE(NativeWindows().findEntry(advapi, "SystemFunction036"), nullptr);
  EXPECT_EQ(NativeWindows().findEntry(advapi, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(NativeWindows().loadSystemModule("no-such-library.dll"), 0);
  const os::Module bcrypt = NativeWindows().loadSystemModule("BCRYPT.DLL");
  ASSERT_NE(bcrypt, 0);
  EXPECT_NE(NativeWindows().findEntry(bcrypt, "BCryptGenRandom"), nullptr);
  EXPECT_EQ(Native().systemRandom, &os::RandomFromSystemLibraries);  // bound by name
}

// A private library is looked for beside the program only: the system's own is not one.
TEST(Win32Os, PrivateModulesAreNotLookedForInTheSystemDirectory) {
  EXPECT_NE(NativeWindows().loadSystemModule("hid.dll"), 0);
  EXPECT_EQ(NativeWindows().loadPrivateModule("hid.dll"), 0);
  EXPECT_EQ(NativeWindows().loadPrivateModule("no-such-library.dll"), 0);
}

TEST(Win32Os, NamedLockIsCreatedWaitedAndReleased) {
  os::Handle lock = 0;
  ASSERT_EQ(Native().createNamedLock("Global\\TavroMgr-os-test", &lock), 0);
  EXPECT_EQ(Native().waitLock(lock), os::LockWait::Granted);
  Native().releaseLock(lock);
  NativeWindows().closeHandle(lock);
}

// The lock's access list lets every account wait on it and release it, and nobody (its owner
// included, through an owner-rights entry) rewrite the list or take the lock over. Wine keeps
// the list but does not apply owner rights, so the list itself is what is checked here.
TEST(Win32Os, NamedLockAccessListGrantsUseAndNothingMore) {
  const char* name = "Global\\TavroMgr-os-test-access";
  os::Handle lock = 0;
  ASSERT_EQ(Native().createNamedLock(name, &lock), 0);
  HANDLE reader = OpenMutexA(READ_CONTROL, FALSE, name);
  ASSERT_NE(reader, nullptr) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null access list lets anyone do anything";

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  PSID ownerRights = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0,
                                       0, 0, 0, &ownerRights));
  constexpr DWORD kUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  constexpr DWORD kTakeOver = WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL | GENERIC_WRITE;
  bool everyoneMayUse = false;
  bool ownerRightsLimited = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "ACE " << i;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Mask & kTakeOver, 0u) << "ACE " << i << " mask " << allowed->Mask;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (EqualSid(sid, everyone) && (allowed->Mask & kUse) == kUse) everyoneMayUse = true;
    if (EqualSid(sid, ownerRights)) ownerRightsLimited = true;
  }
  EXPECT_TRUE(everyoneMayUse);
  EXPECT_TRUE(ownerRightsLimited) << "without it the owner may rewrite the list";
  FreeSid(ownerRights);
  FreeSid(everyone);
  LocalFree(descriptor);

  // A second creation in this process opens the same lock with the same use.
  os::Handle again = 0;
  ASSERT_EQ(Native().createNamedLock(name, &again), 0);
  EXPECT_EQ(Native().waitLock(again), os::LockWait::Granted);
  Native().releaseLock(again);
  NativeWindows().closeHandle(again);
  CloseHandle(reader);
  NativeWindows().closeHandle(lock);
}

TEST(Win32Os, ALockLeftByAnEndedThreadIsAbandoned) {
  os::Handle lock = 0;
  ASSERT_EQ(Native().createNamedLock("Global\\TavroMgr-os-test-abandoned", &lock), 0);
  std::thread holder([lock] { EXPECT_EQ(Native().waitLock(lock), os::LockWait::Granted); });
  holder.join();
  EXPECT_EQ(Native().waitLock(lock), os::LockWait::Abandoned);
  Native().releaseLock(lock);
  NativeWindows().closeHandle(lock);
}

TEST(Win32Os, EventWaitsAndDeviceOpens) {
  os::IoRecord io{};
  io.event = NativeWindows().createEvent();
  ASSERT_NE(io.event, 0);
  EXPECT_EQ(NativeWindows().waitIo(&io, 0), os::kWaitTimedOut);  // created unsignalled
  NativeWindows().closeHandle(io.event);
  io.event = 0;
  EXPECT_EQ(NativeWindows().waitIo(&io, 0), os::kWaitFailed);
  EXPECT_EQ(NativeWindows().openDevice("\\\\?\\hid#no-such-device"), os::kInvalidHandle);
  EXPECT_NE(Native().lastError(), 0);
}

}  // namespace
}  // namespace tavro
