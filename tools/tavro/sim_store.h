// SPDX-License-Identifier: BSD-2-Clause
// A directory of simulated tokens: one store file per token ("token-<serial>.store"), plugged
// into a simulated machine so that the library finds them as it finds real tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/sim_machine.h"
#include "sim/token/software_token.h"

namespace tavro::tool {

struct SimEntry {
  std::uint32_t serial;
  std::string path;
};

class SimStore {
 public:
  // A missing or empty directory is created with one factory token; a directory that holds
  // only its note file stays without tokens.
  static std::optional<SimStore> Open(const std::string& dir, std::string* error);

  const std::string& Dir() const { return dir_; }
  // Store files by serial, read from the directory each time.
  std::vector<SimEntry> Entries() const;
  std::optional<SimEntry> Find(std::uint32_t serial) const;

  // A fresh machine with every token plugged in, in serial order. Fails, naming the file,
  // for a store that cannot be opened; that file is left as it was.
  bool Plug(std::string* error);
  bool Plugged() const { return machine_ != nullptr; }
  void Unplug();  // the machine is gone; the library falls back to the system's layer
  // The tokens of the plugged machine, in the order plugged.
  const std::vector<std::pair<SimEntry, std::shared_ptr<sim::SoftwareToken>>>& Tokens() const {
    return tokens_;
  }

  // Token management (the machine is unplugged first).
  bool Add(std::uint32_t serial, std::string* error);
  bool Remove(std::uint32_t serial, std::string* error);
  bool Reset(std::uint32_t serial, std::string* error);  // back to factory state
  std::uint32_t NextSerial() const;

  static std::string FileName(std::uint32_t serial);

 private:
  explicit SimStore(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
  std::shared_ptr<sim::Machine> machine_;
  std::vector<std::pair<SimEntry, std::shared_ptr<sim::SoftwareToken>>> tokens_;
};

inline constexpr std::uint32_t kFirstSerial = 1001;

}  // namespace tavro::tool
