/*
 * Checks the text Format builds from its placeholders, the EConvertError it raises when an
 * argument does not suit, the escapes QuotedText applies, and the fields and message of an
 * assertion failure. The tests share no state and can run in any order. Expected texts are written
 * out in full, so a change in padding or rounding shows up here.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

TEST(Format, Placeholders) {

  EXPECT_EQ(Format("Invalid page number %d", {42}), "Invalid page number 42");
  EXPECT_EQ(Format("Text is wrong length. Max %d, min %d, got %d.", {10, 0, -3}),
            "Text is wrong length. Max 10, min 0, got -3.");
  EXPECT_EQ(Format("%s=%x", {"k", 255}), "k=FF");
  EXPECT_EQ(Format("%.4x|%5d|%-5d|", {10, 7, 7}), "000A|    7|7    |");
  // 1.005 is stored as about 1.00499999999999989 and is rounded from there to 1.00, whereas
  // FloatToStrF rounds its fifteen-digit decimal and gives 1.01.
  EXPECT_EQ(Format("%.2f %f", {1.005, 2.0}), "1.00 2.00");
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%u", {uint64_t{18446744073709551615ull}}), "18446744073709551615");
  EXPECT_EQ(Format("%n", {1234567.5}), "1,234,567.50");
}

TEST(Format, BadArgumentsRaise) {
  EXPECT_THROW(Format("%d"), EConvertError);
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(Format, QuotedTextShowsControlCharactersAndLoneSurrogatesAsPythonReprDoes) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  // Backslashes and quotes pass through unescaped. The case with a zero character gives its
  // length, 6, because a view made from the bare literal would end after 12.
  const Case cases[] = {
      {"", "''"},
      {"$10", "'$10'"},
      {std::string_view("12\0abc", 6), "'12\\x00abc'"},
      {"\t12\n", "'\\t12\\n'"},
      {"a\rb\x1f\x7f", "'a\\rb\\x1f\\x7f'"},
      {"\xc2\x85x", "'\\x85x'"},            // U+0085, a C1 control
      {"\xc2\xa0\xc3\xa9", "'\xc2\xa0\xc3\xa9'"},  // U+00A0 and U+00E9 stay
      // Surrogates that are no half of a pair, in the three bytes each
      // carries; U+D7FF, U+E000 and a paired character stay.
      {"a\xed\xa0\x80" "b", "'a\\ud800b'"},
      {"\xed\xbf\xbf\xed\xb0\x80", "'\\udfff\\udc00'"},
      {"\xed\x9f\xbf\xee\x80\x80\xf0\x9f\x98\x80", "'\xed\x9f\xbf\xee\x80\x80\xf0\x9f\x98\x80'"},
      {"\xed\xa0", "'\xed\xa0'"},  // cut short: left as it is
      {"back\\slash 'q'", "'back\\slash 'q''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(QuotedText(c.text), c.quoted);
  }
}

TEST(Assertion, CarriesUnitAndLine) {
  try {
    AssertionFailed("MemData", 123);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit, "MemData");
    EXPECT_EQ(e.Line, 123);
    EXPECT_EQ(std::string(e.what()), "Assertion failure (MemData, line 123)");
  }
}

}  // namespace
}  // namespace ostrix
