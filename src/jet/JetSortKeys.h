// Text sort keys: the bytes a Short Text value contributes to an index key,
// built from the constant sort-key tables of the Access collations so that
// plain unsigned byte order is the collation's order (without regard to case;
// accents, kana forms and similar marks rank after the base letters).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "jet/JetConsts.h"

namespace ostrix {

class TJetByteBuffer;

// One entry of a sort-key table (40 bytes, the layout of the table files).
struct TJetSortKeyEntry {
  // 0 plain, 1 accented letter, 2 kana, 3 base letter of the 97 order,
  // 4 control or punctuation (its code goes to the key's trailing section),
  // 5 modifier of the previous extra code (amount in CodeModifier), 6 ignored.
  uint8_t Kind;
  uint8_t Reserved1[7];
  uint8_t InlineCode[8];  // zero-ended when shorter than 8
  uint8_t ExtraCode[8];   // zero-ended when shorter than 8
  uint8_t ThirdCode[8];   // unused
  uint8_t CodeModifier;
  uint8_t KanaFlag;       // 0, 2 small kana, 3 normal kana
  uint8_t BaseLetter;     // 1 for a letter with accented forms (97 order)
  uint8_t Reserved2[5];
};
static_assert(sizeof(TJetSortKeyEntry) == 40);

enum TJetSortKeyKind : uint8_t {
  skPlain = 0, skAccented = 1, skKana = 2, skBaseLetter = 3, skUnprintable = 4, skModifier = 5, skIgnored = 6
};

}  // namespace ostrix

// The embedded table files (JetSortKeysData.cpp).
extern "C" {
__attribute__((visibility("hidden"))) extern const ostrix::TJetSortKeyEntry ostrix_jet_sort_keys_general_legacy[65536];
__attribute__((visibility("hidden"))) extern const ostrix::TJetSortKeyEntry ostrix_jet_sort_keys_general[65536];
__attribute__((visibility("hidden"))) extern const ostrix::TJetSortKeyEntry ostrix_jet_sort_keys_97[256];
__attribute__((visibility("hidden"))) extern const uint8_t ostrix_jet_sort_keys_97_map[8145];
}

namespace ostrix {

inline constexpr std::span<const TJetSortKeyEntry, 65536> JetSortKeysGeneralLegacy{ostrix_jet_sort_keys_general_legacy};
inline constexpr std::span<const TJetSortKeyEntry, 65536> JetSortKeysGeneral{ostrix_jet_sort_keys_general};
inline constexpr std::span<const TJetSortKeyEntry, 256> JetSortKeys97{ostrix_jet_sort_keys_97};
inline constexpr std::span<const uint8_t, 8145> JetSortKeys97Map{ostrix_jet_sort_keys_97_map};

// Sort tables: 0 general legacy, 1 general, 2 the 97 order.
inline constexpr int32_t JetSortTableGeneralLegacy = 0;
inline constexpr int32_t JetSortTableGeneral = 1;
inline constexpr int32_t JetSortTable97 = 2;

// The sort table of a text column with the given sort order in a file of the
// given generation. Language 1033 maps by version (an unknown version gives
// 0); another language maps the same way in the later generations and raises
// EJetError "Unsupported sort order" for an unknown version; in a version 3
// file another language always takes the 97 order.
int32_t JetSortTableOf(const TJetSortOrder& sortOrder, TJetEngineType engineType);

// The table entry of code unit C in the sort table, or nullptr when the code
// unit is ignored without a lookup (97 order, outside its range).
const TJetSortKeyEntry* JetSortKeyLookup(int32_t sortTable, char16_t c);

// Appends the sort key of a non-null text (after the column's start flag) to
// Output at its position: only the first 255 code units count, trailing
// spaces are dropped. The keys are those Access stores, including the
// trailing section of controls and punctuation and the modifier amounts of
// combining marks.
void WriteTextSortKey(int32_t sortTable, std::u16string_view text, bool ascending, TJetByteBuffer& output);
// In the general orders, only the inline part of that key up to and
// including its end-of-text byte (inverted for a descending column), and
// true: every key of a text with the same letters starts with it, however
// its later sections were written. In the 97 order the whole key, and false.
bool WriteTextSortKeyInline(int32_t sortTable, std::u16string_view text, bool ascending, TJetByteBuffer& output);

// The leading bytes of the key of a text that bound the keys of a range of
// texts (after the column's start flag; inverted for a descending column):
// the inline codes of the key of Text (its first 255 code units, trailing
// spaces dropped) up to the first byte that may end an inline section
// elsewhere. The key of every text that the collation (JetCompareTexts)
// places at or after Text starts with these bytes or sorts after them (for
// a descending column: before them), however the later sections of the key
// were written. So does the key of every text that starts with code units
// whose inline codes are Text's, in order. With UpTo, where the inline codes
// are whole, they are followed by the largest byte that ends an inline
// section (the end-of-text byte; 0F in the 97 order): the key of every text
// the collation places at or before Text starts with these bytes, or sorts
// before them (after them).
void WriteTextSortKeyBound(int32_t sortTable, std::u16string_view text, bool ascending, bool upTo,
                           TJetByteBuffer& output);
// The bytes a code unit adds to the inline section of a key: its inline
// code; none for a unit that is ignored or, in the general orders, goes to
// the trailing section.
std::span<const uint8_t> JetSortKeyInlineCode(int32_t sortTable, char16_t c);
// The part of a text that its key is made of: its first 255 code units,
// trailing spaces dropped.
std::u16string_view JetSortKeyText(std::u16string_view text);

// Compares two texts as their ascending sort keys compare (unsigned bytes,
// a key that is a prefix of the other first): negative, 0 or positive. So
// two texts are equal exactly where a unique index on a text column of that
// sort table sees a duplicate, except in the 97 order, whose table passes
// over every letter outside Windows-1252: texts whose keys are equal there
// go on to compare by those code units, in order and case folded, so that
// texts in Cyrillic, Greek or Chinese (say) are not all equal. Texts longer
// than the 255 code units a key holds, equal that far, go on to compare the
// rest the same way, so that no two different long texts are equal by
// their first 255 code units alone.
// The keys are compared as they are produced, code unit by code unit, and
// are built in full only where their first sections agree.
int32_t JetCompareTexts(int32_t sortTable, std::u16string_view a, std::u16string_view b);
// The same for two UTF-8 texts (decoded as Utf8ToUtf16 decodes them), read
// in place: only texts longer than a key, or whose keys' later sections
// decide, are converted.
int32_t JetCompareUtf8Texts(int32_t sortTable, std::string_view a, std::string_view b);

// The texts most compared (names, codes, words) are short and of ASCII
// letters, digits and blanks, which a sort table keys plainly: each such
// byte writes one inline code to a key and nothing else (no mark, kana flag
// or trailing code), and bytes of one letter in either case write the same.
// Texts of such bytes compare as the sequences of their codes, which needs
// no key. JetPlainAsciiOrder reads from a sort table which bytes these are
// and the rank of each byte's code among theirs.
class TJetPlainAsciiOrder {
public:
  // The result of Compare where the ranks cannot tell.
  static constexpr int32_t Undecided = 2;

  // The rank of a byte's code among those of the plain bytes (1 the least;
  // bytes of one code share it), 0 for a byte that is not plain: one that a
  // key passes over, writes elsewhere than inline or writes a code that
  // begins another plain byte's code or is begun by one; a byte that shares
  // its code with the blank (which a key drops at the end of a text); a
  // byte from 0x80 on.
  uint8_t Rank(uint8_t byte) const { return rank_[byte]; }
  int32_t SortTable() const { return sortTable_; }

  // Two UTF-8 texts compared as JetCompareUtf8Texts compares them, -1, 0
  // or 1, where both hold at most the 255 code units a key holds and every
  // byte from the first in which they differ is plain, up to the first two
  // of different ranks (which order the texts, whatever follows them) or to
  // the end; else Undecided. The bytes both texts begin with may be any:
  // they add the same to both keys.
  int32_t Compare(std::string_view a, std::string_view b) const;

private:
  friend const TJetPlainAsciiOrder& JetPlainAsciiOrder(int32_t sortTable);
  explicit TJetPlainAsciiOrder(int32_t sortTable);
  // How many bytes, up to N, two texts of at least N bytes begin with
  // alike, read a word at a time where they are long enough.
  static size_t SameStart(const uint8_t* p, const uint8_t* q, size_t n);
  template <class TWord>
  static size_t SameStartByWords(const uint8_t* p, const uint8_t* q, size_t n);
  static bool OnlyBlanks(const uint8_t* p, size_t n);

  int32_t sortTable_;
  uint8_t rank_[256] = {};
};

// The order of plain ASCII texts of a sort table, read from the table once;
// EJetError "Unsupported sort order" for another table.
const TJetPlainAsciiOrder& JetPlainAsciiOrder(int32_t sortTable);
// JetCompareUtf8Texts of texts that TJetPlainAsciiOrder::Compare leaves
// Undecided: by their keys.
int32_t JetCompareUtf8TextKeys(int32_t sortTable, std::string_view a, std::string_view b);
// JetCompareUtf8Texts in the sort table of Order (inline where the texts
// are plain ASCII).
inline int32_t JetCompareUtf8Texts(const TJetPlainAsciiOrder& order, std::string_view a, std::string_view b) {
  const int32_t plain = order.Compare(a, b);
  return plain != TJetPlainAsciiOrder::Undecided ? plain : JetCompareUtf8TextKeys(order.SortTable(), a, b);
}

template <class TWord>
inline size_t TJetPlainAsciiOrder::SameStartByWords(const uint8_t* p, const uint8_t* q, size_t n) {
  constexpr size_t w = sizeof(TWord);
  // The place of the first byte in which two words differ.
  const auto first = [](TWord x, TWord y) {
    const TWord d = x ^ y;
    return static_cast<size_t>((std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d)) /
                               8);
  };
  TWord x, y;
  size_t i = 0;
  for (; i + w <= n; i += w) {
    std::memcpy(&x, p + i, w);
    std::memcpy(&y, q + i, w);
    if (x != y) return i + first(x, y);
  }
  if (i == n) return n;
  // The last word of the N bytes, the bytes before it being alike.
  std::memcpy(&x, p + n - w, w);
  std::memcpy(&y, q + n - w, w);
  return x == y ? n : n - w + first(x, y);
}

inline size_t TJetPlainAsciiOrder::SameStart(const uint8_t* p, const uint8_t* q, size_t n) {
  if (n >= 8) return SameStartByWords<uint64_t>(p, q, n);
  if (n >= 4) return SameStartByWords<uint32_t>(p, q, n);
  size_t i = 0;
  while (i < n && p[i] == q[i]) ++i;
  return i;
}

inline bool TJetPlainAsciiOrder::OnlyBlanks(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// Inlined where the texts of SQL are compared (a collation).
[[gnu::always_inline]] inline int32_t TJetPlainAsciiOrder::Compare(std::string_view a, std::string_view b) const {
  // Code units are never more than bytes: texts of at most 255 bytes key
  // whole.
  if ((a.size() | b.size()) > 255) return Undecided;
  const auto* p = reinterpret_cast<const uint8_t*>(a.data());
  const auto* q = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // The bytes both texts begin with give both keys the same codes whatever
  // they are: ASCII bytes after them end any sequence that they leave open
  // in both texts alike.
  size_t i = SameStart(p, q, n);
  if (i == n && a.size() == b.size()) return 0;  // the same bytes
  // From the first byte that differs on, letters that differ in case only
  // (bytes of one rank) before the bytes that tell.
  for (; i < n; ++i) {
    const uint8_t x = rank_[p[i]], y = rank_[q[i]];
    if (x == y) {
      if (x == 0) return Undecided;
      continue;
    }
    if (x == 0 || y == 0) return Undecided;
    // Two codes, neither of which begins the other, order the keys, but
    // where a blank is followed by blanks alone: it ends its text, whose
    // key ends before the other's code.
    if (p[i] == ' ' && OnlyBlanks(p + i, a.size() - i)) return -1;
    if (q[i] == ' ' && OnlyBlanks(q + i, b.size() - i)) return 1;
    return x < y ? -1 : 1;
  }
  // One text begins the other (but for letters of one rank): the longer
  // goes on with codes where more than blanks follow, and the end of the
  // other's inline section sorts before them.
  const uint8_t* rest = a.size() > n ? p + n : q + n;
  const size_t restSize = (a.size() > b.size() ? a.size() : b.size()) - n;
  bool blanks = true;
  for (size_t k = 0; k < restSize; ++k) {
    if (rank_[rest[k]] == 0) return Undecided;
    blanks &= rest[k] == ' ';
  }
  // The same texts but for letters of one code and blanks at the end: the
  // same keys (the bytes both begin with add the same to every section of
  // them, the plain bytes after those only their codes).
  return blanks ? 0 : a.size() > n ? 1 : -1;
}

}  // namespace ostrix
