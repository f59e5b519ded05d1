// Texts in SQL compare as the file's indexes compare them: the text columns
// of a file's tables are declared with the collation of their sort order, so
// that ORDER BY gives the order of an index on the column, and =, IN,
// BETWEEN, GROUP BY, DISTINCT, min/max and joins fold letter case (and
// trailing blanks) as a unique index does, in every generation (the 97
// order of the 8-bit version 3 files too). Terms under the collation still
// narrow index walks; SQLite's BINARY and NOCASE keep their meaning.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/DateTimeText.h"
#include "framework/CRProps.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetSortKeys.h"
#include "provider/AccessQueryTranslator.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualConnection.h"
#include "platform/CodePages.h"
#include "provider/ProviderTestSupport.h"
#include "sqlengine/CRVirtualData.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::TempCopy;
using Rows = std::vector<std::string>;

// Mixed case, marks, letters that spell two, punctuation, trailing blanks:
// the values of Table1.B inserted for the tests, A being "K01", "K02", ...
const char* const kTexts[] = {"apple",   "APPLE",   "\xC3\x84pfel", "\xC3\xA4pfel",   "zebra",  "Apfel",
                              "United Package", "M\xC3\xBCnchen", "m\xC3\xBCnchen", "Munchen", "co-op",  "coop",
                              "stra\xC3\x9F" "e", "strasse", "abc ", "abc", "Z\xC3\xBCrich", "zurich", "berlin",
                              "Berlin"};

std::string Key(size_t i) { return (i + 1 < 10 ? "K0" : "K") + std::to_string(i + 1); }

class Database {
public:
  explicit Database(const std::string& generation) : Database(Fixture(generation, "test"), true) {}
  // A copy of the fixture, with Table1 filled with kTexts when fill.
  Database(const std::string& fixture, bool fill) : copy_(fixture) {
    connection = CreateObject<TJetVirtualConnection>();
    connection->SetProp(prDatabase, Variant(copy_.Path()));
    connection->Connect(std::string());
    Exec("SELECT 1");  // makes the virtual tables
    if (!fill) return;
    for (size_t i = 0; i < std::size(kTexts); ++i)
      Exec("INSERT INTO Table1 (A, B) VALUES ('" + Key(i) + "', '" + kTexts[i] + "')");
  }

  // Runs a statement through the connection's command (which makes the
  // virtual tables first).
  void Exec(const std::string& sql) {
    TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    command->SetSQL(sql);
    command->Execute();
  }

  // The first column of every row, as text ("NULL" for null), or "error: "
  // and SQLite's message.
  Rows Query(const std::string& sql, int column = 0) {
    sqlite3* db = connection->Handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"error: " + std::string(sqlite3_errmsg(db))};
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    if (rc != SQLITE_DONE) rows.push_back("error: " + std::string(sqlite3_errmsg(db)));
    sqlite3_finalize(stmt);
    return rows;
  }

  TJetVirtualData& Source(const std::string& table) {
    return static_cast<TJetVirtualData&>(*connection->FindRegisteredTable("", table)->Data);
  }

  // The SQL row ids of the entries of the one-column index on Column, in
  // key order.
  Rows IndexOrder(const std::string& table, const std::string& column) {
    TJetVirtualData& source = Source(table);
    for (const auto& index : source.Table->Indexes) {
      TJetIndexData& data = *index->IndexData;
      if (data.Columns.size() != 1 || data.Columns[0].Column->Name != column) continue;
      data.EnsureRootLoaded();
      Rows ids;
      TJetEntryPosition place = data.FindPosition(TJetEntry(TBytes{}, JetFirstRowId));
      for (TJetEntryPosition next; data.NextPosition(place, next);) {
        place = std::move(next);
        ids.push_back(std::to_string(TJetVirtualData::RowIdToInt64(place.Entry.RowId)));
      }
      return ids;
    }
    ADD_FAILURE() << "no index on " << column;
    return {};
  }

  TObjectPtr<TJetVirtualConnection> connection;

private:
  TempCopy copy_;
};

std::string Count(Database& db, const std::string& condition) {
  const Rows rows = db.Query("SELECT count(*) FROM Table1 WHERE " + condition);
  return rows.empty() ? "none" : rows[0];
}

TEST(JetTextCollation, OrderByIsTheOrderOfTheColumnsIndex) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    Database db(g);
    TJetVirtualData& source = db.Source("Table1");
    const std::string collation = source.FieldCollation(1);
    // The 97 order of the version 3 file, the legacy and the later General
    // orders of the others (as their sort orders say).
    const std::string expected = std::string(g) == "V1997"   ? "Access97"
                                 : std::string(g) == "V2010" ? "AccessGeneral"
                                 : std::string(g) == "V2007" ? "AccessGeneralLegacy"
                                                             : collation;
    EXPECT_EQ(collation, expected);
    EXPECT_FALSE(collation.empty());
    EXPECT_NE(source.GetTableDeclaration().find("\"B\" VARCHAR(100) COLLATE " + collation + ","), std::string::npos);
    // Equal texts (by the collation, and by the index) in row order.
    EXPECT_EQ(db.Query("SELECT rowid FROM Table1 ORDER BY B, rowid"), db.IndexOrder("Table1", "B"));
    EXPECT_EQ(db.Query("SELECT rowid FROM Table1 ORDER BY A, rowid"), db.IndexOrder("Table1", "A"));
    const Rows order = db.Query("SELECT B FROM Table1 WHERE A LIKE 'K%' AND B IN ('apple', '\xC3\x84pfel', "
                                "'zebra', 'Apfel', 'United Package') ORDER BY B");
    EXPECT_EQ(order, (Rows{"Apfel", "\xC3\x84pfel", "\xC3\xA4pfel", "apple", "APPLE", "United Package", "zebra"}));
    // SQLite's own orders stay at hand.
    EXPECT_EQ(db.Query("SELECT B FROM Table1 WHERE B IN ('apple', 'zebra', 'United Package') ORDER BY B COLLATE BINARY"),
              (Rows{"APPLE", "United Package", "apple", "zebra"}));
  }
}

TEST(JetTextCollation, ComparisonsAndGroupsFoldCaseAsTheIndex) {
  for (const char* g : {"V1997", "V2003", "V2010"}) {
    SCOPED_TRACE(g);
    Database db(g);
    TJetVirtualData& source = db.Source("Table1");
    const std::string collation = source.FieldCollation(1);
    struct Case {
      std::string condition, count;
    };
    const Case cases[] = {
        {"B = 'APFEL'", "1"},
        {"B = '\xC3\xA4PFEL'", "2"},
        {"B = 'M\xC3\x9CNCHEN'", "2"},
        {"B = 'munchen'", "1"},
        {"B = 'BERLIN'", "2"},
        {"B = 'abc'", "2"},
        {"B IN ('ZEBRA', 'apple')", "3"},
        {"B BETWEEN 'a' AND 'apple'", "7"},  // abc, abc , Apfel, Äpfel, äpfel, apple, APPLE
        {"B > 'zebra' AND A LIKE 'K%'", "2"},
        {"B = 'APFEL' COLLATE BINARY", "0"},
        {"B = 'apfel' COLLATE NOCASE", "1"},
        {"B = 'BERLIN' COLLATE " + collation, "2"},
        {"+B = 'APFEL'", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Count(db, c.condition), c.count) << c.condition;
    // An equality under the column's collation walks the column's index.
    source.LastSearchIndex = nullptr;
    EXPECT_EQ(Count(db, "B = 'united package'"), "1");
    ASSERT_NE(source.LastSearchIndex, nullptr);
    EXPECT_EQ(source.LastSearchIndex->GetColumn(0)->Name, "B");

    EXPECT_EQ(db.Query("SELECT count(*) FROM Table1 WHERE B IN ('apple', 'Berlin', 'munchen') GROUP BY B ORDER BY B"),
              (Rows{"2", "2", "1"}));
    // Without the texts of punctuation and of letters that spell two, whose
    // keys the sort order decides.
    const std::string folded = " FROM Table1 WHERE A LIKE 'K%' AND A NOT IN ('K11', 'K12', 'K13', 'K14')";
    EXPECT_EQ(db.Query("SELECT count(DISTINCT B)" + folded), Rows{"11"});
    EXPECT_EQ(db.Query("SELECT count(*) FROM (SELECT DISTINCT B" + folded + ")"), Rows{"11"});
    EXPECT_EQ(db.Query("SELECT lower(trim(min(B))) FROM Table1 WHERE A LIKE 'K%'"), Rows{"abc"});
    // Zürich or zurich (the General order spells ü as ue), never berlin as
    // by bytes.
    EXPECT_EQ(db.Query("SELECT max(B) LIKE 'z_rich' FROM Table1 WHERE B IN ('Z\xC3\xBCrich', 'apple', 'berlin')"),
              Rows{"1"});
  }
}

// An order whose customer key differs from the customer's in letter case
// only (as a relationship on the two columns accepts it) joins its customer.
TEST(JetTextCollation, JoinsMatchKeysOfOtherCase) {
  for (const char* g : {"V1997", "V2010"}) {
    SCOPED_TRACE(g);
    Database db(g);
    db.Exec("INSERT INTO Table2 (column1, column2) VALUES ('k05', 'order')");
    TJetVirtualData& customers = db.Source("Table1");
    customers.LastSearchIndex = nullptr;
    EXPECT_EQ(db.Query("SELECT c.B FROM Table2 o JOIN Table1 c ON c.A = o.column1 WHERE o.column2 = 'order'"),
              Rows{"zebra"});
    ASSERT_NE(customers.LastSearchIndex, nullptr);
    EXPECT_EQ(customers.LastSearchIndex->GetColumn(0)->Name, "A");
    EXPECT_EQ(db.Query("SELECT c.B FROM Table2 o LEFT JOIN Table1 c ON o.column1 = c.A WHERE o.column2 = 'ORDER'"),
              Rows{"zebra"});
    EXPECT_EQ(db.Query("SELECT count(*) FROM Table1 c WHERE c.A IN (SELECT column1 FROM Table2)"), Rows{"1"});
  }
}

// The details of the statement's query plan, "; " between them.
std::string PlanText(Database& db, const std::string& sql) {
  std::string plan;
  for (const std::string& detail : db.Query("EXPLAIN QUERY PLAN " + sql, 3)) plan += detail + "; ";
  return plan;
}

// ORDER BY, GROUP BY, DISTINCT, min and max of a text column under its own
// collation walk the column's index instead of sorting: the rows come in
// the index's order (nulls first), a DISTINCT reads one entry a key, and
// every answer is the answer of the same query with the index unused (+B).
TEST(JetTextCollation, OrderAndDistinctWalkTheColumnsIndex) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    Database db(g);
    db.Exec("INSERT INTO Table1 (A, B) VALUES ('N1', NULL)");
    db.Exec("INSERT INTO Table1 (A, B) VALUES ('N2', NULL)");
    TJetVirtualData& source = db.Source("Table1");
    const std::string collation = source.FieldCollation(1);

    const Rows order = db.IndexOrder("Table1", "B");
    EXPECT_EQ(db.Query("SELECT rowid FROM Table1 ORDER BY B"), order);
    EXPECT_EQ(db.Query("SELECT rowid FROM Table1 ORDER BY B DESC"), Rows(order.rbegin(), order.rend()));
    for (const char* sql : {"SELECT rowid FROM Table1 ORDER BY B", "SELECT B FROM Table1 ORDER BY B DESC",
                            "SELECT count(*) FROM Table1 GROUP BY B", "SELECT DISTINCT B FROM Table1 ORDER BY B"})
      EXPECT_EQ(PlanText(db, sql).find("TEMP B-TREE"), std::string::npos) << sql << ": " << PlanText(db, sql);
    EXPECT_NE(PlanText(db, "SELECT B FROM Table1 ORDER BY B").find("VIRTUAL TABLE INDEX"), std::string::npos);
    // Another collation is SQLite's to sort.
    EXPECT_NE(PlanText(db, "SELECT B FROM Table1 ORDER BY B COLLATE BINARY").find("TEMP B-TREE"), std::string::npos);
    EXPECT_EQ(db.Query("SELECT B FROM Table1 WHERE B IN ('apple', 'zebra', 'United Package') ORDER BY B COLLATE BINARY"),
              (Rows{"APPLE", "United Package", "apple", "zebra"}));

    for (const char* groups : {"SELECT count(*), min(A) FROM Table1 GROUP BY %s",
                               "SELECT count(*) FROM Table1 GROUP BY %s ORDER BY %s DESC",
                               "SELECT count(*) FROM (SELECT DISTINCT %s FROM Table1)",
                               "SELECT count(*) FROM (SELECT DISTINCT %s FROM Table1 ORDER BY %s DESC)",
                               "SELECT count(*) FROM (SELECT DISTINCT %s AS x FROM Table1) WHERE x IS NULL"}) {
      std::string indexed = groups, scanned = groups;
      for (size_t at; (at = indexed.find("%s")) != std::string::npos;) indexed.replace(at, 2, "B");
      for (size_t at; (at = scanned.find("%s")) != std::string::npos;) scanned.replace(at, 2, "+B");
      EXPECT_EQ(db.Query(indexed), db.Query(scanned)) << indexed;
    }
    // Texts that differ in case or in trailing blanks share a key: a
    // DISTINCT reads every row, so that a term SQLite tests on the rows
    // (one it cannot hand over) meets each text as stored.
    const Rows count = db.Query("SELECT count(*) FROM Table1");
    const int64_t before = source.RowsRead;
    db.Query("SELECT DISTINCT B FROM Table1");
    EXPECT_EQ(Rows{std::to_string(source.RowsRead - before)}, count);
    EXPECT_EQ(db.Query("SELECT count(*) FROM (SELECT DISTINCT B FROM Table1)"),
              db.Query("SELECT count(*) FROM (SELECT DISTINCT +B FROM Table1)"));
    for (const char* term : {"B || '' = 'apple'", "B || '' = 'APPLE'", "length(B) = 4", "length(B) = 3",
                             "unicode(B) = 98", "B || '' = 'Berlin'"}) {
      Rows walked = db.Query(std::string("SELECT DISTINCT B FROM Table1 WHERE ") + term);
      Rows scanned = db.Query(std::string("SELECT DISTINCT +B FROM Table1 WHERE ") + term);
      std::sort(walked.begin(), walked.end());
      std::sort(scanned.begin(), scanned.end());
      EXPECT_EQ(walked, scanned) << term;
    }
    // A term to test, or another column read, keeps every row.
    EXPECT_EQ(db.Query("SELECT count(*) FROM (SELECT DISTINCT B FROM Table1 WHERE A LIKE 'K%')"),
              db.Query("SELECT count(*) FROM (SELECT DISTINCT +B FROM Table1 WHERE A LIKE 'K%')"));
    EXPECT_EQ(db.Query("SELECT count(*) FROM (SELECT DISTINCT B, A FROM Table1)"),
              db.Query("SELECT count(*) FROM Table1"));
    for (const char* f : {"min", "max"})
      EXPECT_EQ(db.Query(std::string("SELECT (SELECT ") + f + "(B) FROM Table1) = (SELECT " + f +
                         "(+B) FROM Table1) COLLATE " + collation),
                Rows{"1"})
          << f;
  }
}

// DISTINCT B of Table1: the rows its cursors were placed on, and its
// answers, with terms SQLite tests on the rows, against the scan's (+B).
class DistinctProbe {
public:
  static constexpr const char* Distinct = "SELECT DISTINCT B FROM Table1";

  explicit DistinctProbe(Database& db) : db_(db), source_(db.Source("Table1")) {}

  int64_t RowsRead(const std::string& sql) {
    const int64_t before = source_.RowsRead;
    db_.Query(sql);
    return source_.RowsRead - before;
  }
  void ExpectAsScan(std::initializer_list<const char*> terms) {
    for (const char* term : terms) {
      Rows walked = db_.Query(std::string("SELECT DISTINCT B FROM Table1 WHERE ") + term);
      Rows scanned = db_.Query(std::string("SELECT DISTINCT +B FROM Table1 WHERE ") + term);
      std::sort(walked.begin(), walked.end());
      std::sort(scanned.begin(), scanned.end());
      EXPECT_EQ(walked, scanned) << term;
    }
  }
  // The table's rows, and its distinct values of B.
  int64_t All() { return std::stoll(db_.Query("SELECT count(*) FROM Table1")[0]); }
  int64_t Keys() { return static_cast<int64_t>(db_.Query("SELECT DISTINCT +B FROM Table1").size()); }

  // A write, and whether each key of B's index is held by one value after it.
  struct Step {
    const char* Write;
    bool OneValue;
  };
  // After the step's write, the first DISTINCT reads every row, or, on a
  // long walk where each key holds one value, fewer (it takes one entry a
  // key part of the way); the next ones one entry a key where each key
  // holds one value, else every row; and every answer is the scan's.
  void Expect(const Step& step, bool longWalk, std::initializer_list<const char*> terms) {
    SCOPED_TRACE(step.Write ? step.Write : "no write");
    if (step.Write) db_.Exec(step.Write);
    const int64_t first = RowsRead(Distinct);
    if (longWalk && step.OneValue) {
      EXPECT_LT(first, All());
      EXPECT_GT(first, Keys());
    } else {
      EXPECT_EQ(first, All());
    }
    const int64_t next = step.OneValue ? Keys() : All();
    EXPECT_EQ(RowsRead(Distinct), next);
    ExpectAsScan(terms);
    EXPECT_EQ(RowsRead(Distinct), next);
  }

private:
  Database& db_;
  TJetVirtualData& source_;
};

// Where every key of the index is held by one text, a DISTINCT that walked
// the whole index while no page changed lets the next one read one entry a
// key; a write, or a key held by two texts, has it read every row again.
// Every answer, with terms SQLite tests on the rows, is the scan's.
TEST(JetTextCollation, DistinctReadsOneEntryAKeyWhileEachKeyHoldsOneText) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    Database db(Fixture(g, "test"), false);
    const char* const texts[] = {"apple", "zebra", "Berlin", "coop", nullptr};
    for (int copy = 0; copy < 2; ++copy)
      for (size_t i = 0; i < std::size(texts); ++i)
        db.Exec("INSERT INTO Table1 (A, B) VALUES ('" + Key(i + 10 * copy) + "', " +
                (texts[i] ? "'" + std::string(texts[i]) + "'" : std::string("NULL")) + ")");
    DistinctProbe probe(db);
    const std::string distinct = DistinctProbe::Distinct;
    using Step = DistinctProbe::Step;
    for (const Step& step : {Step{nullptr, true}, Step{"INSERT INTO Table2 (column1) VALUES ('x')", true},
                             Step{"INSERT INTO Table1 (A, B) VALUES ('K99', 'APPLE')", false},
                             Step{"DELETE FROM Table1 WHERE A = 'K99'", true}})
      probe.Expect(step, false, {"1", "B || '' = 'apple'", "B || '' = 'APPLE'", "length(B) = 5", "unicode(B) = 66"});
    // A walk stopped early tells nothing.
    db.Exec("INSERT INTO Table2 (column1) VALUES ('y')");
    EXPECT_EQ(db.Query(distinct + " LIMIT 1").size(), 1u);
    EXPECT_EQ(probe.RowsRead(distinct), probe.All());
  }
}

// A DISTINCT walk of a longer index looks at the rows of every key once it
// has gone some way, by their stored values: where each key holds one value
// it takes one entry a key from there on (and so does the next walk, while
// no page changes); a key held by two values (letters of another case,
// trailing blanks the key leaves out) has every row read. Nulls are one
// value. Every answer, with terms SQLite tests on the rows, is the scan's.
TEST(JetTextCollation, ALongDistinctLooksAtTheValuesOfEveryKey) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    Database db(Fixture(g, "test"), false);
    db.Exec("WITH RECURSIVE c(i) AS (VALUES(0) UNION ALL SELECT i + 1 FROM c WHERE i < 2999) "
            "INSERT INTO Table1 (A, B) SELECT 'R' || i, CASE WHEN i % 97 = 0 THEN NULL "
            "ELSE 'name ' || (i % 100) END FROM c");
    DistinctProbe probe(db);
    using Step = DistinctProbe::Step;
    for (const Step& step : {Step{nullptr, true}, Step{"UPDATE Table1 SET B = 'NAME 7' WHERE A = 'R2907'", false},
                             Step{"UPDATE Table1 SET B = 'name 7' WHERE A = 'R2907'", true},
                             Step{"UPDATE Table1 SET B = 'name 9 ' WHERE A = 'R9'", false},
                             Step{"UPDATE Table1 SET B = 'Name 10' WHERE A = 'R10'", false},
                             Step{"UPDATE Table1 SET B = NULL WHERE A IN ('R9', 'R10')", true}})
      probe.Expect(step, true,
                   {"1", "B || '' = 'NAME 7'", "B || '' = 'name 7'", "length(B) = 6", "length(B) = 7",
                    "unicode(B) = 78", "B GLOB 'n*'", "hex(B) = hex('name 9 ')", "B IS NULL"});
  }
}

// The values a long DISTINCT looks at count against the database's budget
// of kept memory. Where they fit, the connection keeps them until a page
// changes or it goes (the next walk takes one entry a key); where they do
// not, they serve that walk alone, and the next walk looks again. Every
// answer, DISTINCT's and GROUP BY's, is the scan's.
TEST(JetTextCollation, ALongDistinctKeepsItsValuesWithinTheBudget) {
  const auto fill = [](Database& db) {
    db.Exec("WITH RECURSIVE c(i) AS (VALUES(0) UNION ALL SELECT i + 1 FROM c WHERE i < 2999) "
            "INSERT INTO Table1 (A, B) SELECT 'R' || i, 'name ' || (i % 100) FROM c");
  };
  const auto kept = [](Database& db) { return db.Source("Table1").Database->KeptMemory(); };
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    int64_t needed = 0;
    {
      Database db(Fixture(g, "test"), false);
      fill(db);
      DistinctProbe(db).RowsRead(DistinctProbe::Distinct);
      needed = kept(db)->Held();
      ASSERT_GT(needed, 0);
      ASSERT_LE(needed, TJetKeptMemory::DefaultBudget);
    }
    struct Case {
      int64_t Budget;
      bool Keeps;
    };
    for (const Case& c : {Case{TJetKeptMemory::DefaultBudget, true}, Case{2 * needed, true}, Case{needed - 1, false},
                          Case{0, false}}) {
      SCOPED_TRACE(c.Budget);
      std::shared_ptr<TJetKeptMemory> account;
      {
        Database db(Fixture(g, "test"), false);
        fill(db);
        account = kept(db);
        account->SetBudget(c.Budget);
        DistinctProbe probe(db);
        // A walk that looks at the values takes every entry of the keys
        // before.
        const auto expectNext = [&] {
          const int64_t read = probe.RowsRead(DistinctProbe::Distinct);
          if (c.Keeps) {
            EXPECT_EQ(read, probe.Keys());
          } else {
            EXPECT_GT(read, probe.Keys());
            EXPECT_LT(read, probe.All());
          }
        };
        EXPECT_LT(probe.RowsRead(DistinctProbe::Distinct), probe.All());
        EXPECT_EQ(account->Held(), c.Keeps ? needed : 0);
        expectNext();
        probe.ExpectAsScan({"1", "B || '' = 'name 7'", "length(B) = 6", "unicode(B) = 110"});
        EXPECT_EQ(db.Query("SELECT B || '/' || count(*) FROM Table1 GROUP BY B"),
                  db.Query("SELECT B || '/' || count(*) FROM Table1 GROUP BY +B"));
        expectNext();
        // A write: the values are looked at anew, and fit as before.
        db.Exec("INSERT INTO Table2 (column1) VALUES ('x')");
        EXPECT_LT(probe.RowsRead(DistinctProbe::Distinct), probe.All());
        EXPECT_EQ(account->Held(), c.Keeps ? needed : 0);
        expectNext();
      }
      EXPECT_EQ(account->Held(), 0);
    }
  }
}

// The saved-query translator compares, sorts and ranges texts under the
// collation the catalog names.
class CollationCatalog : public TAccessQueryCatalog {
public:
  bool GetColumns(const std::string&, std::vector<std::string>& names, std::vector<std::string>& types) override {
    names = {"Name", "Qty"};
    types = {"VARCHAR(50)", "INTEGER"};
    return true;
  }
  bool HasRowId(const std::string&) override { return true; }
  std::vector<std::string> ResultColumns(const std::string&) override { return {"Name", "Qty"}; }
  std::string TextCollation() override { return "AccessGeneral"; }
};

TEST(JetTextCollation, SavedQueriesCompareUnderTheFilesCollation) {
  CollationCatalog catalog;
  const TAccessQueryTranslation t = TranslateAccessQuery(
      "SELECT Name FROM T WHERE Name = 'x' AND Name BETWEEN 'a' AND 'b' AND Name IN ('c', 'd') ORDER BY Name",
      catalog);
  ASSERT_EQ(t.Error, "");
  EXPECT_EQ(t.SQL.find("NOCASE"), std::string::npos) << t.SQL;
  size_t uses = 0;
  for (size_t at = t.SQL.find("COLLATE AccessGeneral"); at != std::string::npos;
       at = t.SQL.find("COLLATE AccessGeneral", at + 1))
    ++uses;
  EXPECT_EQ(uses, 4u) << t.SQL;
}

// "Access" names the file's own collation: a program's expression compares
// as the file's texts under it, and a column of the file's sort order
// compared under it keeps its index.
TEST(JetTextCollation, TheFilesCollationByItsAlias) {
  for (const char* g : {"V1997", "V2010"}) {
    SCOPED_TRACE(g);
    Database db(g);
    struct Case {
      std::string condition, count;
    };
    const Case cases[] = {
        {"B COLLATE Access = 'BERLIN'", "2"},
        {"trim(B) = 'BERLIN' COLLATE Access", "2"},
        {"trim(B) = 'BERLIN'", "0"},  // SQLite's own rule for an expression
        {"'BERLIN' COLLATE access = trim(B)", "2"},
        {"lower(B) COLLATE Access IN ('\xC3\x84PFEL', 'ZEBRA')", "3"},
        {"B COLLATE Access BETWEEN 'a' AND 'apple'", "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Count(db, c.condition), c.count) << c.condition;
    EXPECT_EQ(db.Query("SELECT 'a' = 'A' COLLATE Access, 'a' = 'A'"), Rows{"1"});
    TJetVirtualData& source = db.Source("Table1");
    for (const char* condition : {"B COLLATE Access = 'united package'", "B = ? COLLATE Access"}) {
      source.LastSearchIndex = nullptr;
      const std::string sql = Replace(condition, "?", "'united package'");
      EXPECT_EQ(Count(db, sql), "1") << sql;
      ASSERT_NE(source.LastSearchIndex, nullptr) << sql;
      EXPECT_EQ(source.LastSearchIndex->GetColumn(0)->Name, "B");
    }
  }
}

// A text a saved query computes carries the file's collation out of its
// view: a program's statement on the view's column compares as Access does,
// and a number it computes stays a number.
TEST(JetTextCollation, SavedQueryTextColumnsCompareAsAccess) {
  Database db("V2010");
  const TAccessQueryTranslation t = db.connection->TranslateAccessSQL(
      "SELECT A, B & ' x' AS Label, Trim(B) AS T, Len(B) AS N, IIf(A = 'K01', B, Null) AS I FROM Table1 "
      "WHERE A LIKE 'K*'");
  ASSERT_EQ(t.Error, "");
  const std::string view = "(" + t.SQL + ")";
  struct Case {
    std::string sql, result;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM " + view + " WHERE Label = 'BERLIN X'", "2"},
      {"SELECT count(*) FROM " + view + " WHERE 'united package' = T", "1"},
      {"SELECT count(*) FROM " + view + " WHERE T IN ('ZEBRA', 'M\xC3\x9CNCHEN')", "3"},
      {"SELECT count(*) FROM " + view + " WHERE I = 'apple'", "1"},
      {"SELECT count(DISTINCT T) FROM " + view + " WHERE T IN ('apple', 'Berlin')", "2"},
      {"SELECT count(*) FROM (SELECT DISTINCT Label FROM " + view + " WHERE T IN ('apple', 'Berlin'))", "2"},
      {"SELECT T FROM " + view + " WHERE T IN ('apple', 'zebra', 'Apfel') ORDER BY T LIMIT 1", "Apfel"},
      {"SELECT typeof(N) FROM " + view + " WHERE A = 'K01'", "integer"},
      {"SELECT count(*) FROM " + view + " WHERE T = 'BERLIN' COLLATE BINARY", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(db.Query(c.sql), Rows{c.result}) << c.sql;
}

// Two texts and the sign of their comparison under a collation.
struct CollatedPair {
  const char* a;
  const char* b;
  int sign;
};

// Each pair compared both ways, by compare and in SQL under the collation
// (registered on db).
void ExpectCollatedSigns(sqlite3* db, const std::string& collation, std::span<const CollatedPair> pairs,
                         int (*compare)(std::string_view, std::string_view)) {
  const std::string sql = "SELECT (? COLLATE " + collation + " > ?) - (? COLLATE " + collation + " < ?)";
  for (const CollatedPair& p : pairs) {
    for (int swap = 0; swap < 2; ++swap) {
      const std::string a = swap ? p.b : p.a, b = swap ? p.a : p.b;
      const int want = swap ? -p.sign : p.sign;
      EXPECT_EQ(compare(a, b), want) << a << " vs " << b;
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
      for (int i = 0; i < 4; ++i)
        sqlite3_bind_text(stmt, i + 1, (i % 2 ? b : a).c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(stmt, 0), want) << a << " vs " << b;
      sqlite3_finalize(stmt);
    }
  }
}

// The collation of Date/Time columns: a text that names a date-time
// compares as the text "yyyy-mm-dd hh:nn:ss.fffffff" of it, any other text
// as itself, byte by byte.
TEST(JetTextCollation, DateTextsCompareAsTheirDateTimes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(RegisterJetDateCollation(db), SQLITE_OK);
  const CollatedPair pairs[] = {
      {"1994-08-04", "1994-08-04 00:00:00", 0},
      {"1994-08-04T00:00", "1994-08-04 00:00:00", 0},
      {"1994-08-04 10:30", "1994-08-04 10:30:00", 0},
      {"1994-8-4", "1994-08-04 00:00:00", 0},
      {" 1994-08-04 ", "1994-08-04 00:00:00", 0},
      {"1994-08-04 10:30:00.5", "1994-08-04 10:30:00.500", 0},
      {"1994-08-04 10:30:00.5", "1994-08-04 10:30:00", 1},
      {"1994-08-04 10:30:00.123456", "1994-08-04 10:30:00.123457", -1},
      {"1994-08-04", "1994-08-03 23:59:59", 1},
      {"1994-08-04", "1994-08-04 00:00:01", -1},
      {"999-01-01", "1000-01-01", -1},  // not as bytes
      {"0100-01-01 12:00:00", "0100-01-01 06:00:00", 1},
      {"1850-01-01 18:00:00", "1850-01-01 06:00:00", 1},  // before 1899-12-30
      {"1850-01-01 18:00:00", "1850-01-02 06:00:00", -1},
      {"1899-12-29 23:00:00", "1899-12-30 01:00:00", -1},
      {"9999-12-31 23:59:59", "abc", -1},
      {"abc", "abd", -1},
      {"", "0100-01-01", -1},
      {"45", "1900-02-13", 1},  // digits are no date-time
      {"1995", "1994-12-31 23:59:59", 1},
      {"1995", "1995-01-01", -1},
      {"1995-01", "1994-12-31 23:59:59", 1},  // a prefix stands before its dates
      {"1995-01", "1995-01-01", -1},
      {"1995-01", "1995-02", -1},
      {"1994-08-04x", "1994-08-05", -1},
      {"1994-08-04x", "1994-08-04 00:00:00.0000000", 1},
      {"1994-02-30", "1994-03-02", -1},  // no such day
      {"Abc", "abc", -1},
      {"10:30", "1899-12-30 10:30:00", 0},  // a time alone
      {"10:30 PM", "1899-12-30 22:30:00", 0},
      {"1994-08-04 10:30 pm", "1994-08-04 22:30:00.000", 0},
      {"12:00 AM", "1899-12-30", 0},
      {"94-08-04", "1994-08-04", 0},  // a two-digit year
      {"1994-08-04T10:30:00.500000", "1994-08-04 10:30:00.5", 0},
      {"2020-06-17 00:00:00.0000000", "2020-06-17", 0},  // Date/Time Extended
      {"2021-06-14 22:45:12.3456789", "2021-06-14 22:45:12.345679", -1},
      {"2021-06-14 22:45:12.34567891", "2021-06-14 22:45:12.3456789", 0},  // 100 ns
      {"1994-08-04 10", "1994-08-04 10:00:00", 0},  // an hour after a date
      {"10", "1899-12-30 10:00:00", -1},  // digits alone: "10" before "18"
      {"1994-08-04 24:00", "1994-08-05", -1},  // no such time
      {"1994-0804", "1994-08-04", 1},
      // Texts in the form a date column gives, dates or not.
      {"1994-08-04 00:00:00.5", "1994-08-04 00:00:00.50", 0},
      {"1994-08-04 10:30:00", "1994-08-04 10:30:00.0000001", -1},
      {"1994-13-01 00:00:00.5", "1994-13-01 00:00:00.50", -1},
      {"1994-13-01 00:00:00", "1994-12-31 23:59:59.9", 1},
      {"0000-01-01 00:00:00", "0001-01-01 00:00:00", -1},
      {"1994-08-04 10:30:00.", "1994-08-04 10:30:00", -1},  // no date: a prefix of the key
  };
  ExpectCollatedSigns(db, JetDateCollationName, pairs, JetCompareDateTexts);
  sqlite3_close(db);
}

// Under AccessGuid a GUID's text compares by the value it names: the case
// of its digits does not count, the column's own (upper-case) texts keep
// their byte order, and any text the column would not take compares as
// itself.
TEST(JetTextCollation, GuidTextsCompareByTheirValue) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(RegisterJetGuidCollation(db), SQLITE_OK);
  const CollatedPair pairs[] = {
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345678}", 0},
      {"{12345678-1234-5678-9aBc-DeF012345678}", "{12345678-1234-5678-9AbC-dEf012345678}", 0},
      {"{abcdef01-1234-5678-9abc-def012345678}", "{ABCDEF01-1234-5678-9ABC-DEF012345678}", 0},
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345679}", -1},
      {"{0a000000-0000-0000-0000-000000000000}", "{0B000000-0000-0000-0000-000000000000}", -1},  // not as bytes
      {"{0a000000-0000-0000-0000-000000000000}", "{09000000-0000-0000-0000-000000000000}", 1},
      {"{ff000000-0000-0000-0000-000000000000}", "{FF000000-0000-0000-0000-000000000001}", -1},
      {"{FF000000-0000-0000-0000-000000000000}", "{0F000000-0000-0000-0000-000000000000}", 1},
      // Texts the column does not take compare as themselves.
      {"12345678-1234-5678-9abc-def012345678", "12345678-1234-5678-9ABC-DEF012345678", 1},
      {"{12345678-1234-5678-9abc-def01234567}", "{12345678-1234-5678-9ABC-DEF01234567}", 1},
      {"{12345678-1234-5678-9abc-def01234567g}", "{12345678-1234-5678-9ABC-DEF01234567G}", 1},
      {" {12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345678}", -1},
      {"{12345678+1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345678}", -1},
      {"abc", "ABC", 1},
      {"", "{00000000-0000-0000-0000-000000000000}", -1},
      // A GUID's text beside other texts: where its upper-case text stands.
      {"{12345678-1234-5678-9abc-def012345678}", "{2", -1},
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345678}x", -1},
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF01234567", 1},
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9ABC-DEF012345678~", -1},
      {"{12345678-1234-5678-9abc-def012345678}", "{12345678-1234-5678-9a", -1},
      {"{abcdef01-1234-5678-9abc-def012345678}", "{abcdef01-1234-5678-9abc-def01234567", -1},
      {"{abcdef01-1234-5678-9abc-def012345678}", "{abcdef01-1234-5678-9abc-def012345678 ", -1},
  };
  ExpectCollatedSigns(db, JetGuidCollationName, pairs, JetCompareGuidTexts);
  sqlite3_close(db);
}

// Texts of the shape a date column gives, and texts one byte away from it
// in every place (a byte just below or above the digits or a separator, a
// blank, a control byte, bytes of UTF-8 and the highest ones): each pair
// compares as its keys do, the text of the date-time a text names, or else
// the text itself.
TEST(JetTextCollation, TextsNearTheDateShapeCompareAsTheirKeys) {
  const auto key = [](const std::string& text) {
    TDateText value;
    if (!ReadDateText(text, value)) return text;
    char out[DateTextKeyLength];
    WriteDateTextKey(value, out);
    return std::string(out, DateTextKeyLength);
  };
  const std::string bases[] = {"1994-08-04 10:30:00", "1994-08-04 10:30:00.5", "2019-12-31 23:59:59.1234567",
                               "1994-13-01 00:00:00"};
  const unsigned char bytes[] = {'0', '9', '/', ':', '-', ' ', '.', 'T', 'a', 0x00, 0x09, 0x7F, 0x80, 0x89,
                                 0x8A, 0xA0, 0xB0, 0xB9, 0xC3, 0xF0, 0xFA, 0xFF};
  std::vector<std::string> texts(std::begin(bases), std::end(bases));
  for (const std::string& base : bases)
    for (size_t place = 0; place < base.size(); ++place)
      for (const unsigned char byte : bytes) {
        std::string text = base;
        text[place] = static_cast<char>(byte);
        texts.push_back(text);
      }
  for (const std::string& base : bases) {
    texts.push_back(base + ".");
    texts.push_back(base.substr(0, 18));
    texts.push_back(base + "9");
  }
  std::vector<std::string> keys;
  for (const std::string& text : texts) keys.push_back(key(text));
  const auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  // Every pair, both ways: a text wrongly taken for the shape differs from
  // its key only against another one taken for it too.
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = 0; j < texts.size(); ++j) {
      const int want = sign(keys[i].compare(keys[j]));
      if (sign(JetCompareDateTexts(texts[i], texts[j])) == want) continue;
      if (wrong++ == 0)
        first = ::testing::PrintToString(texts[i]) + " vs " + ::testing::PrintToString(texts[j]) + " should give " +
                std::to_string(want);
    }
  EXPECT_EQ(wrong, 0u) << first;
}

// Texts of the GUIDs a column gives, in both cases, and texts one byte away
// from them in every place (a digit, a letter of either case just inside
// or outside 'a' to 'z' and 'A' to 'F', a brace or dash, a blank, a control
// byte, bytes of UTF-8 and the highest ones), cut short or longer: each
// pair compares as its keys do, a GUID's text the column takes in upper
// case, any other text itself, byte by byte.
TEST(JetTextCollation, TextsNearTheGuidShapeCompareAsTheirKeys) {
  const auto isGuid = [](const std::string& text) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
      const char c = text[i];
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        if (c != '-') return false;
      } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  };
  const auto key = [&](std::string text) {
    if (isGuid(text))
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  const std::string bases[] = {"{0FC49B7B-E656-4228-AEDC-DF8BDF4C4A64}", "{0fc49b7b-e656-4228-aedc-df8bdf4c4a64}",
                               "{0FC49B7B-E656-4228-aedc-DF8BDF4C4A64}", "{00000000-0000-0000-0000-000000000000}"};
  const unsigned char bytes[] = {'0', '9', 'A', 'F', 'G', 'Z', '@', '[', '`', 'a', 'f', 'g', 'z', '{', '}',
                                 '-', ' ', 0x00, 0x09, 0x7F, 0x80, 0xC3, 0xE0, 0xFF};
  std::vector<std::string> texts(std::begin(bases), std::end(bases));
  for (const std::string& base : bases) {
    for (size_t place = 0; place < base.size(); ++place)
      for (const unsigned char byte : bytes) {
        std::string text = base;
        text[place] = static_cast<char>(byte);
        texts.push_back(text);
      }
    for (const size_t length : {0, 1, 7, 8, 9, 16, 17, 31, 32, 33, 37}) texts.push_back(base.substr(0, length));
    texts.push_back(base + "0");
    texts.push_back(base + "a");
  }
  const auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  std::vector<std::string> keys;
  for (const std::string& text : texts) keys.push_back(key(text));
  size_t wrong = 0;
  std::string first;
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = 0; j < texts.size(); ++j) {
      const int want = sign(keys[i].compare(keys[j]));
      if (JetCompareGuidTexts(texts[i], texts[j]) == want) continue;
      if (wrong++ == 0)
        first = ::testing::PrintToString(texts[i]) + " vs " + ::testing::PrintToString(texts[j]) + " should give " +
                std::to_string(want);
    }
  EXPECT_EQ(wrong, 0u) << first;
}

// The plan of every table of a statement, one detail line each.
Rows Plan(Database& db, const std::string& sql) { return db.Query("EXPLAIN QUERY PLAN " + sql, 3); }

// Saved queries that join on numbers and dates: the ON terms are typed as
// WHERE terms are, and only texts are compared under the file's collation,
// so that every join after the first table finds its rows by an index.
TEST(JetTextCollation, SavedQueriesJoinNumbersAndDatesByTheirIndexes) {
  Database db("large/orders50k_v2010.accdb", false);
  const std::string collation = db.connection->TextCollation();
  struct JoinCase {
    std::string access;
    std::string count;
    bool collated;  // the translation compares texts
  };
  const JoinCase cases[] = {
      {"SELECT A.OrderID FROM Orders AS A INNER JOIN Orders AS B ON A.OrderID = B.OrderID WHERE A.OrderID <= 300",
       "300", false},
      {"SELECT A.OrderID FROM (Orders AS A INNER JOIN Orders AS B ON A.OrderID = B.OrderID) INNER JOIN Orders AS C "
       "ON B.OrderID = C.OrderID WHERE A.OrderID <= 300",
       "300", false},
      {"SELECT A.OrderID FROM (Orders AS A LEFT JOIN Orders AS B ON A.OrderID = B.OrderID) LEFT JOIN Orders AS C "
       "ON B.OrderID = C.OrderID WHERE A.OrderID <= 300",
       "300", false},
      {"SELECT A.OrderID FROM Orders AS A INNER JOIN Orders AS B ON (A.OrderID = B.OrderID AND A.Quantity = "
       "B.Quantity) WHERE A.OrderID <= 300",
       "300", false},
      {"SELECT A.OrderID FROM Orders AS A INNER JOIN Orders AS B ON A.OrderDate = B.OrderDate "
       "WHERE A.OrderID <= 300 AND B.OrderID = A.OrderID",
       "300", false},
      {"SELECT A.OrderID FROM Orders AS A INNER JOIN Orders AS B ON A.Customer = B.Customer "
       "WHERE A.OrderID <= 300 AND B.OrderID = A.OrderID",
       "300", true},
  };
  for (const JoinCase& c : cases) {
    const TAccessQueryTranslation t = db.connection->TranslateAccessSQL(c.access);
    ASSERT_EQ(t.Error, "") << c.access;
    EXPECT_EQ(t.SQL.find("COLLATE") != std::string::npos, c.collated) << t.SQL;
    if (c.collated) {
      EXPECT_NE(t.SQL.find(" COLLATE " + collation), std::string::npos) << t.SQL;
    }
    EXPECT_EQ(db.Query("SELECT count(*) FROM (" + t.SQL + ")"), Rows{c.count}) << t.SQL;
    // The first table is walked by its key; every other one is searched by
    // a term of its join (a plan of no term would read "INDEX 0:").
    const Rows plan = Plan(db, t.SQL);
    ASSERT_GE(plan.size(), 2u) << t.SQL;
    for (const std::string& line : plan) EXPECT_EQ(line.find("INDEX 0:"), std::string::npos) << line << "\n" << t.SQL;
  }
}

// Date/Time columns are declared with their collation; a date text narrows
// the search of the column's index, and ORDER BY the column is still the
// index's order, not a sort.
TEST(JetTextCollation, DateTextsSearchAndOrderByTheIndex) {
  Database db("large/orders50k_v2010.accdb", false);
  TJetVirtualData& source = db.Source("Orders");
  EXPECT_NE(source.GetTableDeclaration().find("\"OrderDate\" DATETIME(3) COLLATE AccessDate"), std::string::npos)
      << source.GetTableDeclaration();
  const std::string day = db.Query("SELECT substr(OrderDate, 1, 10) FROM Orders WHERE OrderID = 1000")[0];
  const std::string count = db.Query("SELECT count(*) FROM Orders WHERE substr(OrderDate, 1, 10) = '" + day + "'")[0];
  const std::string next = db.Query("SELECT date('" + day + "', '+1 day')")[0];
  for (const std::string& condition :
       {"OrderDate >= '" + day + "' AND OrderDate < '" + next + "'", "OrderDate BETWEEN '" + day + "' AND '" + day +
                                                                          " 23:59:59.999'",
        "'" + day + "' <= OrderDate AND OrderDate < '" + next + "T00:00'"}) {
    source.LastSearchIndex = nullptr;
    EXPECT_EQ(db.Query("SELECT count(*) FROM Orders WHERE " + condition), Rows{count}) << condition;
    ASSERT_NE(source.LastSearchIndex, nullptr) << condition;
    EXPECT_EQ(source.LastSearchIndex->GetColumn(0)->Name, "OrderDate");
  }
  for (const char* order : {"ORDER BY OrderDate", "ORDER BY OrderDate DESC"}) {
    const Rows plan = Plan(db, std::string("SELECT OrderID FROM Orders ") + order);
    for (const std::string& line : plan) EXPECT_EQ(line.find("ORDER BY"), std::string::npos) << order << ": " << line;
  }
  const Rows dates = db.Query("SELECT OrderDate FROM Orders ORDER BY OrderDate");
  EXPECT_EQ(dates.size(), 50000u);
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
}

// What the key of a value's index entry tells of "value op text" under the
// collation is never against the collation's answer, in either direction,
// whatever the key holds after its letters (a file may place marks
// otherwise); in the general orders it tells most values, in the 97 order
// none (the cursor reads them). A null's key fails every comparison. The
// values are those of a Short Text column (at most 255 code units); a
// bound may be longer.
TEST(JetTextCollation, RangeKeyVerdictsAgreeWithTheCollation) {
  const std::vector<std::u16string> texts = {
      u"", u"-", u"a", u"A", u"\u00e1", u"\u00c0", u"a ", u"a  ", u"a-", u"a.", u"-a", u"a'b", u"ab", u"aB", u"a b",
      u"ab-", u"\u00e6", u"ae", u"\u00df", u"ss", u"e", u"\u00e9", u"x\u00ady", u"xy", u"\uff41", u"\uff21",
      u"a\u0300", u"\u30a2", u"\uff71", u"\u3042", u"\u03c3", u"\u03c2", u"Customer 1234", u"customer 12340",
      u"Customer 1240", u"CUSTOMER 124", u"Customér 1240", u"zz", std::u16string(255, u'b'),
      std::u16string(254, u'b') + u"c", std::u16string(300, u'b'), std::u16string(255, u'b') + u"c",
      // Bounds longer than a key whose later units are blanks or units an
      // order passes over (the value of the first 255 units equals them),
      // and others that sort after it.
      std::u16string(255, u'b') + u" ", std::u16string(255, u'b') + u"  ", std::u16string(255, u'b') + u"\u00ad",
      std::u16string(255, u'b') + u"\u0001", std::u16string(255, u'b') + u"\u200b",
      std::u16string(255, u'b') + u" \u00ad ", std::u16string(254, u'b') + u"c" + std::u16string(300, u' ')};
  const uint8_t ops[] = {vcoGreater, vcoLess, vcoGreaterOrEqual, vcoLessOrEqual};
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(table) + (ascending ? " ascending" : " descending"));
      size_t decided = 0, total = 0;
      for (const std::u16string& bound : texts)
        for (uint8_t op : ops) {
          TJetTextRangeTest test(table, op, Utf16ToUtf8(bound));
          test.UseKeys(ascending);
          EXPECT_EQ(test.KeyVerdict(TBytes{static_cast<uint8_t>(ascending ? 0x00 : 0xFF)}),
                    table == JetSortTable97 ? TJetTextRangeTest::Undecided : TJetTextRangeTest::Fails);
          for (const std::u16string& value : texts) {
            if (value.size() > 255) continue;
            const bool passes = test.Matches(Utf16ToUtf8(value));
            const int32_t c = JetCompareTexts(table, value, bound);
            EXPECT_EQ(passes, op == vcoGreater ? c > 0 : op == vcoLess ? c < 0 : op == vcoGreaterOrEqual ? c >= 0 : c <= 0);
            TJetByteBuffer key(1024, false), letters(1024, false);
            WriteKeyStartFlag(ascending, key);
            WriteTextSortKey(table, value, ascending, key);
            WriteKeyStartFlag(ascending, letters);
            WriteTextSortKeyInline(table, value, ascending, letters);
            // The key as built, and the same letters followed by other marks.
            const TBytes built(key.Data(), key.Data() + key.Position());
            TBytes other(letters.Data(), letters.Data() + letters.Position());
            for (uint8_t b : {0x02, 0x0F, 0x00}) other.push_back(ascending || b == 0x00 ? b : static_cast<uint8_t>(~b));
            for (const TBytes& k : {built, other}) {
              const TJetTextRangeTest::TVerdict verdict = test.KeyVerdict(k);
              ++total;
              if (verdict == TJetTextRangeTest::Undecided) continue;
              ++decided;
              EXPECT_EQ(verdict == TJetTextRangeTest::Passes, passes)
                  << Utf16ToUtf8(value) << " op " << int(op) << " " << Utf16ToUtf8(bound);
            }
          }
        }
      if (table == JetSortTable97)
        EXPECT_EQ(decided, 0u);
      else
        EXPECT_GT(decided, total * 3 / 4);
    }
}

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A text range with a literal, under the column's collation, is the
// cursor's to test (SQLite omits it): each answer is the scan's (+B), for
// a count and for the rows, and a count reads only the rows whose keys
// share a bound's letters (none in the 97 order, where SQLite tests the
// terms).
TEST(JetTextCollation, TextRangesTheCursorTestsAnswerAsAScan) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    Database db(g);
    const bool general = std::string(g) != "V1997";
    db.Exec("INSERT INTO Table1 (A, B) VALUES ('N1', NULL)");
    int added = 0;
    for (const char* text : {"A ", "a-", "-a", "\xC3\xA1", "ab", "\xEF\xBD\x81", "x\xC2\xADy", "xy", "a\xEF\xBD\x81"})
      if (std::string(g) >= "V2007" || std::string(text).find("\xEF") == std::string::npos)
        db.Exec("INSERT INTO Table1 (A, B) VALUES ('W" + std::to_string(++added) + "', " + Quoted(text) + ")");
    std::vector<std::string> bounds(std::begin(kTexts), std::end(kTexts));
    for (const char* text : {"", "a", "A", "b", "co", "Co-op", "\xC3\x84PFEL", "apple  ", "-", "zz", "\xC3\xA1", "a-"})
      bounds.emplace_back(text);
    TJetVirtualData& source = db.Source("Table1");
    for (const std::string& bound : bounds)
      for (const char* op : {">", ">=", "<", "<="}) {
        const std::string term = std::string(" ") + op + " " + Quoted(bound);
        EXPECT_EQ(Count(db, "B" + term), Count(db, "+B" + term)) << term;
        EXPECT_EQ(Sorted(db.Query("SELECT A FROM Table1 WHERE B" + term)),
                  Sorted(db.Query("SELECT A FROM Table1 WHERE +B" + term)))
            << term;
      }
    for (size_t i = 0; i < bounds.size(); i += 2)
      for (size_t j = 1; j < bounds.size(); j += 3) {
        const std::string term = " BETWEEN " + Quoted(bounds[i]) + " AND " + Quoted(bounds[j]);
        EXPECT_EQ(Count(db, "B" + term), Count(db, "+B" + term)) << term;
        EXPECT_EQ(Sorted(db.Query("SELECT A, B FROM Table1 WHERE B" + term + " AND A <> 'K05'")),
                  Sorted(db.Query("SELECT A, B FROM Table1 WHERE +B" + term + " AND A <> 'K05'")))
            << term;
      }
    // Keys that differ from a bound's letters, go on past them or hold
    // nothing after them decide without the row; only the rows of the two
    // texts with a mark after the letters of a bound (Apfel with an umlaut) are read.
    const std::string apple = Count(db, "+B BETWEEN 'apple' AND 'berlin'");
    const std::string apfel = Count(db, "+B BETWEEN '\xC3\xA4pfel' AND 'berlin'");
    int64_t before = source.RowsTested;
    EXPECT_EQ(Count(db, "B BETWEEN 'apple' AND 'berlin'"), apple);
    EXPECT_EQ(source.RowsTested - before, 0);
    EXPECT_EQ(Count(db, "B BETWEEN '\xC3\xA4pfel' AND 'berlin'"), apfel);
    EXPECT_EQ(source.RowsTested - before, general ? 2 : 0);
    // A term SQLite must test on every row (BINARY), beside one the cursor
    // tests.
    EXPECT_EQ(Count(db, "B > 'a' AND B < 'z' COLLATE BINARY"), Count(db, "+B > 'a' AND +B < 'z' COLLATE BINARY"));
  }
}

// Each text collation orders and matches texts in SQL as their keys do
// (JetCompareTexts), whether they are of plain ASCII bytes, which it
// compares without keys, or not: names that differ in case, digits, blanks
// within and at the end, and the same with a hyphen, an apostrophe, an
// accented or wide letter or a control among them. ORDER BY (ties in
// insertion order), a self-join on = and IN take the collation's answer.
TEST(JetTextCollation, TextCollationsOrderAsTheKeys) {
  std::mt19937 random(114);
  const std::vector<std::string> parts = {"Customer", "customer", "CUSTOMER", " ", "  ", "1", "12", "2", "0", "a",
                                          "A", "b", "Z", "-", "'", "\xC3\xA9", "\xC3\x89", "\xEF\xBD\x81", "\t", "_"};
  std::vector<std::string> texts = {"", " ", "Customer 1", "customer 1 ", "Customer 12", "Customer 2"};
  while (texts.size() < 400) {
    std::string text;
    for (size_t n = random() % 5; n > 0; --n) text += parts[random() % (random() % 3 == 0 ? parts.size() : 13)];
    texts.push_back(text);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::string& text : texts)
    ASSERT_EQ(sqlite3_exec(db, ("INSERT INTO t VALUES (" + Quoted(text) + ")").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
  const auto query = [&](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<int64_t> values;
    while (sqlite3_step(stmt) == SQLITE_ROW) values.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return values;
  };
  for (const int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    ASSERT_EQ(RegisterJetTextCollation(db, table), SQLITE_OK);
    const std::string name = JetTextCollationName(table);
    SCOPED_TRACE(name);
    std::vector<std::u16string> wide;
    for (const std::string& text : texts) wide.push_back(Utf8ToUtf16(text));
    std::vector<int64_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i + 1);
    std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) {
      return JetCompareTexts(table, wide[static_cast<size_t>(x - 1)], wide[static_cast<size_t>(y - 1)]) < 0;
    });
    EXPECT_EQ(query("SELECT rowid FROM t ORDER BY x COLLATE " + name + ", rowid"), order);
    int64_t pairs = 0;
    for (const std::u16string& x : wide)
      for (const std::u16string& y : wide) pairs += JetCompareTexts(table, x, y) == 0;
    EXPECT_EQ(query("SELECT count(*) FROM t a JOIN t b ON a.x = b.x COLLATE " + name), std::vector<int64_t>{pairs});
    int64_t in = 0;
    for (const std::u16string& x : wide)
      in += JetCompareTexts(table, x, u"customer 1") == 0 || JetCompareTexts(table, x, u"CUSTOMER12") == 0 ||
            JetCompareTexts(table, x, u"a-") == 0;
    EXPECT_EQ(query("SELECT count(*) FROM t WHERE x COLLATE " + name + " IN ('customer 1', 'CUSTOMER12', 'a-')"),
              std::vector<int64_t>{in});
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace ostrix
