/*
 * Covers free helper functions for packed decimals, GUID text, quoting, UTF-8 and UTF-16 bytes,
 * small strings, class checks and tick counts. MakeBcd and Digits are inverse helpers that let the
 * packed-decimal tests be written with plain digit strings. Elsewhere the inputs are chosen at the
 * edges: cut sequences, odd lengths, empty text, counter wraparound. Where a function can refuse
 * its input, the tests also check that the destination keeps its old value.
 */
#include "base/CRFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrix {
namespace {

// A BCD record from its digits ("12345"), places and sign.
TBcd MakeBcd(const std::string& digits, int places, bool negative = false) {
  TBcd b;
  b.Precision = static_cast<uint8_t>(digits.size());
  // The low bits hold the number of decimal places and 0x80 marks a negative value, so -123.45 is
  // stored as 0x82.
  b.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[i] - '0';
    // Two digits share a byte, the earlier one in the high half: "12345" becomes 12 34 50. The OR
    // relies on the fraction bytes of a new record being zero.
    b.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 ? d : d << 4);
  }
  return b;
}

// Reads back as many digits as Precision says, leading zeros included; places and sign are
// ignored, so tests check those separately.
std::string Digits(const TBcd& b) {
  std::string s;
  for (int i = 0; i < b.Precision; ++i) s += static_cast<char>('0' + ((i % 2) ? b.Fraction[i / 2] & 15 : b.Fraction[i / 2] >> 4));
  return s;
}

// The large expectations are written as products because floating-point multiplication rounds, and
// a literal such as 1e37 might differ in its last bit.
TEST(CRFunctions, PowerOfTen) {
  EXPECT_EQ(PowerOfTen(0), 1.0);
  EXPECT_EQ(PowerOfTen(18), 1e18);
  EXPECT_EQ(PowerOfTen(19), 1e18 * 10);
  EXPECT_EQ(PowerOfTen(36), 1e18 * 1e18);
  EXPECT_EQ(PowerOfTen(37), 1e18 * 1e18 * 10);
}

// Zeros at both ends do not count as significant, and the scale ignores trailing zeros of the
// fraction. So 12.340 has 4 significant digits and scale 2, 0.0012 has 2 and 4, and 1200 has 2 and
// 0.
TEST(CRFunctions, BcdDigitCounts) {
  struct Case { const char* digits; int places; int significant; int scale; bool fractionZero; };
  const Case cases[] = {
      {"1200", 0, 2, 0, true},  {"00012", 4, 2, 4, false}, {"1001", 2, 4, 2, false}, {"150", 2, 2, 1, false},
      {"01", 1, 1, 1, false},   {"12340", 3, 4, 2, false}, {"7000", 3, 1, 0, true},  {"0000", 2, 0, 0, true},
  };
  for (const Case& c : cases) {
    const TBcd b = MakeBcd(c.digits, c.places);
    EXPECT_EQ(BcdSignificantDigits(b), c.significant) << c.digits;
    EXPECT_EQ(BcdScaleDigits(b), c.scale) << c.digits;
    EXPECT_EQ(BcdFractionIsZero(b), c.fractionZero) << c.digits;
  }
}

TEST(CRFunctions, NormalizeBcd) {
  const TBcd v = MakeBcd("12345", 2, true);  // -123.45
  TBcd d;
  // Arguments are source, destination, precision and places. Fitting -123.45 into 4 digits with 1
  // place cuts the 5 without rounding, and the result is false because a nonzero digit was lost.
  EXPECT_FALSE(NormalizeBcd(v, d, 4, 1));
  EXPECT_EQ(Digits(d), "1234");
  EXPECT_EQ(d.SignSpecialPlaces, 0x81);
  EXPECT_EQ(d.Fraction[2], 0);  // the cut digit is cleared
  EXPECT_TRUE(NormalizeBcd(v, d, 6, 3));
  EXPECT_EQ(Digits(d), "123450");
  EXPECT_TRUE(NormalizeBcd(v, d, 8, 2));  // leading zeros added
  EXPECT_EQ(Digits(d), "00012345");
  // Too few integer digits drop the leading 1 and return false. In the next case only a leading
  // zero goes, so the value is unchanged and the result is true.
  EXPECT_FALSE(NormalizeBcd(MakeBcd("123", 0), d, 2, 0));
  EXPECT_EQ(Digits(d), "23");
  EXPECT_TRUE(NormalizeBcd(MakeBcd("0123", 0), d, 3, 0));
  EXPECT_EQ(Digits(d), "123");
  TBcd untouched = MakeBcd("9", 0);
  // A precision of 65 is refused before the destination is touched.
  EXPECT_FALSE(NormalizeBcd(v, untouched, 65, 0));
  EXPECT_EQ(Digits(untouched), "9");
  TBcd same = v;  // source and destination may be one record
  EXPECT_FALSE(NormalizeBcd(same, same, 4, 1));
  EXPECT_EQ(Digits(same), "1234");
}

TEST(CRFunctions, TryTextToGuid) {
  TGUID g;
  ASSERT_TRUE(TryTextToGuid("{01234567-89ab-CDEF-0123-456789ABCDEF}", g));
  EXPECT_EQ(g.D1, 0x01234567u);
  EXPECT_EQ(g.D2, 0x89AB);
  EXPECT_EQ(g.D3, 0xCDEF);
  // The last eight bytes follow the text order, so the first is 01 and the last EF.
  EXPECT_EQ(g.D4[0], 0x01);
  EXPECT_EQ(g.D4[7], 0xEF);
  const TGUID before = g;
  // In turn: empty text, missing braces, a letter that is not hexadecimal, a plus in place of a
  // hyphen, and a trailing blank. After each failure the GUID from the successful call must still
  // be there.
  for (const char* bad : {"", "01234567-89ab-CDEF-0123-456789ABCDEF", "{01234567-89ab-CDEF-0123-456789ABCDEG}",
                          "{01234567-89ab-CDEF+0123-456789ABCDEF}", "{01234567-89ab-CDEF-0123-456789ABCDEF} "}) {
    EXPECT_FALSE(TryTextToGuid(bad, g)) << bad;
    EXPECT_EQ(g, before);
  }
}

// A doubled quote stands for one, and text after the closing quote is dropped. Without an opening
// or a closing quote the input comes back unchanged, quote included.
TEST(CRFunctions, DequoteString) {
  EXPECT_EQ(DequoteString("'ab''c'", '\''), "ab'c");
  EXPECT_EQ(DequoteString("'abc'def", '\''), "abc");
  EXPECT_EQ(DequoteString("abc", '\''), "abc");
  EXPECT_EQ(DequoteString("'abc", '\''), "'abc");
  EXPECT_EQ(DequoteString("''", '\''), "");
  EXPECT_EQ(DequoteString("", '\''), "");
  EXPECT_EQ(DequoteString("\"x\"", '"'), "x");
}

TEST(CRFunctions, Utf8) {
  EXPECT_EQ(WideStringToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWideString("a\xC3\xA9\xE2\x82\xAC"), u"a\u00E9\u20AC");
  EXPECT_EQ(Utf8ToWideString("a\xFF"), u"a\uFFFD");
  // A lone surrogate is encoded as three bytes and decoded back to the same unit, so text that is
  // not valid UTF-16 survives the round trip.
  EXPECT_EQ(WideStringToUtf8(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
  EXPECT_EQ(Utf8ToWideString("\xED\xA0\x80"), std::u16string(1, char16_t(0xD800)));

  const uint8_t tail3[] = {0x41, 0xE2, 0x82};
  const uint8_t whole[] = {0x41, 0xE2, 0x82, 0xAC};
  const uint8_t cont7[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  const uint8_t lead4[] = {0xF0, 0x9F, 0x98};
  // Returns how many bytes at the end begin a sequence without finishing it: E2 82 lacks its third
  // byte, so 2. Continuation bytes with no lead byte count as 0, otherwise malformed data would be
  // taken for a sequence still to be completed.
  EXPECT_EQ(Utf8IncompleteTail(tail3, 3), 2);
  EXPECT_EQ(Utf8IncompleteTail(whole, 4), 0);
  EXPECT_EQ(Utf8IncompleteTail(cont7, 7), 0);
  EXPECT_EQ(Utf8IncompleteTail(lead4, 3), 3);
  EXPECT_EQ(Utf8IncompleteTail(whole, 1), 0);
  EXPECT_EQ(Utf8IncompleteTail(whole, 0), 0);
}

TEST(CRFunctions, SwapUtf16Bytes) {
  uint8_t b[] = {1, 2, 3, 4, 5};
  SwapUtf16Bytes(b, 5);
  EXPECT_EQ(std::memcmp(b, "\2\1\4\3\5", 5), 0);
  uint8_t src[19], dst[19] = {};
  for (int i = 0; i < 19; ++i) src[i] = static_cast<uint8_t>(i);
  // With a separate destination the odd last byte is not written: src[18] is 18 but dst[18] stays
  // 0. For the pairs, i ^ 1 is the neighbour's index, so 0 and 1 trade places.
  SwapUtf16Bytes(src, dst, 19);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(dst[i], i ^ 1);
  EXPECT_EQ(dst[18], 0);
}

TEST(CRFunctions, SmallTextHelpers) {
  EXPECT_EQ(RepeatChar('x', 3), "xxx");
  EXPECT_EQ(RepeatChar('x', -1), "");
  constexpr TCharSet digits = TCharSet().IncludeRange('0', '9');
  static_assert(CharInSet('5', digits) && !CharInSet('a', digits));
  // Where char is signed, \xFF is negative, so membership has to treat it as the unsigned value
  // 255.
  EXPECT_TRUE(CharInSet('\xFF', TCharSet("\xFF")));
  // Neighbouring, leading and trailing separators produce empty elements, yet an empty text
  // produces no element at all.
  EXPECT_EQ(SplitByChars(",a,,b,", ","), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(SplitByChars("a;b c", "; "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitByChars("", ",").empty());
  char buf[4];
  EXPECT_EQ(OffsetPointer(buf, 3), buf + 3);
}

class TAnimal : public TObject {
public:
  OSTRIX_CLASS(TAnimal, TObject, TClassDesc)
};
class TDog : public TAnimal {
public:
  OSTRIX_CLASS(TDog, TAnimal, TClassDesc)
};
// A class of another module that happens to have the same name.
struct OtherModule {
  // Shares only its name with the outer TAnimal; its descriptor is a different object, which is
  // what separates the two kinds of check below.
  class TAnimal : public TObject {
  public:
    OSTRIX_CLASS(TAnimal, TObject, TClassDesc)
  };
};

TEST(CRFunctions, IsClass) {
  TDog dog;
  TAnimal animal;
  EXPECT_TRUE(IsClass(&dog, TAnimal::Class));
  EXPECT_FALSE(IsClass(&animal, TDog::Class));
  EXPECT_FALSE(IsClass(nullptr, TObject::Class));
  EXPECT_TRUE(IsClass(&dog, OtherModule::TAnimal::Class));  // by name, as across module boundaries
  EXPECT_FALSE(IsClassByType(&dog, OtherModule::TAnimal::Class));
  EXPECT_TRUE(IsClassByType(&dog, TObject::Class));
  EXPECT_FALSE(IsClassByName(&dog, TClassDesc("tdog", nullptr)));  // case-sensitive
}

TEST(CRFunctions, Ticks) {
  // The counter wraps: 6 ticks lead from 4294967290 to 0 and 5 more to the end value, 11 in all.
  EXPECT_EQ(TickDifference32(4294967290u, 5u), 11u);
  EXPECT_EQ(TickDifference32(5u, 9u), 4u);
  EXPECT_EQ(TickDifference64(100, 350), 250u);
}

}  // namespace
}  // namespace ostrix
