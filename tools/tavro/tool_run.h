// SPDX-License-Identifier: BSD-2-Clause
// One run of the tool: the arguments after the program's name; returns the exit status.
#pragma once

#include <span>
#include <string>

namespace tavro::tool {

// shownArgs, when given, are the process's own argument texts that args were copied from
// (argv + 1): a secret among them is overwritten in place as soon as the line is parsed, so
// that other accounts, which can read a process's arguments, no longer see it.
int RunTool(std::span<const std::string> args, std::span<char* const> shownArgs = {});

}  // namespace tavro::tool
