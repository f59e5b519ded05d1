// What every benchmark program shares: where the large databases are, rate
// counters, and the start-up and shut-down around the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "python/StartUp.h"

namespace ostrix::bench {

// A file of the large fixture set; OSTRIX_FIXTURES names another fixture
// folder than the one the build was configured with.
inline std::string LargeFixture(const char* name) {
  const char* dir = std::getenv("OSTRIX_FIXTURES");
  return std::string(dir ? dir : OSTRIX_FIXTURES_DIR) + "/large/" + name;
}

// Reports COUNT events as a rate per second under NAME.
inline void SetRate(benchmark::State& state, const char* name, int64_t count) {
  state.counters[name] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

// Runs the registered benchmarks between the library's start-up and shut-down.
inline int RunBenchmarks(int argc, char** argv) {
  StartUp();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutDown();
  return 0;
}

}  // namespace ostrix::bench
