// SPDX-License-Identifier: BSD-2-Clause
#include "session.h"

#include <algorithm>
#include <array>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "system_error.h"
#include "tavromgr.h"

namespace tavro::tool {

// The store is opened once and kept in store_, so later steps of the run reuse the same directory
// and plugged machine.
std::optional<Failure> Session::Store(SimStore** store) {
  if (!options_.simDir) {
    return UsageFailure("this step manages simulated tokens: give --sim DIR");
  }
  if (!store_) {
    std::string error;
    store_ = SimStore::Open(*options_.simDir, &error);
    if (!store_) return PlainFailure(error);
  }
  *store = &*store_;
  return std::nullopt;
}

// An already plugged store is left alone, so handles found earlier stay valid. Plugging anew
// builds a fresh machine, so the cached selection is dropped before it.
std::optional<Failure> Session::PlugTokens() {
  if (!options_.simDir) return std::nullopt;
  SimStore* store = nullptr;
  if (auto failure = Store(&store)) return failure;
  if (store->Plugged()) return std::nullopt;
  selected_.reset();
  std::string error;
  if (!store->Plug(&error)) return PlainFailure(error);
  return std::nullopt;
}

void Session::BeginCall() { ClearErrors(); }

// stackResult tells whether result is itself a stack code. When the library leaves no codes, such
// a nonzero result becomes the only code, so Failure::Code still has a root cause.
Failure Session::CallFailure(std::string message, std::int32_t result, bool stackResult) {
  Failure failure = PlainFailure(std::move(message));
  failure.result = result;
  // The whole record, oldest first; reading it changes nothing.
  std::array<std::int32_t, kErrorStackCapacity> codes{};
  std::int32_t count = 0;
  // A return of 0 or 1 from TavroGetErrors takes the codes; any other return leaves the list
  // empty. count is clamped to the array so a larger count cannot read past it.
  if (TavroGetErrors(codes.data(), static_cast<std::int32_t>(codes.size()), &count) <= 1) {
    const std::int32_t held = std::min<std::int32_t>(count, kErrorStackCapacity);
    failure.codes.assign(codes.begin(), codes.begin() + held);
  }
  if (failure.codes.empty() && stackResult && result != 0) failure.codes.push_back(result);
  // The number the library saved with its codes says why only when a system call failed.
  if (SavedOsError() != 0 && CodesComeFromSystem(failure.codes)) {
    failure.systemError = SavedOsError();
  }
  return failure;
}

// With --sim the saved number is read in Windows numbering even on other systems; without it, the
// build's own system decides.
void Session::ExplainSystemError(Failure& failure) const {
  const SystemNumbering numbering =
#ifdef _WIN32
      SystemNumbering::kWindows;
#else
      options_.simDir ? SystemNumbering::kWindows : SystemNumbering::kPosix;
#endif
  if (failure.systemError) failure.systemText = SystemErrorText(*failure.systemError, numbering);
  if (failure.Code() != kErrorExchangeLock) return;
  // Not "no token found": the tokens may well be there, this account cannot take turns.
  const std::vector<std::string> advice = ExchangeLockAdvice(numbering);
  failure.message = "the exchange lock could not be used";
  if (failure.systemError && numbering == SystemNumbering::kPosix) {
    failure.systemText += " on " + ExchangeLockPlace(numbering);
  }
  // The advice goes before any notes already present, so it prints right after the message and the
  // system error.
  failure.notes.insert(failure.notes.begin(), advice.begin(), advice.end());
}

// The handle is found once and reused until Forget or a new plug clears selected_. At most 32
// handles are taken from discovery. --appid narrows discovery itself, and --uid is checked before
// --index. TavroFind's result counts as a stack code, TavroFindAll's does not.
std::optional<Failure> Session::Selected(std::int32_t* handle) {
  if (auto failure = PlugTokens()) return failure;
  if (selected_) {
    *handle = *selected_;
    return std::nullopt;
  }
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 0;
  BeginCall();
  if (options_.appId) {
    const std::int32_t result = TavroFind(options_.appId->c_str(), handles.data(), &count);
    if (result != 0) {
      return CallFailure("no token has the application identifier \"" + *options_.appId + "\"",
                         result, true);
    }
  } else {
    const std::int32_t result = TavroFindAll(handles.data(), &count);
    if (result != 0) return CallFailure("no token found", result, false);
  }
  if (options_.uid) {
    for (std::int32_t i = 0; i < count; ++i) {
      // The buffer holds 32 hexadecimal digits and a NUL; a token whose uid cannot be read is
      // passed over.
      std::array<char, 33> uid{};
      if (TavroGetUid(handles[i], uid.data()) == 0 && *options_.uid == uid.data()) {
        selected_ = handles[i];
        *handle = handles[i];
        return std::nullopt;
      }
    }
    return PlainFailure("no token has the uid " + *options_.uid);
  }
  // Example: with three tokens found, --index 3 gives "no token at index 3 (3 found)".
  const std::int32_t index = options_.index.value_or(0);
  if (index >= count) {
    return PlainFailure("no token at index " + std::to_string(index) + " (" +
                        std::to_string(count) + " found)");
  }
  selected_ = handles[index];
  *handle = handles[index];
  return std::nullopt;
}

// Notes are added only while the simulated store is plugged, and only for tokens with a counter
// below the maximum, so untouched tokens add nothing. A counter at 0 is marked "(locked)".
void Session::AddTokenNotes(Failure& failure) {
  if (!store_ || !store_->Plugged()) return;
  for (const auto& [entry, token] : store_->Tokens()) {
    const sim::TokenState& state = token->State();
    auto tries = [](int left, const char* what) {
      return std::to_string(left) + " of " + std::to_string(sim::kMaxPinTries) + " " + what +
             " tries left" + (left == 0 ? " (locked)" : "");
    };
    if (state.superTriesLeft < sim::kMaxPinTries || state.credentialTriesLeft < sim::kMaxPinTries) {
      failure.notes.push_back("simulated token " + std::to_string(entry.serial) + ": " +
                              tries(state.superTriesLeft, "super PIN") + ", " +
                              tries(state.credentialTriesLeft, "credential"));
    }
  }
}

}  // namespace tavro::tool
