#include "platform/LargeBuffers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrix
