// Evaluation of expressions: operators, common types, Null, dates, column
// values, and the value conversion of the language.
#include "jet/JetCalculator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/CRTimeStamp.h"
#include "convert/DateTimeText.h"
#include "jet/JetExpressionTestTools.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"

namespace ostrix {
namespace {

// A row: x Null, n 5, s "abc", c 2.5 (currency), m 1.25 (BCD), d 2024-01-31,
// t "7", b True, a 10, bb 3, cc 2.
std::unique_ptr<TJetColumnSet> Row() {
  auto row = std::make_unique<TJetColumnSet>();
  // Add creates the column and GetValue yields its slot, which is then overwritten with a typed
  // value.
  auto add = [&](const char* name, uint8_t type, Variant v) { *row->GetValue(row->Add(name)) = TJetValue(type, std::move(v)); };
  add("x", jdtLongInteger, Variant::Null());
  add("n", jdtLongInteger, Variant(5));
  add("s", jdtShortText, Variant("abc"));
  // Currency counts in ten-thousandths, so a raw 25000 is 2.5.
  add("c", jdtCurrency, Variant(Currency::FromRaw(25000)));
  add("m", jdtDecimal, VarFMTBcdCreate(StrToBcd("1.25")));
  add("d", jdtDateTime, Variant::FromDateTime(EncodeDate(2024, 1, 31)));
  add("t", jdtShortText, Variant("7"));
  add("b", jdtYesNo, Variant(true));
  add("a", jdtLongInteger, Variant(10));
  add("bb", jdtLongInteger, Variant(3));
  add("cc", jdtLongInteger, Variant(2));
  TSQLTimeStamp ts;
  // 18:00 is three quarters of a day, which is why adding 1 to this column later gives January 31
  // plus 1.75.
  ts.Year = 2024, ts.Month = 1, ts.Day = 31, ts.Hour = 18;
  add("ts", jdtDateTimeExtended, VarSQLTimeStampCreate(ts));
  // An entry of type 0 counts as Null whatever it holds.
  add("k", 0, Variant("<KEEP_VALUE>"));
  return row;
}

using jettest::Eval;
using jettest::EvalError;

struct Case {
  const char* text;
  Variant value;
  TVarType type;
};

TEST(JetExpressionCalculator, ValuesAndTheirTypes) {
  auto row = Row();
  const TDateTime jan31 = EncodeDate(2024, 1, 31);
  // True counts as -1, so True + 1 is 0, and an integer sum beyond 32 bits widens to Int64 instead
  // of wrapping. Chains group from the left: 10 - 3 - 2 is 5, where grouping from the right would
  // give 9, and 12 / 2 / 3 is 2, not 18. A leading minus binds before the addition, so -[n] + 1 is
  // -4 and not -6. NOT applies to the whole comparison after it. Day 45322 is 2024-01-31.
  const Case cases[] = {
      {"1 + 2", Variant(3), varInteger},
      {"1 + 2.5", Variant(3.5), varDouble},
      {"\"a\" + 1", Variant("a1"), varString},
      {"7 / 2", Variant(3.5), varDouble},
      {"2147483647 + 1", Variant(int64_t{2147483648}), varInt64},
      {"True + 1", Variant(0), varInteger},
      {"[c] * 2", Variant(5.0), varDouble},
      {"[m] + 1", Variant(2.25), varDouble},
      {"[t] * 2", Variant(14.0), varDouble},
      // Dates: date +- number is a date, date - date a number of days.
      {"#2024-01-31# + 1", Variant::FromDateTime(jan31 + 1), varDate},
      {"1 + [d]", Variant::FromDateTime(jan31 + 1), varDate},
      {"[d] - 31", Variant::FromDateTime(jan31 - 31), varDate},
      {"#2024-03-01# - [d]", Variant(30.0), varDouble},
      {"[d] + 0.5", Variant::FromDateTime(jan31 + 0.5), varDate},
      {"[d] < #2024-02-01#", Variant(true), varBoolean},
      // An extended date-time (a time stamp) counts as a date.
      {"[ts] + 1", Variant::FromDateTime(jan31 + 1.75), varDate},
      {"[ts] > [d]", Variant(true), varBoolean},
      {"[ts] & ''", Variant("20240131"), varString},
      {"Hour([ts])", Variant(uint16_t{18}), varWord},
      {"[d] = 45322", Variant(true), varBoolean},
      // Null.
      {"Null + 1", Variant::Null(), varNull},
      {"[x] * 2", Variant::Null(), varNull},
      {"[k] * 2", Variant::Null(), varNull},
      {"Null = Null", Variant::Null(), varNull},
      {"[x] < 1", Variant::Null(), varNull},
      // All six comparisons.
      {"1 = 1", Variant(true), varBoolean},
      {"1 <> 1", Variant(false), varBoolean},
      {"2 > 1", Variant(true), varBoolean},
      {"2 >= 2", Variant(true), varBoolean},
      {"1 <= 0", Variant(false), varBoolean},
      {"1 < 0.5", Variant(false), varBoolean},
      {"'a' < 'b'", Variant(true), varBoolean},
      {"[c] > 100000", Variant(false), varBoolean},
      {"[b] = True", Variant(true), varBoolean},
      // Concatenation: Null counts as empty.
      {"[s] & [x]", Variant("abc"), varString},
      {"[x] & [x]", Variant::Null(), varNull},
      {"1 & 2", Variant("12"), varString},
      {"True & ''", Variant("-1"), varString},
      {"[d] & ''", Variant("20240131"), varString},
      {"1.5 & '|' & [c] & '|' & [m]", Variant("1.5|2.5|1.25"), varString},
      {"[s] & \", \" & [t] & \"=\" & [n]", Variant("abc, 7=5"), varString},
      // Grouping and precedence.
      {"(5)", Variant(5), varInteger},
      {"()", Variant::Null(), varNull},
      {"[a] - [bb] - [cc]", Variant(5), varInteger},
      {"2 * 3 + 4", Variant(10), varInteger},
      {"2 + 3 * 4", Variant(14), varInteger},
      {"12 / 2 / 3", Variant(2.0), varDouble},
      {"1 + 2 = 3", Variant(true), varBoolean},
      {"-5", Variant(-5), varInteger},
      {"+5", Variant(5), varInteger},
      {"2 * +3", Variant(6), varInteger},
      {"6 / +2", Variant(3.0), varDouble},
      {"+[n] * 2 + +1", Variant(11), varInteger},
      // A Null divisor gives Null, as every operation with Null.
      {"[n] / [x]", Variant::Null(), varNull},
      {"-[n] + 1", Variant(-4), varInteger},
      {"NOT 1 = 2", Variant(true), varBoolean},
      // Column names without regard to case; functions on columns.
      {"[S] & [N]", Variant("abc5"), varString},
      {"Len([s]) + 1", Variant(int64_t{4}), varInt64},
      {"Left([s], [n] - 3)", Variant("ab"), varString},
  };
  for (const Case& c : cases) {
    Variant v = Eval(c.text, row.get());
    EXPECT_EQ(v.VType(), c.type) << c.text;
    // For a Null result the type check above already decides the case, so no value is compared.
    if (!c.value.IsNull()) {
      EXPECT_EQ(VarCompareValue(v, c.value), vrEqual) << c.text << " gave " << VarToStr(v);
    }
  }
}

TEST(JetExpressionCalculator, Failures) {
  auto row = Row();
  // The expected text joins the exception class and its message, so a change of either one fails
  // the test. A function called with an argument kind or count it does not take is reported as
  // unknown, under its name in capitals. A divisor is tested after conversion, so the text '0' and
  // the difference 5 - 5 both count as zero.
  const std::pair<const char*, const char*> cases[] = {
      {"[missing] + 1", "EJetError: Unknown column \"missing\" in expression"},
      {"Left(12345, 2)", "EJetError: Unknown function \"LEFT\""},
      {"Date(1)", "EJetError: Unknown function \"DATE\""},
      {"Year(True)", "EJetError: Unknown function \"YEAR\""},
      {"[s] - 1", "EVariantTypeCastError: Could not convert variant of type (String) into type (Double)"},
      {"[s] * [s]", "EVariantTypeCastError: Could not convert variant of type (String) into type (Double)"},
      {"1 / 0", "EJetDivisionByZero: Division by zero"},
      {"[n] / ([n] - 5)", "EJetDivisionByZero: Division by zero"},
      {"[c] / 0.0", "EJetDivisionByZero: Division by zero"},
      {"[n] / '0'", "EJetDivisionByZero: Division by zero"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(EvalError(text, row.get()), message) << text;
  // An operation without its right operand is refused, not evaluated.
  auto root = std::make_unique<TJetExpression>(jekOperation, nullptr);
  // The tree is built by hand to reach the calculator without going through the parser. Only the
  // left operand is filled in, and the calculation must raise instead of treating the absent side
  // as Null.
  root->Operator = jlxPlus;
  root->Value = Variant("+");
  root->Left = std::make_unique<TJetExpression>(jekLiteral, root.get());
  root->Left->Value = Variant(1);
  TJetExpressionCalculator calculator;
  EXPECT_THROW(calculator.Calculate(root, nullptr), EJetError);
}

TEST(JetExpressionCalculator, ATreeEvaluatesAgainForEachRow) {
  auto row = Row();
  // Multiplication binds tighter than &, so the row with 5 and "abc" gives 10, the bar and 3. One
  // tree and one calculator serve all the rows below, which would expose a value kept from an
  // earlier evaluation.
  auto root = TJetTable::ParseExpression("[n] * 2 & '|' & Len([s])", nullptr);
  TJetExpressionCalculator calculator;
  EXPECT_EQ(VarToStr(calculator.Calculate(root, row.get())), "10|3");
  *row->FindValue("n") = TJetValue(jdtLongInteger, Variant(7));
  *row->FindValue("s") = TJetValue(jdtShortText, Variant::Null());
  // Len of Null is Null, and & treats that as empty, so nothing follows the bar.
  EXPECT_EQ(VarToStr(calculator.Calculate(root, row.get())), "14|");
  // A failed evaluation leaves the tree usable.
  *row->FindValue("n") = TJetValue(jdtShortText, Variant("x"));
  EXPECT_THROW(calculator.Calculate(root, row.get()), EVariantTypeCastError);
  *row->FindValue("n") = TJetValue(jdtLongInteger, Variant(1));
  // Column s is still Null from the earlier change, hence 1 * 2 and an empty tail. The exception
  // before this must not have left partial results in the tree.
  EXPECT_EQ(VarToStr(calculator.Calculate(root, row.get())), "2|");
}

TEST(JetExpressionCalculator, WithoutARowColumnsAreNull) {
  // With no row at all, a column name evaluates to Null; with a row that lacks the column, the
  // same lookup raises an error, as the failure cases show.
  EXPECT_TRUE(Eval("[Anything]", nullptr).IsNull());
  EXPECT_TRUE(Eval("[Anything] + 1", nullptr).IsNull());
  EXPECT_EQ(VarToStr(Eval("'a' & [Anything]", nullptr)), "a");
}

TEST(JetExpressionCalculator, TryConvertVariant) {
  // When ok is false, the out field is only a filler and is not compared.
  struct Conv {
    Variant in;
    TJetConvertTarget target;
    bool ok;
    Variant out;
  };
  const TDateTime jan31 = EncodeDate(2024, 1, 31);
  // Conversion to Integer takes whole numbers only: 1.5 and "4.2" are refused, not rounded. True
  // turns into -1, as in arithmetic. Numbers convert to dates as day counts, but a date does not
  // convert to Double. A date turned into text loses its time, so January 31 at 18:00 becomes
  // "20240131", and Null becomes the empty text.
  const Conv cases[] = {
      {Variant(int16_t{7}), jctInteger, true, Variant(7)},
      {Variant(true), jctInteger, true, Variant(-1)},
      {Variant("42"), jctInteger, true, Variant(42)},
      {Variant("4.2"), jctInteger, false, Variant()},
      {Variant(1.5), jctInteger, false, Variant()},
      {Variant(3), jctDouble, true, Variant(3.0)},
      {Variant(Currency::FromRaw(15000)), jctDouble, true, Variant(1.5)},
      {Variant("2.5"), jctDouble, true, Variant(2.5)},
      {Variant("x"), jctDouble, false, Variant()},
      {Variant::FromDateTime(jan31), jctDouble, false, Variant()},
      {Variant(45322), jctDate, true, Variant::FromDateTime(jan31)},
      {Variant("2024-01-31"), jctDate, true, Variant::FromDateTime(jan31)},
      {Variant(true), jctDate, false, Variant()},  // a Boolean is no date
      {Variant(12), jctString, true, Variant("12")},
      {Variant(int64_t{1} << 40), jctString, true, Variant("1099511627776")},
      {Variant(false), jctString, true, Variant("0")},
      {Variant(0.1), jctString, true, Variant("0.1")},
      {Variant::FromDateTime(jan31 + 0.75), jctString, true, Variant("20240131")},
      {Variant::Null(), jctString, true, Variant("")},
  };
  for (const Conv& c : cases) {
    Variant out;
    EXPECT_EQ(TryConvertVariant(c.in, c.target, out), c.ok) << VarToStr(c.in) << " " << c.target;
    if (c.ok) {
      EXPECT_EQ(VarCompareValue(out, c.out), vrEqual) << VarToStr(c.in) << " -> " << VarToStr(out);
    }
  }
  Variant out;
  // Not every failure comes back as false. A text that is no date raises, and so does 2^40, which
  // exceeds the 32-bit range, so callers must be ready for both outcomes.
  EXPECT_THROW(TryConvertVariant(Variant("not a date"), jctDate, out), EConvertError);
  EXPECT_THROW(TryConvertVariant(Variant(int64_t{1} << 40), jctInteger, out), EVariantOverflowError);
  // The kind tests of the function table.
  EXPECT_TRUE(CanConvertToDate(Variant(1.5)));
  // This test looks at the kind of the value and not at its content: any text passes, even one
  // that would fail to convert later.
  EXPECT_TRUE(CanConvertToDate(Variant("x")));
  EXPECT_FALSE(CanConvertToDate(Variant(true)));
  EXPECT_FALSE(CanConvertToDate(Variant::Null()));
  // A default-constructed Variant counts as Null here, just like an explicit one.
  EXPECT_TRUE(IsNullValue(Variant()));
  EXPECT_TRUE(IsDateValue(Variant::FromDateTime(1)));
  EXPECT_TRUE(IsFloatLikeValue(VarFMTBcdCreate(StrToBcd("1"))));
}

// A calculated column over a text column, and a default of a text, read a
// date text as a write and a comparison read it (two-digit years, 'T'
// forms, times alone, fractions, AM/PM); digits alone are days.
TEST(JetExpressionCalculator, DateTextsReadAsWritesReadThem) {
  // The samples mix dates with two-digit and four-digit years, times with no date, fractional
  // seconds, surrounding blanks and a day before the zero point of the date count.
  const char* texts[] = {"96-07-04",          "1996-07-04T10:30:00", "1996-07-04T10:30:15.250000", "10:30",
                         "10 PM",             "1996-07-04 10:30 PM", "1996-07-04 10:30:00.5",      " 1997-7-4 ",
                         "1850-01-01 06:00"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TDateText date;
    // The expected values come from the shared date text reader, not from constants, so the test
    // compares two routes to the same date. If the reader refuses the text there is nothing to
    // compare with, so the test stops here.
    ASSERT_TRUE(ReadDateText(text, date));
    const TDateTime want = DateTextToDateTime(date);
    TJetColumnSet row;
    *row.GetValue(row.Add("t")) = TJetValue(jdtShortText, Variant(text));
    // Adding zero seconds leaves the moment unchanged, so this compares the complete date and time
    // that the function read from the text.
    EXPECT_EQ(VarCompareValue(Eval("DateAdd(\"s\", 0, [t])", &row), Variant::FromDateTime(want)), vrEqual);
    EXPECT_EQ(VarCompareValue(Eval("Year([t])", &row), Variant(date.Year)), vrEqual);
    EXPECT_EQ(VarCompareValue(Eval("Hour([t])", &row), Variant(date.Hour)), vrEqual);
    EXPECT_EQ(VarCompareValue(Eval("DateAdd(\"d\", 1, [t])", &row), Variant::FromDateTime(want + 1)), vrEqual);
    // Truncation goes toward zero. For 1850, whose day number is negative, it drops the time and
    // stays on the same day, where rounding down would give the day before.
    EXPECT_EQ(VarCompareValue(Eval("DateValue([t])", &row), Variant::FromDateTime(std::trunc(want))), vrEqual);
    // Without a row (as a default): the text is in the expression.
    const std::string literal = std::string("\"") + text + "\"";
    EXPECT_EQ(VarCompareValue(Eval("DateAdd(\"s\", 0, " + literal + ")"), Variant::FromDateTime(want)), vrEqual);
    EXPECT_EQ(VarCompareValue(Eval("Month(" + literal + ")"), Variant(date.Month)), vrEqual);
  }
  TJetColumnSet row;
  *row.GetValue(row.Add("t")) = TJetValue(jdtShortText, Variant("1996"));
  // Digits alone are a day count and not a year: day 1996, counted from 1899-12-30, is 1905-06-18.
  EXPECT_EQ(VarCompareValue(Eval("DateValue([t])", &row), Variant::FromDateTime(EncodeDate(1905, 6, 18))), vrEqual);
  EXPECT_EQ(VarCompareValue(Eval("Year([t])", &row), Variant(1905)), vrEqual);
  // A text shaped like a date but naming a day that does not exist raises, and does not roll over
  // into March.
  EXPECT_THROW(Eval("Year('1996-02-30')"), EConvertError);
}

// The exact digits of a calculated Decimal: its magnitude with Scale places.
std::string Exact(const TJetCalculatedDecimal& d) {
  std::string digits;
  // Digits are peeled off from the low end and put in front. The magnitude can fill 96 bits, so
  // 64-bit arithmetic would not hold it. Zero leaves the string empty, and the padding below then
  // supplies its digits.
  for (unsigned __int128 k = d.Magnitude; k != 0; k /= 10) digits.insert(digits.begin(), static_cast<char>('0' + int(k % 10)));
  // At least one digit must stand before the point. For magnitude 50 with scale 3, two zeros are
  // added to make "0050", and the point then goes in before the last three digits, giving "0.050".
  if (static_cast<int32_t>(digits.size()) <= d.Scale) digits.insert(0, static_cast<size_t>(d.Scale + 1) - digits.size(), '0');
  if (d.Scale > 0) digits.insert(digits.size() - static_cast<size_t>(d.Scale), 1, '.');
  return (d.Negative ? "-" : "") + digits;
}

TBcd PointBcd(const char* text) {
  // The separator is fixed so that the test texts parse the same under any regional setting.
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  return StrToBcd(text, fs);
}

TEST(JetExpressionCalculator, CalculatedDecimalsFitNinetySixBits) {
  // At 28 places a tie goes to the even digit: a final 25 becomes 2 and 35 becomes 4, while 251 is
  // above the tie and becomes 3. A negative number that rounds to zero loses its sign. With ten
  // digits before the point only 19 places remain, because 29 digits is the most that 96 bits can
  // hold. In the last case, one place would give a magnitude of exactly 2^96, one too many, so
  // that place is dropped as well.
  const std::pair<const char*, const char*> cases[] = {
      {"1.25", "1.25"},
      {"50.325000", "50.325000"},  // its own places stay
      {"-12.5", "-12.5"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},  // 2^96 - 1
      // Beyond 28 places, or 96 bits: rounded half to even.
      {"0.1234567890123456789012345678901", "0.1234567890123456789012345679"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000035", "0.0000000000000000000000000004"},
      {"0.000000000000000000000000000251", "0.0000000000000000000000000003"},
      {"-0.000000000000000000000000000049", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000000000000000000", "0.0000000000000000000000000000"},
      {"1234567890.12345678901234567890123", "1234567890.1234567890123456789"},
      // Rounding up to 2^96 takes one place more.
      {"7922816251426433759354395033.56", "7922816251426433759354395034"},
  };
  // The results are compared as digit texts, not as numbers, so a lost or added trailing zero
  // fails too.
  for (const auto& [in, out] : cases) EXPECT_EQ(Exact(ToCalculatedDecimal(PointBcd(in))), out) << in;
  // Rounding can only give up decimal places. Here the whole part alone exceeds 96 bits, so the
  // conversion has to raise.
  for (const char* tooLarge : {"79228162514264337593543950336", "99999999999999999999999999999.5"})
    EXPECT_THROW(ToCalculatedDecimal(PointBcd(tooLarge)), EJetError) << tooLarge;
  // Back to a BCD number with the same places.
  EXPECT_EQ(Exact(ToCalculatedDecimal(CalculatedDecimalToBcd(ToCalculatedDecimal(PointBcd("-0.050"))))), "-0.050");
}

// Decimal arithmetic (a calculated Decimal column): +, - and * of Decimal,
// Currency and integer operands are exact; division, Doubles and Booleans
// stay in double precision, integers alone in integer arithmetic.
TEST(JetExpressionCalculator, DecimalArithmetic) {
  auto row = Row();
  auto add = [&](const char* name, const char* digits) {
    *row->GetValue(row->Add(name)) = TJetValue(jdtDecimal, VarFMTBcdCreate(PointBcd(digits)));
  };
  add("p1", "0.1");
  add("p2", "0.2");
  add("big", "123456.789012345678");
  // A case uses either the exact text or the pair of type and value; with an exact text the other
  // two fields are placeholders.
  struct DecimalCase {
    const char* text;
    const char* exact;  // empty: not a Decimal result
    TVarType type;
    double value;
  };
  // The places of a product add up: two from m and four from the currency give 3.125000. Sums keep
  // the larger number of places, hence -2.5000. The square of big would need 35 digits, so it is
  // rounded before the third factor is applied. A single Double or Boolean operand takes the
  // operation out of exact arithmetic.
  const DecimalCase cases[] = {
      {"[p1] + [p2]", "0.3", 0, 0},
      {"[m] * [c]", "3.125000", 0, 0},  // 1.25 x 2.5000
      {"[c] - [n]", "-2.5000", 0, 0},
      {"[m] * 3 - [n]", "-1.25", 0, 0},
      {"[big] * [big] * [big]", "1881676372353657.7313380031156", 0, 0},  // each product rounded
      {"[m] * 0.1", "", varDouble, 0.125},  // a Double literal
      {"[m] / 2", "", varDouble, 0.625},
      {"[b] * [m]", "", varDouble, -1.25},
      {"[n] * 2", "", varInteger, 10},
      {"[p1] * [x]", "", varNull, 0},
  };
  for (const DecimalCase& c : cases) {
    auto root = TJetTable::ParseExpression(c.text, nullptr);
    TJetExpressionCalculator calculator;
    // Exact arithmetic is off unless requested, so the flag has to be set before Calculate. A new
    // calculator for each case keeps the cases independent.
    calculator.DecimalArithmetic = true;
    const Variant v = calculator.Calculate(root, row.get());
    if (*c.exact) {
      ASSERT_TRUE(VarIsFMTBcd(v)) << c.text << " gave " << VarToStr(v);
      // Going through the calculated form and Exact checks the number of places along with the
      // value, which a numeric comparison would not notice.
      EXPECT_EQ(Exact(ToCalculatedDecimal(VarToBcd(v))), c.exact) << c.text;
      continue;
    }
    EXPECT_EQ(v.VType(), c.type) << c.text;
    if (c.type != varNull) {
      EXPECT_EQ(v.AsDouble(), c.value) << c.text;
    }
  }
  // Without it, the same sum is a double's.
  EXPECT_EQ(Eval("[p1] + [p2]", row.get()).VType(), varDouble);
  // In binary floating point 0.1 + 0.2 is slightly more than 0.3, so this inequality confirms that
  // the default path did not use decimal arithmetic.
  EXPECT_NE(Eval("[p1] + [p2]", row.get()).AsDouble(), 0.3);
}

}  // namespace
}  // namespace ostrix
