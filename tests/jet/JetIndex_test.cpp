// Physical and logical indexes of the real files: every index of every table
// walked and compared with the table's rows, the index descriptions compared
// with mdbtools, and the null and uniqueness rules.
#include "jet/JetIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::CheckIndex;
using jettest::ErrorOf;
using jettest::IndexCounts;
using jettest::TreeCheck;
using testing::FixturePath;

std::unique_ptr<TJetDatabase> OpenDb(const std::string& rel) {
  auto db = std::make_unique<TJetDatabase>();
  db->Open(FixturePath(rel), true, false);
  return db;
}

// The tables of a file, system tables included (linked tables have no rows).
std::vector<TJetTable*> AllTables(TJetDatabase& db) {
  std::vector<TJetTable*> tables;
  for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
    if (o.Type != JetObjectTable) continue;
    try {
      tables.push_back(db.GetTable(o.Name));
    } catch (const Exception& e) {
      ADD_FAILURE() << db.FileName << " " << o.Name << ": " << e.what();
    }
  }
  return tables;
}

TEST(JetIndex, EveryIndexOfEveryTableMatchesItsRows) {
  IndexCounts counts;
  for (const auto& rel : testing::AllFixtures()) {
    // The writer of these stored U+FFFD in a row in place of a surrogate
    // that is no half of a pair, but keyed the entry from the unit: the
    // entries of those rows hold no key of the rows as stored. Copies that
    // store the units are checked by the tests of such texts.
    if (rel.rfind("misc/loneSurrogates", 0) == 0) continue;
    SCOPED_TRACE(rel);
    std::unique_ptr<TJetDatabase> db;
    try {
      db = OpenDb(rel);
    } catch (const Exception& e) {
      ADD_FAILURE() << rel << ": " << e.what();
      continue;
    }
    ++counts.files;
    for (TJetTable* table : AllTables(*db)) {
      ++counts.tables;
      for (auto& data : table->IndexDatas) {
        // Columns of types the engine does not know have keys of unknown form.
        if (std::any_of(data->Columns.begin(), data->Columns.end(),
                        [](const TJetColumnDescriptor& d) { return d.Column->TypeCode == jdtUnsupported; }))
          continue;
        ++counts.indexes;
        std::string where = rel + " " + table->Name + " index " + std::to_string(data->Number);
        try {
          CheckIndex(*table, *data, where, counts);
        } catch (const Exception& e) {
          ADD_FAILURE() << where << ": " << e.what();
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Every key type of the files is among them, text in every generation.
  EXPECT_GT(counts.indexes, 1000);
  EXPECT_GT(counts.textKeys, 5000);
  for (int type : {jdtYesNo, jdtByte, jdtInteger, jdtLongInteger, jdtCurrency, jdtSingle, jdtDouble, jdtDateTime,
                   jdtBinary, jdtShortText, jdtReplicationID, jdtComplex})
    EXPECT_TRUE(counts.types.count(type)) << type;
  std::printf("files %d tables %d indexes %d entries %d pages %d\n", counts.files, counts.tables, counts.indexes,
              counts.entries, counts.pages);
}

// The rows of a table as a scan counts them.
int64_t ScanCount(TJetTable& table) {
  auto scan = TJetCursor::CreateScan(&table);
  int64_t rows = 0;
  while (scan->StepToNextRow()) ++rows;
  return rows;
}

// A table's rows counted by the entries of an index are either the rows a
// scan counts or not told (-1), in every file; and they are told for most
// tables that have an index holding every row.
TEST(JetIndex, RowsCountedByAnIndexAreTheRowsAScanCounts) {
  int told = 0, untold = 0;
  for (const auto& rel : testing::AllFixtures()) {
    // The writer of these stored U+FFFD in a row in place of a surrogate
    // that is no half of a pair, but keyed the entry from the unit: the
    // entries of those rows hold no key of the rows as stored. Copies that
    // store the units are checked by the tests of such texts.
    if (rel.rfind("misc/loneSurrogates", 0) == 0) continue;
    SCOPED_TRACE(rel);
    std::unique_ptr<TJetDatabase> db;
    try {
      db = OpenDb(rel);
    } catch (const Exception&) {
      continue;  // the test above reports it
    }
    for (TJetTable* table : AllTables(*db)) {
      const bool complete = std::any_of(table->IndexDatas.begin(), table->IndexDatas.end(),
                                        [](const auto& data) { return !data->IgnoresNulls() && data->OwnedPages; });
      const int64_t counted = table->CountRowsByIndex();
      if (counted >= 0) {
        EXPECT_EQ(counted, ScanCount(*table)) << table->Name;
        ++told;
      } else if (complete) {
        ++untold;
      }
    }
  }
  EXPECT_GT(told, 100);
  EXPECT_LT(untold, told / 10);
}

// The count is not told while changed index pages are held in memory, nor
// when the table's definition keeps another row count, nor along a chain of
// leaves whose link back does not match.
TEST(JetIndex, RowsCountedByAnIndexWhereTheIndexCannotTell) {
  testing::TempCopy copy("large/orders50k_v2010.accdb");
  int32_t tdefPage = 0, secondLeaf = 0, pageSize = 0, rowCountOffset = 0, prevPageOffset = 0, prefixOffset = 0;
  {
    TJetDatabase db;
    db.Open(copy.Path(), false, false);
    TJetTable& orders = *db.GetTable("Orders");
    tdefPage = orders.DefinitionPage;
    pageSize = orders.Format().PageSize;
    rowCountOffset = orders.Format().TdefRowCountOffset;
    prevPageOffset = orders.Format().IndexPrevPageOffset;
    prefixOffset = orders.Format().IndexCompressedByteCountOffset;
    EXPECT_EQ(orders.CountRowsByIndex(), 50000);
    db.StartTransaction(true);
    for (int i = 0; i < 100; ++i)
      jettest::Insert(orders, {{"Customer", TJetValue(jdtShortText, Variant(std::string("one more")))}});
    EXPECT_EQ(orders.CountRowsByIndex(), -1);
    db.Commit();
    EXPECT_EQ(orders.CountRowsByIndex(), 50100);
    // A row added and deleted again: the row count is as the file's index
    // holds it, but the changed index pages are still held in memory.
    db.StartTransaction(true);
    orders.DeleteRow(jettest::Insert(orders, {{"Customer", TJetValue(jdtShortText, Variant(std::string("gone")))}}));
    EXPECT_EQ(orders.RowCount, 50100);
    EXPECT_EQ(orders.CountRowsByIndex(), -1);
    db.Rollback();
    // The second leaf of the smallest index.
    TJetIndexData* smallest = nullptr;
    for (auto& data : orders.IndexDatas)
      if (!smallest || data->OwnedPages->PageCount() < smallest->OwnedPages->PageCount()) smallest = data.get();
    ASSERT_NE(smallest, nullptr);
    secondLeaf = smallest->FindPosition(TJetEntry(TBytes{}, JetFirstRowId)).Page->NextPage;
    ASSERT_GT(secondLeaf, 0);
  }
  {
    testing::TempCopy other("large/orders50k_v2010.accdb");
    jettest::PatchFile(other.Path(), int64_t{tdefPage} * pageSize + rowCountOffset, {0x51, 0xC3, 0, 0});
    TJetDatabase db;
    db.Open(other.Path(), true, false);
    EXPECT_EQ(db.GetTable("Orders")->RowCount, 50001);
    EXPECT_EQ(db.GetTable("Orders")->CountRowsByIndex(), -1);
  }
  {
    // A leaf whose shared prefix is longer than its first entry is damaged:
    // its entries are not counted, although its entry map looks whole.
    testing::TempCopy damaged(copy.Path());
    jettest::PatchFile(damaged.Path(), int64_t{secondLeaf} * pageSize + prefixOffset, {0xFF, 0x0F});
    TJetDatabase db;
    db.Open(damaged.Path(), true, false);
    EXPECT_EQ(db.GetTable("Orders")->CountRowsByIndex(), -1);
    EXPECT_EQ(ScanCount(*db.GetTable("Orders")), 50100);
  }
  jettest::PatchFile(copy.Path(), int64_t{secondLeaf} * pageSize + prevPageOffset, {0, 0, 0, 0});
  TJetDatabase db;
  db.Open(copy.Path(), true, false);
  EXPECT_EQ(db.GetTable("Orders")->CountRowsByIndex(), -1);
  EXPECT_EQ(ScanCount(*db.GetTable("Orders")), 50100);
}

// A leaf counted from its entry map alone is checked as a leaf read whole
// is: each kind of damage to the map, the bytes it accounts for, the header
// or the links gives the engine's error for that leaf (the same as reading it
// whole gives), and the table's count is then not told by the index; a scan
// counts the rows. Entries joined in the map pass both readings but leave
// the index one entry short of the table's row count, which it must equal.
TEST(JetIndex, ADamagedLeafIsRefusedByItsCountAsByItsReading) {
  testing::TempCopy copy("large/orders50k_v2010.accdb");
  int32_t leafPage = 0;
  std::unique_ptr<TJetFormat> formatHeld;
  {
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    TJetTable& orders = *db.GetTable("Orders");
    formatHeld = std::make_unique<TJetFormat>(orders.Format());
    TJetIndexData* smallest = nullptr;
    for (auto& data : orders.IndexDatas)
      if (!smallest || data->OwnedPages->PageCount() < smallest->OwnedPages->PageCount()) smallest = data.get();
    ASSERT_NE(smallest, nullptr);
    ASSERT_EQ(orders.CountRowsByIndex(), 50000);
    leafPage = smallest->FindPosition(TJetEntry(TBytes{}, JetFirstRowId)).Page->NextPage;
    ASSERT_GT(leafPage, 0);
  }
  const TJetFormat& format = *formatHeld;
  const int64_t at = int64_t{leafPage} * format.PageSize;
  std::vector<uint8_t> page(static_cast<size_t>(format.PageSize));
  {
    FILE* f = std::fopen(copy.Path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    ASSERT_EQ(std::fread(page.data(), 1, page.size(), f), page.size());
    std::fclose(f);
  }
  const int32_t mask = format.IndexEntryMaskOffset;
  const int32_t maskSize = format.IndexEntryMaskSize;
  const uint16_t freeSpace = static_cast<uint16_t>(page[2] | page[3] << 8);
  // The position of the first entry's end in the map.
  int32_t firstEnd = 0;
  while ((page[static_cast<size_t>(mask + firstEnd / 8)] >> (firstEnd % 8) & 1) == 0) ++firstEnd;
  ASSERT_GT(firstEnd, 4);
  struct TCase {
    const char* name;
    int32_t offset;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const std::vector<TCase> cases = {
      {"map cleared", mask, std::vector<uint8_t>(static_cast<size_t>(maskSize), 0), "entry map accounts for 0 of"},
      {"an entry ending past the page", mask + maskSize - 1,
       {static_cast<uint8_t>(page[static_cast<size_t>(mask + maskSize - 1)] | 0x80)}, "entry beyond the end of the page"},
      {"an entry of one byte first", mask, {static_cast<uint8_t>(page[static_cast<size_t>(mask)] | 0x02)},
       "entry too short"},
      // Two entries read as one: neither reading can tell from the page, the
      // table's row count does.
      {"the first two entries joined", mask + firstEnd / 8,
       {static_cast<uint8_t>(page[static_cast<size_t>(mask + firstEnd / 8)] & ~(1u << (firstEnd % 8)))}, ""},
      {"free space one byte more", 2, {static_cast<uint8_t>(freeSpace + 1), static_cast<uint8_t>((freeSpace + 1) >> 8)},
       "entry map accounts for"},
      {"page type", 0, {0x01}, "Unexpected page type 1"},
      {"owner", 4, {0x7F, 0, 0, 0}, "belongs to the table at page 127"},
      {"next link past the file", format.IndexNextPageOffset, {0xFF, 0xFF, 0xFF, 0x00}, "invalid next page"},
      {"prefix longer than the first entry", format.IndexCompressedByteCountOffset, {0xFF, 0x0F},
       "invalid prefix length"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempCopy damaged(copy.Path());
    jettest::PatchFile(damaged.Path(), at + c.offset, c.bytes);
    TJetDatabase db;
    db.Open(damaged.Path(), true, false);
    TJetTable& orders = *db.GetTable("Orders");
    TJetPageChannel& channel = orders.Channel();
    auto image = channel.CreatePageBuffer();
    channel.ReadPage(*image, leafPage, false);
    const int64_t pageCount = channel.GetPageCount(channel.FileSize());
    const std::string counted = jettest::ErrorOf([&] {
      TJetDataPage leaf(leafPage, nullptr);
      CountIndexPageEntries(leaf, *image, format, pageCount, orders.DefinitionPage);
    });
    const std::string read = jettest::ErrorOf([&] {
      TJetDataPage leaf(leafPage, nullptr);
      ReadIndexPageImage(leaf, *image, format, pageCount, orders.DefinitionPage);
    });
    if (*c.error == 0)
      EXPECT_EQ(counted, "");
    else
      EXPECT_NE(counted.find(c.error), std::string::npos) << counted;
    EXPECT_EQ(counted, read);
    EXPECT_EQ(orders.CountRowsByIndex(), -1);
    EXPECT_EQ(ScanCount(orders), 50000);
  }
  // The leaf as it stands counts its entries as reading it lists them.
  TJetDatabase db;
  db.Open(copy.Path(), true, false);
  TJetTable& orders = *db.GetTable("Orders");
  auto image = orders.Channel().CreatePageBuffer();
  orders.Channel().ReadPage(*image, leafPage, false);
  const int64_t pageCount = orders.Channel().GetPageCount(orders.Channel().FileSize());
  TJetDataPage counted(leafPage, nullptr), read(leafPage, nullptr);
  EXPECT_EQ(CountIndexPageEntries(counted, *image, format, pageCount, orders.DefinitionPage), [&] {
    ReadIndexPageImage(read, *image, format, pageCount, orders.DefinitionPage);
    return read.Count();
  }());
  EXPECT_GT(read.Count(), 10);
  EXPECT_EQ(counted.PrevPage, read.PrevPage);
  EXPECT_EQ(counted.NextPage, read.NextPage);
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

// The index lines mdb-schema prints for a table (mysql form; foreign-key
// indexes are not printed, nor the direction of primary-key columns), built
// from our index descriptions.
std::vector<std::string> IndexLines(const TJetTable& table) {
  std::vector<std::string> lines;
  const std::string head = "ALTER TABLE `" + table.Name + "` ADD ";
  for (const auto& index : table.Indexes) {
    if (index->IndexType == JetForeignKeyIndexType) continue;
    std::string columns;
    for (int32_t i = 0; i < index->GetColumnCount(); ++i) {
      if (i > 0) columns += ", ";
      columns += "`" + index->GetColumn(i)->Name + "`";
      if (!index->IsColumnAscending(i) && !index->IsPrimaryKey()) columns += " DESC";
    }
    if (index->IsPrimaryKey())
      lines.push_back(head + "PRIMARY KEY (" + columns + ");");
    else
      lines.push_back(head + ((index->IndexData->Flags & JetIndexUniqueFlag) ? "UNIQUE INDEX `" : "INDEX `") +
                      index->Name + "` (" + columns + ");");
  }
  return lines;
}

TEST(JetIndex, DescriptionsMatchMdbSchema) {
  int32_t compared = 0;
  for (const auto& rel : testing::AllFixtures()) {
    const std::string path = FixturePath(rel);
    testing::ToolResult schema =
        testing::RunTool({"mdb-schema", "--indexes", "--no-relations", path, "mysql"});
    ASSERT_EQ(schema.ExitCode, 0) << rel << schema.Err;
    std::map<std::string, std::multiset<std::string>> printed;
    std::istringstream in(schema.Out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("ALTER TABLE `", 0) != 0 || line.find(" ADD ") == std::string::npos) continue;
      std::string name = line.substr(13, line.find('`', 13) - 13);
      printed[name].insert(line);
    }
    auto db = OpenDb(rel);
    std::map<std::string, std::multiset<std::string>> ours;
    for (const TJetCatalogObject& o : db->GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsSystem()) continue;
      for (const std::string& line : IndexLines(*db->GetTable(o.Name))) ours[o.Name].insert(line);
    }
    // mdbtools loses the columns of some version 4 indexes (it prints "()");
    // those tables are compared in the later files of the same set.
    for (auto it = printed.begin(); it != printed.end();) {
      bool lost = std::any_of(it->second.begin(), it->second.end(),
                              [](const std::string& l) { return l.find(" ();") != std::string::npos; });
      if (lost) ours.erase(it->first);
      it = lost ? printed.erase(it) : std::next(it);
    }
    EXPECT_EQ(ours, printed) << rel;
    for (auto& [name, lines] : ours) compared += static_cast<int32_t>(lines.size());
  }
  EXPECT_GT(compared, 150);
}

// An index whose description names a column number the table lacks.
TEST(JetIndex, LogicalIndexesRestOnTheirPhysicalIndexes) {
  auto db = OpenDb("V2010/indexTestV2010.accdb");
  TJetTable* table1 = db->GetTable("Table1");
  ASSERT_EQ(table1->Indexes.size(), 4u);
  int32_t foreign = 0;
  for (const auto& index : table1->Indexes) {
    EXPECT_NE(std::find(index->IndexData->Indexes.begin(), index->IndexData->Indexes.end(), index.get()),
              index->IndexData->Indexes.end());
    if (index->IsForeignKey) ++foreign;
  }
  EXPECT_EQ(foreign, 2);
  EXPECT_TRUE(table1->GetPrimaryKey()->IndexData->IsUnique());
  EXPECT_TRUE(table1->GetPrimaryKey()->IndexData->IsPrimaryKey);
  for (const char* name : {"Table2", "Table3"}) {
    TJetTable* t = db->GetTable(name);
    EXPECT_EQ(t->Indexes.size(), 3u) << name;
    EXPECT_EQ(t->IndexDatas.size(), 2u) << name;
  }
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

TEST(JetComplexColumn, KindsOfTheComplexDataTables) {
  for (const char* rel : {"V2007/complexDataTestV2007.accdb", "V2010/complexDataTestV2010.accdb"}) {
    auto db = OpenDb(rel);
    TJetTable* table = db->GetTable("Table1");
    std::map<std::string, TJetColumn*> complex;
    for (int32_t i = 0; i < table->Columns->GetCount(); ++i) {
      TJetColumn* c = table->Columns->GetItem(i);
      if (c->TypeCode == jdtComplex) complex[c->Name] = c;
    }
    ASSERT_EQ(complex.size(), 3u) << rel;
    for (auto& [name, c] : complex) {
      ASSERT_NE(c->FlatTable, nullptr) << rel << " " << name;
      EXPECT_NE(c->ComplexId, 0) << rel;
      EXPECT_EQ(c->ComplexValueIdColumn->TypeCode, jdtLongInteger) << rel;
      EXPECT_TRUE(c->ComplexValueIdColumn->IsAutoNumber) << rel;
      EXPECT_EQ(c->OwnerIdColumn->TypeCode, jdtLongInteger) << rel;
    }
    TJetColumn* mv = complex.at("multi-value-data");
    EXPECT_EQ(mv->ComplexKind, TJetColumn::ckMultiValue) << rel;
    ASSERT_NE(mv->MultiValueColumn, nullptr);
    EXPECT_EQ(mv->MultiValueColumn, mv->ValueColumns.front());
    EXPECT_EQ(mv->ValueColumns.size(), 1u);

    TJetColumn* at = complex.at("attach-data");
    EXPECT_EQ(at->ComplexKind, TJetColumn::ckAttachment) << rel;
    EXPECT_EQ(at->FileNameColumn->Name, "FileName");
    EXPECT_EQ(at->FileTypeColumn->Name, "FileType");
    EXPECT_EQ(at->FileUrlColumn->TypeCode, jdtLongText);
    EXPECT_EQ(at->FileDataColumn->TypeCode, jdtOLEObject);
    EXPECT_EQ(at->FileTimeStampColumn->TypeCode, jdtDateTime);
    EXPECT_EQ(at->FileFlagsColumn->TypeCode, jdtLongInteger);

    TJetColumn* vh = complex.at("VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880");
    EXPECT_EQ(vh->ComplexKind, TJetColumn::ckVersionHistory) << rel;
    EXPECT_EQ(vh->HistoryValueColumn->TypeCode, jdtLongText);
    EXPECT_EQ(vh->HistoryDateColumn->TypeCode, jdtDateTime);

    // Whole rows read, each complex column as its stored unsigned 32-bit id.
    // The version history of row 3: the three values of the flat table that
    // the row's id owns.
    std::map<std::string, int64_t> historyIds;
    auto rows = TJetCursor::CreateScan(table);
    while (rows->MoveToNextRow()) {
      std::unique_ptr<TJetRow> row = rows->GetCurrentRowValues(nullptr);
      ASSERT_EQ(row->GetCount(), table->Columns->GetCount());
      for (auto& [name, c] : complex) {
        const TJetValue& value = *row->FindValue(name);
        EXPECT_EQ(value.DataType, jdtComplex) << rel << " " << name;
        EXPECT_EQ(VarType(value.Value), varLongWord) << rel << " " << name;
      }
      historyIds[row->GetAsString("id")] = row->FindValue(vh->Name)->AsInt64();
    }
    ASSERT_EQ(historyIds.size(), 4u) << rel;
    auto scan = TJetCursor::CreateScan(vh->FlatTable);
    std::multiset<std::string> texts;
    while (scan->MoveToNextRow())
      if (scan->GetCurrentColumnValue(vh->OwnerIdColumn)->AsInt64() == historyIds.at("row3"))
        texts.insert(scan->GetCurrentColumnValue(vh->HistoryValueColumn)->AsString());
    EXPECT_EQ(texts, (std::multiset<std::string>{"row3-memo", "row3-memo-again", "row3-memo-revised"})) << rel;
  }
}

TEST(JetComplexColumn, UnknownComplexTypesStayUnknown) {
  auto db = OpenDb("V2007/unsupportedFieldsTestV2007.accdb");
  int32_t complex = 0, unknown = 0;
  for (const TJetCatalogObject& o : db->GetCatalogObjects()) {
    if (o.Type != JetObjectTable) continue;
    TJetTable* table = db->GetTable(o.Name);
    for (int32_t i = 0; i < table->Columns->GetCount(); ++i) {
      TJetColumn* c = table->Columns->GetItem(i);
      if (c->TypeCode != jdtComplex) continue;
      ++complex;
      EXPECT_NE(c->FlatTable, nullptr);
      if (c->ComplexKind == TJetColumn::ckUnknown) ++unknown;
    }
  }
  EXPECT_GT(complex, 0);
  EXPECT_GT(unknown, 0);
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

TJetValue Text(const char* s) { return TJetValue(jdtShortText, s ? Variant(std::string(s)) : Variant::Null()); }

// The null and uniqueness rules, checked against the entries the index holds
// when a row is about to be added.
TEST(JetIndex, NullAndUniquenessRulesOfARowToAdd) {
  auto db = OpenDb("V2010/testIndexPropertiesV2010.accdb");
  const TJetRowId newRow = TJetRowId::Make(9999, 0);
  auto prepare = [&](const char* tableName, bool primary, std::vector<std::pair<const char*, TJetValue>> values) {
    TJetTable* table = db->GetTable(tableName);
    TJetIndex* index = primary ? table->GetPrimaryKey() : nullptr;
    for (auto& i : table->Indexes)
      if (!primary && !i->IsPrimaryKey()) index = i.get();
    TJetColumnSet row;
    for (auto& [name, value] : values) row.AddValue(name, value);
    auto change = std::make_unique<TJetPendingChange>(index->IndexData, nullptr);
    std::string error;
    try {
      change->PrepareAddRow(row, newRow);
    } catch (const EJetConstraintError& e) {
      // The rule's words; the index, its table and the key's values follow.
      error = e.what();
      const std::string tail = std::string(" \"") + index->Name + "\" of table \"" + tableName + "\" (";
      const size_t at = error.find(tail);
      EXPECT_NE(at, std::string::npos) << error;
      if (at != std::string::npos) error.resize(at);
    }
    return std::make_pair(error, std::move(change));
  };
  const std::string unique = "New row violates uniqueness constraint for index";
  const std::string nulls = "Null value found in row for primary key or required index";
  // A unique index over one column: an existing value collides; nulls do not.
  EXPECT_EQ(prepare("TableUnique1_temp", false, {{"row", Text("x")}, {"data", Text("stuff")}}).first, unique);
  EXPECT_EQ(prepare("TableUnique1_temp", false, {{"row", Text("x")}, {"data", Text("STUFF")}}).first, unique);
  EXPECT_EQ(prepare("TableUnique1_temp", false, {{"row", Text("x")}, {"data", Text("new")}}).first, "");
  auto none = prepare("TableUnique1_temp", false, {{"row", Text("x")}, {"data", Text(nullptr)}});
  EXPECT_EQ(none.first, "");
  // Two columns: one shared value and a null in the other collide when that
  // pair is present; all nulls never collide.
  EXPECT_EQ(prepare("TableUnique2_temp", false, {{"row", Text("x")}, {"data1", Text("more")}, {"data2", Text(nullptr)}}).first, unique);
  EXPECT_EQ(prepare("TableUnique2_temp", false, {{"row", Text("x")}, {"data1", Text(nullptr)}, {"data2", Text(nullptr)}}).first, "");
  // The primary key refuses a null; an existing key collides.
  EXPECT_EQ(prepare("TableUnique1_temp", true, {{"row", Text(nullptr)}, {"data", Text("a")}}).first, nulls);
  EXPECT_EQ(prepare("TableUnique1_temp", true, {{"row", Text("row0")}, {"data", Text("a")}}).first, unique);
  // An ignore-nulls index takes no entry for an all-null row; a non-unique
  // index notes the duplicate.
  auto ignored = prepare("TableIgnoreNulls1", false, {{"row", Text("x")}, {"data", Text(nullptr)}});
  EXPECT_EQ(ignored.first, "");
  EXPECT_TRUE(ignored.second->NoEntry);
  auto duplicate = prepare("TableIgnoreNulls1", false, {{"row", Text("x")}, {"data", Text("stuff")}});
  EXPECT_EQ(duplicate.first, "");
  EXPECT_TRUE(duplicate.second->IsDuplicate);
  EXPECT_NE(duplicate.second->Page, nullptr);
  TJetPendingChange::RollbackAll(std::move(duplicate.second));
}

}  // namespace
}  // namespace ostrix
