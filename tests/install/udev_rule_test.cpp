// SPDX-License-Identifier: BSD-2-Clause
// The shipped udev rule names exactly the pairs the library accepts as tokens, in the
// lower-case hex udev compares against, once for the local seat and once for plugdev.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "transport/transport_slots.h"

namespace tavro::testing {
namespace {

using Grant = std::tuple<std::string, std::string, std::string>;  // vendor, product, to whom

std::string Hex4(std::int32_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

std::set<Grant> GrantsInRule(const char* path, std::vector<std::string>* unknown) {
  static const std::regex kLine(
      R"re(SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([^"]*)", ATTRS\{idProduct\}=="([^"]*)", (.*))re");
  std::set<Grant> grants;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      unknown->push_back(line);
    } else if (m[3] == R"(TAG+="uaccess")") {
      grants.insert({m[1], m[2], "seat"});
    } else if (m[3] == R"(GROUP="plugdev", MODE="0660")") {
      grants.insert({m[1], m[2], "plugdev"});
    } else {
      unknown->push_back(line);
    }
  }
  return grants;
}

TEST(UdevRule, GrantsEveryTokenPairToTheSeatAndToPlugdev) {
  std::ifstream probe(TAVRO_UDEV_RULE);
  ASSERT_TRUE(probe.good()) << TAVRO_UDEV_RULE;
  std::set<Grant> expected;
  for (std::size_t i = 0; i < kTokenFilter.vendor.size(); ++i) {
    for (const char* whom : {"seat", "plugdev"})
      expected.insert({Hex4(kTokenFilter.vendor[i]), Hex4(kTokenFilter.product[i]), whom});
  }
  std::vector<std::string> unknown;
  EXPECT_EQ(GrantsInRule(TAVRO_UDEV_RULE, &unknown), expected);
  EXPECT_TRUE(unknown.empty()) << "lines this test does not understand: " << unknown.front();
}

}  // namespace
}  // namespace tavro::testing
