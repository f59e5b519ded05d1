// The page cache: its budget and order of letting entries go, entries in use,
// coherence with the journal through commit and rollback, and the bound it
// keeps while every index of the large databases is walked.
#include "jet/JetPageCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <vector>

#ifdef OSTRIX_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetTable.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using testing::FixturePath;

constexpr int32_t kPage = 4096;
constexpr int64_t kImage = kPage + TJetPageCache::EntryOverhead;

// Page Page of a file's bytes, and the page a buffer holds.
std::vector<uint8_t> PageOf(const std::vector<uint8_t>& bytes, int32_t page) {
  return std::vector<uint8_t>(bytes.begin() + page * kPage, bytes.begin() + (page + 1) * kPage);
}
std::vector<uint8_t> Viewed(const TJetByteBuffer& b) { return std::vector<uint8_t>(b.ReadData(), b.ReadData() + kPage); }

std::vector<uint8_t> Image(uint8_t fill) { return std::vector<uint8_t>(kPage, fill); }

// An owner whose entries are in use while their page number is in InUse.
struct Owner : TJetPageCacheOwner {
  std::set<int32_t> held;
  std::set<int32_t> inUse;
  std::vector<int32_t> released;
  int64_t asked = 0;
  bool ReleaseCachedPage(int32_t page) override {
    ++asked;
    if (inUse.count(page) != 0) return false;
    released.push_back(page);
    held.erase(page);
    return true;
  }
  void WritePinnedPage(int32_t) override {}
};

// The page images have half of the budget (an owner's entry holds the other).
TEST(JetPageCache, KeepsTheMostRecentlyUsedWithinItsBudget) {
  TJetPageCache cache(kPage, 6 * kImage);
  Owner owner;
  owner.held.insert(100);
  cache.Charge(owner, 100, 3 * kImage - TJetPageCache::EntryOverhead);
  const int64_t owned = 3 * kImage;
  for (uint8_t p = 1; p <= 3; ++p) cache.StoreImage(p, Image(p).data());
  EXPECT_EQ(cache.BytesInUse(), owned + 3 * kImage);
  ASSERT_NE(cache.FindImage(1), nullptr);  // page 1 is now the most recent
  EXPECT_EQ(cache.FindImage(1)[0], 1);
  cache.StoreImage(4, Image(4).data());  // page 2, the oldest, goes
  EXPECT_EQ(cache.FindImage(2), nullptr);
  for (int32_t p : {1, 3, 4}) EXPECT_NE(cache.FindImage(p), nullptr) << p;
  EXPECT_EQ(cache.EntryCount(), 4);
  // Storing a page again replaces its image.
  cache.StoreImage(4, Image(9).data());
  EXPECT_EQ(cache.FindImage(4)[kPage - 1], 9);
  EXPECT_EQ(cache.EntryCount(), 4);
  cache.DropImage(4);
  EXPECT_EQ(cache.FindImage(4), nullptr);
  EXPECT_EQ(cache.BytesInUse(), owned + 2 * kImage);
  EXPECT_EQ(cache.PeakBytes(), owned + 3 * kImage);
  // A smaller budget lets the oldest go at once; a budget of 0 keeps nothing.
  cache.SetBudget(2 * kImage);
  EXPECT_EQ(owner.released, std::vector<int32_t>{100});
  EXPECT_EQ(cache.EntryCount(), 1);
  EXPECT_NE(cache.FindImage(3), nullptr);  // used after page 1
  EXPECT_EQ(cache.FindImage(1), nullptr);
  cache.SetBudget(0);
  cache.StoreImage(5, Image(5).data());
  EXPECT_EQ(cache.EntryCount(), 0);
  EXPECT_EQ(cache.BytesInUse(), 0);
  EXPECT_EQ(ErrorOf([&] { cache.SetBudget(-1); }), "Invalid page cache budget -1");
}

// Loading an index leaf reads the rows of two of its entries to check them:
// a reader whose walk reads the rows of the leaf's entries next keeps their
// pages while the cache has room for them without letting any page go (the
// walk would read those pages again); a walk of the keys alone (a count, a
// DISTINCT answered without the rows), a writer, or a cache without room,
// leaves them out.
TEST(JetPageCache, RowsALeafCheckReadStayForAWalkReadingThemWhileThereIsRoom) {
  struct TCase {
    const char* Name;
    int64_t Budget;
    bool Writing;
    bool ReadsRows;
    bool Kept;
  };
  const TCase cases[] = {
      {"reading rows", TJetPageCache::DefaultBudget, false, true, true},
      {"reading keys alone", TJetPageCache::DefaultBudget, false, false, false},
      {"reading rows, no room", 2 * kImage, false, true, false},
      {"writing", TJetPageCache::DefaultBudget, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempCopy copy("large/orders50k_v2010.accdb");
    TJetDatabase db;
    db.Open(copy.Path(), !c.Writing, false);
    TJetPageChannel& channel = db.GetPageChannel();
    channel.PageCache().SetBudget(c.Budget);
    if (c.Writing) channel.StartWrite();
    bool checked = false;
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (checked || o.Type != JetObjectTable || o.IsSystem()) continue;
      TJetTable* table = db.GetTable(o.Name);
      for (const auto& index : table->Indexes) {
        TJetIndexData& data = *index->IndexData;
        // An index of numbers only: its leaves are checked against the rows.
        if (std::any_of(data.Columns.begin(), data.Columns.end(),
                        [](const TJetColumnDescriptor& d) { return TJetDataType::IsTextual(d.Column->TypeCode); }))
          continue;
        const std::shared_ptr<TJetDataPage> leaf = data.FindPosition(JetFirstEntry, c.ReadsRows).Page;
        if (leaf == nullptr || leaf->Count() < 2) continue;
        for (int32_t position : {0, leaf->Count() - 1}) {
          const int32_t page = leaf->Entries[position].RowId.Page;
          EXPECT_EQ(channel.PageCache().HoldsImage(page), c.Kept) << o.Name << " " << index->Name << " " << page;
        }
        // The next leaf, read for a reader of keys alone: its rows' pages
        // go (but those the first leaf's kept).
        if (c.ReadsRows && c.Kept && leaf->NextPage != 0) {
          const std::shared_ptr<TJetDataPage> next = data.NextLeafWithEntries(*leaf);
          ASSERT_NE(next, nullptr);
          for (int32_t position : {0, next->Count() - 1}) {
            const int32_t page = next->Entries[position].RowId.Page;
            const bool keptBefore = page == leaf->Entries[0].RowId.Page ||
                                    page == leaf->Entries[leaf->Count() - 1].RowId.Page;
            EXPECT_EQ(channel.PageCache().HoldsImage(page), keptBefore) << o.Name << " " << index->Name << " " << page;
          }
        }
        checked = true;
        break;
      }
    }
    EXPECT_TRUE(checked) << "no table of the file has an index of numbers";
    if (c.Writing) channel.EndWrite();
  }
}

// The order of use, for page images and for the entries of owners alike:
// a hit moves an entry to the front only where it may lie outside the front
// eighth of its list. An entry never used again goes in the order it came;
// one used again (far from the front or near it) stays while fewer than
// seven eighths of the list's length of new entries came after it; one used
// between every two new entries never goes.
TEST(JetPageCache, UsedEntriesOutliveSevenEighthsOfTheirKind) {
  constexpr int32_t kEntries = 64;
  struct Kind {
    const char* name;
    std::function<void(TJetPageCache&, Owner&, std::map<int32_t, TJetPageCache::THandle>&, int32_t)> add;
    std::function<void(TJetPageCache&, std::map<int32_t, TJetPageCache::THandle>&, int32_t)> hit;
    std::function<bool(const TJetPageCache&, const Owner&, int32_t)> holds;
  };
  const Kind kinds[] = {
      {"images", [](TJetPageCache& cache, Owner&, auto&, int32_t page) { cache.StoreImage(page, Image(1).data()); },
       [](TJetPageCache& cache, auto&, int32_t page) { ASSERT_NE(cache.FindImage(page), nullptr) << page; },
       [](const TJetPageCache& cache, const Owner&, int32_t page) { return cache.HoldsImage(page); }},
      {"owned",
       [](TJetPageCache& cache, Owner& owner, auto& handles, int32_t page) {
         owner.held.insert(page);
         handles[page] = cache.Charge(owner, page, kImage - TJetPageCache::EntryOverhead);
       },
       [](TJetPageCache& cache, auto& handles, int32_t page) { cache.Touch(handles.at(page)); },
       [](const TJetPageCache&, const Owner& owner, int32_t page) { return owner.held.count(page) != 0; }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The kind alone holds the whole budget.
    TJetPageCache cache(kPage, kEntries * kImage);
    Owner owner;
    std::map<int32_t, TJetPageCache::THandle> handles;
    int32_t next = 1;
    const auto add = [&](int32_t count) {
      for (int32_t i = 0; i < count; ++i) kind.add(cache, owner, handles, next++);
    };
    const auto held = [&](int32_t page) { return kind.holds(cache, owner, page); };
    add(kEntries);
    // The oldest, used again, goes last; the others in the order they came.
    kind.hit(cache, handles, 1);
    add(kEntries - 1);
    EXPECT_TRUE(held(1));
    for (int32_t page = 2; page <= kEntries; ++page) EXPECT_FALSE(held(page)) << page;
    add(1);
    EXPECT_FALSE(held(1));
    // One used again while near the front.
    const int32_t recent = next;
    add(kEntries / 8);
    kind.hit(cache, handles, recent);
    add(kEntries * 7 / 8 - 1);
    EXPECT_TRUE(held(recent));
    // One used between every two new entries, far longer than the list.
    const int32_t hot = next;
    add(1);
    for (int32_t i = 0; i < 10 * kEntries; ++i) {
      add(1);
      kind.hit(cache, handles, hot);
    }
    EXPECT_TRUE(held(hot));
    EXPECT_EQ(cache.EntryCount(), kEntries);
    EXPECT_EQ(cache.BytesInUse(), kEntries * kImage);
    for (auto& [page, handle] : handles)
      if (owner.held.count(page) != 0) cache.Remove(handle);
  }
}

// Images share blocks and reuse the places of images that went: through
// stores, replacements, drops and evictions every image kept holds its own
// page's bytes, and the cache holds nothing once every image is gone.
TEST(JetPageCache, ImagesKeepTheirBytesWhilePlacesAreReused) {
  const int32_t kept = TJetPageCache::ImagesPerBlock * 2 + 3;
  TJetPageCache cache(kPage, 2 * kept * kImage);
  std::map<int32_t, uint8_t> expected;
  auto store = [&](int32_t page, uint8_t fill) {
    cache.StoreImage(page, Image(fill).data());
    expected[page] = fill;
  };
  for (int32_t p = 1; p <= 3 * kept; ++p) store(p, static_cast<uint8_t>(p));
  for (int32_t p = 2 * kept; p <= 3 * kept; p += 3) {
    cache.DropImage(p);
    expected.erase(p);
  }
  for (int32_t p = 3 * kept; p > 2 * kept; p -= 2) store(p, static_cast<uint8_t>(p + 100));
  int32_t found = 0;
  for (const auto& [page, fill] : expected) {
    const uint8_t* image = cache.FindImage(page);
    if (image == nullptr) continue;
    ++found;
    EXPECT_EQ(image[0], fill) << page;
    EXPECT_EQ(image[kPage - 1], fill) << page;
  }
  EXPECT_GT(found, kept / 2);
  EXPECT_EQ(cache.BytesInUse(), found * kImage);
  cache.SetBudget(0);
  EXPECT_EQ(cache.EntryCount(), 0);
  cache.SetBudget(2 * kImage);
  store(7, 7);
  EXPECT_EQ(cache.FindImage(7)[kPage / 2], 7);
}

// Under the default budget, past the first small blocks, places come a huge
// page at a time: images stored, replaced and dropped across many blocks
// keep their own bytes, and images readers hold outlive the cache's letting
// every image go.
TEST(JetPageCache, ImagesInLargeBlocksKeepTheirBytes) {
  TJetPageCache cache(kPage, TJetPageCache::DefaultBudget);
  constexpr int32_t pages = 3000;
  auto fill = [](int32_t page, int32_t round) { return static_cast<uint8_t>((page * 7 + round) % 251); };
  std::vector<std::pair<int32_t, std::shared_ptr<const uint8_t>>> held;
  for (int32_t p = 1; p <= pages; ++p) {
    std::shared_ptr<const uint8_t> ref = cache.StoreImage(p, Image(fill(p, 0)).data());
    if (p % 100 == 0) held.emplace_back(p, std::move(ref));
  }
  for (int32_t p = 2; p <= pages; p += 2) cache.DropImage(p);
  for (int32_t p = 3; p <= pages; p += 3) cache.StoreImage(p, Image(fill(p, 1)).data());
  for (int32_t p = 1; p <= pages; ++p) {
    const uint8_t* image = cache.FindImage(p);
    const bool dropped = p % 2 == 0 && p % 3 != 0;
    ASSERT_EQ(image == nullptr, dropped) << p;
    if (dropped) continue;
    const uint8_t expected = fill(p, p % 3 == 0 ? 1 : 0);
    for (int32_t at : {0, kPage / 2, kPage - 1}) ASSERT_EQ(image[at], expected) << p << " " << at;
  }
  cache.SetBudget(0);
  EXPECT_EQ(cache.EntryCount(), 0);
  for (const auto& [page, ref] : held)
    for (int32_t at : {0, kPage - 1}) EXPECT_EQ(ref.get()[at], fill(page, 0)) << page;
}

// The entries of owners have the other half of the budget (the images hold
// theirs: one image of 1000 bytes with its overhead).
TEST(JetPageCache, EntriesInUseStayAndAreAskedAgainLater) {
  constexpr int32_t smallPage = 1000 - static_cast<int32_t>(TJetPageCache::EntryOverhead);
  TJetPageCache cache(smallPage, 2000);
  cache.StoreImage(1, std::vector<uint8_t>(smallPage, 1).data());
  constexpr int64_t images = 1000;
  Owner owner;
  std::map<int32_t, TJetPageCache::THandle> handles;
  auto charge = [&](int32_t page, int64_t bytes) {
    owner.held.insert(page);
    handles[page] = cache.Charge(owner, page, bytes);
  };
  const int64_t entry = 400 - TJetPageCache::EntryOverhead;
  charge(1, entry);
  charge(2, entry);
  owner.inUse = {1};
  charge(3, entry);  // 1 is in use: 2 goes instead
  EXPECT_EQ(owner.released, std::vector<int32_t>{2});
  EXPECT_EQ(cache.BytesInUse(), images + 800);
  // With every other entry in use, the budget may be exceeded.
  owner.inUse = {1, 3};
  charge(4, entry);
  charge(5, entry);
  EXPECT_EQ(owner.released, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(cache.BytesInUse(), images + 1200);
  EXPECT_EQ(cache.PeakBytes(), images + 1200);
  // Once out of use, they go when the cache next needs room, the least
  // recently used first.
  owner.inUse.clear();
  cache.Touch(handles[1]);
  cache.Recharge(handles[5], entry + 100);
  EXPECT_EQ(owner.released, (std::vector<int32_t>{2, 4, 3}));
  EXPECT_EQ(cache.BytesInUse(), images + 900);
  charge(6, entry);  // 5 is older than the touched 1
  EXPECT_EQ(owner.released, (std::vector<int32_t>{2, 4, 3, 5}));
  EXPECT_EQ(owner.held, (std::set<int32_t>{1, 6}));
  EXPECT_EQ(cache.BytesInUse(), images + 800);
  cache.Remove(handles[1]);
  cache.Remove(handles[6]);
  cache.DropImage(1);
  EXPECT_EQ(cache.BytesInUse(), 0);
  EXPECT_EQ(cache.EntryCount(), 0);
}

// Pinned entries (changed pages not yet written) stay whatever the budget,
// are never asked to go, and do not make room dearer: with ten thousand of
// them held, each new entry asks about the one before it alone. Unpinned,
// they count as just used and go on the next Trim, oldest first.
TEST(JetPageCache, PinnedEntriesStayUnaskedAndGoOnceUnpinned) {
  TJetPageCache cache(kPage, 2000);
  Owner owner;
  const int64_t entry = 400 - TJetPageCache::EntryOverhead;
  std::map<int32_t, TJetPageCache::THandle> handles;
  auto charge = [&](int32_t page) {
    owner.held.insert(page);
    handles[page] = cache.Charge(owner, page, entry);
  };
  constexpr int32_t pinned = 10000;
  for (int32_t page = 1; page <= pinned; ++page) {
    charge(page);
    cache.Pin(handles[page]);
    cache.Pin(handles[page]);  // twice changes nothing but the order of writing
  }
  EXPECT_EQ(owner.asked, 0);
  EXPECT_EQ(cache.PinnedBytes(), pinned * 400);
  EXPECT_EQ(cache.BytesInUse(), pinned * 400);
  for (int32_t page = pinned + 1; page <= pinned + 100; ++page) charge(page);
  EXPECT_EQ(owner.asked, 99);
  EXPECT_EQ(owner.released.size(), 99u);
  EXPECT_EQ(cache.EntryCount(), pinned + 1);
  // Touching, recharging and removing a pinned entry keep it off the list
  // and the counts right.
  cache.Touch(handles[5]);
  cache.Recharge(handles[5], entry + 100);
  EXPECT_EQ(cache.PinnedBytes(), pinned * 400 + 100);
  cache.Remove(handles[6]);
  owner.held.erase(6);
  EXPECT_EQ(cache.PinnedBytes(), (pinned - 1) * 400 + 100);
  cache.Trim();
  EXPECT_EQ(owner.asked, 100);  // the recharge let the last unpinned entry go
  owner.released.clear();
  for (int32_t page : {3, 1, 2}) cache.Unpin(handles[page]);
  cache.Unpin(handles[2]);  // twice changes nothing
  EXPECT_EQ(cache.PinnedBytes(), (pinned - 4) * 400 + 100);
  cache.Trim();
  EXPECT_EQ(owner.released, (std::vector<int32_t>{3, 1, 2}));
  owner.released.clear();
  for (int32_t page = 4; page <= pinned; ++page)
    if (page != 6) cache.Unpin(handles[page]);
  EXPECT_EQ(cache.PinnedBytes(), 0);
  cache.Trim();
  EXPECT_LE(cache.BytesInUse(), 2000);  // no images: the whole budget
  EXPECT_EQ(owner.released.front(), 4);
  for (int32_t page : owner.held) cache.Remove(handles[page]);
  EXPECT_EQ(cache.BytesInUse(), 0);
  EXPECT_EQ(cache.EntryCount(), 0);
}

// WritePinned asks for the pinned entries least recently pinned first (a
// changed page is pinned again on every change) until the pinned bytes are
// down to the target; one its owner cannot write now stays pinned, and the
// next is asked. Written entries are unpinned and may go as any other.
TEST(JetPageCache, WritesTheLeastRecentlyChangedPinnedEntriesFirst) {
  struct Writer : TJetPageCacheOwner {
    TJetPageCache* cache = nullptr;
    std::map<int32_t, TJetPageCache::THandle> handles;
    std::set<int32_t> busy;
    std::vector<int32_t> written, released;
    bool ReleaseCachedPage(int32_t page) override {
      released.push_back(page);
      handles.erase(page);
      return true;
    }
    void WritePinnedPage(int32_t page) override {
      if (busy.count(page) != 0) return;
      written.push_back(page);
      cache->Unpin(handles.at(page));
    }
  };
  const int64_t entry = 400;
  TJetPageCache cache(kPage, 6 * (entry + TJetPageCache::EntryOverhead));
  Writer owner;
  owner.cache = &cache;
  for (int32_t page = 1; page <= 6; ++page) {
    owner.handles[page] = cache.Charge(owner, page, entry);
    cache.Pin(owner.handles[page]);
  }
  cache.Pin(owner.handles[2]);
  cache.Pin(owner.handles[1]);  // changed again: 3 4 5 6 2 1
  owner.busy = {4};
  cache.WritePinned(3 * (entry + TJetPageCache::EntryOverhead));
  EXPECT_EQ(owner.written, (std::vector<int32_t>{3, 5, 6}));
  EXPECT_EQ(cache.PinnedBytes(), 3 * (entry + TJetPageCache::EntryOverhead));
  EXPECT_TRUE(owner.released.empty());  // within the budget
  owner.busy.clear();
  owner.written.clear();
  cache.WritePinned(0);
  EXPECT_EQ(owner.written, (std::vector<int32_t>{4, 2, 1}));
  EXPECT_EQ(cache.PinnedBytes(), 0);
  cache.SetBudget(2 * (entry + TJetPageCache::EntryOverhead));
  EXPECT_EQ(owner.released, (std::vector<int32_t>{3, 5, 6, 4}));  // written first, gone first
  for (auto& [page, handle] : owner.handles) cache.Remove(handle);
}

// Either kind may hold what the other leaves unused of its half, and gives
// it back, least recently used first, as the other grows into it.
TEST(JetPageCache, AKindBorrowsTheOtherKindsUnusedHalf) {
  TJetPageCache cache(kPage, 4 * kImage);
  Owner owner;
  const int64_t entry = kImage - TJetPageCache::EntryOverhead;
  std::map<int32_t, TJetPageCache::THandle> handles;
  for (int32_t page = 100; page < 104; ++page) {
    owner.held.insert(page);
    handles[page] = cache.Charge(owner, page, entry);
  }
  EXPECT_TRUE(owner.released.empty());
  EXPECT_EQ(cache.BytesInUse(), 4 * kImage);
  cache.StoreImage(1, Image(1).data());
  EXPECT_EQ(owner.released, std::vector<int32_t>{100});
  cache.StoreImage(2, Image(2).data());
  cache.StoreImage(3, Image(3).data());  // the images are at their half: 1 goes
  EXPECT_EQ(owner.released, (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(cache.FindImage(1), nullptr);
  EXPECT_EQ(cache.BytesInUse(), 4 * kImage);
  // Parsed pages gone, the images take their room in turn.
  for (int32_t page : {102, 103}) cache.Remove(handles[page]);
  for (uint8_t p = 4; p <= 9; ++p) cache.StoreImage(p, Image(p).data());
  for (uint8_t p = 6; p <= 9; ++p) EXPECT_NE(cache.FindImage(p), nullptr) << int(p);
  EXPECT_EQ(cache.EntryCount(), 4);
  owner.held.insert(104);
  handles[104] = cache.Charge(owner, 104, entry);
  EXPECT_EQ(cache.FindImage(6), nullptr);
  EXPECT_EQ(cache.BytesInUse(), 4 * kImage);
  cache.Remove(handles[104]);
}

// What parsed pages may hold: the whole budget less the images held, and
// never less than their half.
TEST(JetPageCache, OwnedRoomIsWhatTheImagesLeave) {
  TJetPageCache cache(kPage, 8 * kImage);
  EXPECT_EQ(cache.OwnedBudget(), 4 * kImage);
  EXPECT_EQ(cache.OwnedRoom(), 8 * kImage);
  for (uint8_t p = 1; p <= 3; ++p) cache.StoreImage(p, Image(p).data());
  EXPECT_EQ(cache.OwnedRoom(), 5 * kImage);
  for (uint8_t p = 4; p <= 7; ++p) cache.StoreImage(p, Image(p).data());  // past their half
  EXPECT_EQ(cache.OwnedRoom(), 4 * kImage);
  for (uint8_t p = 1; p <= 7; ++p) cache.DropImage(p);
  EXPECT_EQ(cache.OwnedRoom(), 8 * kImage);
  cache.SetBudget(0);
  EXPECT_EQ(cache.OwnedRoom(), 0);
}

// Rows inserted in one transaction at keys all over an index keep their
// changed leaves in memory beyond the parsed pages' half of the budget while
// the images leave theirs unused, and never beyond that room; what the commit
// writes reads back as a whole tree holding every row, in our reader and in
// mdbtools.
TEST(JetPageCache, ChangedIndexPagesTakeTheRoomTheImagesLeave) {
  testing::TempCopy copy("large/orders50k_v2010.accdb");
  constexpr int32_t rows = 1500;
  {
    TJetDatabase db;
    db.SetPageCacheBudget(256 * 1024);
    db.Open(copy.Path(), false, true);
    TJetTable& t = *db.GetTable("Orders");
    TJetPageCache& cache = db.GetPageChannel().PageCache();
    int64_t most = 0;
    db.StartTransaction(true);
    for (int32_t i = 0; i < rows; ++i) {
      jettest::Insert(t, {{"Customer", TJetValue(jdtShortText, Variant("k" + std::to_string(i * 7919 % 5000) +
                                                                         std::string(20, 'x')))},
                          {"Region", TJetValue(jdtShortText, Variant("r" + std::to_string(i % 13)))}});
      ASSERT_LE(cache.PinnedBytes(), cache.OwnedRoom()) << "row " << i;
      most = std::max(most, cache.PinnedBytes());
    }
    EXPECT_GT(most, cache.OwnedBudget());
    jettest::CheckAllIndexes(t, "in the transaction");
    db.Commit();
  }
  TJetDatabase db;
  db.Open(copy.Path(), true, false);
  TJetTable& t = *db.GetTable("Orders");
  EXPECT_EQ(t.RowCount, 50000 + rows);
  jettest::CheckAllIndexes(t, "committed");
  EXPECT_EQ(testing::MdbCount(copy.Path(), "Orders"), 50000 + rows);
}

// Page images and the entries of owners each keep to their half: many images
// do not push a parsed page out, nor many parsed pages an image.
TEST(JetPageCache, ImagesAndOwnedEntriesDoNotPushEachOtherOut) {
  TJetPageCache cache(kPage, 4 * kImage);
  Owner owner;
  const int64_t entry = kImage - TJetPageCache::EntryOverhead;
  std::vector<TJetPageCache::THandle> handles;
  for (int32_t page : {100, 101}) {
    owner.held.insert(page);
    handles.push_back(cache.Charge(owner, page, entry));
  }
  for (uint8_t p = 1; p <= 9; ++p) cache.StoreImage(p, Image(p).data());
  EXPECT_TRUE(owner.released.empty());
  EXPECT_EQ(cache.EntryCount(), 4);  // the two parsed pages and images 8 and 9
  EXPECT_NE(cache.FindImage(8), nullptr);
  EXPECT_EQ(cache.FindImage(7), nullptr);
  for (int32_t page : {102, 103, 104}) {
    owner.held.insert(page);
    handles.push_back(cache.Charge(owner, page, entry));
  }
  EXPECT_EQ(owner.released, (std::vector<int32_t>{100, 101, 102}));
  for (int32_t p : {8, 9}) EXPECT_NE(cache.FindImage(p), nullptr) << p;
  EXPECT_EQ(cache.BytesInUse(), 4 * kImage);
  EXPECT_EQ(cache.PeakBytes(), 4 * kImage);
  cache.Remove(handles[3]);
  cache.Remove(handles[4]);
}

// The changes that take image 1 (of a cache of 8 images) out of the cache.
using TImageChange = std::function<void(TJetPageCache&)>;
std::vector<std::pair<const char*, TImageChange>> ImageChanges() {
  return {
      {"evicted", [](TJetPageCache& c) { for (uint8_t p = 2; p <= 9; ++p) c.StoreImage(p, Image(p).data()); }},
      {"dropped", [](TJetPageCache& c) { c.DropImage(1); }},
      {"replaced", [](TJetPageCache& c) { c.StoreImage(1, Image(0xEE).data()); }},
      {"budget 0", [](TJetPageCache& c) { c.SetBudget(0); }},
  };
}

// An image a reader holds (ImageRef, StoreImage's answer) keeps its bytes
// whatever the cache does: evicted, dropped, replaced, or the budget set to
// 0, it leaves the cache, and its place serves no other image until the
// reader lets it go.
TEST(JetPageCache, ImagesHeldByReadersKeepTheirBytes) {
  const auto changes = ImageChanges();
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TJetPageCache cache(kPage, 8 * kImage);
    const std::shared_ptr<const uint8_t> stored = cache.StoreImage(1, Image(1).data());
    const std::shared_ptr<const uint8_t> held = cache.ImageRef(1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held.get(), stored.get());
    EXPECT_EQ(cache.ImageRef(99), nullptr);
    change(cache);
    // Other images take the places that go meanwhile.
    for (uint8_t p = 10; p <= 13; ++p) cache.StoreImage(p, Image(p).data());
    for (int32_t at : {0, kPage / 2, kPage - 1}) EXPECT_EQ(held.get()[at], 1) << at;
    const uint8_t* now = cache.FindImage(1);
    if (now != nullptr) {
      EXPECT_NE(now, held.get());  // a replaced image has a place of its own
    }
  }
  // Without readers the places serve again (the sanitizer build gives each
  // image memory of its own: see below).
#ifndef OSTRIX_SANITIZE
  TJetPageCache cache(kPage, 2 * kImage);
  const uint8_t* first = cache.StoreImage(1, Image(1).data()).get();
  cache.DropImage(1);
  cache.StoreImage(2, Image(2).data());
  EXPECT_EQ(cache.FindImage(2), first);
#endif
}

#ifndef OSTRIX_SANITIZE
// A write journals the page each row was read from while the row still
// holds its image (the image goes from the cache, the row keeps it), then
// lets the row go: the places those rows held serve the next rows, so that
// a long write reuses a few places of one block instead of making (and
// unmapping) a block every few rows; under both budgets (small blocks and
// huge-page ones). Each row keeps its own page's bytes meanwhile.
// (The sanitizer build never reuses a place.)
TEST(JetPageCache, PlacesReadersHeldServeAgainOnceTheyLetGo) {
  for (const int64_t budget : {64 * kImage, TJetPageCache::DefaultBudget}) {
    SCOPED_TRACE(budget);
    TJetPageCache cache(kPage, budget);
    std::set<const uint8_t*> places;
    std::shared_ptr<const uint8_t> previous;
    for (int32_t p = 1; p <= 2000; ++p) {
      std::shared_ptr<const uint8_t> row = cache.StoreImage(p, Image(static_cast<uint8_t>(p)).data());
      cache.DropImage(p);
      ASSERT_EQ(row.get()[kPage - 1], static_cast<uint8_t>(p));
      if (previous) {
        ASSERT_EQ(previous.get()[0], static_cast<uint8_t>(p - 1));
      }
      places.insert(row.get());
      previous = std::move(row);
    }
    EXPECT_LE(places.size(), 4u);
    EXPECT_LT(*places.rbegin() - *places.begin(), TJetPageCache::ImagesPerBlock * kPage);
    EXPECT_EQ(cache.EntryCount(), 0);
  }
}
#endif

#ifdef OSTRIX_SANITIZE
// In the sanitizer build an image that goes frees its memory once no reader
// holds it, and no other image takes it: the sanitizer reports a read of an
// image the cache let go (evicted, dropped, replaced, the budget set to 0)
// through a pointer kept past the change.
TEST(JetPageCache, ImagesThatWentAreUnreadableUnderTheSanitizer) {
  const auto changes = ImageChanges();
  auto unreadable = [](const uint8_t* image) {
    return __asan_region_is_poisoned(const_cast<uint8_t*>(image), kPage) == image;
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    for (const bool readerHolds : {false, true}) {
      SCOPED_TRACE(readerHolds ? "a reader holds it" : "no reader");
      TJetPageCache cache(kPage, 8 * kImage);
      cache.StoreImage(1, Image(1).data());
      const uint8_t* image = cache.FindImage(1);
      ASSERT_NE(image, nullptr);
      std::shared_ptr<const uint8_t> held = readerHolds ? cache.ImageRef(1) : nullptr;
      EXPECT_FALSE(unreadable(image));
      change(cache);
      for (uint8_t p = 10; p <= 13; ++p) cache.StoreImage(p, Image(p).data());
      EXPECT_EQ(unreadable(image), !readerHolds);
      held.reset();
      EXPECT_TRUE(unreadable(image));
    }
  }
  // The read itself is reported.
  EXPECT_DEATH(
      {
        TJetPageCache cache(kPage, 8 * kImage);
        cache.StoreImage(1, Image(1).data());
        const volatile uint8_t* image = cache.FindImage(1);
        cache.DropImage(1);
        std::printf("%d\n", image[kPage / 2]);
      },
      "heap-use-after-free");
}
#endif

// A page viewed in place (TJetPageChannel::ViewPage) holds the bytes the
// page had when it was viewed: a write to the page, its rollback or its
// commit leaves them as they were, and the next view of the page reads the
// journal's image, the file's again, or the committed one. Through a run
// that keeps no page in the cache, the view keeps the run's image.
TEST(JetPageCache, ViewedPagesFollowTheJournalAndKeepWhatTheyHold) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  OpenFile db(copy.Path(), false);
  TJetPageChannel& channel = *db.channel;
  const int32_t page = 3;
  TJetByteBuffer held(0);
  channel.ViewPage(held, page, nullptr, true);
  ASSERT_TRUE(held.IsView());  // read alone from the file straight into the cache
  const uint8_t* place = held.ReadData();
  channel.ViewPage(held, page, nullptr, true);
  ASSERT_TRUE(held.IsView());
  EXPECT_EQ(held.ReadData(), place);
  EXPECT_EQ(held.ReadData(), channel.PageCache().FindImage(page));
  EXPECT_EQ(held.Limit, kPage);
  const std::vector<uint8_t> original(held.ReadData(), held.ReadData() + kPage);
  const uint8_t stored = original[kPage - 1];
  auto viewed = [&] {
    TJetByteBuffer b(0);
    channel.ViewPage(b, page, nullptr, true);
    EXPECT_EQ(b.Size(), kPage);
    return b.GetByteAt(kPage - 1);
  };
  auto write = [&](uint8_t value) {
    auto b = channel.CreatePageBuffer();
    b->PutBytes(original.data(), kPage);
    b->PutByteAt(kPage - 1, value);
    channel.WritePage(*b, page);
  };
  channel.StartWrite();
  write(static_cast<uint8_t>(stored + 1));
  EXPECT_EQ(viewed(), static_cast<uint8_t>(stored + 1));  // the journal's, copied
  EXPECT_EQ(held.GetByteAt(kPage - 1), stored);
  channel.EndWrite();  // rollback
  EXPECT_EQ(viewed(), stored);
  channel.StartWrite();
  write(static_cast<uint8_t>(stored + 2));
  channel.FlushJournal();
  channel.EndWrite();
  EXPECT_EQ(viewed(), static_cast<uint8_t>(stored + 2));
  EXPECT_EQ(std::vector<uint8_t>(held.ReadData(), held.ReadData() + kPage), original);
  // A write into the view copies it first: the cache's image stays.
  TJetByteBuffer b(0);
  channel.ViewPage(b, page, nullptr, true);
  b.PutByteAt(kPage - 1, 0x5A);
  EXPECT_EQ(viewed(), static_cast<uint8_t>(stored + 2));

  // Through a run kept out of the cache: pages 3.. 5 in one read.
  TJetPageRun run(false);
  run.Last = 5;
  channel.PageCache().SetBudget(0);
  std::vector<TJetByteBuffer> pages(3, TJetByteBuffer(0));
  for (int32_t p = 3; p <= 5; ++p) {
    channel.ViewPage(pages[static_cast<size_t>(p - 3)], p, &run, false);
    EXPECT_TRUE(pages[static_cast<size_t>(p - 3)].IsView());
    EXPECT_TRUE(run.Holds(p));
  }
  EXPECT_EQ(channel.PageCache().EntryCount(), 0);
  // The run reads on into new memory; the views keep the old.
  run.Last = 9;
  TJetByteBuffer later(0);
  channel.ViewPage(later, 7, &run, false);
  const auto bytes = testing::ReadFileBytes(copy.Path());
  for (int32_t p = 3; p <= 5; ++p)
    EXPECT_EQ(std::vector<uint8_t>(pages[static_cast<size_t>(p - 3)].ReadData(),
                                   pages[static_cast<size_t>(p - 3)].ReadData() + kPage),
              std::vector<uint8_t>(bytes.begin() + p * kPage, bytes.begin() + (p + 1) * kPage))
        << p;
}

// A run that keeps its pages reads them straight into the cache: each page
// of the run is then cached with the file's bytes, but for a page the
// journal holds (never cached: its reads give the journal's image) and one
// the cache holds already, whose image, viewed by a reader, stays as it was.
// The same through a run of a cache that keeps no image: nothing is cached.
TEST(JetPageCache, RunsReadStraightIntoTheCache) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  const auto bytes = testing::ReadFileBytes(copy.Path());
  auto fileImage = [&](int32_t page) { return PageOf(bytes, page); };
  OpenFile db(copy.Path(), false);
  TJetPageChannel& channel = *db.channel;
  TJetPageCache& cache = channel.PageCache();
  constexpr int32_t first = 3, last = 12, journaled = 6, cached = 9;
  ASSERT_GT(db.PageCount(), last);
  TJetByteBuffer held(0);
  channel.ViewPage(held, cached, nullptr, true);
  ASSERT_TRUE(held.IsView());
  const uint8_t* heldPlace = held.ReadData();
  channel.StartWrite();
  auto changed = channel.CreatePageBuffer();
  changed->PutBytes(fileImage(journaled).data(), kPage);
  changed->PutByteAt(kPage - 1, static_cast<uint8_t>(fileImage(journaled)[kPage - 1] + 1));
  channel.WritePage(*changed, journaled);

  TJetPageRun run(true);
  run.Last = last;
  TJetByteBuffer page(0);
  channel.ViewPage(page, first, &run, true);
  EXPECT_TRUE(run.Holds(last));
  for (int32_t p = first; p <= last; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(cache.HoldsImage(p), p != journaled);
    channel.ViewPage(page, p, &run, true);
    if (p == journaled) {
      EXPECT_FALSE(page.IsView());
      EXPECT_EQ(page.GetByteAt(kPage - 1), changed->GetByteAt(kPage - 1));
      continue;
    }
    ASSERT_TRUE(page.IsView());
    EXPECT_EQ(page.ReadData(), cache.FindImage(p));
    EXPECT_EQ(Viewed(page), fileImage(p));
  }
  EXPECT_EQ(held.ReadData(), heldPlace);
  EXPECT_EQ(Viewed(held), fileImage(cached));
  channel.EndWrite();

  // A cache that keeps no image: the run's own memory, nothing cached.
  cache.SetBudget(0);
  TJetPageRun uncached(true);
  uncached.Last = last;
  for (int32_t p = first; p <= last; ++p) {
    channel.ViewPage(page, p, &uncached, true);
    ASSERT_TRUE(page.IsView());
    EXPECT_EQ(Viewed(page), fileImage(p)) << p;
  }
  EXPECT_EQ(cache.EntryCount(), 0);
  EXPECT_EQ(Viewed(held), fileImage(cached));
}

// A run the cache does not keep reads only the pages its reader wants (a
// scan's own among pages of long values and indexes): the others are not
// held, and a view of one reads it afresh. A file that ends within a later
// stretch leaves the earlier ones held.
TEST(JetPageCache, ARunReadsOnlyTheWantedPages) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  const auto bytes = testing::ReadFileBytes(copy.Path());
  auto fileImage = [&](int32_t page) { return PageOf(bytes, page); };
  OpenFile db(copy.Path(), true);
  TJetPageChannel& channel = *db.channel;
  channel.PageCache().SetBudget(0);
  constexpr int32_t first = 3, last = 12;
  ASSERT_GT(db.PageCount(), last);
  const std::set<int32_t> wanted = {3, 4, 7, 9, 10, 12};
  uint32_t wantedBits = 0;
  for (const int32_t p : wanted) wantedBits |= 1u << (p - first);
  TJetPageRun run(false);
  run.Last = last;
  run.Wanted = wantedBits;
  TJetByteBuffer page(0);
  channel.ViewPage(page, first, &run, false);
  for (int32_t p = first; p <= last; ++p) EXPECT_EQ(run.Holds(p), wanted.count(p) == 1) << p;
  std::vector<TJetByteBuffer> views(last - first + 1, TJetByteBuffer(0));
  for (const int32_t p : wanted) {
    channel.ViewPage(views[static_cast<size_t>(p - first)], p, &run, false);
    EXPECT_EQ(Viewed(views[static_cast<size_t>(p - first)]), fileImage(p)) << p;
  }
  // A page left out, read on its own run; the views taken stay.
  run.Last = 5;
  run.Wanted = ~0u;
  channel.ViewPage(page, 5, &run, false);
  EXPECT_EQ(Viewed(page), fileImage(5));
  EXPECT_TRUE(run.Holds(5));
  EXPECT_FALSE(run.Holds(4));
  for (const int32_t p : wanted) EXPECT_EQ(Viewed(views[static_cast<size_t>(p - first)]), fileImage(p)) << p;

  // The file ends within page 9: pages 3, 4 and 7 are held, 9 and on not.
  std::filesystem::resize_file(copy.Path(), static_cast<uintmax_t>(9) * kPage + 100);
  TJetPageRun cut(false);
  cut.Last = last;
  cut.Wanted = wantedBits;
  channel.ViewPage(page, first, &cut, false);
  for (int32_t p = first; p <= last; ++p) EXPECT_EQ(cut.Holds(p), p == 3 || p == 4 || p == 7) << p;
  channel.ViewPage(page, 7, &cut, false);
  EXPECT_EQ(Viewed(page), fileImage(7));
  EXPECT_EQ(ErrorOf([&] { channel.ViewPage(page, 9, &cut, false); }),
            "Failed attempting to read 4096 bytes from page 9, only read 100");
}

// A run holds the file's images until the journal is cleared: a page written
// to the journal since is read from there and the run's other pages are
// still used; after a commit the run's images, which the commit may have
// changed in the file, are not.
TEST(JetPageCache, ARunServesTheFilesImagesUntilACommit) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  const auto bytes = testing::ReadFileBytes(copy.Path());
  auto fileImage = [&](int32_t page) { return PageOf(bytes, page); };
  OpenFile db(copy.Path(), false);
  TJetPageChannel& channel = *db.channel;
  channel.PageCache().SetBudget(0);
  ASSERT_GT(db.PageCount(), 8);
  auto changed = [&](int32_t page) {
    auto b = channel.CreatePageBuffer();
    b->PutBytes(fileImage(page).data(), kPage);
    b->PutByteAt(kPage - 1, static_cast<uint8_t>(fileImage(page)[kPage - 1] + 1));
    return b;
  };
  TJetPageRun run(false);
  run.Last = 8;
  TJetByteBuffer page(0);
  channel.ViewPage(page, 3, &run, false);
  channel.StartWrite();
  channel.WritePage(*changed(5), 5);
  channel.ViewPage(page, 5, &run, false);
  EXPECT_EQ(Viewed(page), Viewed(*changed(5)));
  channel.ViewPage(page, 4, &run, false);
  EXPECT_TRUE(page.IsView());
  EXPECT_EQ(Viewed(page), fileImage(4));
  EXPECT_TRUE(run.Holds(4));
  channel.WritePage(*changed(4), 4);
  channel.FlushJournal();  // commit
  channel.EndWrite();
  for (int32_t p = 3; p <= 8; ++p) {
    channel.ViewPage(page, p, &run, false);
    EXPECT_EQ(Viewed(page), p == 4 || p == 5 ? Viewed(*changed(p)) : fileImage(p)) << p;
  }
}

// A file cut short after it was opened: the pages it still holds whole are
// read and cached, the page it ends within raises the engine's error, by a
// run or alone, and is never cached, nor any page after it.
TEST(JetPageCache, AShortFileCachesNoPartOfAPage) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  const auto bytes = testing::ReadFileBytes(copy.Path());
  OpenFile db(copy.Path(), true);
  TJetPageChannel& channel = *db.channel;
  TJetPageCache& cache = channel.PageCache();
  constexpr int32_t first = 3, cut = 6, last = 10;
  ASSERT_GT(db.PageCount(), last);
  std::filesystem::resize_file(copy.Path(), static_cast<uintmax_t>(cut) * kPage + 100);
  const std::string error =
      "Failed attempting to read 4096 bytes from page " + std::to_string(cut) + ", only read 100";
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    cache.SetBudget(keep ? TJetPageCache::DefaultBudget : 0);
    TJetPageRun run(keep);
    run.Last = last;
    TJetByteBuffer page(0);
    for (int32_t p = first; p < cut; ++p) {
      channel.ViewPage(page, p, &run, keep);
      EXPECT_EQ(std::vector<uint8_t>(page.ReadData(), page.ReadData() + kPage),
                std::vector<uint8_t>(bytes.begin() + p * kPage, bytes.begin() + (p + 1) * kPage))
          << p;
      EXPECT_EQ(cache.HoldsImage(p), keep) << p;
    }
    EXPECT_EQ(ErrorOf([&] { channel.ViewPage(page, cut, &run, keep); }), error);
    EXPECT_EQ(ErrorOf([&] { channel.ViewPage(page, cut, nullptr, keep); }), error);
    TJetByteBuffer copied(0);
    EXPECT_EQ(ErrorOf([&] { channel.ReadPage(copied, cut); }), error);
    EXPECT_EQ(ErrorOf([&] { channel.ViewPage(page, cut + 1, &run, keep); }),
              "Failed attempting to read 4096 bytes from page " + std::to_string(cut + 1) + ", only read 0");
    for (int32_t p = cut; p <= last; ++p) EXPECT_FALSE(cache.HoldsImage(p)) << p;
    EXPECT_EQ(cache.EntryCount(), keep ? cut - first : 0);
    EXPECT_EQ(cache.BytesInUse(), keep ? (cut - first) * kImage : 0);
  }
}

// Reads come from the journal first, so a written page is never served from
// the cache; after a rollback the file's page is read, after a commit the
// committed one.
TEST(JetPageCache, FollowsTheJournalThroughRollbackAndCommit) {
  testing::TempCopy copy("V2010/testV2010.accdb");
  OpenFile db(copy.Path(), false);
  TJetPageChannel& channel = *db.channel;
  TJetPageCache& cache = channel.PageCache();
  const int32_t page = 3;
  auto buffer = channel.CreatePageBuffer();
  channel.ReadPage(*buffer, page);
  const std::vector<uint8_t> original(buffer->Data(), buffer->Data() + kPage);
  ASSERT_NE(cache.FindImage(page), nullptr);
  const int64_t misses = cache.ImageMisses();
  channel.ReadPage(*buffer, page);
  EXPECT_EQ(cache.ImageMisses(), misses);  // served from the cache

  auto changed = [&](uint8_t value) {
    auto b = channel.CreatePageBuffer();
    b->PutBytes(original.data(), kPage);
    b->PutByteAt(kPage - 1, value);
    return b;
  };
  auto readBack = [&] {
    channel.ReadPage(*buffer, page);
    return buffer->GetByteAt(kPage - 1);
  };
  const uint8_t stored = original[kPage - 1];
  channel.StartWrite();
  channel.WritePage(*changed(static_cast<uint8_t>(stored + 1)), page);
  EXPECT_EQ(cache.FindImage(page), nullptr);
  EXPECT_EQ(readBack(), static_cast<uint8_t>(stored + 1));
  EXPECT_EQ(cache.FindImage(page), nullptr);  // a journaled page is not cached
  channel.EndWrite();  // rollback
  EXPECT_EQ(readBack(), stored);

  channel.StartWrite();
  channel.WritePage(*changed(static_cast<uint8_t>(stored + 2)), page);
  channel.FlushJournal();  // commit
  channel.EndWrite();
  EXPECT_EQ(readBack(), static_cast<uint8_t>(stored + 2));
  ASSERT_NE(cache.FindImage(page), nullptr);
  EXPECT_EQ(cache.FindImage(page)[kPage - 1], static_cast<uint8_t>(stored + 2));
  EXPECT_EQ(testing::ReadFileBytes(copy.Path())[static_cast<size_t>(page + 1) * kPage - 1],
            static_cast<uint8_t>(stored + 2));
}

// Every entry of every index of a database, in index order: its key, its
// row and how many of the row's values are not null.
std::vector<std::string> WalkEveryIndex(TJetDatabase& db) {
  std::vector<std::string> seen;
  for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
    if (o.Type != JetObjectTable || o.IsSystem()) continue;
    TJetTable* table = db.GetTable(o.Name);
    for (const auto& index : table->Indexes) {
      TJetIndexCursor cursor(table, index.get());
      for (bool ok = cursor.FindFirstRowByPattern(nullptr); ok; ok = cursor.FindNextRow(nullptr)) {
        std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(nullptr);
        int32_t values = 0;
        for (int32_t i = 0; i < row->GetCount(); ++i) values += !row->GetValue(i)->IsNull();
        std::string line = o.Name + "/" + index->Name + " " + std::to_string(row->RowId.Page) + ":" +
                           std::to_string(row->RowId.Row) + " " + std::to_string(values) + " ";
        for (uint8_t b : cursor.Current.Entry.Key) line += std::to_string(b) + ".";
        seen.push_back(std::move(line));
      }
      // Backwards over the same index gives the same entries in reverse.
      TJetIndexCursor backward(table, index.get());
      TJetColumnSet below;
      for (int32_t i = 0; i < index->GetColumnCount(); ++i)
        below.AddValue(index->GetColumn(i)->Name,
                       TJetValue(index->IsColumnAscending(i) ? jvtMaxValue : jvtMinValue, Variant::Null(), jsoLess));
      int64_t back = 0;
      for (bool ok = backward.FindFirstRowByPattern(&below); ok; ok = backward.FindNextRow(&below)) ++back;
      seen.push_back(o.Name + "/" + index->Name + " backward " + std::to_string(back));
    }
  }
  return seen;
}

// Small budgets (down to none at all) give the same walks as the default
// one on the files whose indexes have node pages, while the cache holds no
// more than the budget and the pages in use.
TEST(JetPageCache, IndexWalksReadTheSameWithAnyBudget) {
  constexpr int64_t inUse = 512 * 1024;  // the roots and the cursors' pages
  for (const char* rel : {"V2010/compIndexTestV2010.accdb", "V1997/compIndexTestV1997.mdb",
                          "V1997/testIndexCodesV1997.mdb", "V2010/binIdxTestV2010.accdb"}) {
    SCOPED_TRACE(rel);
    TJetDatabase reference;
    reference.Open(FixturePath(rel), true, false);
    const std::vector<std::string> expected = WalkEveryIndex(reference);
    ASSERT_GT(expected.size(), 100u);
    for (int64_t budget : {int64_t{0}, int64_t{16 * 1024}, int64_t{64 * 1024}}) {
      SCOPED_TRACE(budget);
      TJetDatabase db;
      db.SetPageCacheBudget(budget);
      db.Open(FixturePath(rel), true, false);
      EXPECT_EQ(db.GetPageChannel().PageCache().Budget(), budget);
      EXPECT_EQ(WalkEveryIndex(db), expected);
      EXPECT_LE(db.GetPageChannel().PageCache().PeakBytes(), budget + inUse);
    }
  }
}

// Walking every index of the two large databases, row by row, the cache holds
// no more than its budget and the pages in use; with the default budget the
// whole walk fits.
TEST(JetPageCache, WalkingTheLargeDatabasesStaysWithinTheBudget) {
  constexpr int64_t inUse = 512 * 1024;
  for (const char* rel : {"large/orders50k_v2000.mdb", "large/orders50k_v2010.accdb"}) {
    SCOPED_TRACE(rel);
    for (int64_t budget : {int64_t{1024 * 1024}, TJetPageCache::DefaultBudget}) {
      SCOPED_TRACE(budget);
      TJetDatabase db;
      db.SetPageCacheBudget(budget);
      db.Open(FixturePath(rel), true, false);
      TJetTable* orders = db.GetTable("Orders");
      TJetPageCache& cache = db.GetPageChannel().PageCache();
      int64_t entries = 0;
      for (const auto& index : orders->Indexes) {
        TJetIndexCursor cursor(orders, index.get());
        for (bool ok = cursor.FindFirstRowByPattern(nullptr); ok; ok = cursor.FindNextRow(nullptr)) {
          cursor.GetCurrentRowValues(nullptr);
          ++entries;
        }
      }
      EXPECT_EQ(entries, 3 * 50000);
      EXPECT_LE(cache.PeakBytes(), budget + inUse);
      EXPECT_GT(cache.PeakBytes(), std::min<int64_t>(budget, 4 * 1024 * 1024) / 2);
      // The page images share the budget with the parsed index pages.
      EXPECT_GT(cache.ImageHits(), 0);
    }
  }
}

}  // namespace
}  // namespace ostrix
