/*
 * Builds exact-length transfers and a size query on the virtual Read, Write and Seek, and
 * implements a stream over a byte vector. Read, Write and Seek share one position, which Seek
 * leaves unchecked against the size, so Read and Write test it themselves. Write grows the vector
 * through SetSize before it copies.
 */
#include "platform/Streams.h"

#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace ostrix {

// Measures by seeking to the end, then restores the position it noted first.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EInOutError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EInOutError("Stream write error");
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = GetSize();
  if (position_ < 0 || count <= 0 || position_ >= size) return 0;
  // With 10 bytes, position 8 and count 5, n is 2.
  int64_t n = size - position_ < count ? size - position_ : count;
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (position_ < 0 || count <= 0) return 0;
  // Tested before adding, because Seek can leave the position near the int64_t maximum, where the
  // sum would overflow.
  if (count > std::numeric_limits<int64_t>::max() - position_) throw EInOutError("Stream write error");
  int64_t end = position_ + count;
  if (end > GetSize()) SetSize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : GetSize();
  int64_t pos;
  if (__builtin_add_overflow(base, offset, &pos)) throw EInOutError("Stream seek error");
  position_ = pos;
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EInOutError("Stream write error");
  if (static_cast<uint64_t>(newSize) > data_.max_size()) throw EInOutError("Out of memory while expanding memory stream");
  size_t n = static_cast<size_t>(newSize);
  if (n > data_.capacity()) {
    // Grow geometrically so that a stream written in small pieces does not
    // reallocate for every write.
    size_t cap = data_.capacity() + data_.capacity() / 2;
    // From capacity 100, a size of 101 reserves 150, while a size of 400 reserves 400.
    data_.reserve(cap > n ? cap : n);
  }
  data_.resize(n);
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

}  // namespace ostrix
