// SPDX-License-Identifier: BSD-2-Clause
// One command's full exchange through the simulated machine with the software token on the
// other side, beside the token's own share of that work. What remains is the library's cost
// per command (with the simulated machine's report queues), set against a real HID link.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "exchange/command.h"
#include "protocol/token_commands.h"
#include "operations/operations.h"
#include "machine/sim_machine.h"
#include "ratio_reporter.h"
#include "token/software_token.h"
#include "transport/handle_table.h"

namespace {

// A real full-speed HID link moves one 530-byte report each way in about 9 ms.
constexpr double kHidLinkNsPerCommand = 2 * 9e6;

struct Bench {
  tavro::sim::Machine machine;
  std::shared_ptr<tavro::sim::SoftwareToken> token = tavro::sim::SoftwareToken::CreateInMemory(7);
  tavro::DeviceHandle handle = 0;

  Bench() {
    machine.AddDevice(tavro::kTokenIds[0].vendor, tavro::kTokenIds[0].product, token);
    if (tavro::OpenDevices(tavro::kTokenFilter) != 1) std::abort();
    handle = tavro::HandleAt(0);
    if (tavro::KeyHandshake(handle) != 0) std::abort();
  }

  // The identity read: no input, 32 bytes out.
  void ReadIdentity() {
    std::array<std::uint8_t, 32> raw{};
    tavro::CommandRecord record = tavro::MakeCommand(tavro::kCmdReadIdentity);
    record.output = raw.data();
    record.outputLength = static_cast<std::uint16_t>(raw.size());
    if (tavro::SendWithDeviceTag(record, handle) != 0) std::abort();
    benchmark::DoNotOptimize(raw.data());
  }
};

void FullCommandExchange(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) bench.ReadIdentity();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The token's part alone: decipher the same request, run it, encipher the answer.
void TokenSideOnly(benchmark::State& state) {
  Bench bench;
  bench.ReadIdentity();
  const tavro::sim::Frame request = bench.token->LastWireRequest();
  for (auto _ : state) {
    tavro::sim::Frame answer = bench.token->Process(request);
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(FullCommandExchange);
BENCHMARK(TokenSideOnly);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!RunBenchmarks(&argc, argv, reporter)) return 1;
  const double full = reporter.TimeOf("FullCommandExchange");
  const double token = reporter.TimeOf("TokenSideOnly");
  if (full > 0 && token > 0) {
    const double library = full - token;
    std::printf("commands per second (library and token on one CPU): %.0f\n", 1e9 / full);
    std::printf("library's share of the CPU time per command: %.1f%% (%.1f us of %.1f us)\n",
                100.0 * library / full, library / 1e3, full / 1e3);
    std::printf("library's cost against a real HID link (~18 ms per command): %.3f%%\n",
                100.0 * library / kHidLinkNsPerCommand);
  }
  benchmark::Shutdown();
  return 0;
}
