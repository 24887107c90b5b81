// SPDX-License-Identifier: BSD-2-Clause
#include "hid/hidraw/hidraw_parse.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro::hid {
namespace {

TEST(HidrawUevent, IdentifiersComeFromHidId) {
  HidIdentity id;
  ASSERT_TRUE(ParseHidId("DRIVER=hid-generic\nHID_ID=0003:00002E41:00007A15\nHID_NAME=x\n", &id));
  EXPECT_EQ(id.bus, 3u);
  EXPECT_EQ(id.vendor, 0x2E41u);
  EXPECT_EQ(id.product, 0x7A15u);
  ASSERT_TRUE(ParseHidId("HID_ID=0003:00005e93:00006c02", &id));  // last line, lower case
  EXPECT_EQ(id.vendor, 0x5E93u);
  EXPECT_EQ(id.product, 0x6C02u);
}

TEST(HidrawUevent, MalformedIdentifiersAreRefused) {
  for (const char* text : {"", "HID_NAME=x\n", "HID_ID=0003:00002E41\n", "HID_ID=0003:00002E41:\n",
                           "HID_ID=0003:0000ZZ41:00007A15\n", "HID_ID=0003:000000002E41:00007A15\n",
                           "XHID_ID=0003:00002E41:00007A15\n"}) {
    HidIdentity id{7, 7, 7};
    EXPECT_FALSE(ParseHidId(text, &id)) << text;
    EXPECT_EQ(id.vendor, 7u) << text;
  }
}

TEST(HidrawUevent, DevNameMustStayUnderTheDeviceRoot) {
  EXPECT_EQ(ParseDevName("MAJOR=245\nMINOR=3\nDEVNAME=hidraw3\n"), "hidraw3");
  EXPECT_EQ(ParseDevName("DEVNAME=usb/hidraw3"), "usb/hidraw3");
  for (const char* text : {"MAJOR=245\n", "DEVNAME=\n", "DEVNAME=/etc/passwd\n", "DEVNAME=../x\n",
                           "DEVNAME=a/../../x\n", "DEVNAME=a//b\n", "DEVNAME=./hidraw3\n",
                           "DEVNAME=hidraw3/\n", "DEVNAME=usb/\n"})
    EXPECT_EQ(ParseDevName(text), "") << text;
}

// A vendor page with one 64-byte input and one 64-byte output report, without report IDs.
const std::vector<std::uint8_t> kUnnumbered64{
    0x06, 0xD0, 0xF1, 0x09, 0x01, 0xA1, 0x01,  // usage page, usage, collection
    0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,  // input 64 x 8
    0x09, 0x21, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  // output
    0xC0};

// The token's reports: 529 bytes each way (two-byte report count 0x0211), with report IDs 1
// (input) and 2 (output), the input report built from two main items.
const std::vector<std::uint8_t> kNumbered529{
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85,
    0x01, 0x75, 0x08, 0x96, 0x10, 0x02, 0x81, 0x02,  // id 1: 528 bytes
    0x95, 0x01, 0x81, 0x02,                          // id 1: one more byte
    0x85, 0x02, 0x96, 0x11, 0x02, 0x91, 0x02,        // id 2: 529 bytes
    0x85, 0x03, 0x95, 0x08, 0x81, 0x02,              // id 3: another input report
    0xC0};

TEST(ReportDescriptor, SizesAndNumbering) {
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& descriptor;
    ReportLayout expected;
  };
  for (const Case& c : {Case{"unnumbered", kUnnumbered64, {false, 0, 0, 64, 64}},
                        Case{"numbered", kNumbered529, {true, 1, 2, 529, 529}}}) {
    ReportLayout layout;
    ASSERT_TRUE(ParseReportDescriptor(c.descriptor, &layout)) << c.name;
    EXPECT_EQ(layout.numbered, c.expected.numbered) << c.name;
    EXPECT_EQ(layout.inputId, c.expected.inputId) << c.name;
    EXPECT_EQ(layout.outputId, c.expected.outputId) << c.name;
    EXPECT_EQ(layout.inputBytes, c.expected.inputBytes) << c.name;
    EXPECT_EQ(layout.outputBytes, c.expected.outputBytes) << c.name;
  }
}

TEST(ReportDescriptor, PushAndPopRestoreTheGlobals) {
  const std::vector<std::uint8_t> descriptor{0x75, 0x08, 0x95, 0x10, 0xA4,
                                             0x95, 0x02, 0xB4, 0x81, 0x02};
  ReportLayout layout;
  ASSERT_TRUE(ParseReportDescriptor(descriptor, &layout));
  EXPECT_EQ(layout.inputBytes, 16u);
}

TEST(ReportDescriptor, ItemsRunningPastTheEndAreRefused) {
  for (const std::vector<std::uint8_t>& bad :
       {std::vector<std::uint8_t>{0x96, 0x11}, std::vector<std::uint8_t>{0x27, 0xFF, 0xFF},
        std::vector<std::uint8_t>{0xFE}, std::vector<std::uint8_t>{0xFE, 0x05, 0x00, 0x01},
        std::vector<std::uint8_t>{0xB4}}) {
    ReportLayout layout;
    EXPECT_FALSE(ParseReportDescriptor(bad, &layout)) << bad.size();
  }
  ReportLayout layout;
  EXPECT_TRUE(ParseReportDescriptor({}, &layout));
  EXPECT_FALSE(layout.numbered);
}

// A report whose byte count would not fit the layout is refused, not cut to its low bits.
TEST(ReportDescriptor, ReportsTooWideToCountAreRefused) {
  // report size 0xFFFFFFFF bits, count 0xFFFFFFFF: one input item
  const std::vector<std::uint8_t> oneItem{0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02};
  // 8 bits x 0x80000000, twice: each fits, their sum does not
  const std::vector<std::uint8_t> twoItems{0x75, 0x08, 0x97, 0x00, 0x00, 0x00,
                                           0x80, 0x91, 0x02, 0x91, 0x02};
  for (const std::vector<std::uint8_t>& wide : {oneItem, twoItems}) {
    ReportLayout layout;
    layout.inputBytes = 77;
    EXPECT_FALSE(ParseReportDescriptor(wide, &layout)) << wide.size();
    EXPECT_EQ(layout.inputBytes, 77u);
  }
  // The widest that fits: 0xFFFFFFFF bytes.
  const std::vector<std::uint8_t> widest{0x75, 0x08, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02};
  ReportLayout layout;
  ASSERT_TRUE(ParseReportDescriptor(widest, &layout));
  EXPECT_EQ(layout.inputBytes, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tavro::hid
