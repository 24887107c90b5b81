#include "secrets.h"

#include <cstdlib>

#include "console/console.h"

namespace tavro::tool {

std::optional<Failure> GetSecret(const Step& step, const SecretSource& source, std::string* secret) {
  if (auto value = step.Value(source.option)) {
    *secret = *value;
    return std::nullopt;
  }
  if (const char* value = std::getenv(source.environment)) {
    *secret = value;
    return std::nullopt;
  }
  const std::string what = source.what;
  auto typed = console::ReadSecretLine((what + ": ").c_str());
  if (!typed) {
    return UsageFailure("no " + what + " given: use " + source.option + ", " +
                        source.environment + " or type it at the prompt");
  }
  if (source.confirm && console::InputIsTerminal()) {
    auto again = console::ReadSecretLine(("repeat the " + what + ": ").c_str());
    if (!again || *again != *typed) return UsageFailure("the two " + what + "s differ");
  }
  *secret = *typed;
  return std::nullopt;
}

}  // namespace tavro::tool
