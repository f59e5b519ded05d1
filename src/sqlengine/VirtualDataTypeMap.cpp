// The virtual type map: names, codes, data types and fetch rules of the
// virtual type codes.
#include "sqlengine/VirtualDataTypeMap.h"

#include <sqlite3.h>

#include <array>

// Describes the type codes used by virtual tables and how their values may be fetched. A constant
// table, indexed by code, links each code to a display name and a data type; the start-up function
// registers the named ones in DBTypeInfos and creates the single converter manager. The manager's
// constructor fills in the fetch rules, and its lookups map declared names, SQLite storage classes
// and data types to and from codes. TVirtualMapRulesClass hands out that same manager, so
// VirtualDataTypeMapInitialize has to run before the rules are used.
#define OSTRIX_UNIT "VirtualDataTypeMap"

namespace ostrix {

// Created by VirtualDataTypeMapInitialize and deleted by VirtualDataTypeMapFinalize; null before
// and after.
TVirtualConverterManager* VirtualConverterManager = nullptr;

namespace {

// Per code from vdtUnknown to vdtNull: its display name (none for the codes
// without one), whether a length may be given, and its data type.
struct VirtualType {
  // A null name keeps the code out of DBTypeInfos, but its data type can still be looked up.
  const char* Name;
  bool HasLength;
  uint16_t DataType;
};

// Rows are found by position, as code minus vdtUnknown, so they must stand in the order of the
// codes. Two swapped rows would compile and give both codes the wrong type.
constexpr VirtualType kTypes[] = {
    {nullptr, false, dtUnknown},               // vdtUnknown
    {"String", true, dtString},                // vdtString
    {nullptr, false, dtExtString},             // vdtExtString
    {"WideString", true, dtWideString},        // vdtWideString
    {nullptr, false, dtExtWideString},         // vdtExtWideString
    {"Char", true, dtString},                  // vdtChar
    {"WideChar", true, dtWideString},          // vdtWideChar
    {"TinyInt", false, dtTinyInt},             // vdtTinyInt
    {"Byte", false, dtByte},                   // vdtByte
    {"SmallInt", false, dtSmallInt},           // vdtSmallInt
    {"Integer", false, dtInteger},             // vdtInteger
    {"Word", false, dtWord},                   // vdtWord
    {"LongWord", false, dtLongWord},           // vdtLongWord
    {"Int64", false, dtInt64},                 // vdtInt64
    {"UInt64", false, dtUInt64},               // vdtUInt64
    {"Single", false, dtSingle},               // vdtSingle
    {"Float", false, dtFloat},                 // vdtFloat
    {"Extended", false, dtExtended},           // vdtExtended
    {"Currency", false, dtCurrency},           // vdtCurrency
    {"Numeric", false, dtUnknown},             // vdtNumeric: the record set decides
    {"BCD", false, dtBCD},                     // vdtBCD
    {"FmtBCD", false, dtFmtBCD},               // vdtFmtBCD
    {"Date", false, dtDate},                   // vdtDate
    {"Time", false, dtTime},                   // vdtTime
    {"DateTime", false, dtDateTime},           // vdtDateTime
    {"Timestamp", false, dtTimeStamp},         // vdtTimeStamp
    {"TimestampOffset", false, dtTimeStampOffset},  // vdtTimeStampOffset
    {"Boolean", false, dtBoolean},             // vdtBoolean
    {"Bytes", true, dtBytes},                  // vdtBytes
    {"VarBytes", true, dtVarBytes},            // vdtVarBytes
    {"ExtVarBytes", true, dtExtVarBytes},      // vdtExtVarBytes
    {"BLOB", false, dtBlob},                   // vdtBlob
    {"Memo", false, dtMemo},                   // vdtMemo
    {"WideMemo", false, dtWideMemo},           // vdtWideMemo
    {"Object", false, dtObject},               // vdtObject
    {"Array", true, dtArray},                  // vdtArray
    {"Table", false, dtTable},                 // vdtTable
    {"GUID", false, dtGuid},                   // vdtGuid
    {"Cursor", false, dtCursor},               // vdtCursor
    {"XML", false, dtXML},                     // vdtXML
    {nullptr, false, dtUnknown},               // vdtNull
};
// Catches a code added without a row, or the reverse, but checks only the count and not the order.
static_assert(std::size(kTypes) == vdtNull - vdtUnknown + 1);

}  // namespace

// ---------------------------------------------------------------------------
// TVirtualConverterManager

TVirtualConverterManager::TVirtualConverterManager() {
  // The four character codes share one set of rules, given as the 8-bit types and the wide types.
  for (uint16_t code : {vdtString, vdtWideString, vdtChar, vdtWideChar})
    AddTextRules(code, {dtString, dtChar}, {dtWideString, dtWideChar});

  AddIntegerRules(vdtTinyInt, dtTinyInt);
  // Each unsigned code is given the signed data type of the same width: Byte goes with dtTinyInt,
  // Word with dtSmallInt, LongWord with dtInteger and UInt64 with dtInt64.
  AddIntegerRules(vdtByte, dtTinyInt);
  AddIntegerRules(vdtSmallInt, dtSmallInt);
  AddIntegerRules(vdtWord, dtSmallInt);
  AddIntegerRules(vdtInteger, dtInteger);
  AddIntegerRules(vdtLongWord, dtInteger);
  AddIntegerRules(vdtInt64, dtInt64);
  AddIntegerRules(vdtUInt64, dtInt64);

  // This is a std::initializer_list whose array lives as long as the variable, so both loops below
  // can use it. Floating-point and date codes accept the same text and long targets.
  const auto textAndLongs = {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob};
  // The last argument is the type used for the fetch: Single and Float values go through dtFloat
  // for these targets, while Extended values use dtExtended.
  AddRulesFetchedAs(vdtSingle, {dtFloat, dtCurrency}, dtFloat);
  AddSelfRules(vdtSingle, {dtExtended});
  AddRulesFetchedAs(vdtFloat, {dtSingle, dtCurrency}, dtFloat);
  AddSelfRules(vdtFloat, {dtExtended});
  AddRulesFetchedAs(vdtExtended, {dtSingle, dtFloat, dtCurrency}, dtExtended);
  // Currency needs no intermediate type, so its numeric targets are all self rules.
  AddSelfRules(vdtCurrency, {dtSingle, dtFloat, dtCurrency});
  for (uint16_t code : {vdtSingle, vdtFloat, vdtExtended, vdtCurrency}) AddSelfRules(code, textAndLongs);

  AddNumericRules(vdtNumeric, true);

  AddSelfRules(vdtDate, {dtDateTime});
  AddSelfRules(vdtTime, {dtDateTime});
  // A date-time value wanted as only a date or a time is fetched as the full dtDateTime; a time
  // stamp is likewise fetched as dtTimeStamp.
  AddRulesFetchedAs(vdtDateTime, {dtTime, dtDate}, dtDateTime);
  AddRulesFetchedAs(vdtTimeStamp, {dtTime, dtDate, dtDateTime}, dtTimeStamp);
  for (uint16_t code : {vdtDate, vdtTime, vdtDateTime, vdtTimeStamp}) AddSelfRules(code, textAndLongs);

  for (uint16_t code : {vdtMemo, vdtWideMemo}) {
    AddSelfRules(code, {dtMemo, dtWideMemo});
    // Both memo codes, the wide one included, name dtMemo as the fetch type for string targets.
    AddRulesFetchedAs(code, {dtString, dtWideString}, dtMemo);
  }

  AddNullRules(vdtNull);
}

// The comparison is exact, so the name must arrive in upper case and without a size: VARCHAR is
// found, while varchar or VARCHAR(20) gives vdtUnknown. The integer flag is ignored, so INTEGER
// gives vdtInteger either way.
uint16_t TVirtualConverterManager::GetDBTypeByName(std::string_view name, bool /*integerAsInt64*/) const {
  struct Entry {
    std::string_view Name;
    uint16_t Code;
  };
  // Several names may share a code, as FLOAT and DOUBLE do, but no name appears twice, so the
  // order of the entries does not affect the result.
  static constexpr Entry kNames[] = {
      {"BOOLEAN", vdtBoolean},   {"TINYINT", vdtTinyInt},       {"BYTE", vdtByte},
      {"SMALLINT", vdtSmallInt}, {"INTEGER", vdtInteger},       {"WORD", vdtWord},
      {"LONGWORD", vdtLongWord}, {"BIGINT", vdtInt64},          {"UBIGINT", vdtUInt64},
      {"EXTVARCHAR", vdtExtString}, {"CHAR", vdtChar},          {"WCHAR", vdtWideChar},
      {"VARCHAR", vdtString},    {"WVARCHAR", vdtWideString},   {"EXTWVARCHAR", vdtExtWideString},
      {"TEXT", vdtMemo},         {"WTEXT", vdtWideMemo},        {"REAL", vdtSingle},
      {"FLOAT", vdtFloat},       {"DOUBLE", vdtFloat},          {"EXTENDED", vdtExtended},
      {"MONEY", vdtCurrency},    {"CURRENCY", vdtCurrency},     {"DATE", vdtDate},
      {"TIME", vdtTime},         {"DATETIME", vdtDateTime},     {"TIMESTAMP", vdtTimeStamp},
      {"TIMESTAMPOFFSET", vdtTimeStampOffset}, {"BCD", vdtBCD}, {"NUMERIC", vdtNumeric},
      {"FMTBCD", vdtFmtBCD},     {"BLOB", vdtBlob},             {"BYTES", vdtBytes},
      {"VARBYTES", vdtVarBytes}, {"EXTVARBYTES", vdtExtVarBytes}, {"ARRAY", vdtArray},
      {"OBJECT", vdtObject},     {"GUID", vdtGuid},             {"CURSOR", vdtCursor},
      {"XML", vdtXML},           {"ATABLE", vdtTable},
  };
  for (const Entry& e : kNames)
    if (e.Name == name) return e.Code;
  return vdtUnknown;
}

uint16_t TVirtualConverterManager::GetDBTypeBySQLiteType(int storageClass, bool /*integerAsInt64*/) const {
  switch (storageClass) {
    case SQLITE_INTEGER:
      // A SQLite integer can take up to 64 signed bits, so a value alone justifies nothing
      // narrower, and the flag makes no difference.
      return vdtInt64;
    case SQLITE_FLOAT:
      return vdtFloat;
    case SQLITE_TEXT:
      return vdtString;
    case SQLITE_BLOB:
      return vdtBlob;
    case SQLITE_NULL:
      // A NULL says nothing about the type of its column, so it gets a code of its own, whose data
      // type is dtUnknown.
      return vdtNull;
    default:
      // SQLite has just the five storage classes above; any other number is a programming error.
      AssertionFailed(OSTRIX_UNIT, __LINE__);
  }
}

uint16_t TVirtualConverterManager::GetDataType(uint16_t dbType) {
  // The range test must come before the subtraction, as a code outside the table would index past
  // its ends. dtUnknown is also the answer for some valid codes, such as vdtNumeric.
  if (dbType < vdtUnknown || dbType > vdtNull) return dtUnknown;
  return kTypes[dbType - vdtUnknown].DataType;
}

uint16_t TVirtualConverterManager::GetDBType(uint16_t dataType) {
  // The char codes share their data types with the string codes: each data
  // type gets its own code, the first in code order otherwise.
  if (dataType == dtChar) return vdtChar;
  // No row of the table holds dtChar or dtWideChar, so the loop below could not find them.
  if (dataType == dtWideChar) return vdtWideChar;
  // The lowest code wins: dtString gives vdtString, not vdtChar, which holds the same data type.
  // vdtNumeric is skipped because its row holds dtUnknown; otherwise a lookup of dtUnknown would
  // return vdtNumeric instead of vdtUnknown.
  for (uint16_t code = vdtString; code < vdtNull; ++code)
    if (code != vdtNumeric && kTypes[code - vdtUnknown].DataType == dataType) return code;
  return vdtUnknown;
}

// ---------------------------------------------------------------------------
// TVirtualMapRules

TConverterManager* TVirtualMapRulesClass::GetConverterManager() const { return VirtualConverterManager; }

// ---------------------------------------------------------------------------
// Start-up

void VirtualDataTypeMapInitialize() {
  OSTRIX_ASSERT(DBTypeInfos);  // the converter unit starts first
  for (uint16_t code = vdtUnknown; code <= vdtNull; ++code) {
    const VirtualType& type = kTypes[code - vdtUnknown];
    // Codes without a display name are left out of the registration.
    if (type.Name) DBTypeInfos->Add(code, type.Name, type.HasLength, false);
  }
  // A manager that already exists is kept, so pointers to it stay valid.
  if (!VirtualConverterManager) VirtualConverterManager = CreateObject<TVirtualConverterManager>().release();
}

void VirtualDataTypeMapFinalize() {
  // The global is a plain pointer that owns the manager, so it is deleted explicitly. Setting it
  // to null lets a later start-up create a new one, but pointers taken earlier from
  // GetConverterManager are no longer valid.
  ObjectDeleter()(VirtualConverterManager);
  VirtualConverterManager = nullptr;
}

}  // namespace ostrix
