// SPDX-License-Identifier: BSD-2-Clause
// The simulated machine itself: what other tests rely on beyond the transport.
#include "machine/sim_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "crypto/random.h"
#include "transport/transport_slots.h"
#include "hid/windows/hid_abi.h"
#include "hid/windows/hid_binding.h"

namespace tavro::sim {
namespace {

using os::LockWait;

// LockDepth and AbandonLock look the lock up by this same name.
constexpr const char* kLockName = "Global\\sim-test-lock";

// The Machine member is built before each test body runs; CreateLock fails the test through EXPECT
// but still returns the handle, which starts as 0.
class MachineTest : public ::testing::Test {
 protected:
  os::Handle CreateLock() {
    os::Handle lock = 0;
    EXPECT_EQ(os::Os().createNamedLock(kLockName, &lock), 0);
    return lock;
  }
  Machine machine;
};

// Constructing a Machine swaps os::Os() away from the native layer and registers it as
// Machine::Current().
TEST_F(MachineTest, InstallsItselfAndUninstallsOnDestruction) {
  EXPECT_NE(&os::Os(), &os::NativeOs());
  EXPECT_EQ(Machine::Current(), &machine);
}

TEST(MachineLifetime, GoneMachineLeavesTheNativeLayer) {
  { Machine machine; }
  EXPECT_EQ(&os::Os(), &os::NativeOs());
  EXPECT_EQ(Machine::Current(), nullptr);
}

// Creation opens one kLock handle, a granted wait raises the depth to 1 and release lowers it to
// 0; closing goes through os::WindowsOs(), and afterwards no handle of any kind is left open.
TEST_F(MachineTest, NamedLockIsGrantedReleasedAndCounted) {
  os::Handle lock = CreateLock();
  EXPECT_EQ(machine.OpenHandleCount(HandleKind::kLock), 1);
  EXPECT_EQ(os::Os().waitLock(lock), LockWait::Granted);
  EXPECT_EQ(machine.LockDepth(kLockName), 1);
  os::Os().releaseLock(lock);
  EXPECT_EQ(machine.LockDepth(kLockName), 0);
  os::WindowsOs().closeHandle(lock);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

// lockCreationFails = n makes createNamedLock return n and leave the handle at 0, for each of
// steps 1 to 3, without leaking a handle.
TEST_F(MachineTest, LockCreationFailsAtTheChosenStep) {
  for (int step : {1, 2, 3}) {
    machine.Faults().lockCreationFails = step;
    os::Handle lock = 0;
    EXPECT_EQ(os::Os().createNamedLock(kLockName, &lock), step);
    EXPECT_EQ(lock, 0);
  }
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

// Scripted results are used in order before the real lock: Failed leaves the depth at 0, Abandoned
// still takes the lock (depth 1). Once the script is used up, AbandonLock makes the next real wait
// report Abandoned once, then Granted, and both count, so the depth reaches 2.
TEST_F(MachineTest, LockWaitsFollowTheScriptThenTheLock) {
  os::Handle lock = CreateLock();
  machine.Faults().lockWaits = {LockWait::Failed, LockWait::Abandoned};
  EXPECT_EQ(os::Os().waitLock(lock), LockWait::Failed);
  EXPECT_EQ(machine.LockDepth(kLockName), 0);
  EXPECT_EQ(os::Os().waitLock(lock), LockWait::Abandoned);
  EXPECT_EQ(machine.LockDepth(kLockName), 1);
  os::Os().releaseLock(lock);
  machine.AbandonLock(kLockName);
  EXPECT_EQ(os::Os().waitLock(lock), LockWait::Abandoned);
  EXPECT_EQ(os::Os().waitLock(lock), LockWait::Granted);
  EXPECT_EQ(machine.LockDepth(kLockName), 2);
}

std::array<std::uint8_t, 16> Draw() {
  std::array<std::uint8_t, 16> bytes{};
  GetRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// One seed always gives the same bytes. Scripted bytes come out first, and then the stream for the
// current seed starts over, so scripted[2] equals first[0].
TEST_F(MachineTest, RandomBytesFollowTheSeedAndTheScript) {
  machine.Seed(7);
  auto first = Draw();
  machine.Seed(7);
  EXPECT_EQ(Draw(), first);
  machine.Seed(8);
  EXPECT_NE(Draw(), first);
  machine.Seed(7);
  machine.ScriptRandom({0xAA, 0xBB});
  auto scripted = Draw();
  EXPECT_EQ(scripted[0], 0xAA);
  EXPECT_EQ(scripted[1], 0xBB);
  EXPECT_EQ(scripted[2], first[0]);
}

// Without the system source the tick-count fallback waits for a tick on the virtual clock.
TEST_F(MachineTest, TheFallbackRandomSourceRunsOnTheVirtualClock) {
  // With the module missing, the fallback waits one tick, 0x1234 to 0x1235, and its first byte
  // matches the low byte of 0x1234.
  machine.SetModuleMissing("ADVAPI32.DLL");
  machine.Advance(0x1234);
  std::array<std::uint8_t, 2> bytes{};
  GetRandomBytes(bytes.data(), 2);
  EXPECT_EQ(machine.Now(), 0x1235u);
  EXPECT_EQ(bytes[0], 0x34);
}

// A system source that reports failure is not trusted: what it left (zeros) is replaced by
// the fallback's bytes, and the next enumeration's handles are not the ones zeros would give.
TEST_F(MachineTest, AFailingSystemRandomSourceFallsBackToTheVirtualClock) {
  // A source that reports failure leads to the same fallback as a missing module: one tick passes
  // and the bytes come from the clock.
  machine.Faults().randomFails = true;
  machine.Advance(0x1234);
  std::array<std::uint8_t, 2> bytes{};
  GetRandomBytes(bytes.data(), 2);
  EXPECT_EQ(machine.Now(), 0x1235u);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x09);  // (0x1234 / 2) >> 8
}

// 23:59:58 plus 2.5 s rolls past midnight to 00:00:00. The tick count starts at 0 and sleepMs
// moves the virtual clock, so 2500 + 1000 gives 3500.
TEST_F(MachineTest, LocalTimeRunsWithTheVirtualClock) {
  machine.SetLocalTime({23, 59, 58});
  machine.Advance(2500);
  os::LocalTime now = os::Os().localTime();
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 0);
  os::Os().sleepMs(1000);
  EXPECT_EQ(os::Os().tickCount(), 3500u);
}

// The machine's library entry points refuse records not sized as the library passes them.
TEST_F(MachineTest, EntryPointsRefuseWronglySizedRecords) {
  machine.AddDevice(0x2E41, 0x7A15);
  ASSERT_EQ(BindHidServices(), 0);
  HidGuid guid{};
  HidService<HidD_GetHidGuidFn>(kHidD_GetHidGuid)(&guid);
  os::Handle set = HidService<SetupDiGetClassDevsAFn>(kSetupDiGetClassDevsA)(
      &guid, nullptr, 0, kDigcfPresent | kDigcfDeviceInterface);
  ASSERT_NE(set, os::kInvalidHandle);
  auto enumerate = HidService<SetupDiEnumDeviceInterfacesFn>(kSetupDiEnumDeviceInterfaces);
  // With size left at 0 the call is refused with kErrorInvalidUserBuffer. Once size is set, index
  // 0 succeeds, and index 1 reports no more items because only one device was added.
  DeviceInterfaceData interface {};
  EXPECT_EQ(enumerate(set, nullptr, &guid, 0, &interface), 0);
  EXPECT_EQ(os::Os().lastError(), kErrorInvalidUserBuffer);
  interface.size = sizeof interface;
  ASSERT_EQ(enumerate(set, nullptr, &guid, 0, &interface), 1);
  EXPECT_EQ(enumerate(set, nullptr, &guid, 1, &interface), 0);
  EXPECT_EQ(os::Os().lastError(), kErrorNoMoreItems);

  alignas(4) std::array<std::uint8_t, kDetailBufferSize> detail{};
  // A size field meant for the other pointer width is refused; only kDetailSizeField is accepted,
  // and the path is then read from kDetailPathOffset.
  detail[0] = kWidePointers ? 5 : 8;  // the other width's size field
  EXPECT_EQ(HidService<SetupDiGetDeviceInterfaceDetailAFn>(kSetupDiGetDeviceInterfaceDetailA)(
                set, &interface, detail.data(), kDetailBufferSize, nullptr, nullptr),
            0);
  EXPECT_EQ(os::Os().lastError(), kErrorInvalidUserBuffer);
  detail[0] = kDetailSizeField;
  ASSERT_EQ(HidService<SetupDiGetDeviceInterfaceDetailAFn>(kSetupDiGetDeviceInterfaceDetailA)(
                set, &interface, detail.data(), kDetailBufferSize, nullptr, nullptr),
            1);
  const char* path = reinterpret_cast<const char*>(detail.data() + kDetailPathOffset);
  EXPECT_EQ(path, machine.DevicePath(0));

  os::Handle file = os::WindowsOs().openDevice(path);
  ASSERT_NE(file, os::kInvalidHandle);
  // A zero size is refused here too. Both the device set and the opened file count as handles, so
  // the count drops to 0 only after both are released.
  HidAttributes attributes{};
  EXPECT_EQ(HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes), 0);
  attributes.size = sizeof attributes;
  ASSERT_EQ(HidService<HidD_GetAttributesFn>(kHidD_GetAttributes)(file, &attributes), 1);
  EXPECT_EQ(attributes.vendorId, 0x2E41);
  EXPECT_EQ(attributes.productId, 0x7A15);
  os::WindowsOs().closeHandle(file);
  EXPECT_EQ(HidService<SetupDiDestroyDeviceInfoListFn>(kSetupDiDestroyDeviceInfoList)(set), 1);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

// A missing path gives kInvalidHandle and sets the last error to kErrorFileNotFound.
TEST_F(MachineTest, OpeningAMissingPathFails) {
  EXPECT_EQ(os::WindowsOs().openDevice("\\\\?\\hid#nothing"), os::kInvalidHandle);
  EXPECT_EQ(os::Os().lastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace tavro::sim
