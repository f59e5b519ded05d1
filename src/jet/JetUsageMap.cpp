/*
 * Keeps a set of page numbers stored as a bitmap in a table row, in two layouts: type 0 holds the
 * bits in the row behind a start page, type 1 holds pointers to separate bitmap pages. Loading
 * fills a bit set where bit n stands for page StartPage + n, and queries are answered from that
 * set alone. Changes enter through AddOrRemovePage, which alters the stored page first and the bit
 * set after it, moving the window or switching the layout when a page lies outside. Load has to
 * come before any change, since it supplies the channel, row bounds and page range.
 */
#include "jet/JetUsageMap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "jet/JetBits.h"

namespace ostrix {

// ---- bit set ----

void TJetBitSet::SetSize(int32_t bits) {
  if (bits < 0) throw EJetError("Invalid bit set size %d", {bits});
  size_ = bits;
  // Rounds up to whole bytes, so 20 bits take 3. Earlier bits are dropped, which lets a reload
  // start from an empty set.
  bytes_.assign(static_cast<size_t>((bits + 7) / 8), 0);
  top_ = 0;
}

// A bit outside the set reads as not set, whereas Set throws for the same index.
bool TJetBitSet::Get(int32_t bit) const {
  if (bit < 0 || bit >= size_) return false;
  return (bytes_[static_cast<size_t>(bit >> 3)] >> (bit & 7)) & 1;
}

// Setting a bit raises top_ to cover its byte; clearing leaves top_ alone. So top_ is an upper
// bound that lets searches stop early, not the exact end of the set bits.
void TJetBitSet::Set(int32_t bit, bool value) {
  if (bit < 0 || bit >= size_) throw EJetError("Bit %d outside a set of %d bits", {bit, size_});
  uint8_t& b = bytes_[static_cast<size_t>(bit >> 3)];
  if (value) {
    b = static_cast<uint8_t>(b | (1u << (bit & 7)));
    top_ = std::max(top_, (bit >> 3) + 1);
  } else {
    b = static_cast<uint8_t>(b & ~(1u << (bit & 7)));
  }
}

int32_t TJetBitSet::NextSetBit(int32_t from) const {
  if (from < 0) from = 0;
  // No bit is set from byte top_ on: a search past a table's last page in a
  // large, mostly empty set ends at once.
  if (from >= size_ || (from >> 3) >= top_) return -1;
  size_t i = static_cast<size_t>(from >> 3);
  // Masks off the bits below the start in the first byte. From bit 10, byte 1 is read and the mask
  // keeps its bits 2 to 7; the search itself includes bit 10.
  unsigned b = bytes_[i] & (0xFFu << (from & 7));
  for (;;) {
    if (b != 0) {
      int32_t bit = static_cast<int32_t>(i * 8) + __builtin_ctz(b);
      return bit < size_ ? bit : -1;
    }
    if (++i >= static_cast<size_t>(top_)) return -1;
    b = bytes_[i];
  }
}

int32_t TJetBitSet::Count() const {
  // No bit is set from byte top_ on; eight bytes are counted at a time.
  const size_t whole = std::min(static_cast<size_t>(size_ >> 3), static_cast<size_t>(top_));
  int32_t count = CountBitsSet(bytes_.data(), whole);
  // The last partial byte matters only if top_ did not already end the count before it. With 20
  // bits, two bytes are counted whole and the third is masked with 0x0F.
  if (whole == static_cast<size_t>(size_ >> 3) && (size_ & 7) != 0 && whole < bytes_.size())
    count += std::popcount(static_cast<uint8_t>(bytes_[whole] & ((1u << (size_ & 7)) - 1)));
  return count;
}

// Searches downwards and excludes the given bit, unlike NextSetBit, which includes its start. A
// value past the end is cut to the size, so passing the size finds the last set bit.
int32_t TJetBitSet::PrevSetBit(int32_t before) const {
  if (before > size_) before = size_;
  if (before <= 0) return -1;
  int32_t last = before - 1;
  // No bit is set from byte top_ on.
  if ((last >> 3) >= top_) {
    if (top_ == 0) return -1;
    last = top_ * 8 - 1;
  }
  size_t i = static_cast<size_t>(last >> 3);
  // Keeps the bits up to and including last. For before = 11, last is 10, byte 1 is masked with
  // 0x07, and a remaining 0x04 gives 8 + 31 - 29 = 10.
  unsigned b = bytes_[i] & (0xFFu >> (7 - (last & 7)));
  for (;;) {
    if (b != 0) return static_cast<int32_t>(i * 8) + 31 - __builtin_clz(b);
    if (i == 0) return -1;
    b = bytes_[--i];
  }
}

void TJetBitSet::ClearAll() {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  top_ = 0;
}

// Copies whole bytes, so the range widens to byte borders: 10 bits from bit 10 become bits 8 to
// 23, and bit 0 of the result is the old bit 8. Callers have to allow for that shift.
TJetBitSet TJetBitSet::Clone(int32_t fromBit, int32_t count) const {
  TJetBitSet result;
  int32_t firstByte = std::max(fromBit, 0) >> 3;
  int32_t lastByte = std::min((std::max(fromBit, 0) + std::max(count, 0) + 7) >> 3, static_cast<int32_t>(bytes_.size()));
  if (lastByte < firstByte) lastByte = firstByte;
  result.size_ = (lastByte - firstByte) * 8;
  result.bytes_.assign(bytes_.begin() + firstByte, bytes_.begin() + lastByte);
  // The bytes are not scanned for the highest set bit; the full length is a valid upper bound.
  result.top_ = static_cast<int32_t>(result.bytes_.size());
  return result;
}

// ---- loading ----

void TJetUsageMap::LoadFromPointer(TJetPageChannel& channel, TJetByteBuffer& buffer) {
  // The pointer stores the row number in one byte ahead of the three-byte page number, so the two
  // reads must keep this order.
  int32_t row = buffer.GetByte();
  int32_t page = buffer.GetInt3(true);
  Load(channel, page, row);
}

// Replaces the whole state of the map from the row's content. ConvertToReference also calls it to
// switch an already loaded map to the other layout.
void TJetUsageMap::Load(TJetPageChannel& channel, int32_t page, int32_t row) {
  if (page < 1) throw EJetDamage("Invalid usage map page number %d", {page});
  channel_ = &channel;
  const TJetFormat& format = channel.Format();
  // The row is read where the page lies; a change reads the page again into
  // a buffer of the map's own (ReadRowPage).
  TJetByteBuffer buffer(0);
  channel.ViewPage(buffer, page, nullptr, true);
  RowPage = page;
  RowNumber = row;
  GetRowBounds(format, buffer, page, row, RowStart, RowEnd);
  if (RowEnd - RowStart < 1) throw EJetDamage("Empty usage map row {%d:%d}", {page, row});
  buffer.Limit = RowEnd;
  MapType = buffer.GetByteAt(RowStart);
  FirstBit = -1;
  LastBit = -1;
  if (MapType == 0) {
    if (RowEnd - RowStart < format.UsageMapStartOffset)
      throw EJetDamage("Inline usage map row {%d:%d} of %d bytes is too short", {page, row, RowEnd - RowStart});
    // The row's length fixes the window size. If the bits begin 5 bytes into a 69-byte row, 64
    // bytes remain, giving 512 bits; a start page of 1000 then covers pages 1000 to 1511.
    DataOffset = RowStart + format.UsageMapStartOffset;
    InlineBitCount = (RowEnd - DataOffset) * 8;
    StartPage = buffer.GetIntAt(RowStart + 1, true);
    // The sum is taken in 64 bits so that it cannot wrap; once it passes, EndPage and each page
    // number in the window fit in 32 bits.
    if (StartPage < 0 || static_cast<int64_t>(StartPage) + InlineBitCount > std::numeric_limits<int32_t>::max())
      throw EJetDamage("Invalid usage map start page %d", {StartPage});
    EndPage = StartPage + InlineBitCount;
    PagesPerBitmapPage = 0;
    bits_.SetSize(InlineBitCount);
    ProcessBitmap(buffer, DataOffset, RowEnd, 0);
  } else if (MapType == 1) {
    // Each pointer covers a fixed run of pages beginning at page 0. With 4096-byte pages and bits
    // from byte 4, one bitmap page covers 4092 * 8 = 32736 pages.
    PagesPerBitmapPage = (format.PageSize - format.UsageMapPageDataOffset) * 8;
    int32_t pointers = (RowEnd - RowStart - format.ReferenceMapPageNumbersOffset) / 4;
    DataOffset = format.UsageMapPageDataOffset;
    InlineBitCount = 0;
    StartPage = 0;
    EndPage = PagesPerBitmapPage * pointers;
    bits_.SetSize(EndPage);
    for (int32_t k = 0; k < pointers; ++k) {
      int32_t mapPage = buffer.GetIntAt(RowStart + format.ReferenceMapPageNumbersOffset + 4 * k, true);
      // A pointer below 1 means no bitmap page exists yet for this run, so its pages stay absent.
      // ChangeBit creates the bitmap page when one of them is added.
      if (mapPage < 1) continue;
      pageHolder_.Invalidate();
      TJetByteBuffer& mapBuffer = pageHolder_.SetPage(channel, mapPage);
      uint8_t type = mapBuffer.GetByteAt(0);
      if (type != JetUsageMapPageType)
        throw EJetDamage("Looking for usage map at page %d , but page type is %d", {mapPage, type});
      ProcessBitmap(mapBuffer, format.UsageMapPageDataOffset, format.PageSize, k * PagesPerBitmapPage);
    }
  } else {
    throw EJetDamage("Unrecognized map type %d", {MapType});
  }
}

// Adds the set bits of one byte range to bits_, where firstBit is the position of the range's
// first bit. The lowest bit of a byte is the lowest page: with StartPage 1000 and firstBit 0, the
// value 0x05 in the second byte yields bits 8 and 10, pages 1008 and 1010. StartPage, EndPage and
// the size of bits_ must be set beforehand.
void TJetUsageMap::ProcessBitmap(TJetByteBuffer& buffer, int32_t from, int32_t to, int32_t firstBit) {
  if (from < 0 || to > buffer.Size() || from > to) throw EJetDamage("Invalid usage map bitmap at %d", {from});
  const uint8_t* data = buffer.ReadData();
  for (int32_t j = 0; j < to - from; ++j) {
    unsigned b = data[from + j];
    while (b != 0) {
      int32_t i = __builtin_ctz(b);
      // Clears the lowest set bit, so the loop runs once per page present rather than eight times
      // per byte.
      b &= b - 1;
      int64_t bit = static_cast<int64_t>(firstBit) + 8 * static_cast<int64_t>(j) + i;
      int64_t page = StartPage + bit;
      if (page < StartPage || page >= EndPage)
        throw EJetDamage("Found page number %d in usage map outside of expected range %d to %d",
                        {page, StartPage, EndPage});
      bits_.Set(static_cast<int32_t>(bit), true);
      if (FirstBit < 0 || bit < FirstBit) FirstBit = static_cast<int32_t>(bit);
      if (bit > LastBit) LastBit = static_cast<int32_t>(bit);
    }
  }
}

// ---- questions ----

bool TJetUsageMap::ContainsPage(int32_t page) const {
  if (page < StartPage || page >= EndPage) return false;
  return bits_.Get(page - StartPage);
}

// Steps to the neighbouring page in the map, excluding the given one. -1 stands for the position
// before the first page and -2 for the one after the last: a forward walk starts at -1 and ends
// with -2, a backward walk starts at -2 and ends with -1. The given page need not be in the map or
// its range.
int32_t TJetUsageMap::NextPage(int32_t page, bool forward) const {
  if (forward) {
    int64_t from = page < 0 ? 0 : static_cast<int64_t>(page) - StartPage + 1;
    if (from < 0) from = 0;
    if (from >= bits_.Size()) return -2;
    int32_t bit = bits_.NextSetBit(static_cast<int32_t>(from));
    return bit < 0 ? -2 : StartPage + bit;
  }
  int64_t before = page == -2 ? bits_.Size() : static_cast<int64_t>(page) - StartPage;
  if (page < 0 && page != -2) return -1;
  if (before > bits_.Size()) before = bits_.Size();
  if (before <= 0) return -1;
  int32_t bit = bits_.PrevSetBit(static_cast<int32_t>(before));
  return bit < 0 ? -1 : StartPage + bit;
}

std::vector<int32_t> TJetUsageMap::Pages() const {
  std::vector<int32_t> pages;
  for (int32_t bit = bits_.NextSetBit(0); bit >= 0; bit = bits_.NextSetBit(bit + 1)) pages.push_back(StartPage + bit);
  return pages;
}

// The result is a separate copy, which must be taken before EmptyRow clears the bit set.
std::vector<int32_t> TJetUsageMap::SavePages() const { return Pages(); }

// ---- changes ----

TJetByteBuffer& TJetUsageMap::ReadRowPage() {
  if (channel_ == nullptr) throw EJetError("Usage map is not loaded");
  if (!rowBuffer_ || rowBuffer_->Size() < channel_->Format().PageSize) rowBuffer_ = channel_->CreatePageBuffer();
  TJetByteBuffer& buffer = *rowBuffer_;
  channel_->ReadPage(buffer, RowPage);
  int32_t start = 0;
  int32_t end = 0;
  GetRowBounds(channel_->Format(), buffer, RowPage, RowNumber, start, end);
  // The window size or pointer count was derived from the row's length at load time, so a
  // different length would invalidate the range and bits_.
  if (end - start != RowEnd - RowStart)
    throw EJetError("Usage map row {%d:%d} changed its length", {RowPage, RowNumber});
  if (start != RowStart) {
    // The row may have shifted within its page. An inline map's data offset moves along with it,
    // but for type 1 the offset is relative to a bitmap page and stays.
    DataOffset += MapType == 0 ? start - RowStart : 0;
    RowStart = start;
    RowEnd = end;
  }
  buffer.Limit = RowEnd;
  return buffer;
}

void TJetUsageMap::WriteRowPage() {
  // The limit was narrowed to the row's end; it is opened to the full buffer for the page write
  // and narrowed again afterwards. ReadRowPage must have filled the buffer first.
  rowBuffer_->Limit = rowBuffer_->Size();
  channel_->WritePage(*rowBuffer_, RowPage);
  rowBuffer_->Limit = RowEnd;
}

// Zeroes everything behind the type byte, in the buffer only. The caller still has to set the new
// start page or type and write the page.
void TJetUsageMap::EmptyRow(TJetByteBuffer& row) {
  row.FillZero(RowStart + 1, RowEnd);
  bits_.ClearAll();
  FirstBit = -1;
  LastBit = -1;
}

// Decides how a change is carried out. ignoreState turns a change that is already in effect, or a
// page a type 1 map cannot hold, into a silent no-op instead of an error.
void TJetUsageMap::AddOrRemovePage(int32_t page, bool add, bool ignoreState) {
  if (channel_ == nullptr) throw EJetError("Usage map is not loaded");
  bool inRange = page >= StartPage && page < EndPage;
  if (MapType == 1 || page < 0) {
    if (!inRange) {
      if (ignoreState) return;
      throw EJetError("Page number %d is out of supported range", {page});
    }
    ChangeBit(page, add, ignoreState);
    return;
  }
  if (inRange) {
    ChangeBit(page, add, ignoreState);
  } else if (IsDatabaseMap) {
    // Pages outside the database map's window count as free, so adding one needs no work, while
    // removing one requires a window that covers it.
    if (!add) RemoveOutsideDatabaseMap(page);
  } else if (!add) {
    if (!ignoreState)
      throw EJetError("Page number %d already removed from usage map, expected range %d to %d",
                      {page, StartPage, EndPage});
  } else {
    AddOutsideInline(page);
  }
}

// Flips one bit of a page inside the range, on the stored page first and in memory last, so an
// exception from reading or writing leaves bits_, FirstBit and LastBit as they were.
void TJetUsageMap::ChangeBit(int32_t page, bool add, bool ignoreState) {
  const TJetFormat& format = channel_->Format();
  int32_t bit = page - StartPage;
  bool present = bits_.Get(bit);
  if (present == add) {
    if (ignoreState) return;
    throw EJetError(add ? "Page number %d already added to usage map, expected range %d to %d"
                        : "Page number %d already removed from usage map, expected range %d to %d",
                    {page, StartPage, EndPage});
  }
  TJetByteBuffer* target;
  int32_t targetPage;
  int32_t byteIndex;
  if (MapType == 0) {
    target = &ReadRowPage();
    targetPage = RowPage;
    byteIndex = DataOffset + bit / 8;
  } else {
    int32_t k = bit / PagesPerBitmapPage;
    int32_t pointerAt = RowStart + format.ReferenceMapPageNumbersOffset + 4 * k;
    TJetByteBuffer& row = ReadRowPage();
    int32_t mapPage = row.GetIntAt(pointerAt, true);
    if (mapPage < 1) {
      mapPage = channel_->AllocateNewPage();
      TJetByteBuffer& fresh = pageHolder_.GetBuffer(*channel_);
      fresh.Clear();
      fresh.FillZero(0, fresh.Size());
      fresh.PutByteAt(0, JetUsageMapPageType);
      fresh.PutByteAt(1, 1);
      // The empty bitmap page is written before the row points to it, so the stored pointer does
      // not lead to a page without its type byte.
      channel_->WritePage(fresh, mapPage);
      TJetByteBuffer& row2 = ReadRowPage();
      row2.PutIntAt(pointerAt, mapPage);
      WriteRowPage();
    }
    pageHolder_.Invalidate();
    target = &pageHolder_.SetPage(*channel_, mapPage);
    if (target->GetByteAt(0) != JetUsageMapPageType)
      throw EJetDamage("Looking for usage map at page %d , but page type is %d", {mapPage, target->GetByteAt(0)});
    targetPage = mapPage;
    // With 32736 pages per bitmap page and data from byte 4, page 40000 falls to k = 1, bit 7264
    // within that page, byte 4 + 908 = 912.
    byteIndex = format.UsageMapPageDataOffset + (bit - k * PagesPerBitmapPage) / 8;
  }
  uint8_t b = target->GetByteAt(byteIndex);
  // Also right for type 1, since PagesPerBitmapPage is a multiple of 8 and leaves the remainder
  // unchanged.
  uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
  b = add ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  target->PutByteAt(byteIndex, b);
  if (MapType == 0) {
    WriteRowPage();
  } else {
    target->Limit = target->Size();
    channel_->WritePage(*target, targetPage);
  }
  bits_.Set(bit, add);
  if (add) {
    if (FirstBit < 0 || bit < FirstBit) FirstBit = bit;
    if (bit > LastBit) LastBit = bit;
  } else {
    // Relies on bits_ being updated already: the removed bit is no longer found, and the next one
    // up or down takes over. Removing the last remaining page sets both to -1.
    if (bit == FirstBit) FirstBit = bits_.NextSetBit(bit);
    if (bit == LastBit) LastBit = bits_.PrevSetBit(bit);
    if (FirstBit < 0 || LastBit < 0) FirstBit = LastBit = -1;
  }
}

// Tries to fit the present pages and the new one into one window, and otherwise changes the
// layout. With 512 bits, a window from 800 and pages 1003 to 1100, adding 1400 gives start 1000
// and a span of 401, so the window moves. Adding 1600 gives 601 and converts the row.
void TJetUsageMap::AddOutsideInline(int32_t page) {
  ReadRowPage();
  int32_t start;
  int32_t end;
  if (FirstBit < 0) {
    start = page;
    end = page;
  } else if (page > StartPage + LastBit) {
    start = StartPage + FirstBit;
    end = page;
  } else {
    start = page;
    end = StartPage + LastBit;
  }
  start = start / 8 * 8;
  if (static_cast<int64_t>(end) - start + 1 < InlineBitCount) {
    MoveWindow(start, SavePages());
    ChangeBit(page, true, false);
  } else {
    ConvertToReference(page);
  }
}

// Restarts the inline window at newStart with the same size. The saved list must come from before
// the call, because EmptyRow wipes the bits it was built from.
void TJetUsageMap::MoveWindow(int32_t newStart, const std::vector<int32_t>& saved) {
  TJetByteBuffer& row = ReadRowPage();
  EmptyRow(row);
  row.PutIntAt(RowStart + 1, newStart);
  StartPage = newStart;
  EndPage = newStart + InlineBitCount;
  // Every saved page inside the new window goes back in with the same write.
  for (int32_t p : saved) {
    if (p < StartPage || p >= EndPage) continue;  // only the database map drops pages (they count as free)
    int32_t bit = p - StartPage;
    int32_t at = DataOffset + bit / 8;
    row.PutByteAt(at, static_cast<uint8_t>(row.GetByteAt(at) | (1u << (bit % 8))));
    bits_.Set(bit, true);
    if (FirstBit < 0 || bit < FirstBit) FirstBit = bit;
    if (bit > LastBit) LastBit = bit;
  }
  WriteRowPage();
}

// Turns the inline row into a type 1 row of the same length. The zeroed bytes become empty
// pointers, so the reload finds no pages, and adding the saved ones back allocates bitmap pages as
// needed. A negative extraPage adds nothing more.
void TJetUsageMap::ConvertToReference(int32_t extraPage) {
  std::vector<int32_t> saved = SavePages();
  TJetByteBuffer& row = ReadRowPage();
  EmptyRow(row);
  row.PutByteAt(RowStart, 1);
  WriteRowPage();
  // Must follow the write, because Load takes the new type from the stored row and sets the range
  // that the additions below depend on.
  Load(*channel_, RowPage, RowNumber);
  for (int32_t p : saved) AddOrRemovePage(p, true, false);
  if (extraPage >= 0) AddOrRemovePage(extraPage, true, false);
}

// Moves the window so that it covers the page, then clears its bit. With 512 bits from page 0,
// removing page 600 gives a window of 344 to 855: saved pages from 344 up are kept, 512 to 855 are
// marked free, and 600 is cleared.
void TJetUsageMap::RemoveOutsideDatabaseMap(int32_t page) {
  ReadRowPage();
  bool empty = FirstBit < 0;
  if (!empty && page < StartPage) return;  // below the window of a non-empty map
  int32_t half = InlineBitCount / 2;
  int32_t newStart = empty ? page : (page - half) / 8 * 8;
  // Rounding down can leave a very small window short of the page. With 8 bits and page 19, (19 -
  // 4) / 8 * 8 is 8, which ends before 16, so the window starts at 16 instead.
  if (static_cast<int64_t>(page) >= static_cast<int64_t>(newStart) + InlineBitCount) newStart = page / 8 * 8;
  if (InlineBitCount == 0) return;  // a map without bits has no window to move
  // Taken before MoveWindow replaces EndPage; it marks where the stored bits ended and the implied
  // free pages began.
  int32_t oldEnd = EndPage;
  MoveWindow(newStart, SavePages());
  TJetByteBuffer& row = ReadRowPage();
  if (empty) {
    // An empty map's window starts at the page itself and is filled with free pages, leaving bit 0
    // for the final ChangeBit to clear.
    row.FillOnes(DataOffset, RowEnd);
    for (int32_t bit = 0; bit < InlineBitCount; ++bit) bits_.Set(bit, true);
    FirstBit = 0;
    LastBit = InlineBitCount - 1;
  } else {
    // The pages between the old and the new end were counted as free.
    for (int32_t p = std::max(oldEnd, StartPage); p < EndPage; ++p) {
      int32_t bit = p - StartPage;
      int32_t at = DataOffset + bit / 8;
      row.PutByteAt(at, static_cast<uint8_t>(row.GetByteAt(at) | (1u << (bit % 8))));
      bits_.Set(bit, true);
      if (FirstBit < 0 || bit < FirstBit) FirstBit = bit;
      if (bit > LastBit) LastBit = bit;
    }
  }
  WriteRowPage();
  // ChangeBit throws if the bit is not set, so the fill above has to include this page and be
  // written first, as ChangeBit reads the row again.
  ChangeBit(page, false, false);
}

}  // namespace ostrix
