// SPDX-License-Identifier: BSD-2-Clause
#include "hid/windows/hid_binding.h"

#include <functional>
#include <string>

#include "transport/handle_table.h"
#include "transport/transport_slots.h"
#include "transport_support.h"

namespace tavro::testing {
namespace {

using sim::Library;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Place = sim::ModulePlace;

using BindingTest = SimTest;

// For each library the private name is tried before the system name, and HID comes before
// SetupApi. Every entry point is looked up exactly once and ends up non-null.
TEST_F(BindingTest, BindsTheSystemLibrariesAfterTryingThePrivateNames) {
  EXPECT_EQ(BindHidServices(), 0);
  EXPECT_THAT(machine.LoadLog(),
              ElementsAre("hidvq.dll", "hid.dll", "SetupApiVq.dll", "SetupApi.dll"));
  EXPECT_EQ(machine.LookupCount(), kHidEntryCount);
  EXPECT_TRUE(HidServices().bound);
  for (os::EntryPoint entry : HidServices().entries) EXPECT_NE(entry, nullptr);
}

// arrange changes the simulated machine before binding; loads is the expected load log and lookups
// is the total number of entry-point lookups.
struct BindingCase {
  const char* name;
  std::function<void(sim::Machine&)> arrange;
  int result;
  std::vector<std::string> loads;
  int lookups;
};

class BindingCases : public BindingTest, public ::testing::WithParamInterface<BindingCase> {};

// A failed binding leaves the table unbound and every walk without a device.
TEST_P(BindingCases, ResultAndWhatWasLoaded) {
  const BindingCase& c = GetParam();
  c.arrange(machine);
  // A token is present so that a successful binding shows up as one open of it, and a failed one
  // as none.
  AddToken();
  EXPECT_EQ(BindHidServices(), c.result);
  EXPECT_THAT(machine.LoadLog(), ElementsAreArray(c.loads));
  EXPECT_EQ(machine.LookupCount(), c.lookups);
  EXPECT_EQ(HidServices().bound, c.result == 0);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), c.result == 0 ? 1 : 0);
  EXPECT_EQ(machine.OpensOf(0), c.result == 0 ? 1 : 0);
}

const std::vector<std::string> kAllFour{"hidvq.dll", "hid.dll", "SetupApiVq.dll", "SetupApi.dll"};

// Without hid.dll, binding stops at 1 before SetupApi is tried. Without SetupApi.dll it returns 2
// after all four loads and no lookups, so lookups begin only once both libraries are loaded.
INSTANTIATE_TEST_SUITE_P(
    All, BindingCases,
    ::testing::Values(
        BindingCase{"NoHidLibrary",
                    [](sim::Machine& m) { m.SetModuleMissing("hid.dll"); },
                    1,
                    {"hidvq.dll", "hid.dll"},
                    0},
        BindingCase{"NoSetupLibrary", [](sim::Machine& m) { m.SetModuleMissing("SetupApi.dll"); },
                    2, kAllFour, 0},
        BindingCase{
            "PrivateHidLacksSetFeature",
            [](sim::Machine& m) { m.AddModule("hidvq.dll", Library::kHid, {"HidD_SetFeature"}); },
            3,
            {"hidvq.dll", "SetupApiVq.dll", "SetupApi.dll"},
            12},
        BindingCase{
            "HidLacksFlushQueue",
            [](sim::Machine& m) { m.AddModule("hid.dll", Library::kHid, {"HidD_FlushQueue"}); }, 3,
            kAllFour, 12},
        BindingCase{"PrivateSetupLacksEnumeration",
                    [](sim::Machine& m) {
                      // The same holds for SetupApi: the incomplete private library stops the
                      // search and gives 4 without loading SetupApi.dll.
                      m.AddModule("SetupApiVq.dll", Library::kSetupApi,
                                  {"SetupDiEnumDeviceInterfaces"});
                    },
                    4,
                    {"hidvq.dll", "hid.dll", "SetupApiVq.dll"},
                    12},
        BindingCase{"BothIncompleteReportsTheHidLibrary",
                    [](sim::Machine& m) {
                      // When both libraries are incomplete, the HID library's code 3 is the one
                      // returned.
                      m.AddModule("hid.dll", Library::kHid, {"HidP_GetCaps"});
                      m.AddModule("SetupApi.dll", Library::kSetupApi, {"SetupDiGetClassDevsA"});
                    },
                    3, kAllFour, 12},
        BindingCase{"CompletePrivateLibrariesServe",
                    [](sim::Machine& m) {
                      m.AddModule("hidvq.dll", Library::kHid);
                      m.AddModule("SetupApiVq.dll", Library::kSetupApi);
                    },
                    0,
                    {"hidvq.dll", "SetupApiVq.dll"},
                    12},
        // Files in the current directory or on PATH are never loaded, under either name.
        BindingCase{"PlantedLibrariesAreNotLoaded",
                    [](sim::Machine& m) {
                      // These incomplete copies sit in the current directory or on the search path
                      // and are passed over; the complete copies from the other places bind, so
                      // the result is 0.
                      m.AddModule("hidvq.dll", Library::kHid, {"HidD_SetFeature"},
                                  Place::kCurrentDirectory);
                      m.AddModule("SetupApiVq.dll", Library::kSetupApi, {"SetupDiGetClassDevsA"},
                                  Place::kSearchPath);
                      m.AddModule("hid.dll", Library::kHid, {"HidD_GetHidGuid"},
                                  Place::kCurrentDirectory);
                      m.AddModule("SetupApi.dll", Library::kSetupApi, {"SetupDiGetClassDevsA"},
                                  Place::kSearchPath);
                    },
                    0, kAllFour, 12},
        BindingCase{"PrivateLibrariesBesideTheLibraryServe",
                    [](sim::Machine& m) {
                      // Private names found beside the library are loaded instead of the system
                      // names.
                      m.AddModule("hidvq.dll", Library::kHid, {}, Place::kBesideLibrary);
                      m.AddModule("SetupApiVq.dll", Library::kSetupApi, {}, Place::kBesideLibrary);
                    },
                    0,
                    {"hidvq.dll", "SetupApiVq.dll"},
                    12},
        BindingCase{"BesideTheProgramComesFirst",
                    [](sim::Machine& m) {
                      // The complete copy beside the program is taken before the incomplete one
                      // beside the library. SetupApiVq.dll exists nowhere here, so SetupApi.dll
                      // follows.
                      m.AddModule("hidvq.dll", Library::kHid, {}, Place::kBesideProgram);
                      m.AddModule("hidvq.dll", Library::kHid, {"HidD_SetFeature"},
                                  Place::kBesideLibrary);
                    },
                    0,
                    {"hidvq.dll", "SetupApiVq.dll", "SetupApi.dll"},
                    12}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return info.param.name; });

// A failed binding returns its code but leaves the error stack untouched.
TEST_F(BindingTest, PushesNoCode) {
  machine.AddModule("hid.dll", Library::kHid, {"HidD_GetHidGuid"});
  PushError(7);
  EXPECT_EQ(BindHidServices(), 3);
  EXPECT_THAT(ErrorCodes(), ElementsAre(7));
}

// A failure is not remembered: the next walk binds again, starting from hidvq.dll.
TEST_F(BindingTest, RetriesAfterAFailureAndSucceedsOnceTheLibraryIsThere) {
  int token = AddToken();
  machine.SetModuleMissing("SetupApi.dll");
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 0);
  machine.SetModuleMissing("SetupApi.dll", false);
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_EQ(machine.OpenHandlesTo(token), 1);
  // The second attempt started again from the HID library.
  EXPECT_THAT(machine.LoadLog(),
              ElementsAre("hidvq.dll", "hid.dll", "SetupApiVq.dll", "SetupApi.dll", "hidvq.dll",
                          "hid.dll", "SetupApiVq.dll", "SetupApi.dll"));
}

// Once bound, later walks reuse the binding, adding no loads and no lookups.
TEST_F(BindingTest, ASecondWalkLoadsAndLooksUpNothing) {
  AddToken();
  ASSERT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  int loads = machine.LoadCount();
  int lookups = machine.LookupCount();
  EXPECT_EQ(OpenMatchingDevices(kTokenFilter), 1);
  EXPECT_EQ(machine.LoadCount(), loads);
  EXPECT_EQ(machine.LookupCount(), lookups);
}

}  // namespace
}  // namespace tavro::testing
