// Cached updates of TMemData: changed rows keep their change in the item and
// their previous values in a rollback item, and are entered in the cache
// list until they are applied, committed, cancelled or reverted.
#include <cstring>
#include <vector>

#include "base/MemDataItems.h"

#define OSTRIX_UNIT "MemData"

namespace ostrix {

// ---------------------------------------------------------------------------
// Cache list

void TMemData::AddCacheItem(TCacheItem* entry) {
  entry->Next = nullptr;
  if (LastCacheItem)
    LastCacheItem->Next = entry;
  else
    FirstCacheItem = entry;
  LastCacheItem = entry;
}

void TMemData::RemoveCacheItem(TItemHeader* item) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* entry = FirstCacheItem; entry; prev = entry, entry = entry->Next) {
    if (entry->Item != item) continue;
    if (prev)
      prev->Next = entry->Next;
    else
      FirstCacheItem = entry->Next;
    if (LastCacheItem == entry) LastCacheItem = prev;
    FreeCacheItem(entry);
    return;
  }
}

void TMemData::FreeCacheItem(TCacheItem* entry) {
  if (entry->SavedRollback) {
    ReleaseRollbackItem(entry->SavedRollback);
    entry->SavedRollback = nullptr;
  }
  delete entry;
}

void TMemData::FreeCacheList() {
  TCacheItem* entry = FirstCacheItem;
  FirstCacheItem = LastCacheItem = nullptr;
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

void StoreHandle(TFieldDesc* field, uint8_t* recBuf, TBlob* blob) {
  void* handle = blob ? blob->GetHandle() : nullptr;
  std::memcpy(recBuf + field->DataOffset, &handle, sizeof(handle));
}

bool IsDataBlobField(const TFieldDesc* field) {
  return field && field->IsBlob && !field->HasParent && field->FieldDescKind != fdkCalculated &&
         field->FieldDescKind != 3;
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
  if (data.HasComplexFieldsFlag) data.AddRefComplexFields(data.ItemRecord(copy), false);
  return copy;
}

void TMemData::SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) {
  NewCacheRecBuf = newBuf;
  OldCacheRecBuf = oldBuf;
}

// ---------------------------------------------------------------------------
// Editing with a cache

void TMemData::CacheUpdate() {
  TItemHeader* item = CurrentItem;
  if (item->Status == isUnmodified) {
    auto* entry = new TCacheItem();
    entry->Item = item;
    AddCacheItem(entry);
  }
  if (item->Status != isAppended || item->UpdateResult == urApplied) {
    item->Status = isUpdated;
    if (!item->Rollback) item->Rollback = CopyItem(*this, item);
    if (HasBlobFieldsFlag) {
      // A blob changed in place: the rollback record gets a blob of its own
      // holding the old contents; the row keeps the new ones.
      uint8_t* rollback = ItemRecord(item->Rollback);
      for (const auto& field : *Fields) {
        if (!IsDataBlobField(field.get())) continue;
        TBlob* shared = BlobIn(field.get(), ItemRecord(item));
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
}

void TMemData::CacheDelete() {
  TItemHeader* item = CurrentItem;
  switch (item->Status) {
    case isDeleted:
      return;
    case isUnmodified: {
      auto* entry = new TCacheItem();
      entry->Item = item;
      AddCacheItem(entry);
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      break;
    }
    case isUpdated:
    case isAppended:
      if (item->Status == isUpdated || item->UpdateResult == urApplied) {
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
  if (CurrentItem) CurrentItem->FilterResult = fsNotChecked;
  --RecordCount;
  ReorderItems(CurrentItem, roDelete);
}

// ---------------------------------------------------------------------------
// Apply, commit, cancel, revert, restore

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!CachedUpdates) return;
  TItemHeader* saved = CurrentItem;
  InCacheProcessing = true;
  bool resort = false;
  // Buffers for the handler when the owner has given none.
  std::vector<uint8_t> ownNew, ownOld;
  uint8_t* const ownerNew = NewCacheRecBuf;
  uint8_t* const ownerOld = OldCacheRecBuf;
  auto finish = [&] {
    NewCacheRecBuf = ownerNew;
    OldCacheRecBuf = ownerOld;
    InCacheProcessing = false;
    if (!saved || IsItemInUse(saved)) CurrentItem = saved;
  };
  auto inList = [this](const TCacheItem* entry) {
    for (TCacheItem* e = FirstCacheItem; e; e = e->Next)
      if (e == entry) return true;
    return false;
  };
  auto isLast = [](const TCacheItem* entry) {
    for (TCacheItem* e = entry->Next; e; e = e->Next)
      if (e->Item->Status == entry->Item->Status) return false;
    return true;
  };
  try {
    const size_t size = static_cast<size_t>(RecordSize);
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
    TCacheItem* runStart = nullptr;
    TCacheItem* entry = FirstCacheItem;
    while (entry) {
      TItemHeader* item = entry->Item;
      if (item->UpdateResult == urApplied) {
        entry = entry->Next;
        continue;
      }
      TCacheItem* next = entry->Next;
      CurrentItem = item;
      TUpdateRecAction action = urFail;
      uint8_t* record = ItemRecord(item);
      auto writeBack = [&] {
        const int cmp = SortColumns->Count() > 0 ? CompareRecords(newBuf, record) : 0;
        std::memcpy(record, newBuf, size);
        return cmp;
      };
      switch (item->Status) {
        case isUpdated:
          if (kinds & 1) {
            std::memcpy(newBuf, record, size);
            std::memcpy(oldBuf, item->Rollback ? ItemRecord(item->Rollback) : record, size);
            DoApplyRecord(ukUpdate, action, isLast(entry));
            if (action != urSkip) {
              const int cmp = writeBack();
              if (item->Rollback) {
                if (!entry->SavedRollback) entry->SavedRollback = CopyItem(*this, item->Rollback);
                ReleaseRecordValues(ItemRecord(item->Rollback), true);
                BlockManager->CopyRecord(item, item->Rollback);
                if (HasComplexFieldsFlag) AddRefComplexFields(ItemRecord(item->Rollback), false);
              }
              if (cmp != 0) {
                resort = true;
                MoveSortedItem(cmp);
              }
            }
          }
          break;
        case isAppended:
          if (kinds & 2) {
            std::memcpy(newBuf, record, size);
            std::memcpy(oldBuf, record, size);
            DoApplyRecord(ukInsert, action, isLast(entry));
            const int cmp = writeBack();
            if (cmp != 0) {
              resort = true;
              MoveSortedItem(cmp);
            }
          }
          break;
        case isDeleted:
          if (kinds & 4) {
            std::memcpy(newBuf, record, size);
            std::memcpy(oldBuf, record, size);
            DoApplyRecord(ukDelete, action, isLast(entry));
          }
          break;
        default:
          AssertionFailed(OSTRIX_UNIT, __LINE__, "Unmodified item in the cache list");
      }

      if (!Active) break;
      if (!inList(entry)) {
        // The handler took the entry out of the cache (RevertRecord).
        if (!FirstCacheItem) break;
        entry = inList(next) ? next : nullptr;
        continue;
      }
      if (action != urSuspended)
        for (TCacheItem* e = runStart; e && e != entry; e = e->Next) e->Item->UpdateResult = action;
      item->UpdateResult = action;
      switch (action) {
        case urSuspended:
          if (!runStart) runStart = entry;
          entry = entry->Next;
          break;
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
    DoApplyUpdatesDone();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (resort) ReorderItems(nullptr, roFull);
  DoAfterApplyUpdates();
}

void TMemData::CommitUpdates() {
  if (GetUpdatesPending()) ApplyUpdates(7);
  InCacheProcessing = true;
  try {
    TCacheItem* prev = nullptr;
    TCacheItem* entry = FirstCacheItem;
    while (entry) {
      TCacheItem* next = entry->Next;
      TItemHeader* item = entry->Item;
      if (item->UpdateResult != urApplied) {
        prev = entry;
        entry = next;
        continue;
      }
      if (item->Rollback) {
        ReleaseRollbackItem(item->Rollback);
        item->Rollback = nullptr;
      }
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
      FreeCacheItem(entry);
      entry = next;
    }
  } catch (...) {
    InCacheProcessing = false;
    throw;
  }
  InCacheProcessing = false;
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
      current->AddRef();
      current->SetData(saved->GetData());
      StoreHandle(field.get(), old, current);
      saved->Release();
    }
  }
  const int cmp = SortColumns->Count() > 0 ? CompareRecords(ItemRecord(rollback), ItemRecord(item)) : 0;
  ReleaseRecordValues(ItemRecord(item), true);
  BlockManager->CopyRecord(rollback, item);  // the references pass to the item
  BlockManager->FreeItem(rollback);
  item->Rollback = nullptr;
  if (cmp != 0) {
    TItemHeader* current = CurrentItem;
    CurrentItem = item;
    MoveSortedItem(cmp);
    CurrentItem = current;
  }
}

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
      ++RecordCount;
      break;
  }
  DoAfterRevertRecord();
}

void TMemData::CancelUpdates() {
  if (!FirstCacheItem) return;
  DoBeforeCancelUpdates();
  while (FirstCacheItem) {
    TCacheItem* entry = FirstCacheItem;
    FirstCacheItem = entry->Next;
    if (!FirstCacheItem) LastCacheItem = nullptr;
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
  RevertItem(entry->Item);
  FreeCacheItem(entry);
}

void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next) {
    if (entry->SavedRollback) {
      TItemHeader* rollback = entry->Item->Rollback;
      if (rollback) {
        ReleaseRecordValues(ItemRecord(rollback), true);
        BlockManager->CopyRecord(entry->SavedRollback, rollback);
        BlockManager->FreeItem(entry->SavedRollback);
      } else {
        ReleaseRollbackItem(entry->SavedRollback);
      }
      entry->SavedRollback = nullptr;
    }
    entry->Item->UpdateResult = urNone;
  }
}

// ---------------------------------------------------------------------------
// Reading the cache state

void TMemData::GetOldRecord(uint8_t* recBuf) {
  if (GetEOF() || GetBOF() || !CurrentItem) return;
  if (IsOmitted(CurrentItem)) GetNextRecord(recBuf);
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

bool TMemData::HasPendingUpdatesOrDeletes() {
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next) {
    const TItemHeader* item = entry->Item;
    if ((item->Status == isUpdated || item->Status == isDeleted) && item->UpdateResult != urApplied) return true;
  }
  return false;
}

}  // namespace ostrix
