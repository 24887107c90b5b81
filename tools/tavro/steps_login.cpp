// Login with the credential or the super PIN, logout, and the two PIN changes.
#include <array>
#include <cstdio>
#include <string>

#include "data_io.h"
#include "secrets.h"
#include "steps.h"
#include "tavromgr.h"

namespace tavro::tool {
namespace {

constexpr SecretSource kSuperPin{"--pin", "TAVRO_SUPER_PIN", "super PIN", false};
constexpr SecretSource kCredential{"--credential", "TAVRO_CREDENTIAL", "credential", false};
constexpr SecretSource kNewSuperPin{"--new-pin", "TAVRO_NEW_SUPER_PIN", "new super PIN", true};
constexpr SecretSource kNewUserPin{"--new-pin", "TAVRO_USER_PIN", "new user PIN", true};

// "w0:w1:w2:w3", each word in hexadecimal as set-user-pin prints it.
std::optional<std::array<std::uint32_t, 4>> ParseCredential(const std::string& text) {
  std::array<std::uint32_t, 4> words{};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? text.find(':', start) : text.size();
    if (end == std::string::npos || end == start || end - start > 8) return std::nullopt;
    auto word = ParseNumber("0x" + text.substr(start, end - start), 0xFFFFFFFFULL);
    if (!word) return std::nullopt;
    words[static_cast<std::size_t>(i)] = *word;
    start = end + 1;
  }
  return words;
}

std::string FormatCredential(const std::array<std::uint32_t, 4>& words) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x:%08x:%08x:%08x", static_cast<unsigned>(words[0]),
                static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                static_cast<unsigned>(words[3]));
  return text;
}

}  // namespace

Outcome RunLogin(Session& session, const Step& step, Report& report) {
  const bool super = step.Has("--super");
  std::string secret;
  if (auto failure = GetSecret(step, super ? kSuperPin : kCredential, &secret)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  if (super) {
    const std::int32_t result = TavroCheckSuperPin(handle, secret.c_str());
    if (result != 0) {
      const char* why = result == 1   ? "the super PIN was refused before sending"
                        : result == 3 ? "the key agreement with the token failed"
                        : result == 6 ? "the token refused the super PIN"
                                      : "the super PIN check failed";
      return Session::CallFailure(why, result, false);
    }
    report.SetMessage("logged in with the super PIN");
  } else {
    auto words = ParseCredential(secret);
    if (!words) {
      return UsageFailure("a credential is four hexadecimal words w0:w1:w2:w3, as set-user-pin prints it");
    }
    const std::int32_t result = TavroLogin(handle, (*words)[0], (*words)[1], (*words)[2], (*words)[3]);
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
  session.Forget();
  report.SetMessage("logged out; the token is closed");
  report.Bool("logged_out", true);
  return std::nullopt;
}

Outcome RunSetSuperPin(Session& session, const Step& step, Report& report) {
  std::string pin;
  if (auto failure = GetSecret(step, kNewSuperPin, &pin)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroSetSuperPin(handle, pin.c_str());
  if (result != 0) {
    const char* why = result == 1   ? "the new super PIN was refused (at most 64 bytes)"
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
  std::string pin;
  if (auto failure = GetSecret(step, kNewUserPin, &pin)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  std::array<std::uint32_t, 4> words{};
  Session::BeginCall();
  const std::int32_t result =
      TavroSetUserPin(handle, pin.c_str(), &words[0], &words[1], &words[2], &words[3]);
  if (result != 0) {
    return Session::CallFailure("the user PIN was not changed (log in first)", result, false);
  }
  const std::string credential = FormatCredential(words);
  report.SetMessage("user PIN changed; log in with the credential " + credential);
  report.Text("credential", credential);
  return std::nullopt;
}

}  // namespace tavro::tool
