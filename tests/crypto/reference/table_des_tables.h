// SPDX-License-Identifier: BSD-2-Clause
// DES lookup tables, derived at compile time from the published permutations and S-boxes.
//
// Round-function layout: both halves are kept rotated left by one bit, so that the eight 6-bit
// expansion groups of a half R' are (R' rotated right by 4) >> 24, 16, 8, 0 for S1, S3, S5, S7
// and R' >> 24, 16, 8, 0 for S2, S4, S6, S8. A round subkey is packed the same way: `even`
// holds the groups of S1, S3, S5, S7 at bits 24, 16, 8, 0, `odd` those of S2, S4, S6, S8.
#pragma once

#include <array>
#include <cstdint>

namespace tavro::reference::des {

struct Subkey {
  std::uint32_t even;
  std::uint32_t odd;
};

using SpTable = std::array<std::uint32_t, 64>;
using NibbleTable = std::array<std::uint32_t, 16>;
using Pc2Table = std::array<Subkey, 128>;

namespace published {

inline constexpr std::uint8_t kSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Bit numbers count from 1 at the most significant end, as published.
inline constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                        26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                        3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

inline constexpr std::uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

}  // namespace published

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
constexpr std::uint32_t RotateRight(std::uint32_t x, int n) {
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// S-box `box` followed by P, indexed by the 6-bit group (first bit most significant), with the
// result rotated left by one to match the rotated halves.
constexpr SpTable MakeSpTable(int box) {
  SpTable table{};
  for (std::uint32_t group = 0; group < 64; ++group) {
    const std::uint32_t row = ((group >> 4) & 2u) | (group & 1u);
    const std::uint32_t column = (group >> 1) & 0xFu;
    const std::uint32_t substituted = std::uint32_t{published::kSBox[box][row][column]}
                                      << (28 - 4 * box);
    std::uint32_t permuted = 0;
    for (int bit = 0; bit < 32; ++bit) {
      if ((substituted >> (32 - published::kP[bit])) & 1u) permuted |= 0x80000000u >> bit;
    }
    table[group] = RotateLeft(permuted, 1);
  }
  return table;
}

constexpr std::array<SpTable, 8> MakeSpTables() {
  std::array<SpTable, 8> tables{};
  for (int box = 0; box < 8; ++box) tables[box] = MakeSpTable(box);
  return tables;
}

// PC-1 transposes the key's 8x8 bit matrix: column c of the key bytes (bit 1 being each byte's
// most significant) gives one 8-bit run of C or D, key byte 7 first. A key byte's high nibble
// holds columns 1-4, its low nibble columns 5-7 and the ignored parity bit. Each table spreads
// a nibble one bit per output byte; shifting by the key byte's index and ORing the eight
// results gives `col1 col2 col3 col4` and `col7 col6 col5 0`, from which C and D follow.
constexpr NibbleTable MakePc1HighNibbles() {
  NibbleTable table{};
  for (std::uint32_t n = 0; n < 16; ++n)
    table[n] = ((n >> 3) & 1u) << 24 | ((n >> 2) & 1u) << 16 | ((n >> 1) & 1u) << 8 | (n & 1u);
  return table;
}

constexpr NibbleTable MakePc1LowNibbles() {
  NibbleTable table{};
  for (std::uint32_t n = 0; n < 16; ++n)
    table[n] = ((n >> 1) & 1u) << 24 | ((n >> 2) & 1u) << 16 | ((n >> 3) & 1u) << 8;
  return table;
}

// PC-2 in eight 7-bit slices: slices 0-3 of C (28 bits, most significant slice first), then
// slices 0-3 of D. Each entry is the slice's contribution to the packed subkey.
constexpr Pc2Table MakePc2Table(int slice) {
  Pc2Table table{};
  const int first = 1 + 7 * slice;  // position in CD, counted from 1
  for (std::uint32_t value = 0; value < 128; ++value) {
    Subkey key{0, 0};
    for (int out = 0; out < 48; ++out) {
      const int source = published::kPc2[out];
      if (source < first || source >= first + 7) continue;
      if (((value >> (6 - (source - first))) & 1u) == 0) continue;
      const int group = out / 6;
      const int shift = 24 - 8 * (group / 2) + (5 - out % 6);
      if (group % 2 == 0)
        key.even |= 1u << shift;
      else
        key.odd |= 1u << shift;
    }
    table[value] = key;
  }
  return table;
}

constexpr std::array<Pc2Table, 8> MakePc2Tables() {
  std::array<Pc2Table, 8> tables{};
  for (int slice = 0; slice < 8; ++slice) tables[slice] = MakePc2Table(slice);
  return tables;
}

inline constexpr std::array<SpTable, 8> kSp = MakeSpTables();
inline constexpr NibbleTable kPc1High = MakePc1HighNibbles();
inline constexpr NibbleTable kPc1Low = MakePc1LowNibbles();
inline constexpr std::array<Pc2Table, 8> kPc2Slices = MakePc2Tables();

inline constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

}  // namespace tavro::reference::des
