/*
 * Checks the conversions between UTF-16 and bytes in numbered code pages, UTF-8 included.
 * Single-byte pages are run over all 256 byte values and double-byte pages over short samples, in
 * both directions. Further tests fix what happens to input without an exact counterpart: question
 * marks when encoding, U+FFFD when decoding, and an exception for an unknown page. Unpaired
 * surrogates get tests of their own, because the UTF-8 functions carry them through instead of
 * replacing them.
 */
#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// Includes the zero byte, so the result has to be handled by its length, not as a C string.
std::string AllBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

// Takes ints because values above 0x7F would be a narrowing error in a list of signed chars.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(CodePages, Windows1252DecodesEveryByteAndRoundTrips) {
  const std::string all = AllBytes();
  const std::u16string text = BytesToUtf16(1252, all);
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // Outside 0x80 to 0x9F a byte of this page equals its Unicode number; the table below samples
    // the range between.
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(text[b], b) << b;
    }
  }
  // Bytes the page leaves undefined, such as 0x81 and 0x8D, decode to the control character of the
  // same number. That is what lets the whole byte range round-trip.
  struct {
    int Byte;
    char16_t Unicode;
  } const high[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
                    {0x90, 0x0090}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178}};
  for (const auto& h : high) EXPECT_EQ(text[h.Byte], h.Unicode) << h.Byte;
  EXPECT_EQ(Utf16ToBytes(1252, text), all);
  // Code page 0 is the system ANSI code page.
  EXPECT_EQ(BytesToUtf16(0, all), text);
  EXPECT_EQ(Utf16ToBytes(0, text), all);
}

TEST(CodePages, UnmappableCharactersEncodeAsQuestionMark) {
  EXPECT_EQ(Utf16ToBytes(1252, u"\u20AC\u0100\u65E5x"), Bytes({0x80, '?', '?', 'x'}));
  // One character, but two UTF-16 units, and each unit gives a question mark.
  EXPECT_EQ(Utf16ToBytes(1252, u"\U0001F600"), "??");
  EXPECT_EQ(Utf16ToBytes(1251, u"\u00E9\u0416"), Bytes({'?', 0xC6}));
  EXPECT_EQ(Utf16ToBytes(932, u"\u0E01\u65E5"), Bytes({'?', 0x93, 0xFA}));
  EXPECT_EQ(Utf16ToBytes(20127, u"a\u00E9"), "a?");
}

// What a code page holds exactly: a character that would be substituted or
// read back as another one is found, at its position.
TEST(CodePages, FindUnencodableFindsTheFirstCharacterWithoutAnExactForm) {
  constexpr size_t none = std::u16string_view::npos;
  struct {
    uint32_t CodePage;
    std::u16string Text;
    // Counted in UTF-16 units, npos when the whole text fits. The first row holds a real question
    // mark, so looking for '?' in the encoded bytes would not answer the question.
    size_t Position;
  } const cases[] = {
      {1252, u"Caf\u00E9 \u20AC\u2122 ?", none},
      {1252, u"\u0081\u008D\u009D", none},  // undefined bytes read back as these
      {1252, u"ab\u0416", 2},
      {1252, u"e\u0301", 1},
      {1252, u"x\U0001F600", 1},
      {1252, u"\uFFFD", 0},
      {1252, u"\u0151", 0},  // best fit would make it 'o'
      {0, u"a\u0100", 1},    // the ANSI code page
      {1251, u"\u0416\u0443\u043A", none},
      {1251, u"\u0416\u00E9", 1},
      {1250, u"\u0151\u0141", none},
      {437, u"\u00E9\u2591", none},
      {932, u"\u65E5\u672C\uFF71a", none},
      {932, u"\u65E5\u0E01", 1},
      {932, u"\u65E5\U0001F600", 1},
      {936, u"\u4E2D\xD800", 1},  // an unpaired surrogate
      {CP_UTF16LE, u"\u0416\U0001F600\xD800", none},
      {CP_UTF8, u"\u0416\U0001F600", none},
      {CP_UTF8, u"a\xDC00", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUnencodable(c.CodePage, c.Text), c.Position) << c.CodePage;
  EXPECT_THROW(FindUnencodable(12345, u"a"), EConvertError);
}

TEST(CodePages, CodePointsAndNormalFormC) {
  const std::u16string text = u"a\U0001F600\xD800";
  EXPECT_EQ(CodePointAt(text, 0), 0x61u);
  // Index 1 is the first half of a pair, so both units are read. The lone half at index 3 is
  // returned as it is.
  EXPECT_EQ(CodePointAt(text, 1), 0x1F600u);
  EXPECT_EQ(CodePointAt(text, 3), 0xD800u);
  EXPECT_EQ(ToNormalFormC(u"e\u0301"), u"\u00E9");
  EXPECT_EQ(ToNormalFormC(u"A\u030A\u212B"), u"\u00C5\u00C5");  // the Angstrom sign too
  EXPECT_EQ(ToNormalFormC(u"\uFB01\u1E9E"), u"\uFB01\u1E9E");  // compatibility forms stay
  EXPECT_EQ(ToNormalFormC(u""), u"");
  // The pair to compose comes after 5000 plain units, so the result must be right far into a long
  // text, and one unit shorter than the input.
  const std::u16string large(5000, u'a');
  EXPECT_EQ(ToNormalFormC(large + u"e\u0301"), large + u"\u00E9");
}

// Bytes where Windows' decoding differs from a plain reading of the
// published tables, or from ICU's.
TEST(CodePages, WindowsSingleByteDecodings) {
  // The values from U+F88D to U+F8FC lie in the private use area: they stand for bytes that have
  // no character in their page, and keep those bytes distinct.
  struct {
    uint32_t CodePage;
    int Byte;
    char16_t Unicode;
  } const cases[] = {
      {1250, 0x81, 0x0081}, {1250, 0x8A, 0x0160}, {1251, 0x98, 0x0098}, {1251, 0xC0, 0x0410},
      {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB}, {1255, 0xCA, 0x05BA},
      {1255, 0xD9, 0xF88D}, {1257, 0xA1, 0xF8FC}, {1258, 0x8E, 0x008E}, {874, 0xDB, 0xF8C1},
      {874, 0x81, 0x0081}, {437, 0x1A, 0x001A}, {437, 0x1C, 0x001C}, {437, 0x7F, 0x007F},
      {437, 0x82, 0x00E9}, {850, 0xD5, 0x0131}, {852, 0xAA, 0x00AC}, {866, 0x80, 0x0410},
  };
  for (const auto& c : cases) {
    std::u16string text = BytesToUtf16(c.CodePage, std::string(1, static_cast<char>(c.Byte)));
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], c.Unicode) << c.CodePage << " byte " << c.Byte;
  }
}

TEST(CodePages, WindowsSingleBytePagesRoundTripEveryByte) {
  const std::string all = AllBytes();
  const uint32_t pages[] = {874,  1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 437,
                            737,  775,  850,  852,  855,  857,  858,  860,  861,  862,  863,
                            864,  865,  866,  869,  28591, 28592, 28605, 20866};
  for (uint32_t cp : pages) {
    ASSERT_TRUE(IsValidCodePage(cp)) << cp;
    EXPECT_EQ(CodePageMaxCharSize(cp), 1) << cp;
    std::u16string text = BytesToUtf16(cp, all);
    ASSERT_EQ(text.size(), 256u) << cp;
    // A byte that decodes to U+FFFD has lost its identity and can only come back as '?', so the
    // expected bytes are adjusted before comparing.
    std::string expected = all;
    for (int b = 0; b < 256; ++b) {
      if (text[b] == u'\uFFFD') expected[b] = '?';
    }
    EXPECT_EQ(Utf16ToBytes(cp, text), expected) << cp;
    // Only OEM pages leave a few bytes undecodable.
    if (cp >= 874 && cp != 20866) {
      // The condition exempts the pages numbered below 874, and 20866 as well.
      EXPECT_EQ(text.find(u'\uFFFD'), std::u16string::npos) << cp;
    }
  }
}

TEST(CodePages, Utf16ByteForms) {
  EXPECT_EQ(Utf16ToBytes(CP_UTF16BE, u"AB"), Bytes({0x00, 0x41, 0x00, 0x42}));
  EXPECT_EQ(Utf16ToBytes(CP_UTF16LE, u"AB"), Bytes({0x41, 0x00, 0x42, 0x00}));
  EXPECT_EQ(BytesToUtf16(CP_UTF16BE, Bytes({0x00, 0x41, 0x00, 0x42})), u"AB");
  // The bytes 3B D8 are the unit D83B, half of a pair. It is kept, and only the single byte after
  // it goes.
  EXPECT_EQ(BytesToUtf16(CP_UTF16LE, Bytes({0x41, 0x00, 0x3B, 0xD8, 0x42})), u"A\xD83B");  // odd byte dropped
  EXPECT_EQ(BytesToUtf16(CP_UTF8, "\xC3\xA4"), u"\u00E4");
  EXPECT_EQ(Utf16ToBytes(CP_UTF8, u"\u00E4"), "\xC3\xA4");
}

TEST(CodePages, DoubleBytePagesRoundTrip) {
  // Page 932 mixes widths: 'a' and the half-width U+FF71 take one byte each, the other three
  // characters two. The size of 2 checked below is therefore a maximum, not a fixed width.
  struct {
    uint32_t CodePage;
    std::u16string Text;
    std::string Bytes;
  } const cases[] = {
      {932, u"\u65E5\u672C\u8A9Ea\uFF71", Bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 'a', 0xB1})},
      {936, u"\u4E2D\u6587", Bytes({0xD6, 0xD0, 0xCE, 0xC4})},
      {949, u"\uD55C", Bytes({0xC7, 0xD1})},
      {950, u"\u4E2D", Bytes({0xA4, 0xA4})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToBytes(c.CodePage, c.Text), c.Bytes) << c.CodePage;
    EXPECT_EQ(BytesToUtf16(c.CodePage, c.Bytes), c.Text) << c.CodePage;
    EXPECT_EQ(CodePageMaxCharSize(c.CodePage), 2) << c.CodePage;
  }
  // A lead byte without its trail byte does not vanish silently.
  EXPECT_EQ(BytesToUtf16(932, Bytes({'a', 0x93})), u"a\uFFFD");
}

TEST(CodePages, UnknownCodePageIsAConvertError) {
  EXPECT_FALSE(IsValidCodePage(12345));
  EXPECT_EQ(CodePageMaxCharSize(12345), 0);
  try {
    BytesToUtf16(12345, "a");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Code page 12345 is not supported");
  }
  EXPECT_THROW(Utf16ToBytes(12345, u"a"), EConvertError);
  // Small numbers are aliases: 1 gives the OEM page, and 3 the ANSI page just as 0 does.
  EXPECT_EQ(BytesToUtf16(1, "\x82"), u"\u00E9");  // the OEM code page, 437
  EXPECT_EQ(BytesToUtf16(3, "\x80"), u"\u20AC");  // the ANSI code page
  EXPECT_EQ(GetACP(), 1252u);
  // The default page is a separate setting from the ANSI page above: 65001 is UTF-8, while GetACP
  // reports 1252.
  EXPECT_EQ(DefaultCodePage(), 65001u);
  EXPECT_EQ(FileSystemCodePage(), 65001u);
}

TEST(CodePages, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  // A sequence that starts validly and then breaks off gives one replacement, so E2 82 gives one.
  // In E0 80 80 the second byte may not follow E0, so each of the three bytes gives its own. ED A0
  // counts as a valid start because the full three-byte form of a surrogate is accepted. Literals
  // are split before letters like A, which would otherwise be read as further hex digits.
  struct {
    std::string In;
    std::u16string Out;
  } const cases[] = {
      {"", u""},
      {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E4\u20AC\U0001F600"},
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong lead, lone continuation
      {"\xE2\x82", u"\uFFFD"},                       // truncated sequence
      {"\xE2\x82" "A", u"\uFFFDA"},                  // the breaking byte is read again
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},       // overlong
      {"\xED\xA0", u"\uFFFD"},                       // a surrogate's bytes cut short
      {"\xED\xC0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.In), c.Out) << c.In;
}

// A surrogate that is no half of a pair travels in the three bytes UTF-8
// would give it were it a character, both ways: every UTF-16 text comes
// back unit for unit. A pair is its character's four bytes, whether it
// arrives as those or as its halves' three bytes each.
TEST(CodePages, UnpairedSurrogatesKeepTheirUnitsInUtf8) {
  // Pairing goes from left to right: in D83D D83D DE00 the first unit has no low half after it and
  // takes three bytes, while the second pairs with DE00 and takes four in all. The reversed halves
  // DE00 D83D form no pair.
  struct {
    std::u16string Units;
    std::string Utf8;
  } const cases[] = {
      {u"", ""},
      {u"a\u00E4\u20AC", "a\xC3\xA4\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xD800", "\xED\xA0\x80"},
      {u"\xDFFF", "\xED\xBF\xBF"},
      {u"a\xDC00" u"b", "a\xED\xB0\x80" "b"},
      {u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {u"\uD7FF\uFFFD\uE000", "\xED\x9F\xBF\xEF\xBF\xBD\xEE\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.Units), c.Utf8);
    EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Units);
  }
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80"), u"\xD83D\xDE00");
  // UTF-8 to UTF-16 and back is therefore not always byte for byte: two halves of three bytes each
  // return as the four bytes of one character.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80")), "\xF0\x9F\x98\x80");

  // Printed or written out, such a unit is U+FFFD, in place.
  for (const auto& [in, out] : {std::pair<std::string, std::string>{"a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
                                {"\xED\xBF\xBF\xED\xB0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                {"\xED\x9F\xBF\xF0\x9F\x98\x80\xED\xA0", "\xED\x9F\xBF\xF0\x9F\x98\x80\xED\xA0"}}) {
    // Changed in place, which works because a surrogate and U+FFFD both take three bytes. In the
    // last row ED 9F BF is U+D7FF, just below the surrogates, and the cut-off ED A0 at the end
    // stays untouched.
    std::string text = in;
    ReplaceSurrogateUnits(text);
    EXPECT_EQ(text, out);
  }

  // The Append functions add to what the buffer holds, so the leading x must survive. The lone
  // lead byte E2 at the end becomes U+FFFD at once and is not held back for a later call.
  std::string buf = "x";
  AppendUtf16ToUtf8(u"\u00E4", buf);
  EXPECT_EQ(buf, "x\xC3\xA4");
  std::u16string wbuf = u"x";
  AppendUtf8ToUtf16("\xC3\xA4\xE2", wbuf);
  EXPECT_EQ(wbuf, u"x\u00E4\uFFFD");
}

TEST(CodePages, ConcurrentDoubleByteConversions) {
  const std::u16string text = u"\u65E5\u672C\u8A9E abc";
  // Computed before the threads start, so the workers compare with a result that was made without
  // any competition.
  const std::string bytes = Utf16ToBytes(932, text);
  std::vector<std::thread> threads;
  // Workers only count mismatches, and the counter is atomic because four threads may raise it
  // together.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        if (BytesToUtf16(932, bytes) != text || Utf16ToBytes(932, text) != bytes) ++failures;
    });
  // The lambdas refer to local variables, so the threads have to end before these go. Destroying a
  // thread that was not joined would also terminate the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ostrix
