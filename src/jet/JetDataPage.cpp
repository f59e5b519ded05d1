#include "jet/JetDataPage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "jet/JetUsageMap.h"

namespace ostrix {

// ---- data-page routines ----

void RaiseInvalidRowNumber(int32_t row) { throw EJetError("Invalid row number %d", {row}); }

namespace {

// A data page counts more rows than a page holds: its count was overwritten.
[[noreturn, gnu::cold]] void RaiseRowCountDamage(int32_t count, int32_t page, const std::string* tableName) {
  EJetDamage damage("Invalid row count %d in page %d", {count, page});
  if (tableName != nullptr) PlaceTableDamage(damage, *tableName);
  throw damage;
}

}  // namespace

bool PageHasRoom(const TJetFormat& format, int32_t size, TJetByteBuffer& page) {
  int32_t freeSpace = page.GetWordAt(format.DataPageFreeSpaceOffset, true);
  return freeSpace >= size + 2 && GetPageRowCount(format, &page) < format.MaxRowsPerPage;
}

int32_t AddRowToPage(const TJetFormat& format, TJetByteBuffer& page, int32_t size, int32_t flags) {
  int32_t freeSpace = page.GetWordAt(format.DataPageFreeSpaceOffset, true);
  int32_t row = page.GetWordAt(format.DataPageRowCountOffset, true);
  if (size < 0 || row >= format.MaxRowsPerPage) throw EJetError("No room for a row of %d bytes in the page", {size});
  int32_t end = GetRowEnd(format, page, row);
  int32_t start = end - size;
  if (end > format.PageSize || start < GetRowSlotOffset(format, row + 1) || freeSpace < size + 2)
    throw EJetError("No room for a row of %d bytes in the page", {size});
  page.PutShortAt(format.DataPageFreeSpaceOffset, freeSpace - size - 2);
  page.PutShortAt(format.DataPageRowCountOffset, row + 1);
  page.PutShortAt(GetRowSlotOffset(format, row), flags | start);
  page.SetPosition(start);
  return row;
}

void GetRowBounds(const TJetFormat& format, TJetByteBuffer& page, int32_t pageNumber, int32_t row,
                  int32_t& start, int32_t& end) {
  int32_t count = GetPageRowCount(format, &page);
  if (row < 0 || row >= count)
    throw EJetDamage("Row %d does not exist in page %d of %d rows", {row, pageNumber, count});
  int32_t tableEnd = GetRowSlotOffset(format, count);
  if (tableEnd > format.PageSize) throw EJetDamage("Invalid row count %d in page %d", {count, pageNumber});
  start = GetRowStart(format, page, row);
  end = GetRowEnd(format, page, row);
  if (start < tableEnd || end > format.PageSize || start > end)
    throw EJetDamage("Invalid row bounds %d to %d of row {%d:%d}", {start, end, pageNumber, row});
}

void WriteDataPageHeader(const TJetFormat& format, TJetByteBuffer& page, int32_t ownerPage, bool longValuePage) {
  page.FillZero(0, 14);
  page.SetPosition(0);
  page.PutByte(JetDataPageType);
  page.PutByte(1);
  page.PutShort(format.DataPageInitialFreeSpace, true);
  if (longValuePage) {
    const uint8_t lval[4] = {'L', 'V', 'A', 'L'};
    page.PutBytes(lval, 4);
  } else {
    page.PutInt(ownerPage, true);
  }
  page.PutInt(0, true);
  page.PutShort(0, true);
}

// ---- page holder ----

TJetByteBuffer& TJetPageHolder::GetBuffer(TJetPageChannel& channel) {
  if (!buffer_ || buffer_->Size() < channel.PageSize()) buffer_ = channel.CreatePageBuffer();
  return *buffer_;
}

TJetByteBuffer& TJetPageHolder::ReadPage(TJetPageChannel& channel, int32_t page) {
  // A page viewed in place needs no bytes of the holder's own: the buffer
  // starts empty and takes bytes only when a page is copied into it.
  if (!buffer_) buffer_ = std::make_unique<TJetByteBuffer>(0);
  TJetByteBuffer& buffer = *buffer_;
  PageNumber = -1;
  if (TableName != nullptr && page >= 0 && !channel.IsInFile(page))
    RaiseDamage(TableDamageSubject(*TableName), "its page %d lies past the end of the file, which holds %d pages",
                {page, channel.GetPageCount(channel.FileSize())});
  channel.ViewPage(buffer, page, Run, Run != nullptr ? Run->KeepInCache : KeepInCache);
  PageNumber = page;
  Seen();
  return buffer;
}

TJetByteBuffer& TJetPageHolder::NewPage(TJetPageChannel& channel) {
  TJetByteBuffer& buffer = GetBuffer(channel);
  int32_t page = channel.AllocateNewPage();
  buffer.Clear();
  buffer.FillZero(0, buffer.Size());
  Hold(page);
  return buffer;
}

void TJetPageHolder::Hold(int32_t page) {
  PageNumber = page;
  Seen();
  if (buffer_) buffer_->Rewind();
}

void TJetPageHolder::Seen() {
  if (counter_ != nullptr) counterSeen_ = *counter_;
  stamp_.Renew();
}

// ---- null mask ----

TJetNullMask::TJetNullMask(int32_t columnCount)
    : ColumnCount(std::max(columnCount, 0)), ByteCount((ColumnCount + 7) / 8), Bits(static_cast<size_t>(ByteCount)) {}

void TJetNullMask::WriteTo(TJetByteBuffer& buffer) const {
  if (ByteCount > 0) buffer.PutBytes(Bits, 0, ByteCount);
}

void TJetNullMask::MarkPresent(int32_t columnNumber) {
  if (columnNumber < 0 || columnNumber >= ColumnCount)
    throw EJetError("Invalid column number %d for a null mask of %d columns", {columnNumber, ColumnCount});
  Bits[static_cast<size_t>(columnNumber / 8)] |= static_cast<uint8_t>(1u << (columnNumber % 8));
}

// ---- row state ----

TJetRowState::TJetRowState(TJetPageChannel& channel, const TJetUsageMap* ownedPages, const int32_t* modificationCounter,
                           const std::string* tableName)
    : Channel(channel),
      Format(channel.Format()),
      OwnedPages(ownedPages),
      TableName(tableName),
      HeaderPage(modificationCounter),
      OverflowPage(modificationCounter),
      LongValuePage(channel.Journal()) {
  HeaderPage.TableName = tableName;
  OverflowPage.TableName = tableName;
  LongValuePage.TableName = tableName;
}

void TJetRowState::Reset() {
  HeaderRowId = JetRowStateNoRow();
  FinalRowId = JetRowStateNoRow();
  CurrentPage = nullptr;
  PageRowCount = 0;
  PositionStatus = 0;
  RowStatus = rsNone;
  NullMaskRead = false;
  VarOffsets.clear();
}

void TJetRowState::PlaceDamage(EJetDamage& damage) const {
  if (TableName != nullptr) PlaceTableDamage(damage, *TableName);
}

TJetByteBuffer* TJetRowState::GetHeaderPage() {
  if (HeaderPage.PageNumber < 0) return nullptr;
  return &HeaderPage.GetPage(Channel);
}

TJetByteBuffer* TJetRowState::SetRow(TJetRowId rowId) {
  if (PositionStatus == 1 && rowId.Equals(HeaderRowId) && IsValid()) return GetHeaderPage();
  // Another row of the page of the row before, which the holder holds
  // unchanged: the table owned it then and still does (a write that takes a
  // page from the table changes the table), and its rows are as counted.
  const bool samePage = rowId.Page == HeaderRowId.Page && IsPageValid() && HeaderPage.Holds(rowId.Page);
  const int32_t pageRowCount = PageRowCount;
  Reset();
  HeaderRowId = rowId;
  FinalRowId = rowId;
  if (!samePage && (rowId.Page < 0 || (OwnedPages != nullptr && !OwnedPages->ContainsPage(rowId.Page)))) {
    RowStatus = rsInvalidPage;
    return nullptr;
  }
  TJetByteBuffer& page = HeaderPage.SetPage(Channel, rowId.Page);
  CurrentPage = &page;
  if (!samePage) {
    PageRowCount = GetPageRowCount(Format, &page);
    if (PageRowCount > Format.MaxRowsPerPage) RaiseRowCountDamage(PageRowCount, rowId.Page, TableName);
  } else {
    PageRowCount = pageRowCount;
  }
  if (rowId.Row >= 0 && rowId.Row < PageRowCount) {
    RowStatus = rsValid;
    return &page;
  }
  RowStatus = rsInvalidRow;
  return nullptr;
}

TJetByteBuffer* TJetRowState::SetOverflowRow(TJetRowId rowId) {
  if (RowStatus != rsOverflow) throw EJetError("Row is not an overflow row");
  FinalRowId = rowId;
  TJetByteBuffer& page = OverflowPage.SetPage(Channel, rowId.Page);
  CurrentPage = &page;
  return &page;
}

TJetNullMask& TJetRowState::GetNullMask(TJetByteBuffer& rowBuffer) {
  if (!NullMaskRead) {
    ReadNullMask(Format, rowBuffer, NullMask);
    NullMaskRead = true;
  }
  return NullMask;
}

TJetByteBuffer* LocateRow(TJetRowState& state, TJetRowId rowId) {
  TJetByteBuffer* page = state.SetRow(rowId);
  if (state.IsLocated()) return page;
  if (page != nullptr) {
    int32_t slot = GetRowSlot(state.Format, *page, rowId.Row);
    if (slot & JetRowDeletedFlag)
      state.RowStatus = rsDeleted;
    else if (slot & JetRowOverflowFlag)
      state.RowStatus = rsOverflow;
    else
      state.RowStatus = rsNormal;
  }
  state.PositionStatus = 1;
  return page;
}

namespace {

// The bounds of a row as GetRowBounds gives them and its slot as GetRowSlot
// does, read straight from a buffer that holds a whole page (where every
// slot the page's row count names lies within it); false for any row those
// would refuse, and for a page or format they are left to read.
inline bool RowBoundsInPage(const TJetFormat& format, const TJetByteBuffer& page, int32_t row, int32_t& start,
                            int32_t& end, int32_t& slot) {
  if (page.Size() < format.PageSize || format.PageSize < format.DataPageRowStartOffset ||
      format.RowLocationSize != 2 || format.DataPageRowStartOffset < 1 ||
      format.DataPageRowCountOffset + 2 > format.DataPageRowStartOffset || row < 0 || row >= format.MaxRowsPerPage)
    return false;
  const uint8_t* p = page.ReadData();
  const auto word = [p](int32_t at) { return static_cast<int32_t>(p[at] | p[at + 1] << 8); };
  if (p[0] != JetDataPageType) return false;
  const int32_t count = word(format.DataPageRowCountOffset);
  const int32_t tableEnd = format.DataPageRowStartOffset + count * 2;
  if (row >= count || tableEnd > format.PageSize) return false;
  slot = word(format.DataPageRowStartOffset + row * 2);
  start = slot & JetRowOffsetMask;
  end = row == 0 ? format.PageSize : word(format.DataPageRowStartOffset + (row - 1) * 2) & JetRowOffsetMask;
  return start >= tableEnd && end <= format.PageSize && start <= end;
}

}  // namespace

TJetByteBuffer* GetRowData(TJetRowState& state, TJetRowId rowId) try {
  TJetByteBuffer* page = LocateRow(state, rowId);
  if (page == nullptr || !state.IsValid() || state.IsDeleted()) {
    state.PositionStatus = 2;
    return nullptr;
  }
  if (state.IsDataLocated()) {
    state.RowData.Reset();
    return &state.RowData;
  }
  const TJetFormat& format = state.Format;
  page = state.GetCurrentPage();
  TJetRowId current = state.GetFinalRowId();
  // Only rows whose pointer is followed are remembered: a row met again is
  // one of them, so a plain row costs no entry. A pointer names a plain row
  // in the files Access writes: the first few are held in place, a longer
  // chain (a damaged file) goes on in the set.
  constexpr size_t kHeldHops = 4;
  std::pair<int32_t, int32_t> held[kHeldHops];
  size_t hops = 0;
  std::optional<std::set<std::pair<int32_t, int32_t>>> visited;
  int32_t start = 0;
  int32_t end = 0;
  for (;;) {
    int32_t slot = 0;
    if (!RowBoundsInPage(format, *page, current.Row, start, end, slot)) {
      GetRowBounds(format, *page, current.Page, current.Row, start, end);
      slot = GetRowSlot(format, *page, current.Row);
    }
    if ((slot & JetRowOverflowFlag) == 0) break;
    const std::pair<int32_t, int32_t> at(current.Page, current.Row);
    const size_t inPlace = std::min(hops, kHeldHops);
    bool metAgain = std::find(held, held + inPlace, at) != held + inPlace;
    if (!metAgain && hops >= kHeldHops) {
      if (!visited) visited.emplace();
      metAgain = !visited->insert(at).second;
    }
    if (metAgain) throw EJetDamage("Overflow row pointer loops back to row {%d:%d}", {current.Page, current.Row});
    if (hops < kHeldHops) held[hops] = at;
    ++hops;
    if (end - start < 4) throw EJetDamage("Invalid overflow row info");
    int32_t row = page->GetByteAt(start);
    int32_t pageNumber = page->GetInt3At(start + 1, true);
    page = state.SetOverflowRow(TJetRowId::Make(pageNumber, row));
    current = state.GetFinalRowId();
    if (page->GetByteAt(0) != JetDataPageType)
      throw EJetDamage("Overflow row pointer names page %d, which is not a data page", {pageNumber});
  }
  state.PositionStatus = 2;
  TJetByteBuffer& data = state.RowData;
  if (page->IsView()) {
    // The row is read where its page's image lies, which the row keeps.
    data.View(page->Viewed(), page->ReadData() + start, end - start);
  } else {
    data.DropView();
    data.SetSize(end - start);
    if (end > start) std::memcpy(data.Data(), page->ReadData() + start, static_cast<size_t>(end - start));
    data.Clear();
  }
  data.Mark();
  return &data;
} catch (EJetDamage& damage) {
  state.PlaceDamage(damage);
  throw;
}

TJetByteBuffer* SetRowData(TJetRowState& state, TJetRowId rowId, const uint8_t* bytes, int32_t length) {
  state.Reset();
  state.HeaderRowId = rowId;
  state.FinalRowId = rowId;
  state.RowStatus = rsNormal;
  state.PositionStatus = 2;
  TJetByteBuffer& data = state.RowData;
  data.DropView();
  data.SetSize(length);
  if (length > 0) std::memcpy(data.Data(), bytes, static_cast<size_t>(length));
  data.Clear();
  data.Mark();
  return &data;
}

void RaiseInvalidRowId(TJetRowId rowId) {
  throw EJetError("Given RowId is invalid: {%d:%d}", {rowId.Page, rowId.Row});
}

void RaiseDeletedRow(TJetRowId rowId) { throw EJetError("Row is deleted: {%d:%d}", {rowId.Page, rowId.Row}); }

// ---- reading a row ----

void ReadNullMask(const TJetFormat& format, TJetByteBuffer& row, TJetNullMask& mask) {
  row.Reset();
  int32_t rowStart = row.Position();
  int32_t rowEnd = std::min(row.Limit, row.Size());
  int32_t count = format.RowColumnCountSize == 1 ? row.GetByteAt(rowStart)
                                                 : row.GetWordAt(rowStart, true);
  mask.ColumnCount = count;
  mask.ByteCount = (count + 7) / 8;
  mask.Bits.resize(static_cast<size_t>(mask.ByteCount));
  if (rowEnd - rowStart < format.RowColumnCountSize + mask.ByteCount)
    throw EJetDamage("Row of %d bytes is too short for its %d columns", {rowEnd - rowStart, count});
  // The mask ends the row, inside the buffer as checked just now.
  if (mask.ByteCount > 0)
    std::memcpy(mask.Bits.data(), row.ReadData() + rowEnd - mask.ByteCount, static_cast<size_t>(mask.ByteCount));
}

std::vector<int32_t> ReadLegacyVarOffsets(const TJetFormat& format, TJetByteBuffer& row, const TJetNullMask& mask) {
  row.Reset();
  int32_t rowStart = row.Position();
  int32_t last = std::min(row.Limit, row.Size()) - 1;
  int32_t rowLen = last - rowStart + 1;
  int32_t m = mask.ByteCount;
  int32_t minPos = rowStart + format.RowColumnCountSize;
  if (last - m < minPos) throw EJetDamage("Row of %d bytes has no variable column count", {rowLen});
  int32_t n = row.GetByteAt(last - m);
  std::vector<int32_t> offsets(static_cast<size_t>(n) + 1);
  int32_t jumps = (rowLen - 1) / 256;
  int32_t base = last - jumps - 1 - m;
  if (base - n < minPos) throw EJetDamage("Row of %d bytes is too short for %d variable columns", {rowLen, n});
  if ((base - rowStart - n) / 256 < jumps) --jumps;
  int32_t j = 0;
  for (int32_t i = 0; i <= n; ++i) {
    while (j < jumps && row.GetByteAt(last - m - 1 - j) == i) ++j;
    offsets[static_cast<size_t>(i)] = j * 256 + row.GetByteAt(base - i);
  }
  row.Reset();
  return offsets;
}

TJetColumnData LocateColumnData(TJetRowState& state, TJetByteBuffer& row, const TJetColumnLayout& column) try {
  const TJetFormat& format = state.Format;
  TJetNullMask& mask = state.GetNullMask(row);
  if (column.IsBoolean) return TJetColumnData{TJetColumnData::cdBoolean, !mask.IsNull(column.ColumnNumber), 0, 0};
  if (mask.IsNull(column.ColumnNumber)) return TJetColumnData{};
  row.Reset();
  int32_t rowStart = row.Position();
  int32_t rowLen = std::min(row.Limit, row.Size()) - rowStart;
  int32_t start = 0;
  int32_t end = 0;
  if (column.IsVariable) {
    if (column.VarIndex < 0) throw EJetDamage("Invalid variable column index %d", {column.VarIndex});
    int32_t dataLimit;
    if (format.RowVarOffsetSize == 2) {
      int32_t e = rowLen - mask.ByteCount;
      int32_t pos = e - 6 - 2 * column.VarIndex;
      if (pos < format.RowColumnCountSize)
        throw EJetDamage("Variable column %d lies outside the row of %d bytes", {column.VarIndex, rowLen});
      start = row.GetWordAt(rowStart + pos + 2, true);
      end = row.GetWordAt(rowStart + pos, true);
      dataLimit = pos;
    } else {
      if (state.VarOffsets.empty()) state.VarOffsets = ReadLegacyVarOffsets(format, row, mask);
      if (column.VarIndex + 1 >= static_cast<int32_t>(state.VarOffsets.size()))
        throw EJetDamage("Variable column %d lies outside the row of %d bytes", {column.VarIndex, rowLen});
      start = state.VarOffsets[static_cast<size_t>(column.VarIndex)];
      end = state.VarOffsets[static_cast<size_t>(column.VarIndex) + 1];
      dataLimit = rowLen - mask.ByteCount - 1;
    }
    if (start < format.RowColumnCountSize || start > end || end > dataLimit)
      throw EJetDamage("Invalid offsets %d to %d of variable column %d in a row of %d bytes",
                      {start, end, column.VarIndex, rowLen});
  } else {
    start = format.RowFixedDataOffset + column.FixedOffset;
    end = start + column.FixedLength;
    if (column.FixedOffset < 0 || column.FixedLength < 0 || end > rowLen - mask.ByteCount)
      throw EJetDamage("Fixed column at offset %d lies outside the row of %d bytes", {column.FixedOffset, rowLen});
  }
  return TJetColumnData{TJetColumnData::cdBytes, false, start, end - start};
} catch (EJetDamage& damage) {
  state.PlaceDamage(damage);
  throw;
}

// ---- encoding ----

std::unique_ptr<TJetByteBuffer> EncodeRow(const TJetFormat& format, std::unique_ptr<TJetByteBuffer> buffer,
                                          const std::vector<TJetEncodeColumn>& columns, int32_t columnCount,
                                          int32_t varColumnCount, int32_t minRowSize) {
  TJetByteBuffer& b = *buffer;
  const bool v3 = format.RowVarOffsetSize == 1;
  if (format.RowColumnCountSize == 1)
    b.PutByte(static_cast<uint8_t>(columnCount));
  else
    b.PutShort(columnCount, true);
  TJetNullMask mask(columnCount);
  const int32_t fixedStart = b.Position();
  int32_t maxEnd = fixedStart;
  // The end of the furthest bytes written: the buffer past the row's end is
  // left as it came (zero bytes, for a buffer used again).
  int32_t written = fixedStart;
  const auto flip = [&] {
    const int32_t end = b.Position();
    if (written > end) b.FillZero(end, written);
    b.Flip();
  };

  std::vector<const TJetEncodeColumn*> fixed;
  std::vector<const TJetEncodeColumn*> variable;
  for (const auto& c : columns) (c.Layout.IsVariable ? variable : fixed).push_back(&c);
  std::sort(fixed.begin(), fixed.end(),
            [](auto* a, auto* b) { return a->Layout.ColumnNumber < b->Layout.ColumnNumber; });
  std::stable_sort(variable.begin(), variable.end(),
                   [](auto* a, auto* b) { return a->Layout.VarIndex < b->Layout.VarIndex; });

  for (const TJetEncodeColumn* c : fixed) {
    // The fixed area holds every fixed column, null or not: readers (Access,
    // mdbtools) expect each fixed column's place inside the row.
    if (!c->Layout.IsBoolean)
      maxEnd = std::max(maxEnd, fixedStart + c->Layout.FixedOffset + c->Layout.FixedLength);
    if (c->IsNull) continue;
    if (c->Layout.IsBoolean) {
      if (c->Boolean) mask.MarkPresent(c->Layout.ColumnNumber);
      continue;
    }
    mask.MarkPresent(c->Layout.ColumnNumber);
    TBytes bytes = c->Encode ? c->Encode(0) : TBytes{};
    int32_t length = static_cast<int32_t>(bytes.size());
    if (fixedStart + c->Layout.FixedOffset + length > format.MaxRowSize)
      throw EJetError("Value size %d is too large", {length});
    b.SetPosition(fixedStart + c->Layout.FixedOffset);
    b.PutBytes(bytes);
    written = std::max(written, b.Position());
    maxEnd = std::max(maxEnd, fixedStart + c->Layout.FixedOffset + c->Layout.FixedLength);
  }
  b.SetPosition(maxEnd);

  if (varColumnCount == 0 && variable.empty()) {
    while (b.Position() + mask.ByteCount < minRowSize) b.PutByte(0);
    mask.WriteTo(b);
    flip();
    return buffer;
  }

  int32_t n = varColumnCount;
  int32_t room = format.MaxRowSize - b.Position() - (2 * n + mask.ByteCount + 4);
  for (const TJetEncodeColumn* c : variable)
    if (c->Layout.IsLongValue && !c->IsNull) room -= format.LongValueDefSize;
  std::vector<int32_t> offsets(static_cast<size_t>(v3 ? n + 1 : n));
  int32_t next = 0;
  for (const TJetEncodeColumn* c : variable) {
    int32_t start = b.Position();
    if (!c->IsNull) {
      mask.MarkPresent(c->Layout.ColumnNumber);
      TBytes bytes = c->Encode ? c->Encode(room) : TBytes{};
      int32_t length = static_cast<int32_t>(bytes.size());
      if (length > room) throw EJetError("Value size %d is too large", {length});
      room -= length;
      b.PutBytes(bytes);
    }
    while (next <= c->Layout.VarIndex && next < static_cast<int32_t>(offsets.size()))
      offsets[static_cast<size_t>(next++)] = start;
  }
  while (next < static_cast<int32_t>(offsets.size())) offsets[static_cast<size_t>(next++)] = b.Position();
  int32_t dataEnd = b.Position();
  if (v3) {
    WriteLegacyVarTrailer(b, dataEnd, minRowSize, offsets, mask);
  } else {
    while (b.Position() + (2 * n + mask.ByteCount + 4) < minRowSize) b.PutByte(0);
    b.PutShort(dataEnd, true);
    for (int32_t i = n - 1; i >= 0; --i) b.PutShort(offsets[static_cast<size_t>(i)], true);
    b.PutShort(n, true);
  }
  mask.WriteTo(b);
  flip();
  return buffer;
}

void WriteLegacyVarTrailer(TJetByteBuffer& buffer, int32_t dataEnd, int32_t minRowSize,
                           const std::vector<int32_t>& offsets, const TJetNullMask& mask) {
  const int32_t n = static_cast<int32_t>(offsets.size()) - 1;
  const int32_t m = mask.ByteCount;
  int32_t jumps = 0;
  int32_t length = 0;
  for (;;) {
    length = std::max(dataEnd + (n + 1) + jumps + 1 + m, minRowSize);
    if ((length - 1) / 256 <= jumps) break;
    ++jumps;
  }
  // The reader uses one entry less when the end-of-data offset lies below the
  // last boundary the row length crosses.
  int32_t base = length - 2 - m - jumps;
  int32_t used = (base - n) / 256 < jumps ? jumps - 1 : jumps;
  buffer.FillZero(dataEnd, length - m);
  buffer.PutByteAt(length - 1 - m, static_cast<uint8_t>(n));
  for (int32_t j = 0; j < jumps; ++j) {
    uint8_t value = 0;
    if (j < used) {
      value = 0xFF;  // a boundary no offset reaches: an index the reader never meets
      for (int32_t i = 0; i <= n; ++i)
        if (offsets[static_cast<size_t>(i)] >= (j + 1) * 256) {
          value = static_cast<uint8_t>(i);
          break;
        }
    }
    buffer.PutByteAt(length - 2 - m - j, value);
  }
  for (int32_t i = 0; i <= n; ++i)
    buffer.PutByteAt(base - i, static_cast<uint8_t>(offsets[static_cast<size_t>(i)] & 0xFF));
  buffer.SetPosition(length - m);
}

}  // namespace ostrix
