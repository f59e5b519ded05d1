// Cached updates of TMemData: changed rows keep their change in the item and
// their previous values in a rollback item, and are entered in the cache
// list until they are applied, committed, cancelled or reverted.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "base/MemDataItems.h"
#include "platform/ScopeExit.h"

// Keeps a singly linked list of changed rows and walks it to send the changes out, accept them or
// undo them. CacheUpdate and CacheDelete enter a row; ApplyUpdates offers pending rows to the
// handler through two record buffers and stores its answer in the item. CommitUpdates then drops
// rows answered with urApplied, while CancelUpdates and RevertRecord bring the old values back.
// Handlers may change the list during the apply walk, so linking, unlinking or changing a listed
// status must be followed by CacheListChanged, whose version counter the walk checks.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

// ---------------------------------------------------------------------------
// Cache list

TCacheItem* TMemData::AddCacheItem(TItemHeader* item) {
  // The list owns its entries from here until FreeCacheItem.
  TCacheItem* entry = std::make_unique<TCacheItem>().release();
  // The item must not be listed yet: CacheUpdate and CacheDelete add it while its status is still
  // isUnmodified. A second entry would survive RemoveCacheItem, which stops at the first match.
  entry->Item = item;
  if (LastCacheItem)
    LastCacheItem->Next = entry;
  else
    FirstCacheItem = entry;
  LastCacheItem = entry;
  CacheListChanged();
  return entry;
}

void TMemData::CacheListChanged() {
  // The counter lives in the outermost Parent, so data objects under the same root share one
  // version.
  TMemData* owner = this;
  while (owner->Parent) owner = static_cast<TMemData*>(owner->Parent);
  ++owner->cacheVersion_;
}

uint64_t TMemData::CacheListVersion() const {
  const TMemData* owner = this;
  while (owner->Parent) owner = static_cast<const TMemData*>(owner->Parent);
  return owner->cacheVersion_;
}

void TMemData::RemoveCacheItem(TItemHeader* item) {
  // Entries have no back link, so prev trails one step behind; it becomes the new tail when the
  // last entry goes, or null when the list is then empty.
  TCacheItem* prev = nullptr;
  for (TCacheItem* entry = FirstCacheItem; entry; prev = entry, entry = entry->Next) {
    if (entry->Item != item) continue;
    if (prev)
      prev->Next = entry->Next;
    else
      FirstCacheItem = entry->Next;
    if (LastCacheItem == entry) LastCacheItem = prev;
    CacheListChanged();
    FreeCacheItem(entry);
    return;
  }
}

// The entry must already be unlinked, as nothing here repairs the list. The item and its own
// Rollback stay as they are.
void TMemData::FreeCacheItem(TCacheItem* entry) {
  const std::unique_ptr<TCacheItem> owned(entry);  // back from the list, freed on return
  if (entry->SavedRollback) {
    ReleaseRollbackItem(entry->SavedRollback);
    entry->SavedRollback = nullptr;
  }
}

void TMemData::FreeCacheList() {
  TCacheItem* entry = FirstCacheItem;
  // The list is emptied before its entries are freed, so it does not lead to a freed entry in the
  // meantime.
  FirstCacheItem = LastCacheItem = nullptr;
  CacheListChanged();
  while (entry) {
    TCacheItem* next = entry->Next;
    FreeCacheItem(entry);
    entry = next;
  }
}

void TMemData::ReleaseRollbackItem(TItemHeader* rollback) {
  ReleaseRecordValues(ItemRecord(rollback), true);
  BlockManager->FreeItem(rollback);
}

namespace {

// The blob of a blob field in a record, or nullptr.
TBlob* BlobIn(TFieldDesc* field, uint8_t* recBuf) {
  void* handle;
  std::memcpy(&handle, recBuf + field->DataOffset, sizeof(handle));
  return dynamic_cast<TBlob*>(TData::GetObjectFromHandle(handle));
}

// Overwrites the handle without touching a reference count; callers add and release references
// themselves.
void StoreHandle(TFieldDesc* field, uint8_t* recBuf, TBlob* blob) {
  void* handle = blob ? blob->GetHandle() : nullptr;
  std::memcpy(recBuf + field->DataOffset, &handle, sizeof(handle));
}

bool IsDataBlobField(const TFieldDesc* field) {
  return field && field->IsBlob && !field->HasParent && !IsCalculatedKind(field->FieldDescKind);
}

}  // namespace

void TMemData::CommitRecordBlobs(uint8_t* recBuf) {
  if (!HasBlobFieldsFlag || !recBuf) return;
  for (const auto& field : *Fields)
    if (IsDataBlobField(field.get()))
      if (TBlob* blob = BlobIn(field.get(), recBuf)) blob->Commit();
}

// A new item holding a copy of source's record with its own references.
static TItemHeader* CopyItem(TMemData& data, TItemHeader* source) {
  TItemHeader* copy = data.BlockManager->AllocItem();
  data.InitItem(copy);
  data.BlockManager->CopyRecord(source, copy);
  // CopyRecord leaves both records with the same object handles. Without references of its own,
  // the copy would lose its objects when the other record is released.
  if (data.HasComplexFieldsFlag) data.AddRefComplexFields(data.ItemRecord(copy), false);
  return copy;
}

// The buffers are borrowed and must hold at least RecordSize bytes each. A null pointer makes
// ApplyCacheList provide its own.
void TMemData::SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) {
  NewCacheRecBuf = newBuf;
  OldCacheRecBuf = oldBuf;
}

// ---------------------------------------------------------------------------
// Editing with a cache

void TMemData::CacheUpdate() {
  // Has to run before new field values are written to the row, because the record as it stands now
  // is copied into the rollback.
  TItemHeader* item = CurrentItem;
  if (item->Status == isUnmodified) AddCacheItem(item);
  // A pending insert stays isAppended without a rollback, as there is no earlier state to return
  // to. Once the insert is applied, a further edit turns the row into isUpdated.
  if (item->Status != isAppended || item->UpdateResult == urApplied) {
    item->Status = isUpdated;
    // A later edit keeps the first copy, so a value changed from 1 to 2 and then to 3 still rolls
    // back to 1.
    if (!item->Rollback) item->Rollback = CopyItem(*this, item);
    if (HasBlobFieldsFlag) {
      // A blob changed in place: the rollback record gets a blob of its own
      // holding the old contents; the row keeps the new ones.
      uint8_t* rollback = ItemRecord(item->Rollback);
      for (const auto& field : *Fields) {
        if (!IsDataBlobField(field.get())) continue;
        TBlob* shared = BlobIn(field.get(), ItemRecord(item));
        // Equal handles mean that both records still share the blob. After one split they differ,
        // and later edits skip the field.
        if (!shared || shared != BlobIn(field.get(), rollback) || !shared->HasRollback()) continue;
        TBlob* old = shared->CreateBlob();
        old->IsUnicode = shared->IsUnicode;
        old->SetData(shared->Rollback);
        shared->Commit();
        StoreHandle(field.get(), rollback, old);
        shared->Release();  // the rollback record's reference
      }
    }
  }
  item->UpdateResult = urNone;
  CacheListChanged();
}

void TMemData::CacheDelete() {
  TItemHeader* item = CurrentItem;
  switch (item->Status) {
    case isDeleted:
      // Returning here keeps a second delete from lowering RecordCount twice.
      return;
    case isUnmodified:
      AddCacheItem(item);
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      break;
    case isUpdated:
    case isAppended:
      if (item->Status == isUpdated || item->UpdateResult == urApplied) {
        // The row takes its old values back now, which is why RevertItem has no values to restore
        // for a deleted row.
        if (item->Rollback) RestoreFromRollback(item);
        item->Status = isDeleted;
        item->UpdateResult = urNone;
        item->Order = 0;
      } else {
        // A pending insert disappears as if never made.
        RemoveCacheItem(item);
        DeleteItem(item);
      }
      break;
  }
  CacheListChanged();
  if (CurrentItem) CurrentItem->FilterResult = fsNotChecked;
  --RecordCount;
  ReorderItems(CurrentItem, roDelete);
}

// ---------------------------------------------------------------------------
// Apply, commit, cancel, revert, restore

namespace {

// The kind of update a cached item's status stands for, in a set of kinds.
TUpdateRecKinds KindFlagOf(TItemStatus status) {
  switch (status) {
    case isUpdated:
      return ukfUpdate;
    case isAppended:
      return ukfInsert;
    case isDeleted:
      return ukfDelete;
    default:
      return 0;
  }
}

}  // namespace

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!CachedUpdates) return;
  TItemHeader* const saved = CurrentItem;
  uint8_t* const ownerNew = NewCacheRecBuf;
  uint8_t* const ownerOld = OldCacheRecBuf;
  bool resort = false;
  {
    InCacheProcessing = true;
    // Runs on an exception too. A handler may have deleted the saved row, so it becomes current
    // again just if it is still in use.
    const ScopeExit restore([&] {
      NewCacheRecBuf = ownerNew;
      OldCacheRecBuf = ownerOld;
      InCacheProcessing = false;
      if (!saved || IsItemInUse(saved)) CurrentItem = saved;
    });
    resort = ApplyCacheList(kinds);
    DoApplyUpdatesDone();
  }
  // Waits until the scope above has put CurrentItem back and ended cache processing.
  if (resort) ReorderItems(nullptr, roFull);
  DoAfterApplyUpdates();
}

// One walk over the cache list. The handler may change the list (revert a
// row, edit another), so what the walk needs to know about the rest of the
// list (the last entry of each status, whether an entry is still listed) is
// read again only after the list or a listed status has changed.
bool TMemData::ApplyCacheList(TUpdateRecKinds kinds) {
  // Buffers for the handler when the owner has given none.
  const size_t size = static_cast<size_t>(RecordSize);
  std::vector<uint8_t> ownNew, ownOld;
  uint8_t* newBuf = NewCacheRecBuf;
  uint8_t* oldBuf = OldCacheRecBuf;
  if (!newBuf) {
    ownNew.resize(size ? size : 1);
    newBuf = NewCacheRecBuf = ownNew.data();
  }
  if (!oldBuf) {
    ownOld.resize(size ? size : 1);
    oldBuf = OldCacheRecBuf = ownOld.data();
  }

  // The last entry of each status, as of list version `known`.
  const TCacheItem* lastOfStatus[isDeleted + 1] = {};
  // Differs from the present version, so the first isLast call has to read the list.
  uint64_t known = CacheListVersion() - 1;
  const auto readList = [&] {
    std::fill(std::begin(lastOfStatus), std::end(lastOfStatus), nullptr);
    for (const TCacheItem* e = FirstCacheItem; e; e = e->Next)
      if (e->Item->Status <= isDeleted) lastOfStatus[e->Item->Status] = e;
    known = CacheListVersion();
  };
  const auto isLast = [&](const TCacheItem* entry) {
    if (known != CacheListVersion()) readList();
    return lastOfStatus[entry->Item->Status] == entry;
  };
  // Compares addresses without looking into the given entry, which may already be freed.
  const auto inList = [this](const TCacheItem* entry) {
    for (const TCacheItem* e = FirstCacheItem; e; e = e->Next)
      if (e == entry) return true;
    return false;
  };

  // Writes the handler's record back into the item; an applied update also
  // becomes the item's new rollback copy. Moves the item when the sort order
  // changed and tells whether it did.
  const auto writeBack = [&](TCacheItem* entry, TItemHeader* item, bool updated) {
    uint8_t* record = ItemRecord(item);
    // Compared first, because the copy below overwrites the old sort values. Going from 5 to 9 in
    // an ascending column gives a positive cmp and moves the row towards the end.
    const int cmp = SortColumns->Count() > 0 ? CompareRecords(newBuf, record) : 0;
    std::memcpy(record, newBuf, size);
    if (updated && item->Rollback) {
      // The first replaced rollback is kept and later ones are not, so after several applies
      // RestoreUpdates still returns to the oldest.
      if (!entry->SavedRollback) entry->SavedRollback = CopyItem(*this, item->Rollback);
      ReleaseRecordValues(ItemRecord(item->Rollback), true);
      BlockManager->CopyRecord(item, item->Rollback);
      if (HasComplexFieldsFlag) AddRefComplexFields(ItemRecord(item->Rollback), false);
    }
    if (cmp == 0) return false;
    MoveSortedItem(cmp);
    return true;
  };

  bool resort = false;
  TCacheItem* runStart = nullptr;
  TCacheItem* entry = FirstCacheItem;
  while (entry) {
    TItemHeader* item = entry->Item;
    if (item->UpdateResult == urApplied) {
      entry = entry->Next;
      continue;
    }
    if (item->Status == isUnmodified) AssertionFailed(OSTRIX_UNIT, __LINE__, "Unmodified item in the cache list");
    // Noted before the handler runs, since the handler may cause this entry to be freed.
    TCacheItem* next = entry->Next;
    CurrentItem = item;
    TUpdateRecAction action = urFail;
    uint8_t* record = ItemRecord(item);
    const uint64_t before = CacheListVersion();
    if (kinds & KindFlagOf(item->Status)) {
      std::memcpy(newBuf, record, size);
      // An update with a rollback shows its previous values as the old record; for inserts and
      // deletes both buffers hold the same record.
      std::memcpy(oldBuf, item->Status == isUpdated && item->Rollback ? ItemRecord(item->Rollback) : record, size);
      switch (item->Status) {
        case isUpdated:
          DoApplyRecord(ukUpdate, action, isLast(entry));
          if (action != urSkip && writeBack(entry, item, true)) resort = true;
          break;
        case isAppended:
          DoApplyRecord(ukInsert, action, isLast(entry));
          if (writeBack(entry, item, false)) resort = true;
          break;
        default:
          DoApplyRecord(ukDelete, action, isLast(entry));
          break;
      }
    }

    // The handler may have closed the data, so this is tested before the entry is used again.
    if (!Active) break;
    if (CacheListVersion() != before && !inList(entry)) {
      // The handler took the entry out of the cache (RevertRecord).
      if (!FirstCacheItem) break;
      entry = inList(next) ? next : nullptr;
      continue;
    }
    // A final answer also covers the suspended run before it: with A and B urSuspended and C
    // urApplied, all three end as urApplied.
    if (action != urSuspended)
      for (TCacheItem* e = runStart; e && e != entry; e = e->Next) e->Item->UpdateResult = action;
    item->UpdateResult = action;
    switch (action) {
      case urSuspended:
        if (!runStart) runStart = entry;
        entry = entry->Next;
        break;
      // Without a suspended run, entry stays where it is and the same row is offered to the
      // handler again.
      case urRetry:
        if (runStart) {
          entry = runStart;  // the whole suspended run again
          runStart = nullptr;
        }
        break;
      default:
        runStart = nullptr;
        entry = entry->Next;
        break;
    }
  }
  return resort;
}

void TMemData::CommitUpdates() {
  // Comes before InCacheProcessing is set, because ApplyUpdates clears that flag when it ends.
  if (GetUpdatesPending()) ApplyUpdates(ukfAll);
  InCacheProcessing = true;
  const ScopeExit done([this] { InCacheProcessing = false; });
  {
    TCacheItem* prev = nullptr;
    TCacheItem* entry = FirstCacheItem;
    while (entry) {
      TCacheItem* next = entry->Next;
      TItemHeader* item = entry->Item;
      // Rows that were not accepted keep their entry and rollback, so they can still be applied or
      // cancelled.
      if (item->UpdateResult != urApplied) {
        prev = entry;
        entry = next;
        continue;
      }
      if (item->Rollback) {
        ReleaseRollbackItem(item->Rollback);
        item->Rollback = nullptr;
      }
      // RecordCount is left alone, as CacheDelete has already taken the row out of it.
      if (item->Status == isDeleted) {
        DeleteItem(item);
      } else {
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
      }
      if (prev)
        prev->Next = next;
      else
        FirstCacheItem = next;
      if (LastCacheItem == entry) LastCacheItem = prev;
      CacheListChanged();
      FreeCacheItem(entry);
      entry = next;
    }
  }
}

void TMemData::RestoreFromRollback(TItemHeader* item) {
  TItemHeader* rollback = item->Rollback;
  if (!rollback) return;
  if (HasBlobFieldsFlag) {
    // The row keeps its blob objects, which take the old contents back.
    uint8_t* old = ItemRecord(rollback);
    for (const auto& field : *Fields) {
      if (!IsDataBlobField(field.get())) continue;
      TBlob* current = BlobIn(field.get(), ItemRecord(item));
      TBlob* saved = BlobIn(field.get(), old);
      if (!current || !saved || current == saved) continue;
      // This reference belongs to the rollback record. ReleaseRecordValues below drops the item's
      // own one and CopyRecord hands this one over, so the blob's count ends as it began.
      current->AddRef();
      current->SetData(saved->GetData());
      StoreHandle(field.get(), old, current);
      saved->Release();
    }
  }
  // Both records must still hold their values here; a positive result means the restored row
  // belongs further down the list.
  const int cmp = SortColumns->Count() > 0 ? CompareRecords(ItemRecord(rollback), ItemRecord(item)) : 0;
  ReleaseRecordValues(ItemRecord(item), true);
  BlockManager->CopyRecord(rollback, item);  // the references pass to the item
  BlockManager->FreeItem(rollback);
  item->Rollback = nullptr;
  if (cmp != 0) {
    // MoveSortedItem acts on CurrentItem, so the row is made current just for the move.
    TItemHeader* current = CurrentItem;
    CurrentItem = item;
    MoveSortedItem(cmp);
    CurrentItem = current;
  }
}

// Callers unlink the row's entry first and free it afterwards, so DoAfterRevertRecord sees a list
// without it.
void TMemData::RevertItem(TItemHeader* item) {
  switch (item->Status) {
    case isUnmodified:
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isUpdated:
      RestoreFromRollback(item);
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isAppended:
      DeleteItem(item);
      --RecordCount;
      break;
    case isDeleted:
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      // Makes up for the decrement in CacheDelete.
      ++RecordCount;
      break;
  }
  CacheListChanged();
  DoAfterRevertRecord();
}

void TMemData::CancelUpdates() {
  if (!FirstCacheItem) return;
  DoBeforeCancelUpdates();
  // The head is read anew each round, as the revert hook may have changed the list. Unlinking one
  // entry at a time keeps the list usable in between.
  while (FirstCacheItem) {
    TCacheItem* entry = FirstCacheItem;
    FirstCacheItem = entry->Next;
    if (!FirstCacheItem) LastCacheItem = nullptr;
    CacheListChanged();
    RevertItem(entry->Item);
    FreeCacheItem(entry);
  }
  ReorderItems(nullptr, roFull);
}

void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  TCacheItem* prev = nullptr;
  TCacheItem* entry = FirstCacheItem;
  while (entry && entry->Item != CurrentItem) {
    prev = entry;
    entry = entry->Next;
  }
  if (!entry) return;
  if (prev)
    prev->Next = entry->Next;
  else
    FirstCacheItem = entry->Next;
  if (LastCacheItem == entry) LastCacheItem = prev;
  CacheListChanged();
  RevertItem(entry->Item);
  FreeCacheItem(entry);
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next) {
    if (entry->SavedRollback) {
      TItemHeader* rollback = entry->Item->Rollback;
      if (rollback) {
        // The present rollback values are released, then the saved ones move in with their
        // references, so the saved item is freed without releasing them.
        ReleaseRecordValues(ItemRecord(rollback), true);
        BlockManager->CopyRecord(entry->SavedRollback, rollback);
        BlockManager->FreeItem(entry->SavedRollback);
      } else {
        // A row deleted after its update was applied has lost its rollback in CacheDelete, so the
        // saved copy is given up with its values.
        ReleaseRollbackItem(entry->SavedRollback);
      }
      entry->SavedRollback = nullptr;
    }
    // The row counts as pending again with its status unchanged, so the next ApplyUpdates offers
    // it once more.
    entry->Item->UpdateResult = urNone;
  }
}

// ---------------------------------------------------------------------------
// Reading the cache state

void TMemData::GetOldRecord(uint8_t* recBuf) {
  if (GetEOF() || GetBOF() || !CurrentItem) return;
  if (IsOmitted(CurrentItem)) GetNextRecord(recBuf);
  // GetNextRecord may have run past the last row, so CurrentItem is tested again.
  if (!CurrentItem) return;
  BlockManager->GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, recBuf);
}

TItemStatus TMemData::GetUpdateStatus() { return CurrentItem ? CurrentItem->Status : isUnmodified; }

TUpdateRecAction TMemData::GetUpdateResult() { return CurrentItem ? CurrentItem->UpdateResult : urNone; }

bool TMemData::GetUpdatesPending() {
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next)
    if (entry->Item->UpdateResult != urApplied) return true;
  return false;
}

// Inserts do not count: a list holding one unapplied insert gives false here but true from
// GetUpdatesPending.
bool TMemData::HasPendingUpdatesOrDeletes() {
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next) {
    const TItemHeader* item = entry->Item;
    if ((item->Status == isUpdated || item->Status == isDeleted) && item->UpdateResult != urApplied) return true;
  }
  return false;
}

}  // namespace ostrix
