// The data source of an Access table and its table object.
#include "provider/JetVirtualData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/MemData.h"
#include "jet/JetDataPage.h"
#include "jet/JetErrors.h"
#include "jet/JetSortKeys.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualDataSearch.h"
#include "provider/JetVirtualDataTypeMap.h"
#include "sqlengine/SQLiteCommand.h"

namespace ostrix {

namespace {

constexpr const char* kCatalogTableName = "MSysObjects";

// The catalog entry of a linked table of that name, if it is one.
std::optional<TJetCatalogObject> FindLinkedTable(TJetDatabase& database, const std::string& name) {
  std::optional<TJetCatalogObject> found = database.FindCatalogObject(name);
  if (found && !found->IsLinked()) found.reset();
  return found;
}

// Action: "read" or "changed".
std::string LinkMessageOf(const TJetCatalogObject& link, const std::string& action) {
  if (link.Type == JetObjectLinkedTable)
    return Format("Table \"%s\" is linked to table \"%s\" of the database \"%s\"; linked tables cannot be %s",
                  {link.Name, link.ForeignName, link.Database, action});
  return Format("Table \"%s\" is linked to an ODBC data source; linked tables cannot be %s", {link.Name, action});
}

// The value of an update entry that keeps the stored value of its column.
TJetValue KeepValue() { return TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))); }

// The bytes of a blob as the storage engine's OLE Object value.
TJetValue BlobValue(TBlob& blob) {
  // Read once, straight into the array.
  const uint32_t size = blob.GetSize();
  Variant array;
  CreateVariantArray(array, {0, static_cast<int32_t>(size) - 1}, varByte);
  if (size > 0 && blob.Read(0, size, array.MutableArray()->Data()) != size)
    throw EJetError("The long value changed while it was read");
  return TJetValue(jdtOLEObject, std::move(array), jsoEqual);
}

// Whether SQL finds the number Given equal to Stored, the double SQL read
// for a Decimal: a REAL as a double, an INTEGER exactly, as SQLite compares
// the two.
bool EqualsStoredDouble(const TVirtualValue& given, double stored) {
  if (given.ValueType == vvkFloat) return given.FloatValue == stored;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  return given.ValueType == vvkInteger && stored == std::trunc(stored) && stored >= -kLimit && stored < kLimit &&
         static_cast<int64_t>(stored) == given.IntValue;
}

}  // namespace

TJetVirtualData::TJetVirtualData(TJetDatabase* database, std::string tableName, TJetStatementTransaction* statement)
    : TableName(std::move(tableName)), Database(database), Statement(statement), keepValue_(KeepValue()) {
  Filterable = true;
  if (Statement == nullptr) {
    ownStatement_ = std::make_unique<TJetStatementTransaction>(Database);
    Statement = ownStatement_.get();
  }
  if (TableName == kCatalogTableName) {
    Table = Database->Catalog;
  } else if (std::optional<TJetCatalogObject> link = FindLinkedTable(*Database, TableName)) {
    LinkMessage = LinkMessageOf(*link, "read");
    linkWriteMessage_ = LinkMessageOf(*link, "changed");
    // Only a table linked through ODBC keeps a definition in this file.
    if (link->Type == JetObjectLinkedTableDefinition) Table = Database->GetTable(TableName);
    if (Table == nullptr) return;
  } else {
    Table = Database->GetTable(TableName);
  }
  if (Table == nullptr) throw EJetError("Error loading table \"%s\"", {TableName});
  TJetColumns& columns = *Table->DefinitionColumns;
  columns_.reserve(static_cast<size_t>(columns.GetCount()));
  for (int32_t i = 0; i < columns.GetCount(); ++i) columns_.push_back(columns.GetItem(i));
}

TJetVirtualData::TJetVirtualData(TJetVirtualConnection* connection, std::string tableName)
    : TJetVirtualData(connection->Database.get(), std::move(tableName), &connection->StatementTransaction) {
  Connection = connection;
}

int64_t TJetVirtualData::KeptRowCount() const {
  if (keptRows_ < 0 || Table == nullptr) return -1;
  return keptRowsStamp_.Changed() ? -1 : keptRows_;
}

TJetVirtualData::TKeyValues TJetVirtualData::KeyValues(const TJetIndex& index) const {
  for (TKeptKeyValues& kept : keyValues_) {
    if (kept.Index != &index) continue;
    if (!kept.Stamp.Changed()) return kept.Values;
    kept.Rows.reset();  // the values read then are let go
    return TKeyValues::Unknown;
  }
  return TKeyValues::Unknown;
}

std::shared_ptr<const jetsearch::TJetRowValues> TJetVirtualData::KeyRows(const TJetIndex& index) const {
  for (const TKeptKeyValues& kept : keyValues_)
    if (kept.Index == &index && !kept.Stamp.Changed()) return kept.Rows;
  return nullptr;
}

void TJetVirtualData::KeepKeyValues(const TJetIndex& index, TKeyValues values, const TJetChangeStamp& stamp,
                                    std::shared_ptr<const jetsearch::TJetRowValues> rows) {
  for (TKeptKeyValues& kept : keyValues_)
    if (kept.Index == &index) {
      kept.Values = values;
      kept.Stamp = stamp;
      kept.Rows = std::move(rows);
      return;
    }
  keyValues_.push_back(TKeptKeyValues{&index, values, stamp, std::move(rows)});
}

int64_t TJetVirtualData::RowIdToInt64(TJetRowId rowId) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(rowId.Page)) << 32 |
                              static_cast<uint32_t>(rowId.Row));
}

TJetRowId TJetVirtualData::Int64ToRowId(int64_t value) {
  TJetRowId id;
  id.Page = static_cast<int32_t>(static_cast<uint64_t>(value) >> 32);
  id.Row = static_cast<int32_t>(static_cast<uint32_t>(value));
  id.RowIdType = ritNormal;
  return id;
}

int32_t TJetVirtualData::FieldOf(const TJetColumn* column) const {
  const auto it = std::find(columns_.begin(), columns_.end(), column);
  return it == columns_.end() ? -1 : static_cast<int32_t>(it - columns_.begin());
}

void TJetVirtualData::DescribeFields(const TVirtualTypeInfos* /*typeInfos*/) {
  FieldDescs.clear();
  if (Table == nullptr) return;  // a linked Access table: the module gives it one column
  FieldDescs.reserve(columns_.size());
  const TJetFormat& format = Table->Format();
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TJetColumn& column = *columns_[i];
    const TJetTypeDesc& desc = column.DataType->Desc;
    TVirtualFieldDesc field;
    field.Name = column.Name;
    field.DBType = column.TypeCode;
    field.DataType = static_cast<uint16_t>(desc.DataType);
    if (TJetDataType::IsTextual(column.TypeCode)) {
      field.Size = static_cast<uint16_t>(column.DataType->ToUnitLength(column.Length, format));
    } else if (TJetDataType::IsBinary(column.TypeCode)) {
      field.Size = static_cast<uint16_t>(column.Length);
    } else if (TJetDataType::IsFractional(column.TypeCode)) {
      field.Size = static_cast<uint16_t>(column.Precision != 0 ? column.Precision : desc.DefaultPrecision);
      field.Scale = static_cast<uint16_t>(column.Scale != 0 ? column.Scale : desc.DefaultScale);
    } else if (column.TypeCode == jdtDateTime) {
      // Date/Time values carry milliseconds: they cross as text with up to
      // three fraction digits (none for whole seconds).
      field.Scale = 3;
    }
    // The record set holds a BCD field as a 64-bit count of ten-thousandths:
    // a Decimal whose integer digits could pass 922337203685477 (more than
    // 14 of them, as Access's default Decimal(18, 0) has) keeps the wide form,
    // or its larger values could not be read. A calculated Decimal's values
    // carry their own scale, whatever the column declares: only the wide
    // form holds them too.
    if (column.TypeCode == jdtDecimal && !column.IsCalculated && field.Size <= 18 && field.Scale <= 4 &&
        field.Size - field.Scale <= 14)
      field.DataType = dtBCD;
    field.IsAutoIncrement = column.IsAutoNumber;
    field.IsKey = Table->IsColumnInKey(&column, false);
    field.Required = column.Required;
    field.SourceFlag = (column.Flags & 0x02) != 0;
    field.Default = column.DefaultValue;
    field.FieldNo = static_cast<int32_t>(i);
    FieldDescs.push_back(std::move(field));
  }
}

std::string TJetVirtualData::FieldCollation(int32_t fieldIndex) const {
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= columns_.size()) return std::string();
  return JetColumnCollation(*columns_[static_cast<size_t>(fieldIndex)]);
}

std::string TJetVirtualData::GetFieldTypeDeclaration(const TVirtualFieldDesc& field) const {
  std::string text = TVirtualData::GetFieldTypeDeclaration(field);
  // Only where the declaration is a text, date or GUID type: a BCD one has
  // its own.
  switch (field.DataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtChar: case dtWideChar:
    case dtMemo: case dtWideMemo: case dtDate: case dtTime: case dtDateTime: case dtTimeStamp: case dtGuid: {
      const std::string collation = FieldCollation(field.FieldNo);
      if (!collation.empty()) text += " COLLATE " + collation;
      break;
    }
    default:
      break;
  }
  return text;
}

bool TJetVirtualData::IsCollationFilterable(int32_t fieldIndex, uint8_t collation, std::string_view collationName) {
  if (collation == vclBinary) return true;
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= columns_.size()) return false;
  const TJetColumn& column = *columns_[static_cast<size_t>(fieldIndex)];
  // SQLite compares numbers as numbers under any collation.
  if (TJetDataType::IsNumeric(column.TypeCode) || column.TypeCode == jdtYesNo) return true;
  return JetCollationIsColumns(column, collationName, FileSortTable());
}

bool TJetVirtualData::ChecksTerm(int32_t fieldIndex, uint8_t operation, std::string_view collationName,
                                 const TVirtualValue* value) {
  if (!LinkMessage.empty() || !SearchesByIndex() || !PlainField(fieldIndex)) return false;
  const TJetColumn& column = *columns_[static_cast<size_t>(fieldIndex)];
  const bool comparison = operation >= vcoEqual && operation <= vcoLessOrEqual;
  // Worth it where an index leads with the column: its keys decide most
  // rows without reading them.
  const auto indexLeads = [&] {
    for (const auto& index : Table->Indexes) {
      const TJetIndexData& data = *index->IndexData;
      if (!data.Columns.empty() && data.Columns[0].Column == &column && IndexServesSearches(*index)) return true;
    }
    return false;
  };
  // A date-time, under the column's own collation, with any value, known
  // or not: whatever it is, SQLite compares it with the value's text as
  // the cursor does (TJetDateTerm), and an index's keys hold the values
  // whole.
  if (column.TypeCode == jdtDateTime)
    return comparison && JetCollationIsColumns(column, collationName, FileSortTable()) && indexLeads();
  // An = on an integer column, with any value, known or not: the column's
  // INTEGER (or, for Byte, NUMERIC) affinity makes SQLite compare it as a
  // number whatever the value's expression (a text that reads as a number
  // is that number, any other text or a blob equals no value), as the
  // cursor does (TJetNumberTerm); the keys hold the values whole.
  if (operation == vcoEqual && jetsearch::KeysHoldIntegers(column)) return true;
  // Else a value SQLite knows before the search: a term whose value is not
  // known (a parameter, another table's column) may be compared otherwise,
  // as a number where its expression has numeric affinity.
  if (value == nullptr) return false;
  // A number, compared as SQLite compares numbers under any collation.
  if (column.TypeCode != jdtShortText)
    return comparison && IsNumberColumn(column) &&
           (value->ValueType == vvkInteger || (value->ValueType == vvkFloat && !std::isnan(value->FloatValue)));
  // Otherwise a Short Text column (its values are keyed whole), answered to
  // SQLite as its stored text, and a text.
  if (!(value->ValueType == vvkText || value->ValueType == vvkAnsiText || value->ValueType == vvkWideText))
    return false;
  // A LIKE is tested on every row a walk finds, by an index or a scan:
  // the cursor's test spares SQLite's reading the value and its call of LIKE.
  if (operation == vcoLike) return ChecksLike(*value);
  // A range, compared under the column's own collation in a general order.
  if (operation < vcoGreater || operation > vcoLessOrEqual ||
      (column.SortTable != JetSortTableGeneral && column.SortTable != JetSortTableGeneralLegacy) ||
      !JetCollationIsColumns(column, collationName, FileSortTable()))
    return false;
  return indexLeads();
}

int32_t TJetVirtualData::FileSortTable() const {
  try {
    return TJetColumn::SortTableOf(Database->DefaultSortOrder, *Database->Format);
  } catch (const EJetError&) {
    return -1;
  }
}

bool TJetVirtualData::SearchesByIndex() const {
  return Table != nullptr && !(Table == Database->Catalog && Database->UseCatalogScan);
}

void TJetVirtualData::EstimateCost(const TVirtualConstraint& constraint, int32_t& cost) {
  if (Table == nullptr) {
    cost = 1;
    return;
  }
  const double rows = std::max(Table->RowCount, 1);
  // Per field: fixed by = or IS NULL, bounded by a comparison.
  std::vector<bool> fixed(columns_.size()), bounded(columns_.size());
  bool any = false;
  for (const TVirtualConstraintItem& item : constraint.Items) {
    if (!item.InUse() || item.FieldIndex < 0 || static_cast<size_t>(item.FieldIndex) >= columns_.size()) continue;
    const size_t field = static_cast<size_t>(item.FieldIndex);
    if (item.Operation == vcoEqual || item.Operation == vcoIsNull) fixed[field] = any = true;
    if ((item.Operation >= vcoGreater && item.Operation <= vcoLessOrEqual) || item.Operation == vcoLike)
      bounded[field] = any = true;
  }
  double best = rows;
  if (any && SearchesByIndex()) {
    for (const auto& index : Table->Indexes) {
      if (!IndexServesSearches(*index)) continue;
      const TJetIndexData& data = *index->IndexData;
      const size_t count = data.Columns.size();
      size_t leading = 0;
      while (leading < count) {
        const int32_t field = FieldOf(data.Columns[leading].Column);
        if (field < 0 || !fixed[static_cast<size_t>(field)]) break;
        ++leading;
      }
      double estimate = rows;
      if (leading == count && count > 0 && data.IsUnique()) {
        estimate = 1;
      } else {
        for (size_t i = 0; i < leading; ++i) estimate /= 10;
        if (leading < count) {
          const int32_t field = FieldOf(data.Columns[leading].Column);
          if (field >= 0 && bounded[static_cast<size_t>(field)]) estimate /= 3;
        }
      }
      best = std::min(best, std::max(estimate, 1.0));
    }
  }
  // The planner scales the cost by 100; keep it well inside 32 bits.
  cost = static_cast<int32_t>(std::min(best, 10000000.0));
}

// ---------------------------------------------------------------------------
// Writes

void TJetVirtualData::CheckWritable() const {
  if (WritesRefused()) throw EJetError("Database is read-only");
  if (!linkWriteMessage_.empty()) throw EJetError(linkWriteMessage_);
  if (Table == nullptr || Table->TableType != JetUserTableType) throw EJetError("Cannot modify system table");
}

std::unique_ptr<TJetColumnSet> TJetVirtualData::RowValues(const TVirtualValues& values) const {
  TJetColumns& columns = *Table->Columns;
  // Unnamed: the row operations name the entries they keep.
  auto set = TJetColumnSet::CreateCount(columns.GetCount());
  const size_t count = std::min(values.size(), columns_.size());
  for (size_t i = 0; i < count; ++i) {
    const TJetColumn& column = *columns_[i];
    const TVirtualValue& given = values[i];
    TJetValue value;
    if (given.State == VirtualValueUnchanged || given.State == VirtualValueOmitted)
      value = keepValue_;
    else if (given.ValueType == vvkBlob && given.Blob() != nullptr)
      value = BlobValue(*given.Blob());
    else if (given.ValueType != vvkNull)
      value = TJetValue(TJetVirtualMapRules::VirtualValueTypeToJetType(given.ValueType), given.Value, jsoEqual);
    set->SetValue(column.ValueIndex, std::move(value));
  }
  return set;
}

void TJetVirtualData::KeepStoredDecimals(const TVirtualValues& values, TJetRowId rowId, TJetColumnSet& row) const {
  // SQL reads a Decimal as its nearest double: written back from that
  // double (SET a = a), a value of more digits than a double holds would
  // change, and a calculated one would count as a value given to it.
  std::unique_ptr<TJetRowState> state;
  const size_t count = std::min(values.size(), columns_.size());
  for (size_t i = 0; i < count; ++i) {
    const TJetColumn& column = *columns_[i];
    const TVirtualValue& given = values[i];
    if (column.TypeCode != jdtDecimal || given.State == VirtualValueUnchanged ||
        (given.ValueType != vvkFloat && given.ValueType != vvkInteger))
      continue;
    if (!state) state = Table->CreateRowState();
    const std::unique_ptr<TJetValue> stored = Table->GetColumnValue(*state, rowId, &column);
    if (!stored->IsNull() && EqualsStoredDouble(given, stored->Value.AsDouble()))
      row.SetValue(column.ValueIndex, keepValue_);
  }
}

void TJetVirtualData::RaiseNoDate(const TJetColumn& column, double value) const {
  throw EJetError("Table \"%s\" is damaged: column \"%s\" holds %g, which is no date and time",
                  {TableName, column.Name, value});
}

void TJetVirtualData::NameRefusedValue(EJetValueRefused& e) const noexcept {
  try {
    TSQLiteCommand* command = Connection ? Connection->RunningCommand : nullptr;
    if (!command) return;
    // SQL hands the table a date or time parameter as the text it was
    // bound as: the statement's command knows which texts those are, and
    // which parameter gave the column its value.
    if (e.Text) {
      const auto at = std::find_if(columns_.begin(), columns_.end(),
                                   [&](const TJetColumn* column) { return column->Name == e.Column; });
      bool bound = false;
      if (auto* jet = dynamic_cast<TJetVirtualCommand*>(command))
        bound = jet->BoundAsDateTimeInto(TableName, e.Column, static_cast<int32_t>(at - columns_.begin()), *e.Text);
      else
        bound = command->BoundAsDateTime(*e.Text);
      if (bound) {
        e.RenameValue("the date and time " + *e.Text);
        // A column that never takes a date says so, not why the text is none
        // of its values.
        if (at != columns_.end())
          if (const std::string reason = (*at)->DateAndTimeRefusal(); !reason.empty()) e.SetReason(reason);
      }
    }
    // Each set of an executemany runs as the statement: the set is named.
    if (const int64_t set = command->RunningSetNumber(); set > 0) e.AddToValue(" of set " + std::to_string(set));
  } catch (...) {
    // The refusal keeps its words.
  }
}

void TJetVirtualData::UpdateRecord(TVirtualValues& values) {
  CheckWritable();
  std::unique_ptr<TJetColumnSet> row = RowValues(values);
  const TJetRowId rowId = Int64ToRowId(CurrentRecord);
  KeepStoredDecimals(values, rowId, *row);
  try {
    Table->UpdateRow(rowId, *row);
  } catch (EJetValueRefused& e) {
    NameRefusedValue(e);
    throw;
  }
}

void TJetVirtualData::InsertRecord(TVirtualValues& values) {
  CheckWritable();
  std::unique_ptr<TJetColumnSet> row = RowValues(values);
  TJetRowId rowId;
  try {
    Table->AddRow(rowId, *row);
  } catch (EJetValueRefused& e) {
    NameRefusedValue(e);
    throw;
  }
  CurrentRecord = RowIdToInt64(rowId);
}

// Replacing a row deletes the row in the way, and the delete of a row of an
// Access table runs its relationships' rules (a cascade, a refusal).
void TJetVirtualData::RefuseReplace() {
  throw EVirtualQueryError(ostrix::Format(
      "REPLACE is not supported (INSERT OR REPLACE, REPLACE INTO, UPDATE OR REPLACE): a row of the Access table "
      "\"%s\" is not replaced, as deleting it would run the rules of its relationships",
      {TableName}));
}

void TJetVirtualData::DeleteRecord(TVirtualValues& /*values*/) {
  CheckWritable();
  Table->DeleteRow(Int64ToRowId(CurrentRecord));
}

bool TJetVirtualData::WritesRefused() const {
  return (Connection && Connection->ReadOnly) || (Database && Database->ReadOnly);
}

void TJetVirtualData::StartTransaction() { Statement->Begin(WritesRefused()); }
void TJetVirtualData::Sync() { Statement->Sync(); }
void TJetVirtualData::Commit() { Statement->Commit(); }
void TJetVirtualData::Rollback() { Statement->Rollback(); }
void TJetVirtualData::Savepoint(int32_t level) { Statement->Savepoint(level); }
void TJetVirtualData::ReleaseSavepoint(int32_t level) { Statement->ReleaseSavepoint(level); }
void TJetVirtualData::RollbackToSavepoint(int32_t level) { Statement->RollbackToSavepoint(level); }

// ---------------------------------------------------------------------------
// TJetVirtualCursor: the columns an UPDATE keeps

void TJetVirtualCursor::Column(sqlite3_context* context, int columnIndex) {
  TSQLite3API& api = Table->API();
  if (api.sqlite3_vtab_nochange(context)) return;
  if (!AnswerFromRow(api, context, columnIndex)) TSQLiteVirtualTableCursor::Column(context, columnIndex);
}

// ---------------------------------------------------------------------------
// TJetVirtualTable

const TSQLiteVirtualTableCursorClass& TJetVirtualTable::GetCursorClass() const { return TJetVirtualCursor::Class; }

int32_t TJetVirtualTable::GetErrorCode(const std::exception& e) const {
  if (dynamic_cast<const EJetConstraintError*>(&e) != nullptr) return 19;  // SQLITE_CONSTRAINT
  if (dynamic_cast<const EJetValueRefused*>(&e) != nullptr) return 20;  // SQLITE_MISMATCH
  return TSQLiteVirtualTable::GetErrorCode(e);
}

std::string TJetVirtualTable::GetErrorText(const std::exception& e) const {
  if (const auto* damage = dynamic_cast<const EJetDamage*>(&e); damage != nullptr && Data)
    return damage->PlacedMessage(TableDamageSubject(static_cast<const TJetVirtualData&>(*Data).TableName));
  return TSQLiteVirtualTable::GetErrorText(e);
}

}  // namespace ostrix
