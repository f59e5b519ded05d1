// Full scan of the Orders table of the benchmark databases: every row, every
// column decoded.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchSupport.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetTable.h"

namespace {

using ostrix::bench::LargeFixture;

void ScanOrders(benchmark::State& state, const char* file) {
  using namespace ostrix;
  // The file is opened and the table looked up before the timed loop, so an iteration measures the
  // scan alone.
  TJetDatabase db;
  db.Open(LargeFixture(file), true, false);
  TJetTable* table = db.GetTable("Orders");
  int64_t rows = 0;
  for (auto _ : state) {
    // Each pass makes its own cursor and so covers the table from the start, while rows adds up
    // over the passes for the rate.
    auto cursor = TJetCursor::CreateScan(table);
    while (cursor->MoveToNextRow()) {
      std::unique_ptr<TJetRow> row = cursor->GetCurrentRowValues(nullptr);
      // Stops the optimizer from dropping a row that nothing else uses.
      benchmark::DoNotOptimize(row);
      ++rows;
    }
  }
  ostrix::bench::SetRate(state, "rows/s", rows);
}

void BM_ScanOrdersJet4(benchmark::State& state) { ScanOrders(state, "orders50k_v2000.mdb"); }
void BM_ScanOrdersAce14(benchmark::State& state) { ScanOrders(state, "orders50k_v2010.accdb"); }

}  // namespace

BENCHMARK(BM_ScanOrdersJet4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOrdersAce14)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
