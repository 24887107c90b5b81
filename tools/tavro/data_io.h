// SPDX-License-Identifier: BSD-2-Clause
// Data in and out of the tool: hexadecimal text or raw bytes, from and to files or the
// standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::tool {

using Bytes = std::vector<std::uint8_t>;

// Two digits per byte, whitespace anywhere between pairs ignored. nullopt with *error set for
// an odd number of digits or a character that is not a digit.
std::optional<Bytes> ParseHex(const std::string& text, std::string* error);
// Lowercase, `perLine` bytes per line (0: one line), each line ended by a newline.
std::string FormatHex(const Bytes& bytes, std::size_t perLine);

// The whole file, or standard input for "-". nullopt with *error set when it cannot be read.
std::optional<Bytes> ReadAll(const std::string& path, std::string* error);
// To the file (replaced), or standard output for "-". false with *error set on failure.
bool WriteAll(const std::string& path, const Bytes& bytes, std::string* error);

// A non-negative number in decimal or with 0x in hexadecimal, up to `limit`.
std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint64_t limit);
// Any 32-bit value, negative decimals included (for the indicator byte).
std::optional<std::int64_t> ParseSigned(const std::string& text);

}  // namespace tavro::tool
