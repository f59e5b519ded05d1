// Rows of index entries read ahead in page order.
#include "jet/JetRowBatch.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "jet/JetDataPage.h"
#include "jet/JetTable.h"

namespace ostrix {

TJetRowBatch::TJetRowBatch() = default;
TJetRowBatch::~TJetRowBatch() = default;

void TJetRowBatch::Clear() {
  rows_.clear();
  starts_.clear();
  lengths_.clear();
  bytes_.clear();
  next_ = 0;
}

void TJetRowBatch::Fill(TJetTable& table, const std::vector<TJetRowId>& rows, bool keepInCache) {
  Clear();
  if (table_ != &table || !run_ || run_->KeepInCache != keepInCache) {
    table_ = &table;
    state_ = table.CreateRowState();
    run_ = std::make_unique<TJetPageRun>(keepInCache);
    state_->HeaderPage.Run = run_.get();
  }
  TJetPageChannel& channel = table.Channel();
  stamp_ = channel.Journal().Stamp();
  rows_ = rows;
  starts_.assign(rows_.size(), -1);
  lengths_.assign(rows_.size(), 0);
  std::vector<uint32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [this](uint32_t a, uint32_t b) { return rows_[a].Compare(rows_[b]) < 0; });
  // A run reaches as far as the pages of the batch that follow within its
  // length.
  size_t reach = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const TJetRowId& row = rows_[order[i]];
    if (!run_->Holds(row.Page)) {
      reach = std::max(reach, i);
      while (reach + 1 < order.size() && rows_[order[reach + 1]].Page - row.Page < TJetPageRun::RunPages) ++reach;
      run_->Last = rows_[order[reach]].Page;
    }
    TJetByteBuffer* data = nullptr;
    try {
      state_->Reset();
      data = GetRowData(*state_, row);
    } catch (const std::exception&) {
      data = nullptr;
    }
    if (data == nullptr) continue;
    const int32_t length = data->Size();
    starts_[order[i]] = static_cast<int64_t>(bytes_.size());
    lengths_[order[i]] = length;
    bytes_.insert(bytes_.end(), data->Data(), data->Data() + length);
  }
}

TJetByteBuffer* TJetRowBatch::Take(TJetRowState& state, TJetRowId rowId) {
  if (Empty()) return nullptr;
  const size_t at = next_++;
  if (stamp_.Changed() || !rows_[at].Equals(rowId) || rows_[at].RowIdType != rowId.RowIdType) {
    Clear();
    return nullptr;
  }
  if (starts_[at] < 0) return nullptr;
  return SetRowData(state, rowId, bytes_.data() + starts_[at], lengths_[at]);
}

}  // namespace ostrix
