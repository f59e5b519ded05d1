// Index pages: layout, prefix compression, damaged pages, and every index
// page of the real files read and written back.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "jet/JetDatabase.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::FixturePath;

struct OpenFile {
  explicit OpenFile(const std::string& path)
      : file(TJetFileChannel::Open(path, true, false)),
        format(TJetFormat::Detect(file->File())),
        channel(std::make_unique<TJetPageChannel>(*file, *format)) {}
  int32_t PageCount() const { return static_cast<int32_t>(channel->GetPageCount(channel->FileSize())); }
  std::unique_ptr<TJetFileChannel> file;
  std::unique_ptr<TJetFormat> format;
  std::unique_ptr<TJetPageChannel> channel;
};

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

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
      if (!page.IsLeaf) ++nodes;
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
  EXPECT_EQ(pages, 1847);
  EXPECT_GT(nodes, 10);
  EXPECT_GT(prefixed, 10);
}

// Walks one index tree from its root through the page cache and checks the
// tree rules: parents hold the last entry of each child, leaves are chained
// in key order, and the leaf search finds every entry.
struct TreeCheck {
  TJetIndexPageCache& cache;
  std::string where;
  std::vector<TJetDataPage*> leaves;
  std::set<int32_t> seen;

  // Answers the last entry of the subtree.
  const TJetEntry* Walk(TJetDataPage* page, int depth) {
    EXPECT_TRUE(seen.insert(page->PageNumber).second) << where << " page " << page->PageNumber << " reached twice";
    EXPECT_LT(depth, 10) << where;
    if (page->IsLeaf) {
      EXPECT_FALSE(page->HasChildTail()) << where;
      leaves.push_back(page);
      return page->LastEntry();
    }
    const TJetEntry* last = nullptr;
    for (auto& e : page->Entries) {
      TJetDataPage* child = cache.GetChildPage(*page, *e);
      EXPECT_EQ(child->ParentPage, page->PageNumber) << where;
      last = Walk(child, depth + 1);
      EXPECT_TRUE(last != nullptr && last->KeysEqual(*e) && last->RowId.Equals(e->RowId))
          << where << " node " << page->PageNumber << " entry of child " << e->ChildPage;
    }
    if (page->HasChildTail()) {
      EXPECT_GE(page->Count(), 1) << where;
      TJetDataPage* tail = cache.GetChildPage(*page, *page->ChildTailEntry);
      EXPECT_TRUE(tail->IsTail) << where;
      last = Walk(tail, depth + 1);
      EXPECT_TRUE(last != nullptr && last->Equals(*page->ChildTailEntry)) << where;
    } else {
      EXPECT_EQ(page->Count(), 1) << where << " node page " << page->PageNumber;
    }
    return last;
  }

  void CheckLeaves() {
    const TJetEntry* prev = &JetFirstEntry;
    for (size_t i = 0; i < leaves.size(); ++i) {
      TJetDataPage* leaf = leaves[i];
      EXPECT_EQ(leaf->PrevPage, i == 0 ? 0 : leaves[i - 1]->PageNumber) << where;
      EXPECT_EQ(leaf->NextPage, i + 1 == leaves.size() ? 0 : leaves[i + 1]->PageNumber) << where;
      for (auto& e : leaf->Entries) {
        EXPECT_LT(prev->Compare(*e), 0) << where;
        prev = e.get();
        EXPECT_EQ(cache.FindLeafPage(*e), leaf) << where;
      }
    }
  }
};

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
      for (auto& e : page.Entries)
        if (!page.IsLeaf) children.insert(e->ChildPage);
      if (!page.IsLeaf && page.HasChildTail()) children.insert(page.ChildTailPage);
    }
    for (int32_t child : children) EXPECT_TRUE(indexPages.count(child)) << rel << " child " << child;
    for (int32_t root : indexPages) {
      if (children.count(root)) continue;
      TJetIndexPageCache cache(*db.channel);
      TJetDataPage* page = cache.SetRoot(root);
      TreeCheck check{cache, rel + " root " + std::to_string(root), {}, {}};
      check.Walk(page, 0);
      check.CheckLeaves();
      ++trees;
      if (!page->IsLeaf) ++deep;
      for (auto* leaf : check.leaves) entries += leaf->Count();
    }
  }
  std::printf("trees %d, with node pages %d, leaf entries %d\n", trees, deep, entries);
  EXPECT_GT(deep, 5);
}

}  // namespace
}  // namespace ostrix
