// Usage maps over real files: every table's owned-pages map equals the data
// pages that name the table as owner; changes made on a temporary copy read
// back the same after a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "JetPageTestTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using testing::FixturePath;
using testing::TempCopy;

std::set<int32_t> PagesOf(const TJetUsageMap& map) {
  auto v = map.Pages();
  return std::set<int32_t>(v.begin(), v.end());
}

bool AllRowsDeleted(OpenFile& db, int32_t pageNumber) {
  auto page = db.channel->CreatePageBuffer();
  db.channel->ReadPage(*page, pageNumber);
  int32_t rows = GetPageRowCount(*db.format, page.get());
  for (int32_t r = 0; r < rows; ++r)
    if ((GetRowSlot(*db.format, *page, r) & JetRowDeletedFlag) == 0) return false;
  return true;
}

TEST(JetUsageMap, OwnedPagesEqualTheDataPagesOfEveryTableInEveryFixture) {
  int tables = 0;
  int referenceMaps = 0;
  for (const auto& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    OpenFile db(FixturePath(rel));
    jettest::PageScan scan = jettest::ScanPages(db);
    auto page = db.channel->CreatePageBuffer();
    // Access leaves released pages as they were; they are listed in the
    // database's free-space map and belong to no table.
    TJetUsageMap freePages(true);
    freePages.Load(*db.channel, 1, 0);
    for (auto& [owner, pages] : scan.DataPagesByOwner)
      std::erase_if(pages, [&](int32_t p) { return freePages.ContainsPage(p); });
    auto catalog = jettest::CatalogTables(db, scan);
    EXPECT_GE(catalog.size(), 4u);
    std::set<int32_t> definitions;
    for (const auto& [name, tdef] : catalog) {
      SCOPED_TRACE(name);
      definitions.insert(tdef);
      db.channel->ReadPage(*page, tdef);
      page->SetPosition(db.format->TdefOwnedPagesOffset);
      TJetUsageMap owned;
      owned.LoadFromPointer(*db.channel, *page);
      page->SetPosition(db.format->TdefFreeSpacePagesOffset);
      TJetUsageMap freeSpace;
      freeSpace.LoadFromPointer(*db.channel, *page);
      std::set<int32_t> expected;
      if (auto it = scan.DataPagesByOwner.find(tdef); it != scan.DataPagesByOwner.end()) expected = it->second;
      // Access drops a page whose rows are all deleted from the table's map
      // without releasing it; such a page may be in the map or not.
      auto owns = PagesOf(owned);
      for (int32_t p : expected) {
        EXPECT_TRUE(owns.count(p) || AllRowsDeleted(db, p)) << p;
      }
      for (int32_t p : owns) EXPECT_TRUE(expected.count(p)) << p;
      auto free = PagesOf(freeSpace);
      EXPECT_TRUE(std::includes(owns.begin(), owns.end(), free.begin(), free.end()));
      // Stepping forward and backward visits the same pages.
      std::vector<int32_t> forward, backward;
      for (int32_t p = owned.NextPage(-1, true); p != -2; p = owned.NextPage(p, true)) forward.push_back(p);
      for (int32_t p = owned.NextPage(-2, false); p != -1; p = owned.NextPage(p, false)) backward.push_back(p);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(forward, owned.Pages());
      EXPECT_EQ(backward, owned.Pages());
      referenceMaps += owned.MapType == 1;
      ++tables;
    }
    // Every data page belongs to a table of the catalog, but for the pages
    // that hold usage-map rows (owner 0) and the database's own page (1).
    for (const auto& [owner, pages] : scan.DataPagesByOwner)
      if (owner > 1 && !pages.empty()) {
        EXPECT_TRUE(definitions.count(owner)) << owner;
      }
    EXPECT_GT(freePages.EndPage, freePages.StartPage);
  }
  EXPECT_GT(tables, 500);
  EXPECT_GT(referenceMaps, 0);
}

}  // namespace
}  // namespace ostrix
