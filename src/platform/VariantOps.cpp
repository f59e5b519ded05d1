// Variant comparison and arithmetic. The rules are listed at the top of
// Variant.h.
#include <cmath>
#include <limits>

#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "platform/Variant.h"

namespace ostrix {

namespace {

using Int128 = __int128;

// The order of preference when kinds mix is Dbl, then Curr, then Int: CompareNums and VarOp test
// for them in that order.
enum class NumKind { Int, Curr, Dbl };

// A number operand: an exact integer, a currency (units of 1/10000) or a
// floating-point value.
struct Num {
  // Kind decides which of I, Raw and D is meaningful; the other two stay 0.
  NumKind Kind = NumKind::Int;
  Int128 I = 0;
  Int128 Raw = 0;      // Curr
  long double D = 0;   // Dbl
  // VarOp gives a 32-bit result only when both operands have this set.
  bool Narrow = false;    // an integer kind of 32 bits or fewer (Boolean, Empty)
  // Lets an integer result above the Int64 maximum stay an integer instead of becoming a double.
  bool Unsigned64 = false;
  bool IsDate = false;
};

bool IsNumberKind(TVarType vt) { return VarTypeIsInteger(vt) || vt == varBoolean || VarTypeIsFloat(vt); }

Num IntNum(Int128 i, bool narrow) {
  Num n;
  n.I = i;
  n.Narrow = narrow;
  return n;
}

Num DblNum(long double d, bool isDate = false) {
  Num n;
  n.Kind = NumKind::Dbl;
  n.D = d;
  n.IsDate = isDate;
  return n;
}

// v: Empty or a number kind.
Num ToNum(const Variant& v) {
  // Kinds outside the precondition end in VarInvalidOp, so callers sort out Null, text and custom
  // values first.
  const void* raw = v.ScalarData();
  switch (v.VType()) {
    case varEmpty: return IntNum(0, true);
    case varShortInt: return IntNum(*static_cast<const int8_t*>(raw), true);
    case varByte: return IntNum(*static_cast<const uint8_t*>(raw), true);
    case varSmallint: return IntNum(*static_cast<const int16_t*>(raw), true);
    case varWord: return IntNum(*static_cast<const uint16_t*>(raw), true);
    case varInteger: return IntNum(*static_cast<const int32_t*>(raw), true);
    case varLongWord: return IntNum(*static_cast<const uint32_t*>(raw), true);
    // Normalized to -1 so that two true values with different stored bits compare equal.
    case varBoolean: return IntNum(*static_cast<const int16_t*>(raw) ? -1 : 0, true);
    case varInt64: return IntNum(*static_cast<const int64_t*>(raw), false);
    case varUInt64: {
      Num n = IntNum(*static_cast<const uint64_t*>(raw), false);
      n.Unsigned64 = true;
      return n;
    }
    case varSingle: return DblNum(*static_cast<const float*>(raw));
    case varDouble: return DblNum(*static_cast<const double*>(raw));
    case varDate: return DblNum(*static_cast<const double*>(raw), true);
    case varCurrency: {
      Num n;
      n.Kind = NumKind::Curr;
      n.Raw = *static_cast<const int64_t*>(raw);
      return n;
    }
    default:
      VarInvalidOp();
  }
}

long double AsLongDouble(const Num& n) {
  switch (n.Kind) {
    case NumKind::Int: return static_cast<long double>(n.I);
    case NumKind::Curr: return static_cast<long double>(n.Raw) / 10000.0L;
    default: return n.D;
  }
}

Int128 AsRaw(const Num& n) { return n.Kind == NumKind::Curr ? n.Raw : n.I * 10000; }

TVariantRelationship Relation(int c) { return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual; }

// Turns the answer for (b, a) into the one for (a, b). Equal and not equal read the same both
// ways.
TVariantRelationship Reverse(TVariantRelationship r) {
  if (r == vrLessThan) return vrGreaterThan;
  if (r == vrGreaterThan) return vrLessThan;
  return r;
}

// Values that are not ordered would come out as equal, so CompareNums filters NaN beforehand.
template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
  return a < b ? vrLessThan : b < a ? vrGreaterThan : vrEqual;
}

TVariantRelationship CompareNums(const Num& a, const Num& b) {
  // One floating-point operand makes the comparison floating-point. NaN is unequal to everything,
  // itself included.
  if (a.Kind == NumKind::Dbl || b.Kind == NumKind::Dbl) {
    long double x = AsLongDouble(a), y = AsLongDouble(b);
    if (std::isnan(x) || std::isnan(y)) return vrNotEqual;
    return Order(x, y);
  }
  // Both sides are compared in 1/10000 units: 2 against 2.5 is 20000 against 25000, with no
  // rounding.
  if (a.Kind == NumKind::Curr || b.Kind == NumKind::Curr) return Order(AsRaw(a), AsRaw(b));
  // In Int128 a negative Int64 and a large UInt64 keep their true order, which a 64-bit comparison
  // could not guarantee.
  return Order(a.I, b.I);
}

// buffer backs the view for wide text, so it must live as long as the view does.
std::string_view Utf8Of(const Variant& v, std::string& buffer) {
  if (v.VType() == varString) return v.StringValue();
  buffer = Utf16ToUtf8(v.WideStringValue());
  return buffer;
}

// Two varString values are compared as they are. As soon as one side is wide, the other is widened
// too and both are compared as UTF-16.
TVariantRelationship CompareTexts(const Variant& a, const Variant& b) {
  if (a.VType() == varString && b.VType() == varString)
    return Relation(CompareStringLocale(std::string_view(a.StringValue()), std::string_view(b.StringValue()), false));
  // Declared outside the conditionals so that converted text stays alive until the comparison is
  // done.
  std::u16string bufA, bufB;
  std::u16string_view wa = a.VType() == varString ? (bufA = Utf8ToUtf16(a.StringValue())) : a.WideStringValue();
  std::u16string_view wb = b.VType() == varString ? (bufB = Utf8ToUtf16(b.StringValue())) : b.WideStringValue();
  return Relation(CompareStringLocale(wa, wb, false));
}

// Integers are tried before floats to keep 64 bits exact: "9007199254740993" as a double would
// lose its last digit. Boolean words come last, because their parser also accepts integers and
// would make them -1.
bool TryTextToNum(std::string_view text, Num& n) {
  int64_t i;
  if (TryStrToInt64(text, i)) {
    n = IntNum(i, false);
    return true;
  }
  uint64_t u;
  if (TryStrToUInt64(text, u)) {
    n = IntNum(u, false);
    n.Unsigned64 = true;
    return true;
  }
  double d;
  if (TryStrToFloat(text, d)) {
    n = DblNum(d);
    return true;
  }
  bool b;
  if (TryTextToBoolean(text, b)) {
    n = IntNum(b ? -1 : 0, true);
    return true;
  }
  return false;
}

// text: a text kind; other: a number kind.
TVariantRelationship CompareTextWith(const Variant& text, const Variant& other) {
  std::string buffer;
  std::string_view s = Utf8Of(text, buffer);
  Num n;
  bool converted = false;
  // The other operand decides how the text is read: as a date, as a Boolean or as a number. A date
  // text is therefore recognized only against a date.
  if (other.VType() == varDate) {
    TDateTime dt;
    if ((converted = TryStrToDateTime(s, dt))) n = DblNum(dt, true);
  } else if (other.VType() == varBoolean) {
    bool b;
    // Uses the same -1 and 0 that ToNum gives for a Boolean, so the two sides match.
    if ((converted = TryTextToBoolean(s, b))) n = IntNum(b ? -1 : 0, true);
  } else {
    converted = TryTextToNum(s, n);
  }
  if (converted) return CompareNums(n, ToNum(other));
  // Text that cannot be converted does not raise an error. The other value is turned into text
  // instead, so "abc" against 5 compares "abc" with "5".
  return Relation(CompareStringLocale(s, std::string_view(VarToStr(other)), false));
}

// The left operand's type wins when both are custom, and the right one is then cast to it by
// AsCustom.
TCustomVariantType* CustomOperandType(const Variant& a, const Variant& b) {
  if (TCustomVariantType* t = FindCustomVariantType(a.VType())) return t;
  return FindCustomVariantType(b.VType());
}

// The operand as a value of the custom type (cast when it is another kind).
Variant AsCustom(TCustomVariantType& type, const Variant& v) {
  if (v.VType() == type.VarType()) return v;
  Variant dest;
  type.Cast(dest, v);
  return dest;
}

// Expects a positive d. Used to bring the product of two currencies back to currency scale.
Int128 DivRoundEven(Int128 x, Int128 d) {
  Int128 q = x / d;
  Int128 r = x % d;
  Int128 twice = 2 * (r < 0 ? -r : r);
  // The step takes its sign from x because q may be 0: -6000 / 10000 has q = 0 and must become -1.
  // On an exact half an odd q moves away from zero, so 25000 gives 2 and 35000 gives 4.
  if (twice > d || (twice == d && (q & 1))) q += (x < 0) ? -1 : 1;
  return q;
}

// Returns false when the result does not fit Int128, and result must then not be used. Anything
// but add and subtract multiplies, so division has to be handled before this is called.
bool Compute(Int128 a, Int128 b, TVarOp op, Int128& result) {
  switch (op) {
    case opAdd: return !__builtin_add_overflow(a, b, &result);
    case opSubtract: return !__builtin_sub_overflow(a, b, &result);
    default: return !__builtin_mul_overflow(a, b, &result);
  }
}

long double ComputeFloat(long double a, long double b, TVarOp op) {
  switch (op) {
    case opAdd: return a + b;
    case opSubtract: return a - b;
    case opMultiply: return a * b;
    default: return a / b;
  }
}

template <typename T>
bool Fits(Int128 v) {
  return v >= static_cast<Int128>(std::numeric_limits<T>::min()) && v <= static_cast<Int128>(std::numeric_limits<T>::max());
}

}  // namespace

// The order of the tests matters: Null and Empty are settled first, so custom types and the number
// code do not meet them here.
TVariantRelationship VarCompareValue(const Variant& left, const Variant& right) {
  const Variant& a = FindVarData(left);
  const Variant& b = FindVarData(right);
  TVarType va = a.VType(), vb = b.VType();
  if (va == varNull || vb == varNull) return va == vb ? vrEqual : vrNotEqual;
  // Empty equals nothing but Empty, not even 0, although VarOp counts it as 0 next to a number.
  if (va == varEmpty || vb == varEmpty) return va == vb ? vrEqual : vrNotEqual;
  if (TCustomVariantType* type = CustomOperandType(a, b)) return type->Compare(AsCustom(*type, a), AsCustom(*type, b));
  bool textA = VarTypeIsText(va), textB = VarTypeIsText(vb);
  bool numA = IsNumberKind(va), numB = IsNumberKind(vb);
  if (textA && textB) return CompareTexts(a, b);
  if (textA && numB) return CompareTextWith(a, b);
  // CompareTextWith takes the text first, so the operands are swapped and the answer is turned
  // round.
  if (numA && textB) return Reverse(CompareTextWith(b, a));
  if (numA && numB) return CompareNums(ToNum(a), ToNum(b));
  VarInvalidOp();
}

// Null makes the whole result Null, custom types come next, then text joining, and arithmetic
// last. Arithmetic picks the result kind from the operands and widens it when the value does not
// fit.
Variant VarOp(const Variant& left, const Variant& right, TVarOp op) {
  const Variant& l = FindVarData(left);
  const Variant& r = FindVarData(right);
  TVarType vl = l.VType(), vr = r.VType();
  if (vl == varNull || vr == varNull) return Variant::Null();
  if (TCustomVariantType* type = CustomOperandType(l, r)) {
    // result is a separate Variant that BinaryOp overwrites, so the caller's left operand keeps
    // its value.
    Variant result = AsCustom(*type, l);
    type->BinaryOp(result, AsCustom(*type, r), op);
    return result;
  }
  bool textL = VarTypeIsText(vl), textR = VarTypeIsText(vr);
  if (!(textL || vl == varEmpty || IsNumberKind(vl)) || !(textR || vr == varEmpty || IsNumberKind(vr))) VarInvalidOp();
  // Two Empty operands give Empty for every operator, division included.
  if (vl == varEmpty && vr == varEmpty) return Variant();
  // Adding joins when both sides are text or Empty: "1" + "2" is "12". With a number on one side
  // it is arithmetic, so "1" + 2 is 3.
  if (op == opAdd && (textL || textR) && (textL || vl == varEmpty) && (textR || vr == varEmpty)) {
    // The result stays varString when no wide text takes part; otherwise it becomes a UString.
    if ((vl == varString || vl == varEmpty) && (vr == varString || vr == varEmpty)) return Variant(VarToStr(l) + VarToStr(r));
    return Variant::FromUString(VarToWideStr(l) + VarToWideStr(r));
  }

  // Text in arithmetic counts as a double even when it spells an integer, and text that is no
  // number raises the cast error in AsDouble.
  Num a = textL ? DblNum(l.AsDouble()) : ToNum(l);
  Num b = textR ? DblNum(r.AsDouble()) : ToNum(r);

  // Division gives a double for integers and currencies too, so 6 / 3 is 2.0. It must leave before
  // Compute, which would treat the operator as a multiplication.
  if (op == opDivide) return Variant(static_cast<double>(AsLongDouble(a)) / static_cast<double>(AsLongDouble(b)));

  if (a.IsDate || b.IsDate) {
    double x = static_cast<double>(AsLongDouble(a)), y = static_cast<double>(AsLongDouble(b));
    double value = static_cast<double>(ComputeFloat(x, y, op));
    // A date plus or minus a number stays a date. The difference of two dates is a plain number of
    // days, and other combinations are plain numbers as well.
    bool keepsDate = (op == opAdd && a.IsDate != b.IsDate) || (op == opSubtract && a.IsDate && !b.IsDate);
    return keepsDate ? Variant::FromDateTime(value) : Variant(value);
  }
  if (a.Kind == NumKind::Dbl || b.Kind == NumKind::Dbl) {
    double x = static_cast<double>(AsLongDouble(a)), y = static_cast<double>(AsLongDouble(b));
    return Variant(static_cast<double>(ComputeFloat(x, y, op)));
  }
  if (a.Kind == NumKind::Curr || b.Kind == NumKind::Curr) {
    Int128 value;
    bool exact;
    if (op == opMultiply) {
      // One operand is a currency (units of 1/10000), the other an integer or a currency.
      Int128 x = a.Kind == NumKind::Curr ? a.Raw : a.I;
      // Multiplying by an integer keeps the scale, so the integer is not scaled: 1.5 * 2 is 15000
      // * 2 = 30000, that is 3.0.
      Int128 y = b.Kind == NumKind::Curr ? b.Raw : b.I;
      exact = Compute(x, y, opMultiply, value);
      // Two currencies multiply to units of 1/100000000: 1.5 * 2.5 is 15000 * 25000 = 375000000,
      // and dividing by 10000 gives 37500, that is 3.75.
      if (exact && a.Kind == NumKind::Curr && b.Kind == NumKind::Curr) value = DivRoundEven(value, 10000);
    } else {
      exact = Compute(AsRaw(a), AsRaw(b), op, value);
    }
    // A result outside the Currency range is computed again in floating point and returned as a
    // double, without an error.
    if (exact && Fits<int64_t>(value)) return Variant(Currency::FromRaw(static_cast<int64_t>(value)));
    return Variant(static_cast<double>(ComputeFloat(AsLongDouble(a), AsLongDouble(b), op)));
  }
  Int128 value;
  if (!Compute(a.I, b.I, op, value))
    return Variant(static_cast<double>(ComputeFloat(AsLongDouble(a), AsLongDouble(b), op)));
  // 2147483647 + 1 no longer fits 32 bits and moves on to the Int64 line below.
  if (a.Narrow && b.Narrow && Fits<int32_t>(value)) return Variant(static_cast<int32_t>(value));
  if (Fits<int64_t>(value)) return Variant(static_cast<int64_t>(value));
  // 9223372036854775808 is returned as UInt64 when one operand was unsigned 64-bit; from two Int64
  // operands the same value becomes a double.
  if ((a.Unsigned64 || b.Unsigned64) && value >= 0 && Fits<uint64_t>(value)) return Variant(static_cast<uint64_t>(value));
  return Variant(static_cast<double>(value));
}

}  // namespace ostrix
