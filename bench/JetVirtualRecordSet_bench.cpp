// The Orders table of the benchmark databases read through the Jet virtual
// connection's record set, as the Python cursor reads it: SELECT * opened
// with every row fetched and every field of every row read through the
// dataset; a prepared lookup by OrderID with a new id for each opening; and
// the ten latest orders (ORDER BY OrderDate DESC LIMIT 10, which walks the
// date index backwards instead of sorting every row).
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "framework/CRProps.h"
#include "provider/JetVirtualConnection.h"

namespace {

using namespace ostrix;

constexpr int kOrders = 50000;

using ostrix::bench::LargeFixture;

// One connection per file for the whole run, so that each measurement finds
// the pages cached as a connection's later statements do.
TJetVirtualConnection& Connection(const char* file) {
  static std::map<std::string, TJetVirtualConnection*> open;  // live until the process ends
  TJetVirtualConnection*& connection = open[file];
  if (connection == nullptr) {
    TObjectPtr<TJetVirtualConnection> made = CreateObject<TJetVirtualConnection>();
    made->SetProp(prDatabase, Variant(LargeFixture(file)));
    made->SetProp(prReadOnly, Variant(true));
    made->Connect(std::string());
    connection = made.release();
  }
  return *connection;
}

TObjectPtr<TCRRecordSet> RecordSet(TJetVirtualConnection& connection, const std::string& sql, bool fetchAll) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  rs->SetProp(prFetchAll, Variant(fetchAll));
  rs->SetSQL(sql);
  return rs;
}

// Reads every field of every record; returns the number of records.
int64_t ReadAll(TCRRecordSet& rs, TDataHelper& helper, Variant& value) {
  const int fields = rs.Fields->Count();
  int64_t rows = 0;
  rs.SetToBegin();
  while (helper.NextRecord()) {
    for (int i = 1; i <= fields; ++i) {
      helper.GetFieldValue(i, value);
      benchmark::DoNotOptimize(value);
    }
    ++rows;
  }
  return rows;
}

// Opens the query and reads every field of its Expected rows, again and
// again. fetchAll: every row is fetched at open (the Python cursor's
// setting); otherwise blocks are fetched as the reading reaches them.
void ScanOrders(benchmark::State& state, const char* file, bool fetchAll, const char* sql = "SELECT * FROM Orders",
                int64_t expected = kOrders) {
  TJetVirtualConnection& connection = Connection(file);
  TObjectPtr<TCRRecordSet> rs = RecordSet(connection, sql, fetchAll);
  int64_t rows = 0;
  Variant value;
  for (auto _ : state) {
    rs->Open();
    int64_t seen;
    {
      TDataHelper helper(rs.get());
      helper.AllocBuffer();
      seen = ReadAll(*rs, helper, value);
    }
    rs->Close();
    if (seen != expected) state.SkipWithError("wrong row count");
    rows += seen;
  }
  ostrix::bench::SetRate(state, "rows/s", rows);
}

void LookupOrders(benchmark::State& state, const char* file) {
  TJetVirtualConnection& connection = Connection(file);
  TObjectPtr<TCRRecordSet> rs = RecordSet(connection, "SELECT * FROM Orders WHERE OrderID = :id", true);
  TParamDesc* id = rs->Command->Params.GetItem(0);
  id->SetDataType(dtInteger);
  rs->Prepare();
  auto* source = dynamic_cast<TJetVirtualData*>(connection.FindRegisteredTable("", "Orders")->Data.get());
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> ids(1, kOrders);
  source->RowsRead = 0;
  int64_t lookups = 0;
  Variant value;
  for (auto _ : state) {
    const int32_t wanted = ids(random);
    id->SetValue(Variant(wanted));
    rs->Open();
    int64_t found;
    {
      TDataHelper helper(rs.get());
      helper.AllocBuffer();
      found = ReadAll(*rs, helper, value);
      rs->SetToBegin();
      helper.NextRecord();
      helper.GetFieldValue(1, value);
    }
    rs->Close();
    if (found != 1 || value.AsInteger() != wanted) state.SkipWithError("lookup did not find its row");
    ++lookups;
  }
  rs->UnPrepare();
  if (source->RowsRead != lookups) state.SkipWithError("a lookup read more than its row");
  if (source->LastSearchIndex == nullptr || !source->LastSearchIndex->IsPrimaryKey())
    state.SkipWithError("the lookup did not go through the primary key");
  ostrix::bench::SetRate(state, "lookups/s", lookups);
}

void BM_RecordSetSelectAllOrdersJet4(benchmark::State& state) { ScanOrders(state, "orders50k_v2000.mdb", true); }
void BM_RecordSetSelectAllOrdersAce14(benchmark::State& state) { ScanOrders(state, "orders50k_v2010.accdb", true); }
void BM_RecordSetSelectAllOrdersByBlocksAce14(benchmark::State& state) {
  ScanOrders(state, "orders50k_v2010.accdb", false);
}
void BM_RecordSetLookupOrderJet4(benchmark::State& state) { LookupOrders(state, "orders50k_v2000.mdb"); }
void BM_RecordSetLookupOrderAce14(benchmark::State& state) { LookupOrders(state, "orders50k_v2010.accdb"); }
void BM_RecordSetLatestOrdersAce14(benchmark::State& state) {
  ScanOrders(state, "orders50k_v2010.accdb", true, "SELECT * FROM Orders ORDER BY OrderDate DESC LIMIT 10", 10);
}

}  // namespace

BENCHMARK(BM_RecordSetSelectAllOrdersJet4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetSelectAllOrdersAce14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetSelectAllOrdersByBlocksAce14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSetLookupOrderJet4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordSetLookupOrderAce14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordSetLatestOrdersAce14)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
