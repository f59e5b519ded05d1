// What every benchmark program shares: where the large databases are, rate
// counters, and the start-up and shut-down around the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "python/StartUp.h"

namespace ostrix::bench {

// The fixture folder: OSTRIX_FIXTURES names another one than the one the
// build was configured with.
inline std::string FixturesDir() {
  const char* dir = std::getenv("OSTRIX_FIXTURES");
  return (dir && *dir) ? dir : OSTRIX_FIXTURES_DIR;
}

// A file of the large fixture set.
inline std::string LargeFixture(const char* name) { return FixturesDir() + "/large/" + name; }

// Reports COUNT events as a rate per second under NAME.
inline void SetRate(benchmark::State& state, const char* name, int64_t count) {
  state.counters[name] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

// Runs the registered benchmarks between the library's start-up and shut-down.
inline int RunBenchmarks(int argc, char** argv) {
  std::error_code ec;
  if (!std::filesystem::is_directory(FixturesDir(), ec)) {
    std::fprintf(stderr, "fixture folder not found: %s (set OSTRIX_FIXTURES to the folder of the Access test databases)\n",
                 FixturesDir().c_str());
    return 1;
  }
  StartUp();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutDown();
  return 0;
}

}  // namespace ostrix::bench
