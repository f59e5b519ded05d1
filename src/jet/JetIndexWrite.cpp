// Changing a physical index: removing a row's entry, committing prepared
// entries, balancing the changed pages at the end of a row operation and
// writing them at commit.
#include <algorithm>

#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetTable.h"

namespace ostrix {

std::unique_ptr<TJetEntry> TJetIndexData::RemoveRowEntry(const TJetColumnSet& values, TJetRowId rowId,
                                                          std::optional<TBytes> key) {
  auto& source = const_cast<TJetColumnSet&>(values);
  TJetColumnSet keyValues;
  int32_t nulls = 0;
  for (const TJetColumnDescriptor& d : Columns) {
    TJetValue* value = source.FindValue(d.Column->Name);
    if (value == nullptr)
      throw EJetError("Column with name \"%s\" does not exist in the values of the index key", {d.Column->Name});
    if (value->IsNull()) ++nulls;
    keyValues.AddShared(d.Column->Name, value);
  }
  if (nulls == static_cast<int32_t>(Columns.size()) && IgnoresNulls()) return nullptr;
  EnsureRootLoaded();
  PageCache->HoldPages(true);
  const auto raiseNoEntry = [&] {
    RaiseIndexDamaged(PageCache.get(), ostrix::Format("it holds no entry for row {%d:%d}", {rowId.Page, rowId.Row}));
  };
  TJetEntry entry(key ? std::move(*key) : CreateEntryKey(&keyValues), rowId);
  std::shared_ptr<TJetDataPage> page = PageCache->FindLeafPage(entry);
  int32_t found = page->FindEntry(entry);
  if (found < 0) {
    // An entry keyed by the Null a Yes/No column was given (it stores No).
    std::unique_ptr<TJetEntry> removed;
    bool allNull = false;
    if (AnyEarlierYesNoKey(keyValues, [&](std::span<const TJetValue* const> earlier) {
          TJetEntry earlierEntry(CreateEntryKey(earlier), rowId);
          std::shared_ptr<TJetDataPage> earlierPage = PageCache->FindLeafPage(earlierEntry);
          const int32_t at = earlierPage->FindEntry(earlierEntry);
          if (at < 0) {
            allNull = allNull || std::all_of(earlier.begin(), earlier.end(),
                                             [](const TJetValue* value) { return value->IsNull(); });
            return false;
          }
          ++TreeVersion;
          removed = PageCache->UpdateEntry(*earlierPage, at, nullptr, eoRemove);
          return true;
        }))
      return removed;
    // An index that ignores nulls got no entry for a row whose key columns
    // were all null.
    if (allNull && IgnoresNulls()) return nullptr;
  }
  if (found < 0) {
    // A text key written otherwise than this engine writes it (by another
    // version of Access, say) differs past its inline part: the row's entry
    // is the one of this row among those that start like it.
    bool partial = false;
    const TBytes prefix = CreateInlineKeyPrefix(&keyValues, partial);
    if (!partial) raiseNoEntry();
    TJetEntryPosition place = FindPosition(TJetEntry(prefix, JetFirstRowId));
    bool onEntry = !place.Between && place.Position < place.Page->Count();
    TJetEntryPosition next;
    for (;;) {
      if (!onEntry) {
        if (!NextPosition(place, next)) raiseNoEntry();
        place = std::move(next);
      }
      onEntry = false;
      const TBytes& key = place.Entry.Key;
      if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin()))
        raiseNoEntry();
      if (place.Entry.RowId.Equals(rowId)) break;
    }
    page = place.Page;
    found = place.Position;
  }
  ++TreeVersion;
  return PageCache->UpdateEntry(*page, found, nullptr, eoRemove);
}

bool TJetIndexData::MissesYesNoKey(const TJetColumnSet& values, TJetRowId rowId) {
  if (!AnyEarlierYesNoKey(values, [](std::span<const TJetValue* const>) { return true; })) return false;
  EnsureRootLoaded();
  PageCache->HoldPages(true);
  const TJetEntry entry(CreateEntryKey(&values), rowId);
  return PageCache->FindLeafPage(entry)->FindEntry(entry) < 0;
}

void TJetIndexData::EndChange() {
  EnsureRootLoaded();
  if (!PageCache->ModifiedPages().empty()) ++TreeVersion;
  PageCache->Balance();
  PageCache->HoldPages(false);
}

void TJetIndexData::WriteChanges() {
  if (PageCache) PageCache->Flush();
}

void TJetIndexData::ReleaseSavepoint(uint64_t id, uint64_t enclosing) {
  if (PageCache) PageCache->ReleaseSavepoint(id, enclosing);
}

void TJetIndexData::RestoreSavepoint(uint64_t id) {
  if (!PageCache) return;
  PageCache->HoldPages(false);
  if (PageCache->RestoreSavepoint(id)) ++TreeVersion;
}

void TJetIndexData::Reset() {
  ++TreeVersion;
  if (PageCache) {
    PageCache->HoldPages(false);
    PageCache->Clear();
  }
  RootLoaded = false;
}

void TJetPendingChange::PrepareUpdateRow(const TJetColumnSet& oldValues, TJetRowId rowId,
                                         const TJetColumnSet& newValues) {
  // A key that keeps its bytes keeps its entry (the row id never changes):
  // the tree, its pages and the distinct-key count stay as they are. Values
  // the change left as they were need no key to tell; keys told apart are
  // the ones the entries are removed and added under.
  const bool kept = IndexData->KeepsKey(oldValues, newValues);
  std::optional<TBytes> oldKey, newKey;
  if (!kept) {
    oldKey = IndexData->CreateEntryKey(&oldValues);
    newKey = IndexData->CreateEntryKey(&newValues);
  }
  if ((kept || *oldKey == *newKey) && !IndexData->MissesYesNoKey(oldValues, rowId)) {
    NoEntry = true;
    return;
  }
  std::unique_ptr<TJetEntry> removed = IndexData->RemoveRowEntry(oldValues, rowId, std::move(oldKey));
  PrepareAddRow(newValues, rowId, std::move(newKey));
  if (!OldEntry) OldEntry = std::move(removed);
}

void TJetPendingChange::Commit() {
  if (NoEntry) return;
  if (!Page || !NewEntry) throw EJetError("Index commit error");
  IndexData->PageCache->HoldPages(true);
  ++IndexData->TreeVersion;
  IndexData->PageCache->UpdateEntry(*Page, Position, std::move(NewEntry), eoInsert);
  if (!IsDuplicate && !OldEntry) ++IndexData->DistinctKeyCount;
  OldEntry.reset();
  Page = nullptr;
}

void TJetPendingChange::CommitAll(TJetPendingChange* last) {
  for (TJetPendingChange* c = last; c != nullptr; c = c->Previous.get()) c->Commit();
}

}  // namespace ostrix
