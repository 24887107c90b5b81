// SPDX-License-Identifier: BSD-2-Clause
// The software token's store file: the lasting part of its state, checked on every read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "token/software_token.h"

namespace tavro::sim {

inline constexpr std::uint32_t kStoreVersion = 1;

// Magic, version, payload length, payload, MD5 of the payload.
std::vector<std::uint8_t> EncodeStore(const TokenState& state);
// Fills the lasting fields of *state; false with a message when the bytes are not a sound store.
bool DecodeStore(std::span<const std::uint8_t> bytes, TokenState* state, std::string* error);

enum class StoreRead { kLoaded, kMissing, kRefused };
StoreRead ReadStoreFile(const std::string& path, TokenState* state, std::string* error);
// Writes a temporary file beside the store and renames it over the store.
bool WriteStoreFile(const std::string& path, const TokenState& state, std::string* error);

}  // namespace tavro::sim
