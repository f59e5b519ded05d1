// The open database file: the engine's errors, row addresses, and the page
// channel through which every page is read and written, with the journal that
// holds written pages until the database commits.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRTypes.h"
#include "jet/JetByteBuffer.h"
#include "jet/JetFormat.h"
#include "platform/FileIO.h"
#include "platform/Format.h"

namespace ostrix {

// Every error the storage engine raises; the error code is always 0.
class EJetError : public ECRError {
public:
  explicit EJetError(std::string message) : ECRError(0, std::move(message)) {}
  EJetError(std::string_view format, std::initializer_list<FormatArg> args) : ECRError(0, Format(format, args)) {}
  const char* ClassName() const noexcept override { return "EJetError"; }
};

// A constraint violation: a missing required value, a forbidden zero-length
// text, the null and uniqueness rules of indexes and foreign keys.
class EJetConstraintError : public EJetError {
public:
  using EJetError::EJetError;
  const char* ClassName() const noexcept override { return "EJetConstraintError"; }
};

enum TJetRowIdType : uint8_t { ritAlwaysFirst = 0, ritNormal = 1, ritAlwaysLast = 2 };

// Address of a row in the file: data page and row number in that page.
struct TJetRowId {
  int32_t Page = 0;
  int32_t Row = 0;
  TJetRowIdType RowIdType = ritNormal;

  static TJetRowId Make(int32_t page, int32_t row) {
    TJetRowId id;
    id.Page = page;
    id.Row = row;
    id.RowIdType = page == -1 ? ritAlwaysFirst : page == -2 ? ritAlwaysLast : ritNormal;
    return id;
  }
  bool IsValid() const { return Page >= 0 && Row >= 0; }
  // Page and row only, not the kind.
  bool Equals(const TJetRowId& other) const { return Page == other.Page && Row == other.Row; }
  // By kind (first < normal < last), then page, then row: -1, 0 or 1.
  int Compare(const TJetRowId& other) const {
    if (RowIdType != other.RowIdType) return RowIdType < other.RowIdType ? -1 : 1;
    if (Page != other.Page) return Page < other.Page ? -1 : 1;
    if (Row != other.Row) return Row < other.Row ? -1 : 1;
    return 0;
  }
};

// The database file. Opened with the sharing of the database: read-write
// opens are exclusive; read-only opens are exclusive or deny other writers.
class TJetFileChannel {
public:
  static std::unique_ptr<TJetFileChannel> Open(const std::string& fileName, bool readOnly, bool exclusiveLock);
  explicit TJetFileChannel(std::unique_ptr<TFile> file) : file_(std::move(file)) {}
  TFile& File() { return *file_; }

private:
  std::unique_ptr<TFile> file_;
};

class TJetPageChannel;

// Page images written since the last commit, one slot of PageSize bytes per
// page, found through an index keyed by page number.
class TJetJournal {
public:
  explicit TJetJournal(int32_t pageSize) : pageSize_(pageSize) {}

  int32_t Count() const { return static_cast<int32_t>(index_.size()); }
  // The I-th journaled page in ascending page order, and its slot.
  int32_t PageNumberAt(int32_t i) const;
  int32_t SlotAt(int32_t i) const;
  bool Contains(int32_t page) const { return index_.count(page) != 0; }
  // Copies the page's image into Dest from byte 0; answers the bytes copied
  // (PageSize), or 0 when the page is not journaled.
  int32_t ReadPage(int32_t page, TJetByteBuffer& dest) const;
  // Stores the first PageSize bytes of Source (from byte 0; missing bytes are
  // zero); Source's position is kept.
  void WritePage(int32_t page, const TJetByteBuffer& source);
  // page number -> slot, in ascending page order.
  const std::map<int32_t, int32_t>& Index() const { return index_; }
  const uint8_t* Image(int32_t slot) const { return images_.data() + static_cast<size_t>(slot) * pageSize_; }
  void Clear();

private:
  int32_t pageSize_;
  std::vector<uint8_t> images_;
  std::map<int32_t, int32_t> index_;  // page number -> slot
};

// Reads and writes the pages of the database file. Writes go to the journal
// and reach the file only when FlushJournal runs.
class TJetPageChannel {
public:
  TJetPageChannel(TJetFileChannel& file, TJetFormat& format);
  ~TJetPageChannel();

  // Called with the page number after AllocateNewPage / ReleasePage, so that
  // the database's free-space map follows (remove ignoring state / add).
  std::function<void(int32_t)> OnPageAllocated;
  std::function<void(int32_t)> OnPageReleased;

  TJetFormat& Format() { return format_; }
  TJetJournal& Journal() { return journal_; }
  int64_t FileSize() const { return fileSize_; }
  int32_t WriteDepth() const { return writeDepth_; }
  int32_t PageSize() const { return format_.PageSize; }

  std::unique_ptr<TJetByteBuffer> CreateBuffer(int32_t size, bool littleEndian = true) const;
  std::unique_ptr<TJetByteBuffer> CreatePageBuffer() const { return CreateBuffer(format_.PageSize); }
  void GrowBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const;
  std::unique_ptr<TJetByteBuffer> CopyBuffer(const TJetByteBuffer& source, int32_t position, int32_t limit) const;

  int64_t GetPageCount(int64_t size) const { return size / format_.PageSize; }
  void ValidatePageNumber(int32_t page) const;
  void ReadHeaderPage(TJetByteBuffer& buffer);
  void ReadPage(TJetByteBuffer& buffer, int32_t page);
  void WritePage(TJetByteBuffer& buffer, int32_t page, int32_t offset = 0);
  int32_t AllocateNewPage();
  void ReleasePage(int32_t page);

  void StartWrite();
  void EndWrite();
  void FlushJournal();
  void AssertWriting() const;
  void ApplyHeaderMask(TJetByteBuffer& buffer) const;

private:
  TJetFileChannel& file_;
  TJetFormat& format_;
  TJetJournal journal_;
  int64_t fileSize_;
  int32_t writeDepth_ = 0;
};

// Positions the file at Offset and copies up to Count bytes into Buffer at
// its position (the position advances); answers how many were copied.
int32_t ReadFileAt(TFile& file, TJetByteBuffer& buffer, int64_t offset, int32_t count);

}  // namespace ostrix
