// Secrets (PINs, the credential, the cipher key) come from an option, an environment variable
// or a prompt that does not echo; the tool never prints them.
#pragma once

#include <optional>
#include <string>

#include "command_line.h"
#include "report.h"

namespace tavro::tool {

struct SecretSource {
  const char* option;       // "--pin"
  const char* environment;  // "TAVRO_SUPER_PIN"
  const char* what;         // "super PIN", for the prompt and messages
  bool confirm;             // a new secret typed at a terminal is asked twice
};

std::optional<Failure> GetSecret(const Step& step, const SecretSource& source, std::string* secret);

}  // namespace tavro::tool
