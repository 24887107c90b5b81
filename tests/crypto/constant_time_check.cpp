// SPDX-License-Identifier: BSD-2-Clause
// The frame cryptography run on a key, a frame and PIN blocks that Valgrind's memcheck is told
// hold undefined bytes. Memcheck reports every branch and every memory address computed from
// undefined bytes, so a lookup or a branch on the key, the frame or the PIN fails the run.
// With the argument "table-driven" the old table-driven cipher runs instead: the check must
// report it, which shows that it can fail.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "crypto/crc16.h"
#include "crypto/des.h"
#include "crypto/md5.h"
#include "table_des.h"

namespace {

constexpr std::int32_t kCipheredBytes = 528;  // bytes 1 to 528 of a 529-byte frame
constexpr std::size_t kCrcOffset = 527;

template <typename T>
void MarkSecret(T& object) {
  VALGRIND_MAKE_MEM_UNDEFINED(&object, sizeof(object));
}

}  // namespace

int main(int argc, char** argv) {
  const bool tableDriven = argc > 1 && std::string_view(argv[1]) == "table-driven";
  if (!RUNNING_ON_VALGRIND) std::puts("not under valgrind: nothing is checked");

  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 529> frame{};
  std::array<std::uint8_t, 100> pin{};
  MarkSecret(key);
  MarkSecret(frame);
  MarkSecret(pin);

  if (tableDriven) {
    tavro::reference::TableTriDesEncryptBlocks(kCipheredBytes, key.data(), frame.data() + 1);
    tavro::reference::TableTriDesDecryptBlocks(kCipheredBytes, key.data(), frame.data() + 1);
    return 0;
  }

  // Seal a frame as the codec does, then open it again.
  const std::uint16_t crc = tavro::Crc16Kermit(std::span(frame.data(), kCrcOffset));
  frame[kCrcOffset] = static_cast<std::uint8_t>(crc);
  frame[kCrcOffset + 1] = static_cast<std::uint8_t>(crc >> 8);
  tavro::TriDesEncryptBlocks(kCipheredBytes, key.data(), frame.data() + 1);
  tavro::TriDesDecryptBlocks(kCipheredBytes, key.data(), frame.data() + 1);
  const std::uint16_t check = tavro::Crc16Kermit(std::span(frame.data(), kCrcOffset));

  // PIN digests of one block, of a block and a bit, and across both padding lengths.
  std::array<std::uint8_t, 16> digest{};
  for (std::uint32_t size : {16u, 55u, 56u, 64u, 100u}) {
    tavro::Md5Context context;
    tavro::Md5Start(context);
    tavro::Md5Update(context, pin.data(), size);
    tavro::Md5Finish(context, digest.data());
  }

  // The results are secret too; let them out only as defined bytes.
  VALGRIND_MAKE_MEM_DEFINED(&check, sizeof(check));
  VALGRIND_MAKE_MEM_DEFINED(digest.data(), digest.size());
  std::printf("ran: crc %04x, digest byte %02x\n", check, digest[0]);
  return 0;
}
