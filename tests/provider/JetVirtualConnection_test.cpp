// An Access file opened through the Jet virtual connection: its tables read
// through the connection's record set equal mdb-export on every generation;
// joins; views of saved queries; linked tables; files whose names need
// quoting or are SQLite's own schema names; statements that would change
// the schema are refused in any statement of a text.
#include "provider/JetVirtualConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/CRProps.h"
#include "jet/JetQuery.h"
#include "tools/Fixtures.h"
#include "tools/MdbCompare.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::FixturePath;
using Cell = std::optional<std::string>;

TObjectPtr<TJetVirtualConnection> Open(const std::string& path, bool readOnly = true) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(path));
  connection->SetProp(prReadOnly, Variant(readOnly));
  connection->Connect(std::string());
  return connection;
}

// A value as text for comparing: numbers in a round-trip form, text as is;
// nullopt for null, "<other>" for kinds not compared here (dates, Yes/No,
// binary values).
Cell CellOf(const Variant& v) {
  if (v.IsNull()) return std::nullopt;
  switch (v.VType()) {
    case varOleStr:
    case varUString:
    case varString:
      return v.AsString();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return std::to_string(v.AsInt64());
    case varSingle:
    case varDouble:
    case varCurrency: {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", v.AsDouble());
      return std::string(text);
    }
    default:
      return std::string("<other>");
  }
}

struct Result {
  std::vector<std::string> Header;
  std::vector<std::vector<Cell>> Rows;
};

// The rows of a statement through the connection's record set.
Result Select(TJetVirtualConnection& connection, const std::string& sql) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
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
        row.push_back(CellOf(v));
      }
      result.Rows.push_back(std::move(row));
    }
  }
  rs->Close();
  return result;
}

template <class Body>
std::string MessageOf(Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

std::string Quoted(const std::string& name) {
  std::string result = "\"";
  for (char c : name) result += c == '"' ? std::string("\"\"") : std::string(1, c);
  return result + '"';
}

const char* const kGenerations[] = {"V1997", "V2000", "V2003", "V2007", "V2010"};

std::string Fixture(const std::string& generation, const std::string& stem) {
  return generation + "/" + stem + generation + (generation < "V2007" ? ".mdb" : ".accdb");
}

// ---------------------------------------------------------------------------

TEST(JetVirtualConnection, OneTableOfEveryFixtureMatchesMdbExport) {
  int files = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    const std::string file = FixturePath(rel);
    auto connection = Open(file);
    const std::vector<TJetCatalogEntry> tables = connection->GetCatalogTables(std::string(), "TABLE");
    if (tables.empty()) continue;
    const std::string name = tables.front().Name;
    SCOPED_TRACE(name);
    Result mine;
    const std::string failure = MessageOf([&] { mine = Select(*connection, "SELECT * FROM " + Quoted(name)); });
    if (!failure.empty()) {
      ADD_FAILURE() << failure;
      continue;
    }
    testing::CsvTable ref = testing::MdbExport(file, name);
    ASSERT_EQ(std::set<std::string>(mine.Header.begin(), mine.Header.end()),
              std::set<std::string>(ref.Header.begin(), ref.Header.end()));
    ASSERT_EQ(mine.Rows.size(), ref.Rows.size());
    std::vector<size_t> at;
    for (const std::string& h : ref.Header)
      at.push_back(static_cast<size_t>(std::find(mine.Header.begin(), mine.Header.end(), h) - mine.Header.begin()));
    auto source = dynamic_cast<TJetVirtualData*>(connection->FindRegisteredTable("", name)->Data.get());
    ASSERT_NE(source, nullptr);
    auto compare = [&](bool report) {
      int bad = 0;
      for (size_t r = 0; r < mine.Rows.size(); ++r) {
        for (size_t c = 0; c < ref.Header.size(); ++c) {
          const TJetColumn& column = *source->Columns()[at[c]];
          const Cell& a = mine.Rows[r][at[c]];
          const Cell& b = ref.Rows[r][c];
          if (a == std::string("<other>") || testing::MdbtoolsIsWrongFor(column) ||
              (a && testing::MdbtoolsIsWrongForValue(*a)))
            continue;
          if (testing::SameField(a, b)) continue;
          ++bad;
          if (report)
            ADD_FAILURE() << "row " << r << " column " << column.Name << ": ours " << a.value_or("<null>")
                          << ", mdbtools " << b.value_or("<null>");
        }
      }
      return bad;
    };
    if (compare(false) > 0) {
      std::sort(mine.Rows.begin(), mine.Rows.end());
      std::sort(ref.Rows.begin(), ref.Rows.end());
    }
    compare(true);
    ++files;
  }
  EXPECT_GT(files, 50);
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

TEST(JetVirtualConnection, SavedQueriesBecomeViews) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    const std::string file = FixturePath(Fixture(g, "queryTest"));
    auto connection = Open(file);
    int views = 0;
    for (const std::unique_ptr<TJetQuery>& query : connection->Database->GetQueries()) {
      if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
      SCOPED_TRACE(query->Name);
      ++views;
      Result view;
      const std::string viewMessage =
          MessageOf([&] { view = Select(*connection, "SELECT * FROM " + Quoted(query->Name)); });
      std::string text;
      try {
        text = query->GetSQL();
      } catch (const std::exception&) {
      }
      Result direct;
      const std::string message = text.empty() ? "untranslated" : MessageOf([&] { direct = Select(*connection, text); });
      if (message.empty()) {
        EXPECT_EQ(viewMessage, "");
        EXPECT_EQ(view.Rows, direct.Rows);
      } else if (viewMessage.empty()) {
        // A query whose text cannot be made: one null column.
        EXPECT_EQ(view.Rows, (std::vector<std::vector<Cell>>{{std::nullopt}}));
      } else {
        // SQLite keeps a view whose text names what does not exist; using
        // it fails as the text itself does.
        EXPECT_EQ(viewMessage, message);
      }
    }
    EXPECT_GT(views, 0);
    const Result listed = Select(*connection, "SELECT count(*) FROM sqlite_master WHERE type = 'view'");
    EXPECT_EQ(listed.Rows[0][0], std::optional<std::string>(std::to_string(views)));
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

std::string ToolPath(const std::string& tool) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/" + tool;
}

TEST(JetSqlTool, PrintsRowsAsJetdumpPrintsTables) {
  struct Case {
    const char* file;
    const char* table;
  };
  const Case cases[] = {{"V2010/indexTestV2010.accdb", "Table1"}, {"V2003/testV2003.mdb", "Table1"},
                        {"V2010/testV2010.accdb", "Table1"}};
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
