// The data source of an Access table and its table object.
#include "provider/JetVirtualData.h"

#include <algorithm>
#include <optional>

#include "base/MemData.h"
#include "jet/JetErrors.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

namespace {

constexpr const char* kCatalogTableName = "MSysObjects";

// The catalog entry of a linked table of that name, if it is one.
std::optional<TJetCatalogObject> FindLinkedTable(TJetDatabase& database, const std::string& name) {
  for (TJetCatalogObject& o : database.GetCatalogObjects())
    if (o.IsLinked() && SameTextAscii(o.Name, name)) return std::move(o);
  return std::nullopt;
}

std::string LinkMessageOf(const TJetCatalogObject& link) {
  if (link.Type == JetObjectLinkedTable)
    return Format("Table \"%s\" is linked to table \"%s\" of the database \"%s\"; linked tables cannot be read",
                  {link.Name, link.ForeignName, link.Database});
  return Format("Table \"%s\" is linked to an ODBC data source; linked tables cannot be read", {link.Name});
}

}  // namespace

TJetVirtualData::TJetVirtualData(TJetDatabase* database, std::string tableName)
    : TableName(std::move(tableName)), Database(database) {
  Filterable = true;
  if (TableName == kCatalogTableName) {
    Table = Database->Catalog;
  } else if (std::optional<TJetCatalogObject> link = FindLinkedTable(*Database, TableName)) {
    LinkMessage = LinkMessageOf(*link);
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
    : TJetVirtualData(connection->Database.get(), std::move(tableName)) {
  Connection = connection;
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
    }
    // A calculated Decimal's values carry their own scale, whatever the
    // column declares: only the full decimal form holds them.
    if (column.TypeCode == jdtDecimal && !column.IsCalculated && field.Size <= 18 && field.Scale <= 4)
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
    if (item.Operation >= vcoGreater && item.Operation <= vcoLessOrEqual) bounded[field] = any = true;
  }
  double best = rows;
  if (any) {
    for (const auto& index : Table->Indexes) {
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

// Writing rows through SQL is not served yet: every write stops here, before
// anything reaches the file.
namespace {

[[noreturn]] void RefuseWrite(const TJetVirtualData& source) {
  const std::string& tableName = source.TableName;
  if (source.Connection && source.Connection->ReadOnly) throw EJetError("Database is read-only");
  if (source.Table && source.Table->TableType != JetUserTableType) throw EJetError("Cannot modify system table");
  throw EJetError("Changing rows of table \"%s\" is not supported yet", {tableName});
}

}  // namespace

void TJetVirtualData::UpdateRecord(TVirtualValues& /*values*/) { RefuseWrite(*this); }

void TJetVirtualData::InsertRecord(TVirtualValues& /*values*/) { RefuseWrite(*this); }

void TJetVirtualData::DeleteRecord(TVirtualValues& /*values*/) { RefuseWrite(*this); }

// ---------------------------------------------------------------------------
// TJetVirtualTable

const TSQLiteVirtualTableCursorClass& TJetVirtualTable::GetCursorClass() const { return TJetVirtualCursor::Class; }

int32_t TJetVirtualTable::GetErrorCode(const std::exception& e) const {
  if (dynamic_cast<const EJetConstraintError*>(&e) != nullptr) return 19;  // SQLITE_CONSTRAINT
  return TSQLiteVirtualTable::GetErrorCode(e);
}

}  // namespace ostrix
