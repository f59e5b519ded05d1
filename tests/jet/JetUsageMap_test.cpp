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

// The searches of a bit set agree with a plain list of its bits, in a large
// set whose few set bits lie low (as a table's pages in a big file's map),
// after bits are set, cleared again, and the set cut out or cleared whole.
TEST(JetUsageMap, BitSetSearchesAgreeWithItsBits) {
  TJetBitSet set;
  set.SetSize(100003);
  std::vector<bool> bits(100003);
  const auto check = [&](const TJetBitSet& s, const std::vector<bool>& b) {
    int32_t count = 0;
    for (bool bit : b) count += bit ? 1 : 0;
    EXPECT_EQ(s.Count(), count);
    const int32_t size = static_cast<int32_t>(b.size());
    int32_t next = -1;
    for (int32_t from = size + 8; from >= -1; --from) {
      if (from >= 0 && from < size && b[static_cast<size_t>(from)]) next = from;
      ASSERT_EQ(s.NextSetBit(from), from >= size ? -1 : next) << from;
    }
    int32_t prev = -1;
    for (int32_t before = 0; before <= size; ++before) {
      ASSERT_EQ(s.PrevSetBit(before), prev) << before;
      if (before < size && b[static_cast<size_t>(before)]) prev = before;
    }
  };
  check(set, bits);
  for (int32_t bit : {3, 4, 17, 800, 801, 4095, 4096, 9000}) {
    set.Set(bit, true);
    bits[static_cast<size_t>(bit)] = true;
  }
  check(set, bits);
  // Cleared bits leave the set's bound where it was: searches still end.
  for (int32_t bit : {9000, 4096, 3}) {
    set.Set(bit, false);
    bits[static_cast<size_t>(bit)] = false;
  }
  check(set, bits);
  const TJetBitSet part = set.Clone(800, 4000);
  check(part, std::vector<bool>(bits.begin() + 800, bits.begin() + 4800));
  set.ClearAll();
  check(set, std::vector<bool>(bits.size()));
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
      EXPECT_EQ(owned.PageCount(), static_cast<int32_t>(forward.size()));
      EXPECT_EQ(freeSpace.PageCount(), static_cast<int32_t>(free.size()));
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

// A usage-map row of our own on a new page of a temporary copy.
struct MapRow {
  MapRow(const std::string& rel, const TBytes& row) : copy(rel), db(copy.Path(), false) {
    db.channel->StartWrite();
    page = db.channel->AllocateNewPage();
    auto buffer = db.channel->CreatePageBuffer();
    WriteDataPageHeader(*db.format, *buffer, 0, false);
    AddRowToPage(*db.format, *buffer, static_cast<int32_t>(row.size()), 0);
    buffer->PutBytes(row);
    db.channel->WritePage(*buffer, page);
  }
  // Commits, opens the file again and loads the map from its row.
  std::vector<int32_t> Reload(bool databaseMap = false) {
    db.channel->FlushJournal();
    db.channel->EndWrite();
    db.channel.reset();
    db.file.reset();  // the write open is exclusive
    OpenFile again(copy.Path());
    TJetUsageMap map(databaseMap);
    map.Load(*again.channel, page, 0);
    return map.Pages();
  }
  TempCopy copy;
  OpenFile db;
  int32_t page = 0;
};

TBytes InlineRow(int32_t start, std::initializer_list<int32_t> bits, int32_t bitmapBytes = 5) {
  TBytes row(5 + static_cast<size_t>(bitmapBytes));
  row[1] = static_cast<uint8_t>(start);
  row[2] = static_cast<uint8_t>(start >> 8);
  for (int32_t b : bits) row[5 + static_cast<size_t>(b / 8)] |= static_cast<uint8_t>(1 << (b % 8));
  return row;
}

TEST(JetUsageMap, InlineMapsLoadTheirWindow) {
  MapRow m("V2000/testV2000.mdb", InlineRow(100, {0, 1}));
  TJetUsageMap map;
  map.Load(*m.db.channel, m.page, 0);
  EXPECT_EQ(map.MapType, 0);
  EXPECT_EQ(map.StartPage, 100);
  EXPECT_EQ(map.EndPage, 140);
  EXPECT_EQ(map.Pages(), (std::vector<int32_t>{100, 101}));
  EXPECT_TRUE(map.ContainsPage(101));
  EXPECT_FALSE(map.ContainsPage(102));
  EXPECT_EQ(map.NextPage(-1, true), 100);
  EXPECT_EQ(map.NextPage(101, true), -2);
  EXPECT_EQ(map.NextPage(-2, false), 101);
  EXPECT_EQ(map.NextPage(100, false), -1);
  EXPECT_EQ(ErrorOf([&] { map.Load(*m.db.channel, 0, 0); }), "Invalid usage map page number 0");
}

TEST(JetUsageMap, BadMapsFailToLoad) {
  TBytes wrongType = InlineRow(0, {});
  wrongType[0] = 7;
  MapRow a("V2000/testV2000.mdb", wrongType);
  TJetUsageMap map;
  EXPECT_EQ(ErrorOf([&] { map.Load(*a.db.channel, a.page, 0); }), "Unrecognized map type 7");
  // A reference map whose pointer names a page that is not a usage-map page.
  MapRow b("V2000/testV2000.mdb", TBytes{1, 2, 0, 0, 0});
  EXPECT_EQ(ErrorOf([&] { map.Load(*b.db.channel, b.page, 0); }),
            "Looking for usage map at page 2 , but page type is 2");
  MapRow c("V2000/testV2000.mdb", TBytes{1, 0xFF, 0xFF, 0xFF, 0x00});
  EXPECT_EQ(ErrorOf([&] { map.Load(*c.db.channel, c.page, 0); }), "Invalid page number 16777215");
  // A start page that would push the window past the largest page number.
  MapRow d("V2000/testV2000.mdb", TBytes{0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF});
  EXPECT_EQ(ErrorOf([&] { map.Load(*d.db.channel, d.page, 0); }), "Invalid usage map start page 2147483647");
  EXPECT_EQ(ErrorOf([&] { map.Load(*d.db.channel, d.page, 5); }),
            Format("Row 5 does not exist in page %d of 1 rows", {d.page}));
}

TEST(JetUsageMap, AddAndRemoveInsideTheWindow) {
  MapRow m("V2000/testV2000.mdb", InlineRow(0, {3}));
  TJetUsageMap map;
  map.Load(*m.db.channel, m.page, 0);
  map.AddPage(9);
  map.RemovePage(3);
  EXPECT_EQ(ErrorOf([&] { map.RemovePage(3); }),
            "Page number 3 already removed from usage map, expected range 0 to 40");
  EXPECT_EQ(ErrorOf([&] { map.AddPage(9); }), "Page number 9 already added to usage map, expected range 0 to 40");
  EXPECT_EQ(ErrorOf([&] { map.RemovePage(300); }),
            "Page number 300 already removed from usage map, expected range 0 to 40");
  map.RemovePage(3, true);
  map.RemovePage(300, true);
  EXPECT_EQ(map.NextPage(-1, true), 9);
  EXPECT_EQ(m.Reload(), (std::vector<int32_t>{9}));
}

TEST(JetUsageMap, WindowMovesWhenThePagesStillFit) {
  MapRow m("V2000/testV2000.mdb", InlineRow(0, {20, 30}));
  TJetUsageMap map;
  map.Load(*m.db.channel, m.page, 0);
  map.AddPage(45);
  EXPECT_EQ(map.StartPage, 16);
  EXPECT_EQ(map.EndPage, 56);
  EXPECT_EQ(map.Pages(), (std::vector<int32_t>{20, 30, 45}));
  EXPECT_EQ(m.Reload(), (std::vector<int32_t>{20, 30, 45}));
}

TEST(JetUsageMap, InlineMapTurnsIntoAReferenceMap) {
  for (const char* rel : {"V1997/testV1997.mdb", "V2010/testV2010.accdb"}) {
    SCOPED_TRACE(rel);
    MapRow m(rel, InlineRow(0, {3, 7}, 8));
    TJetUsageMap map;
    map.Load(*m.db.channel, m.page, 0);
    map.AddPage(300);
    EXPECT_EQ(map.MapType, 1);
    EXPECT_EQ(map.Pages(), (std::vector<int32_t>{3, 7, 300}));
    EXPECT_EQ(m.Reload(), (std::vector<int32_t>{3, 7, 300}));
  }
}

TEST(JetUsageMap, ReferenceMapAllocatesItsBitmapPages) {
  MapRow m("V2000/testV2000.mdb", TBytes{1, 0, 0, 0, 0, 0, 0, 0, 0});
  TJetUsageMap map;
  map.Load(*m.db.channel, m.page, 0);
  EXPECT_EQ(map.NextPage(-1, true), -2);
  EXPECT_EQ(map.NextPage(-2, false), -1);
  EXPECT_EQ(map.EndPage, 2 * (4096 - 4) * 8);
  map.AddPage(5);
  auto row = m.db.channel->CreatePageBuffer();
  m.db.channel->ReadPage(*row, m.page);
  int32_t start = 0, end = 0;
  GetRowBounds(*m.db.format, *row, m.page, 0, start, end);
  int32_t bitmap = row->GetIntAt(start + 1, true);
  EXPECT_GT(bitmap, m.page);
  auto page = m.db.channel->CreatePageBuffer();
  m.db.channel->ReadPage(*page, bitmap);
  EXPECT_EQ((TBytes(page->Data(), page->Data() + 5)), (TBytes{5, 1, 0, 0, 0x20}));
  map.AddPage(40000);  // second bitmap page
  EXPECT_EQ(ErrorOf([&] { map.AddPage(70000); }), "Page number 70000 is out of supported range");
  EXPECT_EQ(m.Reload(), (std::vector<int32_t>{5, 40000}));
}

TEST(JetUsageMap, DatabaseMapCountsPagesOutsideItsWindowAsFree) {
  // Non-empty: allocating page 50 beyond the window 0..39 moves the window
  // to 24..63, adds the pages 40..63 and leaves 50 out.
  MapRow m("V2000/testV2000.mdb", InlineRow(0, {3}));
  TJetUsageMap map(true);
  map.Load(*m.db.channel, m.page, 0);
  map.AddPage(45);  // outside: already free
  map.RemovePage(50, true);
  std::vector<int32_t> expected;
  for (int32_t p = 40; p < 64; ++p)
    if (p != 50) expected.push_back(p);
  EXPECT_EQ(map.StartPage, 24);
  EXPECT_EQ(map.Pages(), expected);
  EXPECT_EQ(m.Reload(true), expected);
  // Empty: the window starts at the page and every other page of it is free.
  MapRow e("V2000/testV2000.mdb", InlineRow(0, {}));
  TJetUsageMap empty(true);
  empty.Load(*e.db.channel, e.page, 0);
  empty.RemovePage(50, true);
  EXPECT_EQ(empty.StartPage, 50);
  EXPECT_EQ(empty.Pages().size(), 39u);
  EXPECT_FALSE(empty.ContainsPage(50));
  EXPECT_TRUE(empty.ContainsPage(89));
}

TEST(JetUsageMap, TableMapChangesReloadTheSame) {
  TempCopy copy("V2003/test2V2003.mdb");
  std::set<int32_t> expected;
  jettest::TestTable t;
  {
    OpenFile db(copy.Path(), false);
    auto catalog = jettest::CatalogTables(db, jettest::ScanPages(db));
    t = jettest::ReadTestTable(db, catalog.at("MSP_PROJECTS"));
    TJetUsageMap owned;
    owned.Load(*db.channel, t.Owned.first, t.Owned.second);
    expected = PagesOf(owned);
    ASSERT_FALSE(expected.empty());
    db.channel->StartWrite();
    int32_t first = *expected.begin();
    owned.RemovePage(first);
    expected.erase(first);
    int32_t far = first + 5000;  // beyond the inline window: the map becomes a reference map
    owned.AddPage(far);
    expected.insert(far);
    EXPECT_EQ(PagesOf(owned), expected);
    db.channel->FlushJournal();
    db.channel->EndWrite();
  }
  OpenFile db(copy.Path());
  TJetUsageMap owned;
  owned.Load(*db.channel, t.Owned.first, t.Owned.second);
  EXPECT_EQ(PagesOf(owned), expected);
}

}  // namespace
}  // namespace ostrix
