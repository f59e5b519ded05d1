/*
 * Pins the conversions between numbers and text: general, fixed and shortest output of floating
 * point values, and the parsers for integers, floats, booleans and exact decimals. Most tests walk
 * a table, and the failure message or trace names the row. The Try forms report bad text by
 * returning false, while the plain StrTo forms raise EConvertError with the text quoted in the
 * message. The decimal separator comes from an optional TFormatSettings, so a test that needs a
 * comma passes its own.
 */
#include "platform/NumText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// Rounding comes before the choice between plain and exponent notation, and trailing zeros are
// dropped. Negative zero prints without its sign, so the text cannot tell the two zeros apart.
TEST(NumText, FloatToStrGeneralFormat) {
  struct Case {
    double v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1234.5678, "1234.5678"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {3.0, "3"},
      {-12.0, "-12"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},                       // 15 significant digits
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},   // exponent 14: plain
      {1e15, "1E15"},                           // exponent 15: exponent notation
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},              // rounding moves it over the threshold
      {0.0001, "0.0001"},                       // exponent -4: plain
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},                        // exponent -5: exponent notation
      {1.5e-7, "1.5E-7"},
      {-2.5e-10, "-2.5E-10"},
      {1e100, "1E100"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.text;

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1234.5678, comma), "1234,5678");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), "1,5E-7");
}

TEST(NumText, SingleToStrUsesSevenDigits) {
  struct Case {
    float v;
    const char* text;
  };
  // With seven digits the switch to exponent notation comes at exponent 7: 1234567 still prints
  // plain, while 12345678 is rounded to 1.234568 and gets E7.
  const Case cases[] = {
      {0.1f, "0.1"},  // the double of 0.1f would show 0.100000001490116
      {1234.5678f, "1234.568"},
      {1234567.0f, "1234567"},
      {12345678.0f, "1.234568E7"},
      {0.0001f, "0.0001"},
      {0.00001f, "1E-5"},
      {-3.5f, "-3.5"},
      {std::numeric_limits<float>::infinity(), "INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleToStr(c.v), c.text) << c.text;
}

// Two roundings follow each other: 1.005 is stored as about 1.00499999999999989, becomes
// 1.00500000000000 at fifteen digits and then 1.01 at two decimals. Halves move away from zero, so
// -2.5 gives -3.
TEST(NumText, FloatToStrFFixed) {
  EXPECT_EQ(FloatToStrF(1.005, 2), "1.01");  // rounds the 15-digit decimal, halves up
  EXPECT_EQ(FloatToStrF(2.5, 0), "3");
  EXPECT_EQ(FloatToStrF(-2.5, 0), "-3");
  EXPECT_EQ(FloatToStrF(0.006, 2), "0.01");
  EXPECT_EQ(FloatToStrF(0.004, 2), "0.00");
  // A negative value that rounds to zero drops its minus sign.
  EXPECT_EQ(FloatToStrF(-0.004, 2), "0.00");
  EXPECT_EQ(FloatToStrF(999.996, 2), "1000.00");
  EXPECT_EQ(FloatToStrF(0.1, 20), "0.100000000000000000");  // 18 decimals at most
  EXPECT_EQ(FloatToStrF(0.0, 3), "0.000");
  EXPECT_EQ(FloatToStrF(1234.5, 1), "1234.5");
  EXPECT_EQ(FloatToStrF(1e20, 2), "1E20");
  EXPECT_EQ(FloatToStrF(std::numeric_limits<double>::quiet_NaN(), 2), "NAN");
}

// The shortest round-trip text without an exponent (what a double written
// into a Decimal column becomes), and that it reads back as the double.
TEST(NumText, ShortestPlainText) {
  struct Case {
    double value;
    const char* text;
  };
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // 9007199254740992 before the call. Infinity and NaN have no plain digits and give an empty
  // text, which a caller must check for.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {-1.5e-7, "-0.00000015"},
      {1e15, "1000000000000000"},
      {1e23, "100000000000000000000000"},  // the digits of the shortest text, not of the double
      {123456789012345678.0, "123456789012345680"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234.5678, "12345678901234.568"},
      {123456789012.3456, "123456789012.3456"},
      {std::numeric_limits<double>::infinity(), ""},
      {std::nan(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = ShortestPlainText(c.value);
    EXPECT_EQ(text, c.text);
    if (!text.empty()) {
      EXPECT_EQ(StrToFloat(text), c.value);
    }
  }
  EXPECT_EQ(ShortestPlainText(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(NumText, IntegerParsing) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // A sign comes before a prefix: $, x and 0x start hexadecimal, % binary and & octal, so &17 is 8
  // + 7 = 15. Decimal digits must fit the signed range, but prefixed digits may fill all 64 bits
  // and are taken as a bit pattern, which makes sixteen F digits -1. A prefix without digits
  // fails.
  const Case cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"-123", true, -123},
      {"+7", true, 7},
      {"   42", true, 42},  // leading blanks skipped
      {"42 ", false, 0},    // trailing ones are not
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"1.0", false, 0},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"0x1A", true, 26},
      {"0X1a", true, 26},
      {"x10", true, 16},
      {"X10", true, 16},
      {"-$10", true, -16},
      {"%101", true, 5},
      {"%102", false, 0},
      {"&17", true, 15},
      {"&8", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},  // the whole 64-bit pattern
      {"$8000000000000000", true, INT64_MIN},
      {"$10000000000000000", false, 0},
      {"%1111111111111111111111111111111111111111111111111111111111111111", true, -1},
  };
  for (const Case& c : cases) {
    int64_t v = -999;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int64_t v = 0;
  // The explicit length 6 carries the zero character and the xyz behind it into the call; a view
  // of the plain literal would already stop at the zero.
  EXPECT_TRUE(TryStrToInt64(std::string_view("12\0xyz", 6), v));  // a zero character ends the text
  EXPECT_EQ(v, 12);
}

TEST(NumText, IntegerWidths) {
  int32_t i = 0;
  EXPECT_TRUE(TryStrToInt("2147483647", i));
  EXPECT_EQ(i, INT32_MAX);
  EXPECT_TRUE(TryStrToInt("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_FALSE(TryStrToInt("-2147483649", i));
  // The bit pattern rule holds at this width too: eight F digits give -1, while $100000000 needs
  // 33 bits and is refused.
  EXPECT_TRUE(TryStrToInt("$FFFFFFFF", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(TryStrToInt("$100000000", i));

  uint64_t u = 0;
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", u));
  EXPECT_FALSE(TryStrToUInt64("-1", u));
  // A minus sign is refused even before zero; a plus sign is accepted, also ahead of a prefix.
  EXPECT_FALSE(TryStrToUInt64("-0", u));
  EXPECT_TRUE(TryStrToUInt64("+$FFFFFFFFFFFFFFFF", u));
  EXPECT_EQ(u, UINT64_MAX);

  EXPECT_EQ(StrToInt("-5"), -5);
  EXPECT_EQ(StrToInt64("$7FFFFFFFFFFFFFFF"), INT64_MAX);
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(NumText, FloatParsing) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Blanks may stand at both ends, unlike in integer text, where trailing ones fail. Digits may be
  // absent on one side of the separator but not on both, and an exponent mark needs digits after
  // it. Size alone is no error: a number beyond the range gives the infinity of its sign, and one
  // too small gives 0.
  const Case cases[] = {
      {"1.5", true, 1.5},
      {"-2.5E-3", true, -0.0025},
      {"+1e3", true, 1000},
      {"1E+3", true, 1000},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"  7.25  ", true, 7.25},
      {"0", true, 0},
      {"1,5", false, 0},       // a comma is no decimal separator here
      {"1,000.5", false, 0},   // nor a thousand separator
      {"1.2.3", false, 0},
      {".", false, 0},
      {"", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1x", false, 0},
      {"0x10", false, 0},
      {"Infinity", true, inf},
      {" -infinity ", true, -inf},
      {"Infinit", false, 0},
      {"infinityy", false, 0},
      {"Inf", true, inf},
      {"-INF", true, -inf},
      {"+inf", true, inf},
      {"1e400", true, inf},    // beyond the double range
      {"-1e400", true, -inf},
      {"1e-400", true, 0},
      {"0.000000000000000000000000000000000000000000001e-300", true, 0},
      {"123456789012345678901234567890", true, 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    double v = -999;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The words, as apart from a value beyond the double range.
  for (const char* word : {"inf", " -Infinity ", "+NAN", "nan"}) EXPECT_TRUE(IsFloatWord(word)) << word;
  // 1e400 parses to the same infinity as the word does, so only the text can tell the two apart.
  for (const char* other : {"1e400", "-1e400", "1.5", "infinit", "", "--inf"}) EXPECT_FALSE(IsFloatWord(other)) << other;
  double v = 0;
  // NaN is unequal even to itself, so it cannot stand in the table above, whose values are
  // compared with EXPECT_EQ.
  EXPECT_TRUE(TryStrToFloat("nAn", v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(TryStrToFloat("-NaN", v));
  EXPECT_TRUE(std::isnan(v));

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_TRUE(TryStrToFloat("1,5", v, comma));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", v, comma));

  // Long texts take the slow path.
  std::string longText = "1." + std::string(300, '0') + "1";
  EXPECT_TRUE(TryStrToFloat(longText, v));
  EXPECT_EQ(v, 1.0);

  try {
    StrToFloat("1,5");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
  }
}

TEST(NumText, FloatTextRoundTrip) {
  const double values[] = {1234.5678, 0.1, -7.25, 1e-5, 3.14159265358979, 1e15, 6.02214076e23, -1.5e-300};
  for (double v : values) {
    double back = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(v), back)) << v;
    // Fifteen digits may not name the double exactly, so only the texts must match and the value
    // gets a tolerance. Rounding to fifteen digits shifts a value by at most 5e-15 of its size,
    // inside the 1e-14 allowed.
    EXPECT_EQ(FloatToStr(back), FloatToStr(v));
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
  }
}

// Exact means that the digits were read without the loss a double would bring, not that the number
// was whole or fits int64: fractions are rounded, and 2^63 and 1e29 still come back as Exact. A
// caller that stores the result in 64 bits must check the range itself.
TEST(NumText, DecimalTextToIntegerReadsTheDigitsExactly) {
  using D = TDecimalInteger;
  constexpr __int128 kBig = static_cast<__int128>(1) << 63;
  struct Case {
    const char* text;
    D kind;
    __int128 value;
  };
  // Ties go to the even neighbour, but a digit behind the tie decides it: 2.5 gives 2, while
  // 2.5000000000000000001 gives 3. The exponent is applied before rounding, so 0.05e1 is 0.5 and
  // becomes 0. Beyond depends on the size of the value, not on the length of the text: leading
  // zeros, or a zero with a huge exponent, stay Exact.
  const Case cases[] = {
      {" 9007199254740993 ", D::Exact, 9007199254740993LL},
      {"9007199254740993.0", D::Exact, 9007199254740993LL},
      {"-9007199254740993.4", D::Exact, -9007199254740993LL},
      {"1234567890123456789.0", D::Exact, 1234567890123456789LL},
      {"12345678901234567e2", D::Exact, 1234567890123456700LL},
      {"9223372036854775807", D::Exact, kBig - 1},
      {"-9223372036854775808", D::Exact, -kBig},
      {"9.2233720368547758075e18", D::Exact, kBig},  // 2^63 - 0.5: a tie, to the even 2^63
      {"2.5", D::Exact, 2},
      {"3.5", D::Exact, 4},
      {"-2.5", D::Exact, -2},
      {"2.5000000000000000001", D::Exact, 3},
      {"0.5", D::Exact, 0},
      {"0.51", D::Exact, 1},
      {"0.05e1", D::Exact, 0},
      {".5e1", D::Exact, 5},
      {"7.", D::Exact, 7},
      {"+1E+3", D::Exact, 1000},
      {"1e18", D::Exact, 1000000000000000000LL},
      {"-0", D::Exact, 0},
      {"0e999999999999", D::Exact, 0},
      {"1e-400", D::Exact, 0},
      {"00000000000000000000000000000000000012", D::Exact, 12},
      {"1e29", D::Exact, static_cast<__int128>(100000000000000LL) * 1000000000000000LL},
      {"1e30", D::Beyond, 0},
      {"1e400", D::Beyond, 0},
      {"-123456789012345678901234567890123", D::Beyond, 0},
      {"", D::NotDecimal, 0},
      {"-", D::NotDecimal, 0},
      {".", D::NotDecimal, 0},
      {"1e", D::NotDecimal, 0},
      {"1.2.3", D::NotDecimal, 0},
      {"$10", D::NotDecimal, 0},
      {"0x10", D::NotDecimal, 0},
      {"inf", D::NotDecimal, 0},
      {"nan", D::NotDecimal, 0},
      {"True", D::NotDecimal, 0},
      {"\t12", D::NotDecimal, 0},
      {"1 2", D::NotDecimal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    __int128 value = -1;
    ASSERT_EQ(DecimalTextToInteger(c.text, value), c.kind);
    if (c.kind == D::Exact) {
      // Standard streams cannot print __int128, so the comparison sits inside EXPECT_TRUE and the
      // message shows only the low 64 bits.
      EXPECT_TRUE(value == c.value) << static_cast<long long>(value);
    }
  }
  // The settings' decimal separator.
  TFormatSettings comma = DefaultFormatSettings();
  comma.DecimalSeparator = ',';
  __int128 value = 0;
  EXPECT_EQ(DecimalTextToInteger("2,5", value, comma), D::Exact);
  EXPECT_TRUE(value == 2);
  EXPECT_EQ(DecimalTextToInteger("2.5", value, comma), D::NotDecimal);
}

// Text other than the two words, whose case does not matter, is read as a number, and nonzero
// means true.
TEST(NumText, BooleanText) {
  struct {
    const char* Text;
    bool Ok;
    bool Value;
  } const cases[] = {
      {"True", true, true}, {"fALSE", true, false}, {"0", true, false},   {"-2.5", true, true},
      {"1E3", true, true},  {"0.0", true, false},   {"yes", false, false}, {"", false, false},
      {" True", false, false}, {"$FF", false, false},  // no integer prefixes, no blanks
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value exposes a call that returns true without
    // writing its result.
    bool value = !c.Value;
    EXPECT_EQ(TryStrToBool(c.Text, value), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
  EXPECT_TRUE(StrToBool("true"));
  try {
    StrToBool("yes");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
  }
}

TEST(NumText, IntegerText) {
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  // The second argument is a minimum of digits, not a limit: 255 is padded to 00FF, ABCDEF keeps
  // its six digits, and zero still prints one.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

}  // namespace
}  // namespace ostrix
