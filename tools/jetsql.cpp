// jetsql: runs one SQL statement over an Access database file through the
// Jet virtual connection and prints its rows as CSV, the way jetdump prints
// a table (header line, null as an empty field, Yes/No as 1/0, dates as
// "yyyy-mm-dd hh:nn:ss" with ".mmm" when there are milliseconds, binary
// values in hexadecimal; a Decimal column as the shortest text of the double
// SQL gives, with zeros to the column's scale where that text has at most 15
// significant digits).
//
//   jetsql FILE SQL
//   jetsql FILE SQL --write
//
// The file is opened read-only unless --write is given; then an INSERT,
// UPDATE or DELETE changes it (one storage transaction per statement) and
// the number of rows changed is printed as "N rows changed". An error gives
// one line on standard error and exit status 1. Rows are printed while they
// are read, in memory that does not grow with the result.
#include <cstdio>
#include <string>
#include <vector>

#include "FieldText.h"
#include "ToolRun.h"
#include "framework/CRCommand.h"
#include "framework/CRProps.h"
#include "framework/CRRecordSet.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"

using namespace ostrix;

namespace {

constexpr int64_t kPageCacheBudget = 4 * 1024 * 1024;

bool ChangesRows(const std::string& sql) {
  const std::vector<std::string> words = SQLStatementFirstWords(sql);
  return !words.empty() && (words[0] == "INSERT" || words[0] == "UPDATE" || words[0] == "DELETE");
}

void Run(const std::string& file, const std::string& sql, bool write) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(file));
  connection->SetProp(prReadOnly, Variant(!write));
  connection->Connect(std::string());
  // One statement reads each page about once: a small cache, reused page
  // after page, costs less than fresh memory for every page of the file.
  connection->Database->SetPageCacheBudget(kPageCacheBudget);
  if (ChangesRows(sql)) {
    TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    command->SetSQL(sql);
    command->Execute();
    Variant changed;
    command->GetProp(prRowsAffected, changed);
    const std::string line = std::to_string(changed.IsNull() || changed.IsEmpty() ? 0 : changed.AsInteger()) +
                             " rows changed\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    command.reset();
    connection->Disconnect();
    return;
  }
  TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
  rs->SetConnection(connection.get());
  rs->SetSQL(sql);
  // Rows are printed as they are fetched: one block of them in memory at a
  // time, whatever the size of the result.
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  std::string out;
  const int count = rs->Fields->Count();
  std::vector<uint16_t> dataTypes(static_cast<size_t>(count));
  std::vector<int> scales(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    testing::AppendCsv(out, rs->Fields->Items(i)->Name);
    dataTypes[static_cast<size_t>(i)] = rs->Fields->Items(i)->DataType;
    scales[static_cast<size_t>(i)] = rs->Fields->Items(i)->Scale;
  }
  out += '\n';
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    Variant v;
    while (helper.NextRecord()) {
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        helper.GetFieldValue(i + 1, v);
        if (!v.IsNull()) testing::AppendCsvField(out, v, dataTypes[static_cast<size_t>(i)], scales[static_cast<size_t>(i)]);
      }
      out += '\n';
      if (out.size() > (1 << 16)) {
        testing::PrintText(out);
        out.clear();
      }
    }
  }
  testing::PrintText(out);
  rs->Close();
  connection->Disconnect();
}

}  // namespace

int main(int argc, char** argv) {
  const bool write = argc == 4 && std::string(argv[3]) == "--write";
  if (argc != 3 && !write) {
    std::fprintf(stderr, "usage: jetsql FILE SQL [--write]\n");
    return 2;
  }
  return testing::RunTool("jetsql", argv[1], [&] { Run(argv[1], argv[2], write); });
}
