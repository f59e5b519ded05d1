/*
 * Holds a fixed table describing the column types by code and answers questions about one column's
 * type from it. Constructing a type looks up its row, copies it and adjusts the text sizes to the
 * file format; the size and unit calculations then read that copy. The compatibility check works
 * from codes alone, through the static class tests for numeric, textual and binary types.
 */
#include "jet/JetDataType.h"

#include <algorithm>
#include <array>

#include "base/MemData.h"
#include "jet/JetErrors.h"
#include "jet/JetFormat.h"

namespace ostrix {

namespace {

constexpr int32_t kMaxLong = 1073741823;  // 2^30 - 1

// Fields follow the order of TJetTypeDesc. A FixedSize of -1 means the type has no size of its
// own, and the UnitSize of -1 in the two text rows is a placeholder the constructor replaces from
// the format.
constexpr std::array<TJetTypeDesc, 22> kTypeDescs = {{
    {jdtNull, 0, "Null", dtUnknown, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtYesNo, 16, "Yes/No", dtBoolean, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtByte, -6, "Byte", dtByte, 1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtInteger, 5, "Integer", dtSmallInt, 2, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtLongInteger, 4, "Long Integer", dtInteger, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtCurrency, 3, "Currency", dtCurrency, 8, false, false, 0, 0, 0, false, 4, 4, 4, 19, 19, 19, 1},
    {jdtSingle, 6, "Single", dtSingle, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtDouble, 8, "Double", dtFloat, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtDateTime, 93, "Date/Time", dtDateTime, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtBinary, -2, "Binary", dtVarBytes, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {jdtShortText, 12, "Short Text", dtString, -1, true, false, 0, 0, 255, false, 0, 0, 0, 0, 0, 0, -1},
    {jdtOLEObject, -4, "OLE Object", dtBlob, -1, true, true, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, 1},
    {jdtLongText, -1, "Long Text", dtMemo, -1, true, true, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, -1},
    {jdtUnknown13, 0, "Unknown", dtVarBytes, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {jdtReplicationID, 0, "Replication ID", dtGuid, 16, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtDecimal, 2, "Decimal", dtFmtBCD, 17, true, false, 17, 17, 17, true, 0, 0, 28, 1, 18, 28, 1},
    {jdtUnknown17, 0, "Unknown", dtBytes, 3992, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtComplex, 0, "Complex", dtLongWord, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtLargeNumber, -5, "Large Number", dtInt64, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtDateTimeExtended, 0, "Date/Time Extended", dtTimeStamp, 42, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 1},
    {jdtUnsupportedFixed, 0, "Unsupported Fixed", dtUnknown, -1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {jdtUnsupported, 0, "Unsupported", dtBlob, -1, true, false, 0, 0, kMaxLong, false, 0, 0, 0, 0, 0, 0, 1},
}};

}  // namespace

const std::span<const TJetTypeDesc> TJetTypeDescs{kTypeDescs};

// Returns a pointer into the static table, so it stays valid and must not be freed; a code without
// a row, such as 14, gives null.
const TJetTypeDesc* TJetDataType::FindTypeDesc(uint8_t code) {
  for (const TJetTypeDesc& d : kTypeDescs)
    if (d.Code == code) return &d;
  return nullptr;
}

TJetDataType::TJetDataType(uint8_t code, const TJetFormat& format) : Code(code) {
  const TJetTypeDesc* desc = FindTypeDesc(code);
  if (!desc) throw EJetDamage("Unrecognized data type %d", {code});
  // The row is copied because the table is constant and shared by every column, while text sizes
  // depend on the format of the file.
  Desc = *desc;
  if (code == jdtShortText) {
    Desc.DefaultSize = format.MaxTextLength;
    Desc.MaxSize = format.MaxTextLength;
    Desc.UnitSize = format.TextUnitSize;
  } else if (code == jdtLongText) {
    // Long Text takes only the unit size from the format and keeps the table's maximum length.
    Desc.UnitSize = format.TextUnitSize;
  }
}

// A given length can widen a fixed size but not shrink it: for Long Integer (4), -1 and 2 both
// give 4, and 10 gives 10. Binary has FixedSize -1, so 50 gives 50 and -1 raises.
int32_t TJetDataType::GetFixedSize(int32_t columnLength) const {
  if (Desc.FixedSize >= 0) return columnLength < 0 ? Desc.FixedSize : std::max(Desc.FixedSize, columnLength);
  if (columnLength < 0) throw EJetError("Unexpected fixed length %d", {columnLength});
  return columnLength;
}

int32_t TJetDataType::ToUnitLength(int32_t byteLength, const TJetFormat& format) const {
  // Text is divided by the format's character size, not by UnitSize, and a partial character is
  // dropped: 7 bytes at 2 per character give 3. The test for zero avoids a division by zero.
  if (IsText()) return format.TextCharSize > 0 ? byteLength / format.TextCharSize : byteLength;
  if (Desc.UnitSize > 0) return byteLength / Desc.UnitSize;
  return byteLength;
}

bool TJetDataType::IsCompatible(uint8_t otherCode) const {
  switch (Code) {
    case jdtNull:
    case jdtYesNo: return false;
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble:
    case jdtDateTime: case jdtDecimal: case jdtComplex: case jdtLargeNumber:
      return IsNumeric(otherCode);
    case jdtShortText:
    case jdtLongText: return IsTextual(otherCode);
    // For a type built by the constructor, the codes left here are exactly the eight that IsBinary
    // accepts, so a new type code needs a place in both switches.
    default: return IsBinary(otherCode);
  }
}

bool TJetDataType::IsFractional(uint8_t code) {
  return code == jdtCurrency || code == jdtSingle || code == jdtDouble || code == jdtDecimal;
}

bool TJetDataType::IsNumeric(uint8_t code) {
  // Fractional codes count as numeric through IsFractional, so a code added there also changes
  // what IsCompatible accepts.
  return code == jdtByte || code == jdtInteger || code == jdtLongInteger || code == jdtLargeNumber ||
         IsFractional(code);
}

bool TJetDataType::IsTextual(uint8_t code) { return code == jdtShortText || code == jdtLongText; }

bool TJetDataType::IsBinary(uint8_t code) {
  switch (code) {
    case jdtBinary: case jdtOLEObject: case jdtUnknown13: case jdtReplicationID: case jdtUnknown17:
    case jdtDateTimeExtended: case jdtUnsupportedFixed: case jdtUnsupported:
      return true;
    default: return false;
  }
}

}  // namespace ostrix
