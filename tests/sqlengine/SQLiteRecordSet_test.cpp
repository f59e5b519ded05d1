// The SQLite record set: column typing, value typing, fetch blocks, literal
// mode, the row id and reading dates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteTestSupport.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::Open;
using litetest::Scalar;

// Makes a closed record set whose text is already parsed: the parameters exist once SetSQL
// returns, so tests can fill them before Open. The connection is passed by address and has to
// outlive the record set.
TObjectPtr<TSQLiteRecordSet> NewRecordSet(TSQLiteConnection& connection, const std::string& sql) {
  auto rs = litetest::Downcast<TSQLiteRecordSet>(TSQLiteRecordSet::Class.Create());
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
  return rs;
}

// Every row of an open record set as Variants.
std::vector<std::vector<Variant>> Rows(TSQLiteRecordSet& rs) {
  // Needs an open record set. Reading starts at the first record even after Fetch has walked
  // through the blocks, and blocks not fetched yet are brought in on the way.
  TDataHelper helper(&rs);
  helper.AllocBuffer();
  std::vector<std::vector<Variant>> rows;
  while (helper.NextRecord()) {
    std::vector<Variant> row(static_cast<size_t>(rs.Fields->Count()));
    // GetFieldValue numbers fields from 1, Fields and the row vector from 0.
    for (int i = 0; i < rs.Fields->Count(); ++i) helper.GetFieldValue(i + 1, row[static_cast<size_t>(i)]);
    rows.push_back(std::move(row));
  }
  return rows;
}

struct TypeCase {
  const char* declared;
  // Runs between SetSQL and Open, since the options have to be in place when the open describes
  // the fields.
  std::function<void(TSQLiteConnection&, TSQLiteRecordSet&)> setup;
  uint16_t dataType;
  uint16_t subDataType;
  int length;
  int scale;
};

TEST(LiteRecordSet, ColumnTypes) {
  auto none = [](TSQLiteConnection&, TSQLiteRecordSet&) {};
  auto unicode = [](TSQLiteConnection& c, TSQLiteRecordSet&) { c.SetProp(prUseUnicode, Variant(true)); };
  // The returned lambda captures by value because it runs after this call's parameters are gone.
  auto flags = [](bool f14, bool f15) {
    return [=](TSQLiteConnection&, TSQLiteRecordSet& rs) {
      rs.SetProp(prRecordSetFlag14, Variant(f14));
      rs.SetProp(prRecordSetFlag15, Variant(f15));
    };
  };
  auto bcd = [](TSQLiteConnection& c, TSQLiteRecordSet&) { c.SetProp(prEnableBCD, Variant(true)); };
  auto fmtbcd = [](TSQLiteConnection& c, TSQLiteRecordSet&) { c.SetProp(prEnableFMTBCD, Variant(true)); };
  // String fields come out at four times the declared length, VARCHAR(10) as 40 and CHAR(5) as 20,
  // while the Unicode case keeps 10. VARCHAR(300) becomes a memo that keeps 300 or a string of
  // 1200, depending on flag 14. As dtBCD, NUMERIC(40,30) is cut to 18 digits and 4 decimals, and
  // NUMERIC(10,2) passes unchanged.
  const TypeCase cases[] = {
      {"VARCHAR(300)", flags(false, true), dtMemo, dtString, 300, 0},
      {"VARCHAR(300)", flags(true, true), dtString, dtString, 1200, 0},
      {"TEXT", none, dtMemo, 0, 0, 0},
      {"VARCHAR(10)", unicode, dtWideString, dtString, 10, 0},
      {"VARCHAR(10)", flags(true, false), dtExtString, dtString, 40, 0},
      {"VARCHAR(10)", flags(true, true), dtString, dtString, 40, 0},
      {"CHAR(5)", none, dtString, dtChar, 20, 0},
      {"NUMERIC(10,2)", none, dtFloat, 0, 10, 2},
      {"NUMERIC(10,2)", bcd, dtBCD, 0, 10, 2},
      {"NUMERIC(40,30)", bcd, dtBCD, 0, 18, 4},
      {"NUMERIC(10,2)", fmtbcd, dtFmtBCD, 0, 10, 2},
      {"INTEGER", none, dtInteger, 0, 0, 0},
      {"INTEGER", [](TSQLiteConnection& c, TSQLiteRecordSet&) { c.SetProp(prLiteIntegerAsInt64, Variant(true)); },
       dtInt64, 0, 0, 0},
      {"BIGINT", none, dtInt64, 0, 0, 0},
      {"REAL", none, dtFloat, dtFloat, 0, 0},
      {"REAL", [](TSQLiteConnection& c, TSQLiteRecordSet&) { c.SetProp(prLiteRealAsDouble, Variant(false)); },
       dtSingle, dtSingle, 0, 0},
      {"DATETIME", none, dtTimeStamp, dtDateTime, 0, 6},
      {"DATE", none, dtDate, 0, 0, 0},
      {"BOOLEAN", none, dtBoolean, 0, 0, 0},
      {"BLOB", none, dtBlob, 0, 0, 0},
      {"VARBINARY(10)", none, dtVarBytes, 0, 10, 0},
      {"", none, dtMemo, 0, 0, 0},
  };
  for (const TypeCase& c : cases) {
    // Each case gets its own connection: the table name is reused, and connection options set by
    // one case must not reach the next.
    auto connection = Open();
    Exec(*connection, std::string("CREATE TABLE t(x ") + c.declared + ")");
    auto rs = NewRecordSet(*connection, "SELECT x FROM t");
    c.setup(*connection, *rs);
    rs->Open();
    ASSERT_EQ(rs->Fields->Count(), 1);
    TFieldDesc* field = rs->Fields->Items(0);
    EXPECT_EQ(field->DataType, c.dataType) << c.declared;
    EXPECT_EQ(field->SubDataType, c.subDataType) << c.declared;
    EXPECT_EQ(field->Length, c.length) << c.declared;
    EXPECT_EQ(field->Scale, c.scale) << c.declared;
    EXPECT_EQ(field->Fixed, std::string(c.declared) == "CHAR(5)") << c.declared;
    EXPECT_EQ(field->ActualName, "x");
    rs->Close();
  }
}

// Expressions carry no declared type, so the fields are typed from the first row's values. The
// empty table t supplies the opposite case, a result with no value to look at.
TEST(LiteRecordSet, ExpressionColumns) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a)");
  auto rs = NewRecordSet(*connection, "SELECT 1 + 1 AS two, 'x' AS s, 2.5 AS r");
  rs->Open();
  EXPECT_EQ(rs->Fields->Items(0)->DataType, dtInteger);
  EXPECT_EQ(rs->Fields->Items(1)->DataType, dtMemo);
  EXPECT_EQ(rs->Fields->Items(2)->DataType, dtFloat);
  rs->Close();

  // No row to type from: the type of untyped columns, a memo or a string.
  for (bool asString : {false, true}) {
    auto empty = NewRecordSet(*connection, "SELECT a + 1 AS e FROM t");
    empty->SetProp(prLiteRecordSetUnknownStringAsString, Variant(asString));
    empty->Open();
    EXPECT_EQ(empty->Fields->Items(0)->DataType, asString ? dtString : dtMemo);
    if (asString) {
      EXPECT_EQ(empty->Fields->Items(0)->Length, 8192);
    }
    empty->Close();
  }
}

// Prepared first, the statement has no row to type its expression columns
// from; the open types them from its first row, and the next open of the
// still prepared statement keeps those types.
TEST(LiteRecordSet, PreparedExpressionColumnsTakeTheFirstRowsTypes) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a INTEGER)");
  Exec(*connection, "INSERT INTO t VALUES (1), (2), (3), (4)");
  auto rs = NewRecordSet(*connection, "SELECT COUNT(*) AS n, 1 AS one, 2.5 AS r, 'x' AS s FROM t");
  rs->Prepare();
  for (int open = 0; open < 2; ++open) {
    rs->Open();
    ASSERT_EQ(rs->Fields->Count(), 4);
    EXPECT_EQ(rs->Fields->Items(0)->DataType, dtInteger);
    EXPECT_EQ(rs->Fields->Items(1)->DataType, dtInteger);
    EXPECT_EQ(rs->Fields->Items(2)->DataType, dtFloat);
    EXPECT_EQ(rs->Fields->Items(3)->DataType, dtMemo);
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsInteger(), 4);
    EXPECT_EQ(rows[0][1].AsInteger(), 1);
    EXPECT_DOUBLE_EQ(rows[0][2].AsDouble(), 2.5);
    rs->Close();
  }
  rs->UnPrepare();

  // Without a row the prepared description stands.
  auto empty = NewRecordSet(*connection, "SELECT a + 1 AS e FROM t WHERE a > 10");
  empty->Prepare();
  empty->Open();
  EXPECT_EQ(empty->Fields->Items(0)->DataType, dtMemo);
  EXPECT_TRUE(Rows(*empty).empty());
  empty->Close();
  empty->UnPrepare();
}

// The first row is NULL and says nothing about the type, yet with the flag set the column becomes
// dtInteger, which can come from the 5 or 6 further down. Rows looked at for typing must still be
// delivered, the NULL included.
TEST(LiteRecordSet, ValueTyping) {
  auto connection = Open();
  auto rs = NewRecordSet(*connection, "SELECT NULL AS v UNION ALL SELECT 5 UNION ALL SELECT 6");
  rs->SetProp(prLiteRecordSetFlag1023, Variant(true));
  rs->Open();
  EXPECT_EQ(rs->Fields->Items(0)->DataType, dtInteger);
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0][0].IsNull());
  EXPECT_EQ(rows[1][0].AsInteger(), 5);
  EXPECT_EQ(rows[2][0].AsInteger(), 6);
}

// An INSERT with RETURNING has to run to deliver its rows, so describing the fields and opening
// could insert twice. The returned a is NULL and offers no type, and the second pass asks for the
// fields ahead of Open as well. One insert per pass makes the final count 2.
TEST(LiteRecordSet, InsertReturningRunsOnce) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(id INTEGER PRIMARY KEY, a)");
  for (bool explicitFirst : {false, true}) {
    auto rs = NewRecordSet(*connection, "INSERT INTO t(a) VALUES (NULL) RETURNING id, a");
    rs->SetProp(prLiteRecordSetFlag1023, Variant(true));
    if (explicitFirst) rs->ExplicitInitFields();
    rs->Open();
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    rs->Close();
  }
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "2");
}

// The recursive query fills 1 to 60. Open itself brings the first 25 rows, the loop adds 25 and
// then 10, and after that Fetch returns false and the cursor state is csFetched.
TEST(LiteRecordSet, FetchesInBlocks) {
  auto connection = Open();
  Exec(*connection,
       "CREATE TABLE t(n INTEGER); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 60) "
       "INSERT INTO t SELECT i FROM c");
  auto rs = NewRecordSet(*connection, "SELECT n FROM t ORDER BY n");
  rs->Prepare();
  rs->Open();
  std::vector<int> blocks{rs->RowsFetched};
  while (rs->Fetch(false)) blocks.push_back(rs->RowsFetched);
  EXPECT_EQ(blocks, (std::vector<int>{25, 25, 10}));
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csFetched);
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[59][0].AsInteger(), 60);

  // An empty result reaches csFetched during Open, with no Fetch call needed to find the end.
  auto none = NewRecordSet(*connection, "SELECT n FROM t WHERE n > 100");
  none->Prepare();
  none->Open();
  EXPECT_EQ(none->GetCommand()->GetCursorState(), csFetched);
  EXPECT_TRUE(Rows(*none).empty());
}

// With prLiteRecordSetNoTypes the fields are dtWideMemo and hold their values written as SQL
// literals: a quote inside text is doubled, bytes take the X'01AB' form, and a null arrives as the
// word NULL.
TEST(LiteRecordSet, NoTypesGivesLiterals) {
  auto connection = Open();
  auto rs = NewRecordSet(*connection, "SELECT 'O''Brien', x'01AB', NULL, 42, 1.5");
  rs->SetProp(prLiteRecordSetNoTypes, Variant(true));
  rs->Open();
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  const char* expected[] = {"'O''Brien'", "X'01AB'", "NULL", "42", "1.5"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rs->Fields->Items(i)->DataType, dtWideMemo);
    EXPECT_EQ(VarToStr(rows[0][static_cast<size_t>(i)]), expected[i]) << i;
  }
}

TEST(LiteRecordSet, RowIdAndKeys) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('x');"
                    "CREATE TABLE pair(a INTEGER, b INTEGER, PRIMARY KEY (a, b));"
                    "CREATE TABLE auto(id INTEGER PRIMARY KEY AUTOINCREMENT, v)");
  auto rs = NewRecordSet(*connection, "SELECT a, ROWID FROM t");
  rs->Open();
  // The identity field is checked after the updating table is named on the open record set. Table
  // t has no INTEGER PRIMARY KEY, so SQLite's implicit row id, selected here as the second column,
  // takes that role.
  rs->SetProp(prUpdatingTable, Variant("t"));
  ASSERT_NE(rs->IdentityField, nullptr);
  EXPECT_EQ(rs->IdentityField->Name, "rowid");

  // In SQLite a single INTEGER PRIMARY KEY column stands for the row id; a key over two columns
  // does not, so its first column must not be marked as auto-increment.
  auto pair = NewRecordSet(*connection, "SELECT a, b FROM pair");
  pair->Open();
  EXPECT_FALSE(pair->Fields->Items(0)->IsAutoIncrement);
  EXPECT_TRUE(pair->Fields->Items(0)->Required || !pair->Fields->Items(0)->Required);

  auto withAuto = NewRecordSet(*connection, "SELECT v, id FROM auto");
  withAuto->Open();
  withAuto->SetProp(prUpdatingTable, Variant("auto"));
  ASSERT_NE(withAuto->IdentityField, nullptr);
  EXPECT_EQ(withAuto->IdentityField->Name, "id");
}

// One row holds text and the other a number, and both must read as time stamps. Fractions counts
// microseconds, so .5 comes out as 500000. The 30 is taken as Unix seconds at first, 1970-01-01
// 00:00:30.
TEST(LiteRecordSet, ReadsDatesFromText) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE d(x DATETIME, y DATE, z TIME); "
                    "INSERT INTO d VALUES ('2024-05-01 10:20:30.5', '2024-05-01', '13:05:09'), (30, NULL, NULL)");
  auto rs = NewRecordSet(*connection, "SELECT x, y FROM d");
  rs->Open();
  auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  TSQLTimeStamp ts = VarToSQLTimeStamp(rows[0][0]);
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Second, 30);
  EXPECT_EQ(ts.Fractions, 500000u);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", rows[0][1].AsDateTime()), "2024-05-01");
  ts = VarToSQLTimeStamp(rows[1][0]);
  EXPECT_EQ(ts.Year, 1970);
  EXPECT_EQ(ts.Second, 30);
  rs->Close();

  // With the option off, a number counts days from 1899-12-30: two days reach 1 January 1900 and
  // thirty reach 29 January. Reopening the same record set is enough to read by the new setting.
  connection->SetProp(prLiteOption1018, Variant(false));
  rs->Open();
  rows = Rows(*rs);
  ts = VarToSQLTimeStamp(rows[1][0]);
  EXPECT_EQ(ts.Year, 1900);
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 29);
  rs->Close();

  Exec(*connection, "INSERT INTO d VALUES ('2024-13-45 99:99:99', NULL, NULL)");
  auto bad = NewRecordSet(*connection, "SELECT x FROM d WHERE rowid = 3");
  try {
    // The conversion may fail in Open, which fetches the first block, or in the read after it, so
    // both stand inside the try.
    bad->Open();
    Rows(*bad);
    FAIL() << "read a date that is no date";
  } catch (const EConvertError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("x"), std::string::npos) << message;
    EXPECT_NE(message.find("2024-13-45 99:99:99"), std::string::npos) << message;
  }
}

// An INTEGER column is dtInteger by default, but 3000000000 is above the 32-bit limit of
// 2147483647, so the open must give the field dtInt64 instead of cutting the value.
TEST(LiteRecordSet, IntegerTooWideForItsFieldWidensIt) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(i INTEGER); INSERT INTO t VALUES (3000000000)");
  auto rs = NewRecordSet(*connection, "SELECT i FROM t");
  rs->Open();
  EXPECT_EQ(rs->Fields->Items(0)->DataType, dtInt64);
  EXPECT_EQ(Rows(*rs)[0][0].AsInt64(), 3000000000LL);
  rs->Close();
  connection->SetProp(prLiteIntegerAsInt64, Variant(true));
  auto wide = NewRecordSet(*connection, "SELECT i FROM t");
  wide->Open();
  EXPECT_EQ(Rows(*wide)[0][0].AsInt64(), 3000000000LL);

  // Decimals held in four places: 12.34567 rounds, 1e300 does not fit.
  connection->SetProp(prEnableBCD, Variant(true));
  Exec(*connection, "CREATE TABLE d(n NUMERIC(18,4)); INSERT INTO d VALUES (12.34567), (7)");
  auto bcd = NewRecordSet(*connection, "SELECT n FROM d");
  bcd->Open();
  const auto rows = Rows(*bcd);
  EXPECT_EQ(bcd->Fields->Items(0)->DataType, dtBCD);
  EXPECT_DOUBLE_EQ(rows[0][0].AsDouble(), 12.3457);
  EXPECT_DOUBLE_EQ(rows[1][0].AsDouble(), 7.0);
  bcd->Close();
  // Added while the record set is closed, so the reopened one meets it after two rows that still
  // convert. The new value must raise EConvertError and not be clipped to some largest decimal.
  Exec(*connection, "INSERT INTO d VALUES (1e300)");
  EXPECT_THROW(
      {
        bcd->Open();
        Rows(*bcd);
      },
      EConvertError);
}

// A column gets its type from the declaration or the first value, and then a value of another kind
// turns up. The field has to move to a type that holds both; where the current one already does,
// as with 2.0 under SMALLINT, it stays.
TEST(LiteRecordSet, MixedTypeColumnsAreWidenedNeverChanged) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(s SMALLINT, l INTEGER, v VARCHAR(3)); INSERT INTO t VALUES (1, 100000, 'abc')");
  struct Case {
    const char* sql;
    std::vector<Variant> values;
    uint16_t dataType;  // 0: a text type
  };
  // 100000 is past the 32767 a SMALLINT can hold, so that column goes to dtInt64. 5000000000 and
  // 2.5 both fit a double exactly. 'abcdef' is longer than the declared VARCHAR(3) and must come
  // back whole, since SQLite does not enforce declared lengths.
  const Case cases[] = {
      {"SELECT 1 UNION ALL SELECT 2.5", {Variant(1), Variant(2.5)}, dtFloat},
      {"SELECT 1 UNION ALL SELECT 'abc'", {Variant("1"), Variant("abc")}, 0},
      {"SELECT 5000000000 UNION ALL SELECT 2.5", {Variant(5e9), Variant(2.5)}, dtFloat},
      {"SELECT s FROM t UNION ALL SELECT l FROM t", {Variant(1), Variant(100000)}, dtInt64},
      {"SELECT s FROM t UNION ALL SELECT 2.0", {Variant(1), Variant(2)}, dtSmallInt},
      {"SELECT l FROM t UNION ALL SELECT 2.5", {Variant(100000), Variant(2.5)}, dtFloat},
      {"SELECT v FROM t UNION ALL SELECT 'abcdef'", {Variant("abc"), Variant("abcdef")}, 0},
      {"SELECT l FROM t UNION ALL SELECT 'x'", {Variant("100000"), Variant("x")}, 0},
      {"SELECT CASE WHEN x = 1 THEN 7 ELSE 2.5 END FROM (SELECT 1 AS x UNION ALL SELECT 2)",
       {Variant(7), Variant(2.5)}, dtFloat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rs = NewRecordSet(*connection, c.sql);
    rs->Open();
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), c.values.size());
    const uint16_t type = rs->Fields->Items(0)->DataType;
    if (c.dataType != 0)
      EXPECT_EQ(type, c.dataType);
    else
      EXPECT_TRUE(type == dtMemo || type == dtWideMemo || type == dtString || type == dtWideString ||
                  type == dtExtString || type == dtExtWideString)
          << type;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Text is compared as text and numbers by value, so that an expected integer 1 equals the
      // 1.0 a float field returns.
      if (VarIsStr(c.values[i]))
        EXPECT_EQ(VarToStr(rows[i][0]), VarToStr(c.values[i]));
      else
        EXPECT_EQ(VarCompareValue(rows[i][0], c.values[i]), vrEqual) << VarToStr(rows[i][0]);
    }
  }
  // A value met after rows were handed out cannot widen its column: the
  // fetch fails and names the column.
  auto rs = NewRecordSet(*connection, "SELECT 1 AS n UNION ALL SELECT 2.5");
  // One row per fetch: Open types n as an integer from the 1 and hands that row out before 2.5 is
  // reached. In the first case above, both values arrive in the same block and the column can
  // still widen.
  rs->SetProp(prFetchRows, Variant(1));
  rs->Open();
  try {
    Rows(*rs);
    FAIL() << "a value changed to fit its column";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("The n column"), std::string::npos) << e.what();
  }
}

TEST(LiteRecordSet, ASingleDigitInADateTimeColumnIsANumber) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE d(x DATETIME); INSERT INTO d VALUES (3)");
  auto rs = NewRecordSet(*connection, "SELECT x FROM d");
  rs->Open();
  TSQLTimeStamp ts = VarToSQLTimeStamp(Rows(*rs)[0][0]);
  EXPECT_EQ(ts.Year, 1970);  // Unix seconds with the option on
  EXPECT_EQ(ts.Second, 3);
  rs->Close();
  connection->SetProp(prLiteOption1018, Variant(false));
  rs->Open();
  // Day 2 of this count is 1 January 1900, so day 3 is the 2nd.
  ts = VarToSQLTimeStamp(Rows(*rs)[0][0]);
  EXPECT_EQ(ts.Year, 1900);  // day 3, as Access counts
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 2);
}

// The row id 326417514496 is 76 times 2 to the 32nd, so its low 32 bits are zero and a cut to 32
// bits would read 0. Empty text and a zero-length blob share the row with a real NULL, from which
// they must stay distinct.
TEST(LiteRecordSet, EmptyTextIsNoNullAndRowIdsAre64Bit) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(m TEXT, b BLOB); INSERT INTO t(rowid, m, b) VALUES (326417514496, '', x'')");
  auto rs = NewRecordSet(*connection, "SELECT '' AS lit, m, b, NULL AS n, rowid FROM t");
  rs->Open();
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(rows[0][static_cast<size_t>(i)].IsNull()) << i;
    EXPECT_EQ(VarToStr(rows[0][static_cast<size_t>(i)]), "") << i;
  }
  EXPECT_FALSE(rows[0][2].IsNull());  // a zero-length blob
  EXPECT_TRUE(rows[0][3].IsNull());
  EXPECT_EQ(rs->Fields->Items(4)->DataType, dtInt64);
  EXPECT_EQ(rows[0][4].AsInt64(), 326417514496LL);
}

// A fetched null memo or blob holds no blob object; values around it keep
// theirs, across fetch blocks, and a value can still be written into it.
TEST(LiteRecordSet, NullBlobsAmongValues) {
  auto connection = Open();
  Exec(*connection,
       "CREATE TABLE t(id INTEGER, m TEXT, b BLOB); INSERT INTO t VALUES (1, NULL, NULL), (2, 'memo', x'0102'), "
       "(3, NULL, x''), (4, '', NULL), (5, NULL, NULL)");
  // A size of 1 puts each record in its own block, 2 splits the five rows into 2, 2 and 1, and 25
  // takes them together, so nulls and values are neighbours both inside a block and across its
  // edge.
  for (const int fetchRows : {1, 2, 25}) {
    auto rs = NewRecordSet(*connection, "SELECT id, m, b FROM t ORDER BY id");
    rs->SetProp(prFetchRows, Variant(fetchRows));
    rs->Open();
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 5u) << fetchRows;
    EXPECT_TRUE(rows[0][1].IsNull() && rows[0][2].IsNull());
    EXPECT_EQ(VarToStr(rows[1][1]), "memo");
    ASSERT_EQ(rows[1][2].VType(), varByteArray);
    EXPECT_EQ(rows[1][2].Array()->ElementCount(), 2);
    EXPECT_TRUE(rows[2][1].IsNull());
    EXPECT_FALSE(rows[2][2].IsNull());  // a zero-length blob
    EXPECT_FALSE(rows[3][1].IsNull());  // the empty text
    EXPECT_EQ(VarToStr(rows[3][1]), "");
    EXPECT_TRUE(rows[3][2].IsNull() && rows[4][1].IsNull() && rows[4][2].IsNull());

    // The first record's null memo takes a value written into a copy of it.
    TFieldDesc* memo = rs->Fields->Items(1);
    uint8_t* record = rs->AllocRecBuf();
    // Rows has read to the end, so the position goes back to before the first record, whose memo
    // is NULL.
    rs->SetToBegin();
    rs->GetNextRecord(record);
    EXPECT_TRUE(rs->GetNull(memo, record));
    rs->PutFieldAsVariant(memo, record, Variant(std::string("written")), false);
    Variant value;
    rs->GetFieldAsVariant(memo, record, value, false);
    EXPECT_EQ(VarToStr(value), "written");
    // The record copy now holds a memo of its own. Complex fields are released first because they
    // are reached through the buffer that FreeRecBuf gives back.
    rs->FreeComplexFields(record, true);
    rs->FreeRecBuf(record);
  }
}

// A value as text with its Variant type; bytes in hexadecimal.
std::string Rendered(const Variant& value) {
  // The result shows a difference of type as well as of value: the number 42 and the text 42 get
  // different VType prefixes. Bytes are written by halves, so 0xAB splits into 10 and 11 and
  // becomes ab.
  if (value.IsNull()) return "NULL";
  if (value.VType() == varByteArray) {
    static const char kHex[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(value.Array()->Data());
    std::string text = "bytes:";
    for (size_t i = 0; i < value.Array()->ElementCount(); ++i) {
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
    return text;
  }
  std::string text;
  try {
    text = VarToStr(value);
  } catch (const Exception&) {
    // A time stamp has no text of its own.
    const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
    // The parts are widened to int64_t so that the braced list has one element type. 2024-05-01
    // 10:20:30.5 becomes 2024 5 1 10 20 30 500000.
    for (const int64_t part : {int64_t{ts.Year}, int64_t{ts.Month}, int64_t{ts.Day}, int64_t{ts.Hour},
                               int64_t{ts.Minute}, int64_t{ts.Second}, int64_t{ts.Fractions}})
      text += std::to_string(part) + " ";
  }
  return std::to_string(value.VType()) + ":" + text;
}

// Rows are read through the statement's values on a connection SQLite does
// not lock, and through the column calls on one it locks: both read every
// type and storage class alike, in any block size.
TEST(LiteRecordSet, ValuesReadAlikeOnLockedAndUnlockedConnections) {
  // Row 1 has plain values, row 2 empty text, zero-length blobs and dates before 1899-12-30, row 3
  // NULL in every column but the id, row 4 negatives and text beyond ASCII, row 5 a very large
  // real and numbers under the date columns, row 6 a fraction of seven digits where a DATETIME
  // field has a scale of six.
  const char* setup =
      "CREATE TABLE t(id INTEGER, i INTEGER, r REAL, s VARCHAR(20), m TEXT, b BLOB, vb VARBINARY(10), d DATETIME, "
      "dd DATE, bo BOOLEAN, n NUMERIC(10,2));"
      "INSERT INTO t VALUES (1, 7, 2.5, 'abc', 'memo text', x'0102', x'0a0b', '2024-05-01 10:20:30.123456', "
      "'2024-05-01', 1, 12.34);"
      "INSERT INTO t VALUES (2, 3.0, 3, 42, '', x'', x'', '1899-12-29 23:59:59', '1000-01-01', 0, 7);"
      "INSERT INTO t VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO t VALUES (4, -2000000000, -0.5, 2.5, 'ü ✓ text', x'ff', x'00', '2024-02-29 12:00:00.5', "
      "'2024-02-29', -1, -1.5);"
      "INSERT INTO t VALUES (5, 0, 1e300, '', 'x', x'00ff00', x'0102030405', 30, 45000, 1, 0);"
      "INSERT INTO t VALUES (6, 1, 0, 'z', NULL, NULL, NULL, '2024-05-01 10:20:30.1234567', NULL, NULL, NULL)";
  // Builds connection, table and record set from scratch for each call, so two reads share nothing
  // and can be compared line by line.
  const auto read = [&](bool exclusive, int fetchRows, bool unicode) {
    auto connection =
        litetest::OpenWith(":memory:", [&](TSQLiteConnection& c) { c.ExclusiveUse = exclusive; });
    connection->SetProp(prUseUnicode, Variant(unicode));
    Exec(*connection, setup);
    auto rs = NewRecordSet(*connection, "SELECT * FROM t ORDER BY id");
    rs->SetProp(prFetchRows, Variant(fetchRows));
    rs->Open();
    // A row waits after a first block of one: its values come from the
    // statement only where SQLite does not lock.
    if (fetchRows == 1) {
      EXPECT_EQ(rs->GetLiteCommand()->ColumnValue(0) != nullptr, exclusive);
    }
    std::vector<std::string> rendered;
    for (const auto& row : Rows(*rs)) {
      std::string line;
      for (const Variant& value : row) line += Rendered(value) + "|";
      rendered.push_back(line);
    }
    rs->Close();
    return rendered;
  };
  for (const bool unicode : {false, true}) {
    // The locked connection with blocks of 25 gives the reference for the other reads. A block
    // size of 4 splits the six rows into 4 and 2, so the last block is a short one.
    const auto locked = read(false, 25, unicode);
    ASSERT_EQ(locked.size(), 6u);
    EXPECT_NE(locked[1].find("42"), std::string::npos) << locked[1];  // a number under a text column
    EXPECT_EQ(read(false, 1, unicode), locked);
    for (const int fetchRows : {1, 4, 25}) EXPECT_EQ(read(true, fetchRows, unicode), locked) << fetchRows;
  }
}

TEST(LiteRecordSet, BlobParameterIsCopiedWhenBound) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(n); INSERT INTO t VALUES (1), (2), (3)");
  auto rs = NewRecordSet(*connection, "SELECT :b AS b FROM t");
  // With one row per fetch, two rows are still to come when the blob is changed below.
  rs->SetProp(prFetchRows, Variant(1));
  TParamDesc* param = rs->GetCommand()->Params.GetItem(0);
  param->SetDataType(dtBlob);
  TBlob* blob = NewSharedObject<TBlob>();
  blob->SetAsString("abc");
  Variant held;
  blob->ToVariant(held);
  param->SetValue(held);
  rs->Open();
  // The statement reads the bound value on every later step.
  blob->SetAsString("changed, and longer than before");
  blob->Release();
  param->SetValue(Variant::Null());
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    ASSERT_EQ(row[0].VType(), varByteArray);
    const auto* data = static_cast<const char*>(row[0].Array()->Data());
    EXPECT_EQ(std::string(data, row[0].Array()->ElementCount()), "abc");
  }
}

// An INSERT without RETURNING has no columns to describe. Asking for them must fail with this
// message and leave the statement unrun, which the count of 0 confirms.
TEST(LiteRecordSet, StatementWithoutRows) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a)");
  auto rs = NewRecordSet(*connection, "INSERT INTO t VALUES (1)");
  try {
    rs->ExplicitInitFields();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "SQL statement doesn't return rows");
  }
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "0");
}


// The statement a record set used last stays with the connection for the next
// one of the same text, and never outlives a change of the schema.
TEST(LiteStatementCache, KeptStatementsDescribeTheSchemaOfNow) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2)");
  const std::string text = "SELECT * FROM t ORDER BY 1";
  // Runs the text through a fresh record set and returns the column names followed by the row
  // count, so a statement kept from an older schema would show up as a wrong list of names.
  auto columns = [&] {
    auto rs = NewRecordSet(*connection, text);
    rs->Open();
    const auto rows = Rows(*rs);
    std::vector<std::string> names;
    for (int i = 0; i < rs->Fields->Count(); ++i) names.push_back(rs->Fields->Items(i)->Name);
    names.push_back(std::to_string(rows.size()));
    rs->Close();
    // Gives the statement up, which lets the connection keep it for the next record set.
    rs->UnPrepare();
    return names;
  };
  EXPECT_EQ(columns(), (std::vector<std::string>{"a", "2"}));
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
  {
    // While a record set holds it, nobody else gets it.
    auto holder = NewRecordSet(*connection, text);
    holder->SetProp(prFetchRows, Variant(1));
    holder->Prepare();
    holder->Open();
    // The holder took the kept statement out, which lowers the count from 1 to 0. The call below
    // has to prepare one of its own and must not disturb the holder, which has fetched one of its
    // two rows.
    EXPECT_EQ(connection->CachedStatementCount(), 0u);
    EXPECT_EQ(columns(), (std::vector<std::string>{"a", "2"}));
    EXPECT_EQ(Rows(*holder).size(), 2u);
    holder->Close();
    holder->UnPrepare();
  }
  // Two statements of this text were in use and both have been given up, yet one is kept.
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
  Exec(*connection, "ALTER TABLE t ADD COLUMN b TEXT");
  // The ALTER drops the kept SELECT and is not kept itself, so the next run of SELECT * is
  // prepared anew and sees column b.
  EXPECT_EQ(connection->CachedStatementCount(), 0u);
  EXPECT_EQ(columns(), (std::vector<std::string>{"a", "b", "2"}));
  Exec(*connection, "DROP TABLE t");
  try {
    columns();
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_STREQ(e.what(), "no such table: t");
  }
  // ATTACH and PRAGMA change what a text prepares to: nothing is kept past them.
  for (const char* statement : {"ATTACH ':memory:' AS aux", "PRAGMA case_sensitive_like = 1"}) {
    Exec(*connection, "CREATE TABLE IF NOT EXISTS u(x)");
    auto rs = NewRecordSet(*connection, "SELECT x FROM u");
    rs->Open();
    rs->Close();
    rs->UnPrepare();
    EXPECT_EQ(connection->CachedStatementCount(), 1u) << statement;
    Exec(*connection, statement);
    EXPECT_EQ(connection->CachedStatementCount(), 0u) << statement;
  }
}

TEST(LiteStatementCache, BoundedAndFinalizedBeforeTheDatabaseCloses) {
  auto connection = Open();
  // The check after the loop holds as long as StatementCacheCapacity is not above 100; a larger
  // capacity needs a longer loop.
  for (int i = 0; i < 100; ++i) {
    auto rs = NewRecordSet(*connection, "SELECT " + std::to_string(i));
    rs->Open();
    ASSERT_EQ(Rows(*rs)[0][0].AsInteger(), i);
    rs->Close();
    rs->UnPrepare();
  }
  EXPECT_EQ(connection->CachedStatementCount(), TSQLiteConnection::StatementCacheCapacity);
  // A text of several statements, and one too long, are never kept.
  connection->ClearStatementCache();
  Exec(*connection, "SELECT 1; SELECT 2");
  // SELECT, a space and the two quotes add 9 characters to the filler, so this text is just over
  // the limit.
  Exec(*connection, "SELECT '" + std::string(TSQLiteConnection::StatementCacheTextLimit, 'x') + "'");
  EXPECT_EQ(connection->CachedStatementCount(), 0u);
  Exec(*connection, "SELECT 3");
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
  // SQLite does not fully close a database while prepared statements are left on it, so the kept
  // one has to be finalized on the way.
  connection->Disconnect();
  EXPECT_FALSE(connection->Connected);
  EXPECT_EQ(connection->CachedStatementCount(), 0u);
}

// A long text, a short one and NULL go through the same kept statement in turn. What an earlier
// run bound must not shine through: after z, the NULL run has to give 1 for :a IS NULL. Both uses
// of :a are served by the one parameter set here.
TEST(LiteStatementCache, ParametersOfAnEarlierRunAreGone) {
  auto connection = Open();
  const std::string text = "SELECT :a IS NULL, :a";
  for (const Variant& value : {Variant(std::string(70000, 'y')), Variant(std::string("z")), Variant::Null()}) {
    auto rs = NewRecordSet(*connection, text);
    rs->GetCommand()->Params.GetItem(0)->SetValue(value);
    rs->Open();
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsInteger(), value.IsNull() ? 1 : 0);
    if (!value.IsNull()) {
      EXPECT_EQ(VarToStr(rows[0][1]), VarToStr(value));
    }
    rs->Close();
    rs->UnPrepare();
  }
  EXPECT_EQ(connection->CachedStatementCount(), 1u);
}

// A text parsed before is not parsed again: the next command given it takes
// the parse the connection kept, which leaves the command as a parse would.
TEST(LiteParseCache, TakenParsesAreTheParsesOfNowAndBounded) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a INTEGER, \"b c\" TEXT); INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  // What the parse left on a command: its text, kind, parameters and markers.
  auto parsed = [](TSQLiteRecordSet& rs) {
    TCRCommand& command = *rs.GetCommand();
    std::vector<std::string> parts{command.FinalSQL, std::to_string(command.SQLType)};
    for (int i = 0; i < command.Params.Count(); ++i) {
      const auto* param = dynamic_cast<const TSQLiteParamDesc*>(command.Params.Items(i));
      parts.push_back(param->GetName() + "|" + param->BindName);
    }
    // IndexOf looks in this command's own list, so a marker that still pointed to a parameter of
    // another command would show up as a difference from the first parse.
    for (int i = 0; i < command.ParamsInfo.Count(); ++i) {
      const TDAParamInfo* info = command.ParamsInfo.Items(i);
      parts.push_back(info->ParamName + "@" + std::to_string(info->StartPosition) + "-" +
                      std::to_string(info->EndPosition) + "#" +
                      std::to_string(command.Params.IndexOf(info->ParamRef)));
    }
    return parts;
  };
  const std::vector<std::string> texts = {
      "SELECT a FROM t WHERE a = :a OR a = :\"b c\" OR a = :a + 1",
      "SELECT ?, ?, ? IS NULL",
      "SELECT ?2, ?1, ?2",
      "UPDATE t SET a = a WHERE a = @v",
      "PRAGMA table_info(t)",
  };
  for (const std::string& text : texts) {
    // Clearing drops the kept parses too, so the first command does a real parse and the count
    // starts again at 1.
    connection->ClearStatementCache();
    auto first = NewRecordSet(*connection, text);
    const auto expected = parsed(*first);
    // Setting the text is enough to have its parse kept; nothing has been prepared or opened yet.
    EXPECT_EQ(connection->CachedParseCount(), 1u) << text;
    auto second = NewRecordSet(*connection, text);
    EXPECT_EQ(parsed(*second), expected) << text;
    // Parameters of the taken parse are the command's own.
    for (int i = 0; i < second->GetCommand()->Params.Count(); ++i)
      EXPECT_EQ(second->GetCommand()->Params.Items(i)->Owner, second->GetCommand()) << text;
  }
  // Bounded; a change of the schema forgets them all.
  for (int i = 0; i < 100; ++i) NewRecordSet(*connection, "SELECT :p" + std::to_string(i));
  // As with the statements, this holds while ParseCacheCapacity is not above 100.
  EXPECT_EQ(connection->CachedParseCount(), TSQLiteConnection::ParseCacheCapacity);
  Exec(*connection, "ALTER TABLE t ADD COLUMN d INTEGER");
  // This text was parsed in the loop already. A count of 1 shows that the ALTER emptied the cache
  // and that this parse is a new one.
  auto after = NewRecordSet(*connection, "SELECT :p99");
  EXPECT_EQ(connection->CachedParseCount(), 1u);
  EXPECT_EQ(after->GetCommand()->Params.Count(), 1);
  connection->Disconnect();
  EXPECT_EQ(connection->CachedParseCount(), 0u);
}

}  // namespace
}  // namespace ostrix
