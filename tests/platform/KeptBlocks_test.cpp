#include "platform/KeptBlocks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A reserve keeps blocks only while it is open: a block given before it
// opens or after it closes goes at once, and closing it lets every kept
// block go.
TEST(KeptBlocks, AReserveKeepsBlocksOnlyWhileOpen) {
  released.clear();
  char memory[4][1];
  TSharedKeptBlocks<4, 1000, TNoteRelease> reserve;
  using TReleased = std::vector<std::pair<void*, size_t>>;
  reserve.Give(memory[0], 100);
  EXPECT_EQ(released, (TReleased{{memory[0], 100}}));
  reserve.Open();
  reserve.Give(memory[1], 100);
  reserve.Give(memory[2], 200);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(reserve.Take(150, 1000), memory[2]);
  reserve.Close();
  EXPECT_EQ(released, (TReleased{{memory[0], 100}, {memory[1], 100}}));
  EXPECT_EQ(reserve.Take(100, 1000), nullptr);
  reserve.Give(memory[3], 100);
  EXPECT_EQ(released, (TReleased{{memory[0], 100}, {memory[1], 100}, {memory[3], 100}}));
  reserve.Open();
  reserve.Give(memory[2], 200);
  EXPECT_EQ(reserve.Take(200, 200), memory[2]);
}

// A child made by fork() leaves the reserve it inherited alone (its lock may
// have been held by another thread of the parent): nothing is taken from it,
// a block given goes at once, and the parent's blocks stay the parent's.
TEST(KeptBlocks, AReserveInheritedThroughForkIsLeftAlone) {
  released.clear();
  char memory[2][1];
  TSharedKeptBlocks<4, 1000, TNoteRelease> reserve;
  reserve.Open();
  reserve.Give(memory[0], 100);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int result = 0;
    if (reserve.Take(100, 1000) != nullptr) result |= 1;
    reserve.Give(memory[1], 100);
    if (released != std::vector<std::pair<void*, size_t>>{{memory[1], 100}}) result |= 2;
    reserve.Close();
    if (released.size() != 1) result |= 4;
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(reserve.Take(100, 1000), memory[0]);
}

}  // namespace
}  // namespace ostrix
