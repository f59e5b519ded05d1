/*
 * Exercises the error class with a code, the list that owns its objects, and the two string lists
 * that pair a name with an integer or a string. Both string lists match names without regard to
 * ASCII case; sorted, they refuse a duplicate name. Changes are watched through the overridden
 * Changed hook or the OnChange event, which BeginUpdate and EndUpdate hold back.
 */
#include "base/CRTypes.h"

#include <gtest/gtest.h>

namespace ostrix {
namespace {

TEST(ECRErrorTest, KeepsMessageUnformattedAndCode) {
  try {
    // The "%s" must survive as it stands, since no arguments are supplied for it. Catching by
    // reference keeps the full type, so the cast below can reach ErrorCode.
    throw ECRError(-7, "bad %s value");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "bad %s value");
    EXPECT_STREQ(e.ClassName(), "ECRError");
    EXPECT_EQ(dynamic_cast<const ECRError&>(e).ErrorCode, -7);
  }
}

// Counts live instances in an int that must outlive them. An implicit copy would lower the count
// without having raised it, so objects are passed only by unique_ptr.
struct Counted {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() { --*alive_; }
  int* alive_;
};

TEST(TCRObjectListTest, DeleteFreesExtractDoesNotClearFreesAll) {
  int alive = 0;
  TCRObjectList<Counted> list;
  for (int i = 0; i < 4; ++i) list.Add(std::make_unique<Counted>(&alive));
  ASSERT_EQ(alive, 4);
  Counted* second = list[1];
  // The later items move down, so the object at index 1 is now at 0.
  list.Delete(0);
  EXPECT_EQ(alive, 3);
  EXPECT_EQ(list[0], second);

  // Extract passes ownership to the caller: the list shrinks to two while three objects stay
  // alive.
  std::unique_ptr<Counted> taken = list.Extract(second);
  EXPECT_EQ(alive, 3);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(second), -1);

  list.SetItem(0, std::make_unique<Counted>(&alive));  // the replaced object is freed
  EXPECT_EQ(alive, 3);
  list.Clear();
  // The survivor is the extracted object, still held by taken.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.Items(0), EListError);
  {
    TCRObjectList<Counted> other;
    other.Add(std::make_unique<Counted>(&alive));
  }
  EXPECT_EQ(alive, 1);  // the list frees what it still holds
}

TEST(TIntValueStringListTest, UnsortedAcceptsDuplicatesAndFindsFirst) {
  TIntValueStringList list;
  EXPECT_EQ(list.Add("abc", 1), 0);
  EXPECT_EQ(list.Add("ABC", 2), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf("abc"), 0);
  EXPECT_EQ(list.IndexOf("ABC"), 0);
  // A start value that is neither a match nor -1 shows that Find writes the index on failure too.
  int index = 5;
  EXPECT_FALSE(list.Find("abd", index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(list.IndexOf("abd"), -1);
}

TEST(TIntValueStringListTest, SortedFindReportsMatchOrInsertionPoint) {
  TIntValueStringList list;
  list.Add("GAMMA", 3);
  list.Add("ALPHA", 1);
  list.Add("BETA", 2);
  // Sorting moves each value with its name, so GAMMA takes its 3 to index 2.
  list.Sort();
  ASSERT_TRUE(list.Sorted());
  EXPECT_EQ(list.Names(0), "ALPHA");
  EXPECT_EQ(list.Values(2), 3);

  // For a missing name, index is where it would be inserted: DELTA goes between BETA and GAMMA at
  // 2, ZETA after the last at 3, the empty name first at 0.
  struct Case {
    const char* name;
    bool found;
    int index;
  } cases[] = {{"beta", true, 1}, {"DELTA", false, 2}, {"ZETA", false, 3}, {"", false, 0}, {"alpha", true, 0}};
  for (const Case& c : cases) {
    int index = -5;
    EXPECT_EQ(list.Find(c.name, index), c.found) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }

  // Sorted Add inserts in order and refuses a name differing only in case.
  EXPECT_EQ(list.Add("DELTA", 4), 2);
  try {
    list.Add("delta", 5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "String \"delta\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 4);

  // Assign into a sorted target: a duplicate in the source is refused there.
  TIntValueStringList dup;
  dup.Add("X", 1);
  dup.Add("x", 2);
  TIntValueStringList target;
  target.Sort();
  EXPECT_THROW(target.Assign(dup), Exception);
  // The failed Assign is not undone: "X" went in before "x" was refused.
  EXPECT_EQ(target.Count(), 1);
}

TEST(TIntValueStringListTest, CaseFoldingOnlyForAsciiLetters) {
  EXPECT_EQ(CompareNamesAscii("abc", "ABC"), 0);
  // Equal up to the shorter length, so the shorter name comes first.
  EXPECT_LT(CompareNamesAscii("AB", "abc"), 0);
  // "_" (95) lies after the upper-case letters: letters are folded upward.
  EXPECT_GT(CompareNamesAscii("_", "a"), 0);
  // Bytes above 127 compare by value, without folding.
  EXPECT_NE(CompareNamesAscii("\xC3\xA9", "\xC3\x89"), 0);
  // The second bytes decide, as unsigned values: 0xA9 is above 0x89.
  EXPECT_GT(CompareNamesAscii("\xC3\xA9", "\xC3\x89"), 0);
}

class CountingIntList : public TIntValueStringList {
public:
  int changes = 0;

protected:
  void Changed() override { ++changes; }
};

TEST(TIntValueStringListTest, ChangedHookAfterEveryChange) {
  CountingIntList list;
  list.Add("a", 1);          // 1
  list.Insert(0, "b", 2);    // 2
  list.Sort();               // 3
  list.Delete(0);            // 4
  list.Clear();              // 5
  EXPECT_EQ(list.changes, 5);
  EXPECT_TRUE(list.Sorted());  // Clear keeps the flag
  // A refused change must not reach the hook, so the count stays at 5.
  EXPECT_THROW(list.Delete(0), EListError);
  EXPECT_EQ(list.changes, 5);
}

TEST(TStrValueStringListTest, ValuesByKey) {
  TStrValueStringList list;
  list.Add("Database", "x.mdb");
  EXPECT_EQ(list.GetValueByKey("DATABASE"), "x.mdb");
  // An absent key gives an empty string, the same result as a key stored with an empty value.
  EXPECT_EQ(list.GetValueByKey("absent"), "");
  // A match in any case replaces the value and keeps the stored spelling of the key. A key not
  // found is added, as "ReadOnly" is below.
  list.SetValueByKey("database", "y.mdb");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Values(0), "y.mdb");
  EXPECT_EQ(list.Keys(0), "Database");
  list.SetValueByKey("ReadOnly", "True");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Keys(1), "ReadOnly");
  EXPECT_EQ(list.IndexOf("readonly"), 1);
}

TEST(TStrValueStringListTest, ChangeEventsAndUpdates) {
  int events = 0;
  TStrValueStringList list;
  list.OnChange = [&](TStrValueStringList* sender) {
    EXPECT_EQ(sender, &list);
    ++events;
  };
  list.Add("a", "1");
  EXPECT_EQ(events, 1);
  // The calls nest: three changes follow, and only the EndUpdate that brings the counter back to
  // zero fires, once for all of them.
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b", "2");
  list.Delete(0);
  list.SetValueByKey("b", "3");
  list.EndUpdate();
  EXPECT_EQ(events, 1);  // inner EndUpdate does not fire
  list.EndUpdate();
  EXPECT_EQ(events, 2);

  // AssignTo fires one event at the end, also when an Add fails.
  TStrValueStringList source;
  source.Add("k1", "v1");
  source.Add("k2", "v2");
  list.AssignTo(list);
  // Reset here so that only the next AssignTo is counted.
  events = 0;
  source.AssignTo(list);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Values(1), "v2");
  EXPECT_EQ(list.UpdateCount(), 0);
}

class RefusingList : public TStrValueStringList {
public:
  RefusingList() { sorted_ = true; }

protected:
  // Throwing from this hook stops the Add before the item is stored.
  void CheckNewItem(std::string_view key, std::string_view) override {
    if (key == "bad") throw Exception("refused");
  }
};

TEST(TStrValueStringListTest, AssignToKeepsCounterBalancedOnFailure) {
  TStrValueStringList source;
  source.Add("a", "1");
  source.Add("bad", "2");
  source.Add("c", "3");
  RefusingList dest;
  int events = 0;
  dest.OnChange = [&](TStrValueStringList*) { ++events; };
  // "a" is copied, "bad" throws and "c" is not reached. The counter must still return to 0, or
  // later changes to dest would fire no events.
  EXPECT_THROW(source.AssignTo(dest), Exception);
  EXPECT_EQ(dest.Count(), 1);
  EXPECT_EQ(dest.UpdateCount(), 0);
  EXPECT_EQ(events, 1);

  // The sorted descendant refuses a duplicate key with the list message.
  try {
    dest.Add("A", "x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "String \"A\" is already in the list");
  }
}

TEST(TStrValueStringListTest, DestroyingFiresNoEvent) {
  int events = 0;
  {
    TStrValueStringList list;
    list.Add("a", "1");
    // Set after the Add, so that only an event from the destructor could be counted.
    list.OnChange = [&](TStrValueStringList*) { ++events; };
  }
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace ostrix
