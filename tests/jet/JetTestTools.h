// Helpers shared by the storage-engine tests: an open file with its format
// and page channel, a file written from bytes, the message of an expected
// EJetError, a walk that checks the tree rules of one index, the whole-tree
// check of an index against its table's rows, and the table-dump utility.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <unistd.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <algorithm>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix::jettest {

// A full set of values for the table: the named ones, Fill elsewhere (Null;
// for an update that keeps the other columns, the keep marker).
inline std::unique_ptr<TJetColumnSet> Values(TJetTable& table, const std::map<std::string, TJetValue>& given,
                                             const TJetValue& fill = TJetValue()) {
  auto set = std::make_unique<TJetColumnSet>();
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const std::string& name = table.Columns->GetItem(i)->Name;
    auto it = given.find(name);
    set->AddValue(name, it != given.end() ? it->second : fill);
  }
  return set;
}

inline TJetRowId Insert(TJetTable& table, const std::map<std::string, TJetValue>& given) {
  TJetRowId id;
  auto values = Values(table, given);
  table.AddRow(id, *values);
  return id;
}

// An open file with its format and channel, as the database holds them.
struct OpenFile {
  explicit OpenFile(const std::string& path, bool readOnly = true)
      : file(TJetFileChannel::Open(path, readOnly, false)),
        format(TJetFormat::Detect(file->File())),
        channel(std::make_unique<TJetPageChannel>(*file, *format)) {}
  int32_t PageCount() const { return static_cast<int32_t>(channel->GetPageCount(channel->FileSize())); }
  std::unique_ptr<TJetFileChannel> file;
  std::unique_ptr<TJetFormat> format;
  std::unique_ptr<TJetPageChannel> channel;
};

// Writes Bytes to a new file Name in Dir and returns its path.
inline std::string WriteFile(const testing::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir.File(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Overwrites the bytes of a file from Offset on.
inline void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Overwrites a little-endian 16-bit field of a file.
inline void PatchWord(const std::string& path, int64_t offset, uint16_t value) {
  PatchFile(path, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// The message of the EJetError that F raises; empty when it raises none.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EJetError& e) {
    return e.what();
  }
  return "";
}

// Walks one index tree from its root through the page cache and checks the
// tree rules: parents hold the last entry of each child, a node page with a
// child tail lists at least one entry and one without lists exactly one,
// leaves are chained in key order, and the leaf search finds every entry.
struct TreeCheck {
  TJetIndexPageCache& cache;
  std::string where;
  std::vector<std::shared_ptr<TJetDataPage>> leaves;
  std::set<int32_t> seen;

  // Returns the last entry of the subtree (none for an empty leaf).
  std::optional<TJetEntry> Walk(const std::shared_ptr<TJetDataPage>& page, int depth) {
    EXPECT_TRUE(seen.insert(page->PageNumber).second) << where << " page " << page->PageNumber << " reached twice";
    EXPECT_LT(depth, 10) << where;
    if (page->IsLeaf()) {
      EXPECT_FALSE(page->HasChildTail()) << where;
      leaves.push_back(page);
      TJetEntryView last;
      if (!page->LastEntry(last)) return std::nullopt;
      return last.ToEntry();
    }
    std::optional<TJetEntry> last;
    for (int32_t i = 0; i < page->Count(); ++i) {
      const TJetEntry e = page->Entries[i].ToEntry();
      std::shared_ptr<TJetDataPage> child = cache.GetChildPage(*page, e.ChildPage);
      EXPECT_EQ(child->ParentPage, page->PageNumber) << where;
      last = Walk(child, depth + 1);
      EXPECT_TRUE(last && last->KeysEqual(e) && last->RowId.Equals(e.RowId))
          << where << " node " << page->PageNumber << " entry of child " << e.ChildPage;
    }
    if (page->HasChildTail()) {
      EXPECT_GE(page->Count(), 1) << where;
      std::shared_ptr<TJetDataPage> tail = cache.GetChildPage(*page, page->ChildTailPage);
      EXPECT_TRUE(tail->IsTail) << where;
      last = Walk(tail, depth + 1);
      cache.MakeTailEntry(*page);
      EXPECT_TRUE(last && page->ChildTailEntry && last->Equals(*page->ChildTailEntry)) << where;
    } else {
      EXPECT_EQ(page->Count(), 1) << where << " node page " << page->PageNumber;
    }
    return last;
  }

  // The leaves found by Walk: chained both ways, entries in ascending order
  // across the whole chain, each found again by the leaf search.
  void CheckLeaves() {
    TJetEntry prev = JetFirstEntry;
    for (size_t i = 0; i < leaves.size(); ++i) {
      TJetDataPage* leaf = leaves[i].get();
      EXPECT_EQ(leaf->PrevPage, i == 0 ? 0 : leaves[i - 1]->PageNumber) << where;
      EXPECT_EQ(leaf->NextPage, i + 1 == leaves.size() ? 0 : leaves[i + 1]->PageNumber) << where;
      for (int32_t j = 0; j < leaf->Count(); ++j) {
        TJetEntry e = leaf->Entries[j].ToEntry();
        EXPECT_LT(prev.Compare(e), 0) << where;
        EXPECT_EQ(cache.FindLeafPage(e).get(), leaf) << where;
        prev = std::move(e);
      }
    }
  }
};

struct IndexCounts {
  int32_t files = 0, tables = 0, indexes = 0, entries = 0, textKeys = 0, pages = 0;
  std::set<int> types;
};

// One physical index against its table (the whole-tree check): tree rules, leaf chain, entries
// equal to the rows' rebuilt keys, pages written back byte for byte.
inline void CheckIndex(TJetTable& table, TJetIndexData& data, const std::string& where, IndexCounts& counts) {
  data.EnsureRootLoaded();
  TJetIndexPageCache& cache = *data.PageCache;
  TreeCheck walk{cache, where, {}, {}};
  walk.Walk(cache.GetPage(cache.Root->PageNumber), 0);
  walk.CheckLeaves();
  std::vector<TJetEntry> stored;
  for (const auto& leaf : walk.leaves)
    for (int32_t i = 0; i < leaf->Count(); ++i) stored.push_back(leaf->Entries[i].ToEntry());

  // The walk over the leaf chain gives the same entries.
  std::vector<TJetEntry> walked;
  TJetEntryPosition p = data.FindPosition(JetFirstEntry), next;
  while (data.NextPosition(p, next)) {
    walked.push_back(next.Entry);
    p = next;
  }
  EXPECT_EQ(walked.size(), stored.size()) << where;

  // The rows' keys.
  auto scan = TJetCursor::CreateScan(&table);
  TJetColumnSet names;
  for (const auto& d : data.Columns) names.Add(d.Column->Name);
  std::vector<TJetEntry> expected;
  while (scan->MoveToNextRow()) {
    std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(&names);
    bool allNull = true;
    for (const auto& d : data.Columns) allNull = allNull && row->FindValue(d.Column->Name)->IsNull();
    if (allNull && data.IgnoresNulls()) continue;
    expected.emplace_back(data.CreateEntryKey(row.get()), row->RowId);
  }
  std::sort(expected.begin(), expected.end(), [](const TJetEntry& a, const TJetEntry& b) { return a.Compare(b) < 0; });
  ASSERT_EQ(expected.size(), stored.size()) << where;
  for (size_t i = 0; i < stored.size(); ++i) {
    ASSERT_TRUE(stored[i].RowId.Equals(expected[i].RowId) && stored[i].Key == expected[i].Key)
        << where << " entry " << i << " row " << stored[i].RowId.Page << ":" << stored[i].RowId.Row;
  }
  for (const auto& d : data.Columns) {
    counts.types.insert(d.Column->TypeCode);
    if (d.Column->TypeCode == jdtShortText) counts.textKeys += static_cast<int32_t>(stored.size());
  }
  counts.entries += static_cast<int32_t>(stored.size());

  // Write-back of every page of the tree (a changed page that a transaction
  // holds is not yet in the journal).
  TJetPageChannel& channel = table.Channel();
  const TJetFormat& format = channel.Format();
  auto original = channel.CreatePageBuffer();
  TJetByteBuffer image(0);
  for (int32_t number : walk.seen) {
    std::shared_ptr<TJetDataPage> page = cache.GetPage(number);
    if (page->Modified) continue;
    channel.ReadPage(*original, number);
    EXPECT_EQ(original->GetIntAt(4), table.DefinitionPage) << where << " page " << number;
    WriteIndexPageImage(*page, image, format, table.DefinitionPage);
    const int32_t end = format.PageSize - original->GetShortAt(2);
    ASSERT_TRUE(std::equal(image.Data(), image.Data() + end, original->Data())) << where << " page " << number;
    ++counts.pages;
  }
}

// Every index of the table: the whole-tree check, and every page of each
// tree in the index's map. Outside a transaction the pages are read again
// first; inside one, the changed pages it holds are the index.
inline void CheckAllIndexes(TJetTable& table, const std::string& where) {
  IndexCounts counts;
  for (auto& data : table.IndexDatas) {
    if (!table.Database->InTransaction) data->Reset();
    CheckIndex(table, *data, where + " index " + std::to_string(data->Number), counts);
    // Every page of the tree is in the index's map.
    data->EnsureRootLoaded();
    jettest::TreeCheck walk{*data->PageCache, where, {}, {}};
    walk.Walk(data->PageCache->GetPage(data->RootPage), 0);
    for (int32_t page : walk.seen) EXPECT_TRUE(data->OwnedPages->ContainsPage(page)) << where << " page " << page;
  }
}

// The table-dump utility beside the test program, run with Args.
inline testing::ToolResult JetDump(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::ToolPath("jetdump")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunTool(argv);
}

}  // namespace ostrix::jettest
