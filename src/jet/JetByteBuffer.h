// The byte buffer through which every page, row, long value and index key of
// a database file is read and written: a growable block of bytes with a
// position, a readable limit, a mark and a default byte order.
//
// Every read is checked against the buffer's size; a read outside it raises
// EJetError, so that a damaged file can never make the engine read outside
// its own memory.
//
// A buffer may also view bytes it does not own (View): a page image of the
// page cache, a row within one. The buffer keeps them alive through their
// owner's reference (a viewed image is pinned for as long as a buffer views
// it), reads them in place, and copies them into bytes of its own before
// anything writes to it: any write, resize or mutable Data() ends the view,
// so nothing can ever change bytes that another reader sees.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ostrix {

using TBytes = std::vector<uint8_t>;

class TJetByteBuffer {
public:
  // A buffer of Size zero bytes, position 0, Limit = Size, no mark.
  explicit TJetByteBuffer(int32_t size, bool littleEndian = true);
  // A copy owns its bytes or views the same bytes as the original.
  TJetByteBuffer(const TJetByteBuffer& other);
  TJetByteBuffer& operator=(const TJetByteBuffer& other);
  TJetByteBuffer(TJetByteBuffer&& other) noexcept;
  TJetByteBuffer& operator=(TJetByteBuffer&& other) noexcept;

  bool LittleEndian;
  int32_t Limit;
  int32_t MarkPosition = -1;

  // The memory stream underneath.
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position);
  // The bytes to write to: a view is first copied into bytes of its own.
  uint8_t* Data() {
    if (view_) Own();
    return data_.data();
  }
  // The bytes to read (those viewed, for a view).
  const uint8_t* Data() const { return base_; }
  const uint8_t* ReadData() const { return base_; }
  // The bytes as a vector (a view is first copied into bytes of its own).
  const TBytes& Bytes() {
    if (view_) Own();
    return data_;
  }

  // Views the Size bytes at Bytes, which Keeper keeps alive; the position,
  // limit and mark are as after Clear. The bytes the buffer owned stay
  // allocated for when it owns bytes again.
  // A keeper that is the one held already is not taken again (a row after
  // row of one page).
  void View(const std::shared_ptr<const uint8_t>& keeper, const uint8_t* bytes, int32_t size) {
    if (view_.get() != keeper.get() || view_.owner_before(keeper) || keeper.owner_before(view_)) view_ = keeper;
    base_ = bytes;
    size_ = size > 0 ? size : 0;
    Clear();
  }
  bool IsView() const { return view_ != nullptr; }
  // The owner's reference of the viewed bytes (null when the buffer owns
  // its bytes).
  const std::shared_ptr<const uint8_t>& Viewed() const { return view_; }
  // Ends a view without copying it: the buffer holds its own bytes again,
  // whatever they were, at their size then. For a reader about to
  // overwrite every byte.
  void DropView();

  void Clear() {
    position_ = 0;
    Limit = Size();
    MarkPosition = -1;
  }
  void Rewind() {
    position_ = 0;
    MarkPosition = -1;
  }
  void Flip();
  void Mark() { MarkPosition = position_; }
  void Reset() {
    if (MarkPosition < 0) RaiseNoMark();
    position_ = MarkPosition;
  }
  int32_t Remaining() const { return Limit > position_ ? Limit - position_ : 0; }
  void Truncate();

  uint8_t GetByte();
  // The indexed reads are inline: every row of a scan is located and read
  // through them.
  uint8_t GetByteAt(int32_t index) {
    CheckRead(index, 1);
    position_ = index + 1;
    return base_[index];
  }
  // Signed 16-bit values.
  int16_t GetShort() { return GetShort(LittleEndian); }
  int16_t GetShort(bool littleEndian);
  int16_t GetShortAt(int32_t index) { return GetShortAt(index, LittleEndian); }
  int16_t GetShortAt(int32_t index, bool littleEndian) { return static_cast<int16_t>(ReadAt(index, 2, littleEndian)); }
  // Unsigned 16-bit values: the counts, lengths, offsets, numbers and code
  // pages of the file format.
  uint16_t GetWord() { return GetWord(LittleEndian); }
  uint16_t GetWord(bool littleEndian);
  uint16_t GetWordAt(int32_t index) { return GetWordAt(index, LittleEndian); }
  uint16_t GetWordAt(int32_t index, bool littleEndian) { return static_cast<uint16_t>(ReadAt(index, 2, littleEndian)); }
  int32_t GetInt3() { return GetInt3(LittleEndian); }
  int32_t GetInt3(bool littleEndian);
  int32_t GetInt3At(int32_t index) { return GetInt3At(index, LittleEndian); }
  int32_t GetInt3At(int32_t index, bool littleEndian) { return static_cast<int32_t>(ReadAt(index, 3, littleEndian)); }
  int32_t GetInt() { return GetInt(LittleEndian); }
  int32_t GetInt(bool littleEndian);
  int32_t GetIntAt(int32_t index) { return GetIntAt(index, LittleEndian); }
  int32_t GetIntAt(int32_t index, bool littleEndian) { return static_cast<int32_t>(ReadAt(index, 4, littleEndian)); }
  int32_t GetIntN(int32_t size);
  int32_t GetIntNAt(int32_t index, int32_t size);
  // Count bytes from the position; bytes beyond the end stay 0.
  TBytes GetBytes(int32_t count);
  void ReadBytes(TBytes& dest) { ReadBytes(dest, 0, static_cast<int32_t>(dest.size())); }
  void ReadBytes(TBytes& dest, int32_t offset, int32_t count);

  void PutByte(uint8_t value);
  void PutByteAt(int32_t index, uint8_t value);
  void PutShort(int32_t value) { PutShort(value, LittleEndian); }
  void PutShort(int32_t value, bool littleEndian);
  void PutShortAt(int32_t index, int32_t value);
  void PutInt3(int32_t value) { PutInt3(value, LittleEndian); }
  void PutInt3(int32_t value, bool littleEndian);
  void PutInt(int32_t value) { PutInt(value, LittleEndian); }
  void PutInt(int32_t value, bool littleEndian);
  void PutIntAt(int32_t index, int32_t value);
  void PutBytes(const TBytes& bytes) { PutBytes(bytes, 0, static_cast<int32_t>(bytes.size())); }
  void PutBytes(const TBytes& bytes, int32_t offset, int32_t count);
  void PutBytes(const uint8_t* bytes, int32_t count);
  void PutBuffer(TJetByteBuffer& source);
  void PutBufferRange(TJetByteBuffer& source, int32_t position, int32_t count);

  void Invert(int32_t start, int32_t count);
  void Fill(int32_t fromIndex, int32_t toIndex, uint8_t value);
  void FillZero(int32_t fromIndex, int32_t toIndex) { Fill(fromIndex, toIndex, 0); }
  void FillOnes(int32_t fromIndex, int32_t toIndex) { Fill(fromIndex, toIndex, 0xFF); }

private:
  // Inline: every field of every row is read through these.
  void CheckRead(int64_t index, int64_t count) const {
    if (index < 0 || count < 0 || index + count > static_cast<int64_t>(size_)) ThrowReadError(index, count);
  }
  // Copies the viewed bytes into the buffer's own and ends the view.
  void Own();
  // base_ and size_ after data_ changed.
  void Sync() {
    base_ = data_.data();
    size_ = static_cast<int32_t>(data_.size());
  }
  [[noreturn]] void ThrowReadError(int64_t index, int64_t count) const;
  [[noreturn]] static void RaiseNoMark();
  void EnsureWrite(int64_t index, int64_t count);
  // Indexed reads work byte by byte: in little-endian order from the first
  // byte up (the position ends after the value), in big-endian order from
  // the last byte down (the position ends one byte after the value's first
  // byte).
  uint32_t ReadAt(int32_t index, int width, bool littleEndian) {
    CheckRead(index, width);
    const uint8_t* p = base_ + index;
    uint32_t v = 0;
    if (littleEndian) {
      for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
      position_ = index + width;
    } else {
      for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
      position_ = index + 1;
    }
    return v;
  }
  // Reads at the position and leaves the position after the value.
  uint32_t ReadNext(int width, bool littleEndian);
  void WriteAt(int32_t index, uint32_t value, int width, bool littleEndian);

  TBytes data_;
  // The bytes read: data_'s, or the viewed ones while view_ is set.
  const uint8_t* base_ = nullptr;
  int32_t size_ = 0;
  std::shared_ptr<const uint8_t> view_;
  int32_t position_ = 0;
};

}  // namespace ostrix
