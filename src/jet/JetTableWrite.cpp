// Row insert, update and delete: completing and checking the values,
// placing the row's bytes on a data page, keeping the indexes and the
// relationships in step and writing the table's counters back, inside a
// transaction of the database.
//
// A row operation that fails leaves nothing behind. The outermost operation
// (a cascade runs operations inside another) sets a savepoint in the journal
// before it writes anything, but for an update in place, whose one write
// comes after every check; after a failure the database goes back to it
// (TJetDatabase::RestoreSavepoint): the journal, and in every cached table
// the counters and index pages held since and the page maps, so that an
// explicit transaction goes on as if the operation had not run. The
// counters of the table definition and the changed index pages are held in
// memory and written into the journal once, at commit.
#include <cstring>
#include <random>

#include "jet/JetCalculator.h"
#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetForeignKeys.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetLongValue.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "base/CRFunctions.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr const char* KeepValueText = "<KEEP_VALUE>";
// Rows written here are at least this long, so that a row that has to move
// later can hold the pointer to its new place.
constexpr int32_t MinStoredRowSize = 4;

// Only a text can be the marker: no other value is converted to see.
bool IsKeepMarker(const TJetValue& value) {
  if (value.DataType != jdtNull) return false;
  const Variant& v = FindVarData(value.Value);
  if (v.VType() == varString) return v.StringValue() == KeepValueText;
  return VarIsStr(v) && VarToStr(v) == KeepValueText;
}

// The bracket of one row operation: the transaction it may open, the
// savepoint of the outermost operation, and the ending. An operation that
// writes in one step, after every check, has nothing to undo in between:
// it begins without the savepoint (Savepoint false) and sets it only once it
// takes the way of several writes (BeginSavepoint).
class TRowOperation {
public:
  explicit TRowOperation(TJetDatabase& database, bool savepoint = true)
      : database_(database), outermost_(database.RowOperationDepth == 0) {
    if (!database.InTransaction) {
      database.StartTransaction(false);
      opened_ = true;
    }
    if (savepoint) BeginSavepoint();
    ++database.RowOperationDepth;
  }

  void BeginSavepoint() {
    if (outermost_ && savepoint_ == 0) savepoint_ = database_.BeginSavepoint();
  }
  TRowOperation(const TRowOperation&) = delete;
  TRowOperation& operator=(const TRowOperation&) = delete;

  ~TRowOperation() {
    if (ended_) return;
    --database_.RowOperationDepth;
    // The error that brought us here goes on; a failure while undoing must
    // not replace it.
    try {
      database_.RestoreSavepoint(savepoint_);
      if (opened_ && !database_.ExplicitTransaction && database_.InTransaction) database_.Rollback();
    } catch (...) {
    }
  }

  void Succeed() {
    ended_ = true;
    --database_.RowOperationDepth;
    database_.ReleaseSavepoint(savepoint_);
    if (opened_ && !database_.ExplicitTransaction) database_.Commit();
  }

private:
  TJetDatabase& database_;
  const bool outermost_;
  bool opened_ = false;
  uint64_t savepoint_ = 0;  // the outermost operation's once set, else 0
  bool ended_ = false;
};

const char* ComplexKindName(TJetColumn::TJetComplexKind kind) {
  switch (kind) {
    case TJetColumn::ckAttachment: return "attachment";
    case TJetColumn::ckMultiValue: return "multi-value";
    case TJetColumn::ckVersionHistory: return "version-history";
    default: return "complex";
  }
}

// Writing complex values is not supported: a table with a complex column
// takes no new rows. The message names an attachment or multi-value column
// before the hidden column of a memo's version history.
void RefuseComplexColumns(const TJetTable& table) {
  const TJetColumn* named = nullptr;
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const TJetColumn* column = table.Columns->GetItem(i);
    if (column->TypeCode != jdtComplex) continue;
    if (named == nullptr || (named->ComplexKind == TJetColumn::ckVersionHistory &&
                             column->ComplexKind != TJetColumn::ckVersionHistory))
      named = column;
  }
  if (named != nullptr)
    throw EJetError("Cannot insert a row into table \"%s\": its %s column \"%s\" holds complex values, which "
                    "cannot be written",
                    {table.Name, ComplexKindName(named->ComplexKind), named->Name});
}

// The index of a complex column's flat table over its owner column: the one
// Access names "_<column>", else any index whose only column is the owner.
TJetIndex* FindOwnerIndex(const TJetColumn& column) {
  TJetIndex* found = nullptr;
  for (const auto& index : column.FlatTable->Indexes) {
    if (index->GetColumnCount() != 1 || index->GetColumn(0) != column.OwnerIdColumn) continue;
    if (SameTextAscii(index->Name, "_" + column.Name)) return index.get();
    if (found == nullptr) found = index.get();
  }
  if (found == nullptr)
    throw EJetError("Flat table \"%s\" of complex column \"%s\" has no index on its owner column",
                    {column.FlatTable->Name, column.Name});
  return found;
}

// Deletes the rows of the flat tables of a row's complex columns that belong
// to it (the owner column holds the row's complex value). Access keeps no
// relationship for them, so nothing else removes them.
void DeleteComplexValues(const TJetTable& table, TJetRow& row) {
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const TJetColumn& column = *table.Columns->GetItem(i);
    if (column.TypeCode != jdtComplex) continue;
    const TJetValue* value = row.FindValue(column.Name);
    if (value == nullptr || value->IsNull()) continue;
    if (column.FlatTable == nullptr || column.OwnerIdColumn == nullptr)
      throw EJetError("Complex column \"%s\" has no flat table", {column.Name});
    TJetIndex* index = FindOwnerIndex(column);
    TJetColumnSet pattern;
    pattern.AddValue(column.OwnerIdColumn->Name, TJetValue(jdtLongInteger, Variant(value->AsInteger()), jsoEqual));
    std::vector<TJetRowId> owned;
    {
      TJetIndexCursor cursor(column.FlatTable, index);
      for (bool ok = cursor.FindFirstRowByPattern(&pattern); ok; ok = cursor.FindNextRow(&pattern))
        owned.push_back(cursor.CurrentRowId());
    }
    for (const TJetRowId& rowId : owned) column.FlatTable->DeleteRow(rowId);
  }
}

std::string NewGuidText() {
  static std::mt19937_64 generator{std::random_device{}()};
  uint64_t a = generator();
  uint64_t b = generator();
  // Version 4, variant 1.
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

// A calculated Decimal value is stored as the expression evaluator's
// decimal, which carries its own scale: 2 reserved bytes, the scale, the
// sign (0x80 negative), then the 96-bit magnitude as its high 32 bits and
// its low 64 bits, little-endian.
TBytes CalculatedDecimalBytes(const TJetValue& value) {
  const TJetCalculatedDecimal decimal = ToCalculatedDecimal(VarToBcd(value.Value));
  TBytes bytes(16, 0);
  bytes[2] = static_cast<uint8_t>(decimal.Scale);
  bytes[3] = decimal.Negative ? 0x80 : 0x00;
  const uint64_t low = static_cast<uint64_t>(decimal.Magnitude);
  const uint32_t high = static_cast<uint32_t>(decimal.Magnitude >> 64);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(high >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(low >> (8 * i));
  return bytes;
}

// Access computes a calculated column itself: a value given for one is
// refused, never silently replaced.
[[noreturn]] void RefuseCalculatedValue(const TJetColumn& column) {
  throw EJetError("Column \"%s\" is calculated from an expression: it cannot be given a value", {column.Name});
}

void ChangeCounter(int32_t& counter) { counter = counter == 2147483647 ? 0 : counter + 1; }

}  // namespace

// ---- values ----

bool TJetTable::SameColumnValue(const TJetColumn& column, const TJetValue& stored, const TJetValue& value) const {
  // The stored value handed back (a column the change does not assign) is
  // its own value, a Double that is no number included.
  if (stored.Identical(value)) return true;
  if (stored.IsNull() || value.IsNull()) return stored.IsNull() && value.IsNull();
  const TVarArray* a = stored.Value.Array();
  const TVarArray* b = value.Value.Array();
  if (a != nullptr && b != nullptr && a->ElementSize() == 1 && b->ElementSize() == 1)
    return a->ElementCount() == b->ElementCount() &&
           (a->ElementCount() == 0 || std::memcmp(a->Data(), b->Data(), a->ElementCount()) == 0);
  // A number given to a Currency column is the amount it would store (SQL
  // reads 83333.3333 as the nearest double, which is not the amount).
  // The comparison converts the value as writing it would: a value the
  // column cannot take is refused here as it would be there.
  return column.Converting(value, [&] {
    const TVarType given = FindVarData(value.Value).VType();
    if (column.TypeCode == jdtCurrency && (given == varDouble || given == varSingle || given == varCurrency))
      return stored.AsCurrency() == value.AsCurrency();
    TJetValue pattern = stored;
    pattern.SearchOperator = jsoEqual;
    return MatchValue(jmmExact, column, pattern, value);
  });
}

namespace {

// An index over text of a sort order whose keys this engine does not build,
// or whose stored keys are not this engine's, takes no change of its entries
// (TJetIndexData::CheckKeysWritable): no row is added or deleted, and (given
// the old and the new values of a row) no value of its columns changes.
void RefuseUnbuiltKeys(const TJetTable& table, TJetColumnSet* oldValues = nullptr, TJetColumnSet* newValues = nullptr) {
  for (const auto& data : table.IndexDatas) {
    bool changes = oldValues == nullptr;
    for (size_t i = 0; i < data->Columns.size() && !changes; ++i) {
      const TJetColumn& column = *data->Columns[i].Column;
      const TJetValue* a = oldValues->FindValue(column.Name);
      const TJetValue* b = newValues->FindValue(column.Name);
      changes = a == nullptr || b == nullptr || !table.SameColumnValue(column, *a, *b);
    }
    if (changes) data->CheckKeysWritable();
  }
}

}  // namespace

std::unique_ptr<TJetColumnSet> TJetTable::PadValues(TJetColumnSet& values) {
  const int32_t count = Columns->GetCount();
  if (values.GetCount() >= count) return nullptr;
  auto padded = std::make_unique<TJetColumnSet>();
  padded->Reserve(count);
  for (int32_t i = 0; i < values.GetCount(); ++i) padded->AddValue(values.GetName(i), *values.GetValue(i));
  // The entries added are named after their columns, so that index keys and
  // relationships find them.
  for (int32_t i = values.GetCount(); i < count; ++i) padded->AddValue(Columns->GetItem(i)->Name, TJetValue());
  return padded;
}

// A counter behind the column's values (files written by older versions and
// other tools have them) would fail on uniqueness for ever: when the next
// number is taken already, the counter goes on from the largest value of the
// column's unique index, as Access's repair does.
void TJetTable::NewAutoNumber(const TJetColumn& column, TJetValue& value) {
  switch (column.TypeCode) {
    case jdtLongInteger:
      if (AutoNumber >= 2147483647) throw EJetError("Auto number column \"%s\" has no number left", {column.Name});
      ++AutoNumber;
      // The index's largest value is learnt once; from then on a number
      // above it is free without a look-up.
      if (AutoNumber <= AutoNumberBound || AutoNumberBound < 0) {
        if (TJetIndex* index = FindIndexByColumns({column.Name}, 1)) {
          if (AutoNumberBound < 0) AutoNumberBound = LargestIndexedValue(*index, column);
          if (AutoNumber <= AutoNumberBound) {
            TJetColumnSet pattern;
            pattern.AddValue(column.Name, TJetValue(jdtLongInteger, Variant(AutoNumber), jsoEqual));
            TJetIndexCursor cursor(this, index);
            if (cursor.FindFirstRowByPattern(&pattern)) {
              const int64_t largest = LargestIndexedValue(*index, column);
              if (largest >= 2147483647)
                throw EJetError("Auto number column \"%s\" has no number left", {column.Name});
              AutoNumber = static_cast<int32_t>(largest + 1);
            }
          }
        } else {
          // No index to ask: every number is taken as it comes.
          AutoNumberBound = 0;
        }
      }
      AutoNumberBound = std::max<int64_t>(AutoNumberBound, AutoNumber);
      value = TJetValue(jdtLongInteger, Variant(AutoNumber));
      return;
    case jdtReplicationID: value = TJetValue(jdtReplicationID, Variant(NewGuidText())); return;
    case jdtComplex: throw EJetError("Auto number complex type is not supported yet");
    default: throw EJetError("Invalid auto number type");
  }
}

// The largest value of an index over one integer column: its last entry in
// key order (its first for a descending index), read from that entry's row.
int64_t TJetTable::LargestIndexedValue(TJetIndex& index, const TJetColumn& column) {
  TJetIndexData& data = *index.IndexData;
  const bool ascending = index.IsColumnAscending(0);
  const TJetEntryPosition end = data.FindPosition(ascending ? JetLastEntry : JetFirstEntry);
  TJetEntryPosition found;
  if (!(ascending ? data.PrevPosition(end, found) : data.NextPosition(end, found))) return 0;
  std::unique_ptr<TJetRowState> state = CreateRowState();
  std::unique_ptr<TJetValue> value = GetColumnValue(*state, found.Entry.RowId, &column);
  return value->IsNull() ? 0 : value->AsInt64();
}

void TJetTable::TakeAutoNumber(const TJetColumn& column, TJetValue& value) {
  switch (column.TypeCode) {
    case jdtLongInteger: {
      const int64_t n = value.IsNull() ? 0 : column.Converting(value, [&] { return value.AsInt64(); });
      if (n < 1 || n > 2147483647) column.RefuseValue(value.Value, ostrix::Format("Invalid auto number value %d", {n}));
      if (n > AutoNumber) AutoNumber = static_cast<int32_t>(n);
      if (AutoNumberBound >= 0) AutoNumberBound = std::max(AutoNumberBound, n);
      value = TJetValue(jdtLongInteger, Variant(static_cast<int32_t>(n)));
      return;
    }
    case jdtReplicationID: return;
    case jdtComplex: throw EJetError("Auto number complex type is not supported yet");
    default: throw EJetError("Invalid auto number type");
  }
}

// Before a conversion or a comparison meets them; a column left to its
// default (the keep marker) is given no value.
void TJetTable::RefuseNonNumberValues(TJetColumnSet& values) {
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    const TJetValue& value = *values.GetValue(column->ValueIndex);
    if (!IsKeepMarker(value)) column->RefuseNonNumber(value);
  }
}

// A Yes/No column is never missing a value: its value is its null-mask bit,
// and Null stores No (PrepareYesNoValues), required or not.
void TJetTable::CheckRequiredValues(TJetColumnSet& values) {
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    const TJetValue& value = *values.GetValue(column->ValueIndex);
    if (column->Required && value.IsNull() && !column->IsBoolean())
      throw EJetConstraintError("Missing value for required column \"%s\"", {column->Name});
    if (!column->AllowZeroLength && !value.IsNull() && value.AsString().empty())
      throw EJetConstraintError("Zero length string is not allowed for column \"%s\"", {column->Name});
  }
}

// A text is made ready once; the row's bytes, its index keys and the
// foreign-key checks then all use the same text.
void TJetTable::PrepareTextValues(TJetColumnSet& values) {
  // In UTF-16 every character is stored as given: only fixed-length columns
  // change their texts (padding).
  const bool unicode = Format().TextEncoding() == CP_UTF16LE;
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    if (unicode ? !column->IsFixedText() : column->TypeCode != jdtShortText && column->TypeCode != jdtLongText)
      continue;
    TJetValue* value = values.GetValue(column->ValueIndex);
    if (value->IsNull()) continue;
    bool changed;
    std::u16string text = column->TextToStore(*value, changed);
    if (changed) *value = TJetValue(column->TypeCode, Variant(std::move(text)));
  }
}

void TJetTable::PrepareYesNoValues(TJetColumnSet& values) {
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    if (!column->IsBoolean()) continue;
    TJetValue* value = values.GetValue(column->ValueIndex);
    if (value->IsNull()) *value = TJetValue(jdtYesNo, Variant(false));
  }
}

std::unique_ptr<TJetByteBuffer> TJetTable::EncodeRow(TJetColumnSet& values, int32_t minRowSize,
                                                     const std::vector<TKeptColumn>& kept) {
  std::vector<TJetEncodeColumn> columns;
  columns.reserve(static_cast<size_t>(Columns->GetCount()));
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    const TJetValue* value = values.GetValue(column->ValueIndex);
    TJetEncodeColumn& c = columns.emplace_back();
    c.Layout = column->Layout();
    auto keep = std::find_if(kept.begin(), kept.end(), [&](const TKeptColumn& k) { return k.Column == column; });
    if (keep != kept.end()) {
      c.IsNull = !keep->Bytes;
      if (keep->Bytes) c.Encode = [bytes = &*keep->Bytes](int32_t) { return *bytes; };
      continue;
    }
    c.IsNull = value->IsNull();
    if (c.Layout.IsBoolean) {
      c.Boolean = column->ValueToBoolean(*value);
      c.IsNull = !c.Boolean;
      continue;
    }
    if (c.IsNull) continue;
    if (c.Layout.IsLongValue) {
      auto it = LongValues.find(column->ColumnNumber);
      if (it == LongValues.end()) throw EJetError("Column \"%s\" has no long-value storage", {column->Name});
      TJetLongValues* storage = it->second.get();
      c.Encode = [column, value, storage](int32_t room) {
        TBytes bytes;
        if (column->TypeCode == jdtLongText && !column->IsCalculated) {
          // A long text goes into its pages as it is converted, never whole
          // in its stored form.
          if (std::unique_ptr<TJetLongValueSource> source =
                  column->LongTextSource(*value, 0, column->DataType->Desc.MaxSize))
            return storage->WriteLongValue(*source, room, column->DataType->Desc.MaxSize);
        }
        if (column->TypeCode == jdtLongText) {
          column->WriteText(bytes, *value, 0, column->DataType->Desc.MaxSize, false);
          if (column->IsCalculated) bytes = TJetColumn::WrapCalculatedValue(bytes);
        } else if (value->DataType == jdtOLEObject) {
          bytes = value->AsBytes();
        } else {
          const TVarArray* a = value->Value.Array();
          if (a == nullptr || a->ElementSize() != 1) throw EJetError("Unknown variant type");
          const uint8_t* p = static_cast<const uint8_t*>(a->Data());
          bytes.assign(p, p + a->ElementCount());
        }
        return storage->WriteLongValue(bytes, room, column->DataType->Desc.MaxSize);
      };
      continue;
    }
    if (column->IsCalculated && column->TypeCode == jdtDecimal) {
      TBytes bytes = CalculatedDecimalBytes(*value);
      c.Encode = [bytes](int32_t) { return TJetColumn::WrapCalculatedValue(bytes); };
      continue;
    }
    if (column->IsCalculated && column->TypeCode == jdtYesNo) {
      const bool truth = column->ValueToBoolean(*value);
      c.Encode = [truth](int32_t) { return TJetColumn::WrapCalculatedValue(TBytes{static_cast<uint8_t>(truth ? 1 : 0)}); };
      continue;
    }
    c.Encode = [column, value](int32_t room) {
      TBytes bytes;
      column->WriteValue(bytes, *value, room);
      return bytes;
    };
  }
  std::unique_ptr<TJetByteBuffer> buffer = rowBuffer_ ? std::move(rowBuffer_) : Channel().CreatePageBuffer();
  return ostrix::EncodeRow(Format(), std::move(buffer), columns, MaxColumns, VarColumnCount, minRowSize);
}

void TJetTable::KeepRowBuffer(std::unique_ptr<TJetByteBuffer> row) {
  // EncodeRow wrote no byte past the row's end.
  row->FillZero(0, row->Limit);
  row->Clear();
  rowBuffer_ = std::move(row);
}

// ---- pages ----

TJetByteBuffer& TJetTable::GetPageForRow(int32_t size) {
  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  // The highest owned page with free space: the free-space map is the
  // shorter one to walk (every full page left it).
  for (int32_t page = FreeSpacePages->NextPage(-2, false); page >= 0; page = FreeSpacePages->NextPage(page, false)) {
    if (!OwnedPages->ContainsPage(page)) continue;
    TJetByteBuffer& buffer = DataPageHolder->SetPage(channel, page);
    if (buffer.GetByteAt(0) != JetDataPageType) continue;
    if (PageHasRoom(format, size, buffer)) return buffer;
    FreeSpacePages->RemovePage(page, true);
    break;
  }
  TJetByteBuffer& buffer = DataPageHolder->NewPage(channel);
  const int32_t page = DataPageHolder->PageNumber;
  WriteDataPageHeader(format, buffer, DefinitionPage, false);
  buffer.Rewind();
  buffer.Limit = format.PageSize;
  channel.WritePage(buffer, page);
  OwnedPages->AddPage(page);
  FreeSpacePages->AddPage(page);
  DataPageHolder->Hold(page);
  return buffer;
}

void TJetTable::WriteDataPage(TJetByteBuffer& buffer, int32_t page) {
  buffer.Rewind();
  buffer.Limit = Format().PageSize;
  Channel().WritePage(buffer, page);
  ChangeCounter(ModificationCounter);
}

void TJetTable::WriteDataPageRange(TJetByteBuffer& buffer, int32_t page, int32_t first, int32_t length) {
  buffer.Rewind();
  buffer.Limit = Format().PageSize;
  Channel().WritePageRange(buffer, page, first, length);
  ChangeCounter(ModificationCounter);
}

void TJetTable::SaveCounters() {
  const uint64_t id = Channel().Journal().InnermostSavepointId();
  if (id == 0 || savedCounters_.Saved(id, 0)) return;
  TCounters counters{RowCount, AutoNumber, ComplexAutoNumber, AutoNumberBound, CountersChanged, {}};
  counters.DistinctKeyCounts.reserve(IndexDatas.size());
  for (auto& data : IndexDatas) counters.DistinctKeyCounts.push_back(data->DistinctKeyCount);
  savedCounters_.Save(id, 0, std::move(counters));
}

void TJetTable::UpdateTableDefinition(int32_t rowDelta) {
  RowCount += rowDelta;
  CountersChanged = true;
  for (auto& data : IndexDatas) data->EndChange();
}

void TJetTable::WriteChanges() {
  for (auto& data : IndexDatas) data->WriteChanges();
  // The commit ends every savepoint.
  ReleaseSavepoint(1, 0);
  if (!CountersChanged) return;
  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  TJetByteBuffer& page = DefinitionPageHolder->SetPage(channel, DefinitionPage);
  page.PutIntAt(format.TdefRowCountOffset, RowCount);
  page.PutIntAt(format.TdefAutoNumberOffset, AutoNumber);
  if (format.TdefComplexAutoNumberOffset >= 0) page.PutIntAt(format.TdefComplexAutoNumberOffset, ComplexAutoNumber);
  for (auto& data : IndexDatas)
    if (data->CountOffset >= 0 && data->CountOffset + 4 <= format.PageSize)
      page.PutIntAt(data->CountOffset, data->DistinctKeyCount);
  page.Rewind();
  page.Limit = format.PageSize;
  channel.WritePage(page, DefinitionPage);
  DefinitionPageHolder->Hold(DefinitionPage);
  CountersChanged = false;
}

void TJetTable::ReleaseSavepoint(uint64_t id, uint64_t enclosing) {
  savedCounters_.Release(id, enclosing);
  for (auto& data : IndexDatas) data->ReleaseSavepoint(id, enclosing);
}

void TJetTable::RestoreSavepoint(uint64_t id) {
  savedCounters_.Restore(id, [this](int32_t, const TCounters& counters) {
    RowCount = counters.RowCount;
    AutoNumber = counters.AutoNumber;
    ComplexAutoNumber = counters.ComplexAutoNumber;
    AutoNumberBound = counters.AutoNumberBound;
    CountersChanged = counters.Changed;
    for (size_t i = 0; i < IndexDatas.size() && i < counters.DistinctKeyCounts.size(); ++i)
      IndexDatas[i]->DistinctKeyCount = counters.DistinctKeyCounts[i];
  });
  for (auto& data : IndexDatas) {
    data->RestoreSavepoint(id);
    if (data->OwnedPages) data->OwnedPages->Reload();
  }
  RefreshPages();
}

void TJetTable::RefreshState() {
  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  DefinitionPageHolder->Invalidate();
  TJetByteBuffer& page = DefinitionPageHolder->SetPage(channel, DefinitionPage);
  RowCount = page.GetIntAt(format.TdefRowCountOffset);
  AutoNumber = page.GetIntAt(format.TdefAutoNumberOffset);
  if (format.TdefComplexAutoNumberOffset >= 0) ComplexAutoNumber = page.GetIntAt(format.TdefComplexAutoNumberOffset);
  AutoNumberBound = -1;
  CountersChanged = false;
  savedCounters_.Clear();
  for (auto& data : IndexDatas) {
    if (data->CountOffset >= 0 && data->CountOffset + 4 <= format.PageSize)
      data->DistinctKeyCount = page.GetIntAt(data->CountOffset);
    data->Reset();
    if (data->OwnedPages) data->OwnedPages->Reload();
  }
  RefreshPages();
}

void TJetTable::RefreshPages() {
  DefinitionPageHolder->Invalidate();
  DataPageHolder->Invalidate();
  OwnedPages->Reload();
  FreeSpacePages->Reload();
  for (auto& [number, storage] : LongValues) {
    storage->FirstPageHolder.Invalidate();
    storage->NextPageHolder.Invalidate();
    if (storage->LongValueOwnedPages) storage->LongValueOwnedPages->Reload();
    if (storage->LongValueFreePages) storage->LongValueFreePages->Reload();
  }
  ChangeCounter(ModificationCounter);
}

std::unique_ptr<TJetRow> TJetTable::ReadStoredRow(TJetRowState& rowState, TJetRowId rowId) {
  TJetByteBuffer* row = GetRowData(rowState, rowId);
  CheckRowState(rowState, rowId);
  if (!row) throw EJetError("Given RowId is invalid: {%d:%d}", {rowId.Page, rowId.Row});
  return ReadRowValues(rowState, *row, rowId, nullptr);
}

void TJetTable::MarkSlotDeleted(TJetRowId rowId) {
  const TJetFormat& format = Format();
  TJetByteBuffer& page = DataPageHolder->SetPage(Channel(), rowId.Page);
  if (rowId.Row < 0 || rowId.Row >= GetPageRowCount(format, &page))
    throw EJetError("Given RowId is invalid: {%d:%d}", {rowId.Page, rowId.Row});
  const int32_t slotOffset = GetRowSlotOffset(format, rowId.Row);
  page.PutShortAt(slotOffset, page.GetWordAt(slotOffset, true) | JetRowDeletedFlag | JetRowOverflowFlag);
  WriteDataPageRange(page, rowId.Page, slotOffset, 2);
}

// ---- insert ----

void TJetTable::AddRow(TJetRowId& rowId, TJetColumnSet& given) try {
  RefuseComplexColumns(*this);
  RefuseUnbuiltKeys(*this);
  const TJetFormat& format = Format();
  TRowOperation operation(*Database);
  SaveCounters();
  // A column the caller gives no value (beyond the values given, or the keep
  // marker) gets its default; an explicit Null stays Null.
  const int32_t givenCount = given.GetCount();
  std::unique_ptr<TJetColumnSet> padded = PadValues(given);
  TJetColumnSet& values = padded ? *padded : given;
  RefuseNonNumberValues(values);
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    TJetColumn* column = Columns->GetItem(i);
    if (values.GetName(column->ValueIndex).empty()) values.SetName(column->ValueIndex, column->Name);
    if (column->IsAutoNumber) continue;
    TJetValue* value = values.GetValue(column->ValueIndex);
    if (column->ValueIndex >= givenCount || IsKeepMarker(*value)) {
      *value = TJetValue();
      column->ApplyDefaultValue(*value);
    } else if (column->IsCalculated && !value->IsNull()) {
      RefuseCalculatedValue(*column);
    }
  }
  for (int32_t i = 0; i < AutoNumberColumns->GetCount(); ++i) {
    TJetColumn* column = AutoNumberColumns->GetItem(i);
    TJetValue* value = values.GetValue(column->ValueIndex);
    if (value->IsNull() || IsKeepMarker(*value))
      NewAutoNumber(*column, *value);
    else
      TakeAutoNumber(*column, *value);
  }
  // Calculated columns see each text as it is stored.
  PrepareTextValues(values);
  ComputeCalculatedColumns(values);
  CheckRequiredValues(values);
  PrepareYesNoValues(values);
  std::unique_ptr<TJetByteBuffer> row = EncodeRow(values, MinStoredRowSize);
  const int32_t length = row->Limit;
  if (length > format.MaxRowSize) throw EJetError("Row size %d is too large", {length});
  TJetByteBuffer* page = &GetPageForRow(length);
  const int32_t pageNumber = DataPageHolder->PageNumber;
  rowId = TJetRowId::Make(pageNumber, GetPageRowCount(format, page));

  ForeignKeys->OnAddRow(values);
  std::unique_ptr<TJetPendingChange> last;
  for (auto& data : IndexDatas) {
    last = std::make_unique<TJetPendingChange>(data.get(), std::move(last));
    last->PrepareAddRow(values, rowId);
  }
  TJetPendingChange::CommitAll(last.get());
  last.reset();

  // Looking up other tables may have read pages into the holder.
  page = &DataPageHolder->SetPage(Channel(), pageNumber);
  AddRowToPage(format, *page, length, 0);
  page->PutBytes(row->Data(), length);
  KeepRowBuffer(std::move(row));
  WriteDataPage(*page, pageNumber);
  ChangeCounter(ModificationCounter);
  UpdateTableDefinition(1);
  DataPageHolder->Hold(pageNumber);
  operation.Succeed();
} catch (EJetDamage& damage) {
  PlaceTableDamage(damage, Name);
  throw;
}

// ---- update ----

void TJetTable::UpdateRow(TJetRowId rowId, TJetColumnSet& values) try {
  CheckRowId(rowId);
  TRowOperation operation(*Database, false);
  if (!PatchRow(rowId, values)) {
    operation.BeginSavepoint();
    RewriteRow(rowId, values);
  }
  operation.Succeed();
} catch (EJetDamage& damage) {
  PlaceTableDamage(damage, Name);
  throw;
}

bool TJetTable::Patchable(int32_t position) {
  if (patchable_.empty()) {
    patchable_.assign(static_cast<size_t>(Columns->GetCount()), false);
    // A calculated column may read any column. An index over a Yes/No
    // column may hold a row's entry under the null key earlier versions
    // gave a No: every whole-row update finds such an entry and keys it
    // anew, so the rows of such a table take that way.
    if (CalculatedColumns->GetCount() > 0) return false;
    for (const auto& data : IndexDatas)
      for (const auto& c : data->Columns)
        if (c.Column->IsBoolean()) return false;
    for (int32_t i = 0; i < Columns->GetCount(); ++i) {
      const TJetColumn& column = *Columns->GetItem(i);
      if (column.IsVariable || column.IsCalculated || column.IsAutoNumber || column.DataType->Desc.IsLongValue)
        continue;
      switch (column.TypeCode) {
        case jdtYesNo: case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle:
        case jdtDouble: case jdtDateTime: case jdtReplicationID: case jdtDecimal: case jdtLargeNumber:
        case jdtDateTimeExtended:
          break;
        default:
          continue;
      }
      // Every relationship has an index of its own in the table.
      bool indexed = false;
      for (const auto& data : IndexDatas)
        for (const auto& c : data->Columns) indexed = indexed || c.Column == &column;
      for (const auto& index : Indexes)
        for (int32_t k = 0; k < index->GetColumnCount(); ++k) indexed = indexed || index->GetColumn(k) == &column;
      patchable_[static_cast<size_t>(i)] = !indexed;
    }
  }
  return patchable_[static_cast<size_t>(position)];
}

// A value that changes no index, no relationship and no calculated column
// and keeps the row's length and its null mask (but for a Yes/No bit) needs
// none of the whole row's work: its bytes go over the stored ones, on the
// page held for the table's writes. Every value is checked and converted
// before anything is written. A row that is not in its own place (moved,
// deleted, not there) takes the whole row's way, which tells them apart.
bool TJetTable::PatchRow(TJetRowId rowId, TJetColumnSet& values) {
  const int32_t count = Columns->GetCount();
  if (values.GetCount() < count) return false;
  struct TPatch {
    const TJetColumn* Column;
    TJetValue* Value;
  };
  TPatch patches[8];
  int32_t patchCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TJetColumn* column = Columns->GetItem(i);
    TJetValue* value = values.GetValue(column->ValueIndex);
    if (IsKeepMarker(*value)) continue;
    if (patchCount == static_cast<int32_t>(std::size(patches)) || !Patchable(i)) return false;
    patches[patchCount++] = TPatch{column, value};
  }
  if (patchCount == 0) return false;
  for (int32_t i = 0; i < patchCount; ++i) patches[i].Column->RefuseNonNumber(*patches[i].Value);

  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  if (!OwnedPages->ContainsPage(rowId.Page)) return false;
  TJetByteBuffer& page = DataPageHolder->SetPage(channel, rowId.Page);
  if (page.GetByteAt(0) != JetDataPageType || rowId.Row >= GetPageRowCount(format, &page)) return false;
  if ((GetRowSlot(format, page, rowId.Row) & (JetRowDeletedFlag | JetRowOverflowFlag)) != 0) return false;
  int32_t start = 0, end = 0;
  GetRowBounds(format, page, rowId.Page, rowId.Row, start, end);
  const int32_t rowLength = end - start;
  const uint8_t* stored = page.ReadData() + start;
  if (rowLength < format.RowColumnCountSize) return false;
  // The row's column count, and its null mask at its end.
  const int32_t columnCount = format.RowColumnCountSize == 2 ? stored[0] | (stored[1] << 8) : stored[0];
  const int32_t maskStart = rowLength - (columnCount + 7) / 8;
  if (maskStart < format.RowColumnCountSize) return false;
  auto present = [&](int32_t number) { return ((stored[maskStart + number / 8] >> (number % 8)) & 1) != 0; };

  // What goes where in the row; a Yes/No bit as its mask byte.
  struct TBytesAt {
    int32_t Start;
    TBytes Bytes;
  };
  std::vector<TBytesAt> writes;
  writes.reserve(static_cast<size_t>(patchCount));
  for (int32_t i = 0; i < patchCount; ++i) {
    const TJetColumn& column = *patches[i].Column;
    const TJetValue& value = *patches[i].Value;
    // A column the row has no place for (added after the row was written)
    // grows the row.
    if (column.ColumnNumber >= columnCount) return false;
    if (column.IsBoolean()) {
      // Null stores No.
      const bool truth = column.ValueToBoolean(value);
      if (truth == present(column.ColumnNumber)) continue;
      const int32_t at = maskStart + column.ColumnNumber / 8;
      const uint8_t bit = static_cast<uint8_t>(1u << (column.ColumnNumber % 8));
      // Two Yes/No columns may share the byte: the later write sees the earlier.
      uint8_t byte = stored[at];
      for (const TBytesAt& w : writes)
        if (w.Start == at) byte = w.Bytes[0];
      writes.push_back(TBytesAt{at, TBytes{static_cast<uint8_t>(truth ? byte | bit : byte & ~bit)}});
      continue;
    }
    // A Null stored or given changes the null mask, and a Null fixed column
    // at the end of the fixed area has no bytes in the row.
    if (value.IsNull() || !present(column.ColumnNumber)) return false;
    const int32_t at = format.RowFixedDataOffset + column.FixedOffset;
    TBytes bytes;
    column.WriteValue(bytes, value, 0);
    const int32_t length = static_cast<int32_t>(bytes.size());
    if (column.FixedOffset < 0 || length != column.DataType->GetFixedSize(column.Length) || at + length > maskStart)
      return false;
    const std::span<const uint8_t> old(stored + at, bytes.size());
    if (std::memcmp(bytes.data(), old.data(), bytes.size()) == 0) continue;
    // Bytes that differ may still hold the same value (0 and -0, a Decimal's
    // signed zero): such a value is no change, as for the whole row. An
    // integer's or a GUID's bytes are its value.
    switch (column.TypeCode) {
      case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtReplicationID:
        break;
      case jdtSingle: case jdtDouble: case jdtDateTime: {
        TJetColumn::TNumber a, b;
        column.ReadNumber(old, a);
        column.ReadNumber(bytes, b);
        if (a.Real == b.Real) continue;
        break;
      }
      default: {
        TJetValue oldValue;
        column.ReadValue(old, oldValue);
        if (SameColumnValue(column, oldValue, value)) continue;
      }
    }
    writes.push_back(TBytesAt{at, std::move(bytes)});
  }
  if (writes.empty()) return true;

  // The page's own bytes (a view of a cached image is copied first); the
  // journal takes the stretch they lie in. This is the update's one write,
  // made without a savepoint (UpdateRow): a write that fails leaves the
  // journal as it was, and the held page, changed already, is read again.
  uint8_t* target = page.Data() + start;
  int32_t changedFirst = rowLength, changedEnd = 0;
  for (const TBytesAt& w : writes) {
    std::memcpy(target + w.Start, w.Bytes.data(), w.Bytes.size());
    changedFirst = std::min(changedFirst, w.Start);
    changedEnd = std::max(changedEnd, w.Start + static_cast<int32_t>(w.Bytes.size()));
  }
  try {
    WriteDataPageRange(page, rowId.Page, start + changedFirst, changedEnd - changedFirst);
  } catch (...) {
    DataPageHolder->Invalidate();
    throw;
  }
  ChangeCounter(ModificationCounter);
  DataPageHolder->Hold(rowId.Page);
  return true;
}

void TJetTable::RewriteRow(TJetRowId rowId, TJetColumnSet& given) {
  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  SaveCounters();
  // The state of the row read before, when this is no nested rewrite of the
  // table's (a cascade): its page buffers are reused.
  std::unique_ptr<TJetRowState> state = rewriteState_ ? std::move(rewriteState_) : CreateRowState();
  state->Reset();
  std::unique_ptr<TJetRow> stored = ReadStoredRow(*state, rowId);
  const int32_t oldSize = state->RowData.Limit - (state->RowData.MarkPosition >= 0 ? state->RowData.MarkPosition : 0);
  const TJetRowId dataRowId = state->GetFinalRowId();
  const bool wasMoved = state->RowStatus == rsOverflow;

  std::unique_ptr<TJetColumnSet> padded = PadValues(given);
  TJetColumnSet& values = padded ? *padded : given;
  TJetColumnSet oldValues;
  oldValues.Reserve(Columns->GetCount());
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    TJetColumn* column = Columns->GetItem(i);
    if (values.GetName(column->ValueIndex).empty()) values.SetName(column->ValueIndex, column->Name);
    TJetValue* value = values.GetValue(column->ValueIndex);
    // The stored row holds every column in definition order.
    TJetValue* old = stored->GetCount() == DefinitionColumns->GetCount() && column->Index >= 0 &&
                             column->Index < stored->GetCount() && DefinitionColumns->GetItem(column->Index) == column
                         ? stored->GetValue(column->Index)
                         : stored->FindValue(column->Name);
    // The stored row outlives the rewrite: its values are shared, not copied.
    oldValues.AddShared(column->Name, old);
    if (IsKeepMarker(*value)) *value = *old;
    column->RefuseNonNumber(*value);
    // A calculated column takes no value: the stored one written back is
    // no assignment.
    if (column->IsCalculated) {
      if (!SameColumnValue(*column, *old, *value)) RefuseCalculatedValue(*column);
      *value = *old;
    }
    // An auto-number value never changes, nor does the id of a row's complex
    // values; writing the stored one back does nothing.
    if (column->IsAutoNumber || column->TypeCode == jdtComplex) {
      if (!SameColumnValue(*column, *old, *value))
        throw EJetConstraintError(column->TypeCode == jdtComplex ? "Cannot change the complex value of column \"%s\""
                                                                 : "Cannot change the AutoNumber value of column \"%s\"",
                                  {column->Name});
      *value = *old;
    }
  }
  PrepareTextValues(values);
  // A calculated column whose inputs keep their values keeps its stored
  // bytes: recomputing could change them (another arithmetic, another
  // scale, another text form).
  std::vector<const TJetColumn*> keptColumns;
  ComputeCalculatedColumns(values, &oldValues, &keptColumns);
  std::vector<TKeptColumn> kept;
  kept.reserve(keptColumns.size());
  for (const TJetColumn* column : keptColumns) {
    const TJetColumnData data = LocateColumnData(*state, state->RowData, column->Layout());
    TKeptColumn& k = kept.emplace_back(TKeptColumn{column, std::nullopt});
    if (data.Kind != TJetColumnData::cdBytes) continue;
    const uint8_t* base = state->RowData.Data() + (state->RowData.MarkPosition >= 0 ? state->RowData.MarkPosition : 0);
    k.Bytes = TBytes(base + data.Start, base + data.Start + data.Length);
  }
  CheckRequiredValues(values);
  PrepareYesNoValues(values);
  bool changed = false;
  for (int32_t i = 0; i < Columns->GetCount() && !changed; ++i) {
    TJetColumn* column = Columns->GetItem(i);
    changed = !SameColumnValue(*column, *oldValues.GetValue(i), *values.GetValue(column->ValueIndex));
  }
  if (!changed) {
    rewriteState_ = std::move(state);
    return;
  }
  RefuseUnbuiltKeys(*this, &oldValues, &values);

  std::unique_ptr<TJetByteBuffer> row = EncodeRow(values, oldSize, kept);
  const int32_t length = row->Limit;
  if (length > format.MaxRowSize) throw EJetError("Row size %d is too large", {length});
  // A row that moves leaves a pointer to its new place in the header row.
  // Its page is the one the stored row was read from: the table's held
  // page stays.
  int32_t headerStart = 0, headerEnd = 0;
  GetRowBounds(format, *state->GetHeaderPage(), rowId.Page, rowId.Row, headerStart, headerEnd);
  if (length > oldSize && headerEnd - headerStart < MinStoredRowSize)
    throw EJetError("Row {%d:%d} of %d bytes is too short to be moved", {rowId.Page, rowId.Row, headerEnd - headerStart});

  ForeignKeys->OnUpdateRow(oldValues, values);
  std::unique_ptr<TJetPendingChange> last;
  for (auto& data : IndexDatas) {
    last = std::make_unique<TJetPendingChange>(data.get(), std::move(last));
    last->PrepareUpdateRow(oldValues, rowId, values);
  }
  TJetPendingChange::CommitAll(last.get());
  last.reset();

  int32_t written;
  if (length <= oldSize) {
    TJetByteBuffer& page = DataPageHolder->SetPage(channel, dataRowId.Page);
    int32_t start = 0, end = 0;
    GetRowBounds(format, page, dataRowId.Page, dataRowId.Row, start, end);
    std::memcpy(page.Data() + start, row->Data(), static_cast<size_t>(length));
    written = dataRowId.Page;
  } else {
    // The row's earlier place, when it had moved before, is no longer
    // reachable: it is marked deleted, so that no reader of the pages takes
    // it for a row.
    if (wasMoved) MarkSlotDeleted(dataRowId);
    TJetByteBuffer& page = GetPageForRow(length);
    const int32_t newPage = DataPageHolder->PageNumber;
    const int32_t newRow = AddRowToPage(format, page, length, JetRowDeletedFlag);
    page.PutBytes(row->Data(), length);
    // The header page: the same buffer when the row stays on it, else the
    // table's buffer for it (taken, in case a nested rewrite wants one).
    std::unique_ptr<TJetByteBuffer> own;
    TJetByteBuffer* header = &page;
    if (newPage != rowId.Page) {
      own = headerBuffer_ ? std::move(headerBuffer_) : channel.CreatePageBuffer();
      channel.ReadPage(*own, rowId.Page);
      header = own.get();
    }
    GetRowBounds(format, *header, rowId.Page, rowId.Row, headerStart, headerEnd);
    header->FillZero(headerStart, headerEnd);
    header->PutByteAt(headerStart, static_cast<uint8_t>(newRow));
    header->SetPosition(headerStart + 1);
    header->PutInt3(newPage, true);
    const int32_t slotOffset = GetRowSlotOffset(format, rowId.Row);
    header->PutShortAt(slotOffset, (header->GetWordAt(slotOffset, true) & JetRowOffsetMask) | JetRowOverflowFlag);
    if (own) {
      WriteDataPage(*own, rowId.Page);
      headerBuffer_ = std::move(own);
    }
    written = newPage;
  }
  KeepRowBuffer(std::move(row));
  WriteDataPage(DataPageHolder->GetBuffer(channel), written);
  ChangeCounter(ModificationCounter);
  UpdateTableDefinition(0);
  DataPageHolder->Hold(written);
  rewriteState_ = std::move(state);
}

// ---- delete ----

void TJetTable::DeleteRow(TJetRowId rowId) try {
  CheckRowId(rowId);
  TRowOperation operation(*Database);
  SaveCounters();
  std::unique_ptr<TJetRowState> state = CreateRowState();
  LocateRow(*state, rowId);
  if (state->IsDeleted()) {
    operation.Succeed();
    return;
  }
  CheckRowState(*state, rowId);
  RefuseUnbuiltKeys(*this);
  std::unique_ptr<TJetRow> oldValues = ReadStoredRow(*state, rowId);
  const bool wasMoved = state->RowStatus == rsOverflow;
  const TJetRowId dataRowId = state->GetFinalRowId();
  ForeignKeys->OnDeleteRow(*oldValues);
  DeleteComplexValues(*this, *oldValues);
  // The place a moved row's data lies goes with it.
  if (wasMoved) MarkSlotDeleted(dataRowId);

  MarkSlotDeleted(rowId);
  ChangeCounter(ModificationCounter);
  for (auto& data : IndexDatas) data->DeleteRow(*oldValues, rowId);
  UpdateTableDefinition(-1);
  DataPageHolder->Hold(rowId.Page);
  operation.Succeed();
} catch (EJetDamage& damage) {
  PlaceTableDamage(damage, Name);
  throw;
}

}  // namespace ostrix
