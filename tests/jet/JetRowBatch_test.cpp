// Rows read ahead in page order: whatever order the walk lists its rows in
// (already in page order, against it, shuffled, the same row twice, pages
// far apart or a few apart), each row is taken in the walk's order with the
// bytes its page holds, whether its pages go into the page cache or not; a
// row that cannot be read is left to the walk. A batch that keeps some
// columns of each row gives of each what the row's own reading finds. A
// batch counts the pages the cache did not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetRowBatch.h"
#include "jet/JetTable.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::FixturePath;
using Bytes = std::vector<uint8_t>;

// The Orders table of the large fixture under a page cache with images for
// about 120 pages, and every row of it in page order (read by a scan that
// leaves no page in the cache).
struct SmallCacheOrders {
  SmallCacheOrders() {
    jet.SetPageCacheBudget(1024 * 1024);
    jet.Open(FixturePath("large/orders50k_v2010.accdb"), true, false);
    auto scan = TJetCursor::CreateScan(&table());
    scan->ReadInRuns(false);
    scan->BeforeFirst();
    while (scan->MoveToNextRow()) all.push_back(scan->CurPos);
  }
  TJetTable& table() { return *jet.GetTable("Orders"); }
  TJetDatabase jet;
  std::vector<TJetRowId> all;
};

TEST(JetRowBatch, TakesEachRowInTheWalksOrderWithItsPagesBytes) {
  TJetDatabase jet;
  jet.SetPageCacheBudget(256 * 1024);  // the table exceeds it many times
  jet.Open(FixturePath("large/orders50k_v2010.accdb"), true, false);
  TJetTable& table = *jet.GetTable("Orders");
  // Every row of the table in page order, and its bytes.
  std::vector<TJetRowId> all;
  std::vector<Bytes> bytes;
  auto scan = TJetCursor::CreateScan(&table);
  scan->BeforeFirst();
  while (scan->MoveToNextRow()) {
    TJetByteBuffer* data = GetRowData(*scan->RowState, scan->CurPos);
    ASSERT_NE(data, nullptr);
    all.push_back(scan->CurPos);
    bytes.emplace_back(data->ReadData(), data->ReadData() + data->Size());
  }
  ASSERT_EQ(all.size(), 50000u);
  // Walks as places in All; -1 stands for a row no page holds.
  std::vector<std::pair<std::string, std::vector<int>>> walks;
  std::vector<int> inOrder(5000);
  for (int i = 0; i < 5000; ++i) inOrder[static_cast<size_t>(i)] = 20000 + i;
  walks.emplace_back("in page order", inOrder);
  walks.emplace_back("against it", std::vector<int>(inOrder.rbegin(), inOrder.rend()));
  std::mt19937 random(71);
  std::vector<int> shuffled;
  for (int i = 0; i < 4000; ++i) shuffled.push_back(static_cast<int>(random() % all.size()));
  shuffled.push_back(shuffled.front());  // the same row twice
  shuffled.push_back(-1);
  walks.emplace_back("shuffled", shuffled);
  walks.emplace_back("pages far apart", std::vector<int>{49999, -1, 0, 25000, 0, 49998});
  // Rows on pages 0, 1, 2, 3, ... 40 pages apart, backwards: one read takes
  // the pages between them up to a gap (TJetRowBatch::RunGap), the others
  // are read one by one.
  std::vector<int> firstOfPage;
  for (size_t i = 0; i < all.size(); ++i)
    if (i == 0 || all[i].Page != all[i - 1].Page) firstOfPage.push_back(static_cast<int>(i));
  std::vector<int> gaps;
  for (size_t page = 0, gap = 0; page < firstOfPage.size(); page += ++gap % 41)
    gaps.insert(gaps.begin(), {firstOfPage[page], firstOfPage[page] + 1});
  ASSERT_GT(gaps.size(), 100u);
  walks.emplace_back("pages 0 to 40 apart", gaps);
  // Every column but the long values, in an order of their own (a batch
  // that keeps columns keeps them in the order it is told), and what the
  // row's own reading finds of each: kind, Yes/No value, bytes.
  std::vector<TJetColumnLayout> layouts;
  for (int32_t c = table.Columns->GetCount() - 1; c >= 0; --c)
    if (!table.Columns->GetItem(c)->Layout().IsLongValue) layouts.push_back(table.Columns->GetItem(c)->Layout());
  ASSERT_GE(layouts.size(), 5u);
  const auto columnsOf = [&](TJetRowState& rowState, TJetByteBuffer& row) {
    std::vector<std::string> columns;
    const uint8_t* base = row.ReadData() + (row.MarkPosition >= 0 ? row.MarkPosition : 0);
    for (const TJetColumnLayout& layout : layouts) {
      const TJetColumnData d = LocateColumnData(rowState, row, layout);
      columns.push_back(std::to_string(d.Kind) + "/" + std::to_string(d.Boolean) + "/" +
                        std::string(reinterpret_cast<const char*>(base) + d.Start, static_cast<size_t>(d.Length)));
    }
    return columns;
  };
  const auto keptOf = [&](const uint8_t* record) {
    std::vector<std::string> columns;
    for (size_t i = 0; i < layouts.size(); ++i) {
      const uint8_t* base = nullptr;
      const TJetColumnData d = TJetRowBatch::KeptColumn(record, i, base);
      columns.push_back(std::to_string(d.Kind) + "/" + std::to_string(d.Boolean) + "/" +
                        std::string(reinterpret_cast<const char*>(base) + d.Start, static_cast<size_t>(d.Length)));
    }
    return columns;
  };
  auto state = table.CreateRowState();
  auto own = table.CreateRowState();
  const TJetRowId missing = TJetRowId::Make(all.back().Page, 250);
  for (const bool keep : {false, true}) {
    TJetRowBatch batch;
    if (keep) batch.KeepColumns(layouts);
    EXPECT_EQ(batch.KeepsColumns(), keep);
    // Pages read past the cache, or into it.
    for (const auto& [name, walk] : walks) for (const int64_t keepPages : {int64_t{0}, int64_t{1} << 40}) {
      SCOPED_TRACE(name + (keep ? ", columns kept" : "") + (keepPages > 0 ? ", pages into the cache" : ""));
      std::vector<TJetRowId> ids;
      for (int at : walk) ids.push_back(at < 0 ? missing : all[static_cast<size_t>(at)]);
      batch.Fill(table, ids, keepPages, TJetRowBatch::TLeave::Nothing);
      ASSERT_EQ(batch.Count(), ids.size());
      for (int at : walk) {
        const TJetRowId id = at < 0 ? missing : all[static_cast<size_t>(at)];
        const uint8_t* kept = nullptr;
        TJetByteBuffer* data = batch.Take(*state, id, kept);
        if (at < 0) {
          EXPECT_EQ(data, nullptr);
          EXPECT_EQ(kept, nullptr);
          continue;
        }
        if (!keep) {
          ASSERT_NE(data, nullptr);
          EXPECT_EQ(kept, nullptr);
          EXPECT_EQ(Bytes(data->ReadData(), data->ReadData() + data->Size()), bytes[static_cast<size_t>(at)]);
          continue;
        }
        EXPECT_EQ(data, nullptr);
        ASSERT_NE(kept, nullptr);
        own->Reset();
        TJetByteBuffer* row = GetRowData(*own, id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(keptOf(kept), columnsOf(*own, *row));
      }
      EXPECT_TRUE(batch.Empty());
    }
    // A walk that asks for another row than the batch's next drops the
    // batch.
    batch.Fill(table, {all[5], all[6]}, 0, TJetRowBatch::TLeave::Nothing);
    const uint8_t* kept = nullptr;
    EXPECT_EQ(batch.Take(*state, all[6], kept), nullptr);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(batch.Count(), 0u);
  }
}

// A batch counts its rows' pages, and those the page cache did not hold: a
// batch whose pages went into the cache finds them there when it is read
// again; one that read past the cache finds none of its own there.
TEST(JetRowBatch, CountsThePagesTheCacheDidNotHold) {
  SmallCacheOrders orders;
  TJetTable& table = orders.table();
  const std::vector<TJetRowId>& all = orders.all;
  // Two rows of each of 40 pages, three apart, in the middle of the table
  // (none of them read yet), listed from the last.
  std::vector<TJetRowId> rows;
  int32_t pages = 0;
  for (size_t i = all.size() / 2; i + 1 < all.size() && pages < 40 * 3; ++i) {
    if (all[i].Page == all[i - 1].Page) continue;
    if (pages++ % 3 == 0) rows.insert(rows.begin(), {all[i], all[i + 1]});
  }
  ASSERT_EQ(rows.size(), 80u);
  TJetRowBatch batch;
  batch.Fill(table, rows, 39, TJetRowBatch::TLeave::Nothing);  // one page too many: read past the cache
  EXPECT_EQ(batch.Pages(), 40u);
  EXPECT_EQ(batch.NewPages(), 40u);
  batch.Fill(table, rows, 40, TJetRowBatch::TLeave::Nothing);
  EXPECT_EQ(batch.NewPages(), 40u);
  batch.Fill(table, rows, 0, TJetRowBatch::TLeave::Nothing);
  EXPECT_EQ(batch.Pages(), 40u);
  EXPECT_EQ(batch.NewPages(), 0u);
  // Half of them and as many others.
  std::vector<TJetRowId> more(rows.begin(), rows.begin() + 40);
  for (size_t i = 1000; more.size() < 80; i += 400) more.push_back(all[i]);
  batch.Fill(table, more, 0, TJetRowBatch::TLeave::Nothing);
  EXPECT_EQ(batch.Pages(), 60u);
  EXPECT_EQ(batch.NewPages(), 40u);
}

// A batch leaves to the walk the rows the walk reads as cheaply itself, as
// it is told: all of them where the cache holds every page, and rows in page
// order whose pages the cache would keep where the walk reads in runs. It
// reads them otherwise: rows against page order, pages the cache would not
// keep, or a walk that reads them itself no cheaper. A row left gives null
// (the walk reads it), in the walk's order as any other.
TEST(JetRowBatch, LeavesToTheWalkTheRowsItReadsAsCheaply) {
  using TLeave = TJetRowBatch::TLeave;
  struct Case {
    const char* name;
    bool inPageOrder;
    bool cached;  // the rows' pages read into the cache before
    int64_t keepPages;
    TLeave leave;
    bool left;
  };
  const Case cases[] = {
      {"in order, cache keeps them", true, false, 1000, TLeave::CachedOrInRuns, true},
      {"in order, cache would not keep them", true, false, 5, TLeave::CachedOrInRuns, false},
      {"in order, walk reads no runs", true, false, 1000, TLeave::Cached, false},
      {"against order", false, false, 1000, TLeave::CachedOrInRuns, false},
      {"against order, cached", false, true, 0, TLeave::Cached, true},
      {"in order, cached", true, true, 0, TLeave::CachedOrInRuns, true},
      {"in order, cached, told to leave nothing", true, true, 1000, TLeave::Nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallCacheOrders orders;
    TJetTable& table = orders.table();
    const std::vector<TJetRowId>& all = orders.all;
    // The rows of ten pages in the middle of the table.
    std::vector<TJetRowId> rows;
    std::set<int32_t> pages;
    for (size_t i = all.size() / 2; pages.size() < 10 || all[i].Page == rows.back().Page; ++i) {
      rows.push_back(all[i]);
      pages.insert(all[i].Page);
    }
    if (!c.inPageOrder) std::reverse(rows.begin(), rows.end());
    TJetRowBatch batch;
    if (c.cached) {
      batch.Fill(table, rows, 1000, TLeave::Nothing);
      ASSERT_EQ(batch.NewPages(), 10u);
    }
    batch.Fill(table, rows, c.keepPages, c.leave);
    EXPECT_EQ(batch.LeftToWalk(), c.left);
    EXPECT_EQ(batch.NewPages(), c.cached ? 0u : 10u);
    auto state = table.CreateRowState();
    auto own = table.CreateRowState();
    for (const TJetRowId& row : rows) {
      TJetByteBuffer* data = batch.Take(*state, row);
      ASSERT_EQ(batch.Count(), rows.size());
      if (c.left) {
        EXPECT_EQ(data, nullptr);
        continue;
      }
      ASSERT_NE(data, nullptr);
      own->Reset();
      TJetByteBuffer* read = GetRowData(*own, row);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(Bytes(data->ReadData(), data->ReadData() + data->Size()),
                Bytes(read->ReadData(), read->ReadData() + read->Size()));
    }
    EXPECT_TRUE(batch.Empty());
  }
}

}  // namespace
}  // namespace ostrix
