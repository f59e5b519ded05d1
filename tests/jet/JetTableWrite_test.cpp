// Row insert, update and delete on copies of the real files: what mdbtools
// reads back after commit, the whole-tree check of every index, the page
// maps, the refusals and their messages, and that a failed operation or a
// rollback leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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
#include "platform/Bcd.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::CheckAllIndexes;
using jettest::CheckIndex;
using jettest::ErrorOf;
using jettest::Insert;
using jettest::Values;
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

// The first row the Customer index finds under Customer; none when the
// table has no such index or the index holds no such key.
std::optional<TJetRowId> FirstByCustomer(TJetTable& table, const std::string& customer) {
  TJetIndex* byCustomer = table.FindIndexByColumns({"Customer"}, 0);
  if (byCustomer == nullptr) return std::nullopt;
  TJetIndexCursor cursor(&table, byCustomer);
  TJetColumnSet pattern;
  pattern.AddValue("Customer", TJetValue(jdtShortText, Variant(customer), jsoEqual));
  if (!cursor.FindFirstRowByPattern(&pattern)) return std::nullopt;
  return cursor.CurPos;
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

// One test per generation, so that ctest's entries share the long ones.
class JetTableWriteGeneration : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Generations, JetTableWriteGeneration, ::testing::ValuesIn(Generations),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(JetTableWriteGeneration, InsertUpdateDeleteKeepIndexesAndMdbtoolsReadsThem) {
  const std::string& generation = GetParam();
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


// ---- failures leave nothing behind ----

template <typename F>
std::string ConstraintOf(F&& f) {
  try {
    f();
  } catch (const EJetConstraintError& e) {
    return e.what();
  } catch (const EJetError& e) {
    return std::string("EJetError: ") + e.what();
  }
  return "";
}

TEST(JetTableWrite, FailedOperationInAutocommitLeavesTheFileAsItWas) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    const std::string fixture = Fixture("indexTest", generation);
    TempCopy copy(fixture);
    const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t1 = *db->GetTable("Table1");
      TJetTable& t3 = *db->GetTable("Table3");
      EXPECT_EQ(ConstraintOf([&] { Insert(t3, {{"id", Long(12)}, {"data", Text("dup")}}); }),
                "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 12)");
      EXPECT_EQ(ConstraintOf([&] { Insert(t1, {{"id", Long(70)}, {"otherfk1", Long(99)}, {"otherfk2", Long(10)}}); }),
                "Adding a row violates constraint \"Table2Table1\": the row of table \"Table1\" refers to no row of "
                "table \"Table2\" (\"otherfk1\" = 99)");
      // The cascade to Table1 runs before the key of Table3 collides.
      std::vector<TJetRowId> row11 = FindRows(t3, "id", 11);
      ASSERT_EQ(row11.size(), 1u);
      EXPECT_EQ(ConstraintOf([&] {
                  auto v = Values(t3, {{"id", Long(13)}, {"data", Keep()}});
                  t3.UpdateRow(row11[0], *v);
                }),
                "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 13)");
      EXPECT_EQ(FindRows(t1, "otherfk2", 11).size(), 2u);
      EXPECT_EQ(ConstraintOf([&] { t3.DeleteRow(row11[0]); }),
                "Deleting the row violates constraint \"Table3Table1\": the row of table \"Table3\" is referred to by "
                "rows of table \"Table1\" (\"id\" = 11)");
      std::vector<TJetRowId> row1 = FindRows(*db->GetTable("Table2"), "id", 1);
      ASSERT_EQ(row1.size(), 1u);
      EXPECT_EQ(ConstraintOf([&] {
                  auto v = Values(*db->GetTable("Table2"), {{"id", Long(7)}, {"data", Keep()}});
                  db->GetTable("Table2")->UpdateRow(row1[0], *v);
                }),
                "Updating the row violates constraint \"Table2Table1\": the row of table \"Table2\" is referred to by "
                "rows of table \"Table1\" (\"id\" = 1)");
      CheckAllIndexes(t3, generation + " Table3");
    }
    EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
  }
}

// Version 3 stores text in the file's code page (1252 here): a text that
// only its normal form C fits is stored in that form, and its index entry is
// the key of the stored text; one that does not fit at all is refused and
// nothing is written.
TEST(JetTableWrite, Version3TextIsStoredExactlyOrRefused) {
  // Table11 has an index on its text column data.
  TempCopy copy("V1997/testIndexCodesV1997.mdb");
  const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t11 = *db->GetTable("Table11");
    EXPECT_EQ(ErrorOf([&] { Insert(t11, {{"id", Long(5000)}, {"data", Text("\xD0\x96uk")}}); }),
              "Column \"data\" (Short Text) cannot store the text '\xD0\x96uk': The character U+0416 in column "
              "\"data\" cannot be stored: code page 1252 has no form for it");
    std::vector<TJetRowId> row48 = FindRows(t11, "id", 48);
    ASSERT_EQ(row48.size(), 1u);
    // q with a dot above has no composed form.
    EXPECT_EQ(ErrorOf([&] {
                auto v = Values(t11, {{"id", Keep()}, {"data", Text("q\xCC\x87")}});
                t11.UpdateRow(row48[0], *v);
              }),
              "Column \"data\" (Short Text) cannot store the text 'q\xCC\x87': The character U+0307 in column "
              "\"data\" cannot be stored: code page 1252 has no form for it");
  }
  EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t11 = *db->GetTable("Table11");
    Insert(t11, {{"id", Long(5000)}, {"data", Text("Cafe\xCC\x81")}});
    std::vector<TJetRowId> row48 = FindRows(t11, "id", 48);
    ASSERT_EQ(row48.size(), 1u);
    auto v = Values(t11, {{"id", Keep()}, {"data", Text("n\xCC\x83o")}});
    t11.UpdateRow(row48[0], *v);
    CheckAllIndexes(t11, "V1997 Table11");
  }
  const std::vector<std::string> data = ExportColumn(copy.Path(), "Table11", "data");
  EXPECT_EQ(std::count(data.begin(), data.end(), "Caf\xC3\xA9"), 1);
  EXPECT_EQ(std::count(data.begin(), data.end(), "\xC3\xB1o"), 1);
}

// A guard beside the key test of the 97 order: the entry the engine writes
// for Northwind's supplier "Plutzer Lebensmittelgroßmärkte AG" holds the key
// Access 97 stores for it (ß counted as two base letters before ä's mark),
// and a lookup through the index finds the row.
TEST(JetTableWrite, Version3KeyOfSharpSBeforeAMarkIsAccesss) {
  TempCopy copy("V1997/testIndexCodesV1997.mdb");
  auto db = OpenWritable(copy.Path());
  TJetTable& t11 = *db->GetTable("Table11");
  const std::string text = "Plutzer Lebensmittelgro\xC3\x9Fm\xC3\xA4rkte AG";
  const TJetRowId rowId = Insert(t11, {{"id", Long(5001)}, {"data", Text(text)}});
  TJetIndex* index = t11.FindIndexByColumns({"data"}, 0);
  ASSERT_NE(index, nullptr);
  const TBytes access = {0x7F, 0x73, 0x6D, 0x78, 0x77, 0x7E, 0x66, 0x75, 0x11, 0x6D, 0x66, 0x61, 0x66, 0x70,
                         0x76, 0x6F, 0x6A, 0x77, 0x77, 0x66, 0x6D, 0x68, 0x75, 0x72, 0x76, 0x76, 0x6F, 0x60,
                         0x75, 0x6C, 0x77, 0x66, 0x11, 0x60, 0x68, 0x02, 0x22, 0x22, 0x22, 0x22, 0x22, 0x60};
  const TJetEntryPosition at = index->IndexData->FindPosition(TJetEntry(access, rowId));
  EXPECT_FALSE(at.Between);
  TJetIndexCursor cursor(&t11, index);
  TJetColumnSet pattern;
  pattern.AddValue("data", TJetValue(jdtShortText, Variant(text), jsoEqual));
  ASSERT_TRUE(cursor.FindFirstRowByPattern(&pattern));
  EXPECT_TRUE(cursor.CurrentRowId().Equals(rowId));
}

// The statements of a transaction, with or without a failing one among them.
void RunStatements(const std::string& path, bool withFailure) {
  auto db = OpenWritable(path);
  TJetTable& t1 = *db->GetTable("Table1");
  TJetTable& t3 = *db->GetTable("Table3");
  db->StartTransaction(true);
  for (int32_t i = 0; i < 150; ++i) Insert(t3, {{"id", Long(1000 + i)}, {"data", Text(std::string(30, 'a') + std::to_string(i))}});
  if (withFailure) {
    std::vector<TJetRowId> row11 = FindRows(t3, "id", 11);
    ASSERT_EQ(row11.size(), 1u);
    // Cascades to Table1, then collides with the key of row 13.
    EXPECT_EQ(ConstraintOf([&] {
                auto v = Values(t3, {{"id", Long(13)}, {"data", Keep()}});
                t3.UpdateRow(row11[0], *v);
              }),
              "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 13)");
    // Many pages and a split before the collision.
    EXPECT_EQ(ConstraintOf([&] {
                for (int32_t i = 0; i < 400; ++i)
                  Insert(t3, {{"id", Long(5000 + i)}, {"data", Text(std::string(40, 'b') + std::to_string(i))}});
                Insert(t3, {{"id", Long(1000)}, {"data", Text("dup")}});
              }),
              "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 1000)");
    // The 400 rows did go in: they were statements of their own.
    for (int32_t i = 0; i < 400; ++i) {
      std::vector<TJetRowId> ids = FindRows(t3, "id", 5000 + i);
      ASSERT_EQ(ids.size(), 1u);
      t3.DeleteRow(ids[0]);
    }
  }
  for (int32_t i = 0; i < 150; ++i) Insert(t1, {{"id", Long(2000 + i)}, {"otherfk2", Long(1000 + i)}, {"data", Text("t1")}});
  db->Commit();
}

TEST(JetTableWrite, FailedStatementInATransactionLeavesTheOthers) {
  for (const std::string& generation : {std::string("V2000"), std::string("V2010")}) {
    SCOPED_TRACE(generation);
    const std::string fixture = Fixture("indexTest", generation);
    TempCopy with(fixture), without(fixture);
    RunStatements(with.Path(), true);
    RunStatements(without.Path(), false);
    EXPECT_EQ(MdbCount(with.Path(), "Table1"), MdbCount(without.Path(), "Table1"));
    EXPECT_EQ(ExportColumn(with.Path(), "Table3", "data"), ExportColumn(without.Path(), "Table3", "data"));
    EXPECT_EQ(ExportColumn(with.Path(), "Table1", "otherfk2"), ExportColumn(without.Path(), "Table1", "otherfk2"));
    auto db = OpenWritable(with.Path());
    CheckAllIndexes(*db->GetTable("Table3"), generation + " Table3");
    CheckAllIndexes(*db->GetTable("Table1"), generation + " Table1");
  }
}

TEST(JetTableWrite, RollbackAfterNewPagesSplitsAndLongValuesLeavesTheFileAsItWas) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("test2", generation));
    const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable("MSP_PROJECTS");
      const int32_t autoNumber = t.AutoNumber;
      const int32_t rows = t.RowCount;
      db->StartTransaction(true);
      TJetColumn* memo = t.Columns->FindByType(jdtLongText);
      ASSERT_NE(memo, nullptr);
      for (int32_t i = 0; i < 300; ++i) {
        std::map<std::string, TJetValue> v{{"PROJ_ID", Long(1000 + i)}, {"PROJ_NAME", Text(std::string(20, 'q'))}};
        // Distinct values in the columns of unique indexes.
        for (auto& data : t.IndexDatas)
          for (auto& d : data->Columns)
            v[d.Column->Name] = d.Column->TypeCode == jdtShortText ? Text("u" + std::to_string(i)) : Long(1000 + i);
        v[memo->Name] = TJetValue(jdtLongText, Variant(std::string(i % 3 == 0 ? 9000 : 300, 'm')));
        Insert(t, v);
      }
      EXPECT_EQ(t.RowCount, rows + 300);
      db->Rollback();
      EXPECT_EQ(t.RowCount, rows);
      EXPECT_EQ(t.AutoNumber, autoNumber);
      // The table goes on after the rollback.
      db->StartTransaction(true);
      Insert(t, {{"PROJ_ID", Long(5000)}, {"PROJ_NAME", Text("after")}});
      db->Rollback();
    }
    EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
  }
}

// ---- values of every kind ----

std::string Repeat(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

TJetValue Bytes(size_t count) {
  Variant v;
  CreateVariantArray(v, {0, static_cast<int32_t>(count) - 1}, varByte);
  auto* p = static_cast<uint8_t*>(v.MutableArray()->Data());
  for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(i * 7);
  return TJetValue(jdtOLEObject, std::move(v));
}

TEST(JetTableWrite, LongValuesTextsAndMovedRowsReadBack) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("test2", generation));
    const long before = MdbCount(copy.Path(), "MSP_PROJECTS");
    const std::string inlineMemo = "short memo";
    const std::string pageMemo = Repeat("memo page ", 100);
    const std::string chainMemo = Repeat("chained memo text ", 600);
    const std::string name = generation == "V1997" ? "Projekt Gr\xc3\xbc\x6e" : "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb5\xd0\xba\xd1\x82 \xe2\x82\xac";
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable("MSP_PROJECTS");
      std::map<std::string, TJetValue> v{{"PROJ_ID", Long(7001)}, {"PROJ_NAME", Text(name)},
                                         {"PROJ_PROP_AUTHOR", TJetValue(jdtLongText, Variant(inlineMemo))},
                                         {"PROJ_PROP_CATEGORY", TJetValue(jdtLongText, Variant(pageMemo))},
                                         {"PROJ_PROP_COMPANY", TJetValue(jdtLongText, Variant(chainMemo))},
                                         {"RESERVED_BINARY_DATA", Bytes(5000)}};
      for (auto& data : t.IndexDatas)
        for (auto& d : data->Columns)
          if (!v.count(d.Column->Name)) v[d.Column->Name] = d.Column->TypeCode == jdtShortText ? Text("k7001") : Long(7001);
      TJetRowId id = Insert(t, v);
      // Grows twice: the row moves, then moves again; the header row keeps
      // its place and its index entries.
      for (const std::string& longer : {Repeat("x", 100), Repeat("y", 200)}) {
        auto u = Values(t, {});
        for (int32_t i = 0; i < u->GetCount(); ++i) u->SetValue(i, Keep());
        u->SetValueByName("PROJ_NAME", Text(longer));
        t.UpdateRow(id, *u);
        auto check = t.CreateRowState();
        EXPECT_EQ(t.GetRowValues(*check, id, nullptr)->FindValue("PROJ_NAME")->AsString(), longer);
      }
      auto state = t.CreateRowState();
      LocateRow(*state, id);
      EXPECT_EQ(state->RowStatus, rsOverflow);
      // The header row keeps only the pointer to the row's new place: the
      // rest of its slot is zeroed, so no byte of the row as it was stays.
      {
        const TJetFormat& f = db->GetFormat();
        TJetByteBuffer page(f.PageSize);
        db->GetPageChannel().ReadPage(page, id.Page);
        int32_t start = 0, end = 0;
        GetRowBounds(f, page, id.Page, id.Row, start, end);
        ASSERT_GT(end - start, 4);
        for (int32_t i = start + 4; i < end; ++i) EXPECT_EQ(page.GetByteAt(i), 0) << "slot byte " << i - start;
      }
      CheckAllIndexes(t, generation);
    }
    EXPECT_EQ(MdbCount(copy.Path(), "MSP_PROJECTS"), before + 1);
    testing::CsvTable csv = MdbExport(copy.Path(), "MSP_PROJECTS");
    auto column = [&](const std::string& n) { return std::find(csv.Header.begin(), csv.Header.end(), n) - csv.Header.begin(); };
    bool found = false;
    for (auto& row : csv.Rows) {
      if (!row[column("PROJ_ID")] || *row[column("PROJ_ID")] != "7001") continue;
      found = true;
      EXPECT_EQ(row[column("PROJ_NAME")].value_or(""), Repeat("y", 200));
      EXPECT_EQ(row[column("PROJ_PROP_AUTHOR")].value_or(""), inlineMemo);
      EXPECT_EQ(row[column("PROJ_PROP_CATEGORY")].value_or(""), pageMemo);
      EXPECT_EQ(row[column("PROJ_PROP_COMPANY")].value_or(""), chainMemo);
    }
    EXPECT_TRUE(found);
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("MSP_PROJECTS");
    std::vector<TJetRowId> ids = FindRows(t, "PROJ_ID", 7001);
    ASSERT_EQ(ids.size(), 1u);
    auto state = t.CreateRowState();
    auto row = t.GetRowValues(*state, ids[0], nullptr);
    EXPECT_EQ(row->FindValue("PROJ_PROP_COMPANY")->AsString(), chainMemo);
    EXPECT_EQ(row->FindValue("PROJ_NAME")->AsString(), Repeat("y", 200));
    EXPECT_EQ(row->FindValue("RESERVED_BINARY_DATA")->AsBytes(), Bytes(5000).AsBytes());
    CheckOwnedPages(t, generation);
  }
}

TEST(JetTableWrite, RefusalsKeptValuesAndDeletedRows) {
  TempCopy copy(Fixture("indexTest", "V2010"));
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Table3");
  // Refusals give their messages and leave the counters alone.
  const int32_t rows = t.RowCount;
  EXPECT_EQ(ConstraintOf([&] { Insert(t, {{"id", Long(3000)}, {"data", Text(std::string(300, 'z'))}}); }),
            "EJetError: Column \"data\" (Short Text) cannot store the text '" + std::string(40, 'z') +
                "'... (300 characters): Text is wrong length. Max 50, min 0, got 300.");
  EXPECT_EQ(t.RowCount, rows);
  // Row ids of new rows are valid and the row reads back.
  TJetRowId id = Insert(t, {{"id", Long(3001)}, {"data", Text("ok")}});
  auto state = t.CreateRowState();
  EXPECT_EQ(t.GetRowValues(*state, id, nullptr)->FindValue("data")->AsString(), "ok");
  // Updating with every value kept writes nothing.
  const int32_t counter = t.ModificationCounter;
  auto keep = Values(t, {{"id", Keep()}, {"data", Keep()}});
  t.UpdateRow(id, *keep);
  EXPECT_EQ(t.ModificationCounter, counter);
  // Deleting twice is no error.
  t.DeleteRow(id);
  t.DeleteRow(id);
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(ErrorOf([&] {
              auto v = Values(t, {{"data", Text("x")}});
              t.UpdateRow(id, *v);
            }),
            "Row is deleted: {" + std::to_string(id.Page) + ":" + std::to_string(id.Row) + "}");
}

// A value of a kind no conversion reads as the column's (anything but bytes
// for an OLE Object column, bytes for a text or Yes/No column) is refused
// naming the column, inserted or updated, in every generation, and nothing
// is written.
TEST(JetTableWrite, ValueOfAKindTheColumnHasNoConversionForIsRefused) {
  struct TCase {
    std::string Table, Column;
    TJetValue Value;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"MSP_PROJECTS", "RESERVED_BINARY_DATA", Long(7),
       "Column \"RESERVED_BINARY_DATA\" (OLE Object) cannot store 7: the column takes only bytes"},
      {"MSP_PROJECTS", "RESERVED_BINARY_DATA", Text("abc"),
       "Column \"RESERVED_BINARY_DATA\" (OLE Object) cannot store the text 'abc': the column takes only bytes"},
      {"MSP_PROJECTS", "PROJ_PROP_AUTHOR", Bytes(2),
       "Column \"PROJ_PROP_AUTHOR\" (Long Text) cannot store 2 bytes: the column takes text, not bytes"},
      {"MSP_PROJECTS", "PROJ_NAME", Bytes(3),
       "Column \"PROJ_NAME\" (Short Text) cannot store 3 bytes: the column takes text, not bytes"},
      {"MSP_PROJECTS", "PROJ_IS_RES_POOL", Bytes(2),
       "Column \"PROJ_IS_RES_POOL\" (Yes/No) cannot store 2 bytes: the column takes a number or True or False, "
       "not bytes"},
  };
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("test2", generation));
    const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable("MSP_PROJECTS");
      const std::vector<TJetRowId> rows = FindRows(t, "PROJ_ID", 1);
      ASSERT_EQ(rows.size(), 1u);
      for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        EXPECT_EQ(ErrorOf([&] { Insert(t, {{"PROJ_ID", Long(5000)}, {c.Column, c.Value}}); }), c.Message);
        EXPECT_EQ(ErrorOf([&] {
                    auto v = Values(t, {{"PROJ_ID", Keep()}, {c.Column, c.Value}});
                    t.UpdateRow(rows[0], *v);
                  }),
                  c.Message);
      }
    }
    EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
  }
}

// An update leaves alone the entry of every index whose key keeps its bytes
// (a column in no index changed, or an index column given its own value
// again): no page of such an index is written and its distinct-key count
// stays; an index whose key changed moves the row's entry.
TEST(JetTableWrite, UpdateTouchesOnlyIndexesWhoseKeyChanged) {
  TempCopy copy("large/orders50k_v2010.accdb");
  std::set<int32_t> indexPages;
  std::vector<int32_t> counts;
  int32_t pageSize = 0;
  TJetRowId moved;
  const std::vector<unsigned char> before = ReadFileBytes(copy.Path());
  {
    // No room for changed index pages: each goes into the journal at the end
    // of its row.
    auto db = std::make_unique<TJetDatabase>();
    db->SetPageCacheBudget(0);
    db->Open(copy.Path(), false, true);
    TJetTable& t = *db->GetTable("Orders");
    pageSize = t.Format().PageSize;
    for (auto& data : t.IndexDatas) {
      counts.push_back(data->DistinctKeyCount);
      for (int32_t page : data->OwnedPages->Pages()) indexPages.insert(page);
    }
    ASSERT_EQ(counts.size(), 3u);
    std::vector<TJetRowId> ids;
    auto scan = TJetCursor::CreateScan(&t);
    while (ids.size() < 3000 && scan->MoveToNextRow()) ids.push_back(scan->CurPos);
    db->StartTransaction(true);
    for (size_t i = 0; i < ids.size(); ++i) {
      auto state = t.CreateRowState();
      auto stored = t.GetRowValues(*state, ids[i], nullptr);
      auto v = Values(t, {});
      for (int32_t c = 0; c < v->GetCount(); ++c) v->SetValue(c, Keep());
      v->SetValueByName("Price", TJetValue(jdtDouble, Variant(0.25 + static_cast<double>(i))));
      if (i % 3 == 0) v->SetValueByName("Customer", *stored->FindValue("Customer"));
      if (i % 5 == 0) v->SetValueByName("OrderDate", *stored->FindValue("OrderDate"));
      t.UpdateRow(ids[i], *v);
    }
    for (int32_t page : indexPages) EXPECT_FALSE(db->GetPageChannel().Journal().Contains(page)) << "page " << page;
    db->Commit();
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(t.IndexDatas[i]->DistinctKeyCount, counts[i]);
    // A key that changes moves the entry.
    moved = ids[7];
    auto v = Values(t, {});
    for (int32_t c = 0; c < v->GetCount(); ++c) v->SetValue(c, Keep());
    v->SetValueByName("Customer", Text("Customer moved"));
    t.UpdateRow(moved, *v);
  }
  const std::vector<unsigned char> after = ReadFileBytes(copy.Path());
  ASSERT_GE(after.size(), before.size());
  int32_t changed = 0;
  for (int32_t page : indexPages) {
    const size_t at = static_cast<size_t>(page) * static_cast<size_t>(pageSize);
    if (!std::equal(before.begin() + at, before.begin() + at + pageSize, after.begin() + at)) ++changed;
  }
  // Only the pages of the customer index that the moved entry left and
  // joined (and their parents) changed.
  EXPECT_GT(changed, 0);
  EXPECT_LE(changed, 6);
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Orders");
  auto state = t.CreateRowState();
  EXPECT_EQ(t.GetRowValues(*state, moved, nullptr)->FindValue("Customer")->AsString(), "Customer moved");
  const std::optional<TJetRowId> found = FirstByCustomer(t, "Customer moved");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Equals(moved));
  EXPECT_EQ(MdbCount(copy.Path(), "Orders"), t.RowCount);
}

// A stored value an update hands back unassigned is the column's own value,
// a Double that is no number too: a change of nothing else writes nothing,
// and a change of another column keeps its bytes and its index entries.
TEST(JetTableWrite, UnassignedNaNIsNoChange) {
  TempCopy copy("large/orders50k_v2010.accdb");
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Orders");
  auto scan = TJetCursor::CreateScan(&t);
  ASSERT_TRUE(scan->MoveToNextRow());
  const TJetRowId id = scan->CurPos;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  t.UpdateRow(id, *Values(t, {{"Price", TJetValue(jdtDouble, Variant(nan))}}, Keep()));
  const int32_t counter = t.ModificationCounter;
  t.UpdateRow(id, *Values(t, {}, Keep()));
  EXPECT_EQ(t.ModificationCounter, counter);
  t.UpdateRow(id, *Values(t, {{"Customer", Text("Customer of a NaN")}}, Keep()));
  EXPECT_NE(t.ModificationCounter, counter);
  auto state = t.CreateRowState();
  auto row = t.GetRowValues(*state, id, nullptr);
  EXPECT_TRUE(std::isnan(row->FindValue("Price")->AsDouble()));
  EXPECT_EQ(row->FindValue("Customer")->AsString(), "Customer of a NaN");
  const std::optional<TJetRowId> found = FirstByCustomer(t, "Customer of a NaN");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Equals(id));
  db->Commit();
}

// A node page read while its index is only read makes its tail entry when a
// search first needs it: a search inside the tree reads no tail page. A
// change made after such reads keeps every tail entry in step: rows added
// past the end of the primary key and of the customer index (through their
// tail pages) and amid the customers read back through every index, after
// the commit and reopened, and in mdbtools.
TEST(JetTableWrite, TailEntriesWaitForTheSearchThatNeedsThem) {
  TempCopy copy("large/orders50k_v2010.accdb");
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Orders");
  auto treeWithTail = [](TJetTable& table) {
    for (auto& data : table.IndexDatas) {
      data->EnsureRootLoaded();
      const TJetDataPage& root = *data->PageCache->Root;
      if (!root.IsLeaf() && root.HasChildTail()) return data.get();
    }
    return static_cast<TJetIndexData*>(nullptr);
  };
  TJetIndexData* data = treeWithTail(t);
  ASSERT_NE(data, nullptr);
  TJetIndexPageCache& cache = *data->PageCache;
  TJetDataPage& root = *cache.Root;
  const int32_t tail = root.ChildTailPage;
  EXPECT_TRUE(root.TailPending);
  EXPECT_FALSE(cache.IsCached(tail));
  EXPECT_NE(cache.FindLeafPage(JetFirstEntry)->PageNumber, tail);
  EXPECT_TRUE(root.TailPending);
  EXPECT_FALSE(cache.IsCached(tail));
  // Past every listed entry: the tail entry is made, the last entry of the
  // tail child.
  std::shared_ptr<TJetDataPage> last = cache.FindLeafPage(JetLastEntry);
  EXPECT_FALSE(root.TailPending);
  ASSERT_NE(root.ChildTailEntry, nullptr);
  std::shared_ptr<TJetDataPage> tailPage = cache.GetPage(tail);
  TJetEntryView tailLast;
  ASSERT_TRUE(tailPage->LastEntry(tailLast));
  EXPECT_TRUE(tailLast.ToEntry().Equals(*root.ChildTailEntry));
  if (tailPage->IsLeaf()) {
    EXPECT_EQ(last->PageNumber, tail);
  }

  db.reset();
  db = OpenWritable(copy.Path());
  TJetTable& u = *db->GetTable("Orders");
  const int64_t rows = u.RowCount;
  // Only read first: every root waits for its tail entry.
  for (auto& index : u.IndexDatas) {
    index->EnsureRootLoaded();
    index->PageCache->FindLeafPage(JetFirstEntry);
  }
  ASSERT_NE(treeWithTail(u), nullptr);
  EXPECT_TRUE(treeWithTail(u)->PageCache->Root->TailPending);
  db->StartTransaction(true);
  for (int i = 0; i < 3000; ++i) {
    const std::string customer = (i % 3 == 0 ? "Customer " : i % 3 == 1 ? "zz tail " : "Aa ") + std::to_string(i);
    Insert(u, {{"Customer", Text(customer)}});
  }
  db->Commit();
  CheckAllIndexes(u, "changed");
  db.reset();
  db = OpenWritable(copy.Path());
  CheckAllIndexes(*db->GetTable("Orders"), "reopened");
  EXPECT_EQ(MdbCount(copy.Path(), "Orders"), rows + 3000);
}

TEST(JetTableWrite, AutoNumbers) {
  TempCopy copy("large/orders50k_v2010.accdb");
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Orders");
  const int32_t start = t.AutoNumber;
  auto id = [&](TJetRowId rowId) {
    auto state = t.CreateRowState();
    return t.GetRowValues(*state, rowId, nullptr)->FindValue("OrderID")->AsInteger();
  };
  EXPECT_EQ(id(Insert(t, {{"Customer", Text("a")}})), start + 1);
  EXPECT_EQ(id(Insert(t, {{"OrderID", Keep()}, {"Customer", Text("b")}})), start + 2);
  EXPECT_EQ(id(Insert(t, {{"OrderID", Long(start + 100)}, {"Customer", Text("c")}})), start + 100);
  EXPECT_EQ(id(Insert(t, {{"Customer", Text("d")}})), start + 101);
  EXPECT_EQ(ErrorOf([&] { Insert(t, {{"OrderID", Long(0)}}); }),
            "Column \"OrderID\" (Long Integer) cannot store 0: Invalid auto number value 0");
  // A used number is refused by the primary key, and does not move the counter.
  EXPECT_EQ(ConstraintOf([&] { Insert(t, {{"OrderID", Long(start + 1)}}); }),
            "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Orders\" (\"OrderID\" = " +
                std::to_string(start + 1) + ")");
  EXPECT_EQ(t.AutoNumber, start + 101);
  db.reset();
  db = OpenWritable(copy.Path());
  EXPECT_EQ(db->GetTable("Orders")->AutoNumber, start + 101);
  EXPECT_EQ(MdbCount(copy.Path(), "Orders"), 50004);
}

// ---- relationships ----

std::vector<std::string> Rows(const std::string& path, const std::string& table) {
  testing::CsvTable csv = MdbExport(path, table);
  std::vector<std::string> rows;
  for (auto& row : csv.Rows) {
    std::string line;
    for (auto& field : row) line += (field ? *field : "<null>") + ",";
    rows.push_back(line);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(JetTableWrite, RelationshipsCascade) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy updated(Fixture("indexTest", generation));
    {
      // Table1 refers to Table2 and Table3; they refer to nothing.
      auto db = OpenWritable(updated.Path());
      ASSERT_EQ(db->GetTable("Table1")->GetRelationshipCount(), 2);
      EXPECT_EQ(db->GetTable("Table1")->GetRelationship(0)->OtherTable->Name.substr(0, 5), "Table");
      EXPECT_EQ(db->GetTable("Table2")->GetRelationshipCount(), 0);
    }
    // Cascading update: Table3 id 11 becomes 21, and so does the otherfk2 of
    // the Table1 rows that refer to it, nothing else.
    {
      auto db = OpenWritable(updated.Path());
      TJetTable& t3 = *db->GetTable("Table3");
      std::vector<TJetRowId> id11 = FindRows(t3, "id", 11);
      ASSERT_EQ(id11.size(), 1u);
      auto v = Values(t3, {{"id", Long(21)}, {"data", Keep()}});
      t3.UpdateRow(id11[0], *v);
      CheckAllIndexes(*db->GetTable("Table1"), generation + " Table1");
      CheckAllIndexes(t3, generation + " Table3");
    }
    EXPECT_EQ(Rows(updated.Path(), "Table1"), (std::vector<std::string>{"0,0,10,baz0,0,", "1,1,21,baz11,0,",
                                                                         "2,1,21,baz11-2,0,", "3,2,13,baz13,0,"}));
    EXPECT_EQ(Rows(updated.Path(), "Table3"), (std::vector<std::string>{"10,bar10,", "12,bar12,", "13,bar13,", "21,bar11,"}));
    // Cascading delete: Table2 id 1 takes Table1 rows 1 and 2 with it.
    TempCopy deleted(Fixture("indexTest", generation));
    {
      auto db = OpenWritable(deleted.Path());
      TJetTable& t2 = *db->GetTable("Table2");
      std::vector<TJetRowId> id1 = FindRows(t2, "id", 1);
      ASSERT_EQ(id1.size(), 1u);
      t2.DeleteRow(id1[0]);
      CheckAllIndexes(*db->GetTable("Table1"), generation + " Table1");
      CheckAllIndexes(t2, generation + " Table2");
    }
    EXPECT_EQ(Rows(deleted.Path(), "Table1"), (std::vector<std::string>{"0,0,10,baz0,0,", "3,2,13,baz13,0,"}));
    EXPECT_EQ(Rows(deleted.Path(), "Table2"), (std::vector<std::string>{"0,foo0,", "2,foo2,"}));
    EXPECT_EQ(MdbCount(deleted.Path(), "Table1"), 2);
  }
}

// The referenced side's logical-index block of a relationship: its cascade
// byte is patched to set-null.
void PatchToSetNull(const std::string& path, const std::string& referenced, const std::string& referencing) {
  int32_t page = 0, tdef = 0, pageSize = 0;
  {
    auto db = std::make_unique<TJetDatabase>();
    db->Open(path, true, false);
    page = db->GetTable(referenced)->DefinitionPage;
    tdef = db->GetTable(referencing)->DefinitionPage;
    pageSize = db->GetFormat().PageSize;
  }
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  const unsigned char* p = bytes.data() + static_cast<size_t>(page) * pageSize;
  int32_t found = -1;
  for (int32_t o = 5; o + 7 < pageSize; ++o) {
    int32_t v = p[o] | p[o + 1] << 8 | p[o + 2] << 16 | p[o + 3] << 24;
    if (v == tdef && p[o + 6] == JetForeignKeyIndexType && p[o - 5] == 1 && (p[o + 5] & 1) == 1) found = o;
  }
  ASSERT_GE(found, 0);
  jettest::PatchFile(path, static_cast<int64_t>(page) * pageSize + found + 5, {0x02});
}

TEST(JetTableWrite, RelationshipSetNull) {
  for (const std::string& generation : Generations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("indexTest", generation));
    PatchToSetNull(copy.Path(), "Table2", "Table1");
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t2 = *db->GetTable("Table2");
      std::vector<TJetRowId> id1 = FindRows(t2, "id", 1);
      ASSERT_EQ(id1.size(), 1u);
      t2.DeleteRow(id1[0]);
      CheckAllIndexes(*db->GetTable("Table1"), generation + " Table1");
    }
    EXPECT_EQ(Rows(copy.Path(), "Table1"), (std::vector<std::string>{"0,0,10,baz0,0,", "1,<null>,11,baz11,0,",
                                                                      "2,<null>,11,baz11-2,0,", "3,2,13,baz13,0,"}));
  }
}

// ---- growing tables and indexes ----

TEST(JetTableWrite, OwnedPagesMapTurnsReference) {
  for (const std::string& generation : {std::string("V2000"), std::string("V2003"), std::string("V2007"), std::string("V2010")}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("testPromotion", generation));
    const long before = MdbCount(copy.Path(), "jobDB1");
    // Six 255-character texts outside ASCII (not compressible).
    const std::string text = Repeat("\xd0\x96", 255);
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable("jobDB1");
      EXPECT_EQ(t.OwnedPages->MapType, 0);
      db->StartTransaction(true);
      for (int32_t i = 0; i < 1000; ++i)
        Insert(t, {{"ID", Long(100000 + i)}, {"MainNumber", Long(i)}, {"JobName", Text(text)}, {"PrevailingWage", Text(text)},
                   {"JobType", Text(text)}, {"Department", Text(text)}, {"PulledBy", Text(text)}, {"RequestBy", Text(text)}});
      db->Commit();
      EXPECT_EQ(t.OwnedPages->MapType, 1);
      CheckAllIndexes(t, generation);
      CheckOwnedPages(t, generation);
    }
    EXPECT_EQ(MdbCount(copy.Path(), "jobDB1"), before + 1000);
    auto names = ExportColumn(copy.Path(), "jobDB1", "JobName");
    EXPECT_EQ(std::count(names.begin(), names.end(), text), 1000);
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("jobDB1");
    EXPECT_EQ(t.OwnedPages->MapType, 1);
    CheckOwnedPages(t, generation + " reopened");
  }
}

TEST(JetTableWrite, LargeIndexGrowsAndShrinks) {
  for (const std::string& generation : {std::string("V2000"), std::string("V2010")}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("bigIndexTest", generation));
    const long before = MdbCount(copy.Path(), "Table1");
    std::mt19937 random(20);
    auto randomText = [&] {
      std::string s;
      const int length = 40 + static_cast<int>(random() % 200);
      for (int i = 0; i < length; ++i) s += static_cast<char>('a' + random() % 26);
      return s;
    };
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("Table1");
    std::vector<TJetRowId> ids;
    // Transactions of 500 rows (a commit reaches the disk).
    for (int32_t i = 0; i < 2000; ++i) {
      if (i % 500 == 0) db->StartTransaction(true);
      ids.push_back(Insert(t, {{"col1", i % 333 == 0 ? TJetValue() : Text(randomText())}, {"col2", Text(randomText())}}));
      if (i % 500 == 499) {
        db->Commit();
        CheckAllIndexes(t, generation + " growing " + std::to_string(i));
      }
    }
    db.reset();
    EXPECT_EQ(MdbCount(copy.Path(), "Table1"), before + 2000);
    db = OpenWritable(copy.Path());
    TJetTable& again = *db->GetTable("Table1");
    CheckAllIndexes(again, generation + " reopened");
    std::shuffle(ids.begin(), ids.end(), random);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i % 500 == 0) db->StartTransaction(true);
      again.DeleteRow(ids[i]);
      if (i % 500 == 499) {
        db->Commit();
        CheckAllIndexes(again, generation + " shrinking " + std::to_string(i));
      }
    }
    db.reset();
    EXPECT_EQ(MdbCount(copy.Path(), "Table1"), before);
  }
}

// A parent's entry for a leaf whose key lies above the leaf's last key (and
// below the next leaf's first), as Access may leave it: the node page, the
// entry's position, the leaf, and the rows of the leaf's last key.
struct LooseSeparator {
  TJetIndexData* Data = nullptr;
  std::shared_ptr<TJetDataPage> Node;
  int32_t Position = 0;
  int32_t Leaf = 0;
  std::vector<TJetRowId> LastKeyRows;
};

// The first listed entry of a node page (from the root down) for a leaf
// whose last key is below the first key of the next child.
bool FindSeparator(TJetIndexPageCache& cache, const std::shared_ptr<TJetDataPage>& node, LooseSeparator& found) {
  for (int32_t i = 0; i < node->Count(); ++i) {
    std::shared_ptr<TJetDataPage> child = cache.GetChildPage(*node, node->Entries[i].ChildPage);
    if (!child->IsLeaf()) {
      if (FindSeparator(cache, child, found)) return true;
      continue;
    }
    std::shared_ptr<TJetDataPage> next = cache.GetChildPage(*node, node->ChildAt(i + 1));
    TJetEntryView last;
    if (!next->IsLeaf() || !child->LastEntry(last) || next->Count() == 0 ||
        last.CompareKeys(next->Entries.Front()) >= 0)
      continue;
    found.Node = node;
    found.Position = i;
    found.Leaf = child->PageNumber;
    for (int32_t j = 0; j < child->Count(); ++j)
      if (child->Entries[j].KeysEqual(last)) found.LastKeyRows.push_back(child->Entries[j].RowId);
    return true;
  }
  return false;
}

// Patches the file's Table1 as Access may have written it: the first such
// separator gets the next leaf's first key (with a row id below its row's).
LooseSeparator LoosenSeparator(const std::string& path) {
  LooseSeparator place;
  auto db = OpenWritable(path);
  TJetTable& table = *db->GetTable("Table1");
  for (auto& data : table.IndexDatas) {
    data->EnsureRootLoaded();
    TJetIndexPageCache& cache = *data->PageCache;
    std::shared_ptr<TJetDataPage> root = cache.GetPage(data->RootPage);
    if (!root->IsLeaf() && FindSeparator(cache, root, place)) {
      place.Data = data.get();
      break;
    }
  }
  EXPECT_NE(place.Data, nullptr) << path;
  if (place.Data == nullptr) return place;
  db->StartTransaction(true);
  const TJetEntryView next = place.Data->PageCache->GetPage(place.Node->ChildAt(place.Position + 1))->Entries.Front();
  const TJetEntry key(next.ToEntry().Key, TJetRowId::Make(0, 0));
  auto separator = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(key.View(), place.Leaf));
  place.Data->PageCache->UpdateEntry(*place.Node, place.Position, std::move(separator), eoReplace);
  table.UpdateTableDefinition(0);
  db->Commit();
  place.Data = nullptr;
  place.Node.reset();
  return place;
}

// A tree whose parent holds a key above its child's last key (valid: every
// key of the child is at most it) takes the removal and the key update of
// the child's last entries: the parent's entry is found by the child's page
// and follows the child's new last entry; every index answers as the rows
// do, and the file reads back (mdbtools too). A parent without an entry for
// its child is a damaged tree, named.
TEST(JetTableWrite, SeparatorAboveItsChildsLastKey) {
  for (const std::string generation : {"V2000", "V2010"}) {
    SCOPED_TRACE(generation);
    for (const bool update : {false, true}) {
      SCOPED_TRACE(update ? "update" : "delete");
      TempCopy copy(Fixture("compIndexTest", generation));
      const long rows = MdbCount(copy.Path(), "Table1");
      const LooseSeparator place = LoosenSeparator(copy.Path());
      ASSERT_FALSE(place.LastKeyRows.empty());
      std::vector<std::string> expected = ExportColumn(copy.Path(), "Table1", "CD_AGENTE");
      {
        auto db = OpenWritable(copy.Path());
        TJetTable& table = *db->GetTable("Table1");
        // The loose separator is in place: read back, the parent's key is
        // not the leaf's last.
        db->StartTransaction(true);
        int32_t k = 0;
        for (const TJetRowId& rowId : place.LastKeyRows) {
          std::unique_ptr<TJetValue> old = table.GetColumnValue(*table.CreateRowState(), rowId, table.GetColumnByName("CD_AGENTE"));
          const std::string oldText = old->IsNull() ? "<null>" : std::to_string(old->AsInteger());
          expected.erase(std::find(expected.begin(), expected.end(), oldText));
          if (!update) {
            table.DeleteRow(rowId);
            continue;
          }
          TJetColumnSet values;
          for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
            const std::string& name = table.Columns->GetItem(i)->Name;
            TJetValue value = Keep();
            if (name == "CD_AGENTE") value = Long(900000 + k);
            if (name == "RS_AGENTE" || name == "DC_AGENTE") value = Text("zz moved " + std::to_string(k));
            values.AddValue(name, std::move(value));
          }
          table.UpdateRow(rowId, values);
          expected.push_back(std::to_string(900000 + k++));
        }
        db->Commit();
        CheckAllIndexes(table, generation + " changed");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(MdbCount(copy.Path(), "Table1"), update ? rows : rows - static_cast<long>(place.LastKeyRows.size()));
      EXPECT_EQ(ExportColumn(copy.Path(), "Table1", "CD_AGENTE"), expected);
      auto db = OpenWritable(copy.Path());
      CheckAllIndexes(*db->GetTable("Table1"), generation + " reopened");
    }
    // A parent that names no entry for the page: the message names the
    // index and the table.
    TempCopy copy(Fixture("compIndexTest", generation));
    auto db = OpenWritable(copy.Path());
    TJetTable& table = *db->GetTable("Table1");
    TJetIndexData& data = *table.IndexDatas.front();
    data.EnsureRootLoaded();
    std::shared_ptr<TJetDataPage> root = data.PageCache->GetPage(data.RootPage);
    ASSERT_FALSE(root->IsLeaf());
    TJetDataPage stranger(root->PageNumber + 100000, data.PageCache.get());
    stranger.ParentPage = root->PageNumber;
    const TJetEntryView last = root->Entries.Front();
    db->StartTransaction(true);
    const std::string error =
        ErrorOf([&] { data.PageCache->UpdateParentEntry(*root, stranger, &last, &last, eoReplace); });
    db->Rollback();
    EXPECT_NE(error.find("of table \"Table1\" is damaged: it has no entry for its child page"), std::string::npos)
        << error;
    EXPECT_NE(error.find("of index \""), std::string::npos) << error;
  }
}

TEST(JetTableWrite, ReferenceFreeSpaceMapWithoutBitmapPages) {
  for (const std::string& generation : {std::string("V2000")}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("testRefGlobal", generation));
    std::vector<std::string> tables = testing::MdbTables(copy.Path());
    ASSERT_FALSE(tables.empty());
    std::map<std::string, long> before;
    for (const std::string& name : tables) before[name] = MdbCount(copy.Path(), name);
    {
      auto db = OpenWritable(copy.Path());
      EXPECT_EQ(db->UsageMap->MapType, 1);
      for (const std::string& name : tables) {
        TJetTable& t = *db->GetTable(name);
        db->StartTransaction(true);
        for (int32_t i = 0; i < 200; ++i) {
          std::map<std::string, TJetValue> v;
          for (int32_t c = 0; c < t.Columns->GetCount(); ++c) {
            TJetColumn* column = t.Columns->GetItem(c);
            if (column->IsAutoNumber) continue;
            if (column->TypeCode == jdtShortText && c < 6) v[column->Name] = Text("r" + std::to_string(i) + std::string(40, 'w'));
            if (column->TypeCode == jdtLongInteger) v[column->Name] = Long(500000 + i);
          }
          Insert(t, v);
        }
        db->Commit();
        CheckAllIndexes(t, name);
      }
    }
    for (const std::string& name : tables) EXPECT_EQ(MdbCount(copy.Path(), name), before[name] + 200) << name;
  }
}

// ---- cursors across writes ----

class JetIndexCursorWrite : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Generations, JetIndexCursorWrite, ::testing::Values("V1997", "V2000", "V2010"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A copy of indexTest of a generation whose Table3 holds 600 more rows
// (ids from 100 on).
struct GrownTable3 {
  explicit GrownTable3(const std::string& generation)
      : copy(Fixture("indexTest", generation)), db(OpenWritable(copy.Path())), table(*db->GetTable("Table3")) {
    db->StartTransaction(true);
    for (int32_t i = 0; i < 600; ++i) Insert(table, {{"id", Long(100 + i)}, {"data", Text(std::string(4, 'd'))}});
    db->Commit();
  }
  TempCopy copy;
  std::unique_ptr<TJetDatabase> db;
  TJetTable& table;
};

TEST_P(JetIndexCursorWrite, IndexCursorGoesOnAcrossWritesAndRollbacks) {
  const std::string& generation = GetParam();
  GrownTable3 grown(generation);
  auto& db = grown.db;
  TJetTable& t = grown.table;
  TJetIndex* key = nullptr;
  for (auto& index : t.Indexes)
    if (index->GetColumnCount() == 1 && index->GetColumn(0)->Name == "id" && index->IndexData->IsUnique()) key = index.get();
  ASSERT_NE(key, nullptr);
  TJetIndexCursor cursor(&t, key);
  TJetColumnSet pattern;
  TJetValue from = Long(100);
  from.SearchOperator = jsoGreaterOrEqual;
  pattern.AddValue("id", from);
  std::vector<int32_t> seen;
  std::set<int32_t> deleted;
  int32_t step = 0;
  try {
    for (bool found = cursor.FindFirstRowByPattern(&pattern); found; found = cursor.FindNextRow(&pattern), ++step) {
      TJetRowId rowId = cursor.CurrentRowId();
      const int32_t id = cursor.GetCurrentRowValues(nullptr)->FindValue("id")->AsInteger();
      seen.push_back(id);
      if (step % 3 == 0) {
        t.DeleteRow(rowId);
        deleted.insert(id);
      } else if (step % 5 == 0) {
        auto v = Values(t, {{"id", Keep()}, {"data", Text(std::string(48, 'g'))}});
        t.UpdateRow(rowId, *v);
      }
      if (step % 50 == 25) {
        // Deletes and splits that a rollback takes back.
        db->StartTransaction(true);
        for (int32_t i = 0; i < 100; ++i) Insert(t, {{"id", Long(5000 + i)}, {"data", Text("rolled back")}});
        for (TJetRowId other : FindRows(t, "id", id + 7)) t.DeleteRow(other);
        db->Rollback();
      }
    }
  } catch (const EJetError& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
  EXPECT_EQ(seen.size(), 600u);
  EXPECT_EQ(t.RowCount, static_cast<int32_t>(604 - deleted.size()));
  CheckAllIndexes(t, generation);
}

// A scan that goes on while rows of the page it is on are deleted and
// inserted (another statement writing while a fetch is open): a row deleted
// before the scan reaches it is never returned, every row returned can be
// read, and every row present from the start and never deleted is returned
// once.
TEST_P(JetIndexCursorWrite, ScanGoesOnAcrossWritesToItsPage) {
  GrownTable3 grown(GetParam());
  TJetTable& t = grown.table;
  std::vector<int32_t> start;
  {
    auto scan = TJetCursor::CreateScan(&t);
    while (scan->MoveToNextRow()) start.push_back(scan->GetCurrentColumnValue(t.GetColumnByName("id"))->AsInteger());
  }
  std::set<int32_t> deleted, returned;
  auto scan = TJetCursor::CreateScan(&t);
  int32_t step = 0;
  try {
    for (; scan->MoveToNextRow(); ++step) {
      const int32_t id = scan->GetCurrentColumnValue(t.GetColumnByName("id"))->AsInteger();
      EXPECT_FALSE(deleted.count(id)) << "row " << id << " was deleted before the scan reached it";
      EXPECT_TRUE(returned.insert(id).second) << "row " << id << " returned twice";
      // The row two ahead in the first scan's order, when not reached yet.
      const auto at = std::find(start.begin(), start.end(), id);
      if (step % 2 == 0 && at != start.end() && at + 2 < start.end() && !returned.count(*(at + 2)) &&
          !deleted.count(*(at + 2))) {
        for (TJetRowId row : FindRows(t, "id", *(at + 2))) t.DeleteRow(row);
        deleted.insert(*(at + 2));
      }
      if (step % 7 == 0) Insert(t, {{"id", Long(9000 + step)}, {"data", Text("x")}});
    }
  } catch (const EJetError& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_GT(deleted.size(), 50u);
  for (int32_t id : start) EXPECT_TRUE(returned.count(id) || deleted.count(id)) << "row " << id << " was never returned";
}

TEST(JetTableWrite, CalculatedColumnsAreComputedOnInsertAndUpdate) {
  TempCopy copy(Fixture("calcFieldTest", "V2010"));
  const long before = MdbCount(copy.Path(), "Table1");
  TJetRowId id;
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("Table1");
    id = Insert(t, {{"ID", Long(50)}, {"FirstName", Text("Clark")}, {"LastName", Text("Kent")},
                    {"Salary", TJetValue(jdtCurrency, Variant(DoubleToCurr(1200.0)))}, {"City", Text("Metropolis")},
                    {"Popularity", TJetValue(jdtDecimal, Variant(2.5))}});
    auto v = Values(t, {});
    for (int32_t i = 0; i < v->GetCount(); ++i) v->SetValue(i, Keep());
    v->SetValueByName("FirstName", Text("Superman"));
    t.UpdateRow(id, *v);
    CheckAllIndexes(t, "calcFieldTest");
  }
  auto db = OpenWritable(copy.Path());
  TJetTable& t = *db->GetTable("Table1");
  auto state = t.CreateRowState();
  auto row = t.GetRowValues(*state, id, nullptr);
  EXPECT_EQ(row->FindValue("LastFirst")->AsString(), "Kent, Superman");
  EXPECT_EQ(row->FindValue("LastFirstLen")->AsInteger(), 14);
  EXPECT_EQ(row->FindValue("AllNames")->AsString(), "Kent, Superman=Kent, Superman");
  EXPECT_DOUBLE_EQ(row->FindValue("MonthlySalary")->AsDouble(), 100.0);
  EXPECT_EQ(MdbCount(copy.Path(), "Table1"), before + 1);
}

// ---- fixed-length text ----

// The bytes a column occupies in a stored row (none: Null).
std::optional<TBytes> ColumnBytes(TJetTable& table, TJetRowId rowId, const std::string& name) {
  auto state = table.CreateRowState();
  TJetByteBuffer* row = GetRowData(*state, rowId);
  if (row == nullptr) throw EJetError("no row");
  const TJetColumnData data = LocateColumnData(*state, *row, table.GetColumnByName(name)->Layout());
  if (data.Kind != TJetColumnData::cdBytes) return std::nullopt;
  const uint8_t* base = row->Data() + row->MarkPosition;
  return TBytes(base + data.Start, base + data.Start + data.Length);
}

// UTF-16LE bytes of a text of Latin-1 characters (version 4 and later), or
// its bytes as they are (a version-3 code page).
TBytes Stored(const std::string& latin1, bool unicode) {
  TBytes bytes;
  for (char c : latin1) {
    bytes.push_back(static_cast<uint8_t>(c));
    if (unicode) bytes.push_back(0);
  }
  return bytes;
}

// Rewrites a fixed column's descriptor on the table definition's first
// page: its length, its place in the fixed area, and its type when given.
void PatchFixedColumn(const std::string& path, const std::string& tableName, const std::string& columnName,
                      uint16_t length, uint16_t fixedOffset, uint8_t type = 0) {
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& table = *db.GetTable(tableName);
  const TJetColumn& column = *table.GetColumnByName(columnName);
  const TJetFormat& f = table.Format();
  auto page = table.Channel().CreatePageBuffer();
  table.Channel().ReadPage(*page, table.DefinitionPage);
  int found = 0;
  for (int32_t o = 0; o + f.ColumnLengthOffset + 2 <= f.PageSize; ++o) {
    if (page->GetByteAt(o + f.ColumnTypeOffset) != column.TypeCode ||
        page->GetByteAt(o + f.ColumnFlagsOffset) != column.Flags ||
        page->GetWordAt(o + f.ColumnNumberOffset) != column.ColumnNumber ||
        page->GetWordAt(o + f.ColumnLengthOffset) != column.Length ||
        page->GetWordAt(o + f.ColumnFixedOffsetOffset) != column.FixedOffset)
      continue;
    ++found;
    const int64_t at = static_cast<int64_t>(table.DefinitionPage) * f.PageSize + o;
    jettest::PatchWord(path, at + f.ColumnLengthOffset, length);
    jettest::PatchWord(path, at + f.ColumnFixedOffsetOffset, fixedOffset);
    if (type != 0) jettest::PatchFile(path, at + f.ColumnTypeOffset, {type});
  }
  ASSERT_EQ(found, 1) << columnName;
}

// Fixed-length text (CHAR(n)) is written uncompressed, the rest of the
// column filled with the encoded space, as Access's own rows show: on
// INSERT and UPDATE, in every generation that has the fixtures (users.c_flag_
// is CHAR(1)). Reading keeps the spaces.
TEST(JetTableWrite, FixedLengthTextIsPaddedWithSpaces) {
  for (const std::string generation : {"V2000", "V2003", "V2007", "V2010"}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture("fixedTextTest", generation));
    std::map<std::string, std::pair<TJetRowId, TJetRowId>> rows;  // by text: the inserted row, the updated one
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable("users");
      TJetColumn* flag = t.GetColumnByName("c_flag_");
      ASSERT_TRUE(flag->IsFixedText());
      ASSERT_EQ(flag->Length, 2);
      std::vector<TJetRowId> existing;
      auto scan = TJetCursor::CreateScan(&t);
      while (scan->MoveToNextRow()) existing.push_back(scan->CurPos);
      ASSERT_GE(existing.size(), 2u);
      int32_t next = 100;
      for (const std::string text : {"\xC3\xA9", "a", ""}) {
        const TJetRowId inserted =
            Insert(t, {{"i_user_id", Long(next++)}, {"c_user_login", Text("l")}, {"c_user_pwd", Text("p")},
                       {"c_user_session", Text("s")}, {"c_user_name", Text("n")}, {"i_user_flags", Long(0)},
                       {"i_user_type", Long(0)}, {"i_user_merch", Long(0)}, {"c_flag_", Text(text)},
                       {"d_stamp_", TJetValue(jdtDateTime, Variant::FromDateTime(40000.5))}});
        const TJetRowId updated = existing[text.empty() ? 1 : 0];
        t.UpdateRow(updated, *Values(t, {{"c_flag_", Text(text)}}, Keep()));
        rows[text] = {inserted, updated};
        EXPECT_EQ(ColumnBytes(t, updated, "c_flag_"), Stored(text.empty() ? " " : text == "a" ? "a" : "\xE9", true));
      }
      CheckAllIndexes(t, generation);
    }
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("users");
    for (const auto& [text, ids] : rows) {
      const TBytes expected = Stored(text.empty() ? " " : text == "a" ? "a" : "\xE9", true);
      EXPECT_EQ(ColumnBytes(t, ids.first, "c_flag_"), expected) << text;
      auto row = t.GetRowValues(*t.CreateRowState(), ids.first, nullptr);
      EXPECT_EQ(row->FindValue("c_flag_")->AsString(), text.empty() ? " " : text);
    }
    // The updated row that took "" was the last: it holds a space.
    EXPECT_EQ(ColumnBytes(t, rows[""].second, "c_flag_"), Stored(" ", true));
    // mdbtools reads what Access would.
    const testing::CsvTable csv = MdbExport(copy.Path(), "users");
    const size_t id = std::find(csv.Header.begin(), csv.Header.end(), "i_user_id") - csv.Header.begin();
    const size_t flag = std::find(csv.Header.begin(), csv.Header.end(), "c_flag_") - csv.Header.begin();
    ASSERT_LT(std::max(id, flag), csv.Header.size());
    std::map<std::string, std::string> exported;
    for (const auto& row : csv.Rows) exported[row[id].value_or("")] = row[flag].value_or("<null>");
    EXPECT_EQ(exported["100"], "\xC3\xA9");
    EXPECT_EQ(exported["101"], "a");
    EXPECT_EQ(exported["102"], " ");
  }
}

// A longer fixed-length column (a patched layout: c_flag_ of ten
// characters, d_stamp_ after it) and a version-3 one (testV1997's Currency
// column H patched into a CHAR(8)) are filled with spaces to their length;
// mdbtools reads the rows, the column after them in place.
TEST(JetTableWrite, LongerFixedLengthTextIsPaddedWithSpaces) {
  struct Layout {
    std::string fixture, table, column, next;  // next: a fixed column behind it, or empty
    uint8_t patchType;                          // 0: keep the type
    uint16_t length;
    bool unicode;
  };
  const Layout layouts[] = {{Fixture("fixedTextTest", "V2000"), "users", "c_flag_", "d_stamp_", 0, 20, true},
                            {Fixture("fixedTextTest", "V2010"), "users", "c_flag_", "d_stamp_", 0, 20, true},
                            {Fixture("test", "V1997"), "Table1", "H", "", jdtShortText, 8, false}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.fixture);
    TempCopy copy(l.fixture);
    uint16_t offset = 0;
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable(l.table);
      std::vector<TJetRowId> ids;
      auto scan = TJetCursor::CreateScan(&t);
      while (scan->MoveToNextRow()) ids.push_back(scan->CurPos);
      for (TJetRowId id : ids) t.DeleteRow(id);
      offset = static_cast<uint16_t>(t.GetColumnByName(l.column)->FixedOffset);
    }
    PatchFixedColumn(copy.Path(), l.table, l.column, l.length, offset, l.patchType);
    if (!l.next.empty()) PatchFixedColumn(copy.Path(), l.table, l.next, 8, static_cast<uint16_t>(offset + l.length));
    const size_t chars = l.unicode ? l.length / 2 : l.length;
    TJetRowId id;
    {
      auto db = OpenWritable(copy.Path());
      TJetTable& t = *db->GetTable(l.table);
      ASSERT_TRUE(t.GetColumnByName(l.column)->IsFixedText());
      std::map<std::string, TJetValue> values{{l.column, Text("abc")}};
      if (!l.next.empty()) {
        values = {{"i_user_id", Long(7)}, {"c_user_login", Text("l")}, {"c_user_pwd", Text("p")},
                  {"c_user_session", Text("s")}, {"c_user_name", Text("n")}, {"i_user_flags", Long(0)},
                  {"i_user_type", Long(0)}, {"i_user_merch", Long(0)}, {l.column, Text("abc")},
                  {l.next, TJetValue(jdtDateTime, Variant::FromDateTime(40000.5))}};
      } else {
        values["A"] = Text("key");
      }
      id = Insert(t, values);
      EXPECT_EQ(ColumnBytes(t, id, l.column), Stored("abc" + std::string(chars - 3, ' '), l.unicode));
    }
    const testing::CsvTable csv = MdbExport(copy.Path(), l.table);
    ASSERT_EQ(csv.Rows.size(), 1u);
    const size_t at = std::find(csv.Header.begin(), csv.Header.end(), l.column) - csv.Header.begin();
    ASSERT_LT(at, csv.Header.size());
    ASSERT_TRUE(csv.Rows[0][at]);
    EXPECT_EQ(csv.Rows[0][at]->substr(0, 3), "abc");
    if (!l.next.empty()) {
      const size_t next = std::find(csv.Header.begin(), csv.Header.end(), l.next) - csv.Header.begin();
      ASSERT_LT(next, csv.Header.size());
      EXPECT_EQ(csv.Rows[0][next], std::optional<std::string>("2009-07-06 12:00:00"));
    }
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable(l.table);
    for (const std::string text : {"\xC3\xA9", ""}) {
      t.UpdateRow(id, *Values(t, {{l.column, Text(text)}}, Keep()));
      const std::string latin1 = text.empty() ? "" : "\xE9";
      EXPECT_EQ(ColumnBytes(t, id, l.column), Stored(latin1 + std::string(chars - latin1.size(), ' '), l.unicode));
      EXPECT_EQ(t.GetRowValues(*t.CreateRowState(), id, nullptr)->FindValue(l.column)->AsString(),
                text + std::string(chars - latin1.size(), ' '));
    }
    if (!l.next.empty()) {
      EXPECT_EQ(t.GetRowValues(*t.CreateRowState(), id, nullptr)->FindValue(l.next)->AsDateTime(), 40000.5);
    }
    // Longer than the column: refused.
    auto v = Values(t, {{l.column, Text(std::string(chars + 1, 'x'))}}, Keep());
    EXPECT_EQ(ErrorOf([&] { t.UpdateRow(id, *v); }),
              std::string("Column \"") + l.column + "\" (Short Text) cannot store the text '" +
                  std::string(std::min(chars + 1, size_t{40}), 'x') +
                  (chars + 1 > 40 ? "'... (" + std::to_string(chars + 1) + " characters)" : std::string("'")) +
                  ": Text is wrong length. Max " + std::to_string(chars) + ", min 0, got " + std::to_string(chars + 1) + ".");
  }
}

TEST(JetTableWrite, RequiredZeroLengthAndRowSizeRefusals) {
  TempCopy copy(Fixture("test", "V2000"));
  const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t1 = *db->GetTable("Table1");
    // The column properties as a table definition may give them.
    t1.GetColumnByName("A")->Required = true;
    t1.GetColumnByName("B")->AllowZeroLength = false;
    EXPECT_EQ(ConstraintOf([&] { Insert(t1, {{"B", Text("b")}}); }), "Missing value for required column \"A\"");
    EXPECT_EQ(ConstraintOf([&] { Insert(t1, {{"A", Text("a")}, {"B", Text("")}}); }),
              "Zero length string is not allowed for column \"B\"");
    TJetTable& t2 = *db->GetTable("Table2");
    std::map<std::string, TJetValue> wide;
    for (int32_t i = 1; i <= 89; ++i) wide["column" + std::to_string(i)] = Text(Repeat("\xd0\x96", 50));
    const std::string message = ConstraintOf([&] { Insert(t2, wide); });
    EXPECT_EQ(message.rfind("EJetError: Value size ", 0), 0u) << message;
  }
  EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
}

// The rows of Table4 after the inserts, read back through a fresh open.
long CountGuidRows(const std::string& path) {
  auto db = OpenWritable(path);
  TJetTable& t = *db->GetTable("Table4");
  long rows = 0;
  auto scan = TJetCursor::CreateScan(&t);
  while (scan->MoveToNextRow()) {
    std::string guid = scan->GetCurrentColumnValue(t.GetColumnByName("data"))->AsString();
    EXPECT_EQ(guid.size(), 38u);
    ++rows;
  }
  EXPECT_EQ(rows, t.RowCount);
  return rows;
}

TEST(JetTableWrite, ReplicationIdsAndDecimals) {
  TempCopy copy(Fixture("fixedNumericTest", "V2000"));
  TempCopy guids(Fixture("test", "V2010"));
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("test");
    Insert(t, {{"col1", TJetValue(jdtLongText, Variant(std::string("decimal row")))},
               {"col2", TJetValue(jdtDecimal, Variant(123456789012345.0))},
               {"col7", TJetValue(jdtDecimal, Variant(-42.0))}});
  }
  auto col2 = ExportColumn(copy.Path(), "test", "col2");
  EXPECT_TRUE(std::binary_search(col2.begin(), col2.end(), "123456789012345")) << col2.size();
  auto col7 = ExportColumn(copy.Path(), "test", "col7");
  EXPECT_TRUE(std::binary_search(col7.begin(), col7.end(), "-42"));
  {
    auto db = OpenWritable(guids.Path());
    TJetTable& t = *db->GetTable("Table4");
    TJetColumn* data = t.GetColumnByName("data");
    TJetRowId id = Insert(t, {{"name", Text("guid row")}, {"data", TJetValue(jdtReplicationID, Variant(std::string("{12345678-9ABC-DEF0-1234-56789ABCDEF0}")))}});
    auto state = t.CreateRowState();
    EXPECT_EQ(t.GetRowValues(*state, id, nullptr)->FindValue("data")->AsString(), "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    if (data->IsAutoNumber) {
      TJetRowId generated = Insert(t, {{"name", Text("new guid")}});
      auto s2 = t.CreateRowState();
      EXPECT_EQ(t.GetRowValues(*s2, generated, nullptr)->FindValue("data")->AsString().size(), 38u);
    }
  }
  EXPECT_EQ(MdbCount(guids.Path(), "Table4"), CountGuidRows(guids.Path()));
}

// ---- an update that writes a column's bytes over the stored ones ----

// The bytes of a stored row (overflow pointers followed).
std::vector<uint8_t> StoredRowBytes(TJetTable& table, TJetRowId id) {
  auto state = table.CreateRowState();
  TJetByteBuffer* row = GetRowData(*state, id);
  if (row == nullptr) return {};
  const int32_t start = row->MarkPosition >= 0 ? row->MarkPosition : 0;
  return std::vector<uint8_t>(row->ReadData() + start, row->ReadData() + row->Limit);
}

std::vector<TJetRowId> AllRows(TJetTable& table) {
  std::vector<TJetRowId> ids;
  auto scan = TJetCursor::CreateScan(&table);
  while (scan->MoveToNextRow()) ids.push_back(scan->CurPos);
  return ids;
}

std::string Shown(const TJetValue* value) {
  if (value == nullptr || value->IsNull()) return "<null>";
  if (!VarIsArray(value->Value)) return value->AsString();
  const TBytes bytes = value->AsBytes();
  return "bytes " + std::string(bytes.begin(), bytes.end());
}

struct InPlaceCase {
  std::string Fixture;  // base name of the file in every generation that has it
  std::vector<std::string> Generations;
  std::string Table;
  std::string Column;
  std::vector<TJetValue> Values;  // given in turn to the rows, once round and again
  // Columns given the same value in the same update (Yes/No bits that share
  // a byte of the null mask, or lie in two).
  std::vector<std::string> Also = {};
};

TJetValue Number(uint8_t type, double v) { return TJetValue(type, Variant(v)); }
TJetValue Given(uint8_t type, const std::string& text) { return TJetValue(type, Variant(text)); }

// Every fixed-size type: value to value, value to Null and back, the value
// stored already, a Yes/No bit both ways, several Yes/No bits of a row in
// one update. One copy of the file takes each
// change as the SQL engine gives it (the other columns keep their values,
// so the bytes are written over the stored ones where they can be); the
// other is given the whole row, a text among it, so that the whole row is
// encoded again. Both must read the same here and in mdbtools; the first
// must change no byte of a row but the columns' and their null-mask bytes.
TEST(JetTableWrite, UpdateInPlaceReadsAsTheWholeRowWritten) {
  const std::vector<std::string> all = {"V1997", "V2000", "V2003", "V2007", "V2010"};
  const TJetValue null;
  const TJetValue yes(jdtYesNo, Variant(true));
  const TJetValue no(jdtYesNo, Variant(false));
  const std::vector<InPlaceCase> cases = {
      {"test", all, "Table1", "C", {Number(jdtLongInteger, 7), null, Number(jdtLongInteger, 255), Number(jdtLongInteger, 0)}},
      {"test", all, "Table1", "D", {Number(jdtLongInteger, -2), Number(jdtLongInteger, 32767), null, Number(jdtLongInteger, 222)}},
      {"test", all, "Table1", "E", {Number(jdtLongInteger, 2147483647), null, Number(jdtLongInteger, -5)}},
      {"test", all, "Table1", "F", {Number(jdtDouble, 1.5), Number(jdtDouble, -0.0), null, Number(jdtDouble, 1e300)}},
      {"test", all, "Table1", "G", {Number(jdtDouble, 45000.25), null, Number(jdtDouble, -1.5)}},
      {"test", all, "Table1", "H", {Number(jdtDouble, 12.3456), null, Number(jdtDouble, -1.5), Given(jdtShortText, "7")}},
      {"test", all, "Table1", "I", {TJetValue(jdtYesNo, Variant(true)), TJetValue(jdtYesNo, Variant(false)), Number(jdtLongInteger, 3)}},
      {"test", all, "Table4", "data", {Given(jdtShortText, "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"), null,
                                       Given(jdtShortText, "{00000000-0000-0000-0000-000000000001}")}},
      {"fixedNumericTest", {"V2000", "V2003", "V2010"}, "test", "col2",
       {Given(jdtShortText, "123456789012345678"), null, Given(jdtShortText, "-42"), Given(jdtShortText, "0")}},
      {"fixedNumericTest", {"V2000", "V2003", "V2010"}, "test", "col7", {Number(jdtLongInteger, -3), null, Number(jdtLongInteger, 5)}},
      // Two, three and eight Yes/No columns in one update: each bit's write
      // must see the others' in the same byte.
      {"test2", all, "MSP_PROJECTS", "PROJ_OPT_SHOW_EST_DUR", {yes, no, yes}, {"PROJ_OPT_NEW_TASK_EST"}},
      {"test2", all, "MSP_PROJECTS", "PROJ_IS_RES_POOL", {yes, no, no, yes},
       {"PROJ_OPT_SPLIT_IN_PROGRESS", "PROJ_OPT_SPREAD_ACT_COSTS", "PROJ_OPT_SPREAD_PCT_COMP"}},
      {"test2", all, "MSP_PROJECTS", "PROJ_EXT_EDITED_DATE", {yes, no},
       {"PROJ_EXT_EDITED_DUR", "PROJ_EXT_EDITED_NUM", "PROJ_EXT_EDITED_FLAG", "PROJ_EXT_EDITED_CODE",
        "PROJ_EXT_EDITED_TEXT", "PROJ_IGNORE_FRONT_END", "PROJ_EXT_EDITED"}},
  };
  int32_t patched = 0;
  for (const InPlaceCase& c : cases) {
    for (const std::string& generation : c.Generations) {
      const std::string where = generation + " " + c.Table + "." + c.Column;
      TempCopy inPlace(Fixture(c.Fixture, generation));
      TempCopy whole(Fixture(c.Fixture, generation));
      {
        auto dbA = OpenWritable(inPlace.Path());
        auto dbB = OpenWritable(whole.Path());
        TJetTable& a = *dbA->GetTable(c.Table);
        TJetTable& b = *dbB->GetTable(c.Table);
        TJetColumn& column = *a.GetColumnByName(c.Column);
        if (column.IsAutoNumber) continue;
        const std::vector<TJetRowId> ids = AllRows(a);
        ASSERT_FALSE(ids.empty()) << where;
        std::vector<std::string> names = {c.Column};
        names.insert(names.end(), c.Also.begin(), c.Also.end());
        std::vector<TJetColumnLayout> layouts;
        std::set<int32_t> maskBytes;
        for (const std::string& name : names) {
          const TJetColumn* given = a.GetColumnByName(name);
          ASSERT_NE(given, nullptr) << where << " " << name;
          layouts.push_back(given->Layout());
          maskBytes.insert(layouts.back().ColumnNumber / 8);
        }
        // Several bits of one update share a byte.
        if (layouts.size() > 1) {
          ASSERT_LT(maskBytes.size(), layouts.size()) << where;
        }
        // Twice round the values, so that each row goes from one to the next.
        for (size_t round = 0; round < 2 * c.Values.size(); ++round) {
          for (size_t r = 0; r < ids.size(); ++r) {
            const TJetValue& value = c.Values[(round + r) % c.Values.size()];
            const std::vector<uint8_t> before = StoredRowBytes(a, ids[r]);
            auto state = a.CreateRowState();
            const bool wasNull = a.GetColumnValue(*state, ids[r], &column)->IsNull();
            std::map<std::string, TJetValue> given;
            for (const std::string& name : names) given.emplace(name, value);
            auto keep = Values(a, given, Keep());
            a.UpdateRow(ids[r], *keep);

            auto stateB = b.CreateRowState();
            std::unique_ptr<TJetRow> stored = b.GetRowValues(*stateB, ids[r], nullptr);
            auto full = std::make_unique<TJetColumnSet>();
            for (int32_t i = 0; i < b.Columns->GetCount(); ++i) {
              const std::string& name = b.Columns->GetItem(i)->Name;
              full->AddValue(name, given.contains(name) ? value : *stored->FindValue(name));
            }
            b.UpdateRow(ids[r], *full);

            const std::vector<uint8_t> after = StoredRowBytes(a, ids[r]);
            if (layouts[0].IsBoolean || (!wasNull && !value.IsNull())) {
              ++patched;
              ASSERT_EQ(before.size(), after.size()) << where;
              // The bytes the update may change: each column's and its null-mask byte.
              std::vector<bool> changes(before.size());
              for (const TJetColumnLayout& layout : layouts) {
                changes.at(before.size() - (static_cast<size_t>(a.MaxColumns) + 7) / 8 +
                           static_cast<size_t>(layout.ColumnNumber / 8)) = true;
                const size_t start = static_cast<size_t>(a.Format().RowFixedDataOffset + layout.FixedOffset);
                for (size_t k = start; k < start + static_cast<size_t>(layout.FixedLength); ++k) changes.at(k) = true;
              }
              for (size_t k = 0; k < before.size(); ++k) {
                if (!changes[k]) {
                  ASSERT_EQ(before[k], after[k]) << where << " row " << r << " byte " << k;
                }
              }
            }
          }
          for (size_t r = 0; r < ids.size(); ++r) {
            auto sa = a.CreateRowState();
            auto sb = b.CreateRowState();
            std::unique_ptr<TJetRow> ra = a.GetRowValues(*sa, ids[r], nullptr);
            std::unique_ptr<TJetRow> rb = b.GetRowValues(*sb, ids[r], nullptr);
            for (int32_t i = 0; i < ra->GetCount(); ++i)
              ASSERT_EQ(Shown(ra->GetValue(i)), Shown(rb->FindValue(ra->GetName(i))))
                  << where << " round " << round << " row " << r << " column " << ra->GetName(i);
          }
        }
        CheckAllIndexes(a, where);
      }
      testing::CsvTable ea = MdbExport(inPlace.Path(), c.Table);
      testing::CsvTable eb = MdbExport(whole.Path(), c.Table);
      EXPECT_EQ(ea.Header, eb.Header) << where;
      EXPECT_EQ(ea.Rows, eb.Rows) << where;
      EXPECT_FALSE(ea.Rows.empty()) << where;
    }
  }
  EXPECT_GT(patched, 100);
}

// A value the whole row's checks refuse is refused as before, and a Yes/No
// column that must hold a value refuses Null; neither leaves a trace.
TEST(JetTableWrite, UpdateInPlaceRefusesAsTheWholeRow) {
  TempCopy copy(Fixture("test", "V2010"));
  const std::vector<uint8_t> original = ReadFileBytes(copy.Path());
  {
    auto db = OpenWritable(copy.Path());
    TJetTable& t = *db->GetTable("Table1");
    const TJetRowId id = AllRows(t).front();
    const std::vector<uint8_t> before = StoredRowBytes(t, id);
    auto text = Values(t, {{"E", Given(jdtShortText, "0x10")}}, Keep());
    EXPECT_NE(ErrorOf([&] { t.UpdateRow(id, *text); }), "");
    auto second = Values(t, {{"E", Number(jdtLongInteger, 9)}, {"F", Given(jdtShortText, "ten")}}, Keep());
    EXPECT_NE(ErrorOf([&] { t.UpdateRow(id, *second); }), "");
    TJetColumn& yesNo = *t.GetColumnByName("I");
    if (yesNo.Required) {
      auto none = Values(t, {{"I", TJetValue()}}, Keep());
      EXPECT_NE(ErrorOf([&] { t.UpdateRow(id, *none); }), "");
    }
    EXPECT_EQ(StoredRowBytes(t, id), before);
  }
  EXPECT_EQ(ReadFileBytes(copy.Path()), original);
}

}  // namespace
}  // namespace ostrix
