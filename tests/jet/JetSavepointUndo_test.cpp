// The states kept per savepoint: each restore gives every key's state at the
// start of the savepoint restored, and releases hand the states on to the
// enclosing savepoint without losing an older one, however many keys a
// level holds (a few are looked up in a list, more through a hash table).
#include "jet/JetSavepointUndo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ostrix {
namespace {

struct TStep {
  char Kind;  // 's' save Key = Value in Id; 'r' release Id into Enclosing; 'b' restore Id
  uint64_t Id;
  int32_t Key;       // first key ('s'), or enclosing ('r')
  int32_t Count;     // keys Key .. Key + Count - 1 ('s')
  int32_t Value;     // the state saved is Value + key
};

struct TCase {
  std::string Name;
  std::vector<TStep> Steps;
  uint64_t RestoreId;                  // restored at the end
  std::map<int32_t, int32_t> Restored;  // key -> state the restore gives
};

TEST(JetSavepointUndo, RestoreGivesEachKeysStateAtTheSavepointsStart) {
  const TCase cases[] = {
      {"one level", {{'s', 1, 5, 1, 100}, {'s', 1, 5, 1, 200}}, 1, {{5, 105}}},
      {"inner level restored alone", {{'s', 1, 5, 1, 100}, {'s', 2, 5, 2, 200}}, 2, {{5, 205}, {6, 206}}},
      {"restoring the outer one ends the inner one, the older state wins",
       {{'s', 1, 5, 1, 100}, {'s', 2, 5, 2, 200}},
       1,
       {{5, 105}, {6, 206}}},
      {"released into an enclosing level that kept the key already",
       {{'s', 1, 5, 1, 100}, {'s', 2, 5, 2, 200}, {'r', 2, 1, 0, 0}},
       1,
       {{5, 105}, {6, 206}}},
      {"released into an enclosing savepoint that kept nothing (taken over as it is)",
       {{'s', 3, 5, 2, 300}, {'r', 3, 1, 0, 0}, {'s', 4, 5, 1, 400}},
       1,
       {{5, 305}, {6, 306}}},
      {"two levels released at once keep the oldest state",
       {{'s', 2, 1, 2, 200}, {'s', 3, 2, 2, 300}, {'r', 2, 1, 0, 0}},
       1,
       {{1, 201}, {2, 202}, {3, 303}}},
      {"released for good: nothing left to restore",
       {{'s', 1, 1, 3, 100}, {'r', 1, 0, 0, 0}, {'s', 2, 9, 1, 900}},
       1,
       {{9, 909}}},
      {"many keys in both levels", {{'s', 1, 0, 40, 100}, {'s', 2, 20, 40, 200}, {'r', 2, 1, 0, 0}}, 1, {}},
      {"a level left without release is dropped by a later save in an outer one",
       {{'s', 1, 1, 1, 100}, {'s', 5, 2, 1, 500}, {'s', 3, 3, 1, 300}},
       3,
       {{3, 303}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJetSavepointUndo<int32_t> undo;
    for (const TStep& step : c.Steps) {
      if (step.Kind == 's') {
        for (int32_t key = step.Key; key < step.Key + step.Count; ++key) {
          undo.Save(step.Id, key, step.Value + key);
          EXPECT_TRUE(undo.Saved(step.Id, key));
          ASSERT_NE(undo.Find(step.Id, key), nullptr);
        }
        EXPECT_EQ(undo.InnermostId(), step.Id);
      } else if (step.Kind == 'r') {
        undo.Release(step.Id, static_cast<uint64_t>(step.Key));
      } else {
        undo.Restore(step.Id, [](int32_t, int32_t&) {});
      }
    }
    std::map<int32_t, int32_t> expected = c.Restored;
    if (c.Name == "many keys in both levels") {
      for (int32_t key = 0; key < 40; ++key) expected[key] = 100 + key;
      for (int32_t key = 40; key < 60; ++key) expected[key] = 200 + key;
    }
    std::map<int32_t, int32_t> restored;
    undo.Restore(c.RestoreId, [&](int32_t key, int32_t& state) {
      EXPECT_TRUE(restored.emplace(key, state).second) << "key " << key << " given twice";
    });
    EXPECT_EQ(restored, expected);
    EXPECT_TRUE(undo.Empty() || undo.InnermostId() < c.RestoreId);
  }
}

// A level's states are found by key in the innermost level only, and a key
// saved twice keeps its first state.
TEST(JetSavepointUndo, FindSeesTheInnermostLevelAndTheFirstSave) {
  for (const int32_t keys : {3, 16, 17, 100}) {
    SCOPED_TRACE(keys);
    TJetSavepointUndo<int32_t> undo;
    for (int32_t key = 0; key < keys; ++key) undo.Save(1, key, key);
    for (int32_t key = 0; key < keys; ++key) undo.Save(1, key, -1);
    for (int32_t key = 0; key < keys; ++key) {
      ASSERT_NE(undo.Find(1, key), nullptr);
      EXPECT_EQ(*undo.Find(1, key), key);
    }
    EXPECT_EQ(undo.Find(1, keys), nullptr);
    undo.Save(2, 0, 7);
    EXPECT_EQ(undo.Find(1, 1), nullptr);
    EXPECT_FALSE(undo.Saved(1, 1));
    EXPECT_EQ(*undo.Find(2, 0), 7);
  }
}

}  // namespace
}  // namespace ostrix
