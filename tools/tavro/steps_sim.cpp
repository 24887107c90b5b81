// SPDX-License-Identifier: BSD-2-Clause
// Managing the simulated tokens of --sim DIR.
#include <string>

#include "data_io.h"
#include "steps.h"

namespace tavro::tool {
namespace {

// Parses a serial, passing 0xFFFFFFFF (the largest uint32_t) to ParseNumber as its second
// argument. On success it writes *serial and returns no failure. On bad text it returns a usage
// failure naming that text and leaves *serial unchanged.
Outcome SerialArgument(const std::string& text, std::uint32_t* serial) {
  auto value = ParseNumber(text, 0xFFFFFFFFULL);
  if (!value) return UsageFailure("a serial is a number, not " + text);
  *serial = *value;
  return std::nullopt;
}

}  // namespace

// Every store entry gets a report item, whether or not its file opens. A file that cannot be
// opened is counted and noted, not treated as the end of the step, so the listing is always
// complete before any failure is returned.
Outcome RunSimList(Session& session, const Step&, Report& report) {
  SimStore* store = nullptr;
  if (auto failure = session.Store(&store)) return failure;
  store->Unplug();
  report.Text("dir", store->Dir());
  Report& list = report.List("tokens");
  int damaged = 0;
  // Each entry is opened as a SoftwareToken only to read its PIN counters and cipher-key flag for
  // the report.
  for (const SimEntry& entry : store->Entries()) {
    Report& item = list.Item();
    item.Number("serial", entry.serial);
    item.Text("file", entry.path);
    std::string error;
    auto token = sim::SoftwareToken::OpenStore(entry.path, entry.serial, &error);
    // A damaged entry keeps its serial and file in the listing, plus OpenStore's error text under
    // "damaged". It has no counters, so the loop moves on to the next entry.
    if (!token) {
      ++damaged;
      item.Text("damaged", error);
      continue;
    }
    const sim::TokenState& state = token->State();
    item.Number("super_pin_tries_left", state.superTriesLeft);
    item.Bool("super_pin_locked", state.SuperLocked());
    item.Number("credential_tries_left", state.credentialTriesLeft);
    item.Bool("credential_locked", state.CredentialLocked());
    item.Bool("cipher_key_set", state.cipherKeySet);
  }
  // The summary counts all entries, damaged ones included. It is set before the damage check, so
  // it is present even when the step fails.
  report.SetMessage(std::to_string(store->Entries().size()) + " simulated token(s) in " +
                    store->Dir() + ", at most " + std::to_string(sim::kMaxPinTries) +
                    " tries per PIN");
  // Any damaged file makes the step fail once the listing is filled. The files themselves are not
  // changed.
  if (damaged > 0) {
    return PlainFailure(std::to_string(damaged) +
                        " store file(s) damaged and left as they are; `sim reset --serial N` "
                        "gives a factory token in place of one");
  }
  return std::nullopt;
}

Outcome RunSimAdd(Session& session, const Step& step, Report& report) {
  SimStore* store = nullptr;
  if (auto failure = session.Store(&store)) return failure;
  // NextSerial is the default serial. A --serial value replaces it, and a bad value fails before
  // anything is added to the store.
  std::uint32_t serial = store->NextSerial();
  if (auto text = step.Value("--serial")) {
    if (auto failure = SerialArgument(*text, &serial)) return failure;
  }
  std::string error;
  // The store's own error text becomes the failure message when the add is refused.
  if (!store->Add(serial, &error)) return PlainFailure(error);
  report.SetMessage("added simulated token " + std::to_string(serial) + " in factory state");
  report.Number("serial", serial);
  return std::nullopt;
}

Outcome RunSimRemove(Session& session, const Step& step, Report& report) {
  SimStore* store = nullptr;
  if (auto failure = session.Store(&store)) return failure;
  std::uint32_t serial = 0;
  // The serial to remove is the step's first positional argument.
  if (auto failure = SerialArgument(step.args[0], &serial)) return failure;
  std::string error;
  if (!store->Remove(serial, &error)) return PlainFailure(error);
  report.SetMessage("removed simulated token " + std::to_string(serial));
  report.Number("serial", serial);
  return std::nullopt;
}

Outcome RunSimReset(Session& session, const Step& step, Report& report) {
  SimStore* store = nullptr;
  if (auto failure = session.Store(&store)) return failure;
  // With --serial only that serial is reset. Without it, every serial in the store is collected
  // before the first reset is done.
  std::vector<std::uint32_t> serials;
  if (auto text = step.Value("--serial")) {
    std::uint32_t serial = 0;
    if (auto failure = SerialArgument(*text, &serial)) return failure;
    serials.push_back(serial);
  } else {
    for (const SimEntry& entry : store->Entries()) serials.push_back(entry.serial);
  }
  Report& list = report.List("reset");
  for (std::uint32_t serial : serials) {
    std::string error;
    // The step stops at the first reset that fails. Tokens reset before it stay reset, and the
    // step returns that failure.
    if (!store->Reset(serial, &error)) return PlainFailure(error);
    list.NumberItem(serial);
  }
  // For example, a store of 3 entries with no --serial gives "3 simulated token(s) back in factory
  // state". An empty store gives 0.
  report.SetMessage(std::to_string(serials.size()) + " simulated token(s) back in factory state");
  return std::nullopt;
}

}  // namespace tavro::tool
