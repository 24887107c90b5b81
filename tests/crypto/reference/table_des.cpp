// SPDX-License-Identifier: BSD-2-Clause
// The table-driven Triple-DES the library used before its bitsliced cipher: eight S-box
// lookups per round indexed by key-mixed data. Kept as an oracle for tests and benchmarks.
#include "table_des.h"

#include <array>
#include <cstddef>
#include <utility>

#include "table_des_tables.h"
#include "crypto/wipe.h"

namespace tavro::reference {
namespace {

using des::Subkey;
using Schedule16 = std::array<Subkey, 16>;
using Schedule48 = std::array<Subkey, 48>;

// Everything derived from the key, kept together so one wipe clears it.
struct KeyMaterial {
  Schedule16 first;   // K1, encryption order
  Schedule16 second;  // K2, encryption order
  Schedule48 encrypt;
  Schedule48 decrypt;
};

std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void StoreBigEndian(std::uint32_t value, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

void BuildSchedule(const std::uint8_t* key8, Schedule16& schedule) {
  std::uint32_t columns14 = 0;  // key columns 1, 2, 3, 4 as bytes, most significant first
  std::uint32_t columns75 = 0;  // key columns 7, 6, 5, then a free byte
  for (int i = 0; i < 8; ++i) {
    columns14 |= des::kPc1High[key8[i] >> 4] << i;
    columns75 |= des::kPc1Low[key8[i] & 0xF] << i;
  }
  std::uint32_t c = columns14 >> 4;
  std::uint32_t d = (columns75 | (columns14 & 0xFu) << 4) >> 4;

  for (std::size_t round = 0; round < 16; ++round) {
    const int r = des::kRotations[round];
    c = ((c << r) | (c >> (28 - r))) & 0x0FFFFFFFu;
    d = ((d << r) | (d >> (28 - r))) & 0x0FFFFFFFu;
    const auto& t = des::kPc2Slices;
    const Subkey parts[8] = {t[0][(c >> 21) & 0x7F], t[1][(c >> 14) & 0x7F], t[2][(c >> 7) & 0x7F],
                             t[3][c & 0x7F],         t[4][(d >> 21) & 0x7F], t[5][(d >> 14) & 0x7F],
                             t[6][(d >> 7) & 0x7F],  t[7][d & 0x7F]};
    Subkey k{0, 0};
    for (const Subkey& part : parts) {
      k.even |= part.even;
      k.odd |= part.odd;
    }
    schedule[round] = k;
  }
}

void Append(const Schedule16& schedule, bool reversed, Subkey* out) {
  for (std::size_t i = 0; i < 16; ++i) out[i] = schedule[reversed ? 15 - i : i];
}

void BuildSchedules(const std::uint8_t* key16, KeyMaterial& m) {
  BuildSchedule(key16, m.first);
  BuildSchedule(key16 + 8, m.second);
  Append(m.first, false, &m.encrypt[0]);
  Append(m.second, true, &m.encrypt[16]);
  Append(m.first, false, &m.encrypt[32]);
  Append(m.first, true, &m.decrypt[0]);
  Append(m.second, false, &m.decrypt[16]);
  Append(m.first, true, &m.decrypt[32]);
}

// Shift-and-mask exchanges; the final permutation runs them backwards.
[[gnu::always_inline]] inline void InitialPermutation(std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t w;
  w = ((l >> 4) ^ r) & 0x0F0F0F0Fu, r ^= w, l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000FFFFu, r ^= w, l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u, l ^= w, r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00FF00FFu, l ^= w, r ^= w << 8;
  w = ((l >> 1) ^ r) & 0x55555555u, r ^= w, l ^= w << 1;
}

[[gnu::always_inline]] inline void FinalPermutation(std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t w;
  w = ((l >> 1) ^ r) & 0x55555555u, r ^= w, l ^= w << 1;
  w = ((r >> 8) ^ l) & 0x00FF00FFu, l ^= w, r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333u, l ^= w, r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000FFFFu, r ^= w, l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0F0F0F0Fu, r ^= w, l ^= w << 4;
}

// One round on halves rotated left by one: eight lookups XORed together.
[[gnu::always_inline]] inline void Round(std::uint32_t& target, std::uint32_t source,
                                         const Subkey& k) {
  const auto& sp = des::kSp;
  std::uint32_t w = des::RotateRight(source, 4) ^ k.even;
  std::uint32_t f =
      sp[0][(w >> 24) & 0x3F] ^ sp[2][(w >> 16) & 0x3F] ^ sp[4][(w >> 8) & 0x3F] ^ sp[6][w & 0x3F];
  w = source ^ k.odd;
  f ^= sp[1][(w >> 24) & 0x3F] ^ sp[3][(w >> 16) & 0x3F] ^ sp[5][(w >> 8) & 0x3F] ^ sp[7][w & 0x3F];
  target ^= f;
}

// Sixteen rounds without the swaps: afterwards the pre-output block is (r, l).
template <std::size_t... I>
[[gnu::always_inline]] inline void SixteenRounds(std::uint32_t& l, std::uint32_t& r,
                                                 const Subkey* k, std::index_sequence<I...>) {
  ((Round(l, r, k[2 * I]), Round(r, l, k[2 * I + 1])), ...);
}

// Three DES operations back to back; the final permutation of one and the initial
// permutation of the next cancel, so each pass simply continues on the exchanged halves.
void CryptBlocks(std::int32_t count, const Schedule48& schedule, std::uint8_t* data) {
  constexpr auto kPairs = std::make_index_sequence<8>{};
  const Subkey* k = schedule.data();
  for (std::int32_t offset = 0; offset < count; offset += 8) {
    std::uint8_t* block = data + offset;
    std::uint32_t l = LoadBigEndian(block);
    std::uint32_t r = LoadBigEndian(block + 4);
    InitialPermutation(l, r);
    l = des::RotateLeft(l, 1);
    r = des::RotateLeft(r, 1);
    SixteenRounds(l, r, k, kPairs);
    SixteenRounds(r, l, k + 16, kPairs);
    SixteenRounds(l, r, k + 32, kPairs);
    l = des::RotateRight(l, 1);
    r = des::RotateRight(r, 1);
    FinalPermutation(r, l);
    StoreBigEndian(r, block);
    StoreBigEndian(l, block + 4);
  }
}

std::int32_t TriDesBlocks(std::int32_t count, const std::uint8_t* key16, std::uint8_t* data,
                          bool encrypt) {
  if (count % 8 != 0) return 1;
  KeyMaterial material;
  BuildSchedules(key16, material);
  if (count > 0) CryptBlocks(count, encrypt ? material.encrypt : material.decrypt, data);
  SecureWipe(material);
  return 0;
}

}  // namespace

std::int32_t TableTriDesEncryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                      std::uint8_t* data) {
  return TriDesBlocks(count, key16, data, true);
}

std::int32_t TableTriDesDecryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                      std::uint8_t* data) {
  return TriDesBlocks(count, key16, data, false);
}

}  // namespace tavro::reference
