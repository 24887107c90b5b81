// One run of the tool: the arguments after the program's name; returns the exit status.
#pragma once

#include <span>
#include <string>

namespace tavro::tool {

int RunTool(std::span<const std::string> args);

}  // namespace tavro::tool
