// Index pages and table counters held in memory until commit: the file a
// commit writes is byte for byte the one of writing them after every row,
// a failing row or statement takes back exactly its own index changes and
// counters (savepoints nested or not), and reads inside the transaction see
// the held changes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetTable.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::CheckAllIndexes;
using jettest::ErrorOf;
using jettest::Insert;
using jettest::Values;
using testing::MdbCount;
using testing::ReadFileBytes;
using testing::TempCopy;

TJetValue Long(int32_t v) { return TJetValue(jdtLongInteger, Variant(v)); }
TJetValue Text(const std::string& v) { return TJetValue(jdtShortText, Variant(v)); }

uint64_t Fnv1a(const std::vector<unsigned char>& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// One transaction of inserts that split pages, updates that change keys and
// move rows, and deletes that empty leaves, on a copy of bigIndexTest (two
// text indexes) and of indexTest's Table3 (a unique key). The hashes are of
// the files the engine wrote when it wrote every changed index page and the
// table definition after each row; holding them until commit, whatever the
// page cache's budget (0 makes every changed page leave at the end of its
// row, a small one writes them every few rows while unchanged pages come and
// go), must give the same bytes.
TEST(JetDeferredWrite, CommitWritesTheSameBytesAsWritingAfterEveryRow) {
  struct TCase {
    std::string fixture;
    std::string table;
    uint64_t hash;
  };
  const std::vector<TCase> cases = {
      {"V2000/bigIndexTestV2000.mdb", "Table1", 0x10473dde91a4685full},
      {"V2010/bigIndexTestV2010.accdb", "Table1", 0x823202ec577eb690ull},
      {"V2000/indexTestV2000.mdb", "Table3", 0xfe1ef36820312198ull},
  };
  for (const TCase& c : cases) {
    for (int64_t budget : {TJetPageCache::DefaultBudget, int64_t{0}, int64_t{96 * 1024}}) {
      SCOPED_TRACE(c.fixture + " budget " + std::to_string(budget));
      TempCopy copy(c.fixture);
      {
        auto db = std::make_unique<TJetDatabase>();
        db->SetPageCacheBudget(budget);
        db->Open(copy.Path(), false, true);
        TJetTable& t = *db->GetTable(c.table);
        std::mt19937 random(37);
        auto randomText = [&](int base, int spread) {
          std::string s;
          const int length = base + static_cast<int>(random() % static_cast<unsigned>(spread));
          for (int i = 0; i < length; ++i) s += static_cast<char>('a' + random() % 26);
          return s;
        };
        const bool keyed = c.table == "Table3";
        db->StartTransaction(true);
        std::vector<TJetRowId> ids;
        for (int32_t i = 0; i < 1500; ++i) {
          if (!keyed) {
            ids.push_back(Insert(t, {{"col1", Text(randomText(30, 120))}, {"col2", Text(randomText(10, 120))}}));
            continue;
          }
          const int32_t key = 1000 + i * 613 % 1500 * 7;
          ids.push_back(Insert(t, {{"id", Long(key)}, {"data", Text(randomText(4, 20))}}));
          // A duplicate key fails: that row is undone, the others stay. An
          // update to it fails after it took the row's old entries out.
          if (i % 97 == 50) {
            EXPECT_NE(ErrorOf([&] { Insert(t, {{"id", Long(key)}, {"data", Text("twice")}}); }), "");
            auto v = Values(t, {{"id", Long(key)}, {"data", Text("moved")}});
            EXPECT_NE(ErrorOf([&] { t.UpdateRow(ids.front(), *v); }), "");
          }
        }
        for (int32_t i = 0; i < 300; ++i) {
          auto v = keyed ? Values(t, {{"id", Long(2000000 + i)}, {"data", Text(randomText(30, 20))}})
                         : Values(t, {{"col1", Text(randomText(60, 120))}, {"col2", Text(randomText(60, 120))}});
          t.UpdateRow(ids[static_cast<size_t>(i) * 5], *v);
        }
        for (int32_t i = 0; i < 600; ++i) t.DeleteRow(ids[static_cast<size_t>(i) * 2 + 1]);
        db->Commit();
        CheckAllIndexes(t, c.fixture);
      }
      EXPECT_EQ(Fnv1a(ReadFileBytes(copy.Path())), c.hash) << std::hex << Fnv1a(ReadFileBytes(copy.Path()));
    }
  }
}

// The OrderIDs of the table, by a scan and through the primary key: both
// must give Expected, and the row count and the auto-number counter must
// follow. Trees: the whole-tree check of every index (which the fixture's
// own root pages, written otherwise than this engine writes them, fail
// until the engine has written them).
void ExpectOrders(TJetTable& t, const std::set<int32_t>& expected, int32_t autoNumber, const std::string& where,
                  bool trees = true) {
  SCOPED_TRACE(where);
  std::set<int32_t> scanned;
  auto scan = TJetCursor::CreateScan(&t);
  TJetColumn* key = t.GetColumnByName("OrderID");
  while (scan->MoveToNextRow()) scanned.insert(scan->GetCurrentColumnValue(key)->AsInteger());
  EXPECT_EQ(scanned.size(), static_cast<size_t>(t.RowCount));
  TJetIndex* primary = t.FindIndexByColumns({"OrderID"}, 1);
  ASSERT_NE(primary, nullptr);
  std::set<int32_t> indexed;
  TJetIndexCursor cursor(&t, primary);
  while (cursor.MoveToNextRow()) indexed.insert(cursor.GetCurrentColumnValue(key)->AsInteger());
  EXPECT_EQ(indexed, scanned);
  // Only the rows written here are compared one by one.
  std::set<int32_t> written;
  for (int32_t id : scanned)
    if (id > 50000) written.insert(id);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(t.AutoNumber, autoNumber);
  if (trees) CheckAllIndexes(t, where);
}

// The committed file, opened again and read by mdbtools: the 50,000 rows of
// the fixture and the rows written and kept.
void ExpectReopened(const std::string& path, const std::set<int32_t>& kept, int32_t autoNumber) {
  auto db = std::make_unique<TJetDatabase>();
  db->Open(path, false, true);
  TJetTable& t = *db->GetTable("Orders");
  ExpectOrders(t, kept, autoNumber, "reopened");
  const int32_t rows = 50000 + static_cast<int32_t>(kept.size());
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(MdbCount(path, "Orders"), rows);
}

// One test per page cache budget, so that ctest's entries share the long ones.
class JetDeferredWriteBudget : public ::testing::TestWithParam<int64_t> {};
INSTANTIATE_TEST_SUITE_P(Budgets, JetDeferredWriteBudget,
                         ::testing::Values(TJetPageCache::DefaultBudget, int64_t{0}, int64_t{96 * 1024}));

// Savepoints inside one transaction, nested, with rows that fail among
// them: each restore takes back exactly the rows, index entries and counters
// of its own savepoint, reads in between see every held change, and the
// commit writes what is left. With a budget of 0 the changed index pages go
// into the journal at the end of every row, inside the savepoints.
TEST_P(JetDeferredWriteBudget, NestedSavepointsAndFailingRowsUndoExactlyTheirPart) {
  const int64_t budget = GetParam();
  TempCopy copy("large/orders50k_v2010.accdb");
  std::set<int32_t> kept;
  int32_t committedAutoNumber = 0;
  {
    auto db = std::make_unique<TJetDatabase>();
    db->SetPageCacheBudget(budget);
    db->Open(copy.Path(), false, true);
    TJetTable& t = *db->GetTable("Orders");
    const int32_t start = t.AutoNumber;
    const int32_t startRows = t.RowCount;
    ASSERT_EQ(start, 50000);
    int32_t next = start;
    auto add = [&](std::set<int32_t>& into, int32_t count, const std::string& tag) {
      for (int32_t i = 0; i < count; ++i) {
        Insert(t, {{"Customer", Text(tag + std::to_string(i * 7919 % 1000) + std::string(20, 'c'))},
                   {"Region", Text(tag)}});
        into.insert(++next);
      }
    };
    auto failing = [&] {
      // The key collides with row 50001: the row is undone, and the index
      // pages that earlier rows changed and that are not yet written stay.
      EXPECT_EQ(ErrorOf([&] { Insert(t, {{"OrderID", Long(start + 1)}, {"Customer", Text("dup")}}); }),
                "New row violates uniqueness constraint for index \"PrimaryKey\" of table \"Orders\" (\"OrderID\" = " +
                    std::to_string(start + 1) + ")");
    };
    db->StartTransaction(true);
    std::set<int32_t> a, b, c, d;
    add(a, 300, "a");
    ExpectOrders(t, a, next, "after a, before failing");
    failing();
    ExpectOrders(t, a, next, "after a");
    const uint64_t s1 = db->BeginSavepoint();
    add(b, 300, "b");
    // Rows of a deleted inside s1.
    for (int32_t id : {start + 3, start + 150, start + 299}) {
      TJetIndexCursor cursor(&t, t.FindIndexByColumns({"OrderID"}, 1));
      TJetColumnSet pattern;
      pattern.AddValue("OrderID", TJetValue(jdtLongInteger, Variant(id), jsoEqual));
      ASSERT_TRUE(cursor.FindFirstRowByPattern(&pattern));
      t.DeleteRow(cursor.CurrentRowId());
    }
    const uint64_t s2 = db->BeginSavepoint();
    add(c, 300, "c");
    failing();
    std::set<int32_t> all = a;
    all.insert(b.begin(), b.end());
    all.insert(c.begin(), c.end());
    for (int32_t id : {start + 3, start + 150, start + 299}) all.erase(id);
    ExpectOrders(t, all, next, "before restoring s2");
    db->RestoreSavepoint(s2);
    for (int32_t id : c) all.erase(id);
    next -= 300;
    ExpectOrders(t, all, next, "s2 restored");
    const uint64_t s3 = db->BeginSavepoint();
    add(d, 200, "d");
    db->ReleaseSavepoint(s3);
    failing();
    db->RestoreSavepoint(s1);
    next = start + 300;
    ExpectOrders(t, a, next, "s1 restored");
    EXPECT_EQ(t.RowCount, startRows + 300);
    std::set<int32_t> e;
    add(e, 250, "e");
    db->Commit();
    kept = a;
    kept.insert(e.begin(), e.end());
    committedAutoNumber = next;
    ExpectOrders(t, kept, committedAutoNumber, "committed");
  }
  ExpectReopened(copy.Path(), kept, committedAutoNumber);
}

// Rows as executemany writes them: a savepoint for the batch, one for each
// row's statement and, inside it, the row operation's own. Changed index
// pages over their part of the budget are written, the least recently
// changed first, when a statement ends (at the batch's level), or inside it
// once they hold a quarter more; some stay pinned across those writes. A
// statement that goes back after its row took effect, a failing row and a
// whole batch that goes back each take back exactly their own rows.
class JetDeferredWriteBatch : public ::testing::TestWithParam<int64_t> {};
INSTANTIATE_TEST_SUITE_P(Budgets, JetDeferredWriteBatch,
                         ::testing::Values(TJetPageCache::DefaultBudget, int64_t{0}, int64_t{96 * 1024},
                                           int64_t{1024 * 1024}));

TEST_P(JetDeferredWriteBatch, StatementsAndBatchesThatGoBackTakeExactlyTheirRows) {
  TempCopy copy("large/orders50k_v2010.accdb");
  std::set<int32_t> kept;
  int32_t committedAutoNumber = 0;
  {
    auto db = std::make_unique<TJetDatabase>();
    db->SetPageCacheBudget(GetParam());
    db->Open(copy.Path(), false, true);
    TJetTable& t = *db->GetTable("Orders");
    const int32_t start = t.AutoNumber;
    int32_t next = start;
    // One batch of Count statements of one row each; every 37th statement
    // goes back after its row, every 50th row fails on a duplicate key.
    auto batch = [&](int32_t count, const std::string& tag, bool goesBack) {
      const int32_t before = next;
      std::set<int32_t> rows;
      const uint64_t savepoint = db->BeginSavepoint();
      for (int32_t i = 0; i < count; ++i) {
        const uint64_t statement = db->BeginSavepoint();
        if (i % 50 == 49) {
          EXPECT_NE(ErrorOf([&] { Insert(t, {{"OrderID", Long(start + 1)}, {"Customer", Text("dup")}}); }), "");
          db->RestoreSavepoint(statement);
          continue;
        }
        Insert(t, {{"Customer", Text(tag + std::to_string(i * 7919 % 1000) + std::string(24, 'x'))},
                   {"Region", Text(tag + std::to_string(i % 13))}});
        ++next;
        if (i % 37 == 36) {
          db->RestoreSavepoint(statement);
          --next;
          continue;
        }
        db->ReleaseSavepoint(statement);
        rows.insert(next);
      }
      if (goesBack) {
        db->RestoreSavepoint(savepoint);
        next = before;
        return;
      }
      db->ReleaseSavepoint(savepoint);
      kept.insert(rows.begin(), rows.end());
    };
    db->StartTransaction(true);
    batch(400, "a", false);
    ExpectOrders(t, kept, next, "after the first batch");
    batch(300, "b", true);
    ExpectOrders(t, kept, next, "after the batch that went back");
    batch(250, "c", false);
    db->Commit();
    committedAutoNumber = next;
    ExpectOrders(t, kept, committedAutoNumber, "committed");
  }
  ExpectReopened(copy.Path(), kept, committedAutoNumber);
}

// A rollback drops the held counters and pages; the next commit writes none
// of them.
TEST(JetDeferredWrite, RollbackDropsHeldChanges) {
  TempCopy copy("large/orders50k_v2010.accdb");
  const std::vector<unsigned char> original = ReadFileBytes(copy.Path());
  {
    auto db = std::make_unique<TJetDatabase>();
    db->Open(copy.Path(), false, true);
    TJetTable& t = *db->GetTable("Orders");
    db->StartTransaction(true);
    for (int32_t i = 0; i < 400; ++i) Insert(t, {{"Customer", Text("r" + std::to_string(i))}});
    EXPECT_EQ(t.RowCount, 50400);
    db->Rollback();
    EXPECT_EQ(t.RowCount, 50000);
    EXPECT_EQ(t.AutoNumber, 50000);
    ExpectOrders(t, {}, 50000, "rolled back", false);
    db->StartTransaction(true);
    db->Commit();
  }
  EXPECT_TRUE(ReadFileBytes(copy.Path()) == original);
}

}  // namespace
}  // namespace ostrix
