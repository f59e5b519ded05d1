// Index keys that hold their column's values whole, which searches, walks
// and DISTINCTs read without the rows:
// - the key a search writes for an integer (a lookup on an index of one
//   Byte, Integer, Long Integer or Large Number column, the inner side of a
//   join on it) is the key the index holds for that value: every entry of
//   such an index in every fixture, read back to its value and written
//   again, gives its own bytes;
// - the key of a Replication ID holds the GUID whole, in the order of its
//   text: a walk of an index of such a column gives SQLite's order of the
//   column's values (their upper-case texts under AccessGuid) and, for a
//   DISTINCT, the values themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetIndexPageCache.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualDataSearch.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::AllFixtures;

// Visit (fixture, table, index, entry) for every entry, in key order, of
// every index (each once) that Wanted takes, of every table of every
// fixture.
template <class Wanted, class Visit>
void ForEachEntry(Wanted wanted, Visit visit) {
  for (const std::string& path : AllFixtures()) {
    TJetDatabase db;
    db.Open(testing::FixturePath(path), true, false);
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsLinked()) continue;
      TJetTable* table = db.GetTable(o.Name);
      std::set<const TJetIndexData*> seen;
      for (const auto& index : table->Indexes) {
        TJetIndexData& data = *index->IndexData;
        if (!seen.insert(&data).second || !wanted(data)) continue;
        data.EnsureRootLoaded();
        for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page; page != nullptr;
             page = page->NextPage == 0 ? nullptr : data.PageCache->GetPage(page->NextPage))
          for (int32_t i = 0; i < page->Count(); ++i) visit(path, *table, data, page->Entries[i].ToEntry());
      }
    }
  }
}

TEST(JetVirtualIntegerKeys, WrittenKeyIsTheStoredKey) {
  std::map<uint8_t, int32_t> entriesByType;  // type code -> entries checked
  int32_t descending = 0;
  TBytes written;
  ForEachEntry(
      [](const TJetIndexData& data) {
        return data.Columns.size() == 1 && jetsearch::KeysHoldIntegers(*data.Columns[0].Column);
      },
      [&](const std::string& path, TJetTable& table, TJetIndexData& data, const TJetEntry& entry) {
        const TJetColumnDescriptor& d = data.Columns[0];
        int64_t value;
        if (!jetsearch::KeyInteger(entry.Key, d, value)) return;  // a null
        jetsearch::WriteIntegerKey(d, value, written);
        ASSERT_EQ(written, entry.Key) << path << " table " << table.Name << " index " << data.Number << " value "
                                      << value;
        ++entriesByType[d.Column->TypeCode];
        if (!d.IsAscending()) ++descending;
      });
  // The fixtures hold such indexes of every integer type but Large Number.
  for (const uint8_t type : {jdtByte, jdtInteger, jdtLongInteger}) EXPECT_GT(entriesByType[type], 0) << int(type);
  std::cout << "entries: Byte " << entriesByType[jdtByte] << ", Integer " << entriesByType[jdtInteger] << ", Long "
            << entriesByType[jdtLongInteger] << ", Large Number " << entriesByType[jdtLargeNumber] << ", descending "
            << descending << "\n";
}

// The same for every integer type, both directions, at the ends of each
// type's range (Large Number has no index in the fixtures): the key
// WriteIntegerKey gives is the start flag and the key the index writer
// makes of the value's bytes.
TEST(JetVirtualIntegerKeys, WrittenKeyIsTheIndexWritersKey) {
  const TJetFormat format(jtJet16);
  const struct {
    uint8_t Type;
    int Width;
    int64_t Min, Max;
  } types[] = {{jdtByte, 1, 0, 255},
               {jdtInteger, 2, INT16_MIN, INT16_MAX},
               {jdtLongInteger, 4, INT32_MIN, INT32_MAX},
               {jdtLargeNumber, 8, INT64_MIN, INT64_MAX}};
  for (const auto& type : types) {
    TJetColumn column(nullptr, format, type.Type);
    for (const bool ascending : {true, false}) {
      const TJetColumnDescriptor d{&column, static_cast<uint8_t>(ascending ? 1 : 0)};
      for (const int64_t value : {type.Min, type.Min + 1, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{200},
                                  type.Max - 1, type.Max}) {
        if (value < type.Min || value > type.Max) continue;
        // The value's bytes most significant first, as the key writer takes them.
        uint8_t bytes[8];
        for (int i = 0; i < type.Width; ++i)
          bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (type.Width - 1 - i)));
        TJetByteBuffer expected(0, false);
        expected.PutByte(ascending ? JetKeyStartAscending : JetKeyStartDescending);
        WriteTypeKey(type.Type, bytes, type.Width, ascending, format, expected);
        TBytes written;
        jetsearch::WriteIntegerKey(d, value, written);
        EXPECT_EQ(written, TBytes(expected.Data(), expected.Data() + expected.Position()))
            << int(type.Type) << " " << value << (ascending ? " ascending" : " descending");
        int64_t back;
        EXPECT_TRUE(jetsearch::KeyInteger(written, d, back));
        EXPECT_EQ(back, value);
      }
    }
  }
}

// The text the column reads from the bytes a key gives for a row; "NULL"
// for a null key, "SHORT" for a key too short.
std::string TextOfKey(const TJetEntry& entry, const TJetColumnDescriptor& d) {
  uint8_t stored[jetsearch::kMostStoredKeyBytes];
  const int32_t size = jetsearch::StoredBytesOfKey(entry.Key, d, stored);
  if (size < 0) return "SHORT";
  if (size == 0) return "NULL";
  EXPECT_EQ(size, 16);
  std::string text(TJetColumn::GuidTextLength, '\0');
  EXPECT_TRUE(d.Column->ReadGuidText({stored, static_cast<size_t>(size)}, text.data()));
  return text;
}

// Every entry of every index whose first column is a Replication ID, in
// every fixture (indexes Access wrote), gives from its key the text its row
// reads, and the entries lie in the order of those texts.
TEST(JetVirtualGuidKeys, KeyHoldsTheRowsGuidInTheOrderOfItsText) {
  int32_t ascending = 0, descending = 0;
  const TJetIndexData* index = nullptr;
  std::string before;  // the last text of the index walked
  ForEachEntry(
      [](const TJetIndexData& data) {
        return !data.Columns.empty() && data.Columns[0].Column->TypeCode == jdtReplicationID;
      },
      [&](const std::string& path, TJetTable& table, TJetIndexData& data, const TJetEntry& entry) {
        const TJetColumnDescriptor& d = data.Columns[0];
        ASSERT_TRUE(jetsearch::KeyHoldsValue(*d.Column));
        if (index != &data) before.clear();
        index = &data;
        const std::string text = TextOfKey(entry, d);
        std::unique_ptr<TJetRowState> state = table.CreateRowState();
        const std::unique_ptr<TJetValue> value = table.GetColumnValue(*state, entry.RowId, d.Column);
        ASSERT_EQ(text, value->IsNull() ? std::string("NULL") : value->AsString())
            << path << " table " << table.Name << " index " << data.Number;
        if (!before.empty() && text != "NULL") {
          const int order = JetCompareGuidTexts(before, text);
          EXPECT_TRUE(d.IsAscending() ? order <= 0 : order >= 0) << path << " " << before << " " << text;
        }
        if (text != "NULL") before = text;
        ++(d.IsAscending() ? ascending : descending);
      });
  EXPECT_GT(ascending, 0);
  EXPECT_GT(descending, 0);
  std::cout << "entries: ascending " << ascending << ", descending " << descending << "\n";
}

// Keys the index writer makes of GUIDs written in either case, both ways:
// each gives back the GUID's upper-case text, a null key none, a key cut
// short nothing; and the keys sort as the texts do under AccessGuid.
TEST(JetVirtualGuidKeys, WrittenKeysGiveTheirGuidsInTheirOrder) {
  const TJetFormat format(jtJet16);
  TJetColumn column(nullptr, format, jdtReplicationID);
  const std::vector<std::string> texts = {
      "{00000000-0000-0000-0000-000000000000}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
      "{12345678-9abc-def0-1234-56789abcdef0}", "{12345678-9ABC-DEF0-1234-56789ABCDEF1}",
      "{12345679-0000-0000-0000-000000000000}", "{78563412-bc9a-f0de-1234-56789abcdef0}",
      "{00000001-0000-0000-0000-000000000000}", "{01000000-0000-0000-0000-000000000000}",
      "{00000000-0001-0000-0000-000000000000}", "{00000000-0100-0000-0000-000000000000}",
      "{00000000-0000-0001-0000-000000000000}", "{00000000-0000-0100-0000-000000000000}",
      "{00000000-0000-0000-0001-000000000000}", "{00000000-0000-0000-0100-000000000000}",
      "{00000000-0000-0000-0000-000000000001}", "{00000000-0000-0000-0000-010000000000}",
  };
  for (const bool ascending : {true, false}) {
    const TJetColumnDescriptor d{&column, static_cast<uint8_t>(ascending ? 1 : 0)};
    std::vector<std::pair<TBytes, std::string>> keys;
    for (const std::string& text : texts) {
      TBytes bytes;
      column.WriteValue(bytes, TJetValue(jdtReplicationID, Variant(text)), 0, false);
      TJetByteBuffer key(0, false);
      key.PutByte(ascending ? JetKeyStartAscending : JetKeyStartDescending);
      WriteTypeKey(jdtReplicationID, bytes.data(), static_cast<int32_t>(bytes.size()), ascending, format, key);
      TJetEntry entry(TBytes(key.Data(), key.Data() + key.Position()), JetFirstRowId);
      std::string upper = text;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
      EXPECT_EQ(TextOfKey(entry, d), upper) << (ascending ? "ascending " : "descending ") << text;
      entry.Key.resize(entry.Key.size() - 2);
      EXPECT_EQ(TextOfKey(entry, d), "SHORT") << text;
      keys.emplace_back(TBytes(key.Data(), key.Data() + key.Position()), upper);
    }
    std::sort(keys.begin(), keys.end());
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_EQ(JetCompareGuidTexts(keys[i - 1].second, keys[i].second), ascending ? -1 : 1)
          << keys[i - 1].second << " " << keys[i].second;
    TJetByteBuffer null(0, false);
    WriteKeyNull(ascending, null);
    EXPECT_EQ(TextOfKey(TJetEntry(TBytes(null.Data(), null.Data() + null.Position()), JetFirstRowId), d), "NULL");
    EXPECT_EQ(TextOfKey(TJetEntry(TBytes{}, JetFirstRowId), d), "SHORT");
  }
}

}  // namespace
}  // namespace ostrix
