// Rows of real files: every row of every table decodes, the live rows match
// the definitions' row counts, and text, number and long values equal what
// mdbtools reads; damaged copies raise EJetError and never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "JetPageTestTools.h"
#include "jet/JetLongValue.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using jettest::TestColumn;
using jettest::TestTable;
using testing::FixturePath;

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// The value as mdb-export prints it, for the types compared here; other
// types give "?" (not compared).
Cell CellOf(OpenFile& db, TJetRowState& state, TJetByteBuffer& row, const TestColumn& c, TJetLongValues& lv) {
  bool wide = db.format->TextCharSize == 2;
  TJetColumnData d = LocateColumnData(state, row, c.Layout);
  if (d.Kind == TJetColumnData::cdBoolean) return std::string(d.Boolean ? "1" : "0");
  if (d.Kind == TJetColumnData::cdNull) return std::nullopt;
  const uint8_t* p = row.Data() + row.MarkPosition + d.Start;
  switch (c.Type) {
    case jdtByte: case jdtInteger: case jdtLongInteger:
      return std::to_string(jettest::RowInteger(state, row, c));
    case jdtShortText:
      return jettest::StoredText(p, d.Length, wide);
    case jdtOLEObject:
    case jdtLongText: {
      TBytes bytes = lv.ReadLongValue(p, d.Length);
      if (c.Type == jdtOLEObject) return "?";
      return jettest::StoredText(bytes.data(), static_cast<int32_t>(bytes.size()), wide);
    }
    default:
      return "?";
  }
}

struct TableRows {
  Rows rows;
  int32_t live = 0;
};

// Decodes every row of a table; long values of every column are read.
TableRows DecodeTable(OpenFile& db, const TestTable& t, const std::set<int32_t>& pages) {
  TableRows result;
  TJetUsageMap owned;
  owned.Load(*db.channel, t.Owned.first, t.Owned.second);
  TJetRowState state(*db.channel, &owned, nullptr);
  TJetLongValues lv(*db.channel);
  for (int32_t p : pages) {
    TJetByteBuffer* page = state.SetRow(TJetRowId::Make(p, 0));
    int32_t rows = page ? GetPageRowCount(*db.format, page) : 0;
    for (int32_t r = 0; r < rows; ++r) {
      TJetByteBuffer* row = GetRowData(state, TJetRowId::Make(p, r));
      if (row == nullptr) continue;
      // Rows that an overflow pointer moved carry the deleted flag in their
      // own slot; only the header rows count.
      ++result.live;
      std::vector<Cell> cells;
      for (const auto& c : t.Columns) cells.push_back(CellOf(db, state, *row, c, lv));
      result.rows.push_back(std::move(cells));
    }
  }
  return result;
}

bool Ascii(const Cell& c) {
  return !c || std::all_of(c->begin(), c->end(), [](char ch) { return ch >= 32 && ch < 127; });
}

// Every table of every fixture decodes; the live rows of each user table
// number what mdb-count says.
TEST(JetDataPage, EveryRowAndLongValueOfEveryFixtureDecodes) {
  int64_t rows = 0;
  int32_t counted = 0, stale = 0;
  for (const auto& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    const std::string path = FixturePath(rel);
    OpenFile db(path);
    jettest::PageScan scan = jettest::ScanPages(db);
    const std::vector<std::string> userTables = testing::MdbTables(path);
    for (const auto& [name, tdef] : jettest::CatalogTables(db, scan)) {
      SCOPED_TRACE(name);
      TestTable t = jettest::ReadTestTable(db, tdef);
      TJetUsageMap owned;
      owned.Load(*db.channel, t.Owned.first, t.Owned.second);
      auto pages = owned.Pages();
      TableRows decoded = DecodeTable(db, t, std::set<int32_t>(pages.begin(), pages.end()));
      rows += decoded.live;
      if (std::find(userTables.begin(), userTables.end(), name) == userTables.end()) continue;
      ++counted;
      // mdb-count gives the row count of the definition, which Access can
      // leave stale (calcFieldTestV2010's Table1 holds 4 rows and says 3):
      // there the rows mdb-export reads decide.
      if (decoded.live == testing::MdbCount(path, name)) continue;
      ++stale;
      EXPECT_EQ(static_cast<size_t>(decoded.live), testing::MdbExport(path, name).Rows.size());
    }
  }
  EXPECT_GT(rows, 10000);
  EXPECT_GT(counted, 150);
  EXPECT_LE(stale, 2);
}

// Text, integer, yes/no and Long Text columns of the user tables equal
// mdb-export's output (rows compared as sorted lists: mdbtools lists moved
// rows in another order).
TEST(JetDataPage, ValuesMatchMdbtools) {
  const char* files[] = {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/test2V2003.mdb",
                         "V2010/overflowTestV2010.accdb", "V2000/overflowTestV2000.mdb",
                         "V1997/overflowTestV1997.mdb", "V2007/delColTestV2007.accdb", "V2010/testV2010.accdb", "V2007/complexDataTestV2007.accdb",
                         "V2003/testUnicodeCompV2003.mdb",
                         "V2010/test2V2010.accdb", "V1997/test2V1997.mdb", "V2003/delTestV2003.mdb"};
  for (const char* rel : files) {
    SCOPED_TRACE(rel);
    std::string path = FixturePath(rel);
    OpenFile db(path);
    auto catalog = jettest::CatalogTables(db, jettest::ScanPages(db));
    for (const auto& name : testing::MdbTables(path)) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(catalog.count(name));
      TestTable t = jettest::ReadTestTable(db, catalog[name]);
      TJetUsageMap owned;
      owned.Load(*db.channel, t.Owned.first, t.Owned.second);
      auto pages = owned.Pages();
      Rows ours = DecodeTable(db, t, std::set<int32_t>(pages.begin(), pages.end())).rows;
      testing::CsvTable csv = testing::MdbExport(path, name);
      ASSERT_EQ(csv.Header.size(), t.Columns.size());
      // Columns are compared by name; "?" cells and non-ASCII text are skipped.
      Rows theirs;
      for (const auto& r : csv.Rows) {
        std::vector<Cell> cells;
        for (const auto& c : t.Columns) {
          size_t i = std::find(csv.Header.begin(), csv.Header.end(), c.Name) - csv.Header.begin();
          cells.push_back(i < r.size() ? r[i] : std::nullopt);
        }
        theirs.push_back(std::move(cells));
      }
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t col = 0; col < t.Columns.size(); ++col) {
        std::vector<Cell> a, b;
        bool compare = true;
        for (size_t r = 0; r < ours.size(); ++r) {
          if (ours[r][col] == Cell("?")) compare = false;
          if (!Ascii(theirs[r][col]) || !Ascii(ours[r][col])) compare = false;
          a.push_back(ours[r][col]);
          b.push_back(theirs[r][col]);
        }
        if (!compare) continue;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << t.Columns[col].Name;
      }
    }
  }
}

// overflowTest*: rows 3 and 5 lie on overflow pages.
TEST(JetDataPage, OverflowRowsFollowTheirPointer) {
  for (const char* rel : {"V2000/overflowTestV2000.mdb", "V2003/overflowTestV2003.mdb",
                         }) {
    SCOPED_TRACE(rel);
    OpenFile db(FixturePath(rel));
    auto catalog = jettest::CatalogTables(db, jettest::ScanPages(db));
    TestTable t = jettest::ReadTestTable(db, catalog.at("Table1"));
    TJetUsageMap owned;
    owned.Load(*db.channel, t.Owned.first, t.Owned.second);
    TJetRowState state(*db.channel, &owned, nullptr);
    int overflow = 0;
    std::vector<std::vector<Cell>> found;
    TJetLongValues lv(*db.channel);
    for (int32_t p : owned.Pages()) {
      int32_t rows = GetPageRowCount(*db.format, state.SetRow(TJetRowId::Make(p, 0)));
      for (int32_t r = 0; r < rows; ++r) {
        TJetByteBuffer* row = GetRowData(state, TJetRowId::Make(p, r));
        if (!row) continue;
        if (state.RowStatus == rsOverflow) {
          ++overflow;
          EXPECT_FALSE(state.GetFinalRowId().Equals(state.HeaderRowId));
          std::vector<Cell> cells;
          for (const auto& c : t.Columns) cells.push_back(CellOf(db, state, *row, c, lv));
          found.push_back(cells);
        }
      }
    }
    EXPECT_GE(overflow, 2);
    std::vector<Cell> row3 = {std::nullopt, "row3col3", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt,  std::nullopt, "row3col9", std::nullopt};
    std::vector<Cell> row5 = {std::nullopt, "row5col2"};
    row5.resize(9, std::nullopt);
    EXPECT_NE(std::find(found.begin(), found.end(), row3), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), row5), found.end());
  }
}

TEST(JetDataPage, RowStatesOfInvalidAndDeletedRows) {
  OpenFile db(FixturePath("V2003/delTestV2003.mdb"));
  auto catalog = jettest::CatalogTables(db, jettest::ScanPages(db));
  TestTable t = jettest::ReadTestTable(db, catalog.begin()->second);
  TJetUsageMap owned;
  owned.Load(*db.channel, t.Owned.first, t.Owned.second);
  TJetRowState state(*db.channel, &owned, nullptr);
  int32_t first = owned.NextPage(-1, true);
  EXPECT_EQ(GetRowData(state, TJetRowId::Make(2, 0)), nullptr);  // not one of the table's pages
  EXPECT_EQ(state.RowStatus, rsInvalidPage);
  EXPECT_EQ(GetRowData(state, TJetRowId::Make(first, 254)), nullptr);
  EXPECT_EQ(state.RowStatus, rsInvalidRow);
  EXPECT_EQ(ErrorOf([&] { CheckRowState(state, TJetRowId::Make(first, 254)); }),
            Format("Given RowId is invalid: {%d:%d}", {first, 254}));
  EXPECT_EQ(ErrorOf([&] { state.SetOverflowRow(TJetRowId::Make(first, 0)); }), "Row is not an overflow row");
  EXPECT_EQ(ErrorOf([] { CheckRowId(TJetRowId::Make(-1, 0)); }), "Given RowId is invalid: {-1:0}");
  int deleted = 0;
  for (int32_t p : owned.Pages()) {
    int32_t rows = GetPageRowCount(*db.format, state.SetRow(TJetRowId::Make(p, 0)));
    for (int32_t r = 0; r < rows; ++r)
      if (GetRowData(state, TJetRowId::Make(p, r)) == nullptr && state.IsDeleted()) {
        ++deleted;
        EXPECT_EQ(ErrorOf([&] { CheckRowState(state, TJetRowId::Make(p, r)); }),
                  Format("Row is deleted: {%d:%d}", {p, r}));
      }
  }
  EXPECT_GT(deleted, 0);
}

// A page number at or past the file's end read for a table is damage of
// that table, named with the page; pages added by the open write lie inside
// the file. A read that names no table keeps the channel's message.
TEST(JetDataPage, PagesPastTheEndOfTheFileAreDamageOfTheirTable) {
  OpenFile db(FixturePath("V2003/delTestV2003.mdb"));
  const std::string name = "Orders";
  const auto end = static_cast<int32_t>(db.channel->GetPageCount(db.channel->FileSize()));
  const auto damage = [&](int32_t page, int32_t pages) {
    return Format("Table \"Orders\" is damaged: its page %d lies past the end of the file, which holds %d pages",
                  {page, pages});
  };
  TJetRowState named(*db.channel, nullptr, nullptr, &name);
  TJetRowState unnamed(*db.channel, nullptr, nullptr);
  for (const int32_t page : {end, end + 1, end + 1000}) {
    EXPECT_EQ(ErrorOf([&] { named.SetRow(TJetRowId::Make(page, 0)); }), damage(page, end));
    EXPECT_EQ(ErrorOf([&] { unnamed.SetRow(TJetRowId::Make(page, 0)); }), Format("Invalid page number %d", {page}));
  }
  TJetPageHolder holder;
  holder.TableName = &name;
  EXPECT_EQ(holder.SetPage(*db.channel, end - 1).Size(), db.format->PageSize);
  db.channel->StartWrite();
  const int32_t added = db.channel->AllocateNewPage();
  EXPECT_EQ(added, end);
  EXPECT_EQ(holder.SetPage(*db.channel, added).GetByteAt(0), 0);
  EXPECT_EQ(ErrorOf([&] { holder.SetPage(*db.channel, added + 1); }), damage(added + 1, end + 1));
  db.channel->EndWrite();
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// Rows made by the encoder read back column by column, in both layouts,
// with jump tables (version 3) and padding to a minimum size.
TEST(JetDataPage, EncodedRowsDecode) {
  for (const char* rel : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    OpenFile db(FixturePath(rel));
    for (int32_t big : {5, 300}) {
      for (int32_t minRowSize : {0, 1500}) {
        SCOPED_TRACE(Format("%s %d %d", {rel, big, minRowSize}));
        auto bytes = [](int32_t n, char c) { return TBytes(static_cast<size_t>(n), static_cast<uint8_t>(c)); };
        std::vector<TJetEncodeColumn> cols(6);
        cols[0].Layout = {0, false, 0, 0, 4, false, false};
        cols[0].IsNull = false;
        cols[0].Encode = [](int32_t) { return TBytes{1, 2, 3, 4}; };
        cols[1].Layout = {1, false, 0, 0, 0, true, false};
        cols[1].IsNull = false;
        cols[1].Boolean = true;
        cols[2].Layout = {2, true, 0, 0, 0, false, false};
        cols[2].IsNull = false;
        cols[2].Encode = [&](int32_t) { return bytes(big, 'a'); };
        cols[3].Layout = {3, true, 2, 0, 0, false, false};  // variable index 1 belongs to no column
        cols[3].IsNull = false;
        cols[3].Encode = [&](int32_t) { return bytes(big, 'b'); };
        cols[4].Layout = {4, true, 3, 0, 0, false, false};
        cols[5].Layout = {5, false, 0, 4, 2, false, false};  // Null at the end of the fixed area
        cols[5].Layout.FixedOffset = 4;
        auto row = EncodeRow(db.channel->Format(), db.channel->CreatePageBuffer(), cols, 6, 4, minRowSize);
        EXPECT_GE(row->Limit, minRowSize);
        TJetRowState state(*db.channel, nullptr, nullptr);
        state.RowData.SetSize(row->Limit);
        std::memcpy(state.RowData.Data(), row->Data(), static_cast<size_t>(row->Limit));
        state.RowData.Clear();
        state.RowData.Mark();
        TJetByteBuffer& r = state.RowData;
        auto at = [&](int i) { return LocateColumnData(state, r, cols[static_cast<size_t>(i)].Layout); };
        EXPECT_EQ(at(0).Length, 4);
        EXPECT_EQ(r.GetByteAt(at(0).Start + 3), 4);
        EXPECT_TRUE(at(1).Boolean);
        EXPECT_EQ(at(2).Length, big);
        // After the whole fixed area: the null fixed column at its end keeps
        // its place, as readers of the file expect.
        EXPECT_EQ(at(2).Start, db.format->RowFixedDataOffset + 6);
        EXPECT_EQ(r.GetByteAt(at(2).Start), 'a');
        EXPECT_EQ(at(3).Length, big);
        EXPECT_EQ(r.GetByteAt(at(3).Start + big - 1), 'b');
        EXPECT_EQ(at(4).Kind, TJetColumnData::cdNull);
        EXPECT_EQ(at(5).Kind, TJetColumnData::cdNull);
        TJetColumnLayout gap{9, true, 1, 0, 0, false, false};
        EXPECT_EQ(LocateColumnData(state, r, gap).Kind, TJetColumnData::cdNull);  // beyond the row's columns
        cols[2].Encode = [&](int32_t room) { return bytes(room + 1, 'x'); };
        EXPECT_EQ(ErrorOf([&] { EncodeRow(db.channel->Format(), db.channel->CreatePageBuffer(), cols, 6, 4, 0); }).rfind("Value size ", 0), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace ostrix
