// The index cursor: searches by key over one logical index of a table.
#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetIndexPageCache.h"

namespace ostrix {

namespace {

bool IsBoundValue(const TJetValue& v) { return v.DataType == jvtMinValue || v.DataType == jvtMaxValue; }

}  // namespace

TJetIndexCursor::TJetIndexCursor(TJetTable* table, TJetIndex* index)
    : TJetCursor(table, JetFirstRowId, JetLastRowId), Index(index) {
  TJetIndexData& data = *Index->IndexData;
  data.EnsureRootLoaded();
  RefreshBounds();
  Current = FirstBound;
}

TJetIndexCursor::~TJetIndexCursor() = default;

void TJetIndexCursor::RefreshBounds() {
  TJetIndexData& data = *Index->IndexData;
  FirstBound = data.FindPosition(JetFirstEntry);
  LastBound = data.FindPosition(JetLastEntry);
  treeVersion_ = data.TreeVersion;
}

// The pages a place refers to may have been split, emptied or released, or
// read again after a rollback: the place is looked up again by its entry
// (an entry that went leaves the place just before the entry after it).
void TJetIndexCursor::Revalidate() {
  TJetIndexData& data = *Index->IndexData;
  if (treeVersion_ == data.TreeVersion) return;
  const bool atFirst = AtFirstBound();
  const bool atLast = AtLastBound();
  const TJetEntry entry = Current.Entry;
  const bool between = Current.Between;
  RefreshBounds();
  if (atFirst) {
    Current = FirstBound;
  } else if (atLast) {
    Current = LastBound;
  } else {
    TJetEntryPosition found = data.FindPosition(entry);
    if (between) found.Between = true;
    Current = found;
  }
}

uint8_t TJetIndexCursor::GetDefaultMatchMode() const {
  return Index->IndexData->IsUnique() ? jmmIgnoreCase : jmmExact;
}

std::unique_ptr<TJetRow> TJetIndexCursor::GetCurrentRowValues(const TJetColumnSet* names) {
  return Table->GetRowValues(*RowState, CurrentRowId(), names);
}

std::unique_ptr<TJetRow> TJetIndexCursor::GetRowValuesAt(TJetRowId rowId, const TJetColumnSet* names) {
  return Table->GetRowValues(*RowState, rowId, names);
}

void TJetIndexCursor::BeforeFirst() {
  SearchKey.reset();
  StartEntry.reset();
  TJetCursor::BeforeFirst();
  Current = FirstBound;
}

bool TJetIndexCursor::CurrentRowMatches(const TJetColumnSet* pattern, int32_t matchMode) {
  if (pattern == nullptr || pattern->GetCount() == 0) return true;
  std::unique_ptr<TJetRow> row = GetCurrentRowValues(pattern);
  auto& p = const_cast<TJetColumnSet&>(*pattern);
  for (int32_t i = 0; i < p.GetCount(); ++i) {
    const TJetValue& value = *p.GetValue(i);
    if (IsBoundValue(value)) continue;
    const std::string& name = p.GetName(i);
    TJetValue* rowValue = row->FindValue(name);
    TJetValue empty;
    if (!Table->MatchValue(matchMode, name, value, rowValue ? *rowValue : empty)) return false;
  }
  return true;
}

bool TJetIndexCursor::PatternCoversIndex(const TJetColumnSet* pattern) const {
  if (pattern == nullptr || pattern->GetCount() != Index->GetColumnCount()) return false;
  for (int32_t i = 0; i < pattern->GetCount(); ++i)
    if (Index->IndexOfColumn(pattern->GetName(i)) < 0) return false;
  auto& p = const_cast<TJetColumnSet&>(*pattern);
  for (int32_t i = 0; i < Index->GetColumnCount(); ++i)
    if (p.IndexOf(Index->GetColumn(i)->Name) < 0) return false;
  return true;
}

void TJetIndexCursor::SetCurrent(const TJetEntryPosition& position) {
  if (TJetIndexData::ComparePositions(position, LastBound) >= 0)
    Current = LastBound;
  else if (TJetIndexData::ComparePositions(position, FirstBound) <= 0)
    Current = FirstBound;
  else
    Current = position;
}

bool TJetIndexCursor::AtFirstBound() const { return TJetIndexData::ComparePositions(Current, FirstBound) <= 0; }

bool TJetIndexCursor::AtLastBound() const { return TJetIndexData::ComparePositions(Current, LastBound) >= 0; }

bool TJetIndexCursor::StepEntry() {
  TJetIndexData& data = *Index->IndexData;
  Revalidate();
  TJetEntryPosition next;
  if (!Backward) {
    if (AtLastBound() || !data.NextPosition(Current, next) ||
        TJetIndexData::ComparePositions(next, LastBound) >= 0) {
      Current = LastBound;
      return false;
    }
  } else {
    if (AtFirstBound() || !data.PrevPosition(Current, next) ||
        TJetIndexData::ComparePositions(next, FirstBound) <= 0) {
      Current = FirstBound;
      return false;
    }
  }
  Current = next;
  RowState->Reset();
  PrevPos = CurPos;
  CurPos = Current.Entry.RowId;
  return true;
}

bool TJetIndexCursor::TestEntry(const TJetColumnSet* pattern) {
  if (!SearchKey) return CurrentRowMatches(pattern, GetMatchMode());
  const TJetEntry& entry = Current.Entry;
  if (KeyCheckNulls) {
    const uint8_t nullByte = FirstColumnAscending ? 0x00 : 0xFF;
    if (!entry.Key.empty() && entry.Key[0] == nullByte) return false;
  }
  int c = entry.CompareKeys(*SearchKey);
  const bool asc = FirstColumnAscending;
  switch (SearchOperator) {
    case jsoEqual: return c == 0;
    case jsoGreater: return asc ? c > 0 : c < 0;
    case jsoLess: return asc ? c < 0 : c > 0;
    case jsoGreaterOrEqual: return asc ? c >= 0 : c <= 0;
    case jsoLessOrEqual: return asc ? c <= 0 : c >= 0;
    case jsoNotEqual: return c != 0;
    default: throw EJetError("Unsupported search operation");
  }
}

bool TJetIndexCursor::SearchFromCurrent(const TJetColumnSet* pattern) {
  for (;;) {
    if (!Current.Entry.RowId.IsValid()) return false;
    if (TestEntry(pattern)) return true;
    // Equal keys are adjacent: the first entry at the key decides.
    if (SearchKey && SearchOperator == jsoEqual) return false;
    if (!StepEntry()) return false;
  }
}

bool TJetIndexCursor::FindFirstRowByPattern(const TJetColumnSet* pattern) {
  BeforeFirst();
  RefreshBounds();
  Current = FirstBound;
  Backward = false;
  KeyCheckNulls = false;
  SearchOperator = 0;
  const bool covers = PatternCoversIndex(pattern);
  TJetColumnSet empty;
  auto& p = pattern != nullptr ? const_cast<TJetColumnSet&>(*pattern) : empty;
  if (covers) {
    FirstColumnAscending = Index->IsColumnAscending(0);
    TJetValue* first = p.FindValue(Index->GetColumn(0)->Name);
    SearchOperator = first->SearchOperator;
    for (int32_t i = 1; i < Index->GetColumnCount(); ++i) {
      TJetValue* v = p.FindValue(Index->GetColumn(i)->Name);
      if (v->SearchOperator != SearchOperator || Index->IsColumnAscending(i) != FirstColumnAscending) {
        SearchOperator = 0;
        break;
      }
    }
    KeyCheckNulls = SearchOperator >= jsoGreater && SearchOperator <= jsoNotEqual && !IsBoundValue(*first);
    // A comparison with Null is never true.
    if (SearchOperator >= jsoEqual && SearchOperator <= jsoNotEqual)
      for (int32_t i = 0; i < p.GetCount(); ++i)
        if (!IsBoundValue(*p.GetValue(i)) && p.GetValue(i)->IsNull()) {
          Current = LastBound;
          return false;
        }
  } else {
    FirstColumnAscending = Index->GetColumnCount() == 0 || Index->IsColumnAscending(0);
  }
  TJetIndexData& data = *Index->IndexData;
  bool startAtKey = false;
  bool startAfterEqual = false;
  switch (SearchOperator) {
    case jsoEqual: startAtKey = true; break;
    case jsoGreater:
    case jsoGreaterOrEqual:
      startAtKey = true;
      Backward = !FirstColumnAscending;
      startAfterEqual = SearchOperator == jsoGreaterOrEqual && Backward;
      break;
    case jsoLess:
    case jsoLessOrEqual:
      startAtKey = true;
      Backward = FirstColumnAscending;
      startAfterEqual = SearchOperator == jsoLessOrEqual && Backward;
      break;
    case jsoNotEqual: break;
    default: SearchOperator = 0; break;
  }
  if (SearchOperator != 0) {
    data.CheckKeysBuilt();
    TBytes key = data.CreateEntryKey(&p);
    if (key.empty()) throw EJetError("Invalid entry given");
    SearchKey = std::make_unique<TJetEntry>(key, JetFirstRowId);
  }
  if (startAtKey) {
    StartEntry = std::make_unique<TJetEntry>(SearchKey->Key, startAfterEqual ? JetLastRowId : JetFirstRowId);
    SetCurrent(data.FindPosition(*StartEntry));
  } else {
    StartEntry = std::make_unique<TJetEntry>(JetFirstEntry);
    Current = Backward ? LastBound : FirstBound;
  }
  if (!StepEntry()) return false;
  return SearchFromCurrent(pattern);
}

bool TJetIndexCursor::FindNextRow(const TJetColumnSet* pattern) {
  if (!StepEntry()) return false;
  return SearchFromCurrent(pattern);
}

}  // namespace ostrix
