// A saved query that joins three tables on number keys (the Orders table of
// the ACE 14 benchmark database, joined with itself on OrderID, each side
// limited to the first N orders so that each table holds N rows), run as the
// translator writes it, and as it was written before the join conditions
// were typed: with the file's collation on the key, which no index took then
// (the virtual table now takes any collation on a number column), and with
// terms no index takes, the plan that text had: nested scans. The translated
// join grows with N, the nested scans with N squared.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "BenchSupport.h"
#include "framework/CRProps.h"
#include "platform/Exceptions.h"
#include "provider/AccessQueryTranslator.h"
#include "provider/JetVirtualConnection.h"

namespace {

using namespace ostrix;

using ostrix::bench::LargeFixture;

TJetVirtualConnection& Connection() {
  static TJetVirtualConnection* connection = nullptr;  // live until the process ends
  if (connection == nullptr) {
    TObjectPtr<TJetVirtualConnection> made = CreateObject<TJetVirtualConnection>();
    made->SetProp(prDatabase, Variant(LargeFixture("orders50k_v2010.accdb")));
    made->SetProp(prReadOnly, Variant(true));
    made->Connect(std::string());
    // A statement through the connection's command makes the virtual tables.
    TObjectPtr<TCRCommand> command = made->GetCommandClass().Create();
    command->SetConnection(made.get());
    command->SetSQL("SELECT 1");
    command->Execute();
    connection = made.release();
  }
  return *connection;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

enum class JoinText {
  Translated,
  // With the COLLATE the translator used to write on each ON term (which
  // the virtual table now takes on a number column).
  Collated,
  // With "+ 0" on each key: no index takes a term, as none took the
  // collated ones before, so that SQLite joins by nested scans.
  Unindexed
};

// Runs the join of the first n orders.
void JoinOrders(benchmark::State& state, JoinText form) {
  TJetVirtualConnection& connection = Connection();
  const std::string n = std::to_string(state.range(0));
  const TAccessQueryTranslation t = connection.TranslateAccessSQL(
      "SELECT A.OrderID, C.Customer FROM (Orders AS A INNER JOIN Orders AS B ON A.OrderID = B.OrderID) "
      "INNER JOIN Orders AS C ON B.OrderID = C.OrderID WHERE A.OrderID <= " + n + " AND B.OrderID <= " + n +
      " AND C.OrderID <= " + n);
  if (!t.Error.empty()) throw Exception(t.Error);
  std::string sql = "SELECT count(*) FROM (" + t.SQL + ")";
  if (form != JoinText::Translated) {
    const std::string added = form == JoinText::Collated ? " COLLATE " + connection.TextCollation() : " + 0";
    for (const char* table : {"A", "B", "C"}) {
      const std::string key = AccessQueryIdentifier(table) + "." + AccessQueryIdentifier("OrderID");
      sql = Replace(sql, key + " = ", key + added + " = ");
      if (form == JoinText::Unindexed) sql = Replace(sql, "= " + key + ")", "= " + key + added + ")");
    }
    if (sql.find(added) == std::string::npos) throw Exception("the join text changed: " + sql);
  }
  sqlite3* db = connection.Handle();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw Exception(sqlite3_errmsg(db));
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int64(stmt, 0) != state.range(0))
      throw Exception("wrong row count: " + sql);
    sqlite3_finalize(stmt);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_SavedQueryJoinOnNumbers(benchmark::State& state) { JoinOrders(state, JoinText::Translated); }
void BM_SavedQueryJoinOnNumbersCollated(benchmark::State& state) { JoinOrders(state, JoinText::Collated); }
void BM_SavedQueryJoinOnNumbersUnindexed(benchmark::State& state) { JoinOrders(state, JoinText::Unindexed); }

}  // namespace

BENCHMARK(BM_SavedQueryJoinOnNumbers)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedQueryJoinOnNumbersCollated)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedQueryJoinOnNumbersUnindexed)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
