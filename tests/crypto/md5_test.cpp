// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/hex.h"

namespace tavro {
namespace {

// Runs one full Start, Update and Finish cycle on a fresh context, so each call hashes exactly the
// given bytes. The 16-byte digest comes back as hex to compare with the expected strings.
std::string Digest(const std::uint8_t* data, std::uint32_t size) {
  Md5Context context;
  Md5Start(context);
  Md5Update(context, data, size);
  std::array<std::uint8_t, 16> digest{};
  Md5Finish(context, digest.data());
  return test::ToHex(digest.data(), digest.size());
}

// Hashes the string's bytes as they are, without a terminator.
std::string Digest(const std::string& text) {
  return Digest(reinterpret_cast<const std::uint8_t*>(text.data()),
                static_cast<std::uint32_t>(text.size()));
}

struct Md5Vector {
  std::string message;
  const char* digest;
};

TEST(Md5, PublishedTestSuite) {
  const Md5Vector kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Md5Vector& v : kSuite) EXPECT_EQ(Digest(v.message), v.digest) << v.message;
}

// Around the 56-byte boundary where the padding switches from 56 - r to 120 - r bytes.
TEST(Md5, PaddingLengthsAroundOneBlock) {
  // 55 bytes plus the 0x80 byte and the 8-byte length fill exactly one 64-byte block (55+1+8=64).
  // From 56 on, a second block is needed; 64 and 65 cross a full block.
  const Md5Vector kCases[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
  };
  // On failure only the length is printed, since every message is a run of 'a'.
  for (const Md5Vector& v : kCases) EXPECT_EQ(Digest(v.message), v.digest) << v.message.size();
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  std::vector<std::uint8_t> message(1000);
  // Mixes the index so that neighbouring bytes differ. For example, i=9 gives 1179 ^ 1 = 0x49A,
  // stored as 0x9A.
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 3));
  // One single update gives the reference digest that every piece size below must match.
  const std::string whole = Digest(message.data(), static_cast<std::uint32_t>(message.size()));

  // The sizes straddle 55/56, 63/64/65 and 127/128/129, so updates end before, at and after block
  // edges. With piece 0, only the one-byte pieces advance, so zero-length updates are interleaved.
  for (std::uint32_t piece : {0u, 1u, 3u, 7u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 999u}) {
    SCOPED_TRACE(piece);
    Md5Context context;
    Md5Start(context);
    std::uint32_t fed = 0;
    // Alternate the piece with a one-byte piece so the buffer sits at every offset.
    for (bool small = false; fed < message.size(); small = !small) {
      std::uint32_t n = small ? 1u : piece;
      // Trims the last piece to what remains. With piece 999, the one-byte piece that follows
      // finishes the 1000 bytes.
      if (n > message.size() - fed) n = static_cast<std::uint32_t>(message.size() - fed);
      Md5Update(context, message.data() + fed, n);
      fed += n;
    }
    std::array<std::uint8_t, 16> digest{};
    Md5Finish(context, digest.data());
    EXPECT_EQ(test::ToHex(digest.data(), digest.size()), whole);
  }
}

TEST(Md5, ByteCountCarriesIntoTheHighWord) {
  Md5Context context;
  Md5Start(context);
  // count is the byte count split over two 32-bit words, low word first. 0xFFFFFFF0 + 32 =
  // 0x1_00000010, so the low word wraps to 0x10 and one carries into count[1].
  context.count = {0xFFFFFFF0u, 0};
  const std::array<std::uint8_t, 32> data{};
  Md5Update(context, data.data(), data.size());
  EXPECT_EQ(context.count[0], 0x10u);
  EXPECT_EQ(context.count[1], 1u);
}

}  // namespace
}  // namespace tavro
