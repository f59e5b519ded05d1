// The search planning of the cursor of an Access table: what each of
// SQLite's terms tells about a column's stored values, which index a search
// walks and over which ranges of its keys, and which walks give SQLite's
// order.
//
// A search turns each term into what it tells about the column's stored
// values: an exact key value, a lower or upper bound (inclusive, in the
// column's value order), the starts of its text's key (LIKE), that the
// value is not null, that no row can pass, or nothing usable. The test for
// "usable" is always the same: every row that SQLite's own comparison of
// the column's value (as the cursor answers it) with the term's value (or
// LIKE) keeps must lie inside the narrowed set. SQLite then tests every
// term again, but for a text range with a literal that the cursor tests
// itself on every row it returns (TJetVirtualData::ChecksTerm), from the
// index key where that decides.
//
// Then it picks the index whose leading columns the exact values fix the
// furthest (a bound on the next column counts half a column) and walks its
// entries from the smallest key such a row can have to the largest, in one
// range of keys or, for key starts, in one range each (and for a Yes/No
// column fixed to No, in the ranges of No's key and of the null key). Without such an
// index it visits every row in page order.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "base/CRTimeStamp.h"
#include "convert/DateTimeText.h"
#include "jet/JetDataPage.h"
#include "jet/JetErrors.h"
#include "jet/JetIndexPage.h"
#include "jet/JetRowBatch.h"
#include "jet/JetSortKeys.h"
#include "jet/JetUsageMap.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/LargeBuffers.h"
#include "platform/Unicode.h"
#include "provider/JetFunctionsSQLite.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualData.h"
#include "provider/JetVirtualDataSearch.h"

namespace ostrix {

namespace jetsearch {

// ---------------------------------------------------------------------------
// Terms


TermEffect Unusable() { return TermEffect{}; }

TermEffect NoRow() {
  TermEffect e;
  e.Kind = TermEffect::NoRow;
  return e;
}

TermEffect Exact(TJetValue value) {
  TermEffect e;
  e.Kind = TermEffect::Exact;
  e.Value = std::move(value);
  return e;
}

TermEffect Bounds(std::optional<TJetValue> lower, std::optional<TJetValue> upper) {
  TermEffect e;
  e.Kind = TermEffect::Bounds;
  e.Lower = std::move(lower);
  e.Upper = std::move(upper);
  return e;
}

TermEffect Starts(std::vector<TBytes> starts) {
  TermEffect e;
  e.Kind = TermEffect::Starts;
  e.KeyStarts = std::move(starts);
  return e;
}

TermEffect NotNull() {
  TermEffect e;
  e.Kind = TermEffect::NotNull;
  return e;
}

bool IsLowerOperation(uint8_t operation) {
  return operation == vcoGreater || operation == vcoGreaterOrEqual;
}

bool IsUpperOperation(uint8_t operation) { return operation == vcoLess || operation == vcoLessOrEqual; }

std::string_view TextOf(const TVirtualValue& value, std::string& holder) {
  if (value.ValueType == vvkWideText) {
    holder = Utf16ToUtf8(value.WideStrValue);
    return holder;
  }
  return value.StrValue();
}

bool IsText(const TVirtualValue& value) {
  return value.ValueType == vvkText || value.ValueType == vvkAnsiText || value.ValueType == vvkWideText;
}


bool NumberOf(const TVirtualValue& value, TermNumber& n) {
  switch (value.ValueType) {
    case vvkInteger:
      n.IsInteger = true;
      n.Integer = value.IntValue;
      return true;
    case vvkFloat:
      n.Real = value.FloatValue;
      return !std::isnan(n.Real);
    case vvkText:
    case vvkAnsiText:
    case vvkWideText: {
      std::string holder;
      n.FromText = true;
      return SQLiteTextToNumber(TextOf(value, holder), n.IsInteger, n.Integer, n.Real) &&
             (n.IsInteger || !std::isnan(n.Real));
    }
    default:
      return false;
  }
}

namespace {

// 2^63 as a double: reals at or beyond it (either sign) lie outside every
// integer column.
constexpr double kIntegerLimit = 9223372036854775808.0;

// The values an integer column of the type holds.
void IntegerBounds(uint8_t typeCode, int64_t& min, int64_t& max) {
  switch (typeCode) {
    case jdtByte: min = 0, max = 255; break;
    case jdtInteger: min = INT16_MIN, max = INT16_MAX; break;
    case jdtLongInteger: min = INT32_MIN, max = INT32_MAX; break;
    default: min = INT64_MIN, max = INT64_MAX; break;
  }
}

}  // namespace

bool EqualInteger(uint8_t typeCode, const TermNumber& n, int64_t& value) {
  if (n.IsInteger) {
    value = n.Integer;
  } else {
    if (n.Real != std::floor(n.Real) || n.Real >= kIntegerLimit || n.Real < -kIntegerLimit) return false;
    value = static_cast<int64_t>(n.Real);
  }
  int64_t min, max;
  IntegerBounds(typeCode, min, max);
  return value >= min && value <= max;
}

// Integer columns: SQLite sees the stored integer.
TermEffect IntegerTerm(uint8_t typeCode, uint8_t operation, const TermNumber& n) {
  int64_t min, max;
  IntegerBounds(typeCode, min, max);
  const auto value = [typeCode](int64_t v) {
    switch (typeCode) {
      case jdtByte: return TJetValue(jdtByte, Variant(static_cast<uint8_t>(v)));
      case jdtInteger: return TJetValue(jdtInteger, Variant(static_cast<int16_t>(v)));
      case jdtLongInteger: return TJetValue(jdtLongInteger, Variant(static_cast<int32_t>(v)));
      default: return TJetValue(jdtLargeNumber, Variant(v));
    }
  };
  if (operation == vcoEqual) {
    int64_t v;
    return EqualInteger(typeCode, n, v) ? Exact(value(v)) : NoRow();
  }
  if (IsLowerOperation(operation)) {
    // The smallest integer that can pass (> taken as >= where that is simpler).
    int64_t v;
    if (n.IsInteger) {
      v = n.Integer;
    } else {
      const double c = std::ceil(n.Real);
      if (c >= kIntegerLimit) return NoRow();
      if (c < -kIntegerLimit) return Unusable();
      v = static_cast<int64_t>(c);
    }
    if (v > max) return NoRow();
    if (v <= min) return Unusable();
    return Bounds(value(v), std::nullopt);
  }
  if (IsUpperOperation(operation)) {
    if (n.FromText) return Unusable();
    int64_t v;
    if (n.IsInteger) {
      v = n.Integer;
    } else {
      const double f = std::floor(n.Real);
      if (f < -kIntegerLimit) return NoRow();
      if (f >= kIntegerLimit) return Unusable();
      v = static_cast<int64_t>(f);
    }
    if (v < min) return NoRow();
    if (v >= max) return Unusable();
    return Bounds(std::nullopt, value(v));
  }
  return Unusable();
}

// Single and Double columns: SQLite sees the stored number as a double. A
// Single value s passes "x op r" exactly when it passes "s op (float) r" or
// lies between them, where no float lies; zero is found with either sign.
TermEffect FloatTerm(uint8_t typeCode, uint8_t operation, const TermNumber& n) {
  // An integer beyond 2^53 may not be a double exactly: left to SQLite.
  if (n.IsInteger && (n.Integer > (int64_t{1} << 53) || n.Integer < -(int64_t{1} << 53))) return Unusable();
  const double x = n.AsReal();
  const bool single = typeCode == jdtSingle;
  if (single && std::isfinite(x) && std::fabs(x) > FLT_MAX) return Unusable();
  const auto value = [single](double v) {
    return single ? TJetValue(jdtSingle, Variant(static_cast<float>(v))) : TJetValue(jdtDouble, Variant(v));
  };
  if (operation == vcoEqual) {
    if (single && static_cast<double>(static_cast<float>(x)) != x) return NoRow();
    if (x == 0) return Bounds(value(-0.0), value(0.0));
    return Exact(value(x));
  }
  // -0.0 and 0.0 are one value with two keys: a bound at zero takes both.
  if (IsLowerOperation(operation)) return Bounds(value(x == 0 ? -0.0 : x), std::nullopt);
  if (IsUpperOperation(operation) && !n.FromText) return Bounds(std::nullopt, value(x == 0 ? 0.0 : x));
  return Unusable();
}

// Currency columns: SQLite sees amount / 10000 as a double. The bounds keep
// one unit of slack on each side against the rounding of that division.
TermEffect CurrencyTerm(uint8_t operation, const TermNumber& n) {
  const double units = n.AsReal() * 10000.0;
  if (!(std::fabs(units) < 1e15)) return Unusable();
  const auto value = [](double v) {
    return TJetValue(jdtCurrency, Variant(Currency::FromRaw(static_cast<int64_t>(v))));
  };
  const double low = std::floor(units) - 1, high = std::ceil(units) + 1;
  if (operation == vcoEqual) return Bounds(value(low), value(high));
  if (IsLowerOperation(operation)) return Bounds(value(low), std::nullopt);
  if (IsUpperOperation(operation) && !n.FromText) return Bounds(std::nullopt, value(high));
  return Unusable();
}

// The bounds of a Date/Time term: low for a lower bound, high for an upper
// one. A bound past the last date a column holds is left open: no date-time
// is keyed beyond it.
TermEffect DateBounds(uint8_t operation, double low, double high) {
  const auto value = [](double d) { return TJetValue(jdtDateTime, Variant::FromDateTime(d)); };
  std::optional<TJetValue> upper;
  if (high <= MaxDateTime) upper = value(high);
  if (operation == vcoEqual) return Bounds(value(low), std::move(upper));
  if (IsLowerOperation(operation)) return Bounds(value(low), std::nullopt);
  if (IsUpperOperation(operation)) return upper ? Bounds(std::nullopt, std::move(upper)) : Unusable();
  return Unusable();
}

// Date/Time columns under BINARY: SQLite sees the text "yyyy-mm-dd hh:nn:ss"
// and compares it with a text as text; a number sorts below every text. A text t whose
// first 10 (or 19) characters are such a date (date and time) bounds the
// dates whose text passes: a text at or above t has a first part at or above
// t's, so its date is not earlier; one at or below t has a first part not
// above t's. Two seconds of slack cover the milliseconds the text leaves out.
// Only dates from 1899-12-31 on are used, where the stored number grows with
// the date.
TermEffect DateBinaryTerm(uint8_t operation, const TVirtualValue& v) {
  if (!IsText(v)) return Unusable();
  std::string holder;
  const std::string_view text = TextOf(v, holder);
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!JetReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !JetReadDigits(text, 5, 2, month) || !JetReadDigits(text, 8, 2, day))
    return Unusable();
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return Unusable();
  double span = 1;  // the part of t that is read: a day, or a second
  if (text.size() >= 19 && text[10] == ' ' && text[13] == ':' && text[16] == ':' && JetReadDigits(text, 11, 2, hour) &&
      JetReadDigits(text, 14, 2, minute) && JetReadDigits(text, 17, 2, second)) {
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return Unusable();
    date += time;
    span = 1.0 / 86400;
  }
  if (date < 1) return Unusable();
  return DateBounds(operation, date - kDateSlack, date + span + kDateSlack);
}

// Yes/No columns: SQLite sees 1 or 0, never NULL.
TermEffect YesNoTerm(uint8_t operation, const TermNumber& n) {
  if (operation != vcoEqual) return Unusable();
  const double x = n.AsReal();
  if (x == 1) return Exact(TJetValue(jdtYesNo, Variant(true)));
  if (x == 0) return Exact(TJetValue(jdtYesNo, Variant(false)));
  return NoRow();
}

// The date-time a term's text names under AccessDate (the collation of
// Date/Time and Date/Time Extended columns); false when the term compares
// otherwise or its text names none (such a text narrows nothing: it compares
// as itself, byte by byte).
bool DateTermText(const TVirtualConstraintItem& item, TDateText& date) {
  if (!SameTextAscii(item.CollationName, JetDateCollationName) || !IsText(item.Value)) return false;
  std::string holder;
  return ReadDateText(TextOf(item.Value, holder), date);
}

// Date/Time columns under their own collation: a text that names a
// date-time compares as it, so the dates that pass lie within the slack
// around it.
TermEffect DateTerm(const TVirtualConstraintItem& item) {
  const uint8_t operation = item.Operation;
  if (item.Collation == vclBinary) return DateBinaryTerm(operation, item.Value);
  TDateText text;
  if (!DateTermText(item, text)) return Unusable();
  const double date = DateTextToDateTime(text);
  if (date < 1) return Unusable();
  return DateBounds(operation, date - kDateSlack, date + kDateSlack);
}

// Date/Time Extended columns under their own collation: SQLite sees every
// stored digit, so a text that names a date-time fixes the value to its
// 100 nanoseconds, and the keys run in the order of the date-times.
TermEffect ExtendedDateTerm(const TVirtualConstraintItem& item) {
  TDateText text;
  if (!DateTermText(item, text)) return Unusable();
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(text.Year);
  ts.Month = static_cast<uint16_t>(text.Month);
  ts.Day = static_cast<uint16_t>(text.Day);
  ts.Hour = static_cast<uint16_t>(text.Hour);
  ts.Minute = static_cast<uint16_t>(text.Minute);
  ts.Second = static_cast<uint16_t>(text.Second);
  ts.Fractions = static_cast<uint32_t>(text.Ticks / 10);
  TJetValue value(jdtDateTimeExtended, VarSQLTimeStampCreate(ts));
  value.ExtendedTicks = static_cast<uint8_t>(text.Ticks % 10);
  if (item.Operation == vcoEqual) return Exact(std::move(value));
  if (IsLowerOperation(item.Operation)) return Bounds(std::move(value), std::nullopt);
  if (IsUpperOperation(item.Operation)) return Bounds(std::nullopt, std::move(value));
  return Unusable();
}

// Text columns: SQLite compares a text term as text, byte for byte
// (BINARY) or under the column's collation, which compares as the column's
// index keys do. Under either, texts SQLite finds equal have equal index
// keys (whatever else the keys fold together), so = serves. Under the
// collation a bound serves too, as a bound on the letters part of the keys
// (MakeKeys): the keys Access stored may place the marks after the letters
// otherwise than the collation orders them, never the letters. BINARY
// orders texts otherwise than the keys. A number term may be compared as a
// number when its expression has numeric affinity, so it does not serve.
TermEffect TextTerm(const TJetColumn& column, const TVirtualConstraintItem& item, int32_t fileSortTable) {
  const uint8_t operation = item.Operation;
  const TVirtualValue& v = item.Value;
  if (!IsText(v)) return Unusable();
  const bool binary = item.Collation == vclBinary;
  if (!binary && !JetCollationIsColumns(column, item.CollationName, fileSortTable)) return Unusable();
  std::string holder;
  const std::string_view text = TextOf(v, holder);
  TJetValue value(column.TypeCode, Variant(std::string(text)));
  if (operation == vcoEqual) return Exact(std::move(value));
  if (binary) return Unusable();
  if (IsLowerOperation(operation)) return Bounds(std::move(value), std::nullopt);
  if (!IsUpperOperation(operation)) return Unusable();
  // A value SQLite did not know when it planned and no parameter gave may
  // bring numeric affinity to the comparison (the text of a Date/Time or
  // Replication ID column, say): SQLite then compares each stored text that
  // reads as a number as that number, which lies below every text. Such a
  // text is made of blanks, signs, digits, a point and an exponent, and its
  // key sorts before the key of "A" in every order: the walk goes that far
  // at least. A lower bound keeps every row such a comparison keeps (it
  // keeps no text that reads as a number: a number is below the value's
  // text), and so does = (it keeps fewer of the texts equal to the value,
  // never others). A value that itself reads as a number could come with
  // numeric affinity only from a column of a number type that holds it as a
  // text, which neither SQLite's own tables (they store such a text as its
  // number) nor this engine's hold.
  static constexpr std::string_view belowLetters = "A";
  if (!item.ColumnAffinity && JetCompareUtf8Texts(column.SortTable, text, belowLetters) < 0)
    value = TJetValue(column.TypeCode, Variant(std::string(belowLetters)));
  return Bounds(std::nullopt, std::move(value));
}

// LIKE on a text column: the key of every text a pattern finds starts with
// one of the key starts of its literal start (JetLikeKeyStarts). A pattern
// longer than SQLite's limit is left to SQLite, which refuses it on the
// first row.
TermEffect LikeTerm(const TJetColumn& column, const TVirtualConstraintItem& item, int patternLimit) {
  const TVirtualValue& v = item.Value;
  if (!IsText(v)) return Unusable();
  std::string holder;
  const std::string_view pattern = TextOf(v, holder);
  if (pattern.size() > static_cast<size_t>(std::max(patternLimit, 0))) return Unusable();
  std::vector<TBytes> starts = JetLikeKeyStarts(column.SortTable, Utf8ToUtf16(pattern));
  if (starts.empty()) return Unusable();
  return Starts(std::move(starts));
}

bool IsTextColumn(const TJetColumn& column) {
  return column.TypeCode == jdtShortText || column.TypeCode == jdtLongText;
}

// The term's collation matters only where SQLite compares two texts: on
// text, Date/Time and Date/Time Extended columns.
TermEffect EffectOf(const TJetColumn& column, const TVirtualConstraintItem& item, int32_t fileSortTable,
                    int likePatternLimit) {
  const uint8_t operation = item.Operation;
  if (column.IsCalculated) return Unusable();
  if (operation == vcoIsNull || operation == vcoIsNotNull) {
    if (column.IsBoolean()) return Unusable();
    if (operation == vcoIsNotNull) return NotNull();
    return Exact(TJetValue(column.TypeCode, Variant::Null()));
  }
  if (operation == vcoLike) {
    if (item.Value.ValueType == vvkNull) return NoRow();  // LIKE NULL is never true
    return IsTextColumn(column) ? LikeTerm(column, item, likePatternLimit) : Unusable();
  }
  if (operation < vcoEqual || operation > vcoLessOrEqual) return Unusable();  // <>
  // A comparison with NULL is never true.
  if (item.Value.ValueType == vvkNull) return NoRow();
  TermNumber n;
  switch (column.TypeCode) {
    case jdtByte:
    case jdtInteger:
    case jdtLongInteger:
    case jdtLargeNumber:
      return NumberOf(item.Value, n) ? IntegerTerm(column.TypeCode, operation, n) : Unusable();
    case jdtSingle:
    case jdtDouble:
      return NumberOf(item.Value, n) ? FloatTerm(column.TypeCode, operation, n) : Unusable();
    case jdtCurrency:
      return NumberOf(item.Value, n) ? CurrencyTerm(operation, n) : Unusable();
    case jdtYesNo:
      return NumberOf(item.Value, n) ? YesNoTerm(operation, n) : Unusable();
    case jdtDateTime:
      return DateTerm(item);
    case jdtDateTimeExtended:
      return ExtendedDateTerm(item);
    case jdtShortText:
    case jdtLongText:
      return TextTerm(column, item, fileSortTable);
    default:
      return Unusable();
  }
}


// ---------------------------------------------------------------------------
// Index choice


// The value below (Max false) or above (true) every key value of a column.
const TJetValue* KeyBound(bool max) {
  static const TJetValue lowest(jvtMinValue, Variant::Null());
  static const TJetValue highest(jvtMaxValue, Variant::Null());
  return max ? &highest : &lowest;
}

// Lead followed by the start of the key of a value of the column that is
// not null: its start flag and, for a text bound, the letters part of the
// bound's key (WriteTextSortKeyBound; UpTo for an upper bound of the
// values).
TBytes KeyStart(const TBytes& lead, const TJetColumnDescriptor& d, const std::optional<TJetValue>& text,
                bool upTo) {
  TJetByteBuffer bytes(16, false);
  WriteKeyStartFlag(d.IsAscending(), bytes);
  if (text)
    WriteTextSortKeyBound(d.Column->SortTable, TJetColumn::ValueToWideString(*text), d.IsAscending(), upTo, bytes);
  TBytes key = lead;
  key.insert(key.end(), bytes.Data(), bytes.Data() + bytes.Position());
  return key;
}

bool StartsWith(const TBytes& key, const TBytes& start) {
  return key.size() >= start.size() && std::equal(start.begin(), start.end(), key.begin());
}

// The smallest bound above every key that starts with Key (Key ends with a
// byte below FF: the start flag or a key byte after it).
TBytes AfterKeysStartingWith(TBytes key) {
  while (!key.empty() && key.back() == 0xFF) key.pop_back();
  if (!key.empty()) ++key.back();
  return key;
}

bool TextPrefixRange(TJetIndexData& data, std::span<const TJetValue* const> values, TJetKeyRange& range) {
  bool partial = false;
  TBytes prefix = data.CreateInlineKeyPrefix(values, partial);
  if (!partial) return false;
  // The keys that start with the prefix lie between it and the prefix
  // followed by FF FF, which no text key continues with.
  range.High = prefix;
  range.High.push_back(0xFF);
  range.High.push_back(0xFF);
  range.Low = std::move(prefix);
  return true;
}

// The keys between which every row with these column values lies: the fixed
// leading columns, the bounds of the next one, the rest open.
void MakeKeysOf(TJetIndexData& data, const TJetVirtualData& source, const std::vector<ColumnTerms>& terms,
                size_t fixed, IndexPlan& walk) {
  // A text column's bounds and key starts, and a column whose only term
  // keeps no null, bound the start of its keys (KeyStart) rather than a
  // whole key.
  bool keyStarts = false;
  // Whether the low key holds a text value (only such a key's inline prefix
  // may stop short of the whole key), and whether the exact values fix every
  // column (the high key is the low one).
  bool textValue = false;
  const bool whole = fixed >= data.Columns.size();
  // An integer fixing the index's one column (a lookup): its key is written
  // straight.
  if (whole && data.Columns.size() == 1 && KeysHoldIntegers(*data.Columns[0].Column)) {
    const TJetColumnDescriptor& d = data.Columns[0];
    const std::optional<TJetValue>& exact = terms[static_cast<size_t>(source.FieldOf(d.Column))].Exact;
    if (exact && !exact->IsNull() && exact->DataType == d.Column->TypeCode) {
      TBytes key;
      WriteIntegerKey(d, exact->AsInt64(), key);
      walk.Ranges.clear();
      walk.Ranges.push_back({key, std::move(key)});
      return;
    }
  }
  // The values of the low and the high key, in the index's column order.
  std::vector<const TJetValue*> low(data.Columns.size()), high(data.Columns.size());
  for (size_t i = 0; i < data.Columns.size(); ++i) {
    const TJetColumnDescriptor& d = data.Columns[i];
    const ColumnTerms& t = terms[static_cast<size_t>(source.FieldOf(d.Column))];
    if (i < fixed) {
      low[i] = high[i] = &*t.Exact;
      if (IsTextColumn(*d.Column) && !t.Exact->IsNull()) textValue = true;
      continue;
    }
    if (i == fixed) keyStarts = t.Bounded() ? IsTextColumn(*d.Column) : t.NotNull && !d.Column->IsBoolean();
    if (i == fixed && !keyStarts) {
      // A descending column's keys run against its values.
      const std::optional<TJetValue>& keyLow = d.IsAscending() ? t.Lower : t.Upper;
      const std::optional<TJetValue>& keyHigh = d.IsAscending() ? t.Upper : t.Lower;
      low[i] = keyLow ? &*keyLow : KeyBound(false);
      high[i] = keyHigh ? &*keyHigh : KeyBound(true);
      if (IsTextColumn(*d.Column) && keyLow && !keyLow->IsNull()) textValue = true;
    } else {
      low[i] = KeyBound(false);
      high[i] = KeyBound(true);
    }
  }
  // A text value fixed by = is found by the inline part of its key.
  TJetKeyRange prefixRange;
  if (textValue && TextPrefixRange(data, low, prefixRange)) {
    walk.Ranges = {std::move(prefixRange)};
    return;
  }
  if (!keyStarts) {
    TBytes lowKey = data.CreateEntryKey(low);
    TBytes highKey = whole ? lowKey : data.CreateEntryKey(high);
    walk.Ranges.clear();
    walk.Ranges.push_back({std::move(lowKey), std::move(highKey)});
    return;
  }
  // The keys of the fixed columns, then those that start at or after the
  // low start and those that start at or before the high one. Without a
  // bound on a side, the start flag of a value bounds it: nulls lie outside.
  const TJetColumnDescriptor& d = data.Columns[fixed];
  const ColumnTerms& t = terms[static_cast<size_t>(source.FieldOf(d.Column))];
  const TBytes lead = data.CreateLeadingKey(low, fixed);
  if (t.KeyStarts.empty()) {
    const bool up = d.IsAscending();
    walk.Ranges = {{KeyStart(lead, d, up ? t.Lower : t.Upper, !up),
                    AfterKeysStartingWith(KeyStart(lead, d, up ? t.Upper : t.Lower, up))}};
    return;
  }
  // The keys that start with one of the starts: a range each, in key order,
  // a start that continues another one left out.
  std::vector<TBytes> starts;
  for (const TBytes& text : t.KeyStarts) {
    TBytes key = KeyStart(lead, d, std::nullopt, false);
    const size_t at = key.size();
    key.insert(key.end(), text.begin(), text.end());
    if (!d.IsAscending())
      for (size_t i = at; i < key.size(); ++i) key[i] = static_cast<uint8_t>(~key[i]);
    starts.push_back(std::move(key));
  }
  // GCC 12 at -O3 takes the inlined memcmp of two keys for one of a
  // negative length (a false -Wstringop-overread).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  std::sort(starts.begin(), starts.end());
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  walk.Ranges.clear();
  for (TBytes& start : starts) {
    if (!walk.Ranges.empty() && StartsWith(start, walk.Ranges.back().Low)) continue;
    TBytes end = AfterKeysStartingWith(start);
    walk.Ranges.push_back({std::move(start), std::move(end)});
  }
}

// Whether an exact value fixes a Yes/No column to No, which an earlier
// version of this engine keyed as null where the row was given NULL.
bool FixesNo(const TJetColumn& column, const ColumnTerms& t) {
  return column.IsBoolean() && t.Exact && !t.Exact->IsNull() && !column.ValueToBoolean(*t.Exact);
}

// MakeKeysOf, where a fixed Yes/No column that is No also takes the keys of
// its null: the ranges of each choice of No or null, in key order.
void MakeKeys(TJetIndexData& data, const TJetVirtualData& source, const std::vector<ColumnTerms>& terms,
              size_t fixed, IndexPlan& plan) {
  std::vector<size_t> fields;
  for (size_t i = 0; i < fixed && i < data.Columns.size(); ++i) {
    const size_t field = static_cast<size_t>(source.FieldOf(data.Columns[i].Column));
    if (FixesNo(*data.Columns[i].Column, terms[field])) fields.push_back(field);
  }
  MakeKeysOf(data, source, terms, fixed, plan);
  if (fields.empty()) return;
  std::vector<ColumnTerms> nulls = terms;
  for (size_t choice = 1; choice < (size_t{1} << fields.size()); ++choice) {
    for (size_t k = 0; k < fields.size(); ++k)
      nulls[fields[k]].Exact = (choice >> k & 1) != 0 ? TJetValue(jdtYesNo, Variant::Null()) : *terms[fields[k]].Exact;
    IndexPlan more;
    MakeKeysOf(data, source, nulls, fixed, more);
    plan.Ranges.insert(plan.Ranges.end(), std::make_move_iterator(more.Ranges.begin()),
                       std::make_move_iterator(more.Ranges.end()));
  }
  // The choices differ in a leading column: their ranges lie apart.
  std::sort(plan.Ranges.begin(), plan.Ranges.end(),
            [](const TJetKeyRange& a, const TJetKeyRange& b) { return a.Low < b.Low; });
}

// How many leading columns of the index the exact values fix, and whether
// the next one is bounded.
size_t FixedColumns(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, const TJetIndexData& data,
                    bool& bounded) {
  const size_t count = data.Columns.size();
  size_t fixed = 0;
  bounded = false;
  for (; fixed < count; ++fixed) {
    const int32_t field = source.FieldOf(data.Columns[fixed].Column);
    if (field < 0) break;
    const ColumnTerms& t = terms[static_cast<size_t>(field)];
    // An index that leaves out nulls cannot find them, nor a No keyed as
    // null.
    if (t.Exact && !((t.Exact->IsNull() || FixesNo(*data.Columns[fixed].Column, t)) && data.IgnoresNulls())) continue;
    bounded = !t.Exact && t.Bounded();
    break;
  }
  return fixed;
}

// The walk of the index an ORDER BY plan names: narrowed by the terms as far
// as they fix or bound its leading columns, else over all its entries.
IndexPlan OrderedPlan(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, TJetIndex& index) {
  IndexPlan plan;
  plan.Index = &index;
  TJetIndexData& data = *index.IndexData;
  bool bounded = false;
  try {
    MakeKeys(data, source, terms, FixedColumns(source, terms, data, bounded), plan);
  } catch (const EJetError&) {
    MakeKeys(data, source, std::vector<ColumnTerms>(terms.size()), 0, plan);
  }
  return plan;
}

// ---------------------------------------------------------------------------
// Order


TOrderKind OrderKindOf(const TJetColumn& column) {
  if (column.IsCalculated) return okNone;
  switch (column.TypeCode) {
    case jdtByte:
    case jdtInteger:
    case jdtLongInteger:
    case jdtLargeNumber:
      return okExact;
    case jdtCurrency:  // SQLite sees amount / 10000 as a double
    // SQLite hands over an ORDER BY of a text column only under the
    // column's declared collation, which compares as the index keys do; an
    // index written elsewhere may hold other keys for texts that compare
    // equal.
    case jdtShortText:
      // Texts that the 97 order passes over compare on where their keys are
      // equal (JetCompareTexts): the keys give their order only where every
      // text is read in Windows-1252, which that order weighs whole.
      if (column.SortTable == JetSortTable97 && column.Format.TextEncoding() != 1252) return okNone;
      return okMonotone;
    case jdtSingle:
    case jdtDouble:  // SQLite sees NaN as NULL
    case jdtDateTime:  // SQLite sees the text of the date
      return okChecked;
    // The key holds a GUID's 16 bytes in the order its text names them
    // (Data1, Data2 and Data3 big-endian), and SQLite sees that text with
    // upper-case digits, whose order under the column's collation is that
    // of its bytes: the order of the key.
    case jdtReplicationID:
      return okExact;
    // Yes/No: an index may hold the null key under rows that store No
    // (written so by an earlier version of this engine), which sorts apart
    // from No's key.
    default:
      return okNone;
  }
}

// Does a walk of the index, forwards or backwards (Reversed), give Order?
bool WalkGivesOrder(const TJetVirtualData& source, const TJetIndexData& data, const std::vector<TVirtualOrderTerm>& order,
                    bool& reversed) {
  if (data.IgnoresNulls() || order.empty() || order.size() > data.Columns.size()) return false;
  for (size_t k = 0; k < order.size(); ++k) {
    const TJetColumnDescriptor& d = data.Columns[k];
    if (source.FieldOf(d.Column) != order[k].FieldIndex) return false;
    const TOrderKind kind = OrderKindOf(*d.Column);
    if (kind == okNone || (kind != okExact && order.size() != 1)) return false;
    const bool backwards = order[k].Descending == d.IsAscending();
    if (k == 0)
      reversed = backwards;
    else if (backwards != reversed)
      return false;
  }
  return true;
}

// The number a Single, Double or Date/Time key holds (after its start flag);
// NaN for a key too short.
double KeyNumber(std::span<const uint8_t> key, const TJetColumnDescriptor& d) {
  const bool single = d.Column->TypeCode == jdtSingle;
  if (key.size() < (single ? 5u : 9u)) return std::nan("");
  // The bytes in big-endian order, all inverted in a descending key.
  uint64_t bits;
  uint64_t sign;
  if (single) {
    uint32_t narrow;
    std::memcpy(&narrow, key.data() + 1, 4);
    bits = __builtin_bswap32(narrow);
    sign = uint64_t{1} << 31;
    if (!d.IsAscending()) bits ^= 0xFFFFFFFFu;
  } else {
    std::memcpy(&bits, key.data() + 1, 8);
    bits = __builtin_bswap64(bits);
    sign = uint64_t{1} << 63;
    if (!d.IsAscending()) bits = ~bits;
  }
  // A positive number was stored with its sign bit set, a negative one inverted.
  if ((bits & sign) != 0)
    bits &= ~sign;
  else
    bits ^= sign | (sign - 1);
  if (single) {
    const auto narrow = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &narrow, 4);
    return f;
  }
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

bool KeysHoldIntegers(const TJetColumn& column) {
  if (column.IsCalculated) return false;
  switch (column.TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: return true;
    default: return false;
  }
}

// The value bytes of an integer column's key.
size_t IntegerKeyWidth(const TJetColumnDescriptor& d) {
  switch (d.Column->TypeCode) {
    case jdtByte: return 1;
    case jdtInteger: return 2;
    case jdtLongInteger: return 4;
    default: return 8;
  }
}

bool KeyInteger(std::span<const uint8_t> key, const TJetColumnDescriptor& d, int64_t& value) {
  const size_t width = IntegerKeyWidth(d);
  const bool ascending = d.IsAscending();
  if (key.size() < width + 1 || key[0] != (ascending ? JetKeyStartAscending : JetKeyStartDescending)) return false;
  // The value bytes big-endian, all inverted in a descending key; a signed
  // type's first byte has its top bit flipped.
  uint64_t bits = 0;
  for (size_t i = 1; i <= width; ++i) bits = bits << 8 | static_cast<uint8_t>(ascending ? key[i] : ~key[i]);
  if (width == 1) {
    value = static_cast<int64_t>(bits);
    return true;
  }
  const uint64_t sign = uint64_t{1} << (width * 8 - 1);
  bits ^= sign;
  // Sign-extended from the type's width.
  value = static_cast<int64_t>((bits ^ sign) - sign);
  return true;
}

void WriteIntegerKey(const TJetColumnDescriptor& d, int64_t value, TBytes& key) {
  const size_t width = IntegerKeyWidth(d);
  const bool ascending = d.IsAscending();
  auto bits = static_cast<uint64_t>(value);
  if (width > 1) bits ^= uint64_t{1} << (width * 8 - 1);
  key.resize(width + 1);
  key[0] = ascending ? JetKeyStartAscending : JetKeyStartDescending;
  for (size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<uint8_t>(bits >> (8 * (width - 1 - i)));
    key[i + 1] = ascending ? byte : static_cast<uint8_t>(~byte);
  }
}

bool InSQLiteOrder(double value, const TJetColumn& column) {
  if (std::isnan(value)) return false;
  return column.TypeCode != jdtDateTime || (value >= 0 && value <= kLastOrderedDate);
}

namespace {

// StoredBytesOfKey of a Replication ID key: its 16 bytes lie in two chunks
// of 8 after the start flag, a byte between them (WriteBinaryKey), all
// inverted in a descending key, the fields big-endian (the row holds them
// little-endian).
int32_t StoredGuidOfKey(std::span<const uint8_t> key, bool ascending, uint8_t* out) {
  constexpr size_t kChunk = 8;
  const uint8_t flip = ascending ? 0 : 0xFF;
  // Two chunks: the first followed by 09, the last by its count, 8 (both
  // inverted in a descending key but the 09).
  if (key.size() < 2 * kChunk + 3 || key[1 + kChunk] != 0x09 || key[2 + 2 * kChunk] != (0x08 ^ flip)) return -1;
  for (size_t i = 0; i < kChunk; ++i) {
    out[i] = static_cast<uint8_t>(key[1 + i] ^ flip);
    out[kChunk + i] = static_cast<uint8_t>(key[2 + kChunk + i] ^ flip);
  }
  TJetColumn::SwapGuidFields(out);
  return 2 * kChunk;
}

}  // namespace

bool KeyHoldsValue(const TJetColumn& column) {
  if (column.IsCalculated) return false;
  switch (column.TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: case jdtSingle:
    case jdtDouble: case jdtDateTime: case jdtReplicationID:
      return true;
    default:
      return false;
  }
}

int32_t StoredBytesOfKey(std::span<const uint8_t> key, const TJetColumnDescriptor& d, uint8_t* out) {
  const bool ascending = d.IsAscending();
  // A null's flag, or a value's start flag; any other byte is no key.
  if (key.empty()) return -1;
  if (key[0] != (ascending ? JetKeyStartAscending : JetKeyStartDescending))
    return key[0] == (ascending ? 0x00 : 0xFF) ? 0 : -1;
  const uint8_t code = d.Column->TypeCode;
  if (code == jdtReplicationID) return StoredGuidOfKey(key, ascending, out);
  const size_t size = StoredBytesOfValue(code);
  if (key.size() < size + 1) return -1;
  // The key holds the bytes big-endian, all inverted in a descending key
  // (WriteTypeKey): an integer with its sign bit flipped, a Single, Double
  // or Date/Time with its sign bit set when it is positive and all inverted
  // when it is negative.
  uint8_t v[8];
  for (size_t i = 0; i < size; ++i) v[i] = ascending ? key[1 + i] : static_cast<uint8_t>(~key[1 + i]);
  if (code == jdtSingle || code == jdtDouble || code == jdtDateTime) {
    if ((v[0] & 0x80) != 0)
      v[0] &= 0x7F;
    else
      for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
  } else if (code != jdtByte) {
    v[0] ^= 0x80;
  }
  for (size_t i = 0; i < size; ++i) out[i] = v[size - 1 - i];
  return static_cast<int32_t>(size);
}

IndexChoice PickIndex(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms) {
  IndexChoice best;
  if (!source.SearchesByIndex()) return best;
  int bestScore = 0;
  bool bestSingleRow = false;
  for (const auto& index : source.Table->Indexes) {
    if (!TJetVirtualData::IndexServesSearches(*index)) continue;
    TJetIndexData& data = *index->IndexData;
    const size_t count = data.Columns.size();
    bool bounded = false;
    const size_t fixed = FixedColumns(source, terms, data, bounded);
    const int score = static_cast<int>(fixed) * 2 + (bounded ? 1 : 0);
    const bool singleRow = fixed == count && data.IsUnique();
    const bool better = score > bestScore || (score == bestScore && score > 0 &&
                                              ((singleRow && !bestSingleRow) ||
                                               (singleRow == bestSingleRow && count < best.Index->IndexData->Columns.size())));
    if (!better) continue;
    best.Index = index.get();
    best.Fixed = fixed;
    bestScore = score;
    bestSingleRow = singleRow;
  }
  return best;
}

uint8_t ChoiceShape(const TJetColumn& column, const ColumnTerms& t) {
  uint8_t shape = 0;
  if (t.Exact) {
    shape |= 1;
    if (t.Exact->IsNull()) shape |= 2;
    if (FixesNo(column, t)) shape |= 4;
  }
  if (t.Bounded()) shape |= 8;
  return shape;
}

IndexPlan PlanOf(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, const IndexChoice& choice) {
  IndexPlan plan;
  if (choice.Index == nullptr) return plan;
  plan.Index = choice.Index;
  try {
    MakeKeys(*choice.Index->IndexData, source, terms, choice.Fixed, plan);
  } catch (const EJetError&) {
    // A value the index cannot key (a text column of a sort order the engine
    // does not know, say): the pages are scanned instead.
    return IndexPlan{};
  }
  return plan;
}

}  // namespace jetsearch

using namespace jetsearch;

bool TJetVirtualData::FindOrderIndex(TVirtualConstraint& constraint, const std::vector<TVirtualOrderTerm>& order) {
  if (Table == nullptr || !LinkMessage.empty() || !SearchesByIndex()) return false;
  // The fields whose terms may narrow the search.
  std::vector<bool> narrowed(columns_.size());
  for (const TVirtualConstraintItem& item : constraint.Items)
    if (item.InUse() && item.FieldIndex >= 0 && static_cast<size_t>(item.FieldIndex) < columns_.size() &&
        ((item.Operation >= vcoEqual && item.Operation <= vcoLessOrEqual) || item.Operation == vcoIsNull ||
         item.Operation == vcoLike))
      narrowed[static_cast<size_t>(item.FieldIndex)] = true;
  for (size_t i = 0; i < Table->Indexes.size(); ++i) {
    if (!IndexServesSearches(*Table->Indexes[i])) continue;
    const TJetIndexData& data = *Table->Indexes[i]->IndexData;
    bool reversed = false;
    if (!WalkGivesOrder(*this, data, order, reversed)) continue;
    // Distinct rows of the ordered columns are distinct rows of the index's
    // columns only where the ordered columns make the whole key.
    if (order.size() != data.Columns.size()) constraint.OrderDistinct = false;
    // A term on the leading column of another index narrows better: SQLite
    // sorts what that search finds.
    for (const auto& other : Table->Indexes) {
      if (other->IndexData->Columns.empty()) continue;
      const int32_t field = FieldOf(other->IndexData->Columns[0].Column);
      if (field >= 0 && field != order[0].FieldIndex && narrowed[static_cast<size_t>(field)]) return false;
    }
    constraint.OrderIndex = static_cast<int32_t>(i);
    constraint.OrderReversed = reversed;
    return true;
  }
  return false;
}

bool TJetVirtualData::HasOrderIndex(const TJetTable& table, const TJetColumn& column) {
  if (OrderKindOf(column) == okNone) return false;
  for (const auto& index : table.Indexes) {
    const TJetIndexData& data = *index->IndexData;
    if (!data.IgnoresNulls() && !data.Columns.empty() && data.Columns[0].Column == &column &&
        IndexServesSearches(*index))
      return true;
  }
  return false;
}

bool TJetVirtualData::IsLikeFilterable(int32_t fieldIndex, const TVirtualValue* pattern) {
  if (!SearchesByIndex() || fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= columns_.size()) return false;
  const TJetColumn& column = *columns_[static_cast<size_t>(fieldIndex)];
  if (column.IsCalculated || !IsTextColumn(column)) return false;
  if (pattern != nullptr) {
    if (!IsText(*pattern)) return false;
    std::string holder;
    if (JetLikeKeyStarts(column.SortTable, Utf8ToUtf16(TextOf(*pattern, holder))).empty()) return false;
  }
  for (const auto& index : Table->Indexes)
    for (const TJetColumnDescriptor& d : index->IndexData->Columns)
      if (d.Column == &column && IndexServesSearches(*index)) return true;
  return false;
}

bool TJetVirtualData::TakesInAtOnce(int32_t fieldIndex) {
  return fieldIndex >= 0 && static_cast<size_t>(fieldIndex) < columns_.size() &&
         IsTextColumn(*columns_[static_cast<size_t>(fieldIndex)]);
}

bool TJetVirtualData::IsNumberColumn(const TJetColumn& column) {
  switch (column.TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: case jdtSingle:
    case jdtDouble: case jdtDecimal:
      return true;
    default:
      return false;
  }
}

bool TJetVirtualData::PlainField(int32_t fieldIndex) const {
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= columns_.size() || FieldDescs.size() != columns_.size())
    return false;
  const TJetColumn& column = *columns_[static_cast<size_t>(fieldIndex)];
  const auto declared = FieldDescs[static_cast<size_t>(fieldIndex)].DataType;
  if (column.IsCalculated) return false;
  switch (column.TypeCode) {
    case jdtYesNo: case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency:
    case jdtSingle: case jdtDouble: case jdtDateTime: case jdtShortText: case jdtReplicationID:
      return declared == column.DataType->Desc.DataType;
    case jdtDecimal:
      // SQLite gets its nearest double, decoded from the stored magnitude
      // (the field is BCD or FMTBCD by its digits).
      return declared == dtBCD || declared == dtFmtBCD;
    default:
      return false;
  }
}

bool TJetVirtualData::ChecksLike(const TVirtualValue& pattern) const {
  // The connection's own LIKE, whose answer the cursor's matcher gives.
  if (Connection == nullptr || !Connection->LikeIsOwn() || !IsText(pattern)) return false;
  std::string holder;
  const std::string_view text = TextOf(pattern, holder);
  // Within SQLite's limit (a longer pattern fails in LIKE) and read as
  // SQLite reads it (no replacement character, which may stand for broken
  // bytes the text was decoded from).
  TSQLite3API& api = *Connection->API;
  const int limit = api.sqlite3_limit(api.Handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  TJetLikePattern compiled;
  return text.size() <= static_cast<size_t>(std::max(limit, 0)) &&
         text.find("\xEF\xBF\xBD") == std::string_view::npos && compiled.Compile(text, TJetLikePattern::NoEscape);
}

}  // namespace ostrix
