// Data pages and the bytes of a row: the page header and its row offset
// table, the null mask, the variable-column offsets of both row layouts,
// overflow rows, the one-page cache and the position state of a cursor.
//
// Every offset read from a page or a row is checked before it is used; a
// damaged page raises EJetDamage, it never makes a read leave the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"

namespace ostrix {

class TJetUsageMap;

// Page types (first byte of a page).
constexpr uint8_t JetDataPageType = 1;
constexpr uint8_t JetTdefPageType = 2;
constexpr uint8_t JetUsageMapPageType = 5;

// Flags of a row offset slot.
constexpr int32_t JetRowOffsetMask = 0x1FFF;
constexpr int32_t JetRowOverflowFlag = 0x4000;
constexpr int32_t JetRowDeletedFlag = 0x8000;

// The before-first row id a row state starts from.
inline TJetRowId JetRowStateNoRow() { return TJetRowId{-1, -1, ritAlwaysFirst}; }

// ---- data-page routines (the format gives every offset) ----

// The routines a scan runs for every row are inline.
inline int32_t GetRowSlotOffset(const TJetFormat& format, int32_t row) {
  return format.DataPageRowStartOffset + row * format.RowLocationSize;
}
// Raw 16-bit slot of a row, with its flags; Row must be below the row count.
[[noreturn]] void RaiseInvalidRowNumber(int32_t row);
inline int32_t GetRowSlot(const TJetFormat& format, TJetByteBuffer& page, int32_t row) {
  if (row < 0 || row >= format.MaxRowsPerPage) RaiseInvalidRowNumber(row);
  return page.GetWordAt(GetRowSlotOffset(format, row), true);
}
inline int32_t GetRowStart(const TJetFormat& format, TJetByteBuffer& page, int32_t row) {
  return GetRowSlot(format, page, row) & JetRowOffsetMask;
}
inline int32_t GetRowEnd(const TJetFormat& format, TJetByteBuffer& page, int32_t row) {
  return row == 0 ? format.PageSize : GetRowStart(format, page, row - 1);
}
// The row count of a data page; 0 for any other page (and for no page).
inline int32_t GetPageRowCount(const TJetFormat& format, TJetByteBuffer* page) {
  if (page == nullptr || page->Size() < format.DataPageRowStartOffset || page->GetByteAt(0) != JetDataPageType)
    return 0;
  return page->GetWordAt(format.DataPageRowCountOffset, true);
}
bool PageHasRoom(const TJetFormat& format, int32_t size, TJetByteBuffer& page);
// Appends a row slot of Size bytes with the given flags, updates free space
// and row count, positions the buffer at the new row's start and returns its
// row number. Raises EJetError when the page has no room for it.
int32_t AddRowToPage(const TJetFormat& format, TJetByteBuffer& page, int32_t size, int32_t flags);
// Start and end of a row of a data page, checked: the row exists, its bytes
// lie after the row offset table and inside the page. PageNumber is only
// used in messages.
void GetRowBounds(const TJetFormat& format, TJetByteBuffer& page, int32_t pageNumber, int32_t row,
                  int32_t& start, int32_t& end);
// The 14 header bytes of a new, empty data page owned by OwnerPage (or, for
// long-value pages, marked "LVAL").
void WriteDataPageHeader(const TJetFormat& format, TJetByteBuffer& page, int32_t ownerPage, bool longValuePage);

// ---- page holder ----

// A one-page cache. With a modification counter (the table's), a held page
// is read again once the counter moved; following a journal, once the
// journal changed (TJetChangeStamp); with neither it is kept until another
// page is asked for. A page not in the journal is viewed where the page
// cache (or the holder's run) keeps its image, not copied: the holder keeps
// that image alive and unchanged while it holds the page, and a write to the
// buffer first copies it into bytes of the holder's own
// (TJetByteBuffer::View).
class TJetPageHolder {
public:
  explicit TJetPageHolder(const int32_t* modificationCounter = nullptr) : counter_(modificationCounter) {}
  explicit TJetPageHolder(const TJetJournal& journal) : followsJournal_(true), stamp_(journal) {}

  int32_t PageNumber = -1;
  // The table whose pages the holder reads (null: none named): a page
  // number at or past the file's end (pages added since the last commit lie
  // inside it) is then reported as damage of that table, naming it.
  const std::string* TableName = nullptr;
  // Pages are read through this run when it is set (a scan's holder).
  TJetPageRun* Run = nullptr;
  // False: a page read from the file is not kept in the page cache (the
  // rows read to check an index page, which are seldom read again soon).
  bool KeepInCache = true;

  TJetByteBuffer& GetBuffer(TJetPageChannel& channel);
  TJetByteBuffer& SetPage(TJetPageChannel& channel, int32_t page, bool rewind = true) {
    if (!Holds(page)) return ReadPage(channel, page);
    if (rewind) buffer_->Rewind();
    return *buffer_;
  }
  // Whether the holder holds Page as it is now.
  bool Holds(int32_t page) const { return page == PageNumber && page >= 0 && buffer_ && !Stale(); }
  TJetByteBuffer& GetPage(TJetPageChannel& channel) { return SetPage(channel, PageNumber, false); }
  TJetByteBuffer& NewPage(TJetPageChannel& channel);
  void Invalidate() { PageNumber = -1; }
  // Marks the held buffer as the current image of Page (after the holder's
  // owner wrote it), so that it is not read again.
  void Hold(int32_t page);

private:
  // Reads Page into the holder (SetPage of a page it does not hold).
  TJetByteBuffer& ReadPage(TJetPageChannel& channel, int32_t page);
  // Whether the held page may have changed since it was read.
  bool Stale() const {
    return (counter_ != nullptr && *counter_ != counterSeen_) || (followsJournal_ && stamp_.Changed());
  }
  // Notes that the held page is current now.
  void Seen();

  const int32_t* counter_ = nullptr;
  int32_t counterSeen_ = 0;
  bool followsJournal_ = false;
  TJetChangeStamp stamp_;
  std::unique_ptr<TJetByteBuffer> buffer_;
};

// ---- null mask ----

class TJetNullMask {
public:
  explicit TJetNullMask(int32_t columnCount);

  int32_t ColumnCount;
  int32_t ByteCount;
  std::vector<uint8_t> Bits;

  void WriteTo(TJetByteBuffer& buffer) const;
  // A column number at or beyond the mask's column count is Null.
  bool IsNull(int32_t columnNumber) const {
    if (columnNumber < 0 || columnNumber >= ColumnCount) return true;
    return (Bits[static_cast<size_t>(columnNumber / 8)] & (1u << (columnNumber % 8))) == 0;
  }
  void MarkPresent(int32_t columnNumber);
};

// ---- columns as the row layout sees them ----

// Where one column lives in a row (taken from the column's definition).
struct TJetColumnLayout {
  int32_t ColumnNumber = 0;
  bool IsVariable = false;
  int32_t VarIndex = 0;
  int32_t FixedOffset = 0;
  // Bytes of a fixed-size column in the fixed area.
  int32_t FixedLength = 0;
  // A Yes/No column that is not calculated: its value is its null-mask bit.
  bool IsBoolean = false;
  bool IsLongValue = false;

  bool operator==(const TJetColumnLayout&) const = default;
};

// One located column of a row: Null, a Yes/No value, or Length bytes at
// Start of the row buffer (row-relative).
struct TJetColumnData {
  enum TKind : int32_t { cdNull, cdBoolean, cdBytes } Kind = cdNull;
  bool Boolean = false;
  int32_t Start = 0;
  int32_t Length = 0;
};

// ---- row state ----

enum TJetRowStatus : uint8_t {
  rsNone = 0, rsInvalidPage = 1, rsInvalidRow = 2, rsValid = 3, rsDeleted = 4, rsNormal = 5, rsOverflow = 6
};

// A cursor's position on one row: the header row asked for and the row where
// its data lies after overflow pointers were followed.
class TJetRowState {
public:
  // OwnedPages (may be null: every page counts as owned), the counter and
  // the name (may be null, TJetPageHolder::TableName) are the table's.
  TJetRowState(TJetPageChannel& channel, const TJetUsageMap* ownedPages, const int32_t* modificationCounter,
               const std::string* tableName = nullptr);

  TJetPageChannel& Channel;
  const TJetFormat& Format;
  const TJetUsageMap* OwnedPages;
  // The table's name (null: none named): damage found in its rows names it.
  const std::string* TableName;

  uint8_t PositionStatus = 0;
  TJetRowStatus RowStatus = rsNone;
  TJetRowId HeaderRowId = JetRowStateNoRow();
  TJetRowId FinalRowId = JetRowStateNoRow();
  TJetPageHolder HeaderPage;
  TJetPageHolder OverflowPage;
  // The last long-value page read for this position's rows; held until the
  // channel's journal changes.
  TJetPageHolder LongValuePage;
  int32_t PageRowCount = 0;
  TJetByteBuffer* CurrentPage = nullptr;
  // The located row's null mask once GetNullMask read it (kept from row to
  // row so that its bytes are reused).
  TJetNullMask NullMask{0};
  bool NullMaskRead = false;
  std::vector<int32_t> VarOffsets;
  // The located row's bytes (position and mark at the row's first byte,
  // limit at its end): a view of them within the image of their page, which
  // it keeps alive, or, for a page of the journal, a copy.
  TJetByteBuffer RowData{0};

  void Reset();
  TJetByteBuffer* SetRow(TJetRowId rowId);
  TJetByteBuffer* SetOverflowRow(TJetRowId rowId);
  TJetNullMask& GetNullMask(TJetByteBuffer& rowBuffer);
  TJetByteBuffer* GetHeaderPage();
  TJetByteBuffer* GetCurrentPage() { return CurrentPage ? CurrentPage : GetHeaderPage(); }
  TJetRowId GetFinalRowId() const { return FinalRowId.Row == -1 ? HeaderRowId : FinalRowId; }

  bool IsValid() const { return RowStatus > rsInvalidRow; }
  bool IsPageValid() const { return RowStatus > rsInvalidPage; }
  bool IsDeleted() const { return RowStatus == rsDeleted; }
  bool IsLocated() const { return PositionStatus != 0; }
  bool IsDataLocated() const { return PositionStatus > 1; }
  // Names the table as the owner of damage found in its rows.
  void PlaceDamage(EJetDamage& damage) const;
};

// Reads the header row's slot; returns its page, or null for an invalid row.
TJetByteBuffer* LocateRow(TJetRowState& state, TJetRowId rowId);
// The row's bytes after every overflow pointer (in State.RowData), or null
// for an invalid or deleted row. A row whose bounds leave its page, an
// overflow pointer that leaves the file, names a missing row or comes back to
// a row already visited raise EJetDamage naming the state's table.
TJetByteBuffer* GetRowData(TJetRowState& state, TJetRowId rowId);
// Places State on row RowId as GetRowData leaves it, with the row's bytes
// (after every overflow pointer) given: read earlier, while the journal has
// not changed since.
TJetByteBuffer* SetRowData(TJetRowState& state, TJetRowId rowId, const uint8_t* bytes, int32_t length);
[[noreturn]] void RaiseInvalidRowId(TJetRowId rowId);
[[noreturn]] void RaiseDeletedRow(TJetRowId rowId);
inline void CheckRowId(TJetRowId rowId) {
  if (!rowId.IsValid()) RaiseInvalidRowId(rowId);
}
inline void CheckRowState(TJetRowState& state, TJetRowId rowId) {
  if (!state.IsValid()) RaiseInvalidRowId(rowId);
  if (state.IsDeleted()) RaiseDeletedRow(rowId);
}

// Reads the null mask of a row buffer (marked at the row start, limited to
// the row end) into Mask, which takes the row's column count.
void ReadNullMask(const TJetFormat& format, TJetByteBuffer& row, TJetNullMask& mask);
// The version-3 variable offsets of a row (n + 1 entries, the last one the
// end of the variable data).
std::vector<int32_t> ReadLegacyVarOffsets(const TJetFormat& format, TJetByteBuffer& row, const TJetNullMask& mask);
// Where one column's value lies in the row held by State.RowData; a row
// whose null mask or offsets leave it raises EJetDamage naming the state's
// table.
TJetColumnData LocateColumnData(TJetRowState& state, TJetByteBuffer& row, const TJetColumnLayout& column);

// ---- encoding ----

// One column's value for the row encoder: Null, a Yes/No value, or bytes
// produced by Encode (given the room still free in the row; fixed-size
// columns get their bytes the same way and ignore the room).
struct TJetEncodeColumn {
  TJetColumnLayout Layout;
  bool IsNull = true;
  bool Boolean = false;
  std::function<TBytes(int32_t room)> Encode;
};

// The bytes of a new row, written into Buffer (a page-sized buffer of zero
// bytes at position 0), which is returned. Columns holds every column of the
// table (any order); ColumnCount and VarColumnCount are the table's. The
// result is flipped (position 0, limit = row length); the bytes past the row
// stay zero.
std::unique_ptr<TJetByteBuffer> EncodeRow(const TJetFormat& format, std::unique_ptr<TJetByteBuffer> buffer,
                                          const std::vector<TJetEncodeColumn>& columns, int32_t columnCount,
                                          int32_t varColumnCount, int32_t minRowSize);
// The version-3 trailer after the variable data (see ReadLegacyVarOffsets).
void WriteLegacyVarTrailer(TJetByteBuffer& buffer, int32_t dataEnd, int32_t minRowSize,
                           const std::vector<int32_t>& offsets, const TJetNullMask& mask);

}  // namespace ostrix
