// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/md5.h"

#include <cstddef>
#include <cstring>

#include "base/byte_order.h"
#include "crypto/wipe.h"

namespace tavro {
namespace {

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Takes each bit from y where x has it set and from z where it is clear.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & z) + (y & ~z);  // the terms are disjoint; the sum shortens the dependency chain
}
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (x | ~z);
}

// Computes a = b + Rotl(a + Fn(b, c, d) + x + t, s); callers rotate the argument order so each
// step writes a different word, cycling through a, d, c, b.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
[[gnu::always_inline]] inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                        std::uint32_t d, std::uint32_t x, int s, std::uint32_t t) {
  a += x + t;  // independent of b, c, d: can start before the previous step ends
  a = b + Rotl(a + Fn(b, c, d), s);
}

// Runs one 64-byte block through four rounds of 16 steps, each round with its own mixing function
// and order of message words, then folds the result into the chaining state.
void Compress(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
  std::uint32_t x[16];
  for (std::size_t i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
  Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  Step<F>(c, d, a, b, x[2], 17, 0x242070db);
  Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
  Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
  Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
  Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
  Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
  Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
  Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
  Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
  Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

  Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
  Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
  Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
  Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
  Step<G>(d, a, b, c, x[10], 9, 0x02441453);
  Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
  Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
  Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
  Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
  Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
  Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
  Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
  Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
  Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
  Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
  Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
  Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
  Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
  Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

  Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
  Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
  Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
  Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
  Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
  Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
  Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
  Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // The new chaining state is the incoming words plus the round output, each sum mod 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// Must run before the first Md5Update and again before a context is reused, since Md5Finish wipes
// it; the buffer needs no clearing because count says how many of its bytes are held.
void Md5Start(Md5Context& context) {
  context.count = {0, 0};
  context.state = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
}

void Md5Update(Md5Context& context, const std::uint8_t* data, std::uint32_t count) {
  // Bytes of an unfinished block waiting in the buffer, read before count grows; after 70 bytes
  // fed, 70 & 63 = 6.
  const std::uint32_t held = context.count[0] & 63u;
  context.count[0] += count;
  // A low word smaller than what was just added has wrapped, so one is carried into the high word.
  if (context.count[0] < count) ++context.count[1];

  std::uint32_t used = 0;
  // Enough input to complete the buffered block: finish it, compress whole blocks straight from
  // data, then keep the tail. With held 10 and count 100, 54 bytes fill the buffer and 46 stay as
  // the new held.
  if (count >= 64 - held) {
    std::memcpy(context.buffer.data() + held, data, 64 - held);
    Compress(context.state, context.buffer.data());
    for (used = 64 - held; count - used >= 64; used += 64) Compress(context.state, data + used);
    if (count > used) std::memcpy(context.buffer.data(), data + used, count - used);
  } else if (count > 0) {
    // Too short to complete a block, so it is only appended; a count of 0 changes nothing.
    std::memcpy(context.buffer.data() + held, data, count);
  }
}

void Md5Finish(Md5Context& context, std::uint8_t* digest16) {
  std::uint8_t length[8];
  // The bit length is taken before padding because the two calls below advance count; the high
  // word is count[1] times 8 plus the three bits shifted out of count[0].
  StoreLe32(length, context.count[0] << 3);
  StoreLe32(length + 4, context.count[1] << 3 | context.count[0] >> 29);

  static constexpr std::uint8_t kPadding[64] = {0x80};
  const std::uint32_t held = context.count[0] & 63u;
  // Pads until the byte count reaches 56 mod 64, leaving room for the 8-byte length: held 50 takes
  // 6 bytes, held 60 takes 60 and runs into a second block, and held 56 takes 64, the size of
  // kPadding.
  Md5Update(context, kPadding, held < 56 ? 56 - held : 120 - held);
  Md5Update(context, length, 8);

  // The digest is the four state words, each stored little-endian.
  for (std::size_t i = 0; i < 4; ++i) StoreLe32(digest16 + 4 * i, context.state[i]);
  // The context may have held a PIN.
  SecureWipe(context);
}

}  // namespace tavro
