// SPDX-License-Identifier: BSD-2-Clause
// Shared by the software token's frame handling and its command handlers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "base/byte_order.h"
#include "crypto/md5.h"
#include "token/software_token.h"

namespace tavro::sim {

struct SoftwareToken::Request {
  bool fixedKey;
  std::uint16_t command;
  std::uint16_t inLength;
  std::uint16_t outLength;
  std::uint16_t p1;
  std::uint16_t p2;
  const std::uint8_t* data;  // inLength bytes (the frame holds 512 whatever inLength says)
};

struct SoftwareToken::Answer {
  std::uint16_t status = kSwSuccess;
  std::uint16_t length = 0;
  std::array<std::uint8_t, kMaxCommandData> data{};
  bool dirty = false;  // lasting data changed: write the store

  void Put(std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), data.begin());
    length = static_cast<std::uint16_t>(bytes.size());
  }
};

// MD5 over the concatenation of the parts.
inline Key16 Md5Of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Md5Context md5;
  Md5Start(md5);
  for (auto part : parts) Md5Update(md5, part.data(), static_cast<std::uint32_t>(part.size()));
  Key16 digest{};
  Md5Finish(md5, digest.data());
  return digest;
}

inline std::span<const std::uint8_t> Text(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text)};
}

// Compares without an early exit, so the time taken does not tell where a PIN differs.
inline bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tavro::sim
