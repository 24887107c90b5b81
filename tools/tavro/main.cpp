// tavro: the command-line tool over the TavroMgr library.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "console/console.h"
#include "report.h"
#include "session.h"
#include "steps.h"

namespace tavro::tool {
namespace {

constexpr char kVersion[] = "tavro 1.0.0";

void Print(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int Run(const std::vector<std::string>& args) {
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.line) {
    Print("tavro: " + parsed.error + "\n", stderr);
    return 2;
  }
  const ParsedLine& line = *parsed.line;
  if (line.helpWanted) {
    Print(line.helpStep ? StepHelp(*line.helpStep) : ToolHelp(), stdout);
    return 0;
  }
  if (line.versionWanted) {
    Print(std::string(kVersion) + "\n", stdout);
    return 0;
  }

  Session session(line.global);
  for (const Step& step : line.steps) {
    Report report;
    std::optional<Failure> failure = step.spec->run(session, step, report);
    if (failure) {
      if (failure->exitStatus != 2) session.AddTokenNotes(*failure);
      if (line.global.json) {
        Print(FailureJson(step.spec->name, *failure) + "\n", stdout);
      } else {
        Print(FailureText(step.spec->name, *failure), stderr);
      }
      return failure->exitStatus;
    }
    if (line.global.json) {
      std::string object = report.ToJson();
      object.insert(1, "\"step\":\"" + std::string(step.spec->name) + "\",\"ok\":true" +
                           (object.size() > 2 ? "," : ""));
      Print(object + "\n", stdout);
    } else if (!report.TextWritten()) {
      Print(report.ToText(), stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace tavro::tool

int main(int argc, char** argv) {
  tavro::console::UseBinaryStdio();
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavro::tool::Run(args);
}
