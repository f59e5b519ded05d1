/*
 * Moves integers and runs of bytes in and out of a block that is either owned, in data_, or viewed
 * through base_. Reads take base_ after CheckRead has compared the range with size_. Writes first
 * call EnsureWrite, which turns a view into owned bytes and grows data_, and then write to data_.
 * Every change to data_ needs a Sync afterwards, because a resize may move the storage that base_
 * points at. Limit does not bound single reads or writes and does not follow growth; it only
 * decides what Remaining, and so PutBuffer, sees.
 */
#include "jet/JetByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "jet/JetErrors.h"

namespace ostrix {

TJetByteBuffer::TJetByteBuffer(int32_t size, bool littleEndian)
    : LittleEndian(littleEndian), Limit(std::max(size, 0)), data_(static_cast<size_t>(std::max(size, 0))) {
  Sync();
}

// Bytes that Other owns from before its view are not copied, so DropView on the copy of a view
// leaves it empty.
TJetByteBuffer::TJetByteBuffer(const TJetByteBuffer& other)
    : LittleEndian(other.LittleEndian),
      Limit(other.Limit),
      MarkPosition(other.MarkPosition),
      data_(other.view_ ? TBytes() : other.data_),
      view_(other.view_),
      position_(other.position_) {
  // A view reads Other's viewed bytes, else the bytes of its own.
  base_ = view_ ? other.base_ : data_.data();
  size_ = view_ ? other.size_ : static_cast<int32_t>(data_.size());
}

// The copy is made before anything here changes, so a failed allocation leaves this buffer as it
// was.
TJetByteBuffer& TJetByteBuffer::operator=(const TJetByteBuffer& other) {
  if (this == &other) return *this;
  TJetByteBuffer copy(other);
  return *this = std::move(copy);
}

TJetByteBuffer::TJetByteBuffer(TJetByteBuffer&& other) noexcept : LittleEndian(other.LittleEndian), Limit(0) {
  *this = std::move(other);
}

// Leaves Other without bytes and without a view; its position, Limit and mark keep their values.
TJetByteBuffer& TJetByteBuffer::operator=(TJetByteBuffer&& other) noexcept {
  if (this == &other) return *this;
  LittleEndian = other.LittleEndian;
  Limit = other.Limit;
  MarkPosition = other.MarkPosition;
  position_ = other.position_;
  data_ = std::move(other.data_);
  view_ = std::move(other.view_);
  // Other's base_ and size_ have to be read before its Sync below overwrites them.
  base_ = view_ ? other.base_ : data_.data();
  size_ = view_ ? other.size_ : static_cast<int32_t>(data_.size());
  other.data_.clear();
  other.view_.reset();
  other.Sync();
  return *this;
}

// Position, Limit and mark stay as the view left them, though the size may now be another.
void TJetByteBuffer::DropView() {
  if (!view_) return;
  view_.reset();
  Sync();
}

void TJetByteBuffer::Own() {
  // The copy comes before the reset, which may release the last reference to the viewed bytes.
  data_.assign(base_, base_ + size_);
  view_.reset();
  Sync();
}

// Added bytes are zero. Position and Limit do not follow, so after shrinking the position may lie
// beyond the end.
void TJetByteBuffer::SetSize(int32_t size) {
  if (size < 0) throw EJetError("Invalid buffer size %d", {size});
  if (view_) Own();
  data_.resize(static_cast<size_t>(size));
  Sync();
}

// A position past the end is accepted: the next checked read there raises, while a write grows the
// buffer up to it.
void TJetByteBuffer::SetPosition(int32_t position) {
  if (position < 0) throw EJetError("Invalid buffer position %d", {position});
  position_ = position;
}

void TJetByteBuffer::Flip() {
  Limit = position_;
  position_ = 0;
  MarkPosition = -1;
}

void TJetByteBuffer::RaiseNoMark() { throw EJetError("Invalid mark position"); }

// Sync must come before Clear, which takes Limit from size_.
void TJetByteBuffer::Truncate() {
  view_.reset();
  data_.clear();
  Sync();
  Clear();
}

void TJetByteBuffer::ThrowReadError(int64_t index, int64_t count) const {
  throw EJetError("Read of %d bytes at offset %d is outside the buffer of %d bytes",
                  {count, index, static_cast<int64_t>(size_)});
}

// Grows to the end of the range, with zeros in any gap: 2 bytes at offset 6 of a 4-byte buffer
// make it 8 bytes long, bytes 4 and 5 being 0. The 64-bit sum cannot wrap for 32-bit arguments.
void TJetByteBuffer::EnsureWrite(int64_t index, int64_t count) {
  if (index < 0 || count < 0 || index + count > std::numeric_limits<int32_t>::max())
    throw EJetError("Write of %d bytes at offset %d is outside the buffer", {count, index});
  // Must precede the size test, since under a view data_ holds unrelated older bytes.
  if (view_) Own();
  if (index + count > static_cast<int64_t>(data_.size())) {
    data_.resize(static_cast<size_t>(index + count));
    Sync();
  }
}

uint32_t TJetByteBuffer::ReadNext(int width, bool littleEndian) {
  const int32_t start = position_;
  uint32_t v = ReadAt(start, width, littleEndian);
  // In big-endian order ReadAt stops one byte after the start, so the position is set again here.
  position_ = start + width;
  return v;
}

// Unlike ReadAt, ends after the value in both byte orders. Big-endian 0x010203 in 3 bytes puts 03
// at p[2] first, then 02 and 01 before it.
void TJetByteBuffer::WriteAt(int32_t index, uint32_t value, int width, bool littleEndian) {
  EnsureWrite(index, width);
  uint8_t* p = data_.data() + index;
  for (int i = 0; i < width; ++i) {
    uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    p[littleEndian ? i : width - 1 - i] = b;
  }
  position_ = index + width;
}

uint8_t TJetByteBuffer::GetByte() {
  CheckRead(position_, 1);
  return base_[position_++];
}

int16_t TJetByteBuffer::GetShort(bool littleEndian) { return static_cast<int16_t>(ReadNext(2, littleEndian)); }

uint16_t TJetByteBuffer::GetWord(bool littleEndian) { return static_cast<uint16_t>(ReadNext(2, littleEndian)); }

// Not sign-extended: FF FF FF gives 16777215, not -1.
int32_t TJetByteBuffer::GetInt3(bool littleEndian) { return static_cast<int32_t>(ReadNext(3, littleEndian)); }

int32_t TJetByteBuffer::GetInt(bool littleEndian) { return static_cast<int32_t>(ReadNext(4, littleEndian)); }

// The sign depends on the size: one byte FF gives 255, two bytes FF FF give -1.
int32_t TJetByteBuffer::GetIntN(int32_t size) {
  switch (size) {
    case 1: return GetByte();
    case 2: return GetShort();
    case 3: return GetInt3();
    case 4: return GetInt();
    default: throw EJetError("Invalid number of bytes %d", {size});
  }
}

int32_t TJetByteBuffer::GetIntNAt(int32_t index, int32_t size) {
  switch (size) {
    case 1: return GetByteAt(index);
    case 2: return GetShortAt(index);
    case 3: return GetInt3At(index);
    case 4: return GetIntAt(index);
    default: throw EJetError("Invalid number of bytes %d", {size});
  }
}

// Does not raise at the end of the buffer: 4 bytes from position 8 of 10 give two bytes and two
// zeros, and the position still moves to 12.
TBytes TJetByteBuffer::GetBytes(int32_t count) {
  if (count < 0) throw EJetError("Invalid byte count %d", {count});
  TBytes result(static_cast<size_t>(count));
  int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(size_) - position_);
  int64_t n = std::min<int64_t>(count, avail);
  if (n > 0) std::memcpy(result.data(), base_ + position_, static_cast<size_t>(n));
  position_ += count;
  return result;
}

// A range that does not fit Dest is skipped without an error or a move; a range outside this
// buffer raises.
void TJetByteBuffer::ReadBytes(TBytes& dest, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(dest.size())) return;
  if (offset >= static_cast<int32_t>(dest.size()) && count > 0) return;
  CheckRead(position_, count);
  if (count > 0) std::memcpy(dest.data() + offset, base_ + position_, static_cast<size_t>(count));
  position_ += count;
}

void TJetByteBuffer::PutByte(uint8_t value) {
  EnsureWrite(position_, 1);
  data_[static_cast<size_t>(position_++)] = value;
}

void TJetByteBuffer::PutByteAt(int32_t index, uint8_t value) {
  EnsureWrite(index, 1);
  data_[static_cast<size_t>(index)] = value;
  position_ = index + 1;
}

void TJetByteBuffer::PutShort(int32_t value, bool littleEndian) {
  WriteAt(position_, static_cast<uint32_t>(value), 2, littleEndian);
}

void TJetByteBuffer::PutShortAt(int32_t index, int32_t value) {
  WriteAt(index, static_cast<uint32_t>(value), 2, LittleEndian);
}

// Keeps the low 24 bits only, so -1 is read back by GetInt3 as 16777215.
void TJetByteBuffer::PutInt3(int32_t value, bool littleEndian) {
  WriteAt(position_, static_cast<uint32_t>(value), 3, littleEndian);
}

void TJetByteBuffer::PutInt(int32_t value, bool littleEndian) {
  WriteAt(position_, static_cast<uint32_t>(value), 4, littleEndian);
}

void TJetByteBuffer::PutIntAt(int32_t index, int32_t value) {
  WriteAt(index, static_cast<uint32_t>(value), 4, LittleEndian);
}

void TJetByteBuffer::PutBytes(const TBytes& bytes, int32_t offset, int32_t count) {
  if (count <= 0) return;
  if (offset < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(bytes.size()))
    throw EJetError("Invalid byte range %d..%d of %d bytes", {offset, static_cast<int64_t>(offset) + count,
                                                              static_cast<int64_t>(bytes.size())});
  PutBytes(bytes.data() + offset, count);
}

// Bytes must not point into this buffer's own storage, which EnsureWrite may replace before the
// copy is made.
void TJetByteBuffer::PutBytes(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  EnsureWrite(position_, count);
  std::memmove(data_.data() + position_, bytes, static_cast<size_t>(count));
  position_ += count;
}

void TJetByteBuffer::PutBuffer(TJetByteBuffer& source) {
  int32_t n = source.Remaining();
  if (n <= 0) return;
  // Limit can be set freely from outside, so the range it promises is still checked against the
  // real size.
  source.CheckRead(source.position_, n);
  if (&source == this) throw EJetError("A buffer cannot be copied into itself");
  PutBytes(source.base_ + source.position_, n);
  source.position_ += n;
}

// The range is bound by Source's size, not its Limit. Source's position is moved even when Count
// is 0.
void TJetByteBuffer::PutBufferRange(TJetByteBuffer& source, int32_t position, int32_t count) {
  source.SetPosition(position);
  if (count <= 0) return;
  source.CheckRead(position, count);
  if (&source == this) {
    TBytes copy(source.base_ + position, source.base_ + position + count);
    PutBytes(copy.data(), count);
  } else {
    PutBytes(source.base_ + position, count);
  }
  source.position_ = position + count;
}

// The position stays. Bytes past the end are first added as zeros and so become FF.
void TJetByteBuffer::Invert(int32_t start, int32_t count) {
  if (count <= 0) return;
  EnsureWrite(start, count);
  for (int32_t i = 0; i < count; ++i) data_[static_cast<size_t>(start + i)] ^= 0xFF;
}

// ToIndex is exclusive and the position stays; the buffer grows when the range passes its end.
void TJetByteBuffer::Fill(int32_t fromIndex, int32_t toIndex, uint8_t value) {
  if (toIndex <= fromIndex) return;
  EnsureWrite(fromIndex, static_cast<int64_t>(toIndex) - fromIndex);
  std::memset(data_.data() + fromIndex, value, static_cast<size_t>(toIndex - fromIndex));
}

}  // namespace ostrix
