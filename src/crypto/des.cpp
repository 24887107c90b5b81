// SPDX-License-Identifier: BSD-2-Clause
// Two-key Triple-DES, bitsliced: up to 128 blocks side by side, bit i of every block in one
// 128-bit word, so the cipher is a fixed sequence of AND, OR, XOR and NOT over whole words. The
// S-boxes are gate networks, the permutations and the key schedule are fixed choices of words,
// and the key enters as all-ones or all-zeros words. No branch and no address depends on the
// key or the data. On x86 the words are SSE2 registers, assumed present: every x86-64 machine
// and every x86 Windows from 8 on has them. Elsewhere the compiler splits a word into halves.
#include "crypto/des.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/wipe.h"

// The i686 build targets the plain instruction set; this file alone uses SSE2.
#if defined(__i386__) && !defined(__SSE2__)
#pragma GCC target("sse2")
#endif

#include "crypto/des_bitslice.h"

namespace tavro {
namespace {

using des::V;

constexpr int kLanes = 128;
constexpr int kHalfLanes = 64;

std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

void StoreBigEndian64(std::uint64_t value, std::uint8_t* p) {
  for (int i = 7; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

// Transposes the 64x64 bit matrix held in each half of the words: bit c of word r and bit r of
// word c change places. Its own inverse.
void Transpose(V* x) {
  constexpr std::uint64_t kMasks[6] = {0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull,
                                       0x00FF00FF00FF00FFull, 0x0F0F0F0F0F0F0F0Full,
                                       0x3333333333333333ull, 0x5555555555555555ull};
  for (int stage = 0; stage < 6; ++stage) {
    const int j = 32 >> stage;
    const V mask = {kMasks[stage], kMasks[stage]};
    for (int k = 0; k < 64; ++k) {
      if (k & j) continue;
      const V t = ((x[k] >> j) ^ x[k + j]) & mask;
      x[k] ^= t << j;
      x[k + j] ^= t;
    }
  }
}

// One batch of up to 128 blocks through the 48 rounds of `schedule`.
void CryptBatch(std::uint8_t* data, int blocks, const des::KeyWords& key,
                const des::Schedule& schedule) {
  // Word r holds block r in its low half and block r + 64 in its high half; after the
  // transposition word 64 - i holds bit i (counted from 1, first bit first) of every block.
  V x[64];
  for (int r = 0; r < kHalfLanes; ++r) {
    const std::uint64_t low = r < blocks ? LoadBigEndian64(data + 8 * r) : 0;
    const std::uint64_t high =
        r + kHalfLanes < blocks ? LoadBigEndian64(data + 8 * (r + kHalfLanes)) : 0;
    x[r] = V{low, high};
  }
  Transpose(x);

  V halves[2][32];
  for (int i = 0; i < 32; ++i) {
    halves[0][i] = x[64 - des::kInitialPermutation[i]];
    halves[1][i] = x[64 - des::kInitialPermutation[32 + i]];
  }
  // Each round XORs f of one half into the other; the halves change roles after every round
  // except the last of each DES pass, where the next pass's initial permutation undoes the
  // previous pass's final one.
  V* target = halves[0];
  V* source = halves[1];
  for (int round = 0; round < 48; ++round) {
    des::Round(target, source, key, schedule.round[round]);
    if (round % 16 != 15) {
      V* const changed = target;
      target = source;
      source = changed;
    }
  }
  // Pre-output block: the half changed last, then the other.
  for (int i = 0; i < 64; ++i) {
    const int bit = des::kFinalPermutation.bit[i];
    x[63 - i] = bit <= 32 ? target[bit - 1] : source[bit - 33];
  }
  Transpose(x);
  for (int r = 0; r < kHalfLanes; ++r) {
    if (r < blocks) StoreBigEndian64(x[r][0], data + 8 * r);
    if (r + kHalfLanes < blocks) StoreBigEndian64(x[r][1], data + 8 * (r + kHalfLanes));
  }
  SecureWipe(x);
  SecureWipe(halves);
}

// Callers on i686 keep the stack aligned to 4 bytes only; the SSE2 words on it need 16.
#if defined(__i386__)
[[gnu::force_align_arg_pointer]]
#endif
std::int32_t
TriDesBlocks(std::int32_t count, const std::uint8_t* key16, std::uint8_t* data,
             const des::Schedule& schedule) {
  if (count % 8 != 0) return 1;
  des::KeyWords key;
  des::SpreadKey(key16, key);
  for (std::int32_t blocksLeft = count / 8; blocksLeft > 0;) {
    const int blocks = blocksLeft < kLanes ? blocksLeft : kLanes;
    CryptBatch(data, blocks, key, schedule);
    data += 8 * blocks;
    blocksLeft -= blocks;
  }
  SecureWipe(key);
  return 0;
}

}  // namespace

std::int32_t TriDesEncryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                 std::uint8_t* data) {
  return TriDesBlocks(count, key16, data, des::kEncryptSchedule);
}

std::int32_t TriDesDecryptBlocks(std::int32_t count, const std::uint8_t* key16,
                                 std::uint8_t* data) {
  return TriDesBlocks(count, key16, data, des::kDecryptSchedule);
}

}  // namespace tavro
