// The key a search writes for an integer (a lookup on an index of one
// Byte, Integer, Long Integer or Large Number column, the inner side of a
// join on it) is the key the index holds for that value: every entry of such
// an index in every fixture, read back to its value and written again,
// gives its own bytes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetIndexPageCache.h"
#include "provider/JetVirtualDataSearch.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using testing::AllFixtures;

TEST(JetVirtualIntegerKeys, WrittenKeyIsTheStoredKey) {
  std::map<uint8_t, int32_t> entriesByType;  // type code -> entries checked
  int32_t descending = 0;
  for (const std::string& path : AllFixtures()) {
    TJetDatabase db;
    db.Open(testing::FixturePath(path), true, false);
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (o.Type != JetObjectTable || o.IsLinked()) continue;
      TJetTable* table = db.GetTable(o.Name);
      std::set<const TJetIndexData*> seen;
      for (const auto& index : table->Indexes) {
        TJetIndexData& data = *index->IndexData;
        if (!seen.insert(&data).second || data.Columns.size() != 1 ||
            !jetsearch::KeysHoldIntegers(*data.Columns[0].Column))
          continue;
        const TJetColumnDescriptor& d = data.Columns[0];
        data.EnsureRootLoaded();
        TBytes written;
        for (std::shared_ptr<TJetDataPage> page = data.FindPosition(JetFirstEntry).Page; page != nullptr;
             page = page->NextPage == 0 ? nullptr : data.PageCache->GetPage(page->NextPage)) {
          for (int32_t i = 0; i < page->Count(); ++i) {
            const TJetEntry entry = page->Entries[i].ToEntry();
            int64_t value;
            if (!jetsearch::KeyInteger(entry.Key, d, value)) continue;  // a null
            jetsearch::WriteIntegerKey(d, value, written);
            ASSERT_EQ(written, entry.Key) << path << " table " << o.Name << " index " << data.Number << " value "
                                          << value;
            ++entriesByType[d.Column->TypeCode];
            if (!d.IsAscending()) ++descending;
          }
        }
      }
    }
  }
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

}  // namespace
}  // namespace ostrix
