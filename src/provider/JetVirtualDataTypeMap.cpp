// Access names of the virtual type codes and the maps between Access, file
// and virtual type codes.
#include "provider/JetVirtualDataTypeMap.h"

#include "jet/JetDataType.h"
#include "platform/Exceptions.h"
#include "sqlengine/CRVirtualData.h"
#include "provider/AccessDataTypeMap.h"

// Translates column type codes between three sets: Access types, virtual table types and Jet file
// types, and keeps a shared table that gives virtual types their Access names. The mappings are
// stateless switches and range tests, usable without the table. The table lives behind one global
// pointer, which is null until the initialize function runs and again after the finalize function.
#define OSTRIX_UNIT "JetVirtualDataTypeMap"

namespace ostrix {

TDBTypeInfos* JetDBTypeInfos = nullptr;

// Throws for an Access type without a case, unlike the two file-type mappings below, which answer
// jdtNull instead.
uint16_t TJetVirtualMapRules::AccessTypeToVirtualType(uint16_t accessType) {
  switch (accessType) {
    case accShortText:
      return vdtString;
    case accLongText:
      return vdtMemo;
    case accInteger:
      return vdtSmallInt;
    case accByte:
      return vdtByte;
    case accLongInteger:
      return vdtInteger;
    case accDouble:
      return vdtFloat;
    case accSingle:
      return vdtSingle;
    case accDecimal:
      return vdtNumeric;
    case accDateTime:
      return vdtDateTime;
    case accYesNo:
      return vdtBoolean;
    case accOLEObject:
      return vdtBlob;
    default:
      throw Exception("Unsupported data type");
  }
}

// Needs the table to be allocated already, hence the assertion.
void RegisterJetTypeNames() {
  OSTRIX_ASSERT(JetDBTypeInfos);
  static constexpr TDBTypeName kNames[] = {
      {vdtBoolean, "Yes/No", false, false},
      {vdtByte, "Byte", false, false},
      {vdtSmallInt, "Integer", false, false},
      {vdtInteger, "Long Integer", false, false},
      {vdtInt64, "Large Number", false, false},
      {vdtSingle, "Single", false, false},
      {vdtFloat, "Double", false, false},
      {vdtCurrency, "Currency", false, false},
      {vdtNumeric, "Decimal", true, true},
      {vdtFmtBCD, "Number", true, true},
      {vdtString, "Short Text", true, false},
      {vdtMemo, "Long Text", false, false},
      {vdtDateTime, "Date/Time", false, false},
      {vdtTimeStamp, "Date/Time Extended", false, false},
      {vdtBlob, "OLE Object", false, false},
  };
  JetDBTypeInfos->Add(kNames);
}

void JetVirtualDataTypeMapInitialize() {
  // A repeated call keeps the existing table, so names are not registered twice.
  if (JetDBTypeInfos) return;
  JetDBTypeInfos = new TDBTypeInfos();
  RegisterJetTypeNames();
}

void JetVirtualDataTypeMapFinalize() {
  delete JetDBTypeInfos;
  // Clearing the pointer makes a second finalize a harmless delete of null and lets a later
  // initialize build a new table.
  JetDBTypeInfos = nullptr;
}

uint8_t TJetVirtualMapRules::VirtualValueTypeToJetType(uint8_t kind) {
  switch (kind) {
    case vvkInteger: return jdtLongInteger;
    case vvkFloat: return jdtDouble;
    case vvkText:
    case vvkAnsiText:
    case vvkWideText: return jdtShortText;
    case vvkBlob: return jdtOLEObject;
    default: return jdtNull;
  }
}

// Mixes inclusive ranges with single cases, so the result depends on the numeric order of the vdt
// constants. For example, accDecimal maps to vdtNumeric above, which becomes jdtDecimal here.
uint8_t TJetVirtualMapRules::VirtualTypeToJetType(uint16_t vt) {
  if (vt >= vdtString && vt <= vdtWideChar) return jdtShortText;
  switch (vt) {
    case vdtTinyInt: case vdtByte: return jdtByte;
    case vdtSmallInt: case vdtWord: return jdtInteger;
    case vdtInteger: case vdtLongWord: return jdtLongInteger;
    case vdtInt64: case vdtUInt64: return jdtLargeNumber;
    case vdtSingle: return jdtSingle;
    case vdtFloat: case vdtExtended: return jdtDouble;
    case vdtCurrency: return jdtCurrency;
    case vdtNumeric: case vdtBCD: case vdtFmtBCD: return jdtDecimal;
    case vdtBoolean: return jdtYesNo;
    case vdtMemo: case vdtWideMemo: return jdtLongText;
    default: break;
  }
  // Reached only by codes the switch did not match, so an explicit case wins over these ranges.
  if (vt >= vdtDate && vt <= vdtTimeStampOffset) return jdtDateTime;
  if (vt >= vdtBytes && vt <= vdtBlob) return jdtOLEObject;
  return jdtNull;
}

}  // namespace ostrix
