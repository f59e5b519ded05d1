/*
 * Covers the variant type from its stored codes through conversion, identity, comparison,
 * arithmetic, arrays, references and custom types. Most tests walk a table of cases and check both
 * the resulting type and its text, so they also lean on the text conversion. Copies share text and
 * array storage until one is written, while a custom type's copy goes through its hook and gets a
 * carrier of its own. The custom type test registers a counting type, and the order matters there:
 * its values must be gone before the type is unregistered and destroyed.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace ostrix {
namespace {

// The raw value counts ten-thousandths, so 15000 stands for 1.5 and 1 for 0.0001.
Variant Curr(int64_t raw) { return Variant(Currency::FromRaw(raw)); }
// Gives an OleStr variant (code 8), which is a different type from the UString (0x102) made by
// FromUString.
Variant U16(std::u16string s) { return Variant(std::move(s)); }
Variant Bcd(const char* text) { return VarFMTBcdCreate(StrToBcd(text)); }

Variant ByteArray(std::initializer_list<uint8_t> bytes) {
  Variant v;
  // Bounds are inclusive, so three bytes give {0, 2} and an empty list gives {0, -1}.
  CreateVariantArray(v, {0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
  // The locked pointer writes straight into the array's storage, so the bytes need no element
  // conversion. The lock is released before the variant is returned.
  uint8_t* p = static_cast<uint8_t*>(VarArrayLock(v));
  for (uint8_t b : bytes) *p++ = b;
  VarArrayUnlock(v);
  return v;
}

TEST(Variant, TypeCodesOfValues) {
  Variant target = 5;
  int object = 0;
  // The codes are written as numbers and not as the named constants, so a changed constant fails
  // here. Arrays add 0x2000 to the element type and references add 0x4000: a byte array is 0x2000
  // + 0x11 = 0x2011, and an array of variants is 0x200C.
  const struct {
    Variant v;
    TVarType expected;
  } cases[] = {
      {Variant(), 0},
      {Null(), 1},
      {Variant(int16_t{1}), 2},
      {Variant(1), 3},
      {Variant(1.5f), 4},
      {Variant(1.5), 5},
      {Curr(15000), 6},
      {VarFromDateTime(45000.5), 7},
      {U16(u"x"), 8},
      {Variant(true), 11},
      {Variant(int8_t{-1}), 16},
      {Variant(uint8_t{1}), 17},
      {Variant(uint16_t{1}), 18},
      {Variant(uint32_t{1}), 19},
      {Variant(int64_t{1}), 20},
      {Variant(uint64_t{1}), 21},
      {Variant("x"), 0x100},
      {Variant::FromUString(u"x"), 0x102},
      {ByteArray({1, 2}), 0x2011},
      {VarArrayOf({1, "a"}), 0x200C},
      {Variant::ByRef(&target), 0x400C},
      {Variant::ObjectRef(&object), 0x400D},
  };
  for (const auto& c : cases) EXPECT_EQ(VarType(c.v), c.expected) << VarTypeAsText(c.expected);
  EXPECT_EQ(sizeof(Variant), 16u);
  // The BCD type is a custom one, so its code is asked for at run time and only its lower limit is
  // fixed.
  EXPECT_EQ(VarType(Bcd("1.5")), VarFMTBcd());
  EXPECT_GE(VarFMTBcd(), varFirstCustom);
}

TEST(Variant, BooleanTrueIsMinusOne) {
  Variant t(true), f(false);
  EXPECT_EQ(t.AsInteger(), -1);
  EXPECT_EQ(t.AsInt64(), -1);
  EXPECT_EQ(t.AsDouble(), -1.0);
  // Minus one in raw currency units: -1 * 10000.
  EXPECT_EQ(t.AsCurrency().Raw, -10000);
  EXPECT_EQ(f.AsInteger(), 0);
  EXPECT_EQ(VarToStr(t), "True");
  EXPECT_EQ(VarToStr(f), "False");
  int16_t stored;
  // Looks at the stored bytes directly: a Boolean occupies two bytes with all bits set for true,
  // not a single byte holding 1.
  std::memcpy(&stored, t.ScalarData(), 2);
  EXPECT_EQ(stored, -1);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant("FALSE").AsBoolean());
  // Text that is not a truth word is read as a number, and any nonzero one counts as true.
  EXPECT_TRUE(Variant("2").AsBoolean());
  EXPECT_EQ(Variant("True").AsInteger(), -1);
}

TEST(Variant, ConversionsThatSucceed) {
  // Each case: value, target kind, expected text of the converted value.
  const struct {
    Variant v;
    TVarType to;
    const char* text;
  } cases[] = {
      {Variant(2.5), varInteger, "2"},  // ties to even
      {Variant(3.5), varInteger, "4"},
      {Variant(-2.5), varInt64, "-2"},
      {Curr(15000), varInteger, "2"},
      {Curr(25000), varSmallint, "2"},
      {Variant("42"), varByte, "42"},
      {Variant("-42"), varShortInt, "-42"},
      {Variant("1.5E3"), varInt64, "1500"},
      // Decimal texts are read from their digits, never through a double.
      {Variant(" 9007199254740993 "), varInt64, "9007199254740993"},
      {Variant("9007199254740993.0"), varInt64, "9007199254740993"},
      {Variant("-9007199254740993.4"), varInt64, "-9007199254740993"},
      {Variant("12345678901234567e2"), varInt64, "1234567890123456700"},
      {Variant("2.5"), varInteger, "2"},
      {Variant("-3.5"), varSmallint, "-4"},
      {Variant("18446744073709551615"), varUInt64, "18446744073709551615"},
      {Variant("3.25"), varDouble, "3.25"},
      {Variant("3.25"), varCurrency, "3.25"},
      {Variant(0.5), varString, "0.5"},
      {Variant(1e15), varString, "1E15"},
      {Variant(0.1f), varString, "0.1"},
      {Curr(35000), varString, "3.5"},
      {Variant(std::numeric_limits<uint64_t>::max()), varString, "18446744073709551615"},
      {Variant(std::numeric_limits<int64_t>::min()), varOleStr, "-9223372036854775808"},
      {U16(u"h\u00e9llo"), varString, "h\u00e9llo"},
      {Variant("h\u00e9llo"), varOleStr, "h\u00e9llo"},
      {Variant(), varInteger, "0"},
      {Variant(), varString, ""},
      {Variant(65535), varWord, "65535"},
      {Variant(uint32_t{4294967295u}), varLongWord, "4294967295"},
      {Variant(int64_t{922337203685477}), varCurrency, "922337203685477"},
      {Variant("2024-05-01 12:30:00"), varDate, "2024-05-01 12:30:00"},
      {Variant(7), varBoolean, "True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VarToStr(c.v) + " -> " + VarTypeAsText(c.to));
    Variant r = VarAsType(c.v, c.to);
    // The type is checked as well as the text, since an Integer 42 and a Byte 42 print alike.
    EXPECT_EQ(VarType(r), c.to);
    EXPECT_EQ(VarToStr(r), c.text);
  }
  EXPECT_EQ(Variant("h\u00e9llo").AsUnicodeString(), u"h\u00e9llo");
  EXPECT_EQ(Variant(1.5).AsSingle(), 1.5f);
  // VarToStr turns Null into empty text, whereas AsString on the same value raises.
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToWideStr(Null()), u"");
}

TEST(Variant, ConversionFailuresRaiseTheirMessages) {
  // Only its address is used, to build a reference that no conversion accepts.
  int object = 0;
  const struct {
    Variant v;
    // A callable per case lets one table reach different accessors. The returned values are
    // dropped because only the exception matters.
    std::function<void(const Variant&)> convert;
    const char* message;
    // Separates a value that was understood but does not fit, such as 300 as a Byte, from one that
    // cannot be converted at all, such as "abc" as an Integer.
    bool overflow;
  } cases[] = {
      {Variant("abc"), [](const Variant& v) { v.AsInteger(); },
       "Could not convert variant of type (String) into type (Integer)", false},
      {Null(), [](const Variant& v) { v.AsDouble(); }, "Could not convert variant of type (Null) into type (Double)", false},
      {Null(), [](const Variant& v) { v.AsString(); }, "Could not convert variant of type (Null) into type (String)", false},
      {U16(u"x"), [](const Variant& v) { v.AsBoolean(); },
       "Could not convert variant of type (OleStr) into type (Boolean)", false},
      {Variant("not a date"), [](const Variant& v) { v.AsDateTime(); },
       "Could not convert variant of type (String) into type (Date)", false},
      {ByteArray({1}), [](const Variant& v) { v.AsString(); },
       "Could not convert variant of type (Array Byte) into type (String)", false},
      {Variant::ObjectRef(&object), [](const Variant& v) { v.AsInteger(); },
       "Could not convert variant of type (ByRef Unknown) into type (Integer)", false},
      {Variant(1), [](const Variant& v) { VarAsType(v, varDispatch); }, "Invalid variant type conversion", false},
      {Variant(300), [](const Variant& v) { v.AsByte(); },
       "Overflow while converting variant of type (Integer) into type (Byte)", true},
      {Variant(-1), [](const Variant& v) { v.AsLongWord(); },
       "Overflow while converting variant of type (Integer) into type (LongWord)", true},
      {Variant(1e300), [](const Variant& v) { v.AsSingle(); },
       "Overflow while converting variant of type (Double) into type (Single)", true},
      {Variant(std::nan("")), [](const Variant& v) { v.AsInt64(); },
       "Overflow while converting variant of type (Double) into type (Int64)", true},
      {Variant(1e20), [](const Variant& v) { v.AsCurrency(); },
       "Overflow while converting variant of type (Double) into type (Currency)", true},
      {Variant("99999"), [](const Variant& v) { v.AsSmallint(); },
       "Overflow while converting variant of type (String) into type (Smallint)", true},
      {Variant("9.2233720368547758075e18"), [](const Variant& v) { v.AsInt64(); },
       "Overflow while converting variant of type (String) into type (Int64)", true},
      {Variant("1e30"), [](const Variant& v) { v.AsInt64(); },
       "Overflow while converting variant of type (String) into type (Int64)", true},
      {Variant("1e400"), [](const Variant& v) { v.AsInteger(); },
       "Overflow while converting variant of type (String) into type (Integer)", true},
  };
  // The rounding edge is among these cases: 9.2233720368547758075e18 is 9223372036854775807.5, and
  // its tie goes to the even 9223372036854775808, one above the Int64 maximum. "1e400" is beyond
  // even a Double, yet it must report overflow and not a failed conversion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.convert(c.v);
      ADD_FAILURE() << "no exception";
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message, c.message);
      // The handler catches the base class, so the pointer form of dynamic_cast tells whether the
      // object is the overflow kind, giving null when it is not.
      EXPECT_EQ(dynamic_cast<const EVariantOverflowError*>(&e) != nullptr, c.overflow);
      EXPECT_NE(dynamic_cast<const Exception*>(&e), nullptr);
    }
  }
}

// A value and its copies are identical (but for a custom type's, made anew),
// a Double that is no number included;
// an equal value made apart is identical only where its bytes are the
// value itself, and no two values that differ ever are.
TEST(Variant, IdenticalValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several entries are equal in value but must not be identical: Integer 1, Int64 1, Double 1.0
  // and Currency 1 differ in type, and -0.0 and 0.0 differ only in their sign bit.
  const std::vector<Variant> values = {Variant(), Null(), Variant(1), Variant(int64_t{1}), Variant(1.0),
                                       Variant(-0.0), Variant(0.0), Variant(nan), Variant(true), Curr(10000),
                                       Variant("abc"), U16(u"abc"), ByteArray({1, 2}), Bcd("1.5")};
  for (size_t i = 0; i < values.size(); ++i) {
    const Variant copy = values[i];
    // A custom type's copy is a value of its own.
    EXPECT_EQ(values[i].Identical(copy), !VarIsCustom(values[i])) << i;
    for (size_t j = 0; j < values.size(); ++j) {
      if (j == i) continue;
      EXPECT_FALSE(values[i].Identical(values[j])) << i << " " << j;
    }
  }
  EXPECT_TRUE(Variant(7).Identical(Variant(7)));
  // Identity goes by the bytes, so NaN matches itself here although it is unequal to itself in
  // ordinary comparison.
  EXPECT_TRUE(Variant(nan).Identical(Variant(nan)));
  EXPECT_FALSE(Variant("abc").Identical(Variant("abd")));
  EXPECT_FALSE(Variant("abc").Identical(Variant("abc")));  // two texts made apart
  Variant array = ByteArray({1, 2});
  const Variant shared = array;
  // MutableArray gives the variant storage of its own before the write. Without that step the 9
  // would also appear in shared.
  static_cast<uint8_t*>(array.MutableArray()->Data())[0] = 9;  // the writer takes its own copy
  EXPECT_FALSE(array.Identical(shared));
}

TEST(Variant, CompareValue) {
  TDateTime day = 45413;  // 2024-05-01
  // vrNotEqual is the answer for pairs that have no order: NaN against a number, or Null or Empty
  // against a value. The 64-bit rows guard against mixing signed and unsigned: a plain C++
  // comparison would turn -1 into the largest unsigned value and place it above 0. The sum 0.1 +
  // 0.2 is slightly more than the Double 0.3, and no tolerance hides this.
  const struct {
    Variant a, b;
    TVariantRelationship expected;
  } cases[] = {
      {Variant(1), Variant(2), vrLessThan},
      {Variant(std::numeric_limits<int64_t>::max()), Variant(std::numeric_limits<uint64_t>::max()), vrLessThan},
      {Variant(int64_t{-1}), Variant(uint64_t{0}), vrLessThan},
      {Variant(0.1 + 0.2), Variant(0.3), vrGreaterThan},  // exact
      {Curr(15000), Variant(1.5), vrEqual},
      {Curr(10000), Variant(1), vrEqual},
      {Curr(10001), Variant(1), vrGreaterThan},
      {Variant(true), Variant(-1), vrEqual},
      {Variant(std::nan("")), Variant(1), vrNotEqual},
      {Null(), Null(), vrEqual},
      {Null(), Variant(0), vrNotEqual},
      {Variant(0), Null(), vrNotEqual},
      {Variant(), Variant(), vrEqual},
      {Variant(), Variant(0), vrNotEqual},
      {Null(), Variant(), vrNotEqual},
      {Variant("10"), Variant(9), vrGreaterThan},  // numeric, not text order
      {Variant(9), Variant("10"), vrLessThan},
      {Variant("abc"), Variant(5), vrGreaterThan},  // as text: "abc" after "5"
      {Variant("a"), Variant("b"), vrLessThan},
      {U16(u"b"), Variant("a"), vrGreaterThan},
      {Variant("abc"), Variant::FromUString(u"abc"), vrEqual},
      {Variant("True"), Variant(true), vrEqual},
      {VarFromDateTime(day), Variant("2024-05-01"), vrEqual},
      {Variant("2024-05-02"), VarFromDateTime(day), vrGreaterThan},
      {Bcd("1.10"), Variant(1.1), vrEqual},
      {Bcd("2"), Variant(3), vrLessThan},
      {Variant("2.5"), Bcd("2.50"), vrEqual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VarToStr(c.a) + " ? " + VarToStr(c.b));
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected);
  }
  // Equality looks at the value, so Integer 3 and Int64 3 are the same here, unlike under
  // Identical.
  EXPECT_TRUE(VarSameValue(Variant(3), Variant(int64_t{3})));
  EXPECT_THROW(VarCompareValue(ByteArray({1}), ByteArray({1})), EVariantInvalidOpError);
  // Text that is no number raises against a BCD value, whereas against an Integer the comparison
  // falls back to text.
  EXPECT_THROW(VarCompareValue(Bcd("1"), Variant("x")), EVariantTypeCastError);
}

TEST(Variant, ArithmeticPromotion) {
  // Read once at run time, as the code of a custom type is not a constant that could stand in the
  // table.
  const TVarType BCD = VarFMTBcd();
  // The type column shows how results widen. Bytes 200 + 100 give Integer 300 and do not wrap,
  // 2147483647 + 1 moves to Int64, and the Int64 maximum plus 1 moves to Double and loses its last
  // digits. True counts as -1, so True + 1 is 0. Null on either side makes the result Null, while
  // Empty takes the other operand's type. Two texts are joined, but text with a number is added as
  // a number.
  const struct {
    Variant a;
    TVarOp op;
    Variant b;
    TVarType type;
    const char* text;
  } cases[] = {
      {Variant(1), opAdd, Variant(2), varInteger, "3"},
      {Variant(uint8_t{200}), opAdd, Variant(uint8_t{100}), varInteger, "300"},
      {Variant(2147483647), opAdd, Variant(1), varInt64, "2147483648"},
      {Variant(int64_t{2}), opMultiply, Variant(3), varInt64, "6"},
      {Variant(std::numeric_limits<uint64_t>::max()), opSubtract, Variant(0), varUInt64, "18446744073709551615"},
      {Variant(std::numeric_limits<int64_t>::max()), opAdd, Variant(1), varDouble, "9.22337203685478E18"},
      {Variant(true), opAdd, Variant(1), varInteger, "0"},
      {Curr(15000), opAdd, Variant(2), varCurrency, "3.5"},
      {Curr(1), opMultiply, Curr(5000), varCurrency, "0"},      // 0.00005 to even
      {Curr(3), opMultiply, Curr(5000), varCurrency, "0.0002"},  // 0.00015 to even
      {Curr(15000), opMultiply, Variant(3), varCurrency, "4.5"},
      {Curr(15000), opAdd, Variant(0.25), varDouble, "1.75"},
      {Variant(1), opAdd, Variant(0.5), varDouble, "1.5"},
      {Variant(1.5f), opMultiply, Variant(2), varDouble, "3"},
      {Variant(7), opDivide, Variant(2), varDouble, "3.5"},
      {Variant(4), opDivide, Variant(2), varDouble, "2"},
      {Variant("2"), opAdd, Variant(3), varDouble, "5"},
      {Variant("ab"), opAdd, Variant("cd"), varString, "abcd"},
      {Variant("ab"), opAdd, U16(u"cd"), varUString, "abcd"},
      {Variant(), opAdd, Variant("a"), varString, "a"},
      {Variant(), opAdd, Variant(5), varInteger, "5"},
      {Variant(), opMultiply, Variant(), varEmpty, ""},
      {Null(), opAdd, Variant(1), varNull, ""},
      {Variant(1), opMultiply, Null(), varNull, ""},
      {Null(), opAdd, Variant("a"), varNull, ""},
      {VarFromDateTime(45000), opAdd, Variant(1), varDate, ""},
      {VarFromDateTime(45000), opSubtract, VarFromDateTime(44990), varDouble, "10"},
      {Bcd("1.5"), opAdd, Variant(1), BCD, "2.5"},
      {Variant(2), opMultiply, Bcd("0.25"), BCD, "0.5"},
      {Bcd("1"), opDivide, Bcd("4"), BCD, "0.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VarToStr(c.a) + " op" + std::to_string(c.op) + " " + VarToStr(c.b));
    Variant r = VarOp(c.a, c.b, c.op);
    EXPECT_EQ(VarType(r), c.type) << VarTypeAsText(VarType(r));
    // The date row carries no expected text. Its kind of sum is checked by value after the loop.
    if (c.type != varDate) {
      EXPECT_EQ(VarToStr(r), c.text);
    }
  }
  EXPECT_EQ((VarFromDateTime(45000.25) + Variant(1)).AsDateTime(), 45001.25);
  // Division works in floating point, so a zero divisor gives infinity, or NaN for 0 / 0, and
  // raises nothing.
  EXPECT_TRUE(std::isinf((Variant(1) / Variant(0)).AsDouble()));
  EXPECT_TRUE(std::isnan((Variant(0.0) / Variant(0)).AsDouble()));
  EXPECT_THROW(Variant("x") * Variant(2), EVariantTypeCastError);
  // An array is no operand for arithmetic, which is an invalid operation and not a failed cast.
  EXPECT_THROW(ByteArray({1}) + Variant(1), EVariantInvalidOpError);
}

TEST(Variant, ArraysOfBytesAndVariants) {
  Variant a = ByteArray({10, 20, 30});
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a), 0);
  EXPECT_EQ(VarArrayHighBound(a), 2);
  // Elements come back as variants of the array's element type.
  EXPECT_EQ(VarType(VarArrayGet(a, 1)), varByte);
  EXPECT_EQ(VarArrayGet(a, 1).AsInteger(), 20);

  // Copies share until written; a write goes to the writer only.
  Variant b = a;
  // Equal data pointers prove that the copy shares storage and that no bytes were duplicated.
  EXPECT_EQ(VarArrayData(a), VarArrayData(b));
  // The text "7" is converted to the element type on the way in, which is also why 300 overflows
  // below.
  VarArrayPut(b, Variant("7"), 0);
  EXPECT_EQ(VarArrayGet(b, 0).AsInteger(), 7);
  EXPECT_EQ(VarArrayGet(a, 0).AsInteger(), 10);
  EXPECT_THROW(VarArrayPut(b, Variant(300), 0), EVariantOverflowError);
  EXPECT_THROW(VarArrayGet(a, 3), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(a, -1), EVariantBadIndexError);

  // A copy taken while the array is locked does not see later writes.
  uint8_t* p = static_cast<uint8_t*>(VarArrayLock(a));
  // The pointer p bypasses the separation on write, so this copy has to take its own bytes at
  // once. If it shared them, the 99 stored below would show up in c too.
  Variant c = a;
  p[2] = 99;
  VarArrayUnlock(a);
  EXPECT_EQ(VarArrayGet(a, 2).AsInteger(), 99);
  EXPECT_EQ(VarArrayGet(c, 2).AsInteger(), 30);

  // Bounds other than 0, several dimensions, an empty array.
  Variant m = VarArrayCreate({1, 2, -1, 1}, varInteger);
  EXPECT_EQ(VarArrayDimCount(m), 2);
  EXPECT_EQ(VarArrayLowBound(m, 2), -1);
  EXPECT_EQ(VarArrayHighBound(m, 2), 1);
  // The offset of index (2, 1) is (2 - 1) + 2 * (1 - (-1)) = 5, the last of the six elements.
  const int64_t at[] = {2, 1};
  VarArrayPut(m, Variant(5), at);
  EXPECT_EQ(static_cast<const int32_t*>(VarArrayData(m))[5], 5);  // first index varies fastest
  // Dimensions are numbered from 1, so a third one does not exist here.
  EXPECT_THROW(VarArrayHighBound(m, 3), EVariantBadIndexError);
  Variant empty;
  // A high bound one below the low bound means no elements. Anything lower, such as {0, -2}, is
  // refused when the array is created.
  CreateVariantArray(empty, {0, -1}, varByte);
  EXPECT_EQ(empty.Array()->ElementCount(), 0u);
  EXPECT_EQ(VarArrayHighBound(empty), -1);

  Variant list = VarArrayOf({1, "two", Null()});
  EXPECT_EQ(VarArrayGet(list, 1).AsString(), "two");
  EXPECT_TRUE(VarIsNull(VarArrayGet(list, 2)));

  EXPECT_THROW(VarArrayCreate({0, 1}, varString), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayCreate({0, -2}, varByte), EVariantArrayCreateError);
  EXPECT_THROW(VarArrayHighBound(Variant(1)), EVariantNotArrayError);
  // Asking for the dimension count is allowed on any variant and gives 0 for a non-array, while
  // asking for a bound raises.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  // Array queries follow a reference to the variant it points at.
  Variant ref = Variant::ByRef(&a);
  EXPECT_EQ(VarArrayHighBound(ref), 2);
}

TEST(Variant, ByReferenceValues) {
  Variant target = 5;
  Variant ref = Variant::ByRef(&target);
  EXPECT_EQ(ref.AsInteger(), 5);
  // The reference holds the address and not the value, so it now reads as text. The target must
  // stay alive as long as ref and its copies are used.
  target = "text";
  // Copying a reference gives another reference to the same target, not a copy of the target's
  // value.
  Variant copy = ref;
  EXPECT_EQ(VarType(copy), varVariantByRef);
  EXPECT_EQ(copy.RefVariant(), &target);
  EXPECT_EQ(copy.AsString(), "text");
  EXPECT_TRUE(VarIsStr(copy));
  EXPECT_EQ(VarCompareValue(ref, Variant("text")), vrEqual);

  int object = 0;
  Variant obj = Variant::ObjectRef(&object);
  Variant objCopy = obj;
  EXPECT_EQ(VarType(objCopy), 0x400D);
  EXPECT_EQ(objCopy.RefPointer(), &object);
  // Object references have no comparison, not even of one with itself.
  EXPECT_THROW(VarCompareValue(obj, obj), EVariantInvalidOpError);
}

TEST(Variant, TextIsSharedAndMovesAreCheap) {
  Variant a(std::string(100, 'x'));
  Variant b = a;
  // The same address shows that both variants use one text buffer.
  EXPECT_EQ(a.StringValue().data(), b.StringValue().data());
  Variant c = std::move(a);
  EXPECT_TRUE(VarIsEmpty(a));  // NOLINT: moved-from is Empty
  EXPECT_EQ(c.StringValue().data(), b.StringValue().data());
  // Replacing b gives up only its own share of the text, so c still holds all 100 characters.
  b = 1;
  EXPECT_EQ(c.StringValue().size(), 100u);
}

// A custom type whose carrier is an int, counting its hook calls.
struct Counts {
  // live rises with every carrier made and falls with every one cleared, so zero at the end means
  // none leaked. A negative value would mean too many clears.
  int made = 0, clears = 0, copies = 0, compares = 0, casts = 0, live = 0;
};

// Each variant of this type owns one heap-allocated int, which Make creates and Clear deletes.
// Copy and Cast both go through Make, so every carrier is counted in one place.
class TDummyVariantType : public TCustomVariantType {
public:
  explicit TDummyVariantType(Counts& counts) : TCustomVariantType("DummyVariantType"), counts_(counts) {}
  Variant Make(int value) const {
    Variant v;
    SetVariant(v, new int(value));
    ++counts_.made;
    ++counts_.live;
    return v;
  }
  // The cast is unchecked, so v must already hold this type's carrier.
  static int Value(const Variant& v) { return *static_cast<int*>(v.CustomData()); }
  void Clear(Variant& v) noexcept override {
    ++counts_.clears;
    --counts_.live;
    // Ends this variant's ownership. It is correct only because Copy never hands the same pointer
    // to two variants.
    delete static_cast<int*>(v.CustomData());
  }
  void Copy(Variant& dest, const Variant& source, bool) override {
    ++counts_.copies;
    // Allocates a new int holding the source's value. Assigning from the temporary moves it, so
    // the copy hook is not entered again.
    dest = Make(Value(source));
  }
  void Cast(Variant& dest, const Variant& source) override {
    // Counted before the check, so a refused cast is included although it makes no carrier.
    ++counts_.casts;
    if (!VarIsOrdinal(source)) RaiseCastError(source.VType(), VarType());
    dest = Make(source.AsInteger());
  }
  TVariantRelationship Compare(const Variant& left, const Variant& right) override {
    ++counts_.compares;
    // Compare may read both carriers without casting only because the caller has already brought
    // the other operand to this type.
    EXPECT_EQ(left.VType(), VarType());
    EXPECT_EQ(right.VType(), VarType());
    int l = Value(left), r = Value(right);
    return l < r ? vrLessThan : l > r ? vrGreaterThan : vrEqual;
  }

private:
  Counts& counts_;
};

TEST(Variant, CustomTypeRegistrationAndHooks) {
  // Declared before the type, which keeps a reference to it.
  Counts counts;
  TDummyVariantType type(counts);
  RegisterCustomVariantType(type);
  TVarType code = type.VarType();
  EXPECT_GE(code, varFirstCustom);
  EXPECT_NE(code, VarFMTBcd());
  EXPECT_EQ(FindCustomVariantType(code), &type);
  EXPECT_EQ(VarTypeAsText(code), "DummyVariantType");
  {
    // The inner block ends these variants while the type is still registered and alive, because
    // clearing them calls its hook. The counts can then be checked after it.
    Variant a = type.Make(1);
    EXPECT_EQ(VarType(a), code);
    EXPECT_TRUE(VarIsCustom(a));
    Variant b = a;              // copy hook
    Variant c;
    c = b;                      // copy hook
    Variant d = std::move(c);   // no hook
    EXPECT_EQ(counts.copies, 2);
    // The three are held by a, b and d. The move passed c's carrier on to d, leaving c without
    // one.
    EXPECT_EQ(counts.live, 3);
    EXPECT_EQ(VarCompareValue(a, d), vrEqual);
    EXPECT_EQ(VarCompareValue(a, Variant(2)), vrLessThan);  // 2 cast to the type first
    // Here the left operand is the foreign one, so the cast has to work on either side. The first
    // comparison needed none, which gives three compares but two casts.
    EXPECT_EQ(VarCompareValue(Variant(0), a), vrLessThan);
    EXPECT_EQ(counts.compares, 3);
    EXPECT_EQ(counts.casts, 2);
    EXPECT_EQ(counts.live, 3);  // the cast temporaries are gone
    try {
      a.AsInteger();
      ADD_FAILURE();
    } catch (const EVariantTypeCastError& e) {
      // For a custom type the expected message names Int64 as the target, although AsInteger was
      // called.
      EXPECT_EQ(e.Message, "Could not convert variant of type (DummyVariantType) into type (Int64)");
    }
    EXPECT_THROW(VarCompareValue(a, Variant("x")), EVariantTypeCastError);
    // The dummy type supplies no arithmetic, so adding raises even when both operands share the
    // type.
    EXPECT_THROW(a + a, EVariantInvalidOpError);
    Variant e = VarAsType(Variant(9), code);
    EXPECT_EQ(TDummyVariantType::Value(e), 9);
  }
  EXPECT_EQ(counts.live, 0);
  EXPECT_EQ(counts.clears, counts.made);
  // Counts one carrier from the direct Make, one per copy and one per cast that succeeded. With
  // two copies and four cast calls that is 1 + 2 + 4 - 1 = 6.
  EXPECT_EQ(counts.made, 1 + counts.copies + counts.casts - 1);  // the cast of "x" failed
  UnregisterCustomVariantType(type);
  // After removal the code leads to no type.
  EXPECT_EQ(FindCustomVariantType(code), nullptr);
  Counts again;
  TDummyVariantType second(again);
  RegisterCustomVariantType(second);
  // A fresh code keeps the first type's number from coming to mean the second.
  EXPECT_GT(second.VarType(), code);  // codes are not reused
  UnregisterCustomVariantType(second);
}

TEST(Variant, BcdVariant) {
  Variant v = Bcd("12.345");
  EXPECT_TRUE(VarIsFMTBcd(v));
  EXPECT_FALSE(VarIsFMTBcd(Variant(1.5)));
  EXPECT_EQ(VarToStr(v), "12.345");
  EXPECT_DOUBLE_EQ(v.AsDouble(), 12.345);
  // Conversion to Integer rounds the fraction away, while currency keeps four decimals, so 12.345
  // is held as 123450.
  EXPECT_EQ(v.AsInteger(), 12);
  EXPECT_EQ(v.AsCurrency().Raw, 123450);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(VarTypeAsText(VarType(v)), "FMTBcdVariantType");
  // This number lies above 2^53, so going through a Double would alter its last digits.
  EXPECT_EQ(Bcd("123456789012345678").AsInt64(), 123456789012345678);  // exact
  EXPECT_THROW(Bcd("300").AsByte(), EVariantOverflowError);
  EXPECT_EQ(BcdCompare(VarToBcd(Variant("3.5")), StrToBcd("3.5")), 0);
  EXPECT_EQ(BcdCompare(VarToBcd(Variant(7)), StrToBcd("7")), 0);
  // A value that is already BCD must come back unchanged, just as text and integers are converted
  // exactly above.
  EXPECT_EQ(BcdCompare(VarToBcd(v), StrToBcd("12.345")), 0);
  EXPECT_THROW(VarToBcd(Variant("x")), EVariantTypeCastError);
  Variant copy = v;
  // The sum is a new value assigned to copy, so v keeps its own carrier and its 12.345.
  copy = copy + Variant(1);
  EXPECT_EQ(VarToStr(copy), "13.345");
  EXPECT_EQ(VarToStr(v), "12.345");
}

}  // namespace
}  // namespace ostrix
