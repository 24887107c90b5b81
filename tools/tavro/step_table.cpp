// SPDX-License-Identifier: BSD-2-Clause
// The steps the tool knows, their options and their help.
#include <array>
#include <cctype>
#include <string>

#include "command_line.h"
#include "steps.h"

namespace tavro::tool {
namespace {

// Steps without options of their own take only --help; StepUsage counts on this single entry to
// leave out "[options]".
constexpr OptionSpec kNoOptions[] = {{"--help", nullptr, "show this help"}};

// Each entry holds a name, a value name (null for a flag) and help text. A trailing true is set
// only on options whose values are secrets: --pin and --credential here, --new-pin and --key
// below.
constexpr OptionSpec kLoginOptions[] = {
    {"--super", nullptr, "log in with the super PIN instead of the credential"},
    {"--pin", "PIN", "the super PIN (else TAVRO_SUPER_PIN, else a prompt)", true},
    {"--credential", "W0:W1:W2:W3",
     "the credential set-user-pin printed (else TAVRO_CREDENTIAL, else a prompt)", true},
    {"--help", nullptr, "show this help"},
};
constexpr OptionSpec kNewSuperPinOptions[] = {
    {"--new-pin", "PIN",
     "the new super PIN, 0 to 64 bytes (else TAVRO_NEW_SUPER_PIN, else a prompt)", true},
    {"--help", nullptr, "show this help"},
};
constexpr OptionSpec kNewUserPinOptions[] = {
    {"--new-pin", "PIN",
     "the new user PIN, its first 32 bytes count (else TAVRO_USER_PIN, else a prompt)", true},
    {"--help", nullptr, "show this help"},
};
// Shared by file read and mem read; without --raw the bytes come out as hexadecimal text.
constexpr OptionSpec kReadOptions[] = {
    {"--offset", "N", "where to start (default 0)"},
    {"--count", "N", "how many bytes"},
    {"--out", "PATH", "write the bytes to PATH instead of standard output"},
    {"--raw", nullptr, "raw bytes instead of hexadecimal text"},
    {"--help", nullptr, "show this help"},
};
// Shared by file write and mem write. --hex, --text, --in and standard input are alternative
// sources of the same bytes.
constexpr OptionSpec kWriteOptions[] = {
    {"--offset", "N", "where to start (default 0)"},
    {"--hex", "HEX", "the bytes, as hexadecimal digits"},
    {"--text", "TEXT", "the bytes of TEXT as they are"},
    {"--in", "PATH", "read the bytes from PATH (default: standard input)"},
    {"--raw", nullptr, "--in and standard input hold raw bytes, not hexadecimal text"},
    {"--help", nullptr, "show this help"},
};
// The cipher steps take data as the write steps do and give it back as the read steps do. One
// --raw covers both directions.
constexpr OptionSpec kCipherOptions[] = {
    {"--hex", "HEX", "the data, as hexadecimal digits"},
    {"--text", "TEXT", "the bytes of TEXT as they are"},
    {"--in", "PATH", "read the data from PATH (default: standard input)"},
    {"--out", "PATH", "write the result to PATH instead of standard output"},
    {"--raw", nullptr, "--in, --out and the standard streams hold raw bytes, not hexadecimal text"},
    {"--help", nullptr, "show this help"},
};
constexpr OptionSpec kKeyOptions[] = {
    {"--key", "TEXT",
     "the key text, its first 16 bytes as they are (else TAVRO_CIPHER_KEY, else a prompt)", true},
    {"--help", nullptr, "show this help"},
};
// With both --count and --timeout set, the timeout ends the watch and counts as a failure when
// fewer changes came.
constexpr OptionSpec kWatchOptions[] = {
    {"--count", "N", "end after N changes"},
    {"--timeout", "S", "end after S seconds (with --count: a failure when fewer came)"},
    {"--help", nullptr, "show this help"},
};
// Shared by sim add and sim reset; sim remove takes its serial as an argument instead.
constexpr OptionSpec kSerialOptions[] = {
    {"--serial", "N", "the token's serial"},
    {"--help", nullptr, "show this help"},
};

// Each entry holds a step name (two words for grouped steps such as "file read"), argument names,
// argument count, options, what the step needs, a summary, longer details and the function that
// runs it. The order here is the order of the step list in ToolHelp.
constexpr StepSpec kSteps[] = {
    {"list", "", 0, kNoOptions, Needs::kDevices, "find every token and show what it tells",
     "Runs discovery: every token found gets a handle, index, uid, application identifier,\n"
     "device information (info_low, info_bytes, info_high) and capability block (caps).\n"
     "Discovery closes the tokens opened before, so a login earlier on the line ends here.",
     RunList},
    {"find", "APPID", 1, kNoOptions, Needs::kDevices,
     "find the tokens whose application identifier is APPID",
     "Like list, but only tokens whose stored identifier equals APPID (its first 32 bytes).\n"
     "Fails with error 3 when none does.",
     RunFind},
    {"devices", "", 0, kNoOptions, Needs::kDevices,
     "show the tokens plugged in, without opening a session",
     "Lists each token's vid:pid, device path, access (ok, no permission, cannot be opened)\n"
     "and whether this run has it open (a step before it on the line found it). Nothing is\n"
     "sent to the tokens: logins of this and every other program stay as they are.",
     RunDevices},
    {"watch", "", 0, kWatchOptions, Needs::kDevices,
     "show each token plugged in or pulled out, as it happens",
     "One line per change: \"added\" or \"removed\", the vid:pid and the device path (with\n"
     "--json one object a line). Runs until Ctrl-C, --count changes or --timeout seconds.\n"
     "Nothing is sent to the tokens.",
     RunWatch},
    {"uid", "", 0, kNoOptions, Needs::kDevices, "show the token's unique identifier",
     "The uid is 32 lowercase hexadecimal digits; --uid selects a token by it.", RunUid},
    {"info", "", 0, kNoOptions, Needs::kDevices,
     "check that the token answers, and show its device information",
     "Shows the device information and capability block as the token hands them out;\n"
     "their meaning is the token's.",
     RunInfo},
    {"led", "VALUE", 1, kNoOptions, Needs::kDevices, "send a value to the indicator light",
     "The low byte of VALUE goes to the token; what it shows is the token's choice.", RunLed},
    {"login", "", 0, kLoginOptions, Needs::kDevices,
     "log in with the credential, or with --super the super PIN",
     "A login lasts only as long as this run of tavro: put the steps that need it after it,\n"
     "e.g.  tavro login --super appid set my-app\n"
     "A wrong PIN or credential counts against the token's tries; too many lock it.",
     RunLogin},
    {"logout", "", 0, kNoOptions, Needs::kDevices, "log out and close the token",
     "The handle is spent; a later step on the same line finds the token again.", RunLogout},
    {"set-super-pin", "", 0, kNewSuperPinOptions, Needs::kDevices, "change the super PIN",
     "Needs a login with the super PIN first:\n"
     "  tavro login --super set-super-pin",
     RunSetSuperPin},
    {"set-user-pin", "", 0, kNewUserPinOptions, Needs::kDevices,
     "change the user PIN and print the credential that logs in with it",
     "Needs a login first. Keep the credential it prints: login takes it.", RunSetUserPin},
    {"appid get", "", 0, kNoOptions, Needs::kDevices, "show the application identifier",
     "At most 32 bytes.", RunAppIdGet},
    {"appid set", "TEXT", 1, kNoOptions, Needs::kDevices,
     "store the application identifier (its first 32 bytes)",
     "Needs a login first:  tavro login --super appid set TEXT", RunAppIdSet},
    {"file read", "FILE", 1, kReadOptions, Needs::kDevices,
     "read data file FILE (0 to 3, 4096 bytes each)",
     "Without --count reads from --offset to the end of the file.", RunFileRead},
    {"file write", "FILE", 1, kWriteOptions, Needs::kDevices,
     "write data file FILE (0 to 3) from --hex, --text, --in or standard input",
     "The data must fit in the file's 4096 bytes from --offset on.", RunFileWrite},
    {"mem read", "", 0, kReadOptions, Needs::kDevices,
     "read --count bytes (at most 512) of the memory area", "", RunMemRead},
    {"mem write", "", 0, kWriteOptions, Needs::kDevices, "write up to 512 bytes of the memory area",
     "The data come from --hex, --text, --in or standard input.", RunMemWrite},
    {"cipher set-key", "", 0, kKeyOptions, Needs::kDevices,
     "store the key of the token's cipher (needs a login)",
     "The key text is taken as it is, its first 16 bytes; it is never read back.", RunCipherSetKey},
    {"cipher encrypt", "", 0, kCipherOptions, Needs::kDevices,
     "encipher data on the token with its key (a multiple of 8 bytes)", "", RunCipherEncrypt},
    {"cipher decrypt", "", 0, kCipherOptions, Needs::kDevices,
     "decipher data on the token with its key (a multiple of 8 bytes)", "", RunCipherDecrypt},
    {"sim list", "", 0, kNoOptions, Needs::kSimStore,
     "show the simulated tokens, their try counters and locks", "", RunSimList},
    {"sim add", "", 0, kSerialOptions, Needs::kSimStore, "add a simulated token in factory state",
     "Without --serial the next free serial is taken.", RunSimAdd},
    {"sim remove", "SERIAL", 1, kNoOptions, Needs::kSimStore, "remove a simulated token", "",
     RunSimRemove},
    {"sim reset", "", 0, kSerialOptions, Needs::kSimStore,
     "put simulated tokens back in factory state (all, or the one of --serial)",
     "Also replaces a damaged store file.", RunSimReset},
};

// The --sim help holds a newline and 24 spaces, so its second line lines up with the help column
// that OptionLines uses.
constexpr OptionSpec kGlobalOptions[] = {
    {"--sim", "DIR",
     "use simulated tokens kept in DIR (created with one token when new);\n"
     "                        without it, the tokens plugged into this machine"},
    {"--json", nullptr, "one JSON object per step on standard output"},
    {"--index", "N", "work on the N-th token found (default 0)"},
    {"--uid", "UID", "work on the token with this uid"},
    {"--appid", "TEXT", "work on a token with this application identifier"},
    {"--help", nullptr, "show help (after a step: that step's help)"},
    {"--version", nullptr, "show the version"},
};

// Help is laid out in two columns: the name and value name are padded to 24 characters, or
// followed by two spaces when longer. "  --offset N" (12 characters) is padded to 24; "
// --credential W0:W1:W2:W3" (26) gets two spaces.
std::string OptionLines(std::span<const OptionSpec> options) {
  std::string out;
  for (const OptionSpec& option : options) {
    std::string left = std::string("  ") + option.name;
    if (option.valueName) left += std::string(" ") + option.valueName;
    if (left.size() < 24)
      left.resize(24, ' ');
    else
      left += "  ";
    out += left + option.help + "\n";
  }
  return out;
}

}  // namespace

// Both return views of the static arrays above, valid for the whole run.
std::span<const StepSpec> StepTable() { return kSteps; }
std::span<const OptionSpec> GlobalOptionSpecs() { return kGlobalOptions; }

// Argument names are added only for steps that take arguments, and "[options]" only for steps with
// more than --help. Example: "tavro [global options] file read FILE [options]".
std::string StepUsage(const StepSpec& spec) {
  std::string usage = std::string("tavro [global options] ") + spec.name;
  if (spec.argCount > 0) usage += std::string(" ") + spec.argNames;
  if (spec.options.size() > 1) usage += " [options]";
  return usage;
}

// The summary's first letter is raised and a period added: "change the super PIN" becomes "Change
// the super PIN.". Details are added only when not empty.
std::string StepHelp(const StepSpec& spec) {
  std::string summary = spec.summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::string out = "usage: " + StepUsage(spec) + "\n\n" + summary + ".\n";
  if (spec.details[0] != '\0') out += std::string(spec.details) + "\n";
  out += "\noptions:\n" + OptionLines(spec.options);
  // Steps that work on the simulated store say so, since Session::Store fails without --sim.
  if (spec.needs == Needs::kSimStore) out += "\nNeeds --sim DIR.\n";
  return out;
}

std::string ToolHelp() {
  std::string out =
      "usage: tavro [global options] STEP [ARGS] [options] [STEP [ARGS] [options] ...]\n\n"
      "Uses Tavro security tokens through the TavroMgr library. The steps on one line run in\n"
      "order in one process, on the same token, so a login holds for the steps after it:\n"
      "  tavro login --super appid set my-app file write 0 --text hello\n\n"
      "steps:\n";
  // Steps are listed in table order with the same 24-column layout as OptionLines: "  file write
  // FILE" (17 characters) is padded to 24 before its summary.
  for (const StepSpec& spec : kSteps) {
    std::string left = std::string("  ") + spec.name;
    if (spec.argCount > 0) left += std::string(" ") + spec.argNames;
    if (left.size() < 24)
      left.resize(24, ' ');
    else
      left += "  ";
    out += left + spec.summary + "\n";
  }
  out += "\nglobal options:\n" + OptionLines(kGlobalOptions);
  // The exit statuses described here are those a Failure carries: 2 from UsageFailure, 1 for any
  // other failure.
  out +=
      "\nSecrets are never printed; they come from an option, an environment variable\n"
      "(TAVRO_SUPER_PIN, TAVRO_CREDENTIAL, TAVRO_NEW_SUPER_PIN, TAVRO_USER_PIN,\n"
      "TAVRO_CIPHER_KEY) or a prompt that does not echo.\n"
      "Exit status: 0 every step succeeded; 1 a step failed (the message names the error\n"
      "code and its meaning); 2 the command line was wrong.\n"
      "`tavro STEP --help` shows a step's options.\n";
  return out;
}

}  // namespace tavro::tool
