// The walks of the cursor of an Access table: the rows one search visits,
// in the order it visits them (JetVirtualDataWalks.cpp).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetIndex.h"
#include "jet/JetPageCache.h"
#include "jet/JetTable.h"
#include "provider/JetVirtualData.h"

namespace ostrix {

namespace jetsearch {
class TJetRowValues;
}

// ---------------------------------------------------------------------------
// Walks

// The storage objects a cursor's walks walk with, built when first wanted
// and reset by each walk as it begins, and what the cursor learnt of its
// table.
struct TJetWalkTools {
  explicit TJetWalkTools(TJetVirtualData& source) : Source(source) {}
  // The index row state reads through indexRun_: the tools stay where they
  // were made.
  TJetWalkTools(const TJetWalkTools&) = delete;
  TJetWalkTools& operator=(const TJetWalkTools&) = delete;

  TJetVirtualData& Source;

  // Whether the table has more pages than the page cache keeps images, and
  // the page images the cache keeps.
  bool TableExceedsCache() {
    if (exceedsCache_ < 0) {
      TJetTable& table = *Source.Table;
      TJetPageChannel& channel = table.Channel();
      const int64_t pages = table.OwnedPages ? table.OwnedPages->PageCount() : 0;
      const int64_t images = channel.PageCache().Budget() / 2 / (channel.PageSize() + TJetPageCache::EntryOverhead);
      exceedsCache_ = pages > images ? 1 : 0;
      cacheImages_ = images;
      tablePages_ = pages;
    }
    return exceedsCache_ == 1;
  }
  int64_t CacheImages() {
    TableExceedsCache();
    return cacheImages_;
  }
  // The pages the table owns.
  int64_t TablePages() {
    TableExceedsCache();
    return tablePages_;
  }
  // The scan of the table's pages.
  TJetCursor& Scan() {
    if (!scan_) {
      scan_ = TJetCursor::CreateScan(Source.Table);
      // A scan's first pass reads its pages in runs and does not keep them
      // in the page cache, whatever the table's size: the next statement's
      // scan reads them from the file about as fast as it would find them
      // there, while keeping them would fill the cache's memory in one go,
      // and the first write to fresh memory costs more than reading the
      // page (the first scan of a table that fits the cache took several
      // times as long as the next one). The cache keeps the pages that
      // searches read.
      scan_->ReadInRuns(false);
    } else if (!scanRestarted_) {
      // A scan started over (the inner side of a join, once for each outer
      // row) reads the same pages every time: from its second pass on, a
      // table the cache can hold keeps them there.
      scanRestarted_ = true;
      scan_->ReadInRuns(!TableExceedsCache());
    }
    return *scan_;
  }
  // The row state index walks place on their rows. It reads a page the
  // page cache does not hold through IndexRun, together with the pages up to
  // the run's Last, which every walk that uses the state sets at each step
  // (TIndexWalk::PlanRun; 0 for the row's page alone); the pages read stay
  // in the cache.
  TJetRowState& IndexRowState() {
    if (!indexRowState_) {
      indexRowState_ = Source.Table->CreateRowState();
      indexRowState_->HeaderPage.Run = &indexRun_;
    }
    return *indexRowState_;
  }
  TJetPageRun& IndexRun() { return indexRun_; }
  // Whether the cursor read the row of an entry of one of its index walks:
  // its next walks are made as walks that read the rows of their entries
  // (TIndexWalk).
  bool IndexRowsRead() const { return indexRowsRead_; }
  void SetIndexRowsRead() { indexRowsRead_ = true; }

private:
  std::unique_ptr<TJetCursor> scan_;
  bool scanRestarted_ = false;
  bool indexRowsRead_ = false;
  TJetPageRun indexRun_{true};
  std::unique_ptr<TJetRowState> indexRowState_;
  int8_t exceedsCache_ = -1;  // -1: not known yet
  int64_t cacheImages_ = 0;
  int64_t tablePages_ = 0;
};

// The rows one search visits, in the order it visits them.
class TJetVirtualWalk {
public:
  virtual ~TJetVirtualWalk() = default;

  // Moves to the next row; false past the last. State and RowId tell where
  // the row lies; State stays null for a row only counted (Place).
  virtual bool Step(TJetRowState*& state, TJetRowId& rowId) = 0;
  // Locates the row only counted that Step reached last; false when it is
  // gone.
  virtual bool Place(TJetRowState*& /*state*/, TJetRowId& /*rowId*/) { return true; }
  // The bytes of the row Step reached, placed in State (SetRowData), when
  // the walk read them ahead; else null, and the cursor reads them. A walk
  // that read ahead only the columns it was told to keep gives null and
  // sets Kept to their record (TJetRowBatch::KeptColumn), valid until the
  // next Step. Asked once per row.
  virtual TJetByteBuffer* RowReadAhead(TJetRowState& /*state*/, TJetRowId /*rowId*/, const uint8_t*& kept) {
    kept = nullptr;
    return nullptr;
  }
  // The index entry of the row Step reached, on a walk of an index in key
  // order; null for any other walk. It stays readable until the next Step.
  virtual const TJetEntryView* Entry() const { return nullptr; }
  // The leaf page of that entry.
  virtual int32_t EntryPage() const { return 0; }
  // The entries of that entry's leaf page as Step found them, and the
  // entry's position among them (the list stays the same, TJetEntries::Pin,
  // while the walk stays on the leaf and the tree unchanged); null for any
  // other walk.
  virtual const TJetEntries* EntryLeaf(int32_t& /*position*/) const { return nullptr; }
  // Whether that entry has the key of the entry of the row Step reached
  // before it; an index walk tells it where it was made to
  // (IndexWalkOptions::TellsRepeats), else answers false.
  virtual bool KeyRepeats() const { return false; }
  // From the next Step on, a walk of an index in key order takes one entry
  // a key (every key's rows hold one value), and gives the kept column, when
  // that is the index's one column, from Values (jetsearch::LearnKeyValues)
  // while no page changed since they were read.
  virtual void TakeOneEntryAKey(std::shared_ptr<const jetsearch::TJetRowValues> /*values*/) {}
  // The same answers from Values for every entry, each still taken.
  virtual void AnswerColumnFrom(std::shared_ptr<const jetsearch::TJetRowValues> /*values*/) {}
};

namespace jetsearch {

// Every live row of the table in page order (TScanWalk).
std::unique_ptr<TJetVirtualWalk> CreateScanWalk(TJetWalkTools& tools, bool counts, bool readsNoColumn);
// What an index walk walks (TIndexWalk): the entries of Data's keys in
// Ranges (in key order, apart), from the last when Reversed, one entry a key
// when DistinctKeys. ReadsAhead: the walk may read rows ahead in batches
// (not where the keys decide the terms the cursor tests, and only a few
// keys' rows are read); Kept: the columns a batch keeps of each row (none:
// whole rows); ReadsEveryRow: the cursor may read the row of every entry the
// walk stops at (the walk asks for them ahead once it has read a few);
// TellsRepeats: the walk tells whether each entry repeats the key of the one
// before (KeyRepeats), as it always does where DistinctKeys.
struct IndexWalkOptions {
  TJetIndexData* Data = nullptr;
  std::vector<TJetKeyRange> Ranges;
  bool Reversed = false;
  bool DistinctKeys = false;
  bool TellsRepeats = false;
  bool ReadsAhead = false;
  std::span<const TJetColumnLayout> Kept;
  bool ReadsEveryRow = false;
};
// The walk the options tell. Spent: the walk of the search before, if any,
// which is started over rather than made anew where it can be
// (TIndexWalk::Restart), and let go otherwise before the new walk is made.
// Options given as an rvalue are taken over; others are copied, their
// ranges into the memory of the ranges of the walk started over.
std::unique_ptr<TJetVirtualWalk> CreateIndexWalk(TJetWalkTools& tools, IndexWalkOptions&& options,
                                                 std::unique_ptr<TJetVirtualWalk> spent);
std::unique_ptr<TJetVirtualWalk> CreateIndexWalk(TJetWalkTools& tools, const IndexWalkOptions& options,
                                                 std::unique_ptr<TJetVirtualWalk> spent);
// Whether the rows of every key of a one-column index (its entries in
// Ranges) hold byte for byte the same stored value of the column (a null
// the same as a null): OneValue, else Several. Keys of one entry each tell
// it from the entries alone; otherwise a scan of the table's pages reads
// the column of every row and gives each value an id (equal bytes, equal
// ids), which the walk of the entries then compares within each key: rows
// are read in page order, not one at random for each entry. Unknown for an
// index of several columns, a value that is no bytes (Yes/No), or an entry
// whose row the scan did not find (a damaged file) or a read failed.
// Rows: for OneValue found by a scan, the values it read, which a walk of
// the index may answer the column from (TJetVirtualWalk::TakeOneEntryAKey).
// RowsKept: whether they fit what the database's budget of kept memory
// leaves free (TJetKeptMemory) and count against it while they are held;
// only then is what the look found kept beyond the walk that looked
// (TJetVirtualData::KeepKeyValues).
struct TKeyValuesFound {
  TJetVirtualData::TKeyValues Values = TJetVirtualData::TKeyValues::Unknown;
  std::shared_ptr<const TJetRowValues> Rows;
  bool RowsKept = false;
};
TKeyValuesFound LearnKeyValues(TJetWalkTools& tools, TJetIndexData& data, std::vector<TJetKeyRange> ranges);
// Whether an ORDER BY walk of the index must visit its rows sorted as SQLite
// sorts them (NeedsSortedRows), and that walk (TSortedWalk).
bool NeedsSortedRows(TJetIndexData& data);
std::unique_ptr<TJetVirtualWalk> CreateSortedWalk(TJetWalkTools& tools, VirtualModuleHost& host,
                                                  TJetVirtualData& source, TJetIndexData& data,
                                                  std::vector<TJetKeyRange> ranges, bool reversed);

}  // namespace jetsearch

}  // namespace ostrix
