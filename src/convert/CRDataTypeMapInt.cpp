// Converters from the eight integer types to the other numbers, Boolean,
// text, large objects, bytes and Variant.
#include "convert/CRDataTypeMapValue.h"

#include "platform/NumText.h"

namespace ostrix {

using namespace valueconv;

namespace {

// Largest value whose dtBCD form (times 10000) fits 64 bits, and that form.
constexpr int64_t kBcdLimit = 922337203685477;
constexpr int64_t kBcdLimitScaled = kBcdLimit * 10000;  // 9223372036854770000

template <class S>
std::string IntText(S value) {
  if constexpr (std::is_signed_v<S>)
    return IntToStr(static_cast<int64_t>(value));
  else
    return UIntToStr(static_cast<uint64_t>(value));
}

template <class S, class D>
TConvertStatus IntToInt(TConvertInfo& info) {
  const S value = ReadUnaligned<S>(info.Source);
  D result;
  TConvertStatus status = csSuccess;
  if constexpr (std::is_same_v<S, uint64_t>) {
    // An unsigned 64-bit value of 2^63 or more clamps to 0 for every destination.
    if (value >= (uint64_t{1} << 63)) {
      result = 0;
      status = csValueOutOfRange;
    } else if (std::cmp_greater(value, IntLimits<D>::Max)) {
      result = IntLimits<D>::Max;
      status = csValueOutOfRange;
    } else {
      result = static_cast<D>(value);
    }
  } else if (std::cmp_less(value, IntLimits<D>::Min)) {
    result = IntLimits<D>::Min;
    status = csValueOutOfRange;
  } else if (std::cmp_greater(value, IntLimits<D>::Max)) {
    result = IntLimits<D>::Max;
    status = csValueOutOfRange;
  } else {
    result = static_cast<D>(value);
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  WriteUnaligned(info.Dest, result);
  return status;
}

template <class S, class D>
TConvertStatus IntToFloating(TConvertInfo& info) {
  WriteUnaligned(info.Dest, static_cast<D>(ReadUnaligned<S>(info.Source)));
  return csSuccess;
}

template <class S>
TConvertStatus IntToBCD(TConvertInfo& info) {
  const S value = ReadUnaligned<S>(info.Source);
  int64_t scaled;
  TConvertStatus status = csSuccess;
  if constexpr (sizeof(S) < 8) {
    scaled = static_cast<int64_t>(value) * 10000;
  } else if (std::cmp_greater(value, kBcdLimit)) {
    status = csValueOutOfRange;
    scaled = kBcdLimitScaled;
  } else if (std::cmp_less(value, -kBcdLimit)) {
    status = csValueOutOfRange;
    scaled = -kBcdLimitScaled;
  } else {
    scaled = static_cast<int64_t>(value) * 10000;
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  // A scaled integer is a multiple of 10000 and passes every scale check.
  const TConvertStatus scale = StoreScaledBcd(info, scaled);
  return status != csSuccess ? status : scale;
}

template <class S>
TConvertStatus IntToFmtBCD(TConvertInfo& info) {
  return StoreFmtBcd(info, StrToBcd(IntText(ReadUnaligned<S>(info.Source))));
}

template <class S, TextKind Kind>
TConvertStatus IntToText(TConvertInfo& info) {
  return WriteTextOverflow(info, IntText(ReadUnaligned<S>(info.Source)), Kind);
}

template <class S, bool Wide>
TConvertStatus IntToMemo(TConvertInfo& info) {
  return WriteMemoText(info, IntText(ReadUnaligned<S>(info.Source)), Wide);
}

template <class S>
TConvertStatus IntToVariant(TConvertInfo& info) {
  AssignVariant(info, Variant(ReadUnaligned<S>(info.Source)));
  return csSuccess;
}

}  // namespace

TConvertStatus TDataConverters::TinyIntToByte(TConvertInfo& Info) { return IntToInt<int8_t, uint8_t>(Info); }
TConvertStatus TDataConverters::TinyIntToSmallInt(TConvertInfo& Info) { return IntToInt<int8_t, int16_t>(Info); }
TConvertStatus TDataConverters::TinyIntToWord(TConvertInfo& Info) { return IntToInt<int8_t, uint16_t>(Info); }
TConvertStatus TDataConverters::TinyIntToInteger(TConvertInfo& Info) { return IntToInt<int8_t, int32_t>(Info); }
TConvertStatus TDataConverters::TinyIntToLongWord(TConvertInfo& Info) { return IntToInt<int8_t, uint32_t>(Info); }
TConvertStatus TDataConverters::TinyIntToInt64(TConvertInfo& Info) { return IntToInt<int8_t, int64_t>(Info); }
TConvertStatus TDataConverters::TinyIntToUInt64(TConvertInfo& Info) { return IntToInt<int8_t, uint64_t>(Info); }
TConvertStatus TDataConverters::TinyIntToSingle(TConvertInfo& Info) { return IntToFloating<int8_t, float>(Info); }
TConvertStatus TDataConverters::TinyIntToFloat(TConvertInfo& Info) { return IntToFloating<int8_t, double>(Info); }
TConvertStatus TDataConverters::TinyIntToExtended(TConvertInfo& Info) { return IntToFloating<int8_t, double>(Info); }
TConvertStatus TDataConverters::TinyIntToBCD(TConvertInfo& Info) { return IntToBCD<int8_t>(Info); }
TConvertStatus TDataConverters::TinyIntToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<int8_t>(Info); }
TConvertStatus TDataConverters::TinyIntToBoolean(TConvertInfo& Info) { return NumberToBoolean<int8_t>(Info); }
TConvertStatus TDataConverters::TinyIntToString(TConvertInfo& Info) { return IntToText<int8_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::TinyIntToExtString(TConvertInfo& Info) { return IntToText<int8_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::TinyIntToWideString(TConvertInfo& Info) { return IntToText<int8_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::TinyIntToExtWideString(TConvertInfo& Info) { return IntToText<int8_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::TinyIntToMemo(TConvertInfo& Info) { return IntToMemo<int8_t, false>(Info); }
TConvertStatus TDataConverters::TinyIntToWideMemo(TConvertInfo& Info) { return IntToMemo<int8_t, true>(Info); }
TConvertStatus TDataConverters::TinyIntToBytes(TConvertInfo& Info) { return ToRawBytes<int8_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::TinyIntToVarBytes(TConvertInfo& Info) { return ToRawBytes<int8_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::TinyIntToBytesByRef(TConvertInfo& Info) { return ToRawBytes<int8_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::TinyIntToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<int8_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::TinyIntToBlob(TConvertInfo& Info) { return ToRawBytes<int8_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::TinyIntToVariant(TConvertInfo& Info) { return IntToVariant<int8_t>(Info); }
TConvertStatus TDataConverters::ByteToTinyInt(TConvertInfo& Info) { return IntToInt<uint8_t, int8_t>(Info); }
TConvertStatus TDataConverters::ByteToSmallInt(TConvertInfo& Info) { return IntToInt<uint8_t, int16_t>(Info); }
TConvertStatus TDataConverters::ByteToWord(TConvertInfo& Info) { return IntToInt<uint8_t, uint16_t>(Info); }
TConvertStatus TDataConverters::ByteToInteger(TConvertInfo& Info) { return IntToInt<uint8_t, int32_t>(Info); }
TConvertStatus TDataConverters::ByteToLongWord(TConvertInfo& Info) { return IntToInt<uint8_t, uint32_t>(Info); }
TConvertStatus TDataConverters::ByteToInt64(TConvertInfo& Info) { return IntToInt<uint8_t, int64_t>(Info); }
TConvertStatus TDataConverters::ByteToUInt64(TConvertInfo& Info) { return IntToInt<uint8_t, uint64_t>(Info); }
TConvertStatus TDataConverters::ByteToSingle(TConvertInfo& Info) { return IntToFloating<uint8_t, float>(Info); }
TConvertStatus TDataConverters::ByteToFloat(TConvertInfo& Info) { return IntToFloating<uint8_t, double>(Info); }
TConvertStatus TDataConverters::ByteToExtended(TConvertInfo& Info) { return IntToFloating<uint8_t, double>(Info); }
TConvertStatus TDataConverters::ByteToBCD(TConvertInfo& Info) { return IntToBCD<uint8_t>(Info); }
TConvertStatus TDataConverters::ByteToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<uint8_t>(Info); }
TConvertStatus TDataConverters::ByteToBoolean(TConvertInfo& Info) { return NumberToBoolean<uint8_t>(Info); }
TConvertStatus TDataConverters::ByteToString(TConvertInfo& Info) { return IntToText<uint8_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::ByteToExtString(TConvertInfo& Info) { return IntToText<uint8_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::ByteToWideString(TConvertInfo& Info) { return IntToText<uint8_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::ByteToExtWideString(TConvertInfo& Info) { return IntToText<uint8_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::ByteToMemo(TConvertInfo& Info) { return IntToMemo<uint8_t, false>(Info); }
TConvertStatus TDataConverters::ByteToWideMemo(TConvertInfo& Info) { return IntToMemo<uint8_t, true>(Info); }
TConvertStatus TDataConverters::ByteToBytes(TConvertInfo& Info) { return ToRawBytes<uint8_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::ByteToVarBytes(TConvertInfo& Info) { return ToRawBytes<uint8_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::ByteToBytesByRef(TConvertInfo& Info) { return ToRawBytes<uint8_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::ByteToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<uint8_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::ByteToBlob(TConvertInfo& Info) { return ToRawBytes<uint8_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::ByteToVariant(TConvertInfo& Info) { return IntToVariant<uint8_t>(Info); }
TConvertStatus TDataConverters::SmallIntToTinyInt(TConvertInfo& Info) { return IntToInt<int16_t, int8_t>(Info); }
TConvertStatus TDataConverters::SmallIntToByte(TConvertInfo& Info) { return IntToInt<int16_t, uint8_t>(Info); }
TConvertStatus TDataConverters::SmallIntToWord(TConvertInfo& Info) { return IntToInt<int16_t, uint16_t>(Info); }
TConvertStatus TDataConverters::SmallIntToInteger(TConvertInfo& Info) { return IntToInt<int16_t, int32_t>(Info); }
TConvertStatus TDataConverters::SmallIntToLongWord(TConvertInfo& Info) { return IntToInt<int16_t, uint32_t>(Info); }
TConvertStatus TDataConverters::SmallIntToInt64(TConvertInfo& Info) { return IntToInt<int16_t, int64_t>(Info); }
TConvertStatus TDataConverters::SmallIntToUInt64(TConvertInfo& Info) { return IntToInt<int16_t, uint64_t>(Info); }
TConvertStatus TDataConverters::SmallIntToSingle(TConvertInfo& Info) { return IntToFloating<int16_t, float>(Info); }
TConvertStatus TDataConverters::SmallIntToFloat(TConvertInfo& Info) { return IntToFloating<int16_t, double>(Info); }
TConvertStatus TDataConverters::SmallIntToExtended(TConvertInfo& Info) { return IntToFloating<int16_t, double>(Info); }
TConvertStatus TDataConverters::SmallIntToBCD(TConvertInfo& Info) { return IntToBCD<int16_t>(Info); }
TConvertStatus TDataConverters::SmallIntToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<int16_t>(Info); }
TConvertStatus TDataConverters::SmallIntToBoolean(TConvertInfo& Info) { return NumberToBoolean<int16_t>(Info); }
TConvertStatus TDataConverters::SmallIntToString(TConvertInfo& Info) { return IntToText<int16_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::SmallIntToExtString(TConvertInfo& Info) { return IntToText<int16_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::SmallIntToWideString(TConvertInfo& Info) { return IntToText<int16_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::SmallIntToExtWideString(TConvertInfo& Info) { return IntToText<int16_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::SmallIntToMemo(TConvertInfo& Info) { return IntToMemo<int16_t, false>(Info); }
TConvertStatus TDataConverters::SmallIntToWideMemo(TConvertInfo& Info) { return IntToMemo<int16_t, true>(Info); }
TConvertStatus TDataConverters::SmallIntToBytes(TConvertInfo& Info) { return ToRawBytes<int16_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::SmallIntToVarBytes(TConvertInfo& Info) { return ToRawBytes<int16_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::SmallIntToBytesByRef(TConvertInfo& Info) { return ToRawBytes<int16_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::SmallIntToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<int16_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::SmallIntToBlob(TConvertInfo& Info) { return ToRawBytes<int16_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::SmallIntToVariant(TConvertInfo& Info) { return IntToVariant<int16_t>(Info); }
TConvertStatus TDataConverters::WordToTinyInt(TConvertInfo& Info) { return IntToInt<uint16_t, int8_t>(Info); }
TConvertStatus TDataConverters::WordToByte(TConvertInfo& Info) { return IntToInt<uint16_t, uint8_t>(Info); }
TConvertStatus TDataConverters::WordToSmallInt(TConvertInfo& Info) { return IntToInt<uint16_t, int16_t>(Info); }
TConvertStatus TDataConverters::WordToInteger(TConvertInfo& Info) { return IntToInt<uint16_t, int32_t>(Info); }
TConvertStatus TDataConverters::WordToLongWord(TConvertInfo& Info) { return IntToInt<uint16_t, uint32_t>(Info); }
TConvertStatus TDataConverters::WordToInt64(TConvertInfo& Info) { return IntToInt<uint16_t, int64_t>(Info); }
TConvertStatus TDataConverters::WordToUInt64(TConvertInfo& Info) { return IntToInt<uint16_t, uint64_t>(Info); }
TConvertStatus TDataConverters::WordToSingle(TConvertInfo& Info) { return IntToFloating<uint16_t, float>(Info); }
TConvertStatus TDataConverters::WordToFloat(TConvertInfo& Info) { return IntToFloating<uint16_t, double>(Info); }
TConvertStatus TDataConverters::WordToExtended(TConvertInfo& Info) { return IntToFloating<uint16_t, double>(Info); }
TConvertStatus TDataConverters::WordToBCD(TConvertInfo& Info) { return IntToBCD<uint16_t>(Info); }
TConvertStatus TDataConverters::WordToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<uint16_t>(Info); }
TConvertStatus TDataConverters::WordToBoolean(TConvertInfo& Info) { return NumberToBoolean<uint16_t>(Info); }
TConvertStatus TDataConverters::WordToString(TConvertInfo& Info) { return IntToText<uint16_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::WordToExtString(TConvertInfo& Info) { return IntToText<uint16_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::WordToWideString(TConvertInfo& Info) { return IntToText<uint16_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::WordToExtWideString(TConvertInfo& Info) { return IntToText<uint16_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::WordToMemo(TConvertInfo& Info) { return IntToMemo<uint16_t, false>(Info); }
TConvertStatus TDataConverters::WordToWideMemo(TConvertInfo& Info) { return IntToMemo<uint16_t, true>(Info); }
TConvertStatus TDataConverters::WordToBytes(TConvertInfo& Info) { return ToRawBytes<uint16_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::WordToVarBytes(TConvertInfo& Info) { return ToRawBytes<uint16_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::WordToBytesByRef(TConvertInfo& Info) { return ToRawBytes<uint16_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::WordToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<uint16_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::WordToBlob(TConvertInfo& Info) { return ToRawBytes<uint16_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::WordToVariant(TConvertInfo& Info) { return IntToVariant<uint16_t>(Info); }
TConvertStatus TDataConverters::IntegerToTinyInt(TConvertInfo& Info) { return IntToInt<int32_t, int8_t>(Info); }
TConvertStatus TDataConverters::IntegerToByte(TConvertInfo& Info) { return IntToInt<int32_t, uint8_t>(Info); }
TConvertStatus TDataConverters::IntegerToSmallInt(TConvertInfo& Info) { return IntToInt<int32_t, int16_t>(Info); }
TConvertStatus TDataConverters::IntegerToWord(TConvertInfo& Info) { return IntToInt<int32_t, uint16_t>(Info); }
TConvertStatus TDataConverters::IntegerToLongWord(TConvertInfo& Info) { return IntToInt<int32_t, uint32_t>(Info); }
TConvertStatus TDataConverters::IntegerToInt64(TConvertInfo& Info) { return IntToInt<int32_t, int64_t>(Info); }
TConvertStatus TDataConverters::IntegerToUInt64(TConvertInfo& Info) { return IntToInt<int32_t, uint64_t>(Info); }
TConvertStatus TDataConverters::IntegerToSingle(TConvertInfo& Info) { return IntToFloating<int32_t, float>(Info); }
TConvertStatus TDataConverters::IntegerToFloat(TConvertInfo& Info) { return IntToFloating<int32_t, double>(Info); }
TConvertStatus TDataConverters::IntegerToExtended(TConvertInfo& Info) { return IntToFloating<int32_t, double>(Info); }
TConvertStatus TDataConverters::IntegerToBCD(TConvertInfo& Info) { return IntToBCD<int32_t>(Info); }
TConvertStatus TDataConverters::IntegerToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<int32_t>(Info); }
TConvertStatus TDataConverters::IntegerToBoolean(TConvertInfo& Info) { return NumberToBoolean<int32_t>(Info); }
TConvertStatus TDataConverters::IntegerToString(TConvertInfo& Info) { return IntToText<int32_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::IntegerToExtString(TConvertInfo& Info) { return IntToText<int32_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::IntegerToWideString(TConvertInfo& Info) { return IntToText<int32_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::IntegerToExtWideString(TConvertInfo& Info) { return IntToText<int32_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::IntegerToMemo(TConvertInfo& Info) { return IntToMemo<int32_t, false>(Info); }
TConvertStatus TDataConverters::IntegerToWideMemo(TConvertInfo& Info) { return IntToMemo<int32_t, true>(Info); }
TConvertStatus TDataConverters::IntegerToBytes(TConvertInfo& Info) { return ToRawBytes<int32_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::IntegerToVarBytes(TConvertInfo& Info) { return ToRawBytes<int32_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::IntegerToBytesByRef(TConvertInfo& Info) { return ToRawBytes<int32_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::IntegerToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<int32_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::IntegerToBlob(TConvertInfo& Info) { return ToRawBytes<int32_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::IntegerToVariant(TConvertInfo& Info) { return IntToVariant<int32_t>(Info); }
TConvertStatus TDataConverters::LongWordToTinyInt(TConvertInfo& Info) { return IntToInt<uint32_t, int8_t>(Info); }
TConvertStatus TDataConverters::LongWordToByte(TConvertInfo& Info) { return IntToInt<uint32_t, uint8_t>(Info); }
TConvertStatus TDataConverters::LongWordToSmallInt(TConvertInfo& Info) { return IntToInt<uint32_t, int16_t>(Info); }
TConvertStatus TDataConverters::LongWordToWord(TConvertInfo& Info) { return IntToInt<uint32_t, uint16_t>(Info); }
TConvertStatus TDataConverters::LongWordToInteger(TConvertInfo& Info) { return IntToInt<uint32_t, int32_t>(Info); }
TConvertStatus TDataConverters::LongWordToInt64(TConvertInfo& Info) { return IntToInt<uint32_t, int64_t>(Info); }
TConvertStatus TDataConverters::LongWordToUInt64(TConvertInfo& Info) { return IntToInt<uint32_t, uint64_t>(Info); }
TConvertStatus TDataConverters::LongWordToSingle(TConvertInfo& Info) { return IntToFloating<uint32_t, float>(Info); }
TConvertStatus TDataConverters::LongWordToFloat(TConvertInfo& Info) { return IntToFloating<uint32_t, double>(Info); }
TConvertStatus TDataConverters::LongWordToExtended(TConvertInfo& Info) { return IntToFloating<uint32_t, double>(Info); }
TConvertStatus TDataConverters::LongWordToBCD(TConvertInfo& Info) { return IntToBCD<uint32_t>(Info); }
TConvertStatus TDataConverters::LongWordToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<uint32_t>(Info); }
TConvertStatus TDataConverters::LongWordToBoolean(TConvertInfo& Info) { return NumberToBoolean<uint32_t>(Info); }
TConvertStatus TDataConverters::LongWordToString(TConvertInfo& Info) { return IntToText<uint32_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::LongWordToExtString(TConvertInfo& Info) { return IntToText<uint32_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::LongWordToWideString(TConvertInfo& Info) { return IntToText<uint32_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::LongWordToExtWideString(TConvertInfo& Info) { return IntToText<uint32_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::LongWordToMemo(TConvertInfo& Info) { return IntToMemo<uint32_t, false>(Info); }
TConvertStatus TDataConverters::LongWordToWideMemo(TConvertInfo& Info) { return IntToMemo<uint32_t, true>(Info); }
TConvertStatus TDataConverters::LongWordToBytes(TConvertInfo& Info) { return ToRawBytes<uint32_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::LongWordToVarBytes(TConvertInfo& Info) { return ToRawBytes<uint32_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::LongWordToBytesByRef(TConvertInfo& Info) { return ToRawBytes<uint32_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::LongWordToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<uint32_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::LongWordToBlob(TConvertInfo& Info) { return ToRawBytes<uint32_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::LongWordToVariant(TConvertInfo& Info) { return IntToVariant<uint32_t>(Info); }
TConvertStatus TDataConverters::Int64ToTinyInt(TConvertInfo& Info) { return IntToInt<int64_t, int8_t>(Info); }
TConvertStatus TDataConverters::Int64ToByte(TConvertInfo& Info) { return IntToInt<int64_t, uint8_t>(Info); }
TConvertStatus TDataConverters::Int64ToSmallInt(TConvertInfo& Info) { return IntToInt<int64_t, int16_t>(Info); }
TConvertStatus TDataConverters::Int64ToWord(TConvertInfo& Info) { return IntToInt<int64_t, uint16_t>(Info); }
TConvertStatus TDataConverters::Int64ToInteger(TConvertInfo& Info) { return IntToInt<int64_t, int32_t>(Info); }
TConvertStatus TDataConverters::Int64ToLongWord(TConvertInfo& Info) { return IntToInt<int64_t, uint32_t>(Info); }
TConvertStatus TDataConverters::Int64ToUInt64(TConvertInfo& Info) { return IntToInt<int64_t, uint64_t>(Info); }
TConvertStatus TDataConverters::Int64ToSingle(TConvertInfo& Info) { return IntToFloating<int64_t, float>(Info); }
TConvertStatus TDataConverters::Int64ToFloat(TConvertInfo& Info) { return IntToFloating<int64_t, double>(Info); }
TConvertStatus TDataConverters::Int64ToExtended(TConvertInfo& Info) { return IntToFloating<int64_t, double>(Info); }
TConvertStatus TDataConverters::Int64ToBCD(TConvertInfo& Info) { return IntToBCD<int64_t>(Info); }
TConvertStatus TDataConverters::Int64ToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<int64_t>(Info); }
TConvertStatus TDataConverters::Int64ToBoolean(TConvertInfo& Info) { return NumberToBoolean<int64_t>(Info); }
TConvertStatus TDataConverters::Int64ToString(TConvertInfo& Info) { return IntToText<int64_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::Int64ToExtString(TConvertInfo& Info) { return IntToText<int64_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::Int64ToWideString(TConvertInfo& Info) { return IntToText<int64_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::Int64ToExtWideString(TConvertInfo& Info) { return IntToText<int64_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::Int64ToMemo(TConvertInfo& Info) { return IntToMemo<int64_t, false>(Info); }
TConvertStatus TDataConverters::Int64ToWideMemo(TConvertInfo& Info) { return IntToMemo<int64_t, true>(Info); }
TConvertStatus TDataConverters::Int64ToBytes(TConvertInfo& Info) { return ToRawBytes<int64_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::Int64ToVarBytes(TConvertInfo& Info) { return ToRawBytes<int64_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::Int64ToBytesByRef(TConvertInfo& Info) { return ToRawBytes<int64_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::Int64ToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<int64_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::Int64ToBlob(TConvertInfo& Info) { return ToRawBytes<int64_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::Int64ToVariant(TConvertInfo& Info) { return IntToVariant<int64_t>(Info); }
TConvertStatus TDataConverters::UInt64ToTinyInt(TConvertInfo& Info) { return IntToInt<uint64_t, int8_t>(Info); }
TConvertStatus TDataConverters::UInt64ToByte(TConvertInfo& Info) { return IntToInt<uint64_t, uint8_t>(Info); }
TConvertStatus TDataConverters::UInt64ToSmallInt(TConvertInfo& Info) { return IntToInt<uint64_t, int16_t>(Info); }
TConvertStatus TDataConverters::UInt64ToWord(TConvertInfo& Info) { return IntToInt<uint64_t, uint16_t>(Info); }
TConvertStatus TDataConverters::UInt64ToInteger(TConvertInfo& Info) { return IntToInt<uint64_t, int32_t>(Info); }
TConvertStatus TDataConverters::UInt64ToLongWord(TConvertInfo& Info) { return IntToInt<uint64_t, uint32_t>(Info); }
TConvertStatus TDataConverters::UInt64ToInt64(TConvertInfo& Info) { return IntToInt<uint64_t, int64_t>(Info); }
TConvertStatus TDataConverters::UInt64ToSingle(TConvertInfo& Info) { return IntToFloating<uint64_t, float>(Info); }
TConvertStatus TDataConverters::UInt64ToFloat(TConvertInfo& Info) { return IntToFloating<uint64_t, double>(Info); }
TConvertStatus TDataConverters::UInt64ToExtended(TConvertInfo& Info) { return IntToFloating<uint64_t, double>(Info); }
TConvertStatus TDataConverters::UInt64ToBCD(TConvertInfo& Info) { return IntToBCD<uint64_t>(Info); }
TConvertStatus TDataConverters::UInt64ToFmtBCD(TConvertInfo& Info) { return IntToFmtBCD<uint64_t>(Info); }
TConvertStatus TDataConverters::UInt64ToBoolean(TConvertInfo& Info) { return NumberToBoolean<uint64_t>(Info); }
TConvertStatus TDataConverters::UInt64ToString(TConvertInfo& Info) { return IntToText<uint64_t, TextKind::String>(Info); }
TConvertStatus TDataConverters::UInt64ToExtString(TConvertInfo& Info) { return IntToText<uint64_t, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::UInt64ToWideString(TConvertInfo& Info) { return IntToText<uint64_t, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::UInt64ToExtWideString(TConvertInfo& Info) { return IntToText<uint64_t, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::UInt64ToMemo(TConvertInfo& Info) { return IntToMemo<uint64_t, false>(Info); }
TConvertStatus TDataConverters::UInt64ToWideMemo(TConvertInfo& Info) { return IntToMemo<uint64_t, true>(Info); }
TConvertStatus TDataConverters::UInt64ToBytes(TConvertInfo& Info) { return ToRawBytes<uint64_t, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::UInt64ToVarBytes(TConvertInfo& Info) { return ToRawBytes<uint64_t, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::UInt64ToBytesByRef(TConvertInfo& Info) { return ToRawBytes<uint64_t, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::UInt64ToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<uint64_t, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::UInt64ToBlob(TConvertInfo& Info) { return ToRawBytes<uint64_t, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::UInt64ToVariant(TConvertInfo& Info) { return IntToVariant<uint64_t>(Info); }

}  // namespace ostrix
