// Changing Access files through SQL on the Jet virtual connection, always on
// copies: INSERT of every column type, UPDATE (also of the indexed column a
// statement searches by, and keeping the bytes of every column it does not
// assign), DELETE; mdb-export sees exactly the change and every index tree
// checks; a statement is one storage transaction (a failure at any row
// changes nothing); explicit transactions on the file's journal; key and
// foreign-key violations answer SQLite's constraint result; the refusals;
// the bulk loader; views of saved queries over rows we inserted; texts that
// hold a surrogate that is no half of a pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "framework/CRProps.h"
#include "jet/JetCursor.h"
#include "jet/JetErrors.h"
#include "jet/JetQuery.h"
#include "jet/JetTestTools.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualLoader.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::FixturePath;
using testing::TempCopy;
using Cell = std::optional<std::string>;
using CsvRows = std::vector<std::vector<Cell>>;

TObjectPtr<TJetVirtualConnection> Open(const std::string& path, bool readOnly = false) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(path));
  connection->SetProp(prReadOnly, Variant(readOnly));
  connection->Connect(std::string());
  return connection;
}

// Runs a statement that returns no rows; the number of rows it changed.
int Exec(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  command->Execute();
  Variant changed;
  command->GetProp(prRowsAffected, changed);
  return changed.IsNull() || changed.IsEmpty() ? 0 : changed.AsInteger();
}

struct Failure {
  int Code = 0;  // the SQL engine's result code; 0 for an exception without one
  std::string Message;
};

// How a statement fails; Message empty when it does not.
Failure FailureOf(TJetVirtualConnection& connection, const std::string& sql) {
  try {
    Exec(connection, sql);
  } catch (const ECRError& e) {
    return {e.ErrorCode, e.what()};
  } catch (const std::exception& e) {
    return {0, e.what()};
  }
  return {};
}

// A value as text: numbers in a round-trip form, text as is, blobs in hex.
Cell CellOf(const Variant& v) {
  if (v.IsNull()) return std::nullopt;
  if (const TVarArray* a = v.Array()) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(a->Data());
    for (size_t i = 0; i < a->ElementCount(); ++i) {
      out += digits[p[i] >> 4];
      out += digits[p[i] & 15];
    }
    return out;
  }
  switch (v.VType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return std::to_string(v.AsInt64());
    case varBoolean:
      return std::string(v.AsBoolean() ? "1" : "0");
    case varSingle:
    case varDouble:
    case varCurrency: {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", v.AsDouble());
      return std::string(text);
    }
    default:
      return VarToStr(v);
  }
}

// The rows of a query through the connection's record set.
CsvRows Select(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
  rs->Open();
  CsvRows rows;
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      std::vector<Cell> row;
      for (int i = 0; i < rs->Fields->Count(); ++i) {
        Variant v;
        helper.GetFieldValue(i + 1, v);
        row.push_back(CellOf(v));
      }
      rows.push_back(std::move(row));
    }
  }
  rs->Close();
  return rows;
}

CsvRows Sorted(CsvRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// mdb-export of a table, rows sorted.
CsvRows Exported(const std::string& file, const std::string& table) {
  return Sorted(testing::MdbExport(file, table).Rows);
}

// Every index of every user table of the file passes the whole-tree check.
void CheckAllIndexes(const std::string& file, const std::string& where) {
  TJetDatabase jet;
  jet.Open(file, true, false);
  jettest::IndexCounts counts;
  for (const TJetCatalogObject& o : jet.GetCatalogObjects()) {
    if (o.Type != JetObjectTable || o.IsSystem()) continue;
    TJetTable* table = jet.GetTable(o.Name);
    for (auto& data : table->IndexDatas) {
      SCOPED_TRACE(where + " " + o.Name + " index " + std::to_string(data->Number));
      jettest::CheckIndex(*table, *data, where, counts);
    }
  }
}

std::vector<unsigned char> Bytes(const std::string& file) { return testing::ReadFileBytes(file); }

std::string Repeat(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

std::string HexOf(size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<uint8_t>(i * 7 + 3);
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// ---------------------------------------------------------------------------
// Inserting every column type

TEST(JetVirtualWrite, InsertOfEveryColumnTypeShowsInMdbExport) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "test"));
    const CsvRows before = Exported(copy.Path(), "Table1");
    const CsvRows before4 = Exported(copy.Path(), "Table4");
    {
      auto connection = Open(copy.Path());
      EXPECT_EQ(Exec(*connection,
                     "INSERT INTO Table1 (A, B, C, D, E, F, G, H, I) VALUES "
                     "('neu', 'zeile äöü', 7, -300, 123456789, 2.5, '2001-02-03 04:05:06', 12.3456, 1)"),
                1);
      EXPECT_EQ(Exec(*connection, "INSERT INTO Table1 (A, I) VALUES ('leer', 0)"), 1);
      EXPECT_EQ(Exec(*connection, "INSERT INTO Table4 (name, data) VALUES "
                                  "('guid', '{6B29FC40-CA47-1067-B31D-00DD010662DA}')"),
                1);
      // Read back through SQL.
      EXPECT_EQ(Select(*connection, "SELECT A, B, C, D, E, F, H, I FROM Table1 WHERE A = 'neu'"),
                (CsvRows{{"neu", "zeile äöü", "7", "-300", "123456789", "2.5", "12.345599999999999", "1"}}));
      EXPECT_EQ(Select(*connection, "SELECT G FROM Table1 WHERE A = 'neu'"), (CsvRows{{"2001-02-03 04:05:06"}}));
    }
    CsvRows expected = before;
    expected.push_back({"neu", "zeile äöü", "7", "-300", "123456789", "2.5", "2001-02-03 04:05:06", "12.3456", "1"});
    // The numeric columns' default values (0) fill what the statement leaves out.
    expected.push_back({"leer", std::nullopt, "0", "0", "0", "0", std::nullopt, "0.0000", "0"});
    EXPECT_EQ(Exported(copy.Path(), "Table1"), Sorted(expected));
    // mdb-export prints a Replication ID as the hexadecimal bytes of its
    // text, which has no dash after the fourth group.
    const std::string guidText = "{6B29FC40-CA47-1067-B31D00DD010662DA}";
    std::string guidHex;
    for (unsigned char c : guidText) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", c);
      guidHex += two;
    }
    CsvRows expected4 = before4;
    expected4.push_back({"guid", guidHex});
    EXPECT_EQ(Exported(copy.Path(), "Table4"), Sorted(expected4));
    CheckAllIndexes(copy.Path(), generation);
  }
}

TEST(JetVirtualWrite, InsertOfMemoAndOleValuesOfEveryLength) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "test2"));
    const long rows = testing::MdbCount(copy.Path(), "MSP_PROJECTS");
    struct Case {
      int id;
      std::string memo;
      size_t blob;
    };
    // Inline, one page, chained over several pages.
    const std::vector<Case> cases = {{901, "kurz", 4}, {902, Repeat("memo text ", 150), 1500},
                                     {903, Repeat("lang ", 3000), 9000}, {904, "", 0}};
    {
      auto connection = Open(copy.Path());
      for (const Case& c : cases)
        EXPECT_EQ(Exec(*connection, "INSERT INTO MSP_PROJECTS (PROJ_ID, PROJ_NAME, PROJ_PROP_AUTHOR, "
                                    "RESERVED_BINARY_DATA) VALUES (" +
                                        std::to_string(c.id) + ", 'p" + std::to_string(c.id) + "', '" + c.memo +
                                        "', X'" + HexOf(c.blob) + "')"),
                  1);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CsvRows read = Select(*connection, "SELECT PROJ_PROP_AUTHOR, RESERVED_BINARY_DATA FROM MSP_PROJECTS "
                                                 "WHERE PROJ_ID = " +
                                                     std::to_string(c.id));
        ASSERT_EQ(read.size(), 1u);
        // The record set reads an empty memo as null.
        EXPECT_EQ(read[0][0].value_or(""), c.memo);
        EXPECT_EQ(read[0][1].value_or(""), HexOf(c.blob));
      }
    }
    EXPECT_EQ(testing::MdbCount(copy.Path(), "MSP_PROJECTS"), rows + 4);
    const testing::CsvTable exported = testing::MdbExport(copy.Path(), "MSP_PROJECTS");
    const size_t id = std::find(exported.Header.begin(), exported.Header.end(), "PROJ_ID") - exported.Header.begin();
    const size_t memo =
        std::find(exported.Header.begin(), exported.Header.end(), "PROJ_PROP_AUTHOR") - exported.Header.begin();
    const size_t blob =
        std::find(exported.Header.begin(), exported.Header.end(), "RESERVED_BINARY_DATA") - exported.Header.begin();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      const auto row = std::find_if(exported.Rows.begin(), exported.Rows.end(),
                                    [&](const auto& r) { return r[id] == Cell(std::to_string(c.id)); });
      ASSERT_NE(row, exported.Rows.end());
      EXPECT_EQ((*row)[memo].value_or(""), c.memo);
      if (c.blob > 0) {
        EXPECT_EQ((*row)[blob].value_or(""), HexOf(c.blob));
      }
    }
    CheckAllIndexes(copy.Path(), generation);
  }
}

TEST(JetVirtualWrite, InsertOfDecimalAndExtendedDateValues) {
  {
    TempCopy copy(Fixture("V2010", "fixedNumericTest"));
    {
      auto connection = Open(copy.Path());
      EXPECT_EQ(Exec(*connection, "INSERT INTO test (col1, col2, col3) VALUES ('dezimal', 123456789012345678, -42)"),
                1);
      EXPECT_EQ(Exec(*connection, "INSERT INTO test (col1, col2) VALUES ('kleinste', -999999999999999999)"), 1);
      // SQL sees a Decimal as its nearest double; Access's default
      // Decimal(18, 0) stores all 18 digits (below).
      EXPECT_EQ(Select(*connection, "SELECT col1, col2, col3 FROM test WHERE col2 IS NOT NULL ORDER BY col2"),
                (CsvRows{{"kleinste", "-1000000000000000000", std::nullopt},
                         {"some data", "1", "0"},
                         {"dezimal", "123456789012345680", "-42"}}));
    }
    const testing::CsvTable exported = testing::MdbExport(copy.Path(), "test");
    auto row = std::find_if(exported.Rows.begin(), exported.Rows.end(),
                            [](const auto& r) { return r[0] == Cell("dezimal"); });
    ASSERT_NE(row, exported.Rows.end());
    EXPECT_EQ((*row)[1], Cell("123456789012345678"));
    EXPECT_EQ((*row)[2], Cell("-42"));
    row = std::find_if(exported.Rows.begin(), exported.Rows.end(),
                       [](const auto& r) { return r[0] == Cell("kleinste"); });
    ASSERT_NE(row, exported.Rows.end());
    EXPECT_EQ((*row)[1], Cell("-999999999999999999"));
  }
  {
    // Binary columns, one in an ascending and one in a descending index.
    TempCopy copy("V2010/binIdxTestV2010.accdb");
    {
      auto connection = Open(copy.Path());
      EXPECT_EQ(Exec(*connection, "INSERT INTO Test (ID, BinAsc, BinDsc) VALUES (100000, X'41FF10', X'')"), 1);
      EXPECT_EQ(Select(*connection, "SELECT ID FROM Test WHERE BinAsc = X'41FF10'"), (CsvRows{{"100000"}}));
      const Failure tooLong = FailureOf(*connection, "INSERT INTO Test (ID, BinAsc) VALUES (100001, X'" + HexOf(300) + "')");
      EXPECT_EQ(tooLong.Message, "Column \"BinAsc\" (Binary) cannot store 300 bytes: Value size 300 is too large");
    }
    const testing::CsvTable exported = testing::MdbExport(copy.Path(), "Test");
    const auto row = std::find_if(exported.Rows.begin(), exported.Rows.end(),
                                  [](const auto& r) { return r[0] == Cell("100000"); });
    ASSERT_NE(row, exported.Rows.end());
    EXPECT_EQ((*row)[1], Cell("41FF10"));
    CheckAllIndexes(copy.Path(), "binIdxTest");
  }
  {
    TempCopy copy("V2019/extDateTestV2019.accdb");
    auto connection = Open(copy.Path());
    EXPECT_EQ(Exec(*connection, "INSERT INTO Table1 (ID, Field1, DateExt) VALUES (50, 'ext', "
                                "'2345-06-07 08:09:10.1234567')"),
              1);
    EXPECT_EQ(Select(*connection, "SELECT CAST(DateExt AS TEXT) FROM Table1 WHERE ID = 50"),
              (CsvRows{{"2345-06-07 08:09:10.1234567"}}));
  }
}

// ---------------------------------------------------------------------------
// Updating and deleting

TEST(JetVirtualWrite, UpdateAndDeleteShowExactlyTheChangeInMdbExport) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    {
      auto connection = Open(copy.Path());
      EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET data = 'neu-' || id WHERE otherfk1 = 1"), 2);
      EXPECT_EQ(Exec(*connection, "DELETE FROM Table3 WHERE id = 12"), 1);
      EXPECT_EQ(Exec(*connection, "UPDATE Table3 SET data = NULL WHERE id > 12"), 1);
    }
    EXPECT_EQ(Exported(copy.Path(), "Table1"), Sorted(CsvRows{{"0", "0", "10", "baz0", "0"},
                                                               {"1", "1", "11", "neu-1", "0"},
                                                               {"2", "1", "11", "neu-2", "0"},
                                                               {"3", "2", "13", "baz13", "0"}}));
    EXPECT_EQ(Exported(copy.Path(), "Table3"),
              Sorted(CsvRows{{"10", "bar10"}, {"11", "bar11"}, {"13", std::nullopt}}));
    EXPECT_EQ(Exported(copy.Path(), "Table2"),
              Sorted(CsvRows{{"0", "foo0"}, {"1", "foo1"}, {"2", "foo2"}}));
    CheckAllIndexes(copy.Path(), generation);
  }
}

// One test per generation, so that ctest's entries share the long ones.
class JetVirtualWriteGeneration : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Generations, JetVirtualWriteGeneration, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The statement walks the index of the column it changes: each row changes
// once, whether the new key lies ahead of the walk or behind it.
TEST_P(JetVirtualWriteGeneration, UpdateOfTheIndexedColumnItSearchesByChangesEachRowOnce) {
  const std::string generation = GetParam();
  TempCopy copy(Fixture(generation, "indexTest"));
  {
    auto connection = Open(copy.Path());
    // 200 more rows, so that the walk crosses index pages.
    for (int i = 100; i < 300; ++i)
      Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (" + std::to_string(i) + ", 'row" +
                            std::to_string(i) + "')");
    EXPECT_EQ(Exec(*connection, "UPDATE Table3 SET id = id + 1000 WHERE id >= 100"), 200);
    EXPECT_EQ(Exec(*connection, "UPDATE Table3 SET id = id - 1050 WHERE id >= 1100 AND id < 1300"), 200);
    const CsvRows ids = Select(*connection, "SELECT id, data FROM Table3 WHERE id >= 50 ORDER BY id");
    ASSERT_EQ(ids.size(), 200u);
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(ids[static_cast<size_t>(i)][0], Cell(std::to_string(50 + i)));
      EXPECT_EQ(ids[static_cast<size_t>(i)][1], Cell("row" + std::to_string(100 + i)));
    }
    // Through the index the statement's own condition names.
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE id BETWEEN 50 AND 249"), (CsvRows{{"200"}}));
  }
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table3"), 204);
  CheckAllIndexes(copy.Path(), generation);
}

// Columns an UPDATE does not assign keep their bytes: milliseconds of a
// date, the seventh digit of an extended date, Currency beyond 15 digits,
// none of which SQLite's values carry.
TEST(JetVirtualWrite, UpdateKeepsTheBytesOfColumnsItDoesNotAssign) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "test"));
    const Currency money = Currency::FromRaw(1234567890123456789LL);  // 123456789012345.6789
    const TDateTime when = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 789);
    {
      TJetDatabase jet;
      jet.Open(copy.Path(), false, false);
      TJetTable* table = jet.GetTable("Table1");
      auto values = TJetColumnSet::CreateCount(table->Columns->GetCount());
      for (int32_t i = 0; i < table->Columns->GetCount(); ++i) values->SetName(i, table->Columns->GetItem(i)->Name);
      values->SetValueByName("A", TJetValue(jdtShortText, Variant(std::string("genau"))));
      values->SetValueByName("G", TJetValue(jdtDateTime, Variant::FromDateTime(when)));
      values->SetValueByName("H", TJetValue(jdtCurrency, Variant(money)));
      values->SetValueByName("F", TJetValue(jdtDouble, Variant(0.1 + 0.2)));
      TJetRowId id;
      ASSERT_NO_THROW(table->AddRow(id, *values));
      jet.Close();
    }
    {
      auto connection = Open(copy.Path());
      EXPECT_EQ(MessageOf([&] { Exec(*connection, "UPDATE Table1 SET B = 'geaendert' WHERE A = 'genau'"); }), "");
    }
    TJetDatabase jet;
    jet.Open(copy.Path(), true, false);
    TJetTable* table = jet.GetTable("Table1");
    auto scan = TJetCursor::CreateScan(table);
    bool found = false;
    while (scan->MoveToNextRow()) {
      std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
      if (row->GetAsString("A") != "genau") continue;
      found = true;
      EXPECT_EQ(row->GetAsString("B"), "geaendert");
      EXPECT_EQ(row->FindValue("H")->AsCurrency().Raw, money.Raw);
      EXPECT_EQ(row->FindValue("G")->AsDateTime(), when);
      EXPECT_EQ(row->FindValue("F")->AsDouble(), 0.1 + 0.2);
    }
    EXPECT_TRUE(found);
  }
  // The seventh digit of an extended date.
  TempCopy copy("V2019/extDateTestV2019.accdb");
  {
    auto connection = Open(copy.Path());
    Exec(*connection, "INSERT INTO Table1 (ID, Field1, DateExt) VALUES (50, 'ext', '2345-06-07 08:09:10.1234567')");
    const std::string dates = "SELECT ID, CAST(DateExt AS TEXT), DateNormal FROM Table1 ORDER BY ID";
    const CsvRows before = Select(*connection, dates);
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET Field1 = 'anders'"), static_cast<int>(before.size()));
    EXPECT_EQ(Select(*connection, dates), before);
    EXPECT_EQ(Select(*connection, "SELECT Field1, CAST(DateExt AS TEXT) FROM Table1 WHERE ID = 50"),
              (CsvRows{{"anders", "2345-06-07 08:09:10.1234567"}}));
  }
}

// ---------------------------------------------------------------------------
// Statement transactions and explicit transactions

// A statement that fails at a later row changes nothing: the whole
// statement is one storage transaction.
TEST(JetVirtualWrite, UpdateFailingMidwayInAutocommitChangesNothing) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    auto connection = Open(copy.Path());
    Exec(*connection, "INSERT INTO Table3 (id, data) SELECT value, 'row' || value FROM "
                      "(WITH RECURSIVE n(value) AS (SELECT 100 UNION ALL SELECT value + 1 FROM n WHERE value < 699) "
                      "SELECT value FROM n)");
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3"), (CsvRows{{"604"}}));
    connection->Disconnect();
    const std::vector<unsigned char> before = Bytes(copy.Path());
    connection->Connect(std::string());
    // The 500th row in key order takes a key that exists.
    const Failure failure = FailureOf(
        *connection, "UPDATE Table3 SET data = 'changed', id = CASE WHEN id = 600 THEN 10 ELSE id END WHERE id >= 100");
    EXPECT_EQ(failure.Code, 19);
    EXPECT_EQ(failure.Message, "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 10)");
    // A failing INSERT of many rows too.
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table3 (id, data) SELECT id + 10000, data FROM Table3 UNION ALL "
                                     "SELECT 10100, 'twice'")
                  .Code,
              19);
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE data = 'changed' OR id > 9999"),
              (CsvRows{{"0"}}));
    connection->Disconnect();
    EXPECT_EQ(Bytes(copy.Path()), before);
  }
}

// Updates in place (numbers no index holds) inside a transaction: a
// savepoint rolled back, a statement failing at a later row and a rollback
// of the whole transaction each take back exactly their rows, so that the
// file is byte for byte the one the surviving statements alone write, or
// the one before.
TEST(JetVirtualWrite, InPlaceUpdatesUndoneBySavepointsAndAFailingStatement) {
  const std::string kept1 = "UPDATE Orders SET Quantity = Quantity + 1 WHERE OrderID > 40000";
  const std::string kept2 = "UPDATE Orders SET Price = Price + 3 WHERE OrderID > 49000";
  const std::string sums = "SELECT sum(Quantity), sum(Price) FROM Orders";
  TempCopy alone("large/orders50k_v2010.accdb");
  const std::vector<unsigned char> before = Bytes(alone.Path());
  {
    auto connection = Open(alone.Path());
    Exec(*connection, "BEGIN");
    EXPECT_EQ(Exec(*connection, kept1), 10000);
    EXPECT_EQ(Exec(*connection, kept2), 1000);
    Exec(*connection, "COMMIT");
  }
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TempCopy copy("large/orders50k_v2010.accdb");
    auto connection = Open(copy.Path());
    Exec(*connection, "BEGIN");
    EXPECT_EQ(Exec(*connection, kept1), 10000);
    const CsvRows after1 = Select(*connection, sums);
    Exec(*connection, "SAVEPOINT s");
    EXPECT_EQ(Exec(*connection, "UPDATE Orders SET Price = Price + 2, Quantity = Quantity + 5 WHERE OrderID > 30000"),
              20000);
    Exec(*connection, "ROLLBACK TO s");
    EXPECT_EQ(Select(*connection, sums), after1);
    // Rows from 44001 on change in place until the 48,000th gives Quantity a
    // value it cannot hold.
    EXPECT_NE(FailureOf(*connection, "UPDATE Orders SET Quantity = Quantity + 1 + CASE WHEN OrderID = 48000 THEN "
                                     "1e12 ELSE 0 END WHERE OrderID > 44000")
                  .Code,
              0);
    EXPECT_EQ(Select(*connection, sums), after1);
    EXPECT_EQ(Exec(*connection, kept2), 1000);
    Exec(*connection, "RELEASE s");
    Exec(*connection, commit ? "COMMIT" : "ROLLBACK");
    connection->Disconnect();
    EXPECT_EQ(Bytes(copy.Path()) == Bytes(alone.Path()), commit);
    EXPECT_EQ(Bytes(copy.Path()) == before, !commit);
  }
}

TEST(JetVirtualWrite, KeyAndForeignKeyViolationsAnswerTheConstraintResultAndChangeNothing) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    const std::vector<unsigned char> before = Bytes(copy.Path());
    struct Case {
      const char* sql;
      const char* message;
    };
    const Case cases[] = {
        {"INSERT INTO Table2 (id, data) VALUES (1, 'twice')",
         "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table2\" (\"id\" = 1)"},
        {"UPDATE Table3 SET id = 13 WHERE id = 12",
         "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table3\" (\"id\" = 13)"},
        {"INSERT INTO Table1 (id, otherfk1, otherfk2, data) VALUES (50, 99, 10, 'no parent')",
         "Adding a row violates constraint \"Table2Table1\": the row of table \"Table1\" refers to no row of table "
         "\"Table2\" (\"otherfk1\" = 99)"},
        {"UPDATE Table1 SET otherfk2 = 99 WHERE id = 0",
         "Updating the row violates constraint \"Table3Table1\": the row of table \"Table1\" refers to no row of table "
         "\"Table3\" (\"otherfk2\" = 99)"},
        {"DELETE FROM Table3 WHERE id = 10",
         "Deleting the row violates constraint \"Table3Table1\": the row of table \"Table3\" is referred to by rows "
         "of table \"Table1\" (\"id\" = 10)"},
    };
    auto connection = Open(copy.Path());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      const Failure failure = FailureOf(*connection, c.sql);
      EXPECT_EQ(failure.Code, 19);
      EXPECT_EQ(failure.Message, c.message);
    }
    // Any other storage-engine error answers the generic result.
    const Failure other = FailureOf(*connection, "UPDATE Table2 SET data = '" + Repeat("x", 300) + "' WHERE id = 0");
    EXPECT_NE(other.Message, "");
    EXPECT_NE(other.Code, 19);
    connection->Disconnect();
    EXPECT_EQ(Bytes(copy.Path()), before);
  }
}

TEST(JetVirtualWrite, RolledBackExplicitTransactionLeavesTheFileByteIdentical) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    const std::vector<unsigned char> before = Bytes(copy.Path());
    auto connection = Open(copy.Path());
    TCRTransaction* transaction = connection->GetInternalTransaction();
    ASSERT_NE(dynamic_cast<TJetVirtualTransaction*>(transaction), nullptr);
    transaction->StartTransaction();
    EXPECT_TRUE(transaction->GetInTransaction(false));
    for (int i = 100; i < 400; ++i)
      Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (" + std::to_string(i) + ", '" + Repeat("d", 40) + "')");
    Exec(*connection, "UPDATE Table1 SET data = 'x' WHERE id < 3");
    Exec(*connection, "DELETE FROM Table1 WHERE id = 3");
    // A failing statement inside the transaction leaves the transaction open.
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table2 (id, data) VALUES (1, 'twice')").Code, 19);
    EXPECT_TRUE(transaction->GetInTransaction(false));
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3"), (CsvRows{{"304"}}));
    transaction->Rollback();
    EXPECT_FALSE(transaction->GetInTransaction(false));
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3"), (CsvRows{{"4"}}));
    connection->Disconnect();
    EXPECT_EQ(Bytes(copy.Path()), before);

    // Committed, the same work is there.
    connection->Connect(std::string());
    transaction->StartTransaction();
    for (int i = 100; i < 400; ++i)
      Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (" + std::to_string(i) + ", 'c')");
    Exec(*connection, "DELETE FROM Table1 WHERE id = 3");
    transaction->Commit();
    connection->Disconnect();
    EXPECT_EQ(testing::MdbCount(copy.Path(), "Table3"), 304);
    EXPECT_EQ(testing::MdbCount(copy.Path(), "Table1"), 3);
    CheckAllIndexes(copy.Path(), generation);
  }
}

// A commit whose write fails (a full disk) raises, leaves the file as it
// was, and the connection goes on: in autocommit and in an explicit
// transaction alike.
TEST(JetVirtualWrite, FailedCommitRaisesAndTheConnectionGoesOn) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  const std::vector<unsigned char> before = Bytes(copy.Path());
  auto connection = Open(copy.Path());
  // The first page a commit writes into the file fails (the rollback that
  // follows writes pages the file already has room for).
  bool full = true;
  TJetCommitStep previous = TJetCommitStep::RollbackWrite;
  connection->Database->OnCommitIo = [&](TJetCommitStep step) {
    const bool first = previous == TJetCommitStep::RollbackSync || previous == TJetCommitStep::DatabaseResize;
    previous = step;
    if (full && step == TJetCommitStep::DatabaseWrite && first)
      throw EInOutError("Cannot write file. No space left on device", ENOSPC);
  };
  const Failure failure = FailureOf(*connection, "INSERT INTO Table3 (id, data) VALUES (100, 'full')");
  EXPECT_NE(failure.Message.find("No space left on device"), std::string::npos) << failure.Message;
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3"), (CsvRows{{"4"}}));
  TCRTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (101, 'full')");
  EXPECT_THROW(transaction->Commit(), std::exception);
  EXPECT_FALSE(transaction->GetInTransaction(false));
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3"), (CsvRows{{"4"}}));
  EXPECT_EQ(Bytes(copy.Path()), before);
  // Room again: the same statements go through.
  full = false;
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (100, 'room')");
  transaction->StartTransaction();
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (101, 'room')");
  transaction->Commit();
  connection->Disconnect();
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table3"), 6);
  CheckAllIndexes(copy.Path(), "after a failed commit");
}

// SQLite's own BEGIN brackets every table a statement writes; the storage
// transaction is one for all of them and ends with the last.
TEST(JetVirtualWrite, SQLiteTransactionOverSeveralTablesIsOneStorageTransaction) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  const std::vector<unsigned char> before = Bytes(copy.Path());
  auto connection = Open(copy.Path());
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    Exec(*connection, "BEGIN");
    Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (7, 'sieben')");
    Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (70, 'siebzig')");
    Exec(*connection, "UPDATE Table1 SET data = 'z' WHERE id = 0");
    EXPECT_TRUE(connection->StatementTransaction.Owned());
    EXPECT_EQ(connection->StatementTransaction.Tables(), 3);
    Exec(*connection, end);
    EXPECT_EQ(connection->StatementTransaction.Tables(), 0);
    EXPECT_FALSE(connection->Database->InTransaction);
  }
  // A SQLite transaction left open when the file closes writes nothing, and
  // the next connect starts afresh.
  Exec(*connection, "BEGIN");
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (9, 'neun')");
  connection->Disconnect();
  EXPECT_EQ(connection->StatementTransaction.Tables(), 0);
  connection->Connect(std::string());
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (71, 'danach')");
  connection->Disconnect();
  EXPECT_NE(Bytes(copy.Path()), before);
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table2"), 4);
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table3"), 6);
  CheckAllIndexes(copy.Path(), "V2010");
}

TEST(JetVirtualWrite, TransactionMessages) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = Open(copy.Path());
  TCRTransaction* transaction = connection->GetInternalTransaction();
  EXPECT_EQ(MessageOf([&] { transaction->Commit(); }), "Can't perform operation on inactive transaction");
  EXPECT_EQ(MessageOf([&] { transaction->Rollback(); }), "Can't perform operation on inactive transaction");
  transaction->StartTransaction();
  EXPECT_EQ(MessageOf([&] { transaction->StartTransaction(); }), "Can't perform operation on active transaction");
  // A savepoint must exist to be released or rolled back to.
  EXPECT_EQ(MessageOf([&] { transaction->ReleaseSavepoint("a"); }), "no such savepoint: a");
  EXPECT_EQ(MessageOf([&] {
              transaction->Savepoint("a");
              transaction->RollbackToSavepoint("a");
              transaction->ReleaseSavepoint("a");
            }),
            "");
  EXPECT_EQ(MessageOf([&] { transaction->RollbackToSavepoint("a"); }), "no such savepoint: a");
  EXPECT_TRUE(transaction->GetInTransaction(false));
  transaction->Commit();
  EXPECT_FALSE(transaction->GetInTransaction(false));
  EXPECT_EQ(MessageOf([&] { transaction->Savepoint("b"); }), "Can't perform operation on inactive transaction");

  // Closing the file drops an open transaction.
  transaction->StartTransaction();
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (8, 'acht')");
  EXPECT_TRUE(transaction->GetActive());
  connection->Disconnect();
  EXPECT_FALSE(transaction->GetActive());
  connection->Connect(std::string());
  EXPECT_FALSE(transaction->GetActive());
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table2"), 3);

  TObjectPtr<TCRTransaction> alone = connection->GetTransactionClass().Create();
  EXPECT_EQ(MessageOf([&] { alone->StartTransaction(); }), "There are no connections in the transaction");
  auto closed = CreateObject<TJetVirtualConnection>();
  alone->AddConnection(closed.get());
  EXPECT_EQ(MessageOf([&] { alone->StartTransaction(); }), "One of the connections in the transaction is not active");
  alone->RemoveConnection(closed.get());
}

// The framework's transaction is SQLite's: whichever side opens it (BEGIN,
// a SAVEPOINT outside a transaction, StartTransaction), either side's COMMIT
// or ROLLBACK ends it, and the file's transaction ends with it.
TEST(JetVirtualWrite, TheFrameworkTransactionIsSQLites) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = Open(copy.Path());
  TCRTransaction* transaction = connection->GetInternalTransaction();
  Exec(*connection, "BEGIN");
  EXPECT_TRUE(transaction->GetInTransaction(false));
  EXPECT_EQ(MessageOf([&] { transaction->StartTransaction(); }), "Can't perform operation on active transaction");
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (7, 'sql')");
  EXPECT_TRUE(connection->Database->InTransaction);
  transaction->Commit();
  EXPECT_FALSE(transaction->GetInTransaction(false));
  EXPECT_FALSE(connection->Database->InTransaction);
  EXPECT_EQ(FailureOf(*connection, "COMMIT").Message, "cannot commit - no transaction is active");

  transaction->StartTransaction();
  EXPECT_EQ(FailureOf(*connection, "BEGIN").Message, "cannot start a transaction within a transaction");
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (8, 'framework')");
  Exec(*connection, "ROLLBACK");
  EXPECT_FALSE(transaction->GetActive());
  EXPECT_FALSE(connection->Database->InTransaction);
  EXPECT_EQ(MessageOf([&] { transaction->Rollback(); }), "Can't perform operation on inactive transaction");

  Exec(*connection, "SAVEPOINT a");
  EXPECT_TRUE(transaction->GetActive());
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (9, 'savepoint')");
  Exec(*connection, "RELEASE a");
  EXPECT_FALSE(transaction->GetActive());
  EXPECT_FALSE(connection->Database->InTransaction);
  connection->Disconnect();
  EXPECT_EQ(Exported(copy.Path(), "Table2"),
            Sorted(CsvRows{{"0", "foo0"}, {"1", "foo1"}, {"2", "foo2"}, {"7", "sql"}, {"9", "savepoint"}}));
  CheckAllIndexes(copy.Path(), "indexTestV2010");
}

// ---------------------------------------------------------------------------
// Refusals

TEST(JetVirtualWrite, RefusalsComeBeforeAnyChange) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  const std::vector<unsigned char> before = Bytes(copy.Path());
  {
    auto connection = Open(copy.Path(), true);
    for (const char* sql : {"INSERT INTO MSysObjects (Name) VALUES ('x')", "INSERT INTO Table2 VALUES (7, 'x')",
                            "UPDATE Table2 SET data = 'y'", "DELETE FROM Table2 WHERE id = 1"}) {
      SCOPED_TRACE(sql);
      const Failure failure = FailureOf(*connection, sql);
      EXPECT_EQ(failure.Message, "Database is read-only");
      EXPECT_EQ(failure.Code, 1);
    }
  }
  {
    auto connection = Open(copy.Path());
    for (const char* sql : {"INSERT INTO MSysObjects (Name) VALUES ('x')", "UPDATE MSysObjects SET Name = 'y'",
                            "DELETE FROM MSysObjects"}) {
      SCOPED_TRACE(sql);
      const Failure failure = FailureOf(*connection, sql);
      EXPECT_EQ(failure.Message, "Cannot modify system table");
      EXPECT_EQ(failure.Code, 1);
    }
  }
  EXPECT_EQ(Bytes(copy.Path()), before);
}

TEST(JetVirtualWrite, LinkedTablesAreNotChanged) {
  TempCopy copy("V2007/linkerTestV2007.accdb");
  auto connection = Open(copy.Path());
  for (const TJetCatalogEntry& entry : connection->GetCatalogTables(std::string(), "LINKED_TABLE")) {
    SCOPED_TRACE(entry.Name);
    const Failure insert = FailureOf(*connection, "INSERT INTO \"" + entry.Name + "\" DEFAULT VALUES");
    EXPECT_NE(insert.Message.find("linked tables cannot be changed"), std::string::npos) << insert.Message;
    // A DELETE reads the rows first.
    const Failure remove = FailureOf(*connection, "DELETE FROM \"" + entry.Name + "\"");
    EXPECT_NE(remove.Message.find("linked tables cannot be read"), std::string::npos) << remove.Message;
  }
}

// ---------------------------------------------------------------------------
// jetsql --write

TEST(JetSqlTool, WritesOnlyWithTheWriteSwitch) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  const std::string update = "UPDATE Table2 SET data = 'per Werkzeug' WHERE id >= 1";
  testing::ToolResult r = testing::RunTool({ToolPath("jetsql"), copy.Path(), update});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "jetsql: " + copy.Path() + ": Database is read-only\n");
  r = testing::RunTool({ToolPath("jetsql"), copy.Path(), update, "--write"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "2 rows changed\n");
  r = testing::RunTool({ToolPath("jetsql"), copy.Path(), "INSERT INTO Table2 (id, data) VALUES (1, 'x')", "--write"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "jetsql: " + copy.Path() +
                       ": New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table2\" (\"id\" = 1)\n");
  r = testing::RunTool({ToolPath("jetsql"), copy.Path(), "SELECT id, data FROM Table2 ORDER BY id"});
  EXPECT_EQ(r.Out, "id,data\n0,foo0\n1,per Werkzeug\n2,per Werkzeug\n");
  EXPECT_EQ(Exported(copy.Path(), "Table2"),
            Sorted(CsvRows{{"0", "foo0"}, {"1", "per Werkzeug"}, {"2", "per Werkzeug"}}));
}

// ---------------------------------------------------------------------------
// Loader, views over inserted rows

TEST(JetVirtualWrite, LoaderInsertsRowsThroughTheVirtualCommand) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = Open(copy.Path());
  TObjectPtr<TCRLoader> loader = connection->GetLoaderClass().Create();
  ASSERT_NE(dynamic_cast<TJetVirtualLoader*>(loader.get()), nullptr);
  auto* simple = static_cast<TCRSimpleLoader*>(loader.get());
  EXPECT_NE(dynamic_cast<TJetVirtualCommand*>(simple->Command.get()), nullptr);
  loader->SetConnection(connection.get());
  loader->TableName = "Table3";
  loader->AddColumn()->Name = "id";
  loader->AddColumn()->Name = "data";
  loader->DoPrepare();
  loader->InternalPrepare();
  for (int row = 0; row < 3; ++row) {
    loader->PutColumnData(0, row + 1, Variant(int32_t(500 + row)));
    loader->PutColumnData(1, row + 1, Variant(std::string("geladen")));
  }
  loader->DoLoad();
  loader->Finish();
  EXPECT_EQ(Select(*connection, "SELECT id FROM Table3 WHERE data = 'geladen' ORDER BY id"),
            (CsvRows{{"500"}, {"501"}, {"502"}}));
}

TEST(JetVirtualWrite, ViewsOfSavedQueriesSeeInsertedRows) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "queryTest"));
    auto connection = Open(copy.Path());
    Exec(*connection, "INSERT INTO Table1 VALUES ('foo', 'a', 'b'), ('buzz', 'c', 'd'), ('x', 'y', 'z')");
    Exec(*connection, "INSERT INTO Table2 VALUES ('foo', 'foo', 't2'), ('buzz', 'buzz', 't2b'), ('q', 'r', 's')");
    Exec(*connection, "INSERT INTO Table3 VALUES ('foo', 't3a', 'blah2'), ('buzz', 't3b', 'aaa'), ('x', 'q', 'zzz')");
    int views = 0;
    for (const std::unique_ptr<TJetQuery>& query : connection->Database->GetQueries()) {
      if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
      SCOPED_TRACE(query->Name);
      ++views;
      std::string text;
      try {
        text = query->GetSQL();
      } catch (const std::exception&) {
      }
      CsvRows view;
      const std::string viewMessage =
          MessageOf([&] { view = Select(*connection, "SELECT * FROM \"" + query->Name + "\""); });
      CsvRows direct;
      const std::string message = text.empty() ? "untranslated" : MessageOf([&] { direct = Select(*connection, text); });
      if (message.empty()) {
        EXPECT_EQ(viewMessage, "");
        EXPECT_EQ(Sorted(view), Sorted(direct));
        EXPECT_FALSE(direct.empty());
      } else {
        // A query whose text does not run (the union query's parts have no
        // FROM): reading its view raises, naming it.
        EXPECT_NE(viewMessage.find("The saved query \"" + query->Name + "\" cannot run: "), std::string::npos)
            << viewMessage;
      }
      if (query->QueryType == JetUnionQueryType) {
        EXPECT_NE(viewMessage, "");
      }
    }
    EXPECT_GT(views, 0);
    connection->Disconnect();
    // mdbtools reads the rows we wrote.
    EXPECT_EQ(Exported(copy.Path(), "Table1"), Sorted(CsvRows{{"foo", "a", "b"}, {"buzz", "c", "d"}, {"x", "y", "z"}}));
    EXPECT_EQ(Exported(copy.Path(), "Table2"),
              Sorted(CsvRows{{"foo", "foo", "t2"}, {"buzz", "buzz", "t2b"}, {"q", "r", "s"}}));
    EXPECT_EQ(Exported(copy.Path(), "Table3"),
              Sorted(CsvRows{{"foo", "t3a", "blah2"}, {"buzz", "t3b", "aaa"}, {"x", "q", "zzz"}}));
  }
}

// ---------------------------------------------------------------------------
// Writes that never lie: whole statements inside transactions, savepoints,
// AutoNumber columns, defaults, complex columns, row ids, OLE values

// Every value of the column found through its index (=) is found by a scan
// (+column =) as often: the number of rows for which both counts agree.
void ExpectLookupsFindScannedRows(TJetVirtualConnection& connection, const std::string& table,
                                  const std::string& column) {
  SCOPED_TRACE(table + "." + column);
  const std::string c = "\"" + column + "\"";
  const std::string t = "\"" + table + "\"";
  EXPECT_EQ(Select(connection, "SELECT count(*) FROM " + t + " AS a WHERE a." + c + " IS NOT NULL AND (SELECT count(*) FROM " +
                                   t + " AS b WHERE b." + c + " = a." + c + ") <> (SELECT count(*) FROM " + t +
                                   " AS s WHERE +s." + c + " = a." + c + ")"),
            (CsvRows{{"0"}}));
}

// The failing UPDATE: rows 10 and 11 change, row 12 takes the key of 13.
constexpr const char* kFailingUpdate =
    "UPDATE Table3 SET data = 'changed', id = CASE WHEN id = 12 THEN 13 ELSE id END";

TEST(JetVirtualWrite, FailingStatementLeavesNothingInsideATransaction) {
  for (const std::string generation : {"V2000", "V2010"}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    auto connection = Open(copy.Path());
    // An SQL transaction: SQLite's statement savepoint reaches the journal.
    Exec(*connection, "BEGIN");
    Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (7, 'sql')");
    EXPECT_EQ(FailureOf(*connection, kFailingUpdate).Code, 19);
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE data = 'changed'"), (CsvRows{{"0"}}));
    Exec(*connection, "UPDATE Table3 SET data = 'kept' WHERE id = 10");
    Exec(*connection, "COMMIT");
    // The connection's transaction after an earlier write: the statement's
    // own savepoint.
    TCRTransaction* transaction = connection->GetInternalTransaction();
    transaction->StartTransaction();
    Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (8, 'framework')");
    EXPECT_EQ(FailureOf(*connection, kFailingUpdate).Code, 19);
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table3 (id, data) VALUES (20, 'a'), (21, 'b'), (10, 'twice')").Code,
              19);
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE data = 'changed' OR id > 13"), (CsvRows{{"0"}}));
    Exec(*connection, "UPDATE Table3 SET data = 'kept too' WHERE id = 11");
    transaction->Commit();
    ExpectLookupsFindScannedRows(*connection, "Table3", "id");
    connection->Disconnect();
    EXPECT_EQ(Exported(copy.Path(), "Table3"),
              Sorted(CsvRows{{"10", "kept"}, {"11", "kept too"}, {"12", "bar12"}, {"13", "bar13"}}));
    EXPECT_EQ(testing::MdbCount(copy.Path(), "Table2"), 5);
    CheckAllIndexes(copy.Path(), generation);
  }
}

// SAVEPOINT, ROLLBACK TO and RELEASE from SQL and from the framework undo
// exactly the rows written since; the auto-number counter and the index
// pages come back with them.
TEST(JetVirtualWrite, SavepointsFromSQLAndFromTheFramework) {
  TempCopy copy("V2010/testV2010.accdb");
  auto connection = Open(copy.Path());
  Exec(*connection, "BEGIN");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('one')");
  Exec(*connection, "SAVEPOINT s1");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('two')");
  Exec(*connection, "SAVEPOINT s2");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('three')");
  Exec(*connection, "ROLLBACK TO s2");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('four')");
  EXPECT_EQ(Select(*connection, "SELECT a, b FROM Table3 ORDER BY a"), (CsvRows{{"1", "one"}, {"2", "two"}, {"3", "four"}}));
  Exec(*connection, "RELEASE s2");
  Exec(*connection, "ROLLBACK TO s1");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('five')");
  Exec(*connection, "COMMIT");
  EXPECT_EQ(Select(*connection, "SELECT a, b FROM Table3 WHERE a = 2"), (CsvRows{{"2", "five"}}));

  TCRTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('six')");
  transaction->Savepoint("a");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('seven')");
  Exec(*connection, "UPDATE Table3 SET b = 'ONE' WHERE a = 1");
  transaction->Savepoint("b");
  Exec(*connection, "DELETE FROM Table3 WHERE a = 2");
  transaction->RollbackToSavepoint("a");
  EXPECT_EQ(MessageOf([&] { transaction->ReleaseSavepoint("b"); }), "no such savepoint: b");
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('eight')");
  transaction->ReleaseSavepoint("a");
  transaction->Commit();
  ExpectLookupsFindScannedRows(*connection, "Table3", "a");
  connection->Disconnect();
  EXPECT_EQ(Exported(copy.Path(), "Table3"), Sorted(CsvRows{{"1", "one"}, {"2", "five"}, {"3", "six"}, {"4", "eight"}}));
  CheckAllIndexes(copy.Path(), "testV2010");
}

// The framework's savepoints are SQL's: they nest with SQL's savepoints,
// and the tables' writes follow both alike.
TEST(JetVirtualWrite, FrameworkSavepointsAroundSQLSavepoints) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = Open(copy.Path());
  TCRTransaction* transaction = connection->GetInternalTransaction();
  transaction->StartTransaction();
  Exec(*connection, "SAVEPOINT a");
  transaction->Savepoint("w");
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (101, 'x1')");
  transaction->ReleaseSavepoint("w");
  Exec(*connection, "SAVEPOINT b");
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (30, 'p')");
  transaction->Savepoint("v");
  Exec(*connection, "UPDATE Table3 SET data = 'q' WHERE id = 30");
  transaction->RollbackToSavepoint("v");
  transaction->ReleaseSavepoint("v");
  EXPECT_EQ(Select(*connection, "SELECT data FROM Table3 WHERE id = 30"), (CsvRows{{"p"}}));
  Exec(*connection, "ROLLBACK TO b");
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE id = 30"), (CsvRows{{"0"}}));
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table2 WHERE id = 101"), (CsvRows{{"1"}}));
  Exec(*connection, "ROLLBACK TO a");
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table2 WHERE id = 101"), (CsvRows{{"0"}}));
  Exec(*connection, "INSERT INTO Table2 (id, data) VALUES (102, 'x2')");
  Exec(*connection, "RELEASE a");

  // Going back to a framework savepoint ends the SQL savepoints begun since,
  // as ROLLBACK TO does: they are SQL's savepoints too.
  transaction->Savepoint("u");
  Exec(*connection, "SAVEPOINT c");
  Exec(*connection, "DELETE FROM Table3 WHERE id = 12");
  transaction->RollbackToSavepoint("u");
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table3 WHERE id = 12"), (CsvRows{{"1"}}));
  EXPECT_EQ(FailureOf(*connection, "ROLLBACK TO c").Message, "no such savepoint: c");
  Exec(*connection, "SAVEPOINT c");
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (31, 'y')");
  Exec(*connection, "ROLLBACK TO c");
  Exec(*connection, "INSERT INTO Table3 (id, data) VALUES (32, 'z')");
  Exec(*connection, "RELEASE c");
  transaction->ReleaseSavepoint("u");
  transaction->Commit();
  connection->Disconnect();
  EXPECT_EQ(Exported(copy.Path(), "Table2"), Sorted(CsvRows{{"0", "foo0"}, {"1", "foo1"}, {"2", "foo2"}, {"102", "x2"}}));
  EXPECT_EQ(Exported(copy.Path(), "Table3"),
            Sorted(CsvRows{{"10", "bar10"}, {"11", "bar11"}, {"12", "bar12"}, {"13", "bar13"}, {"32", "z"}}));
  CheckAllIndexes(copy.Path(), "indexTestV2010");
}

// The file's bracket keeps SQLite's savepoint levels by the numbers
// xSavepoint gives: a table that joins with levels open is told the
// innermost, and every level up to it begins then, holding none of the
// changes made before; a level told again (by another table) begins
// nothing, one ended is ended once, and going back to a level the bracket
// never heard of is refused rather than guessed.
TEST(JetVirtualWrite, StatementTransactionKeepsTheLevelsSQLiteNames) {
  TempCopy copy("V2010/testV2010.accdb");
  TJetDatabase db;
  db.Open(copy.Path(), false, false);
  TJetTable& table = *db.GetTable("Table3");
  TJetPageChannel& channel = db.GetPageChannel();
  const auto insert = [&] { jettest::Insert(table, {{"b", TJetValue(jdtShortText, Variant(std::string("x")))}}); };
  const int64_t before = table.RowCount;
  TJetStatementTransaction bracket(&db);
  bracket.Begin(false);
  insert();  // before the report: the levels it names hold none of this row
  bracket.Savepoint(2);
  EXPECT_EQ(bracket.Levels(), 3);
  const int32_t savepoints = channel.SavepointCount();
  for (int32_t level : {2, 1, 0}) bracket.Savepoint(level);
  EXPECT_EQ(bracket.Levels(), 3);
  EXPECT_EQ(channel.SavepointCount(), savepoints);
  insert();
  bracket.Savepoint(3);
  insert();
  bracket.RollbackToSavepoint(3);
  EXPECT_EQ(table.RowCount, before + 2);
  EXPECT_EQ(bracket.Levels(), 4);
  bracket.ReleaseSavepoint(1);
  bracket.ReleaseSavepoint(1);
  EXPECT_EQ(bracket.Levels(), 1);
  EXPECT_THROW(bracket.RollbackToSavepoint(1), EJetError);
  bracket.RollbackToSavepoint(0);
  EXPECT_EQ(table.RowCount, before + 1);
  EXPECT_EQ(bracket.Levels(), 1);
  bracket.RollbackToSavepoint(-1);
  EXPECT_EQ(table.RowCount, before);
  EXPECT_EQ(bracket.Levels(), 0);
  insert();
  bracket.Sync();
  bracket.Commit();
  EXPECT_FALSE(db.InTransaction);
  EXPECT_EQ(table.RowCount, before + 1);
}

TEST(JetVirtualWrite, AutoNumberValuesCannotChange) {
  TempCopy copy("V2010/testV2010.accdb");
  auto connection = Open(copy.Path());
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('one'), ('two')");
  connection->Disconnect();
  const std::vector<unsigned char> before = Bytes(copy.Path());
  connection->Connect(std::string());
  for (const char* sql : {"UPDATE Table3 SET a = 100 WHERE a = 1", "UPDATE Table3 SET a = 100, b = 'x' WHERE a = 1",
                          "UPDATE Table3 SET a = NULL WHERE a = 2", "UPDATE Table3 SET a = a + 1"}) {
    SCOPED_TRACE(sql);
    const Failure failure = FailureOf(*connection, sql);
    EXPECT_EQ(failure.Code, 19);
    EXPECT_EQ(failure.Message, "Cannot change the AutoNumber value of column \"a\"");
  }
  connection->Disconnect();
  EXPECT_EQ(Bytes(copy.Path()), before);
  connection->Connect(std::string());
  // Writing the stored value back is no change.
  EXPECT_EQ(Exec(*connection, "UPDATE Table3 SET a = a, b = b"), 2);
  EXPECT_EQ(Exec(*connection, "UPDATE Table3 SET a = a, b = 'new' WHERE a = 2"), 1);
  // The counter was left alone.
  Exec(*connection, "INSERT INTO Table3 (b) VALUES ('three')");
  connection->Disconnect();
  EXPECT_EQ(Exported(copy.Path(), "Table3"), Sorted(CsvRows{{"1", "one"}, {"2", "new"}, {"3", "three"}}));
  CheckAllIndexes(copy.Path(), "testV2010");
}

// A file whose stored counter lies behind the column's values: the next
// number comes from the largest value of the unique index, and the repaired
// counter is written with the row. A counter in a gap between the values
// takes the free numbers of the gap first.
TEST(JetVirtualWrite, AutoNumberCounterBehindItsValuesIsReseeded) {
  struct TCase {
    uint8_t Counter;
    std::string Next, After;
    int32_t Stored;
  };
  const TCase cases[] = {
      {4, "10", "11", 11},  // 5 is taken
      {5, "6", "10", 10},   // 6 is free, 7 is taken
      {7, "8", "10", 10},   // 8 is free, 9 is taken
  };
  for (const std::string generation : {"V1997", "V2000", "V2010"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(generation + " counter " + std::to_string(c.Counter));
      TempCopy copy(Fixture(generation, "test"));
      auto connection = Open(copy.Path());
      Exec(*connection, "INSERT INTO Table3 (a, b) VALUES (5, 'five'), (9, 'nine'), (7, 'seven')");
      connection->Disconnect();
      // Set the stored counter back.
      int64_t offset = 0;
      {
        TJetDatabase jet;
        jet.Open(copy.Path(), true, false);
        TJetTable* table = jet.GetTable("Table3");
        ASSERT_EQ(table->AutoNumber, 9);
        offset =
            static_cast<int64_t>(table->DefinitionPage) * jet.GetFormat().PageSize + jet.GetFormat().TdefAutoNumberOffset;
      }
      {
        std::unique_ptr<TFile> file = TFile::Open(copy.Path(), TFileAccess::ReadWrite, TFileShare::Exclusive);
        const uint8_t counter[4] = {c.Counter, 0, 0, 0};
        file->WriteAt(static_cast<uint64_t>(offset), counter, 4);
      }
      connection->Connect(std::string());
      Exec(*connection, "INSERT INTO Table3 (b) VALUES ('next')");
      Exec(*connection, "INSERT INTO Table3 (b) VALUES ('after')");
      ExpectLookupsFindScannedRows(*connection, "Table3", "a");
      connection->Disconnect();
      EXPECT_EQ(Exported(copy.Path(), "Table3"), Sorted(CsvRows{{c.Next, "next"}, {c.After, "after"}, {"5", "five"},
                                                                {"7", "seven"}, {"9", "nine"}}));
      TJetDatabase jet;
      jet.Open(copy.Path(), true, false);
      EXPECT_EQ(jet.GetTable("Table3")->AutoNumber, c.Stored);
      jet.Close();
      CheckAllIndexes(copy.Path(), generation);
    }
  }
}

// Within one connection the counter goes on past every value written, by
// number or by the counter, also after a statement that failed and a
// rollback took their rows back.
TEST(JetVirtualWrite, AutoNumberGoesOnPastValuesWrittenSinceItWasChecked) {
  for (const std::string generation : {"V2000", "V2010"}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "test"));
    auto connection = Open(copy.Path());
    Exec(*connection, "INSERT INTO Table3 (b) VALUES ('one')");
    Exec(*connection, "INSERT INTO Table3 (a, b) VALUES (20, 'twenty')");
    Exec(*connection, "INSERT INTO Table3 (b) VALUES ('after twenty')");
    // The second row fails: the statement leaves neither row nor number.
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table3 (a, b) VALUES (40, 'forty'), (20, 'again')").Code, 19);
    Exec(*connection, "INSERT INTO Table3 (b) VALUES ('after the failure')");
    Exec(*connection, "BEGIN");
    Exec(*connection, "INSERT INTO Table3 (a, b) VALUES (50, 'fifty')");
    Exec(*connection, "ROLLBACK");
    Exec(*connection, "INSERT INTO Table3 (b) VALUES ('after the rollback')");
    ExpectLookupsFindScannedRows(*connection, "Table3", "a");
    connection->Disconnect();
    EXPECT_EQ(Exported(copy.Path(), "Table3"),
              Sorted(CsvRows{{"1", "one"}, {"20", "twenty"}, {"21", "after twenty"}, {"22", "after the failure"},
                             {"23", "after the rollback"}}));
    CheckAllIndexes(copy.Path(), generation);
  }
}

// Defaults fill only the columns an INSERT leaves out; an explicit NULL stays.
TEST(JetVirtualWrite, DefaultsOnlyForColumnsTheInsertLeavesOut) {
  for (const std::string generation : {"V2000", "V2010"}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "indexTest"));
    auto connection = Open(copy.Path());
    // otherfk2's default 0 has no parent in Table3: a key of Nulls needs none.
    Exec(*connection, "INSERT INTO Table1 (id, otherfk1, otherfk2, data, otherfk3) VALUES (60, NULL, NULL, 'nulls', NULL)");
    const Failure omitted = FailureOf(*connection, "INSERT INTO Table1 (id, otherfk1, data) VALUES (61, 1, 'omitted')");
    EXPECT_EQ(omitted.Code, 19);
    EXPECT_EQ(omitted.Message, "Adding a row violates constraint \"Table3Table1\": the row of table \"Table1\" refers to "
                               "no row of table \"Table3\" (\"otherfk2\" = 0)");
    Exec(*connection, "INSERT INTO Table1 (id, otherfk2, data) VALUES (62, 12, 'defaults')");
    // Every column left out: id gets its default 0, which is taken.
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table2 DEFAULT VALUES").Message,
              "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Table2\" (\"id\" = 0)");
    connection->Disconnect();
    EXPECT_EQ(Exported(copy.Path(), "Table1"),
              Sorted(CsvRows{{"0", "0", "10", "baz0", "0"},
                             {"1", "1", "11", "baz11", "0"},
                             {"2", "1", "11", "baz11-2", "0"},
                             {"3", "2", "13", "baz13", "0"},
                             {"60", std::nullopt, std::nullopt, "nulls", std::nullopt},
                             {"62", "0", "12", "defaults", "0"}}));
    CheckAllIndexes(copy.Path(), generation);
  }
}

TEST(JetVirtualWrite, RowIdsAndReturningAreRefused) {
  TempCopy copy("V2010/testV2010.accdb");
  const std::vector<unsigned char> before = Bytes(copy.Path());
  auto connection = Open(copy.Path());
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO Table3 (rowid, b) VALUES (7, 'x')",
       "The rowid of a new row is chosen by the table; an INSERT cannot set it"},
      {"INSERT INTO Table1 (rowid, A, I) VALUES (7, 'x', 0)",
       "The rowid of a new row is chosen by the table; an INSERT cannot set it"},
      {"UPDATE Table1 SET rowid = 7", "The rowid of a row cannot be changed"},
      {"INSERT INTO Table3 (b) VALUES ('x') RETURNING a, b",
       "RETURNING is not supported: the values it gives are not the stored row; read the row back with a SELECT"},
      {"UPDATE Table1 SET C = 1 RETURNING A",
       "RETURNING is not supported: the values it gives are not the stored row; read the row back with a SELECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(FailureOf(*connection, c.sql).Message, c.message);
  }
  // The word inside a text is no clause.
  EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET B = 'RETURNING' WHERE A = 'a'"), 1);
  Exec(*connection, "UPDATE Table1 SET B = 'b' WHERE A = 'a'");
  connection->Disconnect();
  EXPECT_EQ(Exported(copy.Path(), "Table1"), Exported(FixturePath("V2010/testV2010.accdb"), "Table1"));
}

// Takes the row's entry out of the index and puts it back with the key Change
// makes of it.
void RewriteEntryKey(TJetTable& table, TJetIndexData& data, const TJetRow& row,
                     const std::function<void(TBytes&)>& change) {
  std::unique_ptr<TJetEntry> removed = data.RemoveRowEntry(row, row.RowId);
  ASSERT_NE(removed, nullptr);
  TBytes key = removed->Key;
  change(key);
  if (::testing::Test::HasFatalFailure()) return;
  auto entry = std::make_unique<TJetEntry>(key, row.RowId);
  std::shared_ptr<TJetDataPage> page = data.PageCache->FindLeafPage(*entry);
  const int32_t found = page->FindEntry(*entry);
  ASSERT_LT(found, 0);
  data.PageCache->UpdateEntry(*page, ~found, std::move(entry), eoInsert);
  table.UpdateTableDefinition(0);
}

// Rewrites the primary-key entry of the row whose key A holds the hyphen
// place From (80 From 06 82) with the place To, as another writer might have
// placed it.
void PatchHyphenPlace(const std::string& path, const std::string& text, uint8_t from, uint8_t to) {
  TJetDatabase jet;
  jet.Open(path, false, false);
  TJetTable* table = jet.GetTable("Table1");
  TJetIndexData* data = table->GetPrimaryKey()->IndexData;
  auto scan = TJetCursor::CreateScan(table);
  TJetColumnSet pattern;
  pattern.AddValue("A", TJetValue(jdtShortText, Variant(text), jsoEqual));
  ASSERT_TRUE(scan->FindFirstRowByPattern(&pattern));
  std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
  jet.StartTransaction(true);
  RewriteEntryKey(*table, *data, *row, [&](TBytes& key) {
    const uint8_t stored[4] = {0x80, from, 0x06, 0x82};
    auto at = std::search(key.begin(), key.end(), std::begin(stored), std::end(stored));
    ASSERT_NE(at, key.end());
    at[1] = to;
  });
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  jet.Commit();
}

// A stored text key written otherwise past its inline part (Access places
// the hyphen after "ß" one place further than this engine did): = finds the
// row through the index, an UPDATE that keeps the key leaves the entry as it
// is, an UPDATE of the key and a DELETE find it.
TEST(JetVirtualWrite, RowsWhoseTextKeyWasWrittenOtherwise) {
  TempCopy copy("V2000/testV2000.mdb");
  const std::string text = "Nu\xC3\x9F-Nougat";
  {
    auto connection = Open(copy.Path());
    Exec(*connection, "INSERT INTO Table1 (A, B, I) VALUES ('" + text + "', 'x', 0)");
  }
  // "Nuß" takes four places: the hyphen's place 4 is 80 17; the other form 80 13.
  PatchHyphenPlace(copy.Path(), text, 0x17, 0x13);
  auto connection = Open(copy.Path());
  auto* source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", "Table1")->Data.get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Select(*connection, "SELECT B FROM Table1 WHERE A = '" + text + "'"), (CsvRows{{"x"}}));
  EXPECT_NE(source->LastSearchIndex, nullptr);
  EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET C = 5"), 3);
  EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET B = 'y' WHERE A = '" + text + "'"), 1);
  connection->Disconnect();
  // Neither update changed the key: the entry keeps the other writer's form
  // (patching it back finds it so) and is this engine's again after.
  PatchHyphenPlace(copy.Path(), text, 0x13, 0x17);
  CheckAllIndexes(copy.Path(), "updated");
  // An update of the key finds the entry written otherwise and replaces it.
  const std::string moved = "Nu\xC3\x9F-Marzipan";
  PatchHyphenPlace(copy.Path(), text, 0x17, 0x13);
  connection->Connect(std::string());
  EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET A = '" + moved + "' WHERE A = '" + text + "'"), 1);
  connection->Disconnect();
  CheckAllIndexes(copy.Path(), "key updated");
  PatchHyphenPlace(copy.Path(), moved, 0x17, 0x13);
  connection->Connect(std::string());
  EXPECT_EQ(Exec(*connection, "DELETE FROM Table1 WHERE A = '" + moved + "'"), 1);
  connection->Disconnect();
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Table1"), 2);
  CheckAllIndexes(copy.Path(), "deleted");
}

// Gives the text column Column of Table the sort order of that language in
// the table's definition (its first page holds the column descriptors).
void PatchSortOrder(const std::string& path, const std::string& tableName, const std::string& columnName,
                    uint16_t language) {
  int64_t offset = 0;
  {
    TJetDatabase jet;
    jet.Open(path, true, false);
    TJetTable* table = jet.GetTable(tableName);
    const TJetColumn* column = table->Columns->FindByName(columnName);
    ASSERT_NE(column, nullptr);
    const TJetFormat& format = jet.GetFormat();
    offset = static_cast<int64_t>(table->DefinitionPage) * format.PageSize + format.TdefIndexDefBlockOffset +
             table->PhysicalIndexCount * format.IndexDefinitionSize + column->Index * format.ColumnHeaderSize +
             format.ColumnSortOrderOffset;
  }
  jettest::PatchWord(path, offset, language);
}

// Writes every entry of the primary key of Table1 (over A) again with a key
// that this engine never builds: a byte 03 after the start flag (the order of
// the entries stays).
void RekeyPrimaryKey(const std::string& path) {
  TJetDatabase jet;
  jet.Open(path, false, false);
  TJetTable* table = jet.GetTable("Table1");
  TJetIndexData* data = table->GetPrimaryKey()->IndexData;
  std::vector<std::unique_ptr<TJetRow>> rows;
  for (auto scan = TJetCursor::CreateScan(table); scan->MoveToNextRow();) rows.push_back(scan->GetCurrentRowValues(nullptr));
  jet.StartTransaction(true);
  for (const auto& row : rows) {
    RewriteEntryKey(*table, *data, *row, [](TBytes& key) { key.insert(key.begin() + 1, 0x03); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  jet.Commit();
}

// The start of the refusal of a write to an index whose column has a sort
// order this engine does not build; the order is named by its language and
// number ("Korean (1042)").
std::string NotBuiltRefusal(const std::string& order, const std::string& index = "PrimaryKey",
                            const std::string& table = "Table1") {
  return "Index \"" + index + "\" of table \"" + table + "\" is over text of the sort order " + order +
         ", whose keys this engine does not build";
}

// Each statement fails with a message that holds Expected, and the file
// stays byte for byte.
void ExpectRefused(const std::string& path, const std::vector<std::string>& statements, const std::string& expected) {
  const std::vector<unsigned char> before = Bytes(path);
  auto connection = Open(path);
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    const Failure failure = FailureOf(*connection, sql);
    EXPECT_NE(failure.Message.find(expected), std::string::npos) << failure.Message;
  }
  connection->Disconnect();
  EXPECT_EQ(Bytes(path), before);
}

// An INSERT, a DELETE and UPDATEs of column A of Table1 (its primary key).
void ExpectKeyWritesRefused(const std::string& path, const std::string& expected) {
  ExpectRefused(path,
                {"INSERT INTO Table1 (A, B, I) VALUES ('jgch0828', 'y', 0)", "DELETE FROM Table1",
                 "UPDATE Table1 SET A = A || 'x'", "UPDATE Table1 SET A = 'zz' WHERE B = 'r7'"},
                expected);
}

// An index over a text column of another sort order than the engine's
// (Chinese PRC, 2052) is read as any other where its entries are the keys
// this engine builds, and else known as such before any plan: searches,
// LIKE, min(), joins and ORDER BY scan (the answers are the scan's, no
// error). Whatever it holds, no write changes its entries: an INSERT, a
// DELETE or an UPDATE of its column is refused naming the table, the index
// and the sort order, the file unchanged; an UPDATE that changes none of its
// columns works. French (1036) keys as the General orders do: its index
// takes every write, unless its entries are not the keys this engine builds.
// A General index whose entries miss their keys is damaged, as before.
TEST(JetVirtualWrite, IndexWhoseKeysTheEngineDoesNotBuild) {
  TempCopy copy("V2000/testV2000.mdb");
  {
    auto connection = Open(copy.Path());
    for (int i = 0; i < 40; ++i)
      Exec(*connection, "INSERT INTO Table1 (A, B, C, I) VALUES ('" + std::to_string(700 + i * 3) + "', 'r" +
                            std::to_string(i) + "', " + std::to_string(i % 4) + ", 0)");
  }
  const std::vector<std::string> conditions = {
      "{A} = '718'", "{A} IN ('703', '718', '799', 'x')", "{A} > '760' AND {A} < '790'", "{A} = 'a'", "{A} >= '8'",
      "{A} LIKE '71%'"};
  const auto answersOfScan = [&](TJetVirtualConnection& connection, const std::string& condition) {
    return Select(connection, "SELECT A, B FROM Table1 WHERE " + Condition(condition, true) + " ORDER BY +A, +B");
  };
  // The answers through the table's searches, checked against the scan;
  // whether the index served them.
  const auto searchesAnswerAsTheScan = [&](TJetVirtualConnection& connection) {
    auto* source = dynamic_cast<TJetVirtualData*>(connection.FindRegisteredTable("", "Table1")->Data.get());
    bool indexed = false;
    for (const std::string& condition : conditions) {
      SCOPED_TRACE(condition);
      EXPECT_EQ(Select(connection, "SELECT A, B FROM Table1 WHERE " + Condition(condition, false) + " ORDER BY +A, +B"),
                answersOfScan(connection, condition));
      indexed = indexed || source->LastSearchIndex != nullptr;
    }
    EXPECT_EQ(Select(connection, "SELECT t.A, u.B FROM Table1 t JOIN Table1 u ON u.A = t.A ORDER BY +t.A"),
              Select(connection, "SELECT t.A, u.B FROM Table1 t JOIN Table1 u ON +u.A = +t.A ORDER BY +t.A"));
    EXPECT_EQ(Select(connection, "SELECT A FROM Table1 ORDER BY A"), Select(connection, "SELECT A FROM Table1 ORDER BY +A"));
    EXPECT_EQ(Select(connection, "SELECT min(A) FROM Table1"), Select(connection, "SELECT min(+A) FROM Table1"));
    return indexed;
  };
  // French: every write.
  PatchSortOrder(copy.Path(), "Table1", "A", 1036);
  {
    auto connection = Open(copy.Path());
    EXPECT_TRUE(searchesAnswerAsTheScan(*connection));
    EXPECT_EQ(Exec(*connection, "INSERT INTO Table1 (A, B, I) VALUES ('n1036', 'new', 0)"), 1);
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET A = 'm1036' WHERE A = 'n1036'"), 1);
    EXPECT_EQ(Exec(*connection, "DELETE FROM Table1 WHERE A = 'm1036'"), 1);
    connection->Disconnect();
    CheckAllIndexes(copy.Path(), "sort order 1036");
  }
  // Chinese PRC over the keys this engine builds: read through the index,
  // written nowhere in it.
  PatchSortOrder(copy.Path(), "Table1", "A", 2052);
  {
    auto connection = Open(copy.Path());
    EXPECT_TRUE(searchesAnswerAsTheScan(*connection));
    connection->Disconnect();
    ExpectKeyWritesRefused(copy.Path(), NotBuiltRefusal("Chinese PRC (2052)"));
    connection->Connect(std::string());
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET B = 'seven' WHERE B = 'r7'"), 1);
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET A = A, C = 9 WHERE A = '721'"), 1);
    connection->Disconnect();
    CheckAllIndexes(copy.Path(), "sort order 2052");
    EXPECT_EQ(Exec(*Open(copy.Path()), "UPDATE Table1 SET B = 'r7' WHERE B = 'seven'"), 1);
  }

  // The entries re-keyed under the General order: damaged, as before.
  {
    testing::TempDir dir;
    const std::string general = jettest::WriteFile(dir, "general.mdb", Bytes(copy.Path()));
    PatchSortOrder(general, "Table1", "A", 1033);
    RekeyPrimaryKey(general);
    auto connection = Open(general);
    const std::string message = MessageOf([&] { Select(*connection, "SELECT B FROM Table1 WHERE A = '718'"); });
    EXPECT_NE(message.find("is damaged"), std::string::npos) << message;
  }

  // Entries that are not this engine's keys: read by scans; French is then
  // refused too, as holding keys of another order.
  RekeyPrimaryKey(copy.Path());
  for (const uint16_t language : {2052, 1036}) {
    SCOPED_TRACE(language);
    PatchSortOrder(copy.Path(), "Table1", "A", language);
    const CsvRows exported = Exported(copy.Path(), "Table1");
    auto connection = Open(copy.Path());
    EXPECT_FALSE(searchesAnswerAsTheScan(*connection));
    EXPECT_EQ(Select(*connection, "SELECT B FROM Table1 WHERE A = '718'"), (CsvRows{{"r6"}}));
    // Writes that keep the index's entries.
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET B = 'six' WHERE A = '718'"), 1);
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET A = A, C = 9 WHERE A = '721'"), 1);
    connection->Disconnect();
    const CsvRows updated = Exported(copy.Path(), "Table1");
    EXPECT_NE(updated, exported);
    ExpectKeyWritesRefused(copy.Path(),
                           language == 1036
                               ? "Index \"PrimaryKey\" of table \"Table1\" holds keys of the sort order French (1036)"
                               : NotBuiltRefusal("Chinese PRC (2052)"));
    EXPECT_EQ(Exported(copy.Path(), "Table1"), updated);
    EXPECT_EQ(Exec(*Open(copy.Path()), "UPDATE Table1 SET B = 'r6' WHERE A = '718'"), 1);
  }
}

// The name of the first index of Table whose first column is Column.
std::string IndexOver(const std::string& path, const std::string& tableName, const std::string& columnName) {
  TJetDatabase jet;
  jet.Open(path, true, false);
  for (const auto& index : jet.GetTable(tableName)->Indexes)
    if (!index->IndexData->Columns.empty() && index->IndexData->Columns[0].Column->Name == columnName)
      return index->Name;
  ADD_FAILURE() << "no index over " << tableName << "." << columnName;
  return std::string();
}

// Whatever an index over text of a sort order this engine does not build
// holds (no entry, digits alone, the keys Access wrote), no INSERT, DELETE
// or UPDATE of its column changes it, in 8-bit and in UTF-16 files alike:
// Korean (1042) keys even Latin letters otherwise than the General orders,
// Thai (1054) too. An UPDATE of other columns goes through.
TEST(JetVirtualWrite, NoWriteKeysTextOfASortOrderTheEngineDoesNotBuild) {
  struct Case {
    const char* Fixture;
    const char* Table;
    const char* Column;
    const char* Digits;  // distinct digits for each row
    const char* Change;  // of columns outside the index (none: the table has none)
    uint16_t Language;
    const char* Holds;  // "Access", "digits" or "nothing"
  };
  const char* const rowDigits = "CAST(rowid % 1000003 AS TEXT)";
  const char* const idDigits = "CAST(id AS TEXT)";
  const Case cases[] = {
      {"V2000/testV2000.mdb", "Table1", "A", rowDigits, "B = B || 'y'", 1042, "Access"},
      {"V2000/testV2000.mdb", "Table1", "A", rowDigits, "B = B || 'y'", 1042, "digits"},
      {"V2000/testV2000.mdb", "Table1", "A", rowDigits, "B = B || 'y'", 1054, "nothing"},
      {"V2010/testV2010.accdb", "Table1", "A", rowDigits, "B = B || 'y'", 1054, "digits"},
      {"V1997/testIndexCodesV1997.mdb", "Table11", "data", idDigits, nullptr, 1042, "Access"},
      {"V1997/testIndexCodesV1997.mdb", "Table11", "data", idDigits, nullptr, 1054, "digits"},
      {"V1997/testV1997.mdb", "Table1", "B", rowDigits, "C = C + 1", 1042, "Access"},
      {"V1997/testV1997.mdb", "Table1", "B", rowDigits, "C = C + 1", 1054, "nothing"},
  };
  for (const Case& c : cases) {
    const std::string holds = c.Holds;
    SCOPED_TRACE(std::string(c.Fixture) + " " + std::to_string(c.Language) + " " + holds);
    TempCopy copy(c.Fixture);
    const std::string table = c.Table, column = c.Column;
    const std::string index = IndexOver(copy.Path(), table, column);
    {
      auto connection = Open(copy.Path());
      if (holds == "digits") Exec(*connection, "UPDATE " + table + " SET " + column + " = " + c.Digits);
      if (holds == "nothing") Exec(*connection, "DELETE FROM " + table);
    }
    PatchSortOrder(copy.Path(), table, column, c.Language);
    std::vector<std::string> writes = {"INSERT INTO " + table + " (" + column + ") VALUES ('jgch0828')"};
    if (holds != "nothing") {
      writes.push_back("DELETE FROM " + table);
      writes.push_back("UPDATE " + table + " SET " + column + " = " + column + " || 'x'");
    }
    ExpectRefused(copy.Path(), writes,
                  NotBuiltRefusal(c.Language == 1042 ? "Korean (1042)" : "Thai (1054)", index, table));
    if (holds == "nothing" || c.Change == nullptr) continue;
    const CsvRows before = Exported(copy.Path(), table);
    auto connection = Open(copy.Path());
    const int rows = Exec(*connection, "UPDATE " + table + " SET " + c.Change);
    EXPECT_EQ(rows, static_cast<int>(before.size()));
    connection->Disconnect();
    EXPECT_NE(Exported(copy.Path(), table), before);
    CheckAllIndexes(copy.Path(), "updated outside the index");
  }
}

// An UPDATE that assigns nothing new writes nothing, OLE Object values
// included: the file stays byte for byte.
TEST(JetVirtualWrite, UnchangedOleValuesAreNoChange) {
  for (const std::string generation : kGenerations) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "test"));
    const std::vector<unsigned char> before = Bytes(copy.Path());
    auto connection = Open(copy.Path());
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET A = A, B = B"), 2);
    connection->Disconnect();
    EXPECT_EQ(Bytes(copy.Path()), before);
  }
}

// Tables with complex columns: an UPDATE keeps the complex values, a DELETE
// takes the rows of the flat tables that belong to the row with it; an
// INSERT stays refused.
TEST(JetVirtualWrite, TablesWithComplexColumns) {
  for (const std::string generation : {"V2007", "V2010"}) {
    SCOPED_TRACE(generation);
    TempCopy copy(Fixture(generation, "complexDataTest"));
    auto connection = Open(copy.Path());
    TJetTable* table = connection->Database->GetTable("Table1");
    std::vector<TJetColumn*> complex;
    for (int32_t i = 0; i < table->Columns->GetCount(); ++i)
      if (table->Columns->GetItem(i)->TypeCode == jdtComplex) complex.push_back(table->Columns->GetItem(i));
    ASSERT_EQ(complex.size(), 3u);
    auto flatRows = [&] {
      std::vector<int32_t> counts;
      for (TJetColumn* column : complex) counts.push_back(column->FlatTable->RowCount);
      return counts;
    };
    const std::vector<int32_t> flatBefore = flatRows();
    EXPECT_EQ(Exec(*connection, "UPDATE Table1 SET \"memo-data\" = 'changed ' || id"), 4);
    EXPECT_EQ(flatRows(), flatBefore);
    EXPECT_EQ(FailureOf(*connection, "INSERT INTO Table1 (id) VALUES ('new')").Message,
              "Cannot insert a row into table \"Table1\": its multi-value column \"multi-value-data\" holds complex "
              "values, which cannot be written");
    EXPECT_EQ(FailureOf(*connection, "UPDATE Table1 SET \"multi-value-data\" = 99 WHERE id = 'row1'").Message,
              "Cannot change the complex value of column \"multi-value-data\"");
    // The row with id 'row3' owns values in the flat tables.
    const CsvRows row3 = Select(*connection, "SELECT * FROM Table1 WHERE id = 'row3'");
    ASSERT_EQ(row3.size(), 1u);
    EXPECT_EQ(Exec(*connection, "DELETE FROM Table1 WHERE id = 'row3'"), 1);
    const std::vector<int32_t> flatAfter = flatRows();
    int32_t removed = 0;
    for (size_t i = 0; i < complex.size(); ++i) {
      EXPECT_LE(flatAfter[i], flatBefore[i]);
      removed += flatBefore[i] - flatAfter[i];
      // No row of the flat table names the deleted row's value any more.
      const std::string owner = complex[i]->OwnerIdColumn->Name;
      const Cell value = row3[0][static_cast<size_t>(i == 0 ? 1 : i == 1 ? 4 : 5)];
      ASSERT_TRUE(value);
      int32_t left = 0;
      TJetTable* flat = complex[i]->FlatTable;
      auto cursor = TJetCursor::CreateScan(flat);
      TJetColumnSet pattern;
      pattern.AddValue(owner, TJetValue(jdtLongInteger, Variant(std::stoi(*value)), jsoEqual));
      for (bool ok = cursor->FindFirstRowByPattern(&pattern); ok; ok = cursor->FindNextRow(&pattern)) ++left;
      EXPECT_EQ(left, 0) << complex[i]->Name;
    }
    EXPECT_GT(removed, 0);
    std::vector<std::string> flatNames;
    for (TJetColumn* column : complex) flatNames.push_back(column->FlatTable->Name);
    connection->Disconnect();
    EXPECT_EQ(testing::MdbCount(copy.Path(), "Table1"), 3);
    const CsvRows exported = Exported(copy.Path(), "Table1");
    for (const auto& row : exported) {
      ASSERT_GE(row.size(), 3u);
      ASSERT_TRUE(row[0]);
      EXPECT_NE(*row[0], "row3");
      EXPECT_EQ(row[2], Cell("changed " + *row[0]));
    }
    CheckAllIndexes(copy.Path(), generation);
    // The flat tables' indexes too.
    TJetDatabase jet;
    jet.Open(copy.Path(), true, false);
    jettest::IndexCounts counts;
    for (const std::string& name : flatNames) {
      TJetTable* flat = jet.GetTable(name);
      for (auto& data : flat->IndexDatas) jettest::CheckIndex(*flat, *data, generation, counts);
    }
  }
}

// ---------------------------------------------------------------------------
// Short Text values whose stored UTF-16 units hold a surrogate that is not
// half of a pair, as another writer leaves them (stored as given; a value
// cut inside a pair ends in one), in a column with a unique index: SQL reads
// such a unit in the three bytes UTF-8 would give it, and the index entry
// keys the unit itself. The entries are found by the key made from the
// stored units: the leaf check passes, = with the value as read finds the
// row, ranges through the index answer as the scan does, the row updates
// and deletes, later writes go through, and mdbtools still reads the file.

std::string Quoted(const std::string& text) { return "'" + providertest::Replace(text, "'", "''") + "'"; }

const char16_t kHigh = 0xD800, kLow = 0xDC05;
const std::string kReplacement = "\xEF\xBF\xBD";

// The texts a writer stored in the unique column data, by the row's key
// ("row"): a lone high surrogate at the end (first and last in key order,
// and amid others), a lone low surrogate in the middle, and the same
// letters well-formed. The table holds ten rows of its own.
struct Stored {
  std::string Row;
  std::u16string Units;
  std::string AsRead() const { return Utf16ToUtf8(Units); }  // as SQL reads it
};

std::vector<Stored> StoredTexts() {
  return {
      {"s1", std::u16string(u"a") + kHigh},
      {"s2", std::u16string(u"mm") + kHigh},
      {"s3", std::u16string(u"nn") + kLow + u"nn"},
      {"s4", std::u16string(u"zzzz") + kHigh},
      {"s5", u"mm"},
      {"s6", u"nnnn"},
  };
}

const char* const kTable = "TableUnique1_temp";

// Writes the rows as a writer that stores every unit as given (and keys
// each from its units): 300 rows of long texts (several leaves), then the
// texts above.
void WriteAsAnotherWriter(const std::string& path) {
  TJetDatabase jet;
  jet.Open(path, false, false);
  TJetTable& table = *jet.GetTable(kTable);
  jet.StartTransaction(true);
  for (int32_t i = 0; i < 300; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "key %s %03d", std::string(28, static_cast<char>('b' + i % 20)).c_str(), i);
    jettest::Insert(table, {{"row", TJetValue(jdtShortText, Variant("r" + std::to_string(i)))},
                            {"data", TJetValue(jdtShortText, Variant(std::string(text)))}});
  }
  for (const Stored& s : StoredTexts())
    jettest::Insert(table, {{"row", TJetValue(jdtShortText, Variant(s.Row))},
                            {"data", TJetValue(jdtShortText, Variant(std::u16string(s.Units)))}});
  jet.Commit();
}

// The units the column data of a row stores; nullopt for a null.
std::optional<std::u16string> StoredUnits(const std::string& path, const std::string& rowKey) {
  TJetDatabase jet;
  jet.Open(path, true, false);
  TJetTable* table = jet.GetTable(kTable);
  for (auto scan = TJetCursor::CreateScan(table); scan->MoveToNextRow();) {
    std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
    if (row->FindValue("row")->AsString() != rowKey) continue;
    const TJetValue* data = row->FindValue("data");
    if (data->IsNull()) return std::nullopt;
    return VarToWideStr(data->Value);
  }
  ADD_FAILURE() << "no row " << rowKey;
  return std::nullopt;
}

std::string Sql(const std::string& text) { return providertest::Replace(text, "{T}", kTable); }

// Through the index and by scan, the same rows pass the condition on data.
void ExpectIndexEqualsScan(TJetVirtualConnection& connection, const std::string& op, const std::string& bound) {
  const std::string through = Sql("SELECT row FROM {T} WHERE data ") + op + " " + Quoted(bound);
  const std::string scan = Sql("SELECT row FROM {T} WHERE (+data ") + op + " " + Quoted(bound) + ") IS 1";
  EXPECT_EQ(Sorted(Select(connection, through)), Sorted(Select(connection, scan))) << "data " << op << " " << bound;
}

std::string Where(const std::string& rowKey) { return " WHERE row = '" + rowKey + "'"; }

class JetVirtualWriteUnpairedText : public ::testing::TestWithParam<const char*> {};

TEST_P(JetVirtualWriteUnpairedText, EntriesAreFoundByTheStoredUnits) {
  TempCopy copy(GetParam());
  WriteAsAnotherWriter(copy.Path());
  CheckAllIndexes(copy.Path(), "written");
  const std::vector<Stored> stored = StoredTexts();
  {
    auto connection = Open(copy.Path());
    auto* source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", kTable)->Data.get());
    ASSERT_NE(source, nullptr);
    // Every row reads, through the index (ORDER BY) and by scan.
    EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T} ORDER BY data")).size(), 316u);
    EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T}")).size(), 316u);
    for (const Stored& s : stored) {
      SCOPED_TRACE(s.Row);
      EXPECT_EQ(Select(*connection, Sql("SELECT data FROM {T}") + Where(s.Row)), (CsvRows{{s.AsRead()}}));
      // = with the value as read finds its row, through the index.
      const CsvRows found = Select(*connection, Sql("SELECT row FROM {T} WHERE data = ") + Quoted(s.AsRead()));
      EXPECT_NE(source->LastSearchIndex, nullptr);
      EXPECT_EQ(found, (CsvRows{{s.Row}}));
      // The value, the letters before its unit, the value without its last
      // unit, and texts beside them.
      const std::string read = s.AsRead();
      const std::string before = read.substr(0, read.find('\xED'));
      const std::string without = read.substr(0, read.size() - 1);
      for (const char* op : {"=", "<", "<=", ">", ">="})
        for (const std::string& bound : {read, before, without, before + "n", before + "a", before + kReplacement})
          ExpectIndexEqualsScan(*connection, op, bound);
    }
    // Updates of other columns keep the entry; of data, to another text and
    // to NULL, move it; a delete removes it.
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = 'u1' WHERE data = ") + Quoted(stored[0].AsRead()) +
                                    " AND row = 's1'"),
              1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = 'u2', data = data") + Where("s2")), 1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET data = NULL") + Where("s3")), 1);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET data = 'zz moved'") + Where("s4")), 1);
    EXPECT_EQ(Exec(*connection, Sql("DELETE FROM {T} WHERE data = ") + Quoted(stored[1].AsRead()) + " AND row = 'u2'"), 1);
    // Later writes to the table go through.
    EXPECT_EQ(Exec(*connection, Sql("INSERT INTO {T} (row, data) VALUES ('n1', 'mm later'), ('n2', 'zzzz')")), 2);
    EXPECT_EQ(Exec(*connection, Sql("UPDATE {T} SET row = row || 'x'")), 317);
    EXPECT_EQ(Exec(*connection, Sql("DELETE FROM {T} WHERE row LIKE 'r1%' OR row = 'n1x'")), 112);
    for (const char* op : {"=", "<", "<=", ">", ">="})
      for (const std::string& bound : {"a" + kReplacement, std::string("a"), std::string("zzzz"), std::string("mm")})
        ExpectIndexEqualsScan(*connection, op, bound);
    connection->Disconnect();
  }
  // The row of s1 kept its units through both updates.
  EXPECT_EQ(StoredUnits(copy.Path(), "u1x"), std::optional<std::u16string>(stored[0].Units));
  EXPECT_EQ(StoredUnits(copy.Path(), "s3x"), std::nullopt);
  CheckAllIndexes(copy.Path(), "changed");
  EXPECT_EQ(testing::MdbCount(copy.Path(), kTable), 205);
  EXPECT_EQ(testing::MdbExport(copy.Path(), kTable).Rows.size(), 205u);
}

// Files another writer made (misc/loneSurrogates*: T with id, u under a
// non-unique index and w under a unique one, rows 0 to 13, most of their
// texts holding a surrogate that is no half of a pair, each unit keyed by
// its own code): every row deletes, and every row updates, after which the
// indexes hold exactly the rows' keys, mdbtools reads the file, and every
// other row is as it was. That writer stored U+FFFD in a row in place of
// each such unit: the copies store the units the keys were made from.

// The texts of the rows that hold such a unit (u, then w, stored one after
// the other).
const std::pair<std::u16string, std::u16string> kLoneTexts[] = {
    {u"ab\xD800", u"w00\xD800"},       {u"ab\xDC00" u"c", u"w01\xDC00" u"c"},
    {u"\xD83Dz", u"\xD83Dw06"},         {u"z\xDFFF", u"w08\xDFFF"},
    {u"ab\xD800\xD800", u"w09\xD800\xD800"}, {u"AB\xD800", u"W10\xD800"},
    {u"ab\xDBFF", u"w11\xDBFF"},       {u"q\xD83D\xDE00\xD83D", u"w13\xD83D\xDE00\xD83D"},
};

// The UTF-16LE bytes of Text; with Replaced, an unpaired surrogate as U+FFFD.
std::string UnitBytes(const std::u16string& text, bool replaced) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    const bool high = c >= 0xD800 && c < 0xDC00, low = c >= 0xDC00 && c < 0xE000;
    const bool paired = (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ||
                        (low && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00);
    if (replaced && (high || low) && !paired) c = 0xFFFD;
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// A copy of the fixture whose rows store their texts' own units.
class TCopyHoldingUnits : public TempCopy {
public:
  explicit TCopyHoldingUnits(const std::string& fixture) : TempCopy(fixture) {
    const std::vector<unsigned char> read = testing::ReadFileBytes(Path());
    std::string bytes(read.begin(), read.end());
    for (const auto& [u, w] : kLoneTexts) {
      const std::string from = UnitBytes(u, true) + UnitBytes(w, true);
      const size_t at = bytes.find(from);
      EXPECT_NE(at, std::string::npos);
      EXPECT_EQ(bytes.find(from, at + 1), std::string::npos);
      if (at != std::string::npos) bytes.replace(at, from.size(), UnitBytes(u, false) + UnitBytes(w, false));
    }
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
};

TEST_P(JetVirtualWriteUnpairedText, RowsOfAnotherWriterDeleteAndUpdate) {
  const std::string fixture =
      std::string(GetParam()).rfind("V2000", 0) == 0 ? "misc/loneSurrogatesV2000.mdb" : "misc/loneSurrogatesV2010.accdb";
  CsvRows original;
  {
    TCopyHoldingUnits copy(fixture);
    CheckAllIndexes(copy.Path(), "as written");
    auto connection = Open(copy.Path());
    original = Select(*connection, "SELECT id, u, w FROM T ORDER BY id");
    ASSERT_EQ(original.size(), 14u);
  }
  for (const bool remove : {true, false}) {
    for (size_t row = 0; row < original.size(); ++row) {
      SCOPED_TRACE((remove ? "delete " : "update ") + std::to_string(row));
      TCopyHoldingUnits copy(fixture);
      CsvRows expected = original;
      {
        auto connection = Open(copy.Path());
        const std::string where = " WHERE id = " + std::to_string(row);
        if (remove) {
          EXPECT_EQ(Exec(*connection, "DELETE FROM T" + where), 1);
          expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(row));
        } else {
          EXPECT_EQ(Exec(*connection, "UPDATE T SET u = 'new', w = 'new w'" + where), 1);
          expected[row] = {expected[row][0], Cell("new"), Cell("new w")};
        }
        EXPECT_EQ(Select(*connection, "SELECT id, u, w FROM T ORDER BY id"), expected);
        connection->Disconnect();
      }
      CheckAllIndexes(copy.Path(), "changed");
      EXPECT_EQ(testing::MdbCount(copy.Path(), "T"), static_cast<int>(expected.size()));
      auto connection = Open(copy.Path());
      EXPECT_EQ(Select(*connection, "SELECT id, u, w FROM T ORDER BY id"), expected);
      EXPECT_EQ(Select(*connection, "SELECT id, u, w FROM T ORDER BY w").size(), expected.size());
    }
  }
}

// The bytes after the start flag of a Date/Time key of Value in an index of
// that direction: big-endian, the sign bit set on a positive number and a
// negative one inverted, all inverted in a descending key.
TBytes DateKeyBytes(double value, bool ascending) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) == 0 ? bits | (uint64_t{1} << 63) : ~bits;
  if (!ascending) bits = ~bits;
  TBytes out(8);
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return out;
}

// A Date/Time that is no date (NaN, an infinity, a day past 9999-12-31 or
// before 100-01-01), stored by another writer in the row and in the keys of
// the column's index, is damage naming the table and the column wherever a
// statement reads it, through the keys (DISTINCT, GROUP BY, ORDER BY, MIN,
// MAX, ranges) as through the row; never a text the caller gave, never a
// value. What reads no value of it reads as before.
TEST(JetVirtualWrite, DamagedDateReachedThroughTheIndexKeys) {
  const TDateTime marker = EncodeDateTime(1957, 3, 4, 5, 6, 7, 0);
  const std::vector<std::pair<double, std::string>> damaged = {
      {std::nan(""), "NAN"}, {std::numeric_limits<double>::infinity(), "INF"}, {-std::numeric_limits<double>::infinity(), "-INF"}, {3e6, "3000000"}, {-700000, "-700000"}};
  for (const std::string table : {"Table6", "Table6_desc"}) {
    for (const auto& [stored, shown] : damaged) {
      SCOPED_TRACE(table + " " + shown);
      TempCopy copy("V1997/testIndexCodesV1997.mdb");
      EXPECT_EQ(Exec(*Open(copy.Path()), "UPDATE " + table + " SET data = '1957-03-04 05:06:07' WHERE name = 'row11'"), 1);
      {
        TJetDatabase jet;
        jet.Open(copy.Path(), false, false);
        TJetTable* t = jet.GetTable(table);
        TJetIndexData* data = nullptr;
        for (const auto& index : t->Indexes)
          if (index->IndexData->Columns[0].Column->Name == "data") data = index->IndexData;
        ASSERT_NE(data, nullptr);
        const bool ascending = data->Columns[0].IsAscending();
        auto scan = TJetCursor::CreateScan(t);
        TJetColumnSet pattern;
        pattern.AddValue("name", TJetValue(jdtShortText, Variant(std::string("row11")), jsoEqual));
        ASSERT_TRUE(scan->FindFirstRowByPattern(&pattern));
        std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
        jet.StartTransaction(true);
        RewriteEntryKey(*t, *data, *row, [&](TBytes& key) {
          ASSERT_EQ(key.size(), 9u);
          ASSERT_EQ(TBytes(key.begin() + 1, key.end()), DateKeyBytes(marker, ascending));
          const TBytes bytes = DateKeyBytes(stored, ascending);
          std::copy(bytes.begin(), bytes.end(), key.begin() + 1);
        });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        jet.Commit();
      }
      {
        std::vector<unsigned char> file = Bytes(copy.Path());
        unsigned char from[8], to[8];
        std::memcpy(from, &marker, 8);
        std::memcpy(to, &stored, 8);
        auto at = std::search(file.begin(), file.end(), std::begin(from), std::end(from));
        ASSERT_NE(at, file.end());
        ASSERT_EQ(std::search(at + 1, file.end(), std::begin(from), std::end(from)), file.end());
        jettest::PatchFile(copy.Path(), at - file.begin(), std::vector<uint8_t>(std::begin(to), std::end(to)));
      }
      auto connection = Open(copy.Path(), true);
      const std::string damage = "Table \"" + table + "\" is damaged: column \"data\" holds " + shown +
                                 ", which is no date and time";
      for (const std::string sql :
           {"SELECT DISTINCT data FROM {t}", "SELECT DISTINCT data FROM {t} ORDER BY data DESC",
            "SELECT data, count(*) FROM {t} GROUP BY data", "SELECT min(data) FROM {t}", "SELECT max(data) FROM {t}",
            "SELECT name FROM {t} ORDER BY data", "SELECT name FROM {t} ORDER BY data DESC",
            "SELECT data FROM {t} ORDER BY data",
            "SELECT count(*) FROM {t} WHERE data < '1990-01-01'", "SELECT name FROM {t} WHERE data IS NOT NULL",
            "SELECT count(DISTINCT data) FROM {t}",
            "SELECT name FROM {t} WHERE data BETWEEN '1800-01-01' AND '2100-01-01'"}) {
        const std::string text = Replace(sql, "{t}", table);
        SCOPED_TRACE(text);
        EXPECT_EQ(MessageOf([&] { Select(*connection, text); }), damage);
      }
      // A range above the dates reaches the keys above them, none below.
      const std::string above = "SELECT name FROM " + table + " WHERE data > '1990-01-01' ORDER BY name";
      if (std::isnan(stored) || stored > 0)
        EXPECT_EQ(MessageOf([&] { Select(*connection, above); }), damage);
      else
        EXPECT_EQ(Select(*connection, above), (CsvRows{{"row20"}, {"row22"}, {"row7"}}));
      // Statements that read no value of the row answer as before.
      EXPECT_EQ(Select(*connection, "SELECT count(*) FROM " + table),
                Select(*Open(FixturePath("V1997/testIndexCodesV1997.mdb"), true), "SELECT count(*) FROM " + table));
      EXPECT_EQ(Select(*connection, "SELECT name FROM " + table + " WHERE name = 'row1'"), (CsvRows{{"row1"}}));
      EXPECT_EQ(Select(*connection, "SELECT name FROM " + table + " WHERE data = '1908-11-18 00:00:00'"),
                (CsvRows{{"row1"}}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, JetVirtualWriteUnpairedText,
                         ::testing::Values("V2000/testIndexPropertiesV2000.mdb",
                                           "V2010/testIndexPropertiesV2010.accdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 5);
                         });

}  // namespace
}  // namespace ostrix
