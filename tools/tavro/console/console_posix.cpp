#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"

namespace tavro::console {

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadSecretLine(const char* prompt) {
  if (!InputIsTerminal()) return ReadLine();
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  const bool haveMode = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveMode) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto line = ReadLine();
  if (haveMode) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

void UseBinaryStdio() {}

}  // namespace tavro::console
