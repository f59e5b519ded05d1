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

// The cursor owns the run and RowState borrows it by raw pointer, so both lines go together:
// assigning run_ frees the earlier run.
void TJetCursor::ReadInRuns(bool keepInCache) {
  run_ = std::make_unique<TJetPageRun>(keepInCache);
  RowState->HeaderPage.Run = run_.get();
}

int32_t TJetCursor::NextDataPage() {
  PrevPage = CurPage;
  // At -2 the map is not asked again; a negative page tells StepToNextRow that the scan is over.
  if (CurPage != -2) CurPage = Table->OwnedPages->NextPage(CurPage, true);
  // A run reaches as far as the owned pages that follow within its length,
  // and reads those alone.
  if (run_ && CurPage >= 0 && !run_->Holds(CurPage)) {
    run_->Last = CurPage;
    // Bit n of Wanted stands for page CurPage + n: from page 40, with 42 and 43 the next owned
    // pages in reach, Wanted becomes 1 + 4 + 8 = 13 and Last 43. The shift is done in 32 bits, so
    // RunPages may not exceed 32.
    run_->Wanted = 1;
    for (int32_t next = CurPage; (next = Table->OwnedPages->NextPage(next, true)) >= 0 &&
                                 next - CurPage < TJetPageRun::RunPages;) {
      run_->Last = next;
      run_->Wanted |= 1u << (next - CurPage);
    }
  }
  return CurPage;
}

void TJetCursor::ListPageRows(int32_t from) {
  TJetRowState& state = *RowState;
  pageRows_.clear();
  pageRowAt_ = 0;
  // Stamped before the page is read, so a write from here on counts as a change.
  pageRowsStamp_ = Table->Channel().Journal().Stamp();
  state.Reset();
  LocateRow(state, TJetRowId::Make(CurPage, -1));
  if (!state.IsPageValid()) return;
  TJetByteBuffer& page = *state.CurrentPage;
  // Row From was already returned and is left out: -1 lists the whole page, 4 starts at slot 5.
  for (int32_t row = from + 1; row < state.PageRowCount; ++row)
    if ((GetRowSlot(state.Format, page, row) & JetRowDeletedFlag) == 0) pageRows_.push_back(row);
}

// Serves rows from the current page's list and fetches a page only when the list runs out. CurPos
// at LastPos marks the end: calls return false until BeforeFirst or RestorePlace moves it.
bool TJetCursor::StepToNextRow() {
  if (CurPos.Equals(LastPos)) return false;
  PrevPos = CurPos;
  // Rows listed before a write are listed again from the current one on.
  if (CurPage >= 0 && CurPos.Page == CurPage && pageRowsStamp_.Changed())
    ListPageRows(CurPos.Row);
  // A loop, since a page whose rows are all deleted yields an empty list and the next page must be
  // tried.
  while (pageRowAt_ >= pageRows_.size()) {
    const int32_t page = NextDataPage();
    RowState->Reset();
    if (page >= 0) LocateRow(*RowState, TJetRowId::Make(page, -1));
    if (page < 0 || !RowState->IsPageValid()) {
      pageRows_.clear();
      pageRowAt_ = 0;
      CurPos = LastPos;
      return false;
    }
    CheckDataPage(*RowState, page);
    ListPageRows(-1);
  }
  CurPos = TJetRowId::Make(CurPage, pageRows_[pageRowAt_++]);
  return true;
}

void TJetCursor::CheckDataPage(TJetRowState& rowState, int32_t page) const {
  TJetByteBuffer& buffer = *rowState.CurrentPage;
  const uint8_t type = buffer.GetByteAt(0);
  const int32_t owner = buffer.GetIntAt(rowState.Format.DataPageTdefOffset, true);
  // Both tests are needed: another table's data page has the right type and differs only in its
  // owner.
  if (type != JetDataPageType || owner != Table->DefinitionPage)
    RaiseDamage(TableDamageSubject(Table->Name),
                "page %d of its owned-pages map is not one of its data pages (page type %d, owner %d)",
                {page, type, owner});
}

bool TJetCursor::MoveToNextRow() {
  if (!StepToNextRow()) return false;
  RowState->Reset();
  LocateRow(*RowState, CurPos);
  return true;
}

std::unique_ptr<TJetValue> TJetCursor::GetCurrentColumnValue(const TJetColumn* column) {
  return Table->GetColumnValue(*RowState, CurPos, column);
}

std::unique_ptr<TJetRow> TJetCursor::GetCurrentRowValues(const TJetColumnSet* names) {
  return Table->GetRowValues(*RowState, CurPos, names);
}

// Stops at the first column that fails; a column not found in the row is compared as a default
// TJetValue.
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
    // Asked only after a mismatch, so a derived cursor can end the search early; the cursor then
    // stays on the failed row until the caller restores its place.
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

// A place does not hold the row list, so it is rebuilt from the row after CurPos; otherwise the
// next step would serve rows listed for another page.
void TJetCursor::RestorePlace(const TPlace& place) {
  CurPos = place.CurPos;
  PrevPos = place.PrevPos;
  CurPage = place.CurPage;
  PrevPage = place.PrevPage;
  RowState->Reset();
  if (CurPos.Page == CurPage && CurPage >= 0)
    ListPageRows(CurPos.Row);
  else
    pageRows_.clear(), pageRowAt_ = 0;
}

bool TJetCursor::FindFirstRowByValue(const TJetColumn* column, const TJetValue& value) {
  TPlace saved = SavePlace();
  BeforeFirst();
  // The search state is prepared after BeforeFirst, so an override sees the cursor at its start.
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

// Begins after the current row: with matches in rows 3 and 7 and the cursor on 3, one call moves
// to 7, the next returns false and leaves it there.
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
  // Without this, StepToNextRow would pair the old page's slots with the first bound's page
  // number.
  pageRows_.clear();
  pageRowAt_ = 0;
}

}  // namespace ostrix
