// SPDX-License-Identifier: BSD-2-Clause
// What the steps of one invocation share: the options, the simulated tokens, the token the
// steps work on (found once, kept while its handle is valid), and how a library call's
// failure becomes a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "report.h"
#include "sim_store.h"

namespace tavro::tool {

class Session {
 public:
  explicit Session(GlobalOptions options) : options_(std::move(options)) {}

  const GlobalOptions& Options() const { return options_; }

  // The simulated store of --sim (opened on first use); a failure without --sim.
  std::optional<Failure> Store(SimStore** store);
  // Makes sure the simulated tokens are plugged in (nothing to do without --sim).
  std::optional<Failure> PlugTokens();

  // The token chosen by --index, --uid or --appid, discovered on first use.
  std::optional<Failure> Selected(std::int32_t* handle);
  // Discovery ran again or the handle was spent: the next step finds its token afresh.
  void Forget() { selected_.reset(); }

  // Empties the error stack so that a failure shows only the codes of the call that failed.
  static void BeginCall();
  // A failed call: its result and the error stack as it stands. A stack result that finds
  // the stack empty counts as the code itself.
  static Failure CallFailure(std::string message, std::int32_t result, bool stackResult);

  // Try counters of simulated tokens that are not full, as notes (after a refused step).
  void AddTokenNotes(Failure& failure);
  // The text of the system error a failure carries, and for an exchange lock this account
  // could not open, where that lock is and what makes it usable.
  void ExplainSystemError(Failure& failure) const;

 private:
  GlobalOptions options_;
  std::optional<SimStore> store_;
  std::optional<std::int32_t> selected_;
};

}  // namespace tavro::tool
