// Rows of index entries read ahead in page order.
#include "jet/JetRowBatch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "jet/JetDataPage.h"
#include "jet/JetTable.h"
#include "platform/LargeBuffers.h"

namespace ostrix {

TJetRowBatch::TJetRowBatch() = default;
TJetRowBatch::~TJetRowBatch() = default;

void TJetRowBatch::Clear() {
  rows_.clear();
  slots_.clear();
  bytes_.clear();
  next_ = 0;
  leftToWalk_ = false;
}

bool TJetRowBatch::SortByPage() {
  const size_t count = rows_.size();
  ReserveLarge(order_, count);
  order_.resize(count);
  const auto before = [this](uint32_t a, uint32_t b) {
    const int c = rows_[a].Compare(rows_[b]);
    return c != 0 ? c < 0 : a < b;
  };
  // Rows of a walk that lie in page order already (rows stored in key
  // order) stay as they are.
  bool sorted = true;
  bool plain = true;  // every row of the normal kind, on a page >= 0
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = -1;
  for (size_t i = 0; i < count; ++i) {
    const TJetRowId& row = rows_[i];
    if (i > 0 && rows_[i - 1].Compare(row) > 0) sorted = false;
    if (row.RowIdType != ritNormal || row.Page < 0) plain = false;
    low = std::min(low, row.Page);
    high = std::max(high, row.Page);
  }
  std::iota(order_.begin(), order_.end(), 0u);
  if (sorted) return true;
  const int64_t span = static_cast<int64_t>(high) - low + 1;
  if (!plain || span > 4 * static_cast<int64_t>(count) + 1024) {
    std::sort(order_.begin(), order_.end(), before);
    return false;
  }
  // Pages of a table lie close together: the rows are counted into their
  // pages (in the walk's order within a page), then each page's rows are
  // put in row order, usually a handful.
  counts_.assign(static_cast<size_t>(span) + 1, 0);
  for (const TJetRowId& row : rows_) ++counts_[static_cast<size_t>(row.Page - low) + 1];
  for (size_t p = 1; p < counts_.size(); ++p) counts_[p] += counts_[p - 1];
  for (uint32_t i = 0; i < count; ++i) order_[counts_[static_cast<size_t>(rows_[i].Page - low)]++] = i;
  for (size_t first = 0; first < count;) {
    size_t last = first + 1;
    while (last < count && rows_[order_[last]].Page == rows_[order_[first]].Page) ++last;
    if (last - first > 1) std::sort(order_.begin() + static_cast<std::ptrdiff_t>(first),
                                    order_.begin() + static_cast<std::ptrdiff_t>(last), before);
    first = last;
  }
  return false;
}

void TJetRowBatch::Fill(TJetTable& table, std::vector<TJetRowId> rows, int64_t keepPages, TLeave leave) {
  // Room for the rows at the size of those read last, so that their bytes
  // are not moved as they grow.
  const size_t perRow = rows_.empty() ? 0 : bytes_.size() / rows_.size();
  Clear();
  if (perRow > 0) ReserveLarge(bytes_, rows.size() * (perRow + perRow / 8 + 1));
  rows_ = std::move(rows);
  const bool inPageOrder = SortByPage();
  TJetPageChannel& channel = table.Channel();
  // The pages the cache holds already take no more room there.
  pages_ = 0;
  newPages_ = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    const int32_t page = rows_[order_[i]].Page;
    if (i > 0 && page == rows_[order_[i - 1]].Page) continue;
    ++pages_;
    if (!channel.PageCache().HoldsImage(page)) ++newPages_;
  }
  const bool keepInCache = static_cast<int64_t>(newPages_) <= keepPages;
  stamp_ = channel.Journal().Stamp();
  ReserveLarge(slots_, rows_.size());
  slots_.assign(rows_.size(), TSlot{});
  leftToWalk_ = (leave != TLeave::Nothing && newPages_ == 0) ||
                (leave == TLeave::CachedOrInRuns && inPageOrder && keepInCache);
  if (leftToWalk_) return;
  if (table_ != &table || !run_ || run_->KeepInCache != keepInCache) {
    table_ = &table;
    state_ = table.CreateRowState();
    run_ = std::make_unique<TJetPageRun>(keepInCache);
    state_->HeaderPage.Run = run_.get();
  }
  // A run reaches as far as the pages of the batch that follow within its
  // length, as long as it passes over at most RunGap pages at a time: the
  // rows of a batch that lie far apart (a few rows of a large table) are
  // read page by page, not with the pages between them.
  size_t reach = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    const TJetRowId& row = rows_[order_[i]];
    if (!run_->Holds(row.Page)) {
      reach = std::max(reach, i);
      while (reach + 1 < order_.size()) {
        const int32_t next = rows_[order_[reach + 1]].Page;
        if (next - row.Page >= TJetPageRun::RunPages || next - rows_[order_[reach]].Page > RunGap + 1) break;
        ++reach;
      }
      run_->Last = rows_[order_[reach]].Page;
    }
    TJetByteBuffer* data = nullptr;
    try {
      state_->Reset();
      data = GetRowData(*state_, row);
    } catch (const std::exception&) {
      data = nullptr;
    }
    if (data == nullptr) continue;
    const size_t start = bytes_.size();
    if (!kept_.empty()) {
      if (AppendKept(*data))
        slots_[order_[i]] = TSlot{static_cast<uint32_t>(start), static_cast<int32_t>(bytes_.size() - start)};
      continue;
    }
    const int32_t length = data->Size();
    if (start + static_cast<size_t>(length) > std::numeric_limits<uint32_t>::max()) continue;
    slots_[order_[i]] = TSlot{static_cast<uint32_t>(start), length};
    // Read, not written: a row viewed within its page is not copied first.
    const uint8_t* bytes = data->ReadData();
    bytes_.insert(bytes_.end(), bytes, bytes + length);
  }
}

void TJetRowBatch::KeepColumns(std::vector<TJetColumnLayout> layouts) {
  Clear();
  kept_ = std::move(layouts);
}

// A kept column's record: its kind (KeptNull, KeptFalse, KeptTrue, or
// KeptBytes followed by the length in two bytes and the bytes).
namespace {
enum : uint8_t { KeptNull, KeptFalse, KeptTrue, KeptBytes };
}

bool TJetRowBatch::AppendKeptColumn(std::vector<uint8_t>& record, const TJetColumnData& column, const uint8_t* row) {
  if (column.Kind == TJetColumnData::cdNull) {
    record.push_back(KeptNull);
  } else if (column.Kind == TJetColumnData::cdBoolean) {
    record.push_back(column.Boolean ? KeptTrue : KeptFalse);
  } else {
    if (column.Length < 0 || column.Length > 0xFFFF) return false;
    const uint8_t* bytes = row + column.Start;
    record.push_back(KeptBytes);
    record.push_back(static_cast<uint8_t>(column.Length & 0xFF));
    record.push_back(static_cast<uint8_t>(column.Length >> 8));
    record.insert(record.end(), bytes, bytes + column.Length);
  }
  return true;
}

bool TJetRowBatch::AppendKept(TJetByteBuffer& data) {
  const size_t start = bytes_.size();
  try {
    const uint8_t* row = data.ReadData() + (data.MarkPosition >= 0 ? data.MarkPosition : 0);
    for (const TJetColumnLayout& layout : kept_)
      if (!AppendKeptColumn(bytes_, LocateColumnData(*state_, data, layout), row)) {
        bytes_.resize(start);
        return false;
      }
  } catch (const std::exception&) {
    // The reader reads the row itself and meets what it meets.
    bytes_.resize(start);
    return false;
  }
  if (bytes_.size() > std::numeric_limits<uint32_t>::max()) {
    bytes_.resize(start);
    return false;
  }
  return true;
}

TJetColumnData TJetRowBatch::KeptColumn(const uint8_t* record, size_t index, const uint8_t*& bytes) {
  for (size_t i = 0;; ++i) {
    const uint8_t kind = *record++;
    int32_t length = 0;
    if (kind == KeptBytes) {
      length = record[0] | (record[1] << 8);
      record += 2;
    }
    if (i == index) {
      bytes = record;
      switch (kind) {
        case KeptNull: return TJetColumnData{};
        case KeptFalse: return TJetColumnData{TJetColumnData::cdBoolean, false, 0, 0};
        case KeptTrue: return TJetColumnData{TJetColumnData::cdBoolean, true, 0, 0};
        default: return TJetColumnData{TJetColumnData::cdBytes, false, 0, length};
      }
    }
    record += length;
  }
}

const TJetRowBatch::TSlot* TJetRowBatch::Next(TJetRowId rowId) {
  if (Empty()) return nullptr;
  const size_t at = next_++;
  if (stamp_.Changed() || !rows_[at].Equals(rowId) || rows_[at].RowIdType != rowId.RowIdType) {
    Clear();
    return nullptr;
  }
  // The bytes lie in page order, the rows are taken in the walk's: those
  // of a row some way ahead are asked for now, so that they are at hand
  // when it is taken.
  constexpr size_t kAhead = 16;
  if (at + kAhead < slots_.size() && slots_[at + kAhead].Length > 0)
    __builtin_prefetch(bytes_.data() + slots_[at + kAhead].Start);
  return slots_[at].Length < 0 ? nullptr : &slots_[at];
}

TJetByteBuffer* TJetRowBatch::Take(TJetRowState& state, TJetRowId rowId) {
  if (!kept_.empty()) return nullptr;
  const TSlot* slot = Next(rowId);
  return slot == nullptr ? nullptr : SetRowData(state, rowId, bytes_.data() + slot->Start, slot->Length);
}

TJetByteBuffer* TJetRowBatch::Take(TJetRowState& state, TJetRowId rowId, const uint8_t*& kept) {
  kept = nullptr;
  if (kept_.empty()) return Take(state, rowId);
  if (const TSlot* slot = Next(rowId)) kept = bytes_.data() + slot->Start;
  return nullptr;
}

}  // namespace ostrix
