// Row inserts into the Orders table of the benchmark databases, every index
// kept: many rows in one transaction, and rows each committed on its own.
// Each run works on a fresh copy of the file. The counter "rollback %" is the
// share of the time that the commits spent on the rollback file (reading the
// original pages, writing and syncing it, invalidating it), timed step by
// step through the commit hook: the time without it is what a commit that
// wrote the pages in place, with no rollback file, would take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "BenchSupport.h"
#include "jet/JetDatabase.h"
#include "jet/JetTable.h"

namespace {

using namespace ostrix;

using ostrix::bench::LargeFixture;

std::string FreshCopy(const char* name) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ostrix-insert-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / name;
  fs::copy_file(LargeFixture(name), target, fs::copy_options::overwrite_existing);
  return target.string();
}

// The values of row I (OrderID is numbered by the table).
void FillOrder(TJetTable& table, TJetColumnSet& values, int64_t i) {
  static const char* regions[] = {"North", "South", "Zürich", "Île-de-France", "East"};
  auto set = [&](const char* name, TJetValue value) { values.SetValue(table.GetColumnByName(name)->ValueIndex, std::move(value)); };
  set("OrderID", TJetValue());
  set("Customer", TJetValue(jdtShortText, Variant("Customer " + std::to_string(i % 5000))));
  set("Region", TJetValue(jdtShortText, Variant(std::string(regions[i % 5]))));
  set("Quantity", TJetValue(jdtInteger, Variant(static_cast<int32_t>(i % 100))));
  set("Price", TJetValue(jdtDouble, Variant(1.5 + static_cast<double>(i % 1000))));
  set("Amount", TJetValue(jdtDouble, Variant(12.25 * static_cast<double>(i % 77))));
  set("OrderDate", TJetValue(jdtDouble, Variant(40000.0 + static_cast<double>(i % 3000))));
  set("Shipped", TJetValue(jdtYesNo, Variant(i % 2 == 0)));
  set("Notes", i % 10 == 0 ? TJetValue(jdtLongText, Variant(std::string(200 + i % 300, 'n'))) : TJetValue());
}

// The time of every commit step, by whether it serves the rollback file.
class TCommitClock {
public:
  using TClock = std::chrono::steady_clock;
  void Step(TJetCommitStep step) {
    Close(TClock::now());
    open_ = true;
    rollback_ = step == TJetCommitStep::RollbackWrite || step == TJetCommitStep::RollbackSync ||
                step == TJetCommitStep::FolderSync || step == TJetCommitStep::RollbackDelete;
  }
  // The commit returned: its last step ends now.
  void CommitEnded() { Close(TClock::now()); }
  // Steps outside the timed work (closing the file deletes the rollback file).
  void Forget() { open_ = false; }
  double RollbackSeconds() const { return rollbackSeconds_; }

private:
  void Close(TClock::time_point now) {
    if (open_ && rollback_) rollbackSeconds_ += std::chrono::duration<double>(now - started_).count();
    open_ = false;
    started_ = now;
  }
  TClock::time_point started_;
  bool open_ = false;
  bool rollback_ = false;
  double rollbackSeconds_ = 0;
};

std::unique_ptr<TJetColumnSet> NewValues(TJetTable& table) {
  auto values = std::make_unique<TJetColumnSet>();
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) values->Add(table.Columns->GetItem(i)->Name);
  return values;
}

void InsertOrders(benchmark::State& state, const char* file, bool oneTransaction) {
  const int64_t count = state.range(0);
  int64_t rows = 0;
  int64_t pages = 0;
  int64_t writes = 0;
  TCommitClock clock;
  const auto begun = TCommitClock::TClock::now();
  double paused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto pause = TCommitClock::TClock::now();
    std::string path = FreshCopy(file);
    TJetDatabase db;
    db.OnCommitIo = [&](TJetCommitStep step) { clock.Step(step); };
    db.Open(path, false, true);
    TJetTable* table = db.GetTable("Orders");
    auto values = NewValues(*table);
    paused += std::chrono::duration<double>(TCommitClock::TClock::now() - pause).count();
    state.ResumeTiming();
    if (oneTransaction) db.StartTransaction(true);
    // Every page write to the journal moves its change counter.
    const uint64_t changes = db.GetPageChannel().Journal().ChangeCount();
    for (int64_t i = 0; i < count; ++i) {
      FillOrder(*table, *values, i);
      TJetRowId id;
      table->AddRow(id, *values);
      clock.CommitEnded();
    }
    if (oneTransaction) {
      writes += static_cast<int64_t>(db.GetPageChannel().Journal().ChangeCount() - changes);
      pages += db.GetPageChannel().Journal().Count();
      db.Commit();
      clock.CommitEnded();
    }
    rows += count;
    state.PauseTiming();
    const auto pauseEnd = TCommitClock::TClock::now();
    db.Close();
    clock.Forget();
    std::filesystem::remove(path);
    paused += std::chrono::duration<double>(TCommitClock::TClock::now() - pauseEnd).count();
    state.ResumeTiming();
  }
  const double total = std::chrono::duration<double>(TCommitClock::TClock::now() - begun).count() - paused;
  state.counters["rollback %"] = total > 0 ? 100.0 * clock.RollbackSeconds() / total : 0.0;
  ostrix::bench::SetRate(state, "rows/s", rows);
  if (oneTransaction) {
    // Distinct pages the transaction wrote, and page writes, per row.
    state.counters["pages/row"] = static_cast<double>(pages) / static_cast<double>(rows);
    state.counters["writes/row"] = static_cast<double>(writes) / static_cast<double>(rows);
  }
}

void BM_InsertOrdersOneTransactionJet4(benchmark::State& state) { InsertOrders(state, "orders50k_v2000.mdb", true); }
void BM_InsertOrdersOneTransactionAce14(benchmark::State& state) { InsertOrders(state, "orders50k_v2010.accdb", true); }
void BM_InsertOrdersAutocommitJet4(benchmark::State& state) { InsertOrders(state, "orders50k_v2000.mdb", false); }
void BM_InsertOrdersAutocommitAce14(benchmark::State& state) { InsertOrders(state, "orders50k_v2010.accdb", false); }

}  // namespace

BENCHMARK(BM_InsertOrdersOneTransactionJet4)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertOrdersOneTransactionAce14)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertOrdersAutocommitJet4)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertOrdersAutocommitAce14)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
