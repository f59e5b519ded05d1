// The table object: what it owns, reading rows and column values, column and
// index lookups and the comparison of row values with search values.
#include "jet/JetTable.h"

#include <algorithm>
#include <cstring>

#include "jet/JetCalculator.h"
#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetForeignKeys.h"
#include "jet/JetIndex.h"
#include "jet/JetLongValue.h"
#include "jet/JetProperties.h"
#include "jet/JetUsageMap.h"
#include "base/CRBigInteger.h"
#include "platform/Bcd.h"
#include "platform/Unicode.h"

namespace ostrix {

// Builds the table in two steps that must stay in this order: CreateParts makes the empty usage
// maps, column lists and page holders, and ReadDefinition then fills them from the definition
// pages. Afterwards rows are reached through a row state: the row's bytes are located, each
// column's place in them is worked out from its layout, and the value is decoded. The address of
// ModificationCounter is handed to DataPageHolder and to the row states, and Reload leaves the
// counter's value alone.
TJetTable::TJetTable(TJetDatabase* database, std::unique_ptr<TJetByteBuffer> definition, int32_t definitionPage,
                     std::string name, int32_t catalogFlags)
    : Database(database), Name(std::move(name)), CatalogFlags(catalogFlags), DefinitionPage(definitionPage) {
  CreateParts();
  ReadDefinition(std::move(definition));
  ModificationCounter = 0;
}

TJetTable::~TJetTable() { FreeParts(); }

TJetPageChannel& TJetTable::Channel() const { return Database->GetPageChannel(); }
const TJetFormat& TJetTable::Format() const { return Database->GetFormat(); }

void TJetTable::CreateParts() {
  // The holders keep the address of Name, not a copy, so a later change of the name reaches them;
  // the class cannot be copied, so the address stays good.
  DefinitionPageHolder = std::make_unique<TJetPageHolder>();
  DefinitionPageHolder->TableName = &Name;
  DataPageHolder = std::make_unique<TJetPageHolder>(&ModificationCounter);
  DataPageHolder->TableName = &Name;
  OwnedPages = std::make_unique<TJetUsageMap>();
  FreeSpacePages = std::make_unique<TJetUsageMap>();
  IndexDatas.clear();
  Properties = std::make_unique<TJetPropertyMaps>(this, &Format());
  ColumnStore.clear();
  Columns = std::make_unique<TJetColumns>();
  VarColumns = std::make_unique<TJetColumns>();
  DefinitionColumns = std::make_unique<TJetColumns>();
  AutoNumberColumns = std::make_unique<TJetColumns>();
  CalculatedColumns = std::make_unique<TJetColumns>();
  Indexes.clear();
  ForeignKeys = std::make_unique<TJetForeignKeyEnforcer>(this);
  Calculator = std::make_unique<TJetExpressionCalculator>(this);
}

// Takes the parts down in an explicit order, whatever order the members are declared in. Both the
// destructor and Reload use it, so a new part that points at columns or indexes has to be released
// here before they are.
void TJetTable::FreeParts() {
  // Cursors and indexes point at columns: they go first.
  ScanCursor.reset();
  // Empty means not worked out yet. The answers depend on column positions and indexes, which a
  // reload may change.
  patchable_.clear();
  rewriteState_.reset();
  ForeignKeys.reset();
  Calculator.reset();
  Indexes.clear();
  IndexDatas.clear();
  LongValues.clear();
  CalculatedColumns.reset();
  AutoNumberColumns.reset();
  DefinitionColumns.reset();
  VarColumns.reset();
  Columns.reset();
  // The column objects die here. The lists and indexes released above hold plain pointers into
  // this store, so it has to outlast them.
  ColumnStore.clear();
  Properties.reset();
  FreeSpacePages.reset();
  OwnedPages.reset();
  DataPageHolder.reset();
  DefinitionPageHolder.reset();
}

// The table object keeps its address, but its columns, indexes and usage maps are destroyed and
// made anew. Pointers to them taken before the call, including the OwnedPages pointer given to row
// states, must not be used after it.
void TJetTable::Reload(std::unique_ptr<TJetByteBuffer> definition) {
  AutoNumberBound = -1;
  FreeParts();
  CreateParts();
  ReadDefinition(std::move(definition));
}

// The state receives plain pointers to this table's OwnedPages, counter and name, so it must not
// be used once the table is gone or reloaded.
std::unique_ptr<TJetRowState> TJetTable::CreateRowState() {
  return std::make_unique<TJetRowState>(Channel(), OwnedPages.get(), &ModificationCounter, &Name);
}

std::unique_ptr<TJetRowState> TJetTableDefinition::CreateRowState() {
  // GetRowValues and GetColumnValue both need a row state, so refusing to make one here stops a
  // caller before any row is read.
  throw EJetError("TableDefinition has no data access");
}

// ---- reading rows ----

namespace {

// Needs at least 16 bytes; ReadColumnValue calls it only for exactly 16. The number goes through
// decimal text, so no binary rounding takes place.
TJetValue ReadCalculatedDecimal(const TBytes& value) {
  int scale = value[2];
  bool negative = (value[3] & 0x80) != 0;
  if (scale > 28) throw EJetError("Invalid scale %d of a calculated decimal value", {scale});
  uint8_t magnitude[12];
  // The two little-endian parts are turned around into one big-endian number: bytes 7 down to 4
  // give the high 32 bits, bytes 15 down to 8 the low 64.
  for (int i = 0; i < 4; ++i) magnitude[i] = value[static_cast<size_t>(7 - i)];
  for (int i = 0; i < 8; ++i) magnitude[4 + i] = value[static_cast<size_t>(15 - i)];
  std::string digits = TBigInteger::CreateFromBytes(std::span<const uint8_t>(magnitude, 12), 0, 12).ToString();
  if (scale > 0) {
    // Pads with zeros so that a digit is left before the point. Magnitude 5 with scale 2 becomes
    // "005" and then "0.05"; 1234 with scale 2 needs no padding and becomes "12.34".
    if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  }
  // A zero with the sign bit set comes out without a minus.
  if (negative && digits.find_first_not_of("0.") != std::string::npos) digits.insert(0, 1, '-');
  TFormatSettings fs = DefaultFormatSettings();
  // The point inserted above is always ".", so the parser must expect that one whatever the
  // default settings say.
  fs.DecimalSeparator = '.';
  return TJetValue(jdtDecimal, VarFMTBcdCreate(StrToBcd(digits, fs)));
}

}  // namespace

TJetColumnLayout TJetColumn::Layout() const {
  TJetColumnLayout layout;
  layout.ColumnNumber = ColumnNumber;
  layout.IsVariable = IsVariable;
  layout.VarIndex = VarIndex;
  layout.FixedOffset = FixedOffset;
  layout.FixedLength = IsVariable ? 0 : DataType->GetFixedSize(Length);
  // False for a calculated Yes/No column, whose value is then located as bytes in the row instead
  // of in the null mask.
  layout.IsBoolean = IsBoolean();
  layout.IsLongValue = DataType->Desc.IsLongValue;
  return layout;
}

void TJetTable::ReadColumnValue(TJetRowState& rowState, TJetByteBuffer& row, const TJetColumn& column,
                                TJetValue& value) {
  // Null and plain Yes/No values are complete once located. The rest takes one of three ways:
  // through the long-value storage, through the checks for calculated results, or straight to the
  // column's own decoder.
  TJetColumnData data = LocateColumnData(rowState, row, column.Layout());
  switch (data.Kind) {
    case TJetColumnData::cdNull: value = TJetValue(column.TypeCode, Variant::Null()); return;
    case TJetColumnData::cdBoolean: value = TJetValue(jdtYesNo, Variant(data.Boolean)); return;
    case TJetColumnData::cdBytes: break;
  }
  // Start counts from the row's mark, or from the start of the buffer when none is set: with the
  // mark at 3000 and Start 5, the value begins at byte 3005.
  int32_t base = row.MarkPosition >= 0 ? row.MarkPosition : 0;
  std::span<const uint8_t> bytes(row.ReadData() + base + data.Start, static_cast<size_t>(data.Length));
  if (column.TypeCode == jdtOLEObject || column.TypeCode == jdtLongText) {
    auto it = LongValues.find(column.ColumnNumber);
    if (it == LongValues.end()) throw EJetError("Column \"%s\" has no long-value storage", {column.Name});
    // A calculated Long Text cannot be decoded in pieces, because its wrapper is taken off the
    // whole stored value further down.
    if (column.TypeCode == jdtLongText && !column.IsCalculated) {
      // The text decoded as its segments are read: the stored bytes (twice
      // the text in UTF-16) are never held whole.
      std::string text;
      // Writes into text by reference, so text may be moved out only after Finish has decoded what
      // is still pending.
      TJetTextPieces pieces(column, text);
      bool reserved = false;
      // Room is reserved once, at the first piece. In a 300 KB file a stated length of 2 GB
      // reserves only 1 MiB; the cap limits the reservation, not the text, which can still grow.
      it->second->ReadLongValue(bytes.data(), data.Length, &rowState.LongValuePage,
                                [&](const uint8_t* piece, size_t count, int32_t stated) {
                                  // Capped by the file's size: a damaged definition may state any length.
                                  if (!reserved)
                                    pieces.Reserve(static_cast<size_t>(
                                        std::min<int64_t>(stated, std::max<int64_t>(Channel().FileSize(), 1 << 20))));
                                  reserved = true;
                                  pieces.Add(piece, count);
                                });
      pieces.Finish();
      value = TJetValue(jdtLongText, Variant(std::move(text)));
      return;
    }
    TBytes stored = it->second->ReadLongValue(bytes.data(), data.Length, &rowState.LongValuePage);
    if (column.TypeCode == jdtOLEObject) {
      Variant v;
      // The upper bound is inclusive: 3 bytes give 0 to 2, and an empty object gives 0 to -1, an
      // array without elements, for which the copy is skipped.
      CreateVariantArray(v, {0, static_cast<int32_t>(stored.size()) - 1}, varByte);
      if (!stored.empty()) std::memcpy(v.MutableArray()->Data(), stored.data(), stored.size());
      value = TJetValue(jdtOLEObject, std::move(v));
      return;
    }
    if (column.IsCalculated) stored = TJetColumn::UnwrapCalculatedValue(stored);
    value = TJetValue(jdtLongText, Variant(column.ReadText(stored)));
    return;
  }
  if (column.IsCalculated) {
    TBytes stored = TJetColumn::UnwrapCalculatedValue(bytes);
    // A calculated column whose expression gave Null stores an empty value.
    if (stored.empty()) {
      value = TJetValue(column.TypeCode, Variant::Null());
      return;
    }
    // A calculated Yes/No value is stored as a byte in the row, not in the
    // null mask: any non-zero byte is True.
    if (column.TypeCode == jdtYesNo) {
      value = TJetValue(jdtYesNo, Variant(std::any_of(stored.begin(), stored.end(), [](uint8_t b) { return b != 0; })));
      return;
    }
    // A calculated Decimal value is the 16-byte decimal of the expression
    // evaluator, which carries its own scale: 2 reserved bytes, the scale,
    // the sign (0x80 negative), then the 96-bit magnitude as its high 32
    // bits and its low 64 bits, little-endian.
    if (column.TypeCode == jdtDecimal && stored.size() == 16) {
      value = ReadCalculatedDecimal(stored);
      return;
    }
  }
  // A calculated column that gets this far passes its original row bytes, not the unwrapped copy
  // that the checks above looked at.
  column.ReadValue(bytes, value, true);
}

std::unique_ptr<TJetRow> TJetTable::ReadRowValues(TJetRowState& rowState, TJetByteBuffer& row, TJetRowId rowId,
                                                  const TJetColumnSet* names) try {
  auto result = std::make_unique<TJetRow>(rowId);
  // An empty set asks for every column, just as null does. A requested name that the table lacks
  // is passed over without an error.
  bool all = names == nullptr || names->GetCount() == 0;
  result->Reserve(all ? DefinitionColumns->GetCount() : names->GetCount());
  for (int32_t i = 0; i < DefinitionColumns->GetCount(); ++i) {
    TJetColumn* column = DefinitionColumns->GetItem(i);
    if (!all && !names->Contains(column->Name)) continue;
    // Decodes straight into the new entry. The pointer is used before the next Add, which could
    // move the entries.
    ReadColumnValue(rowState, row, *column, *result->GetValue(result->Add(column->Name)));
  }
  return result;
} catch (EJetDamage& damage) {
  // ReadColumnValue leaves damage of a value without a table name, so it is added here and the
  // same exception goes on; other errors pass untouched.
  PlaceTableDamage(damage, Name);
  throw;
}

std::unique_ptr<TJetRow> TJetTable::GetRowValues(TJetRowState& rowState, TJetRowId rowId, const TJetColumnSet* names) {
  CheckRowId(rowId);
  TJetByteBuffer* row = GetRowData(rowState, rowId);
  // The state is checked before the null test, so a complaint about the state comes ahead of the
  // general invalid RowId error.
  CheckRowState(rowState, rowId);
  if (!row) throw EJetError("Given RowId is invalid: {%d:%d}", {rowId.Page, rowId.Row});
  return ReadRowValues(rowState, *row, rowState.HeaderRowId, names);
}

void TJetTable::CheckColumnOwner(const TJetColumn* column) const {
  if (column == nullptr) throw EJetError("Column with name \"%s\" does not exist in this table", {std::string()});
  // Compares the owning table, not the name: a column of the same name from another table is
  // refused, since its layout would not fit this table's rows.
  if (column->Table != this) throw EJetError("Column with name \"%s\" does not exist in this table", {column->Name});
}

std::unique_ptr<TJetValue> TJetTable::GetColumnValue(TJetRowState& rowState, TJetRowId rowId, const TJetColumn* column) {
  CheckColumnOwner(column);
  CheckRowId(rowId);
  TJetByteBuffer* row = GetRowData(rowState, rowId);
  CheckRowState(rowState, rowId);
  if (!row) throw EJetError("Given RowId is invalid: {%d:%d}", {rowId.Page, rowId.Row});
  auto value = std::make_unique<TJetValue>();
  // Only one value is read, without ReadRowValues, so the table's name has to be put on the damage
  // here as well.
  try {
    ReadColumnValue(rowState, *row, *column, *value);
  } catch (EJetDamage& damage) {
    PlaceTableDamage(damage, Name);
    throw;
  }
  return value;
}

// ---- lookups ----

TJetColumn* TJetTable::GetColumnByName(std::string_view name) const {
  // Returns the first match and raises when there is none, so callers such as MatchValue can use
  // the result without a null test.
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    TJetColumn* c = Columns->GetItem(i);
    if (SameTextAscii(c->Name, name)) return c;
  }
  throw EJetError("Column with name \"%s\" does not exist in this table", {std::string(name)});
}

bool TJetTable::MatchValue(int32_t matchMode, std::string_view columnName, const TJetValue& pattern,
                           const TJetValue& rowValue) const {
  return MatchValue(matchMode, *GetColumnByName(columnName), pattern, rowValue);
}

bool TJetTable::MatchValue(int32_t matchMode, const TJetColumn& column, const TJetValue& pattern,
                           const TJetValue& rowValue) {
  // A pattern without an operator (jsoNone), or with an unknown one, matches nothing; it is not
  // taken as equality.
  switch (pattern.SearchOperator) {
    case jsoEqual: case jsoGreater: case jsoLess: case jsoGreaterOrEqual: case jsoLessOrEqual: case jsoNotEqual:
    case jsoIsNull: case jsoIsNotNull:
      break;
    default:
      return false;
  }
  // A comparison with Null is never true, for = and <> alike; only "is null"
  // and "is not null" look at nulls.
  return rowValue.Matches(pattern, *column.DataType, matchMode == jmmIgnoreCase ? jmmIgnoreCase : jmmExact);
}

bool TJetTable::IsColumnInKey(const TJetColumn* column, bool primaryKeyOnly) const {
  for (const auto& index : Indexes) {
    for (int32_t i = 0; i < index->GetColumnCount(); ++i) {
      if (!SameTextAscii(index->GetColumn(i)->Name, column->Name)) continue;
      if (index->IsPrimaryKey() || (!primaryKeyOnly && index->IndexData->IsUnique())) return true;
      // The column is in this index, but the index does not qualify; the search goes on with the
      // next one.
      break;
    }
  }
  return false;
}

// The order of the names does not matter. They must be distinct, because the exact match rests on
// the counts being equal and a repeated name would count twice.
TJetIndex* TJetTable::FindIndexByColumns(const std::vector<std::string>& names, uint8_t mode) const {
  TJetIndex* candidate = nullptr;
  int32_t wanted = static_cast<int32_t>(names.size());
  for (const auto& index : Indexes) {
    int32_t count = index->GetColumnCount();
    if (count < wanted) continue;
    bool all = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return index->FindColumn(n) != nullptr; });
    if (!all) continue;
    if (count == wanted) {
      // An exact match ends the search at once, even after a wider candidate was noted. In mode 1
      // an exact index that is not unique is passed over and a later one may still match.
      if (mode != 1 || index->IndexData->IsUnique()) return index.get();
    } else if (mode == 2 && (candidate == nullptr || count < candidate->GetColumnCount())) {
      // For names a and b, an index on a, b, c replaces an earlier candidate on a, b, c, d;
      // between equally wide ones the first stays.
      candidate = index.get();
    }
  }
  return candidate;
}

TJetIndex* TJetTable::GetPrimaryKey() const {
  for (const auto& index : Indexes)
    if (index->IsPrimaryKey()) return index.get();
  return nullptr;
}

int64_t TJetTable::CountRowsByIndex() {
  TJetIndexData* smallest = nullptr;
  int64_t smallestPages = 0;
  for (auto& data : IndexDatas) {
    // An index that ignores nulls may lack entries for some rows, so its count would be too low.
    if (data->IgnoresNulls() || !data->OwnedPages) continue;
    const int64_t pages = data->OwnedPages->PageCount();
    // The index with the fewest pages is chosen to keep the count cheap; on a tie the first stays.
    if (smallest == nullptr || pages < smallestPages) smallest = data.get(), smallestPages = pages;
  }
  if (smallest == nullptr) return -1;
  const int64_t entries = smallest->CountEntries();
  // With 120 entries and a RowCount of 119 the answer is -1, and the caller has to count another
  // way. An empty table whose counts agree gives 0, which is a valid count.
  return entries >= 0 && entries == RowCount ? entries : -1;
}

}  // namespace ostrix
