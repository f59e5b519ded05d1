/*
 * Pins down text comparison and case mapping, mostly through tables that run over each input in
 * UTF-8 and in UTF-16. Locale comparison is checked in both operand orders and from several
 * threads at once. The simple case mapping works character by character, and the ASCII helpers
 * fold only ASCII letters, leaving other bytes to compare by value.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/CodePages.h"

namespace ostrix {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not its size.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Unicode, LocaleCompareOrdersLikeTheStringSort) {
  // Some literals are split, as in "\xC3\x9F" "e", because a hex escape would otherwise swallow
  // the following letter as another digit.
  struct {
    const char* A;
    const char* B;
    bool IgnoreCase;
    int Expected;
  } const cases[] = {
      {"a", "B", true, -1},
      {"a", "B", false, -1},
      {"a", "A", false, -1},  // lower case first
      {"A", "b", false, -1},
      {"a", "A", true, 0},
      {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", true, 0},
      {"abc", "abc", false, 0},
      {"", "a", false, -1},
      {"ab", "a", true, 1},
      {"-", "a", false, -1},  // punctuation is significant and before letters
      {"co-op", "coop", false, -1},
      {"co-op", "co op", false, 1},
      {"9", "a", false, -1},
      {"10", "9", false, -1},
      {"e", "\xC3\xA9", true, -1},  // accents count when case does not
      {"\xC3\xA9", "f", false, -1},
      {"\xC3\xA4", "\xC3\x84", true, 0},
      {"\xC3\xA4", "\xC3\x84", false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareStringLocale(std::string_view(c.A), std::string_view(c.B), c.IgnoreCase)), c.Expected)
        << c.A << " / " << c.B << " ignoreCase " << c.IgnoreCase;
    // The temporary UTF-16 strings live until the end of the full expression, so the views stay
    // valid during the call.
    EXPECT_EQ(Sign(CompareStringLocale(std::u16string_view(Utf8ToUtf16(c.A)), std::u16string_view(Utf8ToUtf16(c.B)),
                                       c.IgnoreCase)),
              c.Expected)
        << c.A << " / " << c.B << " ignoreCase " << c.IgnoreCase;
    // Swapping the operands must flip the sign, which a sort relies on.
    EXPECT_EQ(Sign(CompareStringLocale(std::string_view(c.B), std::string_view(c.A), c.IgnoreCase)), -c.Expected);
  }
}

TEST(Unicode, LocaleCompareFromManyThreads) {
  // Atomic because all four threads may add to it.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (CompareStringLocale(std::u16string_view(u"a"), std::u16string_view(u"B"), false) >= 0) ++failures;
        if (CompareStringLocale(std::string_view("x"), std::string_view("X"), true) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Unicode, SimpleCasingKeepsLengths) {
  // Sharp s stays as it is in the upper column, since its full upper case "SS" would change the
  // length.
  struct {
    std::u16string In;
    std::u16string Upper;
    std::u16string Lower;
  } const cases[] = {
      {u"abcXYZ 09_", u"ABCXYZ 09_", u"abcxyz 09_"},
      {u"\u00E4\u00F6\u00FC\u00DF", u"\u00C4\u00D6\u00DC\u00DF", u"\u00E4\u00F6\u00FC\u00DF"},
      {u"\u00FF\u0178", u"\u0178\u0178", u"\u00FF\u00FF"},
      {u"\u03C3\u03A3\u0436", u"\u03A3\u03A3\u0416", u"\u03C3\u03C3\u0436"},
      {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},  // Deseret, outside the BMP
      {u"a\xD800" u"b\xDC00", u"A\xD800" u"B\xDC00", u"a\xD800" u"b\xDC00"},         // lone surrogates kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCase(std::u16string_view(c.In)), c.Upper);
    EXPECT_EQ(LowerCase(std::u16string_view(c.In)), c.Lower);
    EXPECT_EQ(UpperCase(std::string_view(Utf16ToUtf8(c.In))), Utf16ToUtf8(c.Upper));
    EXPECT_EQ(LowerCase(std::string_view(Utf16ToUtf8(c.In))), Utf16ToUtf8(c.Lower));
  }
  EXPECT_EQ(UpperChar(u'\u00E4'), u'\u00C4');
  EXPECT_EQ(LowerChar(u'\u03A3'), u'\u03C3');
  EXPECT_EQ(UpperChar(u'\u00DF'), u'\u00DF');
  // A single UTF-16 unit cannot show which character a surrogate belongs to, so it comes back
  // unchanged.
  EXPECT_EQ(UpperChar(u'\xD801'), u'\xD801');
  // UTF-8: ill-formed bytes are kept; a mapping may change the byte length.
  EXPECT_EQ(UpperCase(std::string_view("a\xFF\xC3" "b")), "A\xFF\xC3" "B");
  // Two bytes become one here, so a UTF-8 result cannot be assumed to fit the input's length
  // exactly.
  EXPECT_EQ(UpperCase(std::string_view("\xC4\xB1")), "I");  // dotless i
}

TEST(Unicode, AsciiTextCompare) {
  // The punctuation rows fix the folding direction. "_" (0x5F) sorts after "a" because the letter
  // is folded to "A" (0x41); folding to lower case (0x61) would reverse that. The last row needs
  // bytes compared as unsigned, or 0xC3 could come out negative and sort before "a".
  struct {
    const char* A;
    const char* B;
    int Expected;
  } const cases[] = {
      {"abc", "ABC", 0},  {"", "", 0},        {"a", "ab", -1},       {"AB", "a", 1},
      {"a", "B", -1},     {"_", "a", 1},      {"[", "a", 1},         {"Z", "[", -1},
      {"\xC3\xA4", "\xC3\x84", 1},  // non-ASCII bytes compare by value
      {"\xC3\xA4", "a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareTextAscii(c.A, c.B)), c.Expected) << c.A << " / " << c.B;
    EXPECT_EQ(SameTextAscii(c.A, c.B), c.Expected == 0) << c.A << " / " << c.B;
  }
  // A word at a position: either case, never past the end, never empty.
  EXPECT_TRUE(MatchTextAscii("hh AM/PM", 3, "am/pm"));
  // Only four characters remain from position 3, one fewer than the word needs.
  EXPECT_FALSE(MatchTextAscii("hh AM/P", 3, "am/pm"));
  EXPECT_FALSE(MatchTextAscii("ab", 3, "a"));
  EXPECT_FALSE(MatchTextAscii("ab", 0, ""));
  EXPECT_EQ(UpCaseAscii('\xE4'), '\xE4');
}

}  // namespace
}  // namespace ostrix
