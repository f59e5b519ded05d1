/*
 * Checks packed decimal records of up to 64 digits, a 64-bit integer currency counted in
 * ten-thousandths, and the conversion of scaled 128-bit integers to double. Most tests walk a
 * table of literal inputs: a row is parsed from text, run through one operation and compared again
 * as text. Because that text drops trailing fraction zeros, precision and scale are checked
 * separately where they matter. Failures come in two forms: the functions that return a bool
 * refuse a value, and the others throw EConvertError or EOverflow.
 */
#include "platform/Bcd.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

std::string Str(const TBcd& b) { return BcdToStr(b); }
// Throws on bad text, so a mistyped literal ends the test instead of being compared as a zero.
TBcd B(const char* text) { return StrToBcd(text); }

TEST(Bcd, TextRoundTrip) {
  struct Case {
    const char* in;
    const char* out;
    int precision;
    int places;
  };
  // Precision counts stored digits and is at least the number of places: "0.0005" is 4 digits with
  // 4 places, not one digit. Leading zeros go and trailing fraction zeros stay, so "007.10" has 3
  // digits and 2 places. A positive exponent is written out: "1.5E3" becomes 1500 with 4 digits
  // and no places.
  const Case cases[] = {
      {"0", "0", 1, 0},
      {"-0", "0", 1, 0},
      {"0.00", "0", 2, 2},
      {"1", "1", 1, 0},
      {"-12.34", "-12.34", 4, 2},
      {"1.50", "1.5", 3, 2},          // keeps its places, the text drops the zeros
      {"0.5", "0.5", 1, 1},
      {"0.0005", "0.0005", 4, 4},
      {"007.10", "7.1", 3, 2},
      {"  +42  ", "42", 2, 0},
      {"1000", "1000", 4, 0},
      {"1.5E3", "1500", 4, 0},
      {"1.5e-3", "0.0015", 4, 4},
      {"1E15", "1000000000000000", 16, 0},
      {".25", "0.25", 2, 2},
      {"12345678901234567890123456789012345678901234567890123456789012.34",
       "12345678901234567890123456789012345678901234567890123456789012.34", 64, 2},
      {"0.000000000000000000000000000000000000000000000000000000000000001",  // 63 places
       "0.000000000000000000000000000000000000000000000000000000000000001", 63, 63},
      {"1.000000000000000000000000000000000000000000000000000000000000000000000", "1", 64, 63},
  };
  for (const Case& c : cases) {
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.in, b)) << c.in;
    EXPECT_EQ(Str(b), c.out) << c.in;
    EXPECT_EQ(BcdPrecision(b), c.precision) << c.in;
    EXPECT_EQ(BcdScale(b), c.places) << c.in;
  }
  // The separator of the settings applies to both reading and writing. With the default settings a
  // comma is refused, as "1,5" is in BadTextFails.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("-3,25", comma), comma), "-3,25");
}

// The long rows lie one step past a limit: 1E64 needs 65 digits, and 1E-64 needs 64 places where
// 63 are allowed. Such text is refused, neither cut nor rounded to zero.
TEST(Bcd, BadTextFails) {
  const char* bad[] = {"", "-", ".", "1.2.3", "1,5", "abc", "1e", "NAN", "INF", "$10",
                       "12345678901234567890123456789012345678901234567890123456789012345",  // 65 digits
                       "1E64", "1E-64", "0.0000000000000000000000000000000000000000000000000000000000000001"};
  for (const char* text : bad) {
    TBcd b;
    EXPECT_FALSE(TryStrToBcd(text, b)) << text;
  }
  // The message is checked too, which EXPECT_THROW cannot do. FAIL catches the case where nothing
  // is thrown.
  try {
    StrToBcd("1x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1x' is not a valid BCD value");
  }
  // A zero has no digit to shift, so even a huge exponent leaves it representable.
  EXPECT_TRUE(BcdIsZero(B("0E99999")));
}

// Digits are packed two to a byte, high nibble first and left aligned. -12.345 has five digits, so
// the bytes are 12 34 50, the last nibble being filler. The top bit of SignSpecialPlaces is the
// sign and the low bits hold the places, here 3.
TEST(Bcd, RecordLayout) {
  TBcd b = B("-12.345");
  EXPECT_EQ(b.Precision, 5);
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 3);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x34);
  EXPECT_EQ(b.Fraction[2], 0x50);
  for (int i = 3; i < 32; ++i) EXPECT_EQ(b.Fraction[i], 0);

  // A record whose places exceed its precision: the digits are the last decimals.
  TBcd small;
  // One digit 5 with four places means 5 / 10000, so reading has to supply the three zeros after
  // the point that the record does not store.
  small.Precision = 1;
  small.SignSpecialPlaces = 4;
  small.Fraction[0] = 0x50;
  EXPECT_EQ(Str(small), "0.0005");
  EXPECT_EQ(BcdToDouble(small), 0.0005);

  TBcd null;  // precision 0 reads as zero
  EXPECT_EQ(Str(null), "0");
  EXPECT_TRUE(BcdIsZero(null));

  TBcd badNibble = B("12");
  // The second digit becomes A, which is no decimal digit and lies within the precision of 2, so
  // conversion throws instead of printing it.
  badNibble.Fraction[0] = 0x1A;
  EXPECT_THROW(BcdToStr(badNibble), EConvertError);
  TBcd badPrecision = B("12");
  // 32 bytes hold 64 digits, so a precision of 65 claims a digit that has no place in the record.
  badPrecision.Precision = 65;
  EXPECT_THROW(BcdToDouble(badPrecision), EConvertError);

  TBcd negZero = B("0");
  // Only the sign bit is set here. Sign test, text and comparison must look at the digits as well,
  // or a zero would print as "-0" and sort below zero.
  negZero.SignSpecialPlaces = 0x80;
  EXPECT_FALSE(BcdIsNegative(negZero));
  EXPECT_EQ(Str(negZero), "0");
  EXPECT_EQ(BcdCompare(negZero, B("0")), 0);
}

TEST(Bcd, DoubleConversions) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},         {-0.0, "0"},
      {1234.5678, "1234.5678"}, {0.1 + 0.2, "0.3"},  // 15 significant digits
      {-1.5e-7, "-0.00000015"}, {1e15, "1000000000000000"},
      {1e63, "1000000000000000000000000000000000000000000000000000000000000000"},
      {123456789.123456789, "123456789.123457"},
  };
  for (const Case& c : cases) {
    TBcd b;
    ASSERT_TRUE(TryDoubleToBcd(c.v, b)) << c.text;
    EXPECT_EQ(Str(b), c.text);
    // Compared with the reading of the text, not with c.v, since 15 digits may already have
    // changed the value: 0.1 + 0.2 is stored as 0.3 and comes back as 0.3.
    EXPECT_EQ(BcdToDouble(b), std::stod(c.text)) << c.text;
  }
  // Besides the values that are not finite, these miss the record's range: 1e64 needs 65 digits
  // and 1.5e-63 needs 64 places. Small values are refused too, not rounded to zero.
  const double out[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e64, 1.5e-63, 1e-300};
  for (double v : out) {
    TBcd b;
    EXPECT_FALSE(TryDoubleToBcd(v, b)) << v;
  }
  try {
    DoubleToBcd(std::numeric_limits<double>::infinity());
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'INF' is not a valid BCD value");
  }
  EXPECT_EQ(BcdToDouble(B("-123.456")), -123.456);
  EXPECT_EQ(BcdToDouble(B("0.1")), 0.1);  // correctly rounded from the digits
  EXPECT_EQ(BcdToDouble(B("12345678901234567890123456789012345678901234567890123456789012.34")),
            std::stod("12345678901234567890123456789012345678901234567890123456789012.34"));
}

// ScaledIntegerToDouble against the correctly rounded reading of the same
// number's text (from_chars): edge cases, then random magnitudes of every
// size up to 128 bits with every scale a Decimal may have and some beyond.
TEST(Bcd, ScaledIntegerToDoubleIsTheNearestDouble) {
  using U128 = unsigned __int128;
  // The digits are taken from the low end and put in front, as the standard library has no text
  // conversion for 128-bit integers. Zero yields no digits and gets its "0" by hand. The scale
  // becomes an exponent: 123456 with scale 4 reads "123456e-4".
  const auto text = [](U128 m, int scale, bool negative) {
    std::string digits;
    for (U128 v = m; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    if (digits.empty()) digits = "0";
    return (negative ? "-" : "") + digits + "e-" + std::to_string(scale);
  };
  const auto check = [&](U128 m, int scale, bool negative) {
    const std::string t = text(m, scale, negative);
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    const double got = ScaledIntegerToDouble(static_cast<uint64_t>(m >> 64), static_cast<uint64_t>(m), scale, negative);
    // Comparing the bytes makes a difference in the last bit count, while a zero passes with
    // either sign. A failing ASSERT leaves just this lambda, so the calling loop goes on.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got) == 0 || (got == 0 && want == 0), true) << t << ": " << got;
  };
  // From 2^53 on, doubles are 2 apart, so p53 + 1 lies exactly between two of them and goes down
  // to p53, whose last mantissa bit is even. p53 + 3 is also a tie, but there the even neighbour
  // is above, p53 + 4.
  const U128 p53 = U128{1} << 53;
  // Ends as 100000, matching scale 5. (p53 + 1) * p5 is about 9.0e20, more than 64 bits hold, so
  // the high word takes part in the rounding.
  U128 p5 = 1;
  for (int i = 0; i < 5; ++i) p5 *= 10;
  struct Case {
    U128 m;
    int scale;
    double want;
  };
  const Case cases[] = {
      {0, 4, 0.0},
      {1, 0, 1.0},
      {1, 1, 0.1},
      {3, 1, 0.3},
      {123456, 4, 12.3456},
      {p53 + 1, 0, 9007199254740992.0},                 // a tie goes to the even neighbour
      {p53 + 3, 0, 9007199254740996.0},
      {(p53 + 1) * 10, 1, 9007199254740992.0},         // the same tie after a division
      {(p53 + 1) * 10 + 1, 1, 9007199254740994.0},
      {(p53 + 3) * 1000 - 1, 3, 9007199254740994.0},
      {(p53 + 1) * p5, 5, 9007199254740992.0},         // beyond 64 bits
      {(p53 + 1) * p5 + 1, 5, 9007199254740994.0},     // just past it: up
      {(p53 + 1) * p5 - 1, 5, 9007199254740992.0},     // just short of it: down
      {~U128{0}, 0, 340282366920938463463374607431768211455.0},
      {~U128{0}, 28, 34028236692.0938463463374607431768211455},
      {1, 28, 1e-28},
      {1, 38, 1e-38},
      {1, 60, 1e-60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.m, c.scale, false));
    EXPECT_EQ(ScaledIntegerToDouble(static_cast<uint64_t>(c.m >> 64), static_cast<uint64_t>(c.m), c.scale, false), c.want);
    // For the zero row -c.want is -0.0, which compares equal to a zero of either sign.
    EXPECT_EQ(ScaledIntegerToDouble(static_cast<uint64_t>(c.m >> 64), static_cast<uint64_t>(c.m), c.scale, true), -c.want);
    // Holds the hand-written values against from_chars as well, so the two sources of expected
    // results confirm each other.
    check(c.m, c.scale, false);
  }
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 200000; ++i) {
    // The bit length is drawn first. Plain 128-bit random numbers would have their top bit set
    // half of the time, and small magnitudes would hardly occur.
    const int bits = 1 + static_cast<int>(random() % 128);
    U128 m = (static_cast<U128>(random()) << 64) | random();
    // At 128 bits the mask is skipped, because shifting a 128-bit value by 128 is undefined.
    if (bits < 128) m &= (U128{1} << bits) - 1;
    const int scale = static_cast<int>(random() % 41);
    check(m, scale, (i & 1) != 0);
    // Decimal digits with trailing zeros, as most stored values have.
    check(m / 1000 * 1000, scale, false);
  }
}

TEST(Bcd, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"1.50", "1.5", 0},     {"1.5", "1.49", 1},  {"-1.5", "-1.49", -1}, {"-1", "1", -1},
      {"0", "-0.00", 0},      {"100", "99.999", 1}, {"0.001", "0.01", -1}, {"-0.001", "0", -1},
      {"12345678901234567890123456789012345678901234567890123456789012.34",
       "12345678901234567890123456789012345678901234567890123456789012.35", -1},
  };
  // The result is exactly -1, 0 or 1, and swapping the operands must negate it. Value decides, not
  // stored form: "1.50" and "1.5" differ in places yet compare as 0, and "100" is above "99.999"
  // despite having fewer digits.
  for (const Case& c : cases) {
    EXPECT_EQ(BcdCompare(B(c.a), B(c.b)), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(BcdCompare(B(c.b), B(c.a)), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(Bcd, Arithmetic) {
  struct Case {
    char op;
    const char* a;
    const char* b;
    const char* result;
  };
  // A quotient that does not end gets 32 digits counted from its first nonzero one: 100 / 3 has 2
  // before the point and 30 after it, while 0.001 / 3 runs to 35 places. Whole digits are not
  // given up for that limit, so 1E40 / 3 keeps its 40 digits and loses the fraction.
  const Case cases[] = {
      {'+', "1.5", "2.25", "3.75"},
      {'+', "0.1", "0.2", "0.3"},  // exact, unlike doubles
      {'+', "-1.5", "1.5", "0"},
      {'+', "999.99", "0.01", "1000"},
      {'+', "-5", "3.5", "-1.5"},
      {'-', "1", "1.0001", "-0.0001"},
      {'-', "-2", "-3", "1"},
      {'*', "1.5", "-2", "-3"},
      {'*', "0.001", "0.001", "0.000001"},
      {'*', "123456789", "987654321", "121932631112635269"},
      {'*', "0", "-5", "0"},
      {'/', "1", "4", "0.25"},
      {'/', "10", "-4", "-2.5"},
      {'/', "1", "3", "0.33333333333333333333333333333333"},  // 32 significant digits
      {'/', "2", "3", "0.66666666666666666666666666666667"},  // rounded half away from zero
      {'/', "-2", "3", "-0.66666666666666666666666666666667"},
      {'/', "100", "3", "33.333333333333333333333333333333"},
      {'/', "0.001", "3", "0.00033333333333333333333333333333333"},
      {'/', "1E40", "3", "3333333333333333333333333333333333333333"},  // whole number beyond 32 digits
      {'/', "0", "7", "0"},
      {'/', "1.21", "1.1", "1.1"},
  };
  for (const Case& c : cases) {
    TBcd a = B(c.a), b = B(c.b), r;
    switch (c.op) {
      case '+': r = BcdAdd(a, b); break;
      case '-': r = BcdSubtract(a, b); break;
      case '*': r = BcdMultiply(a, b); break;
      default: r = BcdDivide(a, b); break;
    }
    EXPECT_EQ(Str(r), c.result) << c.a << ' ' << c.op << ' ' << c.b;
  }
  // Addition keeps the larger scale, multiplication the sum of scales.
  EXPECT_EQ(BcdScale(BcdAdd(B("1.50"), B("1.5"))), 2);
  // The product is 3 and prints that way, but the record keeps 2 + 1 places.
  EXPECT_EQ(BcdScale(BcdMultiply(B("1.50"), B("2.0"))), 3);
  // A sum that cancels out must not inherit the sign of an operand, and neither may a negated zero
  // below.
  EXPECT_FALSE(BcdIsNegative(BcdAdd(B("-1.5"), B("1.5"))));
  EXPECT_EQ(Str(BcdNegate(B("2.5"))), "-2.5");
  EXPECT_FALSE(BcdIsNegative(BcdNegate(B("0"))));
}

TEST(Bcd, ArithmeticLimits) {
  const std::string nines(64, '9');
  TBcd max = StrToBcd(nines);
  // The sum needs a 65th digit. Whole digits cannot be rounded away like fraction digits, so this
  // throws.
  EXPECT_THROW(BcdAdd(max, B("1")), EOverflow);
  EXPECT_THROW(BcdMultiply(max, B("10")), EOverflow);
  EXPECT_THROW(BcdDivide(B("1"), B("0")), EOverflow);
  // Dividing by 0.1 multiplies by ten, so a division can overflow without a zero divisor.
  EXPECT_THROW(BcdDivide(max, B("0.1")), EOverflow);
  EXPECT_EQ(Str(BcdSubtract(max, max)), "0");

  // A product too long for 64 digits loses fraction digits, rounded.
  TBcd third = BcdDivide(B("1"), B("3"));
  // 41 digits times the 32 of the third make more than 64. The 40 whole digits must survive, so
  // places are dropped: 7777777777... / 3 starts with 2592592592.
  TBcd big = StrToBcd(std::string(40, '7') + ".5");
  TBcd p = BcdMultiply(big, third);
  EXPECT_LE(BcdPrecision(p), 64);
  EXPECT_EQ(Str(p).substr(0, 10), "2592592592");

  // Fractions beyond 63 places are rounded away.
  TBcd tiny = StrToBcd("0." + std::string(31, '0') + "1");  // 1E-32
  // 1E-32 squared is 1E-64, one place beyond the 63 available, and rounds to zero without an
  // error. The next product needs 32 + 1 places and fits.
  EXPECT_EQ(Str(BcdMultiply(tiny, tiny)), "0");
  EXPECT_EQ(BcdScale(BcdMultiply(tiny, B("0.5"))), 33);
}

TEST(Bcd, Currency) {
  // Raw is the amount times 10000, so 35000 reads as 3.5.
  EXPECT_EQ(CurrToStr(Currency::FromRaw(35000)), "3.5");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(0)), "0");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-1)), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(12345)), "1.2345");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(INT64_MAX)), "922337203685477.5807");
  // The magnitude of INT64_MIN does not fit an int64_t, so the text cannot be made by simply
  // negating the raw value.
  EXPECT_EQ(CurrToStr(Currency::FromRaw(INT64_MIN)), "-922337203685477.5808");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(CurrToStr(Currency::FromRaw(15000), comma), "1,5");

  EXPECT_EQ(CurrToDouble(Currency::FromRaw(15000)), 1.5);
  Currency c;
  EXPECT_TRUE(TryDoubleToCurr(1.5, c));
  EXPECT_EQ(c.Raw, 15000);
  EXPECT_TRUE(TryDoubleToCurr(-0.00005, c));  // a half: to even
  EXPECT_EQ(c.Raw, 0);
  // -1.23456 * 10000 is -12345.6, which rounds to -12346.
  EXPECT_TRUE(TryDoubleToCurr(-1.23456, c));
  EXPECT_EQ(c.Raw, -12346);
  EXPECT_TRUE(TryDoubleToCurr(-922337203685477.5, c));
  EXPECT_EQ(c.Raw, -9223372036854775000);
  EXPECT_TRUE(TryDoubleToCurr(922337203685477.0, c));  // exact, though v * 10000 is not a double
  EXPECT_EQ(c.Raw, 9223372036854770000);
  // One more than the value above: times 10000 it is 9223372036854780000, past INT64_MAX, which
  // ends in 4775807.
  EXPECT_FALSE(TryDoubleToCurr(922337203685478.0, c));
  EXPECT_FALSE(TryDoubleToCurr(-1e300, c));
  EXPECT_FALSE(TryDoubleToCurr(std::numeric_limits<double>::quiet_NaN(), c));
  EXPECT_FALSE(TryDoubleToCurr(std::numeric_limits<double>::infinity(), c));
  // The throwing form reports EOverflow here, where DoubleToBcd reports EConvertError for an
  // infinity.
  EXPECT_THROW(DoubleToCurr(1e16), EOverflow);

  struct Case {
    const char* text;
    bool ok;
    int64_t raw;
  };
  // Digits past the fourth place are rounded: 0.00015 is raw 1.5, a tie that goes to the even 2,
  // and 0.00005 is raw 0.5 and goes to 0. The two limits have 19 digits, more than a double can
  // carry, so the text has to be converted exactly.
  const Case texts[] = {
      {"1.5", true, 15000},
      {"-0.0001", true, -1},
      {"0.00005", true, 0},   // half to even
      {"0.00015", true, 2},
      {"0.000151", true, 2},
      {"1.5E2", true, 1500000},
      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.5808", false, 0},
      {"abc", false, 0},
      {"Inf", false, 0},
  };
  for (const Case& t : texts) {
    Currency v;
    EXPECT_EQ(TryStrToCurr(t.text, v), t.ok) << t.text;
    if (t.ok) {
      EXPECT_EQ(v.Raw, t.raw) << t.text;
    }
  }
}

TEST(Bcd, CurrencyAndBcd) {
  TBcd b;
  ASSERT_TRUE(CurrToBcd(Currency::FromRaw(-12345), b));
  // Without a given size the record gets 32 digits and 4 places, however short the amount is.
  EXPECT_EQ(BcdPrecision(b), 32);
  EXPECT_EQ(BcdScale(b), 4);
  EXPECT_EQ(Str(b), "-1.2345");
  ASSERT_TRUE(CurrToBcd(Currency::FromRaw(INT64_MIN), b));
  EXPECT_EQ(Str(b), "-922337203685477.5808");
  ASSERT_TRUE(CurrToBcd(Currency::FromRaw(15000), b, 5, 2));
  EXPECT_EQ(BcdPrecision(b), 5);
  EXPECT_EQ(BcdScale(b), 2);
  EXPECT_EQ(Str(b), "1.5");
  // This direction refuses what it would have to round, whereas BcdToCurr below rounds.
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(15), b, 10, 2));      // 0.0015 does not fit 2 places
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(1230000), b, 2, 0));  // 123 does not fit 2 digits
  ASSERT_TRUE(CurrToBcd(Currency::FromRaw(0), b, 3, 2));
  EXPECT_TRUE(BcdIsZero(b));

  Currency c;
  // Raw would be -12345.5, a tie between -12345 and the even -12346.
  ASSERT_TRUE(BcdToCurr(B("-1.23455"), c));  // half to even
  EXPECT_EQ(c.Raw, -12346);
  ASSERT_TRUE(BcdToCurr(B("-922337203685477.5808"), c));
  EXPECT_EQ(c.Raw, INT64_MIN);
  // The same digits fit with a minus sign just above, since the negative range reaches one unit
  // further.
  EXPECT_FALSE(BcdToCurr(B("922337203685477.5808"), c));
  EXPECT_FALSE(BcdToCurr(B("1E20"), c));
}

}  // namespace
}  // namespace ostrix
