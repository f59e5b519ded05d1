// The SQLite type map: the SQLite-side database type codes with their display
// names, the codes of declared type names and storage classes, the fetch
// rules of the SQLite converter registry, and the converters between numbers
// and date-times that SQLite's date conventions need (Unix seconds, Julian
// days).
#pragma once

#include <cstdint>
#include <string_view>

#include "convert/CRDataTypeMap.h"

namespace ostrix {

constexpr uint16_t sdtInteger = 601;
constexpr uint16_t sdtReal = 602;
constexpr uint16_t sdtText = 603;
constexpr uint16_t sdtBlob = 604;
constexpr uint16_t sdtNull = 605;
constexpr uint16_t sdtTinyInt = 606;
constexpr uint16_t sdtInt2 = 607;
constexpr uint16_t sdtSmallInt = 608;
constexpr uint16_t sdtInt = 609;
constexpr uint16_t sdtMediumInt = 610;
constexpr uint16_t sdtBigInt = 611;
constexpr uint16_t sdtUnsignedBigInt = 612;
constexpr uint16_t sdtInt8 = 613;
constexpr uint16_t sdtInt64 = 614;
constexpr uint16_t sdtChar = 615;
constexpr uint16_t sdtVarChar = 616;
constexpr uint16_t sdtClob = 617;
constexpr uint16_t sdtFloat = 618;
constexpr uint16_t sdtDouble = 619;
constexpr uint16_t sdtNumeric = 620;
constexpr uint16_t sdtDecimal = 621;
constexpr uint16_t sdtNumber = 622;
constexpr uint16_t sdtMoney = 623;
constexpr uint16_t sdtBool = 624;
constexpr uint16_t sdtBinary = 625;
constexpr uint16_t sdtVarBinary = 626;
constexpr uint16_t sdtDate = 627;
constexpr uint16_t sdtTime = 628;
constexpr uint16_t sdtDateTime = 629;
constexpr uint16_t sdtTimeStamp = 630;
constexpr uint16_t sdtBit = 631;
constexpr uint16_t sdtTimeStampTZ = 632;
constexpr uint16_t sdtGuid = 633;

// The converter registry of the SQLite provider; base of the virtual engine's.
class TLiteConverterManager : public TConverterManager {
public:
  OSTRIX_CLASS(TLiteConverterManager, TConverterManager, TClassDesc)

  // The built-in converters, 333 fetch rules and the three date-time pairs.
  TLiteConverterManager();

  uint16_t GetDBProvider() const override { return 600; }
  // The code of a declared type name, given upper-cased and without its size
  // part; integerAsInt64 makes INTEGER a 64-bit code.
  virtual uint16_t GetDBTypeByName(std::string_view typeName, bool integerAsInt64) const;
  // The code of a value's SQLite storage class (SQLITE_INTEGER .. SQLITE_NULL).
  virtual uint16_t GetDBTypeBySQLiteType(int storageClass, bool integerAsInt64) const;

protected:
  // Rule groups the SQLite and the virtual registries share. Each rule
  // fetches a column of dbType mapped to a destination as the fetch type.
  // Destinations fetched as themselves.
  void AddSelfRules(uint16_t dbType, std::initializer_list<uint16_t> destinations);
  // Destinations fetched as one type.
  void AddRulesFetchedAs(uint16_t dbType, std::initializer_list<uint16_t> destinations, uint16_t fetchType);
  // Text of up to 65535 characters fetched as dtString or dtWideString, longer
  // text as dtMemo or dtWideMemo.
  void AddTextRules(uint16_t dbType, std::initializer_list<uint16_t> ansiDestinations,
                    std::initializer_list<uint16_t> wideDestinations);
  // An integer code whose values fit naturalType (dtTinyInt .. dtInt64): the
  // eight integer destinations (as the wider of the two), dtCurrency (as
  // dtFloat), text, memos and blobs (14 rules).
  void AddIntegerRules(uint16_t dbType, uint16_t naturalType);
  // A decimal code by precision and scale (28 rules; 30 with text).
  void AddNumericRules(uint16_t dbType, bool withText);
  // A column of NULL values (24 rules).
  void AddNullRules(uint16_t dbType);
};

// Mapping rules of the SQLite provider: the global TLiteConverterManager.
class TLiteMapRules;
class TLiteMapRulesClass : public TClassImpl<TLiteMapRules, TCRMapRulesClass> {
public:
  using TClassImpl::TClassImpl;
  TConverterManager* GetConverterManager() const override;
};

class TLiteMapRules : public TCRMapRules {
public:
  OSTRIX_CLASS(TLiteMapRules, TCRMapRules, TLiteMapRulesClass)
};

// Converters between the integer and real forms of SQLite dates and the
// dtDateTime form: integers are Unix seconds taken as UTC, reals Julian days.
class TLiteDataConverters : public TDataConverters {
public:
  static TConvertStatus IntegerToDateTime(TConvertInfo& info);
  static TConvertStatus DateTimeToInteger(TConvertInfo& info);
  static TConvertStatus Int64ToDateTime(TConvertInfo& info);
  static TConvertStatus DateTimeToInt64(TConvertInfo& info);
  static TConvertStatus FloatToDateTime(TConvertInfo& info);
  static TConvertStatus DateTimeToFloat(TConvertInfo& info);
};

// The global registry, created by LiteDataTypeMapVirtualInitialize (which
// first registers the display names of the codes in DBTypeInfos) and freed by
// LiteDataTypeMapVirtualFinalize.
extern TLiteConverterManager* LiteConverterManager;
void LiteDataTypeMapVirtualInitialize();
void LiteDataTypeMapVirtualFinalize();

}  // namespace ostrix
