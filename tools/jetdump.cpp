// jetdump: prints what the storage engine reads from an Access database file.
//
//   jetdump FILE             one line per user table: name, a tab, row count
//   jetdump FILE TABLE       the table as CSV (header line, rows in storage order)
//   jetdump --queries FILE   each saved select or union query: "== name", its SQL
//
// A file the engine refuses gives one line on standard error and exit status 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "FieldText.h"
#include "ToolRun.h"
#include "base/CRTimeStamp.h"
#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"

using namespace ostrix;

namespace {

using testing::Csv;
using testing::CurrencyText;
using testing::DateText;
using testing::Shortest;

std::string FormatValue(const TJetColumn& column, const TJetValue& value) {
  if (value.IsNull()) return std::string();
  const Variant& v = value.Value;
  switch (value.DataType) {
    case jdtYesNo: return v.AsBoolean() ? "1" : "0";
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtComplex:
      return std::to_string(v.AsInt64());
    case jdtCurrency: return CurrencyText(v.AsCurrency().Raw);
    case jdtSingle: return Shortest(static_cast<float>(v.AsDouble()));
    case jdtDouble: return Shortest(v.AsDouble());
    case jdtDateTime: return testing::DateTimeText(v.AsDateTime());
    case jdtDateTimeExtended: {
      // Whole milliseconds as .mmm; a finer stored fraction in all seven
      // digits (microseconds and the 100-nanosecond digit), so nothing is lost.
      TSQLTimeStamp ts = VarToSQLTimeStamp(v);
      std::string text = DateText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
      char b[16];
      if (ts.Fractions % 1000 == 0 && value.ExtendedTicks == 0) {
        if (ts.Fractions != 0) std::snprintf(b, sizeof b, ".%03u", ts.Fractions / 1000);
        else b[0] = 0;
      } else {
        std::snprintf(b, sizeof b, ".%06u%u", ts.Fractions, static_cast<unsigned>(value.ExtendedTicks));
      }
      return text + b;
    }
    case jdtDecimal: {
      // Exactly as stored: all the decimals of the column's scale (a
      // calculated value carries its own scale).
      TFormatSettings fs = DefaultFormatSettings();
      fs.DecimalSeparator = '.';
      TBcd bcd = VarToBcd(v);
      std::string text = BcdToStr(bcd, fs);
      int scale = std::max(BcdScale(bcd), column.IsCalculated ? 0 : column.Scale);
      size_t dot = text.find('.');
      int have = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
      if (scale > have) {
        if (dot == std::string::npos) text += '.';
        text.append(static_cast<size_t>(scale - have), '0');
      }
      return text;
    }
    case jdtBinary:
    case jdtOLEObject: {
      if (const TVarArray* a = v.Array(); a && a->ElementSize() == 1)
        return testing::HexText(static_cast<const uint8_t*>(a->Data()), a->ElementCount());
      return std::string();
    }
    default: break;
  }
  return VarToStr(v);
}

// The stored bytes of a column of a type the engine does not decode, in
// hexadecimal.
std::string RawValue(TJetRowState& state, const TJetColumn& column) {
  TJetByteBuffer* row = GetRowData(state, state.HeaderRowId);
  if (!row) return std::string();
  TJetColumnLayout layout;
  layout.ColumnNumber = column.ColumnNumber;
  layout.IsVariable = column.IsVariable;
  layout.VarIndex = column.VarIndex;
  layout.FixedOffset = column.FixedOffset;
  layout.FixedLength = column.IsVariable ? 0 : column.Length;
  TJetColumnData data = LocateColumnData(state, *row, layout);
  if (data.Kind != TJetColumnData::cdBytes) return std::string();
  int32_t base = row->MarkPosition >= 0 ? row->MarkPosition : 0;
  return testing::HexText(row->Data() + base + data.Start, static_cast<size_t>(data.Length));
}

void DumpTable(TJetDatabase& db, const std::string& name) {
  TJetTable* table = db.GetTable(name);
  std::string out;
  TJetColumns& columns = *table->DefinitionColumns;
  for (int32_t i = 0; i < columns.GetCount(); ++i) {
    if (i > 0) out += ',';
    out += Csv(columns.GetItem(i)->Name);
  }
  out += '\n';
  auto cursor = TJetCursor::CreateScan(table);
  while (cursor->MoveToNextRow()) {
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TJetColumn& column = *columns.GetItem(i);
      if (i > 0) out += ',';
      if (column.TypeCode == jdtUnsupported || column.TypeCode == jdtUnsupportedFixed ||
          column.TypeCode == jdtUnknown13 || column.TypeCode == jdtUnknown17) {
        out += RawValue(*cursor->RowState, column);
        continue;
      }
      std::unique_ptr<TJetValue> value = cursor->GetCurrentColumnValue(&column);
      if (value->IsNull()) continue;
      std::string text = FormatValue(column, *value);
      out += Csv(text);
    }
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void ListTables(TJetDatabase& db) {
  for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
    if (o.Type != JetObjectTable || o.IsSystem()) continue;
    TJetTable* table = db.FindTable(o.Name, o.Id, o.Flags, o.Type);
    if (table == nullptr) throw EJetError("Table \"%s\" is not found in the system catalog", {o.Name});
    std::printf("%s\t%d\n", o.Name.c_str(), table->RowCount);
  }
}

void ListQueries(TJetDatabase& db) {
  for (const auto& query : db.GetQueries()) {
    if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
    std::string sql = query->GetSQL();
    std::string text;
    for (char c : sql)
      if (c != '\r') text += c;
    std::printf("== %s\n%s\n", query->Name.c_str(), text.c_str());
  }
}

int Usage() {
  std::fprintf(stderr, "usage: jetdump FILE [TABLE] | jetdump --queries FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  bool queries = std::strcmp(argv[1], "--queries") == 0;
  if (queries && argc != 3) return Usage();
  std::string file = queries ? argv[2] : argv[1];
  return testing::RunTool("jetdump", file, [&] {
    TJetDatabase db;
    db.Open(file, true, false);
    if (queries)
      ListQueries(db);
    else if (argc == 3)
      DumpTable(db, argv[2]);
    else
      ListTables(db);
  });
}
