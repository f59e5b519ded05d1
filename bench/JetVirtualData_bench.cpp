// The Orders table of the benchmark databases as a virtual table of an
// in-memory SQLite database: SELECT * with every field of every row read,
// and prepared lookups by OrderID with a new id each time.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "jet/JetDatabase.h"
#include "jet/JetSortKeys.h"
#include "platform/Exceptions.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualData.h"
#include "sqlengine/SQLiteModule.h"

namespace {

using namespace ostrix;

// Number of orders expected in each file. Scans are checked against it, and lookups draw their ids
// from 1 up to it.
constexpr int kOrders = 50000;

using ostrix::bench::LargeFixture;

// A file opened read-only with its Orders table registered on an in-memory
// SQLite database.
struct OrdersDatabase {
  explicit OrdersDatabase(const char* file) : host(api) {
    jet.Open(LargeFixture(file), true, false);
    api.Direct = true;
    LoadClientLibrary(api);
    api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite keeps collations per connection, so this new handle needs its own registration of the
    // text collation for each sort table, and of the date collation, before statements use them.
    for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
      RegisterJetTextCollation(api.Handle, table);
    RegisterJetDateCollation(api.Handle);
    module = CreateObject<TSQLiteModule>(host, "LiteModule");
    module->RegisterModule();
    TObjectPtr<TVirtualData> data = CreateObject<TJetVirtualData>(&jet, "Orders");
    // The raw pointer is taken before data is moved into the virtual table below, because
    // afterwards data no longer holds the object. LookupOrders needs it for the RowsRead counter.
    source = static_cast<TJetVirtualData*>(data.get());
    module->AddTable(TJetVirtualTable::Class.Create(module.get(), "", "Orders", std::move(data)));
    // Preparing only compiles the statement; the table comes into being at the single step.
    sqlite3_stmt* create = Prepare(CreateVirtualTableSQL("", "Orders", "LiteModule"));
    api.sqlite3_step(create);
    api.sqlite3_finalize(create);
  }
  // The body runs before the members are destroyed, so SQLite closes while the module, host and
  // api it may still call are alive.
  ~OrdersDatabase() { api.sqlite3_close(api.Handle); }

  // The caller owns the returned statement and must finalize it. SQL that does not compile throws
  // with SQLite's own message.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (api.sqlite3_prepare_v2(api.Handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw Exception(api.GetErrorMessage());
    return stmt;
  }

  // Member order matters: host takes api in its constructor, so api must come first, and module is
  // released before jet, whose address was given to the table's data.
  TJetDatabase jet;
  TSQLite3API api;
  DirectModuleHost host;
  TObjectPtr<TSQLiteModule> module;
  TJetVirtualData* source = nullptr;
};

// Every field of the current row, read as its own kind.
void ReadRow(TSQLite3API& api, sqlite3_stmt* stmt, int columns) {
  for (int i = 0; i < columns; ++i) {
    // The type is asked before the value is read, since a converting read would make the type
    // meaningless. Reading by that type avoids conversions, and NULL falls to the default with
    // nothing to read.
    switch (api.sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: benchmark::DoNotOptimize(api.sqlite3_column_int64(stmt, i)); break;
      case SQLITE_FLOAT: benchmark::DoNotOptimize(api.sqlite3_column_double(stmt, i)); break;
      case SQLITE_TEXT: benchmark::DoNotOptimize(api.sqlite3_column_text(stmt, i)); break;
      case SQLITE_BLOB: benchmark::DoNotOptimize(api.sqlite3_column_blob(stmt, i)); break;
      default: break;
    }
  }
}

// One database per file for the whole run, so that each measurement finds
// the pages cached as a connection's later statements do.
OrdersDatabase& Database(const char* file) {
  static std::map<std::string, OrdersDatabase*> open;  // live until the process ends
  // A new file name gets a null entry, and the reference lets the next line fill it in place. If
  // the constructor throws, the entry stays null and the next call tries again.
  OrdersDatabase*& db = open[file];
  if (db == nullptr) db = new OrdersDatabase(file);
  return *db;
}

void ScanOrders(benchmark::State& state, const char* file) {
  OrdersDatabase& db = Database(file);
  sqlite3_stmt* stmt = db.Prepare("SELECT * FROM Orders");
  const int columns = db.api.sqlite3_column_count(stmt);
  int64_t rows = 0;
  for (auto _ : state) {
    int64_t seen = 0;
    while (db.api.sqlite3_step(stmt) == SQLITE_ROW) {
      ReadRow(db.api, stmt, columns);
      ++seen;
    }
    // Rewinds the statement so that the next iteration runs it again without a new prepare.
    db.api.sqlite3_reset(stmt);
    if (seen != kOrders) state.SkipWithError("wrong row count");
    rows += seen;
  }
  db.api.sqlite3_finalize(stmt);
  ostrix::bench::SetRate(state, "rows/s", rows);
}

void LookupOrders(benchmark::State& state, const char* file) {
  OrdersDatabase& db = Database(file);
  sqlite3_stmt* stmt = db.Prepare("SELECT * FROM Orders WHERE OrderID = ?");
  const int columns = db.api.sqlite3_column_count(stmt);
  // The fixed seed repeats the same sequence of ids on every call, so runs stay comparable.
  std::mt19937 random(11);
  std::uniform_int_distribution<int64_t> ids(1, kOrders);
  // The counter belongs to the shared database and keeps its value between calls, so it is cleared
  // to count only the lookups below.
  db.source->RowsRead = 0;
  int64_t lookups = 0;
  for (auto _ : state) {
    const int64_t id = ids(random);
    db.api.sqlite3_bind_int64(stmt, 1, id);
    int found = 0;
    while (db.api.sqlite3_step(stmt) == SQLITE_ROW) {
      ReadRow(db.api, stmt, columns);
      // Only a row carrying the wanted id in column 0 counts, so a wrong row leaves found at 0 and
      // is reported.
      if (db.api.sqlite3_column_int64(stmt, 0) == id) ++found;
    }
    db.api.sqlite3_reset(stmt);
    if (found != 1) state.SkipWithError("lookup did not find its row");
    ++lookups;
  }
  db.api.sqlite3_finalize(stmt);
  // Shows that the id condition reached the source: 1,000 lookups must leave RowsRead at 1,000,
  // whereas filtering a full scan would read 50,000 rows for each.
  if (db.source->RowsRead != lookups) state.SkipWithError("a lookup read more than its row");
  ostrix::bench::SetRate(state, "lookups/s", lookups);
}

// Equality on an indexed text column: the orders of one customer.
void LookupCustomers(benchmark::State& state, const char* file) {
  OrdersDatabase& db = Database(file);
  std::vector<std::string> customers;
  // The unary plus keeps SQLite from using the Customer terms with an index, so this list comes
  // from a plain scan. Nulls are left out because column_text returns a null pointer for them,
  // which a std::string cannot be built from.
  sqlite3_stmt* names = db.Prepare("SELECT DISTINCT +Customer FROM Orders WHERE +Customer IS NOT NULL");
  while (db.api.sqlite3_step(names) == SQLITE_ROW)
    customers.emplace_back(reinterpret_cast<const char*>(db.api.sqlite3_column_text(names, 0)));
  db.api.sqlite3_finalize(names);
  // An empty list must stop here: customers.size() - 1 would wrap round to the largest size_t and
  // pick would index outside the vector.
  if (customers.empty()) {
    state.SkipWithError("no customers");
    return;
  }
  sqlite3_stmt* stmt = db.Prepare("SELECT * FROM Orders WHERE Customer = ?");
  const int columns = db.api.sqlite3_column_count(stmt);
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, customers.size() - 1);
  int64_t lookups = 0;
  for (auto _ : state) {
    const std::string& customer = customers[pick(random)];
    // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because customers
    // does not change during the loop and outlives the statement.
    db.api.sqlite3_bind_text(stmt, 1, customer.data(), static_cast<int>(customer.size()), SQLITE_STATIC);
    int found = 0;
    while (db.api.sqlite3_step(stmt) == SQLITE_ROW) {
      ReadRow(db.api, stmt, columns);
      ++found;
    }
    db.api.sqlite3_reset(stmt);
    // Customers differ in their number of orders, so only an empty result can be called wrong.
    if (found == 0) state.SkipWithError("lookup did not find its rows");
    ++lookups;
  }
  db.api.sqlite3_finalize(stmt);
  ostrix::bench::SetRate(state, "lookups/s", lookups);
}

void BM_SelectAllOrdersJet4(benchmark::State& state) { ScanOrders(state, "orders50k_v2000.mdb"); }
void BM_SelectAllOrdersAce14(benchmark::State& state) { ScanOrders(state, "orders50k_v2010.accdb"); }
void BM_LookupOrderJet4(benchmark::State& state) { LookupOrders(state, "orders50k_v2000.mdb"); }
void BM_LookupOrderAce14(benchmark::State& state) { LookupOrders(state, "orders50k_v2010.accdb"); }
void BM_LookupCustomerJet4(benchmark::State& state) { LookupCustomers(state, "orders50k_v2000.mdb"); }
void BM_LookupCustomerAce14(benchmark::State& state) { LookupCustomers(state, "orders50k_v2010.accdb"); }

}  // namespace

BENCHMARK(BM_SelectAllOrdersJet4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllOrdersAce14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupOrderJet4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupOrderAce14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupCustomerJet4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupCustomerAce14)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
