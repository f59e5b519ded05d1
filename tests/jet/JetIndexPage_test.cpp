// Index pages: layout, prefix compression, damaged pages, and every index
// page of the real files read and written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "jet/JetDatabase.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using jettest::TreeCheck;
using testing::FixturePath;

bool IsIndexPageType(uint8_t t) { return t == JetIndexLeafPageType || t == JetIndexNodePageType; }

// Every index page of every file parses, and writing it back gives the
// stored bytes up to the end of its entry data (Access leaves old bytes
// after that; a written page has zeros there).
TEST(JetIndexPage, EveryFixtureIndexPageReadsAndWritesBack) {
  int32_t pages = 0, nodes = 0, prefixed = 0;
  for (const auto& rel : testing::AllFixtures()) {
    OpenFile db(FixturePath(rel));
    auto buffer = db.channel->CreatePageBuffer();
    TJetByteBuffer image(0);
    for (int32_t n = 1; n < db.PageCount(); ++n) {
      db.channel->ReadPage(*buffer, n);
      if (!IsIndexPageType(buffer->Data()[0])) continue;
      ++pages;
      TJetDataPage page(n, nullptr);
      ASSERT_NO_THROW(ReadIndexPageImage(page, *buffer, *db.format, db.PageCount())) << rel << " page " << n;
      if (!page.IsLeaf()) ++nodes;
      if (!page.Prefix.empty()) ++prefixed;
      WriteIndexPageImage(page, image, *db.format, buffer->GetIntAt(4));
      ASSERT_EQ(image.Size(), db.format->PageSize);
      const int32_t end = db.format->PageSize - buffer->GetShortAt(2);
      ASSERT_EQ(std::vector<uint8_t>(image.Data(), image.Data() + end),
                std::vector<uint8_t>(buffer->Data(), buffer->Data() + end))
          << rel << " page " << n;
      for (int32_t i = end; i < db.format->PageSize; ++i) ASSERT_EQ(image.Data()[i], 0) << rel << " page " << n;
    }
  }
  EXPECT_EQ(pages, 1884);
  EXPECT_GT(nodes, 10);
  EXPECT_GT(prefixed, 10);
}

TEST(JetIndexPage, EveryFixtureIndexTreeIsWellFormed) {
  int32_t trees = 0, deep = 0, entries = 0;
  for (const auto& rel : testing::AllFixtures()) {
    OpenFile db(FixturePath(rel));
    auto buffer = db.channel->CreatePageBuffer();
    // Roots are the index pages that no node page names as a child.
    std::set<int32_t> indexPages, children;
    for (int32_t n = 1; n < db.PageCount(); ++n) {
      db.channel->ReadPage(*buffer, n);
      if (!IsIndexPageType(buffer->Data()[0])) continue;
      indexPages.insert(n);
      TJetDataPage page(n, nullptr);
      ReadIndexPageImage(page, *buffer, *db.format, db.PageCount());
      for (int32_t i = 0; i < page.Count(); ++i)
        if (!page.IsLeaf()) children.insert(page.Entries[i].ChildPage);
      if (!page.IsLeaf() && page.HasChildTail()) children.insert(page.ChildTailPage);
    }
    for (int32_t child : children) EXPECT_TRUE(indexPages.count(child)) << rel << " child " << child;
    for (int32_t root : indexPages) {
      if (children.count(root)) continue;
      TJetIndexPageCache cache(*db.channel);
      std::shared_ptr<TJetDataPage> page = cache.GetPage(cache.SetRoot(root)->PageNumber);
      TreeCheck check{cache, rel + " root " + std::to_string(root), {}, {}};
      check.Walk(page, 0);
      check.CheckLeaves();
      ++trees;
      if (!page->IsLeaf()) ++deep;
      for (const auto& leaf : check.leaves) entries += leaf->Count();
    }
  }
  EXPECT_EQ(trees, 1849);
  EXPECT_EQ(deep, 17);
  EXPECT_EQ(entries, 28769);
}


TJetRowId Row(int32_t page, int32_t row) { return TJetRowId::Make(page, row); }

std::unique_ptr<TJetEntry> Leaf(TBytes key, int32_t page, int32_t row) {
  return std::make_unique<TJetEntry>(std::move(key), Row(page, row));
}

std::unique_ptr<TJetEntry> Node(TBytes key, int32_t page, int32_t row, int32_t child) {
  return std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(TJetEntry(std::move(key), Row(page, row)).View(), child));
}

void AddEntry(TJetDataPage& page, std::unique_ptr<TJetEntry> e) { page.Entries.Insert(page.Count(), *e); }

std::vector<int32_t> BitsOf(const TJetByteBuffer& image, const TJetFormat& f) {
  std::vector<int32_t> bits;
  for (int32_t i = 0; i < f.IndexEntryMaskSize * 8; ++i)
    if (image.Data()[f.IndexEntryMaskOffset + i / 8] & (1 << (i % 8))) bits.push_back(i);
  return bits;
}

TEST(JetIndexPage, BitmapMarksEntryEndsWithAndWithoutPrefix) {
  TJetFormat f3(jtJet3);
  TJetDataPage page(5, nullptr);
  // Entries of 10, 12 and 9 bytes whose first 6 bytes agree (the third one's
  // sixth byte is the first byte of its row page 0x000102).
  AddEntry(page, Leaf({1, 2, 3, 4, 5, 0}, 0x102, 1));
  AddEntry(page, Leaf({1, 2, 3, 4, 5, 0, 7, 8}, 0x102, 2));
  AddEntry(page, Leaf({1, 2, 3, 4, 5}, 0x102, 3));
  TJetByteBuffer image(0);
  WriteIndexPageImage(page, image, f3, 7);
  EXPECT_EQ(BitsOf(image, f3), (std::vector<int32_t>{10, 22, 31}));
  EXPECT_EQ(image.GetShortAt(2), 2048 - (248 + 31));
  EXPECT_EQ(image.GetIntAt(4), 7);
  EXPECT_EQ(image.Data()[0], JetIndexLeafPageType);
  EXPECT_EQ(image.Data()[21], 0);  // node flag, clear in leaf pages

  page.SetPrefix({1, 2, 3, 4, 5, 0});
  EXPECT_EQ(page.GetCompressedSize(), 31 - 6 * 2);
  WriteIndexPageImage(page, image, f3, 7);
  EXPECT_EQ(BitsOf(image, f3), (std::vector<int32_t>{10, 16, 19}));
  EXPECT_EQ(image.Data()[20], 6);
  const uint8_t* data = image.Data() + 248;
  EXPECT_EQ(std::vector<uint8_t>(data, data + 19),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 1, 2, 1, 7, 8, 0, 1, 2, 2, 1, 2, 3}));
}

TEST(JetIndexPage, PrefixCompressedPageRoundTrips) {
  for (TJetEngineType engine : {jtJet3, jtJet4}) {
    TJetFormat f(engine);
    TJetDataPage page(5, nullptr);
    AddEntry(page, Leaf({9, 8, 7, 6, 5, 4}, 0x10203, 1));  // 10 bytes
    AddEntry(page, Leaf({9, 8, 7, 6, 5, 4, 3, 2}, 0x10203, 2));  // 12 bytes
    AddEntry(page, Leaf({9, 8, 7, 6, 5, 4, 4}, 0x10203, 3));  // 11 bytes
    page.SetPrefix({9, 8, 7, 6, 5, 4});
    TJetByteBuffer image(0);
    WriteIndexPageImage(page, image, f, 7);
    // Stored as 10, 6 and 5 bytes.
    EXPECT_EQ(BitsOf(image, f), (std::vector<int32_t>{10, 16, 21}));
    TJetDataPage read(5, nullptr);
    ReadIndexPageImage(read, image, f, 100);
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read.Prefix, page.Prefix);
    EXPECT_EQ(read.DataSize(), 33);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(read.Entries[i].Equals(page.Entries[i]));

    // A prefix that covers the key and two bytes of the row page: later
    // entries keep only the third page byte and the row byte.
    TJetDataPage tight(6, nullptr);
    tight.SetLeaf(false);
    AddEntry(tight, Node({7, 7}, 0x10203, 1, 40));
    AddEntry(tight, Node({7, 7}, 0x10203, 2, 41));
    tight.SetPrefix({7, 7, 1, 2});
    WriteIndexPageImage(tight, image, f, 7);
    EXPECT_EQ(BitsOf(image, f), (std::vector<int32_t>{10, 16}));
    const uint8_t* data = image.Data() + f.IndexEntryMaskOffset + f.IndexEntryMaskSize;
    EXPECT_EQ(std::vector<uint8_t>(data + 10, data + 16), (std::vector<uint8_t>{3, 2, 0, 0, 0, 41}));
    TJetDataPage readTight(6, nullptr);
    ReadIndexPageImage(readTight, image, f, 100);
    ASSERT_EQ(readTight.Count(), 2);
    EXPECT_FALSE(readTight.IsLeaf());
    EXPECT_EQ(readTight.Entries[1].ChildPage, 41);
    EXPECT_TRUE(readTight.Entries[1].Equals(tight.Entries[1]));
    // A prefix reaching the row byte cannot be written.
    tight.SetPrefix({7, 7, 1, 2, 3, 1});
    EXPECT_EQ(ErrorOf([&] { WriteIndexPageImage(tight, image, f, 7); }), "Prefix should never be this length");
  }
}

TEST(JetIndexPage, EmptyBitmapReadsAsEmptyPage) {
  TJetFormat f(jtJet4);
  TJetByteBuffer image(f.PageSize);
  image.PutByteAt(0, JetIndexLeafPageType);
  image.PutByteAt(1, 1);
  image.PutShortAt(2, f.PageSize - f.IndexEntryMaskOffset - f.IndexEntryMaskSize);
  TJetDataPage page(3, nullptr);
  ReadIndexPageImage(page, image, f, 10);
  EXPECT_EQ(page.Count(), 0);
  EXPECT_EQ(page.DataSize(), 0);
  TJetEntryView last;
  EXPECT_FALSE(page.LastEntry(last));
  image.PutByteAt(0, 1);
  TJetDataPage other(3, nullptr);
  EXPECT_EQ(ErrorOf([&] { ReadIndexPageImage(other, image, f, 10); }), "Unexpected page type 1");
}

TEST(JetIndexPage, MaxEntryDataIsTheLimitOfAWrite) {
  for (TJetEngineType engine : {jtJet3, jtJet4, jtJet17}) {
    TJetFormat f(engine);
    const int32_t max = JetIndexMaxEntryData(f);
    EXPECT_EQ(max, engine == jtJet3 ? 1800 : 3616);
    TJetDataPage page(3, nullptr);
    AddEntry(page, Leaf(TBytes(size_t(max - 4 - 10), 0x41), 1, 1));
    AddEntry(page, Leaf(TBytes(6, 0x42), 1, 2));
    TJetByteBuffer image(0);
    WriteIndexPageImage(page, image, f, 2);
    EXPECT_EQ(image.GetShortAt(2), f.PageSize - f.IndexEntryMaskOffset - f.IndexEntryMaskSize - max);
    TJetDataPage read(3, nullptr);
    ReadIndexPageImage(read, image, f, 10);
    EXPECT_EQ(read.DataSize(), max);
    page.Entries.Replace(1, *Leaf(TBytes(7, 0x42), 1, 2));
    EXPECT_EQ(ErrorOf([&] { WriteIndexPageImage(page, image, f, 2); }), "Data page is too large");
  }
}

// Damaged pages are refused with EJetError, never read past the page.
TEST(JetIndexPage, DamagedPagesAreRefused) {
  TJetFormat f(jtJet4);
  auto good = [&] {
    TJetDataPage page(8, nullptr);
    page.SetLeaf(false);
    AddEntry(page, Node({0x7F, 1}, 3, 1, 4));
    AddEntry(page, Node({0x7F, 2}, 3, 2, 5));
    page.ChildTailPage = 6;
    page.NextPage = 9;
    TJetByteBuffer image(0);
    WriteIndexPageImage(page, image, f, 2);
    return image;
  };
  const int32_t data = f.IndexEntryMaskOffset + f.IndexEntryMaskSize;
  struct Case {
    const char* name;
    std::function<void(TJetByteBuffer&)> damage;
    const char* message;
  };
  std::vector<Case> cases = {
      {"out of order", [&](TJetByteBuffer& b) { b.PutByteAt(data + 1, 9); }, "Unexpected order in index entries, prev entry >= entry"},
      {"equal entries", [&](TJetByteBuffer& b) { b.PutByteAt(data + 10 + 1, 1); b.PutByteAt(data + 10 + 5, 1); }, "Unexpected order in index entries, prev entry >= entry"},
      {"child out of range", [&](TJetByteBuffer& b) { b.PutByteAt(data + 9, 200); }, "Index page 8 is damaged: invalid child page"},
      {"child is the page", [&](TJetByteBuffer& b) { b.PutByteAt(data + 9, 8); }, "Index page 8 is damaged: invalid child page"},
      {"child 0", [&](TJetByteBuffer& b) { b.PutByteAt(data + 9, 0); }, "Index page 8 is damaged: invalid child page"},
      {"tail out of range", [&](TJetByteBuffer& b) { b.PutIntAt(f.IndexChildTailPageOffset, -5); }, "Index page 8 is damaged: invalid child tail page"},
      {"next out of range", [&](TJetByteBuffer& b) { b.PutIntAt(f.IndexNextPageOffset, 100); }, "Index page 8 is damaged: invalid next page"},
      {"prev is the page", [&](TJetByteBuffer& b) { b.PutIntAt(f.IndexPrevPageOffset, 8); }, "Index page 8 is damaged: invalid previous page"},
      {"prev equals next", [&](TJetByteBuffer& b) { b.PutIntAt(f.IndexPrevPageOffset, 9); }, "Index page 8 is damaged: invalid next page"},
      {"entry too short", [&](TJetByteBuffer& b) { b.PutByteAt(f.IndexEntryMaskOffset, 0x08); }, "Index page 8 is damaged: entry too short"},
      {"entry past the page", [&](TJetByteBuffer& b) { b.PutByteAt(f.IndexEntryMaskOffset + f.IndexEntryMaskSize - 1, 0x80); }, "Index page 8 is damaged: entry beyond the end of the page"},
      {"prefix too long", [&](TJetByteBuffer& b) { b.PutByteAt(f.IndexCompressedByteCountOffset, 7); }, "Index page 8 is damaged: invalid prefix length"},
      {"huge prefix", [&](TJetByteBuffer& b) { b.PutShortAt(f.IndexCompressedByteCountOffset, 0xFFFF); }, "Index page 8 is damaged: invalid prefix length"},
      {"page of another table", [&](TJetByteBuffer& b) { b.PutIntAt(4, 7); }, "Index page 8 is damaged: the page belongs to the table at page 7"},
  };
  {
    TJetByteBuffer image = good();
    TJetDataPage page(8, nullptr);
    ReadIndexPageImage(page, image, f, 10, 2);
    EXPECT_EQ(page.Count(), 2);
  }
  for (const auto& c : cases) {
    TJetByteBuffer image = good();
    c.damage(image);
    TJetDataPage page(8, nullptr);
    EXPECT_EQ(ErrorOf([&] { ReadIndexPageImage(page, image, f, 10, 2); }), c.message) << c.name;
  }
  // Without an owner to check, any table's page reads.
  TJetByteBuffer image = good();
  image.PutIntAt(4, 7);
  TJetDataPage page(8, nullptr);
  ReadIndexPageImage(page, image, f, 10);
  EXPECT_EQ(page.Count(), 2);
}

// A leaf's entries end where its used bytes end (its free space counts
// back from the end of the page): an entry map that was cleared, that moved,
// or that lost its last entry contradicts them.
TEST(JetIndexPage, LeafWhoseEntryMapContradictsItsBytesIsDamaged) {
  for (TJetEngineType engine : {jtJet3, jtJet4}) {
    TJetFormat f(engine);
    TJetDataPage leaf(8, nullptr);
    AddEntry(leaf, Leaf({0x7F, 1, 1}, 3, 1));
    AddEntry(leaf, Leaf({0x7F, 1, 2}, 3, 2));
    AddEntry(leaf, Leaf({0x7F, 1, 3}, 3, 3));
    TJetByteBuffer good(0);
    WriteIndexPageImage(leaf, good, f, 2);
    const int32_t used = f.PageSize - good.GetShortAt(2) - f.IndexEntryMaskOffset - f.IndexEntryMaskSize;
    ASSERT_GT(used, 0);
    const auto mask = [&](TJetByteBuffer& b, int32_t i) -> uint8_t& { return b.Data()[f.IndexEntryMaskOffset + i]; };
    // The end of the second entry: the last bit set below the last one.
    int32_t second = used - 1;
    while (!(mask(good, second / 8) >> (second % 8) & 1)) --second;
    struct Case {
      const char* name;
      std::function<void(TJetByteBuffer&)> damage;
      int32_t mapped;
    };
    const std::vector<Case> cases = {
        {"map cleared", [&](TJetByteBuffer& b) { std::fill_n(&mask(b, 0), f.IndexEntryMaskSize, 0); }, 0},
        {"last entry lost",
         [&](TJetByteBuffer& b) { mask(b, used / 8) = static_cast<uint8_t>(mask(b, used / 8) & ~(1u << (used % 8))); },
         second},
        {"free space grown", [&](TJetByteBuffer& b) { b.PutShortAt(2, b.GetShortAt(2) - 4); }, used},
    };
    for (const Case& c : cases) {
      TJetByteBuffer image(0);
      image.SetSize(good.Size());
      std::copy_n(good.Data(), good.Size(), image.Data());
      c.damage(image);
      const int32_t held = f.PageSize - image.GetShortAt(2) - f.IndexEntryMaskOffset - f.IndexEntryMaskSize;
      TJetDataPage page(8, nullptr);
      EXPECT_EQ(ErrorOf([&] { ReadIndexPageImage(page, image, f, 10, 2); }),
                "Index page 8 is damaged: its entry map accounts for " + std::to_string(c.mapped) + " of the " +
                    std::to_string(held) + " bytes its entries use")
          << c.name;
    }
    TJetDataPage page(8, nullptr);
    ReadIndexPageImage(page, good, f, 10, 2);
    EXPECT_EQ(page.Count(), 3);
  }
}

// A page must fit where the walk down the tree finds it: entries after the
// parent's entry before it and up to the one that names it, links to its
// siblings (or none at the edges of the tree; a node page may have none).
TEST(JetIndexPage, PagesOutOfTheirPlaceAreRefused) {
  auto page = [](bool leaf) {
    auto p = std::make_unique<TJetDataPage>(8, nullptr);
    p->SetLeaf(leaf);
    AddEntry(*p, leaf ? Leaf({0x7F, 2}, 3, 1) : Node({0x7F, 2}, 3, 1, 11));
    AddEntry(*p, leaf ? Leaf({0x7F, 3}, 3, 2) : Node({0x7F, 3}, 3, 2, 12));
    p->PrevPage = 4;
    p->NextPage = 6;
    return p;
  };
  const TJetEntry below({0x7F, 1}, Row(3, 9)), first({0x7F, 2}, Row(3, 1)), last({0x7F, 3}, Row(3, 2)),
      beforeLast({0x7F, 3}, Row(3, 1));
  const TJetEntryView belowView = below.View(), firstView = first.View(), lastView = last.View(),
                      beforeLastView = beforeLast.View();
  struct Case {
    const char* name;
    bool leaf;
    TJetIndexPagePlace place;
    std::string message;
  } cases[] = {
      {"fits", true, {&belowView, &lastView, 4, 6}, ""},
      {"fits, neighbours unknown", true, {&belowView, nullptr, -1, -1}, ""},
      {"no bounds at the edges", true, {nullptr, nullptr, 4, 6}, ""},
      {"first entry at the lower bound", true, {&firstView, &lastView, 4, 6},
       "Index page 8 is damaged: its entries sort before its place in the tree"},
      {"last entry past the upper bound", true, {&belowView, &beforeLastView, 4, 6},
       "Index page 8 is damaged: its entries sort after its place in the tree"},
      {"another previous sibling", true, {&belowView, &lastView, 5, 6},
       "Index page 8 is damaged: its previous page 4 is not its neighbour 5 in the tree"},
      {"a next page at the right edge", true, {&belowView, &lastView, 4, 0},
       "Index page 8 is damaged: its next page 6 is not its neighbour 0 in the tree"},
      {"node page", false, {&belowView, &lastView, 4, 6}, ""},
      {"node page at the left edge", false, {&belowView, &lastView, 0, 6},
       "Index page 8 is damaged: its previous page 4 is not its neighbour 0 in the tree"},
  };
  for (const Case& c : cases) {
    auto p = page(c.leaf);
    EXPECT_EQ(ErrorOf([&] { CheckIndexPagePlace(*p, c.place); }), c.message) << c.name;
  }
  // Unchained links: a node page may have none, a leaf page may not.
  for (bool leaf : {true, false}) {
    auto p = page(leaf);
    p->PrevPage = p->NextPage = 0;
    EXPECT_EQ(ErrorOf([&] { CheckIndexPagePlace(*p, {&belowView, &lastView, 4, 6}); }),
              leaf ? "Index page 8 is damaged: its previous page 0 is not its neighbour 4 in the tree" : "")
        << leaf;
  }
  // An empty page has no entries to place.
  TJetDataPage empty(8, nullptr);
  EXPECT_EQ(ErrorOf([&] { CheckIndexPagePlace(empty, {&firstView, &belowView, 0, 0}); }), "");
  // Through the cache of an index, the message names the index and its table.
  OpenFile db(FixturePath("V2010/testV2010.accdb"));
  TJetIndexPageCache cache(*db.channel);
  cache.TableName = "Table1";
  cache.IndexName = "PrimaryKey";
  TJetDataPage named(8, &cache);
  AddEntry(named, Leaf({0x7F, 2}, 3, 1));
  EXPECT_EQ(ErrorOf([&] { CheckIndexPagePlace(named, {&firstView, nullptr, -1, -1}); }),
            "Index page 8 of index \"PrimaryKey\" of table \"Table1\" is damaged: its entries sort before its place in "
            "the tree");
  cache.IndexName.clear();
  EXPECT_EQ(ErrorOf([&] { CheckIndexPagePlace(named, {&firstView, nullptr, -1, -1}); }),
            "Index page 8 of table \"Table1\" is damaged: its entries sort before its place in the tree");
}

// FNV-1a over the number and bytes of every index page of the file.
uint64_t IndexPagesDigest(const std::string& path) {
  OpenFile db(path);
  auto buffer = db.channel->CreatePageBuffer();
  uint64_t digest = 1469598103934665603ull;
  auto add = [&](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  };
  for (int32_t n = 1; n < db.PageCount(); ++n) {
    db.channel->ReadPage(*buffer, n);
    if (!IsIndexPageType(buffer->Data()[0])) continue;
    add(reinterpret_cast<const uint8_t*>(&n), sizeof(n));
    add(buffer->Data(), static_cast<size_t>(db.format->PageSize));
  }
  return digest;
}

// Rows added to the large Orders tables and some of them deleted again, in
// one transaction: the index pages split (the OrderID key at its end, the
// Customer and OrderDate indexes all over) and empty ones leave the tree.
// The pages written are byte for byte those of the engine before the
// entries of a page moved into one buffer (the digests were taken then).
TEST(JetIndexPage, InsertsWithSplitsWriteTheSameBytes) {
  const std::map<std::string, uint64_t> expected = {
      {"large/orders50k_v2000.mdb", 15939302192847732881ull},
      {"large/orders50k_v2010.accdb", 1122375042564201276ull},
  };
  for (const auto& [rel, digest] : expected) {
    SCOPED_TRACE(rel);
    testing::TempCopy copy(rel);
    {
      TJetDatabase db;
      db.Open(copy.Path(), false, true);
      TJetTable* table = db.GetTable("Orders");
      TJetColumnSet values;
      for (int32_t i = 0; i < table->Columns->GetCount(); ++i) values.Add(table->Columns->GetItem(i)->Name);
      auto set = [&](const char* name, TJetValue value) {
        values.SetValue(table->GetColumnByName(name)->ValueIndex, std::move(value));
      };
      db.StartTransaction(true);
      std::vector<TJetRowId> added;
      for (int32_t i = 0; i < 6000; ++i) {
        set("OrderID", TJetValue());
        set("Customer", TJetValue(jdtShortText, Variant("Kunde " + std::to_string((i * 7919) % 3001))));
        set("Region", TJetValue(jdtShortText, Variant(std::string(i % 3 == 0 ? "Zürich" : "Nord"))));
        set("Quantity", TJetValue(jdtInteger, Variant(static_cast<int32_t>(i % 100))));
        set("Price", TJetValue(jdtDouble, Variant(2.5 + i % 1000)));
        set("Amount", TJetValue(jdtDouble, Variant(1.25 * (i % 77))));
        set("OrderDate", TJetValue(jdtDouble, Variant(36000.0 + (i * 104729) % 9000)));
        set("Shipped", TJetValue(jdtYesNo, Variant(i % 2 == 0)));
        set("Notes", TJetValue());
        TJetRowId id;
        table->AddRow(id, values);
        added.push_back(id);
      }
      // The last rows go again: the OrderID leaves they filled become empty.
      for (size_t i = added.size() - 1500; i < added.size(); ++i) table->DeleteRow(added[i]);
      db.Commit();
      db.Close();
    }
    EXPECT_EQ(IndexPagesDigest(copy.Path()), digest);
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    jettest::CheckAllIndexes(*db.GetTable("Orders"), rel);
  }
}

// Keys that share a long prefix: a leaf holds hundreds of them, stored in a
// few bytes each, and the entries read from it take several times the room
// the page has. Read back through the index, they come in order, each found
// by its value, and every tree stays whole.
TEST(JetIndexPage, KeysSharingALongPrefixReadBackThroughTheIndex) {
  const std::string prefix = "Customer of a very long shared name ";
  ASSERT_EQ(prefix.size(), 36u);
  constexpr int32_t Rows = 3000;
  auto name = [&](int32_t i) {
    const std::string digits = std::to_string(i);
    return prefix + std::string(4 - digits.size(), '0') + digits;
  };
  for (const char* rel : {"large/orders50k_v2000.mdb", "large/orders50k_v2010.accdb"}) {
    SCOPED_TRACE(rel);
    testing::TempCopy copy(rel);
    {
      TJetDatabase db;
      db.Open(copy.Path(), false, true);
      TJetTable* table = db.GetTable("Orders");
      db.StartTransaction(true);
      // Not in key order, so that leaves split in their middle as well as at the end.
      for (int32_t i = 0; i < Rows; ++i)
        jettest::Insert(*table, {{"Customer", TJetValue(jdtShortText, Variant(name(i * 7 % Rows)))}});
      db.Commit();
    }
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    TJetTable& table = *db.GetTable("Orders");
    TJetIndex* byCustomer = table.FindIndexByColumns({"Customer"}, 0);
    ASSERT_NE(byCustomer, nullptr);
    TJetColumnSet names;
    names.Add("Customer");
    TJetIndexCursor cursor(&table, byCustomer);
    std::vector<std::string> found;
    for (bool ok = cursor.FindFirstRowByPattern(nullptr); ok; ok = cursor.FindNextRow(nullptr)) {
      const std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(&names);
      const TJetValue* value = row->FindValue("Customer");
      if (value != nullptr && !value->IsNull() && value->AsString().starts_with(prefix)) found.push_back(value->AsString());
    }
    ASSERT_EQ(found.size(), static_cast<size_t>(Rows));
    for (int32_t i = 0; i < Rows; ++i) EXPECT_EQ(found[static_cast<size_t>(i)], name(i));
    for (int32_t i : {0, 1234, Rows - 1}) {
      TJetColumnSet pattern;
      pattern.AddValue("Customer", TJetValue(jdtShortText, Variant(name(i)), jsoEqual));
      TJetIndexCursor lookup(&table, byCustomer);
      ASSERT_TRUE(lookup.FindFirstRowByPattern(&pattern)) << name(i);
      EXPECT_EQ(lookup.GetCurrentRowValues(&names)->FindValue("Customer")->AsString(), name(i));
    }
    jettest::CheckAllIndexes(table, rel);
  }
}

// Writes page images over pages of a private copy of a database.
void OverwritePages(const std::string& path, const TJetFormat& f, const std::vector<std::pair<int32_t, TJetDataPage*>>& pages) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  TJetByteBuffer image(0);
  for (auto& [n, page] : pages) {
    WriteIndexPageImage(*page, image, f, 2);
    std::fseek(file, static_cast<long>(n) * f.PageSize, SEEK_SET);
    std::fwrite(image.Data(), 1, static_cast<size_t>(f.PageSize), file);
  }
  std::fclose(file);
}

TEST(JetIndexPageCache, CyclesInTheTreeAreRefused) {
  testing::TempCopy copy("V2000/testV2000.mdb");
  int32_t a, b, c;
  {
    OpenFile db(copy.Path());
    a = db.PageCount() - 3;
    b = a + 1;
    c = a + 2;
  }
  TJetFormat f(jtJet4);
  // Child tails that name each other.
  TJetDataPage pa(a, nullptr), pb(b, nullptr), pc(c, nullptr);
  pa.SetLeaf(false);
  pb.SetLeaf(false);
  AddEntry(pa, Node({0x7F, 1}, 3, 1, c));
  AddEntry(pb, Node({0x7F, 2}, 3, 1, c));
  pa.ChildTailPage = b;
  pb.ChildTailPage = a;
  AddEntry(pc, Leaf({0x7F, 1}, 3, 1));
  OverwritePages(copy.Path(), f, {{a, &pa}, {b, &pb}, {c, &pc}});
  const std::string cycle = "Index page " + std::to_string(a) + " is damaged: cycle in the index tree";
  {
    OpenFile db(copy.Path());
    TJetIndexPageCache cache(*db.channel);
    // Only read, a node page waits for its tail entry: the cycle is refused
    // where a search first needs it, past the listed entries, and again on
    // every later need.
    cache.SetRoot(a);
    EXPECT_TRUE(cache.Root->TailPending);
    TJetEntry past({0x7F, 9}, Row(3, 1));
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(ErrorOf([&] { cache.FindLeafPage(past); }), cycle);
      EXPECT_EQ(ErrorOf([&] { cache.MakeTailEntry(*cache.Root); }), cycle);
    }
    EXPECT_TRUE(cache.Root->TailPending);
    EXPECT_EQ(cache.Root->ChildTailEntry, nullptr);
    EXPECT_EQ(cache.GetPage(c)->Count(), 1);
    EXPECT_EQ(cache.GetPage(0), nullptr);
  }
  // Node entries that lead back up: the leaf search stops.
  pa.ChildTailPage = pb.ChildTailPage = 0;
  pa.Entries.Replace(0, *Node({0x7F, 1}, 3, 1, b));
  // (Each page fits under the other: only the cycle is wrong.)
  pb.Entries.Replace(0, *Node({0x7F, 1}, 3, 1, a));
  OverwritePages(copy.Path(), f, {{a, &pa}, {b, &pb}});
  {
    OpenFile db(copy.Path());
    TJetIndexPageCache cache(*db.channel);
    cache.SetRoot(a);
    TJetEntry probe({0x7F, 1}, Row(3, 1));
    EXPECT_EQ(ErrorOf([&] { cache.FindLeafPage(probe); }), cycle);
  }
  // A sound two-level tree: the search goes down to the leaf.
  pa.Entries.Replace(0, *Node({0x7F, 1}, 3, 1, c));
  OverwritePages(copy.Path(), f, {{a, &pa}});
  {
    OpenFile db(copy.Path());
    TJetIndexPageCache cache(*db.channel);
    cache.SetRoot(a);
    TJetEntry probe({0x7F, 0}, Row(3, 1));
    std::shared_ptr<TJetDataPage> leaf = cache.FindLeafPage(probe);
    EXPECT_EQ(leaf->PageNumber, c);
    EXPECT_EQ(leaf->ParentPage, a);
    EXPECT_EQ(leaf->GetParent().get(), cache.Root);
    EXPECT_EQ(ErrorOf([&] { cache.Root->GetParent(); }), "Parent is not resolved");
  }
}

}  // namespace
// The changed pages not yet written: numbers come out in ascending order,
// whatever the order they went in and came out in between, across words of
// the set and after a Clear.
TEST(JetPageSet, NumbersComeOutAscendingWhateverTheirOrderIn) {
  TJetPageSet set;
  std::set<int32_t> expected;
  const int32_t added[] = {700, 3, 64, 63, 0, 129, 3, 100000, 65};
  for (int32_t page : added) EXPECT_EQ(set.Insert(page), expected.insert(page).second) << page;
  const int32_t removed[] = {0, 64, 64, 5, 200000};
  for (int32_t page : removed) EXPECT_EQ(set.Erase(page), expected.erase(page) != 0) << page;
  EXPECT_EQ(set.Count(), static_cast<int32_t>(expected.size()));
  // One taken out, then a smaller one put back: it comes first.
  EXPECT_EQ(set.First(), 3);
  EXPECT_TRUE(set.Erase(3));
  expected.erase(3);
  EXPECT_EQ(set.First(), 63);
  EXPECT_TRUE(set.Insert(1));
  expected.insert(1);
  std::vector<int32_t> out;
  while (!set.Empty()) {
    const int32_t first = set.First();
    EXPECT_TRUE(set.Contains(first));
    out.push_back(first);
    set.Erase(first);
    EXPECT_FALSE(set.Contains(first));
  }
  EXPECT_EQ(out, std::vector<int32_t>(expected.begin(), expected.end()));
  set.Insert(9);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_FALSE(set.Contains(9));
  EXPECT_TRUE(set.Insert(9));
  EXPECT_EQ(set.First(), 9);
}

}  // namespace ostrix
