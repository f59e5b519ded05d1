#include "platform/LargeBuffers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <set>
#include <string>

namespace ostrix {
namespace {

// A copy equals its text on both sides of the size from which it is made in
// advised memory, zero characters and bytes past ASCII included.
TEST(LargeBuffers, CopyLargeTextEqualsTheText) {
  EXPECT_EQ(CopyLargeText(""), "");
  for (const size_t size : {size_t{1}, LargeBufferFrom - 1, LargeBufferFrom, LargeBufferFrom + 1,
                            3 * LargeBufferFrom + 7}) {
    SCOPED_TRACE(size);
    std::string text(size, 'a');
    for (size_t i = 0; i < size; i += 4099) text[i] = static_cast<char>(i % 251);
    text[size - 1] = '\xE9';
    const std::string copy = CopyLargeText(text);
    EXPECT_EQ(copy.size(), size);
    EXPECT_TRUE(copy == text);
  }
}

// Blocks let go serve the next blocks of their size, still written as they
// were left; a block of another size is mapped afresh. (The sanitizer build
// maps no block.)
TEST(LargeBuffers, BlocksLetGoServeTheNextOfTheirSize) {
  constexpr size_t Bytes = 40960;  // a size no other test maps
  uint8_t* first = MapBlock(Bytes, false);
  if (first == nullptr) GTEST_SKIP() << "no mapped blocks in this build";
  uint8_t* second = MapBlock(Bytes, false);
  ASSERT_NE(second, nullptr);
  first[Bytes - 1] = 0x5A;
  const std::set<uint8_t*> left{first, second};
  UnmapBlock(first, Bytes);
  UnmapBlock(second, Bytes);
  uint8_t* other = MapBlock(2 * Bytes, false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(left.count(other), 0u);
  uint8_t* again = MapBlock(Bytes, false);
  uint8_t* againToo = MapBlock(Bytes, false);
  EXPECT_EQ((std::set<uint8_t*>{again, againToo}), left);
  EXPECT_EQ(first[Bytes - 1], 0x5A);
  for (uint8_t* block : {again, againToo}) UnmapBlock(block, Bytes);
  UnmapBlock(other, 2 * Bytes);
}

// The blocks kept for the process are unmapped at its shut-down; after it
// (as before the start-up) a block let go is unmapped at once, and the next
// start-up keeps blocks again.
TEST(LargeBuffers, KeptBlocksAreUnmappedAtTheShutDown) {
  constexpr size_t Bytes = 53248;  // a size no other test maps
  const auto mapped = [](uint8_t* block) { return msync(block, Bytes, MS_ASYNC) == 0; };
  uint8_t* kept = MapBlock(Bytes, false);
  if (kept == nullptr) GTEST_SKIP() << "no mapped blocks in this build";
  UnmapBlock(kept, Bytes);
  EXPECT_TRUE(mapped(kept));
  LargeBuffersFinalize();
  EXPECT_FALSE(mapped(kept));
  uint8_t* after = MapBlock(Bytes, false);
  ASSERT_NE(after, nullptr);
  UnmapBlock(after, Bytes);
  EXPECT_FALSE(mapped(after));
  LargeBuffersInitialize();
  uint8_t* again = MapBlock(Bytes, false);
  ASSERT_NE(again, nullptr);
  UnmapBlock(again, Bytes);
  EXPECT_TRUE(mapped(again));
  EXPECT_EQ(MapBlock(Bytes, false), again);
  UnmapBlock(again, Bytes);
}

}  // namespace
}  // namespace ostrix
