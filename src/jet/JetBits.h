// Counting the set bits of a run of bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrix {

// The bits set in the Size bytes at Bytes; eight bytes are counted at a time.
inline int32_t CountBitsSet(const uint8_t* bytes, size_t size) {
  int32_t count = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    count += std::popcount(word);
  }
  for (; i < size; ++i) count += std::popcount(bytes[i]);
  return count;
}

}  // namespace ostrix
