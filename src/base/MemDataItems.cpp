// TMemData: rows kept as items of a block manager in one doubly linked list;
// navigation, lazy record numbers, editing, bookmarks, filtering of items
// and the lifecycle of the item list.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/MemDataItems.h"

// Keeps rows as items of one doubly linked list and moves a cursor over them. The cursor is
// CurrentItem; Bof and Eof count only while it is null. Edits link or unlink an item, adjust
// RecordCount and then renumber Order, from which record numbers follow by adding RecordNoOffset.
// IsOmitted stores its filter verdict in the item, and navigation, numbering and counting all ask
// it, so a changed record or filter must reset the verdict first. A clone walks its parent's items
// with a cursor of its own, so code that frees or resets storage checks IsClone.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

// Shared by all record sets. InitData increments it before use, so the first record set that is
// not a clone gets 2.
int32_t RefreshIterationCounter = 1;

// ---------------------------------------------------------------------------
// Construction and internal objects

TMemData::TMemData() = default;

TMemData::~TMemData() = default;

// InitData is virtual: called from the constructor it would not reach a descendant's override.
void TMemData::AfterConstruction() {
  TData::AfterConstruction();
  InitData();
}

// The unique_ptrs own the objects, while the other code works through the raw pointers, which
// ShareData can redirect to a parent's objects.
void TMemData::CreateInternalObjects() {
  TData::CreateInternalObjects();
  ownSortColumns_ = std::make_unique<TCRObjectList<TSortColumn>>();
  ownBlockManager_ = std::make_unique<TBlockManager>();
  SortColumns = ownSortColumns_.get();
  BlockManager = ownBlockManager_.get();
}

// Resets only what the unique_ptrs own. Raw pointers that refer to a parent's objects are merely
// dropped.
void TMemData::FreeInternalObjects() {
  // The sort buffers are always the record set's own.
  SortBuf1.reset();
  SortBuf2.reset();
  ownSortColumns_.reset();
  ownBlockManager_.reset();
  SortColumns = nullptr;
  BlockManager = nullptr;
  TData::FreeInternalObjects();
}

// Forgets the list without freeing it, so items must be released beforehand, as FreeData does. Bof
// and Eof both true with no current item is the state of an empty record set.
void TMemData::InitData() {
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
  CacheListChanged();
  Bof = true;
  Eof = true;
  FetchedRowCount = 0;
  RecordCount = 0;
  RecordNoOffset = 0;
  // Lets the next full renumbering save the list order again.
  HasSavedOrder = false;
  // A clone uses its parent's block manager and iteration number, so resetting them here would
  // disturb the parent's items and bookmarks.
  if (!IsClone()) {
    if (BlockManager) BlockManager->FirstFree = nullptr;
    // Bookmarks taken before this point carry another number, so their item pointers are no longer
    // followed.
    RefreshIteration = ++RefreshIterationCounter;
  }
}

// Decides first whether a walk over all items is needed. Values that sit in the string heap go at
// once when FreeData clears it; blobs, other shared objects and large heap buffers have to be
// released item by item.
void TMemData::FreeItemValues() {
  bool oneByOne = false;
  bool heapKept = false;
  for (const auto& field : *Fields) {
    if (!field || !field->IsComplex) continue;
    const uint16_t t = field->DataType;
    if (t == dtExtString || t == dtExtWideString || t == dtExtVarBytes)
      heapKept = true;
    else
      oneByOne = true;  // a blob or another shared object
  }
  if (heapKept && StringHeap && StringHeap->HasLargeBuffers()) oneByOne = true;
  if (!oneByOne) return;
  for (TItemHeader* item = FirstItem; item; item = item->Next) ReleaseRecordValues(ItemRecord(item), true);
  // Rollback items are not linked in the main list, so they are reached through the cache entries.
  for (TCacheItem* entry = FirstCacheItem; entry; entry = entry->Next)
    if (entry->Item && entry->Item->Rollback) ReleaseRecordValues(ItemRecord(entry->Item->Rollback), true);
}

// The order matters: FreeItemValues reads the items and the cache list, so both must still exist,
// and the blocks that contain the items go last.
void TMemData::FreeData() {
  if (!IsClone()) {
    if (HasComplexFieldsFlag) FreeItemValues();
    FreeCacheList();
    if (StringHeap) StringHeap->Clear();
    if (BlockManager) BlockManager->FreeAllBlocks();
  }
  InitData();
}

// The block manager takes RecordSize after the base call has run. IsItemInUse derives the item
// stride from the same value, so it must not change while items exist.
void TMemData::InitFieldsAndSizes() {
  TData::InitFieldsAndSizes();
  BlockManager->RecordSize = RecordSize;
  ParseIndexFieldNames();
}

// The scratch records follow the layout of the fields being cleared, so they are dropped too.
void TMemData::ClearFields() {
  FreeSortBuffers();
  TData::ClearFields();
}

// The filter comes before the sort: its full renumbering also saves the unsorted list order,
// unless one is saved already.
void TMemData::Reopen() {
  TData::Reopen();
  if (Filter && !Filter->Text.empty()) FilterUpdated();
  if (SortColumns && SortColumns->Count() > 0) SortItems();
}

// Makes this record set a view of the source's items. List ends, sort columns and block manager
// are borrowed pointers, and the copied RefreshIteration makes bookmarks of either side usable in
// the other.
void TMemData::ShareData(TData* source) {
  TData::ShareData(source);
  auto* src = dynamic_cast<TMemData*>(source);
  OSTRIX_ASSERT(src != nullptr);
  BlockManager = src->BlockManager;
  FirstItem = src->FirstItem;
  LastItem = src->LastItem;
  FirstCacheItem = src->FirstCacheItem;
  LastCacheItem = src->LastCacheItem;
  CacheListChanged();
  SortColumns = src->SortColumns;
  IndexFieldNames = src->IndexFieldNames;
  HasSavedOrder = src->HasSavedOrder;
  RefreshIteration = src->RefreshIteration;
  // The cursor is not shared; the clone starts without a current item.
  CurrentItem = nullptr;
  Active = true;
}

// Without a parent the pointers refer to the record set's own objects, so nothing may be dropped.
void TMemData::ReleaseParentData() {
  if (!Parent) return;
  Active = false;
  // The items belong to the parent: none of them may stay reachable.
  FirstItem = LastItem = CurrentItem = nullptr;
  FirstCacheItem = LastCacheItem = nullptr;
  CacheListChanged();
  SortColumns = nullptr;  // the parent's
  BlockManager = nullptr;
  TData::ReleaseParentData();
}

// The links between items are shared, but the list ends are copies. If the parent adds a row to an
// empty list, the clone's FirstItem stays null until this runs.
void TMemData::SyncWithParent() {
  auto* parent = static_cast<TMemData*>(Parent);
  HasSavedOrder = parent->HasSavedOrder;
  FirstItem = parent->FirstItem;
  LastItem = parent->LastItem;
  TData::SyncWithParent();
}

// Default for descendants to override: reports no type information, with -1 for length and scale.
bool TMemData::GetFieldTypeInfo(TFieldDesc*, int& dataType, std::string& typeName, int& length, int& scale) {
  dataType = 0;
  typeName.clear();
  length = -1;
  scale = -1;
  return false;
}

// ---------------------------------------------------------------------------
// Items and list

void TMemData::InitItem(TItemHeader* item) {
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  // Forces the next IsOmitted to evaluate the filters instead of trusting a verdict left in reused
  // memory.
  item->FilterResult = fsNotChecked;
  item->Order = 0;
  item->SavedOrder = 0;
}

// Works on addresses first, so a stale pointer is not dereferenced. With items of 100 bytes and an
// ItemCount of 10, offset 300 is item 3, offset 350 is no item start and offset 1000 lies past the
// last item.
bool TMemData::IsItemInUse(const TItemHeader* item) const {
  if (!item || !BlockManager) return false;
  const auto address = reinterpret_cast<uintptr_t>(item);
  const size_t itemBytes = sizeof(TItemHeader) + static_cast<size_t>(BlockManager->RecordSize);
  for (TBlockHeader* block = BlockManager->FirstBlock; block; block = block->Next) {
    const auto first = reinterpret_cast<uintptr_t>(block) + sizeof(TBlockHeader);
    // The subtraction below is unsigned and would wrap for an address in front of the block.
    if (address < first) continue;
    const uintptr_t offset = address - first;
    if (offset % itemBytes != 0 || offset / itemBytes >= block->ItemCount) continue;
    // The address is now known to lie in a live block, so the flag can be read; it tells a used
    // item from a freed one.
    return item->Flag == ItemFlagUsed;
  }
  return false;
}

// Numbers the item from its predecessor, so rows added in sequence need no renumbering: after
// Order 7 comes 8. RecordCount is left to the caller.
TItemHeader* TMemData::AppendItem() {
  TItemHeader* item = BlockManager->AllocItem();
  InitItem(item);
  item->Next = nullptr;
  item->Prev = LastItem;
  if (LastItem) {
    item->Order = LastItem->Order + 1;
    LastItem->Next = item;
  } else {
    item->Order = 1;
    FirstItem = item;
  }
  LastItem = item;
  return item;
}

// Links the new item in front of the current one, or in front of the first when there is none. An
// empty list has Bof and Eof set and takes the append path. An item linked in front of another
// keeps Order 0 until the caller renumbers.
TItemHeader* TMemData::InsertItem() {
  if (GetEOF()) return AppendItem();
  TItemHeader* item = BlockManager->AllocItem();
  InitItem(item);
  TItemHeader* before = (GetBOF() || !CurrentItem) ? FirstItem : CurrentItem;
  item->Next = before;
  item->Prev = before ? before->Prev : LastItem;
  if (item->Prev)
    item->Prev->Next = item;
  else
    FirstItem = item;
  if (before)
    before->Prev = item;
  else
    LastItem = item;
  return item;
}

void TMemData::DeleteItem(TItemHeader* item) {
  TItemHeader* prev = item->Prev;
  TItemHeader* next = item->Next;
  if (prev)
    prev->Next = next;
  else
    FirstItem = next;
  if (next)
    next->Prev = prev;
  else
    LastItem = prev;
  if (!FirstItem) {
    CurrentItem = nullptr;
    Bof = true;
    Eof = true;
  } else if (item == CurrentItem) {
    // The cursor prefers the following row: after deleting the third of five it stands on the
    // former fourth.
    CurrentItem = next ? next : prev;
  }
  // The values are found through pointers in the item's record, so they go before the item itself.
  ReleaseRecordValues(ItemRecord(item), true);
  BlockManager->FreeItem(item);
}

// Exchanges the places of two items, not their contents. Order is untouched, so the caller has to
// renumber.
void TMemData::SwapItems(TItemHeader* a, TItemHeader* b) {
  if (a == b) return;
  // Neighbours need their own branch: the general one would make an item point to itself, since
  // a->Next is b and b->Prev is a.
  if (a->Next == b || b->Next == a) {
    if (b->Next == a) std::swap(a, b);  // now a directly precedes b
    TItemHeader* p = a->Prev;
    TItemHeader* n = b->Next;
    if (p) p->Next = b;
    b->Prev = p;
    b->Next = a;
    a->Prev = b;
    a->Next = n;
    if (n) n->Prev = a;
  } else {
    // All four links are read before any is written.
    TItemHeader* ap = a->Prev;
    TItemHeader* an = a->Next;
    TItemHeader* bp = b->Prev;
    TItemHeader* bn = b->Next;
    a->Prev = bp;
    a->Next = bn;
    b->Prev = ap;
    b->Next = an;
    if (ap) ap->Next = b;
    if (an) an->Prev = b;
    if (bp) bp->Next = a;
    if (bn) bn->Prev = a;
  }
  // A null link now marks the item that took over an end of the list.
  if (!a->Prev) FirstItem = a;
  if (!b->Prev) FirstItem = b;
  if (!a->Next) LastItem = a;
  if (!b->Next) LastItem = b;
}

// On a stale pointer the cursor stays where it was. An item hidden by the filter is accepted;
// GetRecord then moves on from it.
bool TMemData::GotoItem(TItemHeader* item) {
  if (!IsItemInUse(item)) return false;
  CurrentItem = item;
  Bof = false;
  Eof = false;
  return true;
}

// Computes calculated fields in place, and only when they take no extra room in the record. Null
// bounds mean the ends of the list, and last is included.
void TMemData::ProcessItems(TItemHeader* first, TItemHeader* last) {
  if (!GetCalcFieldsProc || CalcRecordSize >= 1) return;
  if (!first) first = FirstItem;
  if (!last) last = LastItem;
  for (TItemHeader* item = first; item; item = item->Next) {
    GetCalcFieldsProc(ItemRecord(item), nullptr);
    if (item == last) break;
  }
}

void TMemData::ReleaseRecordValues(uint8_t* recBuf, bool withBlob) {
  if (recBuf) FreeComplexFields(recBuf, withBlob);
}

// ---------------------------------------------------------------------------
// Navigation

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  Bof = true;
  // An empty list keeps Eof as it is, so both flags can be true there.
  if (FirstItem) Eof = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

// Stops at the next item that passes the filters. When none is left the cursor goes to Eof and
// recBuf stays untouched.
void TMemData::GetNextRecord(uint8_t* recBuf) {
  if (GetEOF()) return;
  TItemHeader* from = nullptr;  // the item the scan continues after
  TItemHeader* candidate;
  if (GetBOF()) {
    Bof = false;
    candidate = FirstItem;
  } else {
    from = CurrentItem;
    candidate = CurrentItem ? CurrentItem->Next : FirstItem;
  }
  for (;;) {
    while (candidate && IsOmitted(candidate)) {
      from = candidate;
      candidate = candidate->Next;
    }
    if (candidate) break;
    // Past the last item: a fetching record set may bring more rows.
    if (!Fetch(false)) break;
    // Fetched rows are looked for behind the last item passed, so earlier ones are not tested
    // again. If the list was empty, from is null and the scan starts at FirstItem.
    candidate = from ? from->Next : FirstItem;
    // A fetch that reports success but adds nothing behind from ends the scan instead of looping.
    if (!candidate) break;
  }
  if (!candidate) {
    CurrentItem = nullptr;
    Eof = true;
    return;
  }
  CurrentItem = candidate;
  if (recBuf) GetRecord(recBuf);
}

// Mirror of GetNextRecord without fetching: running off the front leaves the cursor at Bof.
void TMemData::GetPriorRecord(uint8_t* recBuf) {
  if (GetBOF()) return;
  TItemHeader* candidate;
  if (GetEOF()) {
    Eof = false;
    candidate = LastItem;
  } else {
    candidate = CurrentItem ? CurrentItem->Prev : LastItem;
  }
  while (candidate && IsOmitted(candidate)) candidate = candidate->Prev;
  if (!candidate) {
    CurrentItem = nullptr;
    Bof = true;
    return;
  }
  CurrentItem = candidate;
  if (recBuf) GetRecord(recBuf);
}

// Can move the cursor: if the current item is omitted, the next visible one is read instead, and
// at the end of the list recBuf is not filled.
void TMemData::GetRecord(uint8_t* recBuf) {
  if (GetEOF() || GetBOF()) return;
  if (!CurrentItem || IsOmitted(CurrentItem))
    GetNextRecord(recBuf);
  else
    BlockManager->GetRecord(CurrentItem, recBuf);
}

int32_t TMemData::GetRecNo() { return CurrentItem ? CurrentItem->Order + RecordNoOffset : 0; }

// Walks from the nearest of first, current and last visible item. With the last at 100 and the
// current at 40, a request for 55 starts at the current one (15 steps against 45) and a request
// for 10 starts at the first. If no row has the number, the cursor stays.
void TMemData::SetRecNo(int32_t recNo) {
  if (!FirstItem || recNo < 1) return;
  TItemHeader* last = LastItem;
  while (last && IsOmitted(last)) last = last->Prev;
  if (!last) return;
  TItemHeader* current = CurrentItem ? CurrentItem : FirstItem;
  // Computed in 64 bits so that the sum and the distances cannot overflow.
  auto recNoOf = [this](TItemHeader* item) { return static_cast<int64_t>(item->Order) + RecordNoOffset; };
  const int64_t toLast = std::llabs(recNoOf(last) - recNo);
  const int64_t toCurrent = std::llabs(recNoOf(current) - recNo);
  TItemHeader* item;
  bool forward;
  if (recNo < toLast && recNo < toCurrent) {
    item = FirstItem;
    forward = true;
  } else {
    item = toCurrent <= toLast ? current : last;
    forward = recNoOf(item) < recNo;
  }
  while (item) {
    if (!IsOmitted(item) && recNoOf(item) == recNo) {
      CurrentItem = item;
      return;
    }
    if (forward) {
      // Walking forward past the last loaded row tries to fetch more before giving up.
      if (!item->Next && !Fetch(false)) return;
      item = item->Next;
    } else {
      item = item->Prev;
    }
  }
}

// ---------------------------------------------------------------------------
// Record numbers

void TMemData::ReorderItems(TItemHeader* item, TReorderOption mode, bool saveOrder) {
  bool forward;
  if (mode == roFull) {
    item = FirstItem;
    if (!item) return;
    forward = true;
  } else {
    if (!item) return;
    // The neighbour supplies the position because a newly inserted item has no number yet.
    TItemHeader* neighbour = item->Next ? item->Next : item->Prev;
    if (!neighbour) {
      item->Order = IsOmitted(item) ? 0 : 1;
      RecordNoOffset = 0;
      NotifyChildren();
      return;
    }
    const int32_t d = neighbour->Order;
    // Picks the shorter side to renumber. After deleting row 10 of 100, RecordCount is 99 and the
    // neighbour's Order is 12; 49 is not below 12, so the walk goes to the front.
    forward = (static_cast<int64_t>(RecordCount) + RecordNoOffset) / 2 < d;
  }

  if (forward) {
    int32_t number = 1;
    // Omitted items hold Order 0, so numbering continues from the nearest visible predecessor.
    TItemHeader* before = mode == roFull ? nullptr : item->Prev;
    while (before && IsOmitted(before)) before = before->Prev;
    if (before)
      number = before->Order + 1;
    else
      RecordNoOffset = 0;
    const bool saving = mode == roFull && saveOrder && !HasSavedOrder;
    int32_t visible = 0;
    int32_t position = 0;
    for (TItemHeader* p = item; p; p = p->Next) {
      // The saved order is the item's place in the list: every item present
      // now keeps its place when the order is restored.
      if (saving) p->SavedOrder = ++position;
      if (IsOmitted(p)) {
        p->Order = 0;
      } else {
        p->Order = number++;
        ++visible;
      }
    }
    if (saving) HasSavedOrder = true;
    // Only a full pass sees all items and can count them. For partial passes the callers must have
    // adjusted RecordCount already.
    if (mode == roFull) RecordCount = visible;
  } else {
    TItemHeader* after = item->Next;
    while (after && IsOmitted(after)) after = after->Next;
    int32_t number;
    if (after) {
      // The items behind keep their Order and the offset shifts instead. After deleting row 10,
      // old row 12 keeps 12, old row 11 keeps 11, old row 9 gets 10 and the first gets 2; offset
      // -1 turns these into 11, 10, 9 and 1. Insertions near the front can thus take Order to 0 or
      // below for visible items.
      number = after->Order - 1;
      if (mode == roDelete)
        --RecordNoOffset;
      else if (mode == roInsert && !IsOmitted(item))
        ++RecordNoOffset;
    } else {
      number = RecordCount;
      RecordNoOffset = 0;
    }
    for (TItemHeader* p = item; p; p = p->Prev) {
      if (IsOmitted(p))
        p->Order = 0;
      else
        p->Order = number--;
    }
  }
  NotifyChildren();
}

// Unlike ReorderItems it leaves RecordNoOffset and the Order of omitted items alone. Unless
// noCount is set it adds to RecordCount, so a range must be counted only once. Backward starts
// from the item's own Order: 5 stays 5 and the visible one before it gets 4.
void TMemData::RenumberItems(TItemHeader* item, bool noCount, bool backward) {
  if (!item) return;
  if (backward) {
    int32_t number = item->Order;
    for (TItemHeader* p = item; p; p = p->Prev)
      if (!IsOmitted(p)) p->Order = number--;
    return;
  }
  TItemHeader* before = item->Prev;
  while (before && IsOmitted(before)) before = before->Prev;
  int32_t number = before ? before->Order + 1 : 1;
  for (TItemHeader* p = item; p; p = p->Next) {
    if (IsOmitted(p)) continue;
    p->Order = number++;
    if (!noCount) ++RecordCount;
  }
}

// ---------------------------------------------------------------------------
// Editing

void TMemData::PutRecord(uint8_t* recBuf) {
  OSTRIX_ASSERT(CurrentItem != nullptr);
  // The stored verdict belonged to the old values.
  CurrentItem->FilterResult = fsNotChecked;
  BlockManager->PutRecord(CurrentItem, recBuf);
}

// Without cached updates InternalAppend runs first, so an exception there leaves the list
// unchanged.
void TMemData::InsertRecord(uint8_t* recBuf) {
  if (!CachedUpdates) InternalAppend(recBuf);
  InternalInsert(recBuf);
}

void TMemData::InternalInsert(uint8_t* recBuf) {
  // The cursor moves to the new item, but sorted placement compares against the row that was
  // current before.
  TItemHeader* previous = CurrentItem;
  TItemHeader* item = InsertItem();
  CurrentItem = item;
  Bof = false;
  Eof = false;
  PutRecord(recBuf);
  CommitRecordBlobs(ItemRecord(item));
  if (CachedUpdates && !LocalUpdate) {
    // Set before IsOmitted is asked below, since that tests Status against FilterItemTypes.
    item->Status = isAppended;
    item->UpdateResult = urNone;
    AddCacheItem(item);
  }
  if (SortColumns->Count() > 0) MoveSortedItem(previous ? CompareRecords(recBuf, ItemRecord(previous)) : -1);
  // Counted before renumbering, because ReorderItems uses RecordCount to choose its direction.
  if (!IsOmitted(item)) ++RecordCount;
  ReorderItems(item, roInsert);
}

void TMemData::AppendRecord(uint8_t* recBuf) {
  // With the cursor at Eof, InsertItem takes its append path; sort columns may still move the row
  // afterwards.
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::UpdateRecord(uint8_t* recBuf) {
  OSTRIX_ASSERT(CurrentItem != nullptr);
  if (!CachedUpdates)
    InternalUpdate(recBuf);
  else if (!LocalUpdate)
    CacheUpdate();
  InUpdateRecord = false;
  // Compared before PutRecord overwrites the old values. A nonzero result means a sort key changed
  // and gives the direction to move in.
  const int cmp = SortColumns->Count() > 0 ? CompareRecords(recBuf, ItemRecord(CurrentItem)) : 0;
  PutRecord(recBuf);
  if (cmp != 0) {
    MoveSortedItem(cmp);
    // The full pass also recounts the visible rows, so only the other branch corrects RecordCount
    // by hand.
    ReorderItems(nullptr, roFull);
  } else if (IsOmitted(CurrentItem)) {
    --RecordCount;
  }
}

void TMemData::DeleteRecord() {
  OSTRIX_ASSERT(CurrentItem != nullptr);
  if (CachedUpdates && !LocalUpdate) {
    // A cached deletion is handed to CacheDelete, and the row is not removed here.
    CacheDelete();
    return;
  }
  // Tries to load a following row first, so that the cursor has somewhere to go after the
  // deletion.
  if (CurrentItem == LastItem) Fetch(false);
  EnsureRecordFetched(ItemRecord(CurrentItem), nullptr);
  if (!CachedUpdates) InternalDelete();
  RemoveRecord();
}

// The cache entry and the rollback item are dropped while the item still exists, because
// DeleteItem frees it.
void TMemData::RemoveRecord() {
  TItemHeader* item = CurrentItem;
  OSTRIX_ASSERT(item != nullptr);
  if (CachedUpdates) {
    // A cached change of the row goes with it.
    RemoveCacheItem(item);
    if (item->Rollback) {
      ReleaseRollbackItem(item->Rollback);
      item->Rollback = nullptr;
    }
  }
  DeleteItem(item);
  --RecordCount;
  // DeleteItem has already moved CurrentItem to a neighbour, so renumbering starts there; it is
  // null when the list became empty.
  ReorderItems(CurrentItem, roDelete);
}

void TMemData::PostRecord(uint8_t* recBuf) {
  TFilterFunc saved = std::move(FilterFunc);
  // A moved-from std::function is in an unspecified state, so it is emptied explicitly. The update
  // then runs without this filter, and both exits put it back.
  FilterFunc = nullptr;
  try {
    TData::PostRecord(recBuf);
  } catch (...) {
    FilterFunc = std::move(saved);
    throw;
  }
  FilterFunc = std::move(saved);
  if (FilterFunc && CurrentItem) {
    CurrentItem->FilterResult = fsNotChecked;
    if (IsOmitted(CurrentItem)) --RecordCount;
  }
}

// ---------------------------------------------------------------------------
// Bookmarks

void TMemData::GetBookmark(TRecBookmark* bookmark) {
  if (!bookmark) return;
  bookmark->RefreshIteration = RefreshIteration;
  bookmark->Item = CurrentItem;
  // -1 marks a bookmark without a row, since GetRecNo would return 0.
  bookmark->Order = CurrentItem ? GetRecNo() : -1;
}

void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  if (!bookmark) return;
  // The item pointer is followed only within the same refresh iteration and while the item is in
  // use; otherwise the base class positions by the bookmark.
  if (bookmark->RefreshIteration == RefreshIteration && bookmark->Item && GotoItem(bookmark->Item)) return;
  TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  const bool current = bookmark->RefreshIteration == RefreshIteration;
  const bool liveItem = current && IsItemInUse(bookmark->Item);
  // The saved number or the live item's current number is enough: Order 7 with RecordCount 10
  // passes even if the item is gone.
  bool valid = (bookmark->Order != -1 && bookmark->Order <= RecordCount) ||
               (liveItem && bookmark->Item->Order != -1 && bookmark->Item->Order <= RecordCount);
  if (valid && liveItem && IsFiltered()) valid = !IsOmitted(bookmark->Item);
  return valid;
}

int TMemData::CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) {
  if (bookmark1 && bookmark2 && bookmark1->Item && bookmark2->Item) {
    const bool sameIteration = bookmark1->RefreshIteration == bookmark2->RefreshIteration;
    if (sameIteration && bookmark1->Item == bookmark2->Item) return 0;
    // Items are compared only while both are live items of this record set.
    if (sameIteration && bookmark1->RefreshIteration == RefreshIteration && IsItemInUse(bookmark1->Item) &&
        IsItemInUse(bookmark2->Item)) {
      // Both orders share one RecordNoOffset, so it can be left out of the comparison.
      const int32_t o1 = bookmark1->Item->Order;
      const int32_t o2 = bookmark2->Item->Order;
      return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(bookmark1, bookmark2);
}

// ---------------------------------------------------------------------------
// Filtering

bool TMemData::IsOmitted(TItemHeader* item) {
  // Null counts as omitted. FilterCheckDisabled bypasses the stored verdict both here and when
  // storing it at the end.
  if (!item) return true;
  if (item->FilterResult != fsNotChecked && !FilterCheckDisabled) return item->FilterResult == fsOmitted;
  bool omitted = false;
  // Each status is one bit of FilterItemTypes: an item whose Status is 2 is shown only if bit
  // value 4 is set.
  if (CachedUpdates) omitted = (FilterItemTypes & (1u << item->Status)) == 0;
  if (!omitted) {
    uint8_t* record = ItemRecord(item);
    FilterRecBuf = record;
    const bool usesCalc = FilterFunc || FilterMDFunc || (Filter && Filter->Root && Filter->Root->UsesCalcFields);
    if (CalcRecordSize > 0 && usesCalc) {
      // An item has no room for calculated fields, so they are built behind a copy of the record
      // in SortBuf1, which the next user of that buffer overwrites.
      uint8_t* buf = AllocSortBuf(SortBuf1);
      if (GetCalcFieldsProc) {
        GetCalcFieldsProc(buf, record);
      } else {
        std::memcpy(buf, record, static_cast<size_t>(RecordSize));
      }
      FilterRecBuf = buf;
    }
    if (FilterFunc && !FilterFunc(FilterRecBuf)) omitted = true;
    if (!omitted && FilterMDFunc && !FilterMDFunc(FilterRecBuf)) omitted = true;
    if (!omitted && Filter && Filter->Root) {
      Variant value;
      bool needsCalc = false;
      EvaluateFilter(Filter->Root, value, needsCalc);
      // A null outcome does not pass the filter.
      omitted = value.IsNull() || !value.AsBoolean();
    }
    if (!omitted && FilterRangeFunc && !FilterRangeFunc(FilterRecBuf)) omitted = true;
  }
  if (!FilterCheckDisabled) item->FilterResult = omitted ? fsOmitted : fsNotOmitted;
  return omitted;
}

void TMemData::ResetFilterResults() {
  for (TItemHeader* item = FirstItem; item; item = item->Next) item->FilterResult = fsNotChecked;
}

// The verdicts are reset first, or renumbering would reuse those of the old filter.
void TMemData::FilterUpdated() {
  ResetFilterResults();
  ReorderItems(nullptr, roFull);
  Eof = RecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FilterItemTypes) return;
  FilterItemTypes = value;
  if (Active) FilterUpdated();
}

// Null selects the current item's record, or no record when there is no current item.
void TMemData::SetFilterRecBuf(uint8_t* recBuf) {
  FilterRecBuf = recBuf ? recBuf : (CurrentItem ? ItemRecord(CurrentItem) : nullptr);
}

}  // namespace ostrix
