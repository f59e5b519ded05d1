// Byte streams: the abstract TStream and the growable in-memory TMemoryStream.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrix {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a size and a current position.
class TStream {
public:
  virtual ~TStream() = default;

  // Read and Write move the position and return the number of bytes
  // transferred, which may be less than asked (end of stream).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Size() { return GetSize(); }
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Transfer exactly count bytes or raise EInOutError ("Stream read error",
  // "Stream write error").
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
};

// A stream over a block of memory that grows as it is written. Writing at a
// position beyond the end first fills the gap with zero bytes.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  // New bytes are zero; the position is kept, even beyond the new size.
  void SetSize(int64_t newSize) override;

  // Empties the stream: size and position 0.
  void Clear();
  // The bytes of the stream (Size() of them); valid until the size changes.
  uint8_t* Memory() { return data_.data(); }
  const uint8_t* Memory() const { return data_.data(); }

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace ostrix
