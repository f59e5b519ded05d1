// The SQLite type map: codes, names, fetch rules and the date-time converters.
#include "sqlengine/SQLiteDataTypeMap.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/MemUtils.h"
#include "convert/CRDataTypeMapValue.h"
#include "platform/DateUtils.h"

// Decides how SQLite columns reach the program's field types. A declared type name or a value's
// storage class is first turned into an sdt code. The registry's fetch rules then say, for a code
// and a wanted destination type, which type the value is fetched as, in places depending on length
// or precision and scale. Converters bridge numbers and date-times, taking integers as Unix
// seconds and reals as Julian days. The rules are filled in once, when the global registry is
// constructed at start-up, and the map rules class hands out that same object until finalization
// frees it.
#define OSTRIX_UNIT "LiteDataTypeMapVirtual"

namespace ostrix {

// Owned by the start-up and shutdown functions at the end. It is null before the first and after
// the second, and GetConverterManager then returns null too.
TLiteConverterManager* LiteConverterManager = nullptr;

namespace {

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The signed integer type of an integer destination's width.
uint16_t SignedWidth(uint16_t dataType) {
  // The rule builders take std::max over type codes, which works only if the signed codes rise
  // with their width. Unsigned destinations are therefore replaced by their signed partner first,
  // and the fetch type that comes out is a signed one.
  switch (dataType) {
    case dtByte:
      return dtTinyInt;
    case dtWord:
      return dtSmallInt;
    case dtLongWord:
      return dtInteger;
    case dtUInt64:
      return dtInt64;
    default:
      return dataType;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TLiteConverterManager

TLiteConverterManager::TLiteConverterManager() {
  // Unlike sdtChar and sdtVarChar, blobs and CLOBs have no length bands: even a dtString
  // destination is fetched as a memo, whatever the declared length.
  AddRulesFetchedAs(sdtBlob, {dtMemo, dtString}, dtMemo);
  AddRulesFetchedAs(sdtBlob, {dtWideMemo, dtWideString}, dtWideMemo);
  AddRulesFetchedAs(sdtClob, {dtMemo, dtString}, dtMemo);
  AddRulesFetchedAs(sdtClob, {dtWideMemo, dtWideString}, dtWideMemo);

  AddTextRules(sdtChar, {dtString, dtChar}, {dtWideString, dtWideChar});
  AddTextRules(sdtVarChar, {dtString}, {dtWideString});

  // dtBoolean stands with the narrow text destinations: its value is fetched as memo text, not as
  // a Boolean.
  AddRulesFetchedAs(sdtText, {dtMemo, dtString, dtBoolean}, dtMemo);
  AddRulesFetchedAs(sdtText, {dtWideMemo, dtWideString}, dtWideMemo);
  AddSelfRules(sdtText, {dtUnknown, dtTinyInt, dtSmallInt, dtWord, dtInteger, dtLongWord, dtInt64, dtBCD, dtFmtBCD,
                         dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes});

  // The second argument is the narrowest type a column of the code may be fetched as. Aliases
  // share one: sdtInt, sdtMediumInt and sdtInteger are all fetched as at least dtInteger.
  AddIntegerRules(sdtTinyInt, dtTinyInt);
  AddIntegerRules(sdtSmallInt, dtSmallInt);
  AddIntegerRules(sdtInt2, dtSmallInt);
  AddIntegerRules(sdtInteger, dtInteger);
  AddIntegerRules(sdtInt, dtInteger);
  AddIntegerRules(sdtMediumInt, dtInteger);
  AddIntegerRules(sdtBigInt, dtInt64);
  AddIntegerRules(sdtUnsignedBigInt, dtInt64);
  AddIntegerRules(sdtInt8, dtInt64);
  AddIntegerRules(sdtInt64, dtInt64);

  // With false, these codes get no rule here for dtString or dtWideString, while the memo and blob
  // destinations are still added.
  AddNumericRules(sdtNumeric, false);
  AddNumericRules(sdtDecimal, false);
  AddNumericRules(sdtNumber, false);

  for (uint16_t code : {sdtBinary, sdtVarBinary})
    AddSelfRules(code, {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob});
  for (uint16_t code : {sdtDate, sdtTime}) AddSelfRules(code, {dtDateTime, dtMemo, dtWideMemo, dtBlob});
  AddSelfRules(sdtDateTime, {dtTime, dtDate, dtMemo, dtWideMemo, dtBlob});
  for (uint16_t code : {sdtTimeStamp, sdtTimeStampTZ})
    AddSelfRules(code, {dtTime, dtDate, dtDateTime, dtFloat, dtExtended, dtMemo, dtWideMemo, dtBlob});
  // Text and blob destinations too are fetched as dtGuid, so turning the value into the
  // destination is left to a step after the fetch.
  AddRulesFetchedAs(sdtGuid, {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob}, dtGuid);
  AddNullRules(sdtNull);

  // The numeric type alone picks the unit: 0 in an integer means 1970-01-01, while in a dtFloat it
  // is day 0 of the Julian count. Each pair lists the converter to dtDateTime first, then the way
  // back.
  AddOnDemandConverter(dtInteger, dtDateTime, &TLiteDataConverters::IntegerToDateTime,
                       &TLiteDataConverters::DateTimeToInteger);
  AddOnDemandConverter(dtInt64, dtDateTime, &TLiteDataConverters::Int64ToDateTime,
                       &TLiteDataConverters::DateTimeToInt64);
  AddOnDemandConverter(dtFloat, dtDateTime, &TLiteDataConverters::FloatToDateTime,
                       &TLiteDataConverters::DateTimeToFloat);
}

void TLiteConverterManager::AddSelfRules(uint16_t dbType, std::initializer_list<uint16_t> destinations) {
  for (uint16_t dest : destinations) AddFetchConverter(dbType, dest);
}

void TLiteConverterManager::AddRulesFetchedAs(uint16_t dbType, std::initializer_list<uint16_t> destinations,
                                              uint16_t fetchType) {
  for (uint16_t dest : destinations) AddFetchConverter(dbType, dest, fetchType, nullptr, nullptr);
}

void TLiteConverterManager::AddTextRules(uint16_t dbType, std::initializer_list<uint16_t> ansiDestinations,
                                         std::initializer_list<uint16_t> wideDestinations) {
  // The two bands must meet without gap or overlap: length 65535 still falls under the string
  // rule, 65536 under the memo rule. A maximum of -1 leaves the band open upwards.
  constexpr int32_t kLongest = 65535;
  for (uint16_t dest : ansiDestinations) {
    AddFetchConverter(dbType, 0, kLongest, -1, -1, dest, dtString, nullptr, nullptr);
    AddFetchConverter(dbType, kLongest + 1, -1, -1, -1, dest, dtMemo, nullptr, nullptr);
  }
  for (uint16_t dest : wideDestinations) {
    AddFetchConverter(dbType, 0, kLongest, -1, -1, dest, dtWideString, nullptr, nullptr);
    AddFetchConverter(dbType, kLongest + 1, -1, -1, -1, dest, dtWideMemo, nullptr, nullptr);
  }
}

void TLiteConverterManager::AddIntegerRules(uint16_t dbType, uint16_t naturalType) {
  // The wider of column and destination wins, so no stored value is cut before it is converted. A
  // dtInteger column mapped to dtWord gives max(dtInteger, dtSmallInt) = dtInteger; a dtTinyInt
  // column mapped to dtLongWord gives max(dtTinyInt, dtInteger) = dtInteger.
  for (uint16_t dest : {dtTinyInt, dtByte, dtSmallInt, dtWord, dtInteger, dtLongWord, dtInt64, dtUInt64})
    AddFetchConverter(dbType, dest, std::max(naturalType, SignedWidth(dest)), nullptr, nullptr);
  AddFetchConverter(dbType, dtCurrency, dtFloat, nullptr, nullptr);
  AddSelfRules(dbType, {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob});
}

void TLiteConverterManager::AddNumericRules(uint16_t dbType, bool withText) {
  struct Band {
    int32_t MinPrecision, MaxPrecision;
  };
  // Whole numbers: the narrowest integer that holds every value of the
  // precision (never narrower than the destination).
  for (const Band band : {Band{1, 4}, Band{5, 9}, Band{10, -1}}) {
    // Four digits reach 9999, within 16 bits; nine reach 999999999, within 32 bits; ten may exceed
    // 32 bits. Precision 6 mapped to dtSmallInt is thus fetched as dtInteger, and precision 3
    // mapped to dtInt64 as dtInt64.
    const uint16_t least = band.MinPrecision == 1 ? dtSmallInt : band.MinPrecision == 5 ? dtInteger : dtInt64;
    for (uint16_t dest : {dtTinyInt, dtSmallInt, dtWord, dtInteger, dtLongWord, dtInt64, dtUInt64})
      AddFetchConverter(dbType, band.MinPrecision, band.MaxPrecision, 0, 0, dest,
                        std::max(least, SignedWidth(dest)), nullptr, nullptr);
  }
  // These rules start at scale 1 with the precision left open, so they do not overlap the integer
  // rules above, which demand scale 0.
  for (uint16_t dest : {dtFloat, dtCurrency, dtBCD, dtFmtBCD})
    AddFetchConverter(dbType, -1, -1, 1, -1, dest, dest, nullptr, nullptr);
  if (withText) AddSelfRules(dbType, {dtString, dtWideString});
  AddSelfRules(dbType, {dtMemo, dtWideMemo, dtBlob});
}

void TLiteConverterManager::AddNullRules(uint16_t dbType) {
  AddSelfRules(dbType, {dtUnknown});
  AddFetchConverter(dbType, dtBoolean, dtWord, nullptr, nullptr);
  AddSelfRules(dbType, {dtMemo, dtWideMemo, dtBlob});
  AddFetchConverter(dbType, dtString, dtMemo, nullptr, nullptr);
  AddFetchConverter(dbType, dtWideString, dtWideMemo, nullptr, nullptr);
  // Unlike in AddIntegerRules, the destination's width does not matter up to 32 bits: even
  // dtTinyInt is fetched as dtInteger.
  AddRulesFetchedAs(dbType, {dtTinyInt, dtSmallInt, dtWord, dtInteger, dtLongWord}, dtInteger);
  AddRulesFetchedAs(dbType, {dtInt64, dtUInt64}, dtInt64);
  AddSelfRules(dbType, {dtBCD, dtFmtBCD, dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes,
                        dtExtended});
}

uint16_t TLiteConverterManager::GetDBTypeByName(std::string_view name, bool integerAsInt64) const {
  // The order of the tests decides, since the first match returns. The comparisons are
  // case-sensitive, and the later exact ones fail if a size part is left on: "DECIMAL(10,2)" would
  // fall through to sdtNull.
  if (name == "NULL") return sdtNull;
  if (name == "INT2" || StartsWith(name, "SMALLINT") || StartsWith(name, "SMALL INT")) return sdtSmallInt;
  if (StartsWith(name, "TINYINT") || StartsWith(name, "TINY INT")) return sdtTinyInt;
  if (StartsWith(name, "BIGINT") || StartsWith(name, "BIG INT")) return sdtBigInt;
  // Has to come before the general INT test, which would turn these names into sdtInt. INT8 and
  // INT64 share this code and do not get sdtInt8 or sdtInt64.
  if (StartsWith(name, "UNSIGNED BIGINT") || StartsWith(name, "UNSIGNED BIG INT") || name == "INT8" ||
      name == "INT64")
    return sdtUnsignedBigInt;
  // integerAsInt64 affects this one name only; INT stays sdtInt either way.
  if (name == "INTEGER") return integerAsInt64 ? sdtBigInt : sdtInteger;
  if (name == "INT") return sdtInt;
  if (StartsWith(name, "MEDIUMINT") || StartsWith(name, "MEDIUM INT")) return sdtMediumInt;
  // Catches what the specific integer names left over, wherever INT stands in the name. "FLOATING
  // POINT" ends here as sdtInt, because POINT contains INT and the FLOA test comes later.
  if (Contains(name, "INT")) return sdtInt;
  // Must precede the CHAR test, as every name with VARCHAR also contains CHAR. NVARCHAR becomes
  // sdtVarChar, NCHAR sdtChar.
  if (Contains(name, "VARCHAR")) return sdtVarChar;
  if (Contains(name, "CHAR")) return sdtChar;
  if (Contains(name, "TEXT")) return sdtText;
  if (StartsWith(name, "CLOB")) return sdtClob;
  if (Contains(name, "BLOB")) return sdtBlob;
  if (Contains(name, "FLOA")) return sdtFloat;
  if (Contains(name, "REAL")) return sdtReal;
  if (Contains(name, "DOUB")) return sdtDouble;
  struct Exact {
    std::string_view Name;
    uint16_t Code;
  };
  static constexpr Exact kExact[] = {
      {"NUMERIC", sdtNumeric},   {"DECIMAL", sdtDecimal},   {"NUMBER", sdtNumber},     {"MONEY", sdtMoney},
      {"CURRENCY", sdtMoney},    {"BINARY", sdtBinary},     {"VARBINARY", sdtVarBinary}, {"DATE", sdtDate},
      {"TIME", sdtTime},         {"DATETIME", sdtDateTime}, {"TIMESTAMP", sdtTimeStamp}, {"TIMESTAMPTZ", sdtTimeStampTZ},
      {"BIT", sdtBit},           {"GUID", sdtGuid}};
  if (StartsWith(name, "BOOL")) return sdtBool;
  for (const Exact& e : kExact)
    if (e.Name == name) return e.Code;
  // An unknown name is no error: it gets the same code as NULL, and with it the rules of
  // AddNullRules.
  return sdtNull;
}

uint16_t TLiteConverterManager::GetDBTypeBySQLiteType(int storageClass, bool integerAsInt64) const {
  switch (storageClass) {
    case SQLITE_INTEGER:
      return integerAsInt64 ? sdtBigInt : sdtInteger;
    case SQLITE_FLOAT:
      return sdtFloat;
    case SQLITE_TEXT:
      return sdtText;
    case SQLITE_BLOB:
      return sdtBlob;
    case SQLITE_NULL:
      return sdtNull;
    default:
      // SQLite has just the five storage classes above, so another value means the caller passed
      // something that is not a storage class.
      AssertionFailed(OSTRIX_UNIT, __LINE__);
  }
}

// ---------------------------------------------------------------------------
// TLiteMapRules

TConverterManager* TLiteMapRulesClass::GetConverterManager() const { return LiteConverterManager; }

// ---------------------------------------------------------------------------
// TLiteDataConverters

namespace {

// Writes a date-time in its converter form (day number * 86400000 + ms).
TConvertStatus WriteDateTime(TConvertInfo& info, TDateTime value) {
  WriteUnaligned<double>(info.Dest, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  return csSuccess;
}

// Reads a date-time in its converter form. A value that is no date-time
// returns csInvalidDateTimeValue, with 1899-12-30 in value.
TConvertStatus ReadDateTime(const TConvertInfo& info, TDateTime& value) {
  valueconv::DayPair pair;
  const TConvertStatus status =
      valueconv::SplitDateTime(std::trunc(ReadUnaligned<double>(info.Source)), pair);
  value = status == csSuccess ? valueconv::TDateTimeOfPair(pair) : 0;
  return status;
}

// Unix seconds of a date-time into an integer destination; a count outside
// the destination's range returns csValueOutOfRange and, with
// IgnoreConvertErrors, writes the nearer bound.
template <class T>
TConvertStatus WriteUnixSeconds(TConvertInfo& info) {
  TDateTime value;
  TConvertStatus status = ReadDateTime(info, value);
  // Without IgnoreConvertErrors a bad source leaves the destination untouched. With it the work
  // goes on from 1899-12-30, which is -2209161600 seconds: an int64_t destination gets that
  // number, an int32_t one is clamped to -2147483648.
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  int64_t seconds = DateTimeToUnix(value);
  // For int32_t the last moment that fits is 2038-01-19 03:14:07 UTC, 2147483647; one second more
  // is out of range. For int64_t the test cannot be true.
  if (seconds < std::numeric_limits<T>::min() || seconds > std::numeric_limits<T>::max()) {
    if (!info.IgnoreConvertErrors) return csValueOutOfRange;
    seconds = std::clamp<int64_t>(seconds, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    // An earlier csInvalidDateTimeValue is kept, so the caller learns the first cause and not the
    // clamping that followed from it.
    if (status == csSuccess) status = csValueOutOfRange;
  }
  WriteUnaligned<T>(info.Dest, static_cast<T>(seconds));
  return status;
}

// A Unix time in seconds into a date-time; a count beyond the years 1..9999
// returns csInvalidDateTimeValue and, with IgnoreConvertErrors, writes
// 1899-12-30.
TConvertStatus WriteUnixDateTime(TConvertInfo& info, int64_t seconds) {
  TDateTime value;
  if (TryUnixToDateTime(seconds, value)) return WriteDateTime(info, value);
  // The fallback date is written but the error is still returned, so a caller that ignores errors
  // can tell the value was replaced.
  if (info.IgnoreConvertErrors) WriteDateTime(info, 0);
  return csInvalidDateTimeValue;
}

}  // namespace

TConvertStatus TLiteDataConverters::IntegerToDateTime(TConvertInfo& info) {
  // The 32-bit count widens to int64_t and shares the path of Int64ToDateTime: 86400 gives
  // 1970-01-02 00:00.
  return WriteUnixDateTime(info, ReadUnaligned<int32_t>(info.Source));
}

TConvertStatus TLiteDataConverters::DateTimeToInteger(TConvertInfo& info) { return WriteUnixSeconds<int32_t>(info); }

TConvertStatus TLiteDataConverters::Int64ToDateTime(TConvertInfo& info) {
  return WriteUnixDateTime(info, ReadUnaligned<int64_t>(info.Source));
}

TConvertStatus TLiteDataConverters::DateTimeToInt64(TConvertInfo& info) { return WriteUnixSeconds<int64_t>(info); }

TConvertStatus TLiteDataConverters::FloatToDateTime(TConvertInfo& info) {
  // Julian days begin at noon, so midnight falls on a half: 2440587.5 is 1970-01-01 00:00.
  return WriteDateTime(info, JulianDateToDateTime(ReadUnaligned<double>(info.Source)));
}

TConvertStatus TLiteDataConverters::DateTimeToFloat(TConvertInfo& info) {
  TDateTime value;
  const TConvertStatus status = ReadDateTime(info, value);
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  // When errors are ignored, an invalid source arrives here as 1899-12-30 and 2415018.5 is
  // written, with the error status still returned.
  WriteUnaligned<double>(info.Dest, DateTimeToJulianDate(value));
  return status;
}

// ---------------------------------------------------------------------------
// Start-up

void LiteDataTypeMapVirtualInitialize() {
  OSTRIX_ASSERT(DBTypeInfos);  // the converter unit starts first
  static constexpr TDBTypeName kNames[] = {
      {sdtInteger, "Integer", false, false},
      {sdtReal, "Real", false, false},
      {sdtText, "Text", false, false},
      {sdtBlob, "BLOB", false, false},
      {sdtNull, "Unknown", false, false},
      {sdtBit, "Bit", false, false},
      {sdtTinyInt, "TinyInt", false, false},
      {sdtSmallInt, "SmallInt", false, false},
      {sdtInt2, "Int2", false, false},
      {sdtInt, "Int", false, false},
      {sdtMediumInt, "MediumInt", false, false},
      {sdtBigInt, "BigInt", false, false},
      {sdtUnsignedBigInt, "Unsigned BigInt", false, false},
      {sdtInt8, "Int8", false, false},
      {sdtInt64, "Int64", false, false},
      {sdtChar, "Char", true, false},
      {sdtVarChar, "VarChar", true, false},
      {sdtClob, "CLOB", false, false},
      {sdtFloat, "Float", false, false},
      {sdtDouble, "Double", false, false},
      {sdtNumeric, "Numeric", true, true},
      {sdtDecimal, "Decimal", true, true},
      {sdtNumber, "Number", true, true},
      {sdtMoney, "Money", false, false},
      {sdtBool, "Bool", false, false},
      {sdtBinary, "Binary", true, false},
      {sdtVarBinary, "VarBinary", true, false},
      {sdtDate, "Date", false, false},
      {sdtTime, "Time", false, false},
      {sdtDateTime, "DateTime", false, false},
      {sdtTimeStamp, "Timestamp", false, false},
      {sdtTimeStampTZ, "Timestamp with time zone", false, false},
      {sdtGuid, "GUID", false, false},
  };
  DBTypeInfos->Add(kNames);
  // A repeated call keeps the registry that exists. release() hands ownership to the raw global
  // pointer, so only LiteDataTypeMapVirtualFinalize frees it.
  if (!LiteConverterManager) LiteConverterManager = CreateObject<TLiteConverterManager>().release();
}

void LiteDataTypeMapVirtualFinalize() {
  ObjectDeleter()(LiteConverterManager);
  // Clearing the pointer keeps GetConverterManager from returning a freed object and lets a later
  // initialization build a new registry.
  LiteConverterManager = nullptr;
}

}  // namespace ostrix
