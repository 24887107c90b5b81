// SPDX-License-Identifier: BSD-2-Clause
#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"

namespace tavro::console {

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::size_t> ReadSecretLine(const char* prompt, std::span<char> line) {
  // Input that is not a terminal gets no prompt and no mode change, just a plain line.
  if (!InputIsTerminal()) return ReadLineInto(line);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  const bool haveMode = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveMode) {
    termios quiet = saved;
    // Echo goes off but ECHONL stays on, so Enter still moves to a new line; TCSAFLUSH discards
    // input typed before the switch. If tcgetattr fails, the line is read with echo unchanged.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto length = ReadLineInto(line);
  if (haveMode) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return length;
}

bool ReadInputByte(char* byte) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, byte, 1);
    if (got == 1) return true;
    // A read interrupted by a signal is retried; end of input (0) or any other error returns
    // false.
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

void UseBinaryStdio() {}

}  // namespace tavro::console
