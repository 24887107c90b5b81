// SPDX-License-Identifier: BSD-2-Clause
// Which HID backend is in use: the platform's own, or the Windows one while a simulated
// machine is installed.
#include "hid/hid_backend.h"

#include <gtest/gtest.h>

#include "machine/sim_machine.h"

namespace tavro::hid {
namespace {

TEST(HidBackend, ThePlatformsOwnUnlessASimulatedMachineIsInstalled) {
#if defined(__linux__)
  EXPECT_EQ(&NativeHid(), &HidrawHid());
#else
  EXPECT_EQ(&NativeHid(), &WindowsHid());
#endif
  EXPECT_EQ(&Hid(), &NativeHid());
  {
    sim::Machine machine;
    EXPECT_EQ(&Hid(), &WindowsHid());
  }
  EXPECT_EQ(&Hid(), &NativeHid());
}

TEST(HidBackend, TheWindowsBackendKeepsNoWalkNotes) {
  sim::Machine machine;
  machine.AddDevice(0x2E41, 0x7A15);
  std::array<Device, 32> devices{};
  EXPECT_EQ(Hid().openMatching(DeviceFilter{{0x2E41, 0x5E93}, {0x7A15, 0x6C02}}, devices), 1);
  EXPECT_EQ(LastWalkNotes().count, 0);
  EXPECT_FALSE(LastWalkNotes().noDeviceClass);
  Hid().close(devices[0]);
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace tavro::hid
