// The console as the tavro tool needs it: secrets read without echo, and standard streams
// switched to binary so raw data passes unchanged.
#pragma once

#include <optional>
#include <string>

namespace tavro::console {

// True when standard input is an interactive terminal.
bool InputIsTerminal();

// Prompts on standard error and reads one line from the terminal without echoing it.
// Reads one plain line when standard input is not a terminal. nullopt at end of input.
// The line ending is not part of the result.
std::optional<std::string> ReadSecretLine(const char* prompt);

// One plain line from standard input, without its line ending (LF or CR LF). nullopt at end
// of input.
std::optional<std::string> ReadLine();

// Standard input and output carry bytes unchanged (no line-ending translation).
void UseBinaryStdio();

}  // namespace tavro::console
