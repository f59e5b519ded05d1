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

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_FLOATS(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
