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
#include <span>
#include <string>
#include <vector>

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

using testing::AppendCsv;
using testing::AppendCurrency;
using testing::AppendDate;
using testing::AppendDateTime;
using testing::AppendHex;
using testing::AppendShortest;
using testing::MakeCsvField;

constexpr int64_t kPageCacheBudget = 4 * 1024 * 1024;

// Appends VALUE (not null) as the table dump prints it, as a CSV field.
void AppendValue(std::string& out, const TJetColumn& column, const TJetValue& value) {
  const size_t start = out.size();
  const Variant& v = value.Value;
  switch (value.DataType) {
    case jdtYesNo: out += v.AsBoolean() ? '1' : '0'; break;
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtComplex:
      AppendShortest(out, v.AsInt64());
      break;
    case jdtCurrency: AppendCurrency(out, v.AsCurrency().Raw); break;
    case jdtSingle: AppendShortest(out, static_cast<float>(v.AsDouble())); break;
    case jdtDouble: AppendShortest(out, v.AsDouble()); break;
    case jdtDateTime: AppendDateTime(out, v.AsDateTime()); break;
    case jdtDateTimeExtended: {
      // Whole milliseconds as .mmm; a finer stored fraction in all seven
      // digits (microseconds and the 100-nanosecond digit), so nothing is lost.
      TSQLTimeStamp ts = VarToSQLTimeStamp(v);
      AppendDate(out, ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
      char b[16];
      if (ts.Fractions % 1000 == 0 && value.ExtendedTicks == 0) {
        if (ts.Fractions != 0) std::snprintf(b, sizeof b, ".%03u", ts.Fractions / 1000);
        else b[0] = 0;
      } else {
        std::snprintf(b, sizeof b, ".%06u%u", ts.Fractions, static_cast<unsigned>(value.ExtendedTicks));
      }
      out += b;
      break;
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
      out += text;
      break;
    }
    case jdtBinary:
    case jdtOLEObject:
      if (const TVarArray* a = v.Array(); a && a->ElementSize() == 1)
        AppendHex(out, static_cast<const uint8_t*>(a->Data()), a->ElementCount());
      break;
    default: out += VarToStr(v); break;
  }
  MakeCsvField(out, start);
}

// Appends the stored bytes of a column of a type the engine does not decode,
// in hexadecimal.
void AppendRawValue(std::string& out, TJetRowState& state, TJetByteBuffer& row, const TJetColumn& column) {
  TJetColumnLayout layout;
  layout.ColumnNumber = column.ColumnNumber;
  layout.IsVariable = column.IsVariable;
  layout.VarIndex = column.VarIndex;
  layout.FixedOffset = column.FixedOffset;
  layout.FixedLength = column.IsVariable ? 0 : column.Length;
  TJetColumnData data = LocateColumnData(state, row, layout);
  if (data.Kind != TJetColumnData::cdBytes) return;
  int32_t base = row.MarkPosition >= 0 ? row.MarkPosition : 0;
  AppendHex(out, row.Data() + base + data.Start, static_cast<size_t>(data.Length));
}

// How the dump reads a column: its stored bytes (types the engine does not
// decode), straight from the row (numbers and short text of a column that is
// not calculated: no value object), or as the engine's value.
enum class TColumnRead { Raw, Plain, Value };

TColumnRead ColumnReadOf(const TJetColumn& column) {
  switch (column.TypeCode) {
    case jdtUnsupported: case jdtUnsupportedFixed: case jdtUnknown13: case jdtUnknown17:
      return TColumnRead::Raw;
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: case jdtSingle:
    case jdtDouble: case jdtDateTime: case jdtShortText:
      return column.IsCalculated ? TColumnRead::Value : TColumnRead::Plain;
    default:
      return TColumnRead::Value;
  }
}

// A plain column's located bytes as AppendValue prints the value read from
// them.
void AppendPlainValue(std::string& out, const TJetColumn& column, std::span<const uint8_t> bytes, std::string& text) {
  const size_t start = out.size();
  if (column.TypeCode == jdtShortText) {
    column.ReadText(bytes.data(), bytes.size(), text);
    AppendCsv(out, text);
    return;
  }
  TJetColumn::TNumber number;
  column.ReadNumber(bytes, number);
  switch (column.TypeCode) {
    case jdtCurrency: AppendCurrency(out, number.Integer); break;
    case jdtSingle: AppendShortest(out, static_cast<float>(number.Real)); break;
    case jdtDouble: AppendShortest(out, number.Real); break;
    case jdtDateTime: AppendDateTime(out, number.Real); break;
    default: AppendShortest(out, number.Integer); break;
  }
  MakeCsvField(out, start);
}

void DumpTable(TJetDatabase& db, const std::string& name) {
  // One pass over the table reads each page about once: a small page cache,
  // reused page after page, as jetsql's.
  db.SetPageCacheBudget(kPageCacheBudget);
  TJetTable* table = db.GetTable(name);
  std::string out;
  TJetColumns& columns = *table->DefinitionColumns;
  const int32_t count = columns.GetCount();
  std::vector<TColumnRead> reads;
  std::vector<TJetColumnLayout> layouts;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    AppendCsv(out, columns.GetItem(i)->Name);
    reads.push_back(ColumnReadOf(*columns.GetItem(i)));
    layouts.push_back(columns.GetItem(i)->Layout());
  }
  out += '\n';
  auto cursor = TJetCursor::CreateScan(table);
  TJetRowState& state = *cursor->RowState;
  TJetValue value;
  std::string text;
  while (cursor->MoveToNextRow()) {
    CheckRowId(cursor->CurPos);
    TJetByteBuffer* row = GetRowData(state, cursor->CurPos);
    CheckRowState(state, cursor->CurPos);
    if (row == nullptr) throw EJetError("Given RowId is invalid: {%d:%d}", {cursor->CurPos.Page, cursor->CurPos.Row});
    for (int32_t i = 0; i < count; ++i) {
      const TJetColumn& column = *columns.GetItem(i);
      if (i > 0) out += ',';
      switch (reads[static_cast<size_t>(i)]) {
        case TColumnRead::Raw:
          AppendRawValue(out, state, *row, column);
          continue;
        case TColumnRead::Plain: {
          const TJetColumnData data = LocateColumnData(state, *row, layouts[static_cast<size_t>(i)]);
          if (data.Kind == TJetColumnData::cdNull) continue;
          if (data.Kind == TJetColumnData::cdBytes) {
            const int32_t base = row->MarkPosition >= 0 ? row->MarkPosition : 0;
            AppendPlainValue(out, column, {row->Data() + base + data.Start, static_cast<size_t>(data.Length)}, text);
            continue;
          }
          break;  // a Yes/No bit: as the engine reads it
        }
        case TColumnRead::Value:
          break;
      }
      table->ReadColumnValue(state, *row, column, value);
      if (!value.IsNull()) AppendValue(out, column, value);
    }
    out += '\n';
    if (out.size() > (1 << 16)) {
      testing::PrintText(out);
      out.clear();
    }
  }
  testing::PrintText(out);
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
