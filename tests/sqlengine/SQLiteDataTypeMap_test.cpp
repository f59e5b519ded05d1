/*
 * Pins down how SQLite types map onto the engine's own type codes and field types, and checks the
 * date-time converters against SQLite itself. The first four tests read the global converter
 * manager and type registry without opening a database: names and storage classes lead to a code,
 * the code to its display data, and code, length and scale to a fetch rule. The date tests open an
 * in-memory database, let SQLite compute Julian days and Unix seconds for a text, and run the
 * registered converters both ways on the same moments. Expected codes are mostly literal numbers,
 * so renumbering a constant makes these tests fail.
 */
#include "sqlengine/SQLiteDataTypeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/MemUtils.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/TypeMapTestSupport.h"

namespace ostrix {
namespace {

using typemaptest::ExpectedRules;

// Name lookup is not the inverse of the display names: INT2 gives 608 and INT8 gives 612, although
// 607 and 613 are displayed as "Int2" and "Int8". A name without a mapping of its own falls back
// to 605, as UUID and the empty name do, while POINT still resolves to the code of INT.
TEST(LiteDataTypeMap, DeclaredTypeNames) {
  const TLiteConverterManager& m = *LiteConverterManager;
  struct Case {
    const char* name;
    uint16_t code;
  } cases[] = {
      {"NULL", 605},
      {"INT2", 608},
      {"SMALLINT", 608},
      {"SMALL INT", 608},
      {"TINYINT", 606},
      {"TINY INTEGER", 606},
      {"BIGINT", 611},
      {"BIG INT", 611},
      {"UNSIGNED BIGINT", 612},
      {"UNSIGNED BIG INT", 612},
      {"INT8", 612},
      {"INT64", 612},
      {"INTEGER", 601},
      {"INT", 609},
      {"MEDIUMINT", 610},
      {"MEDIUM INT", 610},
      {"POINT", 609},
      {"NVARCHAR", 616},
      {"VARCHAR", 616},
      {"NCHAR", 615},
      {"CHARACTER", 615},
      {"LONGTEXT", 603},
      {"TEXT", 603},
      {"CLOB", 617},
      {"BLOB", 604},
      {"LONGBLOB", 604},
      {"FLOAT", 618},
      {"FLOATING", 618},
      {"REAL", 602},
      {"DOUBLE", 619},
      {"DOUBLE PRECISION", 619},
      {"NUMERIC", 620},
      {"DECIMAL", 621},
      {"NUMBER", 622},
      {"MONEY", 623},
      {"CURRENCY", 623},
      {"BOOL", 624},
      {"BOOLEAN", 624},
      {"BINARY", 625},
      {"VARBINARY", 626},
      {"DATE", 627},
      {"TIME", 628},
      {"DATETIME", 629},
      {"TIMESTAMP", 630},
      {"TIMESTAMPTZ", 632},
      {"TIMESTAMP WITH TIME ZONE", 605},
      {"BIT", 631},
      {"GUID", 633},
      {"UUID", 605},
      {"", 605},
      {"integer", 605},  // callers pass the name upper-cased
  };
  for (const Case& c : cases) EXPECT_EQ(m.GetDBTypeByName(c.name, false), c.code) << c.name;
  // The second argument widens only the exact name INTEGER to 64 bits; INT keeps its code with the
  // flag set.
  EXPECT_EQ(m.GetDBTypeByName("INTEGER", true), sdtBigInt);
  EXPECT_EQ(m.GetDBTypeByName("INT", true), sdtInt);
}

// A value's storage class decides the code here, not a declared name. The flag matters for
// SQLITE_INTEGER alone, which moves from 601 to 611; the other four classes give the same code
// either way.
TEST(LiteDataTypeMap, StorageClasses) {
  const TLiteConverterManager& m = *LiteConverterManager;
  struct Case {
    int storageClass;
    uint16_t plain, asInt64;
  } cases[] = {{SQLITE_INTEGER, 601, 611}, {SQLITE_FLOAT, 618, 618}, {SQLITE_TEXT, 603, 603},
               {SQLITE_BLOB, 604, 604},    {SQLITE_NULL, 605, 605}};
  for (const Case& c : cases) {
    EXPECT_EQ(m.GetDBTypeBySQLiteType(c.storageClass, false), c.plain) << c.storageClass;
    EXPECT_EQ(m.GetDBTypeBySQLiteType(c.storageClass, true), c.asInt64) << c.storageClass;
  }
  // SQLite numbers its storage classes 1 to 5, so 0 and 6 are the nearest values outside the
  // range. They must raise instead of falling back to the unknown code, unlike an unmapped name.
  EXPECT_THROW(m.GetDBTypeBySQLiteType(0, false), EAssertionFailed);
  EXPECT_THROW(m.GetDBTypeBySQLiteType(6, false), EAssertionFailed);
}

TEST(LiteDataTypeMap, DisplayNamesAndTheGlobalRegistry) {
  struct Case {
    uint16_t code;
    const char* name;
    bool length, scale;
  } cases[] = {
      {601, "Integer", false, false},   {602, "Real", false, false},      {603, "Text", false, false},
      {604, "BLOB", false, false},      {605, "Unknown", false, false},   {606, "TinyInt", false, false},
      {607, "Int2", false, false},      {608, "SmallInt", false, false},  {609, "Int", false, false},
      {610, "MediumInt", false, false}, {611, "BigInt", false, false},    {612, "Unsigned BigInt", false, false},
      {613, "Int8", false, false},      {614, "Int64", false, false},     {615, "Char", true, false},
      {616, "VarChar", true, false},    {617, "CLOB", false, false},      {618, "Float", false, false},
      {619, "Double", false, false},    {620, "Numeric", true, true},     {621, "Decimal", true, true},
      {622, "Number", true, true},      {623, "Money", false, false},     {624, "Bool", false, false},
      {625, "Binary", true, false},     {626, "VarBinary", true, false},  {627, "Date", false, false},
      {628, "Time", false, false},      {629, "DateTime", false, false},  {630, "Timestamp", false, false},
      {631, "Bit", false, false},       {632, "Timestamp with time zone", false, false},
      {633, "GUID", false, false},
  };
  // The codes run from 601 to 633 without a gap, which makes 33 entries. A new code needs a row
  // here, a new count and a new upper probe below.
  EXPECT_EQ(std::size(cases), 33u);
  for (const Case& c : cases) {
    // The lookup returns a null pointer for an unregistered code, so the fatal assertion has to
    // come before the fields are read.
    const TDBTypeInfo* info = DBTypeInfos->FindTypeInfo(c.code);
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_EQ(info->Name, c.name);
    EXPECT_EQ(info->HasLength, c.length) << c.code;
    EXPECT_EQ(info->HasScale, c.scale) << c.code;
  }
  // These are the direct neighbours of the range. 600 is the provider number checked below and
  // must not be registered as a type as well.
  EXPECT_EQ(DBTypeInfos->FindTypeInfo(600), nullptr);
  EXPECT_EQ(DBTypeInfos->FindTypeInfo(634), nullptr);

  ASSERT_NE(LiteConverterManager, nullptr);
  EXPECT_EQ(LiteConverterManager->GetDBProvider(), 600);
  EXPECT_EQ(TLiteMapRules::Class.GetConverterManager(), LiteConverterManager);
  // The class object and an instance created from it must lead to the same manager, since rules
  // are checked through either one.
  TObjectPtr<TCRMapRules> rules = TLiteMapRules::Class.Create();
  EXPECT_EQ(rules->ClassType().GetConverterManager(), LiteConverterManager);
  // A rule of a SQLite code is checked against the registered names.
  EXPECT_NO_THROW(rules->AddRule("", sdtVarChar, 1, 10, -1, -1, dtWideString, -1, -1, false, ""));
  // This call differs from the accepted one only in the type code. The limits 1 and 10 suit
  // VarChar, which is registered with a length, but Text has none, so the rule is refused.
  EXPECT_THROW(rules->AddRule("", sdtText, 1, 10, -1, -1, dtWideString, -1, -1, false, ""), EDataTypeMappingError);
}

// The expected rules are built as pairs per code, then compared with the manager in three ways:
// count per code, total count, and the rules themselves. Adding or removing a registered converter
// means changing both the pairs and the counts.
TEST(LiteDataTypeMap, FetchRules) {
  ExpectedRules rules;
  for (uint16_t code : {sdtBlob, sdtClob}) rules.Add(code, {{32, 32}, {33, 33}, {1, 32}, {3, 33}});
  // The flag changes how many rules the helper adds: with true sdtChar ends up with 8, with false
  // sdtVarChar gets 4.
  typemaptest::AddTextRules(rules, sdtChar, true);
  typemaptest::AddTextRules(rules, sdtVarChar, false);
  rules.Add(sdtText, {{32, 32}, {33, 33}, {1, 32}, {3, 33}, {0, 0}, {26, 32}, {7, 7}, {8, 8}, {12, 12}, {9, 9},
                      {13, 13}, {10, 10}, {19, 19}, {20, 20}, {16, 16}, {18, 18}, {21, 21}, {22, 22}, {23, 23},
                      {27, 27}, {28, 28}});
  rules.Add(sdtTinyInt, typemaptest::IntegerPairs(dtTinyInt));
  for (uint16_t code : {sdtSmallInt, sdtInt2}) rules.Add(code, typemaptest::IntegerPairs(dtSmallInt));
  for (uint16_t code : {sdtInteger, sdtInt, sdtMediumInt}) rules.Add(code, typemaptest::IntegerPairs(dtInteger));
  for (uint16_t code : {sdtBigInt, sdtUnsignedBigInt, sdtInt8, sdtInt64})
    rules.Add(code, typemaptest::IntegerPairs(dtInt64));
  for (uint16_t code : {sdtNumeric, sdtDecimal, sdtNumber}) typemaptest::AddNumericRules(rules, code, false);
  for (uint16_t code : {sdtBinary, sdtVarBinary}) rules.Add(code, {{1, 1}, {3, 3}, {32, 32}, {33, 33}, {31, 31}});
  for (uint16_t code : {sdtDate, sdtTime}) rules.Add(code, {{23, 23}, {32, 32}, {33, 33}, {31, 31}});
  rules.Add(sdtDateTime, {{22, 22}, {21, 21}, {32, 32}, {33, 33}, {31, 31}});
  for (uint16_t code : {sdtTimeStamp, sdtTimeStampTZ})
    rules.Add(code, {{22, 22}, {21, 21}, {23, 23}, {16, 16}, {17, 17}, {32, 32}, {33, 33}, {31, 31}});
  rules.Add(sdtGuid, {{1, 39}, {3, 39}, {32, 39}, {33, 39}, {31, 39}});
  rules.Add(sdtNull, typemaptest::kNullPairs);

  // Written out by hand instead of derived from the lists above, so a pair lost or doubled in a
  // shared helper is noticed. For example, ten integer codes with 14 pairs each contribute 140 of
  // the 333 rules.
  const std::map<uint16_t, int> counts = {
      {sdtBlob, 4},      {sdtClob, 4},     {sdtChar, 8},      {sdtVarChar, 4},          {sdtText, 21},
      {sdtTinyInt, 14},  {sdtSmallInt, 14}, {sdtInt2, 14},    {sdtInteger, 14},         {sdtInt, 14},
      {sdtMediumInt, 14}, {sdtBigInt, 14},  {sdtUnsignedBigInt, 14}, {sdtInt8, 14},     {sdtInt64, 14},
      {sdtNumeric, 28},  {sdtDecimal, 28},  {sdtNumber, 28},  {sdtBinary, 5},           {sdtVarBinary, 5},
      {sdtDate, 4},      {sdtTime, 4},      {sdtDateTime, 5}, {sdtTimeStamp, 8},        {sdtTimeStampTZ, 8},
      {sdtGuid, 5},      {sdtNull, 24}};
  EXPECT_EQ(rules.CountsByCode(), counts);
  EXPECT_EQ(rules.Count(), 333);
  // The manager's own total must match too; an extra rule registered for a code not listed here
  // would raise it above 333.
  EXPECT_EQ(LiteConverterManager->FetchConverters().Count(), 333);
  rules.ExpectIn(*LiteConverterManager);

  // Lookups by a column's length and scale.
  const TLiteConverterManager& m = *LiteConverterManager;
  // The last argument is the field type asked for, yet the rule found may deliver another one: a
  // VarChar of 70000 yields dtMemo, while one of 100 stays dtString.
  EXPECT_EQ(m.GetFetchConverter(sdtVarChar, 70000, -1, dtString)->FetchDataType, dtMemo);
  EXPECT_EQ(m.GetFetchConverter(sdtVarChar, 100, -1, dtString)->FetchDataType, dtString);
  // Six digits without decimals yield dtInteger even though dtSmallInt was requested.
  EXPECT_EQ(m.GetFetchConverter(sdtNumeric, 6, 0, dtSmallInt)->FetchDataType, dtInteger);
  EXPECT_EQ(m.GetFetchConverter(sdtNumeric, 12, 2, dtBCD)->FetchDataType, dtBCD);
  // With two decimals there is no rule towards dtInteger, and the lookup reports that with a null
  // pointer, not an exception.
  EXPECT_EQ(m.GetFetchConverter(sdtNumeric, 12, 2, dtInteger), nullptr);
  EXPECT_EQ(m.GetFetchConverter(sdtGuid, -1, -1, dtString)->FetchDataType, dtGuid);
  // sdtReal has no entry among the expected rules, so its lookup finds nothing.
  EXPECT_EQ(m.GetFetchConverter(sdtReal, -1, -1, dtFloat), nullptr);
}

// ---------------------------------------------------------------------------
// The date-time converters against SQLite's own date functions

// A direct-mode table with ":memory:" open.
class SQLiteDates : public testing::Test {
protected:
  void SetUp() override {
    // Direct has to be set before the library is loaded, because loading fills the entry table
    // that the following calls go through.
    api_.Direct = true;
    LoadClientLibrary(api_);
    ASSERT_EQ(api_.sqlite3_open_v2(":memory:", &api_.Handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  // sqlite3_close refuses to close while a statement is still open, so each statement has to be
  // finalized before this point.
  void TearDown() override { api_.sqlite3_close(api_.Handle); }

  // julianday(text) and unixepoch(text) of SQLite.
  void Ask(const std::string& text, double& julian, int64_t& unix) {
    sqlite3_stmt* stmt = nullptr;
    // Both functions use the same parameter ?1, so a single bind feeds them and they describe the
    // same moment.
    ASSERT_EQ(api_.sqlite3_prepare_v2(api_.Handle, "SELECT julianday(?1), unixepoch(?1)", -1, &stmt, nullptr),
              SQLITE_OK);
    api_.sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(api_.sqlite3_step(stmt), SQLITE_ROW);
    // Column values belong to the current row and have to be read before the statement is
    // finalized.
    julian = api_.sqlite3_column_double(stmt, 0);
    unix = api_.sqlite3_column_int64(stmt, 1);
    api_.sqlite3_finalize(stmt);
  }

  TSQLite3API api_;
};

// Runs the converter of a registered pair (or its back converter) from a
// value of type S into a value of type D.
template <class S, class D>
TConvertStatus Convert(uint16_t pairSource, uint16_t pairDest, bool back, S source, D& dest,
                       bool ignoreErrors = false) {
  // The converter sees only the addresses of source and dest, so S and D must have exactly the
  // layout the pair expects. That is why callers spell out int32_t{0} or int64_t{...}: a plain
  // literal could deduce another width. With back set, the pair keeps its order but the data flows
  // from the second type to the first.
  const TOnDemandConverter* c = LiteConverterManager->GetOnDemandConverter(pairSource, pairDest);
  EXPECT_NE(c, nullptr);
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &dest;
  info.IgnoreConvertErrors = ignoreErrors;
  return back ? c->BackConverter(info) : c->Converter(info);
}

// The converters hold a date-time as a double counting milliseconds, not as a TDateTime, so
// expected values pass through here first.
double MSecsOf(TDateTime dt) { return TimeStampToMSecs(DateTimeToTimeStamp(dt)); }

// The moments include both ends of the years 1 to 9999, times before 1970 and before 1899-12-30,
// and the two limits of 32-bit seconds: 2038-01-19 03:14:07 is INT32_MAX and 1901-12-13 20:45:52
// is INT32_MIN.
TEST_F(SQLiteDates, ConvertersAgreeWithSQLite) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  } cases[] = {
      {2000, 1, 1, 12, 0, 0, 0},    {1970, 1, 1, 0, 0, 0, 0},     {2024, 2, 29, 23, 59, 59, 999},
      {1969, 7, 20, 20, 17, 40, 0}, {1899, 12, 30, 0, 0, 0, 0},   {1899, 12, 29, 6, 0, 0, 0},
      {1850, 6, 15, 18, 30, 0, 250}, {1, 1, 1, 0, 0, 0, 0},       {9999, 12, 31, 23, 59, 59, 999},
      {2038, 1, 19, 3, 14, 7, 0},   {1901, 12, 13, 20, 45, 52, 0}, {2100, 3, 1, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    SCOPED_TRACE(text);
    double julian;
    int64_t unix;
    Ask(text, julian, unix);
    const double expected = MSecsOf(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
    const double whole = expected - c.ms;  // unixepoch() counts whole seconds

    double dt = 0;
    EXPECT_EQ(Convert(dtFloat, dtDateTime, false, julian, dt), csSuccess);
    EXPECT_EQ(dt, expected);
    double backJulian = 0;
    EXPECT_EQ(Convert(dtFloat, dtDateTime, true, expected, backJulian), csSuccess);
    // A Julian day near 2.4 million leaves a double only a fraction of a millisecond of precision,
    // so the two values may differ in their last bits. Scaling by the 86400000 milliseconds of a
    // day and rounding compares them to the millisecond.
    EXPECT_EQ(std::llround(backJulian * 86400000.0), std::llround(julian * 86400000.0));

    EXPECT_EQ(Convert(dtInt64, dtDateTime, false, unix, dt), csSuccess);
    EXPECT_EQ(dt, whole);
    int64_t backUnix = 0;
    EXPECT_EQ(Convert(dtInt64, dtDateTime, true, whole, backUnix), csSuccess);
    EXPECT_EQ(backUnix, unix);

    // Only moments that fit 32 bits take this path; 1850 or 2100 are skipped, while both limits
    // are included and must survive the round trip.
    if (unix >= INT32_MIN && unix <= INT32_MAX) {
      EXPECT_EQ(Convert(dtInteger, dtDateTime, false, static_cast<int32_t>(unix), dt), csSuccess);
      EXPECT_EQ(dt, whole);
      int32_t backInt = 0;
      EXPECT_EQ(Convert(dtInteger, dtDateTime, true, whole, backInt), csSuccess);
      EXPECT_EQ(backInt, unix);
    }
  }
}

TEST_F(SQLiteDates, EdgesOfTheConverters) {
  double dt = 0;
  // 0 seconds and Julian 2451545.0.
  EXPECT_EQ(Convert(dtInteger, dtDateTime, false, int32_t{0}, dt), csSuccess);
  EXPECT_EQ(dt, MSecsOf(EncodeDate(1970, 1, 1)));
  EXPECT_EQ(Convert(dtFloat, dtDateTime, false, 2451545.0, dt), csSuccess);
  EXPECT_EQ(dt, MSecsOf(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0)));

  // A Julian day no date-time holds raises; so does a NaN.
  try {
    // Reaching the next line means nothing was thrown, which counts as a failure. The message is
    // compared in full, including the two decimals of the number.
    Convert(dtFloat, dtDateTime, false, 1e10, dt);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "10000000000.00 Julian cannot be represented as a DateTime");
  }
  EXPECT_THROW(Convert(dtFloat, dtDateTime, false, std::nan(""), dt), EConvertError);

  // Unix seconds beyond the years 1..9999: no date-time, nothing written
  // unless errors are ignored (then 1899-12-30).
  dt = 5;
  // 253402300800 is the first second after 9999-12-31 23:59:59, and -62135596801 below is the last
  // one before 0001-01-01. The 5 placed in dt shows whether the converter touched its output.
  EXPECT_EQ(Convert(dtInt64, dtDateTime, false, int64_t{253402300800}, dt), csInvalidDateTimeValue);
  EXPECT_EQ(dt, 5);
  EXPECT_EQ(Convert(dtInt64, dtDateTime, false, int64_t{-62135596801}, dt, true), csInvalidDateTimeValue);
  EXPECT_EQ(dt, MSecsOf(0));

  // A date-time after 2038 does not fit 32-bit seconds.
  const double late = MSecsOf(EncodeDate(2100, 1, 1));
  int32_t seconds = 9;
  // The start of 2100 is 4102444800 seconds, above INT32_MAX at 2147483647. The status is the same
  // in both calls; ignoring errors only adds the clamped value, while otherwise the 9 stays.
  EXPECT_EQ(Convert(dtInteger, dtDateTime, true, late, seconds), csValueOutOfRange);
  EXPECT_EQ(seconds, 9);
  EXPECT_EQ(Convert(dtInteger, dtDateTime, true, late, seconds, true), csValueOutOfRange);
  EXPECT_EQ(seconds, INT32_MAX);

  // Fractions of a second round to the nearest second; the millisecond count
  // is read truncated.
  int64_t rounded = 0;
  // The source lies 1500.9 milliseconds after the epoch; truncation leaves 1500, and that half
  // second rounds up to 2.
  EXPECT_EQ(Convert(dtInt64, dtDateTime, true, MSecsOf(EncodeDateTime(1970, 1, 1, 0, 0, 1, 500)) + 0.9, rounded),
            csSuccess);
  EXPECT_EQ(rounded, 2);

  // A millisecond count that is no date-time.
  double julian = 3;
  // The back direction reports a bad source through its status and leaves the 3 in place, whereas
  // an impossible Julian day raised an exception above.
  EXPECT_EQ(Convert(dtFloat, dtDateTime, true, -1.0, julian), csInvalidDateTimeValue);
  EXPECT_EQ(julian, 3);
}

}  // namespace
}  // namespace ostrix
