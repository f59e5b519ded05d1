// An Access file opened through the Jet virtual connection: its tables read
// through the connection's record set equal mdb-export on every generation;
// joins; views of saved queries; linked tables; files whose names need
// quoting or are SQLite's own schema names; statements that would change
// the schema are refused in any statement of a text.
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/CRProps.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "jet/JetTestTools.h"
#include "provider/AccessConnectionString.h"
#include "provider/JetVirtualData.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "tools/AwkwardNames.h"
#include "tools/FieldText.h"
#include "tools/Fixtures.h"
#include "tools/MdbCompare.h"
#include "tools/MdbTools.h"
#include "tools/SavedQueryRows.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::AddQueryRows;
using testing::FixturePath;
using testing::QueryRow;
using Cell = std::optional<std::string>;

TObjectPtr<TJetVirtualConnection> Open(const std::string& path, bool readOnly = true) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(path));
  connection->SetProp(prReadOnly, Variant(readOnly));
  connection->Connect(std::string());
  return connection;
}

struct Result {
  std::vector<std::string> Header;
  std::vector<std::vector<Cell>> Rows;
};

// The rows of a statement through the connection's record set.
// A bound value: its data type and value.
struct Bound {
  uint16_t DataType;
  Variant Value;
};

// The rows of a statement through the connection's record set, with values
// bound to its parameters in order.
Result Select(TJetVirtualConnection& connection, const std::string& sql, const std::vector<Bound>& params = {}) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
  for (size_t i = 0; i < params.size(); ++i) {
    TParamDesc* param = rs->Command->Params.GetItem(static_cast<int>(i));
    param->SetDataType(params[i].DataType);
    param->SetValue(params[i].Value);
  }
  rs->Open();
  Result result;
  for (int i = 0; i < rs->Fields->Count(); ++i) result.Header.push_back(rs->Fields->Items(i)->Name);
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      std::vector<Cell> row;
      for (int i = 0; i < rs->Fields->Count(); ++i) {
        Variant v;
        helper.GetFieldValue(i + 1, v);
        row.push_back(v.IsNull() ? Cell() : Cell(testing::FieldText(v, rs->Fields->Items(i)->DataType)));
      }
      result.Rows.push_back(std::move(row));
    }
  }
  rs->Close();
  return result;
}

std::string Quoted(const std::string& name) {
  std::string result = "\"";
  for (char c : name) result += c == '"' ? std::string("\"\"") : std::string(1, c);
  return result + '"';
}

// ---------------------------------------------------------------------------

// Every value kind: text, numbers, currency, dates, Yes/No, binary, memo and
// OLE values, as the record set's fields give them.
TEST(JetVirtualConnection, EveryUserTableOfEveryFixtureMatchesMdbExport) {
  int tables = 0;
  std::set<std::string> generations;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    const std::string file = FixturePath(rel);
    auto connection = Open(file);
    for (const TJetCatalogEntry& table : connection->GetCatalogTables(std::string(), "TABLE")) {
      const std::string& name = table.Name;
      SCOPED_TRACE(name);
      Result mine;
      const std::string failure = MessageOf([&] { mine = Select(*connection, "SELECT * FROM " + Quoted(name)); });
      if (!failure.empty()) {
        ADD_FAILURE() << failure;
        continue;
      }
      testing::CsvTable ref = testing::MdbExport(file, name);
      auto source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", name)->Data.get());
      ASSERT_NE(source, nullptr);
      testing::ExpectSameAsMdbExport({mine.Header, mine.Rows}, std::move(ref),
                                     [&](size_t i) -> const TJetColumn& { return *source->Columns()[i]; });
      ++tables;
      generations.insert(rel.substr(0, rel.find('/')));
    }
  }
  EXPECT_GT(tables, 100);
  EXPECT_EQ(generations, (std::set<std::string>{"V1997", "V2000", "V2003", "V2007", "V2010", "V2019", "misc"}));
}

// ---------------------------------------------------------------------------
// Character sets

// A connection opened through the provider's connection-string keys.
TObjectPtr<TJetVirtualConnection> OpenWith(const std::string& connectionString) {
  auto connection = CreateObject<TJetVirtualConnection>();
  TJetVirtualConnection* c = connection.get();
  TObjectPtr<TConnectionStringBuilder> builder = TAccessConnectionStringBuilder::Class.Create(
      [c](TPropId id) {
        Variant v;
        return c->GetProp(id, v) ? v : Variant::Null();
      },
      [c](TPropId id, const Variant& v) { c->SetProp(id, v); });
  builder->SetConnectionString(connectionString);
  connection->Connect(std::string());
  return connection;
}

// mdb-export of a table with the version-3 text read in another code page.
testing::CsvTable MdbExportInCharset(const std::string& file, const std::string& table, const char* charset) {
  setenv("MDB_JET3_CHARSET", charset, 1);
  testing::CsvTable result = testing::MdbExport(file, table);
  unsetenv("MDB_JET3_CHARSET");
  return result;
}

TEST(JetVirtualConnection, Cp1251CharsetRedecodesVersion3Text) {
  // Table11 holds the bytes E4, D3, 83 and DB between "a"s: 1252 reads
  // them as Latin letters, 1251 as Cyrillic ones.
  const std::string file = FixturePath("V1997/testIndexCodesV1997.mdb");
  const std::string sql = "SELECT id, data FROM Table11 ORDER BY id";
  const std::string keys = "Database=\"" + file + "\";ReadOnly=True";
  auto asDefault = OpenWith(keys);
  auto as1251 = OpenWith(keys + ";Charset=acCP1251");
  EXPECT_EQ(as1251->Charset, acCP1251);
  const Result latin = Select(*asDefault, sql);
  const Result cyrillic = Select(*as1251, sql);
  auto data = [](const Result& r, const char* id) {
    for (const auto& row : r.Rows)
      if (row[0] == Cell(id)) return row[1].value_or("<null>");
    return std::string("<none>");
  };
  EXPECT_EQ(data(latin, "48"), "a\u00E4a");
  EXPECT_EQ(data(cyrillic, "48"), "a\u0434a");
  EXPECT_EQ(data(latin, "52"), "a\u00E4aa\u00D3aa\u0192aa\u00E4aa\u00DBa");
  EXPECT_EQ(data(cyrillic, "52"), "a\u0434aa\u0423aa\u0453aa\u0434aa\u042Ba");
  // ASCII text reads the same either way.
  EXPECT_EQ(data(latin, "7"), "A");
  EXPECT_EQ(data(cyrillic, "7"), "A");
  // Both as mdbtools reads them in the same code pages.
  auto sortedById = [](testing::CsvTable t) {
    std::sort(t.Rows.begin(), t.Rows.end(),
              [](const auto& a, const auto& b) { return std::stoi(*a[0]) < std::stoi(*b[0]); });
    return t.Rows;
  };
  EXPECT_EQ(latin.Rows, sortedById(MdbExportInCharset(file, "Table11", "cp1252")));
  EXPECT_EQ(cyrillic.Rows, sortedById(MdbExportInCharset(file, "Table11", "cp1251")));

  // Set on an open connection, the character set applies at once.
  asDefault->SetProp(prCharset, Variant(int32_t(acCP1251)));
  EXPECT_EQ(Select(*asDefault, sql).Rows, cyrillic.Rows);

  // Version-4 text is stored as UTF-16: the character set changes nothing.
  const std::string v4 = "Database=\"" + FixturePath("V2000/testV2000.mdb") + "\";ReadOnly=True";
  const std::string all = "SELECT * FROM Table1 ORDER BY A";
  EXPECT_EQ(Select(*OpenWith(v4 + ";Charset=acCP1251"), all).Rows, Select(*OpenWith(v4), all).Rows);
}

// Writes CodePage into the header of a version 3 file: the field lies
// under the header mask, so its bytes are written masked.
void PatchHeaderCodePage(const std::string& path, uint16_t codePage) {
  const TJetFormat format(jtJet3);
  const size_t at = static_cast<size_t>(format.CodePageOffset - format.HeaderMaskOffset);
  jettest::PatchFile(path, format.CodePageOffset,
                     {static_cast<uint8_t>((codePage & 0xFF) ^ format.HeaderMask[at]),
                      static_cast<uint8_t>((codePage >> 8) ^ format.HeaderMask[at + 1])});
}

// Runs a statement that returns no rows.
void Execute(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  command->Execute();
}

// The rows sorted by their first cell as a number.
std::vector<std::vector<Cell>> SortedById(std::vector<std::vector<Cell>> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::stoi(*a[0]) < std::stoi(*b[0]); });
  return rows;
}

// A version 3 file's text is read in the code page its header names unless
// the connection chooses another: Cyrillic (1251) and Chinese (936) read as
// mdbtools told that code page reads them, Charset=acCP1252 reads what the
// default read before. Texts that the file's sort order passes over still
// compare apart, through the index or not.
TEST(JetVirtualConnection, Version3TextReadsInTheCodePageItsHeaderNames) {
  // Table11 holds the bytes E4, D3, 83 and DB between "a"s.
  testing::TempCopy cyrillic("V1997/testIndexCodesV1997.mdb");
  PatchHeaderCodePage(cyrillic.Path(), 1251);
  {
    TJetDatabase jet;
    jet.Open(cyrillic.Path(), true, false);
    EXPECT_EQ(jet.GetFormat().TextEncoding(), 1251u);
  }
  const std::string sql = "SELECT id, data FROM Table11 ORDER BY id";
  const std::string keys = "Database=\"" + cyrillic.Path() + "\";ReadOnly=True";
  auto own = OpenWith(keys);
  const Result read = Select(*own, sql);
  auto data = [](const Result& r, const char* id) {
    for (const auto& row : r.Rows)
      if (row[0] == Cell(id)) return row[1].value_or("<null>");
    return std::string("<none>");
  };
  EXPECT_EQ(data(read, "48"), "a\u0434a");
  EXPECT_EQ(data(read, "52"), "a\u0434aa\u0423aa\u0453aa\u0434aa\u042Ba");
  EXPECT_EQ(read.Rows, SortedById(MdbExportInCharset(cyrillic.Path(), "Table11", "cp1251").Rows));
  // As the default read the file before.
  EXPECT_EQ(Select(*OpenWith(keys + ";Charset=acCP1252"), sql).Rows,
            Select(*OpenWith("Database=\"" + FixturePath("V1997/testIndexCodesV1997.mdb") + "\";ReadOnly=True"), sql)
                .Rows);
  // Equal texts, through the index and by a scan.
  size_t same = 0;
  for (const auto& row : read.Rows) same += row[1] == Cell("a\u0434a") || row[1] == Cell("a\u0414a");
  ASSERT_GE(same, 1u);
  for (const std::string column : {"data", "+data"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Select(*own, "SELECT count(*) FROM Table11 WHERE " + column + " = 'a\u0434a'").Rows,
              (std::vector<std::vector<Cell>>{{Cell(std::to_string(same))}}));
    EXPECT_EQ(Select(*own, "SELECT count(*) FROM Table11 WHERE " + column + " = 'a\u0436a'").Rows,
              (std::vector<std::vector<Cell>>{{Cell("0")}}));
  }
  EXPECT_EQ(Select(*own, "SELECT id FROM Table11 ORDER BY data, id").Rows,
            Select(*own, "SELECT id FROM Table11 ORDER BY +data, id").Rows);
  EXPECT_EQ(Select(*own, "SELECT count(DISTINCT data) FROM Table11").Rows,
            Select(*own, "SELECT count(*) FROM (SELECT DISTINCT +data FROM Table11)").Rows);

  // Chinese: "abcd" of Table1.A becomes the GBK bytes of U+5B66 U+53F7 (its
  // index keeps the key of "abcdefg": read as Windows-1252 the index does
  // not hold the row's key, so the statements below scan).
  testing::TempCopy chinese("V1997/testV1997.mdb");
  PatchHeaderCodePage(chinese.Path(), 936);
  {
    const std::vector<unsigned char> bytes = testing::ReadFileBytes(chinese.Path());
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("abcdefg");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(text.find("abcdefg", at + 1), std::string::npos);
    jettest::PatchFile(chinese.Path(), static_cast<int64_t>(at), {0xD1, 0xA7, 0xBA, 0xC5});
  }
  const std::string b = "SELECT A FROM Table1 ORDER BY +A";
  const std::string chineseKeys = "Database=\"" + chinese.Path() + "\"";
  EXPECT_EQ(Select(*OpenWith(chineseKeys + ";ReadOnly=True"), b).Rows,
            (std::vector<std::vector<Cell>>{{Cell("a")}, {Cell("\u5B66\u53F7efg")}}));
  EXPECT_EQ(Select(*OpenWith(chineseKeys + ";ReadOnly=True;Charset=acCP1252"), b).Rows,
            (std::vector<std::vector<Cell>>{{Cell("a")}, {Cell("\u00D1\u00A7\u00BA\u00C5efg")}}));
  auto sortedA = [](testing::CsvTable t) {
    const size_t column = static_cast<size_t>(std::find(t.Header.begin(), t.Header.end(), "A") - t.Header.begin());
    std::vector<std::vector<Cell>> rows;
    for (const auto& row : t.Rows) rows.push_back({row.at(column)});
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EXPECT_EQ(sortedA(MdbExportInCharset(chinese.Path(), "Table1", "cp936")),
            (std::vector<std::vector<Cell>>{{Cell("a")}, {Cell("\u5B66\u53F7efg")}}));
  // A write stores the text in the file's code page (Table3 has no text
  // index; Table1.B has one, whose keys of such text this engine does not
  // build).
  {
    auto writable = OpenWith(chineseKeys);
    Execute(*writable, "INSERT INTO Table3 (a, b) VALUES (7, '\u59D3\u540D')");
    EXPECT_EQ(Select(*writable, "SELECT a FROM Table3 WHERE b = '\u59D3\u540D'").Rows,
              (std::vector<std::vector<Cell>>{{Cell("7")}}));
    const std::string message = MessageOf([&] { Execute(*writable, "UPDATE Table1 SET B = 'x' WHERE B = 'b'"); });
    EXPECT_NE(message.find("is over text of the sort order General (1033) read in code page 936"), std::string::npos)
        << message;
  }
  const testing::CsvTable table3 = MdbExportInCharset(chinese.Path(), "Table3", "cp936");
  ASSERT_EQ(table3.Rows.size(), 1u);
  EXPECT_EQ(table3.Rows[0], (std::vector<Cell>{Cell("7"), Cell("\u59D3\u540D")}));
  const std::vector<unsigned char> written = testing::ReadFileBytes(chinese.Path());
  EXPECT_NE(std::string(written.begin(), written.end()).find("\xD0\xD5\xC3\xFB"), std::string::npos);
  EXPECT_EQ(Select(*OpenWith(chineseKeys + ";ReadOnly=True"), "SELECT b FROM Table3").Rows,
            (std::vector<std::vector<Cell>>{{Cell("\u59D3\u540D")}}));
}

TEST(JetVirtualConnection, CharsetsWithoutAConverterAreRefusedAtConnect) {
  // Every other character set opens a file (of version 4, whose text does
  // not depend on it).
  const std::string file = FixturePath("V2000/testV2000.mdb");
  const std::set<std::string> refused = {"acCP853", "acJOHAB", "acISO8859_16"};
  for (int charset = 0; charset < AccessCharSetCount; ++charset) {
    const std::string name(AccessCharSetTypeInfo.ValueNames[static_cast<size_t>(charset)]);
    SCOPED_TRACE(name);
    auto connection = CreateObject<TJetVirtualConnection>();
    connection->SetProp(prDatabase, Variant(file));
    connection->SetProp(prReadOnly, Variant(true));
    connection->SetProp(prCharset, Variant(int32_t(charset)));
    const std::string message = MessageOf([&] { connection->Connect(std::string()); });
    if (refused.count(name)) {
      EXPECT_EQ(message, "Character set " + name + " (code page " + std::to_string(AccessCharSetCodePage(charset)) +
                             ") is not supported");
      EXPECT_FALSE(connection->Database->IsOpen());
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table1").Rows.size(), 1u);
    }
  }
  // On an open connection the old character set stays.
  auto connection =
      OpenWith("Database=\"" + FixturePath("V1997/testIndexCodesV1997.mdb") + "\";ReadOnly=True;Charset=acCP1251");
  EXPECT_EQ(MessageOf([&] { connection->SetProp(prCharset, Variant(int32_t(acCP853))); }),
            "Character set acCP853 (code page 853) is not supported");
  EXPECT_EQ(connection->Charset, acCP1251);
  EXPECT_EQ(Select(*connection, "SELECT data FROM Table11 WHERE id = 48").Rows,
            (std::vector<std::vector<Cell>>{{Cell("a\u0434a")}}));
}

TEST(JetVirtualConnection, AFileThatDoesNotOpenLeavesTheConnectionClosed) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(FixturePath("V2010/testV2010.accdb") + ".missing"));
  EXPECT_NE(MessageOf([&] { connection->Connect(std::string()); }).find("does not exist"), std::string::npos);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->Database->IsOpen());
  // Nothing of the failed attempt stays: the same object then connects to a
  // file that opens, with its tables.
  connection->SetProp(prDatabase, Variant(FixturePath("V2010/testV2010.accdb")));
  connection->SetProp(prReadOnly, Variant(true));
  connection->Connect(std::string());
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table1").Rows, (std::vector<std::vector<Cell>>{{Cell("2")}}));
}

TEST(JetVirtualConnection, CatalogListsUserAndLinkedTablesByName) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  std::vector<std::string> names;
  for (const TJetCatalogEntry& e : connection->GetCatalogTables(std::string(), "TABLE, LINKED_TABLE"))
    names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Table1", "Table2", "Table3"}));
  // The name is bound, never spliced: a quote is a character like any other.
  EXPECT_TRUE(connection->GetCatalogTables("x' OR '1'='1", std::string()).empty());
  ASSERT_EQ(connection->GetCatalogTables("table_", "TABLE").size(), 3u);
  const auto system = connection->GetCatalogTables("MSysObjects", std::string());
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].Kind, jtkSystemTable);
  EXPECT_TRUE(connection->GetCatalogTables("MSysObjects", "TABLE").empty());
}

// Copies of files whose catalog index pages were written over one another
// (two of them swapped): the catalog's rows are whole, so every copy opens
// and the connection lists every table mdb-tables lists, with its rows. A
// version 3 catalog is always read by a scan; a later one whose indexes do
// not find every catalog row is read by a scan too.
TEST(JetVirtualConnection, DamagedCatalogIndexesNeverHideTables) {
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  auto swapPages = [](const std::string& path, int32_t a, int32_t b, int32_t pageSize) {
    std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
    std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a) * pageSize,
                     bytes.begin() + static_cast<std::ptrdiff_t>(a + 1) * pageSize,
                     bytes.begin() + static_cast<std::ptrdiff_t>(b) * pageSize);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  };
  int32_t runs = 0, opened = 0, scanned = 0;
  for (const std::string rel : {"V1997/queryTestV1997.mdb", "V2000/queryTestV2000.mdb", "V2003/queryTestV2003.mdb",
                                "V2007/queryTestV2007.accdb", "V2010/queryTestV2010.accdb"}) {
    SCOPED_TRACE(rel);
    const std::vector<std::string> expected = sorted(testing::MdbTables(FixturePath(rel)));
    ASSERT_FALSE(expected.empty());
    // The leaf pages of the catalog's indexes.
    std::vector<int32_t> leaves;
    int32_t pageSize = 0;
    {
      TJetDatabase db;
      db.Open(FixturePath(rel), true, false);
      pageSize = db.GetFormat().PageSize;
      std::set<TJetIndexData*> seen;
      for (const auto& index : db.Catalog->Indexes) {
        TJetIndexData& data = *index->IndexData;
        if (!seen.insert(&data).second) continue;
        for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page; page != nullptr;
             page = data.PageCache->GetPage(page->NextPage))
          leaves.push_back(page->PageNumber);
      }
    }
    ASSERT_GE(leaves.size(), 2u);
    if (rel == "V1997/queryTestV1997.mdb") {
      EXPECT_EQ(leaves, (std::vector<int32_t>{9, 11}));
    }
    for (size_t i = 0; i < leaves.size(); ++i)
      for (size_t j = i + 1; j < leaves.size(); ++j) {
        SCOPED_TRACE("pages " + std::to_string(leaves[i]) + " and " + std::to_string(leaves[j]) + " swapped");
        ++runs;
        testing::TempCopy copy(rel);
        swapPages(copy.Path(), leaves[i], leaves[j], pageSize);
        TObjectPtr<TJetVirtualConnection> connection;
        const std::string error = MessageOf([&] { connection = Open(copy.Path()); });
        ASSERT_EQ(error, "");
        ++opened;
        if (connection->Database->UseCatalogScan) ++scanned;
        std::vector<std::string> names;
        for (const TJetCatalogEntry& e : connection->GetCatalogTables(std::string(), "TABLE, LINKED_TABLE"))
          names.push_back(e.Name);
        EXPECT_EQ(sorted(names), expected);
        for (const std::string& name : expected)
          EXPECT_EQ(Select(*connection, "SELECT count(*) FROM " + Quoted(name)).Rows,
                    (std::vector<std::vector<Cell>>{{Cell(std::to_string(testing::MdbCount(FixturePath(rel), name)))}}))
              << name;
      }
  }
  std::cout << "Catalog index pages swapped: " << runs << " runs, " << opened << " opened with every table, "
            << scanned << " of them reading the catalog by a scan\n";
  EXPECT_EQ(opened, runs);
  EXPECT_GT(scanned, 0);
}

TEST(JetVirtualConnection, JoinsOnIndexTest) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    auto connection = Open(FixturePath(Fixture(g, "indexTest")));
    const Result joined = Select(*connection,
                                 "SELECT count(*) FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 "
                                 "JOIN Table3 t3 ON t3.id = t1.otherfk2");
    const Result plain = Select(*connection,
                                "SELECT count(*) FROM Table1 t1, Table2 t2, Table3 t3 "
                                "WHERE +t2.id = +t1.otherfk1 AND +t3.id = +t1.otherfk2");
    ASSERT_EQ(joined.Rows.size(), 1u);
    EXPECT_EQ(joined.Rows, plain.Rows);
    EXPECT_NE(joined.Rows[0][0], std::optional<std::string>("0"));
  }
}

// Plain SQLite copies ("temp.plain_<table>") of tables of the connection,
// holding what the virtual tables answer with the same column affinities,
// and each row's row id of the virtual table in a further column
// "vt_rowid".
// Their columns are declared as the virtual tables' (text with its
// collation), without keys.
void CopyToPlainTables(TJetVirtualConnection& connection, const std::vector<std::string>& tables, bool rowIds = true) {
  const FlagScope allowDDL(connection.AllowDDL);
  for (const std::string& t : tables) {
    connection.ExecSQL("SELECT 1 FROM " + Quoted(t) + " LIMIT 0");  // SQLite reads the declaration
    const TVirtualData& data = *connection.FindRegisteredTable("", t)->Data;
    std::string columns;
    for (const TVirtualFieldDesc& f : data.FieldDescs)
      columns += (columns.empty() ? "" : ", ") + Quoted(f.Name) + " " + data.GetFieldTypeDeclaration(f);
    connection.ExecSQL("CREATE TEMP TABLE " + Quoted("plain_" + t) + "(" + columns + (rowIds ? ", vt_rowid" : "") + ")");
    connection.ExecSQL("INSERT INTO " + Quoted("plain_" + t) + " SELECT *" + (rowIds ? ", rowid" : "") + " FROM " +
                       Quoted(t));
  }
}

TEST(JetVirtualConnection, WhereOrderByAndJoinsOnIndexTestGivePlainTablesRows) {
  const char* const queries[] = {
      "SELECT t1.id, t1.data, t2.data, t3.data FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 "
      "JOIN Table3 t3 ON t3.id = t1.otherfk2 ORDER BY t1.id",
      "SELECT t1.* FROM Table3 t3 JOIN Table1 t1 ON t1.otherfk2 = t3.id JOIN Table2 t2 ON t1.otherfk1 = t2.id "
      "WHERE t2.id = 1 ORDER BY t1.id DESC",
      "SELECT t2.id, t2.data, count(t1.id) FROM Table2 t2 LEFT JOIN Table1 t1 ON t1.otherfk1 = t2.id "
      "GROUP BY t2.id ORDER BY t2.id",
      "SELECT t3.data, t1.data FROM Table3 t3 JOIN Table1 t1 ON t1.otherfk2 = t3.id WHERE t3.id > 10 "
      "ORDER BY t3.data DESC, t1.data",
      "SELECT t3.id, t1.id FROM Table3 t3 LEFT JOIN Table1 t1 ON t1.otherfk2 = t3.id AND t1.otherfk1 = 0 "
      "ORDER BY t3.id, t1.id",
      "SELECT * FROM Table1 WHERE id > 1 ORDER BY data DESC",
      "SELECT * FROM Table1 WHERE otherfk1 = 1 ORDER BY otherfk2, id",
      "SELECT id, data FROM Table1 WHERE otherfk1 IN (0, 2) OR data = 'baz11' ORDER BY id",
      "SELECT * FROM Table2 WHERE data > 'a' ORDER BY data, id",
      "SELECT * FROM Table3 ORDER BY id DESC LIMIT 2",
  };
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    auto connection = Open(FixturePath(Fixture(g, "indexTest")));
    CopyToPlainTables(*connection, {"Table1", "Table2", "Table3"}, false);
    for (const std::string q : queries) {
      SCOPED_TRACE(q);
      std::string plain = q;
      for (const char* t : {"Table1", "Table2", "Table3"})
        plain = Replace(plain, std::string(t) + " ", "plain_" + std::string(t) + " ");
      const Result rows = Select(*connection, q);
      EXPECT_FALSE(rows.Rows.empty());
      const Result reference = Select(*connection, plain);
      ASSERT_EQ(rows.Header.size(), reference.Header.size());
      EXPECT_EQ(rows.Rows.size(), reference.Rows.size());
      // The copies' columns have other types: compare the values as text.
      for (size_t r = 0; r < std::min(rows.Rows.size(), reference.Rows.size()); ++r)
        for (size_t c = 0; c < rows.Header.size(); ++c)
          EXPECT_TRUE(testing::SameField(rows.Rows[r][c], reference.Rows[r][c]))
              << "row " << r << " column " << rows.Header[c] << ": " << rows.Rows[r][c].value_or("<null>") << " / "
              << reference.Rows[r][c].value_or("<null>");
    }
  }
}

// ---------------------------------------------------------------------------
// Conditions: the rows never depend on which indexes exist.

struct ConditionCase {
  const char* condition;  // columns marked {name}
  // The value is of the column's kind, so "+column" (which has no affinity)
  // compares as the column does; otherwise only the plain copy is the
  // reference.
  bool sameKind;
  // The first column of the index the search walks; "" for none, "*" for
  // any.
  const char* walks;
  // The value bound to the condition's parameters, if any.
  std::vector<Bound> params = {};
};

// Each condition through the connection's record set: its rows (every
// column, by row id) equal those of "+column" and of the plain copy.
// Returns how many conditions found rows.
int CheckConditions(const std::string& file, const std::string& table, const std::vector<ConditionCase>& cases) {
  SCOPED_TRACE(file + " " + table);
  auto connection = Open(FixturePath(file));
  CopyToPlainTables(*connection, {table});
  auto* source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", table)->Data.get());
  EXPECT_NE(source, nullptr);
  if (source == nullptr) return 0;
  // Row ids hold the page in their upper 32 bits: the record set types an
  // INTEGER column as 32 bits, so they are read as text.
  const std::string select = "SELECT CAST(rowid AS TEXT), * FROM " + Quoted(table) + " WHERE ";
  auto sorted = [](Result r) {
    std::sort(r.Rows.begin(), r.Rows.end());
    return r.Rows;
  };
  int found = 0;
  for (const ConditionCase& c : cases) {
    const std::string plain = Condition(c.condition, false);
    SCOPED_TRACE(plain);
    Result rows;
    const std::string failure = MessageOf([&] { rows = Select(*connection, select + plain, c.params); });
    EXPECT_EQ(failure, "");
    if (std::string(c.walks) != "*") {
      const TJetIndex* index = source->LastSearchIndex;
      EXPECT_EQ(index ? index->GetColumn(0)->Name : "", c.walks);
    }
    const std::vector<std::vector<Cell>> mine = sorted(rows);
    if (c.sameKind) {
      EXPECT_EQ(mine, sorted(Select(*connection, select + Condition(c.condition, true), c.params)));
    }
    std::vector<Cell> ids, plainIds;
    for (const auto& row : mine) ids.push_back(row[0]);
    for (const auto& row :
         sorted(Select(*connection,
                       "SELECT CAST(vt_rowid AS TEXT) FROM " + Quoted("plain_" + table) + " WHERE " + plain, c.params)))
      plainIds.push_back(row[0]);
    EXPECT_EQ(ids, plainIds);
    found += !mine.empty();
  }
  return found;
}

TEST(JetVirtualConnection, ConditionsOnIntegersGiveTheRowsSQLiteTestsItself) {
  // id has a primary key and a plain index, otherfk1 and otherfk2
  // foreign-key indexes; otherfk3 has none.
  const std::vector<ConditionCase> cases = {
      {"{id} = 2", true, "id"},
      {"{id} < 2", true, "id"},
      {"{id} > 1", true, "id"},
      {"{id} <> 1", true, ""},
      {"{id} IS NULL", true, "id"},
      {"{id} IS NOT NULL", true, ""},
      {"{id} > 1 AND {id} < 4", true, "id"},
      {"{id} >= 2 AND {id} <= 2", true, "id"},
      {"{id} = 2 AND {id} = 3", true, "*"},
      {"{id} > 1.5", true, "id"},
      {"{id} = '2'", false, "id"},
      {"{otherfk1} = 1 AND {otherfk2} > 10", true, "*"},
      {"{otherfk1} = 1 AND {otherfk1} <> 0", true, "otherfk1"},
      {"{otherfk3} = 0", true, ""},
      {"{otherfk3} < 1", true, ""},
      {"{otherfk3} > 0", true, ""},
      {"{otherfk3} <> 0", true, ""},
      {"{otherfk3} IS NULL", true, ""},
      {"{otherfk3} >= 0 AND {otherfk3} <= 0", true, ""},
  };
  for (const char* g : kGenerations) EXPECT_GT(CheckConditions(Fixture(g, "indexTest"), "Table1", cases), 10);
}

TEST(JetVirtualConnection, ConditionsOnEveryKindGiveTheRowsSQLiteTestsItself) {
  // A (text) has the primary key and B (text) an index; C byte, D integer,
  // E long, F double, G date, H currency, I yes/no have none.
  const std::vector<ConditionCase> cases = {
      {"{A} = 'ABCDEFG'", true, "A"},
      {"{A} = 'abcdefg'", true, "A"},
      {"{A} < 'b'", true, "A"},
      {"{A} > 'A'", true, "A"},
      {"{A} <> 'A'", true, ""},
      {"{A} LIKE 'AB%'", true, "A"},
      {"{A} IS NULL", true, "A"},
      {"{B} = 'HIJKLMNOP'", true, "B"},
      {"{B} = 'B'", true, "B"},
      {"{B} = 'hijklmnop' AND {B} <> 'x'", true, "B"},
      {"{D} = 222", true, ""},
      {"{D} < 1", true, ""},
      {"{E} > 0 AND {E} > 1", true, ""},
      {"{G} = '1974-09-21 00:00:00'", true, ""},
      {"{G} < '1980-01-01'", true, ""},
      {"{G} > '1980-01-01 00:00:00'", true, ""},
      {"{G} <> '1974-09-21 00:00:00'", true, ""},
      {"{G} IS NULL", true, ""},
      {"{H} = 3.5", true, ""},
      {"{H} < 1", true, ""},
      {"{H} > 0", true, ""},
      {"{H} <> 0", true, ""},
      {"{H} IS NULL", true, ""},
      {"{I} = 1", true, ""},
      {"{I} = 0", true, ""},
      {"{I} <> 0", true, ""},
      {"{I} > 0", true, ""},
      {"{I} < 1", true, ""},
      {"{I} IS NULL", true, ""},
      {"{I} = 'true'", false, ""},
  };
  for (const char* g : kGenerations) EXPECT_GT(CheckConditions(Fixture(g, "test"), "Table1", cases), 15);
}

TEST(JetVirtualConnection, ConditionsOnIndexedDatesTextAndUnindexedCurrencyOfTheLargeTable) {
  // ByDate and ByCustomer serve OrderDate and Customer; Amount (currency),
  // Quantity and Shipped (yes/no) have no index.
  const std::vector<ConditionCase> cases = {
      {"{OrderDate} = '2011-07-16 12:38:00'", true, "OrderDate"},
      {"{OrderDate} < '2000-01-10'", true, "OrderDate"},
      {"{OrderDate} > '2020-06-30'", true, "OrderDate"},
      {"{OrderDate} >= '2011-07-16' AND {OrderDate} < '2011-07-17'", true, "OrderDate"},
      {"{OrderDate} <> '2011-07-16 12:38:00' AND {OrderDate} > '2020-12-01'", true, "OrderDate"},
      {"{OrderDate} IS NULL", true, "OrderDate"},
      {"{Customer} = 'CUSTOMER 4290'", true, "Customer"},
      {"{Customer} = 'customer 4290' AND {Shipped} = 1", true, "Customer"},
      {"{Customer} IS NULL", true, "Customer"},
      {"{Amount} = 50215.05", true, ""},
      {"{Amount} > 99990", true, ""},
      {"{Amount} < 5", true, ""},
      {"{Amount} > 99990 AND {Amount} <> 99991.5", true, ""},
      {"{Shipped} = 0 AND {Quantity} = 884", true, ""},
      {"{OrderID} = 7", true, "OrderID"},
      {"{OrderID} < 3 OR {OrderID} > 49998", true, "*"},
  };
  EXPECT_GE(CheckConditions("large/orders50k_v2000.mdb", "Orders", cases), 10);
  EXPECT_GE(CheckConditions("large/orders50k_v2010.accdb", "Orders", cases), 10);
}

// Values bound as the Python cursor binds them: of the column's kind or of
// another.
TEST(JetVirtualConnection, BoundValuesGiveTheRowsSQLiteTestsItself) {
  const Variant date1974 = Variant::FromDateTime(EncodeDate(1974, 9, 21));
  const Variant date1980 = Variant::FromDateTime(EncodeDate(1980, 1, 1));
  const std::vector<ConditionCase> kinds = {
      {"{A} = :p", true, "A", {{dtString, Variant("ABCDEFG")}}},
      {"{B} = :p", true, "B", {{dtWideString, Variant("hijklmnop")}}},
      {"{C} = :p", true, "", {{dtInteger, Variant(int32_t(2))}}},
      {"{D} > :p", true, "", {{dtFloat, Variant(1.5)}}},
      {"{E} = :p", false, "", {{dtString, Variant("333333333")}}},
      {"{F} = :p", true, "", {{dtFloat, Variant(444.555)}}},
      {"{G} = :p", true, "", {{dtDateTime, date1974}}},
      {"{G} > :p", true, "", {{dtDateTime, date1980}}},
      {"{G} < :p", true, "", {{dtDate, date1980}}},
      {"{H} = :p", true, "", {{dtCurrency, Variant(Currency::FromRaw(35000))}}},
      {"{H} > :p", true, "", {{dtFloat, Variant(1.0)}}},
      {"{I} = :p", true, "", {{dtBoolean, Variant(true)}}},
      {"{I} = :p", true, "", {{dtBoolean, Variant(false)}}},
      {"{A} = :p", true, "", {{dtString, Variant::Null()}}},
  };
  for (const char* g : kGenerations) EXPECT_GT(CheckConditions(Fixture(g, "test"), "Table1", kinds), 8);
  const std::vector<ConditionCase> indexed = {
      {"{id} = :p", true, "id", {{dtInteger, Variant(int32_t(2))}}},
      {"{id} = :p", true, "id", {{dtInt64, Variant(int64_t(3))}}},
      {"{id} > :p", true, "id", {{dtFloat, Variant(1.5)}}},
      {"{id} = :p", false, "id", {{dtString, Variant("2")}}},
      {"{otherfk1} = :p AND {otherfk2} = :q", true, "*",
       {{dtInteger, Variant(int32_t(1))}, {dtInteger, Variant(int32_t(11))}}},
  };
  EXPECT_EQ(CheckConditions(Fixture("V2010", "indexTest"), "Table1", indexed), 5);
  const std::vector<ConditionCase> orders = {
      {"{OrderDate} >= :p AND {OrderDate} < :q", true, "OrderDate",
       {{dtDateTime, Variant::FromDateTime(EncodeDate(2011, 7, 16))},
        {dtDateTime, Variant::FromDateTime(EncodeDate(2011, 7, 17))}}},
      {"{OrderDate} = :p", true, "OrderDate",
       {{dtDateTime, Variant::FromDateTime(EncodeDate(2011, 7, 16) + EncodeTime(12, 38, 0, 0))}}},
      {"{Customer} = :p", true, "Customer", {{dtWideString, Variant("CUSTOMER 4290")}}},
      {"{Amount} > :p", true, "", {{dtCurrency, Variant(Currency::FromRaw(999900000))}}},
  };
  EXPECT_GE(CheckConditions("large/orders50k_v2010.accdb", "Orders", orders), 3);
}

TEST(JetVirtualConnection, PreparedKeyLookupReadsOneRowThroughThePrimaryKey) {
  for (const char* file : {"large/orders50k_v2000.mdb", "large/orders50k_v2010.accdb"}) {
    SCOPED_TRACE(file);
    auto connection = Open(FixturePath(file));
    TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
    rs->SetConnection(connection.get());
    rs->SetProp(prFetchAll, Variant(true));
    rs->SetSQL("SELECT * FROM Orders WHERE OrderID = :id");
    TParamDesc* id = rs->Command->Params.GetItem(0);
    id->SetDataType(dtInteger);
    rs->Prepare();
    auto* orders = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", "Orders")->Data.get());
    ASSERT_NE(orders, nullptr);
    for (int32_t wanted : {1, 25000, 50000, 50001, 7}) {
      SCOPED_TRACE(wanted);
      orders->RowsRead = 0;
      id->SetValue(Variant(wanted));
      rs->Open();
      std::vector<int32_t> found;
      {
        TDataHelper helper(rs.get());
        helper.AllocBuffer();
        Variant v;
        while (helper.NextRecord()) {
          helper.GetFieldValue(1, v);
          found.push_back(v.AsInteger());
        }
      }
      rs->Close();
      EXPECT_EQ(found, wanted <= 50000 ? std::vector<int32_t>{wanted} : std::vector<int32_t>{});
      EXPECT_EQ(orders->RowsRead, static_cast<int64_t>(found.size()));
      ASSERT_NE(orders->LastSearchIndex, nullptr);
      EXPECT_TRUE(orders->LastSearchIndex->IsPrimaryKey());
    }
    rs->UnPrepare();
    // Where SQLite tests the term itself every row is read.
    orders->RowsRead = 0;
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Orders WHERE +OrderID = 7").Rows,
              (std::vector<std::vector<Cell>>{{Cell("1")}}));
    EXPECT_EQ(orders->RowsRead, 50000);
    EXPECT_EQ(orders->LastSearchIndex, nullptr);
  }
}

// min() of a column that an index walks reads the first entry of the walk
// past the nulls: at most one row, the answer of the scan (min(+column)),
// under the name min() gives it; with nulls before the smallest value, with
// only nulls and with no row at all. Without such an index it is a scan.
TEST(JetVirtualConnection, MinOfAnIndexedColumnReadsOneRow) {
  const auto check = [](TJetVirtualConnection& connection, const std::string& table, const std::string& call,
                        const std::string& scan, bool walked) {
    SCOPED_TRACE(call);
    auto* source = dynamic_cast<TJetVirtualData*>(connection.FindRegisteredTable("", table)->Data.get());
    ASSERT_NE(source, nullptr);
    source->RowsRead = 0;
    const Result got = Select(connection, "SELECT " + call + " FROM " + Quoted(table));
    EXPECT_EQ(source->RowsRead <= 1, walked) << source->RowsRead;
    const Result expected = Select(connection, "SELECT " + scan + " FROM " + Quoted(table));
    EXPECT_EQ(got.Rows, expected.Rows);
    ASSERT_EQ(got.Rows.size(), 1u);
    EXPECT_EQ(got.Header, std::vector<std::string>{call});
  };
  for (const char* file : {"large/orders50k_v2000.mdb", "large/orders50k_v2010.accdb"}) {
    SCOPED_TRACE(file);
    testing::TempCopy copy(file);
    auto connection = Open(copy.Path(), false);
    for (const std::string column : {"Customer", "OrderDate", "OrderID"})
      check(*connection, "Orders", "min(" + column + ")", "min(+" + column + ")", true);
    check(*connection, "Orders", "MIN( Customer )", "min(+Customer)", true);
    check(*connection, "Orders", "min(Amount)", "min(+Amount)", false);
    // Nulls, among them the rows of the smallest values.
    connection->ExecSQL("UPDATE Orders SET Customer = NULL, OrderDate = NULL WHERE OrderID % 97 = 0 OR "
                        "Customer = (SELECT min(+Customer) FROM Orders) OR "
                        "OrderDate = (SELECT min(+OrderDate) FROM Orders)");
    for (const std::string column : {"Customer", "OrderDate"})
      check(*connection, "Orders", "min(" + column + ")", "min(+" + column + ")", true);
  }
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    // A (text) has the primary key, B (text) an index.
    testing::TempCopy copy(Fixture(g, "test"));
    auto connection = Open(copy.Path(), false);
    check(*connection, "Table1", "min(B)", "min(+B)", true);
    check(*connection, "Table1", "min(\"A\")", "min(+A)", true);
    connection->ExecSQL("UPDATE Table1 SET B = NULL");
    check(*connection, "Table1", "min(B)", "min(+B)", true);
    connection->ExecSQL("DELETE FROM Table1");
    check(*connection, "Table1", "min([A])", "min(+A)", true);
  }
}

// The fixtures with saved queries: every select and union query is a view
// that runs or raises naming the query and the reason.
TEST(JetVirtualConnection, SavedQueriesRunOrRaiseNamingTheQuery) {
  std::vector<std::string> files;
  for (const char* g : kGenerations) files.push_back(Fixture(g, "queryTest"));
  files.push_back("V2007/odbcLinkerTestV2007.accdb");
  std::set<std::string> reasons;
  for (const std::string& rel : files) {
    SCOPED_TRACE(rel);
    auto connection = Open(FixturePath(rel));
    int views = 0;
    std::set<std::string> running;
    for (const std::unique_ptr<TJetQuery>& query : connection->Database->GetQueries()) {
      if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
      SCOPED_TRACE(query->Name);
      ++views;
      const std::string message = MessageOf([&] { Select(*connection, "SELECT * FROM " + Quoted(query->Name)); });
      if (message.empty()) {
        running.insert(query->Name);
        continue;
      }
      const std::string head = "The saved query \"" + query->Name + "\" cannot run: ";
      ASSERT_NE(message.find(head), std::string::npos) << message;
      const std::string why = message.substr(message.find(head) + head.size());
      reasons.insert(why.substr(0, why.find(' ', why.find(' ') + 1)));  // its first two words
      // Its columns are still listed.
      EXPECT_FALSE(Select(*connection, "PRAGMA table_info(" + Quoted(query->Name) + ")").Rows.empty());
    }
    EXPECT_GT(views, 0);
    const Result listed = Select(*connection, "SELECT count(*) FROM sqlite_master WHERE type = 'view'");
    EXPECT_EQ(listed.Rows[0][0], std::optional<std::string>(std::to_string(views)));
    if (rel.starts_with("V2007/odbc")) {
      EXPECT_TRUE(running.empty());  // they read tables of the linked database
      EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM " + Quoted("~sq_cKunder~sq_cCombo9")); }),
                "The saved query \"~sq_cKunder~sq_cCombo9\" cannot run: it reads \"Tekniker\", which is no table or "
                "query of the file");
    } else {
      EXPECT_EQ(running, std::set<std::string>{"SelectQuery"});
      // Its parts name columns of tables they do not read: parameters.
      EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM UnionQuery"); }),
                "The saved query \"UnionQuery\" cannot run: it needs the parameters Table1.col1, Table1.col2, "
                "Table2.col1, Table2.col2, Table3.col1, Table3.col2, Table3.col3");
      // Its columns are parameters: expressions, named as Access names them.
      EXPECT_EQ(Select(*connection, "SELECT name FROM pragma_table_info('UnionQuery')").Rows,
                (std::vector<std::vector<Cell>>{{Cell("Expr1000")}, {Cell("Expr1001")}}));
    }
  }
  EXPECT_EQ(reasons, (std::set<std::string>{"it reads", "it needs"}));
}

// Why a saved query cannot run: the parameters it needs, those declared in
// MSysQueries (attribute-2 rows, written into a copy) first, in their order,
// then those the text names, each once however it is written; a system
// table it reads.
TEST(JetVirtualConnection, QueriesThatCannotRunSayWhy) {
  auto readingTable1 = [](std::vector<QueryRow> rows) {
    rows.insert(rows.begin(), {{6, "", "", 0, "Table1.col1"}, {5, "Table1", "", 0}});
    return rows;
  };
  struct Case {
    const char* what;
    std::vector<QueryRow> rows;
    bool replace;  // the query's own rows go
    std::string why;
  };
  const std::vector<Case> cases = {
      {"declared, unused", {{2, "Start Date", "", 8}, {2, "[Forms]![Find]![Who]", "", 10}}, false,
       "it needs the parameters Start Date, [Forms]![Find]![Who]"},
      {"declared as @Name",
       readingTable1({{2, "@CustomerID", "", 4}, {8, "", "", 0, "Table1.col2 = @CustomerID"}}), true,
       "it needs the parameters @CustomerID"},
      {"declared without brackets, used with them",
       readingTable1({{2, "Forms!Sales by Year Dialog!BeginningDate", "", 8},
                      {2, "Forms!Sales by Year Dialog!EndingDate", "", 8},
                      {8, "", "", 0,
                       "Table1.col2 Between [Forms]![Sales by Year Dialog]![BeginningDate] And "
                       "[Forms]![Sales by Year Dialog]![EndingDate]"}}),
       true, "it needs the parameters Forms!Sales by Year Dialog!BeginningDate, Forms!Sales by Year Dialog!EndingDate"},
      {"named twice in two forms",
       readingTable1({{8, "", "", 0, "Table1.col2 = [Forms]![Find]![Who] Or Table1.col3 = Forms!Find!Who"}}), true,
       "it needs the parameters [Forms]![Find]![Who]"},
      {"a form control's value, property and column (a combo box's query)",
       readingTable1({{8, "", "", 0,
                       "Table1.col2=[Forms]![reSupply]![Combo46].[Text] Or Table1.col3 = "
                       "[Forms]![reSupply]![Combo46].Value Or Table1.col1 = Forms!reSupply!Combo46.Column(1)"}}),
       true,
       "it needs the parameters [Forms]![reSupply]![Combo46].[Text], [Forms]![reSupply]![Combo46].Value, "
       "Forms!reSupply!Combo46.Column(1)"},
      {"a system table", {{6, "", "", 0, "Id"}, {5, "MSysACEs", "", 0}}, true,
       "it reads the system table \"MSysACEs\", and SQL reads no system table but MSysObjects"},
  };
  for (const char* g : {"V1997", "V2007"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g) + ": " + c.what);
      testing::TempCopy copy(Fixture(g, "queryTest"));
      AddQueryRows(copy.Path(), "SelectQuery", c.rows, c.replace);
      auto connection = Open(copy.Path());
      EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM SelectQuery"); }),
                "The saved query \"SelectQuery\" cannot run: " + c.why);
      // Its columns are still the query's.
      EXPECT_EQ(Select(*connection, "SELECT count(*) FROM pragma_table_info('SelectQuery')").Rows,
                (std::vector<std::vector<Cell>>{{Cell(c.replace ? "1" : "6")}}));
    }
  // Access's own query over its navigation pane's groups, and one over the
  // catalog, which SQL reads.
  testing::TempCopy copy(Fixture("V2007", "queryTest"));
  AddQueryRows(copy.Path(), "SelectQuery",
               {{6, "", "", 0, "MSysNavPaneGroups.Name"}, {5, "MSysNavPaneGroups", "", 0}}, true);
  AddQueryRows(copy.Path(), "UnionQuery",
               {{5, "", "X7YZ_____1", 0, "SELECT Name FROM MSysObjects WHERE Name = 'Table1'"},
                {5, "", "X7YZ_____2", 0, "SELECT Name FROM MSysObjects WHERE Name = 'Table2'"}},
               true);
  auto connection = Open(copy.Path());
  EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM SelectQuery"); }),
            "The saved query \"SelectQuery\" cannot run: it reads the system table \"MSysNavPaneGroups\", and SQL "
            "reads no system table but MSysObjects");
  EXPECT_EQ(Select(*connection, "SELECT * FROM UnionQuery").Rows,
            (std::vector<std::vector<Cell>>{{Cell("Table1")}, {Cell("Table2")}}));
}

// A query that reads a query listed after it: the later one's view is made
// first, and its failure passes on.
TEST(JetVirtualConnection, QueriesReadingQueriesAreMadeInDependencyOrder) {
  testing::TempCopy copy(Fixture("V2003", "queryTest"));
  AddQueryRows(copy.Path(), "SelectQuery", {{5, "UnionQuery", "u", 0}});
  auto connection = Open(copy.Path());
  ASSERT_EQ(connection->Database->GetQueries().front()->Name, "SelectQuery");
  EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM SelectQuery"); }),
            "The saved query \"SelectQuery\" cannot run: it reads the saved query \"UnionQuery\", which cannot run");
}

// A query that reads a linked table, a crosstab query or the values of a
// complex column says so, naming the table, query or column.
TEST(JetVirtualConnection, QueriesReadingWhatSQLCannotReadSayWhat) {
  struct Case {
    const char* file;
    std::vector<QueryRow> rows;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"V2007/linkerTestV2007.accdb",
       {{6, "", "", 0, "Table2.Data"}, {6, "", "", 0, "Table2.hora"}, {5, "Table2", "", 0}},
       "it reads the linked table \"Table2\", which is linked to table \"Table1\" of the database "
       "\"Z:\\jackcess_test\\linkeeTest.accdb\"; linked tables cannot be read"},
      {"V2007/linkerTestV2007.accdb",  // through a join, written in brackets and another letter case
       {{6, "", "", 0, "[table2].[Data]"}, {5, "Table1", "", 0}, {5, "table2", "", 0},
        {7, "Table1", "table2", 1, "Table1.ID = table2.ID"}},
       "it reads the linked table \"Table2\", which is linked to table \"Table1\" of the database "
       "\"Z:\\jackcess_test\\linkeeTest.accdb\"; linked tables cannot be read"},
      {"V2007/odbcLinkerTestV2007.accdb",
       {{3, "", "", 1}, {5, "Ordrar", "", 0}},
       "it reads the linked table \"Ordrar\", which is linked to an ODBC data source; linked tables cannot be read"},
      {"V2007/queryTestV2007.accdb",
       {{3, "", "", 1}, {5, "CrosstabQuery", "", 0}},
       "it reads the crosstab query \"CrosstabQuery\", which runs in Access only"},
      {"V2010/queryTestV2010.accdb",  // under an alias, joined with a table
       {{6, "", "", 0, "c.*"}, {5, "Table1", "", 0}, {5, "crosstabquery", "c", 0},
        {7, "Table1", "c", 1, "Table1.col1 = c.col1"}},
       "it reads the crosstab query \"CrosstabQuery\", which runs in Access only"},
      {"V2007/complexDataTestV2007.accdb",
       {{6, "", "", 0, "Table1.id"}, {6, "", "", 0, "Table1.[attach-data].FileData"}, {5, "Table1", "", 0}},
       "it reads the values of the complex column \"Table1.attach-data\", which are not read"},
      {"V2010/complexDataTestV2010.accdb",
       {{6, "", "", 0, "[multi-value-data].Value"}, {5, "Table1", "", 0}},
       "it reads the values of the complex column \"Table1.multi-value-data\", which are not read"},
      {"V2010/complexDataTestV2010.accdb",  // in a condition
       {{6, "", "", 0, "Table1.id"}, {5, "Table1", "", 0},
        {8, "", "", 0, "[Table1].[attach-data].[FileName] Like '*.txt'"}},
       "it reads the values of the complex column \"Table1.attach-data\", which are not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    testing::TempCopy copy(c.file);
    testing::AddSavedQuery(copy.Path(), "Reads It", 0, c.rows);
    // And a query reading that query.
    testing::AddSavedQuery(copy.Path(), "Reads That", 0, {{3, "", "", 1}, {5, "Reads It", "", 0}});
    auto connection = Open(copy.Path());
    EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM [Reads It]"); }),
              "The saved query \"Reads It\" cannot run: " + c.why);
    EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM [Reads That]"); }),
              "The saved query \"Reads That\" cannot run: it reads the saved query \"Reads It\", which cannot run");
  }
  // A column of a complex column's table that is not complex, read as
  // Column.Field, is still a parameter.
  testing::TempCopy copy("V2010/complexDataTestV2010.accdb");
  testing::AddSavedQuery(copy.Path(), "Reads It", 0, {{6, "", "", 0, "id.Value"}, {5, "Table1", "", 0}});
  auto connection = Open(copy.Path());
  EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT * FROM [Reads It]"); }),
            "The saved query \"Reads It\" cannot run: it needs the parameters id.Value");
}

// The view of a saved query is made when a statement first names it, in any
// form SQLite reads a name in, directly or through other views; each
// statement gives what it gives once every view is made. Connecting makes
// none.
TEST(JetVirtualConnection, SavedQueryViewsAreMadeWhenAStatementNamesThem) {
  testing::TempCopy copy(Fixture("V2007", "queryTest"));
  // A chain: "Chain A" reads "chain b", which reads SelectQuery; a query
  // listed after the one that reads it.
  testing::AddSavedQuery(copy.Path(), "Chain A", 0, {{3, "", "", 1}, {5, "chain b", "", 0}});
  testing::AddSavedQuery(copy.Path(), "Chain B", 0, {{3, "", "", 1}, {5, "SelectQuery", "", 0}});
  {
    auto writer = Open(copy.Path(), false);
    for (const char* sql : {"INSERT INTO Table1 (col1, col2) VALUES ('foo', 'one')",
                            "INSERT INTO Table2 (col1, col2) VALUES ('foo', 'foo')",
                            "INSERT INTO Table3 (col1, col3) VALUES ('foo', 'three')"})
      writer->ExecSQL(sql);
  }
  // The views SQLite holds, read past the connection's statements.
  auto views = [](TJetVirtualConnection& connection) {
    std::set<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection.Handle(), "SELECT name FROM sqlite_master WHERE type = 'view'", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
  };
  auto answer = [](TJetVirtualConnection& connection, const std::string& sql) {
    Result result;
    const std::string message = MessageOf([&] { result = Select(connection, sql); });
    std::string text = message;
    for (const std::string& h : result.Header) text += h + "|";
    for (const auto& row : result.Rows)
      for (const Cell& cell : row) text += (cell ? *cell : std::string("NULL")) + ";";
    return text;
  };
  const std::set<std::string> all = {"SelectQuery", "UnionQuery", "Chain A", "Chain B"};
  auto every = Open(copy.Path());
  EXPECT_TRUE(views(*every).empty());
  EXPECT_EQ(Select(*every, "SELECT count(*) FROM sqlite_master WHERE type = 'view'").Rows,
            (std::vector<std::vector<Cell>>{{Cell("4")}}));
  EXPECT_EQ(views(*every), all);
  struct Case {
    const char* sql;
    std::set<std::string> made;  // the views made by it
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM SelectQuery", {"SelectQuery"}},
      {"select * from selectquery", {"SelectQuery"}},
      {"SELECT * FROM [SelectQuery]", {"SelectQuery"}},
      {"SELECT * FROM \"SELECTQUERY\"", {"SelectQuery"}},
      {"SELECT * FROM `selectQuery`", {"SelectQuery"}},
      {"SELECT * FROM main.SelectQuery", {"SelectQuery"}},
      {"SELECT * FROM 'SelectQuery'", {"SelectQuery"}},
      {"SELECT count(*) FROM Table1 WHERE col1 IN (SELECT col1 FROM SelectQuery)", {"SelectQuery"}},
      {"SELECT count(*) FROM Table1 JOIN SelectQuery s ON s.col2 = Table1.col2", {"SelectQuery"}},
      {"WITH s AS (SELECT * FROM SelectQuery) SELECT count(*) FROM s", {"SelectQuery"}},
      {"SELECT * FROM [Chain A]", {"Chain A", "Chain B", "SelectQuery"}},
      {"SELECT * FROM \"chain b\" -- Chain A\n", {"Chain B", "SelectQuery"}},
      {"SELECT * FROM UnionQuery", {"UnionQuery"}},
      // A pragma function may be given a view's name as a value the text
      // does not hold: every view is made.
      {"SELECT name FROM pragma_table_info('UnionQuery')", all},
      {"SELECT count(*) FROM pragma_table_info('Select' || 'Query')", all},
      {"SELECT count(*) FROM \"PRAGMA_TABLE_XINFO\"(upper('chain a'))", all},
      {"SELECT count(*) FROM MSysObjects m, pragma_table_info(m.Name) p WHERE m.Type = 5", all},
      {"SELECT m.Name, p.name FROM MSysObjects m JOIN main.pragma_table_info(m.Name) p ORDER BY 1, 2", all},
      {"PRAGMA table_info([Chain A])", {"Chain A", "Chain B", "SelectQuery"}},
      {"SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name", all},
      {"SELECT count(*) FROM Table1 /* SelectQuery */", {}},
      {"SELECT * FROM NoSuchQuery", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto connection = Open(copy.Path());
    EXPECT_EQ(answer(*connection, c.sql), answer(*every, c.sql));
    EXPECT_EQ(views(*connection), c.made);
  }
}

// No fixture gets a view that answers with one null row.
TEST(JetVirtualConnection, NoViewIsSelectNull) {
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    auto connection = Open(FixturePath(rel));
    const Result views =
        Select(*connection, "SELECT name FROM sqlite_master WHERE type = 'view' AND sql LIKE '%SELECT Null'");
    EXPECT_EQ(views.Rows.size(), 0u);
  }
}

// The rows of SQL run on a plain SQLite database that holds the tables of
// the file as mdb-export prints them (all values as text or NULL).
std::vector<std::vector<Cell>> OverMdbExport(const std::string& file, const std::vector<std::string>& tables,
                                             const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto exec = [&](const std::string& text, const std::vector<Cell>& values = {}) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i]->c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(stmt, static_cast<int>(i + 1));
    }
    std::vector<std::vector<Cell>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<Cell> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* v = sqlite3_column_text(stmt, c);
        row.push_back(v ? Cell(reinterpret_cast<const char*>(v)) : Cell());
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  };
  for (const std::string& table : tables) {
    const testing::CsvTable csv = testing::MdbExport(file, table);
    std::string create = "CREATE TABLE " + Quoted(table) + " (", insert = "INSERT INTO " + Quoted(table) + " VALUES (";
    for (size_t i = 0; i < csv.Header.size(); ++i) {
      create += (i > 0 ? ", " : "") + Quoted(csv.Header[i]);
      insert += i > 0 ? ", ?" : "?";
    }
    exec(create + ")");
    for (const auto& row : csv.Rows) exec(insert + ")", row);
  }
  auto rows = exec(sql);
  sqlite3_close(db);
  return rows;
}

// The fixtures' runnable query, over rows written into a copy, equals the
// same query written by hand in SQLite SQL over mdb-export's tables.
TEST(JetVirtualConnection, RunningViewsEqualHandWrittenSQLiteOverMdbExport) {
  // SelectQuery as Access stores it, written by hand (Access compares and
  // sorts texts without regard to case).
  const std::string handWritten =
      "SELECT DISTINCT Table1.*, Table2.col1, Table2.col2, Table3.col3 "
      "FROM (Table1 LEFT JOIN Table3 ON Table1.col1 = Table3.col1 COLLATE NOCASE) "
      "INNER JOIN Table2 ON Table3.col1 = Table2.col2 COLLATE NOCASE AND Table3.col1 = Table2.col1 COLLATE NOCASE "
      "WHERE Table2.col2 = 'foo' COLLATE NOCASE OR Table2.col2 COLLATE NOCASE IN ('buzz', 'bazz') "
      "ORDER BY Table2.col1 COLLATE NOCASE";
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    testing::TempCopy copy(Fixture(g, "queryTest"));
    {
      auto connection = Open(copy.Path(), false);
      for (const char* sql : {"INSERT INTO Table1 VALUES ('foo', '1', 'a'), ('FOO', '2', 'b'), ('buzz', '3', 'c'),"
                              " ('zzz', '4', 'd'), ('foo', '1', 'a')",
                              "INSERT INTO Table2 VALUES ('foo', 'foo', 'x'), ('buzz', 'BUZZ', 'y'),"
                              " ('bazz', 'bazz', 'z'), ('nope', 'nope', 'w')",
                              "INSERT INTO Table3 VALUES ('foo', 'p', 'q'), ('Buzz', 'r', 's'), ('none', 't', 'u')"}) {
        TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
        command->SetConnection(connection.get());
        command->SetSQL(sql);
        command->Execute();
      }
    }
    auto connection = Open(copy.Path());
    const Result view = Select(*connection, "SELECT * FROM SelectQuery");
    const auto expected = OverMdbExport(copy.Path(), {"Table1", "Table2", "Table3"}, handWritten);
    // foo and FOO join foo, buzz joins Buzz and BUZZ; zzz finds no row of
    // Table3; the second foo row is no distinct row.
    ASSERT_EQ(view.Rows.size(), 3u);
    // Rows tied in the ORDER BY may come in either order.
    auto sorted = [](std::vector<std::vector<Cell>> rows) {
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    EXPECT_EQ(sorted(view.Rows), sorted(expected));
    EXPECT_TRUE(std::is_sorted(view.Rows.begin(), view.Rows.end(),
                               [](const std::vector<Cell>& a, const std::vector<Cell>& b) { return a[3] < b[3]; }));
    EXPECT_EQ(view.Rows[0][0], Cell("buzz"));
  }
}

// Saved queries of the shapes real files hold, written into a copy of the
// fixture over rows added to its tables, equal the same queries written by
// hand in SQLite SQL over mdb-export's tables: DISTINCTROW over joins nested
// in parentheses, and DISTINCTROW TOP ordered by a column of a saved query
// joined in, with the rows tied at the boundary.
TEST(JetVirtualConnection, SavedQueriesOfNestedJoinsAndTopOverQueriesEqualHandWrittenSQLite) {
  // The union query, read twice as Q and V by the second select query.
  const std::vector<QueryRow> unionRows = {
      {5, "", "X7YZ_____1", 0, "SELECT col1 AS id, col2 AS Subtotal, col3 AS Company FROM Table2"},
      {5, "", "X7YZ_____2", 0, "SELECT col1, col2, col3 FROM Table3"}};
  const std::string unionSQL =
      "WITH UnionQuery AS (SELECT col1 AS id, col2 AS Subtotal, col3 AS Company FROM Table2 UNION "
      "SELECT col1, col2, col3 FROM Table3) ";
  // The rows of a select query over V INNER JOIN (A INNER JOIN Q ON A.col1 = Q.id) ON V.id = A.col2.
  auto overQueries = [](std::vector<QueryRow> rows) {
    rows.insert(rows.end(), {{5, "UnionQuery", "V", 0}, {5, "Table1", "A", 0}, {5, "UnionQuery", "Q", 0},
                             {7, "A", "Q", 1, "A.col1 = Q.id"}, {7, "V", "A", 1, "V.id = A.col2"}});
    return rows;
  };
  const std::string overQueriesSQL =
      " FROM UnionQuery AS V, Table1 AS A, UnionQuery AS Q WHERE A.col1 = Q.id COLLATE NOCASE AND "
      "V.id = A.col2 COLLATE NOCASE";
  struct Case {
    std::vector<QueryRow> rows;  // of SelectQuery
    std::string handWritten;
    size_t count;
  };
  const std::vector<Case> cases = {
      // SELECT DISTINCTROW A.col2, B.col3, C.col1, D.col2, F.col3 FROM Table1 AS D INNER JOIN (Table2 AS C INNER
      // JOIN ((Table3 AS E INNER JOIN (Table1 AS B INNER JOIN Table2 AS A ON B.col1 = A.col1) ON E.col1 = A.col2)
      // INNER JOIN Table3 AS F ON A.col3 = F.col1) ON C.col3 = F.col2) ON D.col1 = A.col1
      {{{3, "", "", 8},
        {6, "", "", 0, "A.col2"}, {6, "", "", 0, "B.col3"}, {6, "", "", 0, "C.col1"}, {6, "", "", 0, "D.col2"},
        {6, "", "", 0, "F.col3"},
        {5, "Table1", "D", 0}, {5, "Table2", "C", 0}, {5, "Table3", "E", 0}, {5, "Table1", "B", 0},
        {5, "Table2", "A", 0}, {5, "Table3", "F", 0},
        {7, "B", "A", 1, "B.col1 = A.col1"}, {7, "E", "A", 1, "E.col1 = A.col2"}, {7, "A", "F", 1, "A.col3 = F.col1"},
        {7, "C", "F", 1, "C.col3 = F.col2"}, {7, "D", "A", 1, "D.col1 = A.col1"}},
       "SELECT A.col2, B.col3, C.col1, D.col2, F.col3 FROM Table1 AS D, Table2 AS C, Table3 AS E, Table1 AS B, "
       "Table2 AS A, Table3 AS F WHERE B.col1 = A.col1 COLLATE NOCASE AND E.col1 = A.col2 COLLATE NOCASE AND "
       "A.col3 = F.col1 COLLATE NOCASE AND C.col3 = F.col2 COLLATE NOCASE AND D.col1 = A.col1 COLLATE NOCASE "
       "GROUP BY A.rowid, B.rowid, C.rowid, D.rowid, F.rowid",
       5},
      // The same nesting under a LEFT JOIN: D's rows without a match stay.
      {{{3, "", "", 8},
        {6, "", "", 0, "A.col2"}, {6, "", "", 0, "D.col2"},
        {5, "Table1", "D", 0}, {5, "Table3", "E", 0}, {5, "Table2", "A", 0},
        {7, "E", "A", 1, "E.col1 = A.col2"}, {7, "D", "A", 2, "D.col1 = A.col1"}},
       "SELECT A.col2, D.col2 FROM Table1 AS D LEFT JOIN (SELECT A.rowid AS r, A.* FROM Table3 AS E, Table2 AS A "
       "WHERE E.col1 = A.col2 COLLATE NOCASE) AS A ON D.col1 = A.col1 COLLATE NOCASE GROUP BY D.rowid, A.r",
       6},
      // SELECT DISTINCTROW TOP 1 A.col1, Q.Subtotal AS SaleAmount, V.Company AS CompanyName FROM UnionQuery AS V
      // INNER JOIN (Table1 AS A INNER JOIN UnionQuery AS Q ON A.col1 = Q.id) ON V.id = A.col2
      // ORDER BY Q.Subtotal DESC
      {overQueries({{3, "1", "", 8 | 16}, {6, "", "", 0, "A.col1"}, {6, "SaleAmount", "", 0, "Q.Subtotal"},
                    {6, "CompanyName", "", 0, "V.Company"}, {11, "D", "", 0, "Q.Subtotal"}}),
       unionSQL + "SELECT a, s, c FROM (SELECT A.col1 AS a, Q.Subtotal AS s, V.Company AS c, RANK() OVER (ORDER BY "
                  "Q.Subtotal COLLATE NOCASE DESC) AS r" + overQueriesSQL + ") WHERE r <= 1",
       2},
      // TOP 50 PERCENT, ascending.
      {overQueries({{3, "50", "", 8 | 16 | 32}, {6, "SaleAmount", "", 0, "Q.Subtotal"}, {6, "", "", 0, "A.col3"},
                    {6, "", "", 0, "V.Company"}, {11, "", "", 0, "Q.Subtotal"}}),
       unionSQL + "SELECT s, c, v FROM (SELECT Q.Subtotal AS s, A.col3 AS c, V.Company AS v, RANK() OVER (ORDER BY "
                  "Q.Subtotal COLLATE NOCASE) AS r, COUNT(*) OVER () AS n" + overQueriesSQL +
           ") WHERE (r - 1) * 100.0 < n * 50",
       3},
  };
  auto sorted = [](std::vector<std::vector<Cell>> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const char* g : {"V1997", "V2010"}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(g) + " case " + std::to_string(i));
      testing::TempCopy copy(Fixture(g, "queryTest"));
      {
        auto connection = Open(copy.Path(), false);
        for (const char* sql : {"INSERT INTO Table1 VALUES ('k1', 'd1', 'x1'), ('k1', 'd1', 'x1'), ('k2', 'd2', 'x2'),"
                                " ('k3', 'd3', 'x3')",
                                "INSERT INTO Table2 VALUES ('k1', 'e1', '1'), ('k2', 'e1', '2'), ('k1', 'e2', 'c')",
                                "INSERT INTO Table3 VALUES ('e1', '1', 'f'), ('e1', '1', 'f'), ('1', 'c', 'g'),"
                                " ('2', 'c', 'h'), ('e2', 'x', 'y'), ('d1', '50', 'Co1'), ('d2', '60', 'Co2')"}) {
          TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
          command->SetConnection(connection.get());
          command->SetSQL(sql);
          command->Execute();
        }
      }
      AddQueryRows(copy.Path(), "UnionQuery", unionRows, true);
      AddQueryRows(copy.Path(), "SelectQuery", cases[i].rows, true);
      auto connection = Open(copy.Path());
      const Result view = Select(*connection, "SELECT * FROM SelectQuery");
      const auto expected = OverMdbExport(copy.Path(), {"Table1", "Table2", "Table3"}, cases[i].handWritten);
      EXPECT_EQ(view.Rows.size(), cases[i].count);
      EXPECT_EQ(sorted(view.Rows), sorted(expected));
    }
  }
}

TEST(JetVirtualConnection, LinkedTablesOpenAndFailClearlyWhenUsed) {
  struct Case {
    const char* file;
    const char* table;
    const char* message;
  };
  const Case cases[] = {
      {"V2007/linkerTestV2007.accdb", "Table2",
       "Table \"Table2\" is linked to table \"Table1\" of the database \"Z:\\jackcess_test\\linkeeTest.accdb\"; "
       "linked tables cannot be read"},
      {"V2007/odbcLinkerTestV2007.accdb", "Ordrar",
       "Table \"Ordrar\" is linked to an ODBC data source; linked tables cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto connection = Open(FixturePath(c.file));
    const std::string message = MessageOf([&] { Select(*connection, std::string("SELECT * FROM ") + c.table); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.find("PWD"), std::string::npos);
    for (const TJetCatalogEntry& e : connection->GetCatalogTables(std::string(), "TABLE"))
      EXPECT_EQ(MessageOf([&] { Select(*connection, "SELECT count(*) FROM " + Quoted(e.Name)); }), "") << e.Name;
  }
}

TEST(JetVirtualConnection, FilesWithAnyNameOpen) {
  testing::TempDir dir;
  const std::string source = FixturePath("V2010/indexTestV2010.accdb");
  struct Case {
    const char* name;
    const char* schema;  // the attached schema; "" for none
  };
  const Case cases[] = {
      {"main.accdb", ""},          {"TEMP.mdb", ""},
      {"My Data.mdb", "My Data"},  {"O'Brien.accdb", "O'Brien"},
      {"a\"b.accdb", "a\"b"},      {"x]; DROP TABLE Table1; --.accdb", "x]; DROP TABLE Table1; --"},
      {"select.accdb", "select"},  {"archive.tar.mdb", "archive.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    auto connection = Open(path);
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM Table1").Rows.size(), 1u);
    const Result schemas = Select(*connection, "SELECT name FROM pragma_database_list WHERE name NOT IN ('main', 'temp')");
    if (*c.schema) {
      ASSERT_EQ(schemas.Rows.size(), 1u);
      EXPECT_EQ(schemas.Rows[0][0], std::optional<std::string>(c.schema));
    } else {
      EXPECT_TRUE(schemas.Rows.empty());
    }
    connection->Disconnect();
  }
}

// Date and time parameters meet the Date/Time values they stand for (with an
// index and without), row ids reach results as 64-bit integers, LEFT( is a
// call, a UNION keeps the values of its wider column, and milliseconds cross.
TEST(JetVirtualConnection, ValuesThroughSQLStayExact) {
  auto connection = Open(FixturePath("V2010/testV2010.accdb"), true);
  const Variant sep21 = Variant::FromDateTime(EncodeDate(1974, 9, 21));
  const Variant dec12 = Variant::FromDateTime(EncodeDate(1981, 12, 12));
  EXPECT_EQ(Select(*connection, "SELECT A FROM Table1 WHERE G = ?", {{dtDate, sep21}}).Rows,
            (std::vector<std::vector<Cell>>{{Cell("abcdefg")}}));
  EXPECT_EQ(Select(*connection, "SELECT A FROM Table1 WHERE G BETWEEN ? AND ? ORDER BY G",
                   {{dtDate, sep21}, {dtDate, dec12}})
                .Rows.size(),
            2u);
  EXPECT_EQ(Select(*connection, "SELECT A FROM Table1 WHERE G = ?", {{dtDateTime, dec12}}).Rows,
            (std::vector<std::vector<Cell>>{{Cell("a")}}));
  const Result calls = Select(*connection, "SELECT LEFT(A, 2), rowid, E FROM Table1 WHERE A = 'abcdefg' "
                                           "UNION ALL SELECT Right('xyz', 1), 1, 2.5");
  EXPECT_EQ(calls.Header[0], "LEFT(A, 2)");
  ASSERT_EQ(calls.Rows.size(), 2u);
  EXPECT_EQ(calls.Rows[0][0], Cell("ab"));
  EXPECT_GT(std::stoll(*calls.Rows[0][1]), int64_t{1} << 32);
  EXPECT_EQ(calls.Rows[1][0], Cell("z"));
  EXPECT_EQ(std::stod(*calls.Rows[0][2]), 333333333.0);
  EXPECT_EQ(std::stod(*calls.Rows[1][2]), 2.5);

  testing::TempCopy copy("V2010/testV2010.accdb");
  auto writable = Open(copy.Path(), false);
  TObjectPtr<TCRCommand> update = writable->GetCommandClass().Create();
  update->SetConnection(writable.get());
  update->SetSQL("UPDATE Table1 SET G = '2024-01-15 03:04:05.678' WHERE A = 'a'");
  update->Execute();
  EXPECT_EQ(Select(*writable, "SELECT G || '' FROM Table1 ORDER BY A").Rows,
            (std::vector<std::vector<Cell>>{{Cell("2024-01-15 03:04:05.678")}, {Cell("1974-09-21 00:00:00")}}));
  EXPECT_EQ(Select(*writable, "SELECT A FROM Table1 WHERE G = '2024-01-15 03:04:05'").Rows.size(), 0u);
  EXPECT_EQ(Select(*writable, "SELECT A FROM Table1 WHERE G = ?",
                   {{dtDateTime, Variant::FromDateTime(EncodeDateTime(2024, 1, 15, 3, 4, 5, 678))}})
                .Rows.size(),
            1u);
}

TEST(JetVirtualConnection, StatementWordsAreSplitAsSQLiteReadsThem) {
  struct Case {
    const char* sql;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {" ;; ", {}},
      {"select 1", {"SELECT"}},
      {"SELECT 1; drop table t", {"SELECT", "DROP"}},
      {"/* c; */ Alter table t -- x; drop\n;create view v as select 1", {"ALTER", "CREATE"}},
      {"SELECT 'a;drop', \"b;drop\", [c;drop], `d;drop` FROM t", {"SELECT"}},
      {"SELECT 'it''s; drop'", {"SELECT"}},
      {"(select 1); \"x\"", {"(", "\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLStatementFirstWords(c.sql), c.words) << c.sql;
}

TEST(JetVirtualConnection, TextsThatMayChangeTheConnectionAreKnown) {
  struct Case {
    const char* sql;
    bool changes;
  };
  const Case cases[] = {
      // Queries, row changes and transaction statements.
      {"", false},
      {"SELECT 1; ;", false},
      {"with c as (select 1) insert into t select * from c", false},
      {"VALUES (1); REPLACE INTO t VALUES (1); UPDATE t SET a = 1; DELETE FROM t", false},
      {"BEGIN; SAVEPOINT a; RELEASE a; ROLLBACK; END; COMMIT", false},
      {"EXPLAIN SELECT 1; explain query plan select * from t", false},
      {"SELECT 'PRAGMA query_only = 1' -- ; ATTACH 'x' AS y", false},
      // Pragmas that only read.
      {"PRAGMA table_info(t)", false},
      {"pragma main.TABLE_INFO = 't'", false},
      {"PRAGMA \"x\".index_list('t'); PRAGMA database_list; PRAGMA integrity_check(10)", false},
      {"PRAGMA query_only", false},
      {"PRAGMA main.user_version;", false},
      {"PRAGMA [foreign_keys] /* read */", false},
      {"SELECT * FROM pragma_table_info('t')", false},
      // Pragmas that set something, in every form.
      {"PRAGMA case_sensitive_like = 1", true},
      {"PRAGMA case_sensitive_like(1)", true},
      {"PRAGMA case_sensitive_like", true},
      {"PRAGMA query_only = ON", true},
      {"pragma main.user_version = 5", true},
      {"PRAGMA \"query_only\"=1", true},
      {"PRAGMA cache_size = -1", true},
      {"PRAGMA optimize", true},
      {"PRAGMA shrink_memory", true},
      {"PRAGMA no_such_pragma", true},
      {"PRAGMA 'query_only' = 1", true},
      {"PRAGMA", true},
      {"EXPLAIN PRAGMA reverse_unordered_selects = 1", true},
      {"explain query plan pragma query_only(1)", true},
      // Other statements.
      {"ATTACH ':memory:' AS aux1", true},
      {"DETACH aux1", true},
      {"ANALYZE", true},
      {"VACUUM", true},
      {"REINDEX", true},
      {"SELECT 1; PRAGMA query_only = 1", true},
      {"(select 1)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLChangesConnection(c.sql), c.changes) << c.sql;
}

TEST(JetVirtualConnection, FunctionKeywordsFollowedByAParenthesisAreQuoted) {
  struct Case {
    const char* sql;
    const char* quoted;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"SELECT LEFT('abc', 2)", "SELECT \"LEFT\"('abc', 2)", {"LEFT"}},
      {"select left ( x, 1), Right/**/(x, 1), IsNull\n(x)", "select \"left\" ( x, 1), \"Right\"/**/(x, 1), \"IsNull\"\n(x)",
       {"left", "Right", "IsNull"}},
      {"SELECT a FROM t LEFT JOIN u ON 1 RIGHT JOIN v ON 1 WHERE x ISNULL AND NOT(y)",
       "SELECT a FROM t LEFT JOIN u ON 1 RIGHT JOIN v ON 1 WHERE x ISNULL AND NOT(y)", {}},
      {"SELECT 'left(', \"left\"(1), [left](2), `isnull`(3) -- left(\n", nullptr, {}},
      {"SELECT LEFTX(1), X.LEFT, LEFT$('a', 1)", nullptr, {}},
      {"SELECT left(a, 1), LEFT(b, 1); SELECT left(c, 1)",
       "SELECT \"left\"(a, 1), \"LEFT\"(b, 1); SELECT \"left\"(c, 1)", {"left", "LEFT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> words;
    EXPECT_EQ(QuoteFunctionKeywords(c.sql, &words), c.quoted ? c.quoted : c.sql);
    EXPECT_EQ(words, c.words);
  }
  // Result column names show the words as written.
  const std::vector<std::string> words{"LEFT", "isnull"};
  EXPECT_EQ(UnquoteFunctionKeywords("\"LEFT\"('abc', 2)", words), "LEFT('abc', 2)");
  EXPECT_EQ(UnquoteFunctionKeywords("\"isnull\" (x) || \"LEFT\"", words), "isnull (x) || \"LEFT\"");
}

TEST(JetVirtualConnection, ColumnValueMarkersAreTheMarkersThatAreAColumnsValueAlone) {
  struct Case {
    const char* sql;
    std::vector<bool> markers;
  };
  // The markers as the command's parse finds them, each marked.
  const auto parsed = [](const char* sql) {
    TObjectPtr<TCRCommand> command = TJetVirtualCommand::Class.Create();
    command->SetSQL(sql);
    std::vector<bool> marks;
    for (int i = 0; i < command->ParamsInfo.Count(); ++i) marks.push_back(command->ParamsInfo.GetItem(i)->ColumnValue);
    return marks;
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b, c) VALUES (?, ?, ?)", {true, true, true}},
      {"insert into t values (?, ? + 1, (?), -?, 'x?', f(?))", {true, false, false, false, false}},
      {"INSERT INTO t (a, b) VALUES (?, ?), (?, (SELECT ? FROM u)), (1, ?)", {true, true, true, false, true}},
      {"REPLACE INTO t (a) VALUES (?)", {true}},
      {"INSERT OR IGNORE INTO \"VALUES\" ([?], a) VALUES (?, ?)", {true, true}},
      {"INSERT INTO t (a) SELECT ? FROM u WHERE b = ?", {false, false}},
      {"INSERT INTO t SELECT * FROM (VALUES (?))", {false}},
      {"INSERT INTO t (a) VALUES (?) -- ?\n", {true}},
      {"UPDATE t SET a = ?, b = ? * 2, c = ?, d = (?) WHERE e = ? AND f IN (?)",
       {true, false, true, false, false, false}},
      {"update t set a=?, [b c] = ? where a = ?", {true, true, false}},
      {"UPDATE t SET (a, b) = (?, ?) WHERE c = ?", {true, true, false}},
      {"UPDATE t SET a = (SELECT x FROM u WHERE y = ?), b = ? LIMIT ?", {false, true, false}},
      {"UPDATE OR ROLLBACK t SET a = ? ORDER BY b", {true}},
      {"SELECT ?, ? FROM t WHERE a = ?", {false, false, false}},
      {"DELETE FROM t WHERE a = ?", {false}},
      {"WITH w AS (SELECT 1) INSERT INTO t (a) VALUES (?)", {true}},
      {"UPDATE t SET a = ?; INSERT INTO t (a) VALUES (?); SELECT ?", {true, true, false}},
      {"INSERT INTO t DEFAULT VALUES", {}},
      {"INSERT INTO t (a) VALUES (?", {false}},
      {"UPDATE t SET", {}},
      // Named and numbered markers, one name used twice.
      {"INSERT INTO t (a, b, c) VALUES (:a, :b, :a + 1)", {true, true, false}},
      {"INSERT INTO t (a, b) VALUES (?2, ?1)", {true, true}},
      {"UPDATE t SET a = :f, b = ?3 WHERE c = :f AND d = ?3", {true, true, false, false}},
      {"UPDATE t SET a = :\"f g\" WHERE b = :h", {true, false}},
      {"INSERT INTO t (a, b) VALUES (:a, ':b'), (?1, [?2])", {true, true}},
      {"UPDATE t SET a = ?1+?2, b = -:x", {false, false, false}},
      {"SELECT :a FROM t WHERE b = ?1", {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(parsed(c.sql), c.markers);
  }
  // A marker that does not begin and end at the bounds of the text's words
  // stands nowhere.
  EXPECT_EQ(ColumnValueMarkers("INSERT INTO t VALUES (?1, ?)", {{22, 23}, {26, 27}}), (std::vector<bool>{false, true}));
  EXPECT_EQ(ColumnValueMarkers("UPDATE t SET a = ?", {{17, 19}}), std::vector<bool>{false});
}

TEST(JetVirtualConnection, ColumnValueTargetsNameTheColumnAMarkerGivesItsValueTo) {
  // The markers' targets as "table.column", "table#position", "?" for a
  // column's value whose column is not known, "" for no column's value.
  const auto targets = [](const char* sql) {
    TObjectPtr<TCRCommand> command = TJetVirtualCommand::Class.Create();
    command->SetSQL(sql);
    std::vector<TTextSpan> spans;
    for (int i = 0; i < command->ParamsInfo.Count(); ++i) {
      const TDAParamInfo* info = command->ParamsInfo.GetItem(i);
      spans.push_back({static_cast<size_t>(info->StartPosition - 1), static_cast<size_t>(info->EndPosition - 1)});
    }
    std::vector<std::string> shown;
    for (const TColumnValueMarker& m : ColumnValueTargets(command->FinalSQL, spans)) {
      if (!m.ColumnValue) shown.emplace_back();
      else if (m.Table.empty()) shown.emplace_back("?");
      else if (m.Column.empty()) shown.push_back(m.Table + "#" + std::to_string(m.Position));
      else shown.push_back(m.Table + "." + m.Column);
    }
    return shown;
  };
  struct Case {
    const char* sql;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (?, ?), (?, ? + 1)", {"t.a", "t.b", "t.a", ""}},
      {"insert or replace into main.\"T x\" AS y ([a b], `c`) values (:p, :q)", {"T x.a b", "T x.c"}},
      {"INSERT INTO t VALUES (1, ?, ?)", {"t#1", "t#2"}},
      {"REPLACE INTO t (a) VALUES (?, ?)", {"t.a", "?"}},
      {"INSERT INTO t (a, b + 1) VALUES (?, ?)", {"?", "?"}},
      {"UPDATE t SET a = ?, [b] = ? WHERE c = ?", {"t.a", "t.b", ""}},
      {"UPDATE OR IGNORE s.t AS u SET a = ?", {"t.a"}},
      {"UPDATE t SET a = ?; INSERT INTO u (b) VALUES (?)", {"t.a", "u.b"}},
      {"INSERT INTO t (a) VALUES (?2); UPDATE t SET b = ?1", {"t.a", "t.b"}},
      // A WITH before the statement gives no value to a column; its
      // statement's markers are read as without it.
      {"WITH c AS (SELECT ?) INSERT INTO t (a, b) VALUES (0, ?)", {"", "t.b"}},
      {"with recursive c(n) as (select 1 union all select n + 1 from c where n < ?) "
       "insert or ignore into t (a) values (?)",
       {"", "t.a"}},
      {"WITH c AS (SELECT 1), d AS (VALUES (?)) REPLACE INTO t VALUES (?)", {"", "t#0"}},
      {"WITH c AS (SELECT 1 AS x) UPDATE t SET a = ?, b = (SELECT x + ? FROM c) WHERE c = ?", {"t.a", "", ""}},
      {"WITH c AS (SELECT 1) SELECT ? FROM c", {""}},
      // A row value's assignment gives each of its values to the column of
      // its place; a subquery's values are its expressions'.
      {"UPDATE t SET (a, [b c]) = (?, :x), d = ? WHERE e = ?", {"t.a", "t.b c", "t.d", ""}},
      {"UPDATE t SET (a) = (?), (b, c) = (? + 1, (?))", {"t.a", "", ""}},
      {"UPDATE t SET (a, b) = (?, ?, ?)", {"t.a", "t.b", "?"}},
      {"UPDATE t SET (a, b + 1) = (?, ?)", {"t.a", "?"}},
      {"UPDATE t SET (a, b) = (SELECT ?, ?)", {"", ""}},
      {"WITH c AS (SELECT 1) UPDATE t SET (a, b) = (?, ?) WHERE c = ?", {"t.a", "t.b", ""}},
      // The rows of a SELECT are values of its expressions, and so are the
      // VALUES of a compound after it.
      {"INSERT INTO t (a, b) SELECT 0, ?", {""}},
      {"INSERT INTO t (a) SELECT ? UNION ALL VALUES (?)", {"", ""}},
      {"INSERT INTO t (a) SELECT x FROM (VALUES (?))", {""}},
      {"INSERT INTO t DEFAULT VALUES; INSERT INTO t VALUES (?)", {"t#0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(targets(c.sql), c.targets);
  }
}

TEST(JetVirtualConnection, LoneMinOfAnOrderedColumnReadsTheFirstOfTheWalk) {
  // Orders.Customer and T.x are walked in order; nothing else is.
  std::vector<std::pair<std::string, std::string>> asked;
  const auto ordered = [&](const std::string& table, const std::string& column) {
    asked.emplace_back(table, column);
    return (table == "Orders" && column == "Customer") || (table == "T \"1\"" && column == "x y");
  };
  struct Case {
    const char* sql;
    const char* walked;  // nullptr: the text stays
  };
  const Case cases[] = {
      {"SELECT min(Customer) FROM Orders",
       "SELECT +(SELECT Customer FROM Orders WHERE Customer IS NOT NULL ORDER BY Customer LIMIT 1) AS \"min(Customer)\""},
      {" select MIN ( Customer ) from Orders ; ",
       "SELECT +(SELECT Customer FROM Orders WHERE Customer IS NOT NULL ORDER BY Customer LIMIT 1) AS "
       "\"MIN ( Customer )\""},
      {"SELECT min(/* c */Customer) AS \"first\" FROM Orders",
       "SELECT +(SELECT Customer FROM Orders WHERE Customer IS NOT NULL ORDER BY Customer LIMIT 1) AS \"first\""},
      {"SELECT min(\"Customer\") FROM [Orders]",
       "SELECT +(SELECT \"Customer\" FROM [Orders] WHERE \"Customer\" IS NOT NULL ORDER BY \"Customer\" LIMIT 1) "
       "AS \"min(\"\"Customer\"\")\""},
      {"SELECT min([x y]) FROM \"T \"\"1\"\"\"",
       "SELECT +(SELECT [x y] FROM \"T \"\"1\"\"\" WHERE [x y] IS NOT NULL ORDER BY [x y] LIMIT 1) AS \"min([x y])\""},
      {"SELECT min(Amount) FROM Orders", nullptr},
      {"SELECT min(Customer) FROM Orders WHERE Customer > 'a'", nullptr},
      {"SELECT min(Customer), max(Customer) FROM Orders", nullptr},
      {"SELECT min(Customer) FROM Orders; SELECT 1", nullptr},
      {"SELECT min(DISTINCT Customer) FROM Orders", nullptr},
      {"SELECT min(+Customer) FROM Orders", nullptr},
      {"SELECT min(Customer) FROM main.Orders", nullptr},
      {"SELECT min(Customer) m FROM Orders", nullptr},
      {"SELECT min('Customer') FROM Orders", nullptr},
      {"SELECT min(Customer) FROM Orders GROUP BY Region", nullptr},
      {"SELECT max(Customer) FROM Orders", nullptr},
      {"SELECT min(order) FROM Orders", nullptr},  // a keyword: SQLite's error stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(MinAsFirstOfWalk(c.sql, ordered), c.walked ? c.walked : "");
  }
  EXPECT_EQ(asked.front(), (std::pair<std::string, std::string>("Orders", "Customer")));
}

TEST(JetVirtualConnection, SchemaStatementsAreRefusedInEveryStatement) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  const std::string refused = "CREATE, ALTER and DROP statements are not supported";
  for (const char* sql : {"CREATE TABLE x (a INT)", "  create table x(a)", "/* c */ ALTER TABLE Table1 ADD b INT",
                          "DROP VIEW v", "SELECT 1; DROP TABLE Table1", "select 1; -- x\n create view v as select 1",
                          "DELETE FROM Table1 WHERE 0; drop table Table2"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(MessageOf([&] { connection->ExecSQL(sql); }), refused);
  }
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table'").Rows[0][0],
            std::optional<std::string>("4"));
  for (const char* sql : {"SELECT 'CREATE' AS \"DROP\"", "SELECT 1 AS [drop; x]", "PRAGMA user_version"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(MessageOf([&] { Select(*connection, sql); }), "");
  }
}

TEST(JetVirtualConnection, WritesAreRefusedOnAReadOnlyConnection) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  const std::string message = MessageOf([&] { connection->ExecSQL("DELETE FROM Table2"); });
  EXPECT_NE(message.find("Database is read-only"), std::string::npos) << message;
}

TEST(JetVirtualConnection, AccessFunctionsAreRegistered) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  EXPECT_EQ(Select(*connection, "SELECT UCase('abc')").Rows,
            (std::vector<std::vector<Cell>>{{std::optional<std::string>("ABC")}}));
}

TEST(JetVirtualConnection, ReconnectRegistersAfresh) {
  auto connection = Open(FixturePath("V2003/indexTestV2003.mdb"));
  const Result first = Select(*connection, "SELECT * FROM Table1 ORDER BY id");
  connection->Disconnect();
  EXPECT_FALSE(connection->Database->IsOpen());
  connection->Connect(std::string());
  EXPECT_EQ(Select(*connection, "SELECT * FROM Table1 ORDER BY id").Rows, first.Rows);
}

// ---------------------------------------------------------------------------
// jetsql

TEST(JetSqlTool, PrintsRowsAsJetdumpPrintsTables) {
  struct Case {
    const char* file;
    const char* table;
  };
  // The large table is read in many blocks of rows, one at a time, memos
  // in every tenth row.
  const Case cases[] = {{"V2010/indexTestV2010.accdb", "Table1"}, {"V2003/testV2003.mdb", "Table1"},
                        {"V2010/testV2010.accdb", "Table1"}, {"large/orders50k_v2010.accdb", "Orders"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = FixturePath(c.file);
    const testing::ToolResult dump = testing::RunTool({ToolPath("jetdump"), file, c.table});
    const testing::ToolResult sql =
        testing::RunTool({ToolPath("jetsql"), file, std::string("SELECT * FROM ") + c.table});
    EXPECT_EQ(sql.ExitCode, 0) << sql.Err;
    EXPECT_EQ(sql.Err, "");
    EXPECT_EQ(sql.Out, dump.Out);
  }
}

// The text forms jetsql and jetdump print, appended to what a line holds
// already, and the CSV quoting of each.
TEST(JetSqlTool, FieldTextsAndCsvFields) {
  struct Case {
    Variant value;
    uint16_t dataType;
    const char* text;
  };
  Variant bytes;
  CreateVariantArray(bytes, {0, 2}, varByte);
  const uint8_t raw[] = {0x00, 0xAB, 0x7F};
  std::memcpy(bytes.MutableArray()->Data(), raw, sizeof raw);
  const Case cases[] = {
      {Variant(std::string("plain")), dtString, "plain"},
      {Variant(std::string("a,b")), dtString, "\"a,b\""},
      {Variant(std::string("say \"hi\"")), dtString, "\"say \"\"hi\"\"\""},
      {Variant(std::string("two\nlines")), dtString, "\"two\nlines\""},
      {Variant(std::string()), dtString, "\"\""},
      {Variant(true), dtBoolean, "1"},
      {Variant(false), dtBoolean, "0"},
      {Variant(int16_t{-32768}), dtSmallInt, "-32768"},
      {Variant(int64_t{-9223372036854775807LL - 1}), dtInt64, "-9223372036854775808"},
      {Variant(uint32_t{4294967295u}), dtLongWord, "4294967295"},
      {Variant(1.5f), dtSingle, "1.5"},
      {Variant(0.1), dtFloat, "0.1"},
      {Variant(Currency::FromRaw(-12345)), dtCurrency, "-1.2345"},
      {Variant(Currency::FromRaw(50215050000)), dtCurrency, "5021505.0000"},
      {Variant(2.5), dtCurrency, "2.5000"},
      {Variant::FromDateTime(EncodeDateTime(2011, 7, 16, 12, 38, 0, 0)), dtDateTime, "2011-07-16 12:38:00"},
      {Variant::FromDateTime(EncodeDateTime(1, 1, 2, 3, 4, 5, 7)), dtDateTime, "0001-01-02 03:04:05.007"},
      {Variant::FromDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)), dtDateTime, "9999-12-31 23:59:59.999"},
      {bytes, dtVarBytes, "00AB7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line = "x,";
    testing::AppendCsvField(line, c.value, c.dataType);
    EXPECT_EQ(line, std::string("x,") + c.text);
    EXPECT_EQ(testing::Csv(testing::FieldText(c.value, c.dataType)), c.text);
  }
}

TEST(JetSqlTool, ErrorsAreOneLine) {
  const std::string file = FixturePath("V2010/indexTestV2010.accdb");
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM Nowhere", "no such table: Nowhere"},
      {"DELETE FROM Table2", "Database is read-only"},
      {"DROP TABLE Table2", "CREATE, ALTER and DROP statements are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const testing::ToolResult r = testing::RunTool({ToolPath("jetsql"), file, c.sql});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_EQ(r.Err.rfind("jetsql: " + file + ": ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace ostrix

// ---------------------------------------------------------------------------
// Names of the file that SQL text must quote

namespace ostrix {
namespace {

// Gives a table of a copied file new column names: the names in its
// definition (a definition of one page) are rewritten and what follows them
// moves by the difference in length.
void RenameColumns(const std::string& path, const std::string& table, const std::vector<std::string>& names) {
  int64_t at = 0;
  int32_t pageSize = 0, namesStart = 0, lengthSize = 0;
  uint32_t encoding = 0;
  size_t columns = 0;
  {
    TJetDatabase db;
    db.Open(path, true, false);
    TJetTable* t = db.GetTable(table);
    ASSERT_NE(t, nullptr);
    const TJetFormat& f = *db.Format;
    pageSize = f.PageSize;
    at = static_cast<int64_t>(t->DefinitionPage) * pageSize;
    columns = t->ColumnStore.size();
    namesStart = f.TdefIndexDefBlockOffset + t->PhysicalIndexCount * f.IndexDefinitionSize +
                 static_cast<int32_t>(columns) * f.ColumnHeaderSize;
    lengthSize = f.NameLengthSize;
    encoding = f.TextEncoding();
    db.Close();
  }
  ASSERT_EQ(names.size(), columns);
  std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  unsigned char* page = bytes.data() + at;
  ASSERT_EQ(page[4] | page[5] | page[6] | page[7], 0) << "a definition of one page";
  int32_t end = namesStart;
  for (size_t i = 0; i < columns; ++i) end += lengthSize + (lengthSize == 1 ? page[end] : page[end] | page[end + 1] << 8);
  std::string block;
  for (const std::string& name : names) {
    const std::string text = Utf16ToBytes(encoding, Utf8ToUtf16(name));
    block += static_cast<char>(text.size() & 0xFF);
    if (lengthSize == 2) block += static_cast<char>(text.size() >> 8);
    block += text;
  }
  // The definition's length (from the page's start) and, in the later
  // formats, the page's free space change by the difference.
  const int32_t used = page[8] | page[9] << 8 | page[10] << 16 | page[11] << 24;
  const int32_t delta = static_cast<int32_t>(block.size()) - (end - namesStart);
  ASSERT_LE(used + delta, pageSize) << "room in the page";
  std::vector<unsigned char> rest(page + end, page + used);
  std::copy(block.begin(), block.end(), page + namesStart);
  std::copy(rest.begin(), rest.end(), page + namesStart + block.size());
  for (int32_t i = used + delta; i < used; ++i) page[i] = 0;
  for (int i = 0; i < 4; ++i) page[8 + i] = static_cast<unsigned char>((used + delta) >> (8 * i));
  if (lengthSize == 2) {
    const int32_t free = (page[2] | page[3] << 8) - delta;
    page[2] = static_cast<unsigned char>(free & 0xFF);
    page[3] = static_cast<unsigned char>(free >> 8);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Renames tables of a copied file through the engine (old name to new): their
// catalog rows (and the catalog's index over the names) take the new names.
void RenameTables(const std::string& path, const std::map<std::string, std::string>& renames) {
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& catalog = *db.Catalog;
  const TJetColumn* name = catalog.GetColumnByName("Name");
  std::vector<std::pair<TJetRowId, std::string>> rows;
  for (auto scan = TJetCursor::CreateScan(&catalog); scan->MoveToNextRow();) {
    auto value = scan->GetCurrentColumnValue(name);
    if (value->IsNull()) continue;
    if (const auto to = renames.find(value->AsString()); to != renames.end()) rows.emplace_back(scan->CurPos, to->second);
  }
  ASSERT_EQ(rows.size(), renames.size());
  for (const auto& [row, to] : rows) {
    TJetColumnSet values;
    for (int32_t i = 0; i < catalog.Columns->GetCount(); ++i) {
      const std::string& column = catalog.Columns->GetItem(i)->Name;
      values.AddValue(column, column == "Name" ? TJetValue(jdtShortText, Variant(to))
                                               : TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))));
    }
    catalog.UpdateRow(row, values);
  }
  db.Close();
}

// SELECT * of a table beside mdb-export of the file.
void ExpectTableAsMdbExport(TJetVirtualConnection& connection, const std::string& file, const std::string& table) {
  const Result mine = Select(connection, "SELECT * FROM " + Quoted(table));
  auto source = dynamic_cast<TJetVirtualData*>(connection.FindRegisteredTable("", table)->Data.get());
  ASSERT_NE(source, nullptr);
  testing::CsvTable ref;
  if (std::none_of(mine.Header.begin(), mine.Header.end(),
                   [](const std::string& name) { return name.find('"') != std::string::npos; })) {
    ref = testing::MdbExport(file, table);
  } else {
    // mdb-export writes its header's names as they stand, quotes unescaped:
    // its rows are compared under the names in definition order.
    std::string header;
    for (size_t i = 0; i < mine.Header.size(); ++i) header += (i > 0 ? ",c" : "c") + std::to_string(i);
    ref = testing::ParseCsv(header + "\n" +
                            testing::RunTool({"mdb-export", "-H", "-D", "%Y-%m-%d %H:%M:%S", "-T",
                                              "%Y-%m-%d %H:%M:%S", "-b", "hex", file, table})
                                .Out);
    ref.Header = mine.Header;
  }
  testing::ExpectSameAsMdbExport({mine.Header, mine.Rows}, std::move(ref),
                                 [&](size_t i) -> const TJetColumn& { return *source->Columns()[i]; });
}

// Table1 of the test files holds two rows with text in A and B; rows are
// added, changed and deleted by the columns' new names.
void WriteByNames(TJetVirtualConnection& connection, const std::string& table, const std::vector<std::string>& c) {
  const std::string t = Quoted(table);
  connection.ExecSQL("INSERT INTO " + t + " (" + Quoted(c[0]) + ", " + Quoted(c[1]) + ", " + Quoted(c[4]) +
                     ") VALUES ('new', 'row', 5)");
  connection.ExecSQL("UPDATE " + t + " SET " + Quoted(c[3]) + " = 7, " + Quoted(c[1]) + " = " + Quoted(c[1]) +
                     " || '!' WHERE " + Quoted(c[0]) + " = 'new'");
  connection.ExecSQL("DELETE FROM " + t + " WHERE " + Quoted(c[1]) + " = 'b'");
  EXPECT_EQ(Select(connection, "SELECT " + Quoted(c[1]) + ", " + Quoted(c[3]) + " FROM " + t + " ORDER BY " +
                                   Quoted(c[0]))
                .Rows,
            (std::vector<std::vector<Cell>>{{Cell("hijklmnop"), Cell("222")}, {Cell("row!"), Cell("7")}}));
}

// Every SQLite keyword in three cases and names with blanks, quotes,
// brackets, dots, a leading digit and letters outside ASCII, as the column
// names of a table of the file: read by SELECT *, written by INSERT, UPDATE
// and DELETE, and each time the same as mdb-export shows.
TEST(JetVirtualConnection, ColumnNamesSQLMustQuote) {
  const std::pair<const char*, int> files[] = {
      {"V1997/testV1997.mdb", 1}, {"V2000/testV2000.mdb", 3}, {"V2010/testV2010.accdb", 3}};
  for (const auto& [file, forms] : files) {
    SCOPED_TRACE(file);
    for (int form = 0; form < forms; ++form) {
      std::vector<std::string> names;
      for (const std::string& name : testing::AwkwardNames(form)) {
        // A name the 8-bit code page cannot hold stays out of the oldest files.
        const std::u16string wide = Utf8ToUtf16(name);
        if (std::string(file).starts_with("V1997") && BytesToUtf16(1252, Utf16ToBytes(1252, wide)) != wide) continue;
        names.push_back(name);
      }
      for (size_t first = 0; first < names.size(); first += 9) {
        std::vector<std::string> batch(names.begin() + static_cast<ptrdiff_t>(first),
                                       names.begin() + static_cast<ptrdiff_t>(std::min(first + 9, names.size())));
        for (size_t i = 0; batch.size() < 9; ++i) batch.push_back("pad" + std::to_string(i));
        SCOPED_TRACE(batch[0]);
        const testing::TempCopy copy(file);
        RenameColumns(copy.Path(), "Table1", batch);
        auto connection = Open(copy.Path(), false);
        ExpectTableAsMdbExport(*connection, copy.Path(), "Table1");
        EXPECT_EQ(MessageOf([&] { WriteByNames(*connection, "Table1", batch); }), "");
        connection->Disconnect();
        auto again = Open(copy.Path());
        ExpectTableAsMdbExport(*again, copy.Path(), "Table1");
      }
    }
  }
}

// The same names as the names of tables (renamed in the catalog): every
// case form in one generation, the upper-case one in another.
TEST(JetVirtualConnection, TableNamesSQLMustQuote) {
  const std::vector<std::string> columns{"A", "B", "C", "D", "E", "F", "G", "H", "I"};
  // Four names a copy: Table1 (written through the name) and the three
  // other tables (read).
  for (const auto& [file, forms] : {std::pair{"V2000/testV2000.mdb", 3}, std::pair{"V2010/testV2010.accdb", 1}}) {
    SCOPED_TRACE(file);
    std::vector<std::string> names;
    for (int form = 0; form < forms; ++form)
      for (const std::string& name : testing::AwkwardNames(form))
        // (A name wholly in brackets is registered as the name inside them.)
        if (name.front() != '[') names.push_back(name);
    for (size_t first = 0; first < names.size(); first += 4) {
      std::vector<std::string> batch(names.begin() + static_cast<ptrdiff_t>(first),
                                     names.begin() + static_cast<ptrdiff_t>(std::min(first + 4, names.size())));
      SCOPED_TRACE(batch[0]);
      const testing::TempCopy copy(file);
      std::map<std::string, std::string> renames;
      for (size_t i = 0; i < batch.size(); ++i) renames["Table" + std::to_string(i + 1)] = batch[i];
      RenameTables(copy.Path(), renames);
      auto connection = Open(copy.Path(), false);
      for (const std::string& name : batch) {
        ASSERT_NE(connection->FindRegisteredTable("", name), nullptr) << name;
        ExpectTableAsMdbExport(*connection, copy.Path(), name);
      }
      EXPECT_EQ(MessageOf([&] { WriteByNames(*connection, batch[0], columns); }), "");
      connection->Disconnect();
      auto again = Open(copy.Path());
      ExpectTableAsMdbExport(*again, copy.Path(), batch[0]);
    }
  }
}

}  // namespace
}  // namespace ostrix
