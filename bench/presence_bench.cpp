// SPDX-License-Identifier: BSD-2-Clause
// A listing of 32 tokens beside a discovery of the same 32, on the simulated machine with
// software tokens: the listing walks and opens each device once, the discovery also keys
// each token and reads its information. Also one presence poll (a walk that opens nothing).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "machine/sim_machine.h"
#include "protocol/protocol.h"
#include "ratio_reporter.h"
#include "tavromgr.h"
#include "token/software_token.h"

namespace {

constexpr int kTokens = 32;

struct Bench {
  tavro::sim::Machine machine;

  Bench() {
    machine.Seed(3);
    for (int i = 0; i < kTokens; ++i) {
      machine.AddDevice(tavro::kTokenIds[0].vendor, tavro::kTokenIds[0].product,
                        tavro::sim::SoftwareToken::CreateInMemory(100 + static_cast<unsigned>(i)));
    }
  }
};

void ListPresent32(benchmark::State& state) {
  Bench bench;
  std::array<TavroDevice, kTokens> devices{};
  for (auto _ : state) {
    std::int32_t count = 0;
    if (TavroListPresent(devices.data(), kTokens, &count) != 0 || count != kTokens) std::abort();
    benchmark::DoNotOptimize(devices.data());
  }
}

void FindAll32(benchmark::State& state) {
  Bench bench;
  std::array<std::int32_t, kTokens> handles{};
  for (auto _ : state) {
    std::int32_t count = 0;
    if (TavroFindAll(handles.data(), &count) != 0 || count != kTokens) std::abort();
    benchmark::DoNotOptimize(handles.data());
  }
}

// What TavroWaitPresence does each period: one walk of the paths, nothing opened.
void PresencePoll32(benchmark::State& state) {
  Bench bench;
  std::uint32_t seen = 0;
  if (TavroWaitPresence(0, 0, &seen) != 0) std::abort();
  for (auto _ : state) {
    std::uint32_t current = 0;
    if (TavroWaitPresence(seen, 0, &current) != 1) std::abort();
  }
}

BENCHMARK(ListPresent32);
BENCHMARK(FindAll32);
BENCHMARK(PresencePoll32);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunBenchmarks(&argc, argv, reporter)) return 1;
  reporter.PrintRatio("ListPresent32", "FindAll32");
  reporter.PrintRatio("PresencePoll32", "FindAll32");
  return 0;
}
