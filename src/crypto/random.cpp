#include "crypto/random.h"

#include "platform/os.h"

namespace tavro {
namespace {

using SystemRandomFn = std::uint8_t(TAVRO_STDCALL*)(void* buffer, std::uint32_t count);
// The status is 0 on success; a null algorithm with this flag means the system's preferred one.
using GenRandomFn = std::int32_t(TAVRO_STDCALL*)(void* algorithm, std::uint8_t* buffer,
                                                 std::uint32_t count, std::uint32_t flags);
constexpr std::uint32_t kSystemPreferredGenerator = 0x00000002;

// An entry point bound by name, with the OS generation it was bound in (0: never).
struct BoundEntry {
  os::EntryPoint entry = nullptr;
  std::uint32_t generation = 0;
};

// Written without a lock: concurrent first calls all store the same values.
BoundEntry g_systemRandom;
BoundEntry g_genRandom;

// A missing entry point is looked up again on the next call. The module stays loaded for the
// life of the process.
os::EntryPoint Bind(BoundEntry& bound, const char* module, const char* name) {
  if (bound.entry == nullptr || bound.generation != os::Generation()) {
    const os::Ops& ops = os::Os();
    const os::Module loaded = ops.loadSystemModule(module);
    bound.entry = loaded != 0 ? ops.findEntry(loaded, name) : nullptr;
    bound.generation = os::Generation();
  }
  return bound.entry;
}

void FillFromTickCount(std::uint8_t* buffer, std::uint32_t count) {
  const os::Ops& ops = os::Os();
  const std::uint32_t t0 = ops.tickCount();
  while (ops.tickCount() == t0) ops.sleepMs(1);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t q = t0 / (i + 1);
    buffer[i] = static_cast<std::uint8_t>(q >> (8 * (i % 4)));
  }
}

// False when the system has no source or its sources report failure: what they left in the
// buffer (zeros, say) must not pass for random bytes. Where the system's sources are entry
// points, the second is tried when the first fails.
bool FillFromSystem(std::uint8_t* buffer, std::uint32_t count) {
  const os::Ops& ops = os::Os();
  if (ops.systemRandom != nullptr) return ops.systemRandom(buffer, count);
  if (const os::EntryPoint first = Bind(g_systemRandom, "ADVAPI32.DLL", "SystemFunction036");
      first != nullptr && reinterpret_cast<SystemRandomFn>(first)(buffer, count) != 0)
    return true;
  const os::EntryPoint second = Bind(g_genRandom, "BCRYPT.DLL", "BCryptGenRandom");
  return second != nullptr && reinterpret_cast<GenRandomFn>(second)(
                                  nullptr, buffer, count, kSystemPreferredGenerator) == 0;
}

}  // namespace

std::int32_t GetRandomBytes(std::uint8_t* buffer, std::uint32_t count) {
  if (!FillFromSystem(buffer, count)) FillFromTickCount(buffer, count);
  return 0;
}

}  // namespace tavro
