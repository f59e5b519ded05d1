// Access names of the virtual type codes and the Access-to-virtual code map.
#include "provider/JetVirtualDataTypeMap.h"

#include "platform/Exceptions.h"
#include "provider/AccessDataTypeMap.h"

#define OSTRIX_UNIT "JetVirtualDataTypeMap"

namespace ostrix {

TDBTypeInfos* JetDBTypeInfos = nullptr;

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
  if (JetDBTypeInfos) return;
  JetDBTypeInfos = new TDBTypeInfos();
  RegisterJetTypeNames();
}

void JetVirtualDataTypeMapFinalize() {
  delete JetDBTypeInfos;
  JetDBTypeInfos = nullptr;
}

}  // namespace ostrix
