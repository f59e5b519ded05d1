// The table-scan cursor: walks the live rows of one table in storage order,
// page by page over the table's owned pages and slot by slot within a page,
// and searches forward for rows that match a value or a pattern.
#pragma once

#include <cstdint>
#include <memory>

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

  virtual bool CurrentRowMatches(const TJetColumnSet* pattern, int32_t matchMode);
  virtual uint8_t GetDefaultMatchMode() const { return jmmExact; }
  // Search-state hooks: a scan keeps no state and always searches on.
  virtual void* PrepareValueSearch(const TJetColumn* /*column*/, const TJetValue& /*value*/) { return nullptr; }
  virtual void* PreparePatternSearch(const TJetColumnSet* /*pattern*/) { return nullptr; }
  virtual bool KeepSearching(int32_t /*matchMode*/, void* /*searchState*/) { return true; }
  virtual bool FindNextRowByValue(const TJetColumn* column, const TJetValue& value, int32_t matchMode,
                                  void* searchState);
  virtual bool FindNextRowByPattern(const TJetColumnSet* pattern, int32_t matchMode, void* searchState);
  virtual TJetRowId FindNextPosition(TJetRowState& rowState, TJetRowId from);
  virtual bool CheckColumnNames(const TJetColumnSet* /*names*/) { return false; }
  virtual std::unique_ptr<TJetRow> GetCurrentRowValues(const TJetColumnSet* names);
  virtual bool FindFirstRowByValue(const TJetColumn* column, const TJetValue& value);
  virtual bool FindFirstRowByPattern(const TJetColumnSet* pattern);
  virtual bool FindNextRow(const TJetColumnSet* pattern);
  virtual void BeforeFirst();

  uint8_t GetMatchMode() const { return MatchMode != 0 ? MatchMode : GetDefaultMatchMode(); }
  bool MoveToNextRow();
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

private:
  struct TPlace {
    TJetRowId CurPos, PrevPos;
    int32_t CurPage, PrevPage;
  };
  TPlace SavePlace() const { return TPlace{CurPos, PrevPos, CurPage, PrevPage}; }
  void RestorePlace(const TPlace& place);
};

inline TJetRowId JetFirstRowId() { return TJetRowId{-1, -1, ritAlwaysFirst}; }
inline TJetRowId JetLastRowId() { return TJetRowId{-2, -1, ritAlwaysLast}; }

}  // namespace ostrix
