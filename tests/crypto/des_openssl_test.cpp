// SPDX-License-Identifier: BSD-2-Clause
// Cross-check against the reference library on random keys and data.
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/des.h"
#include "crypto/md5.h"

namespace tavro {
namespace {

// Two-key Triple-DES in ECB: the first 8 key bytes form K1, the next 8 form K2, and each block
// runs through the schedule K1, K2, K1. `enc` picks the direction. The unchecked key setup rejects
// neither parity errors nor weak keys, so any random key is accepted.
void ReferenceTriDes(const std::uint8_t* key16, std::uint8_t* data, std::size_t size, int enc) {
  DES_cblock k1;
  DES_cblock k2;
  std::memcpy(k1, key16, 8);
  std::memcpy(k2, key16 + 8, 8);
  DES_key_schedule s1;
  DES_key_schedule s2;
  DES_set_key_unchecked(&k1, &s1);
  DES_set_key_unchecked(&k2, &s2);
  // `size` must be a multiple of 8; the test passes 8, 16, 24 or 32.
  for (std::size_t off = 0; off < size; off += 8) {
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, data + off, 8);
    DES_ecb3_encrypt(&in, &out, &s1, &s2, &s1, enc);
    std::memcpy(data + off, out, 8);
  }
}

TEST(TriDesReference, AgreesOnRandomKeysAndBlocksBothWays) {
  std::mt19937 rng(20261212);
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  for (int trial = 0; trial < 4000; ++trial) {
    std::array<std::uint8_t, 16> key;
    for (auto& b : key) b = byte();
    // trial % 4 gives 1 to 4 blocks, so both sides see multi-block calls.
    std::vector<std::uint8_t> data(8 * (1 + trial % 4));
    for (auto& b : data) b = byte();
    const auto size = static_cast<std::int32_t>(data.size());

    auto ours = data;
    auto reference = data;
    ASSERT_EQ(TriDesEncryptBlocks(size, key.data(), ours.data()), 0);
    ReferenceTriDes(key.data(), reference.data(), reference.size(), DES_ENCRYPT);
    ASSERT_EQ(ours, reference) << "encrypt, trial " << trial;

    // Decryption restarts from the same random bytes, which are taken as cipher text.
    ours = data;
    reference = data;
    ASSERT_EQ(TriDesDecryptBlocks(size, key.data(), ours.data()), 0);
    ReferenceTriDes(key.data(), reference.data(), reference.size(), DES_DECRYPT);
    ASSERT_EQ(ours, reference) << "decrypt, trial " << trial;
  }
}

TEST(Md5Reference, AgreesOnRandomMessagesOfEveryLengthUpTo300) {
  std::mt19937 rng(1321);
  // Every length from 0 to 300 crosses the 55/56-byte padding edge and several 64-byte block
  // boundaries.
  for (std::uint32_t length = 0; length <= 300; ++length) {
    std::vector<std::uint8_t> message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    Md5Context context;
    Md5Start(context);
    Md5Update(context, message.data(), length);
    std::array<std::uint8_t, 16> ours{};
    Md5Finish(context, ours.data());
    std::array<std::uint8_t, 16> reference{};
    MD5(message.data(), message.size(), reference.data());
    ASSERT_EQ(ours, reference) << "length " << length;
  }
}

}  // namespace
}  // namespace tavro
