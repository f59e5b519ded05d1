// Converters from the decimal types: dtBCD (a 64-bit integer holding the
// value times 10000) and dtFmtBCD (the 34-byte BCD record).
#include "base/CRFunctions.h"
#include "convert/CRDataTypeMapValue.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/NumText.h"

namespace ostrix {

using namespace valueconv;

namespace {

// The destination test for an integer taken from a decimal value; dtUInt64
// refuses a negative integer (0 with IgnoreConvertErrors).
template <class D>
TConvertStatus StoreDecimalInteger(TConvertInfo& info, int64_t integer) {
  // The branch is chosen at compile time. For dtUInt64 the sign is the one thing to test, because
  // a non-negative int64 always fits in 64 unsigned bits.
  if constexpr (std::is_same_v<D, uint64_t>) {
    if (integer < 0) {
      // Without IgnoreConvertErrors, Dest keeps its old contents. With it, the 0 is written but
      // the status still reports the range error.
      if (info.IgnoreConvertErrors) WriteUnaligned<uint64_t>(info.Dest, 0);
      return csValueOutOfRange;
    }
    WriteUnaligned(info.Dest, static_cast<uint64_t>(integer));
    return csSuccess;
  } else {
    return StoreIntegerTested<D>(info, integer);
  }
}

// ---- dtBCD sources

template <class D>
TConvertStatus BCDToInt(TConvertInfo& info) {
  const int64_t v = ReadUnaligned<int64_t>(info.Source);
  // The remainder takes the sign of the dividend, so the test must be against 0: -15000 (-1.5)
  // gives -5000, which is a fraction too.
  const TConvertStatus fraction = v % 10000 != 0 ? csFractionTruncated : csSuccess;
  if (fraction != csSuccess && !info.IgnoreConvertErrors) return fraction;
  // Division cuts toward zero, so with errors ignored 19999 stores 1 and -15000 stores -1.
  const TConvertStatus dest = StoreDecimalInteger<D>(info, v / 10000);
  // A fraction status takes precedence over whatever the store returned.
  return fraction != csSuccess ? fraction : dest;
}

template <class D>
TConvertStatus BCDToFloating(TConvertInfo& info) {
  // A double holds integers exactly only up to 2^53, so a larger scaled value is already rounded
  // before the division.
  const double value = static_cast<double>(ReadUnaligned<int64_t>(info.Source)) / 10000.0;
  if constexpr (std::is_same_v<D, float>)
    WriteUnaligned(info.Dest, SingleOfDouble(value));
  else
    WriteUnaligned(info.Dest, value);
  return csSuccess;
}

TConvertStatus BCDToBCDImpl(TConvertInfo& info) { return StoreScaledBcd(info, ReadUnaligned<int64_t>(info.Source)); }

TConvertStatus BCDToFmtBCDImpl(TConvertInfo& info) {
  const int64_t v = ReadUnaligned<int64_t>(info.Source);
  // Building the record from the digits of the scaled integer avoids floating point. For 12345 the
  // digits are 12345, and setting four places makes it 1.2345. The 0x80 mask keeps the sign bit
  // and clears the old places.
  TBcd bcd = StrToBcd(IntToStr(v));
  // The digits of v with four places: v / 10000.
  bcd.SignSpecialPlaces = static_cast<uint8_t>((bcd.SignSpecialPlaces & 0x80) | 4);
  if (bcd.Precision < 4) {
    // Fewer digits than places: the same value with leading zero digits
    // (0.0005 as precision 4, places 4), the form the digit routines count.
    std::string digits = std::to_string(v < 0 ? -v : v);  // |v| < 1000 here
    // The subtraction is unsigned and relies on there being at most three digits here. For -25 the
    // digits become 0025 and the text below -0.0025; the sign is added separately so that the
    // zeros go after it.
    digits.insert(0, 4 - digits.size(), '0');
    bcd = StrToBcd(std::string(v < 0 ? "-0" : "0") + DefaultFormatSettings().DecimalSeparator + digits);
  }
  return StoreFmtBcd(info, bcd);
}

TConvertStatus BCDToBooleanImpl(TConvertInfo& info) {
  const int64_t v = ReadUnaligned<int64_t>(info.Source);
  const TConvertStatus fraction = v % 10000 != 0 ? csFractionTruncated : csSuccess;
  if (fraction != csSuccess && !info.IgnoreConvertErrors) return fraction;
  // The test looks at the whole part only: 5000 (0.5) with errors ignored writes False and still
  // returns csFractionTruncated.
  WriteUnaligned<uint16_t>(info.Dest, v / 10000 != 0 ? kBooleanTrue : 0);
  return fraction;
}

std::string BCDText(const TConvertInfo& info) {
  std::string text;
  TDataConverters::ScaledInt64ToText(text, ReadUnaligned<int64_t>(info.Source));
  return text;
}

template <TextKind Kind>
TConvertStatus BCDToText(TConvertInfo& info) {
  return WriteNumberText(info, BCDText(info), Kind);
}

template <bool Wide>
TConvertStatus BCDMemo(TConvertInfo& info) {
  return WriteNumberMemo(info, BCDText(info), Wide);
}

// The Variant receives a double, so a value with more digits than a double can hold arrives
// rounded.
TConvertStatus BCDToVariantImpl(TConvertInfo& info) {
  AssignVariant(info, Variant(static_cast<double>(ReadUnaligned<int64_t>(info.Source)) / 10000.0));
  return csSuccess;
}

// ---- dtFmtBCD sources

// The integer part of the record (fraction digits cut, no rounding) as a
// 64-bit integer. An integer part beyond 64 bits raises EConvertError.
int64_t FmtBCDIntegerPart(const TBcd& bcd, bool unsignedDest, uint64_t& unsignedValue) {
  // The cut works on text, so BcdToStr and the search must agree on the decimal separator. Text
  // without a separator is already whole.
  std::string text = BcdToStr(bcd);
  const size_t sep = text.find(DefaultFormatSettings().DecimalSeparator);
  if (sep != std::string::npos) text.resize(sep);
  const bool negative = !text.empty() && text[0] == '-';
  // Only a non-negative value for an unsigned destination takes this path. It returns 0 and
  // delivers the number in unsignedValue, since values above 9223372036854775807 don't fit the
  // signed result.
  if (unsignedDest && !negative) {
    if (!TryStrToUInt64(text, unsignedValue)) throw EConvertError(Format("\"%s\" is an invalid integer", {text}));
    return 0;
  }
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) throw EConvertError(Format("\"%s\" is an invalid integer", {text}));
  // A negative fraction can leave "-0", which parses to 0. The caller then takes its non-negative
  // path and reads unsignedValue, so it must be 0 here.
  unsignedValue = 0;
  return value;
}

template <class D>
TConvertStatus FmtBCDToInt(TConvertInfo& info) {
  const TBcd bcd = ReadUnaligned<TBcd>(info.Source);
  const TConvertStatus fraction = BcdFractionIsZero(bcd) ? csSuccess : csFractionTruncated;
  constexpr bool isUnsigned64 = std::is_same_v<D, uint64_t>;
  uint64_t unsignedValue = 0;
  // This runs before the fraction test, so an integer part that is too large raises even where the
  // fraction alone would have returned a status.
  const int64_t integer = FmtBCDIntegerPart(bcd, isUnsigned64, unsignedValue);
  if (fraction != csSuccess && !info.IgnoreConvertErrors) return fraction;
  TConvertStatus dest = csSuccess;
  if constexpr (isUnsigned64) {
    // A result of 0 or more means the number is in unsignedValue. A negative one goes to
    // StoreDecimalInteger, which refuses it.
    if (integer >= 0)
      WriteUnaligned(info.Dest, unsignedValue);  // the integer part was read unsigned
    else
      dest = StoreDecimalInteger<D>(info, integer);
  } else {
    dest = StoreDecimalInteger<D>(info, integer);
  }
  return fraction != csSuccess ? fraction : dest;
}

template <class D>
TConvertStatus FmtBCDToFloating(TConvertInfo& info) {
  const double value = BcdToDouble(ReadUnaligned<TBcd>(info.Source));
  if constexpr (std::is_same_v<D, float>)
    WriteUnaligned(info.Dest, SingleOfDouble(value));  // beyond the single range: IEEE rounding, no status
  else
    WriteUnaligned(info.Dest, value);
  return csSuccess;
}

TConvertStatus FmtBCDToBCDImpl(TConvertInfo& info) {
  // The current contents of Dest are loaded first because the write below is unconditional: if the
  // conversion leaves value alone, the same eight bytes go back. The local variable also gives the
  // reference parameter an aligned integer.
  int64_t value = ReadUnaligned<int64_t>(info.Dest);
  const TConvertStatus status = TDataConverters::BcdToScaledInt64(ReadUnaligned<TBcd>(info.Source), value, info.DestLen,
                                                                  info.DestScale, info.IgnoreConvertErrors);
  WriteUnaligned(info.Dest, value);
  return status;
}

TConvertStatus FmtBCDToFmtBCDImpl(TConvertInfo& info) { return StoreFmtBcd(info, ReadUnaligned<TBcd>(info.Source)); }

TConvertStatus FmtBCDToBooleanImpl(TConvertInfo& info) {
  const TBcd bcd = ReadUnaligned<TBcd>(info.Source);
  const TConvertStatus fraction = BcdFractionIsZero(bcd) ? csSuccess : csFractionTruncated;
  uint64_t unused = 0;
  // The signed reading is used for either sign, so an integer part beyond the int64 range raises
  // instead of giving True.
  const int64_t integer = FmtBCDIntegerPart(bcd, false, unused);
  if (fraction != csSuccess && !info.IgnoreConvertErrors) return fraction;
  WriteUnaligned<uint16_t>(info.Dest, integer != 0 ? kBooleanTrue : 0);
  return fraction;
}

template <TextKind Kind>
TConvertStatus FmtBCDToText(TConvertInfo& info) {
  return WriteNumberText(info, BcdToStr(ReadUnaligned<TBcd>(info.Source)), Kind);
}

template <bool Wide>
TConvertStatus FmtBCDMemo(TConvertInfo& info) {
  return WriteNumberMemo(info, BcdToStr(ReadUnaligned<TBcd>(info.Source)), Wide);
}

TConvertStatus FmtBCDToVariantImpl(TConvertInfo& info) {
  // As with dtBCD, the Variant holds a double, so digits beyond its precision are lost without a
  // status.
  AssignVariant(info, Variant(BcdToDouble(ReadUnaligned<TBcd>(info.Source))));
  return csSuccess;
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_BCD(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
