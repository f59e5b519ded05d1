// Text sort keys: the embedded tables and the keys Access stores for texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetDatabase.h"
#include "jet/JetErrors.h"
#include "jet/JetCursor.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(int32_t table, std::u16string_view text, bool ascending = true) {
  TJetByteBuffer out(0, false);
  out.PutByte(0xAA);  // bytes before the text key stay untouched
  WriteTextSortKey(table, text, ascending, out);
  EXPECT_EQ(out.Data()[0], 0xAA);
  return Bytes(out.Data() + 1, out.Data() + out.Position());
}

Bytes Code(const uint8_t* code) {
  Bytes b;
  for (int i = 0; i < 8 && code[i]; ++i) b.push_back(code[i]);
  return b;
}

TEST(JetSortKeys, TablesHoldTheKnownRows) {
  const auto& t0 = JetSortKeysGeneralLegacy;
  EXPECT_EQ(t0[u'A'].Kind, skPlain);
  EXPECT_EQ(Code(t0[u'A'].InlineCode), Bytes{0x4A});
  EXPECT_EQ(Code(t0[u'a'].InlineCode), Bytes{0x4A});
  EXPECT_EQ(t0[0xC0].Kind, skAccented);
  EXPECT_EQ(Code(t0[0xE0].ExtraCode), Bytes{0x0F});
  EXPECT_EQ(Code(t0[0xDF].InlineCode), (Bytes{0x6B, 0x6B}));
  EXPECT_EQ(t0[u'-'].Kind, skUnprintable);
  EXPECT_EQ(Code(t0[u'-'].InlineCode), Bytes{0x82});
  EXPECT_EQ(t0[0].Kind, skIgnored);
  EXPECT_EQ(t0[0xFFFD].Kind, skIgnored);
  EXPECT_EQ(t0[0x3041].KanaFlag, 2);
  EXPECT_EQ(t0[0x3042].KanaFlag, 3);
  EXPECT_EQ(t0[0x300].Kind, skModifier);
  EXPECT_EQ(t0[0x300].CodeModifier, 13);
  EXPECT_EQ(Code(JetSortKeysGeneral[u'a'].InlineCode), (Bytes{0x0E, 0x02}));
  EXPECT_EQ(Code(JetSortKeysGeneral[0x4E00].InlineCode), (Bytes{0xFD, 0xFF, 0x3C, 0x6A}));
  EXPECT_EQ(JetSortKeys97[u'A'].Kind, skBaseLetter);
  EXPECT_EQ(JetSortKeys97[u'a'].BaseLetter, 1);
  EXPECT_EQ(Code(JetSortKeys97[0xC0].ExtraCode), Bytes{0x03});
  int mapped = 0;
  for (uint8_t b : JetSortKeys97Map) mapped += b != 0;
  EXPECT_EQ(mapped, 27);
  EXPECT_EQ(JetSortKeyLookup(JetSortTable97, 0x20AC), &JetSortKeys97[0x80]);
  EXPECT_EQ(JetSortKeyLookup(JetSortTable97, 0x2122), &JetSortKeys97[0x99]);
  EXPECT_EQ(JetSortKeyLookup(JetSortTable97, 0x0100), nullptr);  // below the map's range
  EXPECT_EQ(JetSortKeyLookup(JetSortTable97, 0x2123), nullptr);  // above it
  EXPECT_EQ(JetSortKeyLookup(JetSortTable97, 0x0391)->Kind, skIgnored);  // Greek: in the range, not mapped
}

struct KeyCase {
  int32_t table;
  std::u16string text;
  bool ascending;
  Bytes key;
};

TEST(JetSortKeys, KeysOfTextsWithoutControlsOrMarks) {
  const std::vector<KeyCase> cases = {
      {0, u"a", true, {0x4A, 0x01, 0x00}},
      {0, u"A", true, {0x4A, 0x01, 0x00}},
      {0, u"\u00E0", true, {0x4A, 0x01, 0x0F, 0x00}},
      {0, u"a\u00E0", true, {0x4A, 0x4A, 0x01, 0x02, 0x0F, 0x00}},
      {0, u"\u00E0a", true, {0x4A, 0x4A, 0x01, 0x0F, 0x00}},
      {0, std::u16string(u"\0\uFFFD", 2), true, {0x01, 0x00}},
      {1, std::u16string(1, u'\0'), true, {0x01, 0x00}},
      {2, u"\u0391\u0410", true, {0x00}},
      {0, u"\u3042\u3044", true, {0x7F, 0x02, 0x7F, 0x03, 0x01, 0x01, 0x01, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0x00}},
      {1, u"\u3041\u3042", true, {0x7F, 0x02, 0x7F, 0x02, 0x01, 0x01, 0x01, 0xA0, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0x00}},
      {2, u"\u00E9", true, {0x66, 0x04, 0x00}},
      {2, u"e", true, {0x66, 0x00}},
      {2, u"\u00E9", false, {0x99, 0xFB, 0xFF}},
      {1, u"a", false, {0xF1, 0xFD, 0xFE, 0xFF, 0x00}},
      {0, u"\u00E0", false, {0xB5, 0xFE, 0xF0, 0xFF, 0x00}},
      {0, u"abc   ", true, {0x4A, 0x4C, 0x4D, 0x01, 0x00}},
      {0, u"", true, {0x01, 0x00}},
      {2, u"", true, {0x00}},
      // A base letter before an accented one: nibbles 0, 2 (one base letter), 4, 0.
      {2, u"e\u00E9", true, {0x66, 0x66, 0x02, 0x40}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Key(c.table, c.text, c.ascending), c.key) << "table " << c.table << " text length " << c.text.size();
}

TEST(JetSortKeys, OnlyTheFirst255CodeUnitsCount) {
  for (int32_t table : {0, 1, 2}) {
    EXPECT_EQ(Key(table, std::u16string(300, u'x')), Key(table, std::u16string(255, u'x')));
    EXPECT_NE(Key(table, std::u16string(254, u'x')), Key(table, std::u16string(255, u'x')));
    // Spaces cut at 255 and then trimmed.
    EXPECT_EQ(Key(table, std::u16string(250, u'x') + std::u16string(10, u' ') + u"y"),
              Key(table, std::u16string(250, u'x')));
  }
}

// Controls, hyphens and apostrophes write nothing inline; Access puts them
// in a trailing section with their position.
TEST(JetSortKeys, ControlsAndPunctuationGoToTheTrailingSection) {
  const std::vector<KeyCase> cases = {
      {0, u"-1", true, {0x38, 0x01, 0x01, 0x01, 0x01, 0x80, 0x07, 0x06, 0x82, 0x00}},
      // After one inline code: position 1 gives 80 0B.
      {0, u"1-", true, {0x38, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x00}},
      // Two of them, in text order.
      {0, u"1-1-", true, {0x38, 0x38, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x80, 0x0F, 0x06, 0x82, 0x00}},
      // With an extra section: position = its bytes (2) + uncovered places (0).
      {0, u"a\u00E0-", true, {0x4A, 0x4A, 0x01, 0x02, 0x0F, 0x01, 0x01, 0x01, 0x80, 0x0F, 0x06, 0x82, 0x00}},
      // With kana flags: packed flags, the suffix, then FF and the trailing section.
      {0, u"\u3041-", true,
       {0x7F, 0x02, 0x01, 0x01, 0x01, 0xA0, 0xFF, 0x02, 0x80, 0xFF, 0x80, 0xFF, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.table, c.text, c.ascending), c.key);
  // The names of MSysAccessStorage start with U+0003.
  Bytes dir = Key(1, u"\u0003DirData");
  ASSERT_GE(dir.size(), 6u);
  EXPECT_EQ(Bytes(dir.end() - 5, dir.end()), (Bytes{0x80, 0x07, 0x06, JetSortKeysGeneral[3].InlineCode[0], 0x00}));
  // Descending inverts the whole key, trailing section included.
  Bytes up = Key(0, u"-1");
  up.pop_back();
  up.push_back(0x00);
  for (auto& b : up) b = static_cast<uint8_t>(~b);
  up.push_back(0x00);
  EXPECT_EQ(Key(0, u"-1", false), up);
}

// Keys that Access stored in a Jet 4 file (General legacy order): ß, whose
// inline code spells "ss", takes two places while no extra section exists,
// both for the hyphens' positions and for the placeholders before the first
// extra code. (After the extra section exists such a letter takes one place,
// as row 8 of testUnicodeCompV2003.mdb shows; the index rebuild checks it.)
TEST(JetSortKeys, LettersSpelledByTwoOrThreeCodesTakeThatManyPlaces) {
  EXPECT_EQ(Key(0, u"NuNuCa Nu\u00DF-Nougat-Creme"),
            (Bytes{0x62, 0x6F, 0x62, 0x6F, 0x4D, 0x4A, 0x07, 0x62, 0x6F, 0x6B, 0x6B, 0x62, 0x64, 0x6F, 0x55, 0x4A, 0x6D,
                   0x4D, 0x69, 0x51, 0x60, 0x51, 0x01, 0x01, 0x01, 0x01, 0x80, 0x33, 0x06, 0x82, 0x80, 0x4B, 0x06, 0x82,
                   0x00}));
  Bytes plutzer = {0x66, 0x5E, 0x6F, 0x6D, 0x78, 0x51, 0x69, 0x07, 0x5E, 0x51, 0x4C, 0x51, 0x62, 0x6B, 0x60, 0x59, 0x6D,
                   0x6D, 0x51, 0x5E, 0x55, 0x69, 0x64, 0x6B, 0x6B, 0x60, 0x4A, 0x69, 0x5C, 0x6D, 0x51, 0x07, 0x4A, 0x55,
                   0x01};
  plutzer.insert(plutzer.end(), 26, 0x02);
  plutzer.push_back(0x13);
  plutzer.push_back(0x00);
  EXPECT_EQ(Key(0, u"Plutzer Lebensmittelgro\u00DFm\u00E4rkte AG"), plutzer);
  // After the extra section exists: one place each.
  EXPECT_EQ(Key(0, u"\u00E0\u00DF\u00E0"), (Bytes{0x4A, 0x6B, 0x6B, 0x4A, 0x01, 0x0F, 0x02, 0x0F, 0x00}));
  // The code units concerned in the legacy order: exactly these 31 (Æ Þ ß æ þ
  // Ĳ ĳ Œ œ Ǆ ǅ ǆ Ǉ ǈ ǉ Ǌ ǋ ǌ Ǣ ǣ Ǳ ǲ ǳ Ǽ ǽ ﬀ ﬁ ﬂ ﬃ ﬄ ﬆ).
  const std::u16string spelled =
      u"\u00C6\u00DE\u00DF\u00E6\u00FE\u0132\u0133\u0152\u0153\u01C4\u01C5\u01C6\u01C7\u01C8\u01C9\u01CA"
      u"\u01CB\u01CC\u01E2\u01E3\u01F1\u01F2\u01F3\u01FC\u01FD\uFB00\uFB01\uFB02\uFB03\uFB04\uFB06";
  const auto& t0 = JetSortKeysGeneralLegacy;
  std::vector<bool> isLetter(256);
  for (char16_t c = u'A'; c <= u'Z'; ++c) isLetter[t0[c].InlineCode[0]] = true;
  std::u16string found;
  for (uint32_t c = 0; c < 65536; ++c) {
    const Bytes code = Code(t0[c].InlineCode);
    if (t0[c].Kind == skIgnored || t0[c].Kind == skUnprintable || code.size() < 2 || code.size() > 3) continue;
    if (std::all_of(code.begin(), code.end(), [&](uint8_t b) { return isLetter[b]; }))
      found += static_cast<char16_t>(c);
  }
  EXPECT_EQ(found, spelled);
  // A two-byte code of one character ("_", Greek) keeps one place.
  EXPECT_EQ(Key(0, u"_-")[Key(0, u"_-").size() - 4], 0x0B);
  EXPECT_EQ(Key(0, u"\u03B1-")[Key(0, u"\u03B1-").size() - 4], 0x0B);
  // The general order (table 1) is left as it was: no stored key shows such a
  // letter there.
  const Bytes general = Key(1, u"\u00DF-");
  EXPECT_EQ(general[general.size() - 4], 0x0B);
}

// In the 97 order a letter whose inline code is two base letters' codes
// counts as those two base letters before a later mark: the key Access 97
// stores for this supplier in Northwind's CompanyName index (0, eleven 2s
// for the base letters before ä, ß among them as s s, ä's mark 6, 0).
TEST(JetSortKeys, The97OrderCountsSharpSAsTwoBaseLetters) {
  const Bytes access = {0x73, 0x6D, 0x78, 0x77, 0x7E, 0x66, 0x75, 0x11, 0x6D, 0x66, 0x61, 0x66, 0x70, 0x76,
                        0x6F, 0x6A, 0x77, 0x77, 0x66, 0x6D, 0x68, 0x75, 0x72, 0x76, 0x76, 0x6F, 0x60, 0x75,
                        0x6C, 0x77, 0x66, 0x11, 0x60, 0x68, 0x02, 0x22, 0x22, 0x22, 0x22, 0x22, 0x60};
  EXPECT_EQ(Key(2, u"Plutzer Lebensmittelgro\u00DFm\u00E4rkte AG"), access);
  // ß keys as ss, also in its marks; the ligatures as their two letters.
  EXPECT_EQ(Key(2, u"\u00DF\u00E4"), Key(2, u"ss\u00E4"));
  EXPECT_EQ(Key(2, u"\u00E6\u00E9"), Key(2, u"ae\u00E9"));
  EXPECT_EQ(Key(2, u"\u0152\u00E9"), Key(2, u"OE\u00E9"));
  // After an earlier mark the count starts again at that mark.
  EXPECT_EQ(Key(2, u"\u00E9\u00DF\u00E4"), Key(2, u"\u00E9ss\u00E4"));
  // The entries concerned in the 97 order (its 256 entries are Windows-1252
  // bytes): exactly these five, Œ œ Æ ß æ (Þ and þ have a code of their own
  // there).
  const Bytes spelled = {0x8C, 0x9C, 0xC6, 0xDF, 0xE6};
  std::vector<bool> isBase(256);
  for (const TJetSortKeyEntry& e : JetSortKeys97)
    if (e.BaseLetter != 0 && Code(e.InlineCode).size() == 1) isBase[e.InlineCode[0]] = true;
  Bytes found;
  for (int c = 0; c < 256; ++c) {
    const TJetSortKeyEntry& e = JetSortKeys97[static_cast<size_t>(c)];
    const Bytes code = Code(e.InlineCode);
    if (e.Kind == skPlain && code.size() == 2 && isBase[code[0]] && isBase[code[1]]) found.push_back(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(found, spelled);
}

// The inline part of a key ends at its end-of-text byte; every way of
// writing the rest of the key starts with it.
TEST(JetSortKeys, InlinePartOfAKey) {
  for (int32_t table : {0, 1}) {
    for (const std::u16string text : {u"Nu\u00DF-Nougat", u"a\u00E0b", u"\u3041-x", u""}) {
      for (bool ascending : {true, false}) {
        TJetByteBuffer out(0, false);
        EXPECT_TRUE(WriteTextSortKeyInline(table, text, ascending, out));
        const Bytes part(out.Data(), out.Data() + out.Position());
        const Bytes whole = Key(table, text, ascending);
        ASSERT_LE(part.size(), whole.size());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
        EXPECT_EQ(part.back(), ascending ? 0x01 : 0xFE);
      }
    }
  }
  TJetByteBuffer out(0, false);
  EXPECT_FALSE(WriteTextSortKeyInline(2, u"e\u00E9", true, out));
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Position()), Key(2, u"e\u00E9"));
}

// Combining marks add their amount to the last extra code (not checked
// against stored keys: no test database holds one).
TEST(JetSortKeys, CombiningMarksModifyTheExtraCode) {
  for (int32_t table : {0, 1}) {
    EXPECT_EQ(Key(table, u"a\u0300"), Key(table, u"\u00E0")) << table;
    EXPECT_EQ(Key(table, u"a\u0301"), Key(table, u"\u00E1")) << table;
    EXPECT_EQ(Key(table, u"xa\u0300"), Key(table, u"x\u00E0")) << table;
  }
  // A mark with nothing before it starts the extra section with its amount.
  EXPECT_EQ(Key(0, u"\u0300a"), (Bytes{0x4A, 0x01, 0x0D, 0x00}));
  // ... and the trailing section's positions then count one byte less.
  EXPECT_EQ(Key(0, u"\u0300a\u00E0-"),
            (Bytes{0x4A, 0x4A, 0x01, 0x0D, 0x02, 0x0F, 0x01, 0x01, 0x01, 0x80, 0x0F, 0x06, 0x82, 0x00}));
}

// Version 3 text: the five bytes that Windows-1252 leaves undefined decode
// to the C1 controls, which the 97 order sorts (inline 10).
TEST(JetSortKeys, UndefinedWindows1252BytesKeepTheirKeys) {
  for (uint8_t b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    std::u16string text = BytesToUtf16(1252, std::string(1, static_cast<char>(b)));
    ASSERT_EQ(text, std::u16string(1, static_cast<char16_t>(b)));
    EXPECT_EQ(Key(2, text), (Bytes{0x10, 0x00})) << int(b);
  }
  // The Windows-1252 characters outside Latin-1 reach their byte's entry.
  EXPECT_EQ(Key(2, BytesToUtf16(1252, "\x80")), Key(2, u"\u20AC"));
  EXPECT_EQ(Code(JetSortKeys97[0x80].InlineCode), Code(JetSortKeyLookup(2, u'\u20AC')->InlineCode));
}

TEST(JetSortKeys, OrderOfKeysIsTheCollationOrder) {
  for (int32_t table : {0, 1, 2}) {
    std::vector<std::u16string> ordered = {u"", u"a", u"A b", u"ab", u"\u00E0b", u"abc", u"b", u"z"};
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
      EXPECT_LT(Key(table, ordered[i]), Key(table, ordered[i + 1])) << table << " " << i;
      EXPECT_GT(Key(table, ordered[i], false), Key(table, ordered[i + 1], false)) << table << " " << i;
    }
    EXPECT_EQ(Key(table, u"ABC"), Key(table, u"abc"));
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Texts compare as their whole ascending keys do (prefixes first), whether
// the comparison is told by the first sections or by the whole keys: case,
// marks, letters that spell two (ß, æ), punctuation that keys after the
// letters, kana, ignored code units, trailing blanks, surrogates; in UTF-16
// and in UTF-8, texts that begin alike too (before and after punctuation,
// a mark, a control).
TEST(JetSortKeys, TextsCompareAsTheirKeys) {
  const std::vector<std::u16string> texts = {
      u"", u" ", u"a", u"A", u"\u00E0", u"\u00C0", u"apple", u"Apple", u"APPLE ", u"Apfel", u"apfel", u"\u00C4pfel",
      u"\u00E4pfel", u"Apfelbaum", u"Apf", u"zebra", u"Zebra", u"United Package", u"M\u00FCnchen", u"m\u00FCnchen",
      u"Munchen", u"Muenchen", u"stra\u00DFe", u"strasse", u"Strasse", u"\u00E6on", u"aeon", u"co-op", u"coop",
      u"co op", u"coop-", u"co-op-", u"co-opa", u"co-op a", u"coopa", u"co-o\u00E0", u"co-oa\u0300", u"co-\u00E0",
      u"co-\u00C0", u"co-op\u00AD", u"co\topa", u"e\u0301", u"\u00E9", u"e", u"\u3041", u"\u3042", u"\u30A2",
      u"\uFF71", std::u16string{u'a', 0, u'b'}, u"ab", u"a\U0001F600a", u"a\U0001F600b", u"aa", u"10", u"9",
      u"\u0394elta", u"\u03B4elta", u"x\u00ADy", u"xy", u"\u20AC5", u"\u2122", u"Customer 12", u"Customer 124",
      u"customer 12 ", u"Customer 12-", u"Customer 1-2", u"Customer 12\u00E9", u"Customer 12e\u0301", u"it's", u"its",
      u"it's a", u"its a"};
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    for (const std::u16string& a : texts) {
      for (const std::u16string& b : texts) {
        const int keys = Sign(Key(table, a) < Key(table, b) ? -1 : (Key(table, b) < Key(table, a) ? 1 : 0));
        // The 97 order goes on where the keys are equal (below).
        if (table == JetSortTable97 && keys == 0) continue;
        EXPECT_EQ(Sign(JetCompareTexts(table, a, b)), keys)
            << table << " " << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
        EXPECT_EQ(Sign(JetCompareUtf8Texts(table, Utf16ToUtf8(a), Utf16ToUtf8(b))), keys)
            << table << " " << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
      }
    }
  }
}

// The UTF-8 comparison answers as the UTF-16 one for every text of up to
// three code units from letters of each case, punctuation, a blank, an
// accented letter, a combining mark, a soft hyphen and a Cyrillic letter:
// texts that begin alike and go on otherwise.
TEST(JetSortKeys, Utf8TextsCompareAsUtf16Texts) {
  const std::u16string units = u"aA-' \u00E0\u0301\u00AD\u0434";
  std::vector<std::u16string> texts = {u""};
  for (size_t from = 0, length = 1; length <= 3; ++length) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (char16_t c : units) texts.push_back(texts[i] + c);
    from = to;
  }
  std::vector<std::string> utf8;
  for (const std::u16string& t : texts) utf8.push_back(Utf16ToUtf8(t));
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = 0; j < texts.size(); ++j)
        ASSERT_EQ(Sign(JetCompareUtf8Texts(table, utf8[i], utf8[j])), Sign(JetCompareTexts(table, texts[i], texts[j])))
            << table << " " << utf8[i] << " / " << utf8[j];
}

// The letters of Windows-1252 alone weigh in the 97 order; texts whose keys
// are equal there compare on by their other code units, case folded, so
// that texts in Cyrillic, Greek or Chinese are not all equal, and still
// within the order of their keys. The general orders weigh those letters.
TEST(JetSortKeys, The97OrderComparesOnByTheLettersItPassesOver) {
  struct Case {
    std::u16string A, B;
    int Sign97;
  };
  const Case cases[] = {
      {u"\u5F20\u4E09", u"\u674E\u56DB", -1},             // two Chinese names: U+5F20 before U+674E
      {u"\u5F20\u4E09", u"\u5F20\u4E09  ", 0},            // trailing blanks
      {u"\u0416\u0443\u043A", u"\u0436\u0443\u043A", 0},  // Cyrillic, another case
      {u"a\u0434a", u"aa", 1},                            // equal keys: the text with more goes after
      {u"a\u0434a", u"a\u0414a", 0},
      {u"a\u0434b", u"ac", -1},                           // the keys decide first
      {u"\u0394elta", u"\u03B4elta", 0},                  // Greek, another case
      {u"a\U0001F600a", u"aa", 1},
      {u"\u20ACA", u"\u20ACa", 0},                        // the euro sign weighs in the 97 order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.A) + " / " + Utf16ToUtf8(c.B));
    EXPECT_EQ(Sign(JetCompareTexts(JetSortTable97, c.A, c.B)), c.Sign97);
    EXPECT_EQ(Sign(JetCompareTexts(JetSortTable97, c.B, c.A)), -c.Sign97);
    EXPECT_EQ(Sign(JetCompareUtf8Texts(JetSortTable97, Utf16ToUtf8(c.A), Utf16ToUtf8(c.B))), c.Sign97);
    EXPECT_EQ(Sign(JetCompareUtf8Texts(JetSortTable97, Utf16ToUtf8(c.B), Utf16ToUtf8(c.A))), -c.Sign97);
  }
  EXPECT_NE(JetCompareTexts(JetSortTableGeneral, u"\u5F20\u4E09", u"\u674E\u56DB"), 0);
  EXPECT_NE(JetCompareTexts(JetSortTableGeneralLegacy, u"a\u0434a", u"aa"), 0);
  // Past the 255 code units of a key too.
  const std::u16string head(300, u'a');
  EXPECT_LT(JetCompareTexts(JetSortTable97, head + u"\u0434", head + u"\u0436"), 0);
  EXPECT_LT(JetCompareUtf8Texts(JetSortTable97, Utf16ToUtf8(head + u"\u0434"), Utf16ToUtf8(head + u"\u0436")), 0);
}

// Texts longer than a key holds: equal keys of the first 255 code units
// leave the rest to tell, so two different long texts are never equal.
TEST(JetSortKeys, LongTextsCompareOnPastTheirKeys) {
  const std::u16string head(255, u'a');
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    ASSERT_EQ(Key(table, head + u"x"), Key(table, head + u"y"));
    EXPECT_LT(JetCompareTexts(table, head + u"x", head + u"y"), 0);
    EXPECT_GT(JetCompareTexts(table, head + u"y", head + u"X"), 0);
    EXPECT_EQ(JetCompareTexts(table, head + u"x", head + u"X"), 0);
    EXPECT_LT(JetCompareTexts(table, head, head + u"b"), 0);
    EXPECT_EQ(JetCompareTexts(table, u"A" + head, u"a" + head), 0);
    EXPECT_LT(JetCompareTexts(table, u"A" + head, u"b"), 0);
  }
  EXPECT_THROW(JetCompareTexts(3, u"a", u"b"), EJetError);
}

Bytes BoundBytes(int32_t table, std::u16string_view text, bool ascending, bool upTo = false) {
  TJetByteBuffer out(0, false);
  WriteTextSortKeyBound(table, text, ascending, upTo, out);
  return Bytes(out.Data(), out.Data() + out.Position());
}

// -1, 0 or 1: Key against Bound, 0 when Key starts with it.
int AgainstBound(const Bytes& key, const Bytes& bound) {
  const size_t n = std::min(key.size(), bound.size());
  for (size_t i = 0; i < n; ++i)
    if (key[i] != bound[i]) return key[i] < bound[i] ? -1 : 1;
  return key.size() < bound.size() ? -1 : 0;
}

// The bound of a text range holds every text the collation places inside:
// texts of every case, width, accent and trailing mark, of letters spelled
// by two codes, of codes whose later byte equals the end-of-text byte,
// longer than a key, and keys whose later sections were written otherwise
// (every byte after the letters part replaced).
TEST(JetSortKeys, TextBoundsHoldEveryTextOfTheRange) {
  std::vector<std::u16string> texts = {
      u"", u" ", u"a", u"A", u"a ", u"\u00E0", u"\u00C0", u"\u00E1", u"a\u0300", u"\uFF41", u"\uFF21", u"a-", u"a.",
      u"-a", u"\u00E0-", u"ab", u"aB", u"Ab", u"\u00C0b", u"a-b", u"ab-", u"abc", u"b", u"stra\u00DFe", u"strasse",
      u"STRASSE", u"\u00E6on", u"aeon", u"\u00C6on", u"\u03C3\u03AF", u"\u03A3\u038A", u"\u03C2", u"\u3041",
      u"\u3042", u"\u30A2", u"\uFF71", u"x\u00ADy", u"xy", u"\u0394", u"\u03B4", u"Customer 12", u"customer 123",
      u"CUSTOMER 1234", u"Customer 124", u"z", u"\u20AC", u"a\U0001F600"};
  // A code with a later byte 01 (the end-of-text byte), in each general table.
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral})
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
      const TJetSortKeyEntry& e = (table == 0 ? JetSortKeysGeneralLegacy : JetSortKeysGeneral)[c];
      const Bytes code = Code(e.InlineCode);
      if (e.Kind != skIgnored && e.Kind != skUnprintable && code.size() > 1 &&
          std::find(code.begin() + 1, code.end(), 0x01) != code.end()) {
        const std::u16string one(1, static_cast<char16_t>(c));
        texts.push_back(one);
        texts.push_back(u"a" + one);
        texts.push_back(one + u"b");
        break;
      }
    }
  const std::u16string head(255, u'a');
  texts.push_back(head + u"x");
  texts.push_back(head.substr(0, 254) + u"\u00E0x");
  texts.push_back(head);
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    for (bool ascending : {true, false}) {
      for (const std::u16string& bound : texts) {
        const Bytes from = BoundBytes(table, bound, ascending);
        const Bytes upTo = BoundBytes(table, bound, ascending, true);
        for (const std::u16string& text : texts) {
          const int order = Sign(JetCompareTexts(table, text, bound));
          // The letters part of the key, and the whole key written otherwise.
          Bytes key = Key(table, text, ascending);
          // The letters part and what ends it: the end-of-text byte, or
          // the first byte of the marks (below 0x10) in the 97 order.
          size_t letters = 0;
          if (table == JetSortTable97) {
            while (letters < key.size() && (ascending ? key[letters] >= 0x10 : key[letters] <= 0xEF)) ++letters;
          } else {
            TJetByteBuffer part(0, false);
            WriteTextSortKeyInline(table, text, ascending, part);
            letters = static_cast<size_t>(part.Position());
          }
          ASSERT_LT(letters, key.size() + 1);
          std::vector<Bytes> keys = {key};
          for (uint8_t rest : {0x00, 0x02, 0xFF}) {
            Bytes other(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(letters));
            if (table == JetSortTable97) other.push_back(ascending ? 0x00 : 0xFF);
            other.insert(other.end(), 3, rest);
            keys.push_back(other);
          }
          const int direction = ascending ? 1 : -1;
          for (const Bytes& k : keys) {
            SCOPED_TRACE(std::to_string(table) + (ascending ? " asc [" : " desc [") + Utf16ToUtf8(text) + "] / [" +
                         Utf16ToUtf8(bound) + "]");
            if (order >= 0) {
              EXPECT_GE(AgainstBound(k, from) * direction, 0);
            }
            if (order <= 0) {
              EXPECT_LE(AgainstBound(k, upTo) * direction, 0);
            }
          }
        }
      }
    }
  }
  // Up to a text, the letters of longer texts lie beyond.
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
    for (bool ascending : {true, false}) {
      EXPECT_EQ(AgainstBound(Key(table, u"Customer", ascending), BoundBytes(table, u"C", ascending, true)),
                ascending ? 1 : -1);
      EXPECT_LE(AgainstBound(Key(table, u"\u00C7", ascending), BoundBytes(table, u"C", ascending, true)) *
                    (ascending ? 1 : -1),
                0);
    }
  EXPECT_THROW(BoundBytes(3, u"a", true), EJetError);
}

// The 97 order's keys go on after their letters with a byte below 0x10,
// which no inline code holds: where its bounds end.
TEST(JetSortKeys, NoInlineCodeOfThe97OrderHoldsAByteBelow16) {
  for (const TJetSortKeyEntry& e : JetSortKeys97)
    for (uint8_t b : Code(e.InlineCode)) EXPECT_GE(b, 0x10);
  for (const std::u16string text : {u"", u"a", u"\u00E0", u"e\u00E9", u"\u00DF\u00E4"}) {
    TJetByteBuffer out(0, false);
    WriteTextSortKeyBound(JetSortTable97, text, true, false, out);
    const Bytes key = Key(JetSortTable97, text);
    ASSERT_LT(static_cast<size_t>(out.Position()), key.size());
    EXPECT_LT(key[static_cast<size_t>(out.Position())], 0x10);
  }
}

// What a code unit adds to the inline section: its inline code; none for
// an ignored one and, in the general orders, for one of the trailing
// section. The part of a text its key is made of.
TEST(JetSortKeys, InlineCodeOfACodeUnit) {
  const auto code = [](int32_t table, char16_t c) {
    const std::span<const uint8_t> bytes = JetSortKeyInlineCode(table, c);
    return Bytes(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(code(JetSortTableGeneral, u'a'), Code(JetSortKeysGeneral[u'a'].InlineCode));
  EXPECT_EQ(code(JetSortTableGeneral, u'A'), code(JetSortTableGeneral, u'a'));
  EXPECT_EQ(code(JetSortTableGeneral, u'\u00E0'), code(JetSortTableGeneral, u'a'));
  EXPECT_EQ(code(JetSortTableGeneral, u'-'), Bytes{});   // the trailing section
  EXPECT_EQ(code(JetSortTableGeneral, u'\u00AD'), Bytes{});  // ignored
  EXPECT_EQ(code(JetSortTableGeneralLegacy, u'\u00DF'), (Bytes{0x6B, 0x6B}));
  EXPECT_EQ(code(JetSortTable97, u'a'), Code(JetSortKeys97[u'a'].InlineCode));
  EXPECT_EQ(code(JetSortTable97, u'\u4E00'), Bytes{});  // outside the 97 order
  EXPECT_THROW(JetSortKeyInlineCode(3, u'a'), EJetError);
  EXPECT_EQ(JetSortKeyText(u"ab  "), u"ab");
  EXPECT_EQ(JetSortKeyText(std::u16string(300, u'x')), std::u16string(255, u'x'));
  EXPECT_EQ(JetSortKeyText(std::u16string(254, u'x') + u"  y"), std::u16string(254, u'x'));
}

// A text's key is made unit by unit, surrogates included: a lone one adds
// its own inline code (the general orders give every surrogate one, the 97
// order passes them over), as each half of a pair does; U+FFFD adds
// nothing. The UTF-8 form a text carries such a unit in keys and compares
// as the units.
TEST(JetSortKeys, SurrogatesAreKeyedUnitByUnit) {
  const std::u16string pair = u"\U0001F600", high(1, char16_t(0xD83D)), low(1, char16_t(0xDE00));
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral}) {
    SCOPED_TRACE(table);
    for (char32_t c = 0xD800; c <= 0xDFFF; ++c)
      ASSERT_FALSE(JetSortKeyInlineCode(table, static_cast<char16_t>(c)).empty());
    const auto codes = [&](std::u16string_view units) {
      Bytes b;
      for (const char16_t c : units) {
        const std::span<const uint8_t> code = JetSortKeyInlineCode(table, c);
        b.insert(b.end(), code.begin(), code.end());
      }
      return b;
    };
    // The pair's key is its halves' codes; the lone half's its own.
    const Bytes pairKey = Key(table, pair);
    ASSERT_GE(pairKey.size(), codes(pair).size());
    EXPECT_EQ(Bytes(pairKey.begin(), pairKey.begin() + static_cast<std::ptrdiff_t>(codes(pair).size())), codes(pair));
    EXPECT_EQ(codes(pair), codes(high + low));
    EXPECT_EQ(Key(table, u"ab\uFFFD"), Key(table, u"ab"));
    const std::vector<std::u16string> texts = {u"ab", u"ab\uFFFD", u"ab" + high, u"ab" + low + u"c", u"abc",
                                               u"AB" + high, high + u"z", u"z" + low, u"ab" + pair, u"ab" + high + high};
    for (const std::u16string& a : texts) {
      EXPECT_EQ(Key(table, Utf8ToUtf16(Utf16ToUtf8(a))), Key(table, a));
      for (const std::u16string& b : texts) {
        const int keys = Sign(Key(table, a) < Key(table, b) ? -1 : (Key(table, b) < Key(table, a) ? 1 : 0));
        EXPECT_EQ(Sign(JetCompareUtf8Texts(table, Utf16ToUtf8(a), Utf16ToUtf8(b))), keys)
            << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
      }
    }
    EXPECT_NE(Key(table, u"ab" + low + u"c"), Key(table, u"abc"));
    EXPECT_NE(Key(table, u"ab" + high), Key(table, u"ab"));
  }
  EXPECT_EQ(Key(JetSortTable97, u"ab" + high), Key(JetSortTable97, u"ab"));
}

// UTF-8 texts compare as their UTF-16 forms do: every pair of the texts
// above, long texts of multi-byte characters about the 255 code units of a
// key, and ill-formed UTF-8 (each maximal subpart one U+FFFD).
TEST(JetSortKeys, Utf8TextsCompareAsTheirUtf16Forms) {
  std::vector<std::string> texts = {
      "", " ", "a", "A", "\xC3\xA0", "apple", "APPLE  ", "Apfel", "\xC3\x84pfel", "M\xC3\xBCnchen", "Muenchen",
      "stra\xC3\x9F" "e", "strasse", "\xC3\xA6on", "aeon", "co-op", "coop", "e\xCC\x81", "\xC3\xA9", "\xE3\x81\x81",
      "\xE3\x82\xA2", "\xEF\xBD\xB1", std::string("a\0b", 3), "a\xF0\x9F\x98\x80" "a", "\xCE\x94" "elta", "\xCE\xB4" "elta",
      "x\xC2\xADy", "xy", "\xE2\x82\xAC" "5", "a\x80" "b", "a\xE0\x80" "b", "a\xF0\x9F\x98", "a\xED\xA0\x80", "\xFF",
      "a\xEF\xBF\xBD" "b"};
  const std::string head(255, 'a');
  for (const char* tail : {"", "x", "X", "\xC3\xA4", " ", "  b"}) {
    texts.push_back(head + tail);
    texts.push_back(head.substr(0, 254) + tail);
    texts.push_back("\xC3\xA4" + head.substr(0, 253) + tail);
    texts.push_back("\xF0\x9F\x98\x80" + head.substr(0, 253) + tail);
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    texts.push_back(wide + tail);
  }
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
    for (const std::string& a : texts)
      for (const std::string& b : texts)
        ASSERT_EQ(Sign(JetCompareUtf8Texts(table, a, b)), Sign(JetCompareTexts(table, Utf8ToUtf16(a), Utf8ToUtf16(b))))
            << table << " [" << a << "] / [" << b << "]";
  EXPECT_THROW(JetCompareUtf8Texts(3, "a", "b"), EJetError);
}

// The texts of every text column of the fixtures (up to 60 a column) and
// texts that part at punctuation, marks, case, blanks, controls, ignored
// and wide code units, compared in UTF-8 as in UTF-16, in every order: texts
// that first differ in code units of other inline codes are ordered by
// those codes without the rest of their keys.
TEST(JetSortKeys, Utf8TextsOfTheFixturesCompareAsUtf16Texts) {
  std::vector<std::vector<std::string>> columns = {{
      "North", "north", "NORTH", "East", "\xC3\x8Ele-de-France", "Ile-de-France", "ile de france",
      "\xC3\x9C" "berseeregion", "Uberseeregion", "co-op", "coop", "co'op", "it's", "its", "-x", "'x", "x-", "x",
      "X", "x ", "x  y", "x y", "xy", "a\tb", "ab", std::string("a\0b", 3), std::string("\0", 1), "a\xC2\xAD" "b",
      "\xC3\xA9t\xC3\xA9", "ete", "e\xCC\x81te", "\xC3\x89TE", "stra\xC3\x9F" "e", "strasse", "\xC3\x9F",
      "ss", "s", "\xE4\xB8\x80", "\xE4\xB8\x81", "\xE3\x81\x82", "\xE3\x82\xA2", "\xED\xA0\x80x",
      "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xFF", "\xC3", "10", "9", "1-0", "A1", "a-1", "", " "}};
  int files = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    TJetDatabase db;
    try {
      db.Open(testing::FixturePath(rel), true, false);
    } catch (const Exception&) {
      continue;  // other tests report a file that does not open
    }
    ++files;
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable) continue;
      try {
        TJetTable& table = *db.GetTable(o.Name);
        std::vector<std::set<std::string>> texts;
        std::vector<int32_t> fields;
        for (int32_t c = 0; c < table.Columns->GetCount(); ++c)
          if (TJetDataType::IsTextual(table.Columns->GetItem(c)->TypeCode)) fields.push_back(c);
        if (fields.empty()) continue;
        texts.resize(fields.size());
        auto scan = TJetCursor::CreateScan(&table);
        while (scan->StepToNextRow()) {
          std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(nullptr);
          for (size_t i = 0; i < fields.size(); ++i) {
            const TJetValue* value = row->FindValue(table.Columns->GetItem(fields[i])->Name);
            if (value != nullptr && !value->IsNull() && texts[i].size() < 60)
              texts[i].insert(value->Value.StringValue());
          }
        }
        for (const auto& column : texts) columns.emplace_back(column.begin(), column.end());
      } catch (const Exception&) {
        continue;  // a table of a type the engine cannot read
      }
    }
  }
  EXPECT_GT(files, 20);
  EXPECT_GT(columns.size(), 200u);
  for (const std::vector<std::string>& texts : columns)
    for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
      for (const std::string& a : texts)
        for (const std::string& b : texts)
          ASSERT_EQ(Sign(JetCompareUtf8Texts(table, a, b)), Sign(JetCompareTexts(table, Utf8ToUtf16(a), Utf8ToUtf16(b))))
              << table << " [" << a << "] / [" << b << "]";
}

TEST(JetSortKeys, SortTableOfASortOrder) {
  EXPECT_EQ(JetSortTableOf(JetSortOrderGeneralLegacy, jtJet4), 0);
  EXPECT_EQ(JetSortTableOf(JetSortOrderGeneral, jtJet14), 1);
  EXPECT_EQ(JetSortTableOf(JetSortOrder97, jtJet3), 2);
  EXPECT_EQ(JetSortTableOf(TJetSortOrder{1033, 7}, jtJet4), 0);
  EXPECT_EQ(JetSortTableOf(TJetSortOrder{1031, 1}, jtJet12), 1);
  EXPECT_EQ(JetSortTableOf(TJetSortOrder{1031, 0}, jtJet3), 2);
  EXPECT_THROW(JetSortTableOf(TJetSortOrder{1031, 5}, jtJet4), EJetError);
  TJetByteBuffer out(0);
  EXPECT_THROW(WriteTextSortKey(3, u"a", true, out), EJetError);
}

// A code unit the general orders ignore leaves no trace in a key, wherever
// it stands: a text with one has the key of the text without it, so no key
// range proves that a text starts with given letters (a LIKE prefix), and
// the rows of such a range are read and tested.
TEST(JetSortKeys, IgnoredCodeUnitsLeaveNoTrace) {
  const std::u16string text = u"Customer 42";
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral}) {
    const auto& entries = table == JetSortTableGeneral ? JetSortKeysGeneral : JetSortKeysGeneralLegacy;
    int32_t ignored = 0;
    for (uint32_t c = 0; c < 0x10000; ++c) {
      if (entries[c].Kind != skIgnored) continue;
      ++ignored;
      for (const size_t at : {size_t{0}, size_t{4}, text.size()}) {
        std::u16string with = text;
        with.insert(at, 1, static_cast<char16_t>(c));
        ASSERT_EQ(Key(table, with), Key(table, text)) << table << " U+" << std::hex << c << " at " << at;
        ASSERT_EQ(JetCompareTexts(table, with, text), 0);
      }
    }
    // U+0000 among them in both, the soft hyphen in the general order
    // (the legacy one keeps it in the trailing section).
    EXPECT_EQ(entries[0].Kind, skIgnored);
    EXPECT_EQ(entries[0xAD].Kind, table == JetSortTableGeneral ? skIgnored : skUnprintable);
    EXPECT_GT(ignored, 1000) << table;
  }
}

// Every text SQLite reads as a number (blanks, a sign, digits with a point,
// an exponent, blanks: what a comparison under numeric affinity turns into
// a number) sorts before "A" in each order: a walk that may meet such a
// comparison goes up to "A" at least.
TEST(JetSortKeys, TextsThatReadAsNumbersSortBeforeLetters) {
  const std::string blanks = " \t\n\v\f\r";
  std::mt19937 random(108);
  const auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
  const auto some = [&](std::string_view from, int most) {
    std::string out;
    for (int n = static_cast<int>(random() % static_cast<uint32_t>(most + 1)); n > 0; --n) out += pick(from);
    return out;
  };
  std::vector<std::string> texts = {"0", "9", ".5", "+5", "-5", " 9e9", "9E+9 ", "99999999999999999999", "-.0e-0"};
  for (int i = 0; i < 3000; ++i) {
    std::string text = some(blanks, 2) + some("+-", 1);
    const std::string digits = "0123456789";
    if (random() % 4 == 0)
      text += std::string(".") + pick(digits) + some(digits, 3);
    else
      text += std::string(1, pick(digits)) + some(digits, 6) + some(".", 1) + some(digits, 3);
    if (random() % 3 == 0) text += std::string(1, pick("eE")) + some("+-", 1) + pick(digits) + some(digits, 2);
    texts.push_back(text + some(blanks, 2));
  }
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
    for (const std::string& text : texts)
      ASSERT_LT(JetCompareUtf8Texts(table, text, "A"), 0) << table << " '" << text << "'";
}

// Which ASCII bytes each order keys plainly, as read from its table:
// letters (one rank to both cases), digits and the blank in every order;
// the apostrophe and the hyphen, which go to the trailing section of the
// general orders, and the bytes the orders pass over, in none; nor any
// byte from 0x80 on.
TEST(JetSortKeys, PlainAsciiBytesOfEachOrder) {
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    const TJetPlainAsciiOrder& order = JetPlainAsciiOrder(table);
    for (char c = 'a'; c <= 'z'; ++c) {
      EXPECT_NE(order.Rank(static_cast<uint8_t>(c)), 0) << table << " " << c;
      EXPECT_EQ(order.Rank(static_cast<uint8_t>(c)), order.Rank(static_cast<uint8_t>(c - 'a' + 'A'))) << table << c;
      if (c > 'a') {
        EXPECT_GT(order.Rank(static_cast<uint8_t>(c)), order.Rank(static_cast<uint8_t>(c - 1)));
      }
    }
    for (char c = '0'; c <= '9'; ++c) EXPECT_LT(order.Rank(static_cast<uint8_t>(c)), order.Rank('a')) << table << c;
    EXPECT_NE(order.Rank(' '), 0) << table;
    EXPECT_LT(order.Rank(' '), order.Rank('0')) << table;
    for (const uint8_t c : {0x00, 0x80, 0xC3, 0xFF}) EXPECT_EQ(order.Rank(c), 0) << table << " " << int{c};
    if (table != JetSortTable97) {
      for (const uint8_t c : {'-', '\'', '\x01', '\x1F', '\x7F'}) EXPECT_EQ(order.Rank(c), 0) << table << " " << int{c};
    }
  }
  EXPECT_THROW(JetPlainAsciiOrder(3), EJetError);
}

// Pairs of texts drawn from the plain bytes of each order (letters of
// either case, digits, blanks, punctuation), mixed with bytes outside
// them (controls, apostrophe, hyphen, accented and wide letters, ignored
// code units, cut UTF-8), the second text made from the first (its case
// changed, blanks added at the end, cut to a prefix, a byte changed or
// put in), and texts about the 255 code units of a key: wherever the
// order of plain ASCII texts decides, it gives the sign of the keys (in
// the 97 order, of the comparison that goes on past equal keys); it
// decides every pair of texts of plain bytes a key holds whole; and the
// comparison of UTF-8 texts agrees.
TEST(JetSortKeys, PlainAsciiTextsCompareAsTheirKeys) {
  std::mt19937 random(114);
  const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::vector<std::string> outside = {"-", "'", "\t", std::string("\0", 1), "\x7F", "\x01", "\xC3\xA9",
                                            "\xC3\x89", "\xC3\x9F", "\xE4\xB8\x80", "\xCE\xB4", "\xC3", "\xCC\x81",
                                            "\xC2\xAD", "\xE2\x82\xAC", "\xEF\xBF\xBD"};
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    const TJetPlainAsciiOrder& order = JetPlainAsciiOrder(table);
    std::string plain;
    for (int c = 0; c < 128; ++c)
      if (order.Rank(static_cast<uint8_t>(c)) != 0) plain += static_cast<char>(c);
    // Mostly letters, digits and blanks, as names are.
    const std::string common = "abcdeABCDE 0129 ";
    const auto byte = [&] { return below(3) == 0 ? plain[below(plain.size())] : common[below(common.size())]; };
    const auto text = [&](size_t most, bool mixed) {
      std::string t;
      for (size_t n = below(most + 1); n > 0; --n) {
        if (mixed && below(6) == 0)
          t += outside[below(outside.size())];
        else
          t += byte();
      }
      return t;
    };
    const auto variant = [&](std::string t, bool mixed) {
      for (size_t changes = 1 + below(3); changes > 0; --changes) {
        switch (below(mixed ? 7 : 6)) {
          case 0:  // the case of its letters
            for (char& c : t)
              if (std::isalpha(static_cast<unsigned char>(c)) && below(2) == 0) c = static_cast<char>(c ^ 0x20);
            break;
          case 1: t.append(below(3), ' '); break;
          case 2: t.resize(below(t.size() + 1)); break;
          case 3:
            if (!t.empty()) t[below(t.size())] = byte();
            break;
          case 4: t.insert(below(t.size() + 1), 1, byte()); break;
          case 5: t += text(3, false); break;
          default: t.insert(below(t.size() + 1), outside[below(outside.size())]); break;
        }
      }
      return t;
    };
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""}, {"", " "}, {"a", "A"}, {"a ", "A"}, {"a", "a b"}, {"a b", "ab"}, {"Customer 1", "customer 12"},
        {"Customer 12", "Customer 2"}, {"Customer 1", "CUSTOMER 1  "}, {"a-b", "A-B"}, {"ab-", "AB"}, {"a\xC3", "A\xC3"},
        {"\xC3" "a", "\xC3" "b"}, {"\xC3\xA9" "a", "\xC3\xA9" "B"}, {"x \xC3\xA9", "x a"}, {"x ", "x\x01"}};
    for (int i = 0; i < 20000; ++i) {
      const bool mixed = below(3) == 0;
      std::string a = text(14, mixed);
      pairs.emplace_back(a, variant(a, mixed));
      pairs.emplace_back(text(6, mixed), text(6, mixed));
    }
    // About the 255 code units of a key.
    for (const size_t length : {250, 254, 255, 256, 300}) {
      std::string a;
      while (a.size() < length) a += byte();
      a.resize(length);
      pairs.emplace_back(a, variant(a, false));
      pairs.emplace_back(a, a.substr(0, 254) + " ");
      pairs.emplace_back(a.substr(0, 250) + "     x", a.substr(0, 250));
    }
    size_t decided = 0;
    for (const auto& [a, b] : pairs) {
      const std::u16string wideA = Utf8ToUtf16(a), wideB = Utf8ToUtf16(b);
      int expected = Sign(Key(table, wideA) < Key(table, wideB) ? -1 : Key(table, wideB) < Key(table, wideA) ? 1 : 0);
      // The whole text is keyed; the 97 order goes on past equal keys.
      if (wideA.size() <= 255 && wideB.size() <= 255 && expected == 0 && table == JetSortTable97)
        expected = Sign(JetCompareTexts(table, wideA, wideB));
      const int32_t fast = order.Compare(a, b);
      const bool keyed = a.size() <= 255 && b.size() <= 255;
      const bool allPlain = std::all_of(a.begin(), a.end(), [&](char c) { return order.Rank(static_cast<uint8_t>(c)) != 0; }) &&
                            std::all_of(b.begin(), b.end(), [&](char c) { return order.Rank(static_cast<uint8_t>(c)) != 0; });
      if (keyed && allPlain) {
        ASSERT_NE(fast, TJetPlainAsciiOrder::Undecided) << table << " [" << a << "] / [" << b << "]";
      }
      if (fast != TJetPlainAsciiOrder::Undecided) {
        ++decided;
        ASSERT_TRUE(keyed);
        ASSERT_EQ(fast, expected) << table << " [" << a << "] / [" << b << "]";
      }
      if (keyed) {
        ASSERT_EQ(Sign(JetCompareUtf8Texts(table, a, b)), expected) << table << " [" << a << "] / [" << b << "]";
      }
    }
    EXPECT_GT(decided, pairs.size() / 2) << table;
  }
}

}  // namespace
}  // namespace ostrix
