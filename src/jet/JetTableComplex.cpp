// Complex columns: multi-value, attachment and version-history columns,
// whose values live in a flat table described by "MSysComplexColumns".
#include <algorithm>

#include "jet/JetCursor.h"
#include "jet/JetFormat.h"
#include "jet/JetIndex.h"
#include "jet/JetTable.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

// Works out which kind of complex column a descriptor stands for and ties the column to the flat
// table that holds its values. ReadComplexInfo takes the complex id from the descriptor, finds the
// catalog row for that id, loads the type table and the flat table it names, and then splits the
// flat table's columns into value columns, value id and owner id. The type tests look only at the
// column types of the type table, and the attachment test has to run before the version-history
// test because their conditions overlap.
int32_t CountOfType(const TJetTable& table, uint8_t type) {
  int32_t n = 0;
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i)
    if (table.Columns->GetItem(i)->TypeCode == type) ++n;
  return n;
}

}  // namespace

// The type table must have exactly one column, and of a listed simple type. A single jdtDateTime
// column, for instance, is refused.
bool TJetColumn::IsMultiValueType(const TJetTable& typeTable) {
  if (typeTable.Columns->GetCount() != 1) return false;
  switch (typeTable.Columns->GetItem(0)->TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtSingle: case jdtDouble: case jdtShortText:
    case jdtReplicationID: case jdtDecimal: case jdtLargeNumber:
      return true;
    default: return false;
  }
}

// The counts are minimums, so additional columns do no harm. Together they already ask for six
// columns: 1 long text, 2 short text, 1 OLE object, 1 date and 1 long integer.
bool TJetColumn::IsAttachmentType(const TJetTable& typeTable) {
  return typeTable.Columns->GetCount() >= 6 && CountOfType(typeTable, jdtLongText) >= 1 &&
         CountOfType(typeTable, jdtShortText) >= 2 && CountOfType(typeTable, jdtOLEObject) >= 1 &&
         CountOfType(typeTable, jdtDateTime) >= 1 && CountOfType(typeTable, jdtLongInteger) >= 1;
}

// A type table that passes IsAttachmentType passes this test too, so a caller must ask about
// attachments first.
bool TJetColumn::IsVersionHistoryType(const TJetTable& typeTable) {
  return typeTable.Columns->GetCount() >= 2 && CountOfType(typeTable, jdtLongText) >= 1 &&
         CountOfType(typeTable, jdtDateTime) >= 1;
}

void TJetColumn::ReadComplexInfo(TJetByteBuffer& definition, int32_t offset) {
  ComplexId = definition.GetIntAt(offset + Format.ColumnComplexIdOffset);
  TJetDatabase& db = *Table->Database;

  // The column's row of the complex-column catalog, by its primary key.
  TJetTable* catalog = db.GetTable("MSysComplexColumns");
  TJetIndex* key = catalog->GetPrimaryKey();
  if (key == nullptr) throw EJetError("Could not find complex column info for complex column with id %d", {ComplexId});
  TJetIndexCursor cursor(catalog, key);
  TJetColumnSet pattern;
  // The pattern takes the column name from the key itself, so the lookup does not depend on what
  // the catalog calls its id column.
  pattern.AddValue(key->GetColumn(0)->Name, TJetValue(jdtLongInteger, Variant(ComplexId), jsoEqual));
  if (!cursor.FindFirstRowByPattern(&pattern))
    throw EJetError("Could not find complex column info for complex column with id %d", {ComplexId});
  std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(nullptr);
  const int32_t tableId = row->GetAsInteger("ConceptualTableID");
  // The catalog row must point back to the table being read. Table ids are compared with the page
  // number of the table's definition.
  if (tableId != Table->DefinitionPage)
    throw EJetError("Found complex column for table %d but expected table %d", {tableId, Table->DefinitionPage});
  const int32_t typeId = row->GetAsInteger("ComplexTypeObjectID");
  const int32_t flatId = row->GetAsInteger("FlatTableID");
  TJetTable* typeTable = db.FindTable(std::string(), typeId, 0, 0);
  FlatTable = db.FindTable(std::string(), flatId, 0, 0);
  if (typeTable == nullptr || FlatTable == nullptr)
    throw EJetError("Could not find supporting tables (%d, %d) for complex column with id %d",
                    {typeId, flatId, ComplexId});

  // Value columns are those the type table names too.
  ValueColumns.clear();
  // Both are reset so that the check after the loop sees only what this flat table supplied.
  ComplexValueIdColumn = OwnerIdColumn = nullptr;
  for (int32_t i = 0; i < FlatTable->Columns->GetCount(); ++i) {
    TJetColumn* column = FlatTable->Columns->GetItem(i);
    bool named = false;
    for (int32_t j = 0; j < typeTable->Columns->GetCount() && !named; ++j)
      named = SameTextAscii(typeTable->Columns->GetItem(j)->Name, column->Name);
    // The name test comes first, so a long integer that is itself a value, such as an attachment's
    // flags, is not taken for the owner id. Only columns the type table does not name can become
    // the value id or owner id.
    if (named)
      ValueColumns.push_back(column);
    else if (column->IsAutoNumber)
      ComplexValueIdColumn = column;
    else if (column->TypeCode == jdtLongInteger)
      OwnerIdColumn = column;
  }
  if (ComplexValueIdColumn == nullptr || OwnerIdColumn == nullptr)
    throw EJetError("Could not find expected columns in flat table %s for complex column with id %d",
                    {FlatTable->Name, ComplexId});

  if (IsMultiValueType(*typeTable)) {
    ComplexKind = ckMultiValue;
    MultiValueColumn = ValueColumns.empty() ? nullptr : ValueColumns.front();
  } else if (IsAttachmentType(*typeTable)) {
    ComplexKind = ckAttachment;
    for (TJetColumn* column : ValueColumns) {
      switch (column->TypeCode) {
        case jdtLongText: FileUrlColumn = column; break;
        case jdtShortText:
          // The two short texts are told apart by name, and otherwise by order: columns "A" and
          // "B" become the file name and the file type.
          if (SameTextAscii(column->Name, "FileName"))
            FileNameColumn = column;
          else if (SameTextAscii(column->Name, "FileType"))
            FileTypeColumn = column;
          else if (FileNameColumn == nullptr)
            FileNameColumn = column;
          else if (FileTypeColumn == nullptr)
            FileTypeColumn = column;
          break;
        case jdtOLEObject: FileDataColumn = column; break;
        case jdtDateTime: FileTimeStampColumn = column; break;
        case jdtLongInteger: FileFlagsColumn = column; break;
        default: break;
      }
    }
  } else if (IsVersionHistoryType(*typeTable)) {
    ComplexKind = ckVersionHistory;
    for (TJetColumn* column : ValueColumns) {
      if (column->TypeCode == jdtLongText) HistoryValueColumn = column;
      if (column->TypeCode == jdtDateTime) HistoryDateColumn = column;
    }
  }
}

}  // namespace ostrix
