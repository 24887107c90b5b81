// SPDX-License-Identifier: BSD-2-Clause
// The console as the tavro tool needs it: secrets read without echo, and standard streams
// switched to binary so raw data passes unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tavro::console {

// True when standard input is an interactive terminal.
bool InputIsTerminal();

// Prompts on standard error and reads one line from the terminal without echoing it, into
// the caller's buffer (no other copy is made), without its line ending; reads one plain line
// when standard input is not a terminal. Returns the line's length, which is more than the
// buffer holds when the line did not fit (the rest is dropped); nullopt at end of input.
std::optional<std::size_t> ReadSecretLine(const char* prompt, std::span<char> line);

// One plain line from standard input, without its line ending (LF or CR LF). nullopt at end
// of input.
std::optional<std::string> ReadLine();
// The same into the caller's buffer, as ReadSecretLine reads it: byte by byte from the
// standard input's descriptor, past stdio, so that no buffer but the caller's holds the line.
std::optional<std::size_t> ReadLineInto(std::span<char> line);

// One byte from the standard input's descriptor, unbuffered; false at end of input or on an
// error.
bool ReadInputByte(char* byte);

// Standard input and output carry bytes unchanged (no line-ending translation).
void UseBinaryStdio();

}  // namespace tavro::console
