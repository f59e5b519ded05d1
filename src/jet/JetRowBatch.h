// The rows of a run of index entries read ahead in page order.
//
// A walk of an index in key order over a table larger than the page cache
// finds the row of nearly every entry on a page the cache no longer holds:
// one read of a page per row. A batch takes the row addresses of the walk's
// next entries, reads their rows in page order (each page once, the pages
// close together in one read: TJetPageRun) and keeps their bytes, which the
// walk then takes one by one in its own order. What the walk sees stays as
// it was: a row is taken only when it is the batch's next one and the
// journal has not changed since the batch was read (no page written, no
// commit); else the batch is dropped and the walk reads the row itself.
//
// A batch told which columns its reader wants (KeepColumns) keeps of each
// row only those columns' bytes, as the row's own reading would locate them:
// many more rows fit the memory a batch may hold, so that a walk whose rows
// lie in no page order reads the table's pages fewer times, and the reader
// reads the columns where the batch keeps them, without copying the row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"

namespace ostrix {

class TJetByteBuffer;
class TJetRowState;
class TJetTable;

class TJetRowBatch {
public:
  TJetRowBatch();
  ~TJetRowBatch();
  TJetRowBatch(const TJetRowBatch&) = delete;
  TJetRowBatch& operator=(const TJetRowBatch&) = delete;

  // What a batch leaves to the walk because the walk reads it as cheaply
  // itself: nothing; every row when the cache holds all of their pages (the
  // walk reads each row there once, where the batch would read it there and
  // the walk again from the batch); or those rows, and every row when the
  // rows lie in page order and the cache would keep their pages (a walk that
  // reads a row together with the pages of the rows after it reads the same
  // runs of pages the batch would, and the cache keeps them alike).
  enum class TLeave { Nothing, Cached, CachedOrInRuns };
  // Reads the rows of Rows (row addresses in the walk's order) of the table.
  // A row that cannot be read (deleted, damaged) is left for the walk to
  // read itself, which then meets what it meets today; so are all of them
  // where Leave says so. Rows are read through a page run that keeps its
  // pages in the page cache when those the cache does not hold yet are at
  // most KeepPages.
  void Fill(TJetTable& table, std::vector<TJetRowId> rows, int64_t keepPages, TLeave leave);
  // The most pages between two pages of the batch that one read of the file
  // reads with them: copying a page costs about what another read does.
  static constexpr int32_t RunGap = 1;
  // The bytes of row RowId placed in State (SetRowData), when it is the
  // batch's next row and the journal has not changed since Fill. Else null:
  // for a row the batch could not read, or, when the batch no longer holds
  // what the walk reads, after dropping the batch (Count is 0 then).
  TJetByteBuffer* Take(TJetRowState& state, TJetRowId rowId);
  // The same in a batch that keeps columns: Kept gets the record of row
  // RowId's columns (KeptColumn reads it), valid until the next Take or
  // Fill; null where Take would give null. Always returns null.
  TJetByteBuffer* Take(TJetRowState& state, TJetRowId rowId, const uint8_t*& kept);
  // Keeps of each row the columns of Layouts only, from the next Fill on;
  // none: whole rows.
  void KeepColumns(std::vector<TJetColumnLayout> layouts);
  bool KeepsColumns() const { return !kept_.empty(); }
  const std::vector<TJetColumnLayout>& KeptColumns() const { return kept_; }
  // Appends to Record a kept column's record (what KeptColumn reads) of the
  // column located in the bytes of a row from Row on; false, with nothing
  // appended, for bytes longer than a record holds.
  static bool AppendKeptColumn(std::vector<uint8_t>& record, const TJetColumnData& column, const uint8_t* row);
  // Column Index (its place in KeepColumns' list) of a row's record: where
  // LocateColumnData found it, its Start counted from Bytes.
  static TJetColumnData KeptColumn(const uint8_t* record, size_t index, const uint8_t*& bytes);
  // Whether rows are left to take.
  bool Empty() const { return next_ >= rows_.size(); }
  // Whether the last Fill left every row to the walk (TLeave).
  bool LeftToWalk() const { return leftToWalk_; }
  // Bytes the last Fill holds (the rows and what places them), and the rows
  // it read.
  int64_t Bytes() const {
    return static_cast<int64_t>(bytes_.size() + rows_.size() * (sizeof(TJetRowId) + sizeof(TSlot)));
  }
  size_t Count() const { return rows_.size(); }
  // The pages the last Fill read rows of, and those of them the page cache
  // did not hold then.
  size_t Pages() const { return pages_; }
  size_t NewPages() const { return newPages_; }
  void Clear();

private:
  // Where a row's bytes lie in bytes_; Length -1 for a row not read.
  struct TSlot {
    uint32_t Start = 0;
    int32_t Length = -1;
  };
  // Order_ lists the rows (their places in rows_) in the order of their
  // pages; true when that is their own order.
  bool SortByPage();
  // Appends the kept columns of the row Data (placed in State_) to Bytes_;
  // false, with nothing appended, for a row they cannot be read from.
  bool AppendKept(TJetByteBuffer& data);
  // The batch's next row when it is RowId and the journal stands still;
  // else null (the batch dropped for a row it does not hold next).
  const TSlot* Next(TJetRowId rowId);

  std::vector<TJetRowId> rows_;
  std::vector<TSlot> slots_;
  std::vector<uint32_t> order_;
  std::vector<uint32_t> counts_;  // rows per page, while sorting
  std::vector<uint8_t> bytes_;
  std::vector<TJetColumnLayout> kept_;
  size_t next_ = 0;
  size_t pages_ = 0;
  size_t newPages_ = 0;
  bool leftToWalk_ = false;
  TJetChangeStamp stamp_;  // the journal when the batch was read
  TJetTable* table_ = nullptr;
  std::unique_ptr<TJetRowState> state_;
  std::unique_ptr<TJetPageRun> run_;
};

}  // namespace ostrix
