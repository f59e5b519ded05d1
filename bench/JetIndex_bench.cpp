// Equality lookups through the indexes of the Orders table of the benchmark
// databases (the OrderID primary key and the ByCustomer text index), beside
// a full scan of the same table; and a walk over every index that reports how
// far the heap grows while it runs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "BenchSupport.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetTable.h"

namespace {

using namespace ostrix;

using ostrix::bench::LargeFixture;

TJetIndex* IndexNamed(TJetTable& table, const std::string& name) {
  for (auto& index : table.Indexes)
    if (index->Name == name) return index.get();
  return nullptr;
}

// Every value of one column, in an order of their own.
std::vector<Variant> ColumnValues(TJetTable& table, const char* column, bool distinct) {
  std::vector<Variant> values;
  std::set<std::string> seen;
  auto scan = TJetCursor::CreateScan(&table);
  TJetColumn* c = table.GetColumnByName(column);
  while (scan->MoveToNextRow()) {
    std::unique_ptr<TJetValue> v = scan->GetCurrentColumnValue(c);
    if (v->IsNull() || (distinct && !seen.insert(v->AsString()).second)) continue;
    values.push_back(v->Value);
  }
  std::shuffle(values.begin(), values.end(), std::mt19937(42));
  return values;
}

// One lookup: the first row of the key and every further row with it, each
// row read whole.
void Lookup(benchmark::State& state, const char* file, const char* indexName, const char* column, uint8_t type,
            bool distinct) {
  TJetDatabase db;
  db.Open(LargeFixture(file), true, false);
  TJetTable* table = db.GetTable("Orders");
  TJetIndex* index = IndexNamed(*table, indexName);
  if (index == nullptr) {
    state.SkipWithError("index not found");
    return;
  }
  std::vector<Variant> keys = ColumnValues(*table, column, distinct);
  TJetIndexCursor cursor(table, index);
  int64_t lookups = 0, rows = 0;
  size_t next = 0;
  for (auto _ : state) {
    TJetColumnSet pattern;
    pattern.AddValue(column, TJetValue(type, keys[next], jsoEqual));
    next = (next + 1) % keys.size();
    for (bool ok = cursor.FindFirstRowByPattern(&pattern); ok; ok = cursor.FindNextRow(&pattern)) {
      std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(nullptr);
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    ++lookups;
  }
  ostrix::bench::SetRate(state, "lookups/s", lookups);
  ostrix::bench::SetRate(state, "rows/s", rows);
}

// The same equality condition met by a full scan of the table.
void ScanLookup(benchmark::State& state, const char* file) {
  TJetDatabase db;
  db.Open(LargeFixture(file), true, false);
  TJetTable* table = db.GetTable("Orders");
  std::vector<Variant> keys = ColumnValues(*table, "OrderID", false);
  auto cursor = TJetCursor::CreateScan(table);
  int64_t lookups = 0, rows = 0;
  size_t next = 0;
  for (auto _ : state) {
    TJetColumnSet pattern;
    pattern.AddValue("OrderID", TJetValue(jdtLongInteger, keys[next], jsoEqual));
    next = (next + 1) % keys.size();
    for (bool ok = cursor->FindFirstRowByPattern(&pattern); ok; ok = cursor->FindNextRow(&pattern)) {
      std::unique_ptr<TJetRow> row = cursor->GetCurrentRowValues(nullptr);
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    ++lookups;
  }
  ostrix::bench::SetRate(state, "lookups/s", lookups);
  ostrix::bench::SetRate(state, "rows/s", rows);
}

// Heap bytes in use (arena and mapped blocks).
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Walks every entry of every index of every user table of both benchmark
// databases, reading each entry's row whole, with a page cache budget of
// range(0) KiB (-1: the default), and reports the largest growth of the heap
// over what it held before the walk of each file began, and the most the
// page cache held.
void BM_WalkEveryIndex(benchmark::State& state) {
  size_t peak = 0;
  int64_t cachePeak = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    for (const char* file : {"orders50k_v2000.mdb", "orders50k_v2010.accdb"}) {
      TJetDatabase db;
      if (state.range(0) >= 0) db.SetPageCacheBudget(state.range(0) * 1024);
      db.Open(LargeFixture(file), true, false);
      std::vector<TJetTable*> tables;
      for (const TJetCatalogObject& o : db.GetCatalogObjects())
        if (o.Type == JetObjectTable && !o.IsSystem()) tables.push_back(db.GetTable(o.Name));
      TJetPageCache& cache = db.GetPageChannel().PageCache();
      cache.ResetPeak();
      const size_t before = HeapInUse();
      for (TJetTable* table : tables) {
        for (const auto& index : table->Indexes) {
          TJetIndexCursor cursor(table, index.get());
          int64_t n = 0;
          for (bool ok = cursor.FindFirstRowByPattern(nullptr); ok; ok = cursor.FindNextRow(nullptr)) {
            std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(nullptr);
            benchmark::DoNotOptimize(row);
            if (++n % 64 == 0) peak = std::max(peak, HeapInUse() - std::min(before, HeapInUse()));
          }
          entries += n;
        }
      }
      peak = std::max(peak, HeapInUse() - std::min(before, HeapInUse()));
      cachePeak = std::max(cachePeak, cache.PeakBytes());
    }
  }
  ostrix::bench::SetRate(state, "entries/s", entries);
  state.counters["peak heap growth"] = benchmark::Counter(static_cast<double>(peak), benchmark::Counter::kDefaults,
                                                          benchmark::Counter::kIs1024);
  state.counters["cache peak"] = benchmark::Counter(static_cast<double>(cachePeak), benchmark::Counter::kDefaults,
                                                    benchmark::Counter::kIs1024);
}

void BM_OrderIdLookupJet4(benchmark::State& s) { Lookup(s, "orders50k_v2000.mdb", "PrimaryKey", "OrderID", jdtLongInteger, false); }
void BM_OrderIdLookupAce14(benchmark::State& s) { Lookup(s, "orders50k_v2010.accdb", "PrimaryKey", "OrderID", jdtLongInteger, false); }
void BM_CustomerLookupJet4(benchmark::State& s) { Lookup(s, "orders50k_v2000.mdb", "ByCustomer", "Customer", jdtShortText, true); }
void BM_CustomerLookupAce14(benchmark::State& s) { Lookup(s, "orders50k_v2010.accdb", "ByCustomer", "Customer", jdtShortText, true); }
void BM_OrderIdScanLookupJet4(benchmark::State& s) { ScanLookup(s, "orders50k_v2000.mdb"); }
void BM_OrderIdScanLookupAce14(benchmark::State& s) { ScanLookup(s, "orders50k_v2010.accdb"); }

}  // namespace

BENCHMARK(BM_OrderIdLookupJet4);
BENCHMARK(BM_OrderIdLookupAce14);
BENCHMARK(BM_CustomerLookupJet4);
BENCHMARK(BM_CustomerLookupAce14);
BENCHMARK(BM_OrderIdScanLookupJet4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderIdScanLookupAce14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(-1)->Arg(1024)->Arg(0);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
