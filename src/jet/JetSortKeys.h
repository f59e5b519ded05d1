// Text sort keys: the bytes a Short Text value contributes to an index key,
// built from the constant sort-key tables of the Access collations so that
// plain unsigned byte order is the collation's order (without regard to case;
// accents, kana forms and similar marks rank after the base letters).
#pragma once

#include <cstdint>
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

}  // namespace ostrix
