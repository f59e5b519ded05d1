// The table-scan cursor.
#include "jet/JetCursor.h"

#include "jet/JetDataPage.h"
#include "jet/JetUsageMap.h"

namespace ostrix {

TJetCursor::TJetCursor(TJetTable* table, TJetRowId first, TJetRowId last)
    : Table(table),
      RowState(table->CreateRowState()),
      FirstPos(first),
      LastPos(last),
      CurPos(first),
      PrevPos(first),
      CurPage(first.Page),
      PrevPage(first.Page) {}

TJetCursor::~TJetCursor() = default;

std::unique_ptr<TJetCursor> TJetCursor::CreateScan(TJetTable* table) {
  return std::make_unique<TJetCursor>(table, JetFirstRowId, JetLastRowId);
}

void TJetCursor::ReadInRuns(bool keepInCache) {
  run_ = std::make_unique<TJetPageRun>(keepInCache);
  RowState->HeaderPage.Run = run_.get();
}

int32_t TJetCursor::NextDataPage() {
  PrevPage = CurPage;
  if (CurPage != -2) CurPage = Table->OwnedPages->NextPage(CurPage, true);
  // A run reaches as far as the owned pages that follow within its length.
  if (run_ && CurPage >= 0 && !run_->Holds(CurPage)) {
    run_->Last = CurPage;
    for (int32_t next = CurPage; (next = Table->OwnedPages->NextPage(next, true)) >= 0 &&
                                 next - CurPage < TJetPageRun::RunPages;)
      run_->Last = next;
  }
  return CurPage;
}

// Each row after From is located once: the state is left on the row
// returned.
TJetRowId TJetCursor::FindNextPosition(TJetRowState& rowState, TJetRowId from) {
  TJetRowId p = from;
  for (;;) {
    p = TJetRowId::Make(p.Page, p.Row + 1);
    LocateRow(rowState, p);
    if (!rowState.IsValid()) {
      int32_t page = NextDataPage();
      if (page < 0) return LastPos;
      LocateRow(rowState, TJetRowId::Make(page, -1));
      if (!rowState.IsPageValid()) return LastPos;
      CheckDataPage(rowState, page);
      p = TJetRowId::Make(page, -1);
      continue;
    }
    if (rowState.IsDeleted()) continue;
    return p;
  }
}

void TJetCursor::CheckDataPage(TJetRowState& rowState, int32_t page) const {
  TJetByteBuffer& buffer = *rowState.CurrentPage;
  const uint8_t type = buffer.GetByteAt(0);
  const int32_t owner = buffer.GetIntAt(rowState.Format.DataPageTdefOffset, true);
  if (type != JetDataPageType || owner != Table->DefinitionPage)
    throw EJetError("Page %d of the owned-pages map of table \"%s\" is not a data page of that table "
                    "(page type %d, owner %d)",
                    {page, Table->Name, type, owner});
}

bool TJetCursor::MoveToNextRow() {
  if (CurPos.Equals(LastPos)) return false;
  RowState->Reset();
  PrevPos = CurPos;
  CurPos = FindNextPosition(*RowState, CurPos);
  LocateRow(*RowState, CurPos);
  return !CurPos.Equals(LastPos);
}

std::unique_ptr<TJetValue> TJetCursor::GetCurrentColumnValue(const TJetColumn* column) {
  return Table->GetColumnValue(*RowState, CurPos, column);
}

std::unique_ptr<TJetRow> TJetCursor::GetCurrentRowValues(const TJetColumnSet* names) {
  return Table->GetRowValues(*RowState, CurPos, names);
}

bool TJetCursor::CurrentRowMatches(const TJetColumnSet* pattern, int32_t matchMode) {
  if (pattern == nullptr || pattern->GetCount() == 0) return true;
  std::unique_ptr<TJetRow> row = GetCurrentRowValues(pattern);
  auto& p = const_cast<TJetColumnSet&>(*pattern);
  for (int32_t i = 0; i < p.GetCount(); ++i) {
    const std::string& name = p.GetName(i);
    TJetValue* rowValue = row->FindValue(name);
    TJetValue empty;
    if (!Table->MatchValue(matchMode, name, *p.GetValue(i), rowValue ? *rowValue : empty)) return false;
  }
  return true;
}

bool TJetCursor::FindNextRowByValue(const TJetColumn* column, const TJetValue& value, int32_t matchMode,
                                    void* searchState) {
  while (MoveToNextRow()) {
    std::unique_ptr<TJetValue> rowValue = GetCurrentColumnValue(column);
    if (Table->MatchValue(matchMode, column->Name, value, *rowValue)) return true;
    if (!KeepSearching(matchMode, searchState)) return false;
  }
  return false;
}

bool TJetCursor::FindNextRowByPattern(const TJetColumnSet* pattern, int32_t matchMode, void* searchState) {
  while (MoveToNextRow()) {
    if (CurrentRowMatches(pattern, matchMode)) return true;
    if (!KeepSearching(matchMode, searchState)) return false;
  }
  return false;
}

void TJetCursor::RestorePlace(const TPlace& place) {
  CurPos = place.CurPos;
  PrevPos = place.PrevPos;
  CurPage = place.CurPage;
  PrevPage = place.PrevPage;
  RowState->Reset();
}

bool TJetCursor::FindFirstRowByValue(const TJetColumn* column, const TJetValue& value) {
  TPlace saved = SavePlace();
  BeforeFirst();
  if (FindNextRowByValue(column, value, MatchMode, PrepareValueSearch(column, value))) return true;
  RestorePlace(saved);
  return false;
}

bool TJetCursor::FindFirstRowByPattern(const TJetColumnSet* pattern) {
  TPlace saved = SavePlace();
  BeforeFirst();
  if (FindNextRowByPattern(pattern, MatchMode, PreparePatternSearch(pattern))) return true;
  RestorePlace(saved);
  return false;
}

bool TJetCursor::FindNextRow(const TJetColumnSet* pattern) {
  TPlace saved = SavePlace();
  if (FindNextRowByPattern(pattern, MatchMode, PreparePatternSearch(pattern))) return true;
  RestorePlace(saved);
  return false;
}

void TJetCursor::BeforeFirst() {
  CurPos = PrevPos = FirstPos;
  CurPage = PrevPage = FirstPos.Page;
  RowState->Reset();
}

}  // namespace ostrix
