// Long values (Long Text and OLE Object): the 12-byte definition kept in the
// row, and the value's bytes inline behind it, in one row of a long-value
// page, or in a chain of such rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "jet/JetByteBuffer.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetUsageMap.h"

namespace ostrix {

constexpr uint32_t JetLongValueInline = 0x80000000u;
constexpr uint32_t JetLongValueSinglePage = 0x40000000u;
constexpr uint32_t JetLongValueLengthMask = 0x3FFFFFFFu;

// The bytes of a long value to store, taken in order a piece at a time, so
// that a large value need not be held whole in its stored form.
class TJetLongValueSource {
public:
  virtual ~TJetLongValueSource() = default;
  // The number of bytes, all of which the reads give.
  virtual int64_t Size() const = 0;
  // Copies the next Count bytes into Dest.
  virtual void Read(uint8_t* dest, size_t count) = 0;
};

// The bytes of a buffer.
class TJetBytesSource : public TJetLongValueSource {
public:
  explicit TJetBytesSource(const TBytes& bytes) : bytes_(bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void Read(uint8_t* dest, size_t count) override;

private:
  const TBytes& bytes_;
  size_t at_ = 0;
};

// The long-value storage of one column: its page maps (when the table
// definition gives them) and the pages it is filling.
class TJetLongValues {
public:
  // TableName (may be null) names the table in the damage its pages show
  // (TJetPageHolder::TableName).
  explicit TJetLongValues(TJetPageChannel& channel, const std::string* tableName = nullptr) : Channel(channel) {
    FirstPageHolder.TableName = tableName;
    NextPageHolder.TableName = tableName;
    readHolder_.TableName = tableName;
  }

  TJetPageChannel& Channel;
  // The column's long-value maps; null when the definition has none.
  std::unique_ptr<TJetUsageMap> LongValueOwnedPages;
  std::unique_ptr<TJetUsageMap> LongValueFreePages;
  TJetPageHolder FirstPageHolder;
  TJetPageHolder NextPageHolder;

  // The value's bytes. A pointer that leaves the file, names a missing row,
  // comes back to a row already read, or a chain that ends before the stated
  // length raises EJetError. Pages are read afresh, or through Pages when
  // given: a holder with a modification counter, which keeps its page from
  // call to call while the counter stands still.
  TBytes ReadLongValue(const uint8_t* definition, int32_t length, TJetPageHolder* pages = nullptr);
  // The same, handed to Sink a piece at a time in order (a row's segment of
  // a chain), with the length the definition states; a piece is valid only
  // during the call. The value is not held whole anywhere on the way.
  using TJetLongValueSink = std::function<void(const uint8_t* bytes, size_t count, int32_t stated)>;
  void ReadLongValue(const uint8_t* definition, int32_t length, TJetPageHolder* pages, const TJetLongValueSink& sink);
  TBytes ReadLongValue(const TBytes& definition) {
    return ReadLongValue(definition.data(), static_cast<int32_t>(definition.size()));
  }
  // Stores the value (inline when Room allows) and returns its definition.
  TBytes WriteLongValue(const TBytes& bytes, int32_t room, int32_t maxSize);
  // The same from a source, read once, in order.
  TBytes WriteLongValue(TJetLongValueSource& source, int32_t room, int32_t maxSize);
  // A long-value page with room for a row of min(Size, MaxLongValueRowSize)
  // bytes, held in Holder; never the page Exclude.
  TJetByteBuffer& FindLongValuePage(TJetPageHolder& holder, int32_t size, int32_t exclude = -1);
  TJetByteBuffer& NewLongValuePage(TJetPageHolder& holder);

private:
  TJetPageHolder readHolder_;
};

}  // namespace ostrix
