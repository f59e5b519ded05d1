// Column value codecs, text encoding, values and column sets.
#include "jet/JetTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/CRTimeStamp.h"
#include "jet/JetFormat.h"
#include "jet/JetLongValue.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

// Runs the callable and hands back the message of the Exception it raises. An empty string means
// nothing was raised, so comparing the result with an expected message also fails when the call
// unexpectedly succeeds. Anything not derived from Exception passes through to the test framework.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// Pairs one column of the given type with the format it belongs to, so that a test can turn a
// value into stored bytes and back without a table or a file; the column's table pointer is null.
struct Codec {
  explicit Codec(uint8_t type, TJetEngineType gen = jtJet4) : format(gen), column(nullptr, format, type) {
    // Code page 0 is set after the column is built. The column sees it because it works from this
    // same format object, which is also how later tests switch the code page of an existing Codec.
    format.SetCodePage(0);
  }
  // Starts from an empty buffer, so the result is just the bytes of this one value. A refusal by
  // the column comes out as an exception, which callers catch with ErrorOf or an explicit try.
  TBytes Write(const TJetValue& v, bool le = true) {
    TBytes b;
    column.WriteValue(b, v, 0, le);
    return b;
  }
  std::unique_ptr<TJetValue> Read(const TBytes& b, bool le = true) {
    auto v = std::make_unique<TJetValue>();
    column.ReadValue(b, *v, le);
    return v;
  }
  // Must stay declared before column: members are built in declaration order, and the column's
  // constructor is given this format.
  TJetFormat format;
  TJetColumn column;
};

// The type tag given here need not be the column's type. Many tests pass a jdtShortText or
// jdtDouble value to a column of another type precisely to exercise the conversion.
TJetValue Val(uint8_t type, Variant v) { return TJetValue(type, std::move(v)); }

TEST(JetColumnCodec, FixedTypesInBothOrders) {
  struct Case {
    uint8_t type;
    Variant value;
    // The bytes as stored in little-endian order. Currency 15000 is 0x3A98, hence 98 3A and six
    // zeros; the Single 1.5 is 0x3FC00000, hence 00 00 C0 3F.
    TBytes little;
  };
  const std::vector<Case> cases = {
      {jdtByte, Variant(255), {0xFF}},
      {jdtInteger, Variant(-2), {0xFE, 0xFF}},
      {jdtLongInteger, Variant(0x01020304), {0x04, 0x03, 0x02, 0x01}},
      {jdtLargeNumber, Variant(int64_t{-2}), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {jdtCurrency, Variant(Currency::FromRaw(15000)), {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {jdtSingle, Variant(1.5f), {0, 0, 0xC0, 0x3F}},
      {jdtDouble, Variant(1.5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {jdtDateTime, Variant::FromDateTime(1.5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
  };
  for (const Case& c : cases) {
    Codec codec(c.type);
    TBytes le = codec.Write(Val(c.type, c.value), true);
    EXPECT_EQ(le, c.little) << int(c.type);
    TBytes be = codec.Write(Val(c.type, c.value), false);
    // Every type in the table is one single number, so its big-endian form is the exact reverse of
    // the little-endian one. That would not hold for a GUID or a Decimal, which have their own
    // tests.
    EXPECT_EQ(be, TBytes(c.little.rbegin(), c.little.rend())) << int(c.type);
    for (bool order : {true, false}) {
      auto back = codec.Read(order ? le : be, order);
      EXPECT_EQ(back->DataType, c.type);
      // Compared as variants rather than bytes, so the check covers the value that was read and
      // not just its encoding.
      EXPECT_EQ(VarCompareValue(back->Value, c.value), vrEqual) << int(c.type) << " " << order;
    }
  }
  Codec dt(jdtDateTime);
  // Day 0 is 30 December 1899, so noon on the 31st is 1.5 days. The text and the Double must
  // therefore give the same eight bytes.
  EXPECT_EQ(dt.Write(Val(jdtShortText, Variant("1899-12-31 12:00:00"))), dt.Write(Val(jdtDouble, Variant(1.5))));
  EXPECT_EQ(dt.Write(TJetValue()), TBytes(8, 0));  // Null stores 0.0
}

// Infinity and NaN: Double and Single store them; every column of exact
// numbers refuses them, naming the column.
TEST(JetColumnCodec, InfinityAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint8_t type : {jdtDouble, jdtSingle}) {
    Codec c(type);
    for (double v : {inf, -inf}) {
      auto back = c.Read(c.Write(Val(jdtDouble, Variant(v))));
      EXPECT_EQ(back->Value.AsDouble(), v) << int(type);
    }
    // NaN is unequal to itself, so an equality check like the one for the infinities could never
    // pass here.
    EXPECT_TRUE(std::isnan(c.Read(c.Write(Val(jdtDouble, Variant(nan))))->Value.AsDouble())) << int(type);
  }
  const std::pair<uint8_t, const char*> exact[] = {
      {jdtByte, "Byte"},         {jdtInteger, "Integer"},   {jdtLongInteger, "Long Integer"},
      {jdtLargeNumber, "Large Number"}, {jdtCurrency, "Currency"}, {jdtDecimal, "Decimal"}};
  for (const auto& [type, name] : exact) {
    Codec c(type);
    c.column.Name = "Amount";
    // Only the Decimal column depends on a precision; setting it for all six keeps the loop
    // uniform.
    c.column.Precision = 18;
    const std::string head = std::string("Column \"Amount\" (") + name + ") cannot store ";
    EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtDouble, Variant(inf))); }), head + "infinity: it holds only finite numbers");
    EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtDouble, Variant(-inf))); }), head + "-infinity: it holds only finite numbers");
    // A Single infinity takes the same path as a Double one and must give the same words.
    EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtSingle, Variant(-std::numeric_limits<float>::infinity()))); }),
              head + "-infinity: it holds only finite numbers");
    EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtDouble, Variant(nan))); }), head + "NaN: it holds only finite numbers");
    // The same Double type with a finite value is accepted and stores what the integer 2 stores,
    // so the refusals above come from the value and not from its type.
    EXPECT_EQ(c.Write(Val(jdtDouble, Variant(2.0))), c.Write(Val(jdtLongInteger, Variant(2))));
  }
}

// A text given to a column of numbers or a Yes/No column is a decimal number
// or True or False, or it is refused naming the column and the text: never
// read in another base, never taken as True. A Decimal column takes digits,
// a "-" and a decimal point only.
TEST(JetColumnCodec, TextsThatAreNoDecimalNumberAreRefused) {
  const std::pair<uint8_t, const char*> types[] = {
      {jdtByte, "Byte"},     {jdtInteger, "Integer"}, {jdtLongInteger, "Long Integer"}, {jdtLargeNumber, "Large Number"},
      {jdtCurrency, "Currency"}, {jdtSingle, "Single"}, {jdtDouble, "Double"},           {jdtDecimal, "Decimal"},
      {jdtYesNo, "Yes/No"}};
  // (text, its number, or none where only the Decimal grammar refuses it)
  const std::pair<const char*, double> taken[] = {{"12", 12}, {" 12 ", 12}, {"-0", -0.0}, {"+3", 3}, {"1e2", 100},
                                                  {"2.", 2},   {".5", 0.5},  {"True", -1}, {"false", 0}};
  // These are refused by every type in the list. They cover prefixes of other bases, currency
  // signs, a thousands separator, two numbers in one text, and texts with no digit at all.
  const char* refused[] = {"$10", "0x10", "x10", "X1F", "%101", "&17", "&H10", "$5.00", "5$", "", "-", ".", " ", "1,000",
                           "yes", "1 2"};
  for (const auto& [type, name] : types) {
    Codec c(type);
    c.column.Name = "N";
    c.column.Precision = 18;
    // One decimal place is needed for the Decimal column to take \".5\", which it would otherwise
    // refuse as having too many decimals.
    c.column.Scale = 1;
    const std::string head = std::string("Column \"N\" (") + name + ") cannot store the text '";
    const std::string tail = type == jdtDecimal ? "': it is not a decimal number"
                                                : "': it is neither a decimal number nor True or False";
    for (const char* text : refused) {
      // Caught by hand instead of through ErrorOf so that the exception's type is checked along
      // with its message. ADD_FAILURE records a text that was wrongly taken and lets the loop go
      // on to the next one.
      try {
        c.column.RefuseNonNumber(Val(jdtShortText, Variant(text)));
        ADD_FAILURE() << name << " took '" << text << "'";
      } catch (const EJetValueRefused& e) {
        EXPECT_EQ(std::string(e.what()), head + text + tail);
      }
    }
    for (const auto& [text, number] : taken) {
      // A text with a blank, a plus sign, an exponent or a letter of True or False is outside the
      // Decimal grammar. That leaves \"12\", \"-0\", \"2.\" and \".5\" for the Decimal column to
      // take.
      const bool decimalText = std::string_view(text).find_first_of(" +eTtf") == std::string_view::npos;
      if (type == jdtDecimal && !decimalText) {
        EXPECT_THROW(c.column.RefuseNonNumber(Val(jdtShortText, Variant(text))), EJetValueRefused) << text;
        continue;
      }
      // True is -1, which no Byte holds.
      if (type == jdtByte && number < 0) {
        EXPECT_EQ(ErrorOf([&] { c.column.RefuseNonNumber(Val(jdtShortText, Variant(text))); }),
                  head + text + "': it reads as a number beyond the range of the column");
        continue;
      }
      EXPECT_NO_THROW(c.column.RefuseNonNumber(Val(jdtShortText, Variant(text)))) << name << " " << text;
      if (type == jdtYesNo) {
        // A Yes/No column takes any number and treats every value but zero as True, so \"12\" and
        // \".5\" are True while \"-0\" is False.
        EXPECT_EQ(c.column.ValueToBoolean(Val(jdtShortText, Variant(text))), number != 0) << text;
      } else if (type != jdtByte || number >= 0) {
        // The text must store the same bytes as its number given as a Double. For \"-0\" in a
        // Double column this includes the sign bit, since the expected number is -0.0 and not 0.
        EXPECT_EQ(c.Write(Val(jdtShortText, Variant(text))), c.Write(Val(jdtDouble, Variant(number))))
            << name << " " << text;
      }
    }
  }
}

// Texts that read as NaN, as infinity, as a number beyond the column's
// range once rounded as it is stored, or that hold a NUL: refused naming the
// column and the text (shown with its control characters written out).
TEST(JetColumnCodec, TextsBeyondTheColumnNaNInfinityOrHoldingNulAreRefused) {
  // The four endings of a refusal. The check at the end of the test puts the column, the quoted
  // text and \"it\" in front of them.
  const std::string nan = "reads as NaN (not a number), which SQL cannot hold; give None for no value";
  const std::string beyond = "reads as a number beyond the range of the column";
  const std::string infinity = "reads as infinity, which the column cannot hold";
  const std::string nul = "holds a NUL character";
  struct Case {
    uint8_t type;
    std::string text;
    std::string refusal;  // empty: taken
  };
  // Limits apply after rounding, with halves going to the even neighbour. For Byte, 254.5 becomes
  // 254 and is taken, 255.5 becomes 256 and is refused, and -0.5 becomes 0. For Integer, 32767.5
  // becomes 32768 and is refused, while -32768.5 becomes -32768 and is taken. Texts holding a NUL
  // need an explicit length, or the string would end at the NUL, and \"\\0\" \"12\" is split so
  // that the digits do not join the octal escape.
  const Case cases[] = {
      {jdtYesNo, "nan", nan},           {jdtYesNo, " -NaN ", nan},        {jdtYesNo, "1e400", beyond},
      {jdtYesNo, "-1e400", beyond},     {jdtYesNo, "inf", ""},            {jdtYesNo, "-Infinity", ""},
      {jdtDouble, "1e400", beyond},     {jdtDouble, "inf", ""},           {jdtSingle, "1e39", beyond},
      {jdtSingle, "3e38", ""},          {jdtByte, "255.5", beyond},       {jdtByte, "254.5", ""},
      {jdtByte, "-0.5", ""},            {jdtByte, "256", beyond},         {jdtInteger, "32767.5", beyond},
      {jdtInteger, "-32768.5", ""},     {jdtLongInteger, "2147483647.5", beyond},
      {jdtLongInteger, "-2147483648.5", ""},                              {jdtLongInteger, "inf", infinity},
      {jdtLargeNumber, "9223372036854775807.4", ""},                      {jdtLargeNumber, "9.2233720368547758075e18", beyond},
      {jdtLargeNumber, "-9223372036854775809", beyond},                   {jdtLargeNumber, "1e400", beyond},
      {jdtCurrency, "922337203685477.5807", ""},                          {jdtCurrency, "922337203685477.5808", beyond},
      {jdtCurrency, "-inf", infinity},  {jdtDecimal, "inf", infinity},    {jdtDecimal, "nan", nan},
      {jdtLongInteger, std::string("12\0abc", 6), nul},                   {jdtDouble, std::string("\0" "12", 3), nul},
      {jdtYesNo, std::string("0\0x", 3), nul},                            {jdtCurrency, std::string("5\0$10", 5), nul},
      {jdtDateTime, std::string("1996-07-04\0junk", 15), nul},            {jdtDateTime, "1996-07-04", ""},
      {jdtShortText, std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    Codec codec(c.type);
    codec.column.Name = "N";
    codec.column.Precision = 18;
    // The name shown in messages comes from the column's type description, so the expected text
    // needs no second table of names.
    const std::string name = codec.column.DataType->Desc.Name;
    // QuotedText writes control characters out, so a trace for a text holding a NUL stays
    // readable.
    SCOPED_TRACE(name + " " + QuotedText(c.text));
    const std::string error = ErrorOf([&] { codec.column.RefuseNonNumber(Val(jdtShortText, Variant(c.text))); });
    if (c.refusal.empty()) {
      // ErrorOf gives an empty string when nothing is raised, so this asserts that the text is
      // taken.
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, "Column \"N\" (" + name + ") cannot store the text " +
                           QuotedText(c.text) + ": it " + c.refusal);
    }
  }
}

// A Large Number text is stored as the integer it writes, never through a
// double.
TEST(JetColumnCodec, LargeNumberTextsAreExact) {
  Codec c(jdtLargeNumber);
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through a
  // double would store ...992. The fractions are rounded with halves going to the even neighbour,
  // so 2.5 gives 2 and 3.5 gives 4.
  const std::pair<const char*, int64_t> cases[] = {
      {" 9007199254740993 ", 9007199254740993LL}, {"9007199254740993.0", 9007199254740993LL},
      {"-9007199254740993.4", -9007199254740993LL}, {"1234567890123456789.0", 1234567890123456789LL},
      {"12345678901234567e2", 1234567890123456700LL}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX}, {"2.5", 2}, {"3.5", 4}};
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(text);
    // The expected side starts from an int64_t, so no floating-point step is involved on either
    // side of the comparison.
    EXPECT_EQ(c.Write(Val(jdtShortText, Variant(text))), c.Write(Val(jdtLargeNumber, Variant(number))));
  }
}

TEST(JetColumnCodec, CurrencyKeepsEveryDecimalAndItsRange) {
  Codec c(jdtCurrency);
  // 1234567890123456789 has more digits than a double can keep, so it would change if the value
  // were ever read or written through one. The two extremes and -1 cover the sign and the full
  // range.
  for (int64_t raw : {int64_t{15000}, int64_t{1234567890123456789}, INT64_MAX, INT64_MIN, int64_t{-1}}) {
    TBytes stored;
    // Builds the little-endian bytes by hand instead of with the column's own writer, so reading
    // is checked independently. The cast to unsigned makes the shift well defined for negative
    // values: -1 gives eight bytes of FF.
    for (int i = 0; i < 8; ++i) stored.push_back(static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i)));
    auto v = c.Read(stored);
    EXPECT_EQ(v->AsCurrency().Raw, raw);
    EXPECT_EQ(c.Write(*v), stored);  // an unchanged value writes the same bytes
  }
}

// Covers the 17-byte Decimal layout, a sign byte followed by a 16-byte magnitude, together with
// the limits set by precision and scale.
TEST(JetColumnCodec, Decimal) {
  Codec c(jdtDecimal);
  c.column.Precision = 18;
  c.column.Scale = 2;
  // With scale 2, -12.3 is held as the whole number 1230, which is 0x04CE, with its sign kept
  // apart in the first byte.
  TBytes neg = c.Write(Val(jdtShortText, Variant("-12.3")));
  ASSERT_EQ(neg.size(), 17u);
  EXPECT_EQ(neg[0], 0x80);
  // The lowest 32 bits stand at offset 13, after the sign byte and twelve higher bytes, and are
  // little-endian within themselves: CE 04 00 00.
  EXPECT_EQ(TBytes(neg.begin() + 13, neg.end()), (TBytes{0xCE, 0x04, 0, 0}));
  EXPECT_EQ(TBytes(neg.begin() + 1, neg.begin() + 13), TBytes(12, 0));
  TBytes be = c.Write(Val(jdtShortText, Variant("-12.3")), false);
  EXPECT_EQ(be[0], 0x80);
  // In big-endian order the same low group ends the value as 04 CE, while the sign byte stays in
  // front.
  EXPECT_EQ(be[15], 0x04);
  EXPECT_EQ(be[16], 0xCE);
  // Three decimals do not fit scale 2, and the value is refused instead of being rounded to 12.35
  // or 12.34.
  EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtShortText, Variant("12.345"))); }),
            "Column \"\" (Decimal) cannot store the text '12.345': 12.345 is not a valid decimal value");
  EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtShortText, Variant("1x"))); }),
            "Column \"\" (Decimal) cannot store the text '1x': it is not a decimal number");

  auto back = c.Read(neg);
  // The stored 1230 stands for -12.30, but it reads back without the trailing zero.
  EXPECT_EQ(BcdToStr(VarToBcd(back->Value), DefaultFormatSettings()), "-12.3");
  EXPECT_EQ(c.Write(*back), neg);  // read and written back unchanged
  // Seventeen zero bytes are a valid stored zero, not a null and not an error.
  auto zero = c.Read(TBytes(17, 0));
  EXPECT_TRUE(BcdIsZero(VarToBcd(zero->Value)));

  // Full precision: 28 digits survive the round trip in both orders.
  Codec wide(jdtDecimal);
  wide.column.Precision = 28;
  // The text has 18 digits before the point and 10 after it, exactly the precision of 28. Its
  // magnitude needs more than 64 bits, so several 32-bit groups are in use and their order
  // matters.
  wide.column.Scale = 10;
  for (bool le : {true, false}) {
    TBytes b = wide.Write(Val(jdtShortText, Variant("-123456789012345678.0123456789")), le);
    auto v = wide.Read(b, le);
    EXPECT_EQ(BcdToStr(VarToBcd(v->Value), DefaultFormatSettings()), "-123456789012345678.0123456789");
    EXPECT_EQ(wide.Write(*v, le), b);
  }
  Codec small(jdtDecimal);
  small.column.Precision = 1;
  small.column.Scale = 1;
  // Scale 1 turns 0.5 into the whole number 5, found in the lowest byte at offset 13. Counting the
  // 0 before the point would make two digits and exceed the precision of 1.
  EXPECT_EQ(small.Write(Val(jdtShortText, Variant("0.5")))[13], 5);  // a leading zero is no digit
}

// Every value a column cannot store is refused as one error, naming the
// column, its type and the value before the words of the check that failed,
// whichever check it was: the column's own, or the conversion's.
TEST(JetColumnCodec, EveryRefusalNamesTheColumnAndTheValue) {
  struct Case {
    uint8_t type;
    TJetValue value;
    const char* message;
  };
  const std::string longText(45, 'x');
  const Case cases[] = {
      {jdtInteger, Val(jdtLargeNumber, Variant(int64_t{1} << 40)),
       "Column \"c\" (Integer) cannot store 1099511627776: Overflow while converting variant of type (Int64) into "
       "type (Smallint)"},
      {jdtByte, Val(jdtDouble, Variant(300.0)),
       "Column \"c\" (Byte) cannot store 300: Overflow while converting variant of type (Double) into type (Byte)"},
      {jdtSingle, Val(jdtDouble, Variant(1e300)),
       "Column \"c\" (Single) cannot store 1E300: Overflow while converting variant of type (Double) into type "
       "(Single)"},
      {jdtCurrency, Val(jdtDouble, Variant(-std::numeric_limits<double>::infinity())),
       "Column \"c\" (Currency) cannot store -infinity: it holds only finite numbers"},
      {jdtDateTime, Val(jdtShortText, Variant("2024-02-30")),
       "Column \"c\" (Date/Time) cannot store the text '2024-02-30': '2024-02-30' is not a valid date and time"},
      {jdtDateTime, Val(jdtShortText, Variant("0099-12-31")),
       "Column \"c\" (Date/Time) cannot store the text '0099-12-31': Overflow while converting variant of type "
       "(Date) into type (Date)"},
      {jdtDateTimeExtended, Val(jdtShortText, Variant("2021-13-01")),
       "Column \"c\" (Date/Time Extended) cannot store the text '2021-13-01': '2021-13-01' is not a valid date and "
       "time"},
      {jdtDecimal, Val(jdtShortText, Variant("1.25")),
       "Column \"c\" (Decimal) cannot store the text '1.25': 1.25 is not a valid decimal value"},
      {jdtDecimal, Val(jdtDouble, Variant(0.125)), "Column \"c\" (Decimal) cannot store 0.125: 0.125 is not a valid "
                                                   "decimal value"},
      {jdtShortText, Val(jdtShortText, Variant(longText)),
       "Column \"c\" (Short Text) cannot store the text 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'... (45 "
       "characters): Text is wrong length. Max 20, min 0, got 45."},
      {jdtShortText, Val(jdtShortText, Variant("\xed\xa0\x80" + std::string(20, 'y'))),
       "Column \"c\" (Short Text) cannot store the text '\\ud800yyyyyyyyyyyyyyyyyyyy': Text is wrong length. Max 20, "
       "min 0, got 21."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Codec codec(c.type);
    codec.column.Name = "c";
    codec.column.Precision = 18;
    // Scale 1 is what makes 1.25 and 0.125 invalid Decimals in the table; their two and three
    // decimals are one and two too many.
    codec.column.Scale = 1;
    codec.column.Length = 40;  // 20 characters of two bytes
    try {
      codec.Write(c.value);
      ADD_FAILURE() << "not refused";
    } catch (const EJetValueRefused& e) {
      // The type caught above and the full message are both required: a conversion error that
      // escaped in its original type would not be caught here and would fail the test.
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

// Covers the types with a layout or rule of their own: GUIDs, raw bytes, Yes/No, complex ids, and
// the wrapper around a calculated column's value.
TEST(JetColumnCodec, GuidBinaryAndCalculated) {
  Codec g(jdtReplicationID);
  const char* text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  TBytes le = g.Write(Val(jdtShortText, Variant(text)));
  // In little-endian order the first three groups of the GUID are reversed, each within its own 4,
  // 2 or 2 bytes; the last eight bytes keep the order of the text.
  EXPECT_EQ(le, (TBytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  TBytes be = g.Write(Val(jdtShortText, Variant(text)), false);
  // In big-endian order the first group stands as it is written, so the first byte is 00 instead
  // of 33.
  EXPECT_EQ(be[0], 0x00);
  EXPECT_EQ(g.Read(le)->AsString(), text);
  EXPECT_EQ(g.Read(be, false)->AsString(), text);
  EXPECT_THROW(g.Write(Val(jdtShortText, Variant(""))), EJetValueRefused);

  Codec bin(jdtBinary);
  auto v = bin.Read(TBytes{1, 2, 3});
  EXPECT_EQ(v->DataType, jdtBinary);
  EXPECT_EQ(v->Value.Array()->ElementCount(), 3u);
  // Binary values are written as given, up to the column's length.
  EXPECT_EQ(ErrorOf([&] { bin.Write(*v); }), "Column \"\" (Binary) cannot store 3 bytes: Value size 3 is too large");
  bin.column.Length = 3;
  EXPECT_EQ(bin.Write(*v), (TBytes{1, 2, 3}));
  // Three characters would fit the length of 3, so this refusal is about the kind of value: a text
  // is never turned into bytes for a Binary column.
  EXPECT_EQ(ErrorOf([&] { bin.Write(Val(jdtShortText, Variant("123"))); }),
            "Column \"\" (Binary) cannot store the text '123': the column takes only bytes");
  // A Yes/No value lives in the row's null mask, so the column's data reader and writer both raise
  // rather than invent a byte form.
  EXPECT_EQ(ErrorOf([&] { Codec(jdtYesNo).Read(TBytes{}); }), "Tried to read a boolean from data instead of null mask");
  EXPECT_EQ(ErrorOf([&] { Codec(jdtYesNo).Write(TJetValue()); }), "Tried to write a boolean to data instead of null mask");
  // A complex column's value is its stored unsigned 32-bit id; writing one is refused.
  Codec complex(jdtComplex);
  auto id = complex.Read(TBytes{0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(id->DataType, jdtComplex);
  EXPECT_EQ(VarType(id->Value), varLongWord);
  // 0xFFFFFFFE has to come back as 4294967294. Reading it as a signed number would give -2.
  EXPECT_EQ(id->AsInt64(), 4294967294LL);
  EXPECT_EQ(complex.Read(TBytes{0, 0, 0, 1}, false)->AsInt64(), 1);
  EXPECT_EQ(ErrorOf([&] { complex.Read(TBytes{1, 2, 3}); }), "Stored value of type 18 is 3 bytes long, expected 4");
  // A row's own id is written back as it was read (an update keeps it).
  EXPECT_EQ(complex.Write(*id), (TBytes{0xFE, 0xFF, 0xFF, 0xFF}));

  // A calculated column wraps its value in 16 zero bytes, a 4-byte length, the data and 3 trailing
  // zero bytes. For a Double that is 16 + 4 + 8 + 3 = 31 bytes.
  Codec calc(jdtDouble);
  calc.column.IsCalculated = true;
  TBytes wrapped = calc.Write(Val(jdtDouble, Variant(2.0)));
  ASSERT_EQ(wrapped.size(), 31u);
  EXPECT_EQ(TBytes(wrapped.begin(), wrapped.begin() + 16), TBytes(16, 0));
  EXPECT_EQ(TBytes(wrapped.begin() + 16, wrapped.begin() + 20), (TBytes{8, 0, 0, 0}));
  EXPECT_EQ(TBytes(wrapped.end() - 3, wrapped.end()), TBytes(3, 0));
  EXPECT_EQ(calc.Read(wrapped)->AsDouble(), 2.0);
  // A damaged length never reads past the stored bytes.
  TBytes damaged = wrapped;
  damaged[16] = 0xFF;  // a damaged length never reads past the stored bytes
  // A length of 255 is cut back to the bytes that are there, and the Double, which takes the first
  // eight of them, is still 2.0.
  EXPECT_EQ(calc.Read(damaged)->AsDouble(), 2.0);
  // A length of 2 stays inside the stored bytes but leaves too few for an eight-byte Double, so
  // the read raises.
  damaged[16] = 2;
  EXPECT_THROW(calc.Read(damaged), EJetError);
}

TEST(JetColumnCodec, TruncatedBytesRaise) {
  // The shortest type listed takes two bytes, so a single byte is too short for each of them.
  // jdtByte is left out because one byte is a complete value there.
  for (uint8_t type : {jdtInteger, jdtLongInteger, jdtCurrency, jdtDouble, jdtReplicationID, jdtDecimal})
    EXPECT_THROW(Codec(type).Read(TBytes{1}), EJetError) << int(type);
}

// The stored form is text of 42 bytes: 19 digits of days, a colon, 12 digits of seconds, 7 digits
// of fraction, a colon, the digit 7 and a closing zero byte.
TEST(JetColumnCodec, ExtendedDateTimeFields) {
  // 45296 seconds is 12:34:56 (43200 + 2040 + 56). The fraction counts units of 100 nanoseconds,
  // so 5000000 is half a second.
  TJetExtendedDateTime v{738000, 45296, 5000000};
  TBytes b = EncodeExtendedDateTime(v);
  ASSERT_EQ(b.size(), 42u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 19), "0000000000000738000");
  EXPECT_EQ(b[19], ':');
  EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 32), "000000045296");
  EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 39), "5000000");
  EXPECT_EQ(b[39], ':');
  EXPECT_EQ(b[40], '7');
  EXPECT_EQ(b[41], 0);
  auto back = DecodeExtendedDateTime(b.data(), b.size());
  EXPECT_EQ(back.Days, v.Days);
  EXPECT_EQ(back.Seconds, v.Seconds);
  EXPECT_EQ(back.Fraction, 5000000);  // all seven digits
  // One byte less than the full 42 is refused, even though the digits themselves are all present.
  EXPECT_THROW(DecodeExtendedDateTime(b.data(), 41), EJetError);
  // Offset 3 lies within the 19 digits of the days, where only digits are accepted.
  b[3] = 'x';
  EXPECT_THROW(DecodeExtendedDateTime(b.data(), b.size()), EJetError);
}

// Checks the decoded calendar fields, and that a value read from a column writes back its exact
// bytes even though its timestamp holds less detail.
TEST(JetColumnCodec, ExtendedDateTimeValues) {
  Codec c(jdtDateTimeExtended);
  struct Case {
    TJetExtendedDateTime stored;
    int year, month, day, hour, minute, second;
    uint32_t micros;
  };
  // Days count from 1 January of year 1, which is day 0, so 693593 is 30 December 1899 and 45658
  // days later is 1 January 2025. The last case but one is the highest value accepted: day
  // 3652058, second 86399.
  const Case cases[] = {
      {{0, 0, 0}, 1, 1, 1, 0, 0, 0, 0},
      {{693593, 0, 0}, 1899, 12, 30, 0, 0, 0, 0},
      {{693593 + 45658, 45296, 1234567}, 2025, 1, 1, 12, 34, 56, 123456},
      {{3652058, 86399, 9999999}, 9999, 12, 31, 23, 59, 59, 999999},
      {{577735, 3600, 5000000}, 1582, 10, 15, 1, 0, 0, 500000},
  };
  for (const Case& k : cases) {
    TBytes stored = EncodeExtendedDateTime(k.stored);
    auto v = c.Read(stored);
    TSQLTimeStamp ts = VarToSQLTimeStamp(v->Value);
    EXPECT_EQ(ts.Year, k.year);
    EXPECT_EQ(ts.Month, k.month);
    EXPECT_EQ(ts.Day, k.day);
    EXPECT_EQ(ts.Hour, k.hour);
    EXPECT_EQ(ts.Minute, k.minute);
    EXPECT_EQ(ts.Second, k.second);
    // The timestamp keeps microseconds, so the seventh digit is dropped and not rounded: 1234567
    // gives 123456, and 9999999 gives 999999 without carrying into the next second.
    EXPECT_EQ(ts.Fractions, k.micros);
    // An unchanged value writes back exactly the bytes it came from, the
    // 100-nanosecond digit included.
    EXPECT_EQ(c.Write(*v), stored) << k.stored.Days;
  }
  // A new value made from text: date-time, then up to seven fraction digits.
  TBytes fromText = c.Write(Val(jdtDateTimeExtended, Variant(std::string("2025-01-01 12:34:56.5"))));
  // 693593 + 45658 = 739251 days, then 45296 seconds padded to 12 digits, then .5 widened to the
  // seven digits 5000000.
  EXPECT_EQ(std::string(fromText.begin(), fromText.begin() + 39), "0000000000000739251:0000000452965000000");
  // One day past 31 December 9999.
  TBytes bad = EncodeExtendedDateTime({3652059, 0, 0});
  EXPECT_THROW(c.Read(bad), EJetError);
  // The seconds of a day run from 0 to 86399; 86400 would already be the next day.
  bad = EncodeExtendedDateTime({1, 86400, 0});
  EXPECT_THROW(c.Read(bad), EJetError);
}

// A long text decoded as its segments arrive gives what the whole stored
// text gives, wherever the segments end: UTF-16 texts of ASCII, of two- to
// four-byte characters (surrogate pairs split between segments and between
// the decoder's own 64 KiB runs), an odd last byte, a lone surrogate; a
// compressed text; and one of a code page (version 3).
TEST(JetColumnText, TextInPiecesEqualsTheWholeText) {
  // Lays the units out low byte first, as uncompressed text is stored.
  auto utf16 = [](std::u16string_view text) {
    TBytes out;
    for (const char16_t u : text) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
  };
  std::u16string mixed;
  // Every seventh character is a surrogate pair, and others take one or two bytes in UTF-8, so the
  // stored and decoded lengths differ and a step can end inside a unit or a pair.
  for (int i = 0; i < 70000; ++i) mixed += (i % 7 == 0) ? u"\U0001F600" : (i % 5 == 0 ? u"\u00E9" : u"a");
  // 32767 units take 65534 bytes. The high surrogate then fills the last two bytes of the first 64
  // KiB, and its low half starts the next run.
  std::u16string pairAtRun(32767, u'x');  // a pair across the decoder's first 64 KiB
  pairAtRun += u"\U0001F601 tail";
  TBytes odd = utf16(std::u16string(40000, u'q'));
  // Half a unit at the very end, which can never be completed.
  odd.push_back('!');
  std::u16string loneSurrogate(33000, u'y');
  // A high surrogate with nothing after it. While pieces are still arriving, it cannot be told
  // from a pair whose second half is yet to come.
  loneSurrogate += u'\xD83D';
  // FF FE marks a compressed text, in which each following byte is a character of its own.
  TBytes compressed{0xFF, 0xFE};
  for (int i = 0; i < 3000; ++i) compressed.push_back(static_cast<uint8_t>('a' + i % 26));
  const struct {
    const char* Name;
    TBytes Stored;
    TJetEngineType Version;
  } cases[] = {
      {"ascii", utf16(std::u16string(150001, u'z')), jtJet4},
      {"mixed widths", utf16(mixed), jtJet4},
      {"pair across a run", utf16(pairAtRun), jtJet4},
      {"odd last byte", odd, jtJet4},
      {"lone high surrogate at the end", utf16(loneSurrogate), jtJet4},
      {"compressed", compressed, jtJet4},
      {"one byte", TBytes{'a'}, jtJet4},
      {"empty", TBytes{}, jtJet4},
      {"code page", TBytes(70000, 0xE9), jtJet3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Codec codec(jdtLongText, c.Version);
    // The whole-text reader serves as the reference, so this test shows that both ways agree; the
    // exact decoding is checked by the tests that follow.
    const std::string whole = codec.column.ReadText(c.Stored);
    // Odd steps end inside a two-byte unit. 65536 and 65537 end on and just past the decoder's own
    // run length, and 1 MiB is larger than any of the texts, which then arrive in one piece.
    for (const size_t step : {size_t{1}, size_t{3}, size_t{4093}, size_t{65536}, size_t{65537}, size_t{1} << 20}) {
      SCOPED_TRACE(step);
      std::string out;
      TJetTextPieces pieces(codec.column, out);
      // Only a size hint: the next test decodes in pieces without it.
      pieces.Reserve(c.Stored.size());
      for (size_t at = 0; at < c.Stored.size(); at += step)
        pieces.Add(c.Stored.data() + at, std::min(step, c.Stored.size() - at));
      // Has to follow the last Add and precede any use of out, since a character may still be
      // waiting for bytes that will not come. For the empty text it is the only call after
      // Reserve.
      pieces.Finish();
      EXPECT_EQ(out, whole);
    }
  }
}

// Uncompressed UTF-16 texts whose only character outside ASCII (or the
// highest ASCII ones, NUL and U+007F) stands at each place within and past
// the eight-byte words the decoder checks at once, read whole and in pieces,
// give the converter's own UTF-8 of the text.
TEST(JetColumnText, OneCharacterOutsideAsciiAnywhere) {
  Codec codec(jdtLongText, jtJet4);
  // Each value tries a different part of a unit. U+0080 has a zero high byte but is not ASCII,
  // U+0100 and U+FF00 have a zero low byte, and U+0000 and U+007F are the two ends of ASCII and
  // must pass as such.
  for (const char16_t odd : {u'\u0080', u'\u00FF', u'\u0100', u'\u7F80', u'\uFF00', u'\u0000', u'\u007F'}) {
    // An eight-byte word holds four units, so lengths up to 19 cover texts shorter than a word,
    // whole words, and one to three units left over after them.
    for (size_t length = 1; length <= 19; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::u16string text(length, u'k');
        text[at] = odd;
        TBytes stored;
        for (const char16_t u : text) {
          stored.push_back(static_cast<uint8_t>(u & 0xFF));
          stored.push_back(static_cast<uint8_t>(u >> 8));
        }
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<int>(odd) << std::dec << " length " << length
                                        << " at " << at);
        const std::string expected = Utf16ToUtf8(text);
        EXPECT_EQ(codec.column.ReadText(stored), expected);
        // 2 delivers one unit at a time, 3 splits units, 8 matches the word size and 10 shifts
        // each piece against the words.
        for (const size_t step : {size_t{2}, size_t{3}, size_t{8}, size_t{10}}) {
          std::string out;
          TJetTextPieces pieces(codec.column, out);
          for (size_t from = 0; from < stored.size(); from += step)
            pieces.Add(stored.data() + from, std::min(step, stored.size() - from));
          pieces.Finish();
          EXPECT_EQ(out, expected) << "step " << step;
        }
      }
    }
  }
}

TEST(JetColumnText, CompressedUnicode) {
  Codec c(jdtShortText);
  // The length is in bytes: 510 bytes are 255 UTF-16 characters, the limit met further down.
  c.column.Length = 510;
  c.column.CompressedUnicode = true;
  // Compression is used only where it saves space. Three characters take 2 + 3 = 5 bytes instead
  // of 6, while two would take 2 + 2 = 4, no less than plain UTF-16, and so stay uncompressed.
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("abc"))), (TBytes{0xFF, 0xFE, 'a', 'b', 'c'}));
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("ab"))), (TBytes{'a', 0, 'b', 0}));
  // One character that does not fit a single byte leaves the whole text in UTF-16; the writer does
  // not mix both forms.
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant(u"ab\u0100"))), (TBytes{'a', 0, 'b', 0, 0x00, 0x01}));
  // A zero byte inside a compressed text switches between its two forms, so a text that itself
  // holds a NUL is written as plain UTF-16: 4 characters, 8 bytes.
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant(std::u16string(u"ab\0c", 4)))).size(), 8u);
  EXPECT_TRUE(c.Write(Val(jdtShortText, Variant(""))).empty());
  EXPECT_TRUE(c.Write(TJetValue()).empty());

  // The reader does accept mixed texts. After 'a', the 00 switches to UTF-16, 3A 04 is U+043A, and
  // the next 00 switches back to single bytes for 'b'.
  EXPECT_EQ(c.column.ReadText(TBytes{0xFF, 0xFE, 0x61, 0x00, 0x3A, 0x04, 0x00, 0x62}), "a\u043Ab");
  EXPECT_EQ(c.column.ReadText(TBytes{0xFF, 0xFE, 'a', 'b', 'c'}), "abc");
  // Only FF FE in this order is the mark. FE FF is an ordinary little-endian unit, U+FFFE.
  EXPECT_EQ(c.column.ReadText(TBytes{0xFE, 0xFF}), "\uFFFE");
  // An odd byte closing a UTF-16 run is dropped; a surrogate pair split by
  // an empty one-byte run is still one character.
  EXPECT_EQ(c.column.ReadText(TBytes{'a', 0, 'b'}), "a");
  EXPECT_EQ(c.column.ReadText(TBytes{0xFF, 0xFE, 'x', 0, 0x3A, 0x04, 0x62}), "x\u043A");
  // The high half D83D is followed by 00 00, which leaves the UTF-16 run and enters it again at
  // once, and then by the low half DE01.
  EXPECT_EQ(c.column.ReadText(TBytes{0xFF, 0xFE, 0, 0x3D, 0xD8, 0, 0, 0x01, 0xDE}), "\U0001F601");
  EXPECT_EQ(c.column.ReadText(TBytes{0xFF, 0xFE}), "");
  EXPECT_EQ(c.Read(TBytes{'a', 0, 'b', 0})->AsString(), "ab");

  // 255 characters are the most the column takes; they compress to 255 bytes plus the two-byte
  // mark.
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant(std::string(255, 'x')))).size(), 257u);
  EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtShortText, Variant(std::string(256, 'x')))); }),
            "Column \"\" (Short Text) cannot store the text '" + std::string(40, 'x') +
                "'... (256 characters): Text is wrong length. Max 255, min 0, got 256.");
  TBytes out;
  // The two numbers are the least and greatest length in characters, and the last argument, when
  // true, keeps the text uncompressed. Each call replaces what out held before, so the buffer can
  // be reused.
  c.column.WriteText(out, Val(jdtLongText, Variant(std::string(1025, 'y'))), 0, 100000, false);
  EXPECT_EQ(out.size(), 2050u);  // too long to compress
  // 1024 characters is the longest text that is still compressed: 1024 + 2 = 1026 bytes, against
  // 2050 for one character more.
  c.column.WriteText(out, Val(jdtLongText, Variant(std::string(1024, 'y'))), 0, 100000, false);
  EXPECT_EQ(out.size(), 1026u);
  c.column.WriteText(out, Val(jdtLongText, Variant("yyy")), 0, 100000, true);
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(ErrorOf([&] { c.column.WriteText(out, Val(jdtLongText, Variant("y")), 2, 10, false); }),
            "Column \"\" (Short Text) cannot store the text 'y': Text is wrong length. Max 10, min 2, got 1.");
}

// A stored surrogate that is no half of a pair (plain or in a compressed
// text's UTF-16 run) reads as the three bytes UTF-8 would give it, so that
// the value keeps the stored units, which write back as they were; U+FFFD
// stays itself.
TEST(JetColumnText, UnpairedSurrogatesKeepTheirUnits) {
  // Compression is allowed here, yet the lone surrogates do not fit a single byte, so texts
  // holding one are written as plain UTF-16.
  Codec c(jdtShortText);
  c.column.Length = 510;
  c.column.CompressedUnicode = true;
  const char16_t high = 0xD801, low = 0xDC02;
  // Stored is what the column holds, Text the UTF-8 form a caller sees, with three bytes for a
  // lone surrogate, and Units the UTF-16 code units that must survive.
  struct Case {
    TBytes Stored;
    std::string Text;
    std::u16string Units;
  } cases[] = {
      {{'a', 0, 0x01, 0xD8}, "a\xED\xA0\x81", std::u16string(u"a") + high},
      {{'a', 0, 0x02, 0xDC, 'b', 0}, "a\xED\xB0\x82" "b", std::u16string(u"a") + low + u"b"},
      {{0x02, 0xDC, 0x01, 0xD8}, "\xED\xB0\x82\xED\xA0\x81", std::u16string() + low + high},
      {{0xFF, 0xFE, 'a', 'b', 0, 0x01, 0xD8}, "ab\xED\xA0\x81", std::u16string(u"ab") + high},
      {{0x3D, 0xD8, 0x01, 0xDE}, "\U0001F601", u"\U0001F601"},
      {{0xFD, 0xFF, 'a', 0}, "\uFFFDa", u"\uFFFDa"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    const std::unique_ptr<TJetValue> value = c.Read(k.Stored);
    EXPECT_EQ(value->AsString(), k.Text);
    EXPECT_EQ(TJetColumn::ValueToWideString(*value), k.Units);
    TBytes expected;
    // Casting to uint8_t keeps just the low byte of the unit. The expectation is built from Units
    // and not from Stored, because the case stored compressed is written back uncompressed.
    for (const char16_t u : k.Units) expected.insert(expected.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    EXPECT_EQ(c.Write(*value), expected);
  }
}

// The stored bytes of a long text, made a piece at a time from its UTF-8
// form, equal its whole UTF-16LE form however they are read: ASCII texts
// (widened byte by byte) around the piece length, and the same texts with
// one character of another UTF-8 length, or a malformed byte, at their
// start, at a piece's end and at their end.
TEST(JetColumnText, LongTextSourceGivesTheWholeTextInUtf16) {
  Codec c(jdtLongText);
  // The piece length of 64 KiB that the lengths and positions below are chosen around.
  constexpr size_t Piece = size_t{1} << 16;
  std::vector<std::string> texts;
  for (const size_t length : {size_t{3200}, Piece - 1, Piece, Piece + 1, 2 * Piece + 3}) {
    std::string ascii(length, ' ');
    // Cycles through the 94 printable characters from '!' to '~', so a piece that is lost,
    // repeated or shifted shows up as a difference, which a run of one letter could hide.
    for (size_t i = 0; i < length; ++i) ascii[i] = static_cast<char>('!' + i % 94);
    texts.push_back(ascii);
    const std::vector<std::string> odds = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x7F",
                                           std::string(1, '\0')};
    for (const std::string& odd : odds) {
      // The middle position is the last byte of the first piece, so a longer character put there
      // runs over into the second. For texts shorter than a piece it is clamped to their last
      // byte.
      for (const size_t at : {size_t{0}, std::min(Piece - 1, length - 1), length - 1}) {
        std::string text = ascii;
        // One ASCII byte gives way to the whole sequence, so the text grows by up to three bytes
        // and everything after it moves.
        text.replace(at, 1, odd);
        texts.push_back(text);
      }
    }
  }
  for (const std::string& text : texts) {
    // The general converter is the reference for both ways of writing, including what a malformed
    // byte turns into.
    const std::u16string wide = Utf8ToUtf16(text);
    TBytes expected;
    for (const char16_t u : wide) {
      expected.push_back(static_cast<uint8_t>(u & 0xFF));
      expected.push_back(static_cast<uint8_t>(u >> 8));
    }
    SCOPED_TRACE(::testing::Message() << "length " << text.size());
    TBytes whole;
    c.column.WriteText(whole, Val(jdtLongText, Variant(text)), 0, 1 << 30, false);
    EXPECT_EQ(whole, expected);
    for (const size_t step : {size_t{1} << 20, size_t{4099}, size_t{7}}) {
      // The source takes the same length limits as WriteText but hands the bytes out on request
      // instead of filling one buffer.
      std::unique_ptr<TJetLongValueSource> source =
          c.column.LongTextSource(Val(jdtLongText, Variant(text)), 0, 1 << 30);
      ASSERT_TRUE(source);
      // The size is in bytes and has to be right before anything is read, because the buffer and
      // the loop below rely on it.
      ASSERT_EQ(source->Size(), static_cast<int64_t>(expected.size()));
      TBytes read(expected.size());
      // Reads go strictly forward, and each continues where the last one ended. A step of 7 ends
      // inside a two-byte unit, which the source has to carry over to the next read.
      for (size_t from = 0; from < read.size(); from += step)
        source->Read(read.data() + from, std::min(step, read.size() - from));
      EXPECT_TRUE(read == expected) << "step " << step;
    }
  }
}

// A fixed-length text is never compressed and fills its column with the
// encoded space: 20 00 in UTF-16, the code page's 20 in version 3 (where a
// character of a double-byte code page takes two of the column's bytes).
TEST(JetColumnText, FixedLengthIsPaddedWithSpaces) {
  Codec c(jdtShortText);
  c.column.IsVariable = false;
  // Ten bytes, that is five UTF-16 characters.
  c.column.Length = 10;
  c.column.CompressedUnicode = true;
  const TBytes space{0x20, 0};
  // Adds whole two-byte spaces, so the bytes given to it must be even in number to end at exactly
  // ten.
  auto padded = [&](TBytes bytes) {
    while (bytes.size() < 10) bytes.insert(bytes.end(), space.begin(), space.end());
    return bytes;
  };
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("abc"))), padded({'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("\u00E9"))), padded({0xE9, 0}));
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant(""))), padded({}));
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("abcde"))), (TBytes{'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}));
  EXPECT_EQ(ErrorOf([&] { c.Write(Val(jdtShortText, Variant("abcdef"))); }), "Column \"\" (Short Text) cannot store the text 'abcdef': Text is wrong length. Max 5, min 0, got 6.");
  // Reading does not trim: the padding comes back as part of the value.
  EXPECT_EQ(c.Read(padded({'a', 0}))->AsString(), "a    ");
  bool changed = false;
  // The text to be stored is already padded to five characters, and the flag reports that it
  // differs from the text given.
  EXPECT_EQ(c.column.TextToStore(Val(jdtShortText, Variant("ab")), changed), u"ab   ");
  EXPECT_TRUE(changed);

  Codec v3(jdtShortText, jtJet3);
  v3.column.IsVariable = false;
  v3.column.Length = 6;
  // In version 3 a character of this code page takes one byte, so six bytes hold six characters:
  // one E9 and five spaces of 20.
  EXPECT_EQ(v3.Write(Val(jdtShortText, Variant("\u00E9"))), (TBytes{0xE9, 0x20, 0x20, 0x20, 0x20, 0x20}));
  v3.format.SetCodePage(932);
  // U+65E5 takes the two bytes 93 FA in code page 932, so with 'a' three bytes are used and three
  // are left for spaces.
  EXPECT_EQ(v3.Write(Val(jdtShortText, Variant("\u65E5a"))), (TBytes{0x93, 0xFA, 'a', 0x20, 0x20, 0x20}));
  // Four characters are fewer than the six the column would hold at one byte each, but they encode
  // to 8 bytes. The limit therefore has to be checked on the encoded bytes too.
  EXPECT_EQ(ErrorOf([&] { v3.Write(Val(jdtShortText, Variant("\u65E5\u65E5\u65E5\u65E5"))); }),
            "Column \"\" (Short Text) cannot store the text '\u65E5\u65E5\u65E5\u65E5': Text of 8 bytes does not fit "
            "the fixed-length column \"\" of 6 bytes");
}

TEST(JetColumnText, Version3CodePage) {
  Codec c(jdtShortText, jtJet3);
  c.column.Length = 10;
  // Takes effect on a column that already exists, since the column looks at the format when it
  // encodes and decodes.
  c.format.SetCodePage(1251);
  EXPECT_EQ(c.Write(Val(jdtShortText, Variant("\u0416"))), (TBytes{0xC6}));
  EXPECT_EQ(c.Read(TBytes{0xC6})->AsString(), "\u0416");
  c.format.SetCodePage(0);
  EXPECT_EQ(c.Read(TBytes{0xE9})->AsString(), "\u00E9");
  // Version 3 text is never compressed: FF FE are two characters.
  EXPECT_EQ(c.Read(TBytes{0xFF, 0xFE, 'a'})->AsString(), "\u00FF\u00FEa");
}

TEST(JetColumnText, SortOrders) {
  TJetFormat j3(jtJet3), j4(jtJet4), j14(jtJet14), j12(jtJet12);
  TJetByteBuffer b(8);
  // With nothing put in the buffer yet, the fallback order depends on the format: the General
  // order for version 14 and its legacy form for version 12.
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j14), JetSortOrderGeneral);
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j12), JetSortOrderGeneralLegacy);
  // The order's value is a two-byte number at the given offset, and its version is a single byte
  // three bytes in.
  b.PutShortAt(0, 1033);
  b.PutByteAt(3, 1);
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j4), JetSortOrderGeneral);
  b.PutByteAt(3, 7);
  // A version without a named constant is kept as read and not replaced by a default.
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j4), (TJetSortOrder{1033, 7}));
  b.PutShortAt(0, 1049);
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j4), (TJetSortOrder{1049, 7}));
  // Version 3 stores no order version: the 7 still in the buffer is ignored and -1 is reported.
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j3), (TJetSortOrder{1049, -1}));
  b.PutShortAt(0, 1033);
  EXPECT_EQ(TJetColumn::ReadSortOrder(b, 0, j3), JetSortOrder97);

  // Version 3 uses table 2 whatever the order, even 1049 with version 5. In the newer format the
  // table follows the order's version: 1 for General, 0 for version 0, and an error for 5.
  EXPECT_EQ(TJetColumn::SortTableOf(JetSortOrderGeneral, j4), 1);
  EXPECT_EQ(TJetColumn::SortTableOf(JetSortOrder97, j3), 2);
  EXPECT_EQ(TJetColumn::SortTableOf(TJetSortOrder{1049, 5}, j3), 2);
  EXPECT_EQ(TJetColumn::SortTableOf(TJetSortOrder{1049, 0}, j4), 0);
  EXPECT_EQ(ErrorOf([&] { TJetColumn::SortTableOf(TJetSortOrder{1049, 5}, j4); }), "Unsupported sort order");

  // The orders whose keys the engine builds: the General orders of 1033 and
  // French in their versions, nothing else.
  for (const TJetSortOrder order : {JetSortOrder97, JetSortOrderGeneralLegacy, JetSortOrderGeneral,
                                    TJetSortOrder{1036, -1}, TJetSortOrder{1036, 0}, TJetSortOrder{1036, 1}})
    EXPECT_TRUE(JetSortOrderKeysBuilt(order)) << order.Value << " " << order.Version;
  for (const TJetSortOrder order : {TJetSortOrder{1033, 7}, TJetSortOrder{1036, 7}, TJetSortOrder{1042, 1},
                                    TJetSortOrder{2052, 0}, TJetSortOrder{1054, -1}, TJetSortOrder{1051, 1}})
    EXPECT_FALSE(JetSortOrderKeysBuilt(order)) << order.Value << " " << order.Version;
}

TEST(JetValue, NullsConversionsAndVariantTypes) {
  EXPECT_TRUE(TJetValue(jdtLongInteger, Variant::Null()).IsNull());
  // A type of 0 makes the value null whatever the variant holds.
  EXPECT_TRUE(TJetValue(0, Variant(5)).IsNull());
  // Reading a null does not raise: numbers come out as 0 and texts as empty, so a caller that must
  // tell them apart has to ask IsNull.
  EXPECT_EQ(TJetValue().AsInteger(), 0);
  EXPECT_EQ(TJetValue().AsString(), "");
  TJetValue v;
  v.SetVariant(Variant(true));
  EXPECT_EQ(v.DataType, jdtLongInteger);
  v.SetVariant(Variant(int64_t{1} << 40));
  // The type is picked by the kind of variant and not by its size: 2^40 does not fit 32 bits and
  // is still tagged as Long Integer, and Currency below is tagged as Double.
  EXPECT_EQ(v.DataType, jdtLongInteger);
  v.SetVariant(Variant(Currency::FromRaw(5)));
  EXPECT_EQ(v.DataType, jdtDouble);
  v.SetVariant(Variant("x"));
  EXPECT_EQ(v.DataType, jdtShortText);
  v.SetVariant(Variant::FromDateTime(2.0));
  EXPECT_EQ(v.DataType, jdtDateTime);
  v.SetVariant(Variant());
  EXPECT_TRUE(v.IsNull());
  // Arrays have no type to be tagged with here, so even an array of bytes is refused.
  EXPECT_EQ(ErrorOf([&] { v.SetVariant(VarArrayCreate({0, 1}, varByte)); }), "Unknown variant type");
}

// Compare gives -1, 0 or 1 for an order and -2 where there is none. Matches applies the operator
// held by the pattern value, and the tests for null rest on that difference.
TEST(JetValue, CompareAndPatterns) {
  TJetFormat f(jtJet4);
  TJetDataType text(jdtShortText, f), ole(jdtOLEObject, f), date(jdtDateTime, f), guid(jdtReplicationID, f),
      lng(jdtLongInteger, f), yesno(jdtYesNo, f);
  TJetValue abc = Val(jdtShortText, Variant("abc")), ABC = Val(jdtShortText, Variant("ABC"));
  EXPECT_EQ(abc.Compare(ABC, text, jmmIgnoreCase), 0);
  // With exact matching, lower case ranks after upper case, as in the character codes.
  EXPECT_EQ(abc.Compare(ABC, text, jmmExact), 1);
  // OLE values are not comparable, so even two equal ones give -2.
  EXPECT_EQ(Val(jdtOLEObject, Variant(1)).Compare(Val(jdtOLEObject, Variant(1)), ole, 1), -2);
  // Two nulls compare as equal, but a null against a value has no order.
  EXPECT_EQ(TJetValue().Compare(TJetValue(), lng, 1), 0);
  EXPECT_EQ(TJetValue().Compare(Val(jdtLongInteger, Variant(1)), lng, 1), -2);
  // Compared as numbers across types. As texts, \"2\" would come after \"10\".
  EXPECT_EQ(Val(jdtLongInteger, Variant(2)).Compare(Val(jdtDouble, Variant(10.0)), lng, 1), -1);
  // Yes ranks above No, although as the numbers -1 and 0 they would stand the other way round.
  EXPECT_EQ(Val(jdtYesNo, Variant(true)).Compare(Val(jdtYesNo, Variant(false)), yesno, 1), 1);

  // Date-times compare as date-times: 2 Jan 1900 is after 10 Dec 1899.
  TJetValue d1 = Val(jdtDateTime, Variant::FromDateTime(3.0)), d2 = Val(jdtDateTime, Variant::FromDateTime(-20.0));
  EXPECT_EQ(d1.Compare(d2, date, 1), 1);
  EXPECT_EQ(d1.Compare(Val(jdtShortText, Variant("1900-01-02")), date, 1), 0);
  // GUIDs are equal when their values are.
  EXPECT_EQ(Val(jdtReplicationID, Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"))
                .Compare(Val(jdtShortText, Variant("{00112233-4455-6677-8899-aabbccddeeff}")), guid, 1),
            0);

  // Extended date-times are equal when their values are, to the last stored digit.
  TJetDataType ext(jdtDateTimeExtended, f);
  Codec extCodec(jdtDateTimeExtended);
  auto e1 = extCodec.Read(EncodeExtendedDateTime({738000, 45296, 1234567}));
  auto e2 = extCodec.Read(EncodeExtendedDateTime({738000, 45296, 1234567}));
  // Differs from the others only in the seventh digit. All three have the same microseconds,
  // 123456, so the difference shows only through the ticks kept beside the variant.
  auto e3 = extCodec.Read(EncodeExtendedDateTime({738000, 45296, 1234568}));
  EXPECT_EQ(e1->Compare(*e2, ext, 1), 0);
  EXPECT_NE(e1->Compare(*e3, ext, 1), 0);
  TJetValue extPattern(jdtDateTimeExtended, e2->Value, jsoEqual);
  // The variant alone stops at microseconds. A pattern made from it needs the ticks copied as well
  // to equal the stored value to the last digit.
  extPattern.ExtendedTicks = e2->ExtendedTicks;
  EXPECT_TRUE(e1->Matches(extPattern, ext, 1));
  EXPECT_TRUE(e3->Matches(TJetValue(jdtDateTimeExtended, e2->Value, jsoGreater), ext, 1));

  // Null never matches a comparison, only "is null".
  TJetValue null;
  // SQL's rule for comparisons: neither = nor <> is true when either side is null. Hence all five
  // expectations with a null on one side are false, including 5 <> null.
  TJetValue eqNull(jdtLongInteger, Variant::Null(), jsoEqual), neNull(jdtLongInteger, Variant::Null(), jsoNotEqual);
  // These two patterns carry no operand; the operator alone decides, so their type can be 0.
  TJetValue isNull(0, Variant::Null(), jsoIsNull), notNull(0, Variant::Null(), jsoIsNotNull);
  TJetValue five = Val(jdtLongInteger, Variant(5));
  EXPECT_FALSE(null.Matches(eqNull, lng, 1));
  EXPECT_FALSE(null.Matches(neNull, lng, 1));
  EXPECT_FALSE(five.Matches(eqNull, lng, 1));
  EXPECT_FALSE(five.Matches(neNull, lng, 1));
  EXPECT_FALSE(null.Matches(TJetValue(jdtLongInteger, Variant(5), jsoNotEqual), lng, 1));
  EXPECT_TRUE(null.Matches(isNull, lng, 1));
  EXPECT_TRUE(five.Matches(notNull, lng, 1));
  EXPECT_TRUE(five.Matches(TJetValue(jdtLongInteger, Variant(4), jsoGreater), lng, 1));
  EXPECT_TRUE(five.Matches(TJetValue(jdtLongInteger, Variant(5), jsoLessOrEqual), lng, 1));
  EXPECT_FALSE(five.Matches(TJetValue(jdtLongInteger, Variant(5), jsoNotEqual), lng, 1));
}

// Covers entries made on demand, lookup by name without regard to case, and the difference between
// entries that own their value and entries that refer to one held elsewhere.
TEST(JetColumnSet, EntriesAndOwnership) {
  auto set = TJetColumnSet::CreateCount(2);
  TJetValue* v = set->GetValue(0);
  EXPECT_TRUE(v->IsNull());
  // The value was made by the first call; asking again gives the same object and not a fresh null.
  EXPECT_EQ(set->GetValue(0), v);
  set->SetName(1, "Name");
  set->AddInteger("Id", 42);
  set->AddString("Text", "abc");
  EXPECT_EQ(set->GetAsInteger("ID"), 42);
  EXPECT_EQ(set->GetAsString("text"), "abc");
  EXPECT_EQ(set->FindValue("missing"), nullptr);
  // A missing name reads as 0 instead of raising, the same as a null. FindValue or Contains tells
  // the two apart.
  EXPECT_EQ(set->GetAsInteger("missing"), 0);
  // Entry 1 has been given a name but no value, and still counts as present.
  EXPECT_TRUE(set->Contains("NAME"));
  set->SetValueByName("id", TJetValue(jdtLongInteger, Variant(7)));
  // The value of the existing entry was replaced: the 42 added before is gone.
  EXPECT_EQ(set->GetAsInt64("Id"), 7);
  // Names outside ASCII match through the Unicode case mapping.
  set->AddInteger("Gr\u00F6\u00DFe", 3);
  EXPECT_EQ(set->GetAsInteger("gR\u00D6\u00DFE"), 3);
  EXPECT_EQ(set->GetAsInteger("GR\u00D6SSE"), 0);
  EXPECT_EQ(set->GetAsInteger("Grosse"), 0);

  // An entry that refers to a value sees it change and leaves it alone when
  // it goes; given its own value again, it no longer refers to it.
  TJetValue shared(jdtLongInteger, Variant(1));
  {
    TJetColumnSet view;
    view.AddShared("x", &shared);
    EXPECT_EQ(view.GetValue(0), &shared);
    shared = TJetValue(jdtLongInteger, Variant(2));
    EXPECT_EQ(view.GetAsInteger("x"), 2);
    // Gives the entry a value of its own instead of writing through the pointer, so shared keeps
    // its 2.
    view.SetValue(0, TJetValue(jdtLongInteger, Variant(3)));
    EXPECT_NE(view.GetValue(0), &shared);
    EXPECT_EQ(view.GetAsInteger("x"), 3);
    // Drops the entry's own 3 and refers to shared once more.
    view.ShareValue(0, &shared);
    EXPECT_EQ(view.GetAsInteger("x"), 2);
  }
  // The view is gone by now; neither its own assignment nor its destruction touched shared.
  EXPECT_EQ(shared.AsInteger(), 2);
}

// A name is found where the Unicode case mapping makes both names one text,
// whatever mix of ASCII and other characters they hold, and the first such
// entry is the one found.
TEST(JetColumnSet, NamesMatchWhereTheirUpperCaseMatches) {
  const std::vector<std::string> names = {
      "", "OrderID", "orderid", "ORDERID", "OrderDate", "Order", "Orders", "Id", "ID", "id",
      "\u0131d",        // dotless i, whose upper case is I
      "\u0131D", "I\u0307d", "Stra\u00DFe", "STRASSE", "stra\u00DFE",
      "Gr\u00F6\u00DFe", "GR\u00D6\u00DFE", "\u017Fa", "SA", "sa", "A\u017F", "as", "a", "a\u00E9", "A\u00C9",
      "\u00E9a", "\u00C9A", "\u00C9B", "Ab\u0131", "AB\u0131", "abI",
  };
  for (const std::string& stored : names) {
    TJetColumnSet set;
    set.AddInteger("before", 1);
    // Takes the first place, so a lookup that just returned the first entry would not pass.
    set.AddInteger(stored, 2);
    for (const std::string& asked : names) {
      const bool same = UpperCase(stored) == UpperCase(asked) || UpperCase(asked) == "BEFORE";
      // Compares pointers: it matters which entry is found and not merely that its number is
      // right.
      EXPECT_EQ(set.FindValue(asked) == set.GetValue(1), same && UpperCase(asked) != "BEFORE")
          << "\"" << stored << "\" asked as \"" << asked << "\"";
      EXPECT_EQ(set.Contains(asked), same) << "\"" << stored << "\" asked as \"" << asked << "\"";
    }
  }
  TJetColumnSet twice;
  twice.AddInteger("Price", 1);
  twice.AddInteger("PRICE", 2);
  EXPECT_EQ(twice.GetAsInteger("price"), 1);
  // The second entry is spelled exactly as asked, yet the first still wins; an exact spelling gets
  // no preference.
  EXPECT_EQ(twice.GetAsInteger("PRICE"), 1);
}

TEST(JetColumns, LookupsAndSorts) {
  TJetFormat f(jtJet4);
  // Owns the columns, while cols is handed plain pointers. Holding each one by unique_ptr keeps
  // those pointers valid when the vector grows, and declaring it first makes it outlive cols.
  std::vector<std::unique_ptr<TJetColumn>> store;
  TJetColumns cols;
  auto add = [&](const char* name, int number, int varIndex, int index, uint8_t type) {
    TJetColumn* c = store.emplace_back(std::make_unique<TJetColumn>(nullptr, f, type)).get();
    c->Name = name;
    c->ColumnNumber = number;
    c->VarIndex = varIndex;
    c->Index = index;
    cols.Add(c);
    return c;
  };
  add("C", 3, 0, 1, jdtLongInteger);
  auto* total = add("Total", 1, 1, 0, jdtDouble);
  auto* price = add("Price", 2, 2, 2, jdtCurrency);
  // Total is computed from Price, named here in another case. This dependency is what the sort
  // below has to respect.
  total->ExpressionColumnNames = {"price"};
  EXPECT_EQ(cols.FindByName("PRICE"), price);
  EXPECT_EQ(cols.FindByNumber(1), total);
  EXPECT_EQ(cols.FindByType(jdtCurrency), price);
  EXPECT_EQ(cols.FindByName("none"), nullptr);
  cols.Sort(3);
  std::vector<std::string> names;
  for (int i = 0; i < cols.GetCount(); ++i) names.push_back(cols.GetItem(i)->Name);
  // None of the numbers alone gives this order: by column number Total would come first, and by
  // VarIndex or Index it would stand before Price. It is last because its expression needs Price.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "Price", "Total"}));
  cols.Sort(0);  // only the first sort counts
  EXPECT_EQ(cols.GetItem(0)->Name, "C");
}

}  // namespace
}  // namespace ostrix
