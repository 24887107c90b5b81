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
  const double list = reporter.TimeOf("ListPresent32");
  const double find = reporter.TimeOf("FindAll32");
  const double poll = reporter.TimeOf("PresencePoll32");
  if (list > 0 && find > 0 && poll > 0) {
    std::printf("CPU per call: listing %.1f us, discovery %.1f us, presence poll %.1f us\n",
                list / 1e3, find / 1e3, poll / 1e3);
    std::printf("listing / discovery = %.4f; presence poll / discovery = %.4f\n", list / find,
                poll / find);
    // Four polls a second while a thread waits.
    std::printf("presence polling of 32 tokens: %.3f%% of one core\n", 4 * poll / 1e9 * 100);
  }
  return 0;
}
