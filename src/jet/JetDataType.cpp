#include "jet/JetDataType.h"

#include <algorithm>
#include <array>

#include "jet/JetErrors.h"
#include "jet/JetFormat.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

namespace {

constexpr int32_t kMaxLong = 1073741823;  // 2^30 - 1

// Framework data type codes are given by number with their names.
constexpr std::array<TJetTypeDesc, 22> kTypeDescs = {{
    {0, 0, "Null", 0 /*dtUnknown*/, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {1, 16, "Yes/No", 26 /*dtBoolean*/, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {2, -6, "Byte", 11 /*dtByte*/, 1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {3, 5, "Integer", 8 /*dtSmallInt*/, 2, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {4, 4, "Long Integer", 9 /*dtInteger*/, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {5, 3, "Currency", 18 /*dtCurrency*/, 8, false, false, 0, 0, 0, false, 4, 4, 4, 19, 19, 19, 1},
    {6, 6, "Single", 15 /*dtSingle*/, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {7, 8, "Double", 16 /*dtFloat*/, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {8, 93, "Date/Time", 23 /*dtDateTime*/, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {9, -2, "Binary", 28 /*dtVarBytes*/, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {10, 12, "Short Text", 1 /*dtString*/, -1, true, false, 0, 0, 255, false, 0, 0, 0, 0, 0, 0, -1},
    {11, -4, "OLE Object", 31 /*dtBlob*/, -1, true, true, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, 1},
    {12, -1, "Long Text", 32 /*dtMemo*/, -1, true, true, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, -1},
    {13, 0, "Unknown", 28 /*dtVarBytes*/, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {15, 0, "Replication ID", 39 /*dtGuid*/, 16, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {16, 2, "Decimal", 20 /*dtFmtBCD*/, 17, true, false, 17, 17, 17, true, 0, 0, 28, 1, 18, 28, 1},
    {17, 0, "Unknown", 27 /*dtBytes*/, 3992, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {18, 0, "Complex", 13 /*dtLongWord*/, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {19, -5, "Large Number", 10 /*dtInt64*/, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {20, 0, "Date/Time Extended", 24 /*dtTimeStamp*/, 42, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 1},
    {254, 0, "Unsupported Fixed", 0 /*dtUnknown*/, -1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {255, 0, "Unsupported", 31 /*dtBlob*/, -1, true, false, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, 1},
}};

}  // namespace

const std::span<const TJetTypeDesc> TJetTypeDescs{kTypeDescs};

const TJetTypeDesc* TJetDataType::FindTypeDesc(uint8_t code) {
  for (const TJetTypeDesc& d : kTypeDescs)
    if (d.Code == code) return &d;
  return nullptr;
}

TJetDataType::TJetDataType(uint8_t code, const TJetFormat& format) : Code(code) {
  const TJetTypeDesc* desc = FindTypeDesc(code);
  if (!desc) throw EJetError("Unrecognized data type %d", {code});
  Desc = *desc;
  if (code == jdtShortText) {
    Desc.DefaultSize = format.MaxTextLength;
    Desc.MaxSize = format.MaxTextLength;
    Desc.UnitSize = format.TextUnitSize;
  } else if (code == jdtLongText) {
    Desc.UnitSize = format.TextUnitSize;
  }
}

int32_t TJetDataType::GetFixedSize(int32_t columnLength) const {
  if (Desc.FixedSize >= 0) return columnLength < 0 ? Desc.FixedSize : std::max(Desc.FixedSize, columnLength);
  if (columnLength < 0) throw EJetError("Unexpected fixed length %d", {columnLength});
  return columnLength;
}

int32_t TJetDataType::ToUnitLength(int32_t byteLength, const TJetFormat& format) const {
  if (IsText()) return format.TextCharSize > 0 ? byteLength / format.TextCharSize : byteLength;
  if (Desc.UnitSize > 0) return byteLength / Desc.UnitSize;
  return byteLength;
}

bool TJetDataType::IsCompatible(uint8_t otherCode) const {
  switch (Code) {
    case jdtNull:
    case jdtYesNo: return false;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 16: case 18: case 19:
      return IsNumeric(otherCode);
    case jdtShortText:
    case jdtLongText: return IsTextual(otherCode);
    default: return IsBinary(otherCode);
  }
}

bool TJetDataType::IsFractional(uint8_t code) { return code == 5 || code == 6 || code == 7 || code == 16; }

bool TJetDataType::IsNumeric(uint8_t code) {
  return code == 2 || code == 3 || code == 4 || code == 19 || IsFractional(code);
}

bool TJetDataType::IsTextual(uint8_t code) { return code == 10 || code == 12; }

bool TJetDataType::IsBinary(uint8_t code) {
  switch (code) {
    case 9: case 11: case 13: case 15: case 17: case 20: case 254: case 255: return true;
    default: return false;
  }
}

uint8_t TJetDataType::VirtualValueTypeToJetType(uint8_t kind) {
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

uint8_t TJetDataType::VirtualTypeToJetType(uint16_t vt) {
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
  if (vt >= vdtDate && vt <= vdtTimeStampOffset) return jdtDateTime;
  if (vt >= vdtBytes && vt <= vdtBlob) return jdtOLEObject;
  return jdtNull;
}

}  // namespace ostrix
