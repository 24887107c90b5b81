// SPDX-License-Identifier: BSD-2-Clause
// The tavro command line: global options, then one or more steps run in order in one process
// (a login lives only as long as the process, so steps that need it follow it directly).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "secret_text.h"

namespace tavro::tool {

struct OptionSpec {
  const char* name;       // "--offset"
  const char* valueName;  // nullptr for a switch
  const char* help;
  bool secret = false;  // its value is kept only as a SecretText
};

// kDevices: the step talks to tokens (simulated ones are plugged in first); kSimStore: it
// manages the simulated tokens and needs --sim.
enum class Needs { kNothing, kDevices, kSimStore };

struct StepSpec;

struct Step {
  const StepSpec* spec = nullptr;
  std::vector<std::string> args;              // positional arguments
  std::map<std::string, std::string> values;  // options with a value
  std::map<std::string, SecretText> secrets;  // options whose value is a secret
  std::vector<std::string> switches;          // options without one

  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;
  const SecretText* Secret(const std::string& name) const;  // nullptr when not given
};

struct GlobalOptions {
  std::optional<std::string> simDir;
  bool json = false;
  std::optional<std::int32_t> index;
  std::optional<std::string> uid;
  std::optional<std::string> appId;
};

struct ParsedLine {
  GlobalOptions global;
  std::vector<Step> steps;
  // Set when help was asked for: the step it is about, or nullptr for the whole tool.
  bool helpWanted = false;
  const StepSpec* helpStep = nullptr;
  bool versionWanted = false;
};

// Where a secret stands on the command line: the argument and the offset of its first byte
// ("--pin=..." has it after the equals sign).
struct SecretPlace {
  std::size_t argument = 0;
  std::size_t offset = 0;
};

struct ParseResult {
  std::optional<ParsedLine> line;
  std::string error;                      // set when line is empty
  std::vector<SecretPlace> secretPlaces;  // found up to where parsing stopped
};

ParseResult ParseCommandLine(std::span<const std::string> argv);

std::span<const OptionSpec> GlobalOptionSpecs();

}  // namespace tavro::tool

namespace tavro::tool {

class Session;
class Report;
struct Failure;

struct StepSpec {
  const char* name;      // one or two words: "uid", "file read"
  const char* argNames;  // for the usage line, e.g. "FILE"
  int argCount;          // positional arguments, all required
  std::span<const OptionSpec> options;
  Needs needs;
  const char* summary;  // one line
  const char* details;  // the rest of its --help
  std::optional<Failure> (*run)(Session& session, const Step& step, Report& report);
};

// Every step, in the order the help lists them.
std::span<const StepSpec> StepTable();

std::string StepUsage(const StepSpec& spec);
std::string StepHelp(const StepSpec& spec);
std::string ToolHelp();

}  // namespace tavro::tool
