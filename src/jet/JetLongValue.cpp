#include "jet/JetLongValue.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace ostrix {

namespace {

uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TBytes TJetLongValues::ReadLongValue(const uint8_t* definition, int32_t length, TJetPageHolder* pages) {
  TBytes result;
  ReadLongValue(definition, length, pages, [&](const uint8_t* bytes, size_t count, int32_t stated) {
    // Room for the whole value at once (a long value copied as it grows
    // costs as much again), up to what the file could hold: a damaged
    // definition may state any length.
    if (result.empty())
      result.reserve(static_cast<size_t>(std::min<int64_t>(stated, std::max<int64_t>(Channel.FileSize(), 1 << 20))));
    result.insert(result.end(), bytes, bytes + count);
  });
  return result;
}

void TJetLongValues::ReadLongValue(const uint8_t* definition, int32_t length, TJetPageHolder* pages,
                                   const TJetLongValueSink& sink) {
  const TJetFormat& format = Channel.Format();
  const int32_t defSize = format.LongValueDefSize;
  // Access stores a zero-length value without a definition.
  if (length == 0) return;
  if (length < defSize)
    throw EJetDamage("Expected %d bytes in long value definition, but found %d", {defSize, length});
  uint32_t word = ReadWord(definition);
  int32_t valueLength = static_cast<int32_t>(word & JetLongValueLengthMask);
  uint32_t form = word & 0xC0000000u;
  if (form == JetLongValueInline) {
    int32_t n = std::min(valueLength, length - defSize);
    if (n > 0) sink(definition + defSize, static_cast<size_t>(n), valueLength);
    return;
  }
  if (form == 0xC0000000u) throw EJetDamage("Unrecognized long value type %d", {static_cast<int32_t>(form >> 24)});
  if (length != defSize)
    throw EJetDamage("Expected %d bytes in long value definition, but found %d", {defSize, length});
  int32_t row = definition[4];
  int32_t page = static_cast<int32_t>(definition[5] | definition[6] << 8 | definition[7] << 16);
  TJetPageHolder& holder = pages ? *pages : readHolder_;
  auto readRow = [&](int32_t p, int32_t r, int32_t& start, int32_t& end) -> TJetByteBuffer& {
    if (p == 0) throw EJetDamage("Long value chain ends before its %d bytes", {valueLength});
    if (pages == nullptr) readHolder_.Invalidate();
    TJetByteBuffer& buffer = holder.SetPage(Channel, p);
    if (buffer.GetByteAt(0) != JetDataPageType)
      throw EJetDamage("Long value pointer names page %d, which is not a data page", {p});
    GetRowBounds(format, buffer, p, r, start, end);
    return buffer;
  };
  int32_t start = 0;
  int32_t end = 0;
  if (form == JetLongValueSinglePage) {
    TJetByteBuffer& buffer = readRow(page, row, start, end);
    int32_t n = std::min(valueLength, end - start);
    if (n > 0) sink(buffer.ReadData() + start, static_cast<size_t>(n), valueLength);
    return;
  }
  // Chain: each row holds the pointer to the next row, then a segment.
  // The pages of a value larger than a quarter of the page cache are read
  // past it (a page it holds is still taken from it): kept there, they would
  // push out each other and every other page, and the cache would spend its
  // time making room.
  const bool keepInCache = holder.KeepInCache;
  if (valueLength > Channel.PageCache().Budget() / 4) holder.KeepInCache = false;
  struct TRestore {
    TJetPageHolder& Holder;
    bool Keep;
    ~TRestore() { Holder.KeepInCache = Keep; }
  } restore{holder, keepInCache};
  std::set<std::pair<int32_t, int32_t>> visited;
  int32_t remaining = valueLength;
  while (remaining > 0) {
    if (!visited.emplace(page, row).second)
      throw EJetDamage("Long value chain comes back to row {%d:%d}", {page, row});
    TJetByteBuffer& buffer = readRow(page, row, start, end);
    if (end - start < 4) throw EJetDamage("Invalid long value row {%d:%d}", {page, row});
    int32_t nextRow = buffer.GetByteAt(start);
    int32_t nextPage = buffer.GetInt3At(start + 1, true);
    int32_t segment = std::min(end - start - 4, remaining);
    if (segment > 0) sink(buffer.ReadData() + start + 4, static_cast<size_t>(segment), valueLength);
    remaining -= segment;
    row = nextRow;
    page = nextPage;
  }
}

TJetByteBuffer& TJetLongValues::NewLongValuePage(TJetPageHolder& holder) {
  const TJetFormat& format = Channel.Format();
  TJetByteBuffer& buffer = holder.NewPage(Channel);
  WriteDataPageHeader(format, buffer, 0, true);
  Channel.WritePage(buffer, holder.PageNumber);
  buffer.Rewind();
  if (LongValueOwnedPages) LongValueOwnedPages->AddPage(holder.PageNumber);
  return buffer;
}

TJetByteBuffer& TJetLongValues::FindLongValuePage(TJetPageHolder& holder, int32_t size, int32_t exclude) {
  const TJetFormat& format = Channel.Format();
  size = std::min(size, format.MaxLongValueRowSize);
  TJetByteBuffer* buffer = nullptr;
  if (holder.PageNumber < 0 || holder.PageNumber == exclude) {
    holder.Invalidate();
    if (LongValueOwnedPages && LongValueFreePages) {
      // The first owned page that is also free, found by walking the free
      // pages: the pages a long value adds are owned but never free, so a
      // walk of the owned ones would grow with every page of the value
      // being written, and a chain would take time in the square of its
      // length.
      for (int32_t p = LongValueFreePages->NextPage(-1, true); p >= 0; p = LongValueFreePages->NextPage(p, true)) {
        if (p == exclude || !LongValueOwnedPages->ContainsPage(p)) continue;
        TJetByteBuffer& candidate = holder.SetPage(Channel, p);
        if (candidate.GetByteAt(0) != JetDataPageType) continue;
        buffer = &candidate;
        break;
      }
    }
    if (buffer == nullptr) return NewLongValuePage(holder);
  } else {
    buffer = &holder.SetPage(Channel, holder.PageNumber, true);
  }
  if (PageHasRoom(format, size, *buffer)) return *buffer;
  if (LongValueFreePages) LongValueFreePages->RemovePage(holder.PageNumber, true);
  return NewLongValuePage(holder);
}

void TJetBytesSource::Read(uint8_t* dest, size_t count) {
  if (count > bytes_.size() - at_) throw EJetError("Long value source read past its end");
  if (count > 0) std::memcpy(dest, bytes_.data() + at_, count);
  at_ += count;
}

TBytes TJetLongValues::WriteLongValue(const TBytes& bytes, int32_t room, int32_t maxSize) {
  TJetBytesSource source(bytes);
  return WriteLongValue(source, room, maxSize);
}

TBytes TJetLongValues::WriteLongValue(TJetLongValueSource& source, int32_t room, int32_t maxSize) {
  const TJetFormat& format = Channel.Format();
  const int64_t size = source.Size();
  if (size > maxSize) throw EJetError("Value too big for column, max %d, got %d", {maxSize, size});
  const auto n = static_cast<int32_t>(size);
  TJetByteBuffer def(format.LongValueDefSize, true);
  // A value that fits one row is taken whole; a chain takes it a segment at
  // a time.
  TBytes bytes;
  if (n <= format.MaxLongValueRowSize) {
    bytes.resize(static_cast<size_t>(n));
    source.Read(bytes.data(), bytes.size());
  }
  if (room >= n + format.LongValueDefSize && n <= format.MaxInlineLongValueSize) {
    def.PutInt(static_cast<int32_t>(JetLongValueInline | static_cast<uint32_t>(n)), true);
    def.PutInt(0, true);
    def.PutInt(0, true);
    def.PutBytes(bytes);
  } else if (n <= format.MaxLongValueRowSize) {
    TJetByteBuffer& page = FindLongValuePage(FirstPageHolder, n);
    int32_t pageNumber = FirstPageHolder.PageNumber;
    int32_t row = AddRowToPage(format, page, n, 0);
    page.PutBytes(bytes);
    Channel.WritePage(page, pageNumber);
    FirstPageHolder.Hold(pageNumber);
    def.PutInt(static_cast<int32_t>(JetLongValueSinglePage | static_cast<uint32_t>(n)), true);
    def.PutByte(static_cast<uint8_t>(row));
    def.PutInt3(pageNumber, true);
    def.PutInt(0, true);
  } else {
    // The current segment's page and the next one's are held by two
    // different holders, so that neither overwrites the other.
    TJetPageHolder spare;
    TJetPageHolder* current = &FirstPageHolder;
    TJetPageHolder* next = &NextPageHolder;
    FindLongValuePage(*current, n);
    int32_t firstPage = current->PageNumber;
    int32_t firstRow = GetPageRowCount(format, &current->GetPage(Channel));
    int32_t remaining = n;
    const int32_t maxSegment = format.MaxLongValueRowSize - 4;
    while (remaining > 0) {
      int32_t segment = std::min(maxSegment, remaining);
      int32_t nextRow = 0;
      int32_t nextPage = 0;
      if (segment < remaining) {
        next->Invalidate();
        TJetByteBuffer& nb = FindLongValuePage(*next, remaining - segment + 4, current->PageNumber);
        nextPage = next->PageNumber;
        nextRow = GetPageRowCount(format, &nb);
      }
      TJetByteBuffer& page = current->GetPage(Channel);
      AddRowToPage(format, page, segment + 4, 0);
      page.PutByte(static_cast<uint8_t>(nextRow));
      page.PutInt3(nextPage, true);
      bytes.resize(static_cast<size_t>(segment));
      source.Read(bytes.data(), bytes.size());
      page.PutBytes(bytes.data(), segment);
      Channel.WritePage(page, current->PageNumber);
      current->Hold(current->PageNumber);
      remaining -= segment;
      if (remaining > 0) {
        // The next page becomes the current one; the holder it leaves is
        // free for the following search.
        TJetPageHolder* done = current;
        current = next;
        next = done == &FirstPageHolder ? &spare : done;
      }
    }
    // Another holder may have written a page that one of these still holds.
    FirstPageHolder.Invalidate();
    NextPageHolder.Invalidate();
    def.PutInt(static_cast<int32_t>(n), true);
    def.PutByte(static_cast<uint8_t>(firstRow));
    def.PutInt3(firstPage, true);
    def.PutInt(0, true);
  }
  def.Flip();
  return TBytes(def.ReadData(), def.ReadData() + std::clamp(def.Limit, 0, def.Size()));
}

}  // namespace ostrix
