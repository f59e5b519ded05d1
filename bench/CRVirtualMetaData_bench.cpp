// Catalog name patterns: a name as long as Access allows (64 characters)
// and a 150-character text against patterns of many '%' that never match,
// the case a backtracking matcher spends minutes on.
#include <benchmark/benchmark.h>

#include <string>

#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryMetaData.h"

namespace {

using namespace ostrix;

void BM_PatternManyWildcards(benchmark::State& state) {
  const std::string name(static_cast<size_t>(state.range(0)), 'a');
  const std::string pattern = std::string(static_cast<size_t>(state.range(1)), '%') + "b";
  for (auto _ : state) benchmark::DoNotOptimize(TCRVirtualMetaData::MatchesPattern(name, pattern));
}
BENCHMARK(BM_PatternManyWildcards)->Args({64, 8})->Args({150, 5})->Args({255, 64});

}  // namespace

BENCHMARK_MAIN();
