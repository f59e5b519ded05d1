/*
 * Runs table-driven checks on how SQL identifiers are quoted, unquoted, normalized and split, how
 * the tables and columns of a SELECT are read from its text, and how the resulting lists are
 * searched. Most tests feed literal inputs to a new info object bound to the parser class and
 * compare the outcome with expected strings; a subclass with a settable identifier case stands in
 * where case folding matters. The last test hands quoted names to an in-memory SQLite database and
 * reads them back, so the quoting is also checked by a real SQL engine.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "framework/CRFieldDesc.h"
#include "framework/CRSQLInfo.h"
#include "framework/FrameworkTestDoubles.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;

// The parser class is passed at creation because ParseTablesInfo and ParseColumnsInfo depend on
// it; parsing through GlobalSQLInfo ends in an assertion, as a test below shows.
TObjectPtr<TSQLInfo> NewInfo() { return TSQLInfo::Class.Create(SQLParserClassOf<TSQLParser>()); }

// An SQL info with another identifier case.
class TCaseSQLInfo : public TSQLInfo {
public:
  OSTRIX_CLASS(TCaseSQLInfo, TSQLInfo, TClassImpl<TCaseSQLInfo, TSQLInfoClassImpl>)
  using TSQLInfo::TSQLInfo;
  // Returns the field's present value, so a test can change Case between checks on one object. In
  // the expected results 0 folds to upper case, 1 folds to lower case and 2 leaves letters as they
  // are.
  int IdentCase() const override { return Case; }
  int Case = 2;
};

// Quotes are needed when a name is not a plain identifier or when case folding would change it.
// Under case 0 Order1 would turn into ORDER1, so it needs them, while ORDER1 itself does not. A
// leading digit or underscore, a blank, a dot or a quote calls for them too; $ and _ pass after
// the first character, and an empty name needs none.
TEST(SQLInfo, QuotesNeededByIdentifierCase) {
  TCaseSQLInfo info(SQLParserClassOf<TSQLParser>());
  struct Case {
    const char* name;
    int identCase;
    bool needed;
  } cases[] = {
      {"Order1", 2, false}, {"Order1", 0, true}, {"ORDER1", 0, false}, {"order1", 1, false},
      {"Order1", 1, true},  {"1abc", 2, true},   {"a$b_9", 2, false},  {"", 2, false},
      {"a b", 2, true},     {"a.b", 2, true},    {"_a", 2, true},      {"a\"b", 2, true},
  };
  for (const Case& c : cases) {
    info.Case = c.identCase;
    EXPECT_EQ(info.QuotesNeeded(c.name), c.needed) << c.name << " case " << c.identCase;
  }
}

// QuoteName has two paths: a well-formed quoted name comes back unchanged, and other text is
// wrapped as a whole with each inner quote doubled. Looking just at the first and last character
// would not do, because a text can begin and end with a quote and still hold a single quote that
// closes the name early.
TEST(SQLInfo, QuoteDoublesInnerQuotesAndIsQuotedNeedsAWellFormedName) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  struct Case {
    std::string name, quoted;
  } quoteCases[] = {
      {"a", "\"a\""},
      {"\"a\"", "\"a\""},                            // already quoted
      {"a\"b", "\"a\"\"b\""},                        // an inner quote is doubled
      {"\"x\"; DROP TABLE t; --\"", "\"\"\"x\"\"; DROP TABLE t; --\"\"\""},  // not a quoted name
      {"\"a\"\"b\"", "\"a\"\"b\""},                  // a well-formed quoted name stays
      {"", "\"\""},
  };
  for (const Case& c : quoteCases) EXPECT_EQ(info->QuoteName(c.name), c.quoted) << c.name;

  // Well-formed means two or more characters, a quote at both ends and nothing but doubled quotes
  // between them. A lone quote fails because it cannot serve as both ends, and a name with one
  // unpaired quote inside fails even if that quote touches the closing one.
  EXPECT_TRUE(info->IsQuoted("\"a\""));
  EXPECT_TRUE(info->IsQuoted("\"a\"\"b\""));
  EXPECT_TRUE(info->IsQuoted("\"\""));
  EXPECT_FALSE(info->IsQuoted("\""));
  EXPECT_FALSE(info->IsQuoted("\"a\"b\""));
  EXPECT_FALSE(info->IsQuoted("\"a\"\""));
  EXPECT_FALSE(info->IsQuoted("a"));

  // UnQuote changes only what IsQuoted accepts: it strips the ends and halves the doubled quotes.
  // Malformed and plain names come back as they were.
  EXPECT_EQ(info->UnQuote("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(info->UnQuote("\"a\"b\""), "\"a\"b\"");
  EXPECT_EQ(info->UnQuote("plain"), "plain");
  // UnQuote undoes Quote for any name that is not a quoted name itself.
  for (const std::string& name : {std::string("a\"\"b"), std::string("\"q"), std::string("x y.z")})
    EXPECT_EQ(info->UnQuote(info->QuoteName(name)), name);
}

// The name is split at dots outside quotes, each part is folded or quoted on its own, and the
// parts are joined again. In my table.x only the first part gets quotes. With quoteAll and unquote
// both set, a part is quoted just where it needs it: ab stays plain, while a quoted name holding a
// blank keeps its quotes.
TEST(SQLInfo, NormalizeNameEx) {
  TCaseSQLInfo info(SQLParserClassOf<TSQLParser>());
  struct Case {
    std::string name;
    bool quoteAll, unquote;
    int identCase;
    std::string result;
  } cases[] = {
      {"", false, false, 2, ""},
      {"a.b", false, false, 2, "a.b"},
      {"\"a.b\".c", false, false, 2, "\"a.b\".c"},       // a dot inside the quoted part does not split
      {"\"a\"\".b\".c", false, false, 2, "\"a\"\".b\".c"},  // nor does a doubled quote
      {"my table.x", false, false, 2, "\"my table\".x"},
      {"a.b", true, false, 2, "\"a\".\"b\""},
      {"\"a b\"", false, true, 2, "a b"},
      {"\"a b\".\"c\"", false, true, 2, "a b.c"},
      {"abc", false, false, 0, "ABC"},
      {"Abc.Def", false, false, 1, "abc.def"},
      {"\"Abc\"", false, false, 0, "\"Abc\""},  // a quoted part keeps its case
      {"a\"b", false, false, 2, "\"a\"\"b\""},
      {"ab", true, true, 2, "ab"},
      {"\"a b\"", true, true, 2, "\"a b\""},
  };
  for (const Case& c : cases) {
    info.Case = c.identCase;
    EXPECT_EQ(info.NormalizeName(c.name, c.quoteAll, c.unquote), c.result)
        << c.name << " " << c.quoteAll << c.unquote << c.identCase;
  }
}

// Parts are assigned from the right: the last is the name, then come schema and catalog. Further
// parts on the left are dropped, so x.cat.sch.tab gives the same result as cat.sch.tab. Quotes
// stay on the parts, and a dot inside them does not split.
TEST(SQLInfo, SplitObjectName) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  struct Case {
    std::string name, n, s, c;
  } cases[] = {
      {"tab", "tab", "", ""},
      {"sch.tab", "tab", "sch", ""},
      {"cat.sch.tab", "tab", "sch", "cat"},
      {"x.cat.sch.tab", "tab", "sch", "cat"},
      {"\"a.b\".c", "c", "\"a.b\"", ""},
      {"s.\"t.u\"", "\"t.u\"", "s", ""},
  };
  for (const Case& c : cases) {
    TSQLObjectInfo parts;
    // A leftover value shows that the split clears Link even though none of these names supplies
    // one.
    parts.Link = "stale";
    info->SplitObjectName(c.name, parts);
    EXPECT_EQ(parts.Name, c.n) << c.name;
    EXPECT_EQ(parts.Schema, c.s) << c.name;
    EXPECT_EQ(parts.Catalog, c.c) << c.name;
    EXPECT_EQ(parts.Link, "");
  }
}

// Returns name and alias pairs in list order, and checks on the way that each item's Index equals
// its position.
std::vector<std::pair<std::string, std::string>> Tables(const std::string& sql) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  TCRTablesInfo tables(TCRTableInfo::Class);
  info->ParseTablesInfo(sql, tables);
  std::vector<std::pair<std::string, std::string>> result;
  for (int i = 0; i < tables.Count(); ++i) {
    EXPECT_EQ(tables.GetItem(i)->Index, i);
    result.emplace_back(tables.GetItem(i)->TableName, tables.GetItem(i)->TableAlias);
  }
  // A BeginUpdate made while parsing must have been matched by an EndUpdate, or the list would be
  // handed back still in its update state.
  EXPECT_EQ(tables.UpdateCount, 0);
  return result;
}

using TablePairs = std::vector<std::pair<std::string, std::string>>;

// Only the FROM clause of the outermost SELECT counts. Subqueries, the body of a WITH query and a
// call such as f(x) add nothing, but a parenthesized join is opened up and gives both its tables.
// A table named twice is kept once as first seen, so "t, t a" yields t without an alias. Names
// keep their quotes and schema, and an UPDATE yields an empty list.
TEST(SQLInfo, TablesOfAStatement) {
  struct Case {
    std::string sql;
    TablePairs tables;
  } cases[] = {
      {"SELECT * FROM a x JOIN b ON x.id = b.id, c", {{"a", "x"}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM t, t a", {{"t", ""}}},
      {"SELECT * FROM f(x)", {}},
      {"SELECT * FROM (SELECT 1) s", {}},
      {"SELECT * FROM t AS u WHERE u.a = 1 ORDER BY 1", {{"t", "u"}}},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", {{"t", ""}}},
      {"WITH q AS (SELECT * FROM z) SELECT * FROM q", {{"q", ""}}},
      {"SELECT * FROM \"My Table\" m LEFT OUTER JOIN s.t ON 1=1", {{"\"My Table\"", "m"}, {"s.t", ""}}},
      {"SELECT * FROM (a JOIN b ON a.x = b.x) GROUP BY 1", {{"a", ""}, {"b", ""}}},
      {"UPDATE t SET a = 1", {}},
      {"SELECT 1", {}},
      {"SELECT * FROM t -- comment\n, u /* more */", {{"t", ""}, {"u", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tables(c.sql), c.tables) << c.sql;
}

// A plain column reference fills Table and Name and leaves Expression empty; other items go to
// Expression with the blanks between tokens removed, so d + 1 becomes d+1. The alias is recognized
// with or without AS.
TEST(SQLInfo, ColumnsOfASelectList) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  TCRColumnsInfo columns;
  info->ParseColumnsInfo("SELECT a.b AS c, d + 1 e, NULL FROM t", columns);
  ASSERT_EQ(columns.Count(), 3);
  EXPECT_EQ(columns.GetItem(0)->Name, "b");
  EXPECT_EQ(columns.GetItem(0)->Table, "a");
  EXPECT_EQ(columns.GetItem(0)->Alias, "c");
  EXPECT_EQ(columns.GetItem(0)->Expression, "");
  EXPECT_EQ(columns.GetItem(1)->Expression, "d+1");
  EXPECT_EQ(columns.GetItem(1)->Alias, "e");
  EXPECT_EQ(columns.GetItem(1)->Name, "");
  EXPECT_EQ(columns.GetItem(2)->Expression, "NULL");
  // Parsing a select list does not tie its columns to entries of a tables list, so the index stays
  // at its unset value.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(columns.GetItem(i)->TableIndex, -1);

  TCRColumnsInfo more;
  // The WITH query and DISTINCT are passed over before the list starts, and a comma inside
  // parentheses does not end a column: f(a, (b)) counts as one item, giving four in all.
  info->ParseColumnsInfo(
      "WITH w AS (SELECT 1 x) SELECT DISTINCT t.*, \"My Col\", count(*) AS n, f(a, (b)) g h FROM w", more);
  ASSERT_EQ(more.Count(), 4);
  EXPECT_EQ(more.GetItem(0)->Table, "t");
  EXPECT_EQ(more.GetItem(0)->Name, "*");
  EXPECT_EQ(more.GetItem(1)->Name, "My Col");  // unquoted
  EXPECT_EQ(more.GetItem(2)->Expression, "count(*)");
  EXPECT_EQ(more.GetItem(2)->Alias, "n");
  // A candidate alias followed by more text goes back into the expression.
  EXPECT_EQ(more.GetItem(3)->Expression, "f(a,(b))g");
  EXPECT_EQ(more.GetItem(3)->Alias, "h");
}

// NamesToList replaces the old content of the list, splits at both semicolons and commas, trims
// blanks and skips empty items; its last argument asks for unquoting. NamesFromList with true
// quotes just the names that need it, so c stays plain next to a quoted "a b".
TEST(SQLInfo, NamesToListAndFromList) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  std::vector<std::string> list{"stale"};
  info->NamesToList(" a ; b,,c ", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  info->NamesToList("\"x y\";  \"z\" ,", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"x y", "z"}));
  info->NamesToList("   ", list, false);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(info->NamesFromList({"a b", "c"}, true, ", "), "\"a b\", c");
  EXPECT_EQ(info->NamesFromList({"a b", "c"}, false, ";"), "a b;c");
}

// Positions count from 1, and each call returns one trimmed item and moves pos past its separator.
// Unlike NamesToList, an empty item is returned too, so a loop must stop on pos and not on an
// empty result.
TEST(SQLInfo, NextListItem) {
  const std::string text = " a ;b; ;c";
  int pos = 1;
  std::vector<std::string> items;
  while (pos <= static_cast<int>(text.size())) items.push_back(NextListItem(text, pos));
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "", "c"}));
  // The text has 9 characters, so the end position is 10; a further call from there gives an empty
  // string.
  EXPECT_EQ(pos, static_cast<int>(text.size()) + 1);
  EXPECT_EQ(NextListItem(text, pos), "");
}

TEST(SQLInfo, TablesInfoIndexesAndLookups) {
  TCRTablesInfo tables(TCRTableInfo::Class);
  TCRTableInfo* a = tables.Add();
  // The names are set after Add has put the item into the list, so the lookups below must notice
  // changes made through the setters.
  a->SetTableName("Orders");
  a->SetTableAlias("o");
  TCRTableInfo* b = tables.Add();
  b->SetTableName("Items");
  EXPECT_EQ(tables.IndexByName("ORDERS"), 0);
  EXPECT_EQ(tables.IndexByAlias("O"), 0);
  EXPECT_EQ(tables.IndexByName("items"), 1);
  EXPECT_EQ(tables.IndexByName("x"), -1);
  EXPECT_EQ(tables.FindByName("Items"), b);
  EXPECT_EQ(tables.FindByNameAndAlias("orders", "O", true), a);
  EXPECT_EQ(tables.FindByNameAndAlias("items", "i", false), b);   // no alias: found unless strict
  EXPECT_EQ(tables.FindByNameAndAlias("items", "i", true), nullptr);
  // The switch must also apply to names already in the list: ORDERS is no longer found, while the
  // exact spelling still is.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("ORDERS"), -1);
  EXPECT_EQ(tables.IndexByName("Orders"), 0);
  // While an update is open the lookups search the items themselves.
  tables.BeginUpdate();
  a->SetTableName("Renamed");
  EXPECT_EQ(tables.IndexByName("Renamed"), 0);
  tables.EndUpdate();
  // Closing the update must leave the lookups matching the new name, not the one known when the
  // update began.
  EXPECT_EQ(tables.IndexByName("Renamed"), 0);
  try {
    tables.GetItem(5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index (5) out of bounds");
  }
  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  EXPECT_EQ(tables.IndexByName("Renamed"), -1);
}

// One result is kept for each quoteAll value, and assigning ActualName does not drop it. After the
// rename, false still returns the old quoted text, while true is asked for the first time and is
// worked out from the new name. A caller should set ActualName before the first request.
TEST(SQLInfo, ActualNameQuotedIsCachedPerQuoteAll) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  TCRFieldDesc field(nullptr);
  field.ActualName = "My Col";
  EXPECT_EQ(field.GetActualNameQuoted(*info, false), "\"My Col\"");
  field.ActualName = "plain";
  EXPECT_EQ(field.GetActualNameQuoted(*info, false), "\"My Col\"");  // cached
  EXPECT_EQ(field.GetActualNameQuoted(*info, true), "\"plain\"");
  TCRFieldDesc other(nullptr);
  other.ActualName = "plain";
  EXPECT_EQ(other.GetActualNameQuoted(*info, false), "plain");
}

// Quoting works without a parser. Parsing must raise an assertion, because an empty list would
// look like a statement without tables.
TEST(SQLInfo, GlobalInstanceCannotParse) {
  ASSERT_NE(GlobalSQLInfo, nullptr);
  EXPECT_EQ(GlobalSQLInfo->QuoteName("a b"), "\"a b\"");
  TCRTablesInfo tables(TCRTableInfo::Class);
  EXPECT_NE(AssertionMessage([&] { GlobalSQLInfo->ParseTablesInfo("SELECT * FROM t", tables); }), "");
}

// Names quoted by the SQL info reach SQLite as those very names.
TEST(SQLInfo, QuotedNamesAreReadBySQLiteAsTheSameNames) {
  TObjectPtr<TSQLInfo> info = NewInfo();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // SQLite refuses duplicate column names, so an added name must differ from the others even after
  // QuoteName has treated an already quoted one as the name inside it.
  const std::vector<std::string> names = {"plain",       "with blank", "dot.ted",  "order",   "select",
                                          "quo\"te",     "\"wrapped\"", "\"",       "a\"\"b", "x\"; DROP TABLE t; --",
                                          "\"a\"b\"",    "[br]"};
  std::string create = "CREATE TABLE " + info->QuoteName("my \"table\"") + " (";
  for (size_t i = 0; i < names.size(); ++i) create += (i ? ", " : "") + info->QuoteName(names[i]) + " INT";
  create += ")";
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");

  // The table's columns, as SQLite names them.
  std::vector<std::string> read;
  sqlite3_stmt* stmt = nullptr;
  // Here the table name stands in a single-quoted string literal, so its double quotes are written
  // once, not doubled as in CREATE TABLE.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('my \"table\"') ORDER BY cid", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) read.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  // The statement must be finalized before the database is closed, since sqlite3_close refuses to
  // close while one is still open.
  sqlite3_finalize(stmt);
  std::vector<std::string> expected = names;
  // Index 6 is tied to the order of names above and must move with that entry. The malformed
  // quoted name near the end needs no such change, because QuoteName treats it as raw text and
  // SQLite returns it whole.
  expected[6] = "wrapped";  // a quoted name stays as the name it quotes
  EXPECT_EQ(read, expected);
  sqlite3_close(db);
}

}  // namespace
}  // namespace ostrix
