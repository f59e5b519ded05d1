// Tables larger than the page cache: a scan reads the table's pages in runs
// without copying them into the cache, and a walk of an index that reads
// every row takes the rows of its next entries in page order. Both answer
// exactly what the reads of a table that fits the cache answer (every row,
// in the same order), and what a scan answers; a write or a commit between
// two rows of an open walk or scan is seen by the rows read after it. In a
// file opened read-only, a scan that reads no row after a complete scan
// counted the rows answers as a scan that locates every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetDataPage.h"
#include "jet/JetIndexPage.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualData.h"
#include "sqlengine/VirtualDataTestSupport.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::FixturePath;
using testing::TempCopy;
using Rows = std::vector<std::string>;

constexpr const char* kOrders = "large/orders50k_v2010.accdb";
// Page images for some thirty pages: the Orders table (about 2,400 pages)
// exceeds it many times.
constexpr int64_t kSmallBudget = 256 * 1024;

// The Orders table over SQLite, its file opened with a page cache budget.
class OrdersSQL {
public:
  OrdersSQL(const std::string& path, int64_t budget, bool readOnly) {
    jet.SetPageCacheBudget(budget);
    jet.Open(path, readOnly, false);
    for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97})
      EXPECT_EQ(RegisterJetTextCollation(sql.api.Handle, table), SQLITE_OK);
    EXPECT_EQ(RegisterJetDateCollation(sql.api.Handle), SQLITE_OK);
    data = sql.Register("Orders", CreateObject<TJetVirtualData>(&jet, "Orders"), std::string(), TJetVirtualTable::Class);
    EXPECT_EQ(sql.error, "");
  }

  TJetDatabase jet;  // closed after the SQLite database below
  vtabtest::TestDatabase sql;
  TJetVirtualData* data = nullptr;
};

const char* const kQueries[] = {
    // Walks of ByCustomer that read every row, both ways, and a DISTINCT
    // walk of one entry a key.
    "SELECT rowid, * FROM Orders ORDER BY Customer",
    "SELECT rowid, OrderID, Customer, Notes FROM Orders ORDER BY Customer DESC",
    "SELECT Customer, count(*), sum(Quantity) FROM Orders GROUP BY Customer",
    "SELECT DISTINCT Customer FROM Orders",
    // Walks narrowed by a term, and one that stops early.
    "SELECT rowid, Customer, Amount FROM Orders WHERE Customer = 'Customer 42' ORDER BY Customer",
    "SELECT rowid, OrderDate, Price FROM Orders WHERE OrderDate >= '2010-01-01' ORDER BY OrderDate",
    "SELECT rowid, Customer FROM Orders ORDER BY Customer LIMIT 150",
    // Walks that read plain columns only (their read-ahead keeps those
    // columns of each row), one of them testing a LIKE itself.
    "SELECT rowid, Customer, Region, Quantity, Price, Amount, OrderDate, Shipped FROM Orders ORDER BY Customer DESC",
    "SELECT rowid, Amount, Customer FROM Orders WHERE Customer LIKE 'customer 1%' ORDER BY Customer",
    "SELECT Customer, count(*), sum(Shipped), min(OrderDate), max(Region) FROM Orders GROUP BY Customer",
    "SELECT rowid, * FROM Orders ORDER BY OrderID DESC",
    // Scans of the pages.
    "SELECT rowid, * FROM Orders",
    "SELECT count(*) FROM Orders",
    "SELECT count(*), sum(length(Notes)) FROM Orders WHERE Quantity < 10",
    // A join on the key: the outer walk's rows lie in page order, and the
    // inner side reads each of them again.
    "SELECT a.rowid, a.OrderID, b.Customer, b.Quantity FROM Orders a JOIN Orders b ON b.OrderID = a.OrderID "
    "WHERE a.OrderID <= 6000",
};

// Every query answers on the table that exceeds the cache exactly what it
// answers on the one that fits (the rows and their order), and its rows are
// those of the same query over "+Customer", "+OrderDate", "+OrderID" (which
// no index serves: SQLite scans and sorts).
TEST(JetVirtualReadAhead, AnswersEqualReadsThatFitTheCacheAndAScan) {
  OrdersSQL fits(FixturePath(kOrders), TJetPageCache::DefaultBudget, true);
  OrdersSQL exceeds(FixturePath(kOrders), kSmallBudget, true);
  // No page kept at all: every row is read where its run's read put it.
  OrdersSQL none(FixturePath(kOrders), 0, true);
  // The table exceeds the cache, a batch's pages do not: batches of rows in
  // page order, and of rows whose pages the cache holds (asked again), are
  // left to the walk.
  OrdersSQL keepsBatches(FixturePath(kOrders), 4 * 1024 * 1024, true);
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    const Rows expected = fits.sql.Query(query);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.front().rfind("error", 0), std::string::npos) << expected.front();
    EXPECT_EQ(exceeds.sql.Query(query), expected);
    EXPECT_EQ(none.sql.Query(query), expected);
    EXPECT_EQ(keepsBatches.sql.Query(query), expected);
    EXPECT_EQ(keepsBatches.sql.Query(query), expected);
    // Asked again, from the pages the first answer left in the cache.
    EXPECT_EQ(fits.sql.Query(query), expected);
    std::string scanned = query;
    for (const char* column : {"Customer", "OrderDate", "OrderID"}) {
      const std::string order = std::string("ORDER BY ") + column;
      const size_t at = scanned.find(order);
      if (at != std::string::npos) scanned.replace(at, order.size(), "ORDER BY +" + std::string(column));
    }
    const size_t group = scanned.find("GROUP BY Customer");
    if (group != std::string::npos) scanned.replace(group, 17, "GROUP BY +Customer");
    if (scanned.find("LIMIT") != std::string::npos || scanned.find("DISTINCT") != std::string::npos) continue;
    Rows sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(exceeds.sql.SortedQuery(scanned), sortedExpected) << scanned;
  }
  // The walks went through the index: what they read was read ahead.
  exceeds.data->RowsRead = 0;
  exceeds.sql.Query("SELECT rowid, * FROM Orders ORDER BY Customer");
  EXPECT_EQ(exceeds.data->RowsRead, 50000);
  EXPECT_NE(exceeds.data->LastSearchIndex, nullptr);
}

// Walks whose read-ahead keeps only the statement's columns answer what the
// forced scan answers over rows holding NULL and both Yes/No values in
// those columns: after the change was committed, and while it is still in
// the open transaction (the pages read from the journal). In both file
// formats of the fixture.
class KeptColumns : public ::testing::TestWithParam<const char*> {};

TEST_P(KeptColumns, AnswerAsAScan) {
  TempCopy copy(GetParam());
  OrdersSQL db(copy.Path(), kSmallBudget, false);
  const auto exec = [&](const std::string& sql) {
    ASSERT_EQ(db.sql.Exec(sql), SQLITE_OK) << sql << ": " << db.sql.error;
  };
  const char* const queries[] = {
      "SELECT rowid, Customer, Region, Quantity, Amount, OrderDate, Shipped FROM Orders ORDER BY Customer",
      "SELECT Region, OrderID, Customer FROM Orders ORDER BY Customer DESC",
      "SELECT Customer, count(*), count(Region), sum(Quantity), sum(Shipped) FROM Orders GROUP BY Customer",
      "SELECT rowid, Quantity FROM Orders WHERE Customer LIKE 'customer 2%' ORDER BY Customer",
  };
  const auto compare = [&](const char* change) {
    for (const char* query : queries) {
      SCOPED_TRACE(std::string(query) + ", " + change);
      std::string scanned = query;
      for (const char* by : {"ORDER BY Customer", "GROUP BY Customer", "WHERE Customer"}) {
        const size_t at = scanned.find(by);
        if (at != std::string::npos) scanned.insert(at + std::string(by).size() - 8, "+");
      }
      Rows walked = db.sql.Query(query);
      ASSERT_GT(walked.size(), 100u);
      ASSERT_EQ(walked.front().rfind("error", 0), std::string::npos) << walked.front();
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(db.sql.SortedQuery(scanned), walked) << scanned;
    }
  };
  exec("BEGIN");
  exec("UPDATE Orders SET Region = NULL, Amount = NULL WHERE OrderID % 7 = 0");
  exec("UPDATE Orders SET Quantity = NULL, OrderDate = NULL, Shipped = NOT Shipped WHERE OrderID % 5 = 1");
  exec("COMMIT");
  compare("committed");
  exec("BEGIN");
  exec("UPDATE Orders SET Region = 'Inside', Shipped = NOT Shipped WHERE OrderID % 3 = 0");
  exec("DELETE FROM Orders WHERE OrderID % 11 = 0");
  compare("inside the transaction");
  exec("ROLLBACK");
}

INSTANTIATE_TEST_SUITE_P(JetVirtualReadAhead, KeptColumns,
                         ::testing::Values(kOrders, "large/orders50k_v2000.mdb"));

// Steps an open statement Count rows on; the rows as Query gives them.
Rows Step(vtabtest::TestDatabase& db, sqlite3_stmt* stmt, int count) {
  Rows rows;
  for (int i = 0; i < count && db.api.sqlite3_step(stmt) == SQLITE_ROW; ++i) rows.push_back(db.RowText(stmt));
  return rows;
}

// A walk or a scan that has read ahead sees a row changed after that, in a
// page it read ahead: by a write inside the transaction (the journal holds
// the page) and after the transaction's commit (the file does); and so does
// one over a table that fits the cache, whose rows are read in place in the
// cached pages.
TEST(JetVirtualReadAhead, RowsChangedWhileAWalkIsOpenAreReadAsChanged) {
  for (const char* query : {"SELECT rowid, Customer, Quantity FROM Orders ORDER BY Customer",
                            "SELECT rowid, Customer, Quantity FROM Orders"}) {
    for (const auto& [commit, budget] : {std::pair{false, kSmallBudget}, std::pair{true, kSmallBudget},
                                         std::pair{false, TJetPageCache::DefaultBudget},
                                         std::pair{true, TJetPageCache::DefaultBudget}}) {
      SCOPED_TRACE(std::string(query) + (commit ? ", committed" : ", inside the transaction") + ", budget " +
                   std::to_string(budget));
      TempCopy copy(kOrders);
      OrdersSQL db(copy.Path(), budget, false);
      TJetTable& table = *db.jet.GetTable("Orders");
      // What the statement answers before any change.
      const Rows before = db.sql.Query(query);
      ASSERT_EQ(before.size(), 50000u);
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(db.sql.api.sqlite3_prepare_v2(db.sql.api.Handle, query, -1, &stmt, nullptr), SQLITE_OK);
      Rows seen = Step(db.sql, stmt, 3000);
      ASSERT_EQ(seen, Rows(before.begin(), before.begin() + 3000));
      // The next hundred rows of the statement get Quantity 999 (their pages
      // were read ahead by now), and so does a row far ahead.
      std::vector<size_t> changed;
      for (size_t i = 3000; i < 3100; ++i) changed.push_back(i);
      changed.push_back(40000);
      db.jet.StartTransaction(true);
      for (size_t i : changed) {
        const int64_t rowid = std::stoll(before[i].substr(2, before[i].find('|') - 2));
        TJetColumnSet values;
        for (int32_t c = 0; c < table.Columns->GetCount(); ++c) {
          const std::string& name = table.Columns->GetItem(c)->Name;
          values.AddValue(name, name == "Quantity" ? TJetValue(jdtInteger, Variant(int16_t{999}))
                                                   : TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))));
        }
        table.UpdateRow(TJetVirtualData::Int64ToRowId(rowid), values);
      }
      if (commit) db.jet.Commit();
      const Rows rest = Step(db.sql, stmt, 100000);
      EXPECT_EQ(db.sql.api.sqlite3_finalize(stmt), SQLITE_OK);
      seen.insert(seen.end(), rest.begin(), rest.end());
      Rows expected = before;
      for (size_t i : changed) expected[i] = expected[i].substr(0, expected[i].rfind('|')) + "|i:999";
      EXPECT_EQ(seen, expected);
      if (!commit) db.jet.Rollback();
    }
  }
}

// Once the rows are counted (by a complete scan, or by the entries of an
// index that agree with the table's own count), scans that read no column
// count them without locating them, and find the row they reached when a
// column or the row id is asked for: every answer equals that of a scan
// that reads a column of every row, on a connection that has counted and on
// one that has not. In a file open for writing the count holds only until a
// page is written, committed or rolled back.
TEST(JetVirtualReadAhead, CountedScansAnswerAsScansThatLocateEveryRow) {
  // (a statement, the same through a scan that reads Customer)
  const std::pair<const char*, const char*> queries[] = {
      {"SELECT count(*) FROM Orders", "SELECT count(Customer IS NULL) FROM Orders"},
      {"SELECT count(*), max(rowid), min(rowid), sum(rowid) FROM Orders",
       "SELECT count(Customer IS NULL), max(rowid), min(rowid), sum(rowid) FROM Orders"},
      {"SELECT rowid FROM Orders", "SELECT rowid FROM Orders WHERE Customer IS NULL OR Customer IS NOT NULL"},
      {"SELECT rowid FROM Orders LIMIT 3 OFFSET 40000",
       "SELECT rowid FROM Orders WHERE Customer IS NULL OR Customer IS NOT NULL LIMIT 3 OFFSET 40000"},
      {"SELECT rowid, Customer FROM Orders LIMIT 5 OFFSET 49998",
       "SELECT rowid, Customer FROM Orders WHERE Customer IS NULL OR Customer IS NOT NULL LIMIT 5 OFFSET 49998"},
      {"SELECT count(*) FROM Orders WHERE Quantity < 10",
       "SELECT count(Customer IS NULL) FROM Orders WHERE Quantity < 10"},
      {"SELECT count(*) FROM (SELECT 1 FROM Orders LIMIT 70000)",
       "SELECT count(*) FROM (SELECT Customer FROM Orders LIMIT 70000)"},
      {"SELECT EXISTS (SELECT 1 FROM Orders)", "SELECT EXISTS (SELECT Customer FROM Orders)"},
  };
  for (int64_t budget : {TJetPageCache::DefaultBudget, kSmallBudget}) {
    SCOPED_TRACE(budget);
    OrdersSQL counted(FixturePath(kOrders), budget, true);
    EXPECT_EQ(counted.sql.Query("SELECT count(*) FROM Orders"), Rows{"i:50000"});
    EXPECT_EQ(counted.data->KeptRowCount(), 50000);
    for (const auto& [query, scan] : queries) {
      SCOPED_TRACE(query);
      OrdersSQL fresh(FixturePath(kOrders), budget, true);
      const Rows expected = fresh.sql.Query(scan);
      EXPECT_EQ(fresh.sql.Query(query), expected);
      EXPECT_EQ(counted.sql.Query(query), expected);
    }
  }
  TempCopy copy(kOrders);
  OrdersSQL writable(copy.Path(), TJetPageCache::DefaultBudget, false);
  const auto count = [&] { return writable.sql.Query("SELECT count(*) FROM Orders"); };
  const auto exec = [&](const char* sql) { ASSERT_EQ(writable.sql.Exec(sql), SQLITE_OK) << sql << ": " << writable.sql.error; };
  EXPECT_EQ(count(), Rows{"i:50000"});
  EXPECT_EQ(writable.data->KeptRowCount(), 50000);
  EXPECT_EQ(count(), Rows{"i:50000"});
  exec("INSERT INTO Orders (Customer) VALUES ('one more')");
  EXPECT_EQ(writable.data->KeptRowCount(), -1);
  EXPECT_EQ(count(), Rows{"i:50001"});
  // A count taken inside a transaction is not taken for the rows after it
  // ends, whichever way it ends.
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    const Rows before = count();
    exec("BEGIN");
    exec("DELETE FROM Orders WHERE rowid IN (SELECT rowid FROM Orders LIMIT 3)");
    exec("INSERT INTO Orders (Customer) VALUES ('in the transaction')");
    const Rows inside = count();
    EXPECT_EQ(writable.data->KeptRowCount(), std::stoll(inside[0].substr(2)));
    EXPECT_EQ(count(), inside);
    exec("SAVEPOINT s");
    exec("INSERT INTO Orders (Customer) VALUES ('in the savepoint')");
    EXPECT_EQ(count(), Rows{"i:" + std::to_string(std::stoll(inside[0].substr(2)) + 1)});
    exec("ROLLBACK TO s");
    EXPECT_EQ(count(), inside);
    exec(end);
    EXPECT_EQ(count(), std::string(end) == "COMMIT" ? inside : before);
    EXPECT_EQ(count(), writable.sql.Query("SELECT count(*) FROM (SELECT Customer FROM Orders)"));
  }
}

// A counted scan that another statement's write meets on its way locates
// its rows from there on: it returns no row deleted ahead of it, and ends
// without an error when the rows it had reached are gone.
TEST(JetVirtualReadAhead, CountedScanMeetsAWrite) {
  struct Case {
    const char* remove;
    size_t total;
  };
  for (const Case& c : {Case{"LIMIT 500 OFFSET 20000", 49500}, Case{"LIMIT 500", 49500},
                        Case{"LIMIT 49800", 1000}}) {
    SCOPED_TRACE(c.remove);
    TempCopy copy(kOrders);
    OrdersSQL db(copy.Path(), TJetPageCache::DefaultBudget, false);
    EXPECT_EQ(db.sql.Query("SELECT count(*) FROM Orders"), Rows{"i:50000"});
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(db.sql.api.sqlite3_prepare_v2(db.sql.api.Handle, "SELECT 1 FROM Orders", -1, &stmt, nullptr), SQLITE_OK);
    size_t seen = Step(db.sql, stmt, 1000).size();
    const std::string remove = std::string("DELETE FROM Orders WHERE rowid IN (SELECT rowid FROM Orders ") + c.remove + ")";
    ASSERT_EQ(db.sql.Exec(remove.c_str()), SQLITE_OK) << db.sql.error;
    int rc;
    while ((rc = db.sql.api.sqlite3_step(stmt)) == SQLITE_ROW) ++seen;
    EXPECT_EQ(rc, SQLITE_DONE) << db.sql.api.sqlite3_errmsg(db.sql.api.Handle);
    EXPECT_EQ(db.sql.api.sqlite3_finalize(stmt), SQLITE_OK);
    EXPECT_EQ(seen, c.total);
  }
}

// The text of the last column of a row as Query gives it ("...|t:text").
std::string LastText(const std::string& row) {
  const size_t bar = row.rfind('|');
  return row.substr(bar == std::string::npos ? 2 : bar + 3);
}

// The rows of After that come after Last (a row of After) in its order.
Rows RowsAfter(const Rows& after, const std::string& last) {
  const auto at = std::find(after.begin(), after.end(), last);
  EXPECT_NE(at, after.end()) << last;
  return at == after.end() ? Rows() : Rows(at + 1, after.end());
}

// A walk of an index held open while the index changes under it goes on
// after the entry it returned last, each entry once: rows added beside that
// entry (splitting its leaf page; the entries changed in memory inside a
// transaction, or written by a commit) come when they lie ahead of it, and a
// savepoint undone under the walk leaves it where it was. The key of the
// entry it stands on is tested after the change as it was read (the BETWEEN
// walks test their bounds on the keys). With the default page cache, with
// none and with one the table exceeds.
TEST(JetVirtualReadAhead, WalkGoesOnAfterItsEntryWhenTheIndexChangesUnderIt) {
  const char* const queries[] = {
      "SELECT rowid, Customer FROM Orders ORDER BY Customer",
      "SELECT rowid, Customer FROM Orders ORDER BY Customer DESC",
      "SELECT rowid, Customer FROM Orders WHERE Customer BETWEEN 'Customer 1234' AND 'Customer 2240' "
      "ORDER BY Customer",
      "SELECT rowid, Customer FROM Orders WHERE Customer >= 'Customer 1234' AND Customer < 'Customer 3' "
      "ORDER BY Customer DESC",
      "SELECT DISTINCT Customer FROM Orders",
  };
  enum Change { Split, SplitCommitted, SavepointUndone };
  for (const char* query : queries) {
    for (const int64_t budget : {TJetPageCache::DefaultBudget, int64_t{0}, kSmallBudget}) {
      for (const Change change : {Split, SplitCommitted, SavepointUndone}) {
        SCOPED_TRACE(std::string(query) + ", budget " + std::to_string(budget) + ", change " +
                     std::to_string(static_cast<int>(change)));
        TempCopy copy(kOrders);
        OrdersSQL db(copy.Path(), budget, false);
        const auto exec = [&](const std::string& sql) {
          ASSERT_EQ(db.sql.Exec(sql), SQLITE_OK) << sql << ": " << db.sql.error;
        };
        const Rows before = db.sql.Query(query);
        ASSERT_GT(before.size(), 500u);
        ASSERT_EQ(before.front().rfind("error", 0), std::string::npos) << before.front();
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(db.sql.api.sqlite3_prepare_v2(db.sql.api.Handle, query, -1, &stmt, nullptr), SQLITE_OK);
        Rows seen = Step(db.sql, stmt, 300);
        ASSERT_EQ(seen, Rows(before.begin(), before.begin() + 300));
        // 400 rows keyed as the walk's place (or, for the savepoint, a key
        // ahead of it): they fill the leaf page the walk stands on and
        // split it, again and again.
        const std::string customer = LastText(change == SavepointUndone ? before[400] : seen.back());
        const std::string add = "INSERT INTO Orders (Customer, Notes) SELECT '" + customer +
                                "', 'added ' || value FROM (WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL "
                                "SELECT value + 1 FROM n WHERE value < 400) SELECT value FROM n)";
        exec("BEGIN");
        if (change == SavepointUndone) {
          exec("SAVEPOINT s");
          exec(add);
          // The rows added lie ahead of the walk's next steps.
          const Rows next = Step(db.sql, stmt, 20);
          EXPECT_EQ(next, Rows(before.begin() + 300, before.begin() + 320));
          seen.insert(seen.end(), next.begin(), next.end());
          exec("ROLLBACK TO s");
          exec("RELEASE s");
        } else {
          exec(add);
          if (change == SplitCommitted) exec("COMMIT");
        }
        const Rows rest = Step(db.sql, stmt, 1000000);
        EXPECT_EQ(db.sql.api.sqlite3_finalize(stmt), SQLITE_OK);
        // The statement asked afresh after the change.
        const Rows after = db.sql.Query(query);
        const bool distinct = seen.back().find('|') == std::string::npos;
        const size_t added = change == SavepointUndone || distinct ? 0 : 400;
        EXPECT_EQ(after.size(), before.size() + added);
        if (change == SavepointUndone) {
          EXPECT_EQ(after, before);
        }
        EXPECT_EQ(rest, RowsAfter(after, seen.back()));
        if (change != SplitCommitted) exec("ROLLBACK");
        // The walk's own answer equals the forced scan's, sorted.
        std::string scanned = query;
        const size_t order = scanned.find("ORDER BY Customer");
        if (order != std::string::npos) scanned.replace(order, 17, "ORDER BY +Customer");
        for (const char* term : {"WHERE Customer", "AND Customer"}) {
          const size_t at = scanned.find(term);
          if (at != std::string::npos) scanned.insert(at + std::string(term).size() - 8, "+");
        }
        Rows sortedAfter = db.sql.Query(query);
        std::sort(sortedAfter.begin(), sortedAfter.end());
        EXPECT_EQ(db.sql.SortedQuery(scanned), sortedAfter) << scanned;
      }
    }
  }
}

// Loading a leaf of an index checks the rows of its first and last entries
// against their keys. A walk that reads the rows of its entries keeps the
// pages of those rows in the page cache while it has room (the walk would
// read them again soon); a walk of the keys alone leaves them out, however
// much room the cache has: the first DISTINCT of a connection would
// otherwise fill the cache with the pages of rows nobody reads.
TEST(JetVirtualReadAhead, ALeafCheckKeepsThePagesOfRowsTheWalkReads) {
  struct TCase {
    const char* Query;  // %d: the count of the first leaf's entries
    const char* Column;  // of the index walked
    bool ReadsRows;
  };
  const TCase cases[] = {
      // The keys answer the DISTINCT, and the count of a range: no row is
      // read.
      {"SELECT count(*) FROM (SELECT DISTINCT OrderDate FROM Orders)", "OrderDate", false},
      {"SELECT count(*) FROM Orders WHERE OrderID BETWEEN 100 AND 45000", "OrderID", false},
      // The rows of the walk's entries are read, up to a few on the second
      // leaf.
      {"SELECT Customer, Quantity FROM Orders ORDER BY Customer LIMIT %d + 3", "Customer", true},
  };
  const auto indexOf = [](TJetTable& table, const std::string& column) -> TJetIndexData& {
    for (const auto& index : table.Indexes)
      if (index->IndexData->Columns.size() == 1 && index->IndexData->Columns[0].Column->Name == column)
        return *index->IndexData;
    throw std::runtime_error("no index of " + column);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    OrdersSQL db(FixturePath(kOrders), TJetPageCache::DefaultBudget, true);
    std::string query = c.Query;
    const size_t count = query.find("%d");
    if (count != std::string::npos) {
      OrdersSQL other(FixturePath(kOrders), TJetPageCache::DefaultBudget, true);
      const int32_t first = indexOf(*other.data->Table, c.Column).FindPosition(JetFirstEntry).Page->Count();
      query.replace(count, 2, std::to_string(first));
    }
    const Rows rows = db.sql.Query(query);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.front().rfind("error", 0), std::string::npos) << rows.front();
    TJetTable& table = *db.data->Table;
    TJetIndexData& data = indexOf(table, c.Column);
    ASSERT_NE(db.data->LastSearchIndex, nullptr);
    EXPECT_EQ(db.data->LastSearchIndex->IndexData, &data);
    const TJetPageCache& cache = table.Channel().PageCache();
    if (c.ReadsRows) {
      // The walk read the second leaf's first rows; its last row's page was
      // kept by the check.
      const std::shared_ptr<TJetDataPage> first = data.FindPosition(JetFirstEntry).Page;
      const std::shared_ptr<TJetDataPage> second = data.NextLeafWithEntries(*first);
      ASSERT_NE(second, nullptr);
      ASSERT_GT(second->Count(), 3);
      EXPECT_TRUE(cache.HoldsImage(second->Entries[second->Count() - 1].RowId.Page));
      continue;
    }
    // The pages of the rows of the first and last entries of every leaf (a
    // leaf the statement did not read is read here, by no walk of rows).
    int32_t leaves = 0;
    int32_t held = 0;
    for (std::shared_ptr<TJetDataPage> leaf = data.FindPosition(JetFirstEntry).Page; leaf != nullptr;
         leaf = data.NextLeafWithEntries(*leaf)) {
      ++leaves;
      for (const int32_t position : {0, leaf->Count() - 1})
        if (cache.HoldsImage(leaf->Entries[position].RowId.Page)) ++held;
    }
    ASSERT_GT(leaves, 100);
    // At most the row a walk's descent goes on from stays.
    EXPECT_LE(held, 1) << "of " << leaves << " leaves";
  }
}

// The inner side of a join, searched once for each outer row, starts each
// search from the leaf page the search before ended on while the index is
// unchanged: rows deleted ahead of the join's place between two of its steps
// (inside the transaction, committed, or in a savepoint undone) are missed
// by the searches after the change, and rows restored are found again. With
// the default page cache, with none and with one the table exceeds.
TEST(JetVirtualReadAhead, JoinSearchesSeeTheIndexChangedBetweenThem) {
  const char* const query =
      "SELECT o.OrderID, l.OrderID, l.Customer FROM Orders o JOIN Orders l ON l.OrderID = o.OrderID + 1 "
      "WHERE o.OrderID BETWEEN 1000 AND 6000";
  enum Change { Deleted, DeletedCommitted, SavepointUndone };
  for (const int64_t budget : {TJetPageCache::DefaultBudget, int64_t{0}, kSmallBudget}) {
    for (const Change change : {Deleted, DeletedCommitted, SavepointUndone}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", change " + std::to_string(static_cast<int>(change)));
      TempCopy copy(kOrders);
      OrdersSQL db(copy.Path(), budget, false);
      const auto exec = [&](const std::string& sql) {
        ASSERT_EQ(db.sql.Exec(sql), SQLITE_OK) << sql << ": " << db.sql.error;
      };
      const Rows before = db.sql.Query(query);
      ASSERT_GT(before.size(), 4000u);
      ASSERT_EQ(before.front().rfind("error", 0), std::string::npos) << before.front();
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(db.sql.api.sqlite3_prepare_v2(db.sql.api.Handle, query, -1, &stmt, nullptr), SQLITE_OK);
      Rows seen = Step(db.sql, stmt, 300);
      ASSERT_EQ(seen, Rows(before.begin(), before.begin() + 300));
      // Every second row of the next ones goes, on either side of the join.
      const std::string at = seen.back().substr(2, seen.back().find('|') - 2);
      const std::string remove = "DELETE FROM Orders WHERE OrderID BETWEEN " + at + " + 5 AND " + at +
                                 " + 400 AND OrderID % 2 = 0";
      exec("BEGIN");
      if (change == SavepointUndone) {
        exec("SAVEPOINT s");
        exec(remove);
        const Rows removed = db.sql.Query(query);
        ASSERT_LT(removed.size(), before.size());
        const Rows ahead = RowsAfter(removed, seen.back());
        ASSERT_GT(ahead.size(), 50u);
        const Rows next = Step(db.sql, stmt, 50);
        EXPECT_EQ(next, Rows(ahead.begin(), ahead.begin() + 50));
        seen.insert(seen.end(), next.begin(), next.end());
        exec("ROLLBACK TO s");
        exec("RELEASE s");
      } else {
        exec(remove);
        if (change == DeletedCommitted) exec("COMMIT");
      }
      const Rows rest = Step(db.sql, stmt, 1000000);
      EXPECT_EQ(db.sql.api.sqlite3_finalize(stmt), SQLITE_OK);
      const Rows after = db.sql.Query(query);
      if (change == SavepointUndone) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_LT(after.size(), before.size());
      }
      EXPECT_EQ(rest, RowsAfter(after, seen.back()));
      if (change != DeletedCommitted) exec("ROLLBACK");
    }
  }
}

}  // namespace
}  // namespace ostrix
