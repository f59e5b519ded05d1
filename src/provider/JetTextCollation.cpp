#include "provider/JetTextCollation.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/CRFunctions.h"
#include "convert/DateTimeText.h"
#include "jet/JetErrors.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualData.h"

namespace ostrix {

namespace {

struct TTextCollation {
  int32_t SortTable;
  const char* Name;
};

constexpr TTextCollation kCollations[] = {{JetSortTableGeneralLegacy, "AccessGeneralLegacy"},
                                          {JetSortTableGeneral, "AccessGeneral"},
                                          {JetSortTable97, "Access97"}};

const TTextCollation& CollationOf(int32_t sortTable) {
  for (const TTextCollation& c : kCollations)
    if (c.SortTable == sortTable) return c;
  throw EJetError("Unsupported sort order");
}

// Two texts that the order of plain ASCII texts leaves undecided, by their
// keys. A comparison cannot fail but by a lack of memory, which counts as
// equal (no exception crosses SQLite).
[[gnu::noinline]] int CompareTextKeys(int32_t sortTable, std::string_view a, std::string_view b) noexcept {
  try {
    return JetCompareUtf8TextKeys(sortTable, a, b);
  } catch (...) {
    return 0;
  }
}

// SQLite's comparison of two UTF-8 texts in the sort table of an order of
// plain ASCII texts (the user data).
int CompareTexts(void* userData, int lengthA, const void* a, int lengthB, const void* b) noexcept {
  const auto& order = *static_cast<const TJetPlainAsciiOrder*>(userData);
  const std::string_view textA(static_cast<const char*>(a), static_cast<size_t>(std::max(lengthA, 0)));
  const std::string_view textB(static_cast<const char*>(b), static_cast<size_t>(std::max(lengthB, 0)));
  const int32_t plain = order.Compare(textA, textB);
  return plain != TJetPlainAsciiOrder::Undecided ? plain : CompareTextKeys(order.SortTable(), textA, textB);
}

// The key by which a text compares under AccessDate: the date-time's text
// written to buffer, or the text itself.
std::string_view DateTextKey(std::string_view text, char (&buffer)[DateTextKeyLength]) {
  TDateText value;
  if (!ReadDateText(text, value)) return text;
  WriteDateTextKey(value, buffer);
  return std::string_view(buffer, DateTextKeyLength);
}

// Eight places of a text's shape, as words in the order a load of eight
// bytes of the text gives them: the pattern's bytes, a '0' standing for any
// digit, and a mask of the places whose byte stands for itself.
struct TShapeWord {
  uint64_t Pattern = 0;
  uint64_t Separators = 0;
};

constexpr TShapeWord ShapeWord(const char (&pattern)[9]) {
  TShapeWord word;
  for (int i = 0; i < 8; ++i) {
    const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    word.Pattern |= uint64_t{static_cast<unsigned char>(pattern[i])} << shift;
    if (pattern[i] != '0') word.Separators |= uint64_t{0xFF} << shift;
  }
  return word;
}

constexpr TShapeWord kDateShape = ShapeWord("0000-00-");  // places 0 to 7
constexpr TShapeWord kDayShape = ShapeWord("00 00:00");   // places 8 to 15
constexpr TShapeWord kTimeShape = ShapeWord("00:00:00");  // places 11 to 18

// Whether the eight bytes at p follow the shape. XORed with the pattern, a
// digit's byte becomes 0 to 9 (and no other byte does), a separator's 0.
// Adding 0x76 to each byte sets its top bit from 10 up; a byte from 0x8A
// up, whose sum carries into the next one, has its own top bit set: it
// fails whatever its carry does to the next.
bool FollowsShape(const unsigned char* p, const TShapeWord& shape) {
  constexpr uint64_t kTop = 0x8080808080808080u, kPastNine = 0x7676767676767676u;
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const uint64_t x = word ^ shape.Pattern;
  return (((x | (x + kPastNine)) & kTop) | (x & shape.Separators)) == 0;
}

// "yyyy-mm-dd hh:nn:ss" in its places, alone or followed by '.' and digits:
// every text a date column gives. The key of such a text, whether it names a
// date-time or not, starts with those 19 characters.
bool StartsItsKey(std::string_view text) {
  constexpr size_t kShape = 19;  // "0000-00-00 00:00:00"
  const size_t size = text.size();
  if (size < kShape || size == kShape + 1) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Three words, the last two overlapping, test every place at once: SQLite
  // compares the texts of a DISTINCT or GROUP BY over dates many times.
  if (!(FollowsShape(p, kDateShape) & FollowsShape(p + 8, kDayShape) & FollowsShape(p + 11, kTimeShape))) return false;
  if (size == kShape) return true;
  if (p[kShape] != '.') return false;
  for (size_t i = kShape + 1; i < size; ++i)
    if (static_cast<unsigned>(p[i] - '0') > 9u) return false;
  return true;
}

// SQLite's comparison of two texts of a Date/Time column's comparisons.
int CompareDateTexts(void* /*userData*/, int lengthA, const void* a, int lengthB, const void* b) noexcept {
  return JetCompareDateTexts(
      std::string_view(static_cast<const char*>(a), lengthA > 0 ? static_cast<size_t>(lengthA) : 0),
      std::string_view(static_cast<const char*>(b), lengthB > 0 ? static_cast<size_t>(lengthB) : 0));
}

// Eight bytes of a text as a word.
uint64_t LoadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Such a word whose first byte is its most significant: words compare as
// their bytes do.
uint64_t InTextOrder(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The top bit of every byte of the word that is a lower-case ASCII letter
// ('a' to 'z'). Seven bits of a byte plus at most 0x1F carry into no other
// byte: the sums set a byte's top bit from 'a' on and from past 'z' on.
uint64_t LowerCaseLetters(uint64_t word) {
  constexpr uint64_t kTop = 0x8080808080808080u, kLow = 0x7F7F7F7F7F7F7F7Fu;
  constexpr uint64_t kFromA = 0x1F1F1F1F1F1F1F1Fu;  // 0x80 - 'a'
  constexpr uint64_t kPastZ = 0x0505050505050505u;  // 0x80 - ('z' + 1)
  const uint64_t low = word & kLow;
  return (low + kFromA) & ~(low + kPastZ) & ~word & kTop;
}

// The key by which a text compares under AccessGuid: a GUID's text as the
// column takes it (TryTextToGuid), its digits in upper case, written to
// buffer; any other text itself.
std::string_view GuidTextKey(std::string_view text, char (&buffer)[38]) {
  TGUID guid;
  if (!TryTextToGuid(text, guid)) return text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::string_view(buffer, 38);
}

// CompareGuidKeys from byte At on, where the texts are the same before
// it, without a lower-case letter there.
[[gnu::noinline]] int CompareGuidKeysFrom(std::string_view textA, std::string_view textB, size_t at) {
  const size_t common = std::min(textA.size(), textB.size());
  const auto isLower = [](char c) { return static_cast<unsigned char>(c - 'a') < 26; };
  bool lowerSeen = false;
  size_t i = at;
  while (i < common && textA[i] == textB[i]) lowerSeen |= isLower(textA[i++]);
  if (!lowerSeen) {
    if (i == common) return textA.size() == textB.size() ? 0 : textA.size() < textB.size() ? -1 : 1;
    if (!isLower(textA[i]) && !isLower(textB[i]))
      return static_cast<unsigned char>(textA[i]) < static_cast<unsigned char>(textB[i]) ? -1 : 1;
  }
  char bufferA[38], bufferB[38];
  const int c = GuidTextKey(textA, bufferA).compare(GuidTextKey(textB, bufferB));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// -1, 0 or 1: two texts under AccessGuid. A text compares as its key,
// which differs from it only in lower-case letters: where none stands
// before the first byte that differs, nor is that byte, the texts compare
// as their bytes. The column's values have none (SQLite sorts and groups
// them without their keys being made): a value's text of 38 bytes is
// compared eight bytes at a time, the rest (and a word with a lower-case
// letter) by CompareGuidKeysFrom.
inline int CompareGuidKeys(std::string_view textA, std::string_view textB) {
  const size_t common = std::min(textA.size(), textB.size());
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const uint64_t x = LoadWord(textA.data() + i), y = LoadWord(textB.data() + i);
    if ((LowerCaseLetters(x) | LowerCaseLetters(y)) != 0) break;
    if (x != y) return InTextOrder(x) < InTextOrder(y) ? -1 : 1;
  }
  return CompareGuidKeysFrom(textA, textB, i);
}

// SQLite's comparison of two texts of a Replication ID column's comparisons.
int CompareGuidTexts(void* /*userData*/, int lengthA, const void* a, int lengthB, const void* b) noexcept {
  return CompareGuidKeys(
      std::string_view(static_cast<const char*>(a), lengthA > 0 ? static_cast<size_t>(lengthA) : 0),
      std::string_view(static_cast<const char*>(b), lengthB > 0 ? static_cast<size_t>(lengthB) : 0));
}

}  // namespace

int JetCompareGuidTexts(std::string_view textA, std::string_view textB) { return CompareGuidKeys(textA, textB); }

int JetCompareDateTexts(std::string_view textA, std::string_view textB) {
  if (textA == textB) return 0;
  // Two texts of date columns that differ before their fractions compare
  // as those characters, without reading them.
  if (StartsItsKey(textA) && StartsItsKey(textB)) {
    const int c = std::memcmp(textA.data(), textB.data(), 19);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  char bufferA[DateTextKeyLength], bufferB[DateTextKeyLength];
  const std::string_view keyA = DateTextKey(textA, bufferA), keyB = DateTextKey(textB, bufferB);
  const int c = keyA.compare(keyB);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool JetReadDigits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

const char* JetTextCollationName(int32_t sortTable) { return CollationOf(sortTable).Name; }

std::string JetColumnCollation(const TJetColumn& column) {
  if (column.TypeCode == jdtDateTime || column.TypeCode == jdtDateTimeExtended) return JetDateCollationName;
  if (column.TypeCode == jdtReplicationID) return JetGuidCollationName;
  if (!TJetDataType::IsTextual(column.TypeCode)) return std::string();
  return JetTextCollationName(column.SortTable);
}

int RegisterJetTextCollation(sqlite3* db, int32_t sortTable, bool asAlias) {
  const TTextCollation& c = CollationOf(sortTable);
  return sqlite3_create_collation_v2(db, asAlias ? JetFileCollationAlias : c.Name, SQLITE_UTF8,
                                     const_cast<TJetPlainAsciiOrder*>(&JetPlainAsciiOrder(sortTable)), CompareTexts,
                                     nullptr);
}

int RegisterJetDateCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, JetDateCollationName, SQLITE_UTF8, nullptr, CompareDateTexts, nullptr);
}

int RegisterJetGuidCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, JetGuidCollationName, SQLITE_UTF8, nullptr, CompareGuidTexts, nullptr);
}

bool JetCollationIsColumns(const TJetColumn& column, std::string_view name, int32_t fileSortTable) {
  const std::string own = JetColumnCollation(column);
  if (own.empty()) return false;
  if (SameTextAscii(own, name)) return true;
  return TJetDataType::IsTextual(column.TypeCode) && column.SortTable == fileSortTable &&
         SameTextAscii(name, JetFileCollationAlias);
}

// ---------------------------------------------------------------------------
// TJetTextRangeTest

namespace {

// A text's key after its inline codes when nothing follows them but the
// end of the text: the end-of-text byte, then the final 00 (ascending);
// inverted, with the inverted 00 a descending key adds, then 00.
constexpr uint8_t kBareAscending[] = {0x01, 0x00};
constexpr uint8_t kBareDescending[] = {0xFE, 0xFF, 0x00};

TBytes BareKey(const TBytes& inlineCodes, bool ascending) {
  TBytes key = inlineCodes;
  if (ascending)
    key.insert(key.end(), std::begin(kBareAscending), std::end(kBareAscending));
  else
    key.insert(key.end(), std::begin(kBareDescending), std::end(kBareDescending));
  return key;
}

}  // namespace

bool TJetTextRangeTest::IsBareAt(std::span<const uint8_t> key, size_t at) const {
  const uint8_t* bare = ascending_ ? kBareAscending : kBareDescending;
  const size_t size = ascending_ ? std::size(kBareAscending) : std::size(kBareDescending);
  return key.size() >= at + size && std::equal(bare, bare + size, key.begin() + static_cast<std::ptrdiff_t>(at));
}

TJetTextRangeTest::TJetTextRangeTest(int32_t sortTable, uint8_t operation, std::string text)
    : sortTable_(sortTable), operation_(operation), text_(std::move(text)) {
  if (operation < vcoGreater || operation > vcoLessOrEqual) throw EJetError("Unsupported search operation");
}

bool TJetTextRangeTest::Matches(std::string_view value) const {
  const int32_t c = JetCompareUtf8Texts(sortTable_, value, text_);
  switch (operation_) {
    case vcoGreater: return c > 0;
    case vcoGreaterOrEqual: return c >= 0;
    case vcoLess: return c < 0;
    default: return c <= 0;
  }
}

void TJetTextRangeTest::UseKeys(bool ascending) {
  keys_ = false;
  // In the 97 order the marks follow the inline codes without a byte that
  // ends them.
  if (sortTable_ != JetSortTableGeneralLegacy && sortTable_ != JetSortTableGeneral) return;
  const std::u16string text = Utf8ToUtf16(text_);
  TJetByteBuffer bound(64, false), upTo(64, false);
  WriteKeyStartFlag(ascending, bound);
  WriteTextSortKeyBound(sortTable_, text, ascending, false, bound);
  // With UpTo the bound gains the end-of-text byte where its inline codes
  // are whole.
  WriteTextSortKeyBound(sortTable_, text, ascending, true, upTo);
  bound_.assign(bound.Data(), bound.Data() + bound.Position());
  whole_ = upTo.Position() > bound.Position() - 1;
  // Whether the text's key has nothing after its inline codes but the end
  // of the text: no marks, kana or punctuation.
  TJetByteBuffer key(64, false);
  WriteKeyStartFlag(ascending, key);
  WriteTextSortKey(sortTable_, text, ascending, key);
  const TBytes bare = BareKey(bound_, ascending);
  const bool bareKey = whole_ && static_cast<size_t>(key.Position()) == bare.size() &&
                       std::equal(bare.begin(), bare.end(), key.Data());
  // A text longer than a key goes on to compare its code units past the
  // key's (JetCompareTexts): a value of the key's letters alone is below it
  // only where those units sort after an empty text. Blanks and units the
  // order passes over do not: such a value equals the text.
  constexpr size_t kKeyUnits = 255;  // the code units a key holds
  if (!bareKey)
    bareValue_ = Below;
  else if (text.size() <= kKeyUnits)
    bareValue_ = Equal;
  else
    bareValue_ = JetCompareTexts(sortTable_, std::u16string_view(), std::u16string_view(text).substr(kKeyUnits)) < 0
                     ? Below
                     : Unknown;
  ascending_ = ascending;
  endOfText_ = ascending ? 0x01 : 0xFE;
  keys_ = true;
}

TJetTextRangeTest::TVerdict TJetTextRangeTest::KeyVerdict(std::span<const uint8_t> key) const {
  if (!keys_) return Undecided;
  // The start flag of a text: any other (a null) passes no comparison.
  if (key.empty() || key[0] != bound_[0]) return Fails;
  const bool passesAbove = operation_ == vcoGreater || operation_ == vcoGreaterOrEqual;
  const size_t n = bound_.size();
  const int c = std::memcmp(key.data(), bound_.data(), std::min(key.size(), n));
  if (c == 0 && key.size() >= n) {
    // Inline codes that go on past all of the text's: a value after it.
    if (whole_ && key.size() > n && key[n] != endOfText_) return passesAbove ? Passes : Fails;
    // The text's letters and nothing after them: the value is the least
    // text with these letters, equal to the text when that has nothing
    // after them either, else before it.
    if (whole_ && IsBareAt(key, n)) {
      if (bareValue_ == Below) return passesAbove ? Fails : Passes;
      if (bareValue_ == Unknown) return Undecided;
      return operation_ == vcoGreaterOrEqual || operation_ == vcoLessOrEqual ? Passes : Fails;
    }
    return Undecided;
  }
  // The first byte that differs lies within the key's inline codes or is
  // its end-of-text byte (the bound holds no byte that may end them).
  if (c == 0) return Undecided;
  const bool valueAbove = (c > 0) == ascending_;
  return valueAbove == passesAbove ? Passes : Fails;
}

}  // namespace ostrix
