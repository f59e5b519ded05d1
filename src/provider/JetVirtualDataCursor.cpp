// The cursor of an Access table: which rows a search visits, and reading
// them.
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

namespace ostrix {

namespace {

// ---------------------------------------------------------------------------
// Terms

// What one term tells about the stored values of its column.
struct TermEffect {
  enum TKind { Unusable, NoRow, Exact, Bounds, Starts, NotNull } Kind = Unusable;
  TJetValue Value;                  // Exact
  std::optional<TJetValue> Lower;   // Bounds
  std::optional<TJetValue> Upper;   // Bounds
  std::vector<TBytes> KeyStarts;    // Starts: one of them starts the key's text part (ascending)
};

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

// U+FFFD in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool IsText(const TVirtualValue& value) {
  return value.ValueType == vvkText || value.ValueType == vvkAnsiText || value.ValueType == vvkWideText;
}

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

// Integer columns: SQLite sees the stored integer.
TermEffect IntegerTerm(uint8_t typeCode, uint8_t operation, const TermNumber& n) {
  int64_t min, max;
  switch (typeCode) {
    case jdtByte: min = 0, max = 255; break;
    case jdtInteger: min = INT16_MIN, max = INT16_MAX; break;
    case jdtLongInteger: min = INT32_MIN, max = INT32_MAX; break;
    default: min = INT64_MIN, max = INT64_MAX; break;
  }
  const auto value = [typeCode](int64_t v) {
    switch (typeCode) {
      case jdtByte: return TJetValue(jdtByte, Variant(static_cast<uint8_t>(v)));
      case jdtInteger: return TJetValue(jdtInteger, Variant(static_cast<int16_t>(v)));
      case jdtLongInteger: return TJetValue(jdtLongInteger, Variant(static_cast<int32_t>(v)));
      default: return TJetValue(jdtLargeNumber, Variant(v));
    }
  };
  // 2^63 as a double: reals at or beyond it (either sign) lie outside every
  // integer column.
  constexpr double kLimit = 9223372036854775808.0;
  if (operation == vcoEqual) {
    int64_t v;
    if (n.IsInteger) {
      v = n.Integer;
    } else {
      if (n.Real != std::floor(n.Real) || n.Real >= kLimit || n.Real < -kLimit) return NoRow();
      v = static_cast<int64_t>(n.Real);
    }
    if (v < min || v > max) return NoRow();
    return Exact(value(v));
  }
  if (IsLowerOperation(operation)) {
    // The smallest integer that can pass (> taken as >= where that is simpler).
    int64_t v;
    if (n.IsInteger) {
      v = n.Integer;
    } else {
      const double c = std::ceil(n.Real);
      if (c >= kLimit) return NoRow();
      if (c < -kLimit) return Unusable();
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
      if (f < -kLimit) return NoRow();
      if (f >= kLimit) return Unusable();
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

// The slack around a date a term names: the dates SQLite sees as texts of
// whole milliseconds lie within it.
constexpr double kDateSlack = 2.0 / 86400;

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
  if (operation == vcoEqual) {
    // U+FFFD may be what SQL reads for a stored unit that is no character,
    // whose code the entry's key holds in its place: the rows are those
    // whose keys start with the text's before it, and SQLite tests them.
    const size_t replaced = text.find(kReplacementCharacter);
    if (replaced != std::string_view::npos) {
      TJetByteBuffer start(16, false);
      WriteTextSortKeyBound(column.SortTable, Utf8ToUtf16(text.substr(0, replaced)), true, false, start);
      return Starts({TBytes(start.Data(), start.Data() + start.Position())});
    }
  }
  TJetValue value(column.TypeCode, Variant(std::string(text)));
  if (operation == vcoEqual) return Exact(std::move(value));
  if (binary) return Unusable();
  if (IsLowerOperation(operation)) return Bounds(std::move(value), std::nullopt);
  if (IsUpperOperation(operation)) return Bounds(std::nullopt, std::move(value));
  return Unusable();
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

// ---------------------------------------------------------------------------
// Index choice

struct IndexWalk {
  TJetIndex* Index = nullptr;
  std::vector<TJetKeyRange> Ranges;  // in key order, apart
};

TJetValue KeyBound(bool max) { return TJetValue(max ? jvtMaxValue : jvtMinValue, Variant::Null()); }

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

// The range of the keys that go on from Part (after a text column's start
// flag) with a surrogate's code, a byte from B0 to B8 as the column's keys
// hold it. A text that holds a surrogate that is no half of a pair is keyed
// with that code, while SQL reads U+FFFD in its place, which the collation
// passes over: its key lies apart from the keys of the text SQL reads, in
// the range after the codes of the units before it. Its row is read and
// compared (or tested by SQLite).
TJetKeyRange SurrogateKeyRange(const TBytes& part, bool ascending) {
  TJetKeyRange range{part, part};
  range.Low.push_back(ascending ? JetSurrogateCodeFirstByte : static_cast<uint8_t>(~JetSurrogateCodeLastByte));
  range.High.push_back(static_cast<uint8_t>((ascending ? JetSurrogateCodeLastByte : ~JetSurrogateCodeFirstByte) + 1));
  return range;
}

// Ranges sorted by their low keys, those that meet joined: in key order,
// apart.
void JoinRanges(std::vector<TJetKeyRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const TJetKeyRange& a, const TJetKeyRange& b) { return a.Low < b.Low; });
  std::vector<TJetKeyRange> apart;
  for (TJetKeyRange& range : ranges) {
    if (!apart.empty() && range.Low <= apart.back().High) {
      apart.back().High = std::max(apart.back().High, range.High);
      continue;
    }
    apart.push_back(std::move(range));
  }
  ranges = std::move(apart);
}

bool KeysSurrogates(const TJetColumn& column) {
  return IsTextColumn(column) &&
         (column.SortTable == JetSortTableGeneral || column.SortTable == JetSortTableGeneralLegacy);
}

// Adds to Ranges (then in key order, apart) the ranges of the keys of texts
// that agree with a text bound up to a surrogate that is no half of a pair
// (SurrogateKeyRange): after each leading part of the bound's inline codes.
void AddSurrogateKeyRanges(const TBytes& lead, const TJetColumnDescriptor& d, const std::optional<TJetValue>& bound,
                           std::vector<TJetKeyRange>& ranges) {
  if (!bound || !KeysSurrogates(*d.Column)) return;
  const bool ascending = d.IsAscending();
  const uint8_t flip = ascending ? 0x00 : 0xFF;
  TBytes part = KeyStart(lead, d, std::nullopt, false);
  ranges.push_back(SurrogateKeyRange(part, ascending));
  const std::u16string text = TJetColumn::ValueToWideString(*bound);
  for (const char16_t c : JetSortKeyText(text)) {
    const std::span<const uint8_t> code = JetSortKeyInlineCode(d.Column->SortTable, c);
    if (code.empty()) continue;
    for (const uint8_t b : code) part.push_back(b ^ flip);
    ranges.push_back(SurrogateKeyRange(part, ascending));
  }
  JoinRanges(ranges);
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

// The keys between which every row with these column values lies: the fixed
// leading columns, the bounds of the next one, the rest open.
void MakeKeysOf(TJetIndexData& data, const TJetVirtualData& source, const std::vector<ColumnTerms>& terms,
                size_t fixed, IndexWalk& walk) {
  // A text column's bounds and key starts, and a column whose only term
  // keeps no null, bound the start of its keys (KeyStart) rather than a
  // whole key.
  bool keyStarts = false;
  TJetColumnSet low, high;
  low.Reserve(static_cast<int32_t>(data.Columns.size()));
  high.Reserve(static_cast<int32_t>(data.Columns.size()));
  for (size_t i = 0; i < data.Columns.size(); ++i) {
    const TJetColumnDescriptor& d = data.Columns[i];
    const ColumnTerms& t = terms[static_cast<size_t>(source.FieldOf(d.Column))];
    if (i < fixed) {
      low.AddValue(d.Column->Name, *t.Exact);
      high.AddValue(d.Column->Name, *t.Exact);
      continue;
    }
    if (i == fixed) keyStarts = t.Bounded() ? IsTextColumn(*d.Column) : t.NotNull && !d.Column->IsBoolean();
    if (i == fixed && !keyStarts) {
      // A descending column's keys run against its values.
      const std::optional<TJetValue>& keyLow = d.IsAscending() ? t.Lower : t.Upper;
      const std::optional<TJetValue>& keyHigh = d.IsAscending() ? t.Upper : t.Lower;
      low.AddValue(d.Column->Name, keyLow ? *keyLow : KeyBound(false));
      high.AddValue(d.Column->Name, keyHigh ? *keyHigh : KeyBound(true));
    } else {
      low.AddValue(d.Column->Name, KeyBound(false));
      high.AddValue(d.Column->Name, KeyBound(true));
    }
  }
  // A text value fixed by = is found by the inline part of its key, so that
  // a row is found however its key was written (Access places the marks of
  // some letters otherwise); SQLite tests every row found again. The keys
  // that start with the prefix lie between it and the prefix followed by
  // FF FF, which no text key continues with.
  bool partial = false;
  TBytes prefix = data.CreateInlineKeyPrefix(&low, partial);
  if (partial) {
    TBytes end = prefix;
    end.push_back(0xFF);
    end.push_back(0xFF);
    // A stored text that ends in a surrogate that is no half of a pair:
    // its key goes on from the text's inline codes, in place of their
    // end-of-text byte, with the surrogate's code.
    const auto text = std::find_if(data.Columns.begin(), data.Columns.end(), [&](const TJetColumnDescriptor& c) {
      const TJetValue* value = low.FindValue(c.Column->Name);
      return IsTextColumn(*c.Column) && value != nullptr && !value->IsNull() && value->DataType != jvtMinValue &&
             value->DataType != jvtMaxValue;
    });
    TBytes codes(prefix.begin(), prefix.end() - 1);
    walk.Ranges = {{std::move(prefix), std::move(end)}};
    if (text != data.Columns.end() && KeysSurrogates(*text->Column)) {
      walk.Ranges.push_back(SurrogateKeyRange(codes, text->IsAscending()));
      JoinRanges(walk.Ranges);
    }
    return;
  }
  if (!keyStarts) {
    walk.Ranges = {{data.CreateEntryKey(&low), data.CreateEntryKey(&high)}};
    return;
  }
  // The keys of the fixed columns, then those that start at or after the
  // low start and those that start at or before the high one. Without a
  // bound on a side, the start flag of a value bounds it: nulls lie outside.
  const TJetColumnDescriptor& d = data.Columns[fixed];
  const ColumnTerms& t = terms[static_cast<size_t>(source.FieldOf(d.Column))];
  const TBytes lead = data.CreateLeadingKey(&low, fixed);
  if (t.KeyStarts.empty()) {
    const bool up = d.IsAscending();
    walk.Ranges = {{KeyStart(lead, d, up ? t.Lower : t.Upper, !up),
                    AfterKeysStartingWith(KeyStart(lead, d, up ? t.Upper : t.Lower, up))}};
    AddSurrogateKeyRanges(lead, d, t.Lower, walk.Ranges);
    AddSurrogateKeyRanges(lead, d, t.Upper, walk.Ranges);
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
              size_t fixed, IndexWalk& walk) {
  std::vector<size_t> fields;
  for (size_t i = 0; i < fixed && i < data.Columns.size(); ++i) {
    const size_t field = static_cast<size_t>(source.FieldOf(data.Columns[i].Column));
    if (FixesNo(*data.Columns[i].Column, terms[field])) fields.push_back(field);
  }
  MakeKeysOf(data, source, terms, fixed, walk);
  if (fields.empty()) return;
  std::vector<ColumnTerms> nulls = terms;
  for (size_t choice = 1; choice < (size_t{1} << fields.size()); ++choice) {
    for (size_t k = 0; k < fields.size(); ++k)
      nulls[fields[k]].Exact = (choice >> k & 1) != 0 ? TJetValue(jdtYesNo, Variant::Null()) : *terms[fields[k]].Exact;
    IndexWalk more;
    MakeKeysOf(data, source, nulls, fixed, more);
    walk.Ranges.insert(walk.Ranges.end(), std::make_move_iterator(more.Ranges.begin()),
                       std::make_move_iterator(more.Ranges.end()));
  }
  // The choices differ in a leading column: their ranges lie apart.
  std::sort(walk.Ranges.begin(), walk.Ranges.end(),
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
IndexWalk OrderedWalk(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms, TJetIndex& index) {
  IndexWalk walk;
  walk.Index = &index;
  TJetIndexData& data = *index.IndexData;
  bool bounded = false;
  try {
    MakeKeys(data, source, terms, FixedColumns(source, terms, data, bounded), walk);
  } catch (const EJetError&) {
    MakeKeys(data, source, std::vector<ColumnTerms>(terms.size()), 0, walk);
  }
  return walk;
}

// ---------------------------------------------------------------------------
// Order

// How the index order of a column's values compares with SQLite's order of
// the values the cursor hands it.
enum TOrderKind {
  okNone,     // another order (text, binary, ...)
  okExact,    // the same order, and equal keys for equal values only
  okMonotone, // never against SQLite's order, but keys may differ for values SQLite finds equal
  okChecked,  // as okMonotone while no stored value is NaN or a date outside 1899-12-30 .. 9999-12-31
};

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
  const size_t size = d.Column->TypeCode == jdtSingle ? 4 : 8;
  if (key.size() < 1 + size) return std::nan("");
  uint8_t v[8];
  std::memcpy(v, key.data() + 1, size);
  if (!d.IsAscending())
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
  // A positive number was stored with its sign bit set, a negative one inverted.
  if ((v[0] & 0x80) != 0)
    v[0] &= 0x7F;
  else
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
  uint64_t bits = 0;
  for (size_t i = 0; i < size; ++i) bits = (bits << 8) | v[i];
  if (size == 4) {
    const uint32_t narrow = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &narrow, 4);
    return f;
  }
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

// 9999-12-31 23:59:58: later dates may round into a year of five digits.
constexpr double kLastOrderedDate = 2958465.99997;

bool InSQLiteOrder(double value, const TJetColumn& column) {
  if (std::isnan(value)) return false;
  return column.TypeCode != jdtDateTime || (value >= 0 && value <= kLastOrderedDate);
}

// The index that narrows the rows best, with its keys; no index when none
// narrows them.
IndexWalk ChooseIndex(const TJetVirtualData& source, const std::vector<ColumnTerms>& terms) {
  IndexWalk best;
  if (!source.SearchesByIndex()) return best;
  int bestScore = 0;
  size_t bestFixed = 0;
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
    bestScore = score;
    bestFixed = fixed;
    bestSingleRow = singleRow;
  }
  if (best.Index == nullptr) return best;
  try {
    MakeKeys(*best.Index->IndexData, source, terms, bestFixed, best);
  } catch (const EJetError&) {
    // A value the index cannot key (a text column of a sort order the engine
    // does not know, say): the pages are scanned instead.
    return IndexWalk{};
  }
  return best;
}

// -1, 0, 1: Key against the prefix of Bound of Key's length (a key that is
// a prefix of the bound counts as below it).
int CompareKeyWithBound(std::span<const uint8_t> key, const TBytes& bound) {
  const size_t n = std::min(key.size(), bound.size());
  const int c = n > 0 ? std::memcmp(key.data(), bound.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return key.size() <= bound.size() ? (key.size() < bound.size() ? -1 : 0) : 1;
}

// The raw bytes of a column of a type the engine does not decode.
Variant RawColumnValue(TJetRowState& state, TJetByteBuffer& row, const TJetColumn& column) {
  TJetColumnLayout layout;
  layout.ColumnNumber = column.ColumnNumber;
  layout.IsVariable = column.IsVariable;
  layout.VarIndex = column.VarIndex;
  layout.FixedOffset = column.FixedOffset;
  layout.FixedLength = column.IsVariable ? 0 : column.Length;
  const TJetColumnData data = LocateColumnData(state, row, layout);
  if (data.Kind != TJetColumnData::cdBytes) return Variant::Null();
  const int32_t base = row.MarkPosition >= 0 ? row.MarkPosition : 0;
  Variant v;
  CreateVariantArray(v, {0, data.Length - 1}, varByte);
  if (data.Length > 0) std::memcpy(v.MutableArray()->Data(), row.ReadData() + base + data.Start, static_cast<size_t>(data.Length));
  return v;
}

// A Date/Time Extended value as the text SQLite sees: every stored digit,
// "yyyy-mm-dd hh:nn:ss.fffffff", so that texts sort as the values do.
Variant ExtendedDateText(const TJetValue& value) {
  if (value.IsNull()) return Variant::Null();
  const TSQLTimeStamp ts = VarToSQLTimeStamp(value.Value);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06u%u", ts.Year, ts.Month, ts.Day, ts.Hour,
                ts.Minute, ts.Second, static_cast<unsigned>(ts.Fractions), static_cast<unsigned>(value.ExtendedTicks));
  return Variant(std::string(text));
}

bool IsUndecodedType(uint8_t typeCode) {
  return typeCode == jdtUnknown13 || typeCode == jdtUnknown17 || typeCode == jdtUnsupportedFixed ||
         typeCode == jdtUnsupported;
}

// The number SQLite is given for a number column's stored value: an
// integer for the integer types, else a double.
struct SQLNumber {
  bool IsInteger = false;
  int64_t Integer = 0;
  double Real = 0;
};

SQLNumber SQLNumberOf(const TJetColumn& column, const TJetColumn::TNumber& number) {
  switch (column.TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber:
      return {true, number.Integer, 0};
    case jdtCurrency:
      return {false, 0, CurrToDouble(Currency::FromRaw(number.Integer))};
    default:  // Single, Double, Decimal
      return {false, 0, number.Real};
  }
}

// -1, 0, 1: an integer against a double that is not a NaN, exactly, as
// SQLite compares them.
int CompareIntegerWithDouble(int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto y = static_cast<int64_t>(r);
  if (i != y) return i < y ? -1 : 1;
  const auto s = static_cast<double>(i);
  return s < r ? -1 : s > r ? 1 : 0;
}

}  // namespace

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
    // One entry of each key is one row of each distinct value only where
    // the ordered columns make the whole key.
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
    case jdtSingle: case jdtDouble: case jdtDateTime: case jdtShortText:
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

// ---------------------------------------------------------------------------
// Walks

// The storage objects a cursor's walks walk with, built when first wanted
// and reset by each walk as it begins, and what the cursor learnt of its
// table.
struct TJetWalkTools {
  explicit TJetWalkTools(TJetVirtualData& source) : Source(source) {}

  TJetVirtualData& Source;

  // Whether the table has more pages than the page cache keeps images, and
  // the page images the cache keeps.
  bool TableExceedsCache() {
    if (exceedsCache_ < 0) {
      TJetTable& table = *Source.Table;
      TJetPageChannel& channel = table.Channel();
      const int64_t pages = table.OwnedPages ? table.OwnedPages->PageCount() : 0;
      const int64_t images = channel.PageCache().Budget() / 2 / (channel.PageSize() + TJetPageCache::EntryOverhead);
      exceedsCache_ = pages > images ? 1 : 0;
      cacheImages_ = images;
      tablePages_ = pages;
    }
    return exceedsCache_ == 1;
  }
  int64_t CacheImages() {
    TableExceedsCache();
    return cacheImages_;
  }
  // The pages the table owns.
  int64_t TablePages() {
    TableExceedsCache();
    return tablePages_;
  }
  // The scan of the table's pages.
  TJetCursor& Scan() {
    if (!scan_) {
      scan_ = TJetCursor::CreateScan(Source.Table);
      // A scan's first pass reads its pages in runs and does not keep them
      // in the page cache, whatever the table's size: the next statement's
      // scan reads them from the file about as fast as it would find them
      // there, while keeping them would fill the cache's memory in one go,
      // and the first write to fresh memory costs more than reading the
      // page (the first scan of a table that fits the cache took several
      // times as long as the next one). The cache keeps the pages that
      // searches read.
      scan_->ReadInRuns(false);
    } else if (!scanRestarted_) {
      // A scan started over (the inner side of a join, once for each outer
      // row) reads the same pages every time: from its second pass on, a
      // table the cache can hold keeps them there.
      scanRestarted_ = true;
      scan_->ReadInRuns(!TableExceedsCache());
    }
    return *scan_;
  }
  // The row state index walks place on their rows.
  TJetRowState& IndexRowState() {
    if (!indexRowState_) indexRowState_ = Source.Table->CreateRowState();
    return *indexRowState_;
  }

private:
  std::unique_ptr<TJetCursor> scan_;
  bool scanRestarted_ = false;
  std::unique_ptr<TJetRowState> indexRowState_;
  int8_t exceedsCache_ = -1;  // -1: not known yet
  int64_t cacheImages_ = 0;
  int64_t tablePages_ = 0;
};

// The rows one search visits, in the order it visits them.
class TJetVirtualWalk {
public:
  virtual ~TJetVirtualWalk() = default;

  // Moves to the next row; false past the last. State and RowId tell where
  // the row lies; State stays null for a row only counted (Place).
  virtual bool Step(TJetRowState*& state, TJetRowId& rowId) = 0;
  // Locates the row only counted that Step reached last; false when it is
  // gone.
  virtual bool Place(TJetRowState*& /*state*/, TJetRowId& /*rowId*/) { return true; }
  // The bytes of the row Step reached, placed in State (SetRowData), when
  // the walk read them ahead; else null, and the cursor reads them. A walk
  // that read ahead only the columns it was told to keep gives null and
  // sets Kept to their record (TJetRowBatch::KeptColumn), valid until the
  // next Step. Asked once per row.
  virtual TJetByteBuffer* RowReadAhead(TJetRowState& /*state*/, TJetRowId /*rowId*/, const uint8_t*& kept) {
    kept = nullptr;
    return nullptr;
  }
  // The index entry of the row Step reached, on a walk of an index in key
  // order; null for any other walk. It stays readable until the next Step.
  virtual const TJetEntryView* Entry() const { return nullptr; }
  // The leaf page of that entry.
  virtual int32_t EntryPage() const { return 0; }
  // Whether that entry has the key of the entry of the row Step reached
  // before it.
  virtual bool KeyRepeats() const { return false; }
};

namespace {

// Every live row of the table in page order. When the source keeps the
// table's row count (KeptRowCount), or an index tells it for a statement
// that reads no column, the walk counts that many rows without locating
// them, and locates the one it has reached once a column or the row id is
// asked for (Place) or a page is written meanwhile; from then on it locates
// every row. A scan that reached the end while the journal stood still
// leaves its count with the source.
class TScanWalk final : public TJetVirtualWalk {
public:
  // Counts: whether the walk may count rows (the cursor reads every row it
  // tests itself).
  TScanWalk(TJetWalkTools& tools, bool counts, bool readsNoColumn)
      : source_(tools.Source), scan_(tools.Scan()), stamp_(source_.Table->Channel().Journal().Stamp()) {
    scan_.BeforeFirst();
    if (!counts) return;
    counted_ = source_.KeptRowCount();
    if (counted_ < 0 && readsNoColumn) {
      // The statement wants the number of rows: the entries of an index
      // that agree with the table's own count tell it without a scan.
      counted_ = source_.Table->CountRowsByIndex();
      if (counted_ >= 0) source_.KeepRowCount(counted_, stamp_);
    }
  }

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (counted_ >= 0) {
      if (!stamp_.Changed()) return ++countedAt_ < counted_;
      // A page written while the scan counted (another statement's write):
      // the rows from the one reached on are located.
      if (!Place(state, rowId)) return false;
    }
    if (!scan_.StepToNextRow()) {
      if (!stamp_.Changed()) source_.KeepRowCount(scanned_, stamp_);
      return false;
    }
    ++scanned_;
    state = scan_.RowState.get();
    rowId = scan_.CurPos;
    return true;
  }

  bool Place(TJetRowState*& state, TJetRowId& rowId) override {
    if (counted_ < 0) return true;
    const int64_t target = countedAt_;
    counted_ = -1;
    scan_.BeforeFirst();
    for (int64_t i = 0; i <= target; ++i) {
      if (scan_.MoveToNextRow()) continue;
      // Rows another statement deleted since the count end the scan early.
      if (stamp_.Changed()) return false;
      throw EJetError("Table \"%s\" has fewer rows than a scan counted", {source_.TableName});
    }
    scanned_ = target + 1;
    state = scan_.RowState.get();
    rowId = scan_.CurPos;
    return true;
  }

private:
  TJetVirtualData& source_;
  TJetCursor& scan_;
  // The journal when the scan began: a scan's count is kept, and a kept
  // count used, only while no page changed.
  TJetChangeStamp stamp_;
  // The rows counted (-1: every row is located) and the one reached, not
  // located; the rows located from the start.
  int64_t counted_ = -1;
  int64_t countedAt_ = -1;
  int64_t scanned_ = 0;
};

// Where a walk of key ranges stands: on the entry it returned last
// (Walked), or before the first entry of its range, and the range it is in.
// The entry is viewed within the entries of its leaf page, not copied: the
// place holds the page and pins the buffer of its entries, so that a write
// to the page changes a copy and the entry stays as it was. Once the tree
// changed (TreeVersion) the place is looked up again by that entry.
struct TWalkPlace {
  std::shared_ptr<TJetDataPage> Page;
  int32_t Position = 0;
  // The place lies just before the entry at Position, not on it.
  bool Between = false;
  TJetEntryView Entry;
  TJetEntries::TPin Pin;
  uint64_t TreeVersion = 0;
  bool Walked = false;
  // The entry has the key of the entry the walk stood on before it, in the
  // same range.
  bool KeyRepeats = false;
  size_t Range = 0;
};

// The entries of an index whose keys lie in some ranges (in key order,
// apart), walked in key order or against it (Reversed: from the last range
// to the first), all of them or one for each key (DistinctKeys: the plan's
// OrderDistinct).
class TKeyRanges {
public:
  TKeyRanges(TJetIndexData& data, std::vector<TJetKeyRange> ranges, bool reversed, bool distinctKeys)
      : data_(data), ranges_(std::move(ranges)), reversed_(reversed), distinctKeys_(distinctKeys) {}

  // The place before the walk's first entry.
  TWalkPlace Start() const {
    TWalkPlace place;
    place.Range = reversed_ ? ranges_.size() - 1 : 0;
    ToRangeStart(place);
    return place;
  }

  // The version of the index's tree now (TJetIndexData::TreeVersion).
  uint64_t TreeVersion() const { return data_.TreeVersion; }

  // Moves Place to the walk's next entry, from range to range; false at the
  // walk's end.
  bool StepWalk(TWalkPlace& place) const {
    // Every entry the walk stops at is returned, so after the first the
    // entry at the place is the one returned last. Past the end of a range
    // the walk goes on in the next one.
    for (;;) {
      const TJetKeyRange& bounds = ranges_[place.Range];
      // The entry returned last, for the test of distinct keys: a step onto
      // another page hands its pin over (Released) rather than drop it.
      const TJetEntryView last = place.Entry;
      const bool walked = place.Walked;
      TJetEntries::TPin released;
      // The start place lies before the first entry at or above the low key
      // (after the last at or below the high key, reversed). An entry with
      // the key of the one before lies in the range as that one does.
      const bool stepped = StepEntry(place, released);
      const bool repeats = stepped && walked && place.Entry.KeysEqual(last);
      const bool inRange =
          repeats || (stepped && (reversed_ ? CompareKeyWithBound(place.Entry.KeyBytes(), bounds.Low) >= 0
                                            : CompareKeyWithBound(place.Entry.KeyBytes(), bounds.High) <= 0));
      if (!inRange) {
        if (reversed_ ? place.Range == 0 : place.Range + 1 == ranges_.size()) return false;
        place.Range = reversed_ ? place.Range - 1 : place.Range + 1;
        ToRangeStart(place);
        continue;
      }
      place.Walked = true;
      place.KeyRepeats = repeats;
      if (!(distinctKeys_ && repeats)) return true;
    }
  }

private:
  // Moves Place to the place before the first entry of its range in the
  // walk's direction.
  void ToRangeStart(TWalkPlace& place) const {
    const TJetKeyRange& bounds = ranges_[place.Range];
    TJetEntryPosition start = reversed_ ? data_.FindPosition(TJetEntry(bounds.High, JetLastRowId))
                                        : data_.FindPosition(TJetEntry(bounds.Low, JetFirstRowId));
    place.Page = std::move(start.Page);
    place.Position = start.Position;
    place.Between = start.Between;
    place.Entry = TJetEntryView{};
    place.Pin = nullptr;
    place.Walked = false;
    place.TreeVersion = data_.TreeVersion;
  }

  // Moves Place onto the next entry in the walk's direction, on its page or
  // on the next leaf page that has entries; false past the end of the index.
  // A pin the place gives up goes to Released.
  bool StepEntry(TWalkPlace& place, TJetEntries::TPin& released) const {
    if (place.TreeVersion != data_.TreeVersion) {
      // The tree changed (a write, a rollback): the place is looked up
      // again by the entry returned last, which its pin kept; an entry that
      // went leaves the place just before the entry after it.
      if (!place.Walked) {
        ToRangeStart(place);
      } else {
        TJetEntryPosition found = data_.FindPosition(place.Entry.ToEntry());
        place.Page = std::move(found.Page);
        place.Position = found.Position;
        place.Between = found.Between;
        place.TreeVersion = data_.TreeVersion;
      }
    }
    int32_t index = reversed_ ? place.Position - 1 : place.Between ? place.Position : place.Position + 1;
    if (index < 0 || index >= place.Page->Count()) {
      std::shared_ptr<TJetDataPage> next =
          reversed_ ? data_.PrevLeafWithEntries(*place.Page) : data_.NextLeafWithEntries(*place.Page);
      if (next == nullptr) return false;
      index = reversed_ ? next->Count() - 1 : 0;
      place.Page = std::move(next);
    }
    const TJetEntries& entries = place.Page->Entries;
    if (!entries.IsPinnedBy(place.Pin)) released = std::exchange(place.Pin, entries.Pin());
    place.Position = index;
    place.Between = false;
    place.Entry = entries[index];
    return true;
  }

  TJetIndexData& data_;
  std::vector<TJetKeyRange> ranges_;
  bool reversed_;
  bool distinctKeys_;
};

// The rows of an index's entries in some ranges of its keys, in the walk's
// order. A walk that reads every row's columns reads their rows ahead in
// page order (TJetRowBatch) once it has read 64 rows one by one and the
// table has more pages than the page cache keeps images: first 1,024 rows,
// then four times as many each time, up to about 24 MiB held or 1,048,576
// rows. A batch of rows in no key order soon reads most of the table's
// pages, which the next batch reads again whatever its size: once a batch
// has read a quarter of them, the next takes as many rows as the bounds
// allow. A walk that keeps only the statement's columns of each row (all of
// them plain) may hold 48 MiB: at some tens of bytes a row, the rest of a
// walk over a table of several hundred thousand rows fits one batch, and
// each page is read about once.
// A walk of a few rows (a lookup, LIMIT) never reads ahead.
class TIndexWalk final : public TJetVirtualWalk {
public:
  // ReadsAhead: false for a walk whose keys decide the terms the cursor
  // tests (it reads the rows of a few keys only).
  // Kept: the columns a batch keeps of each row (none: whole rows).
  TIndexWalk(TJetWalkTools& tools, TKeyRanges keys, bool readsAhead, std::vector<TJetColumnLayout> kept)
      : tools_(tools), state_(tools.IndexRowState()), keys_(std::move(keys)), place_(keys_.Start()),
        readsAhead_(readsAhead) {
    if (!kept.empty()) batch_.KeepColumns(std::move(kept));
  }

  const TJetEntryView* Entry() const override { return &place_.Entry; }
  int32_t EntryPage() const override { return place_.Page->PageNumber; }
  bool KeyRepeats() const override { return place_.KeyRepeats; }

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (!TakeWalkedAhead() && !keys_.StepWalk(place_)) return false;
    state_.Reset();
    state = &state_;
    rowId = place_.Entry.RowId;
    return true;
  }

  TJetByteBuffer* RowReadAhead(TJetRowState& state, TJetRowId rowId, const uint8_t*& kept) override {
    kept = nullptr;
    if (batch_.Empty()) ReadAhead();
    if (batch_.Empty()) return nullptr;
    TJetByteBuffer* data = batch_.Take(state, rowId, kept);
    // A batch dropped (the journal changed, the walk went elsewhere)
    // starts over.
    if (batch_.Count() == 0) rowsLoaded_ = 0, batchEntries_ = 0;
    return data;
  }

private:
  // Reads ahead the rows of the walk's entries from the current one on.
  void ReadAhead() {
    constexpr int32_t kRowsFirst = 64;
    constexpr size_t kFirstBatch = 1024;
    constexpr size_t kMostRows = 1048576;
    constexpr int64_t kMostBytes = 24 * 1024 * 1024;
    constexpr int64_t kMostKeptBytes = 48 * 1024 * 1024;
    if (!readsAhead_ || ++rowsLoaded_ < kRowsFirst || !tools_.TableExceedsCache()) return;
    if (batchEntries_ == 0) {
      batchEntries_ = kFirstBatch;
    } else if (batch_.Count() > 0) {
      const int64_t perRow = std::max<int64_t>(1, batch_.Bytes() / static_cast<int64_t>(batch_.Count()));
      const int64_t most = batch_.KeepsColumns() ? kMostKeptBytes : kMostBytes;
      const bool readMost = static_cast<int64_t>(batch_.Pages()) * 4 >= tools_.TablePages();
      batchEntries_ = std::min({readMost ? kMostRows : batchEntries_ * 4, kMostRows,
                                static_cast<size_t>(std::max<int64_t>(1, most / perRow))});
    }
    std::vector<TJetRowId> rows;
    ReserveLarge(rows, batchEntries_);
    rows.push_back(place_.Entry.RowId);
    // The places the walk passes are kept for Step, which then does not
    // walk them again (TakeWalkedAhead).
    ahead_.clear();
    aheadPages_.clear();
    aheadAt_ = 0;
    ReserveLarge(ahead_, batchEntries_);
    TWalkPlace place = place_;
    const TJetDataPage* page = nullptr;
    while (rows.size() < batchEntries_ && keys_.StepWalk(place)) {
      rows.push_back(place.Entry.RowId);
      if (place.Page.get() != page) {
        page = place.Page.get();
        aheadPages_.push_back(TAheadPage{place.Page, place.Pin});
      }
      ahead_.push_back(TAheadPlace{place.Position, static_cast<uint32_t>(aheadPages_.size() - 1),
                                   static_cast<uint32_t>(place.Range), place.KeyRepeats});
    }
    aheadVersion_ = keys_.TreeVersion();
    // The pages of a walk whose batches have found at most a quarter of the
    // pages the cache keeps outside it stay in the cache, as do those of its
    // first rows: a search asked again finds them there, however many rows
    // its pages hold. Past that the walk would only push out pages worth
    // more.
    batch_.Fill(*tools_.Source.Table, std::move(rows), tools_.CacheImages() / 4 - walkPagesAhead_);
    walkPagesAhead_ += static_cast<int64_t>(batch_.NewPages());
  }

  // Moves the walk to the next place the read-ahead passed, as StepWalk
  // would, while the tree is as it was then and the place's page still lists
  // the entries it pinned; false (the places dropped) otherwise, and once
  // they are used up.
  bool TakeWalkedAhead() {
    if (aheadAt_ >= ahead_.size()) return false;
    const TAheadPlace& next = ahead_[aheadAt_];
    const TAheadPage& page = aheadPages_[next.PageSlot];
    if (keys_.TreeVersion() != aheadVersion_ || !page.Page->Entries.IsPinnedBy(page.Pin)) {
      ahead_.clear();
      aheadPages_.clear();
      aheadAt_ = 0;
      return false;
    }
    ++aheadAt_;
    if (place_.Page != page.Page) {
      place_.Page = page.Page;
      place_.Pin = page.Pin;
    }
    place_.Position = next.Position;
    place_.Between = false;
    place_.Entry = page.Page->Entries[next.Position];
    place_.TreeVersion = aheadVersion_;
    place_.Walked = true;
    place_.KeyRepeats = next.KeyRepeats;
    place_.Range = next.Range;
    if (aheadAt_ == ahead_.size()) ahead_.clear(), aheadPages_.clear(), aheadAt_ = 0;
    return true;
  }

  // A place the read-ahead walked past: its entry's position in the page of
  // AheadPages_[PageSlot], which holds the page and pins its entries.
  struct TAheadPlace {
    int32_t Position;
    uint32_t PageSlot;
    uint32_t Range;
    bool KeyRepeats;
  };
  struct TAheadPage {
    std::shared_ptr<TJetDataPage> Page;
    TJetEntries::TPin Pin;
  };

  TJetWalkTools& tools_;
  TJetRowState& state_;
  TKeyRanges keys_;
  TWalkPlace place_;
  bool readsAhead_;
  // The places after place_ that the last read-ahead walked, from AheadAt_
  // on, and the tree's version then.
  std::vector<TAheadPlace> ahead_;
  std::vector<TAheadPage> aheadPages_;
  size_t aheadAt_ = 0;
  uint64_t aheadVersion_ = 0;
  // Rows of the walk read ahead in page order, the rows the walk read one
  // by one since it began or since a batch was dropped, and the number of
  // entries the next batch takes (it grows while batches serve).
  TJetRowBatch batch_;
  int32_t rowsLoaded_ = 0;
  size_t batchEntries_ = 0;
  // The pages the walk's batches found outside the page cache since it
  // began.
  int64_t walkPagesAhead_ = 0;
};

// A walk in ORDER BY order over a Single, Double or Date/Time column whose
// stored values do not all follow SQLite's order (NaN, dates before
// 1899-12-30) visits the rows of the index's key ranges sorted as SQLite
// sorts them.
bool NeedsSortedRows(TJetIndexData& data) {
  const TJetColumnDescriptor& d = data.Columns[0];
  if (OrderKindOf(*d.Column) != okChecked) return false;
  // NaN keys lie beyond the infinities and dates out of order beyond the
  // others: the first and the last non-null key tell.
  const uint8_t flag = d.IsAscending() ? JetKeyStartAscending : JetKeyStartDescending;
  TJetEntryPosition place = data.FindPosition(TJetEntry(TBytes{flag}, JetFirstRowId));
  TJetEntryPosition entry;
  if (data.NextPosition(place, entry) && !entry.Entry.Key.empty() && entry.Entry.Key[0] == flag &&
      !InSQLiteOrder(KeyNumber(entry.Entry.Key, d), *d.Column))
    return true;
  place = data.FindPosition(TJetEntry(TBytes{static_cast<uint8_t>(flag + 1)}, JetFirstRowId));
  return data.PrevPosition(place, entry) && !entry.Entry.Key.empty() && entry.Entry.Key[0] == flag &&
         !InSQLiteOrder(KeyNumber(entry.Entry.Key, d), *d.Column);
}

// The rows of the entries in Ranges, walked in key order (StepWalk), sorted
// as SQLite sorts the column's values: rows SQLite finds equal keep their
// key order, whichever way the walk goes (Reversed).
std::vector<TJetRowId> SortRows(VirtualModuleHost& host, TJetVirtualData& source, TJetIndexData& data,
                                std::vector<TJetKeyRange> ranges, bool reversed) {
  const TJetColumnDescriptor& d = data.Columns[0];
  const int32_t field = source.FieldOf(d.Column);
  const uint8_t flag = d.IsAscending() ? JetKeyStartAscending : JetKeyStartDescending;
  // What SQLite compares: NULL (also NaN) below numbers below texts.
  struct TRow {
    int Kind;
    double Number;
    std::string Text;
    TJetRowId Row;
  };
  const auto rowOf = [&](const TJetEntryView& entry) {
    const std::span<const uint8_t> key = entry.KeyBytes();
    TRow row{0, 0, std::string(), entry.RowId};
    const double value = !key.empty() && key[0] == flag ? KeyNumber(key, d) : std::nan("");
    if (std::isnan(value)) {
      row.Kind = 0;
    } else if (d.Column->TypeCode == jdtDateTime) {
      row.Kind = 2;
      row.Text = host.DateTimeToText(source.GetFieldType(field), static_cast<int16_t>(source.GetFieldScale(field)),
                                     Variant::FromDateTime(value));
    } else {
      row.Kind = 1;
      row.Number = value;
    }
    return row;
  };
  std::vector<TRow> rows;
  const TKeyRanges keys(data, std::move(ranges), false, false);
  for (TWalkPlace place = keys.Start(); keys.StepWalk(place);) rows.push_back(rowOf(place.Entry));
  // The term is descending when the walk runs against the key's order.
  const bool descending = reversed == d.IsAscending();
  std::stable_sort(rows.begin(), rows.end(), [descending](const TRow& a, const TRow& b) {
    const TRow& x = descending ? b : a;
    const TRow& y = descending ? a : b;
    if (x.Kind != y.Kind) return x.Kind < y.Kind;
    if (x.Kind == 1) return x.Number < y.Number;
    return x.Kind == 2 && x.Text < y.Text;
  });
  std::vector<TJetRowId> sorted;
  sorted.reserve(rows.size());
  for (const TRow& row : rows) sorted.push_back(row.Row);
  return sorted;
}

// The rows SortRows sorted, in that order.
class TSortedWalk final : public TJetVirtualWalk {
public:
  TSortedWalk(TJetWalkTools& tools, std::vector<TJetRowId> rows)
      : state_(tools.IndexRowState()), rows_(std::move(rows)) {}

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (at_ >= rows_.size()) return false;
    state_.Reset();
    state = &state_;
    rowId = rows_[at_++];
    return true;
  }

private:
  TJetRowState& state_;
  std::vector<TJetRowId> rows_;
  size_t at_ = 0;  // the next row
};

}  // namespace

// ---------------------------------------------------------------------------
// TJetVirtualCursor

TJetVirtualCursor::TJetVirtualCursor(TSQLiteVirtualTable* table)
    : TSQLiteVirtualTableCursor(table), tools_(std::make_unique<TJetWalkTools>(Source())) {
  const TJetVirtualData& source = Source();
  const size_t count = source.Columns().size();
  values_.resize(count);
  decodedFor_.assign(count, 0);
  plain_.assign(count, false);
  layouts_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    layouts_[i] = source.Columns()[i]->Layout();
    plain_[i] = source.PlainField(static_cast<int32_t>(i));
  }
}

TJetVirtualCursor::~TJetVirtualCursor() = default;

TJetVirtualData& TJetVirtualCursor::Source() const { return static_cast<TJetVirtualData&>(*Table->Data); }

void TJetVirtualCursor::Filter() {
  TJetVirtualData& source = Source();
  if (!source.LinkMessage.empty()) throw EJetError(source.LinkMessage);
  ++source.Searches;
  eof_ = true;
  rowState_ = nullptr;
  rowData_ = nullptr;
  kept_ = nullptr;
  keptAt_.assign(source.Columns().size(), -1);
  walk_.reset();
  Index = nullptr;
  source.LastSearchIndex = nullptr;

  std::vector<ColumnTerms> terms(source.Columns().size());
  bool narrows = false;
  const int32_t fileSortTable = source.FileSortTable();
  int likePatternLimit = -1;
  for (const TVirtualConstraintItem& item : Constraint.Items) {
    if (!item.InUse() || item.FieldIndex < 0 || static_cast<size_t>(item.FieldIndex) >= terms.size()) continue;
    if (item.Operation == vcoLike && likePatternLimit < 0) {
      TSQLite3API& api = Table->Host().SQLiteAPI();
      likePatternLimit = api.sqlite3_limit(api.Handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    }
    TermEffect effect =
        EffectOf(*source.Columns()[static_cast<size_t>(item.FieldIndex)], item, fileSortTable, likePatternLimit);
    ColumnTerms& t = terms[static_cast<size_t>(item.FieldIndex)];
    switch (effect.Kind) {
      case TermEffect::Unusable: break;
      case TermEffect::NoRow: return;  // eof_ stays set
      case TermEffect::NotNull:
        t.NotNull = true;  // narrows an ordered walk only
        break;
      case TermEffect::Exact:
        if (!t.Exact) t.Exact = std::move(effect.Value);
        narrows = true;
        break;
      case TermEffect::Bounds:
        if (!t.Lower && effect.Lower) t.Lower = std::move(effect.Lower);
        if (!t.Upper && effect.Upper) t.Upper = std::move(effect.Upper);
        narrows = true;
        break;
      case TermEffect::Starts:
        if (t.KeyStarts.empty()) t.KeyStarts = std::move(effect.KeyStarts);
        narrows = true;
        break;
    }
  }

  IndexWalk walk;
  const bool ordered =
      Constraint.OrderIndex >= 0 && static_cast<size_t>(Constraint.OrderIndex) < source.Table->Indexes.size();
  if (ordered)
    walk = OrderedWalk(source, terms, *source.Table->Indexes[static_cast<size_t>(Constraint.OrderIndex)]);
  else if (narrows)
    walk = ChooseIndex(source, terms);
  Index = walk.Index;
  source.LastSearchIndex = Index;
  PrepareChecks();
  // The walk of this search, made afresh.
  if (Index == nullptr) {
    // Rows the cursor tests are read, never counted.
    walk_ = std::make_unique<TScanWalk>(*tools_, checks_.empty(), Constraint.ReadsNoColumn);
  } else {
    TJetIndexData& data = *Index->IndexData;
    data.EnsureRootLoaded();
    const bool reversed = ordered && Constraint.OrderReversed;
    if (ordered && NeedsSortedRows(data))
      walk_ = std::make_unique<TSortedWalk>(*tools_,
                                            SortRows(Table->Host(), source, data, std::move(walk.Ranges), reversed));
    else
      walk_ = std::make_unique<TIndexWalk>(
          *tools_, TKeyRanges(data, std::move(walk.Ranges), reversed, ordered && Constraint.OrderDistinct),
          !keyChecks_, ColumnsToKeep());
  }
  Advance();
}

void TJetVirtualCursor::PrepareChecks() {
  checks_.clear();
  keyChecks_ = false;
  const TJetVirtualData& source = Source();
  for (const TVirtualConstraintItem& item : Constraint.Items) {
    if (!item.CursorChecks) continue;
    // The plan takes only a Short Text column and a text SQLite knew (for
    // LIKE, while LIKE is the connection's own: replacing it makes SQLite
    // plan its statements again), or a number column and a number.
    const TJetColumn& column = *source.Columns().at(static_cast<size_t>(item.FieldIndex));
    const bool like = item.Operation == vcoLike;
    std::string holder;
    const std::string_view text = IsText(item.Value) ? TextOf(item.Value, holder) : std::string_view();
    TRowCheck check{item.FieldIndex, std::nullopt, {}, std::nullopt};
    if (column.TypeCode != jdtShortText) {
      TermNumber n;
      if (!plain_[static_cast<size_t>(item.FieldIndex)] || !TJetVirtualData::IsNumberColumn(column) ||
          (item.Value.ValueType != vvkInteger && item.Value.ValueType != vvkFloat) || !NumberOf(item.Value, n) ||
          item.Operation < vcoEqual || item.Operation > vcoLessOrEqual)
        throw EJetError("Table \"%s\" cannot test a term on column \"%s\"", {source.TableName, column.Name});
      check.Number = TJetNumberTerm{item.Operation, n.IsInteger, n.Integer, n.Real};
      checks_.push_back(std::move(check));
      continue;
    }
    const bool ownLike = like && source.Connection != nullptr && source.Connection->LikeIsOwn();
    if (!IsText(item.Value) || !plain_[static_cast<size_t>(item.FieldIndex)] ||
        (like && (!ownLike || !check.Like.Compile(text, TJetLikePattern::NoEscape))))
      throw EJetError("Table \"%s\" cannot test a term on column \"%s\"", {source.TableName, column.Name});
    if (like) {
      checks_.push_back(std::move(check));
      continue;
    }
    check.Range.emplace(column.SortTable, item.Operation, std::string(text));
    if (Index != nullptr && Index->IndexData->Columns[0].Column == &column) {
      check.Range->UseKeys(Index->IndexData->Columns[0].IsAscending());
      keyChecks_ = true;
    }
    checks_.push_back(std::move(check));
  }
}

bool TJetVirtualCursor::PassesChecks() {
  // The entry's key, on a walk of the index in key order.
  const TJetEntryView* entry = walk_->Entry();
  // A key that repeats the one before tells what that one told.
  const bool repeats = entry != nullptr && walk_->KeyRepeats();
  for (TRowCheck& check : checks_) {
    if (check.Range) {
      if (entry == nullptr)
        check.Verdict = TJetTextRangeTest::Undecided;
      else if (!repeats || check.VerdictRow + 1 != rowSerial_)
        check.Verdict = check.Range->KeyVerdict(entry->KeyBytes());
      check.VerdictRow = rowSerial_;
      if (check.Verdict == TJetTextRangeTest::Fails) return false;
      if (check.Verdict == TJetTextRangeTest::Passes) continue;
    }
    ++Source().RowsTested;
    const uint8_t* bytes = nullptr;
    const TJetColumnData data = PlainColumn(check.Field, bytes);
    if (data.Kind != TJetColumnData::cdBytes) return false;  // NULL passes no comparison
    const TJetColumn& column = *Source().Columns()[static_cast<size_t>(check.Field)];
    if (check.Number) {
      if (!check.Number->Matches(column, {bytes + data.Start, static_cast<size_t>(data.Length)})) return false;
      continue;
    }
    column.ReadText(bytes + data.Start, static_cast<size_t>(data.Length), text_);
    if (check.Range ? !check.Range->Matches(text_) : !LikeMatches(check.Like)) return false;
  }
  return true;
}

bool TJetVirtualCursor::LikeMatches(const TJetLikePattern& pattern) {
  const int match = pattern.Match(text_);
  if (match >= 0) return match == 1;
  // The column's texts are well-formed UTF-8, which the matcher reads as
  // SQLite does; the code points, should it ever not.
  const std::u16string units = Utf8ToUtf16(text_);
  std::u32string codePoints;
  JetLikeCodePoints(units.data(), static_cast<int>(units.size() * 2), codePoints);
  return pattern.Match(codePoints);
}

void TJetVirtualCursor::Advance() {
  do StepRow();
  while (!eof_ && !checks_.empty() && !PassesChecks());
}

void TJetVirtualCursor::StepRow() {
  rowData_ = nullptr;
  kept_ = nullptr;
  rowState_ = nullptr;
  eof_ = !walk_->Step(rowState_, rowId_);
  if (eof_) return;
  ++rowSerial_;
  ++Source().RowsRead;
}

void TJetVirtualCursor::PlaceCountedRow() {
  if (eof_ || rowState_ != nullptr) return;
  if (!walk_->Place(rowState_, rowId_)) eof_ = true;
}

void TJetVirtualCursor::Next() {
  if (!eof_) Advance();
}

int TJetVirtualCursor::GetRowId(int64_t& rowId) {
  PlaceCountedRow();
  rowId = eof_ ? TJetVirtualData::RowIdToInt64(JetFirstRowId) : TJetVirtualData::RowIdToInt64(rowId_);
  return 0;
}

std::vector<TJetColumnLayout> TJetVirtualCursor::ColumnsToKeep() {
  const TJetVirtualData& source = Source();
  const size_t count = source.Columns().size();
  keptAt_.assign(count, -1);
  std::vector<TJetColumnLayout> kept;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << std::min<size_t>(i, 63);
    if ((Constraint.ColumnsUsed & bit) == 0) continue;
    if (!plain_[i]) {
      // A column read only through its decoded value wants the whole row.
      keptAt_.assign(count, -1);
      return {};
    }
    keptAt_[i] = static_cast<int32_t>(kept.size());
    kept.push_back(layouts_[i]);
  }
  return kept;
}

void TJetVirtualCursor::TakeReadAhead() {
  if (aheadFor_ == rowSerial_) return;
  PlaceCountedRow();
  if (rowState_ == nullptr) throw EJetError("Table \"%s\" has fewer rows than a scan counted", {Source().TableName});
  aheadFor_ = rowSerial_;
  rowData_ = walk_->RowReadAhead(*rowState_, rowId_, kept_);
}

TJetColumnData TJetVirtualCursor::PlainColumn(int32_t field, const uint8_t*& bytes) {
  const int32_t at = rowData_ == nullptr ? keptAt_[static_cast<size_t>(field)] : -1;
  if (at >= 0) {
    TakeReadAhead();
    if (kept_ != nullptr) return TJetRowBatch::KeptColumn(kept_, static_cast<size_t>(at), bytes);
  }
  LoadRow();
  const TJetColumnData data = LocateColumnData(*rowState_, *rowData_, layouts_[static_cast<size_t>(field)]);
  bytes = rowData_->ReadData() + (rowData_->MarkPosition >= 0 ? rowData_->MarkPosition : 0);
  return data;
}

void TJetVirtualCursor::LoadRow() {
  if (rowData_ != nullptr) return;
  TakeReadAhead();
  if (rowData_ != nullptr) return;
  CheckRowId(rowId_);
  rowData_ = GetRowData(*rowState_, rowId_);
  // An entry of a walk names a row of the table, or its page is damaged.
  if (rowData_ == nullptr && Index != nullptr)
    if (const TJetEntryView* entry = walk_->Entry())
      Index->IndexData->RaiseEntryWithoutRow(walk_->EntryPage(), entry->RowId);
  CheckRowState(*rowState_, rowId_);
  if (rowData_ == nullptr) throw EJetError("Given RowId is invalid: {%d:%d}", {rowId_.Page, rowId_.Row});
}

bool TJetVirtualCursor::AnswerFromRow(TSQLite3API& api, sqlite3_context* context, int columnIndex) {
  if (eof_ || columnIndex < 0 || static_cast<size_t>(columnIndex) >= plain_.size() ||
      !plain_[static_cast<size_t>(columnIndex)])
    return false;
  TJetVirtualData& source = Source();
  const TJetColumn& column = *source.Columns()[static_cast<size_t>(columnIndex)];
  const uint8_t* base = nullptr;
  const TJetColumnData data = PlainColumn(columnIndex, base);
  if (data.Kind == TJetColumnData::cdNull) {
    api.sqlite3_result_null(context);
    return true;
  }
  if (data.Kind == TJetColumnData::cdBoolean || column.TypeCode == jdtYesNo) {
    if (data.Kind != TJetColumnData::cdBoolean || column.TypeCode != jdtYesNo) return false;
    api.sqlite3_result_int64(context, data.Boolean ? 1 : 0);
    return true;
  }
  const std::span<const uint8_t> bytes(base + data.Start, static_cast<size_t>(data.Length));
  if (column.TypeCode == jdtShortText) {
    column.ReadText(bytes.data(), bytes.size(), text_);
    ResultColumnText(api, context, text_);
    return true;
  }
  TJetColumn::TNumber number;
  if (!column.ReadNumber(bytes, number)) return false;
  if (column.TypeCode == jdtDateTime) {
    ResultColumnText(api, context,
                     Table->Host().DateTimeToText(dtDateTime, static_cast<int16_t>(source.GetFieldScale(columnIndex)),
                                                  Variant::FromDateTime(number.Real)));
    return true;
  }
  const SQLNumber value = SQLNumberOf(column, number);
  if (value.IsInteger)
    api.sqlite3_result_int64(context, value.Integer);
  else
    api.sqlite3_result_double(context, value.Real);
  return true;
}

bool TJetNumberTerm::Matches(const TJetColumn& column, std::span<const uint8_t> bytes) const {
  TJetColumn::TNumber number;
  if (!column.ReadNumber(bytes, number)) return false;
  const SQLNumber value = SQLNumberOf(column, number);
  // SQLite holds a NaN as NULL, which passes no comparison.
  if (!value.IsInteger && std::isnan(value.Real)) return false;
  int order;
  if (value.IsInteger && IsInteger)
    order = value.Integer < Integer ? -1 : value.Integer > Integer ? 1 : 0;
  else if (value.IsInteger)
    order = CompareIntegerWithDouble(value.Integer, Real);
  else if (IsInteger)
    order = -CompareIntegerWithDouble(Integer, value.Real);
  else
    order = value.Real < Real ? -1 : value.Real > Real ? 1 : 0;
  switch (Operation) {
    case vcoEqual: return order == 0;
    case vcoGreater: return order > 0;
    case vcoGreaterOrEqual: return order >= 0;
    case vcoLess: return order < 0;
    case vcoLessOrEqual: return order <= 0;
    default: return false;
  }
}

void TJetVirtualCursor::DecodeColumn(int32_t fieldIndex) {
  TJetVirtualData& source = Source();
  LoadRow();
  const TJetColumn& column = *source.Columns()[static_cast<size_t>(fieldIndex)];
  TJetValue& value = values_[static_cast<size_t>(fieldIndex)];
  if (IsUndecodedType(column.TypeCode)) {
    value = TJetValue(column.TypeCode, RawColumnValue(*rowState_, *rowData_, column));
  } else {
    source.Table->ReadColumnValue(*rowState_, *rowData_, column, value);
    if (column.TypeCode == jdtDateTimeExtended) value.Value = ExtendedDateText(value);
  }
  decodedFor_[static_cast<size_t>(fieldIndex)] = rowSerial_;
}

void TJetVirtualCursor::GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull) {
  if (eof_ || fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= values_.size()) {
    isNull = true;
    value = Variant::Null();
    return;
  }
  if (decodedFor_[static_cast<size_t>(fieldIndex)] != rowSerial_) DecodeColumn(fieldIndex);
  TJetValue& stored = values_[static_cast<size_t>(fieldIndex)];
  isNull = stored.IsNull();
  value = isNull ? Variant::Null() : Variant::ByRef(&stored.Value);
}

}  // namespace ostrix
