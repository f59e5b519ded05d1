// Usage maps: the file format's sets of page numbers (the pages a table owns,
// its pages with free space, the pages of an index or of long values, and the
// database's free pages), loaded into a bit set and changed in place through
// the page channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"

namespace ostrix {

class TJetBitSet {
public:
  TJetBitSet() = default;

  int32_t Size() const { return size_; }
  void SetSize(int32_t bits);
  bool Get(int32_t bit) const;
  void Set(int32_t bit, bool value);
  // The first set bit at From or after it, or -1.
  int32_t NextSetBit(int32_t from) const;
  // The last set bit before Before, or -1.
  int32_t PrevSetBit(int32_t before) const;
  // The number of set bits.
  int32_t Count() const;
  void ClearAll();
  // A new set of the bytes that cover bits FromBit .. FromBit + Count - 1
  // (FromBit rounded down to a byte); its size is a multiple of 8.
  TJetBitSet Clone(int32_t fromBit, int32_t count) const;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
  int32_t size_ = 0;
  std::vector<uint8_t> bytes_;
  // Bytes from here on hold no set bit (a bound that Set raises): a search of
  // a large, mostly empty set ends, or starts backwards, near its last page.
  int32_t top_ = 0;
};

class TJetUsageMap {
public:
  explicit TJetUsageMap(bool isDatabaseMap = false) : IsDatabaseMap(isDatabaseMap) {}

  // Reads the map from a row of a data page.
  void Load(TJetPageChannel& channel, int32_t page, int32_t row);
  // Reads the map again from its row (after the journal changed under it).
  void Reload() {
    if (channel_ != nullptr) Load(*channel_, RowPage, RowNumber);
  }
  // Reads a row byte and a 24-bit page number at the buffer's position, then Load.
  void LoadFromPointer(TJetPageChannel& channel, TJetByteBuffer& buffer);

  bool ContainsPage(int32_t page) const;
  // Forward from -1: the lowest page; forward from a page: the lowest above
  // it; -2 when none. Backward from -2: the highest page; backward from a
  // page: the highest below it; -1 when none.
  int32_t NextPage(int32_t page, bool forward) const;
  void AddPage(int32_t page) { AddOrRemovePage(page, true, false); }
  void RemovePage(int32_t page, bool ignoreState = false) { AddOrRemovePage(page, false, ignoreState); }
  void AddOrRemovePage(int32_t page, bool add, bool ignoreState);
  // Every page of the map, ascending.
  std::vector<int32_t> Pages() const;
  // The number of pages of the map.
  int32_t PageCount() const { return bits_.Count(); }

  bool IsDatabaseMap;
  uint8_t MapType = 0;
  int32_t RowPage = 0;
  int32_t RowNumber = 0;
  int32_t RowStart = 0;
  int32_t RowEnd = 0;
  int32_t DataOffset = 0;
  int32_t InlineBitCount = 0;
  int32_t StartPage = 0;
  int32_t EndPage = 0;
  int32_t PagesPerBitmapPage = 0;
  int32_t FirstBit = -1;
  int32_t LastBit = -1;

private:
  void ProcessBitmap(TJetByteBuffer& buffer, int32_t from, int32_t to, int32_t firstBit);
  TJetByteBuffer& ReadRowPage();
  void WriteRowPage();
  // Sets or clears one page's bit in memory and in its bitmap byte.
  void ChangeBit(int32_t page, bool add, bool ignoreState);
  void AddOutsideInline(int32_t page);
  void RemoveOutsideDatabaseMap(int32_t page);
  // Empties the map, starts its window at NewStart and puts back every saved
  // page that lies inside the new window, in one write of the row's page.
  void MoveWindow(int32_t newStart, const std::vector<int32_t>& saved);
  void ConvertToReference(int32_t extraPage);
  // The present pages (before the map is emptied).
  std::vector<int32_t> SavePages() const;
  void EmptyRow(TJetByteBuffer& row);

  TJetPageChannel* channel_ = nullptr;
  TJetBitSet bits_;
  std::unique_ptr<TJetByteBuffer> rowBuffer_;
  TJetPageHolder pageHolder_;
};

}  // namespace ostrix
