// SPDX-License-Identifier: BSD-2-Clause
#include "data_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavro::tool {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// Whitespace is skipped only between byte pairs: "ab cd" gives two bytes, while "a b" fails at
// character 2 because the space splits a pair.
std::optional<Bytes> ParseHex(const std::string& text, std::string* error) {
  Bytes bytes;
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsSpace(c) && high < 0) continue;
    const int digit = HexDigit(c);
    if (digit < 0) {
      *error = "not a hexadecimal digit at character " + std::to_string(i + 1) +
               " (give raw bytes with --raw)";
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
    } else {
      // The first digit is the high nibble: "7f" gives 0x7f.
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) {
    *error = "an odd number of hexadecimal digits";
    return std::nullopt;
  }
  return bytes;
}

// perLine 0 puts everything on one line; perLine 2 with bytes 01 02 03 gives "0102\n03\n".
// Non-empty output always ends in a newline, and empty input gives an empty string.
std::string FormatHex(const Bytes& bytes, std::size_t perLine) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
    if (perLine != 0 && (i + 1) % perLine == 0) out.push_back('\n');
  }
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

// "-" reads standard input, which is never closed here; reading continues in 4096-byte chunks
// until fread returns 0, and ferror tells a read error from end of input.
std::optional<Bytes> ReadAll(const std::string& path, std::string* error) {
  const bool useStdin = path == "-";
  std::FILE* file = useStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Bytes bytes;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(file) != 0;
  if (!useStdin) std::fclose(file);
  if (failed) {
    *error = "cannot read " + (useStdin ? std::string("standard input") : path);
    return std::nullopt;
  }
  return bytes;
}

bool WriteAll(const std::string& path, const Bytes& bytes, std::string* error) {
  const bool useStdout = path == "-";
  std::FILE* file = useStdout ? stdout : std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Standard output is flushed, not closed; a failed flush or close fails the call too, and ok is
  // evaluated last so the file is closed even after a short write.
  ok = (useStdout ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  if (!ok) *error = "cannot write " + (useStdout ? std::string("standard output") : path);
  return ok;
}

std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint64_t limit) {
  // Rejects the signs and leading whitespace that strtoull would otherwise accept.
  if (text.empty() || text[0] == '-' || text[0] == '+' || IsSpace(text[0])) return std::nullopt;
  // "0x1F" is read in base 16 as 31; a bare "0x" is parsed as decimal, stops at 'x' and is
  // rejected, and "010" is decimal 10.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || value > limit) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> ParseSigned(const std::string& text) {
  if (!text.empty() && text[0] == '-') {
    // The magnitude may reach 0x80000000, so the result ranges from -2147483648 up to 0xFFFFFFFF;
    // "--5" fails because the remaining "-5" is rejected.
    auto magnitude = ParseNumber(text.substr(1), 0x80000000ULL);
    if (!magnitude) return std::nullopt;
    return -static_cast<std::int64_t>(*magnitude);
  }
  auto value = ParseNumber(text, 0xFFFFFFFFULL);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace tavro::tool
