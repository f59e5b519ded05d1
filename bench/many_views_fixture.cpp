// Makes a database with many saved select queries for the benchmarks: a copy
// of the Orders file of the large fixture set, to which it adds VIEWS saved
// queries (catalog rows in MSysObjects, their rows in MSysQueries) named
// View000, View001, ...; each reads a run of orders picked by key and
// sorts, groups, de-duplicates or joins it, runs of different lengths, so
// that the statements before a measured one leave the heap as a session of
// varied work does. The first four read 3,000 orders each.
//
// Usage: many_views_fixture SOURCE TARGET [VIEWS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetTable.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "python/StartUp.h"

namespace {

using namespace ostrix;

struct Row {
  int32_t Attribute;
  std::string Name1, Name2;
  int32_t Flag;
  std::string Expression;
};

// The MSysQueries rows of view I.
std::vector<Row> ViewRows(int i) {
  const int first = 1 + (i * 7919) % 45000;
  const int count = i < 4 ? 3000 : 40 + (i * 397) % 4000;
  const std::string range = "Orders.OrderID Between " + std::to_string(first) + " And " +
                            std::to_string(first + count);
  std::vector<Row> rows = {{0, "", "", 0, ""}};
  switch (i % 4) {
    case 0:  // sorted
      rows.push_back({5, "Orders", "", 0, ""});
      for (const char* c : {"OrderID", "Customer", "Region", "OrderDate", "Amount"})
        rows.push_back({6, "", "", 0, std::string("Orders.") + c});
      rows.push_back({8, "", "", 0, range});
      rows.push_back({11, "", "", 0, "Orders.Customer"});
      rows.push_back({11, "D", "", 0, "Orders.OrderDate"});
      break;
    case 1:  // grouped
      rows.push_back({5, "Orders", "", 0, ""});
      rows.push_back({6, "", "", 0, "Orders.Customer"});
      rows.push_back({6, "Total", "", 0, "Sum(Orders.Amount)"});
      rows.push_back({6, "Orders", "", 0, "Count(*)"});
      rows.push_back({8, "", "", 0, range});
      rows.push_back({9, "", "", 0, "Orders.Customer"});
      break;
    case 2:  // distinct
      rows.push_back({3, "", "", 2, ""});
      rows.push_back({5, "Orders", "", 0, ""});
      rows.push_back({6, "", "", 0, "Orders.Region"});
      rows.push_back({6, "", "", 0, "Orders.Quantity"});
      rows.push_back({8, "", "", 0, range});
      break;
    default:  // joined with itself
      rows.push_back({5, "Orders", "", 0, ""});
      rows.push_back({5, "Orders", "Later", 0, ""});
      rows.push_back({6, "", "", 0, "Orders.OrderID"});
      rows.push_back({6, "", "", 0, "Later.Customer"});
      rows.push_back({6, "", "", 0, "Later.Notes"});
      rows.push_back({7, "Orders", "Later", 1, "Orders.OrderID = Later.OrderID"});
      rows.push_back({8, "", "", 0, range});
      rows.push_back({11, "", "", 0, "Later.Price"});
      break;
  }
  rows.push_back({255, "", "", 0, ""});
  return rows;
}

void AddViews(const std::string& path, int views) {
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& catalog = *db.GetTable("MSysObjects");
  TJetTable& queries = *db.GetTable("MSysQueries");
  const int32_t firstId = 1000000;
  const Variant now(45000.5);  // a date in 2023
  for (int i = 0; i < views; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "View%03d", i);
    const int32_t id = firstId + i;
    TJetColumnSet object;
    for (int32_t c = 0; c < catalog.Columns->GetCount(); ++c) {
      const TJetColumn& column = *catalog.Columns->GetItem(c);
      Variant v = Variant::Null();
      if (column.Name == "Id") v = Variant(id);
      if (column.Name == "ParentId") v = Variant(db.TablesParentId);
      if (column.Name == "Name") v = Variant(std::string(name));
      if (column.Name == "Type") v = Variant(int32_t(5));
      if (column.Name == "Flags") v = Variant(int32_t(0));
      if (column.Name == "DateCreate" || column.Name == "DateUpdate") v = now;
      object.AddValue(column.Name, v.IsNull() ? TJetValue() : TJetValue(column.TypeCode, v));
    }
    TJetRowId rowId;
    catalog.AddRow(rowId, object);
    int order = 0;
    for (const Row& row : ViewRows(i)) {
      TJetColumnSet values;
      for (int32_t c = 0; c < queries.Columns->GetCount(); ++c) {
        const TJetColumn& column = *queries.Columns->GetItem(c);
        Variant v = Variant::Null();
        if (column.Name == "ObjectId") v = Variant(id);
        if (column.Name == "Attribute") v = Variant(row.Attribute);
        if (column.Name == "Flag") v = Variant(row.Flag);
        if (column.Name == "Name1" && !row.Name1.empty()) v = Variant(row.Name1);
        if (column.Name == "Name2" && !row.Name2.empty()) v = Variant(row.Name2);
        if (column.Name == "Expression" && !row.Expression.empty()) v = Variant(row.Expression);
        if (column.Name == "Order") {  // a key column of the table's index
          v = VarArrayCreate({0, 3}, varByte);
          ++order;
          for (int64_t b = 0; b < 4; ++b)
            VarArrayPut(v, Variant(uint8_t(b == 3 ? order & 0xFF : b == 2 ? order >> 8 : 0x7F)), b);
        }
        values.AddValue(column.Name, v.IsNull() ? TJetValue() : TJetValue(column.TypeCode, v));
      }
      queries.AddRow(rowId, values);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE TARGET [VIEWS]\n", argv[0]);
    return 2;
  }
  const int views = argc > 3 ? std::atoi(argv[3]) : 320;
  try {
    StartUp();
    std::filesystem::copy_file(argv[1], argv[2], std::filesystem::copy_options::overwrite_existing);
    AddViews(argv[2], views);
    ShutDown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
