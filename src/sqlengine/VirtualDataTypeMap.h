// The virtual type map. Virtual database type codes: the type space of the
// virtual tables' declarations, of the virtual record set's result columns
// and of the Python type objects; their display names, the codes of declared
// type names and storage classes, the data type of each code, and the fetch
// rules of the virtual converter registry.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlengine/SQLiteDataTypeMap.h"

namespace ostrix {

constexpr uint16_t vdtUnknown = 5000;
constexpr uint16_t vdtString = 5001;
constexpr uint16_t vdtExtString = 5002;
constexpr uint16_t vdtWideString = 5003;
constexpr uint16_t vdtExtWideString = 5004;
constexpr uint16_t vdtChar = 5005;
constexpr uint16_t vdtWideChar = 5006;
constexpr uint16_t vdtTinyInt = 5007;
constexpr uint16_t vdtByte = 5008;
constexpr uint16_t vdtSmallInt = 5009;
constexpr uint16_t vdtInteger = 5010;
constexpr uint16_t vdtWord = 5011;
constexpr uint16_t vdtLongWord = 5012;
constexpr uint16_t vdtInt64 = 5013;
constexpr uint16_t vdtUInt64 = 5014;
constexpr uint16_t vdtSingle = 5015;
constexpr uint16_t vdtFloat = 5016;
constexpr uint16_t vdtExtended = 5017;
constexpr uint16_t vdtCurrency = 5018;
constexpr uint16_t vdtNumeric = 5019;
constexpr uint16_t vdtBCD = 5020;
constexpr uint16_t vdtFmtBCD = 5021;
constexpr uint16_t vdtDate = 5022;
constexpr uint16_t vdtTime = 5023;
constexpr uint16_t vdtDateTime = 5024;
constexpr uint16_t vdtTimeStamp = 5025;
constexpr uint16_t vdtTimeStampOffset = 5026;
constexpr uint16_t vdtBoolean = 5027;
constexpr uint16_t vdtBytes = 5028;
constexpr uint16_t vdtVarBytes = 5029;
constexpr uint16_t vdtExtVarBytes = 5030;
constexpr uint16_t vdtBlob = 5031;
constexpr uint16_t vdtMemo = 5032;
constexpr uint16_t vdtWideMemo = 5033;
constexpr uint16_t vdtObject = 5034;
constexpr uint16_t vdtArray = 5035;
constexpr uint16_t vdtTable = 5036;
constexpr uint16_t vdtGuid = 5037;
constexpr uint16_t vdtCursor = 5038;
constexpr uint16_t vdtXML = 5039;
constexpr uint16_t vdtNull = 5040;

// The converter registry of the virtual codes.
class TVirtualConverterManager : public TLiteConverterManager {
public:
  OSTRIX_CLASS(TVirtualConverterManager, TLiteConverterManager, TClassDesc)

  // The SQLite registry's registrations, then 265 fetch rules of its own.
  TVirtualConverterManager();

  uint16_t GetDBProvider() const override { return vdtUnknown; }
  // The code of a declared type name as virtual-table declarations write it
  // (compared exactly); vdtUnknown for any other name.
  uint16_t GetDBTypeByName(std::string_view typeName, bool integerAsInt64) const override;
  // vdtInt64, vdtFloat, vdtString, vdtBlob or vdtNull by storage class.
  uint16_t GetDBTypeBySQLiteType(int storageClass, bool integerAsInt64) const override;

  // The framework data type of a code (0 for vdtUnknown, vdtNumeric, vdtNull
  // and codes outside the map) and the code of a data type (vdtUnknown for a
  // type without one).
  static uint16_t GetDataType(uint16_t dbType);
  static uint16_t GetDBType(uint16_t dataType);
};

// Mapping rules of the virtual engine: the global TVirtualConverterManager.
class TVirtualMapRules;
class TVirtualMapRulesClass : public TClassImpl<TVirtualMapRules, TCRMapRulesClass> {
public:
  using TClassImpl::TClassImpl;
  TConverterManager* GetConverterManager() const override;
};

class TVirtualMapRules : public TCRMapRules {
public:
  OSTRIX_CLASS(TVirtualMapRules, TCRMapRules, TVirtualMapRulesClass)
};

// The global registry, created by VirtualDataTypeMapInitialize (which first
// registers the display names of the codes in DBTypeInfos) and freed by
// VirtualDataTypeMapFinalize.
extern TVirtualConverterManager* VirtualConverterManager;
void VirtualDataTypeMapInitialize();
void VirtualDataTypeMapFinalize();

}  // namespace ostrix
