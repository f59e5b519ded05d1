// Saved queries rebuilt as SQL text: the builder's rules, and every saved
// select and union query of the fixtures prepared by SQLite.
#include "jet/JetQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/MemUtils.h"
#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetTable.h"
#include "platform/Unicode.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

TJetQueryItem Item(std::string expression, std::string name1 = "", std::string name2 = "", int32_t flag = 0) {
  return TJetQueryItem{std::move(expression), std::move(name1), std::move(name2), flag};
}

std::string ErrorOf(const TJetQuery& q) {
  try {
    q.GetSQL();
  } catch (const EJetError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(JetQuery, SelectStatements) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, TJetQueryItem>> rows;
    std::string sql;
  } cases[] = {
      {"no columns", {{5, Item("", "t")}}, "SELECT \r\nFROM t"},
      {"all fields only", {{3, Item("", "", "", 1)}, {5, Item("", "t")}}, "SELECT *\r\nFROM t"},
      {"columns and all fields", {{3, Item("", "", "", 1)}, {6, Item("a")}, {6, Item("b", "x y")}, {5, Item("", "t")}},
       "SELECT a, b AS [x y], *\r\nFROM t"},
      // Access keeps both predicates, DISTINCT or DISTINCTROW first.
      {"distinct with top", {{3, Item("", "10", "", 2 | 16)}, {6, Item("a")}}, "SELECT DISTINCT TOP 10 a"},
      {"distinctrow with top percent", {{3, Item("", "25", "", 8 | 16 | 32)}, {6, Item("a")}},
       "SELECT DISTINCTROW TOP 25 PERCENT a"},
      {"top percent", {{3, Item("", "10", "", 16 | 32)}, {6, Item("a")}}, "SELECT TOP 10 PERCENT a"},
      {"distinctrow", {{3, Item("", "", "", 8)}, {6, Item("a")}}, "SELECT DISTINCTROW a"},
      {"names", {{5, Item("", "Order Details", "od")}, {5, Item("", "db.tbl")}, {5, Item("C:\\x.mdb", "tbl")},
                 {5, Item("", "[Name]")}},
       "SELECT \r\nFROM [Order Details] AS od, db.tbl, [C:\\x.mdb].tbl, [Name]"},
      {"clauses", {{6, Item("a")}, {5, Item("", "t")}, {8, Item("a > 1")}, {8, Item("a > 2")}, {9, Item("a")},
                   {10, Item("count(*) > 1")}, {11, Item("a", "D")}, {11, Item("b", "d")}, {11, Item("c")}},
       "SELECT a\r\nFROM t\r\nWHERE a > 2\r\nGROUP BY a\r\nHAVING count(*) > 1\r\nORDER BY a DESC, b DESC, c"},
      {"nested joins", {{5, Item("", "A")}, {5, Item("", "B")}, {5, Item("", "C")}, {7, Item("c1", "A", "B", 1)},
                        {7, Item("c2", "B", "C", 1)}},
       "SELECT \r\nFROM (A INNER JOIN B ON (c1)) INNER JOIN C ON (c2)"},
      {"second condition", {{5, Item("", "A")}, {5, Item("", "B")}, {7, Item("c1", "A", "B", 2)},
                            {7, Item("c2", "A", "B", 2)}},
       "SELECT \r\nFROM A LEFT JOIN B ON (c2) AND (c1)"},
      {"unlisted table", {{5, Item("", "A")}, {7, Item("c", "A", "Other Table", 3)}},
       "SELECT \r\nFROM A RIGHT JOIN Other Table ON (c)"},
  };
  for (const Case& c : cases) {
    TJetQuery q("q", 1, 0);
    for (const auto& [attribute, item] : c.rows) q.AddRow(attribute, item);
    EXPECT_EQ(q.GetSQL(), c.sql) << c.what;
  }
}

// Attribute-2 rows declare parameters: kept in order with name and type;
// they change nothing of the text.
TEST(JetQuery, DeclaredParametersAreKept) {
  TJetQuery q("q", 1, 0);
  q.AddRow(5, Item("", "t"));
  q.AddRow(6, Item("a"));
  q.AddRow(2, Item("", "BeginDate", "", 8));
  q.AddRow(2, Item("", "[Forms]![Find]![Name]", "", 10));
  ASSERT_EQ(q.ParameterItems.size(), 2u);
  EXPECT_EQ(q.ParameterItems[0].Name1, "BeginDate");
  EXPECT_EQ(q.ParameterItems[0].Flag, 8);
  EXPECT_EQ(q.ParameterItems[1].Name1, "[Forms]![Find]![Name]");
  EXPECT_EQ(q.ParameterItems[1].Flag, 10);
  EXPECT_EQ(q.GetSQL(), "SELECT a\r\nFROM t");
}

TEST(JetQuery, UnionsAndRefusals) {
  TJetQuery u("u", 1, 128);
  u.AddRow(5, Item("SELECT a FROM t", "", "X7YZ_____1"));
  u.AddRow(5, Item("SELECT b FROM s", "", "x7yz_____2"));
  EXPECT_EQ(u.GetSQL(), "SELECT a FROM t\r\nUNION \r\nSELECT b FROM s");
  u.AddRow(3, Item("", "", "", 0));
  u.AddRow(11, Item("1"));
  EXPECT_EQ(u.GetSQL(), "SELECT a FROM t\r\nUNION ALL \r\nSELECT b FROM s\r\nORDER BY 1");
  TJetQuery half("h", 1, 128);
  half.AddRow(5, Item("SELECT a FROM t", "", "X7YZ_____1"));
  EXPECT_EQ(half.GetSQL(), "SELECT a FROM t\r\nUNION \r\n");

  EXPECT_EQ(ErrorOf(TJetQuery("d", 1, 0x30)), "Query type is not supported");
  TJetQuery badJoin("j", 1, 0);
  badJoin.AddRow(7, Item("c", "A", "B", 4));
  EXPECT_EQ(ErrorOf(badJoin), "Unsupported JOIN type 4");
  TJetQuery mixed("m", 1, 0);
  mixed.AddRow(7, Item("c1", "A", "B", 1));
  mixed.AddRow(7, Item("c2", "A", "B", 2));
  EXPECT_EQ(ErrorOf(mixed), "Inconsistent join types for A and B");
  // Asking again gives the same result: nothing of the query changed.
  EXPECT_EQ(ErrorOf(mixed), "Inconsistent join types for A and B");
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

TEST(JetQuery, SavedQueriesOfEveryGenerationPrepareInSQLite) {
  int prepared = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    if (rel.find("queryTest") == std::string::npos) continue;
    SCOPED_TRACE(rel);
    TJetDatabase db;
    db.Open(testing::FixturePath(rel), true, false);
    sqlite3* lite = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsSystem()) continue;
      TJetTable* t = db.GetTable(o.Name);
      std::string ddl = "CREATE TABLE " + Quoted(o.Name) + " (";
      for (int32_t i = 0; i < t->DefinitionColumns->GetCount(); ++i)
        ddl += (i ? ", " : "") + Quoted(t->DefinitionColumns->GetItem(i)->Name);
      ddl += ")";
      ASSERT_EQ(sqlite3_exec(lite, ddl.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << ddl;
    }
    int queries = 0;
    for (const auto& q : db.GetQueries()) {
      if (q->QueryType != JetSelectQueryType && q->QueryType != JetUnionQueryType) {
        EXPECT_THROW(q->GetSQL(), EJetError) << q->Name;
        continue;
      }
      ++queries;
      std::string sql = q->GetSQL();
      auto prepare = [&](const std::string& text, std::string& error) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(lite, text.c_str(), -1, &stmt, nullptr);
        error = rc == SQLITE_OK ? "" : sqlite3_errmsg(lite);
        sqlite3_finalize(stmt);
        return rc == SQLITE_OK;
      };
      std::string error;
      if (prepare(sql, error)) {
        ++prepared;
        continue;
      }
      // The union query of these fixtures stores parts that name columns
      // without a FROM clause: SQLite refuses each stored part alone with the
      // same error, so the fault lies in the stored text, not in the rebuild.
      ASSERT_EQ(q->QueryType, JetUnionQueryType) << q->Name << ": " << error << "\n" << sql;
      bool partFails = false;
      for (const TJetQueryItem& part : q->TableItems) {
        std::string partError;
        if (!prepare(part.Expression, partError) && partError == error) partFails = true;
      }
      EXPECT_TRUE(partFails) << q->Name << ": " << error << "\n" << sql;
    }
    EXPECT_EQ(queries, 2);
    EXPECT_GT(db.GetQueries().size(), 2u);
    sqlite3_close(lite);
  }
  EXPECT_GE(prepared, 5);  // the select query of each generation
}

size_t Listed(const TJetQuery& q) {
  return q.FlagItems.size() + q.ColumnItems.size() + q.TableItems.size() + q.JoinItems.size() + q.GroupItems.size() +
         q.OrderItems.size() + q.ParameterItems.size();
}

void ExpectSameQuery(const TJetQuery& got, const TJetQuery& alone) {
  auto same = [](const TJetQueryItems& a, const TJetQueryItems& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].Expression != b[i].Expression || a[i].Name1 != b[i].Name1 || a[i].Name2 != b[i].Name2 ||
          a[i].Flag != b[i].Flag)
        return false;
    return true;
  };
  SCOPED_TRACE(got.Name);
  EXPECT_TRUE(same(got.FlagItems, alone.FlagItems));
  EXPECT_TRUE(same(got.ColumnItems, alone.ColumnItems));
  EXPECT_TRUE(same(got.TableItems, alone.TableItems));
  EXPECT_TRUE(same(got.JoinItems, alone.JoinItems));
  EXPECT_TRUE(same(got.GroupItems, alone.GroupItems));
  EXPECT_TRUE(same(got.OrderItems, alone.OrderItems));
  EXPECT_TRUE(same(got.ParameterItems, alone.ParameterItems));
  EXPECT_EQ(got.WhereText, alone.WhereText);
  EXPECT_EQ(got.HavingText, alone.HavingText);
  EXPECT_EQ(ErrorOf(got), ErrorOf(alone));
  if (ErrorOf(alone) == "<no error>") {
    EXPECT_EQ(got.GetSQL(), alone.GetSQL());
  }
}

// Opening a file reads the rows of all its saved queries in one pass over
// MSysQueries: each query holds what it reads alone, in the same order.
void ExpectQueriesReadAsAlone(TJetDatabase& db, size_t& rows) {
  for (const auto& q : db.GetQueries()) {
    TJetQuery alone(q->Name, q->ObjectId, q->QueryType);
    alone.ReadRows(db.QueriesTable);
    ExpectSameQuery(*q, alone);
    rows += Listed(alone);
  }
}

TEST(JetQuery, OnePassReadsWhatEachQueryReadsAlone) {
  size_t rows = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    TJetDatabase db;
    db.Open(testing::FixturePath(rel), true, false);
    ExpectQueriesReadAsAlone(db, rows);
  }
  EXPECT_GT(rows, 100u);
}

// Rows of one query that lie apart in MSysQueries, with another query's rows
// between them (copies of the first query's rows appended after the file's
// own rows), reach it in the order of the file; rows of an id no query has
// reach none.
TEST(JetQuery, RowsOfQueriesMixedInTheFileKeepTheirOrder) {
  for (const char* rel : {"V1997/queryTestV1997.mdb", "V2010/queryTestV2010.accdb"}) {
    SCOPED_TRACE(rel);
    testing::TempCopy copy(rel);
    size_t before = 0;  // rows of the first query kept in its lists
    int32_t first = 0;
    {
      TJetDatabase db;
      db.Open(copy.Path(), false, true);
      ASSERT_GE(db.GetQueries().size(), 2u);
      first = db.GetQueries().front()->ObjectId;
      before = Listed(*db.GetQueries().front());
      ASSERT_GT(before, 0u);
      TJetTable& table = *db.QueriesTable;
      // The first query's rows, copied under its own id and under an id no
      // query has.
      std::vector<std::unique_ptr<TJetRow>> copied;
      auto cursor = TJetCursor::CreateScan(&table);
      while (cursor->MoveToNextRow()) {
        std::unique_ptr<TJetRow> row = cursor->GetCurrentRowValues(nullptr);
        if (row->GetAsInteger("ObjectId") == first) copied.push_back(std::move(row));
      }
      db.StartTransaction(true);
      uint8_t order = 0;
      for (int32_t id : {first, 0x7FFFFFF0}) {
        for (const auto& row : copied) {
          TJetColumnSet values;
          for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
            const std::string& name = table.Columns->GetItem(i)->Name;
            TJetValue value = *row->FindValue(name);
            if (SameTextAscii(name, "ObjectId")) value = TJetValue(jdtLongInteger, Variant(id));
            // The table's unique index holds Order: each copy gets its own.
            if (SameTextAscii(name, "Order")) {
              const uint8_t bytes[] = {0x7F, 0x7F, 0x7F, ++order};
              value = TJetValue(jdtBinary, ByteArrayVariant(bytes, sizeof bytes));
            }
            values.AddValue(name, std::move(value));
          }
          TJetRowId at;
          table.AddRow(at, values);
        }
      }
      db.Commit();
    }
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    size_t rows = 0;
    ExpectQueriesReadAsAlone(db, rows);
    // The first query now has each of its rows twice.
    EXPECT_EQ(Listed(*db.GetQueries().front()), 2 * before);
  }
}

}  // namespace
}  // namespace ostrix
