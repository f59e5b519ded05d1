// Converters from the floating-point kinds Single, Float, Currency and
// Extended. Float and Currency share the 8-byte double form, so one converter
// serves both sources; only CurrencyToBCD is Currency's own.
#include <cfloat>
#include <cmath>

#include "convert/CRDataTypeMapInternal.h"
#include "convert/CRDataTypeMapValue.h"
#include "platform/NumText.h"

namespace ostrix {

using namespace valueconv;

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
// Largest magnitude a dtBCD destination takes (times 10000 it still fits 64 bits).
constexpr double kBcdBound = 922337203685477.0;

template <class S>
std::string FloatingText(S value) {
  if constexpr (std::is_same_v<S, float>)
    return SingleToStr(value);
  else
    return FloatToStr(value);
}

// Towards the integer types. A value beyond the 64-bit range (infinities
// included) gives csValueOutOfRange and the integer 0; a NaN passes the range
// test, counts as having a fraction (csFractionTruncated) and gives the
// integer 0; a finite value is truncated toward zero. The integer then goes
// through the destination test.
template <class S, class D>
TConvertStatus FloatingToInt(TConvertInfo& info) {
  using I = std::conditional_t<std::is_same_v<D, uint64_t>, uint64_t, int64_t>;
  const double x = ReadUnaligned<S>(info.Source);
  bool inRange;
  if constexpr (std::is_same_v<D, uint64_t>)
    inRange = !(x < 0 || x >= kTwo64);
  else
    inRange = !(x < -kTwo63 || x >= kTwo63);
  I integer = 0;
  TConvertStatus first = csSuccess;
  if (!inRange) {
    first = csValueOutOfRange;
  } else if (std::isnan(x)) {
    first = csFractionTruncated;
  } else {
    const double whole = std::trunc(x);
    integer = static_cast<I>(whole);
    if (whole != x) first = csFractionTruncated;
  }
  if (first != csSuccess && !info.IgnoreConvertErrors) return first;
  const TConvertStatus second = StoreIntegerTested<D>(info, integer);
  return first != csSuccess ? first : second;
}

TConvertStatus SingleToDouble(TConvertInfo& info) {
  WriteUnaligned(info.Dest, static_cast<double>(ReadUnaligned<float>(info.Source)));
  return csSuccess;
}

// Float, Extended and Currency share the double form.
TConvertStatus CopyEightBytes(TConvertInfo& info) {
  std::memcpy(info.Dest, info.Source, 8);
  return csSuccess;
}

// Every value that rounds to a finite single is accepted; beyond that
// (infinities included) csValueOutOfRange, clamped to the maximum of the
// value's sign. A NaN is written as NaN.
TConvertStatus FloatingToSingle(TConvertInfo& info) {
  return StoreSingle(ReadUnaligned<double>(info.Source), info);
}

// Towards dtBCD. Beyond +-922337203685477 csValueOutOfRange (infinities
// included), clamped to the bound. The fraction is measured in units of 1e-8:
// any remainder below the fourth decimal is csFractionTruncated (Currency
// tolerates 0.09 of the last unit). A NaN is csFractionTruncated and writes 0.
template <class S, bool Currency>
TConvertStatus FloatingToBCD(TConvertInfo& info) {
  double x = ReadUnaligned<S>(info.Source);
  TConvertStatus status = csSuccess;
  if (x < -kBcdBound || x > kBcdBound) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    x = x < 0 ? -kBcdBound : kBcdBound;
  }
  int64_t value = 0;
  if (std::isnan(x)) {
    status = csFractionTruncated;
    if (!info.IgnoreConvertErrors) return status;
  } else {
    const double whole = std::trunc(x);
    const double units = std::nearbyint((x - whole) * 10000.0 * 10000.0);  // fraction in 1e-8, halves to even
    const double quotient = units / 10000.0;
    const double rest = quotient - std::trunc(quotient);
    const bool cut = Currency ? std::fabs(rest) > 0.09 : rest != 0;
    if (cut && status == csSuccess) {
      status = csFractionTruncated;
      if (!info.IgnoreConvertErrors) return status;
    }
    value = static_cast<int64_t>(whole) * 10000 + static_cast<int64_t>(std::trunc(quotient));
  }
  const TConvertStatus scale = StoreScaledBcd(info, value);
  return status != csSuccess ? status : scale;
}

TConvertStatus SingleToFmtBCDImpl(TConvertInfo& info) {
  TBcd bcd;
  TConvertStatus status = csSuccess;
  if (!TryStrToBcd(SingleToStr(ReadUnaligned<float>(info.Source)), bcd)) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    bcd = ZeroBcd;
  }
  const TConvertStatus fit = StoreFmtBcd(info, bcd);
  return status != csSuccess ? status : fit;
}

template <class S, TextKind Kind>
TConvertStatus FloatingToText(TConvertInfo& info) {
  return WriteNumberText(info, FloatingText(ReadUnaligned<S>(info.Source)), Kind);
}

template <class S, bool Wide>
TConvertStatus FloatingToMemo(TConvertInfo& info) {
  return WriteNumberMemo(info, FloatingText(ReadUnaligned<S>(info.Source)), Wide);
}

template <class S>
TConvertStatus FloatingToVariant(TConvertInfo& info) {
  AssignVariant(info, Variant(static_cast<double>(ReadUnaligned<S>(info.Source))));
  return csSuccess;
}

}  // namespace

TConvertStatus TDataConverters::SingleToTinyInt(TConvertInfo& Info) { return FloatingToInt<float, int8_t>(Info); }
TConvertStatus TDataConverters::SingleToByte(TConvertInfo& Info) { return FloatingToInt<float, uint8_t>(Info); }
TConvertStatus TDataConverters::SingleToSmallInt(TConvertInfo& Info) { return FloatingToInt<float, int16_t>(Info); }
TConvertStatus TDataConverters::SingleToWord(TConvertInfo& Info) { return FloatingToInt<float, uint16_t>(Info); }
TConvertStatus TDataConverters::SingleToInteger(TConvertInfo& Info) { return FloatingToInt<float, int32_t>(Info); }
TConvertStatus TDataConverters::SingleToLongWord(TConvertInfo& Info) { return FloatingToInt<float, uint32_t>(Info); }
TConvertStatus TDataConverters::SingleToInt64(TConvertInfo& Info) { return FloatingToInt<float, int64_t>(Info); }
TConvertStatus TDataConverters::SingleToUInt64(TConvertInfo& Info) { return FloatingToInt<float, uint64_t>(Info); }
TConvertStatus TDataConverters::SingleToFloat(TConvertInfo& Info) { return SingleToDouble(Info); }
TConvertStatus TDataConverters::SingleToExtended(TConvertInfo& Info) { return SingleToDouble(Info); }
TConvertStatus TDataConverters::SingleToBCD(TConvertInfo& Info) { return FloatingToBCD<float, false>(Info); }
TConvertStatus TDataConverters::SingleToFmtBCD(TConvertInfo& Info) { return SingleToFmtBCDImpl(Info); }
TConvertStatus TDataConverters::SingleToBoolean(TConvertInfo& Info) { return NumberToBoolean<float>(Info); }
TConvertStatus TDataConverters::SingleToString(TConvertInfo& Info) { return FloatingToText<float, TextKind::String>(Info); }
TConvertStatus TDataConverters::SingleToExtString(TConvertInfo& Info) { return FloatingToText<float, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::SingleToWideString(TConvertInfo& Info) { return FloatingToText<float, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::SingleToExtWideString(TConvertInfo& Info) { return FloatingToText<float, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::SingleToMemo(TConvertInfo& Info) { return FloatingToMemo<float, false>(Info); }
TConvertStatus TDataConverters::SingleToWideMemo(TConvertInfo& Info) { return FloatingToMemo<float, true>(Info); }
TConvertStatus TDataConverters::SingleToBytes(TConvertInfo& Info) { return ToRawBytes<float, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::SingleToVarBytes(TConvertInfo& Info) { return ToRawBytes<float, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::SingleToBytesByRef(TConvertInfo& Info) { return ToRawBytes<float, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::SingleToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<float, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::SingleToBlob(TConvertInfo& Info) { return ToRawBytes<float, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::SingleToVariant(TConvertInfo& Info) { return FloatingToVariant<float>(Info); }
TConvertStatus TDataConverters::FloatToTinyInt(TConvertInfo& Info) { return FloatingToInt<double, int8_t>(Info); }
TConvertStatus TDataConverters::FloatToByte(TConvertInfo& Info) { return FloatingToInt<double, uint8_t>(Info); }
TConvertStatus TDataConverters::FloatToSmallInt(TConvertInfo& Info) { return FloatingToInt<double, int16_t>(Info); }
TConvertStatus TDataConverters::FloatToWord(TConvertInfo& Info) { return FloatingToInt<double, uint16_t>(Info); }
TConvertStatus TDataConverters::FloatToInteger(TConvertInfo& Info) { return FloatingToInt<double, int32_t>(Info); }
TConvertStatus TDataConverters::FloatToLongWord(TConvertInfo& Info) { return FloatingToInt<double, uint32_t>(Info); }
TConvertStatus TDataConverters::FloatToInt64(TConvertInfo& Info) { return FloatingToInt<double, int64_t>(Info); }
TConvertStatus TDataConverters::FloatToUInt64(TConvertInfo& Info) { return FloatingToInt<double, uint64_t>(Info); }
TConvertStatus TDataConverters::FloatToSingle(TConvertInfo& Info) { return FloatingToSingle(Info); }
TConvertStatus TDataConverters::FloatToExtended(TConvertInfo& Info) { return CopyEightBytes(Info); }
TConvertStatus TDataConverters::FloatToCurrency(TConvertInfo& Info) { return CopyEightBytes(Info); }
TConvertStatus TDataConverters::FloatToBCD(TConvertInfo& Info) { return FloatingToBCD<double, false>(Info); }
TConvertStatus TDataConverters::CurrencyToBCD(TConvertInfo& Info) { return FloatingToBCD<double, true>(Info); }
TConvertStatus TDataConverters::FloatToBoolean(TConvertInfo& Info) { return NumberToBoolean<double>(Info); }
TConvertStatus TDataConverters::FloatToString(TConvertInfo& Info) { return FloatingToText<double, TextKind::String>(Info); }
TConvertStatus TDataConverters::FloatToExtString(TConvertInfo& Info) { return FloatingToText<double, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::FloatToWideString(TConvertInfo& Info) { return FloatingToText<double, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::FloatToExtWideString(TConvertInfo& Info) { return FloatingToText<double, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::FloatToMemo(TConvertInfo& Info) { return FloatingToMemo<double, false>(Info); }
TConvertStatus TDataConverters::FloatToWideMemo(TConvertInfo& Info) { return FloatingToMemo<double, true>(Info); }
TConvertStatus TDataConverters::FloatToBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::FloatToVarBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::FloatToBytesByRef(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::FloatToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::FloatToBlob(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::FloatToVariant(TConvertInfo& Info) { return FloatingToVariant<double>(Info); }
TConvertStatus TDataConverters::ExtendedToTinyInt(TConvertInfo& Info) { return FloatingToInt<double, int8_t>(Info); }
TConvertStatus TDataConverters::ExtendedToByte(TConvertInfo& Info) { return FloatingToInt<double, uint8_t>(Info); }
TConvertStatus TDataConverters::ExtendedToSmallInt(TConvertInfo& Info) { return FloatingToInt<double, int16_t>(Info); }
TConvertStatus TDataConverters::ExtendedToWord(TConvertInfo& Info) { return FloatingToInt<double, uint16_t>(Info); }
TConvertStatus TDataConverters::ExtendedToInteger(TConvertInfo& Info) { return FloatingToInt<double, int32_t>(Info); }
TConvertStatus TDataConverters::ExtendedToLongWord(TConvertInfo& Info) { return FloatingToInt<double, uint32_t>(Info); }
TConvertStatus TDataConverters::ExtendedToInt64(TConvertInfo& Info) { return FloatingToInt<double, int64_t>(Info); }
TConvertStatus TDataConverters::ExtendedToUInt64(TConvertInfo& Info) { return FloatingToInt<double, uint64_t>(Info); }
TConvertStatus TDataConverters::ExtendedToSingle(TConvertInfo& Info) { return FloatingToSingle(Info); }
TConvertStatus TDataConverters::ExtendedToFloat(TConvertInfo& Info) { return CopyEightBytes(Info); }
TConvertStatus TDataConverters::ExtendedToBCD(TConvertInfo& Info) { return FloatingToBCD<double, false>(Info); }
TConvertStatus TDataConverters::ExtendedToFmtBCD(TConvertInfo& Info) { return TDataConverters::FloatToFmtBCD(Info); }
TConvertStatus TDataConverters::ExtendedToBoolean(TConvertInfo& Info) { return NumberToBoolean<double>(Info); }
TConvertStatus TDataConverters::ExtendedToString(TConvertInfo& Info) { return FloatingToText<double, TextKind::String>(Info); }
TConvertStatus TDataConverters::ExtendedToExtString(TConvertInfo& Info) { return FloatingToText<double, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::ExtendedToWideString(TConvertInfo& Info) { return FloatingToText<double, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::ExtendedToExtWideString(TConvertInfo& Info) { return FloatingToText<double, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::ExtendedToMemo(TConvertInfo& Info) { return FloatingToMemo<double, false>(Info); }
TConvertStatus TDataConverters::ExtendedToWideMemo(TConvertInfo& Info) { return FloatingToMemo<double, true>(Info); }
TConvertStatus TDataConverters::ExtendedToBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::ExtendedToVarBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::ExtendedToBytesByRef(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::ExtendedToExtVarBytes(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::ExtendedToBlob(TConvertInfo& Info) { return ToRawBytes<double, BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::ExtendedToVariant(TConvertInfo& Info) { return FloatingToVariant<double>(Info); }

}  // namespace ostrix
