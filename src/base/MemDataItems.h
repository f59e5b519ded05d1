// TMemData: the record set that keeps its rows in memory as a doubly linked
// list of block-manager items (MemDataItems.cpp), with value comparison and
// sorting (MemDataCompare.cpp) and cached updates (MemDataCache.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/MemData.h"

namespace ostrix {

class TMemData;

// Unit-wide counter of refresh iterations; 1 after start-up.
extern int32_t RefreshIterationCounter;

// One entry of the cached-update list. The list owns its entries: AddCacheItem
// makes one, FreeCacheItem frees one.
class TCacheItem : public TObject {
public:
  OSTRIX_CLASS(TCacheItem, TObject, TClassDesc)
  TItemHeader* Item = nullptr;
  TItemHeader* SavedRollback = nullptr;
  TCacheItem* Next = nullptr;
};

// Modes of ReorderItems.
enum TReorderOption : uint8_t { roInsert = 0, roDelete = 1, roFull = 2 };

// Descriptor type of TMemData; descendants name TClassImpl<T, TMemDataClass>.
class TMemDataClass : public TClassImpl<TMemData, TDataClass> {
public:
  using TClassImpl::TClassImpl;
};

class TMemData : public TData {
public:
  OSTRIX_CLASS(TMemData, TData, TMemDataClass)

  using TItemCompare = std::function<int(TItemHeader* a, TItemHeader* b)>;

  TMemData();
  ~TMemData() override;
  void AfterConstruction() override;

  // --- virtual operations introduced here ---
  virtual void InitItem(TItemHeader* item);
  virtual void DeleteItem(TItemHeader* item);
  virtual void CheckIndexFieldNames() {}
  virtual void InitSortColumn(TSortColumn* column);
  virtual bool ReservedPredicate() { return false; }
  virtual bool GetFieldTypeInfo(TFieldDesc* field, int& dataType, std::string& typeName, int& length, int& scale);
  virtual bool Fetch(bool /*backward*/) { return false; }
  virtual void SetIndexFieldNames(const std::string& value);
  virtual void SortItems();

  // --- overrides of TData ---
  void InitData() override;
  void FreeData() override;
  void CreateInternalObjects() override;
  void FreeInternalObjects() override;
  void InitFieldsAndSizes() override;
  void ClearFields() override;
  void Reopen() override;
  void ShareData(TData* source) override;
  void ReleaseParentData() override;
  void SyncWithParent() override;
  bool GetEOF() override { return CurrentItem == nullptr && Eof; }
  bool GetBOF() override { return CurrentItem == nullptr && Bof; }
  int32_t GetRecNo() override;
  void SetRecNo(int32_t recNo) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetRecord(uint8_t* recBuf) override;
  void GetNextRecord(uint8_t* recBuf) override;
  void GetPriorRecord(uint8_t* recBuf) override;
  void PutRecord(uint8_t* recBuf) override;
  void AppendRecord(uint8_t* recBuf) override;
  void InsertRecord(uint8_t* recBuf) override;
  void UpdateRecord(uint8_t* recBuf) override;
  void DeleteRecord() override;
  void PostRecord(uint8_t* recBuf) override;
  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) override;
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes value) override;
  void SetFilterRecBuf(uint8_t* recBuf) override;
  // Cached updates.
  void SetCacheRecBuf(uint8_t* newBuf, uint8_t* oldBuf) override;
  void ApplyUpdates(TUpdateRecKinds kinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(uint8_t* recBuf) override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool GetUpdatesPending() override;
  bool HasPendingUpdatesOrDeletes() override;

  // --- items and list ---
  TItemHeader* InsertItem();
  TItemHeader* AppendItem();
  void SwapItems(TItemHeader* a, TItemHeader* b);
  TItemHeader* GetCurrentItem() const { return CurrentItem; }
  bool GotoItem(TItemHeader* item);
  void ProcessItems(TItemHeader* first = nullptr, TItemHeader* last = nullptr);
  void InternalInsert(uint8_t* recBuf);
  void RemoveRecord();
  // Renumbers the items after a change at item; a full renumbering saves the
  // list order before the first sort unless saveOrder is off.
  void ReorderItems(TItemHeader* item, TReorderOption mode, bool saveOrder = true);
  void RenumberItems(TItemHeader* item, bool noCount, bool backward);
  bool IsOmitted(TItemHeader* item);
  void ResetFilterResults();
  // --- sorting ---
  int CompareRecords(uint8_t* recBuf1, uint8_t* recBuf2);
  void MoveSortedItem(int direction);
  void ParseIndexFieldNames();
  void FreeSortBuffers();
  [[noreturn]] static void RaiseInvalidIndexFieldNames();
  void QuickSortItems(TItemHeader* left, TItemHeader* right, TItemHeader* pivot, const TItemCompare& compare);
  // --- cached updates ---
  // Enters item at the end of the cache list and returns its new entry.
  TCacheItem* AddCacheItem(TItemHeader* item);
  void RemoveCacheItem(TItemHeader* item);
  void FreeCacheItem(TCacheItem* entry);
  void RevertItem(TItemHeader* item);
  void RestoreFromRollback(TItemHeader* item);
  // Releases the complex values that a record holds (blobs only when withBlob).
  void ReleaseRecordValues(uint8_t* recBuf, bool withBlob);
  uint8_t* ItemRecord(TItemHeader* item) const { return TBlockManager::GetRecordPtr(item); }

  // --- fields ---
  // The cached-update list in order of first change; a clone reads its
  // parent's list and owns none of it.
  TCacheItem* FirstCacheItem = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  int32_t RefreshIteration = 0;
  std::string IndexFieldNames;
  int32_t FetchedRowCount = 0;
  bool HasSavedOrder = false;
  TItemHeader* FirstItem = nullptr;
  TItemHeader* LastItem = nullptr;
  TItemHeader* CurrentItem = nullptr;
  // The sort columns and the item allocator the record set works with: its
  // own (ownSortColumns_, ownBlockManager_) or, in a clone, its parent's.
  TCRObjectList<TSortColumn>* SortColumns = nullptr;
  TBlockManager* BlockManager = nullptr;
  // Scratch records for comparing calculated fields; always the record
  // set's own, made on first use.
  std::unique_ptr<uint8_t[]> SortBuf1;
  std::unique_ptr<uint8_t[]> SortBuf2;

  // Whether item is a live item of this record set's block manager (in use);
  // never reads memory that was given back.
  bool IsItemInUse(const TItemHeader* item) const;

private:
  // The apply walk of ApplyUpdates; tells whether an item left its sort place.
  bool ApplyCacheList(TUpdateRecKinds kinds);
  // Every change of the cache list or of a listed item's status counts once,
  // on the record set that owns the list (a clone counts on its parent).
  void CacheListChanged();
  uint64_t CacheListVersion() const;
  // Commits the pending change of every blob that the record holds.
  void CommitRecordBlobs(uint8_t* recBuf);
  void CacheUpdate();
  void CacheDelete();
  void FreeCacheList();
  void FreeItemValues();
  uint8_t* AllocSortBuf(std::unique_ptr<uint8_t[]>& buf);
  void ReleaseRollbackItem(TItemHeader* rollback);
  void QuickSortRange(TItemHeader*& left, TItemHeader*& right, TItemHeader* pivot, const TItemCompare& compare);

  uint64_t cacheVersion_ = 0;
  // What this record set owns; empty in a clone.
  std::unique_ptr<TCRObjectList<TSortColumn>> ownSortColumns_;
  std::unique_ptr<TBlockManager> ownBlockManager_;
};

}  // namespace ostrix
