// The column data types of the file format and one column's type.
#pragma once

#include <cstdint>
#include <span>

namespace ostrix {

class TJetFormat;

// Type codes stored in a column definition.
enum TJetDataTypeCode : uint8_t {
  jdtNull = 0,
  jdtYesNo = 1,
  jdtByte = 2,
  jdtInteger = 3,
  jdtLongInteger = 4,
  jdtCurrency = 5,
  jdtSingle = 6,
  jdtDouble = 7,
  jdtDateTime = 8,
  jdtBinary = 9,
  jdtShortText = 10,
  jdtOLEObject = 11,
  jdtLongText = 12,
  jdtUnknown13 = 13,
  jdtReplicationID = 15,
  jdtDecimal = 16,
  jdtUnknown17 = 17,
  jdtComplex = 18,
  jdtLargeNumber = 19,
  jdtDateTimeExtended = 20,
  jdtUnsupportedFixed = 254,
  jdtUnsupported = 255,
};

struct TJetTypeDesc {
  uint8_t Code;
  int32_t SqlType;
  const char* Name;
  int32_t DataType;  // framework data type code
  int32_t FixedSize;
  bool IsVariable;
  bool IsLongValue;
  int32_t MinSize, DefaultSize, MaxSize;
  bool HasScalePrecision;
  int32_t MinScale, DefaultScale, MaxScale;
  int32_t MinPrecision, DefaultPrecision, MaxPrecision;
  int32_t UnitSize;
};

extern const std::span<const TJetTypeDesc> TJetTypeDescs;

class TJetDataType {
public:
  // Raises EJetError "Unrecognized data type %d" for a code without a row.
  TJetDataType(uint8_t code, const TJetFormat& format);

  uint8_t Code;
  TJetTypeDesc Desc;

  bool IsText() const { return Code == jdtShortText || Code == jdtLongText; }
  // ColumnLength -1: none given.
  int32_t GetFixedSize(int32_t columnLength) const;
  int32_t ToUnitLength(int32_t byteLength, const TJetFormat& format) const;
  bool IsCompatible(uint8_t otherCode) const;

  static const TJetTypeDesc* FindTypeDesc(uint8_t code);
  static bool IsFractional(uint8_t code);
  static bool IsNumeric(uint8_t code);
  static bool IsTextual(uint8_t code);
  static bool IsBinary(uint8_t code);
};

}  // namespace ostrix
