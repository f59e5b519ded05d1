// Property blocks: hand-made blocks for the format's rules and damaged
// blocks, and every LvProp block of every fixture, compared with mdb-prop.
#include <gtest/gtest.h>

#include "JetPageTestTools.h"
#include "jet/JetLongValue.h"
#include "jet/JetProperties.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::ErrorOf;
using jettest::OpenFile;
using testing::FixturePath;

// Builds blocks in the UTF-16 layout of version 4 and later.
struct Block {
  TBytes bytes;
  // The signature takes four bytes, three letters and a zero, so the first chunk starts at offset
  // 4. That is the "at 4" in the chunk errors below.
  explicit Block(const char* signature = "MR2") { bytes = {uint8_t(signature[0]), uint8_t(signature[1]), uint8_t(signature[2]), 0}; }
  static void Put16(TBytes& b, int32_t v) {
    // Low byte first: 0x1234 is stored as 34 12. Bits above the lowest 16 are dropped, so callers
    // must keep lengths at 65535 or less.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Put32(TBytes& b, int32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, (v >> 16) & 0xFFFF);
  }
  static TBytes Wide(const std::string& s) {
    TBytes b;
    // One char becomes one 16-bit unit, which is right for ASCII text only; the bytes of a UTF-8
    // sequence would turn into separate characters.
    for (char c : s) Put16(b, c);
    return b;
  }
  void Chunk(int32_t type, const TBytes& content) {
    // The length counts its own four bytes and the two of the type. Names({"A"}) has 4 bytes of
    // content, so its chunk length is 10.
    Put32(bytes, static_cast<int32_t>(content.size()) + 6);
    Put16(bytes, type);
    bytes.insert(bytes.end(), content.begin(), content.end());
  }
  void Names(std::initializer_list<std::string> names) {
    TBytes c;
    for (const auto& n : names) {
      TBytes w = Wide(n);
      // Lengths are in bytes, not characters: "A" counts as 2. The position in this list, from 0,
      // is the index that records use.
      Put16(c, static_cast<int32_t>(w.size()));
      c.insert(c.end(), w.begin(), w.end());
    }
    Chunk(0x80, c);
  }
  static TBytes Record(uint8_t type, int32_t nameIndex, const TBytes& value, int32_t extra = 0) {
    TBytes r;
    // The eight fixed bytes are this length, the zero byte, the type, the name index and the value
    // size. The text "All" with 3 extra bytes gives 8 + 6 + 3 = 17.
    Put16(r, 8 + static_cast<int32_t>(value.size()) + extra);
    r.push_back(0);
    r.push_back(type);
    Put16(r, nameIndex);
    Put16(r, static_cast<int32_t>(value.size()));
    r.insert(r.end(), value.begin(), value.end());
    // The extra bytes count in the record length but not in the value size, so a reader has to
    // step by the record length. The filler 0xEE would show up in a value that was read too far.
    r.resize(r.size() + static_cast<size_t>(extra), 0xEE);
    return r;
  }
  void Values(const std::string& owner, std::initializer_list<TBytes> records, int32_t type = 0) {
    TBytes c;
    TBytes w = Wide(owner);
    if (owner.empty()) {
      Put32(c, 6);
      Put16(c, 0);
    } else {
      // This size covers itself, the name length and the name: "Amount" takes 12 bytes, which
      // makes 18. An empty owner leaves the 6 above.
      Put32(c, 6 + static_cast<int32_t>(w.size()));
      Put16(c, static_cast<int32_t>(w.size()));
      c.insert(c.end(), w.begin(), w.end());
    }
    // Records follow one another with no count in front; the chunk length alone marks their end.
    for (const auto& r : records) c.insert(c.end(), r.begin(), r.end());
    Chunk(type, c);
  }
};

TEST(JetProperties, ColumnPropertiesOfAHandMadeBlock) {
  TJetFormat format(jtJet4);
  for (const char* signature : {"MR2", "KKD"}) {
    SCOPED_TRACE(signature);
    Block b(signature);
    b.Names({"DefaultValue", "Required", "Caption"});
    b.Values("Amount", {Block::Record(jdtShortText, 0, Block::Wide("0")), Block::Record(jdtYesNo, 1, {1})});
    b.Values("", {Block::Record(jdtLongText, 2, Block::Wide("All"), 3)});
    // This chunk has another type and spells the owner in lower case, yet it joins the map of
    // "Amount": two maps remain, and the first chunk's type 0 stays.
    b.Values("amount", {Block::Record(jdtShortText, 0, Block::Wide("9"))}, 1);
    TJetPropertyMaps maps(nullptr, &format);
    maps.Parse(b.bytes, 7, TJetRowId::Make(3, 1));
    EXPECT_EQ(maps.ObjectId, 7);
    ASSERT_EQ(maps.Maps.size(), 2u);
    const TJetPropertyMap& amount = maps.GetMap("AMOUNT", 1);
    EXPECT_EQ(amount.MapType, 0);
    EXPECT_EQ(amount.Items.size(), 3u);  // both DefaultValue entries are kept; the first is found
    EXPECT_EQ(amount.GetValue("defaultvalue", Variant::Null()).AsString(), "0");
    // The default would give 0, so a 1 proves that the stored byte was found.
    EXPECT_EQ(amount.GetValue("Required", Variant(false)).AsInteger(), 1);
    EXPECT_EQ(amount.Find("Required")->DataType, jdtYesNo);
    // No record has this name, so the caller's default comes back.
    EXPECT_TRUE(amount.GetValue("AllowZeroLength", Variant(true)).AsBoolean());
    const TJetPropertyMap* table = maps.FindMap("");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetValue("Caption", Variant::Null()).AsString(), "All");
    // A map is found by its name as it is now, in any case.
    maps.Maps[0]->Name = "Preis\xC3\xA9";
    EXPECT_EQ(maps.FindMap("amount"), nullptr);
    // C3 A9 and C3 89 are the UTF-8 forms of the small and the capital e with acute, so ignoring
    // case has to reach beyond ASCII.
    EXPECT_EQ(maps.FindMap("PREIS\xC3\x89"), maps.Maps[0].get());
    EXPECT_EQ(&maps.GetMap("preis\xC3\xA9", 1), maps.Maps[0].get());
    EXPECT_EQ(maps.Maps.size(), 2u);
  }
}

TEST(JetProperties, DamagedBlocksRaiseEngineErrors) {
  TJetFormat format(jtJet4);
  // Each call parses into new maps, so a block that fails halfway leaves nothing behind for the
  // next case.
  auto parse = [&](const TBytes& block) {
    return ErrorOf([&] {
      TJetPropertyMaps maps(nullptr, &format);
      maps.Parse(block, 1, TJetRowId());
    });
  };
  TJetPropertyMaps empty(nullptr, &format);
  empty.Parse({}, 1, TJetRowId());
  EXPECT_TRUE(empty.Maps.empty());
  EXPECT_EQ(parse({'X', 'Y', 'Z', 0, 6, 0, 0, 0, 0x80, 0}), "Unknown property map type");
  // With neither a table nor a format the layout is unknown. The block ends after its signature,
  // so the error can't come from a chunk.
  EXPECT_EQ(ErrorOf([] { TJetPropertyMaps(nullptr, nullptr).Parse({'M', 'R', '2', 0}, 1, TJetRowId()); }),
            "Unknown owner");
  EXPECT_EQ(parse({'M', 'R', '2', 0, 0, 0, 0, 0, 0x80, 0}), "Invalid property chunk length 0 at 4");
  // The block is 10 bytes long, which leaves 6 from offset 4 on; a length of 255 runs past the
  // end.
  EXPECT_EQ(parse({'M', 'R', '2', 0, 0xFF, 0, 0, 0, 0x80, 0}), "Invalid property chunk length 255 at 4");
  Block b;
  b.Names({"A"});
  b.Values("", {Block::Record(jdtByte, 5, {1})});
  EXPECT_EQ(parse(b.bytes), "Invalid property name index 5");
  Block c;
  c.Names({"A"});
  TBytes zero = Block::Record(jdtByte, 0, {1});
  // The record is 9 bytes long, so the high byte of its length is already 0 and clearing the low
  // byte is enough.
  zero[0] = 0;  // a record length of 0 would never move on
  c.Values("", {zero});
  EXPECT_EQ(parse(c.bytes), "Invalid property record length 0");
  Block d;
  d.Names({"A"});
  // A long integer needs four bytes and gets two. Any error text will do.
  d.Values("", {Block::Record(jdtLongInteger, 0, {1, 2})});
  EXPECT_NE(parse(d.bytes), "");
}

// Name, owner-name and value lengths are unsigned 16-bit fields: a fixture's
// block with a name, an owner and a value of more than 32767 bytes added reads
// them whole.
TEST(JetProperties, LengthsAbove32767ReadWhole) {
  TJetDatabase db;
  db.Open(FixturePath("V2010/testV2010.accdb"), true, false);
  TJetTable& table = *db.GetTable("Table1");
  TJetColumnSet columns;
  columns.Add("Id");
  columns.Add("LvProp");
  std::unique_ptr<TJetRow> row = db.TableFinder->GetObjectRowById(table.DefinitionPage, &columns);
  ASSERT_NE(row, nullptr);
  Block b;
  // The stored block replaces the signature written by the constructor, and the new chunks are
  // simply appended to it.
  b.bytes = row->GetAsBytes("LvProp");
  ASSERT_GT(b.bytes.size(), 4u);
  // In UTF-16 these are 33000, 40000 and 40000 bytes, which fit 16 unsigned bits. Read as signed,
  // 33000 would become -32536.
  const std::string name(16500, 'N'), owner(20000, 'O'), value(20000, 'v');
  b.Names({name});
  // Index 0 has to mean the name in the chunk added just before, not the first name of the
  // fixture's own list.
  b.Values(owner, {Block::Record(jdtLongText, 0, Block::Wide(value))});
  TJetPropertyMaps maps(&table, &db.GetFormat());
  maps.Parse(b.bytes, table.DefinitionPage, row->RowId);
  const TJetPropertyMap* big = maps.FindMap(owner);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->GetValue(name, Variant::Null()).AsString(), value);
  // The fixture's own properties are still there.
  EXPECT_NE(maps.FindMap("A"), nullptr);
}

// Every LvProp block of every fixture parses; the property names of the user
// tables' columns equal what mdb-prop prints.
TEST(JetProperties, EveryCatalogBlockOfEveryFixture) {
  int blocks = 0;
  int compared = 0;
  for (const auto& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    std::string path = FixturePath(rel);
    OpenFile db(path);
    db.format->SetCodePage(0);
    jettest::PageScan scan = jettest::ScanPages(db);
    jettest::TestTable catalog = jettest::ReadTestTable(db, 2);
    const jettest::TestColumn* name = catalog.Find("Name");
    const jettest::TestColumn* type = catalog.Find("Type");
    const jettest::TestColumn* lvProp = catalog.Find("LvProp");
    ASSERT_TRUE(name && type && lvProp);
    TJetRowState state(*db.channel, nullptr, nullptr);
    TJetLongValues lv(*db.channel);
    std::vector<std::string> userTables;
    // The comparison is limited to paths with both "V20" and "testV". For the other fixtures the
    // list stays empty, and their blocks are parsed without being compared.
    if (rel.find("V20") != std::string::npos && rel.find("testV") != std::string::npos)
      userTables = testing::MdbTables(path);
    for (int32_t p : scan.DataPagesByOwner[2]) {
      int32_t rows = GetPageRowCount(*db.format, state.SetRow(TJetRowId::Make(p, 0)));
      for (int32_t r = 0; r < rows; ++r) {
        TJetByteBuffer* row = GetRowData(state, TJetRowId::Make(p, r));
        if (!row) continue;
        TJetColumnData d = LocateColumnData(state, *row, lvProp->Layout);
        if (d.Kind != TJetColumnData::cdBytes) continue;
        TBytes block = lv.ReadLongValue(row->Data() + row->MarkPosition + d.Start, d.Length);
        TJetPropertyMaps maps(nullptr, db.format.get());
        // Parsing comes before the filters on type and table name, so the blocks of other catalog
        // objects have to parse too.
        maps.Parse(block, 0, TJetRowId::Make(p, r));
        ++blocks;
        std::string table = jettest::RowText(state, *row, *name, db.format->TextCharSize == 2).value_or("");
        if (jettest::RowInteger(state, *row, *type) != 1) continue;
        if (std::find(userTables.begin(), userTables.end(), table) == userTables.end()) continue;
        testing::PropertyBlocks theirs = testing::MdbProp(path, table);
        for (const auto& map : maps.Maps) {
          // The map without a name holds properties of the table itself, not of a column.
          if (map->Name.empty()) continue;
          auto it = theirs.find(map->Name);
          ASSERT_NE(it, theirs.end()) << table << "." << map->Name;
          // Sets ignore order and merge a name stored twice. Names alone are compared, not values.
          std::set<std::string> ours, mdb;
          for (const auto& [key, prop] : map->Items) ours.insert(prop->Name);
          for (const auto& [key, value] : it->second) mdb.insert(key);
          EXPECT_EQ(ours, mdb) << table << "." << map->Name;
          ++compared;
        }
      }
    }
  }
  // These lower bounds keep the test from passing when the loops above find nothing to check.
  EXPECT_GT(blocks, 500);
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace ostrix
