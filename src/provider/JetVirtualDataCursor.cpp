// The cursor of an Access table: the search SQLite asks for (Filter: the
// terms, the index, the walk), the row the walk stands on, and its columns
// as SQLite asks for them.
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
#include "provider/JetVirtualDataWalks.h"
#include "sqlengine/SQLiteHost.h"

namespace ostrix {

using namespace jetsearch;

namespace {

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

// Whether a value that sorts Order (-1, 0, 1) against a term's value passes
// the term's comparison (=, >, >=, <, <=).
bool OrderPasses(uint8_t operation, int order) {
  switch (operation) {
    case vcoEqual: return order == 0;
    case vcoGreater: return order > 0;
    case vcoGreaterOrEqual: return order >= 0;
    case vcoLess: return order < 0;
    case vcoLessOrEqual: return order <= 0;
    default: return false;
  }
}

// What an IN term whose values came at once (InList) tells of its
// column: where every value tells an exact value (or none, NULL), the
// first of them, and the others in More, whose keys the walk visits too;
// no row where no value can equal one; nothing where a value tells
// nothing (a number on a text column, which SQLite may compare as a
// number), nor where more than one value would have to narrow a walk of
// one range (an ordered walk).
TermEffect InEffect(const TJetColumn& column, const TVirtualConstraintItem& item,
                    std::span<const TVirtualValue> values, int32_t fileSortTable, int likePatternLimit,
                    bool oneRange, std::vector<TJetValue>& more) {
  more.clear();
  TVirtualConstraintItem one;
  one.FieldIndex = item.FieldIndex;
  one.Operation = item.Operation;
  one.Collation = item.Collation;
  one.CollationName = item.CollationName;
  TermEffect first;  // no row until a value tells one
  first.Kind = TermEffect::NoRow;
  for (const TVirtualValue& value : values) {
    one.Value = value;
    TermEffect effect = EffectOf(column, one, fileSortTable, likePatternLimit);
    if (effect.Kind == TermEffect::NoRow) continue;
    if (effect.Kind != TermEffect::Exact) {
      more.clear();
      return TermEffect{};
    }
    if (first.Kind == TermEffect::NoRow)
      first = std::move(effect);
    else
      more.push_back(std::move(effect.Value));
  }
  if (!more.empty() && oneRange) {
    more.clear();
    return TermEffect{};
  }
  return first;
}

// The ranges of keys as one set, in key order, apart: ranges that overlap
// or touch become one.
void UniteRanges(std::vector<TJetKeyRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const TJetKeyRange& a, const TJetKeyRange& b) { return a.Low < b.Low; });
  size_t kept = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (kept > 0 && ranges[i].Low <= ranges[kept - 1].High) {
      if (ranges[kept - 1].High < ranges[i].High) ranges[kept - 1].High = std::move(ranges[i].High);
      continue;
    }
    if (kept != i) ranges[kept] = std::move(ranges[i]);
    ++kept;
  }
  ranges.resize(kept);
}

}  // namespace

// ---------------------------------------------------------------------------
// TJetVirtualCursor

struct TJetVirtualCursor::TLookup {
  int32_t Field = -1;
  int32_t IndexNumber = 0;
  uint64_t ColumnsUsed = 0;
  TJetIndex* Index = nullptr;
  IndexWalkOptions Options;
  bool Text = false;  // an = with a text, which SQLite tests
};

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

void TJetVirtualCursor::Filter() {
  TJetVirtualData& source = Source();
  if (!source.LinkMessage.empty()) throw EJetError(source.LinkMessage);
  ++source.Searches;
  eof_ = true;
  rowState_ = nullptr;
  rowData_ = nullptr;
  kept_ = nullptr;
  keepsColumns_ = false;
  // The walk of the search before: an index walk may serve this search
  // too (CreateIndexWalk); any other goes before the new one is made.
  std::unique_ptr<TJetVirtualWalk> spent = std::move(walk_);
  learnIn_ = 0;
  learnRanges_.clear();
  keyField_ = -1;
  runField_ = -1;
  Index = nullptr;
  source.LastSearchIndex = nullptr;
  // Only a cursor that searches again (the inner side of a join) keeps the
  // plan of its lookup: a statement's one search pays nothing for it.
  const bool again = spent != nullptr;
  if (RepeatLookup(spent)) {
    if (walk_ != nullptr) Advance();  // else no row can pass
    return;
  }
  lookup_.reset();

  const bool ordered =
      Constraint.OrderIndex >= 0 && static_cast<size_t>(Constraint.OrderIndex) < source.Table->Indexes.size();
  IndexPlan plan;
  if (!PlanSearch(ordered, plan)) return;  // eof_ stays set
  Index = plan.Index;
  source.LastSearchIndex = Index;
  PrepareChecks(plan.Ranges);
  // The walk of this search, made afresh.
  if (Index == nullptr) {
    spent.reset();
    // Rows the cursor tests are read, never counted.
    walk_ = CreateScanWalk(*tools_, checks_.empty(), Constraint.ReadsNoColumn);
  } else {
    TJetIndexData& data = *Index->IndexData;
    data.EnsureRootLoaded();
    const bool reversed = ordered && Constraint.OrderReversed;
    if (ordered && NeedsSortedRows(data)) {
      spent.reset();
      walk_ = CreateSortedWalk(*tools_, Table->Host(), source, data, std::move(plan.Ranges), reversed);
    } else {
      // One entry a key serves where the rows of a key hold one value:
      // where the key is its values whole, or where a look at the rows of
      // every key found it so (LearnKeys, kept by the source while no page
      // changes). Elsewhere (texts that differ in case share a key, and a
      // term SQLite tests on the rows may keep one of them and not another)
      // rows whose values repeat are passed over as read.
      const bool distinct = ordered && Constraint.OrderDistinct;
      // A DISTINCT answers the index's first column from the keys where
      // they hold its values whole (a number, a date): it reads no row.
      // Other walks read the row of every entry they return, which tells a
      // damaged entry.
      const TJetColumn& first = *data.Columns[0].Column;
      const int32_t firstField = source.FieldOf(&first);
      const uint64_t firstBit = firstField < 0 ? 0 : uint64_t{1} << std::min(firstField, 63);
      if (distinct && firstField >= 0 && plain_[static_cast<size_t>(firstField)] && KeyHoldsValue(first)) {
        keyField_ = firstField;
        keyValueBytes_ = data.Columns.size() == 1 ? KeyBytesOfValue(first) : -1;
      }
      bool oneValue = std::all_of(data.Columns.begin(), data.Columns.end(),
                                  [](const TJetColumnDescriptor& d) { return KeyHoldsValue(*d.Column); });
      const TJetVirtualData::TKeyValues values =
          oneValue ? TJetVirtualData::TKeyValues::OneValue : source.KeyValues(*Index);
      const bool learnable = values == TJetVirtualData::TKeyValues::Unknown && Constraint.Items.empty();
      // The whole index is walked (SQLite hands the search no term): a
      // walk that goes on past a few keys looks at them all, a DISTINCT's
      // and a GROUP BY's of the column alone.
      // A walk of every entry that reads the one column of an index whose
      // keys do not hold its values whole (a text: a GROUP BY of it).
      const bool readsColumn = !distinct && firstField >= 0 && !KeyHoldsValue(first) && data.Columns.size() == 1 &&
                               plain_[static_cast<size_t>(firstField)] && (Constraint.ColumnsUsed & firstBit) != 0;
      if ((distinct && learnable) ||
          (readsColumn && ordered && learnable && (Constraint.ColumnsUsed & ~firstBit) == 0)) {
        learnIn_ = kLearnAfter;
        learnRanges_ = plan.Ranges;
      }
      if (distinct) oneValue = values == TJetVirtualData::TKeyValues::OneValue;
      if (readsColumn && values == TJetVirtualData::TKeyValues::OneValue) runField_ = firstField;
      distinctFields_.clear();
      if (distinct && !oneValue)
        for (const TJetColumnDescriptor& d : data.Columns) distinctFields_.push_back(source.FieldOf(d.Column));
      // The columns read from the keys or from the values of the key before.
      const uint64_t answered = keyField_ >= 0 || runField_ >= 0 ? firstBit : 0;
      IndexWalkOptions options;
      options.Data = &data;
      options.Ranges = std::move(plan.Ranges);
      options.Reversed = reversed;
      options.DistinctKeys = distinct && oneValue;
      // Repeated keys spare a text range's test of the key, tell the runs
      // of one key whose rows' values a DISTINCT compares, and those that
      // share one value.
      options.TellsRepeats = keyChecks_ || !distinctFields_.empty() || runField_ >= 0 || learnIn_ > 0;
      // Rows are read ahead but where the keys decide the terms first.
      options.ReadsAhead = !keyChecks_;
      options.Kept = ColumnsToKeep();
      // The row of every entry is read where its values are compared or
      // SQLite reads a column, but where the keys decide the terms first,
      // where the keys or the runs of one key answer every column read,
      // and where the walk passes over all but one entry of each key (the
      // rows the walk asks for ahead would be those of entries it passes).
      options.ReadsEveryRow = !distinctFields_.empty() ||
                              ((Constraint.ColumnsUsed & ~answered) != 0 && !keyChecks_ && !options.DistinctKeys);
      const bool keep = again && !ordered;
      IndexWalkOptions kept;
      if (keep) kept = options;
      walk_ = CreateIndexWalk(*tools_, std::move(options), std::move(spent));
      if (keep) KeepLookup(kept);
      // The values a look at the keys read before answer the column.
      if ((runField_ >= 0 || (distinct && oneValue && keyField_ < 0)) && (Constraint.ColumnsUsed & ~firstBit) == 0)
        if (std::shared_ptr<const TJetRowValues> rows = source.KeyRows(*Index)) walk_->AnswerColumnFrom(std::move(rows));
      if (runField_ >= 0) runStamp_ = source.Table->Channel().Journal().Stamp();
    }
  }
  Advance();
}

bool TJetVirtualCursor::PlanSearch(bool ordered, IndexPlan& plan) {
  TJetVirtualData& source = Source();
  // The terms of the search before are forgotten.
  std::vector<ColumnTerms>& terms = terms_;
  if (terms.size() != source.Columns().size()) {
    terms.assign(source.Columns().size(), ColumnTerms{});
    termFields_.clear();
  }
  for (const size_t field : termFields_) terms[field] = ColumnTerms{};
  termFields_.clear();
  bool narrows = false;
  const int32_t fileSortTable = source.FileSortTable();
  int likePatternLimit = -1;
  // The field of an IN whose values fix it to one of several, and those
  // values but the first (which terms holds): the walk visits the keys of
  // each. One such IN narrows the walk; the values of any other do not.
  int32_t inField = -1;
  std::vector<TJetValue> inMore, more;
  for (const TVirtualConstraintItem& item : Constraint.Items) {
    if (!item.InUse() || item.FieldIndex < 0 || static_cast<size_t>(item.FieldIndex) >= terms.size()) continue;
    if (item.Operation == vcoLike && likePatternLimit < 0) {
      TSQLite3API& api = Table->Host().SQLiteAPI();
      likePatternLimit = api.sqlite3_limit(api.Handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    }
    const TJetColumn& column = *source.Columns()[static_cast<size_t>(item.FieldIndex)];
    // An integer column's = the cursor tests with any value: the column's
    // affinity makes SQLite compare numbers, a text that reads as none (or
    // a blob) equals no row.
    TermNumber number;
    if (item.CursorChecks && item.Operation == vcoEqual && KeysHoldIntegers(column) && !NumberOf(item.Value, number))
      return false;
    TermEffect effect = item.InList ? InEffect(column, item, Constraint.InValuesOf(item), fileSortTable, likePatternLimit,
                                                      ordered, more)
                                    : EffectOf(column, item, fileSortTable, likePatternLimit);
    ColumnTerms& t = terms[static_cast<size_t>(item.FieldIndex)];
    if (item.InList && !more.empty()) {
      if (inField >= 0 || t.Exact) continue;
      inField = item.FieldIndex;
      inMore.swap(more);
    }
    termFields_.push_back(static_cast<size_t>(item.FieldIndex));
    switch (effect.Kind) {
      case TermEffect::Unusable: break;
      case TermEffect::NoRow: return false;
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

  if (ordered)
    plan = OrderedPlan(source, terms, *source.Table->Indexes[static_cast<size_t>(Constraint.OrderIndex)]);
  else if (narrows)
    plan = PlanOf(source, terms, ChosenIndex());
  if (inField >= 0 && plan.Index != nullptr) AddInRanges(plan, static_cast<size_t>(inField), inMore);
  return true;
}

void TJetVirtualCursor::AddInRanges(IndexPlan& plan, size_t field, std::vector<TJetValue>& values) {
  // The choice reads the shape of the terms alone: each value picks the
  // plan's index, or its plan cannot key the value.
  const IndexChoice choice = ChosenIndex();
  ColumnTerms& t = terms_[field];
  for (TJetValue& value : values) {
    t.Exact = std::move(value);
    IndexPlan also = PlanOf(Source(), terms_, choice);
    if (also.Index != plan.Index) {
      plan = IndexPlan{};
      return;
    }
    plan.Ranges.insert(plan.Ranges.end(), std::make_move_iterator(also.Ranges.begin()),
                       std::make_move_iterator(also.Ranges.end()));
  }
  UniteRanges(plan.Ranges);
}

void TJetVirtualCursor::KeepLookup(const IndexWalkOptions& options) {
  // One = on an integer column whose key is the walk's one range, which
  // decides it (PrepareChecks); or one = with a text on the one text column
  // of the walk's index, whose walk is one range of keys (MakeKeysOf) and
  // whose rows SQLite tests.
  if (Constraint.Items.size() != 1 || !distinctFields_.empty() || learnIn_ != 0) return;
  const TVirtualConstraintItem& item = Constraint.Items[0];
  bool text = false;
  if (!keyDecides_) {
    if (item.CursorChecks || item.InList || item.Operation != vcoEqual || !IsText(item.Value) || Index == nullptr ||
        !checks_.empty() || keyField_ >= 0 || runField_ >= 0 || options.Ranges.size() != 1)
      return;
    const TJetIndexData& data = *Index->IndexData;
    const TJetColumn* column = Source().Columns().at(static_cast<size_t>(item.FieldIndex));
    if (data.Columns.size() != 1 || data.Columns[0].Column != column ||
        (column->TypeCode != jdtShortText && column->TypeCode != jdtLongText))
      return;
    text = true;
  }
  lookup_ = std::make_unique<TLookup>();
  lookup_->Text = text;
  lookup_->Field = item.FieldIndex;
  lookup_->IndexNumber = IndexNumber;
  lookup_->ColumnsUsed = Constraint.ColumnsUsed;
  lookup_->Index = Index;
  lookup_->Options = options;
}

bool TJetVirtualCursor::RepeatLookup(std::unique_ptr<TJetVirtualWalk>& spent) {
  if (!lookup_ || spent == nullptr || IndexNumber != lookup_->IndexNumber || Constraint.Items.size() != 1 ||
      Constraint.ColumnsUsed != lookup_->ColumnsUsed || Constraint.OrderIndex >= 0)
    return false;
  const TVirtualConstraintItem& item = Constraint.Items[0];
  if (!item.InUse() || item.FieldIndex != lookup_->Field || item.Operation != vcoEqual)
    return false;
  if (lookup_->Text) return RepeatTextLookup(item, spent);
  if (!item.CursorChecks) return false;
  const TJetColumnDescriptor& d = lookup_->Index->IndexData->Columns[0];
  // The value as the column's affinity makes it; one that is no integer of
  // the column's range equals no row.
  TermNumber n;
  int64_t value = 0;
  if (!NumberOf(item.Value, n) || !EqualInteger(d.Column->TypeCode, n, value)) {
    spent.reset();
    lookup_.reset();
    return true;  // eof_ stays set
  }
  // The key goes into the kept range, which the walk started over copies
  // into the memory of its own.
  TJetKeyRange& range = lookup_->Options.Ranges[0];
  WriteIntegerKey(d, value, range.Low);
  range.High = range.Low;
  keepsColumns_ = true;
  Index = lookup_->Index;
  Source().LastSearchIndex = Index;
  datesLeaf_ = nullptr;
  numbersLeaf_ = nullptr;
  walk_ = CreateIndexWalk(*tools_, std::as_const(lookup_->Options), std::move(spent));
  return true;
}

bool TJetVirtualCursor::RepeatTextLookup(const TVirtualConstraintItem& item, std::unique_ptr<TJetVirtualWalk>& spent) {
  // A null or a number (whose comparison SQLite's affinities decide) is
  // planned afresh.
  if (item.CursorChecks || item.InList || !IsText(item.Value)) return false;
  TJetIndexData& data = *lookup_->Index->IndexData;
  std::string holder;
  const TJetValue value(data.Columns[0].Column->TypeCode, Variant(std::string(TextOf(item.Value, holder))));
  const TJetValue* const values[] = {&value};
  // The range MakeKeysOf makes of a text fixed by =: the keys that start
  // with the inline part of its key, or its whole key where that is all.
  TJetKeyRange& range = lookup_->Options.Ranges[0];
  try {
    if (!TextPrefixRange(data, values, range)) {
      range.Low = data.CreateEntryKey(values);
      range.High = range.Low;
    }
  } catch (const EJetError&) {
    // A text the index cannot key: planned afresh (the plan scans).
    lookup_.reset();
    return false;
  }
  keepsColumns_ = true;
  Index = lookup_->Index;
  Source().LastSearchIndex = Index;
  datesLeaf_ = nullptr;
  walk_ = CreateIndexWalk(*tools_, std::as_const(lookup_->Options), std::move(spent));
  return true;
}

void TJetVirtualCursor::PrepareChecks(const std::vector<TJetKeyRange>& ranges) {
  checks_.clear();
  keyChecks_ = false;
  keyDecides_ = false;
  datesLeaf_ = nullptr;
  numbersLeaf_ = nullptr;
  numbersKeySize_ = 0;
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
    TRowCheck check;
    check.Field = item.FieldIndex;
    if (column.TypeCode == jdtDateTime) {
      if (!plain_[static_cast<size_t>(item.FieldIndex)] || item.Operation < vcoEqual || item.Operation > vcoLessOrEqual)
        throw EJetError("Table \"%s\" cannot test a term on column \"%s\"", {source.TableName, column.Name});
      check.Date.emplace(item.Operation, item.Value);
      if (Index != nullptr && Index->IndexData->Columns[0].Column == &column)
        check.KeyColumn = &Index->IndexData->Columns[0];
      checks_.push_back(std::move(check));
      continue;
    }
    if (column.TypeCode != jdtShortText) {
      TermNumber n;
      // An integer column's = takes any value (Filter ended the search for
      // one that is no number).
      const bool anyValue = item.Operation == vcoEqual && KeysHoldIntegers(column);
      if (!plain_[static_cast<size_t>(item.FieldIndex)] || !TJetVirtualData::IsNumberColumn(column) ||
          (!anyValue && item.Value.ValueType != vvkInteger && item.Value.ValueType != vvkFloat) ||
          !NumberOf(item.Value, n) || item.Operation < vcoEqual || item.Operation > vcoLessOrEqual)
        throw EJetError("Table \"%s\" cannot test a term on column \"%s\"", {source.TableName, column.Name});
      check.Number = TJetNumberTerm{item.Operation, n.IsInteger, n.Integer, n.Real};
      if (KeysHoldIntegers(column) && Index != nullptr && Index->IndexData->Columns[0].Column == &column) {
        const TJetColumnDescriptor& d = Index->IndexData->Columns[0];
        // The walk finds only the key of a value this = keeps (a lookup):
        // the term is decided.
        int64_t key;
        if (item.Operation == vcoEqual && Index->IndexData->Columns.size() == 1 && ranges.size() == 1 &&
            ranges[0].Low == ranges[0].High && KeyInteger(ranges[0].Low, d, key) && check.Number->MatchesInteger(key)) {
          keyDecides_ = true;
          continue;
        }
        check.NumberKey = &d;
        numbersKeySize_ = static_cast<int32_t>(IntegerKeyWidth(d)) + 1;
      }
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
  // Whether the entry's key passes every Date check with a KeyColumn
  // (DatesPassByKey), asked at the first; -1 before.
  int8_t datesPass = -1;
  // The same for the Number checks with a NumberKey (NumbersPassByLeaf).
  int8_t numbersPass = -1;
  for (TRowCheck& check : checks_) {
    // An integer key holds its value whole.
    if (check.NumberKey != nullptr && entry != nullptr) {
      if (numbersPass < 0) numbersPass = NumbersPassByLeaf(*entry) ? 1 : 0;
      if (numbersPass == 1) continue;
      uint8_t bytes[9];
      int64_t value;
      const std::span<const uint8_t> key(bytes, static_cast<size_t>(entry->CopyKeyStart(bytes, sizeof bytes)));
      if (!KeyInteger(key, *check.NumberKey, value) || !check.Number->MatchesInteger(value)) return false;
      continue;
    }
    if (check.Range || check.KeyColumn != nullptr) {
      if (check.KeyColumn != nullptr) {
        if (datesPass < 0) datesPass = entry != nullptr && DatesPassByKey(*entry) ? 1 : 0;
        if (datesPass == 1) continue;
      }
      if (entry == nullptr)
        check.Verdict = TJetTextRangeTest::Undecided;
      else if (!repeats || check.VerdictRow + 1 != rowSerial_)
        check.Verdict = check.Range ? check.Range->KeyVerdict(entry->KeyBytes(keyScratch_))
                                    : DateKeyVerdict(check, *entry);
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
    if (check.Date) {
      TJetColumn::TNumber number;
      if (!column.ReadNumber({bytes + data.Start, static_cast<size_t>(data.Length)}, number) ||
          !DateMatches(check, number.Real))
        return false;
      continue;
    }
    if (!check.Range) {
      // A LIKE is tested on the stored units where they tell its answer.
      const int match = column.ReadUnits(bytes + data.Start, static_cast<size_t>(data.Length), units_)
                            ? check.Like.Match(units_)
                            : -1;
      if (match == 0) return false;
      if (match == 1) continue;
    }
    textField_ = -1;
    column.ReadText(bytes + data.Start, static_cast<size_t>(data.Length), text_);
    if (check.Range ? !check.Range->Matches(text_) : !LikeMatches(check.Like)) return false;
  }
  return true;
}

bool TJetVirtualCursor::NumbersPassByLeaf(const TJetEntryView& entry) {
  int32_t position = 0;
  const TJetEntries* leaf = walk_->EntryLeaf(position);
  if (leaf == nullptr) return false;
  // The first entry the walk reaches on a leaf is told alone (a lookup
  // stops there), the leaf is looked at from the second.
  if (!leaf->IsPinnedBy(numbersLeaf_)) {
    numbersLeaf_ = leaf->Pin();
    numbersSought_ = false;
    return false;
  }
  if (!numbersSought_) {
    numbersSought_ = true;
    const int32_t count = leaf->Count();
    numbersPass_ = count > 0 && NumbersPassByKey((*leaf)[0]) && NumbersPassByKey((*leaf)[count - 1]);
  }
  return numbersPass_ && entry.KeySize() >= numbersKeySize_;
}

bool TJetVirtualCursor::NumbersPassByKey(const TJetEntryView& entry) const {
  for (const TRowCheck& check : checks_) {
    if (check.NumberKey == nullptr) continue;
    uint8_t bytes[9];
    int64_t value;
    const std::span<const uint8_t> key(bytes, static_cast<size_t>(entry.CopyKeyStart(bytes, sizeof bytes)));
    if (!KeyInteger(key, *check.NumberKey, value) || !check.Number->MatchesInteger(value)) return false;
  }
  return true;
}

namespace {
// The bytes of a Date/Time key: its start flag and the 8 of its number.
constexpr int32_t kDateKeySize = 9;
}  // namespace

TJetTextRangeTest::TVerdict TJetVirtualCursor::DateKeyVerdict(const TRowCheck& check, const TJetEntryView& entry) {
  const TJetColumnDescriptor& d = *check.KeyColumn;
  uint8_t bytes[kDateKeySize];
  const std::span<const uint8_t> key(bytes, static_cast<size_t>(entry.CopyKeyStart(bytes, kDateKeySize)));
  if (key.empty() || key[0] != (d.IsAscending() ? JetKeyStartAscending : JetKeyStartDescending))
    return TJetTextRangeTest::Fails;  // a null
  return DateMatches(check, KeyNumber(key, d)) ? TJetTextRangeTest::Passes : TJetTextRangeTest::Fails;
}

bool TJetVirtualCursor::DatesPassByKey(const TJetEntryView& entry) {
  int32_t position = 0;
  const TJetEntries* leaf = walk_->EntryLeaf(position);
  if (leaf == nullptr) return false;
  // The first entry the walk reaches on a leaf is told alone (a lookup
  // stops there), the run is sought at the second.
  if (!leaf->IsPinnedBy(datesLeaf_)) {
    datesLeaf_ = leaf->Pin();
    datesFrom_ = 0;
    datesTo_ = -1;
    datesSought_ = false;
    return false;
  }
  if (!datesSought_) {
    datesSought_ = true;
    FindDatesPassing(*leaf);
  }
  // A key too short for a date (a damaged page) lies in the run by its order
  // alone.
  return position >= datesFrom_ && position <= datesTo_ && entry.KeySize() >= kDateKeySize;
}

void TJetVirtualCursor::FindDatesPassing(const TJetEntries& leaf) {
  const auto passes = [&](int32_t at) {
    const TJetEntryView entry = leaf[at];
    if (entry.KeySize() < kDateKeySize) return false;
    for (const TRowCheck& check : checks_)
      if (check.KeyColumn != nullptr && DateKeyVerdict(check, entry) != TJetTextRangeTest::Passes) return false;
    return true;
  };
  // The first position in [From, To) whose entry passes otherwise than
  // Before tells, those before it passing so.
  const auto partition = [&](int32_t from, int32_t to, bool before) {
    while (from < to) {
      const int32_t middle = from + (to - from) / 2;
      if (passes(middle) == before)
        from = middle + 1;
      else
        to = middle;
    }
    return from;
  };
  // Whether the entry at a position holds a date SQLite orders as its key.
  const auto InOrder = [&](int32_t at) {
    for (const TRowCheck& check : checks_) {
      if (check.KeyColumn == nullptr) continue;
      uint8_t bytes[kDateKeySize];
      const std::span<const uint8_t> key(bytes, static_cast<size_t>(leaf[at].CopyKeyStart(bytes, kDateKeySize)));
      return InSQLiteOrder(KeyNumber(key, *check.KeyColumn), *check.KeyColumn->Column);
    }
    return false;
  };
  const int32_t last = leaf.Count() - 1;
  const bool first = last >= 0 && passes(0);
  const bool final = last >= 0 && passes(last);
  datesFrom_ = 0;
  datesTo_ = last;
  if (!first && !final) {
    // The run lies within the leaf, if anywhere: each entry is told alone.
    datesTo_ = -1;
    return;
  }
  if (!final) datesTo_ = partition(1, last, true) - 1;
  if (!first) datesFrom_ = partition(1, last, false);
  // The ends are told again: between two keys that pass, every key does,
  // where both hold dates in SQLite's order (dates before 1899-12-30 lie in
  // key order by their number, not by their time of day, and so may pass
  // and fail by turns; such keys lie beyond all others).
  if (!passes(datesFrom_) || !passes(datesTo_) || !InOrder(datesFrom_) || !InOrder(datesTo_))
    datesFrom_ = 0, datesTo_ = -1;
}

bool TJetVirtualCursor::DateMatches(const TRowCheck& check, double value) {
  switch (check.Date->NumberVerdict(value)) {
    case TJetDateTerm::Passes: return true;
    case TJetDateTerm::Fails: return false;
    case TJetDateTerm::ByText: break;
  }
  return check.Date->TextMatches(DateText(check.Field, value));
}

const char* TJetVirtualCursor::DateText(int32_t field, double value) {
  // The day and the time of day as DecodeDateTime takes them (a value it
  // refuses goes to it, which raises).
  TTimeStamp ts;
  try {
    ts = DateTimeToTimeStamp(value);
    if (ts.Date != dateTextDay_) {
      int year, month, day, hour, minute, second, msec;
      DecodeDateTime(value, year, month, day, hour, minute, second, msec);
      char* end = PutDigits(dateText_, year, 4);
      *end++ = '-';
      end = PutDigits(end, month, 2);
      *end++ = '-';
      PutDigits(end, day, 2);
      dateText_[10] = ' ';
      dateTextDay_ = ts.Date;
    }
  } catch (const EConvertError&) {
    // NaN, an infinity or a day past 9999-12-31, stored by another writer:
    // the file's fault, not a text anyone gave.
    const TJetVirtualData& source = Source();
    source.RaiseNoDate(*source.Columns()[static_cast<size_t>(field)], value);
  }
  char* end = PutDigits(dateText_ + 11, ts.Time / 3600000, 2);
  *end++ = ':';
  end = PutDigits(end, ts.Time / 60000 % 60, 2);
  *end++ = ':';
  end = PutDigits(end, ts.Time / 1000 % 60, 2);
  // The milliseconds as a fraction of the scale's digits (up to 9).
  const auto digits = std::min<int>(static_cast<int16_t>(Source().GetFieldScale(field)), 9);
  uint32_t fraction = static_cast<uint32_t>(ts.Time % 1000);
  for (int i = 3; i < digits; ++i) fraction *= 10;
  for (int i = std::max(digits, 0); i < 3; ++i) fraction /= 10;
  if (digits > 0 && fraction != 0) {
    *end++ = DefaultFormatSettings().DecimalSeparator;
    end = PutDigits(end, static_cast<int>(fraction), digits);
    while (end[-1] == '0') --end;
  }
  *end = '\0';
  return dateText_;
}

bool TJetVirtualCursor::LikeMatches(const TJetLikePattern& pattern) {
  const int match = pattern.Match(text_);
  if (match >= 0) return match == 1;
  // The column's texts are well-formed UTF-8 (a surrogate that is no half
  // of a pair in the three bytes the matcher reads as that unit), which the
  // matcher reads as SQLite does; the code points, should it ever not.
  const std::u16string units = Utf8ToUtf16(text_);
  std::u32string codePoints;
  JetLikeCodePoints(units.data(), static_cast<int>(units.size() * 2), codePoints);
  return pattern.Match(codePoints);
}

void TJetVirtualCursor::Advance() {
  for (;;) {
    StepRow();
    if (eof_) {
      // A walk of fewer entries looks at its keys once it is through.
      if (learnIn_ > 0) {
        learnIn_ = 0;
        LearnKeys();
      }
      return;
    }
    if (learnIn_ > 0 && --learnIn_ == 0 && LearnKeys() && Constraint.OrderDistinct && walk_->KeyRepeats()) continue;
    if (!checks_.empty() && !PassesChecks()) continue;
    if (!distinctFields_.empty() && RepeatsValues()) continue;
    return;
  }
}

bool TJetVirtualCursor::LearnKeys() {
  TJetVirtualData& source = Source();
  const TJetChangeStamp stamp = source.Table->Channel().Journal().Stamp();
  TKeyValuesFound found = LearnKeyValues(*tools_, *Index->IndexData, std::move(learnRanges_));
  learnRanges_.clear();
  // Values past the budget of kept memory serve this walk alone, and the
  // source keeps nothing of them: the next walk looks again, which reads the
  // table's pages in order, where one entry a key would read a row of each
  // key at random.
  if (found.Values != TJetVirtualData::TKeyValues::Unknown && (found.Rows == nullptr || found.RowsKept))
    source.KeepKeyValues(*Index, found.Values, stamp, found.Rows);
  if (found.Values != TJetVirtualData::TKeyValues::OneValue) return false;
  if (!Constraint.OrderDistinct) {
    // A walk of every entry (a GROUP BY): the rest answers the column from
    // the values read, or from the entry before of the same key.
    runField_ = Source().FieldOf(Index->IndexData->Columns[0].Column);
    runStamp_ = stamp;
    walk_->AnswerColumnFrom(std::move(found.Rows));
    return true;
  }
  // The first entry of every key walked so far was returned: the rest of
  // the walk takes one entry a key.
  distinctFields_.clear();
  walk_->TakeOneEntryAKey(std::move(found.Rows));
  return true;
}

bool TJetVirtualCursor::RepeatsValues() {
  const bool sameKey = walk_->Entry() != nullptr && walk_->KeyRepeats();
  bool same = sameKey && distinctValues_.size() == distinctFields_.size();
  if (!same) distinctValues_.assign(distinctFields_.size(), std::nullopt);
  for (size_t i = 0; i < distinctFields_.size(); ++i) {
    const uint8_t* bytes = nullptr;
    const TJetColumnData data = PlainColumn(distinctFields_[i], bytes);
    // A value read otherwise than from its bytes is never taken for a repeat.
    if (data.Kind == TJetColumnData::cdBoolean) {
      distinctValues_.clear();
      return false;
    }
    std::optional<std::string>& kept = distinctValues_[i];
    if (data.Kind == TJetColumnData::cdNull) {
      same = same && !kept;
      kept.reset();
      continue;
    }
    const std::string_view value(reinterpret_cast<const char*>(bytes + data.Start), static_cast<size_t>(data.Length));
    same = same && kept && *kept == value;
    if (!same) kept.emplace(value);
  }
  return same;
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

IndexChoice TJetVirtualCursor::ChosenIndex() {
  // The choice reads the shape of each field's terms alone (ChoiceShape),
  // and the table's indexes, which stay as they are for the cursor's life.
  const TJetVirtualData& source = Source();
  shape_.clear();
  for (const size_t field : termFields_)
    shape_.push_back(uint64_t{field} << 8 | ChoiceShape(*source.Columns()[field], terms_[field]));
  if (!choiceKnown_ || shape_ != choiceShape_) {
    choiceKnown_ = false;
    const IndexChoice choice = PickIndex(source, terms_);
    choiceIndex_ = choice.Index;
    choiceFixed_ = choice.Fixed;
    choiceShape_.swap(shape_);
    choiceKnown_ = true;
  }
  return IndexChoice{choiceIndex_, choiceFixed_};
}

const std::vector<TJetColumnLayout>& TJetVirtualCursor::ColumnsToKeep() {
  // The answer depends on the columns read alone: the fields' kinds and
  // places are the cursor's own from its start.
  if (!keepKnown_ || keepFor_ != Constraint.ColumnsUsed) {
    keepKnown_ = false;
    const size_t count = plain_.size();
    keepAt_.assign(count, -1);
    keep_.clear();
    for (size_t i = 0; i < count; ++i) {
      const uint64_t bit = uint64_t{1} << std::min<size_t>(i, 63);
      if ((Constraint.ColumnsUsed & bit) == 0) continue;
      if (!plain_[i]) {
        // A column read only through its decoded value wants the whole row.
        keepAt_.assign(count, -1);
        keep_.clear();
        break;
      }
      keepAt_[i] = static_cast<int32_t>(keep_.size());
      keep_.push_back(layouts_[i]);
    }
    keepFor_ = Constraint.ColumnsUsed;
    keepKnown_ = true;
  }
  keepsColumns_ = true;
  return keep_;
}

void TJetVirtualCursor::TakeReadAhead() {
  if (aheadFor_ == rowSerial_) return;
  PlaceCountedRow();
  if (rowState_ == nullptr) throw EJetError("Table \"%s\" has fewer rows than a scan counted", {Source().TableName});
  aheadFor_ = rowSerial_;
  rowData_ = walk_->RowReadAhead(*rowState_, rowId_, kept_);
}

TJetColumnData TJetVirtualCursor::PlainColumn(int32_t field, const uint8_t*& bytes) {
  if (field == keyField_) {
    // The value as the key holds it, no row read: a key that holds no
    // value of the column, or (the index's only column) has bytes past it,
    // is damage the row cannot mend.
    static_assert(sizeof keyBytes_ >= kMostStoredKeyBytes);
    uint8_t key[kMostValueKeyBytes];
    const TJetEntryView& entry = *walk_->Entry();
    const int32_t size = StoredBytesOfKey({key, static_cast<size_t>(entry.CopyKeyStart(key, sizeof key))},
                                          Index->IndexData->Columns[0], keyBytes_);
    if (size < 0 || (keyValueBytes_ >= 0 && entry.KeySize() != (size == 0 ? 1 : keyValueBytes_)))
      RaiseKeyHoldsNoValue(entry);
    bytes = keyBytes_;
    return size == 0 ? TJetColumnData{} : TJetColumnData{TJetColumnData::cdBytes, false, 0, size};
  }
  const int32_t at = rowData_ == nullptr && keepsColumns_ ? keepAt_[static_cast<size_t>(field)] : -1;
  if (at >= 0) {
    TakeReadAhead();
    if (kept_ != nullptr) return TJetRowBatch::KeptColumn(kept_, static_cast<size_t>(at), bytes);
  }
  LoadRow();
  const TJetColumnData data = LocateColumnData(*rowState_, *rowData_, layouts_[static_cast<size_t>(field)]);
  bytes = rowData_->ReadData() + (rowData_->MarkPosition >= 0 ? rowData_->MarkPosition : 0);
  return data;
}

void TJetVirtualCursor::RaiseKeyHoldsNoValue(const TJetEntryView& entry) const {
  const TJetIndexData& data = *Index->IndexData;
  RaiseIndexPageDamaged(data.PageCache.get(), walk_->EntryPage(),
                        Format("the key of its entry for row {%d:%d} holds no value of column \"%s\"",
                               {entry.RowId.Page, entry.RowId.Row, data.Columns[0].Column->Name}));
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
  if (textRow_ == rowSerial_ && columnIndex == textField_) {
    ResultColumnText(api, context, text_);
    return true;
  }
  TJetVirtualData& source = Source();
  const TJetColumn& column = *source.Columns()[static_cast<size_t>(columnIndex)];
  // An entry of the key of the entry before, whose rows hold one value:
  // the text answered for that one.
  if (columnIndex == runField_ && runAt_ != 0 &&
      (runAt_ == rowSerial_ || (runAt_ + 1 == rowSerial_ && walk_->KeyRepeats())) && !runStamp_.Changed()) {
    runAt_ = rowSerial_;
    ResultColumnText(api, context, runText_);
    return true;
  }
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
    textField_ = columnIndex;
    textRow_ = rowSerial_;
    ResultColumnText(api, context, text_);
    if (columnIndex == runField_) {
      runText_ = text_;
      runAt_ = rowSerial_;
    }
    return true;
  }
  if (column.TypeCode == jdtReplicationID) {
    char text[TJetColumn::GuidTextLength];
    if (!column.ReadGuidText(bytes, text)) return false;
    api.sqlite3_result_text(context, text, static_cast<int>(sizeof text), SQLITE_TRANSIENT);
    return true;
  }
  TJetColumn::TNumber number;
  if (!column.ReadNumber(bytes, number)) return false;
  if (column.TypeCode == jdtDateTime) {
    api.sqlite3_result_text(context, DateText(columnIndex, number.Real), -1, SQLITE_TRANSIENT);
    return true;
  }
  const SQLNumber value = SQLNumberOf(column, number);
  if (value.IsInteger)
    api.sqlite3_result_int64(context, value.Integer);
  else
    api.sqlite3_result_double(context, value.Real);
  return true;
}

bool TJetNumberTerm::MatchesInteger(int64_t value) const {
  const int order = IsInteger ? (value < Integer ? -1 : value > Integer ? 1 : 0) : CompareIntegerWithDouble(value, Real);
  return OrderPasses(Operation, order);
}

bool TJetNumberTerm::Matches(const TJetColumn& column, std::span<const uint8_t> bytes) const {
  TJetColumn::TNumber number;
  if (!column.ReadNumber(bytes, number)) return false;
  const SQLNumber value = SQLNumberOf(column, number);
  if (value.IsInteger) return MatchesInteger(value.Integer);
  // SQLite holds a NaN as NULL, which passes no comparison.
  if (!value.IsInteger && std::isnan(value.Real)) return false;
  int order;
  if (IsInteger)
    order = -CompareIntegerWithDouble(Integer, value.Real);
  else
    order = value.Real < Real ? -1 : value.Real > Real ? 1 : 0;
  return OrderPasses(Operation, order);
}

TJetDateTerm::TJetDateTerm(uint8_t operation, const TVirtualValue& value) : operation_(operation) {
  switch (value.ValueType) {
    case vvkInteger: case vvkFloat: order_ = 1; return;  // a text sorts above a number
    case vvkBlob: order_ = -1; return;                    // and below a blob
    case vvkText: case vvkAnsiText: case vvkWideText: break;
    default: null_ = true; return;
  }
  std::string holder;
  const std::string_view text = TextOf(value, holder);
  // The column's NUMERIC affinity makes a number of a text that reads as one.
  bool isInteger = false;
  int64_t integer = 0;
  double real = 0;
  if (SQLiteTextToNumber(text, isInteger, integer, real)) {
    order_ = 1;
    return;
  }
  text_ = true;
  value_ = text;
  TDateText date;
  if (!ReadDateText(text, date)) return;
  const double at = DateTextToDateTime(date);
  if (at >= 1) {
    byNumber_ = true;
    below_ = at - kDateSlack;
    above_ = at + kDateSlack;
    passesBelow_ = PassesOrder(-1);
    passesAbove_ = PassesOrder(1);
  }
}

bool TJetDateTerm::PassesOrder(int order) const { return OrderPasses(operation_, order); }

TJetDateTerm::TVerdict TJetDateTerm::NumberVerdict(double value) const {
  if (byNumber_) {
    // Below the text's date, or above it, where numbers run in the dates'
    // order (a NaN is neither).
    if (value < below_ && value >= 0) return passesBelow_ ? Passes : Fails;
    if (value > above_ && value <= kLastOrderedDate) return passesAbove_ ? Passes : Fails;
    return ByText;
  }
  if (null_) return Fails;
  if (!text_) return PassesOrder(order_) ? Passes : Fails;
  return ByText;
}

bool TJetDateTerm::TextMatches(std::string_view text) const {
  if (null_) return false;
  return PassesOrder(text_ ? JetCompareDateTexts(text, value_) : order_);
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
