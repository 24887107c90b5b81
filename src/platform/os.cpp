// SPDX-License-Identifier: BSD-2-Clause
// The common table in use and the generation count.
#include "platform/os.h"

namespace tavro::os {
namespace {
const Ops* g_current = nullptr;
std::uint32_t g_generation = 1;
}  // namespace

const Ops& Os() { return g_current ? *g_current : NativeOs(); }

void InstallOs(const Ops* ops) {
  g_current = ops;
  NewGeneration();
}

void NewGeneration() {
  if (++g_generation == 0) g_generation = 1;
}

std::uint32_t Generation() { return g_generation; }

}  // namespace tavro::os
