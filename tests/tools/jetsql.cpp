// jetsql: runs one SQL statement over an Access database file through the
// Jet virtual connection and prints its rows as CSV, the way jetdump prints
// a table (header line, null as an empty field, Yes/No as 1/0, dates as
// "yyyy-mm-dd hh:nn:ss" with ".mmm" when there are milliseconds, binary
// values in hexadecimal).
//
//   jetsql FILE SQL
//   jetsql FILE SQL --write
//
// The file is opened read-only unless --write is given; then an INSERT,
// UPDATE or DELETE changes it (one storage transaction per statement) and
// the number of rows changed is printed as "N rows changed". An error gives
// one line on standard error and exit status 1.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/CRAccess.h"
#include "framework/CRProps.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "provider/JetVirtualConnection.h"
#include "python/StartUp.h"

using namespace ostrix;

namespace {

std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos && !text.empty()) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <typename T>
std::string Shortest(T value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string CurrencyText(int64_t raw) {
  const bool negative = raw < 0;
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  char b[40];
  std::snprintf(b, sizeof b, "%s%llu.%04llu", negative ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return b;
}

std::string ValueText(const Variant& v, uint16_t dataType) {
  // A Currency column may arrive as a plain number: it keeps its four decimals.
  if (dataType == dtCurrency && v.VType() != varCurrency && v.VType() != varString && v.VType() != varUString)
    return CurrencyText(std::llround(v.AsDouble() * 10000));
  switch (v.VType()) {
    case varBoolean:
      return v.AsBoolean() ? "1" : "0";
    case varSingle:
      return Shortest(v.AsSingle());
    case varDouble:
      return Shortest(v.AsDouble());
    case varCurrency:
      return CurrencyText(v.AsCurrency().Raw);
    case varDate: {
      int y, m, d, h, n, s, ms;
      DecodeDateTime(v.AsDateTime(), y, m, d, h, n, s, ms);
      char b[48];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
      std::string text = b;
      if (ms != 0) {
        std::snprintf(b, sizeof b, ".%03d", ms);
        text += b;
      }
      return text;
    }
    default:
      break;
  }
  if (const TVarArray* a = v.Array(); a && a->ElementSize() == 1) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(a->Data());
    std::string out;
    for (size_t i = 0; i < a->ElementCount(); ++i) {
      out += digits[p[i] >> 4];
      out += digits[p[i] & 15];
    }
    return out;
  }
  return VarToStr(v);
}

bool ChangesRows(const std::string& sql) {
  const std::vector<std::string> words = SQLStatementFirstWords(sql);
  return !words.empty() && (words[0] == "INSERT" || words[0] == "UPDATE" || words[0] == "DELETE");
}

void Run(const std::string& file, const std::string& sql, bool write) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(file));
  connection->SetProp(prReadOnly, Variant(!write));
  connection->Connect(std::string());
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
  rs->Open();
  std::string out;
  const int count = rs->Fields->Count();
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += Csv(rs->Fields->Items(i)->Name);
  }
  out += '\n';
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        Variant v;
        helper.GetFieldValue(i + 1, v);
        if (!v.IsNull()) out += Csv(ValueText(v, rs->Fields->Items(i)->DataType));
      }
      out += '\n';
      if (out.size() > (1 << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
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
  int status = 0;
  StartUp();
  try {
    Run(argv[1], argv[2], write);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "jetsql: %s: %s\n", argv[1], message.c_str());
    status = 1;
  }
  ShutDown();
  return status;
}
