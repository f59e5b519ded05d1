/*
 * Checks the type map of the virtual converter manager: codes to names and data types and back,
 * declared column names and SQLite storage classes to codes, and the rules for fetching values.
 * The first two tests walk literal tables in loops, so one changed mapping fails on its own row.
 * The third builds its expected rules in a local set, checks the size of that set, compares it
 * with the registry and then asks for single converters. The tests share the global registries
 * behind DBTypeInfos and VirtualConverterManager and put nothing of their own into them.
 */
#include "sqlengine/VirtualDataTypeMap.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/Exceptions.h"
#include "sqlengine/TypeMapTestSupport.h"

namespace ostrix {
namespace {

using typemaptest::ExpectedRules;

// Code, display name (null: none), length flag, data type.
struct TypeCase {
  uint16_t code;
  // With a null name FindTypeInfo has to return null, and the length flag of the row is not
  // compared.
  const char* name;
  bool length;
  // Zero stands for no fixed data type. Numeric (5019) has a name and still expects zero.
  uint16_t dataType;
};

// Several codes share one data type: String and Char both give 1, WideString and WideChar both
// give 3. A missing type info does not mean a missing data type: 5002 and 5004 have no name here
// but expect 2 and 4.
constexpr TypeCase kTypes[] = {
    {5000, nullptr, false, 0},           {5001, "String", true, 1},        {5002, nullptr, false, 2},
    {5003, "WideString", true, 3},       {5004, nullptr, false, 4},        {5005, "Char", true, 1},
    {5006, "WideChar", true, 3},         {5007, "TinyInt", false, 7},      {5008, "Byte", false, 11},
    {5009, "SmallInt", false, 8},        {5010, "Integer", false, 9},      {5011, "Word", false, 12},
    {5012, "LongWord", false, 13},       {5013, "Int64", false, 10},       {5014, "UInt64", false, 14},
    {5015, "Single", false, 15},         {5016, "Float", false, 16},       {5017, "Extended", false, 17},
    {5018, "Currency", false, 18},       {5019, "Numeric", false, 0},      {5020, "BCD", false, 19},
    {5021, "FmtBCD", false, 20},         {5022, "Date", false, 21},        {5023, "Time", false, 22},
    {5024, "DateTime", false, 23},       {5025, "Timestamp", false, 24},   {5026, "TimestampOffset", false, 25},
    {5027, "Boolean", false, 26},        {5028, "Bytes", true, 27},        {5029, "VarBytes", true, 28},
    {5030, "ExtVarBytes", true, 30},     {5031, "BLOB", false, 31},        {5032, "Memo", false, 32},
    {5033, "WideMemo", false, 33},       {5034, "Object", false, 35},      {5035, "Array", true, 37},
    {5036, "Table", false, 38},          {5037, "GUID", false, 39},        {5038, "Cursor", false, 40},
    {5039, "XML", false, 41},            {5040, nullptr, false, 0},
};

TEST(VirtualDataTypeMap, CodesNamesAndDataTypes) {
  for (const TypeCase& c : kTypes) {
    // Adds the code to each failure message of this pass, since the checks below don't print which
    // row they belong to.
    SCOPED_TRACE(c.code);
    const TDBTypeInfo* info = DBTypeInfos->FindTypeInfo(c.code);
    if (c.name) {
      // ASSERT rather than EXPECT, because the next lines dereference the pointer. A missing entry
      // ends the whole test, leaving the later rows unchecked.
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->Name, c.name);
      EXPECT_EQ(info->HasLength, c.length);
      EXPECT_FALSE(info->HasScale);
    } else {
      EXPECT_EQ(info, nullptr);
    }
    // Stands outside the branch so that rows without type info are checked too.
    EXPECT_EQ(TVirtualConverterManager::GetDataType(c.code), c.dataType);
  }
  // One below and one above the table's range: a code outside it gives 0, the same answer as 5000.
  EXPECT_EQ(TVirtualConverterManager::GetDataType(4999), 0);
  EXPECT_EQ(TVirtualConverterManager::GetDataType(5041), 0);

  // Data type to code: every data type its own code, the rest vdtUnknown.
  const std::pair<uint16_t, uint16_t> reverse[] = {
      {1, 5001},  {2, 5002},  {3, 5003},  {4, 5004},  {5, 5005},  {6, 5006},  {7, 5007},  {8, 5009},
      {9, 5010},  {10, 5013}, {11, 5008}, {12, 5011}, {13, 5012}, {14, 5014}, {15, 5015}, {16, 5016},
      {17, 5017}, {18, 5018}, {19, 5020}, {20, 5021}, {21, 5022}, {22, 5023}, {23, 5024}, {24, 5025},
      {25, 5026}, {26, 5027}, {27, 5028}, {28, 5029}, {30, 5030}, {31, 5031}, {32, 5032}, {33, 5033},
      {35, 5034}, {37, 5035}, {38, 5036}, {39, 5037}, {40, 5038}, {41, 5039}, {0, 5000},  {29, 5000},
      {34, 5000}, {36, 5000}, {251, 5000}, {252, 5000}};
  // The way back is not the inverse of kTypes. Data type 5 gives 5005, while 5005 gives data type
  // 1, so a round trip can end at another data type.
  for (const auto& [dataType, code] : reverse)
    EXPECT_EQ(TVirtualConverterManager::GetDBType(dataType), code) << dataType;
}

TEST(VirtualDataTypeMap, DeclaredNamesAndStorageClasses) {
  const TVirtualConverterManager& m = *VirtualConverterManager;
  const std::pair<const char*, uint16_t> names[] = {
      {"BOOLEAN", 5027},   {"TINYINT", 5007},  {"BYTE", 5008},        {"SMALLINT", 5009},  {"INTEGER", 5010},
      {"WORD", 5011},      {"LONGWORD", 5012}, {"BIGINT", 5013},      {"UBIGINT", 5014},   {"EXTVARCHAR", 5002},
      {"CHAR", 5005},      {"WCHAR", 5006},    {"VARCHAR", 5001},     {"WVARCHAR", 5003},  {"EXTWVARCHAR", 5004},
      {"TEXT", 5032},      {"WTEXT", 5033},    {"REAL", 5015},        {"FLOAT", 5016},     {"DOUBLE", 5016},
      {"EXTENDED", 5017},  {"MONEY", 5018},    {"CURRENCY", 5018},    {"DATE", 5022},      {"TIME", 5023},
      {"DATETIME", 5024},  {"TIMESTAMP", 5025}, {"TIMESTAMPOFFSET", 5026}, {"BCD", 5020}, {"NUMERIC", 5019},
      {"FMTBCD", 5021},    {"BLOB", 5031},     {"BYTES", 5028},       {"VARBYTES", 5029},  {"EXTVARBYTES", 5030},
      {"ARRAY", 5035},     {"OBJECT", 5034},   {"GUID", 5037},        {"CURSOR", 5038},    {"XML", 5039},
      {"ATABLE", 5036},    {"varchar", 5000},  {"NULL", 5000},        {"INT", 5000},       {"", 5000},
      {"VARCHAR(10)", 5000}};
  // The match is on the exact spelling: VARCHAR gives 5001, but varchar and VARCHAR(10) give 5000.
  // Different names may share a code, as FLOAT and DOUBLE do with 5016. Both values of the second
  // argument must give the same code.
  for (const auto& [name, code] : names) {
    EXPECT_EQ(m.GetDBTypeByName(name, false), code) << name;
    EXPECT_EQ(m.GetDBTypeByName(name, true), code) << name;
  }
  const std::pair<int, uint16_t> classes[] = {
      {SQLITE_INTEGER, 5013}, {SQLITE_FLOAT, 5016}, {SQLITE_TEXT, 5001}, {SQLITE_BLOB, 5031}, {SQLITE_NULL, 5040}};
  // SQLITE_NULL gets 5040, a code of its own, and not the 5000 that an unknown name gets.
  for (const auto& [storageClass, code] : classes) {
    EXPECT_EQ(m.GetDBTypeBySQLiteType(storageClass, false), code);
    EXPECT_EQ(m.GetDBTypeBySQLiteType(storageClass, true), code);
  }
  // SQLite's storage classes run from 1 to 5. A number outside them throws, whereas an unknown
  // declared name quietly gives 5000.
  EXPECT_THROW(m.GetDBTypeBySQLiteType(7, false), EAssertionFailed);

  EXPECT_EQ(m.GetDBProvider(), 5000);
  EXPECT_EQ(TVirtualMapRules::Class.GetConverterManager(), VirtualConverterManager);
  // The cast brings the pointer to the base class for the comparison. The two managers have to be
  // separate objects, although this one also holds the SQLite registry's rules.
  EXPECT_NE(static_cast<const TConverterManager*>(VirtualConverterManager), LiteConverterManager);
}

TEST(VirtualDataTypeMap, FetchRules) {
  ExpectedRules rules;
  for (uint16_t code : {vdtString, vdtWideString, vdtChar, vdtWideChar}) typemaptest::AddTextRules(rules, code, true);
  // Signed and unsigned codes of one width share their pairs, so Byte is expected to have the
  // rules built for dtTinyInt.
  for (uint16_t code : {vdtTinyInt, vdtByte}) rules.Add(code, typemaptest::IntegerPairs(dtTinyInt));
  for (uint16_t code : {vdtSmallInt, vdtWord}) rules.Add(code, typemaptest::IntegerPairs(dtSmallInt));
  for (uint16_t code : {vdtInteger, vdtLongWord}) rules.Add(code, typemaptest::IntegerPairs(dtInteger));
  for (uint16_t code : {vdtInt64, vdtUInt64}) rules.Add(code, typemaptest::IntegerPairs(dtInt64));
  // Five pairs that map a text or long type to itself. They are added in a second step to eight
  // codes, on top of the pairs each code gets first: vdtSingle ends with 3 + 5 = 8, vdtDate with 1
  // + 5 = 6.
  const typemaptest::Pairs textAndLongs = {{1, 1}, {3, 3}, {32, 32}, {33, 33}, {31, 31}};
  rules.Add(vdtSingle, {{16, 16}, {17, 17}, {18, 16}});
  rules.Add(vdtFloat, {{15, 16}, {17, 17}, {18, 16}});
  rules.Add(vdtExtended, {{15, 17}, {16, 17}, {18, 17}});
  rules.Add(vdtCurrency, {{15, 15}, {16, 16}, {18, 18}});
  typemaptest::AddNumericRules(rules, vdtNumeric, true);
  rules.Add(vdtDate, {{23, 23}});
  rules.Add(vdtTime, {{23, 23}});
  rules.Add(vdtDateTime, {{22, 23}, {21, 23}});
  rules.Add(vdtTimeStamp, {{22, 24}, {21, 24}, {23, 24}});
  for (uint16_t code : {vdtSingle, vdtFloat, vdtExtended, vdtCurrency, vdtDate, vdtTime, vdtDateTime, vdtTimeStamp})
    rules.Add(code, textAndLongs);
  for (uint16_t code : {vdtMemo, vdtWideMemo}) rules.Add(code, {{32, 32}, {33, 33}, {1, 32}, {3, 32}});
  rules.Add(vdtNull, typemaptest::kNullPairs);

  // Guards the expected set itself before it is held against the registry. A pair lost from a list
  // above shows up here under its code.
  const std::map<uint16_t, int> counts = {
      {vdtString, 8},    {vdtWideString, 8}, {vdtChar, 8},      {vdtWideChar, 8},  {vdtTinyInt, 14},
      {vdtByte, 14},     {vdtSmallInt, 14},  {vdtWord, 14},     {vdtInteger, 14},  {vdtLongWord, 14},
      {vdtInt64, 14},    {vdtUInt64, 14},    {vdtSingle, 8},    {vdtFloat, 8},     {vdtExtended, 8},
      {vdtCurrency, 8},  {vdtNumeric, 30},   {vdtDate, 6},      {vdtTime, 6},      {vdtDateTime, 7},
      {vdtTimeStamp, 8}, {vdtMemo, 4},       {vdtWideMemo, 4},  {vdtNull, 24}};
  EXPECT_EQ(rules.CountsByCode(), counts);
  // The sum of the map: 32 for text, 112 for integers, 32 for floating point and currency, 30 for
  // numeric, 27 for date and time, 8 for memos and 24 for null.
  EXPECT_EQ(rules.Count(), 265);
  // The SQLite registry's 333 rules come first.
  EXPECT_EQ(VirtualConverterManager->FetchConverters().Count(), 333 + 265);
  // The total of 598 alone would not notice one rule replaced by another, so the content is
  // compared as well.
  rules.ExpectIn(*VirtualConverterManager);
  EXPECT_NE(VirtualConverterManager->GetOnDemandConverter(dtFloat, dtDateTime), nullptr);

  const TVirtualConverterManager& m = *VirtualConverterManager;
  // The length can override the requested type: at 70000 a string is fetched as a memo, at 100 it
  // stays a string.
  EXPECT_EQ(m.GetFetchConverter(vdtString, 70000, -1, dtString)->FetchDataType, dtMemo);
  EXPECT_EQ(m.GetFetchConverter(vdtString, 100, -1, dtString)->FetchDataType, dtString);
  // A wider request is met directly, but a narrower one is not: Int64 asked for as TinyInt is
  // still fetched as Int64, so no digits are cut off while fetching.
  EXPECT_EQ(m.GetFetchConverter(vdtByte, -1, -1, dtInteger)->FetchDataType, dtInteger);
  EXPECT_EQ(m.GetFetchConverter(vdtInt64, -1, -1, dtTinyInt)->FetchDataType, dtInt64);
  // Six digits reach 999999, beyond the 32767 of a 16-bit integer, so the fetch uses Integer
  // although SmallInt was requested.
  EXPECT_EQ(m.GetFetchConverter(vdtNumeric, 6, 0, dtSmallInt)->FetchDataType, dtInteger);
  EXPECT_EQ(m.GetFetchConverter(vdtNumeric, 6, 2, dtBCD)->FetchDataType, dtBCD);
  // No matching rule gives null and no exception, so a caller has to test the result before using
  // it.
  EXPECT_EQ(m.GetFetchConverter(vdtNumeric, 6, 0, dtByte), nullptr);
  EXPECT_EQ(m.GetFetchConverter(vdtBoolean, -1, -1, dtBoolean), nullptr);
}

}  // namespace
}  // namespace ostrix
