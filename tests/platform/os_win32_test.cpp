// The Windows layer against the real system (run under Wine in the cross build).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "hid/windows/hid_abi.h"
#include "platform/os.h"
#include "transport/transport_slots.h"
#include "hid/windows/hid_binding.h"

// After the library's headers: the system's define "interface" as a keyword.
#include <windows.h>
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

TEST(Win32Os, BindsTheSystemHidLibrariesAndFindsNoToken) {
  EXPECT_EQ(BindHidServices(), 0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
}

// The system checks the record's size field: ours is taken (a first interface, or none), the
// other width's is refused.
TEST(Win32Os, TheSystemTakesTheInterfaceRecordAsItIs) {
  const tavro::HidGuid hid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  GUID guid;
  std::memcpy(&guid, &hid, sizeof guid);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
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
  os::Module advapi = Native().loadSystemModule("ADVAPI32.DLL");
  ASSERT_NE(advapi, 0);
  EXPECT_NE(Native().findEntry(advapi, "SystemFunction036"), nullptr);
  EXPECT_EQ(Native().findEntry(advapi, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(Native().loadSystemModule("no-such-library.dll"), 0);
  EXPECT_EQ(Native().systemRandom, nullptr);  // bound by name
}

// A private library is looked for beside the program only: the system's own is not one.
TEST(Win32Os, PrivateModulesAreNotLookedForInTheSystemDirectory) {
  EXPECT_NE(Native().loadSystemModule("hid.dll"), 0);
  EXPECT_EQ(Native().loadPrivateModule("hid.dll"), 0);
  EXPECT_EQ(Native().loadPrivateModule("no-such-library.dll"), 0);
}

TEST(Win32Os, NamedLockIsCreatedWaitedAndReleased) {
  os::Handle lock = 0;
  ASSERT_EQ(Native().createNamedLock("Global\\TavroMgr-os-test", &lock), 0);
  EXPECT_EQ(Native().waitLock(lock), os::LockWait::Granted);
  Native().releaseLock(lock);
  Native().closeHandle(lock);
}

TEST(Win32Os, ALockLeftByAnEndedThreadIsAbandoned) {
  os::Handle lock = 0;
  ASSERT_EQ(Native().createNamedLock("Global\\TavroMgr-os-test-abandoned", &lock), 0);
  std::thread holder([lock] { EXPECT_EQ(Native().waitLock(lock), os::LockWait::Granted); });
  holder.join();
  EXPECT_EQ(Native().waitLock(lock), os::LockWait::Abandoned);
  Native().releaseLock(lock);
  Native().closeHandle(lock);
}

TEST(Win32Os, EventWaitsAndDeviceOpens) {
  os::IoRecord io{};
  io.event = Native().createEvent();
  ASSERT_NE(io.event, 0);
  EXPECT_EQ(Native().waitIo(&io, 0), os::kWaitTimedOut);  // created unsignalled
  Native().closeHandle(io.event);
  io.event = 0;
  EXPECT_EQ(Native().waitIo(&io, 0), os::kWaitFailed);
  EXPECT_EQ(Native().openDevice("\\\\?\\hid#no-such-device"), os::kInvalidHandle);
  EXPECT_NE(Native().lastError(), 0);
}

}  // namespace
}  // namespace tavro
