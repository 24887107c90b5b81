// SPDX-License-Identifier: BSD-2-Clause
#include "secrets.h"

#include <array>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "crypto/wipe.h"

namespace tavro::tool {
namespace {

// One line typed at the prompt, kept in a buffer that is wiped when it goes.
struct TypedLine {
  // The buffer is sized to kMaxTypedSecret and zeroed before ReadSecretLine fills it.
  std::array<char, kMaxTypedSecret> chars{};
  std::optional<std::size_t> length;

  ~TypedLine() { SecureWipe(chars); }
  // No length means nothing was read. A length above the buffer size means the line did not fit,
  // and View then shows nothing rather than reading past the buffer.
  bool Fits() const { return length && *length <= chars.size(); }
  std::string_view View() const { return {chars.data(), Fits() ? *length : 0}; }
};

}  // namespace

// Sources are tried in order: the option's value, then the environment variable, then a prompt.
// Only the prompt path checks length and may ask twice. Both typed buffers are wiped when the
// function returns.
std::optional<Failure> GetSecret(const Step& step, const SecretSource& source, SecretText* secret) {
  if (const SecretText* value = step.Secret(source.option)) {
    *secret = *value;
    return std::nullopt;
  }
  if (const char* value = std::getenv(source.environment)) {
    secret->Assign(value);
    return std::nullopt;
  }
  const std::string what = source.what;
  TypedLine typed;
  typed.length = console::ReadSecretLine((what + ": ").c_str(), typed.chars);
  if (!typed.length) {
    return UsageFailure("no " + what + " given: use " + source.option + ", " + source.environment +
                        " or type it at the prompt");
  }
  if (!typed.Fits()) {
    return UsageFailure("the " + what + " typed is longer than " + std::to_string(kMaxTypedSecret) +
                        " bytes");
  }
  // Confirmation is asked only at a terminal, so piped input is read as one line.
  if (source.confirm && console::InputIsTerminal()) {
    TypedLine again;
    again.length = console::ReadSecretLine(("repeat the " + what + ": ").c_str(), again.chars);
    if (!again.Fits() || again.View() != typed.View())
      return UsageFailure("the two " + what + "s differ");
  }
  secret->Assign(typed.View());
  return std::nullopt;
}

}  // namespace tavro::tool
