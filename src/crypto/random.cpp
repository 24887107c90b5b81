#include "crypto/random.h"

#include "platform/os.h"

namespace tavro {
namespace {

using SystemRandomFn = std::uint8_t(TAVRO_STDCALL*)(void* buffer, std::uint32_t count);

// Written without a lock: concurrent first calls all store the same values.
os::EntryPoint g_systemRandom = nullptr;
std::uint32_t g_boundGeneration = 0;  // 0: never looked up

void FillFromTickCount(std::uint8_t* buffer, std::uint32_t count) {
  const os::Ops& ops = os::Os();
  const std::uint32_t t0 = ops.tickCount();
  while (ops.tickCount() == t0) ops.sleepMs(1);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t q = t0 / (i + 1);
    buffer[i] = static_cast<std::uint8_t>(q >> (8 * (i % 4)));
  }
}

}  // namespace

std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (g_systemRandom == nullptr || g_boundGeneration != os::Generation()) {
    const os::Ops& ops = os::Os();
    // The module stays loaded for the life of the process.
    const os::Module advapi = ops.loadModule("ADVAPI32.DLL");
    g_systemRandom = advapi != 0 ? ops.findEntry(advapi, "SystemFunction036") : nullptr;
    g_boundGeneration = os::Generation();
  }
  if (g_systemRandom != nullptr) {
    (void)reinterpret_cast<SystemRandomFn>(g_systemRandom)(buffer, count);
    return 0;
  }
  FillFromTickCount(buffer, count);
  return 0;
}

}  // namespace tavro
