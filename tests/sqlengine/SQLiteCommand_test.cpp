// The SQLite command: parameters in the text, value binding, several
// statements in one text, rows affected and inserted row ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "sqlengine/SQLiteTypes.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::NewCommand;
using litetest::Open;
using litetest::Scalar;

// Each row is parsed by making a command and is not executed, so no table t has to exist. The
// first row shows that names differing only in case share one parameter: :a and :A give the single
// name "a", while the final text keeps both spellings.
TEST(LiteCommand, ParametersInTheText) {
  auto connection = Open();
  struct Case {
    const char* sql;
    // The name as the user wrote it, without the quotes or brackets around it. One entry per
    // parameter, not per marker, in the order of command->Params.
    std::vector<std::string> names;
    // The name with characters that a plain SQLite marker can't hold replaced: "my name" becomes
    // my_name. It is the form that appears in finalSQL.
    std::vector<std::string> bindNames;
    // The text after parsing. Only quoted or bracketed names change it; literals and comments pass
    // through, so the ':x' and the :z in the markers row neither change nor make parameters.
    const char* finalSQL;
    uint8_t sqlType;
  } cases[] = {
      {"SELECT :a, :A", {"a"}, {"a"}, "SELECT :a, :A", stQuery},
      {"SELECT ?, ?", {"p1", "p2"}, {"p1", "p2"}, "SELECT ?, ?", stQuery},
      // Numbered markers: one parameter per number, in number order, up to
      // the largest; a '?' takes the number after the largest so far.
      {"SELECT ?2, ?1, ?2", {"p1", "p2"}, {"p1", "p2"}, "SELECT ?2, ?1, ?2", stQuery},
      {"SELECT ?3", {"p1", "p2", "p3"}, {"p1", "p2", "p3"}, "SELECT ?3", stQuery},
      {"SELECT ?2, ?, ?1", {"p1", "p2", "p3"}, {"p1", "p2", "p3"}, "SELECT ?2, ?, ?1", stQuery},
      {"SELECT :a, ?1, ?", {"a", "p2"}, {"a", "p2"}, "SELECT :a, ?1, ?", stQuery},
      // Beside names a '?' is named by its place among the '?' markers.
      {"SELECT :a, ?", {"a", "p1"}, {"a", "p1"}, "SELECT :a, ?", stQuery},
      {"SELECT ?, :a, ?, :a, ?", {"p1", "a", "p2", "p3"}, {"p1", "a", "p2", "p3"}, "SELECT ?, :a, ?, :a, ?",
       stQuery},
      {"SELECT :a, ?, ?3, ?", {"a", "p1", "p3", "p4"}, {"a", "p1", "p3", "p4"}, "SELECT :a, ?, ?3, ?", stQuery},
      {"SELECT :\"my name\"", {"my name"}, {"my_name"}, "SELECT :my_name", stQuery},
      {"SELECT ':x', :y -- :z", {"y"}, {"y"}, "SELECT ':x', :y -- :z", stQuery},
      {"UPDATE t SET a = :[new value] WHERE b = :b", {"new value", "b"}, {"new_value", "b"},
       "UPDATE t SET a = :new_value WHERE b = :b", stUpdate},
      {"INSERT INTO t VALUES (:order, :1)", {"order", "1"}, {"order", "1"},
       "INSERT INTO t VALUES (:order, :1)", stInsert},
      {"DELETE FROM t", {}, {}, "DELETE FROM t", stDelete},
      {"/* c */ WITH x AS (SELECT 1) SELECT * FROM x", {}, {}, "/* c */ WITH x AS (SELECT 1) SELECT * FROM x", stQuery},
      {"WITH x(v) AS (SELECT :a) UPDATE t SET b = (SELECT v FROM x)", {"a"}, {"a"},
       "WITH x(v) AS (SELECT :a) UPDATE t SET b = (SELECT v FROM x)", stUpdate},
      {"WITH RECURSIVE x(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM x), y AS (SELECT 2) "
       "INSERT INTO t SELECT v FROM x",
       {}, {}, "WITH RECURSIVE x(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM x), y AS (SELECT 2) "
       "INSERT INTO t SELECT v FROM x", stInsert},
      {"WITH x AS (DELETE FROM t) SELECT 1", {}, {}, "WITH x AS (DELETE FROM t) SELECT 1", stQuery},
      {"WITH x AS (SELECT 1) DELETE FROM t", {}, {}, "WITH x AS (SELECT 1) DELETE FROM t", stDelete},
      {"PRAGMA table_info(t)", {}, {}, "PRAGMA table_info(t)", stProviderStatement},
      {"PRAGMA user_version", {}, {}, "PRAGMA user_version", stOther},
  };
  for (const Case& c : cases) {
    auto command = NewCommand(*connection, c.sql);
    EXPECT_EQ(command->FinalSQL, c.finalSQL) << c.sql;
    EXPECT_EQ(command->SQLType, c.sqlType) << c.sql;
    // Must stop the test on a mismatch, because the loop below indexes Params by the expected
    // number of names.
    ASSERT_EQ(command->Params.Count(), static_cast<int>(c.names.size())) << c.sql;
    for (size_t i = 0; i < c.names.size(); ++i) {
      // GetItem returns the general TParamDesc, while BindName is read through the SQLite class.
      // The cast is unchecked and relies on the command filling its list with TSQLiteParamDesc
      // objects.
      auto* param = static_cast<TSQLiteParamDesc*>(command->Params.GetItem(static_cast<int>(i)));
      EXPECT_EQ(param->Name, c.names[i]) << c.sql;
      EXPECT_EQ(param->BindName, c.bindNames[i]) << c.sql;
    }
  }
  EXPECT_TRUE(NewCommand(*connection, "PRAGMA index_list(t)")->RowReturningPragma);
}

// Follows numbered markers from the parse to the result. In ?2, ?1, ?, ?2 the bare '?' comes when
// the largest number is 2, so it becomes parameter 3; four markers therefore share three
// parameters.
TEST(LiteCommand, NumberedMarkersBindByNumber) {
  auto connection = Open();
  // Each marker is recorded against the parameter of its number.
  auto command = NewCommand(*connection, "SELECT ?2 || ?1 || ? || ?2");
  // Zero-based indexes into Params, one for each marker in text order: ?2 is index 1, ?1 is 0, the
  // bare '?' is 2, and ?2 is 1 again.
  const std::vector<int> markerParams = {1, 0, 2, 1};
  ASSERT_EQ(command->ParamsInfo.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    const TParamDesc* param = command->ParamsInfo.Items(i)->ParamRef;
    EXPECT_EQ(command->Params.IndexOf(param), markerParams[static_cast<size_t>(i)]) << i;
  }
  for (int i = 0; i < command->Params.Count(); ++i) {
    TParamDesc* p = command->Params.GetItem(i);
    p->SetDataType(dtString);
    // Parameters 1, 2 and 3 get "a", "b" and "c", so the markers in text order concatenate to
    // "bacb". Binding by marker position instead would give another string.
    p->SetValue(Variant(std::string(1, static_cast<char>('a' + i))));
  }
  command->Prepare();
  command->Execute();
  // Execute has already stepped to the first row, so the column can be read at once. SQLite owns
  // the returned text, and it is gone once the statement is finalized; that is why Unprepare comes
  // after the check.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 0)), "bacb");
  command->Unprepare();

  // Marker numbers start at 1, so ?0 is out of range, and ?32767 is refused as too large. The last
  // text uses ?1 in one of two statements. The exception comes from making the command, before any
  // Prepare.
  for (const char* bad : {"SELECT ?0", "SELECT ?32767", "SELECT ?1; SELECT ?"}) {
    EXPECT_THROW(NewCommand(*connection, bad), Exception) << bad;
  }
}

// With the parameters given (ParamCheck off, as a smart fetch parses its
// texts again), every marker takes the parameter that a parse making them
// gives it, whatever mix of names, '?' and '?N'.
TEST(LiteCommand, GivenParametersAreTheOnesAParseMakes) {
  auto connection = Open();
  for (const char* sql : {"SELECT :a, ?", "SELECT ?, :a, ?, :a", "SELECT :a, ?, ?2, ?", "SELECT :a, ?1, ?",
                          "SELECT ?2, ?, ?1", "SELECT ?, ?3, :b, ?"}) {
    SCOPED_TRACE(sql);
    auto made = NewCommand(*connection, sql);
    // Starts from a text without markers; the text under test is set only after the parameters are
    // in place.
    auto given = NewCommand(*connection, "SELECT 1");
    // The order matters: ParamCheck goes off first, then the list is cleared and filled, and the
    // text comes last. With ParamCheck still on, SetSQL would build its own parameters and the
    // test would compare two ordinary parses.
    given->SetProp(prParamCheck, Variant(false));
    given->Params.Clear();
    for (int i = 0; i < made->Params.Count(); ++i) given->AddParam()->SetName(made->Params.GetItem(i)->GetName());
    given->SetSQL(sql);
    ASSERT_EQ(given->ParamsInfo.Count(), made->ParamsInfo.Count());
    for (int i = 0; i < made->ParamsInfo.Count(); ++i) {
      const TParamDesc* param = given->ParamsInfo.Items(i)->ParamRef;
      // Compares positions in each command's own list, since the two commands hold different
      // parameter objects and their pointers can't be equal.
      EXPECT_EQ(given->Params.IndexOf(param), made->Params.IndexOf(made->ParamsInfo.Items(i)->ParamRef)) << i;
    }
  }
}

// One parameter bound and read back: SQLite's storage class and text.
struct BindCase {
  const char* label;
  uint16_t dataType;
  // Refines dataType, with 0 for no refinement. dtTimeStamp with dtTime writes only the time part,
  // and dtGuid with dtString passes the text on without checking that it is a GUID.
  uint16_t subDataType;
  Variant value;
  // What SQLite's typeof() answers for the bound value: integer, real, text, blob or null.
  const char* type;
  // The value read back as text. "NULL" stands for the null pointer that sqlite3_column_text
  // returns for an SQL NULL.
  const char* text;
};

TEST(LiteCommand, BindingTable) {
  auto connection = Open();
  TSQLTimeStamp ts{};
  ts.Year = 2024;
  ts.Month = 1;
  ts.Day = 15;
  ts.Hour = 10;
  ts.Minute = 30;
  TSQLTimeStamp fractional = ts;
  // Counted in millionths of a second: 120 is 0.000120, expected as ".00012" with the trailing
  // zero dropped.
  fractional.Fractions = 120;
  TSQLTimeStampOffset offset{};
  offset.Year = 2024;
  offset.Month = 1;
  offset.Day = 15;
  offset.Hour = 10;
  offset.Minute = 30;
  TSQLTimeStampOffset plusOffset = offset;
  plusOffset.TimeZoneHour = 5;
  plusOffset.TimeZoneMinute = 30;
  Variant bytes;
  // The bounds are inclusive, so {0, 1} makes two bytes. They are set to 1 and 171 (hex AB),
  // matching "\x01\xAB". Neither is zero, because the string comparison below would stop at a zero
  // byte.
  CreateVariantArray(bytes, {0, 1}, varByte);
  static_cast<uint8_t*>(bytes.MutableArray()->Data())[0] = 1;
  static_cast<uint8_t*>(bytes.MutableArray()->Data())[1] = 171;

  // Values that SQLite's own numbers can't hold exactly go in as text: 18446744073709551615 is
  // above the largest signed 64-bit integer, 9223372036854775807. An int64 such as 2 to the 40th
  // fits and stays an integer.
  const BindCase cases[] = {
      {"boolean", dtBoolean, 0, Variant(true), "integer", "1"},
      {"integer", dtInteger, 0, Variant(int32_t(-7)), "integer", "-7"},
      {"int64", dtInt64, 0, Variant(int64_t(1) << 40), "integer", "1099511627776"},
      {"float", dtFloat, 0, Variant(2.5), "real", "2.5"},
      {"currency", dtCurrency, 0, Variant(12.25), "real", "12.25"},
      {"uint64 as text", dtUInt64, 0, Variant(uint64_t(18446744073709551615ull)), "text", "18446744073709551615"},
      {"extended as text", dtExtended, 0, Variant(1.5), "text", "1.5"},
      {"string", dtString, 0, Variant("Zoë"), "text", "Zoë"},
      {"wide string", dtWideString, 0, Variant(u"Łódź"), "text", "Łódź"},
      {"date", dtDate, 0, Variant::FromDateTime(EncodeDate(2024, 2, 29)), "text", "2024-02-29"},
      {"time", dtTime, 0, Variant::FromDateTime(EncodeTime(13, 5, 9, 0)), "text", "13:05:09"},
      {"date time", dtDateTime, 0, Variant::FromDateTime(EncodeDateTime(2024, 2, 29, 13, 5, 9, 0)), "text",
       "2024-02-29 13:05:09"},
      {"time stamp", dtTimeStamp, 0, VarSQLTimeStampCreate(ts), "text", "2024-01-15 10:30:00"},
      {"time stamp fraction", dtTimeStamp, 0, VarSQLTimeStampCreate(fractional), "text", "2024-01-15 10:30:00.00012"},
      {"time stamp as time", dtTimeStamp, dtTime, VarSQLTimeStampCreate(ts), "text", "10:30:00"},
      {"offset", dtTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(plusOffset), "text",
       "2024-01-15 10:30:00 +05:30"},
      {"zero offset", dtTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(offset), "text", "2024-01-15 10:30:00 "},
      {"bytes", dtVarBytes, 0, bytes, "blob", "\x01\xAB"},
      {"guid text", dtGuid, dtString, Variant("{not checked}"), "text", "{not checked}"},
      {"null", dtInteger, 0, Variant::Null(), "null", "NULL"},
      {"untyped integer", dtUnknown, 0, Variant(int32_t(5)), "integer", "5"},
  };
  for (const BindCase& c : cases) {
    // The name :v appears twice but makes one parameter, so setting item 0 feeds both typeof() and
    // the value column.
    auto command = NewCommand(*connection, "SELECT typeof(:v), :v");
    TParamDesc* param = command->Params.GetItem(0);
    param->SetDataType(c.dataType);
    param->SetSubDataType(c.subDataType);
    param->SetValue(c.value);
    command->Prepare();
    command->Execute();
    ASSERT_NE(command->Stmt, nullptr) << c.label;
    EXPECT_EQ(command->LastResult, SQLITE_ROW) << c.label;
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 0));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 1));
    EXPECT_STREQ(type, c.type) << c.label;
    EXPECT_STREQ(text ? text : "NULL", c.text) << c.label;
    command->Unprepare();
  }
}

// A time stamp is bound as the date and time formats write it, whatever the
// formats: the default ones (written without the formatter) and others give
// the formatter's text, at the edges of the calendar and of the day too.
TEST(LiteCommand, TimeStampTextIsTheFormattersText) {
  auto connection = Open();
  // Fields run from year to second, then the fraction, which is 0 throughout because the expected
  // text is encoded with 0 milliseconds. TDateTime counts days from 1899-12-30, so the stamps on
  // that day and the one before check both sides of its zero point.
  const TSQLTimeStamp stamps[] = {{1, 1, 1, 0, 0, 0, 0},        {99, 12, 31, 23, 59, 59, 0},  {999, 6, 15, 12, 0, 1, 0},
                                  {1899, 12, 29, 23, 59, 59, 0}, {1899, 12, 30, 0, 0, 0, 0},   {1900, 2, 28, 1, 2, 3, 0},
                                  {2000, 2, 29, 13, 5, 9, 0},   {2024, 1, 15, 10, 30, 0, 0}, {9999, 12, 31, 23, 59, 59, 0}};
  struct TFormats {
    const char* Date;
    const char* Time;
    char TimeSeparator;
  };
  // The first entry is the default pair. The second changes only the separator: ':' in a format
  // stands for TimeSeparator, so 13:05:09 comes out as 13.05.09. The third reorders the date, and
  // the fourth drops the padding, giving 1:2:3.
  const TFormats formats[] = {{"yyyy-mm-dd", "hh:nn:ss", ':'}, {"yyyy-mm-dd", "hh:nn:ss", '.'},
                              {"dd/mm/yyyy", "hh:nn:ss", ':'}, {"yyyy-mm-dd", "h:n:s", ':'}};
  for (const TFormats& f : formats) {
    for (const bool timeOnly : {false, true}) {
      for (const TSQLTimeStamp& t : stamps) {
        SCOPED_TRACE(std::string(f.Date) + " " + f.Time + " " + f.TimeSeparator + (timeOnly ? " time" : "") + " " +
                     std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " +
                     std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second));
        auto command = NewCommand(*connection, "SELECT :v");
        command->DateFormat = f.Date;
        command->TimeFormat = f.Time;
        command->TimeSeparator = f.TimeSeparator;
        TParamDesc* param = command->Params.GetItem(0);
        param->SetDataType(dtTimeStamp);
        // With the sub type dtTime the date is left out of the text, so the expected value below
        // is formatted from the time format alone.
        param->SetSubDataType(timeOnly ? dtTime : 0);
        param->SetValue(VarSQLTimeStampCreate(t));
        command->Prepare();
        command->Execute();
        ASSERT_EQ(command->LastResult, SQLITE_ROW);
        // Begins with empty settings and fills in just the separators and formats in use, so the
        // expected text doesn't depend on the machine's locale. The date separator is read from
        // the command because this test leaves it at its default.
        TFormatSettings fs = EmptyFormatSettings();
        fs.DateSeparator = command->DateSeparator;
        fs.TimeSeparator = f.TimeSeparator;
        fs.ShortDateFormat = f.Date;
        fs.ShortTimeFormat = f.Time;
        const TDateTime dt = EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0);
        const std::string expected =
            timeOnly ? FormatDateTime(f.Time, dt, fs) : FormatDateTime(std::string(f.Date) + " " + f.Time, dt, fs);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 0)), expected.c_str());
        command->Unprepare();
      }
    }
  }
}

// Three parameters serve four markers, as :e is used twice: item 0 is the GUID, item 1 the filled
// blob and item 2 the empty one.
TEST(LiteCommand, GuidAndBlobParameters) {
  auto connection = Open();
  auto command = NewCommand(*connection, "SELECT hex(:g), hex(:b), typeof(:e), length(:e)");
  command->Params.GetItem(0)->SetDataType(dtGuid);
  command->Params.GetItem(0)->SetValue(Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  command->Params.GetItem(1)->SetDataType(dtBlob);
  TBlob* blob = NewSharedObject<TBlob>();
  blob->SetAsString("abc");
  Variant held;
  blob->ToVariant(held);
  command->Params.GetItem(1)->SetValue(held);
  command->Params.GetItem(2)->SetDataType(dtBlob);
  // An empty blob must arrive as a blob of length 0, not as NULL. sqlite3_bind_blob binds NULL
  // when it is given a null pointer, in which case typeof(:e) would answer "null" and length(:e)
  // would be NULL.
  TBlob* empty = NewSharedObject<TBlob>();
  empty->SetAsString("");
  Variant heldEmpty;
  empty->ToVariant(heldEmpty);
  command->Params.GetItem(2)->SetValue(heldEmpty);
  command->Prepare();
  command->Execute();
  // A GUID is bound as 16 bytes with its first three groups in little-endian order: 00112233 is
  // stored as 33221100, 4455 as 5544 and 6677 as 7766. The last eight bytes keep the order of the
  // text.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 0)),
               "33221100554477668899AABBCCDDEEFF");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 1)), "616263");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 2)), "blob");
  EXPECT_EQ(sqlite3_column_int(command->Stmt, 3), 0);
  command->Unprepare();
  // Gives up the test's own references to the two blobs, after Unprepare has let go of the
  // statement they were bound to.
  blob->Release();
  empty->Release();

  auto bad = NewCommand(*connection, "SELECT ?");
  bad->Params.GetItem(0)->SetDataType(dtGuid);
  bad->Params.GetItem(0)->SetValue(Variant("nonsense"));
  try {
    // The GUID text is converted while the command executes, so SetValue accepts "nonsense" and
    // the error appears only here. FAIL is reached if nothing is thrown.
    bad->Execute();
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'nonsense' is not a valid GUID value");
  }
}

// Three parameters face two markers, so positions can't be trusted and names decide. By position
// :b would get "a!" and the result would be "a!b!"; by name it is "b!a!", and "unused" is simply
// ignored.
TEST(LiteCommand, BindsByNameWhenCountsDiffer) {
  auto connection = Open();
  auto command = NewCommand(*connection, "SELECT :b || :a");
  command->SetProp(prParamCheck, Variant(false));
  command->Params.Clear();
  for (const char* name : {"a", "b", "unused"}) {
    TParamDesc* p = command->AddParam();
    p->SetName(name);
    p->SetDataType(dtString);
    p->SetValue(Variant(std::string(name) + "!"));
  }
  command->Prepare();
  command->Execute();
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(command->Stmt, 0)), "b!a!");
  command->Unprepare();

  // The opposite case: marker :y has no parameter of its name, which is an error rather than a
  // NULL.
  auto missing = NewCommand(*connection, "SELECT :x, :y");
  missing->SetProp(prParamCheck, Variant(false));
  missing->Params.Clear();
  missing->AddParam()->SetName("x");
  try {
    missing->Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Incorrect parameter.");
  }
}

TEST(LiteCommand, SeveralStatementsAndComments) {
  auto connection = Open();
  // The INSERTs name a table that the first statement creates, and SQLite can't compile them
  // before it exists. The statements therefore have to be compiled and run one after another, not
  // all up front.
  auto command = NewCommand(*connection,
                            "CREATE TABLE t(id INTEGER PRIMARY KEY, a UNIQUE);  INSERT INTO t(a) VALUES (1) ;\n"
                            "INSERT INTO t(a) SELECT 2 UNION ALL SELECT 3; -- the end\n");
  command->Prepare();
  command->Execute();
  // Every statement ran; the count is the last statement's.
  EXPECT_EQ(command->RowsAffected, 2);
  EXPECT_EQ(command->ResultKind, rkNoRows);
  Variant value;
  command->GetProp(prLastInsertId, value);
  // The id column counts up from 1, so the three inserted rows have ids 1, 2 and 3, and the last
  // one is reported.
  EXPECT_EQ(value.AsInt64(), 3);
  EXPECT_EQ(Scalar(*connection, "SELECT group_concat(a) FROM t"), "1,2,3");

  // When a SELECT comes last, it decides the result: rows, none affected, and the statement left
  // on its first row. The descending order makes that row 4, which also proves that the INSERT
  // before it ran.
  auto mixed = NewCommand(*connection, "INSERT INTO t(a) VALUES (4); SELECT a FROM t ORDER BY a DESC");
  mixed->Prepare();
  mixed->Execute();
  EXPECT_EQ(mixed->RowsAffected, 0);
  EXPECT_EQ(mixed->ResultKind, rkRows);
  EXPECT_EQ(sqlite3_column_int(mixed->Stmt, 0), 4);
  connection->GetProp(prLastInsertId, value);
  // The connection reports 0 here, not the id of the row just inserted, because the text ended
  // with a SELECT.
  EXPECT_EQ(value.AsInt64(), 0);
  mixed->Unprepare();

  // A text holding only a comment executes quietly with no rows, unlike the lone semicolon below,
  // which raises SQLITE_MISUSE.
  auto comment = NewCommand(*connection, "-- nothing to do");
  comment->Prepare();
  comment->Execute();
  EXPECT_EQ(comment->ResultKind, rkNoRows);

  auto semicolon = NewCommand(*connection, ";");
  try {
    semicolon->Execute();
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_MISUSE);
  }

  // The last statement stays prepared and runs alone when executed again.
  auto twice = NewCommand(*connection, "DELETE FROM t WHERE a = 1; INSERT INTO t(a) VALUES (:v)");
  twice->Prepare();
  // The value is set after Prepare and still takes effect, since parameters are bound on each
  // Execute. The first run deletes 1 and inserts 10; the second inserts 11.
  twice->Params.GetItem(0)->SetValue(Variant(10));
  twice->Execute();
  twice->Params.GetItem(0)->SetValue(Variant(11));
  twice->Execute();
  twice->Unprepare();
  EXPECT_EQ(Scalar(*connection, "SELECT group_concat(a) FROM t"), "2,3,4,10,11");
}

TEST(LiteCommand, UniqueViolationIsAnSQLiteError) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1)");
  try {
    Exec(*connection, "INSERT INTO t VALUES (1)");
    FAIL();
  } catch (const ESQLiteError& e) {
    // The extended result code, not the plain SQLITE_CONSTRAINT (19). Code that compares ErrorCode
    // with the plain one would not recognise this error.
    EXPECT_EQ(e.ErrorCode, 2067);
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.a");
  }
}

// Each parameter holds an array with one value per row, and the batch executes the statement once
// for each index. The NULL in the second row shows up as "2-" through ifnull.
TEST(LiteCommand, BatchRunsInsideATransaction) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE t(a INTEGER, b TEXT)");
  auto command = NewCommand(*connection, "INSERT INTO t VALUES (:a, :b)");
  command->Params.GetItem(0)->SetDataType(dtInteger);
  command->Params.GetItem(0)->SetValues({Variant(1), Variant(2), Variant(3)});
  command->Params.GetItem(1)->SetDataType(dtString);
  command->Params.GetItem(1)->SetValues({Variant("x"), Variant::Null(), Variant("z")});
  int done = 0;
  // Success adds 1 and failure 100, so a final 1 proves a single call for the whole batch. A call
  // per row would give 3.
  command->OnBatchDone = [&](bool success) { done += success ? 1 : 100; };
  command->ExecuteBatch(3, 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(command->BatchProcessed, 3);
  EXPECT_EQ(command->RowsAffected, 3);
  EXPECT_EQ(Scalar(*connection, "SELECT group_concat(a || ifnull(b, '-')) FROM t"), "1x,2-,3z");
  // The transaction that the batch opened for itself must be closed again when it ends.
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction(false));

  // A failing row rolls the whole batch back.
  Exec(*connection, "CREATE UNIQUE INDEX ta ON t(a)");
  // The first row, 4, is new and goes in; the second, 1, breaks the unique index. A count still at
  // 3 afterwards shows that the row with 4 was undone as well.
  command->Params.GetItem(0)->SetValues({Variant(4), Variant(1)});
  command->Params.GetItem(1)->SetValues({Variant("p"), Variant("q")});
  EXPECT_THROW(command->ExecuteBatch(2, 0), ESQLiteError);
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM t"), "3");
}

TEST(LiteCommand, PrepareChecks) {
  auto connection = Open();
  // Made straight from the class rather than through NewCommand, so that the command has no
  // connection and Prepare fails on that first.
  auto command = litetest::Downcast<TSQLiteCommand>(TSQLiteCommand::Class.Create());
  command->SetSQL("SELECT 1");
  try {
    command->Prepare();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
  auto blank = NewCommand(*connection, "   ");
  try {
    blank->Prepare();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No SQL statement provided");
  }
  try {
    blank->CreateProcCall("p", false, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "SQLite does not support stored procedures");
  }
  try {
    // The SQL is valid here, so the null parameter list alone causes the error.
    blank->ParseSQL("SELECT 1", nullptr, std::string());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Params cannot be nil");
  }
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// The digits argument is an upper limit on the fraction, not a fixed width: 500 ms gives ".5" with
// 1, 3 or 6 digits and nothing with 0. A date ignores it.
TEST(LiteTypes, DateTimeTexts) {
  const Variant moment = Variant::FromDateTime(EncodeDateTime(2024, 3, 7, 8, 9, 10, 500));
  struct Case {
    uint16_t dataType;
    int16_t digits;
    const char* text;
  } cases[] = {
      {dtDate, 3, "2024-03-07"},
      {dtTime, 0, "08:09:10"},
      {dtTime, 3, "08:09:10.5"},
      {dtDateTime, 1, "2024-03-07 08:09:10.5"},
      {dtDateTime, 6, "2024-03-07 08:09:10.5"},
      {dtDateTime, 0, "2024-03-07 08:09:10"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSQLiteTypes::DateTimeToText(c.dataType, c.digits, moment), c.text) << c.dataType << " " << c.digits;
  // Leading zeros of the fraction must survive while trailing ones go: 5 ms is ".005" with both 3
  // and 6 digits, not ".5" or ".005000".
  const Variant fiveMs = Variant::FromDateTime(EncodeDateTime(2024, 3, 7, 8, 9, 10, 5));
  EXPECT_EQ(TSQLiteTypes::DateTimeToText(dtDateTime, 3, fiveMs), "2024-03-07 08:09:10.005");
  EXPECT_EQ(TSQLiteTypes::DateTimeToText(dtDateTime, 6, fiveMs), "2024-03-07 08:09:10.005");
  // A type that is not a date or time falls back to the value's ordinary text.
  EXPECT_EQ(TSQLiteTypes::DateTimeToText(dtInteger, 0, Variant(12)), "12");
}

// GetStorageClass also reports through isDate whether the type is a date or time. One variable is
// reused on purpose: the time stamp sets it to true, and the blob after it must set it back to
// false rather than leave it alone.
TEST(LiteTypes, StorageClassesAndVariantTypes) {
  bool isDate = false;
  EXPECT_EQ(TSQLiteTypes::GetStorageClass(dtBoolean, isDate), SQLITE_INTEGER);
  EXPECT_EQ(TSQLiteTypes::GetStorageClass(dtBCD, isDate), SQLITE_FLOAT);
  EXPECT_EQ(TSQLiteTypes::GetStorageClass(dtTimeStamp, isDate), SQLITE_TEXT);
  EXPECT_TRUE(isDate);
  EXPECT_EQ(TSQLiteTypes::GetStorageClass(dtBlob, isDate), SQLITE_BLOB);
  EXPECT_FALSE(isDate);
  EXPECT_EQ(TSQLiteTypes::GetStorageClass(dtSingle, isDate), SQLITE_TEXT);
  EXPECT_EQ(TSQLiteTypes::GetVariantDataType(varShortInt), dtTinyInt);
  EXPECT_EQ(TSQLiteTypes::GetVariantDataType(varByteArray), dtVarBytes);
  EXPECT_EQ(TSQLiteTypes::GetVariantDataType(varString), dtUnknown);
  EXPECT_EQ(TSQLiteTypes::GetVariantDataType(varDate), dtDateTime);
}

}  // namespace
}  // namespace ostrix
