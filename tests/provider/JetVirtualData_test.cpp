// Access tables as virtual tables of an in-memory SQLite database: every user
// table of every fixture read through SQL equals mdb-export; conditions,
// joins and orderings give the rows SQLite gives over the same values in a
// plain table (and over "+column", which no index serves); lookups use the
// primary key; the column descriptions; writes are refused.
#include "provider/JetVirtualData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/JetErrors.h"
#include "jet/JetSortKeys.h"
#include "platform/CodePages.h"
#include "platform/Unicode.h"
#include "provider/JetTextCollation.h"
#include "sqlengine/VirtualDataTestSupport.h"
#include "tools/Fixtures.h"
#include "tools/MdbCompare.h"
#include "tools/MdbTools.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::FixturePath;
using Rows = std::vector<std::string>;

std::string Quoted(const std::string& name) { return SQLiteQuotedName(name); }

// An Access file opened read-only, and an in-memory SQLite database with the
// module on which its tables are registered.
class AccessSQL {
public:
  explicit AccessSQL(const std::string& relative) {
    jet.Open(FixturePath(relative), true, false);
    RegisterCollations();
  }
  // A file opened for writing (a copy).
  AccessSQL(const testing::TempCopy& copy) {
    jet.Open(copy.Path(), false, false);
    RegisterCollations();
  }
  // The text, date and GUID columns' collations, as the connection
  // registers them.
  void RegisterCollations() {
    for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
      EXPECT_EQ(RegisterJetTextCollation(sql.api.Handle, table), SQLITE_OK);
    EXPECT_EQ(RegisterJetDateCollation(sql.api.Handle), SQLITE_OK);
    EXPECT_EQ(RegisterJetGuidCollation(sql.api.Handle), SQLITE_OK);
  }

  // Registers the table under its own name and creates it in SQLite.
  TJetVirtualData* Register(const std::string& table) {
    const std::string name = sql.host.NormalizeObjectName(table);
    TJetVirtualData* data =
        sql.Register(name, CreateObject<TJetVirtualData>(&jet, table), std::string(), TJetVirtualTable::Class);
    EXPECT_EQ(sql.error, "") << table;
    return data;
  }
  // A plain SQLite table "plain_<table>" holding what the virtual table
  // answers, with the same column affinities, and the virtual table's row id
  // of each row in a further column "vt_rowid".
  // Its columns are declared as the virtual table's (text with its
  // collation), without keys.
  void CopyToPlainTable(const std::string& table) {
    const TVirtualData& data = *sql.tables.at(sql.host.NormalizeObjectName(table))->Data;
    std::string columns;
    for (const TVirtualFieldDesc& f : data.FieldDescs) columns += Quoted(f.Name) + " " + data.GetFieldTypeDeclaration(f) + ", ";
    ASSERT_EQ(sql.Exec("CREATE TABLE " + Quoted("plain_" + table) + "(" + columns + "vt_rowid)"), SQLITE_OK) << sql.error;
    ASSERT_EQ(sql.Exec("INSERT INTO " + Quoted("plain_" + table) + " SELECT *, rowid FROM " + Quoted(table)), SQLITE_OK)
        << sql.error;
  }
  std::vector<std::string> UserTables() {
    std::vector<std::string> names;
    for (const TJetCatalogObject& o : jet.GetCatalogObjects())
      if (o.Type == JetObjectTable && !o.IsSystem()) names.push_back(o.Name);
    return names;
  }

  TJetDatabase jet;  // closed after the SQLite database below
  vtabtest::TestDatabase sql;
};

// A query's result as parsed CSV: text as it is, numbers in SQLite's text,
// blobs in upper-case hexadecimal, NULL as no value.
testing::CsvTable QueryTable(vtabtest::TestDatabase& db, const std::string& query) {
  testing::CsvTable table;
  TSQLite3API& api = db.api;
  sqlite3_stmt* stmt = nullptr;
  if (api.sqlite3_prepare_v2(api.Handle, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << api.GetErrorMessage();
    return table;
  }
  const int count = api.sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) table.Header.push_back(api.sqlite3_column_name(stmt, i));
  int rc;
  while ((rc = api.sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < count; ++i) {
      switch (api.sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row.emplace_back(); break;
        case SQLITE_INTEGER: row.emplace_back(std::to_string(api.sqlite3_column_int64(stmt, i))); break;
        case SQLITE_FLOAT: row.emplace_back(SQLiteRealToText(api.sqlite3_column_double(stmt, i))); break;
        case SQLITE_TEXT:
          row.emplace_back(std::string(reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, i)),
                                       static_cast<size_t>(api.sqlite3_column_bytes(stmt, i))));
          break;
        default: {
          const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_column_blob(stmt, i));
          std::string hex;
          for (int k = 0; k < api.sqlite3_column_bytes(stmt, i); ++k) hex += IntToHex(bytes[k], 2);
          row.emplace_back(hex);
        }
      }
    }
    table.Rows.push_back(std::move(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << query << ": " << api.GetErrorMessage();
  api.sqlite3_finalize(stmt);
  return table;
}

// ---------------------------------------------------------------------------
// Every table

TEST(JetVirtualData, EveryUserTableOfEveryFixtureMatchesMdbExport) {
  int tables = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    AccessSQL db(rel);
    const std::string file = FixturePath(rel);
    for (const std::string& name : db.UserTables()) {
      SCOPED_TRACE(name);
      TJetVirtualData* data = db.Register(name);
      ++tables;
      testing::CsvTable mine = QueryTable(db.sql, "SELECT * FROM " + Quoted(name));
      testing::CsvTable ref = testing::MdbExport(file, name);
      testing::ExpectSameAsMdbExport(std::move(mine), std::move(ref),
                                     [&](size_t i) -> const TJetColumn& { return *data->Columns()[i]; });
    }
  }
  EXPECT_GT(tables, 100);
}

// Values that mdbtools cannot show, as the fixtures' README gives them.
TEST(JetVirtualData, ValuesMdbtoolsCannotShow) {
  struct Case {
    const char* file;
    const char* table;
    const char* query;
    Rows expected;
  };
  const Case cases[] = {
      {"V2010/calcFieldTestV2010.accdb", "Table1", "SELECT LastFirst, LastFirstLen, IsRich FROM Table1 WHERE ID = 2",
       {"t:Simpson, Bart|i:13|i:0"}},
      {"V2010/calcFieldTestV2010.accdb", "Table1", "SELECT count(*) FROM Table1", {"i:4"}},
      {"V2010/testEmoticonsV2010.accdb", "data", "SELECT count(*) FROM data WHERE key = 128512 AND data = 'a😀a'",
       {"i:1"}},
      {"V2007/oldDatesV2007.accdb", "Table1", "SELECT substr(DateField, 1, 10) FROM Table1 ORDER BY 1",
       {"t:1392-01-10", "t:1492-01-10", "t:1582-10-14", "t:1582-10-15"}},
      // Extended dates carry all seven digits of the second's fraction and
      // fall on the day of the plain date beside them.
      {"V2019/extDateTestV2019.accdb", "Table1",
       "SELECT count(*), sum(substr(DateExt, 1, 10) = substr(DateNormal, 1, 10)), sum(length(DateExt) = 27) "
       "FROM Table1 WHERE DateNormal IS NOT NULL",
       {"i:8|i:8|i:8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    AccessSQL db(c.file);
    db.Register(c.table);
    EXPECT_EQ(db.sql.Query(c.query), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Conditions

struct ConditionCase {
  const char* condition;  // columns marked {name}
  // The value is of the column's kind, so "+column" (which has no affinity)
  // compares as the column does.
  bool sameKind;
  // The first column of the index the search walks; "" when it walks none
  // (a scan of the pages, or no search at all), "*" for any.
  const char* walks;
};

// Runs every condition on the virtual table and compares the rows it gives
// (by row id) with those of the same statement over a plain copy of the table
// and, where the kinds agree, over "+column". Returns how many conditions
// found rows.
int CheckConditions(const std::string& file, const std::string& table, const std::vector<ConditionCase>& cases) {
  SCOPED_TRACE(file + " " + table);
  AccessSQL db(file);
  const TJetVirtualData* data = db.Register(table);
  db.CopyToPlainTable(table);
  const std::string select = "SELECT rowid FROM " + Quoted(table) + " WHERE ";
  int found = 0;
  for (const ConditionCase& c : cases) {
    const std::string plain = Condition(c.condition, false);
    SCOPED_TRACE(plain);
    const Rows rows = db.sql.SortedQuery(select + plain);
    if (std::string(c.walks) != "*") {
      const TJetIndex* index = data->LastSearchIndex;
      EXPECT_EQ(index ? index->GetColumn(0)->Name : "", c.walks);
    }
    EXPECT_TRUE(rows.empty() || rows[0].rfind("error", 0) != 0) << rows[0];
    EXPECT_EQ(rows, db.sql.SortedQuery("SELECT vt_rowid FROM " + Quoted("plain_" + table) + " WHERE " + plain));
    if (c.sameKind) {
      EXPECT_EQ(rows, db.sql.SortedQuery(select + Condition(c.condition, true)));
    }
    found += !rows.empty();
  }
  return found;
}

TEST(JetVirtualData, ConditionsOnIntegersAndTextGiveSQLitesRows) {
  // id has a primary key and a plain index, otherfk1 a foreign-key index;
  // otherfk3 and data have none.
  const std::vector<ConditionCase> cases = {
      {"{id} = 2", true, "id"},
      {"{id} > 1", true, "id"},
      {"{id} < 2", true, "id"},
      {"{id} >= 3", true, "id"},
      {"{id} <= 0", true, "id"},
      {"{id} <> 1", true, ""},
      {"{id} IS NULL", true, "id"},
      {"{id} IS NOT NULL", true, ""},
      {"{id} > 0 AND {id} < 3", true, "id"},
      {"{id} >= 1 AND {id} <= 1", true, "id"},
      {"{id} > 2 AND {id} < 1", true, "id"},
      {"{id} = 1 AND {id} = 2", true, "*"},
      {"{id} = 1.0", true, "id"},
      {"{id} = 1.5", true, ""},
      {"{id} > 1.5", true, "id"},
      {"{id} < 1.5", true, "id"},
      {"{id} >= -1e300", true, ""},
      {"{id} < 1e300", true, ""},
      {"{id} = 9223372036854775807", true, ""},
      {"{id} = NULL", true, ""},
      {"{id} > NULL", true, ""},
      {"{id} = '2'", false, "id"},
      {"{id} > '1'", false, "id"},
      {"{id} < '2'", false, ""},
      {"{id} = ' 2 '", false, "id"},
      {"{id} = 'x'", false, ""},
      {"{id} < 'x'", false, ""},
      {"{id} = x'02'", false, ""},
      {"{otherfk1} = 1", true, "otherfk1"},
      {"{otherfk1} = 1 AND {id} > 1", true, "otherfk1"},
      {"{otherfk1} >= 1 AND {otherfk2} < 13", true, "*"},
      {"{otherfk3} = 0", true, ""},
      {"{data} = 'baz11'", true, ""},
      {"{data} = 'BAZ11'", true, ""},
      {"{data} = 'baz11 '", true, ""},
      {"{data} > 'baz11'", true, ""},
      {"{data} IS NULL", true, ""},
      {"{data} = 11", false, ""},
  };
  for (const char* g : kGenerations) CheckConditions(Fixture(g, "indexTest"), "Table1", cases);
}

TEST(JetVirtualData, ConditionsOnEveryKindGiveSQLitesRows) {
  // A (text) has the primary key and B (text) an index; the other columns
  // have none: C byte, D integer, E long, F double, G date, H currency, I
  // yes/no.
  const std::vector<ConditionCase> cases = {
      {"{A} = 'abcdefg'", true, "A"},
      {"{A} = 'ABCDEFG'", true, "A"},
      {"{A} = 'a'", true, "A"},
      {"{A} <> 'a'", true, ""},
      {"{A} > 'B'", true, "A"},
      {"{A} <= 'ABCDEFG'", true, "A"},
      {"{A} BETWEEN 'a' AND 'b'", true, "A"},
      {"{A} > 'B' COLLATE BINARY", true, ""},
      {"{A} LIKE 'ABC%'", true, "A"},
      {"{A} LIKE '%g'", true, ""},
      {"{A} LIKE 'a_c%'", true, "A"},
      {"{A} LIKE 'abc%' ESCAPE '!'", true, ""},
      {"{A} NOT LIKE 'abc%'", true, ""},
      {"{A} LIKE NULL", true, ""},
      {"{B} >= 'hij' AND {B} < 'HIK'", true, "B"},
      {"{B} LIKE 'hijk%'", true, "B"},
      {"{B} = 'HIJKLMNOP'", true, "B"},
      {"{B} = 'hijklmnop'", true, "B"},
      {"{B} IS NULL", true, "B"},
      {"{C} = 2", true, ""},
      {"{C} > 300", true, ""},
      {"{D} = 222", true, ""},
      {"{D} < -40000", true, ""},
      {"{E} = 333333333", true, ""},
      {"{F} > 444.5", true, ""},
      {"{F} = 444.555", true, ""},
      {"{F} = 0", true, ""},
      {"{G} = '1974-09-21 00:00:00'", true, ""},
      {"{G} > '1980'", false, ""},  // a number text: G's affinity makes it 1980
      {"{G} < '1975-01-01'", true, ""},
      {"{G} >= '1974-09-21'", true, ""},
      {"{G} <= '1974-09-21 00:00:00'", true, ""},
      {"{G} > 5", true, ""},
      {"{G} IS NULL", true, ""},
      {"{H} = 3.5", true, ""},
      {"{H} > 1", true, ""},
      {"{H} <= 0", true, ""},
      {"{H} = '3.5'", false, ""},
      {"{I} = 1", true, ""},
      {"{I} = 0", true, ""},
      {"{I} = 2", true, ""},
      {"{I} <> 0", true, ""},
      {"{I} IS NULL", true, ""},
      {"{I} = 'true'", false, ""},
      {"{E} = 333333333 AND {E} > 0", true, ""},
  };
  for (const char* g : kGenerations) CheckConditions(Fixture(g, "test"), "Table1", cases);
}

TEST(JetVirtualData, IndexesThatLeaveOutNullsStillFindThem) {
  // DataIndex leaves out the rows whose indexed values are all null: IS NULL
  // cannot go through it. The unique index of TableUnique2_temp on the same
  // columns keeps them.
  const std::vector<ConditionCase> single = {
      {"{data} IS NULL", true, ""},
      {"{data} = 'more'", true, "data"},
      {"{data} IS NOT NULL", true, ""},
  };
  const char* const pairConditions[] = {
      "{data1} IS NULL",
      "{data1} IS NULL AND {data2} IS NULL",
      "{data1} IS NULL AND {data2} = 0",
      "{data1} = 'stuff' AND {data2} = 13",
      "{data2} = 13 AND {data1} = 'stuff'",
      "{data1} = 'STUFF' AND {data2} > 0",
      "{data1} > 'a' AND {data2} > 0",
      "{data2} < 0",
  };
  // Walked index per condition: without nulls, and keeping them.
  const char* const leavesOut[] = {"", "", "", "data1", "data1", "data1", "data1", ""};
  const char* const keeps[] = {"data1", "data1", "data1", "data1", "data1", "data1", "data1", ""};
  std::vector<ConditionCase> withoutNulls, withNulls;
  for (size_t i = 0; i < std::size(pairConditions); ++i) {
    withoutNulls.push_back({pairConditions[i], true, leavesOut[i]});
    withNulls.push_back({pairConditions[i], true, keeps[i]});
  }
  for (const char* g : {"V2000", "V2003", "V2007", "V2010"}) {
    const std::string file = Fixture(g, "testIndexProperties");
    EXPECT_EQ(CheckConditions(file, "TableIgnoreNulls1", single), 3);
    // Every pair condition but the last finds rows ('STUFF' is 'stuff' in
    // the file's order).
    EXPECT_EQ(CheckConditions(file, "TableIgnoreNulls2", withoutNulls), 8);
    EXPECT_EQ(CheckConditions(file, "TableUnique2_temp", withNulls), 8);
  }
}

TEST(JetVirtualData, DescendingIndexServesRanges) {
  const std::vector<ConditionCase> cases = {
      {"{CD_AGENTE} = 27", true, "CD_AGENTE"},
      {"{CD_AGENTE} > 1000", true, "CD_AGENTE"},
      {"{CD_AGENTE} < 100", true, "CD_AGENTE"},
      {"{CD_AGENTE} >= 35 AND {CD_AGENTE} <= 400", true, "CD_AGENTE"},
      {"{CD_AGENTE} > 35.5 AND {CD_AGENTE} < 400.5", true, "CD_AGENTE"},
      {"{CD_AGENTE} <> 19", true, ""},
  };
  for (const char* g : kGenerations) CheckConditions(Fixture(g, "compIndexTest"), "Table1", cases);
}

TEST(JetVirtualData, IndexedDatesAndTextOfTheLargeTable) {
  // ByDate and ByCustomer serve these; Amount, Quantity and Shipped have no
  // index.
  CheckConditions("large/orders50k_v2010.accdb", "Orders",
                  {
                      {"{OrderDate} = '2011-07-16 12:38:00'", true, "OrderDate"},
                      {"{OrderDate} >= '2011-07-16' AND {OrderDate} < '2011-07-17'", true, "OrderDate"},
                      {"{OrderDate} > '2020-06-30 23:59:59'", true, "OrderDate"},
                      {"{OrderDate} < '2000-01-02'", true, "OrderDate"},
                      {"{OrderDate} = '2011-07-16'", true, "OrderDate"},
                      {"{OrderDate} > 40000", true, ""},
                      {"{Customer} = 'customer 4290'", true, "Customer"},
                      {"{Customer} = 'Customer 4290'", true, "Customer"},
                      {"{Customer} = 'Customer 4290' AND {OrderDate} > '2010-12-31'", true, "Customer"},
                      {"{Customer} = 'Customer 4290' AND {OrderDate} > '2010'", false, "Customer"},
                      {"{Customer} BETWEEN 'customer 1234' AND 'CUSTOMER 1240'", true, "Customer"},
                      {"{Customer} >= 'Customer 4990'", true, "Customer"},
                      {"{Customer} < 'Customer 1'", true, "Customer"},
                      {"{Customer} > 'Customer 4999 '", true, "Customer"},
                      {"{Customer} LIKE 'customer 429%'", true, "Customer"},
                      {"{Customer} LIKE 'Customer 4290'", true, "Customer"},
                      {"{Customer} LIKE 'Customer_4290'", true, "Customer"},
                      {"{Customer} LIKE 'Customer 42%' AND {OrderDate} < '2001-01-01'", true, "*"},
                      {"{Amount} = 50215.05", true, ""},
                      {"{Amount} > 99990", true, ""},
                      {"{Quantity} = 884 AND {Shipped} = 1", true, ""},
                      {"{OrderID} > 49990", true, "OrderID"},
                      {"{OrderID} = '7'", false, "OrderID"},
                  });
}

TEST(JetVirtualData, ExtendedDatesCompareAsDateTimes) {
  // DateExt has an ascending and a descending index: a date text that
  // names a date-time is searched through one of them, to 100 ns.
  EXPECT_EQ(CheckConditions("V2019/extDateTestV2019.accdb", "Table1",
                            {
                                {"{DateExt} > '2000-01-01'", true, "DateExt"},
                                {"{DateExt} <= '1900-01-01 00:00:00.0000000'", true, "DateExt"},
                                {"{DateExt} = '2020-06-17'", true, "DateExt"},
                                {"{DateExt} = '2021-06-14 22:45:12.3456789'", true, "DateExt"},
                                {"{DateExt} = '2021-06-14 22:45:12.345678'", true, "DateExt"},
                                {"{DateExt} < '2021-06-14 22:45:12.3456789'", true, "DateExt"},
                                {"{DateExt} BETWEEN '0100-06-14 12:45' AND '0100-06-14T12:45:00.1234567'", true,
                                 "DateExt"},
                                {"{DateExt} >= '1765-06-14 12:45:00.0000001'", true, "DateExt"},
                                {"{DateExt} IS NULL", true, "DateExt"},
                                {"{DateExt} > '2000'", false, ""},  // a number to SQLite
                                {"{DateExt} > '2021-06'", true, ""},
                                {"{DateExt} = {DateNormal}", true, ""},
                                {"{DateNormal} = {DateExt}", true, ""},
                                {"{DateNormal} > '2000-01-01'", true, ""},
                            }),
            13);
}

// The upper bound of a date term near the last date Access stores: left
// open, never keyed past 9999-12-31 23:59:59.999.
TEST(JetVirtualData, TheLastSecondsOf9999ThroughADateIndex) {
  testing::TempCopy copy("V2010/fixedTextTestV2010.accdb");
  AccessSQL db(copy);
  TJetVirtualData* users = db.Register("users");
  const char* const stamps[] = {"9999-12-31 00:00:00", "9999-12-31 23:59:57", "9999-12-31 23:59:58",
                                "9999-12-31 23:59:59"};
  for (int i = 0; i < 4; ++i) {
    const std::string id = std::to_string(100 + i);
    ASSERT_EQ(db.sql.Exec("INSERT INTO users VALUES (" + id + ", 'u" + id + "', 'p', 's', 'n', 0, 0, 0, 'N', '" +
                          stamps[i] + "')"),
              SQLITE_OK)
        << db.sql.error;
  }
  for (const std::string text : {"9999-12-31 23:59:57", "9999-12-31 23:59:58", "9999-12-31 23:59:59", "9999-12-31"}) {
    for (const std::string& condition :
         {"{d_stamp_} = '" + text + "'", "{d_stamp_} < '" + text + "'", "{d_stamp_} <= '" + text + "'",
          "{d_stamp_} BETWEEN '9999-12-30' AND '" + text + "'"}) {
      SCOPED_TRACE(condition);
      const std::string select = "SELECT i_user_id FROM users WHERE ";
      users->LastSearchIndex = nullptr;
      const Rows rows = db.sql.SortedQuery(select + Condition(condition, false));
      ASSERT_TRUE(rows.empty() || rows[0].rfind("error", 0) != 0) << rows[0];
      // = and BETWEEN have a lower bound to walk from.
      if (condition.find(" = ") != std::string::npos || condition.find("BETWEEN") != std::string::npos) {
        ASSERT_NE(users->LastSearchIndex, nullptr);
        EXPECT_EQ(users->LastSearchIndex->GetColumn(0)->Name, "d_stamp_");
      }
      EXPECT_EQ(rows, db.sql.SortedQuery(select + Condition(condition, true)));
      EXPECT_FALSE(rows.empty());
    }
  }
}

// Ranges and LIKE over indexed text columns whose keys Access wrote (the
// 97 order: every Latin-1 code between letters, in an ascending and a
// descending index; the legacy General order: Latin, Greek, Cyrillic and
// kana texts): bounded by each text, by its first letters and by them in
// other letter case, each search walks the index and finds the rows of the
// plain copy.
TEST(JetVirtualData, TextRangesAndLikeOverKeysAccessWrote) {
  struct Case {
    const char* file;
    const char* table;
    const char* column;
  };
  for (const Case& c : {Case{"V1997/testIndexCodesV1997.mdb", "Table1", "data"},
                        Case{"V1997/testIndexCodesV1997.mdb", "Table1_desc", "data"},
                        Case{"V2003/testUnicodeCompV2003.mdb", "Table", "Unicode"}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.table);
    AccessSQL db(c.file);
    const TJetVirtualData* data = db.Register(c.table);
    db.CopyToPlainTable(c.table);
    const std::string column = Quoted(c.column);
    std::set<std::u16string> bounds;
    for (const std::string& value : db.sql.Query("SELECT " + column + " FROM " + Quoted(c.table))) {
      if (value.rfind("t:", 0) != 0) continue;
      const std::u16string text = Utf8ToUtf16(value.substr(2));
      for (size_t n : {size_t{1}, size_t{3}, text.size()}) {
        const std::u16string start = text.substr(0, std::min(n, text.size()));
        bounds.insert(start);
        bounds.insert(UpperCase(start));
        bounds.insert(LowerCase(start));
      }
    }
    ASSERT_GT(bounds.size(), 10u);
    int found = 0;
    for (const std::u16string& bound : bounds) {
      std::string literal = "'";
      for (char ch : Utf16ToUtf8(bound)) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
      literal += "'";
      for (const std::string& condition : {"{} >= " + literal, "{} > " + literal, "{} < " + literal,
                                          "{} <= " + literal, "{} LIKE " + literal + " || '%'"}) {
        const auto with = [&](const std::string& name) {
          std::string text = condition;
          text.replace(text.find("{}"), 2, name);
          return text;
        };
        SCOPED_TRACE(with(column));
        const Rows rows = db.sql.SortedQuery("SELECT rowid FROM " + Quoted(c.table) + " WHERE " + with(column));
        EXPECT_EQ(rows, db.sql.SortedQuery("SELECT vt_rowid FROM " + Quoted(std::string("plain_") + c.table) + " WHERE " +
                                           with(column)));
        found += static_cast<int>(rows.size());
        // A pattern that starts with a letter or digit walks the index.
        const bool letter = !bound.empty() && bound[0] < 0x80 && std::isalnum(static_cast<int>(bound[0]));
        if (condition.find("LIKE") != std::string::npos && letter && data->LastSearchIndex == nullptr)
          ADD_FAILURE() << "scanned";
      }
    }
    EXPECT_GT(found, 0);
  }
}

// ---------------------------------------------------------------------------
// Joins, orderings, lookups

TEST(JetVirtualData, JoinsAndOrderingsOnIndexTest) {
  const Rows queries = {
      "SELECT t1.id, t2.data, t3.data FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 "
      "JOIN Table3 t3 ON t3.id = t1.otherfk2 ORDER BY t1.id",
      "SELECT t2.id, count(t1.id) FROM Table2 t2 LEFT JOIN Table1 t1 ON t1.otherfk1 = t2.id GROUP BY t2.id "
      "ORDER BY t2.id",
      "SELECT t3.data, t1.data FROM Table3 t3 JOIN Table1 t1 ON t1.otherfk2 = t3.id WHERE t3.id > 10 "
      "ORDER BY t3.data DESC, t1.data",
      "SELECT data FROM Table1 WHERE otherfk1 = 1 ORDER BY data DESC",
      "SELECT id FROM Table1 WHERE otherfk1 IN (0, 2) ORDER BY id",
  };
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    AccessSQL db(Fixture(g, "indexTest"));
    for (const char* t : {"Table1", "Table2", "Table3"}) {
      db.Register(t);
      db.CopyToPlainTable(t);
    }
    for (const std::string& q : queries) {
      SCOPED_TRACE(q);
      std::string plain = q;
      for (const char* t : {"Table1", "Table2", "Table3"})
        plain = Replace(plain, std::string(t) + " ", "plain_" + std::string(t) + " ");
      const Rows rows = db.sql.Query(q);
      EXPECT_FALSE(rows.empty());
      EXPECT_EQ(rows, db.sql.Query(plain));
    }
    // With Table1 outside (CROSS JOIN keeps the order), Table2 is read
    // through its key: one row for each row of Table1.
    TJetVirtualData* table2 = static_cast<TJetVirtualData*>(db.sql.tables.at("Table2")->Data.get());
    table2->RowsRead = 0;
    table2->Searches = 0;
    EXPECT_EQ(db.sql.Query("SELECT t2.data FROM Table1 t1 CROSS JOIN Table2 t2 ON t2.id = t1.otherfk1").size(), 4u);
    EXPECT_EQ(table2->Searches, 4);
    EXPECT_EQ(table2->RowsRead, 4);
    ASSERT_NE(table2->LastSearchIndex, nullptr);
    EXPECT_EQ(table2->LastSearchIndex->GetColumn(0)->Name, "id");
  }
}

// ORDER BY through an index: a query marked {column} gives the same rows, in
// the same order, as with "+column" (which no index serves), the ORDER BY
// columns being all it selects (rows SQLite finds equal are then alike).
struct OrderCase {
  const char* query;
  bool consumed;  // the walk of an index gives the order: SQLite sorts nothing
};

// Whether SQLite sorts the rows of the query itself.
bool SQLiteSorts(vtabtest::TestDatabase& db, const std::string& query) {
  for (const std::string& row : db.Query("EXPLAIN QUERY PLAN " + query))
    if (row.find("TEMP B-TREE") != std::string::npos) return true;
  return false;
}

void CheckOrders(AccessSQL& db, const std::vector<OrderCase>& cases) {
  for (const OrderCase& c : cases) {
    const std::string query = Condition(c.query, false);
    SCOPED_TRACE(query);
    const Rows rows = db.sql.Query(query);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows[0].rfind("error", 0) != 0) << rows[0];
    EXPECT_EQ(rows, db.sql.Query(Condition(c.query, true)));
    EXPECT_EQ(SQLiteSorts(db.sql, query), !c.consumed);
  }
}

TEST(JetVirtualData, OrderByWalksAnIndexOfIntegersInEitherDirection) {
  // CD_AGENTE (Long Integer) has a descending index: ascending order walks
  // it backwards. The two rows without CD_AGENTE come first ascending, last
  // descending.
  const std::vector<OrderCase> cases = {
      {"SELECT CD_AGENTE FROM Table1 ORDER BY {CD_AGENTE} LIMIT 7", true},
      {"SELECT CD_AGENTE FROM Table1 ORDER BY {CD_AGENTE} DESC LIMIT 7", true},
      {"SELECT CD_AGENTE FROM Table1 ORDER BY {CD_AGENTE}", true},
      {"SELECT CD_AGENTE FROM Table1 ORDER BY {CD_AGENTE} DESC", true},
      {"SELECT CD_AGENTE FROM Table1 WHERE CD_AGENTE > 100 ORDER BY {CD_AGENTE} LIMIT 5", true},
      {"SELECT CD_AGENTE FROM Table1 WHERE CD_AGENTE >= 35 AND CD_AGENTE <= 400 ORDER BY {CD_AGENTE} DESC", true},
      {"SELECT CD_AGENTE FROM Table1 WHERE CD_AGENTE < 50 ORDER BY {CD_AGENTE} DESC", true},
      // Text is sorted by SQLite: the index folds case.
      {"SELECT RS_AGENTE FROM Table1 ORDER BY {RS_AGENTE} LIMIT 9", false},
      {"SELECT CD_AGENTE, RS_AGENTE FROM Table1 ORDER BY {CD_AGENTE}, {RS_AGENTE} DESC LIMIT 9", false},
      {"SELECT RS_AGENTE, CD_AGENTE FROM Table1 ORDER BY {RS_AGENTE}, {CD_AGENTE} LIMIT 9", false},
  };
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    testing::TempCopy copy(Fixture(g, "compIndexTest"));
    AccessSQL db(copy);
    TJetVirtualData* data = db.Register("Table1");
    CheckOrders(db, cases);
    // A LIMIT stops the walk: SQLite reads no more rows than it returns.
    data->RowsRead = 0;
    EXPECT_EQ(db.sql.Query("SELECT CD_AGENTE FROM Table1 ORDER BY CD_AGENTE DESC LIMIT 3").size(), 3u);
    EXPECT_EQ(data->RowsRead, 3);
    ASSERT_EQ(db.sql.Exec("INSERT INTO Table1 (CD_AGENTE, RS_AGENTE) VALUES (-5, 'negative')"), SQLITE_OK)
        << db.sql.error;
    CheckOrders(db, cases);
    EXPECT_EQ(db.sql.Query("SELECT count(*) FROM (SELECT CD_AGENTE FROM Table1 ORDER BY CD_AGENTE LIMIT 2) "
                           "WHERE CD_AGENTE IS NULL"),
              Rows{"i:2"});
    EXPECT_EQ(db.sql.Query("SELECT CD_AGENTE FROM Table1 WHERE CD_AGENTE IS NOT NULL ORDER BY CD_AGENTE LIMIT 1"),
              Rows{"i:-5"});
  }
}

TEST(JetVirtualData, OrderByDatesThroughAnIndexAndBesideIt) {
  testing::TempCopy copy("large/orders50k_v2010.accdb");
  AccessSQL db(copy);
  TJetVirtualData* orders = db.Register("Orders");
  const std::vector<OrderCase> cases = {
      {"SELECT OrderDate FROM Orders ORDER BY {OrderDate} DESC LIMIT 10", true},
      {"SELECT OrderDate FROM Orders ORDER BY {OrderDate} LIMIT 10", true},
      {"SELECT OrderDate FROM Orders ORDER BY {OrderDate} DESC", true},
      {"SELECT OrderDate FROM Orders WHERE OrderDate > '2015-01-01' ORDER BY {OrderDate} DESC LIMIT 20", true},
      {"SELECT OrderDate FROM Orders WHERE OrderDate < '2001-01-01' ORDER BY {OrderDate}", true},
      {"SELECT OrderID FROM Orders ORDER BY {OrderID} DESC LIMIT 5", true},
      {"SELECT OrderID FROM Orders WHERE Quantity = 884 ORDER BY {OrderID} DESC", true},
      // Another index narrows the search: SQLite sorts what it finds.
      {"SELECT OrderDate FROM Orders WHERE Customer = 'Customer 4290' ORDER BY {OrderDate} DESC", false},
      {"SELECT OrderID FROM Orders WHERE OrderDate > '2019-12-01' ORDER BY {OrderID} DESC LIMIT 3", false},
      // Dates and texts are walked for the one term only; mixed
      // directions, columns without an index and more terms than index
      // columns are SQLite's.
      {"SELECT OrderDate, OrderID FROM Orders ORDER BY {OrderDate} DESC, {OrderID} LIMIT 10", false},
      {"SELECT OrderID, Quantity FROM Orders ORDER BY {OrderID}, {Quantity} DESC LIMIT 10", false},
      {"SELECT Shipped, OrderID FROM Orders ORDER BY {Shipped}, {OrderID} LIMIT 10", false},
      {"SELECT Customer FROM Orders ORDER BY {Customer} DESC LIMIT 10", true},
      {"SELECT Customer, OrderID FROM Orders ORDER BY {Customer}, {OrderID} LIMIT 10", false},
      {"SELECT Price FROM Orders ORDER BY {Price} LIMIT 10", false},
  };
  CheckOrders(db, cases);
  orders->RowsRead = 0;
  EXPECT_EQ(db.sql.Query("SELECT OrderID FROM Orders ORDER BY OrderDate DESC LIMIT 10").size(), 10u);
  EXPECT_EQ(orders->RowsRead, 10);
  // Nulls sort first ascending and last descending, in the index as in
  // SQLite.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(db.sql.Exec("INSERT INTO Orders (Customer, Shipped) VALUES ('no date', 0)"), SQLITE_OK) << db.sql.error;
  CheckOrders(db, cases);
  EXPECT_EQ(db.sql.Query("SELECT Customer FROM Orders ORDER BY OrderDate LIMIT 3"),
            (Rows{"t:no date", "t:no date", "t:no date"}));
  // Dates before 1899-12-30 are stored as numbers whose order is not the
  // dates' (the time of day counts away from zero): the rows are then sorted
  // by the cursor, with the same result.
  for (const char* date : {"1850-06-01 06:00:00", "1850-06-01 18:00:00", "1899-12-29 18:00:00",
                           "1899-12-29 06:00:00", "1899-12-30 12:00:00"})
    ASSERT_EQ(db.sql.Exec(std::string("INSERT INTO Orders (Customer, OrderDate, Shipped) VALUES ('old', '") + date +
                          "', 1)"),
              SQLITE_OK)
        << db.sql.error;
  CheckOrders(db, cases);
  EXPECT_EQ(db.sql.Query("SELECT OrderDate FROM Orders WHERE OrderDate IS NOT NULL ORDER BY OrderDate LIMIT 5"),
            (Rows{"t:1850-06-01 06:00:00", "t:1850-06-01 18:00:00", "t:1899-12-29 06:00:00",
                  "t:1899-12-29 18:00:00", "t:1899-12-30 12:00:00"}));
}

TEST(JetVirtualData, KeyLookupReadsOneRowThroughThePrimaryKey) {
  AccessSQL db("large/orders50k_v2010.accdb");
  TJetVirtualData* orders = db.Register("Orders");
  TSQLite3API& api = db.sql.api;
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(api.sqlite3_prepare_v2(api.Handle, "SELECT * FROM Orders WHERE OrderID = ?", -1, &stmt, nullptr),
            SQLITE_OK);
  for (int64_t id : {1, 25000, 50000, 50001}) {
    SCOPED_TRACE(id);
    orders->RowsRead = 0;
    api.sqlite3_bind_int64(stmt, 1, id);
    int rows = 0;
    while (api.sqlite3_step(stmt) == SQLITE_ROW) {
      EXPECT_EQ(api.sqlite3_column_int64(stmt, 0), id);
      ++rows;
    }
    api.sqlite3_reset(stmt);
    EXPECT_EQ(rows, id <= 50000 ? 1 : 0);
    EXPECT_EQ(orders->RowsRead, rows);
    ASSERT_NE(orders->LastSearchIndex, nullptr);
    EXPECT_TRUE(orders->LastSearchIndex->IsPrimaryKey());
  }
  api.sqlite3_finalize(stmt);
  // Without a usable term every row is read.
  orders->RowsRead = 0;
  EXPECT_EQ(db.sql.Query("SELECT count(*) FROM Orders WHERE +OrderID = 7"), Rows{"i:1"});
  EXPECT_EQ(orders->RowsRead, 50000);
  EXPECT_EQ(orders->LastSearchIndex, nullptr);
}

// ---------------------------------------------------------------------------
// Descriptions, row ids, writes

TEST(JetVirtualData, RowIdsPackPageAndRow) {
  EXPECT_EQ(TJetVirtualData::RowIdToInt64(TJetRowId::Make(5, 3)), (int64_t{5} << 32) + 3);
  const TJetRowId back = TJetVirtualData::Int64ToRowId((int64_t{5} << 32) + 3);
  EXPECT_EQ(back.Page, 5);
  EXPECT_EQ(back.Row, 3);
  EXPECT_EQ(back.RowIdType, ritNormal);
  EXPECT_EQ(TJetVirtualData::RowIdToInt64(TJetRowId{-1, -1, ritAlwaysFirst}), -1);

  AccessSQL db("V2010/indexTestV2010.accdb");
  db.Register("Table1");
  // A row found again by its row id.
  const Rows ids = db.sql.Query("SELECT rowid FROM Table1 WHERE id = 2");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(db.sql.Query("SELECT id FROM Table1 WHERE rowid = " + ids[0].substr(2)), Rows{"i:2"});
}

TEST(JetVirtualData, DescribesColumns) {
  AccessSQL db("V2010/testV2010.accdb");
  TJetVirtualData* data = db.Register("Table1");
  std::map<std::string, TVirtualFieldDesc> fields;
  for (const TVirtualFieldDesc& f : data->FieldDescs) fields[f.Name] = f;
  EXPECT_EQ(fields["A"].DataType, dtString);
  EXPECT_EQ(fields["A"].Size, 50);  // 100 bytes of UTF-16
  EXPECT_TRUE(fields["A"].IsKey);
  EXPECT_FALSE(fields["B"].IsKey);  // indexed, not unique
  EXPECT_EQ(fields["C"].DataType, dtByte);
  EXPECT_EQ(fields["D"].DataType, dtSmallInt);
  EXPECT_EQ(fields["E"].DataType, dtInteger);
  EXPECT_EQ(fields["F"].DataType, dtFloat);
  EXPECT_EQ(fields["G"].DataType, dtDateTime);
  EXPECT_EQ(fields["H"].DataType, dtCurrency);
  EXPECT_EQ(fields["H"].Size, 19);
  EXPECT_EQ(fields["H"].Scale, 4);
  EXPECT_EQ(fields["I"].DataType, dtBoolean);
  EXPECT_EQ(data->GetTableDeclaration(),
            "CREATE TABLE VT(\"A\" VARCHAR(50) COLLATE AccessGeneral, \"B\" VARCHAR(100) COLLATE AccessGeneral, "
            "\"C\" BYTE, \"D\" SMALLINT, \"E\" INTEGER, "
            "\"F\" FLOAT(0, 0), \"G\" DATETIME(3) COLLATE AccessDate, \"H\" MONEY, \"I\" BOOLEAN)");

  AccessSQL numeric("V2010/fixedNumericTestV2010.accdb");
  TJetVirtualData* decimals = numeric.Register("test");
  for (const TVirtualFieldDesc& f : decimals->FieldDescs) {
    if (f.DBType != jdtDecimal) continue;
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(f.DataType, f.Size <= 18 && f.Scale <= 4 && f.Size - f.Scale <= 14 ? dtBCD : dtFmtBCD);
  }

  AccessSQL keys("V2010/indexTestV2010.accdb");
  for (const TVirtualFieldDesc& f : keys.Register("Table1")->FieldDescs) EXPECT_EQ(f.IsKey, f.Name == "id") << f.Name;
}

TEST(JetVirtualData, CatalogTableIsReadable) {
  AccessSQL db("V2010/indexTestV2010.accdb");
  db.Register("MSysObjects");
  const Rows rows = db.sql.Query("SELECT Name FROM MSysObjects WHERE Name = 'Table2'");
  EXPECT_EQ(rows, Rows{"t:Table2"});
}

TEST(JetVirtualData, UnknownTableIsRefused) {
  TJetDatabase jet;
  jet.Open(FixturePath("V2010/indexTestV2010.accdb"), true, false);
  EXPECT_THROW(CreateObject<TJetVirtualData>(&jet, "NoSuchTable"), EJetError);
}

TEST(JetVirtualData, LinkedTablesAreDeclaredAndFailClearlyWhenRead) {
  struct Case {
    const char* file;
    const char* table;
    const char* message;
  };
  const Case cases[] = {
      {"V2007/linkerTestV2007.accdb", "Table2",
       "Table \"Table2\" is linked to table \"Table1\" of the database \"Z:\\jackcess_test\\linkeeTest.accdb\"; "
       "linked tables cannot be read"},
      {"V2007/odbcLinkerTestV2007.accdb", "Ordrar",
       "Table \"Ordrar\" is linked to an ODBC data source; linked tables cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    AccessSQL db(c.file);
    TJetVirtualData* data = db.Register(c.table);
    EXPECT_EQ(data->LinkMessage, c.message);
    EXPECT_EQ(db.sql.Query(std::string("SELECT * FROM ") + c.table), Rows{"error 1: " + std::string(c.message)});
    // The link's connection text (with its password) appears nowhere.
    EXPECT_EQ(data->LinkMessage.find("PWD"), std::string::npos);
    // The file's own tables are read as ever.
    for (const std::string& name : db.UserTables()) {
      db.Register(name);
      EXPECT_EQ(db.sql.Query("SELECT count(*) FROM " + Quoted(name)).size(), 1u);
    }
  }
}

TEST(JetVirtualData, WritesAreRefusedAndChangeNothing) {
  AccessSQL db("V2010/indexTestV2010.accdb");
  db.Register("Table2");
  const Rows before = db.sql.Query("SELECT * FROM Table2");
  for (const char* statement :
       {"INSERT INTO Table2 VALUES (7, 'x')", "UPDATE Table2 SET data = 'y'", "DELETE FROM Table2 WHERE id = 1"}) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(db.sql.Exec(statement), SQLITE_ERROR);
    EXPECT_EQ(db.sql.error, "Database is read-only");
  }
  EXPECT_EQ(db.sql.Query("SELECT * FROM Table2"), before);
}

TEST(JetVirtualData, ConstraintErrorsAnswerSQLiteConstraint) {
  AccessSQL db("V2010/indexTestV2010.accdb");
  db.Register("Table2");
  TSQLiteVirtualTable& table = *db.sql.tables.at("Table2");
  EXPECT_EQ(table.GetErrorCode(EJetConstraintError("New row violates uniqueness constraint for index")), 19);
  EXPECT_EQ(table.GetErrorCode(EJetError("Invalid page")), 1);
}

}  // namespace
}  // namespace ostrix
