// The table-scan cursor: walks the live rows of one table in storage order,
// page by page over the table's owned pages and slot by slot within a page,
// and searches forward for rows that match a value or a pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/JetIndex.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetTable.h"

namespace ostrix {

class TJetCursor {
public:
  TJetCursor(TJetTable* table, TJetRowId first, TJetRowId last);
  virtual ~TJetCursor();
  TJetCursor(const TJetCursor&) = delete;
  TJetCursor& operator=(const TJetCursor&) = delete;

  // A scan over the whole table.
  static std::unique_ptr<TJetCursor> CreateScan(TJetTable* table);
  // From now on the scan reads the table's pages in runs (TJetPageRun), kept
  // in the page cache or not.
  void ReadInRuns(bool keepInCache);

  virtual bool CurrentRowMatches(const TJetColumnSet* pattern, int32_t matchMode);
  virtual uint8_t GetDefaultMatchMode() const { return jmmExact; }
  // Search-state hooks: a scan keeps no state and always searches on.
  virtual void* PrepareValueSearch(const TJetColumn* /*column*/, const TJetValue& /*value*/) { return nullptr; }
  virtual void* PreparePatternSearch(const TJetColumnSet* /*pattern*/) { return nullptr; }
  virtual bool KeepSearching(int32_t /*matchMode*/, void* /*searchState*/) { return true; }
  virtual bool FindNextRowByValue(const TJetColumn* column, const TJetValue& value, int32_t matchMode,
                                  void* searchState);
  virtual bool FindNextRowByPattern(const TJetColumnSet* pattern, int32_t matchMode, void* searchState);
  virtual bool CheckColumnNames(const TJetColumnSet* /*names*/) { return false; }
  virtual std::unique_ptr<TJetRow> GetCurrentRowValues(const TJetColumnSet* names);
  virtual bool FindFirstRowByValue(const TJetColumn* column, const TJetValue& value);
  virtual bool FindFirstRowByPattern(const TJetColumnSet* pattern);
  virtual bool FindNextRow(const TJetColumnSet* pattern);
  virtual void BeforeFirst();

  uint8_t GetMatchMode() const { return MatchMode != 0 ? MatchMode : GetDefaultMatchMode(); }
  // Moves to the next live row and locates it in RowState; false past the
  // last.
  bool MoveToNextRow();
  // Moves to the next live row (CurPos) as MoveToNextRow does, leaving
  // RowState on the row's page, not on the row: a caller that wants the
  // row's bytes locates it (GetRowData), a caller that only counts rows
  // does not.
  bool StepToNextRow();
  std::unique_ptr<TJetValue> GetCurrentColumnValue(const TJetColumn* column);

  TJetTable* Table;
  std::unique_ptr<TJetRowState> RowState;
  TJetRowId FirstPos;
  TJetRowId LastPos;
  TJetRowId CurPos;
  TJetRowId PrevPos;
  int32_t CurPage;
  int32_t PrevPage;
  uint8_t MatchMode = 0;

protected:
  int32_t NextDataPage();
  // A page of the owned-pages map that the scan enters (held by RowState)
  // must be a data page naming this table's definition page as its owner;
  // anything else is a damaged map (EJetError naming the page and the table).
  void CheckDataPage(TJetRowState& rowState, int32_t page) const;

private:
  // Reads the live rows of page CurPage after row From into pageRows_.
  void ListPageRows(int32_t from);

  std::unique_ptr<TJetPageRun> run_;
  // The live rows of page CurPage (not deleted), the next one to return,
  // and the journal when they were listed: a write since lists the page's
  // rows again.
  std::vector<int32_t> pageRows_;
  size_t pageRowAt_ = 0;
  TJetChangeStamp pageRowsStamp_;
  struct TPlace {
    TJetRowId CurPos, PrevPos;
    int32_t CurPage, PrevPage;
  };
  TPlace SavePlace() const { return TPlace{CurPos, PrevPos, CurPage, PrevPage}; }
  void RestorePlace(const TPlace& place);
};

// Finds rows through one logical index: places itself in the index's B-tree
// at the key of a search pattern and walks the leaf entries forwards or
// backwards, testing each entry's key (or, when no key test applies, the
// row) against the pattern (JetCursorIndex.cpp).
//
// Pattern entries are found by the names of the index columns. A pattern
// that gives every index column and nothing else, with one operator for all
// of them, is searched by key; any other pattern is tested row by row in
// index order, where a column the pattern does not name is not constrained.
// Comparisons other than equality never take a row whose first index column
// is null, as in a table scan.
class TJetIndexCursor : public TJetCursor {
public:
  TJetIndexCursor(TJetTable* table, TJetIndex* index);
  ~TJetIndexCursor() override;

  bool CurrentRowMatches(const TJetColumnSet* pattern, int32_t matchMode) override;
  uint8_t GetDefaultMatchMode() const override;
  std::unique_ptr<TJetRow> GetCurrentRowValues(const TJetColumnSet* names) override;
  bool FindFirstRowByPattern(const TJetColumnSet* pattern) override;
  bool FindNextRow(const TJetColumnSet* pattern) override;
  void BeforeFirst() override;

  std::unique_ptr<TJetRow> GetRowValuesAt(TJetRowId rowId, const TJetColumnSet* names);
  // The row of the current entry.
  TJetRowId CurrentRowId() const { return Current.Entry.RowId; }

  TJetIndex* Index;
  std::unique_ptr<TJetEntry> SearchKey;
  std::unique_ptr<TJetEntry> StartEntry;
  uint8_t SearchOperator = 0;
  bool Backward = false;
  bool FirstColumnAscending = true;
  TJetEntryPosition Current;
  TJetEntryPosition FirstBound;
  TJetEntryPosition LastBound;

private:
  // Moves one entry in the walk's direction; false at a bound.
  bool StepEntry();
  bool TestEntry(const TJetColumnSet* pattern);
  bool SearchFromCurrent(const TJetColumnSet* pattern);
  void SetCurrent(const TJetEntryPosition& position);
  void RefreshBounds();
  bool AtFirstBound() const;
  bool AtLastBound() const;
  // After the tree changed (rows written, a rollback), finds the current
  // place and the bounds again by their entries.
  void Revalidate();
  // Whether every pattern entry names an index column and every index column
  // is named.
  bool PatternCoversIndex(const TJetColumnSet* pattern) const;
  bool KeyCheckNulls = false;
  uint64_t treeVersion_ = 0;
};

}  // namespace ostrix
