// Shared machinery of the converters whose source is a number, a Boolean or a
// date and time value (CRDataTypeMapInt.cpp, ...Float.cpp, ...Bcd.cpp,
// ...Bool.cpp, ...DateTime.cpp, ...DateText.cpp): the destination writers
// that these families have in common and the integer range rules. Private to
// the conversion unit.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/MemUtils.h"
#include "convert/CRDataTypeMap.h"
#include "base/CRTimeStamp.h"
#include "platform/DateUtils.h"

namespace ostrix::valueconv {

constexpr uint16_t kBooleanTrue = 0xFFFF;

// The four inline and heap-kept text destinations.
enum class TextKind { String, ExtString, WideString, ExtWideString };

// Writes an 8-bit text from its first character into a text destination
// (UTF-16 destinations get it widened). SourceLen becomes the length of the
// text in the destination's characters; returns the writer's status.
TConvertStatus WriteText(TConvertInfo& info, std::string_view text, TextKind kind);

// The same, with a writer status of csStringTruncated reported as
// csValueOverflow (integer, Boolean, date and time sources).
inline TConvertStatus WriteTextOverflow(TConvertInfo& info, std::string_view text, TextKind kind) {
  TConvertStatus status = WriteText(info, text, kind);
  return status == csStringTruncated ? csValueOverflow : status;
}

// Fit test of a number's text against DestLen: csSuccess when it fits,
// csFractionTruncated when everything before the decimal separator fits,
// csValueOverflow otherwise.
TConvertStatus NumericTextFit(std::string_view text, int32_t destLen);

// Text of a floating-point or decimal number into a text destination: the fit
// status when it is not csSuccess, else the writer's status.
TConvertStatus WriteNumberText(TConvertInfo& info, std::string_view text, TextKind kind);

// Text into a memo (wide = false) or wide memo blob: SourceOffset applied,
// DestLen reduced by DestOffset when positive, the blob's text kind set or
// checked, cache enabled, cleared at DestOffset 0, written. Returns
// csSuccess or csStringTruncated.
TConvertStatus WriteMemoText(TConvertInfo& info, std::string_view text, bool wide);

// A number's text into a memo: the fit test only when DestLen > 0; the fit
// status when it is not csSuccess, else the memo writer's status.
TConvertStatus WriteNumberMemo(TConvertInfo& info, std::string_view text, bool wide);

// The raw bytes of a fixed-width value into the byte destinations. SourceLen
// becomes the width.
enum class BytesKind { Bytes, VarBytes, BytesByRef, ExtVarBytes, Blob };
TConvertStatus WriteRawBytes(TConvertInfo& info, const void* data, int32_t width, BytesKind kind);

// The source's own converter form (of type S) as raw bytes.
template <class S, BytesKind Kind>
TConvertStatus ToRawBytes(TConvertInfo& info) {
  return WriteRawBytes(info, info.Source, static_cast<int32_t>(sizeof(S)), Kind);
}

// A number in the source's form S into dtBoolean: True unless it is 0 (a NaN
// is not 0).
template <class S>
TConvertStatus NumberToBoolean(TConvertInfo& info) {
  WriteUnaligned<uint16_t>(info.Dest, ReadUnaligned<S>(info.Source) != 0 ? kBooleanTrue : 0);
  return csSuccess;
}

// Assigns the Variant to the TVariantObject the destination references.
void AssignVariant(TConvertInfo& info, const Variant& value);

// The scale check of every converter into dtBCD: when (DestLen > 0 or
// DestScale > 0) and DestScale is 0..3 the value must be a multiple of
// 10^(4 - DestScale). On csInvalidValueScale with IgnoreConvertErrors the
// value is cut toward zero to such a multiple; without it the caller writes
// nothing.
TConvertStatus BcdScaleCheck(const TConvertInfo& info, int64_t& value);

// Writes value into the dtBCD destination after the scale check; returns the
// scale status.
TConvertStatus StoreScaledBcd(TConvertInfo& info, int64_t value);

// The record of the text (which must parse) fitted to DestLen and DestScale
// into the dtFmtBCD destination (unless the fit fails without
// IgnoreConvertErrors); returns the fit status.
TConvertStatus StoreFmtBcd(TConvertInfo& info, const TBcd& bcd);

// Integer destinations: the width and range of each integer data type.
template <class D>
struct IntLimits {
  static constexpr D Min = std::numeric_limits<D>::min();
  static constexpr D Max = std::numeric_limits<D>::max();
};

// The destination test of the floating-point and decimal converters: an
// integer in range is written; out of range gives csValueOutOfRange and, with
// IgnoreConvertErrors, the bound on the integer's side. 64-bit destinations
// take the integer without a test.
template <class D, class I>
TConvertStatus StoreIntegerTested(TConvertInfo& info, I integer) {
  static_assert(std::is_integral_v<D> && std::is_integral_v<I>);
  if constexpr (sizeof(D) == 8) {
    WriteUnaligned(info.Dest, static_cast<D>(integer));
    return csSuccess;
  } else {
    if (std::cmp_less(integer, IntLimits<D>::Min)) {
      if (info.IgnoreConvertErrors) WriteUnaligned(info.Dest, IntLimits<D>::Min);
      return csValueOutOfRange;
    }
    if (std::cmp_greater(integer, IntLimits<D>::Max)) {
      if (info.IgnoreConvertErrors) WriteUnaligned(info.Dest, IntLimits<D>::Max);
      return csValueOutOfRange;
    }
    WriteUnaligned(info.Dest, static_cast<D>(integer));
    return csSuccess;
  }
}

// The nearest single of a double without undefined behaviour: what IEEE
// rounding gives (beyond the single range: the largest single or infinity).
float SingleOfDouble(double value);

// Day pairs of the date and time converters.
struct DayPair {
  int32_t Date = 0;
  int32_t Time = 0;
};

constexpr int64_t kMSecsPerDay = 86400000;

// The time stamp part of a time stamp with offset, and the reverse (offset 0).
inline TSQLTimeStamp StampOf(const TSQLTimeStampOffset& v) {
  return TSQLTimeStamp{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions};
}
inline TSQLTimeStampOffset StampOffsetOf(const TSQLTimeStamp& v) {
  return TSQLTimeStampOffset{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions, 0, 0};
}

// Splits a dtDateTime double (day number times 86400000 plus milliseconds)
// into its day pair. A negative part fails with csInvalidDateTimeValue (day
// substitute 693594, time substitute 0); so does a NaN or a value whose day
// number does not fit 32 bits (both substitutes).
TConvertStatus SplitDateTime(double value, DayPair& pair);

// The TDateTime of a day pair; raises the time-stamp error for Date < 1 or Time < 0.
inline TDateTime TDateTimeOfPair(const DayPair& pair) {
  return TimeStampToDateTime(TTimeStamp{pair.Time, pair.Date});
}

}  // namespace ostrix::valueconv
