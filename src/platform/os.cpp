#include "platform/os.h"

namespace tavro::os {
namespace {
const Ops* g_current = nullptr;
}

const Ops& Os() { return g_current ? *g_current : NativeOs(); }

void InstallOs(const Ops* ops) { g_current = ops; }

}  // namespace tavro::os
