// What a search of an Access table is told by SQLite's terms, and which
// index it walks: the part of the cursor's planning that its walks and the
// cursor share (JetVirtualDataTerms.cpp). The rest of each file's helpers
// stay with their file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/JetIndex.h"
#include "jet/JetTable.h"
#include "provider/JetVirtualData.h"

namespace ostrix::jetsearch {

// What one term tells about the stored values of its column.
struct TermEffect {
  enum TKind { Unusable, NoRow, Exact, Bounds, Starts, NotNull } Kind = Unusable;
  TJetValue Value;                  // Exact
  std::optional<TJetValue> Lower;   // Bounds
  std::optional<TJetValue> Upper;   // Bounds
  std::vector<TBytes> KeyStarts;    // Starts: one of them starts the key's text part (ascending)
};

// What all terms tell about one column: the first exact value, the first
// bound of each side and the first key starts (any of them holds every row
// SQLite keeps), and whether a term keeps no null value (IS NOT NULL).
struct ColumnTerms {
  std::optional<TJetValue> Exact;
  std::optional<TJetValue> Lower;
  std::optional<TJetValue> Upper;
  std::vector<TBytes> KeyStarts;
  bool NotNull = false;

  bool Bounded() const { return Lower || Upper || !KeyStarts.empty(); }
};

// The plan of a search through an index: the index and the ranges of its
// keys the search walks (the walk itself: CreateIndexWalk).
struct IndexPlan {
  TJetIndex* Index = nullptr;
  std::vector<TJetKeyRange> Ranges;  // in key order, apart
};

// How the index order of a column's values compares with SQLite's order of
// the values the cursor hands it.
enum TOrderKind {
  okNone,     // another order (text, binary, ...)
  okExact,    // the same order, and equal keys for equal values only
  okMonotone, // never against SQLite's order, but keys may differ for values SQLite finds equal
  okChecked,  // as okMonotone while no stored value is NaN or a date outside 1899-12-30 .. 9999-12-31
};

std::string_view TextOf(const TVirtualValue& value, std::string& holder);
bool IsText(const TVirtualValue& value);

// The number a term brings to a numeric column. A text that reads as a
// number is compared as that number only when SQLite gives the term's
// expression numeric affinity; otherwise every number sorts below it. Such a
// text (FromText) therefore serves only for = and for lower bounds, which
// hold a superset of the rows either way.
struct TermNumber {
  bool IsInteger = false;
  int64_t Integer = 0;
  double Real = 0;
  bool FromText = false;

  double AsReal() const { return IsInteger ? static_cast<double>(Integer) : Real; }
};

// The number Value brings to a numeric column; false for none.
bool NumberOf(const TVirtualValue& value, TermNumber& n);
// What a comparison with N tells about an integer column's values.
TermEffect IntegerTerm(uint8_t typeCode, uint8_t operation, const TermNumber& n);
// The value an = with N asks of an integer column of the type (IntegerTerm's
// exact value); false where no value of the column's range equals N.
bool EqualInteger(uint8_t typeCode, const TermNumber& n, int64_t& value);

// What Item tells about Column's stored values.
TermEffect EffectOf(const TJetColumn& column, const TVirtualConstraintItem& item, int32_t fileSortTable,
                    int likePatternLimit);

// The plan of the walk of the index an ORDER BY plan names.
IndexPlan OrderedPlan(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, TJetIndex& index);

// The index that narrows the rows best (none when no index narrows them)
// and how many of its leading columns the exact values fix.
struct IndexChoice {
  TJetIndex* Index = nullptr;
  size_t Fixed = 0;
};
IndexChoice PickIndex(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms);
// What PickIndex reads of a column's terms: terms of the same shape on
// every column pick the same index of the same table, whatever their values.
uint8_t ChoiceShape(const TJetColumn& column, const ColumnTerms& t);
// The plan of the walk of the chosen index over the keys the terms allow;
// no index (a scan) when a value cannot be keyed.
IndexPlan PlanOf(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, const IndexChoice& choice);

// The slack around a date a term names: the dates SQLite sees as texts of
// whole milliseconds lie within it.
inline constexpr double kDateSlack = 2.0 / 86400;
// 9999-12-31 23:59:58: later dates may round into a year of five digits.
inline constexpr double kLastOrderedDate = 2958465.99997;

// The keys of a text value fixed by = where the index's key of it is cut
// to its inline part (a row is found however Access wrote the marks of its
// letters, SQLite tests every row found again): those that start with that
// part, into Range. False, Range untouched, where the key is whole (then
// the values' own key is the range).
bool TextPrefixRange(TJetIndexData& data, std::span<const TJetValue* const> values, TJetKeyRange& range);

TOrderKind OrderKindOf(const TJetColumn& column);
// The number a Single, Double or Date/Time key holds (after its start flag);
// NaN for a key too short.
double KeyNumber(std::span<const uint8_t> key, const TJetColumnDescriptor& d);
// Whether the column's index keys hold its integer values whole (Byte,
// Integer, Long Integer, Large Number), and the value a key of such a
// column holds (after its start flag); false for a null key or a key too
// short.
bool KeysHoldIntegers(const TJetColumn& column);
// The bytes of the value in such a key (after its start flag).
size_t IntegerKeyWidth(const TJetColumnDescriptor& d);
bool KeyInteger(std::span<const uint8_t> key, const TJetColumnDescriptor& d, int64_t& value);
// The key of an index of that one column for an integer value of the
// column's range (the bytes CreateEntryKey writes), into Key.
void WriteIntegerKey(const TJetColumnDescriptor& d, int64_t value, TBytes& key);
// Whether a stored Single, Double or Date/Time value sorts in SQLite as its key does.
bool InSQLiteOrder(double value, const TJetColumn& column);
// Whether an index key holds the stored value of the column whole: a
// fixed-size number (Byte, Integer, Long Integer, Large Number, Currency,
// Single, Double), a Date/Time or a Replication ID, not calculated. Its
// rows then hold one value for each key.
bool KeyHoldsValue(const TJetColumn& column);
// The bytes a row stores for the value whose key (of such a column, D, as
// the first of its index) starts Key, as the row holds them (little-endian):
// their count, 0 for a null key, -1 for a key too short or one that holds
// no value of the column (a flag, a chunk's mark that the column's keys do
// not have). Out holds kMostStoredKeyBytes.
inline constexpr size_t kMostStoredKeyBytes = 16;
// The bytes of a key's start that hold such a value whole.
inline constexpr size_t kMostValueKeyBytes = 19;
int32_t StoredBytesOfKey(std::span<const uint8_t> key, const TJetColumnDescriptor& d, uint8_t* out);
// The bytes a row stores for a value of such a column.
inline size_t StoredBytesOfValue(uint8_t code) {
  return code == jdtReplicationID ? 16
         : code == jdtByte        ? 1
         : code == jdtInteger     ? 2
         : code == jdtLongInteger || code == jdtSingle ? 4
                                                       : 8;
}
// The bytes of a key's start that StoredBytesOfKey reads for a value (not
// a null, whose key is its flag alone) of such a column.
inline int32_t KeyBytesOfValue(const TJetColumn& column) {
  return column.TypeCode == jdtReplicationID ? 19 : static_cast<int32_t>(StoredBytesOfValue(column.TypeCode)) + 1;
}

}  // namespace ostrix::jetsearch
