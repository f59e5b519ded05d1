// Variant conversions to the number, Boolean, date and text kinds, and
// VarAsType. The rules are listed at the top of Variant.h.
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "platform/Variant.h"

namespace ostrix {

namespace {

using Int128 = __int128;

// Int128 has no std::to_string. Digits are written backwards from the end of the buffer; the
// longest value needs 39 digits and a sign, which fits in 48.
std::string DecimalText(Int128 v) {
  char buf[48];
  bool negative = v < 0;
  // Negating in the unsigned type keeps the lowest Int128 value defined, whose positive
  // counterpart does not fit the signed type.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  char* end = buf + sizeof(buf);
  char* p = end;
  // The loop runs at least once, so zero gives "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

// Integer value of a floating-point source: nearest, ties to even.
Int128 RoundToInteger(double d, TVarType from, TVarType to) {
  // The cast below is undefined outside the Int128 range, which ends near 1.7e38. NaN and the
  // infinities are reported as overflow too.
  if (!std::isfinite(d) || std::fabs(d) >= 1.0e38) VarOverflowError(from, to);
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<Int128>(std::nearbyint(d));
}

// raw counts units of 1/10000. The work stays in integers, so no digits are lost to a double.
Int128 CurrencyToInteger(int64_t raw) {
  Int128 q = raw / 10000;
  int64_t r = raw % 10000;
  // Division truncates toward zero and the remainder takes the sign of raw, hence the two mirrored
  // tests. An exact half moves only an odd quotient: 25000 has q = 2 and stays 2, 35000 has q = 3
  // and becomes 4, and -35000 becomes -4.
  if (r > 5000 || (r == 5000 && (q & 1))) ++q;
  else if (r < -5000 || (r == -5000 && (q & 1))) --q;
  return q;
}

// For the wide kinds the view points into buffer, so the caller must keep buffer alive and
// unchanged while using the result. v must be a text kind.
std::string_view Utf8Of(const Variant& v, std::string& buffer) {
  if (v.VType() == varString) return v.StringValue();
  buffer = Utf16ToUtf8(v.WideStringValue());
  return buffer;
}

// Common path of the integer conversions. Int128 holds both the signed and the unsigned 64-bit
// range, so this step needs no narrowing and ToIntegerKind checks the range of the real target
// afterwards. The parameter to names the target in errors and picks the 64-bit kind asked of a
// custom type.
Int128 ToInteger(const Variant& source, TVarType to) {
  const Variant& v = FindVarData(source);
  const void* raw = v.ScalarData();
  switch (v.VType()) {
    case varEmpty: return 0;
    case varShortInt: return *static_cast<const int8_t*>(raw);
    case varByte: return *static_cast<const uint8_t*>(raw);
    case varSmallint: return *static_cast<const int16_t*>(raw);
    case varWord: return *static_cast<const uint16_t*>(raw);
    case varInteger: return *static_cast<const int32_t*>(raw);
    case varLongWord: return *static_cast<const uint32_t*>(raw);
    case varInt64: return *static_cast<const int64_t*>(raw);
    case varUInt64: return *static_cast<const uint64_t*>(raw);
    // Any nonzero stored value counts as true and is normalized to -1.
    case varBoolean: return *static_cast<const int16_t*>(raw) ? -1 : 0;
    case varSingle: return RoundToInteger(*static_cast<const float*>(raw), v.VType(), to);
    case varDouble:
    case varDate: return RoundToInteger(*static_cast<const double*>(raw), v.VType(), to);
    case varCurrency: return CurrencyToInteger(*static_cast<const int64_t*>(raw));
    case varString:
    case varOleStr:
    case varUString: {
      std::string buffer;
      std::string_view text = Utf8Of(v, buffer);
      int64_t i;
      // Exact parsers come first and the float parser later. TryTextToBoolean must stay last,
      // because it accepts integer text as well and would turn "5" into -1.
      if (TryStrToInt64(text, i)) return i;
      uint64_t u;
      if (TryStrToUInt64(text, u)) return u;
      // Any other decimal text from its digits, never through a double,
      // which holds 53 bits of them.
      Int128 exact;
      const TDecimalInteger decimal = DecimalTextToInteger(text, exact);
      if (decimal == TDecimalInteger::Exact) return exact;
      // Digits too large for the exact result stop here; falling through would hand them to the
      // double and round them.
      if (decimal == TDecimalInteger::Beyond) VarOverflowError(v.VType(), to);
      double d;
      if (TryStrToFloat(text, d)) return RoundToInteger(d, v.VType(), to);
      bool b;
      if (TryTextToBoolean(text, b)) return b ? -1 : 0;
      VarCastError(v.VType(), to);
    }
    default:
      if (TCustomVariantType* type = FindCustomVariantType(v.VType())) {
        Variant tmp;
        // A custom type is asked for a 64-bit kind even when the target is narrower, and the range
        // check follows in ToIntegerKind. UInt64 is requested when it is the target, so that
        // values above the Int64 maximum get through.
        type->CastTo(tmp, v, to == varUInt64 ? varUInt64 : varInt64);
        return ToInteger(tmp, to);
      }
      VarCastError(v.VType(), to);
  }
}

// Narrows the wide result to T. Text "300" converted to varByte gives 300, which exceeds 255 and
// raises the overflow error; nothing is cut to its low bits.
template <typename T>
T ToIntegerKind(const Variant& v, TVarType to) {
  Int128 value = ToInteger(v, to);
  if (value < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      value > static_cast<Int128>(std::numeric_limits<T>::max()))
    VarOverflowError(FindVarData(v).VType(), to);
  return static_cast<T>(value);
}

// Common path of the floating-point conversions, also used for number sources of dates. 64-bit
// integers beyond 53 significant bits are rounded to the nearest double.
double ToDouble(const Variant& source, TVarType to) {
  const Variant& v = FindVarData(source);
  const void* raw = v.ScalarData();
  switch (v.VType()) {
    case varEmpty: return 0;
    case varShortInt: return *static_cast<const int8_t*>(raw);
    case varByte: return *static_cast<const uint8_t*>(raw);
    case varSmallint: return *static_cast<const int16_t*>(raw);
    case varWord: return *static_cast<const uint16_t*>(raw);
    case varInteger: return *static_cast<const int32_t*>(raw);
    case varLongWord: return *static_cast<const uint32_t*>(raw);
    case varInt64: return static_cast<double>(*static_cast<const int64_t*>(raw));
    case varUInt64: return static_cast<double>(*static_cast<const uint64_t*>(raw));
    case varBoolean: return *static_cast<const int16_t*>(raw) ? -1 : 0;
    case varSingle: return *static_cast<const float*>(raw);
    case varDouble:
    case varDate: return *static_cast<const double*>(raw);
    case varCurrency: return CurrToDouble(Currency::FromRaw(*static_cast<const int64_t*>(raw)));
    case varString:
    case varOleStr:
    case varUString: {
      std::string buffer;
      std::string_view text = Utf8Of(v, buffer);
      double d;
      // Tried before the Boolean reading, which also takes integer text: "1" must give 1 here, not
      // the -1 of a true value.
      if (TryStrToFloat(text, d)) return d;
      bool b;
      if (TryTextToBoolean(text, b)) return b ? -1 : 0;
      VarCastError(v.VType(), to);
    }
    default:
      if (TCustomVariantType* type = FindCustomVariantType(v.VType())) {
        Variant tmp;
        // The result is read by a second call, so the custom type may answer with another kind
        // than varDouble.
        type->CastTo(tmp, v, varDouble);
        return ToDouble(tmp, to);
      }
      VarCastError(v.VType(), to);
  }
}

// Times 10000 this is 9223372036854770000, which still fits int64_t; one unit more would not.
// ToCurrency relies on that when it scales an integer.
constexpr int64_t kMaxCurrencyUnits = 922337203685477;  // whole units of Currency's range

// Decimal fractions are kept at four places where the source allows it. Currency is copied raw,
// floats go through TryDoubleToCurr, text has its own parser, and integers are scaled by 10000.
Currency ToCurrency(const Variant& source) {
  const Variant& v = FindVarData(source);
  TVarType vt = v.VType();
  switch (vt) {
    case varCurrency: return Currency::FromRaw(*static_cast<const int64_t*>(v.ScalarData()));
    case varSingle:
    case varDouble:
    case varDate: {
      Currency c;
      if (!TryDoubleToCurr(ToDouble(v, varCurrency), c)) VarOverflowError(vt, varCurrency);
      return c;
    }
    case varString:
    case varOleStr:
    case varUString: {
      std::string buffer;
      std::string_view text = Utf8Of(v, buffer);
      Currency c;
      // The direct parser comes first so that ordinary decimal text does not pass through a
      // double. Text it refuses gets a second chance as a float, and a float out of range is then
      // an overflow, not a cast error.
      if (TryStrToCurr(text, c)) return c;
      double d;
      if (TryStrToFloat(text, d)) {
        if (!TryDoubleToCurr(d, c)) VarOverflowError(vt, varCurrency);
        return c;
      }
      bool b;
      // -10000 raw units are -1.0000, the same value a true Boolean has in the other number
      // conversions.
      if (TryTextToBoolean(text, b)) return Currency::FromRaw(b ? -10000 : 0);
      VarCastError(vt, varCurrency);
    }
    default:
      // Must come before ToInteger, which would ask the custom type for an integer and lose its
      // fraction.
      if (TCustomVariantType* type = FindCustomVariantType(vt)) {
        Variant tmp;
        type->CastTo(tmp, v, varCurrency);
        return ToCurrency(tmp);
      }
      Int128 i = ToInteger(v, varCurrency);
      // The check on whole units comes before the multiplication below, which could otherwise
      // overflow int64_t.
      if (i > kMaxCurrencyUnits || i < -kMaxCurrencyUnits) VarOverflowError(vt, varCurrency);
      return Currency::FromRaw(static_cast<int64_t>(i) * 10000);
  }
}

// Nonzero means true for numbers, whereas text has to pass TryTextToBoolean or the cast fails.
bool ToBoolean(const Variant& source) {
  const Variant& v = FindVarData(source);
  TVarType vt = v.VType();
  switch (vt) {
    case varSingle:
    case varDouble:
    // Compared before any rounding: 0.25 is true here, but would round to 0 through ToInteger.
    case varDate: return ToDouble(v, varBoolean) != 0;
    // The raw units are tested, so the smallest amount, 0.0001 with raw value 1, is still true.
    case varCurrency: return *static_cast<const int64_t*>(v.ScalarData()) != 0;
    case varString:
    case varOleStr:
    case varUString: {
      std::string buffer;
      bool b;
      if (TryTextToBoolean(Utf8Of(v, buffer), b)) return b;
      VarCastError(vt, varBoolean);
    }
    default:
      if (TCustomVariantType* type = FindCustomVariantType(vt)) {
        Variant tmp;
        type->CastTo(tmp, v, varBoolean);
        return ToBoolean(tmp);
      }
      return ToInteger(v, varBoolean) != 0;
  }
}

TDateTime ToDateTime(const Variant& source) {
  const Variant& v = FindVarData(source);
  TVarType vt = v.VType();
  if (VarTypeIsText(vt)) {
    std::string buffer;
    TDateTime dt;
    if (TryStrToDateTime(Utf8Of(v, buffer), dt)) return dt;
    VarCastError(vt, varDate);
  }
  if (TCustomVariantType* type = FindCustomVariantType(vt)) {
    Variant tmp;
    type->CastTo(tmp, v, varDate);
    return ToDateTime(tmp);
  }
  // The remaining kinds supply the date's numeric value directly, so Empty gives 0 and an integer
  // its own value.
  return ToDouble(v, varDate);
}

// nullable: a Null gives the empty text instead of the cast error.
std::string ToUtf8(const Variant& source, bool nullable) {
  const Variant& v = FindVarData(source);
  TVarType vt = v.VType();
  const void* raw = v.ScalarData();
  switch (vt) {
    case varEmpty: return {};
    case varNull:
      if (nullable) return {};
      // VarCastError raises and does not return, which is why control cannot run on into the
      // varString case.
      VarCastError(vt, varString);
    case varString: return v.StringValue();
    case varOleStr:
    case varUString: return Utf16ToUtf8(v.WideStringValue());
    case varBoolean: return *static_cast<const int16_t*>(raw) ? "True" : "False";
    case varSingle: return SingleToStr(*static_cast<const float*>(raw));
    case varDouble: return FloatToStr(*static_cast<const double*>(raw));
    case varDate: return DateTimeToStr(*static_cast<const double*>(raw));
    case varCurrency: return CurrToStr(Currency::FromRaw(*static_cast<const int64_t*>(raw)));
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
    // Going through Int128 lets one routine print both signed and unsigned 64-bit values
    // correctly.
    case varUInt64: return DecimalText(ToInteger(v, varString));
    default:
      if (TCustomVariantType* type = FindCustomVariantType(vt)) {
        Variant tmp;
        type->CastTo(tmp, v, varString);
        // nullable is passed on, so a custom type that answers with Null follows the same rule as
        // a plain Null.
        return ToUtf8(tmp, nullable);
      }
      VarCastError(vt, varString);
  }
}

// The parameter to is the wide kind the caller wants. It goes to custom types and into the errors,
// which ToUtf8 would report with varString.
std::u16string ToUtf16(const Variant& source, bool nullable, TVarType to) {
  const Variant& v = FindVarData(source);
  TVarType vt = v.VType();
  if (vt == varOleStr || vt == varUString) return v.WideStringValue();
  // Tested here so that the error carries the requested kind.
  if (vt == varNull && !nullable) VarCastError(vt, to);
  // A custom type produces the wide text itself, without a detour through ToUtf8.
  if (FindCustomVariantType(vt)) {
    TCustomVariantType* type = FindCustomVariantType(vt);
    Variant tmp;
    type->CastTo(tmp, v, to);
    return ToUtf16(tmp, nullable, to);
  }
  if (vt == varString) return Utf8ToUtf16(v.StringValue());
  // ToUtf8 names varString as its target, so its cast error is replaced by one that names the
  // requested kind.
  try {
    return Utf8ToUtf16(ToUtf8(v, nullable));
  } catch (const EVariantTypeCastError&) {
    VarCastError(vt, to);
  }
}

}  // namespace

// Tries the Boolean words first, then integer text, where nonzero is true. The number conversions
// call this after their own parsers for that reason.
bool TryTextToBoolean(std::string_view text, bool& value) {
  if (TryStrToBool(text, value)) return true;
  int64_t i;
  if (TryStrToInt64(text, i)) {
    value = i != 0;
    return true;
  }
  return false;
}

int8_t Variant::AsShortInt() const { return ToIntegerKind<int8_t>(*this, varShortInt); }
uint8_t Variant::AsByte() const { return ToIntegerKind<uint8_t>(*this, varByte); }
int16_t Variant::AsSmallint() const { return ToIntegerKind<int16_t>(*this, varSmallint); }
uint16_t Variant::AsWord() const { return ToIntegerKind<uint16_t>(*this, varWord); }
int32_t Variant::AsInteger() const {
  // The short cut looks at the Variant's own tag; whatever does not match goes through FindVarData
  // in the general path.
  if (vtype_ == varInteger) return u_.i32;
  return ToIntegerKind<int32_t>(*this, varInteger);
}
uint32_t Variant::AsLongWord() const { return ToIntegerKind<uint32_t>(*this, varLongWord); }
int64_t Variant::AsInt64() const {
  if (vtype_ == varInt64) return u_.i64;
  return ToIntegerKind<int64_t>(*this, varInt64);
}
uint64_t Variant::AsUInt64() const { return ToIntegerKind<uint64_t>(*this, varUInt64); }

float Variant::AsSingle() const {
  double d = ToDouble(*this, varSingle);
  // Infinity and NaN exist in float and pass unchanged. A finite value such as 1e39 is beyond the
  // float maximum and raises the error instead of turning into infinity.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    VarOverflowError(FindVarData(*this).VType(), varSingle);
  return static_cast<float>(d);
}

double Variant::AsDouble() const {
  if (vtype_ == varDouble) return u_.d;
  return ToDouble(*this, varDouble);
}

Currency Variant::AsCurrency() const { return ToCurrency(*this); }
bool Variant::AsBoolean() const {
  if (vtype_ == varBoolean) return u_.i16 != 0;
  return ToBoolean(*this);
}
TDateTime Variant::AsDateTime() const {
  if (vtype_ == varDate) return u_.d;
  return ToDateTime(*this);
}
// Null is a cast error here, while VarToStr below returns an empty text for it.
std::string Variant::AsString() const { return ToUtf8(*this, false); }
std::u16string Variant::AsUnicodeString() const { return ToUtf16(*this, false, varUString); }

std::string VarToStr(const Variant& v) { return ToUtf8(v, true); }
std::u16string VarToWideStr(const Variant& v) { return ToUtf16(v, true, varOleStr); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

// Dispatches to the As methods for built-in kinds and to the custom type's Cast for a registered
// one. The tag of the result is the requested kind, except that varVariant hands the value back as
// it is.
Variant VarAsType(const Variant& source, TVarType varType) {
  const Variant& v = FindVarData(source);
  // A value already of the wanted kind is returned without conversion, so it cannot lose precision
  // or raise an error.
  if (v.VType() == varType && !(varType & varByRef)) return v;
  switch (varType) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varShortInt: return Variant(v.AsShortInt());
    case varByte: return Variant(v.AsByte());
    case varSmallint: return Variant(v.AsSmallint());
    case varWord: return Variant(v.AsWord());
    case varInteger: return Variant(v.AsInteger());
    case varLongWord: return Variant(v.AsLongWord());
    case varInt64: return Variant(v.AsInt64());
    case varUInt64: return Variant(v.AsUInt64());
    case varSingle: return Variant(v.AsSingle());
    case varDouble: return Variant(v.AsDouble());
    case varCurrency: return Variant(v.AsCurrency());
    // The factory sets the date tag; building from a plain double would give varDouble.
    case varDate: return Variant::FromDateTime(v.AsDateTime());
    case varBoolean: return Variant(v.AsBoolean());
    case varString: return Variant(v.AsString());
    // The wide kinds call ToUtf16 directly so that custom types and errors see the exact kind,
    // OleStr or UString.
    case varOleStr: return Variant(ToUtf16(v, false, varOleStr));
    case varUString: return Variant::FromUString(ToUtf16(v, false, varUString));
    case varVariant: return v;
    default:
      break;
  }
  if (TCustomVariantType* type = FindCustomVariantType(varType)) {
    Variant dest;
    type->Cast(dest, v);
    return dest;
  }
  VarCastError();
}

// The new value is complete before dest is assigned, so dest may be the source itself and keeps
// its old value when the conversion throws.
void VarCast(Variant& dest, const Variant& source, TVarType varType) { dest = VarAsType(source, varType); }

}  // namespace ostrix
