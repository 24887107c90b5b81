// SPDX-License-Identifier: BSD-2-Clause
// Secrets (PINs, the credential, the cipher key) come from an option, an environment variable
// or a prompt that does not echo; the tool never prints them.
#pragma once

#include <cstddef>
#include <optional>

#include "command_line.h"
#include "report.h"
#include "secret_text.h"

namespace tavro::tool {

struct SecretSource {
  const char* option;       // "--pin"
  const char* environment;  // "TAVRO_SUPER_PIN"
  const char* what;         // "super PIN", for the prompt and messages
  bool confirm;             // a new secret typed at a terminal is asked twice
};

// The longest secret taken from a prompt; a longer line is refused.
inline constexpr std::size_t kMaxTypedSecret = 1024;

// Copies the secret only into *secret, whose memory is wiped when given back.
std::optional<Failure> GetSecret(const Step& step, const SecretSource& source, SecretText* secret);

}  // namespace tavro::tool
