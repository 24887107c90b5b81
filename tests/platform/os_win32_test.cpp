// The Windows layer against the real system (run under Wine in the cross build).
#include <gtest/gtest.h>

#include <thread>

#include "platform/os.h"
#include "transport/device_walk.h"
#include "transport/hid_binding.h"

namespace tavro {
namespace {

const os::Ops& Native() { return os::NativeOs(); }

TEST(Win32Os, BindsTheSystemHidLibrariesAndFindsNoToken) {
  EXPECT_EQ(BindHidServices(), 0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
}

TEST(Win32Os, ModulesAndEntryPoints) {
  os::Module advapi = Native().loadModule("ADVAPI32.DLL");
  ASSERT_NE(advapi, 0);
  EXPECT_NE(Native().findEntry(advapi, "SystemFunction036"), nullptr);
  EXPECT_EQ(Native().findEntry(advapi, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(Native().loadModule("no-such-library.dll"), 0);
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
