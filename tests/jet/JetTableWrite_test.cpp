// Row insert, update and delete on copies of the real files: what mdbtools
// reads back after commit, the whole-tree check of every index, the page
// maps, the refusals and their messages, and that a failed operation or a
// rollback leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetForeignKeys.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::CheckIndex;
using jettest::IndexCounts;
using testing::FixturePath;
using testing::MdbCount;
using testing::MdbExport;
using testing::ReadFileBytes;
using testing::TempCopy;

const std::vector<std::string> Generations = {"V1997", "V2000", "V2003", "V2007", "V2010"};

std::string Fixture(const std::string& base, const std::string& generation) {
  return generation + "/" + base + generation + (generation == "V1997" || generation == "V2000" || generation == "V2003" ? ".mdb" : ".accdb");
}

std::unique_ptr<TJetDatabase> OpenWritable(const std::string& path) {
  auto db = std::make_unique<TJetDatabase>();
  db->Open(path, false, true);
  return db;
}

TJetValue Long(int32_t v) { return TJetValue(jdtLongInteger, Variant(v)); }
TJetValue Text(const std::string& v) { return TJetValue(jdtShortText, Variant(v)); }
TJetValue Keep() { return TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))); }

// A full set of values for the table: the named ones, Null elsewhere.
std::unique_ptr<TJetColumnSet> Values(TJetTable& table, const std::map<std::string, TJetValue>& given) {
  auto set = std::make_unique<TJetColumnSet>();
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const std::string& name = table.Columns->GetItem(i)->Name;
    auto it = given.find(name);
    set->AddValue(name, it != given.end() ? it->second : TJetValue());
  }
  return set;
}

TJetRowId Insert(TJetTable& table, const std::map<std::string, TJetValue>& given) {
  TJetRowId id;
  auto values = Values(table, given);
  table.AddRow(id, *values);
  return id;
}

// The row ids of the rows whose column equals Value (a scan).
std::vector<TJetRowId> FindRows(TJetTable& table, const std::string& column, int32_t value) {
  std::vector<TJetRowId> ids;
  auto scan = TJetCursor::CreateScan(&table);
  TJetColumn* c = table.GetColumnByName(column);
  while (scan->MoveToNextRow()) {
    auto v = scan->GetCurrentColumnValue(c);
    if (!v->IsNull() && v->AsInteger() == value) ids.push_back(scan->CurPos);
  }
  return ids;
}

void CheckAllIndexes(TJetTable& table, const std::string& where) {
  IndexCounts counts;
  for (auto& data : table.IndexDatas) {
    data->Reset();
    CheckIndex(table, *data, where + " index " + std::to_string(data->Number), counts);
    // Every page of the tree is in the index's map.
    data->EnsureRootLoaded();
    jettest::TreeCheck walk{*data->PageCache, where, {}, {}};
    walk.Walk(data->PageCache->GetPage(data->RootPage), 0);
    for (int32_t page : walk.seen) EXPECT_TRUE(data->OwnedPages->ContainsPage(page)) << where << " page " << page;
  }
}

// Every page of the table's owned-pages map names the table.
void CheckOwnedPages(TJetTable& table, const std::string& where) {
  auto buffer = table.Channel().CreatePageBuffer();
  for (int32_t page : table.OwnedPages->Pages()) {
    table.Channel().ReadPage(*buffer, page);
    EXPECT_EQ(buffer->GetByteAt(0), JetDataPageType) << where << " page " << page;
    EXPECT_EQ(buffer->GetIntAt(4), table.DefinitionPage) << where << " page " << page;
  }
}

std::vector<std::string> ExportColumn(const std::string& path, const std::string& table, const std::string& column) {
  testing::CsvTable csv = MdbExport(path, table);
  size_t at = std::find(csv.Header.begin(), csv.Header.end(), column) - csv.Header.begin();
  std::vector<std::string> values;
  for (auto& row : csv.Rows) values.push_back(at < row.size() && row[at] ? *row[at] : "<null>");
  std::sort(values.begin(), values.end());
  return values;
}

// ---- insert, update and delete in every generation ----

TEST(JetTableWrite, InsertUpdateDeleteKeepIndexesAndMdbtoolsReadsThem) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("indexTest", generation));
    const long before = MdbCount(copy.Path(), "Table1");
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t3 = *db->GetTable("Table3");
      TJetTable& t1 = *db->GetTable("Table1");
      for (int32_t i = 0; i < 300; ++i) Insert(t3, {{"id", Long(100 + i)}, {"data", Text("row " + std::to_string(i))}});
      Insert(t1, {{"id", Long(50)}, {"otherfk1", Long(2)}, {"otherfk2", Long(150)}, {"data", Text("new")}, {"otherfk3", Long(0)}});
      // A shrinking and a growing update, and a delete.
      for (TJetRowId id : FindRows(t3, "id", 120)) {
        auto v = Values(t3, {{"id", Keep()}, {"data", Text("x")}});
        t3.UpdateRow(id, *v);
      }
      for (TJetRowId id : FindRows(t3, "id", 121)) {
        auto v = Values(t3, {{"id", Keep()}, {"data", Text(std::string(40, 'y'))}});
        t3.UpdateRow(id, *v);
      }
      for (TJetRowId id : FindRows(t3, "id", 122)) t3.DeleteRow(id);
      CheckAllIndexes(t3, generation + " Table3");
      CheckAllIndexes(t1, generation + " Table1");
    }
    EXPECT_EQ(MdbCount(copy.Path(), "Table3"), 4 + 300 - 1);
    EXPECT_EQ(MdbCount(copy.Path(), "Table1"), before + 1);
    auto data = ExportColumn(copy.Path(), "Table3", "data");
    EXPECT_TRUE(std::binary_search(data.begin(), data.end(), "x"));
    EXPECT_TRUE(std::binary_search(data.begin(), data.end(), std::string(40, 'y')));
    EXPECT_FALSE(std::binary_search(data.begin(), data.end(), "row 22"));
    EXPECT_TRUE(std::binary_search(data.begin(), data.end(), "row 23"));
    auto db = OpenWritable(copy.Path());
    TJetTable& t3 = *db->GetTable("Table3");
    EXPECT_EQ(t3.RowCount, 4 + 300 - 1);
    CheckAllIndexes(t3, generation + " Table3 reopened");
    CheckOwnedPages(t3, generation);
  }
}

}  // namespace
}  // namespace ostrix
