// SPDX-License-Identifier: BSD-2-Clause
// A console reporter that remembers each benchmark's CPU time per iteration, so a run can
// end with ratios of ours to the reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its single run.
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = true;
        times_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const std::string& ours, const std::string& reference) const {
    const auto a = times_.find(ours);
    const auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("ratio %s / %s = %.2f\n", ours.c_str(), reference.c_str(), a->second / b->second);
  }

  // CPU time per iteration in nanoseconds, or a negative value when the benchmark did not run.
  double TimeOf(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

// Runs the benchmarks the command line selects through `reporter`, standard output flushed so
// that what is printed next follows the table. False on an argument the library does not know.
inline bool RunBenchmarks(int* argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  return true;
}
