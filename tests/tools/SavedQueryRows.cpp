/*
 * Builds saved queries by writing rows straight into the system tables. A new query first gets its
 * catalog row in MSysObjects; the second step then looks that query up by name to learn its
 * ObjectId and stores its definition in MSysQueries. Each step opens the file itself, so the id
 * passes between them only through the file.
 */
#include "tools/SavedQueryRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "platform/Variant.h"

namespace ostrix::testing {

void AddQueryRows(const std::string& path, const std::string& queryName, const std::vector<QueryRow>& rows,
                  bool replace) {
  TJetDatabase db;
  db.Open(path, false, true);
  int32_t objectId = 0;
  for (const std::unique_ptr<TJetQuery>& q : db.GetQueries())
    if (q->Name == queryName) objectId = q->ObjectId;
  // Ends only this function when the name is not found; the caller runs on, and MSysQueries is
  // left as it was.
  ASSERT_NE(objectId, 0) << queryName;
  TJetTable& queries = *db.GetTable("MSysQueries");
  if (replace) {
    // Row ids are gathered first, so that no row is deleted while the scan is still moving.
    std::vector<TJetRowId> old;
    auto scan = TJetCursor::CreateScan(&queries);
    while (scan->MoveToNextRow())
      if (scan->GetCurrentColumnValue(queries.GetColumnByName("ObjectId"))->AsInteger() == objectId)
        old.push_back(scan->CurPos);
    for (TJetRowId id : old) queries.DeleteRow(id);
  }
  int order = 0;
  for (const QueryRow& row : rows) {
    TJetColumnSet values;
    for (int32_t i = 0; i < queries.Columns->GetCount(); ++i) {
      const TJetColumn& c = *queries.Columns->GetItem(i);
      Variant v = Variant::Null();
      if (c.Name == "ObjectId") v = Variant(objectId);
      if (c.Name == "Attribute") v = Variant(row.Attribute);
      if (c.Name == "Flag") v = Variant(row.Flag);
      if (c.Name == "Name1" && !row.Name1.empty()) v = Variant(row.Name1);
      if (c.Name == "Name2" && !row.Name2.empty()) v = Variant(row.Name2);
      if (c.Name == "Expression" && !row.Expression.empty()) v = Variant(row.Expression);
      if (c.Name == "Order") {  // a key column of the table's index
        v = VarArrayCreate({0, 3}, varByte);
        // Four bytes, of which only the last counts up: the first row gets 7F 7F 7F 01, the second
        // 7F 7F 7F 02. Counting restarts with each call, and the byte wraps to 0 at the 256th row.
        for (int64_t b = 0; b < 4; ++b) VarArrayPut(v, Variant(uint8_t(b == 3 ? ++order : 0x7F)), b);
      }
      values.AddValue(c.Name, v.IsNull() ? TJetValue() : TJetValue(c.TypeCode, v));
    }
    TJetRowId id;
    queries.AddRow(id, values);
  }
}

void AddSavedQuery(const std::string& path, const std::string& queryName, int32_t flags,
                   const std::vector<QueryRow>& rows) {
  {
    // The inner block destroys this database object before AddQueryRows opens the same file.
    TJetDatabase db;
    db.Open(path, false, true);
    TJetTable& catalog = *db.GetTable("MSysObjects");
    int32_t id = 0;
    auto scan = TJetCursor::CreateScan(&catalog);
    while (scan->MoveToNextRow())
      id = std::max(id, static_cast<int32_t>(scan->GetCurrentColumnValue(catalog.GetColumnByName("Id"))->AsInteger()));
    // One above the highest Id, with 0 as the floor: Ids -5, 3 and 7 give 8.
    ++id;
    TJetColumnSet object;
    for (int32_t i = 0; i < catalog.Columns->GetCount(); ++i) {
      const TJetColumn& c = *catalog.Columns->GetItem(i);
      Variant v = Variant::Null();
      if (c.Name == "Id") v = Variant(id);
      if (c.Name == "ParentId") v = Variant(db.TablesParentId);
      if (c.Name == "Name") v = Variant(queryName);
      if (c.Name == "Type") v = Variant(int32_t(5));
      if (c.Name == "Flags") v = Variant(flags);
      if (c.Name == "DateCreate" || c.Name == "DateUpdate") v = Variant(45000.5);
      object.AddValue(c.Name, v.IsNull() ? TJetValue() : TJetValue(c.TypeCode, v));
    }
    TJetRowId rowId;
    catalog.AddRow(rowId, object);
  }
  AddQueryRows(path, queryName, rows);
}

}  // namespace ostrix::testing
