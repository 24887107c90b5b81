// SPDX-License-Identifier: BSD-2-Clause
// Names shared by the virtual-token kits of every platform: the instance a server and its
// command line belong to, device identifiers as the command line writes them, and the names
// of the token store files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/protocol.h"

namespace tavro::vtoken {

struct VendorProduct {
  std::uint16_t vendor;
  std::uint16_t product;
};

inline constexpr VendorProduct kDefaultToken = {kTokenIds[0].vendor, kTokenIds[0].product};
// Serial of a new stored token: this plus its device number.
inline constexpr std::uint32_t kStoredSerialBase = 0x5A000000;

// The instance name comes from the environment variable TAVRO_VTOKEN ("default" when unset),
// so that several servers (one per test) can run side by side.
std::string InstanceName();

// "VID:PID" in hexadecimal, as the command line takes it.
std::optional<VendorProduct> ParseVendorProduct(const std::string& text);

// "NNN-VVVV-PPPP.vtoken": the device number and identifiers of a stored token.
std::string StoreFileName(int number, VendorProduct ids);
struct StoredToken {
  int number;
  VendorProduct ids;
};
std::optional<StoredToken> ParseStoreFileName(const std::string& name);

}  // namespace tavro::vtoken
