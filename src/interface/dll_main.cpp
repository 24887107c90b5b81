// SPDX-License-Identifier: BSD-2-Clause
// The library entry point: loading and unloading open and close nothing.
#include <cstdint>

#if defined(__i386__)
#define TAVRO_ENTRY_CALL __attribute__((stdcall))
#else
#define TAVRO_ENTRY_CALL
#endif

extern "C" TAVRO_ENTRY_CALL int DllMain(void* instance, std::uint32_t reason, void* reserved);

extern "C" TAVRO_ENTRY_CALL int DllMain(void* instance, std::uint32_t reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}
