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

}  // namespace tavro::console
