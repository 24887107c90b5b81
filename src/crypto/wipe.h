// SPDX-License-Identifier: BSD-2-Clause
// Zeroing that the compiler may not remove, for keys, PINs and plain frames.
#pragma once

#include <cstddef>

namespace tavro {

void SecureWipe(void* data, std::size_t size);

template <typename T>
void SecureWipe(T& object) {
  SecureWipe(&object, sizeof(object));
}

}  // namespace tavro
