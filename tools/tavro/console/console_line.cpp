// SPDX-License-Identifier: BSD-2-Clause
// The part of the console that is the same on every system: reading one line.
#include <cstdio>

#include "console/console.h"

namespace tavro::console {

std::optional<std::string> ReadLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::size_t> ReadLineInto(std::span<char> line) {
  std::size_t length = 0;
  char c = '\0';
  bool more = false;
  while ((more = ReadInputByte(&c)) && c != '\n') {
    if (length < line.size()) line[length] = c;
    ++length;
  }
  if (!more && length == 0) return std::nullopt;
  if (length > 0 && length <= line.size() && line[length - 1] == '\r') --length;
  return length;
}

}  // namespace tavro::console
