// SPDX-License-Identifier: BSD-2-Clause
// One run of the tool over its arguments, in the calling process.
#include "tool_run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "report.h"
#include "session.h"
#include "steps.h"
#include "tavromgr.h"

namespace tavro::tool {
namespace {

// Flushing after each write keeps stdout and stderr output in the order it was printed.
void Print(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Stars over each secret's bytes, the argument's NUL kept: the argument list keeps its shape
// and only the secret's length shows.
void HideSecrets(std::span<const SecretPlace> places, std::span<char* const> shownArgs) {
  // A place past the argument list, or a null argument, is skipped. An offset at or past the
  // text's end changes nothing. For example, "--pin=1234" with offset 6 becomes "--pin=****".
  for (const SecretPlace& place : places) {
    if (place.argument >= shownArgs.size() || shownArgs[place.argument] == nullptr) continue;
    char* text = shownArgs[place.argument];
    const std::size_t length = std::strlen(text);
    if (place.offset < length) std::memset(text + place.offset, '*', length - place.offset);
  }
}

// major.minor.patch of a (major << 16) | (minor << 8) | patch version.
std::string VersionText(std::uint32_t version) {
  // For example, 0x010203 gives "1.2.3".
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

}  // namespace

int RunTool(std::span<const std::string> args, std::span<char* const> shownArgs) {
  const ParseResult parsed = ParseCommandLine(args);
  // Secrets are hidden before the parse result is checked, so even a line that fails to parse has
  // them starred.
  HideSecrets(parsed.secretPlaces, shownArgs);
  if (!parsed.line) {
    Print("tavro: " + parsed.error + "\n", stderr);
    // A command line that cannot be parsed exits with 2. Help and version exit with 0 and run no
    // steps.
    return 2;
  }
  const ParsedLine& line = *parsed.line;
  if (line.helpWanted) {
    Print(line.helpStep ? StepHelp(*line.helpStep) : ToolHelp(), stdout);
    return 0;
  }
  if (line.versionWanted) {
    Print("tavro " + VersionText(TavroVersion()) + "\n", stdout);
    return 0;
  }

  // Steps run in order against one shared Session. The first failure is printed and its exitStatus
  // ends the run, so later steps never run.
  Session session(line.global);
  for (const Step& step : line.steps) {
    Report report;
    std::optional<Failure> failure = step.spec->run(session, step, report);
    if (failure) {
      // Failures with status 2, the same status as a bad command line, get no token notes or
      // system-error explanation.
      if (failure->exitStatus != 2) {
        session.AddTokenNotes(*failure);
        session.ExplainSystemError(*failure);
      }
      if (line.global.json) {
        Print(FailureJson(step.spec->name, *failure) + "\n", stdout);
      } else {
        Print(FailureText(step.spec->name, *failure), stderr);
      }
      return failure->exitStatus;
    }
    if (line.global.json) {
      std::string object = report.ToJson();
      // Inserts after the opening brace, so report.ToJson() is taken to give a JSON object. The
      // comma is added only when the object has members: "{}" becomes {"step":"x","ok":true}, and
      // {"a":1} becomes {"step":"x","ok":true,"a":1}.
      object.insert(1, "\"step\":\"" + std::string(step.spec->name) + "\",\"ok\":true" +
                           (object.size() > 2 ? "," : ""));
      Print(object + "\n", stdout);
    } else if (!report.TextWritten()) {
      Print(report.ToText(), stdout);
    }
  }
  return 0;
}

}  // namespace tavro::tool
