#include "crypto/wipe.h"

namespace tavro {

void SecureWipe(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
  // Keeps the stores from being treated as dead even after inlining.
  asm volatile("" : : "r"(data) : "memory");
}

}  // namespace tavro
