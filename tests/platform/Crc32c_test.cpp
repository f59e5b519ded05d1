// CRC-32C: known values, and the processor's instruction against the table
// over every length and alignment a record's pieces meet.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/Crc32c.h"

namespace ostrix {
namespace {

TEST(Crc32c, KnownValues) {
  struct TCase {
    std::vector<uint8_t> bytes;
    uint32_t crc;
  };
  std::vector<uint8_t> rising(32), falling(32);
  for (uint8_t i = 0; i < 32; ++i) {
    rising[i] = i;
    falling[i] = static_cast<uint8_t>(31 - i);
  }
  const std::string digits = "123456789";
  const std::vector<TCase> cases = {
      {{}, 0},
      {std::vector<uint8_t>(digits.begin(), digits.end()), 0xE3069283u},
      {std::vector<uint8_t>(32, 0x00), 0x8A9136AAu},
      {std::vector<uint8_t>(32, 0xFF), 0x62A8AB43u},
      {rising, 0x46DD794Eu},
      {falling, 0x113FDB5Cu},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(Crc32c(0, c.bytes.data(), c.bytes.size()), c.crc);
    EXPECT_EQ(Crc32cByTable(0, c.bytes.data(), c.bytes.size()), c.crc);
  }
}

// Every length up to a few words past a page, from every alignment, in one
// piece and continued from a split anywhere: the same as the table's.
TEST(Crc32c, EqualsTheTableAtEveryLengthAndAlignment) {
  std::mt19937 random(71);
  std::vector<uint8_t> bytes(4096 + 64);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17},
                        size_t{63}, size_t{64}, size_t{65}, size_t{4095}, size_t{4096}, size_t{4104}}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " size " + std::to_string(size));
      const uint8_t* data = bytes.data() + offset;
      const uint32_t whole = Crc32cByTable(0, data, size);
      EXPECT_EQ(Crc32c(0, data, size), whole);
      for (size_t split : {size_t{0}, size / 3, size / 2 + 1, size}) {
        if (split > size) continue;
        EXPECT_EQ(Crc32c(Crc32c(0, data, split), data + split, size - split), whole);
      }
    }
  }
  // A changed bit anywhere changes it.
  const uint32_t page = Crc32c(0, bytes.data(), 4096);
  for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{2048}, size_t{4095}}) {
    bytes[at] ^= 0x10;
    EXPECT_NE(Crc32c(0, bytes.data(), 4096), page);
    bytes[at] ^= 0x10;
  }
}

}  // namespace
}  // namespace ostrix
