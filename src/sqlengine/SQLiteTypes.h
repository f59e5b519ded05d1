// The SQLite connection's conversion object (SQLiteTypes.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CRDeclarations.h"

namespace ostrix {

class TSQLiteConnection;

class TSQLiteTypes;
class TSQLiteTypesClass : public TClassOf<TSQLiteTypes, TSQLiteConnection*> {
public:
  using TClassOf::TClassOf;
};

// The per-connection conversion object: framework values as the texts, bytes
// and storage classes SQLite receives.
class TSQLiteTypes : public TObject {
public:
  OSTRIX_CLASS(TSQLiteTypes, TObject, TClassImpl<TSQLiteTypes, TSQLiteTypesClass>)

  explicit TSQLiteTypes(TSQLiteConnection* connection) : Connection(connection) {}

  // The text SQLite receives for a value: a TBlob's contents (UTF-16 or
  // 8-bit by the connection's prUseUnicode), any other value as text, then
  // encoded for SQLite by the connection. "Cannot convert type" for an
  // object that is not a TBlob.
  virtual std::string VariantToText(const Variant& value);
  // Whether VariantToText gives value (an 8-bit text) exactly as it is.
  bool PassesTextUnchanged(const Variant& value) const;

  // Storage class of a data type (1 integer, 2 float, 3 text, 4 blob) and
  // whether the text is a date or time.
  static uint16_t GetStorageClass(uint16_t dataType, bool& isDateTime);
  // Data type of a Variant type (0 for strings and every type without one).
  static uint16_t GetVariantDataType(TVarType varType);
  // Text of a date or time value: "yyyy-mm-dd", "hh:nn:ss" or both, with
  // the fraction of the second in fractionDigits digits (500 ms is ".5" at
  // any count); time stamps with three digits, offsets after a blank.
  static std::string DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value);
  // Bytes of a binary value: a byte array's elements, a TBlob's contents,
  // else the value's text as UTF-8.
  static std::vector<uint8_t> VariantToBytes(const Variant& value);

  TSQLiteConnection* Connection;
};

}  // namespace ostrix
