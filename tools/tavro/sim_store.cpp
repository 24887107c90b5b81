// SPDX-License-Identifier: BSD-2-Clause
#include "sim_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "data_io.h"
#include "protocol/protocol.h"

namespace tavro::tool {
namespace fs = std::filesystem;

namespace {
// The note is written into a new store so the directory is no longer empty: after its last token
// is removed, Open does not create a factory token again.
constexpr char kNoteName[] = "tavro-sim.txt";
constexpr char kNote[] =
    "Simulated Tavro tokens for `tavro --sim`: one store file per token, token-<serial>.store.\n"
    "Manage them with `tavro --sim DIR sim list|add|remove|reset`.\n";

// Reads the serial from a file name: "token-1001.store" gives 1001. Names too short to hold a
// serial, such as "token-.store", names without the prefix or suffix, and serial text that
// ParseNumber refuses all give nullopt.
std::optional<std::uint32_t> SerialOf(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string prefix = "token-", suffix = ".store";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  return ParseNumber(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()),
                     0xFFFFFFFFULL);
}
}  // namespace

std::string SimStore::FileName(std::uint32_t serial) {
  return "token-" + std::to_string(serial) + ".store";
}

// A path that exists but is not a directory is refused. An empty directory, new or old, gets the
// note and a token with kFirstSerial, and a failing Add makes Open fail.
std::optional<SimStore> SimStore::Open(const std::string& dir, std::string* error) {
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  if (existed && !fs::is_directory(dir, ec)) {
    *error = "the simulated token store " + dir + " is not a directory";
    return std::nullopt;
  }
  if (!existed && !fs::create_directories(dir, ec)) {
    *error = "cannot create the simulated token store " + dir + ": " + ec.message();
    return std::nullopt;
  }
  SimStore store(dir);
  if (fs::is_empty(dir, ec) && !ec) {
    std::ofstream(fs::path(dir) / kNoteName) << kNote;
    if (!store.Add(kFirstSerial, error)) return std::nullopt;
  }
  return store;
}

// Files whose names are not store names are skipped. A directory that cannot be read gives an
// empty list.
std::vector<SimEntry> SimStore::Entries() const {
  std::vector<SimEntry> entries;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(dir_, ec)) {
    if (auto serial = SerialOf(item.path())) entries.push_back({*serial, item.path().string()});
  }
  std::sort(entries.begin(), entries.end(),
            [](const SimEntry& a, const SimEntry& b) { return a.serial < b.serial; });
  return entries;
}

std::optional<SimEntry> SimStore::Find(std::uint32_t serial) const {
  for (const SimEntry& entry : Entries()) {
    if (entry.serial == serial) return entry;
  }
  return std::nullopt;
}

// The result is one past the highest serial, so gaps are not filled: serials 1001 and 1003 give
// 1004, and no tokens gives kFirstSerial.
std::uint32_t SimStore::NextSerial() const {
  auto entries = Entries();
  return entries.empty() ? kFirstSerial : entries.back().serial + 1;
}

// Every store is opened before the machine is made, so a store that refuses leaves no machine at
// all and Plugged stays false. Each token is plugged with the vendor and product of the first
// kTokenIds entry.
bool SimStore::Plug(std::string* error) {
  Unplug();
  std::vector<std::pair<SimEntry, std::shared_ptr<sim::SoftwareToken>>> tokens;
  for (const SimEntry& entry : Entries()) {
    std::string why;
    auto token = sim::SoftwareToken::OpenStore(entry.path, entry.serial, &why);
    if (!token) {
      *error = "simulated token " + std::to_string(entry.serial) + " refused: " + why +
               " (the store file " + entry.path + " is left as it was; `sim reset --serial " +
               std::to_string(entry.serial) + "` gives a factory token)";
      return false;
    }
    tokens.emplace_back(entry, std::move(token));
  }
  machine_ = std::make_shared<sim::Machine>();
  // Handles, nonces and challenges differ from run to run, as on a real machine.
  machine_->Seed((std::uint64_t{std::random_device{}()} << 32) | std::random_device{}());
  for (auto& [entry, token] : tokens)
    machine_->AddDevice(kTokenIds[0].vendor, kTokenIds[0].product, token);
  tokens_ = std::move(tokens);
  return true;
}

void SimStore::Unplug() {
  tokens_.clear();
  machine_.reset();
}

// The machine is dropped first, so none of its tokens stays open on the files. For a serial not
// yet in the directory, OpenStore makes the file, which Open also relies on for its first token.
bool SimStore::Add(std::uint32_t serial, std::string* error) {
  Unplug();
  if (Find(serial)) {
    *error = "a simulated token with serial " + std::to_string(serial) + " already exists";
    return false;
  }
  const std::string path = (fs::path(dir_) / FileName(serial)).string();
  return sim::SoftwareToken::OpenStore(path, serial, error) != nullptr;
}

bool SimStore::Remove(std::uint32_t serial, std::string* error) {
  Unplug();
  auto entry = Find(serial);
  std::error_code ec;
  if (!entry) {
    *error = "no simulated token with serial " + std::to_string(serial);
    return false;
  }
  if (!fs::remove(entry->path, ec)) {
    *error = "cannot remove " + entry->path + ": " + ec.message();
    return false;
  }
  return true;
}

// Reset is a remove followed by an add, so for a serial with no file Remove fails and nothing is
// added.
bool SimStore::Reset(std::uint32_t serial, std::string* error) {
  return Remove(serial, error) && Add(serial, error);
}

}  // namespace tavro::tool
