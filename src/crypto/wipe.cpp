// SPDX-License-Identifier: BSD-2-Clause
#include "crypto/wipe.h"

#include <cstring>

namespace tavro {

void SecureWipe(void* data, std::size_t size) {
  std::memset(data, 0, size);
  // The empty statement claims to read the memory behind `data`, so the stores above cannot be
  // treated as dead, not even after inlining into a caller whose buffer goes out of scope.
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace tavro
