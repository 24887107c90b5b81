// SPDX-License-Identifier: BSD-2-Clause
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console/console.h"

namespace tavro::console {

bool InputIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so redirected input counts as no terminal.
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::size_t> ReadSecretLine(const char* prompt, std::span<char> line) {
  if (!InputIsTerminal()) return ReadLineInto(line);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  // Only echo is turned off, and the saved mode comes back afterwards; the newline written below
  // ends the prompt line, which the unechoed Enter leaves open.
  SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  auto length = ReadLineInto(line);
  SetConsoleMode(input, saved);
  std::fputs("\n", stderr);
  return length;
}

// Descriptor 0 is standard input; any result but one byte read, including end of input, is false.
bool ReadInputByte(char* byte) { return _read(0, byte, 1) == 1; }

void UseBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace tavro::console
