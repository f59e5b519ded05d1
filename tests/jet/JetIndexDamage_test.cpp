// Index pages written over one another (copies of the real files with two
// leaf pages swapped): every lookup through an index then either answers as
// a scan of the table does or fails with the damaged-page error naming the
// table and the index; pages of the wrong table or out of their place in
// the tree are never used.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using testing::FixturePath;

using RowSet = std::set<std::pair<int32_t, int32_t>>;

struct Leaf {
  int32_t Page = 0;
  std::string Table;
};

// One lookup: the values of an index's columns, and the rows a scan finds
// with the same key.
struct Lookup {
  std::unique_ptr<TJetColumnSet> Pattern;
  RowSet Rows;
};

struct IndexLookups {
  int32_t Index = 0;  // position in the table's logical indexes
  std::vector<Lookup> Lookups;
};

struct FileFacts {
  int32_t PageSize = 0;
  std::vector<Leaf> Leaves;
  std::map<std::string, std::vector<IndexLookups>> Tables;
};

// The leaf pages of every index of the user tables, and for each index the
// lookups of every key without nulls that the table's rows have.
// The values of the row's index columns, as a pattern that finds the row
// through the index.
std::unique_ptr<TJetColumnSet> PatternOf(const TJetIndexData& data, TJetRow& row) {
  auto pattern = std::make_unique<TJetColumnSet>();
  for (const TJetColumnDescriptor& d : data.Columns) {
    const TJetValue& v = *row.FindValue(d.Column->Name);
    TJetValue copy(v.DataType, v.Value, jsoEqual);
    copy.ExtendedTicks = v.ExtendedTicks;
    pattern->AddValue(d.Column->Name, std::move(copy));
  }
  return pattern;
}

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  TJetDatabase db;
  db.Open(path, true, false);
  facts.PageSize = db.GetFormat().PageSize;
  for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
    if (o.Type != JetObjectTable || o.IsSystem()) continue;
    TJetTable* table = db.GetTable(o.Name);
    std::set<const TJetIndexData*> seen;
    std::vector<IndexLookups>& lookups = facts.Tables[o.Name];
    for (size_t i = 0; i < table->Indexes.size(); ++i) {
      TJetIndexData& data = *table->Indexes[i]->IndexData;
      if (!seen.insert(&data).second) continue;
      for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page; page != nullptr;
           page = data.PageCache->GetPage(page->NextPage))
        facts.Leaves.push_back({page->PageNumber, o.Name});
      TJetColumnSet names;
      for (const TJetColumnDescriptor& d : data.Columns) names.Add(d.Column->Name);
      // Keyed by the key's bytes as a string: GCC 12 at -O3 takes the memcmp
      // of two byte vectors compared in a map for one of a negative length
      // (a false -Wstringop-overread).
      std::map<std::string, Lookup> byKey;
      auto scan = TJetCursor::CreateScan(table);
      while (scan->MoveToNextRow()) {
        std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(&names);
        bool nulls = false;
        for (const TJetColumnDescriptor& d : data.Columns) nulls = nulls || row->FindValue(d.Column->Name)->IsNull();
        if (nulls) continue;
        const TBytes key = data.CreateEntryKey(row.get());
        Lookup& lookup = byKey[std::string(key.begin(), key.end())];
        if (!lookup.Pattern) lookup.Pattern = PatternOf(data, *row);
        lookup.Rows.insert({row->RowId.Page, row->RowId.Row});
      }
      IndexLookups index;
      index.Index = static_cast<int32_t>(i);
      for (auto& [key, lookup] : byKey) index.Lookups.push_back(std::move(lookup));
      lookups.push_back(std::move(index));
    }
  }
  return facts;
}

// Runs every lookup of the table on the file; false at the first answer
// that differs from the scan's.
bool LookupsAgree(const std::string& path, const std::string& tableName, const std::vector<IndexLookups>& indexes,
                  std::string& where) {
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable* table = db.GetTable(tableName);
  for (const IndexLookups& index : indexes) {
    TJetIndexCursor cursor(table, table->Indexes[static_cast<size_t>(index.Index)].get());
    for (const Lookup& lookup : index.Lookups) {
      RowSet got;
      for (bool ok = cursor.FindFirstRowByPattern(lookup.Pattern.get()); ok && got.size() <= lookup.Rows.size() + 1;
           ok = cursor.FindNextRow(lookup.Pattern.get())) {
        TJetRowId id = cursor.CurrentRowId();
        got.insert({id.Page, id.Row});
      }
      if (got != lookup.Rows) {
        where = tableName + " index " + table->Indexes[static_cast<size_t>(index.Index)]->Name;
        return false;
      }
    }
  }
  return true;
}

std::vector<uint8_t> ReadPage(const std::string& path, int32_t page, int32_t pageSize) {
  std::vector<uint8_t> bytes(static_cast<size_t>(pageSize));
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(page) * pageSize, SEEK_SET);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

struct Campaign {
  int32_t runs = 0, errors = 0, agreements = 0, disagreements = 0;
};

// Swaps leaf pages A and B of a copy, checks the lookups of both tables and
// puts the pages back.
void SwapAndLookUp(const std::string& copy, const FileFacts& facts, const Leaf& a, const Leaf& b, Campaign& campaign,
                   const std::string& rel) {
  const std::vector<uint8_t> bytesA = ReadPage(copy, a.Page, facts.PageSize);
  const std::vector<uint8_t> bytesB = ReadPage(copy, b.Page, facts.PageSize);
  jettest::PatchFile(copy, static_cast<int64_t>(a.Page) * facts.PageSize, bytesB);
  jettest::PatchFile(copy, static_cast<int64_t>(b.Page) * facts.PageSize, bytesA);
  const std::string what = rel + " pages " + std::to_string(a.Page) + " and " + std::to_string(b.Page) + " swapped";
  ++campaign.runs;
  bool agree = true;
  std::string where;
  const std::string error = ErrorOf([&] {
    agree = LookupsAgree(copy, a.Table, facts.Tables.at(a.Table), where);
    if (agree && b.Table != a.Table) agree = LookupsAgree(copy, b.Table, facts.Tables.at(b.Table), where);
  });
  if (!error.empty()) {
    ++campaign.errors;
    // The damaged-page error, naming the index and the table of one of them.
    EXPECT_EQ(error.rfind("Index page ", 0), 0u) << what << ": " << error;
    EXPECT_TRUE(error.find(" of table \"" + a.Table + "\" is damaged: ") != std::string::npos ||
                error.find(" of table \"" + b.Table + "\" is damaged: ") != std::string::npos)
        << what << ": " << error;
  } else if (agree) {
    ++campaign.agreements;
  } else {
    ++campaign.disagreements;
    ADD_FAILURE() << what << ": lookups through " << where << " differ from the scan";
  }
  jettest::PatchFile(copy, static_cast<int64_t>(a.Page) * facts.PageSize, bytesA);
  jettest::PatchFile(copy, static_cast<int64_t>(b.Page) * facts.PageSize, bytesB);
}

TEST(JetIndexDamage, SwappedLeafPagesEitherFailOrAnswerAsTheScan) {
  const std::vector<std::string> files = {
      "V1997/compIndexTestV1997.mdb", "V1997/indexTestV1997.mdb",        "V1997/testIndexCodesV1997.mdb",
      "V2000/compIndexTestV2000.mdb", "V2000/indexCursorTestV2000.mdb",  "V2000/testIndexPropertiesV2000.mdb",
      "V2010/indexTestV2010.accdb",   "V2010/compIndexTestV2010.accdb", "V2010/testIndexPropertiesV2010.accdb",
  };
  // At most this many pairs of each kind per file, spread over all pairs.
  constexpr size_t kPairsPerKind = 80;
  Campaign crossTable, sameTable;
  for (const std::string& rel : files) {
    SCOPED_TRACE(rel);
    const FileFacts facts = FactsOf(FixturePath(rel));
    testing::TempCopy copy(rel);
    // The copy as it stands answers every lookup as the scan.
    for (const auto& [table, indexes] : facts.Tables) {
      std::string where;
      EXPECT_TRUE(LookupsAgree(copy.Path(), table, indexes, where)) << where;
    }
    std::vector<std::pair<size_t, size_t>> cross, same;
    for (size_t i = 0; i < facts.Leaves.size(); ++i)
      for (size_t j = i + 1; j < facts.Leaves.size(); ++j)
        if (facts.Leaves[i].Page != facts.Leaves[j].Page)
          (facts.Leaves[i].Table == facts.Leaves[j].Table ? same : cross).push_back({i, j});
    for (auto [pairs, campaign] : {std::pair{&cross, &crossTable}, std::pair{&same, &sameTable}}) {
      const size_t step = std::max<size_t>(1, pairs->size() / kPairsPerKind);
      for (size_t k = 0; k < pairs->size(); k += step)
        SwapAndLookUp(copy.Path(), facts, facts.Leaves[(*pairs)[k].first], facts.Leaves[(*pairs)[k].second],
                      *campaign, rel);
    }
  }
  for (auto [name, c] : {std::pair{"another table's index", crossTable}, std::pair{"the same table", sameTable}})
    std::cout << "Leaf pages swapped with " << name << ": " << c.runs << " runs, " << c.errors << " errors, "
              << c.agreements << " agreements, " << c.disagreements << " disagreements\n";
  EXPECT_EQ(crossTable.disagreements + sameTable.disagreements, 0);
  // The campaign reaches both outcomes of both kinds.
  EXPECT_GT(crossTable.errors, 100);
  EXPECT_GT(sameTable.errors, 50);
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// An entry in the middle of a leaf that names the row of the entry after it
// (same data page, another key): the rows of the first entry and of the
// entry a lookup looks for are read back against their keys when a lookup
// reads the leaf, so the lookup of that entry's key is refused as damage and
// never answers the other row; a walk from the first entry reads the same
// leaf without complaint (its first and last entries hold their keys).
TEST(JetIndexDamage, LookupChecksTheEntryItLooksFor) {
  const std::string rel = "large/orders50k_v2010.accdb";
  testing::TempCopy copy(rel);
  struct Damage {
    std::string Table;
    size_t Index = 0;
    int32_t Leaf = 0;
    int64_t RowByte = 0;  // file offset of the entry's row byte
    uint8_t OtherRow = 0;
    std::unique_ptr<TJetColumnSet> Pattern;
    TJetRowId Row;
  } damage;
  {
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    const TJetFormat& format = db.GetFormat();
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsSystem() || damage.Pattern) continue;
      TJetTable* table = db.GetTable(o.Name);
      for (size_t i = 0; i < table->Indexes.size() && !damage.Pattern; ++i) {
        TJetIndexData& data = *table->Indexes[i]->IndexData;
        for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page;
             page != nullptr && !damage.Pattern; page = data.PageCache->GetPage(page->NextPage)) {
          // A leaf between two others (a cursor reads the first and the
          // last leaf to know its bounds), read by a walk down the tree.
          const bool middle = page->PageNumber != data.RootPage && page->PrevPage != 0 && page->NextPage != 0;
          for (int32_t m = 1; middle && m + 2 < page->Count() && !damage.Pattern; ++m) {
            const TJetEntryView a = page->Entries[m], b = page->Entries[m + 1];
            if (a.RowId.Page != b.RowId.Page || a.RowId.Row == b.RowId.Row || a.CompareKeys(b) == 0) continue;
            TJetColumnSet names;
            for (const TJetColumnDescriptor& d : data.Columns) names.Add(d.Column->Name);
            auto state = table->CreateRowState();
            std::unique_ptr<TJetRow> row = table->GetRowValues(*state, a.RowId, &names);
            bool nulls = false;
            for (const TJetColumnDescriptor& d : data.Columns) nulls = nulls || row->FindValue(d.Column->Name)->IsNull();
            if (nulls) continue;
            // The row byte ends the entry: its place is the (m + 1)-th bit of the entry map.
            std::vector<uint8_t> image = ReadPage(copy.Path(), page->PageNumber, format.PageSize);
            int32_t seen = -1, end = -1;
            for (int32_t bit = 0; bit < format.IndexEntryMaskSize * 8 && seen < m; ++bit)
              if ((image[static_cast<size_t>(format.IndexEntryMaskOffset + bit / 8)] >> (bit % 8)) & 1) {
                ++seen;
                end = bit;
              }
            const int64_t at = static_cast<int64_t>(format.IndexEntryMaskOffset) + format.IndexEntryMaskSize + end - 1;
            ASSERT_EQ(image[static_cast<size_t>(at)], static_cast<uint8_t>(a.RowId.Row));
            damage.Table = o.Name;
            damage.Index = i;
            damage.Leaf = page->PageNumber;
            damage.RowByte = static_cast<int64_t>(page->PageNumber) * format.PageSize + at;
            damage.OtherRow = static_cast<uint8_t>(b.RowId.Row);
            damage.Row = a.RowId;
            damage.Pattern = PatternOf(data, *row);
          }
        }
      }
    }
  }
  ASSERT_TRUE(damage.Pattern) << "no leaf of " << rel << " has two entries of one data page in its middle";
  auto lookUp = [&](std::set<std::pair<int32_t, int32_t>>& got) {
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    TJetTable* table = db.GetTable(damage.Table);
    TJetIndexCursor cursor(table, table->Indexes[damage.Index].get());
    for (bool ok = cursor.FindFirstRowByPattern(damage.Pattern.get()); ok && got.size() < 10;
         ok = cursor.FindNextRow(damage.Pattern.get()))
      got.insert({cursor.CurrentRowId().Page, cursor.CurrentRowId().Row});
  };
  std::set<std::pair<int32_t, int32_t>> got;
  EXPECT_EQ(ErrorOf([&] { lookUp(got); }), "");
  EXPECT_EQ(got.count({damage.Row.Page, damage.Row.Row}), 1u);
  jettest::PatchFile(copy.Path(), damage.RowByte, {damage.OtherRow});
  got.clear();
  const std::string error = ErrorOf([&] { lookUp(got); });
  EXPECT_EQ(error.rfind("Index page " + std::to_string(damage.Leaf) + " of index ", 0), 0u) << error;
  EXPECT_NE(error.find("does not hold the row's key"), std::string::npos) << error;
  // Read from its first entry, the leaf passes its check.
  TJetDatabase db;
  db.Open(copy.Path(), true, false);
  TJetIndexData& data = *db.GetTable(damage.Table)->Indexes[damage.Index]->IndexData;
  EXPECT_EQ(ErrorOf([&] {
              for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page;
                   page != nullptr && page->PageNumber != damage.Leaf; page = data.PageCache->GetPage(page->NextPage)) {
              }
            }),
            "");
}

}  // namespace
}  // namespace ostrix
