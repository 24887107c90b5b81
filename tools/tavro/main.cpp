// SPDX-License-Identifier: BSD-2-Clause
// tavro: the command-line tool over the TavroMgr library.
#include <span>
#include <string>
#include <vector>

#include "crypto/wipe.h"
#include "console/console.h"
#include "tool_run.h"

namespace {

// The arguments as strings, each made once at its size; a PIN or key given as an option is
// among them, so they are wiped before they are given back.
struct Arguments {
  std::vector<std::string> list;
  ~Arguments() {
    for (std::string& arg : list) tavro::SecureWipe(arg.data(), arg.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  tavro::console::UseBinaryStdio();
  Arguments args{std::vector<std::string>(argv + 1, argv + argc)};
  return tavro::tool::RunTool(args.list, std::span<char* const>(argv + 1, argv + argc));
}
