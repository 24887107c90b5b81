// SPDX-License-Identifier: BSD-2-Clause
#include "vtoken_names.h"

#include <cstdio>

namespace tavro::winkit {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::string_view kStem = "tavro-vtoken.";

// Takes exactly four hex digits in either case and folds them in from the most significant. For
// example, "04d2" goes 0, then 4, then 4*16+13 = 77, then 77*16+2 = 1234. Any other length or any
// non-hex character gives nothing, and four digits never pass 0xFFFF, so the cast loses nothing.
std::optional<std::uint16_t> ParseHex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

}  // namespace

std::string ControlPipePath(const std::string& instance) {
  return std::string(kPipePrefix) + std::string(kStem) + instance + ".control";
}

std::string DevicePipePath(const std::string& instance, std::uint32_t plug, std::uint16_t vendor,
                           std::uint16_t product) {
  char tail[48];
  // "%04X" pads each identifier to four upper-case digits, so the tail has the fixed shape
  // ParseDevicePipeName reads back. For example, plug 3, vendor 0x1234 and product 0xAB give
  // ".d3.vid_1234.pid_00AB". The longest tail, with a ten-digit plug, is 30 characters and fits
  // the buffer.
  std::snprintf(tail, sizeof tail, ".d%u.vid_%04X.pid_%04X", static_cast<unsigned>(plug),
                static_cast<unsigned>(vendor), static_cast<unsigned>(product));
  return std::string(kPipePrefix) + std::string(kStem) + instance + tail;
}

std::optional<VendorProduct> ParseDevicePipeName(std::string_view name) {
  // Accept the full path and the bare "\name" form alike; the identifiers close the name.
  if (name.find(kStem) == std::string_view::npos) return std::nullopt;
  // The identifiers sit at fixed offsets from the end: ".vid_" at 0, its digits at 5, ".pid_" at 9
  // and its digits at 14. The plug number before them varies in length, so the name is read from
  // the back.
  constexpr std::string_view kTailShape = ".vid_XXXX.pid_YYYY";
  if (name.size() < kTailShape.size()) return std::nullopt;
  std::string_view tail = name.substr(name.size() - kTailShape.size());
  if (tail.substr(0, 5) != ".vid_" || tail.substr(9, 5) != ".pid_") return std::nullopt;
  auto vendor = ParseHex4(tail.substr(5, 4));
  auto product = ParseHex4(tail.substr(14, 4));
  if (!vendor || !product) return std::nullopt;
  return VendorProduct{*vendor, *product};
}

}  // namespace tavro::winkit
