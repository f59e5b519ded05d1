// Connecting to a file with many saved queries: the Jet virtual connection's
// Connect and Disconnect (opening the file, reading every saved query,
// registering the tables, making a view of every select and union query) on
// copies of the queryTest fixtures grown to 40 and to 700 saved queries. The
// counter "ms/query" is the connect time (processor time: connecting is one
// thread) divided by the number of queries, best ("_min") of five
// repetitions; the target is that at 700 queries within 1.5 times that at 40.
//
// The grown files are made once per run by the engine's own row writer: the
// fixture's saved queries (all of them, or only its select and union
// queries) are copied again and again under new ids and new names, each with
// its MSysObjects row and its MSysQueries rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "framework/CRProps.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "provider/JetVirtualConnection.h"

namespace {

using namespace ostrix;

const char* const kFixtures[] = {"V2003/queryTestV2003.mdb", "V2010/queryTestV2010.accdb"};

// Every row of TABLE with all its columns, in scan order.
std::vector<std::unique_ptr<TJetRow>> AllRows(TJetTable& table) {
  std::vector<std::unique_ptr<TJetRow>> rows;
  auto cursor = TJetCursor::CreateScan(&table);
  while (cursor->MoveToNextRow()) rows.push_back(cursor->GetCurrentRowValues(nullptr));
  return rows;
}

// ROW written again into TABLE, with the values of CHANGED in place of its own.
void AddCopy(TJetTable& table, TJetRow& row, const std::map<std::string, TJetValue>& changed) {
  TJetColumnSet values;
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const std::string& name = table.Columns->GetItem(i)->Name;
    const auto it = changed.find(name);
    values.AddValue(name, it != changed.end() ? it->second : *row.FindValue(name));
  }
  TJetRowId at;
  table.AddRow(at, values);
}

// A copy of FIXTURE holding COUNT saved queries.
std::string GrownFile(const std::string& fixture, int count, bool viewsOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ostrix-connect-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path target = dir / (fs::path(fixture).stem().string() + "-" + std::to_string(count) +
                                 (viewsOnly ? "v" : "") + fs::path(fixture).extension().string());
  fs::copy_file(ostrix::bench::FixturesDir() + "/" + fixture, target, fs::copy_options::overwrite_existing);

  TJetDatabase db;
  db.Open(target.string(), false, true);
  TJetTable& catalog = *db.Catalog;
  TJetTable& queries = *db.QueriesTable;
  int32_t nextId = 0;
  std::vector<std::unique_ptr<TJetRow>> objects;  // catalog rows of the queries to copy
  for (std::unique_ptr<TJetRow>& row : AllRows(catalog)) {
    nextId = std::max(nextId, row->GetAsInteger("Id"));
    if (row->GetAsInteger("Type") != JetObjectQuery || row->GetAsInteger("ParentId") != db.TablesParentId) continue;
    const int32_t type = row->GetAsInteger("Flags") & 0xF0;
    if (viewsOnly && type != JetSelectQueryType && type != JetUnionQueryType) continue;
    objects.push_back(std::move(row));
  }
  std::vector<std::unique_ptr<TJetRow>> queryRows = AllRows(queries);
  int have = static_cast<int>(db.GetQueries().size());
  if (objects.empty() || have > count) throw std::runtime_error("cannot grow " + fixture);

  db.StartTransaction(true);
  for (int round = 1; have < count; ++round) {
    for (const auto& object : objects) {
      if (have >= count) break;
      const int32_t id = ++nextId;
      const int32_t from = object->GetAsInteger("Id");
      AddCopy(catalog, *object,
              {{"Id", TJetValue(jdtLongInteger, Variant(id))},
               {"Name", TJetValue(jdtShortText, Variant(object->GetAsString("Name") + " " + std::to_string(round)))}});
      for (const auto& row : queryRows)
        if (row->GetAsInteger("ObjectId") == from) AddCopy(queries, *row, {{"ObjectId", TJetValue(jdtLongInteger, Variant(id))}});
      ++have;
    }
  }
  db.Commit();
  db.Close();
  return target.string();
}

const std::string& File(int fixture, int count, bool viewsOnly) {
  static std::map<std::tuple<int, int, bool>, std::string> made;
  std::string& path = made[{fixture, count, viewsOnly}];
  if (path.empty()) path = GrownFile(kFixtures[fixture], count, viewsOnly);
  return path;
}

// Args: fixture (index into kFixtures), saved queries, only select and union
// queries copied (1) or every kind (0).
void BM_ConnectManyQueries(benchmark::State& state) {
  const std::string& path = File(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  size_t queries = 0;
  for (auto _ : state) {
    TObjectPtr<TJetVirtualConnection> connection = CreateObject<TJetVirtualConnection>();
    connection->SetProp(prDatabase, Variant(path));
    connection->SetProp(prReadOnly, Variant(true));
    connection->Connect(std::string());
    queries = connection->Database->GetQueries().size();
    connection->Disconnect();
  }
  state.SetLabel(kFixtures[state.range(0)]);
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["ms/query"] = benchmark::Counter(static_cast<double>(queries) / 1000.0,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConnectManyQueries)
    ->ArgsProduct({{0, 1}, {40, 700}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  const int status = ostrix::bench::RunBenchmarks(argc, argv);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("ostrix-connect-bench-" + std::to_string(::getpid())),
                              ec);
  return status;
}
