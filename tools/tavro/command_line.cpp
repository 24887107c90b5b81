// SPDX-License-Identifier: BSD-2-Clause
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "data_io.h"

namespace tavro::tool {
namespace {

// Exact, case-sensitive name comparison over the given list; nullptr when no option has that name.
const OptionSpec* FindOption(std::span<const OptionSpec> options, const std::string& name) {
  for (const OptionSpec& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// The step named by args[i] (and args[i+1] for two-word steps); *words receives 1 or 2.
const StepSpec* FindStep(std::span<const std::string> args, std::size_t i, int* words) {
  // Table order decides: the first spec whose one word equals args[i], or whose two words equal
  // args[i] and args[i+1], wins. *words is left untouched when nothing matches.
  for (const StepSpec& spec : StepTable()) {
    const std::string name = spec.name;
    const std::size_t space = name.find(' ');
    if (space == std::string::npos) {
      if (args[i] == name) {
        *words = 1;
        return &spec;
      }
    } else if (args[i] == name.substr(0, space) && i + 1 < args.size() &&
               args[i + 1] == name.substr(space + 1)) {
      *words = 2;
      return &spec;
    }
  }
  return nullptr;
}

// A word is a group when it is the first word of some two-word step name, e.g. "file" for "file
// read".
bool IsGroup(const std::string& word) {
  for (const StepSpec& spec : StepTable()) {
    const std::string name = spec.name;
    const std::size_t space = name.find(' ');
    if (space != std::string::npos && name.substr(0, space) == word) return true;
  }
  return false;
}

std::string GroupChoices(const std::string& group) {
  std::string out;
  for (const StepSpec& spec : StepTable()) {
    const std::string name = spec.name;
    // rfind at position 0 is a prefix test for "group ": steps "file read" and "file write" give
    // "read, write" for group "file".
    if (name.rfind(group + " ", 0) != 0) continue;
    if (!out.empty()) out += ", ";
    out += name.substr(group.size() + 1);
  }
  return out;
}

// Walks the arguments once, building line; error holds the first failure, and secretPlaces keeps
// every secret met so far even when parsing later fails.
struct Parser {
  std::span<const std::string> args;
  ParsedLine line;
  std::string error;
  std::vector<SecretPlace> secretPlaces;

  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // Splits "--name=value"; *value receives the inline value, if any. Values are views into
  // the arguments, so that a secret is copied only into its SecretText.
  static std::string OptionName(const std::string& arg, std::optional<std::string_view>* value) {
    const std::size_t equals = arg.find('=');
    // Without '=' the whole argument is the name and *value stays unset; "--offset=16" gives
    // "--offset" and the view "16".
    if (equals == std::string::npos) return arg;
    *value = std::string_view(arg).substr(equals + 1);
    return arg.substr(0, equals);
  }

  bool TakeValue(std::size_t* i, const std::string& name, std::optional<std::string_view>* value) {
    // An inline value wins; otherwise the next argument is consumed and *i moved onto it, so Run's
    // loop skips it.
    if (*value) return true;
    if (*i + 1 >= args.size()) return Fail(name + " needs a value");
    *value = args[++*i];
    return true;
  }

  // The value's place: its own argument, or the part of "--name=value" after the sign.
  SecretPlace PlaceOf(std::size_t i, std::string_view value) const {
    // For "--pin=1234" (10 bytes, value 4) the offset is 6; a value in its own argument has the
    // argument's length, giving offset 0. This holds because the value is always a view on the end
    // of args[i].
    return {i, args[i].size() - value.size()};
  }

  bool Global(std::size_t* i, const std::string& name,
              std::optional<std::string_view> inlineValue) {
    GlobalOptions& global = line.global;
    // --help after a step asks for that step's help; before any step helpStep stays nullptr,
    // meaning the whole tool.
    if (name == "--help" || name == "-h") {
      line.helpWanted = true;
      if (!line.steps.empty()) line.helpStep = line.steps.back().spec;
      return true;
    }
    if (name == "--version") {
      line.versionWanted = true;
      return true;
    }
    if (name == "--json") {
      global.json = true;
      return true;
    }
    // Run has already tried the current step's options, so an unknown name is reported against
    // that step when there is one.
    const OptionSpec* option = FindOption(GlobalOptionSpecs(), name);
    if (!option) {
      std::string where =
          line.steps.empty() ? "" : " for " + std::string(line.steps.back().spec->name);
      return Fail("unknown option " + name + where);
    }
    if (!TakeValue(i, name, &inlineValue)) return false;
    const std::optional<std::string> value(*inlineValue);
    if (name == "--sim") {
      global.simDir = *value;
    } else if (name == "--index") {
      // Decimal or 0x-prefixed hexadecimal, 0 to 31 inclusive.
      auto index = ParseNumber(*value, 31);
      if (!index) return Fail("--index must be a number from 0 to 31, not " + *value);
      global.index = static_cast<std::int32_t>(*index);
    } else if (name == "--uid") {
      // Lowercased byte by byte, so "AB12" is stored as "ab12"; the unsigned char parameter keeps
      // tolower's argument non-negative.
      std::string uid = *value;
      std::transform(uid.begin(), uid.end(), uid.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      global.uid = uid;
    } else if (name == "--appid") {
      global.appId = *value;
    }
    return true;
  }

  bool StepOption(std::size_t* i, Step& step, const OptionSpec& option,
                  std::optional<std::string_view> value) {
    const std::string name = option.name;
    // A switch rejects "--name=value" and is recorded by name; giving it twice records it twice.
    if (!option.valueName) {
      if (value) return Fail(name + " takes no value");
      step.switches.push_back(name);
      return true;
    }
    if (!TakeValue(i, name, &value)) return false;
    // The secret goes from the argument view straight into its SecretText with no std::string in
    // between, and its place is recorded first.
    if (option.secret) {
      secretPlaces.push_back(PlaceOf(*i, *value));
      step.secrets[name].Assign(*value);
    } else {
      // A repeated option replaces the earlier value in the map.
      step.values[name] = std::string(*value);
    }
    return true;
  }

  bool Run() {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      Step* current = line.steps.empty() ? nullptr : &line.steps.back();
      // Computed before the argument is classified, so options may stand between a step and its
      // positional arguments.
      const bool wantsArg =
          current && static_cast<int>(current->args.size()) < current->spec->argCount;
      // Only "--..." and exactly "-h" are options; any other word starting with a single dash is
      // treated as a positional argument or a step name.
      if (arg.size() > 1 && arg[0] == '-' && (arg[1] == '-' || arg == "-h")) {
        std::optional<std::string_view> value;
        const std::string name = OptionName(arg, &value);
        // The current step's own options take precedence; --help and -h are always handled
        // globally, and names the step lacks fall through to Global.
        const OptionSpec* option = current && name != "--help" && name != "-h"
                                       ? FindOption(current->spec->options, name)
                                       : nullptr;
        if (!(option ? StepOption(&i, *current, *option, value) : Global(&i, name, value))) {
          return false;
        }
        continue;
      }
      // Positional arguments go to the latest step until it has argCount of them; after that the
      // next word must start a new step.
      if (wantsArg) {
        current->args.push_back(arg);
        continue;
      }
      // "help" counts only before any step; parsing ends here, and the following word or two
      // choose the step, leaving helpStep nullptr when they name none.
      if (line.steps.empty() && arg == "help") {
        line.helpWanted = true;
        int words = 0;
        if (i + 1 < args.size()) line.helpStep = FindStep(args, i + 1, &words);
        return true;
      }
      int words = 0;
      const StepSpec* spec = FindStep(args, i, &words);
      if (!spec) {
        if (IsGroup(arg)) return Fail(arg + " needs one of: " + GroupChoices(arg));
        return Fail("unknown step \"" + arg + "\" (tavro --help lists the steps)");
      }
      line.steps.push_back(Step{spec, {}, {}, {}, {}});
      // Skips the second word of a two-word step name.
      i += static_cast<std::size_t>(words - 1);
    }
    // Help or version succeed even with no step or with missing positional arguments.
    if (line.helpWanted || line.versionWanted) return true;
    if (line.steps.empty()) return Fail("say what to do (tavro --help lists the steps)");
    // Positional counts are checked only at the end, since a step's arguments may follow its
    // options.
    for (const Step& step : line.steps) {
      if (static_cast<int>(step.args.size()) < step.spec->argCount) {
        return Fail(std::string(step.spec->name) + " needs " + step.spec->argNames +
                    " (usage: " + StepUsage(*step.spec) + ")");
      }
    }
    return true;
  }
};

}  // namespace

bool Step::Has(const std::string& name) const {
  return std::find(switches.begin(), switches.end(), name) != switches.end();
}

std::optional<std::string> Step::Value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The pointer refers into the map and stays valid only while the Step lives and its secrets map is
// not changed.
const SecretText* Step::Secret(const std::string& name) const {
  auto it = secrets.find(name);
  return it == secrets.end() ? nullptr : &it->second;
}

// secretPlaces is returned on failure as well, covering the arguments up to where parsing stopped.
ParseResult ParseCommandLine(std::span<const std::string> argv) {
  Parser parser{argv, {}, {}, {}};
  if (!parser.Run()) return {std::nullopt, parser.error, std::move(parser.secretPlaces)};
  return {std::move(parser.line), {}, std::move(parser.secretPlaces)};
}

}  // namespace tavro::tool
