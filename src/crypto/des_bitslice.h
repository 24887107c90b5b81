// SPDX-License-Identifier: BSD-2-Clause
// Pieces of the bitsliced DES: the word type, the published permutations as index tables, the
// key schedule as fixed selections of key-bit words, and one round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tavro::des {

// 128 lanes; with SSE2 one register. `~a & b` compiles to a single AND-NOT there.
typedef std::uint64_t V __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V AndNot(V a, V b) { return ~a & b; }

}  // namespace tavro::des

#include "crypto/des_sbox_circuits.h"

namespace tavro::des {

// The published tables; bit numbers count from 1 at the first (most significant) bit.
inline constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

inline constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

inline constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                  26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                  3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

inline constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

inline constexpr std::uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

inline constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

struct Permutation64 {
  std::uint8_t bit[64];
};

constexpr Permutation64 InverseOf(const std::uint8_t (&p)[64]) {
  Permutation64 inverse{};
  for (int i = 0; i < 64; ++i) inverse.bit[p[i] - 1] = static_cast<std::uint8_t>(i + 1);
  return inverse;
}
inline constexpr Permutation64 kFinalPermutation = InverseOf(kInitialPermutation);

// Where S-box output bit q (from 0) lands in the half it is XORed into, from 0.
struct SBoxTargets {
  std::uint8_t index[32];
};

constexpr SBoxTargets MakeSBoxTargets() {
  SBoxTargets targets{};
  for (int k = 0; k < 32; ++k) targets.index[kPermutation[k] - 1] = static_cast<std::uint8_t>(k);
  return targets;
}
inline constexpr SBoxTargets kSBoxTargets = MakeSBoxTargets();

// Plain arrays below, not std::array: on i686 this code is compiled for SSE2 while the standard
// headers are not, and functions of different targets are not inlined into each other.

// One word per bit of the 16-byte key, all ones where the bit is set: K1's 64 bits, then K2's.
struct KeyWords {
  V bit[128];
};

inline void SpreadKey(const std::uint8_t* key16, KeyWords& words) {
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t bit = (key16[i / 8] >> (7 - i % 8)) & 1u;
    const std::uint64_t all = 0 - bit;
    words.bit[i] = V{all, all};
  }
}

// For each of the 48 rounds, the key word each S-box input bit is XORed with.
using RoundKey = std::uint8_t[48];
struct Schedule {
  RoundKey round[48];
};

// Subkey `round` (from 0) of the DES key whose words start at `first`, into `key`.
constexpr void MakeRoundKey(int first, int round, RoundKey& key) {
  int shift = 0;
  for (int r = 0; r <= round; ++r) shift += kRotations[r];
  for (int m = 0; m < 48; ++m) {
    const int cd = kPc2[m] - 1;  // 0..55 in C then D
    const int half = cd < 28 ? 0 : 28;
    const int from = half + (cd - half + shift) % 28;  // before the rotations
    key[m] = static_cast<std::uint8_t>(first + kPc1[from] - 1);
  }
}

// Three DES passes: K1, K2, K1, with the subkeys of each in encryption or decryption order.
constexpr Schedule MakeSchedule(bool decrypt) {
  const int keys[3] = {0, 64, 0};
  const bool reversed[3] = {decrypt, !decrypt, decrypt};
  Schedule schedule{};
  for (int pass = 0; pass < 3; ++pass)
    for (int r = 0; r < 16; ++r)
      MakeRoundKey(keys[pass], reversed[pass] ? 15 - r : r, schedule.round[16 * pass + r]);
  return schedule;
}

inline constexpr Schedule kEncryptSchedule = MakeSchedule(false);
inline constexpr Schedule kDecryptSchedule = MakeSchedule(true);

// S-box B (from 0) of one round: its six expanded, key-mixed inputs from `source`, its four
// outputs XORed into `target` through P.
template <int B>
[[gnu::always_inline]] inline void Substitute(V* __restrict target, const V* __restrict source,
                                              const KeyWords& key, const RoundKey& round) {
  constexpr int i = 6 * B;
  const V a1 = source[kExpansion[i] - 1] ^ key.bit[round[i]];
  const V a2 = source[kExpansion[i + 1] - 1] ^ key.bit[round[i + 1]];
  const V a3 = source[kExpansion[i + 2] - 1] ^ key.bit[round[i + 2]];
  const V a4 = source[kExpansion[i + 3] - 1] ^ key.bit[round[i + 3]];
  const V a5 = source[kExpansion[i + 4] - 1] ^ key.bit[round[i + 4]];
  const V a6 = source[kExpansion[i + 5] - 1] ^ key.bit[round[i + 5]];
  constexpr int o = 4 * B;
  V& o1 = target[kSBoxTargets.index[o]];
  V& o2 = target[kSBoxTargets.index[o + 1]];
  V& o3 = target[kSBoxTargets.index[o + 2]];
  V& o4 = target[kSBoxTargets.index[o + 3]];
  if constexpr (B == 0) SBox1(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 1) SBox2(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 2) SBox3(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 3) SBox4(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 4) SBox5(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 5) SBox6(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 6) SBox7(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
  if constexpr (B == 7) SBox8(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);
}

template <std::size_t... B>
[[gnu::always_inline]] inline void Rounds(V* __restrict target, const V* __restrict source,
                                          const KeyWords& key, const RoundKey& round,
                                          std::index_sequence<B...>) {
  (Substitute<static_cast<int>(B)>(target, source, key, round), ...);
}

// target ^= f(source, round key).
inline void Round(V* __restrict target, const V* __restrict source, const KeyWords& key,
                  const RoundKey& round) {
  Rounds(target, source, key, round, std::make_index_sequence<8>{});
}

}  // namespace tavro::des
