#include "jet/JetSortKeys.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetErrors.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "JetSortKeys"

namespace ostrix {

namespace {

constexpr int32_t MaxKeyTextLength = 255;
constexpr uint8_t EndOfText = 0x01;
constexpr uint8_t ExtraPlaceholder = 0x02;
constexpr uint8_t KanaFlagNormal = 3;
// Trailing section of controls and punctuation: each code unit gives the
// 16-bit big-endian offset 0x8000 | (7 + 4 x position), the byte 06 and its code.
constexpr int32_t UnprintableOffsetStart = 7;
constexpr int32_t UnprintableOffsetStep = 4;
constexpr int32_t UnprintableOffsetFlags = 0x8000;
constexpr uint8_t UnprintableMidfix = 0x06;
// After the kana flags, when the trailing section follows.
constexpr uint8_t KanaUnprintableSuffix = 0xFF;

constexpr char16_t FirstMapped97 = 338;   // U+0152
constexpr char16_t LastMapped97 = 8482;   // U+2122

// A key section of bounded size on the stack: a text of at most 255 code
// units cannot overflow these.
template <int32_t N>
struct TKeySection {
  uint8_t Bytes[N];
  int32_t Length = 0;
  bool Exists = false;
  void Put(uint8_t b) {
    OSTRIX_ASSERT(Length < N);
    Bytes[Length++] = b;
  }
  void Put(const uint8_t* code) {
    for (int i = 0; i < 8 && code[i] != 0; ++i) Put(code[i]);
  }
};

int CodeLength(const uint8_t* code) {
  int n = 0;
  while (n < 8 && code[n] != 0) ++n;
  return n;
}

// The inline codes of a text, gathered before they go to the key at once.
using TInlineSection = TKeySection<MaxKeyTextLength * 8>;

std::u16string_view KeyText(std::u16string_view text) {
  if (text.size() > static_cast<size_t>(MaxKeyTextLength)) text = text.substr(0, MaxKeyTextLength);
  size_t n = text.size();
  while (n > 0 && text[n - 1] == u' ') --n;
  return text.substr(0, n);
}

// The single-byte inline codes of the letters A to Z in a table.
struct TLetterCodes {
  bool Is[256] = {};
  explicit TLetterCodes(std::span<const TJetSortKeyEntry, 65536> table) {
    for (char16_t c = u'A'; c <= u'Z'; ++c)
      if (CodeLength(table[c].InlineCode) == 1) Is[table[c].InlineCode[0]] = true;
  }
};

// How many letters the inline code of an entry spells: 2 or 3 when it is
// that many single-letter codes (æ, ß, ĳ, the ligatures), else 1. Codes of
// two bytes that stand for one character (Greek letters, "_") spell one.
int32_t SpelledLetters(const TLetterCodes& letters, const TJetSortKeyEntry& e) {
  const int n = CodeLength(e.InlineCode);
  if (n < 2 || n > 3) return 1;
  for (int i = 0; i < n; ++i)
    if (!letters.Is[e.InlineCode[i]]) return 1;
  return n;
}

// The general orders (tables 0 and 1). In the legacy general order (table 0)
// a code unit whose inline code spells two or three letters takes that many
// places until the extra section exists, and one place after (as the keys
// Access stores show). InlineOnly stops after the end-of-text byte.
void WriteGeneralKey(std::span<const TJetSortKeyEntry, 65536> table, std::u16string_view text, bool ascending,
                     bool inlineOnly, TJetByteBuffer& output) {
  static const TLetterCodes legacyLetters(JetSortKeysGeneralLegacy);
  const TLetterCodes* letters = table.data() == JetSortKeysGeneralLegacy.data() ? &legacyLetters : nullptr;
  int32_t start = output.Position();
  TInlineSection inlineCodes;
  // Extra codes: at most one placeholder per code unit plus 8 bytes per code unit.
  TKeySection<MaxKeyTextLength * 9 + 16> extra;
  int32_t extraPlaces = 0;      // code-unit places the extra section covers
  int32_t extraPrefixLen = 0;   // 1 when a modifier amount started the section
  TKeySection<MaxKeyTextLength + 16> kana;
  TKeySection<MaxKeyTextLength * 11 + 16> unprintable;
  int32_t charOffset = 0;

  for (char16_t c : text) {
    const TJetSortKeyEntry& e = table[c];
    if (e.Kind == skIgnored) continue;
    int32_t curOffset = charOffset;
    if (e.Kind == skUnprintable) {
      // Writes nothing inline and takes no inline position; its code goes to
      // the trailing section with the position it would have had.
      int32_t position = curOffset;
      if (extra.Exists) position = extra.Length + (curOffset - extraPlaces) - extraPrefixLen;
      int32_t offset = (UnprintableOffsetStart + position * UnprintableOffsetStep) | UnprintableOffsetFlags;
      unprintable.Exists = true;
      unprintable.Put(static_cast<uint8_t>((offset >> 8) & 0xFF));
      unprintable.Put(static_cast<uint8_t>(offset & 0xFF));
      unprintable.Put(UnprintableMidfix);
      unprintable.Put(e.InlineCode);
      continue;
    }
    if (e.InlineCode[0] != 0) {
      inlineCodes.Put(e.InlineCode);
      charOffset += letters != nullptr && !extra.Exists ? SpelledLetters(*letters, e) : 1;
    }
    if (e.Kind == skPlain) continue;
    if (e.BaseLetter != 0) continue;  // counted by the 97 order only
    bool hasExtra = e.ExtraCode[0] != 0;
    if (hasExtra || (e.Kind == skModifier && e.CodeModifier != 0)) {
      extra.Exists = true;
      if (extraPlaces < curOffset) {
        for (int32_t i = extraPlaces; i < curOffset; ++i) extra.Put(ExtraPlaceholder);
        extraPlaces = curOffset;
      }
      if (hasExtra) {
        extra.Put(e.ExtraCode);
        extraPlaces = curOffset + 1;
      } else if (extra.Length > 0) {
        // A combining mark adds its amount to the last extra code byte.
        extra.Bytes[extra.Length - 1] = static_cast<uint8_t>(extra.Bytes[extra.Length - 1] + e.CodeModifier);
      } else {
        extra.Put(e.CodeModifier);
        extraPrefixLen = 1;
      }
    }
    if (e.KanaFlag != 0) {
      kana.Exists = true;
      kana.Put(e.KanaFlag);
    }
  }

  output.PutBytes(inlineCodes.Bytes, inlineCodes.Length);
  output.PutByte(EndOfText);
  if (inlineOnly) {
    if (!ascending) output.Invert(start, output.Position() - start);
    return;
  }
  while (extra.Length > 0 && extra.Bytes[extra.Length - 1] <= ExtraPlaceholder) --extra.Length;
  if (extra.Length > 0) output.PutBytes(extra.Bytes, extra.Length);
  if (kana.Exists || unprintable.Exists) {
    output.PutByte(EndOfText);
    output.PutByte(EndOfText);
    if (kana.Exists) {
      while (kana.Length > 0 && kana.Bytes[kana.Length - 1] == KanaFlagNormal) --kana.Length;
      for (int32_t i = 0; i < kana.Length; i += 3) {
        uint8_t packed = 0x80;
        for (int32_t j = 0; j < 3 && i + j < kana.Length; ++j)
          packed = static_cast<uint8_t>(packed | ((kana.Bytes[i + j] & 3) << (4 - 2 * j)));
        output.PutByte(packed);
      }
      output.PutBytes(JetTextKeyCodeSuffix.data(), static_cast<int32_t>(JetTextKeyCodeSuffix.size()));
      if (unprintable.Exists) output.PutByte(KanaUnprintableSuffix);
    }
    if (unprintable.Exists) {
      output.PutByte(EndOfText);
      output.PutBytes(unprintable.Bytes, unprintable.Length);
    }
  }
  if (!ascending) {
    output.PutByte(0x00);
    output.Invert(start, output.Position() - start);
  }
  output.PutByte(0x00);
}

// A stream of 4-bit values, the first in the high half of each byte.
struct TNibbleStream {
  TKeySection<MaxKeyTextLength * 2 + 16> Bytes;
  bool HalfUsed = false;
  void Put(uint8_t nibble) {
    nibble &= 0x0F;
    if (HalfUsed) {
      Bytes.Bytes[Bytes.Length - 1] = static_cast<uint8_t>(Bytes.Bytes[Bytes.Length - 1] | nibble);
      HalfUsed = false;
    } else {
      Bytes.Put(static_cast<uint8_t>(nibble << 4));
      HalfUsed = true;
    }
  }
};

// The single-byte inline codes of the base letters of the 97 order (the
// letters that have accented forms).
struct TBaseLetterCodes97 {
  bool Is[256] = {};
  TBaseLetterCodes97() {
    for (const TJetSortKeyEntry& e : JetSortKeys97)
      if (e.BaseLetter != 0 && CodeLength(e.InlineCode) == 1) Is[e.InlineCode[0]] = true;
  }
};

// How many base letters a plain entry of the 97 order spells: 2 when its
// inline code is the codes of two base letters (the ligatures and sharp s,
// whose key Access writes as of those letters), else 0.
int32_t SpelledBaseLetters97(const TJetSortKeyEntry& e) {
  static const TBaseLetterCodes97 codes;
  return CodeLength(e.InlineCode) == 2 && codes.Is[e.InlineCode[0]] && codes.Is[e.InlineCode[1]] ? 2 : 0;
}

// The 97 order (table 2).
void Write97Key(std::u16string_view text, bool ascending, TJetByteBuffer& output) {
  int32_t start = output.Position();
  TInlineSection inlineCodes;
  TNibbleStream nibbles;
  bool hasNibbles = false;
  int32_t baseLetters = 0;
  for (char16_t c : text) {
    const TJetSortKeyEntry* e = JetSortKeyLookup(JetSortTable97, c);
    if (e == nullptr || e->Kind == skIgnored) continue;
    if (e->InlineCode[0] != 0) inlineCodes.Put(e->InlineCode);
    if (e->Kind == skPlain) {
      baseLetters += SpelledBaseLetters97(*e);
      continue;
    }
    if (e->BaseLetter != 0) {
      ++baseLetters;
      continue;
    }
    if (e->ExtraCode[0] != 0) {
      if (!hasNibbles) {
        hasNibbles = true;
        nibbles.Put(0);
      }
      for (; baseLetters > 0; --baseLetters) nibbles.Put(2);
      nibbles.Put(e->ExtraCode[0]);
    }
  }
  output.PutBytes(inlineCodes.Bytes, inlineCodes.Length);
  if (hasNibbles) {
    nibbles.Put(0);
    output.PutBytes(nibbles.Bytes.Bytes, nibbles.Bytes.Length);
  } else {
    output.PutByte(0x00);
  }
  if (!ascending) output.Invert(start, output.Position() - start);
}

// The code units of a text, read from UTF-16 as they are.
class TUtf16Units {
public:
  explicit TUtf16Units(std::u16string_view text) : at_(text.data()), end_(text.data() + text.size()) {}
  bool Next(char16_t& c) {
    if (at_ == end_) return false;
    c = *at_++;
    return true;
  }

private:
  const char16_t* at_;
  const char16_t* end_;
};

// The UTF-16 code units of a UTF-8 text, decoded as they are read (as
// Utf8ToUtf16 decodes them).
class TUtf8Units {
public:
  explicit TUtf8Units(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}
  bool Next(char16_t& c) {
    if (pending_ != 0) {
      c = pending_;
      pending_ = 0;
      return true;
    }
    if (at_ == end_) return false;
    if (*at_ < 0x80) {
      c = static_cast<char16_t>(*at_++);
      return true;
    }
    char16_t units[2];
    if (DecodeUtf8Step(at_, end_, units) == 2) pending_ = units[1];
    c = units[0];
    return true;
  }

private:
  const unsigned char* at_;
  const unsigned char* end_;
  char16_t pending_ = 0;
};

// Whether a code unit (its entry, not an ignored one) adds nothing to the
// sections of a key after the inline one, in a general order or the 97 order.
bool KeepsPlain(bool general, const TJetSortKeyEntry& e) {
  if (general) {
    if (e.Kind == skUnprintable) return false;
    return e.Kind == skPlain || e.BaseLetter != 0 ||
           (e.ExtraCode[0] == 0 && (e.Kind != skModifier || e.CodeModifier == 0) && e.KanaFlag == 0);
  }
  return e.Kind == skPlain || e.BaseLetter != 0 || e.ExtraCode[0] == 0;
}

// The inline section of a text's key (what precedes the end-of-text byte
// in the general orders, the codes before the marks in the 97 order), one
// byte at a time. Plain stays true while no code unit has added anything
// to the later sections of the key.
template <class TUnits>
class TInlineCodes {
public:
  TInlineCodes(int32_t sortTable, TUnits units)
      : general_(sortTable == JetSortTableGeneralLegacy  ? JetSortKeysGeneralLegacy.data()
                 : sortTable == JetSortTableGeneral ? JetSortKeysGeneral.data()
                                                    : nullptr),
        units_(units) {}

  bool Plain = true;

  bool Next(uint8_t& b) {
    while (code_ == codeEnd_) {
      char16_t c;
      if (!units_.Next(c)) return false;
      const TJetSortKeyEntry* e = general_ != nullptr ? &general_[c] : JetSortKeyLookup(JetSortTable97, c);
      if (e == nullptr || e->Kind == skIgnored) continue;
      if (!KeepsPlain(general_ != nullptr, *e)) Plain = false;
      // An unprintable code unit's code goes to the trailing section.
      if (general_ != nullptr && e->Kind == skUnprintable) continue;
      code_ = e->InlineCode;
      codeEnd_ = code_ + CodeLength(code_);
    }
    b = *code_++;
    return true;
  }

private:
  const TJetSortKeyEntry* general_;
  TUnits units_;
  const uint8_t* code_ = nullptr;
  const uint8_t* codeEnd_ = nullptr;
};

// What a code unit adds to the inline section of a key, as TInlineCodes
// reads it: its inline code, or nothing (nullptr).
const uint8_t* InlineCodeOf(int32_t sortTable, char16_t c) {
  const TJetSortKeyEntry* e = JetSortKeyLookup(sortTable, c);
  if (e == nullptr || e->Kind == skIgnored) return nullptr;
  if (sortTable != JetSortTable97 && e->Kind == skUnprintable) return nullptr;
  return e->InlineCode;
}

// The bytes that may follow the inline codes of a key: the end-of-text
// byte in the general orders; in the 97 order the marks, whose first byte
// is below 0x10, where every byte of an inline code is 0x10 or above.
bool MayEndInline(int32_t sortTable, uint8_t b) {
  return sortTable == JetSortTable97 ? b < 0x10 : b <= EndOfText;
}

int32_t CompareWholeKeys(int32_t sortTable, std::u16string_view a, std::u16string_view b) {
  thread_local TJetByteBuffer keyA(512), keyB(512);
  keyA.Clear();
  keyB.Clear();
  WriteTextSortKey(sortTable, a, true, keyA);
  WriteTextSortKey(sortTable, b, true, keyB);
  const int32_t n = std::min(keyA.Position(), keyB.Position());
  const int c = n > 0 ? std::memcmp(keyA.Data(), keyB.Data(), static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return keyA.Position() == keyB.Position() ? 0 : (keyA.Position() < keyB.Position() ? -1 : 1);
}

// Compares the inline sections of two key texts as they are produced; where
// they cannot tell, WholeKeys compares the whole keys. Plain false: code
// units the texts share before A and B left the later sections of their
// keys not plain.
template <class TUnits, class TWholeKeys>
int32_t CompareInlineCodes(int32_t sortTable, TUnits a, TUnits b, TWholeKeys wholeKeys, bool plain = true) {
  TInlineCodes<TUnits> codesA(sortTable, a), codesB(sortTable, b);
  codesA.Plain = codesB.Plain = plain;
  for (;;) {
    uint8_t x = 0, y = 0;
    const bool hasX = codesA.Next(x);
    const bool hasY = codesB.Next(y);
    if (hasX && hasY) {
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    if (!hasX && !hasY) break;
    // One inline section ended. In the general orders its key goes on with
    // the end-of-text byte, which no inline code starts with; a later byte
    // of a longer code may equal it, and the 97 order goes on with its
    // marks: the whole keys tell.
    const uint8_t other = hasX ? x : y;
    if (sortTable != JetSortTable97 && other > EndOfText) return hasX ? 1 : -1;
    return wholeKeys();
  }
  if (codesA.Plain && codesB.Plain) return 0;
  return wholeKeys();
}

// The keys of the first 255 code units of each text.
int32_t CompareKeyTexts(int32_t sortTable, std::u16string_view a, std::u16string_view b) {
  a = KeyText(a);
  b = KeyText(b);
  return CompareInlineCodes(sortTable, TUtf16Units(a), TUtf16Units(b),
                            [&] { return CompareWholeKeys(sortTable, a, b); });
}

// The part of a UTF-8 text that its key is made of (KeyText), or false when
// the text has more than the code units a key holds.
bool Utf8KeyText(std::string_view& text) {
  if (text.size() > static_cast<size_t>(MaxKeyTextLength)) {
    // Never more UTF-16 code units than UTF-8 bytes: they are counted only
    // for a text of more bytes than that.
    TUtf8Units units(text);
    size_t count = 0;
    for (char16_t c; units.Next(c);)
      if (++count > static_cast<size_t>(MaxKeyTextLength)) return false;
  }
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  text = text.substr(0, n);
  return true;
}

// How many bytes two UTF-8 texts begin with that are the same ASCII code
// units.
size_t SameAsciiStart(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i] && static_cast<uint8_t>(a[i]) < 0x80) ++i;
  return i;
}

// The inline code that the first code unit of a UTF-8 text (not empty;
// decoded as TUtf8Units decodes it) adds to a key: none where it adds none,
// nor for a blank, which a key drops when only blanks follow it.
std::span<const uint8_t> LeadingInlineCode(int32_t sortTable, std::string_view text) {
  struct TAsciiCodes {
    const uint8_t* Code[3][128] = {};
    uint8_t Length[3][128] = {};
    TAsciiCodes() {
      for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
        for (char16_t c = 0; c < 128; ++c) {
          const uint8_t* code = c == u' ' ? nullptr : InlineCodeOf(table, c);
          Code[table][c] = code;
          Length[table][c] = code != nullptr ? static_cast<uint8_t>(CodeLength(code)) : 0;
        }
    }
  };
  static const TAsciiCodes ascii;
  const auto first = static_cast<uint8_t>(text.front());
  if (first < 0x80) return {ascii.Code[sortTable][first], ascii.Length[sortTable][first]};
  char16_t c = 0;
  TUtf8Units units(text);
  units.Next(c);
  const uint8_t* code = InlineCodeOf(sortTable, c);
  if (code == nullptr) return {};
  return {code, static_cast<size_t>(CodeLength(code))};
}

// Whether ASCII code units add nothing to the sections of a key after the
// inline one (KeepsPlain).
bool AsciiKeepsPlain(int32_t sortTable, std::string_view ascii) {
  struct TTables {
    bool Keeps[3][128];
    TTables() {
      for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
        for (char16_t c = 0; c < 128; ++c) {
          const TJetSortKeyEntry* e = JetSortKeyLookup(table, c);
          Keeps[table][c] = e->Kind == skIgnored || KeepsPlain(table != JetSortTable97, *e);
        }
    }
  };
  static const TTables tables;
  const bool* keeps = tables.Keeps[sortTable];
  return std::all_of(ascii.begin(), ascii.end(), [keeps](char c) { return keeps[static_cast<uint8_t>(c)]; });
}

void CheckSortTable(int32_t sortTable) {
  if (sortTable != JetSortTableGeneralLegacy && sortTable != JetSortTableGeneral && sortTable != JetSortTable97)
    throw EJetError("Unsupported sort order");
}

// A code unit the table of the 97 order has no weight for: beyond U+00FF
// and not a character of Windows-1252 (Cyrillic, Greek and Chinese letters,
// surrogates among them).
bool Unweighed97(char16_t c) {
  if (c <= 0xFF) return false;
  if (c < FirstMapped97 || c > LastMapped97) return true;
  return JetSortKeys97Map[c - FirstMapped97] == 0;
}

// Two texts whose keys in the 97 order are equal, by the code units that
// order passes over, in order and case folded; the text that runs out of
// them first sorts first.
int32_t CompareUnweighed97(std::u16string_view a, std::u16string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && !Unweighed97(a[i])) ++i;
    while (j < b.size() && !Unweighed97(b[j])) ++j;
    const bool hasA = i < a.size(), hasB = j < b.size();
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    const char32_t x = FoldCaseChar(a[i++]), y = FoldCaseChar(b[j++]);
    if (x != y) return x < y ? -1 : 1;
  }
}

// Whether a UTF-8 text may hold a code unit beyond U+00FF: any byte above
// 7F (an ill-formed one reads as U+FFFD).
bool MayHoldUnweighed97(std::string_view text) {
  for (const char c : text)
    if (static_cast<uint8_t>(c) > 0x7F) return true;
  return false;
}

}  // namespace

int32_t JetSortTableOf(const TJetSortOrder& sortOrder, TJetEngineType engineType) {
  auto byVersion = [&](int32_t unknown) {
    if (sortOrder.Version == JetSortOrder97.Version) return JetSortTable97;
    if (sortOrder.Version == JetSortOrderGeneralLegacy.Version) return JetSortTableGeneralLegacy;
    if (sortOrder.Version == JetSortOrderGeneral.Version) return JetSortTableGeneral;
    return unknown;
  };
  if (sortOrder.Value == JetSortOrderGeneral.Value) return byVersion(JetSortTableGeneralLegacy);
  if (engineType == jtJet3) return JetSortTable97;
  int32_t table = byVersion(-1);
  if (table < 0) throw EJetError("Unsupported sort order");
  return table;
}

const TJetSortKeyEntry* JetSortKeyLookup(int32_t sortTable, char16_t c) {
  switch (sortTable) {
    case JetSortTableGeneralLegacy: return &JetSortKeysGeneralLegacy[c];
    case JetSortTableGeneral: return &JetSortKeysGeneral[c];
    case JetSortTable97:
      if (c <= 0xFF) return &JetSortKeys97[c];
      if (c >= FirstMapped97 && c <= LastMapped97) return &JetSortKeys97[JetSortKeys97Map[c - FirstMapped97]];
      return nullptr;
    default: throw EJetError("Unsupported sort order");
  }
}

void WriteTextSortKey(int32_t sortTable, std::u16string_view text, bool ascending, TJetByteBuffer& output) {
  text = KeyText(text);
  switch (sortTable) {
    case JetSortTableGeneralLegacy: WriteGeneralKey(JetSortKeysGeneralLegacy, text, ascending, false, output); break;
    case JetSortTableGeneral: WriteGeneralKey(JetSortKeysGeneral, text, ascending, false, output); break;
    case JetSortTable97: Write97Key(text, ascending, output); break;
    default: throw EJetError("Unsupported sort order");
  }
}

bool WriteTextSortKeyInline(int32_t sortTable, std::u16string_view text, bool ascending, TJetByteBuffer& output) {
  text = KeyText(text);
  switch (sortTable) {
    case JetSortTableGeneralLegacy: WriteGeneralKey(JetSortKeysGeneralLegacy, text, ascending, true, output); return true;
    case JetSortTableGeneral: WriteGeneralKey(JetSortKeysGeneral, text, ascending, true, output); return true;
    default: WriteTextSortKey(sortTable, text, ascending, output); return false;
  }
}

void WriteTextSortKeyBound(int32_t sortTable, std::u16string_view text, bool ascending, bool upTo,
                           TJetByteBuffer& output) {
  CheckSortTable(sortTable);
  // A later byte of a longer code may equal a byte that ends an inline
  // section elsewhere: a shorter text's key may go on with it there.
  const int32_t start = output.Position();
  TInlineCodes<TUtf16Units> codes(sortTable, TUtf16Units(KeyText(text)));
  bool whole = true;
  for (uint8_t b; codes.Next(b);) {
    if (MayEndInline(sortTable, b)) {
      whole = false;
      break;
    }
    output.PutByte(b);
  }
  if (upTo && whole) output.PutByte(sortTable == JetSortTable97 ? 0x0F : EndOfText);
  if (!ascending) output.Invert(start, output.Position() - start);
}

std::span<const uint8_t> JetSortKeyInlineCode(int32_t sortTable, char16_t c) {
  const uint8_t* code = InlineCodeOf(sortTable, c);
  if (code == nullptr) return {};
  return {code, static_cast<size_t>(CodeLength(code))};
}

std::u16string_view JetSortKeyText(std::u16string_view text) { return KeyText(text); }

int32_t JetCompareTexts(int32_t sortTable, std::u16string_view a, std::u16string_view b) {
  CheckSortTable(sortTable);
  const std::u16string_view wholeA = a, wholeB = b;
  for (;;) {
    const int32_t c = CompareKeyTexts(sortTable, a, b);
    constexpr size_t keyed = MaxKeyTextLength;
    if (c != 0) return c;
    if (a.size() <= keyed && b.size() <= keyed)
      return sortTable == JetSortTable97 ? CompareUnweighed97(wholeA, wholeB) : 0;
    a.remove_prefix(std::min(a.size(), keyed));
    b.remove_prefix(std::min(b.size(), keyed));
  }
}

// ---------------------------------------------------------------------------
// TJetPlainAsciiOrder

TJetPlainAsciiOrder::TJetPlainAsciiOrder(int32_t sortTable) : sortTable_(sortTable) {
  // The bytes whose entry writes an inline code and nothing else, a code
  // that no byte ending an inline section begins.
  std::span<const uint8_t> codes[128];
  for (char16_t c = 0; c < 128; ++c) {
    const TJetSortKeyEntry* e = JetSortKeyLookup(sortTable, c);
    if (e == nullptr || e->Kind == skIgnored || e->Kind == skUnprintable || e->Kind == skModifier) continue;
    if (!KeepsPlain(sortTable != JetSortTable97, *e) || e->InlineCode[0] == 0) continue;
    if (MayEndInline(sortTable, e->InlineCode[0]) || e->InlineCode[0] <= ExtraPlaceholder) continue;
    codes[c] = {e->InlineCode, static_cast<size_t>(CodeLength(e->InlineCode))};
  }
  // The codes in order, each once.
  using TCode = std::span<const uint8_t>;
  const auto less = [](TCode x, TCode y) { return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()); };
  std::vector<TCode> order;
  for (const TCode& code : codes)
    if (!code.empty()) order.push_back(code);
  std::sort(order.begin(), order.end(), less);
  order.erase(std::unique(order.begin(), order.end(), [](TCode x, TCode y) { return std::ranges::equal(x, y); }),
              order.end());
  // Keys of texts of those bytes compare code by code where no code begins
  // another: a code that begins others sorts just before the first of them,
  // and a code begun by another has it among its shorter starts.
  std::vector<bool> nested(order.size());
  for (size_t j = 0; j < order.size(); ++j) {
    const TCode code = order[j];
    if (j + 1 < order.size() && order[j + 1].size() > code.size() &&
        std::equal(code.begin(), code.end(), order[j + 1].begin()))
      nested[j] = true;
    for (size_t n = 1; n < code.size() && !nested[j]; ++n)
      nested[j] = std::binary_search(order.begin(), order.end(), code.first(n), less);
  }
  // Ranks by code, one rank to the bytes of one code; none to a byte coded
  // as the blank, which would be dropped with the blanks at the end of a
  // text.
  for (size_t c = 0; c < 128; ++c) {
    if (codes[c].empty() || (c != ' ' && std::ranges::equal(codes[c], codes[static_cast<size_t>(' ')]))) continue;
    const size_t j = static_cast<size_t>(std::lower_bound(order.begin(), order.end(), codes[c], less) - order.begin());
    if (!nested[j]) rank_[c] = static_cast<uint8_t>(j + 1);
  }
}

const TJetPlainAsciiOrder& JetPlainAsciiOrder(int32_t sortTable) {
  // Each read when first asked for (a file uses one or two).
  switch (sortTable) {
    case JetSortTableGeneralLegacy: {
      static const TJetPlainAsciiOrder order(JetSortTableGeneralLegacy);
      return order;
    }
    case JetSortTableGeneral: {
      static const TJetPlainAsciiOrder order(JetSortTableGeneral);
      return order;
    }
    case JetSortTable97: {
      static const TJetPlainAsciiOrder order(JetSortTable97);
      return order;
    }
    default: throw EJetError("Unsupported sort order");
  }
}

int32_t JetCompareUtf8TextKeys(int32_t sortTable, std::string_view a, std::string_view b) {
  CheckSortTable(sortTable);
  if (a == b) return 0;
  // Texts that first differ, within a key's code units, in code units whose
  // inline codes differ before either ends: their keys first differ there
  // (texts of different names, words).
  const size_t parting = SameAsciiStart(a, b);
  if (parting < static_cast<size_t>(MaxKeyTextLength) && parting < a.size() && parting < b.size()) {
    const std::span<const uint8_t> x = LeadingInlineCode(sortTable, a.substr(parting));
    const std::span<const uint8_t> y = LeadingInlineCode(sortTable, b.substr(parting));
    for (size_t i = 0, n = std::min(x.size(), y.size()); i < n; ++i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  // The UTF-16 forms, in buffers the thread keeps, where they are needed.
  const auto widened = [](std::string_view x, std::string_view y) {
    thread_local std::u16string textA, textB;
    textA.clear();
    textB.clear();
    AppendUtf8ToUtf16(x, textA);
    AppendUtf8ToUtf16(y, textB);
    return std::pair<std::u16string_view, std::u16string_view>(textA, textB);
  };
  std::string_view keyA = a, keyB = b;
  if (Utf8KeyText(keyA) && Utf8KeyText(keyB)) {
    // The ASCII code units both texts begin with give both keys the same
    // inline codes: the comparison starts after them.
    const size_t same = SameAsciiStart(keyA, keyB);
    const int32_t c = CompareInlineCodes(
        sortTable, TUtf8Units(keyA.substr(same)), TUtf8Units(keyB.substr(same)),
        [&] {
          const auto [textA, textB] = widened(keyA, keyB);
          return CompareWholeKeys(sortTable, textA, textB);
        },
        AsciiKeepsPlain(sortTable, keyA.substr(0, same)));
    if (c != 0 || sortTable != JetSortTable97 || (!MayHoldUnweighed97(a) && !MayHoldUnweighed97(b))) return c;
    const auto [textA, textB] = widened(a, b);
    return CompareUnweighed97(textA, textB);
  }
  // A text longer than a key: compared in UTF-16, a key's length at a time.
  const auto [textA, textB] = widened(a, b);
  return JetCompareTexts(sortTable, textA, textB);
}

int32_t JetCompareUtf8Texts(int32_t sortTable, std::string_view a, std::string_view b) {
  return JetCompareUtf8Texts(JetPlainAsciiOrder(sortTable), a, b);
}

}  // namespace ostrix
