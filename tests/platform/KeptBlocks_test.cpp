#include "platform/KeptBlocks.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ostrix {
namespace {

std::vector<std::pair<void*, size_t>> released;

struct TNoteRelease {
  void operator()(void* block, size_t bytes) const { released.emplace_back(block, bytes); }
};

// The bound (blocks and bytes), which block a request takes, and the blocks
// left at the store's end going through its release.
TEST(KeptBlocks, BoundTakeAndRelease) {
  released.clear();
  char memory[5][1];
  {
    TKeptBlocks<3, 1000, TNoteRelease> kept;
    EXPECT_TRUE(kept.Keep(memory[0], 500));
    EXPECT_TRUE(kept.Keep(memory[1], 200));
    EXPECT_FALSE(kept.Keep(memory[2], 301));  // past the bytes
    EXPECT_TRUE(kept.Keep(memory[2], 300));
    EXPECT_FALSE(kept.Keep(memory[3], 0));  // past the blocks
    EXPECT_EQ(kept.Count(), 3);
    struct TCase {
      size_t Need, Most;
      void* Taken;
    };
    for (const TCase& c : {TCase{600, SIZE_MAX, nullptr}, TCase{250, 299, nullptr}, TCase{250, SIZE_MAX, memory[2]},
                           TCase{100, 1000, memory[1]}}) {
      SCOPED_TRACE(c.Need);
      EXPECT_EQ(kept.Take(c.Need, c.Most), c.Taken);
    }
    EXPECT_EQ(kept.Count(), 1);
    EXPECT_TRUE(kept.Keep(memory[4], 500));  // the bytes taken are room again
    EXPECT_TRUE(released.empty());
  }
  // Of two of one size the one kept last is taken first.
  TKeptBlocks<2, 1000, TNoteRelease> same;
  same.Keep(memory[0], 100);
  same.Keep(memory[1], 100);
  EXPECT_EQ(same.Take(100), memory[1]);
  EXPECT_EQ(released, (std::vector<std::pair<void*, size_t>>{{memory[0], 500}, {memory[4], 500}}));
  EXPECT_EQ(same.Take(100), memory[0]);
}

}  // namespace
}  // namespace ostrix
