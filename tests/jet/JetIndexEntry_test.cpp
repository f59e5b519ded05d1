// Index entries and the key bytes of the non-text column types.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "jet/JetDataType.h"
#include "jet/JetFormat.h"
#include "jet/JetIndexEntry.h"
#include "JetTestTools.h"

namespace ostrix {
namespace {

using Bytes = std::vector<uint8_t>;
using jettest::ErrorOf;

TJetRowId Row(int32_t page, int32_t row) { return TJetRowId::Make(page, row); }

TEST(JetIndexEntry, EntryTypeFollowsKeyAndRowId) {
  EXPECT_EQ(TJetEntry({1}, Row(3, 1)).EntryType, etNormal);
  EXPECT_EQ(TJetEntry({1}, JetLastRowId).EntryType, etLastValid);
  EXPECT_EQ(TJetEntry({1}, JetFirstRowId).EntryType, etFirstValid);
  EXPECT_EQ(TJetEntry({}, JetFirstRowId).EntryType, etAlwaysFirst);
  EXPECT_EQ(TJetEntry({}, JetLastRowId).EntryType, etAlwaysLast);
  EXPECT_EQ(ErrorOf([] { TJetEntry({}, Row(0, 0)); }), "Values are null for valid entry");
  EXPECT_EQ(TJetEntry::CreateForRow(Row(4, 2)).EntryType, etNormal);
  EXPECT_FALSE(TJetEntry::CreateForRow(Row(4, 2)).HasKey());
  EXPECT_EQ(JetFirstEntry.EntryType, etAlwaysFirst);
  EXPECT_EQ(JetLastEntry.RowId.RowIdType, ritAlwaysLast);
  EXPECT_EQ(JetLastEntry.RowId.Page, -2);
}

TEST(JetIndexEntry, OrderOfEntries) {
  TJetEntry a({0x7F, 0x10}, Row(5, 1)), b({0x7F, 0x10}, Row(5, 2)), c({0x7F, 0x10, 0x00}, Row(1, 0)),
      d({0x80}, Row(1, 0));
  // Ordered list: keys byte by byte, a proper beginning first, then row ids.
  std::vector<const TJetEntry*> ordered = {&JetFirstEntry, &a, &b, &c, &d, &JetLastEntry};
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j) {
      int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(ordered[i]->Compare(*ordered[j]), expected) << i << " " << j;
    }
  TJetEntry a2({0x7F, 0x10}, Row(5, 1));
  EXPECT_EQ(a.Compare(a2), 0);
  EXPECT_TRUE(a.Equals(a2));
  EXPECT_FALSE(a.Equals(b));
  EXPECT_TRUE(a.KeysEqual(b));
  // Keyless entries compare by type alone.
  EXPECT_EQ(TJetEntry({}, JetFirstRowId).CompareKeys(JetFirstEntry), 0);
  EXPECT_LT(JetFirstEntry.CompareKeys(TJetEntry::CreateForRow(Row(1, 1))), 0);
}

TEST(JetIndexEntry, StoredFormOfLeafAndNodeEntries) {
  TJetEntry leaf({0x7F, 0x80, 0x01}, Row(0x123456, 7));
  EXPECT_EQ(leaf.GetSize(), 7);
  TJetByteBuffer out(0);
  leaf.WriteTo(out, {});
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Position()), (Bytes{0x7F, 0x80, 0x01, 0x12, 0x34, 0x56, 0x07}));
  TJetEntry node = TJetEntry::CreateNodeEntry(leaf.View(), 0x01020304);
  EXPECT_EQ(node.GetSize(), 11);
  out.SetPosition(0);
  node.WriteTo(out, {0x7F, 0x80});
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Position()), (Bytes{0x01, 0x12, 0x34, 0x56, 0x07, 1, 2, 3, 4}));
  out.SetPosition(0);
  node.WriteTo(out, {0x7F, 0x80, 0x01, 0x12, 0x34});
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Position()), (Bytes{0x56, 0x07, 1, 2, 3, 4}));
  EXPECT_EQ(ErrorOf([&] { node.WriteTo(out, {0x7F, 0x80, 0x01, 0x12, 0x34, 0x56, 0x07}); }),
            "Prefix should never be this length");

  TJetByteBuffer in(0, false);
  in.PutBytes(std::vector<uint8_t>{0xEE, 0x7F, 0x80, 0x01, 0x12, 0x34, 0x56, 0x07, 1, 2, 3, 4});
  in.SetPosition(1);
  TJetEntry read = TJetEntry::CreateFromBuffer(in, 11, false);
  EXPECT_EQ(in.Position(), 12);
  EXPECT_TRUE(read.Equals(node));
  EXPECT_EQ(read.ChildPage, 0x01020304);
  EXPECT_EQ(read.RowId.RowIdType, ritNormal);
  in.SetPosition(1);
  EXPECT_EQ(TJetEntry::CreateFromBuffer(in, 11, true).Key.size(), 7u);
  in.SetPosition(1);
  EXPECT_NE(ErrorOf([&] { TJetEntry::CreateFromBuffer(in, 7, false); }), "");
  in.SetPosition(5);
  EXPECT_NE(ErrorOf([&] { TJetEntry::CreateFromBuffer(in, 11, true); }), "");  // runs past the buffer
}

// The entries of a page in one buffer: each change keeps every entry's key,
// row id and child page, the sum of their sizes and their order; an entry
// that the stored form cannot hold is refused before the list changes.
TEST(JetIndexEntry, EntriesOfAPageInOneBuffer) {
  auto node = [](Bytes key, int32_t page, int32_t row, int32_t child) {
    return TJetEntry::CreateNodeEntry(TJetEntry(std::move(key), Row(page, row)).View(), child);
  };
  auto check = [](const TJetEntries& list, const std::vector<TJetEntry>& expected) {
    ASSERT_EQ(list.Count(), static_cast<int32_t>(expected.size()));
    int32_t size = 0;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TJetEntry e = list[i].ToEntry();
      EXPECT_TRUE(e.Equals(expected[size_t(i)]) && e.ChildPage == expected[size_t(i)].ChildPage) << i;
      EXPECT_EQ(e.Key, expected[size_t(i)].Key) << i;
      EXPECT_EQ(list[i].Compare(expected[size_t(i)].View()), 0) << i;
      size += e.GetSize();
    }
    EXPECT_EQ(list.DataSize(), size);
  };
  TJetEntries list(false);
  std::vector<TJetEntry> expected = {node({0x7F, 1}, 0x123456, 7, 40), node({0x7F, 2, 3, 4}, 1, 0, 0x01020304),
                                     TJetEntry::CreateNodeEntry(TJetEntry::CreateForRow(Row(2, 255)).View(), 42)};
  list.Insert(0, expected[0]);
  list.Insert(1, expected[2]);
  list.Insert(1, expected[1]);
  check(list, expected);
  EXPECT_EQ(list.Front().ChildPage, 40);
  EXPECT_EQ(list.Back().RowId.Row, 255);
  Bytes stored(static_cast<size_t>(list.StoredSize(0)));
  list.CopyStored(0, 0, stored.data());
  EXPECT_EQ(stored, (Bytes{0x7F, 1, 0x12, 0x34, 0x56, 7, 0, 0, 0, 40}));

  expected[1] = node({0x7F, 2}, 1, 1, 41);  // shorter
  list.Replace(1, expected[1]);
  check(list, expected);
  expected[0] = node({0x7F, 0, 0, 0, 0, 0}, 9, 9, 43);  // longer
  list.Replace(0, expected[0]);
  check(list, expected);

  TJetEntries front(false);
  front.Insert(0, node({0x10}, 5, 5, 50));
  list.MoveFrontTo(2, front);
  check(front, {node({0x10}, 5, 5, 50), expected[0], expected[1]});
  check(list, {expected[2]});
  front.Erase(1);
  check(front, {node({0x10}, 5, 5, 50), expected[1]});
  EXPECT_EQ(ErrorOf([&] { front.SetLeaf(true); }), "Cannot change the kind of a page with entries");

  // Refused: a leaf entry in a node list, an entry type the stored form has
  // not, and a row id outside its 3 + 1 bytes.
  for (const TJetEntry& bad : {TJetEntry({1}, Row(1, 1)), TJetEntry::CreateNodeEntry(TJetEntry({1}, JetLastRowId).View(), 3),
                               node({1}, 0x1000000, 1, 3), node({1}, 1, 256, 3)}) {
    EXPECT_NE(ErrorOf([&] { list.Insert(0, bad); }), "");
    EXPECT_NE(ErrorOf([&] { list.Replace(0, bad); }), "");
    check(list, {expected[2]});
  }
  list.Clear();
  list.SetLeaf(true);
  list.Insert(0, TJetEntry({0x7F}, Row(3, 4)));
  EXPECT_TRUE(list[0].IsLeaf);
  EXPECT_EQ(list.DataSize(), 5);

  // The entries of a page image: the first stored whole, the later ones
  // without the page's prefix (of 0, 2 and 4 bytes: the last reaches into
  // the row page of the first two entries).
  const std::vector<TJetEntry> page = {TJetEntry({0x7F, 5}, Row(0x10203, 1)), TJetEntry({0x7F, 5}, Row(0x10204, 2)),
                                       TJetEntry({0x7F, 5, 1, 2, 9}, Row(0x70809, 3))};
  for (int32_t prefix : {0, 2, 4}) {
    SCOPED_TRACE(prefix);
    Bytes stored;
    std::vector<int32_t> ends;
    for (size_t i = 0; i < page.size(); ++i) {
      TJetEntries one;
      one.Insert(0, page[i]);
      Bytes bytes(static_cast<size_t>(one.StoredSize(0)));
      one.CopyStored(0, 0, bytes.data());
      stored.insert(stored.end(), bytes.begin() + (i == 0 ? 0 : prefix), bytes.end());
      ends.push_back(static_cast<int32_t>(stored.size()));
    }
    TJetEntries assigned;
    assigned.AssignStored(stored.data(), prefix, stored.data(), ends);
    check(assigned, page);
  }
}

// The entries of a list keep the bytes that begin all their keys once, as
// their head; an entry that does not begin with it shortens it. Whatever the
// heads, every entry reads, compares and stores as the entry it was made of.
// The order check of a page read answers as comparing each entry with the
// one before it does: keys first (a key that begins another sorts first),
// then the row page and row byte, on leaves and nodes, with a head and
// without, and where an entry has no key.
TEST(JetIndexEntry, FirstOutOfOrderAgreesWithComparingNeighbours) {
  const auto keyless = TJetEntry::CreateForRow(Row(0x10000, 0));
  const std::vector<std::pair<const char*, std::vector<TJetEntry>>> cases = {
      {"ascending", {TJetEntry({0x7F, 1}, Row(9, 9)), TJetEntry({0x7F, 2}, Row(1, 1)), TJetEntry({0x7F, 2, 0}, Row(1, 0))}},
      {"rows order equal keys", {TJetEntry({0x7F, 5}, Row(0xFFFF, 7)), TJetEntry({0x7F, 5}, Row(0x10000, 0)),
                                 TJetEntry({0x7F, 5}, Row(0x10000, 1))}},
      {"row byte goes back", {TJetEntry({0x7F, 5}, Row(4, 2)), TJetEntry({0x7F, 5}, Row(4, 1))}},
      {"row page goes back", {TJetEntry({0x7F, 5}, Row(0x10000, 0)), TJetEntry({0x7F, 5}, Row(0xFFFF, 255))}},
      {"the same entry twice", {TJetEntry({0x7F, 1}, Row(2, 3)), TJetEntry({0x7F, 1}, Row(2, 3))}},
      {"a longer key first", {TJetEntry({0x7F, 2}, Row(1, 1)), TJetEntry({0x7F, 2, 0}, Row(1, 1)), TJetEntry({0x7F, 2}, Row(5, 5))}},
      {"keys go back late", {TJetEntry({0x7F, 1, 1}, Row(1, 1)), TJetEntry({0x7F, 1, 2}, Row(1, 1)), TJetEntry({0x7F, 1, 3}, Row(1, 1)),
                             TJetEntry({0x7F, 1, 2, 9}, Row(1, 1))}},
      {"no shared head", {TJetEntry({0x00}, Row(3, 3)), TJetEntry({0x7F, 1}, Row(1, 1)), TJetEntry({0xFF}, Row(1, 1))}},
      {"a key-less entry after keys", {TJetEntry({0x7F, 1}, Row(1, 1)), keyless}},
      {"a key-less entry before keys", {keyless, TJetEntry({0x7F, 1}, Row(0x20000, 1)), TJetEntry({0x7F, 1}, Row(0x20000, 2))}},
      {"keys after a key-less entry of a later row", {keyless, TJetEntry({0x7F, 1}, Row(1, 1))}},
  };
  for (const auto& [name, entries] : cases)
    for (const bool leaf : {true, false}) {
      TJetEntries list(leaf);
      for (size_t i = 0; i < entries.size(); ++i)
        list.Insert(static_cast<int32_t>(i),
                    leaf ? entries[i] : TJetEntry::CreateNodeEntry(entries[i].View(), static_cast<int32_t>(100 - i)));
      int32_t expected = -1;
      for (int32_t i = 1; i < list.Count() && expected < 0; ++i)
        if (list[i - 1].Compare(list[i]) >= 0) expected = i;
      EXPECT_EQ(list.FirstOutOfOrder(), expected) << name << (leaf ? " (leaf)" : " (node)");
    }
  EXPECT_EQ(TJetEntries().FirstOutOfOrder(), -1);
}

// Keys of every length up to past three words, differing at each byte
// after the start flag (by a byte whose high bit differs too) or one the
// beginning of the other, order as memcmp orders them, in a comparison and in the order
// check of a page's entries.
TEST(JetIndexEntry, LongKeysOrderByteByByte) {
  const auto reference = [](const Bytes& a, const Bytes& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  };
  for (size_t size = 2; size <= 26; ++size) {
    Bytes base(size, 0x7F);
    for (size_t i = 1; i < size; ++i) base[i] = static_cast<uint8_t>(0x70 + 5 * i);
    std::vector<Bytes> others = {Bytes(base.begin(), base.end() - 1), base};
    others.back().push_back(0);
    for (size_t at = 1; at < size; ++at)
      for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        Bytes other = base;
        other[at] = value;
        others.push_back(other);
      }
    for (const Bytes& other : others) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, " << other.size());
      const int expected = reference(base, other);
      const TJetEntry a(base, Row(4, 1));
      const TJetEntry b(other, Row(4, 1));
      EXPECT_EQ(a.CompareKeys(b), expected);
      EXPECT_EQ(b.CompareKeys(a), -expected);
      for (const int32_t row : {1, 2, 0x100}) {
        // Two entries of a page: out of order unless the first key is
        // lower, or equal with a lower row.
        TJetEntries list(true);
        list.Insert(0, TJetEntry(base, Row(row, 1)));
        list.Insert(1, TJetEntry(other, Row(2, 1)));
        const bool ordered = expected < 0 || (expected == 0 && row < 2);
        EXPECT_EQ(list.FirstOutOfOrder(), ordered ? -1 : 1) << row;
      }
    }
  }
}

TEST(JetIndexEntry, EntriesShareTheHeadOfTheirKeys) {
  const auto leaf = [](Bytes key, int32_t page) { return TJetEntry(std::move(key), Row(page, 1)); };
  const auto check = [](const TJetEntries& list, const std::vector<TJetEntry>& expected, int32_t head) {
    ASSERT_EQ(list.Count(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(list.HeadSize(), head);
    int32_t size = 0;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TJetEntry& e = expected[size_t(i)];
      EXPECT_EQ(list[i].ToEntry().Key, e.Key) << i;
      EXPECT_TRUE(list[i].Equals(e.View())) << i;
      // Stored whole, and from any byte on.
      TJetByteBuffer whole(0, false);
      e.WriteTo(whole, TBytes());
      const Bytes bytes(whole.Data(), whole.Data() + whole.Position());
      ASSERT_EQ(list.StoredSize(i), static_cast<int32_t>(bytes.size())) << i;
      for (int32_t from = 0; from <= list.StoredSize(i); ++from) {
        Bytes out(bytes.size() - size_t(from));
        EXPECT_EQ(list.CopyStored(i, from, out.data()), static_cast<int32_t>(out.size()));
        EXPECT_EQ(out, Bytes(bytes.begin() + from, bytes.end())) << i << " from " << from;
      }
      size += e.GetSize();
    }
    EXPECT_EQ(list.DataSize(), size);
  };
  TJetEntries list;
  std::vector<TJetEntry> expected = {leaf({0x7F, 0x10, 0x20}, 1)};
  list.Insert(0, expected[0]);
  check(list, expected, 3);
  expected.push_back(leaf({0x7F, 0x10, 0x21}, 2));
  list.Insert(1, expected[1]);
  check(list, expected, 2);
  expected.insert(expected.begin(), leaf({0x7F, 0x10}, 3));
  list.Insert(0, expected[0]);
  check(list, expected, 2);
  expected[1] = leaf({0x7F, 0x0F, 0x01}, 4);
  list.Replace(1, expected[1]);
  check(list, expected, 1);
  // A list whose entries share more than its head reads as well.
  list.Erase(1);
  expected.erase(expected.begin() + 1);
  check(list, expected, 1);
  // An entry without key leaves no head.
  expected.insert(expected.begin(), TJetEntry::CreateForRow(Row(9, 9)));
  list.Insert(0, expected[0]);
  check(list, expected, 0);
  for (int32_t i = list.Count(); i-- > 0;) list.Erase(i);
  check(list, {}, 0);
  list.Insert(0, leaf({0x80, 1}, 5));
  check(list, {leaf({0x80, 1}, 5)}, 2);

  // Moved into an empty list, entries keep their head; into a list of
  // another head, both shorten to what they share.
  TJetEntries from;
  std::vector<TJetEntry> moved;
  for (int32_t i = 0; i < 4; ++i) {
    moved.push_back(leaf({0x7F, 0x30, static_cast<uint8_t>(i)}, 10 + i));
    from.Insert(i, moved.back());
  }
  TJetEntries empty;
  from.MoveFrontTo(2, empty);
  check(empty, {moved[0], moved[1]}, 2);
  check(from, {moved[2], moved[3]}, 2);
  TJetEntries other;
  other.Insert(0, leaf({0x7F, 0x20, 0x05}, 20));
  from.MoveFrontTo(1, other);
  check(other, {leaf({0x7F, 0x20, 0x05}, 20), moved[2]}, 1);
  check(from, {moved[3]}, 2);

  // Views of lists with different heads, and of plain entries, compare as
  // the entries they view.
  std::vector<TJetEntryView> views;
  std::vector<TJetEntry> entries;
  for (const TJetEntries* l : {&list, &empty, &other, &from})
    for (int32_t i = 0; i < l->Count(); ++i) {
      views.push_back((*l)[i]);
      entries.push_back((*l)[i].ToEntry());
    }
  const TJetEntry plain({0x7F, 0x30}, Row(1, 1));
  views.push_back(plain.View());
  entries.push_back(plain);
  for (size_t a = 0; a < views.size(); ++a)
    for (size_t b = 0; b < views.size(); ++b) {
      SCOPED_TRACE(::testing::Message() << a << " " << b);
      const TJetEntry& ea = entries[a];
      const TJetEntry& eb = entries[b];
      EXPECT_EQ(views[a].Compare(views[b]), ea.Compare(eb));
      EXPECT_EQ(views[a].CompareKeys(views[b]), ea.CompareKeys(eb));
      EXPECT_EQ(views[a].KeysEqual(views[b]), ea.KeysEqual(eb));
      size_t common = 0;
      while (common < std::min(ea.Key.size(), eb.Key.size()) && ea.Key[common] == eb.Key[common]) ++common;
      EXPECT_EQ(views[a].CommonKeyPrefix(views[b]), static_cast<int32_t>(common));
      const int bytes = std::memcmp(ea.Key.data(), eb.Key.data(), std::min(ea.Key.size(), eb.Key.size()));
      const int order = bytes != 0 ? (bytes < 0 ? -1 : 1) : ea.Key.size() == eb.Key.size() ? 0 : ea.Key.size() < eb.Key.size() ? -1 : 1;
      EXPECT_EQ(views[a].CompareKey(eb.Key), order);
      EXPECT_EQ(views[a].KeyMatches(eb.Key, false), ea.Key == eb.Key);
      EXPECT_EQ(views[a].KeyMatches(eb.Key, true), common == eb.Key.size());
      TBytes scratch;
      const std::span<const uint8_t> key = views[a].KeyBytes(scratch);
      EXPECT_EQ(Bytes(key.begin(), key.end()), ea.Key);
    }
}

Bytes TypeKey(uint8_t code, const Bytes& value, bool ascending, TJetEngineType engine = jtJet4) {
  TJetFormat format(engine);
  TJetByteBuffer out(0, false);
  WriteTypeKey(code, value.data(), static_cast<int32_t>(value.size()), ascending, format, out);
  return Bytes(out.Data(), out.Data() + out.Position());
}

Bytes BigEndianDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[size_t(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return b;
}

TEST(JetIndexEntry, FlagBytesAndSmallTypes) {
  TJetByteBuffer out(0);
  WriteKeyNull(true, out);
  WriteKeyNull(false, out);
  WriteKeyStartFlag(true, out);
  WriteKeyStartFlag(false, out);
  WriteKeyBound(false, out);
  WriteKeyBound(true, out);
  WriteYesNoKey(true, true, out);
  WriteYesNoKey(false, true, out);
  WriteYesNoKey(true, false, out);
  WriteYesNoKey(false, false, out);
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Position()),
            (Bytes{0x00, 0xFF, 0x7F, 0x80, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(TypeKey(jdtByte, {0x05}, true), Bytes{0x05});
  EXPECT_EQ(TypeKey(jdtByte, {0x05}, false), Bytes{0xFA});
}

TEST(JetIndexEntry, IntegerKeysFlipTheSignBit) {
  EXPECT_EQ(TypeKey(jdtInteger, {0xFF, 0xFF}, true), (Bytes{0x7F, 0xFF}));  // -1
  EXPECT_EQ(TypeKey(jdtInteger, {0x00, 0x00}, true), (Bytes{0x80, 0x00}));  // 0
  EXPECT_EQ(TypeKey(jdtInteger, {0xFF, 0xFF}, false), (Bytes{0x80, 0x00}));
  EXPECT_EQ(TypeKey(jdtInteger, {0x00, 0x00}, false), (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(TypeKey(jdtLongInteger, {0x00, 0x00, 0x01, 0x00}, true), (Bytes{0x80, 0x00, 0x01, 0x00}));
  EXPECT_EQ(TypeKey(jdtCurrency, Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}, true), Bytes(8, 0x00));
  EXPECT_EQ(TypeKey(jdtLargeNumber, Bytes(8, 0xFF), false), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// An entry viewed in place under a pin of the list's buffer keeps its bytes
// through every kind of change of the list (and of a copy that shares the
// buffer), while the list itself changes; without a pin a change writes in
// place.
TEST(JetIndexEntry, PinnedEntriesKeepTheirBytesThroughChanges) {
  const auto leaf = [](Bytes key, int32_t page) { return TJetEntry(std::move(key), Row(page, 1)); };
  const auto fill = [&](TJetEntries& list) {
    list.Clear();
    for (int32_t i = 0; i < 8; ++i) list.Insert(i, leaf({0x7F, static_cast<uint8_t>(0x10 + i), 0x20}, i + 1));
  };
  const std::vector<std::pair<const char*, std::function<void(TJetEntries&)>>> changes = {
      {"insert before", [&](TJetEntries& l) { l.Insert(0, leaf({0x7F, 1}, 50)); }},
      {"insert after", [&](TJetEntries& l) { l.Insert(8, leaf({0x7F, 0x70}, 50)); }},
      {"replace", [&](TJetEntries& l) { l.Replace(3, leaf({0x7F, 0x13, 0x21, 0x22}, 50)); }},
      {"erase", [&](TJetEntries& l) { l.Erase(3); }},
      {"erase before", [&](TJetEntries& l) { l.Erase(0); }},
      {"move the front away", [&](TJetEntries& l) { TJetEntries other; l.MoveFrontTo(5, other); }},
      {"move the front in", [&](TJetEntries& l) {
         TJetEntries other;
         other.Insert(0, leaf({0x7F, 2}, 60));
         other.MoveFrontTo(1, l);
       }},
      {"clear", [&](TJetEntries& l) { l.Clear(); }},
      {"assign the entries of a page", [&](TJetEntries& l) {
         // The second entry is stored without the prefix 7F.
         const uint8_t stored[] = {0x7F, 0x7F, 0, 0, 9, 1, 0x80, 0, 0, 9, 2};
         l.Clear();
         l.AssignStored(stored, 1, stored, {6, 11});
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TJetEntries list;
    fill(list);
    const TJetEntries::TPin pin = list.Pin();
    EXPECT_TRUE(list.IsPinnedBy(pin));
    const TJetEntryView viewed = list[3];
    const Bytes before = viewed.ToEntry().Key;
    // A copy of the list shares the buffer as the pin does.
    TJetEntries copy = list;
    change(list);
    EXPECT_EQ(viewed.ToEntry().Key, before);
    EXPECT_FALSE(list.IsPinnedBy(pin));
    change(copy);
    EXPECT_EQ(viewed.ToEntry().Key, before);
    EXPECT_EQ(copy.Count(), list.Count());
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i].Compare(copy[i]), 0) << i;
  }
  // Unpinned, the list changes its own buffer.
  TJetEntries list;
  fill(list);
  const TBytes* own = list.Pin().get();
  list.Erase(0);
  list.Insert(0, leaf({0x7F, 1}, 50));
  list.Replace(2, leaf({0x7F, 1, 2, 3, 4}, 50));
  EXPECT_EQ(list.Pin().get(), own);
}

TEST(JetIndexEntry, FloatingKeysOrderNegativesFirst) {
  Bytes neg = TypeKey(jdtDouble, BigEndianDouble(-0.5), true);
  Bytes pos = TypeKey(jdtDouble, BigEndianDouble(0.5), true);
  EXPECT_EQ(neg[0], 0x40);
  EXPECT_EQ(pos[0], 0xBF);
  EXPECT_LT(neg, pos);
  EXPECT_GT(TypeKey(jdtDouble, BigEndianDouble(-0.5), false), TypeKey(jdtDouble, BigEndianDouble(0.5), false));
  std::vector<double> values = {-1e300, -2.5, -0.5, 0.0, 1e-300, 0.5, 2.5, 1e300};
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_LT(TypeKey(jdtDateTime, BigEndianDouble(values[i]), true),
              TypeKey(jdtDateTime, BigEndianDouble(values[i + 1]), true)) << values[i];
    EXPECT_GT(TypeKey(jdtDouble, BigEndianDouble(values[i]), false),
              TypeKey(jdtDouble, BigEndianDouble(values[i + 1]), false)) << values[i];
  }
  EXPECT_EQ(TypeKey(jdtSingle, {0x3F, 0x80, 0, 0}, true), (Bytes{0xBF, 0x80, 0, 0}));  // 1.0f
}

TEST(JetIndexEntry, BinaryAndReplicationIdKeysComeInChunks) {
  Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(TypeKey(jdtBinary, eight, true), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 8}));
  Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(TypeKey(jdtBinary, nine, true), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(TypeKey(jdtBinary, nine, false),
            (Bytes{0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 9, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(TypeKey(jdtBinary, {}, true), Bytes{});
  Bytes guid(16);
  for (int i = 0; i < 16; ++i) guid[size_t(i)] = static_cast<uint8_t>(i + 1);
  Bytes key = TypeKey(jdtReplicationID, guid, true);
  ASSERT_EQ(key.size(), 18u);
  EXPECT_EQ(key[8], 9);
  EXPECT_EQ(key[17], 8);
  EXPECT_EQ(key[9], 9);
}

TEST(JetIndexEntry, DecimalKeysByGeneration) {
  Bytes positive(17, 0), negative(17, 0);
  positive[16] = 5;
  negative[0] = 0x80;
  negative[16] = 5;
  // Later generations: first byte FF, then inverted when ascending equals negative.
  EXPECT_EQ(TypeKey(jdtDecimal, positive, true, jtJet12)[0], 0xFF);
  EXPECT_EQ(TypeKey(jdtDecimal, negative, true, jtJet12)[0], 0x00);
  EXPECT_EQ(TypeKey(jdtDecimal, negative, true, jtJet12)[16], 0xFA);
  // Legacy generations, descending: FF over the inverted magnitude for a
  // positive value, 00 over the magnitude for a negative one.
  TJetFormat legacy(jtJet4);
  ASSERT_TRUE(legacy.LegacyNumericIndexes);
  Bytes p = TypeKey(jdtDecimal, positive, false, jtJet4), n = TypeKey(jdtDecimal, negative, false, jtJet4);
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[16], 0xFA);
  EXPECT_EQ(n[0], 0x00);
  EXPECT_EQ(n[16], 0x05);
  EXPECT_LT(n, p);
}

TEST(JetIndexEntry, ExtendedDateTimeKeys) {
  Bytes v(42);
  for (int i = 0; i < 42; ++i) v[size_t(i)] = static_cast<uint8_t>(0x30 + i % 10);
  Bytes up = TypeKey(jdtDateTimeExtended, v, true, jtJet17);
  ASSERT_EQ(up.size(), 54u);
  for (int g = 0; g < 5; ++g) {
    EXPECT_EQ(Bytes(up.begin() + g * 9, up.begin() + g * 9 + 8), Bytes(v.begin() + g * 8, v.begin() + g * 8 + 8));
    EXPECT_EQ(up[size_t(g * 9 + 8)], 9);
  }
  EXPECT_EQ(Bytes(up.begin() + 45, up.end()), (Bytes{0x30 + 0, 0x30 + 1, 0, 0, 0, 0, 0, 0, 2}));
  Bytes down = TypeKey(jdtDateTimeExtended, v, false, jtJet17);
  for (size_t i = 0; i < 54; ++i) {
    bool separator = i < 45 && i % 9 == 8;
    EXPECT_EQ(down[i], separator ? 9 : static_cast<uint8_t>(~up[i])) << i;
  }
}

TEST(JetIndexEntry, RefusedTypes) {
  for (uint8_t code : std::vector<uint8_t>{jdtOLEObject, jdtLongText, jdtComplex, jdtUnknown13, 99})
    EXPECT_EQ(ErrorOf([&] { TypeKey(code, {}, true); }), "Unrecognized data type " + std::to_string(code));
  EXPECT_EQ(ErrorOf([] { CheckKeyValueType(jdtBinary); }), "Unknown index column type $09");
  EXPECT_EQ(ErrorOf([] { CheckKeyValueType(jdtYesNo); }), "Unknown index column type $01");
  EXPECT_EQ(ErrorOf([] { CheckKeyValueType(jdtDateTimeExtended); }), "");
}

}  // namespace
}  // namespace ostrix
