// Long values: the three storage forms written and read back through a
// commit, hostile definitions and chains, and damaged files (random bytes
// flipped in temporary copies) that must raise EJetError and never crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>

#include "JetPageTestTools.h"
#include "jet/JetLongValue.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using testing::FixturePath;
using testing::TempCopy;

TBytes Pattern(int32_t n, int seed) {
  TBytes b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return b;
}

TEST(JetLongValue, DefinitionsThatCannotBeRead) {
  OpenFile db(FixturePath("V2000/testV2000.mdb"));
  TJetLongValues lv(*db.channel);
  TBytes both = {0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(both); }), "Unrecognized long value type 192");
  TBytes thirteen = {5, 0, 0, 0x40, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(thirteen); }),
            "Expected 12 bytes in long value definition, but found 13");
  TBytes shortDef = {1, 0, 0, 0x80};
  EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(shortDef); }), "Expected 12 bytes in long value definition, but found 4");
  // A zero-length value stored without a definition is empty.
  EXPECT_EQ(lv.ReadLongValue(TBytes{}), TBytes{});
  // Inline: at most the stated length, fewer when fewer are stored.
  TBytes inl = {3, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
  EXPECT_EQ(lv.ReadLongValue(inl), (TBytes{'a', 'b', 'c'}));
  inl[0] = 9;
  EXPECT_EQ(lv.ReadLongValue(inl), (TBytes{'a', 'b', 'c', 'd'}));
  TBytes outside = {5, 0, 0, 0x40, 0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(outside); }), "Invalid page number 8388607");
}

// A page of our own in a temporary copy: rows crafted to point at each other.
struct CraftedPage {
  explicit CraftedPage(const std::string& rel) : copy(rel), db(copy.Path(), false) {
    db.channel->StartWrite();
    page = db.channel->AllocateNewPage();
    buffer = db.channel->CreatePageBuffer();
    WriteDataPageHeader(*db.format, *buffer, 0, true);
  }
  // Adds a row of a 4-byte pointer (row, page) and Payload bytes.
  int32_t AddPointerRow(int32_t row, int32_t target, int32_t payload, int32_t flags = 0) {
    int32_t r = AddRowToPage(*db.format, *buffer, 4 + payload, flags);
    buffer->PutByte(static_cast<uint8_t>(row));
    buffer->PutInt3(target, true);
    for (int32_t i = 0; i < payload; ++i) buffer->PutByte(static_cast<uint8_t>('a' + i % 26));
    db.channel->WritePage(*buffer, page);
    return r;
  }
  TBytes ChainDefinition(int32_t length, int32_t row) {
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0, static_cast<uint8_t>(row),
            static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8), 0, 0, 0, 0, 0};
  }
  TempCopy copy;
  OpenFile db;
  int32_t page = 0;
  std::unique_ptr<TJetByteBuffer> buffer;
};

TEST(JetLongValue, ChainsThatLoopOrEndEarlyRaiseErrors) {
  for (const char* rel : {"V1997/testV1997.mdb", "V2010/testV2010.accdb"}) {
    SCOPED_TRACE(rel);
    CraftedPage c(rel);
    int32_t self = c.AddPointerRow(0, c.page, 10);         // row 0 points at itself
    int32_t a = c.AddPointerRow(2, c.page, 10);            // row 1 -> row 2 -> row 1
    c.AddPointerRow(a, c.page, 10);
    int32_t ends = c.AddPointerRow(0, 0, 10);              // row 3 ends after 10 bytes
    int32_t outside = c.AddPointerRow(0, 0x7FFFFF, 10);    // row 4 leaves the file
    TJetLongValues lv(*c.db.channel);
    EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(c.ChainDefinition(100, self)); }),
              Format("Long value chain comes back to row {%d:%d}", {c.page, self}));
    EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(c.ChainDefinition(100, a)); }),
              Format("Long value chain comes back to row {%d:%d}", {c.page, a}));
    EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(c.ChainDefinition(100, ends)); }),
              "Long value chain ends before its 100 bytes");
    EXPECT_EQ(lv.ReadLongValue(c.ChainDefinition(10, ends)).size(), 10u);
    EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(c.ChainDefinition(100, outside)); }), "Invalid page number 8388607");
    TBytes missingRow = c.ChainDefinition(5, 200);
    missingRow[3] = 0x40;
    EXPECT_NE(ErrorOf([&] { lv.ReadLongValue(missingRow); }), "");
  }
}

TEST(JetLongValue, OverflowPointersThatLoopOrLeaveTheFileRaiseErrors) {
  for (const char* rel : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    SCOPED_TRACE(rel);
    CraftedPage c(rel);
    WriteDataPageHeader(*c.db.format, *c.buffer, 2, false);
    int32_t self = c.AddPointerRow(0, c.page, 0, JetRowOverflowFlag);
    int32_t a = c.AddPointerRow(2, c.page, 0, JetRowOverflowFlag);
    c.AddPointerRow(a, c.page, 0, JetRowOverflowFlag);
    int32_t outside = c.AddPointerRow(0, 0x7FFFFF, 0, JetRowOverflowFlag);
    int32_t shortRow = AddRowToPage(*c.db.format, *c.buffer, 2, JetRowOverflowFlag);
    // A chain of more pointers than a read remembers in place, whose last
    // points back at its second.
    const int32_t chain = shortRow + 1;
    for (int32_t i = 0; i < 8; ++i)
      ASSERT_EQ(c.AddPointerRow(i < 7 ? chain + i + 1 : chain + 1, c.page, 0, JetRowOverflowFlag), chain + i);
    c.db.channel->WritePage(*c.buffer, c.page);
    TJetRowState state(*c.db.channel, nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { GetRowData(state, TJetRowId::Make(c.page, self)); }),
              Format("Overflow row pointer loops back to row {%d:%d}", {c.page, self}));
    EXPECT_EQ(ErrorOf([&] { GetRowData(state, TJetRowId::Make(c.page, a)); }),
              Format("Overflow row pointer loops back to row {%d:%d}", {c.page, a}));
    EXPECT_EQ(ErrorOf([&] { GetRowData(state, TJetRowId::Make(c.page, outside)); }), "Invalid page number 8388607");
    EXPECT_EQ(ErrorOf([&] { GetRowData(state, TJetRowId::Make(c.page, shortRow)); }), "Invalid overflow row info");
    EXPECT_EQ(ErrorOf([&] { GetRowData(state, TJetRowId::Make(c.page, chain)); }),
              Format("Overflow row pointer loops back to row {%d:%d}", {c.page, chain + 1}));
  }
}

TEST(JetLongValue, WrittenValuesReadBackAfterCommit) {
  for (const char* rel : {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2010/testV2010.accdb"}) {
    SCOPED_TRACE(rel);
    TempCopy copy(rel);
    std::vector<std::pair<TBytes, TBytes>> written;  // value, definition
    int32_t maxRow = 0;
    {
      OpenFile db(copy.Path(), false);
      maxRow = db.format->MaxLongValueRowSize;
      TJetLongValues lv(*db.channel);
      db.channel->StartWrite();
      for (int32_t n : {0, 10, 64, 65, maxRow, maxRow + 1, 3 * maxRow + 17}) {
        TBytes value = Pattern(n, n);
        TBytes def = lv.WriteLongValue(value, 4000, 1073741823);
        written.emplace_back(value, def);
        EXPECT_EQ(lv.ReadLongValue(def), value) << n;
      }
      // Room decides between inline and a long-value page.
      TBytes low = lv.WriteLongValue(Pattern(64, 1), 75, 1073741823);
      EXPECT_EQ(low.size(), 12u);
      EXPECT_EQ(low[3], 0x40);
      written.emplace_back(Pattern(64, 1), low);
      EXPECT_EQ(ErrorOf([&] { lv.WriteLongValue(Pattern(11, 0), 4000, 10); }),
                "Value too big for column, max 10, got 11");
      db.channel->FlushJournal();
      db.channel->EndWrite();
    }
    TBytes def64 = written[2].second;
    EXPECT_EQ(def64.size(), 76u);
    EXPECT_EQ((TBytes(def64.begin(), def64.begin() + 12)), (TBytes{64, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written[3].second[3], 0x40);      // 65 bytes: single page
    EXPECT_EQ(written[4].second[3], 0x40);      // the largest single row
    EXPECT_EQ(written[5].second[3], 0x00);      // one byte more: a chain
    OpenFile db(copy.Path());
    TJetLongValues lv(*db.channel);
    for (const auto& [value, def] : written) EXPECT_EQ(lv.ReadLongValue(def), value) << value.size();
    // The chain of MaxLongValueRowSize + 1 bytes has a full and a 5-byte segment.
    TBytes chain = written[5].second;
    int32_t page = chain[5] | chain[6] << 8 | chain[7] << 16;
    auto buffer = db.channel->CreatePageBuffer();
    db.channel->ReadPage(*buffer, page);
    int32_t start = 0, end = 0;
    GetRowBounds(*db.format, *buffer, page, chain[4], start, end);
    EXPECT_EQ(end - start, maxRow);
  }
}

// A holder keyed on the journal (as a cursor's row state holds long-value
// pages) keeps its page only while nothing is written or dropped.
TEST(JetLongValue, HeldPageFollowsTheJournal) {
  TempCopy copy("V2000/testV2000.mdb");
  OpenFile db(copy.Path(), false);
  TJetLongValues lv(*db.channel);
  TJetPageHolder held(db.channel->Journal());
  db.channel->StartWrite();
  TBytes a = lv.WriteLongValue(Pattern(100, 1), 0, 1073741823);
  EXPECT_EQ(lv.ReadLongValue(a.data(), 12, &held), Pattern(100, 1));
  // The second value goes to the page now held: its row is found.
  TBytes b = lv.WriteLongValue(Pattern(200, 2), 0, 1073741823);
  ASSERT_EQ((TBytes(a.begin() + 5, a.begin() + 8)), (TBytes(b.begin() + 5, b.begin() + 8)));
  EXPECT_EQ(lv.ReadLongValue(b.data(), 12, &held), Pattern(200, 2));
  EXPECT_EQ(lv.ReadLongValue(a.data(), 12, &held), Pattern(100, 1));
  // Dropped: the page allocated in the write bracket is gone.
  db.channel->EndWrite();
  int32_t page = a[5] | a[6] << 8 | a[7] << 16;
  EXPECT_EQ(ErrorOf([&] { lv.ReadLongValue(a.data(), 12, &held); }), Format("Invalid page number %d", {page}));
}

// Loads into LV the long-value maps of the file's first column that has
// them; TABLE gets that column's table. No column: nullopt.
std::optional<jettest::TestColumn> LoadFirstColumnMaps(OpenFile& db, TJetLongValues& lv, jettest::TestTable& table) {
  for (const auto& [name, tdef] : jettest::CatalogTables(db, jettest::ScanPages(db))) {
    table = jettest::ReadTestTable(db, tdef);
    for (const auto& c : table.Columns) {
      if (!c.LvOwned || c.LvOwned->first <= 0) continue;
      lv.LongValueOwnedPages = std::make_unique<TJetUsageMap>();
      lv.LongValueOwnedPages->Load(*db.channel, c.LvOwned->first, c.LvOwned->second);
      lv.LongValueFreePages = std::make_unique<TJetUsageMap>();
      lv.LongValueFreePages->Load(*db.channel, c.LvFree->first, c.LvFree->second);
      return c;
    }
  }
  return std::nullopt;
}

TEST(JetLongValue, ColumnMapsFollowTheWrites) {
  TempCopy copy("V2010/testV2010.accdb");
  OpenFile db(copy.Path(), false);
  TJetLongValues lv(*db.channel);
  jettest::TestTable table;
  std::optional<jettest::TestColumn> column = LoadFirstColumnMaps(db, lv, table);
  ASSERT_TRUE(column);
  db.channel->StartWrite();
  TBytes a = lv.WriteLongValue(Pattern(3000, 1), 0, 1073741823);
  TBytes b = lv.WriteLongValue(Pattern(9000, 2), 0, 1073741823);
  db.channel->FlushJournal();
  db.channel->EndWrite();
  TJetUsageMap owned;
  owned.Load(*db.channel, column->LvOwned->first, column->LvOwned->second);
  for (const TBytes& def : {a, b}) {
    int32_t page = def[5] | def[6] << 8 | def[7] << 16;
    EXPECT_TRUE(owned.ContainsPage(page)) << page;
  }
  EXPECT_EQ(lv.ReadLongValue(a), Pattern(3000, 1));
  EXPECT_EQ(lv.ReadLongValue(b), Pattern(9000, 2));
}

// A page is looked for among the column's free pages that it also owns, in
// page order: the lowest free page of the column takes the next value, a
// page only free (not the column's) never does, and a chain of many pages
// (each added to the owned pages) reads back whole.
TEST(JetLongValue, PagesAreFoundAmongTheFreeOwnedOnes) {
  TempCopy copy("V2010/testV2010.accdb");
  std::vector<std::pair<TBytes, TBytes>> written;  // definition, value
  {
    OpenFile db(copy.Path(), false);
    TJetLongValues lv(*db.channel);
    jettest::TestTable table;
    std::optional<jettest::TestColumn> column = LoadFirstColumnMaps(db, lv, table);
    ASSERT_TRUE(column);
    auto pageOf = [](const TBytes& def) { return def[5] | def[6] << 8 | def[7] << 16; };
    db.channel->StartWrite();
    TBytes a = lv.WriteLongValue(Pattern(1000, 1), 0, 1073741823);
    TBytes b = lv.WriteLongValue(Pattern(1000, 2), 0, 1073741823);
    const int32_t pageA = pageOf(a);
    ASSERT_EQ(pageOf(b), pageA);
    // A second page of the column.
    lv.FirstPageHolder.Invalidate();
    TBytes c = lv.WriteLongValue(Pattern(4000, 3), 0, 1073741823);
    const int32_t pageC = pageOf(c);
    ASSERT_NE(pageC, pageA);
    // A page the column does not own, marked free.
    const int32_t foreign = table.DefinitionPage > 0 ? table.DefinitionPage : 1;
    ASSERT_FALSE(lv.LongValueOwnedPages->ContainsPage(foreign));
    for (int32_t p : {foreign, pageA, pageC})
      if (!lv.LongValueFreePages->ContainsPage(p)) lv.LongValueFreePages->AddPage(p);
    lv.FirstPageHolder.Invalidate();
    TBytes d = lv.WriteLongValue(Pattern(500, 4), 0, 1073741823);
    EXPECT_EQ(pageOf(d), std::min(pageA, pageC));
    // A chain of 40 segments: every page it adds is owned and none is free.
    const int32_t n = 40 * (db.format->MaxLongValueRowSize - 4);
    lv.FirstPageHolder.Invalidate();
    TBytes chain = lv.WriteLongValue(Pattern(n, 5), 0, 1073741823);
    EXPECT_EQ(lv.ReadLongValue(chain), Pattern(n, 5));
    int32_t owned = 0;
    for (int32_t p = lv.LongValueOwnedPages->NextPage(-1, true); p >= 0; p = lv.LongValueOwnedPages->NextPage(p, true))
      ++owned;
    EXPECT_GE(owned, 40);
    db.channel->FlushJournal();
    db.channel->EndWrite();
    written = {{a, Pattern(1000, 1)}, {b, Pattern(1000, 2)}, {c, Pattern(4000, 3)}, {d, Pattern(500, 4)},
               {chain, Pattern(n, 5)}};
  }
  OpenFile reread(copy.Path());
  TJetLongValues lv2(*reread.channel);
  for (const auto& [def, value] : written) EXPECT_EQ(lv2.ReadLongValue(def), value) << value.size();
}

// What ReadEverything met: long values read whole, and EJetErrors raised
// (caught where the damage lay, so that the walk goes on).
struct ReadCounts {
  int32_t values = 0;
  int32_t errors = 0;
};

// Reads everything the tests know how to find; only EJetError may leave.
void ReadEverything(const std::string& path, ReadCounts& counts) {
  OpenFile db(path);
  jettest::PageScan scan = jettest::ScanPages(db);
  TJetLongValues lv(*db.channel);
  TJetUsageMap freePages(true);
  try {
    freePages.Load(*db.channel, 1, 0);
  } catch (const EJetError&) {
    ++counts.errors;
  }
  for (int32_t tdef = 2; tdef < db.PageCount(); ++tdef) {
    auto check = db.channel->CreatePageBuffer();
    db.channel->ReadPage(*check, tdef);
    if (check->GetByteAt(0) != JetTdefPageType) continue;
    try {
      jettest::TestTable t = jettest::ReadTestTable(db, tdef);
      TJetUsageMap owned;
      owned.Load(*db.channel, t.Owned.first, t.Owned.second);
      TJetRowState state(*db.channel, &owned, nullptr);
      for (int32_t p = owned.NextPage(-1, true); p >= 0; p = owned.NextPage(p, true)) {
        int32_t rows = GetPageRowCount(*db.format, state.SetRow(TJetRowId::Make(p, 0)));
        for (int32_t r = 0; r < rows; ++r) {
          try {
            TJetByteBuffer* row = GetRowData(state, TJetRowId::Make(p, r));
            if (!row) continue;
            for (const auto& c : t.Columns) {
              TJetColumnData d = LocateColumnData(state, *row, c.Layout);
              if (d.Kind == TJetColumnData::cdBytes && c.Layout.IsLongValue) {
                lv.ReadLongValue(row->Data() + row->MarkPosition + d.Start, d.Length);
                ++counts.values;
              }
            }
          } catch (const EJetError&) {
            ++counts.errors;
          }
        }
      }
    } catch (const EJetError&) {
      ++counts.errors;
    }
  }
}

TEST(JetLongValue, DamagedCopiesRaiseEngineErrorsOnly) {
  std::mt19937 random(20240611);
  for (const char* rel : {"V1997/testV1997.mdb", "V2000/overflowTestV2000.mdb", "V2010/testV2010.accdb",
                          "V2003/test2V2003.mdb"}) {
    SCOPED_TRACE(rel);
    auto original = testing::ReadFileBytes(FixturePath(rel));
    size_t pageSize = original[20] == 0 ? 2048 : 4096;
    testing::TempDir dir;
    std::string path = dir.File("damaged");
    // The intact file: its long values, and the errors of the definition pages
    // that the test reader does not take (continuation pages).
    ReadCounts intact;
    ReadEverything(FixturePath(rel), intact);
    EXPECT_GT(intact.values, 0);
    ReadCounts damaged;
    for (int round = 0; round < 60; ++round) {
      auto bytes = original;
      int flips = 1 + static_cast<int>(random() % 40);
      for (int i = 0; i < flips; ++i) {
        size_t at = pageSize + random() % (bytes.size() - pageSize);
        bytes[at] = static_cast<unsigned char>(random());
      }
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      try {
        ReadEverything(path, damaged);
      } catch (const EJetError&) {
        ++damaged.errors;
      }
    }
    // The damaged copies were read (most values survive a few flipped bytes),
    // and damage was met and refused beyond what the intact file gives.
    EXPECT_GT(damaged.values, intact.values * 60 / 4);
    EXPECT_GT(damaged.errors, intact.errors * 60);
  }
}

}  // namespace
}  // namespace ostrix
