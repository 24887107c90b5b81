// SPDX-License-Identifier: BSD-2-Clause
// Login with the credential or the super PIN, logout, and the two PIN changes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "crypto/wipe.h"

#include "data_io.h"
#include "secrets.h"
#include "steps.h"
#include "tavromgr.h"

namespace tavro::tool {
namespace {

using CredentialWords = std::array<std::uint32_t, 4>;

// Secrets for an existing login use false as the fourth field, and the new PINs use true. The two
// new-PIN sources share --new-pin but differ in environment variable.
constexpr SecretSource kSuperPin{"--pin", "TAVRO_SUPER_PIN", "super PIN", false};
constexpr SecretSource kCredential{"--credential", "TAVRO_CREDENTIAL", "credential", false};
constexpr SecretSource kNewSuperPin{"--new-pin", "TAVRO_NEW_SUPER_PIN", "new super PIN", true};
constexpr SecretSource kNewUserPin{"--new-pin", "TAVRO_USER_PIN", "new user PIN", true};

// "w0:w1:w2:w3", each word 1 to 8 hexadecimal digits as set-user-pin prints it. Read in
// place: no piece of the credential is copied.
std::optional<CredentialWords> ParseCredential(std::string_view text) {
  // "1f:0:abc:DEADBEEF" gives {0x1f, 0, 0xabc, 0xdeadbeef}. Digits of either case build each word
  // four bits at a time.
  CredentialWords words{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A colon must come before words two to four: "1:2:3" ends early and is refused.
    if (i > 0 && (at >= text.size() || text[at++] != ':')) return std::nullopt;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] != ':'; ++at, ++digits) {
      const char c = text[at];
      const int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      // A ninth digit is refused before it is shifted in, so a word never overflows 32 bits.
      if (value < 0 || digits == 8) return std::nullopt;
      words[i] = words[i] << 4 | static_cast<std::uint32_t>(value);
    }
    // An empty word, as in "1::2:3", is refused.
    if (digits == 0) return std::nullopt;
  }
  // Text after the fourth word, such as a fifth word, is refused.
  if (at != text.size()) return std::nullopt;
  return words;
}

std::string FormatCredential(const CredentialWords& words) {
  char text[40];
  // Each word is padded to 8 digits, giving 35 characters plus a zero, inside the 40-byte buffer.
  // ParseCredential accepts this form.
  std::snprintf(text, sizeof text, "%08x:%08x:%08x:%08x", static_cast<unsigned>(words[0]),
                static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                static_cast<unsigned>(words[3]));
  return text;
}

}  // namespace

Outcome RunLogin(Session& session, const Step& step, Report& report) {
  const bool super = step.Has("--super");
  SecretText secret;
  // --super picks the super PIN; otherwise the credential is read.
  if (auto failure = GetSecret(step, super ? kSuperPin : kCredential, &secret)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  if (super) {
    const std::int32_t result = TavroCheckSuperPin(handle, secret.c_str());
    if (result != 0) {
      // Codes 1, 3 and 6 get their own message; any other nonzero code gets the generic one.
      const char* why = result == 1   ? "the super PIN was refused before sending"
                        : result == 3 ? "the key agreement with the token failed"
                        : result == 6 ? "the token refused the super PIN"
                                      : "the super PIN check failed";
      return Session::CallFailure(why, result, false);
    }
    report.SetMessage("logged in with the super PIN");
  } else {
    // The credential is parsed straight from the secret's view.
    auto words = ParseCredential(secret.View());
    if (!words) {
      return UsageFailure(
          "a credential is four hexadecimal words w0:w1:w2:w3, as set-user-pin prints it");
    }
    const std::int32_t result =
        TavroLogin(handle, (*words)[0], (*words)[1], (*words)[2], (*words)[3]);
    // The parsed words are wiped once the call returns, whether or not it succeeded.
    SecureWipe(*words);
    if (result != 0) return Session::CallFailure("the token refused the credential", result, true);
    report.SetMessage("logged in with the credential");
  }
  report.Text("login", super ? "super" : "user");
  return std::nullopt;
}

Outcome RunLogout(Session& session, const Step&, Report& report) {
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroLogout(handle);
  if (result != 0) return Session::CallFailure("logout failed", result, true);
  // The session forgets the token only after a successful logout.
  session.Forget();
  report.SetMessage("logged out; the token is closed");
  report.Bool("logged_out", true);
  return std::nullopt;
}

Outcome RunSetSuperPin(Session& session, const Step& step, Report& report) {
  SecretText pin;
  if (auto failure = GetSecret(step, kNewSuperPin, &pin)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroSetSuperPin(handle, pin.c_str());
  if (result != 0) {
    // Code 4 means the PIN did change, so a retry would need the new PIN.
    const char* why =
        result == 1   ? "the new super PIN was refused (at most 64 bytes)"
        : result == 2 ? "the super PIN was not changed (log in first with login --super)"
        : result == 4 ? "the super PIN was changed, but the token did not answer afterwards"
                      : "the super PIN was not changed";
    return Session::CallFailure(why, result, false);
  }
  report.SetMessage("super PIN changed");
  report.Bool("changed", true);
  return std::nullopt;
}

Outcome RunSetUserPin(Session& session, const Step& step, Report& report) {
  SecretText pin;
  if (auto failure = GetSecret(step, kNewUserPin, &pin)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  std::array<std::uint32_t, 4> words{};
  Session::BeginCall();
  // The token returns the four words of the new credential through these pointers.
  const std::int32_t result =
      TavroSetUserPin(handle, pin.c_str(), &words[0], &words[1], &words[2], &words[3]);
  if (result != 0) {
    return Session::CallFailure("the user PIN was not changed (log in first)", result, false);
  }
  const std::string credential = FormatCredential(words);  // printed: it is what login takes
  // The words are wiped once they are formatted.
  SecureWipe(words);
  report.SetMessage("user PIN changed; log in with the credential " + credential);
  report.Text("credential", credential);
  return std::nullopt;
}

}  // namespace tavro::tool
