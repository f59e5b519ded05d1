// The Jet virtual metadata: rowsets from the catalog, the tables' columns,
// logical indexes and relationships, and the views' columns from SQLite.
#include "provider/JetVirtualMetaData.h"

#include <utility>

#include "base/CRFunctions.h"
#include "jet/JetErrors.h"
#include "jet/JetForeignKeys.h"
#include "jet/JetIndex.h"
#include "jet/JetTable.h"
#include "platform/Format.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "provider/JetVirtualDataTypeMap.h"
#include "provider/JetVirtualRecordSet.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/CRVirtualQueryMetaData.h"
#include "sqlengine/SQLiteText.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

namespace {

// Result field numbers.
constexpr int kTableCatalog = 1;
// Field numbers count from 1 in the order a rowset's fields are defined, so TABLE_NAME is 3 behind
// the catalog and the schema. The schema has no constant here because no row sets it.
constexpr int kTableName = 3;
constexpr int kTableType = 4;

// A number has meaning only inside its own rowset: 4 is TABLE_TYPE in Tables, COLUMN_NAME in
// Columns and CONSTRAINT_NAME in Constraints.
constexpr int kColumnName = 4;
constexpr int kColumnPosition = 5;
constexpr int kColumnDataType = 6;
constexpr int kColumnLength = 7;
constexpr int kColumnPrecision = 8;
constexpr int kColumnScale = 9;
constexpr int kColumnNullable = 10;
constexpr int kColumnDefault = 11;
constexpr int kColumnPrimaryKey = 12;

constexpr int kIndexCatalog = 4;
constexpr int kIndexName = 6;
// Indexes and IndexColumns share the numbers up to the index name and part ways at 7, so this
// constant and the next must not be swapped between the two rowsets.
constexpr int kIndexUnique = 7;
constexpr int kIndexColumnName = 7;
constexpr int kIndexColumnPosition = 8;
constexpr int kIndexColumnSortOrder = 9;

constexpr int kConstraintName = 4;
constexpr int kConstraintType = 5;
constexpr int kConstraintIndexCatalog = 6;
constexpr int kConstraintIndexName = 8;
constexpr int kConstraintCascade = 9;
constexpr int kConstraintColumnName = 5;
constexpr int kConstraintColumnPosition = 6;

// GetConstraints compares these words with an upper-cased restriction, so they must stay in upper
// case; they are also the text reported as CONSTRAINT_TYPE.
constexpr const char* kPrimaryKey = "PRIMARY KEY";
constexpr const char* kUnique = "UNIQUE";
constexpr const char* kForeignKey = "FOREIGN KEY";

// One result row: values by field number.
using TRow = std::vector<std::pair<int, Variant>>;
using TRows = std::vector<TRow>;

// A restriction that was not given and one holding only blanks both come back empty, which
// NameMatches takes as "every name".
std::string RestrictionOf(const TStrValueStringList& restrictions, std::string_view name) {
  const int i = restrictions.IndexOf(name);
  return i < 0 ? std::string() : std::string(Trim(restrictions.Values(i)));
}

std::string ValueText(const Variant& value) {
  return value.IsNull() || value.IsEmpty() ? std::string() : VarToStr(value);
}

// A primary key or a unique index that is not one end of a relationship:
// the constraints an index gives (a relationship's index on the referenced
// side lies over the key it refers to, but is no constraint of its own).
bool IsKeyConstraint(const TJetIndex& index) {
  // The primary key is accepted before the relationship tests, so those can only exclude other
  // unique indexes.
  if (index.IsPrimaryKey()) return true;
  return !index.IsForeignKey && index.IndexType != JetForeignKeyIndexType && index.IndexData->IsUnique();
}

// Wider than IsKeyConstraint: a unique index that belongs to a relationship counts here too, so it
// can show up in Indexes as unique and still give no UNIQUE constraint.
bool IsUniqueIndex(const TJetIndex& index) { return index.IsPrimaryKey() || index.IndexData->IsUnique(); }

// The cascade words of a relationship, from its index on this table.
std::string CascadeWords(const TJetIndex& index) {
  // The words keep a fixed order with no blanks between them: updates and deletes set give
  // "UPDATE,DELETE", only the null rule gives "NULL", and no flag at all gives an empty string,
  // which GetConstraints leaves out of the row.
  std::string words;
  auto add = [&](bool set, const char* word) {
    if (!set) return;
    if (!words.empty()) words += ',';
    words += word;
  };
  add(index.CascadeUpdates, "UPDATE");
  add(index.CascadeDeletes, "DELETE");
  add(index.CascadeNull, "NULL");
  return words;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

const TCRMetaDataClass& TJetVirtualConnection::GetMetaDataClass() const { return TJetVirtualMetaData::Class; }

TObjectPtr<TCRRecordSet> TJetVirtualMetaData::CreateRecordSet() { return TJetVirtualRecordSet::Class.Create(); }

void TJetVirtualMetaData::SetConnection(TCRConnection* connection) {
  // A generic Access connection is described through its engine connection.
  TJetVirtualConnection* jet = JetEngineConnection(connection);
  // A null connection is let through to detach the object. The check comes before either
  // assignment, so a refused connection leaves the previous one in place.
  if (connection != nullptr && jet == nullptr) throw Exception("Invalid class typecast");
  // This typed pointer and the base's connection must name the same engine connection, which is
  // why the base receives jet and not the argument.
  Connection = jet;
  TCRVirtualMetaData::SetConnection(jet);
}

void TJetVirtualMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  // InternalGetMetaData accepts exactly the kinds named here, so a new rowset has to be added to
  // this list before it can be asked for.
  list = {"MetaDataKinds", "Restrictions", "Databases", "Tables", "Columns",
          "Indexes",       "IndexColumns", "Constraints", "ConstraintColumns"};
}

void TJetVirtualMetaData::GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) {
  // The kind is compared exactly and in lower case; a spelling such as "Tables" goes to the base
  // class with the kinds not handled here.
  list.clear();
  if (kind == "tables")
    list = {"TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns")
    list = {"TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "indexes")
    list = {"TABLE_NAME", "INDEX_NAME", "UNIQUE"};
  else if (kind == "indexcolumns")
    list = {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "UNIQUE"};
  else if (kind == "constraints")
    list = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    list = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  else
    TCRVirtualMetaData::GetRestrictionsList(list, kind);
}

TData* TJetVirtualMetaData::InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) {
  std::vector<std::string> kinds;
  GetMetaDataKindsList(kinds);
  bool listed = false;
  for (const std::string& name : kinds) listed = listed || SameTextAscii(name, kind);
  if (!listed) throw Exception(Format("Unsupported metadata kind \"%s\"", {kind}));
  // The rowset methods below return Data itself, not a copy, so a new question ends the rowset
  // handed out by the one before.
  Data->Close();
  return TCRVirtualMetaData::InternalGetMetaData(kind, restrictions);
}

void TJetVirtualMetaData::CreateConstraintsFields() {
  // The order of this list fixes the field numbers: CONSTRAINT_NAME is fourth, INDEX_NAME eighth
  // and CASCADE ninth, as the kConstraint constants for this rowset expect. Moving or inserting a
  // field means changing those constants as well.
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"CONSTRAINT_NAME", dtString, 100},
                {"CONSTRAINT_TYPE", dtString, 100},
                {"INDEX_CATALOG", dtString, 100},
                {"INDEX_SCHEMA", dtString, 100},
                {"INDEX_NAME", dtString, 100},
                {"CASCADE", dtString, 100}});
}

// ---------------------------------------------------------------------------
// Restrictions

bool TJetVirtualMetaData::NameMatches(std::string_view name, std::string_view restriction) {
  if (restriction.empty()) return true;
  // Both sides are upper-cased before matching, which makes the pattern ignore case: "ord%"
  // becomes "ORD%" and finds "Orders".
  if (HasWildcards(restriction)) return MatchesPattern(UpperCase(name), UpperCase(restriction));
  return UpperCase(name) == UpperCase(UnescapePattern(restriction));
}

bool TJetVirtualMetaData::UniqueOnly(std::string_view value) {
  // Digits are checked one by one and never converted, so a long number cannot overflow. "-1" and
  // "007" give true, "00" gives false. A lone "-" or "1x" is no number and falls through to the
  // comparison with "true", which fails.
  value = Trim(value);
  if (value.empty()) return false;
  size_t i = (value[0] == '-' || value[0] == '+') ? 1 : 0;
  bool digits = i < value.size();
  bool nonZero = false;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') {
      digits = false;
      break;
    }
    nonZero = nonZero || value[i] != '0';
  }
  if (digits) return nonZero;
  return SameTextAscii(value, "true");
}

// ---------------------------------------------------------------------------
// Tables

std::vector<TJetCatalogEntry> TJetVirtualMetaData::GetCatalogTables(const TStrValueStringList& restrictions) {
  // The catalog is read from the open database, so a connection object alone is not enough; all
  // rowset methods here pass through this check.
  if (Connection == nullptr || !Connection->Database) throw Exception("Connection is not defined");
  // A quoted name stands for itself.
  const std::string tableName =
      RecordSet->GetCommand()->GetSQLInfo()->NormalizeName(RestrictionOf(restrictions, "TABLE_NAME"), false, true);
  // Upper-cased once for both uses: the catalog lookup and the search for the word VIEW below.
  const std::string tableType = UpperCase(RestrictionOf(restrictions, "TABLE_TYPE"));
  std::vector<TJetCatalogEntry> entries;
  // The whole catalog, named in the filter below: the restriction never
  // becomes part of a statement.
  for (TJetCatalogEntry& entry : Connection->GetCatalogTables(std::string(), tableType))
    if (NameMatches(entry.Name, tableName)) entries.push_back(std::move(entry));
  // Views are added only when VIEW is one of the comma-separated types: "TABLE, view" adds them,
  // since the items are trimmed and already in upper case, while an empty TABLE_TYPE adds none
  // here.
  bool views = false;
  for (const std::string& item : SplitByChars(tableType, ","))
    views = views || Trim(item) == "VIEW";
  if (views) {
    // The statement is constant; the names it returns are filtered afterwards by the same rule as
    // the catalog's. The views are appended, so they follow all catalog entries in the result.
    for (const std::vector<Variant>& row : ReadQuery("select name from sqlite_master where lower(type) = 'view'")) {
      const std::string name = ValueText(row.at(0));
      if (NameMatches(name, tableName)) entries.push_back({name, jtkView});
    }
  }
  return entries;
}

TData* TJetVirtualMetaData::GetTables(const TStrValueStringList& restrictions) {
  // The entries are collected before the fields are defined and the result is opened, so a failing
  // lookup raises before any row is written.
  const std::vector<TJetCatalogEntry> entries = GetCatalogTables(restrictions);
  CreateTablesFields();
  OpenResult();
  for (const TJetCatalogEntry& entry : entries) {
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(kTableCatalog, Variant(Connection->DatabaseName));
    DataHelper->SetFieldValue(kTableName, Variant(entry.Name));
    // The type is reported as the number of the entry's kind written as text, not as the word that
    // the TABLE_TYPE restriction takes.
    DataHelper->SetFieldValue(kTableType, Variant(IntToStr(int64_t(entry.Kind))));
    DataHelper->AppendRecord();
  }
  // Appending leaves the result at its end; it is rewound so that the caller reads from the first
  // row.
  Data->SetToBegin();
  return Data.get();
}

// ---------------------------------------------------------------------------
// Rows per table

template <class Describe>
TData* TJetVirtualMetaData::DescribeTables(const TStrValueStringList& restrictions, Describe describe,
                                           const std::string* viewColumns) {
  // The caller must have defined the rowset's fields already, because OpenResult opens the result
  // with them. Each rowset method that comes here calls its Create...Fields method first.
  const std::vector<TJetCatalogEntry> entries = GetCatalogTables(restrictions);
  OpenResult();
  for (const TJetCatalogEntry& entry : entries) {
    // A view has no table object in the storage engine, so it must not reach GetTable. Without
    // viewColumns it gives no rows, which is how the index and constraint rowsets pass over views.
    if (entry.Kind == jtkView) {
      if (viewColumns) DescribeViewColumns(entry, *viewColumns);
      continue;
    }
    // Rows are gathered here first and written only after describe has returned. If it raises
    // halfway through a table, none of that table's rows reach the result.
    TRows rows;
    try {
      TJetTable& table = *Connection->Database->GetTable(entry.Name);
      describe(table, rows);
    } catch (const ECRError&) {
      // A table linked from another file, or a catalog entry that is no
      // table: nothing to describe.
      continue;
    }
    for (const TRow& row : rows) {
      DataHelper->InitRecord();
      // The catalog is the same for every row, so it is set here and the describe functions leave
      // it out. A field that a row does not mention stays as InitRecord left it.
      DataHelper->SetFieldValue(kTableCatalog, Variant(Connection->DatabaseName));
      for (const auto& [fieldNo, value] : row) DataHelper->SetFieldValue(fieldNo, value);
      DataHelper->AppendRecord();
    }
  }
  Data->SetToBegin();
  return Data.get();
}

// ---------------------------------------------------------------------------
// Columns

void TJetVirtualMetaData::DescribeViewColumns(const TJetCatalogEntry& entry, const std::string& columnName) {
  std::vector<std::vector<Variant>> info;
  try {
    // The name becomes part of the statement, so it is quoted as an identifier. It is the name of
    // an existing entry, not the text of the restriction.
    info = ReadQuery("PRAGMA table_info(" + DoubleQuoted(entry.Name) + ")");
  } catch (const ECRError&) {
    // SQLite cannot prepare the view (its query names what does not exist).
    return;
  }
  for (const std::vector<Variant>& row : info) {
    // table_info gives six values per column: number, name, declared type, not-null flag, default
    // and key position. The code below reads up to row[5], so a shorter row is skipped.
    if (row.size() < 6) continue;
    const std::string name = ValueText(row[1]);
    if (!NameMatches(name, columnName)) continue;
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(kTableCatalog, Variant(Connection->DatabaseName));
    DataHelper->SetFieldValue(kTableName, Variant(entry.Name));
    DataHelper->SetFieldValue(kColumnName, Variant(name));
    // SQLite numbers the columns from 0 and this rowset from 1, so the first column, 0, is
    // reported as 1.
    DataHelper->SetFieldValue(kColumnPosition, Variant(int32_t(row[0].AsInteger() + 1)));
    // The full declaration is kept aside because ParseTypeSize works on the copy; it is what gets
    // reported when no Jet type is found. A size or scale of -1 means that none was given.
    const std::string declared = ValueText(row[2]);
    std::string typeName = declared;
    int32_t size = -1;
    int32_t scale = -1;
    ParseTypeSize(typeName, size, scale);
    const uint16_t virtualType =
        VirtualConverterManager ? VirtualConverterManager->GetDBTypeByName(Trim(typeName), false) : vdtUnknown;
    // An unknown type, or a missing converter manager, ends as jdtNull and so without a
    // description. The column is still listed, with its declared type as written.
    const uint8_t jetType =
        virtualType == vdtUnknown ? uint8_t(jdtNull) : TJetVirtualMapRules::VirtualTypeToJetType(virtualType);
    const TJetTypeDesc* desc = jetType == jdtNull ? nullptr : TJetDataType::FindTypeDesc(jetType);
    if (desc == nullptr) {
      DataHelper->SetFieldValue(kColumnDataType, Variant(declared));
    } else {
      DataHelper->SetFieldValue(kColumnDataType, Variant(std::string(desc->Name)));
      // Which size fields are filled depends on the type: text and binary get a length, numbers
      // with fractions a precision and scale, and other types none.
      if (TJetDataType::IsTextual(jetType) || TJetDataType::IsBinary(jetType)) {
        if (size > 0) DataHelper->SetFieldValue(kColumnLength, Variant(size));
      } else if (jetType == jdtSingle || jetType == jdtDouble) {
        if (size > 0) DataHelper->SetFieldValue(kColumnPrecision, Variant(size));
        if (scale > 0) DataHelper->SetFieldValue(kColumnScale, Variant(scale));
      } else if (jetType == jdtCurrency || jetType == jdtDecimal) {
        // Here 0 is a real value and only -1 is left out: a scale of 0 is reported for a decimal,
        // whereas the floating-point branch above omits it.
        if (size != -1) DataHelper->SetFieldValue(kColumnPrecision, Variant(size));
        if (scale != -1) DataHelper->SetFieldValue(kColumnScale, Variant(scale));
      }
    }
    // SQLite reports "not null" and the field says "nullable", so the flag is turned round: 1
    // becomes 0 and 0 becomes 1.
    DataHelper->SetFieldValue(kColumnNullable, Variant(int32_t(1 - row[3].AsInteger())));
    if (!row[4].IsNull() && !row[4].IsEmpty()) DataHelper->SetFieldValue(kColumnDefault, Variant(ValueText(row[4])));
    // table_info gives the column's place in the key, counted from 1, or 0 when it is outside the
    // key. The value is passed on unchanged, while GetColumns writes only 1 or 0 for tables.
    DataHelper->SetFieldValue(kColumnPrimaryKey, Variant(int32_t(row[5].AsInteger())));
    DataHelper->AppendRecord();
  }
}

TData* TJetVirtualMetaData::GetColumns(const TStrValueStringList& restrictions) {
  const std::string columnName = RestrictionOf(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  auto describe = [&](TJetTable& table, TRows& rows) {
    // The position comes from the loop index, not from the rows kept, so a restriction that leaves
    // only the third column still reports position 3.
    for (int32_t i = 0; i < table.DefinitionColumns->GetCount(); ++i) {
      const TJetColumn& column = *table.DefinitionColumns->GetItem(i);
      if (!NameMatches(column.Name, columnName)) continue;
      const TJetDataType& type = *column.DataType;
      TRow row = {{kTableName, Variant(table.Name)},
                  {kColumnName, Variant(column.Name)},
                  {kColumnPosition, Variant(int32_t(i + 1))},
                  {kColumnDataType, Variant(std::string(type.Desc.Name))}};
      // The stored length is converted by ToUnitLength, which needs the file's format, and is not
      // reported as it stands. A length of 0 leaves the field unset.
      if ((type.IsText() || TJetDataType::IsBinary(type.Code)) && column.Length > 0)
        row.emplace_back(kColumnLength, Variant(type.ToUnitLength(column.Length, table.Format())));
      if (TJetDataType::IsFractional(type.Code)) {
        // A stored 0 is replaced by the type's default when that is positive: 0 with a default of
        // 18 reports 18, and 0 with a default of 0 stays 0. The scale follows the same rule.
        const int32_t precision =
            column.Precision == 0 && type.Desc.DefaultPrecision > 0 ? type.Desc.DefaultPrecision : column.Precision;
        const int32_t scale = column.Scale == 0 && type.Desc.DefaultScale > 0 ? type.Desc.DefaultScale : column.Scale;
        row.emplace_back(kColumnPrecision, Variant(precision));
        row.emplace_back(kColumnScale, Variant(scale));
      }
      row.emplace_back(kColumnNullable, Variant(int32_t(column.Required ? 0 : 1)));
      if (!column.DefaultValue.IsNull() && !column.DefaultValue.IsEmpty())
        row.emplace_back(kColumnDefault, Variant(VarToStr(column.DefaultValue)));
      row.emplace_back(kColumnPrimaryKey, Variant(int32_t(table.IsColumnInKey(&column, false) ? 1 : 0)));
      rows.push_back(std::move(row));
    }
  };
  // Passing the column name is what makes DescribeTables list the columns of views; the index and
  // constraint rowsets pass nothing.
  return DescribeTables(restrictions, describe, &columnName);
}

// ---------------------------------------------------------------------------
// Indexes and index columns

TData* TJetVirtualMetaData::GetIndexes(const TStrValueStringList& restrictions) {
  const std::string indexName = RestrictionOf(restrictions, "INDEX_NAME");
  // The restriction can only narrow the result to unique indexes. "0" and an empty value both mean
  // all indexes, not the non-unique ones.
  const bool uniqueOnly = UniqueOnly(RestrictionOf(restrictions, "UNIQUE"));
  CreateIndexesFields();
  return DescribeTables(restrictions, [&](TJetTable& table, TRows& rows) {
    // The indexes are walked from last to first, here and in GetIndexColumns, so both rowsets list
    // them in the same order. The constraint rowsets walk them forwards.
    for (auto it = table.Indexes.rbegin(); it != table.Indexes.rend(); ++it) {
      const TJetIndex& index = **it;
      const bool unique = IsUniqueIndex(index);
      if ((uniqueOnly && !unique) || !NameMatches(index.Name, indexName)) continue;
      rows.push_back({{kTableName, Variant(table.Name)},
                      {kIndexCatalog, Variant(Connection->DatabaseName)},
                      {kIndexName, Variant(index.Name)},
                      {kIndexUnique, Variant(int32_t(unique ? 1 : 0))}});
    }
  });
}

TData* TJetVirtualMetaData::GetIndexColumns(const TStrValueStringList& restrictions) {
  const std::string indexName = RestrictionOf(restrictions, "INDEX_NAME");
  const std::string columnName = RestrictionOf(restrictions, "COLUMN_NAME");
  const bool uniqueOnly = UniqueOnly(RestrictionOf(restrictions, "UNIQUE"));
  CreateIndexColumnsFields();
  return DescribeTables(restrictions, [&](TJetTable& table, TRows& rows) {
    for (auto it = table.Indexes.rbegin(); it != table.Indexes.rend(); ++it) {
      const TJetIndex& index = **it;
      if ((uniqueOnly && !IsUniqueIndex(index)) || !NameMatches(index.Name, indexName)) continue;
      // Positions in an index count from 0, unlike those in Columns, and j also counts columns
      // skipped below, so the remaining ones keep their true place.
      for (int32_t j = 0; j < index.GetColumnCount(); ++j) {
        const TJetColumn* column = index.GetColumn(j);
        if (column == nullptr || !NameMatches(column->Name, columnName)) continue;
        // The sort order is text, "0" for ascending and "1" for descending.
        rows.push_back({{kTableName, Variant(table.Name)},
                        {kIndexCatalog, Variant(Connection->DatabaseName)},
                        {kIndexName, Variant(index.Name)},
                        {kIndexColumnName, Variant(column->Name)},
                        {kIndexColumnPosition, Variant(j)},
                        {kIndexColumnSortOrder, Variant(std::string(index.IsColumnAscending(j) ? "0" : "1"))}});
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Constraints and constraint columns

TData* TJetVirtualMetaData::GetConstraints(const TStrValueStringList& restrictions) {
  const std::string constraintName = RestrictionOf(restrictions, "CONSTRAINT_NAME");
  const std::string type = UpperCase(RestrictionOf(restrictions, "CONSTRAINT_TYPE"));
  CreateConstraintsFields();
  return DescribeTables(restrictions, [&](TJetTable& table, TRows& rows) {
    for (const auto& index : table.Indexes) {
      if (!IsKeyConstraint(*index) || !NameMatches(index->Name, constraintName)) continue;
      const bool primary = index->IsPrimaryKey();
      // An empty type lets both kinds through. "FOREIGN KEY", like an unknown word, passes nothing
      // here and is settled by the test after the loop.
      if (!(type.empty() || (type == kPrimaryKey && primary) || (type == kUnique && !primary))) continue;
      rows.push_back({{kTableName, Variant(table.Name)},
                      {kConstraintName, Variant(index->Name)},
                      {kConstraintType, Variant(std::string(primary ? kPrimaryKey : kUnique))},
                      {kConstraintIndexCatalog, Variant(Connection->DatabaseName)},
                      {kConstraintIndexName, Variant(index->Name)}});
    }
    // This leaves the function for the current table only; the key rows pushed above are kept and
    // the next table is still described.
    if (!type.empty() && type != kForeignKey) return;
    const int32_t count = table.GetRelationshipCount();
    for (int32_t i = 0; i < count; ++i) {
      const TJetJoiner& joiner = *table.GetRelationship(i);
      // A relationship goes by the name of its index on this table, while the INDEX_NAME reported
      // is that of the index on the other side, or empty when there is none.
      if (!NameMatches(joiner.FromIndex->Name, constraintName)) continue;
      TRow row = {{kTableName, Variant(table.Name)},
                  {kConstraintName, Variant(joiner.FromIndex->Name)},
                  {kConstraintType, Variant(std::string(kForeignKey))},
                  {kConstraintIndexCatalog, Variant(Connection->DatabaseName)},
                  {kConstraintIndexName, Variant(joiner.ToIndex ? joiner.ToIndex->Name : std::string())}};
      const std::string cascade = CascadeWords(*joiner.FromIndex);
      if (!cascade.empty()) row.emplace_back(kConstraintCascade, Variant(cascade));
      rows.push_back(std::move(row));
    }
  });
}

TData* TJetVirtualMetaData::GetConstraintColumns(const TStrValueStringList& restrictions) {
  const std::string constraintName = RestrictionOf(restrictions, "CONSTRAINT_NAME");
  const std::string columnName = RestrictionOf(restrictions, "COLUMN_NAME");
  CreateConstraintColumnsFields();
  return DescribeTables(restrictions, [&](TJetTable& table, TRows& rows) {
    // Keys and relationships share this function, so their columns are numbered alike, from 0. For
    // a relationship the columns are those of this table's own index, not the referenced ones.
    auto addColumns = [&](const TJetIndex& index) {
      for (int32_t j = 0; j < index.GetColumnCount(); ++j) {
        const TJetColumn* column = index.GetColumn(j);
        if (column == nullptr || !NameMatches(column->Name, columnName)) continue;
        rows.push_back({{kTableName, Variant(table.Name)},
                        {kConstraintName, Variant(index.Name)},
                        {kConstraintColumnName, Variant(column->Name)},
                        {kConstraintColumnPosition, Variant(j)}});
      }
    };
    for (const auto& index : table.Indexes)
      if (IsKeyConstraint(*index) && NameMatches(index->Name, constraintName)) addColumns(*index);
    const int32_t count = table.GetRelationshipCount();
    for (int32_t i = 0; i < count; ++i) {
      const TJetJoiner& joiner = *table.GetRelationship(i);
      if (NameMatches(joiner.FromIndex->Name, constraintName)) addColumns(*joiner.FromIndex);
    }
  });
}

}  // namespace ostrix
