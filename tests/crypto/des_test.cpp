// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/des.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/hex.h"
#include "reference/table_des.h"

namespace tavro {
namespace {

using test::FromHex;
using test::ToHex;

// Single DES under `key8`: a two-key Triple-DES key with equal halves.
std::vector<std::uint8_t> DoubledKey(const std::vector<std::uint8_t>& key8) {
  // With K1 = K2, E(K1) D(K2) E(K1) reduces to a single E(K1), so single-DES answers apply.
  std::vector<std::uint8_t> key16 = key8;
  key16.insert(key16.end(), key8.begin(), key8.end());
  return key16;
}

// Uses EXPECT rather than ASSERT so the data is still returned when the call fails, letting the
// comparison that follows report too.
std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& key16,
                                  std::vector<std::uint8_t> data) {
  EXPECT_EQ(TriDesEncryptBlocks(static_cast<std::int32_t>(data.size()), key16.data(), data.data()),
            0);
  return data;
}

std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& key16,
                                  std::vector<std::uint8_t> data) {
  EXPECT_EQ(TriDesDecryptBlocks(static_cast<std::int32_t>(data.size()), key16.data(), data.data()),
            0);
  return data;
}

// Hex strings of one key and a matching plain and cipher text.
struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published single-DES answers. Keys 0000... and 0101... differ only in parity bits.
constexpr DesVector kSingleDes[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
    {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    {"fefefefefefefefe", "ffffffffffffffff", "7359b2163e4edc58"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
};

TEST(TriDes, EqualHalvesGiveTheSingleDesAnswer) {
  for (const DesVector& v : kSingleDes) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    // The 8-byte key from the table is doubled into a 16-byte two-key key.
    const auto key = DoubledKey(FromHex(v.key));
    EXPECT_EQ(ToHex(Encrypt(key, FromHex(v.plain))), v.cipher);
    EXPECT_EQ(ToHex(Decrypt(key, FromHex(v.cipher))), v.plain);
  }
}

TEST(TriDes, TwoKeyKnownAnswer) {
  const auto key = FromHex("0123456789abcdef fedcba9876543210");
  const char* plain = "0123456789abcdef0011223344556677";
  const char* cipher = "1a4d672dca6cb33531a7364cac91ca39";
  EXPECT_EQ(ToHex(Encrypt(key, FromHex(plain))), cipher);
  EXPECT_EQ(ToHex(Decrypt(key, FromHex(cipher))), plain);
}

// E(K1) D(K2) E(K1), each step a single DES built from equal halves.
TEST(TriDes, IsEncryptDecryptEncryptOfTheHalves) {
  const auto k1 = FromHex("0f1e2d3c4b5a6978");
  const auto k2 = FromHex("8796a5b4c3d2e1f0");
  auto key = k1;
  key.insert(key.end(), k2.begin(), k2.end());
  const auto plain = FromHex("00112233445566778899aabbccddeeff");

  // Builds E-D-E by hand from three single-DES steps. The inverse below is D(K1) E(K2) D(K1).
  const auto composed =
      Encrypt(DoubledKey(k1), Decrypt(DoubledKey(k2), Encrypt(DoubledKey(k1), plain)));
  EXPECT_EQ(Encrypt(key, plain), composed);
  EXPECT_EQ(Decrypt(key, composed), plain);
  const auto inverse =
      Decrypt(DoubledKey(k1), Encrypt(DoubledKey(k2), Decrypt(DoubledKey(k1), plain)));
  EXPECT_EQ(Decrypt(key, plain), inverse);
}

TEST(TriDes, RoundTripAndEcbOverAFrame) {
  const auto key = FromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
  std::vector<std::uint8_t> plain(528);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Blocks 2 and 10 start at offsets 16 and 80. Under ECB they must give equal cipher text, while
  // block 3 at offset 24 must differ.
  std::memcpy(&plain[80], &plain[16], 8);  // blocks 2 and 10 equal

  const auto cipher = Encrypt(key, plain);
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(0, std::memcmp(&cipher[80], &cipher[16], 8));
  EXPECT_NE(0, std::memcmp(&cipher[24], &cipher[16], 8));
  EXPECT_EQ(Decrypt(key, cipher), plain);
}

TEST(TriDes, ParityBitsAreIgnored) {
  const auto key = FromHex("0123456789abcdeffedcba9876543210");
  auto flipped = key;
  // XOR with 1 flips the low bit of each byte, which is the DES parity bit, so the key schedule
  // must stay the same.
  for (auto& byte : flipped) byte ^= 1;
  const auto plain = FromHex("0011223344556677");
  EXPECT_EQ(Encrypt(flipped, plain), Encrypt(key, plain));
}

TEST(TriDes, OnlyTheCountedBlocksChange) {
  const auto key = FromHex("0123456789abcdeffedcba9876543210");
  const auto original = FromHex("000102030405060708090a0b0c0d0e0f1011121314151617");
  auto data = original;
  // A count of 16 covers two blocks; bytes 16 to 23 must come back unchanged.
  ASSERT_EQ(TriDesEncryptBlocks(16, key.data(), data.data()), 0);
  EXPECT_NE(0, std::memcmp(data.data(), original.data(), 16));
  EXPECT_EQ(0, std::memcmp(&data[16], &original[16], 8));
}

TEST(TriDes, CountsThatAreNotWholeBlocksOrNotPositive) {
  struct Case {
    std::int32_t count;
    std::int32_t result;
  };
  // A count that is not a multiple of 8 returns 1. A multiple of 8 that is zero or negative
  // returns 0 and processes nothing. INT_MIN is a multiple of 8; INT_MIN + 4 is not. In C++, -4 %
  // 8 is -4, which is not zero. The data must be unchanged in every case.
  constexpr Case kCases[] = {{12, 1}, {1, 1},  {7, 1},   {-4, 1},      {-12, 1},
                             {0, 0},  {-8, 0}, {-64, 0}, {INT_MIN, 0}, {INT_MIN + 4, 1}};
  const auto key = FromHex("0123456789abcdeffedcba9876543210");
  const auto original = FromHex("00112233445566778899aabbccddeeff");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    auto data = original;
    EXPECT_EQ(TriDesEncryptBlocks(c.count, key.data(), data.data()), c.result);
    EXPECT_EQ(data, original);
    EXPECT_EQ(TriDesDecryptBlocks(c.count, key.data(), data.data()), c.result);
    EXPECT_EQ(data, original);
  }
}

// The cipher works on up to 128 blocks side by side; counts around the batch and half-batch
// edges, on random keys, must agree block for block with the table-driven cipher.
TEST(TriDes, AgreesWithTheTableDrivenCipherAcrossBatchEdges) {
  // Counts around 64 and 128 blocks hit the half-batch and batch edges, plus partial batches after
  // a full one.
  constexpr int kBlockCounts[] = {1, 2, 63, 64, 65, 66, 127, 128, 129, 192, 256, 257, 300};
  std::mt19937 rng(5150);
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  for (int blocks : kBlockCounts) {
    SCOPED_TRACE(blocks);
    std::array<std::uint8_t, 16> key;
    for (auto& b : key) b = byte();
    // One extra block past the count must remain untouched.
    std::vector<std::uint8_t> plain(8 * static_cast<std::size_t>(blocks) + 8);
    for (auto& b : plain) b = byte();
    const std::int32_t count = 8 * blocks;

    const auto end = static_cast<std::size_t>(count);

    auto ours = plain;
    auto oracle = plain;
    ASSERT_EQ(TriDesEncryptBlocks(count, key.data(), ours.data()), 0);
    ASSERT_EQ(reference::TableTriDesEncryptBlocks(count, key.data(), oracle.data()), 0);
    EXPECT_EQ(ours, oracle);
    EXPECT_EQ(0, std::memcmp(&ours[end], &plain[end], 8));  // the block past the count

    // Random bytes decrypted as if they were cipher text, compared against the table-driven
    // cipher.
    ours = plain;  // the random bytes taken as cipher text
    oracle = plain;
    ASSERT_EQ(TriDesDecryptBlocks(count, key.data(), ours.data()), 0);
    ASSERT_EQ(reference::TableTriDesDecryptBlocks(count, key.data(), oracle.data()), 0);
    EXPECT_EQ(ours, oracle);
    EXPECT_EQ(0, std::memcmp(&ours[end], &plain[end], 8));
  }
}

// Each block is enciphered alone, whatever lane of the batch it lands in: a block equal to the
// first gives the same cipher text at every position.
TEST(TriDes, EveryLanePositionGivesTheSameAnswer) {
  const auto key = FromHex("133457799bbcdff1 0e329232ea6d0d73");
  const auto block = FromHex("0123456789abcdef");
  // 200 copies span one full batch of 128 and a partial batch of 72, so every lane position holds
  // the block at least once.
  std::vector<std::uint8_t> data(8 * 200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = block[i % 8];
  ASSERT_EQ(TriDesEncryptBlocks(static_cast<std::int32_t>(data.size()), key.data(), data.data()),
            0);
  auto single = block;
  // A single block through the table-driven cipher gives the expected answer for every position.
  ASSERT_EQ(reference::TableTriDesEncryptBlocks(8, key.data(), single.data()), 0);
  for (std::size_t i = 0; i < 200; ++i)
    ASSERT_EQ(0, std::memcmp(&data[8 * i], single.data(), 8)) << "block " << i;
}

}  // namespace
}  // namespace tavro
