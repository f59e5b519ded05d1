// A LIKE prefix over an indexed text column walks the index over the
// prefix's key range, and the cursor tests each row's text itself: a key
// does not prove a match, since characters the sort order ignores leave no
// trace in it. Over a table larger than the page cache the walk reads its
// rows ahead in page order, its pages into the cache or past it. Whatever
// the cache, the count and the rows equal those of the forced scan
// ("+Customer"): over texts that differ in case, width, accents, trailing
// marks and ignored characters, after a commit and inside an open
// transaction that inserted, changed and deleted rows in the range.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/CRProps.h"
#include "jet/JetPageCache.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualData.h"
#include "sqlengine/CRVirtualData.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::TempCopy;
using Rows = std::vector<std::string>;

class Orders {
public:
  explicit Orders(const std::string& fixture) : copy_(fixture) {
    connection = CreateObject<TJetVirtualConnection>();
    connection->SetProp(prDatabase, Variant(copy_.Path()));
    connection->Connect(std::string());
    Exec("SELECT 1");  // makes the virtual tables
  }

  void Exec(const std::string& sql) {
    TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    command->SetSQL(sql);
    command->Execute();
  }

  // Every row, its columns joined by "|", sorted; or "error: " and SQLite's
  // message.
  Rows Query(const std::string& sql) {
    sqlite3* db = connection->Handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return {"error: " + std::string(sqlite3_errmsg(db))};
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row += (c > 0 ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) rows.push_back("error: " + std::string(sqlite3_errmsg(db)));
    sqlite3_finalize(stmt);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TJetVirtualData& Source() {
    return static_cast<TJetVirtualData&>(*connection->FindRegisteredTable("", "Orders")->Data);
  }

  TObjectPtr<TJetVirtualConnection> connection;

private:
  TempCopy copy_;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class LikeWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(LikeWalk, AnswersAsTheForcedScan) {
  Orders db(GetParam());
  TJetVirtualData& source = db.Source();
  const TJetColumn* customer = nullptr;
  for (const auto& column : source.Columns())
    if (column->Name == "Customer") customer = column;
  ASSERT_NE(customer, nullptr);
  // Two code units the column's sort order ignores.
  std::vector<std::string> ignored;
  for (char32_t c = 0x80; c < 0xFFFD && ignored.size() < 2; ++c) {
    const TJetSortKeyEntry* e = JetSortKeyLookup(customer->SortTable, static_cast<char16_t>(c));
    if (e != nullptr && e->Kind == skIgnored && (c < 0xD800 || c > 0xDFFF))
      ignored.push_back(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(c))));
  }
  ASSERT_EQ(ignored.size(), 2u);
  const std::string accented = "C\xC3\xBCstomer 42";                      // Cüstomer 42
  const std::string wide = "customer \xEF\xBC\x94\xEF\xBC\x92";             // fullwidth 42
  const std::string marked = "customer 42\xCC\x81";                        // a combining acute after
  std::vector<std::string> texts = {accented, wide, marked, "CUSTOMER 42 upper", "customer 4 2", "customer 43"};
  for (const std::string& c : ignored) {
    texts.push_back("customer 4" + c + "2 rejected");
    texts.push_back("cust" + c + "omer 42");
    texts.push_back("customer 42" + c + " accepted");
    texts.push_back(c + "customer 42");
  }
  const char* const likes[] = {"'customer 42%'", "'customer 123%'", "'CUSTOMER 1_3%'", "'customer 4%'", "'customer 42 %'",
                               "'cust%er 9%'"};
  const auto compare = [&](const std::string& when) {
    // The whole table read past the cache, partly into it, or held in it.
    for (const int64_t budget : {int64_t{0}, int64_t{1} << 20, int64_t{8} << 20, TJetPageCache::DefaultBudget})
      for (const char* like : likes) {
        SCOPED_TRACE(when + ", budget " + std::to_string(budget) + ", LIKE " + like);
        source.Table->Channel().PageCache().SetBudget(budget);
        for (const char* columns : {"count(*)", "rowid, Customer, Region", "OrderID, Customer"}) {
          const std::string walked = std::string("SELECT ") + columns + " FROM Orders WHERE Customer LIKE " + like;
          const std::string scanned = std::string("SELECT ") + columns + " FROM Orders WHERE +Customer LIKE " + like;
          const int64_t tested = source.RowsTested;
          const Rows rows = db.Query(walked);
          ASSERT_FALSE(rows.empty());
          ASSERT_EQ(rows.front().rfind("error", 0), std::string::npos) << rows.front();
          // The cursor walked the index and tested the rows' texts.
          EXPECT_NE(source.LastSearchIndex, nullptr);
          if (rows.size() > 1 || rows.front() != "0") {
            EXPECT_GT(source.RowsTested, tested);
          }
          EXPECT_EQ(rows, db.Query(scanned)) << walked;
          // Asked again, from what the first answer left in the cache.
          EXPECT_EQ(db.Query(walked), rows);
        }
      }
    source.Table->Channel().PageCache().SetBudget(TJetPageCache::DefaultBudget);
  };
  ASSERT_NE(db.Query("SELECT count(*) FROM Orders WHERE Customer LIKE 'customer 42%'"), Rows{"0"});

  int32_t id = 900000;
  const auto insert = [&](const std::string& text) {
    db.Exec("INSERT INTO Orders (OrderID, Customer, Region) VALUES (" + std::to_string(++id) + ", " + Quoted(text) +
            ", 'Added')");
  };
  for (const std::string& text : texts) insert(text);
  // A text with an ignored code unit has the key of the text without it:
  // its row lies in the key range the LIKE walks, which must reject it.
  // (Each of the two texts equals "customer 42 rejected".)
  EXPECT_EQ(db.Query("SELECT count(*) FROM Orders WHERE Customer = " + Quoted("customer 4" + ignored[0] + "2 rejected")),
            Rows{"2"});
  EXPECT_EQ(db.Query("SELECT count(*) FROM Orders WHERE Customer = 'customer 42 rejected'"), Rows{"2"});
  // The marked and upper-case texts and those with an ignored code unit
  // after the prefix match.
  EXPECT_EQ(db.Query("SELECT count(*) FROM Orders WHERE +Customer LIKE 'customer 42%' AND Region = 'Added'"),
            Rows{"4"});
  compare("committed");

  db.Exec("BEGIN");
  for (const std::string& text : texts) insert(text + " again");
  db.Exec("UPDATE Orders SET Customer = 'moved away' WHERE Customer LIKE 'customer 42%' AND OrderID % 3 = 0");
  db.Exec("UPDATE Orders SET Customer = 'Customer 42' || " + Quoted(ignored[1]) + " || 'x' WHERE OrderID % 97 = 5");
  db.Exec("UPDATE Orders SET Customer = 'customer 4200' WHERE OrderID % 89 = 7");
  db.Exec("DELETE FROM Orders WHERE +Customer LIKE 'customer 4%' AND OrderID % 5 = 2");
  compare("inside the transaction");
  db.Exec("ROLLBACK");
  compare("rolled back");
}

INSTANTIATE_TEST_SUITE_P(JetVirtualLikeWalk, LikeWalk,
                         ::testing::Values("large/orders50k_v2010.accdb", "large/orders50k_v2000.mdb"));

}  // namespace
}  // namespace ostrix
