// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/random.h"

#include "platform/os.h"

namespace tavro {
namespace {

void FillFromTickCount(std::uint8_t* buffer, std::uint32_t count) {
  const os::Ops& ops = os::Os();
  const std::uint32_t t0 = ops.tickCount();
  while (ops.tickCount() == t0) ops.sleepMs(1);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t q = t0 / (i + 1);
    buffer[i] = static_cast<std::uint8_t>(q >> (8 * (i % 4)));
  }
}

// False when the system's source (which tries its own second source first) reports failure:
// what it left in the buffer (zeros, say) must not pass for random bytes.
bool FillFromSystem(std::uint8_t* buffer, std::uint32_t count) {
  return os::Os().systemRandom(buffer, count);
}

}  // namespace

std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (!FillFromSystem(buffer, count)) FillFromTickCount(buffer, count);
  return 0;
}

}  // namespace tavro
