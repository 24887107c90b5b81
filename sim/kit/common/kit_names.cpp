// SPDX-License-Identifier: BSD-2-Clause
#include "kit_names.h"

#include <cstdio>
#include <cstdlib>

namespace tavro::vtoken {

// An empty value counts as unset, so an empty TAVRO_VTOKEN still names the "default" instance.
std::string InstanceName() {
  const char* name = std::getenv("TAVRO_VTOKEN");
  if (name == nullptr || *name == '\0') return "default";
  return name;
}

std::optional<VendorProduct> ParseVendorProduct(const std::string& text) {
  unsigned vendor = 0, product = 0;
  char tail = 0;
  // The trailing %c catches any text after the product, so "2E41:7A15x" fills `tail` and returns 3
  // and is refused. Only exactly two fields pass. Values above 0xFFFF are refused before the cast
  // to 16 bits.
  if (std::sscanf(text.c_str(), "%x:%x%c", &vendor, &product, &tail) != 2 || vendor > 0xFFFF ||
      product > 0xFFFF) {
    return std::nullopt;
  }
  return VendorProduct{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

std::string StoreFileName(int number, VendorProduct ids) {
  char name[64];
  // %03d pads but never truncates, so device 1000 gives a four-digit prefix. Device 2 with ids
  // 2E41:7A15 gives "002-2E41-7A15.vtoken".
  std::snprintf(name, sizeof name, "%03d-%04X-%04X.vtoken", number, ids.vendor, ids.product);
  return name;
}

std::optional<StoredToken> ParseStoreFileName(const std::string& name) {
  int number = 0;
  unsigned vendor = 0, product = 0;
  int end = 0;
  // %n records how far the whole pattern matched. If ".vtoken" does not match, `end` stays 0, and
  // trailing text such as ".vtoken.bak" leaves `end` short of the size. Either way the name is
  // refused.
  if (std::sscanf(name.c_str(), "%d-%4x-%4x.vtoken%n", &number, &vendor, &product, &end) != 3 ||
      static_cast<std::size_t>(end) != name.size() || number < 0) {
    return std::nullopt;
  }
  return StoredToken{number,
                     {static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)}};
}

}  // namespace tavro::vtoken
