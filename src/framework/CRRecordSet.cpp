// The framework's record set: construction, prepare, open and close, block
// fetches into the item list, navigation, changed bits and the record-set
// property ids.
#include <cstring>
#include <limits>

#include "base/MemUtils.h"
#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRDeclarations.h"
#include "framework/CRParams.h"
#include "framework/CRRecordSet.h"
#include "framework/CRRecordSetShared.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"
#include "platform/Format.h"

// Runs a command and keeps the rows it returns as a linked list of items stored in blocks. Opening
// executes the command, describes the fields where needed and fetches one block or all of them;
// navigation then calls Fetch whenever it runs off the end of the list. Fetch takes the lock and
// checks the cursor state, InternalFetch obtains or reuses a block, FetchBlock fills it, and
// LinkFetchedRows numbers the rows and joins them to the list. The command's cursor state steers
// all of this, so a command must exist from construction until tear-down.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

using recordset_detail::CleanUp;
using recordset_detail::IsDataField;

// ---------------------------------------------------------------------------
// TCRRecordSetClass

TObjectPtr<TCRRecordSet> TCRRecordSetClass::Create() const {
  // The instance is made by the general TMemDataClass path and arrives as a TData pointer;
  // release() hands its ownership to the typed pointer.
  TObjectPtr<TData> data = TMemDataClass::Create();
  return TObjectPtr<TCRRecordSet>(static_cast<TCRRecordSet*>(data.release()));
}

// This class reference cannot supply an instance itself; a concrete descendant's class has to.
TData* TCRRecordSetClass::NewInstance() const { RaiseAbstractClass(ClassName()); }

// ---------------------------------------------------------------------------
// Construction and destruction

TCRRecordSet::~TCRRecordSet() = default;

// CreateCommand must leave Command set, which the base version never does. The command comes
// before TablesInfo and MapRules because both are built from its class reference.
void TCRRecordSet::AfterConstruction() {
  TMemData::AfterConstruction();
  CreateCommand();
  OSTRIX_ASSERT(Command != nullptr);
  const TCRCommandClass& commandClass = Command->ClassType();
  TablesInfo = std::make_unique<TCRTablesInfo>(commandClass.GetTableInfoClass());
  MapRules = commandClass.GetMapRulesClass().Create();
}

// Closing still needs the command, so the command is freed only after Close and before the
// inherited tear-down.
void TCRRecordSet::BeforeDestruction() {
  // The rest of the tear-down runs also when closing fails.
  CleanUp([this] { Close(); });
  FreeFetchBuffer();
  FreeCommand();
  TMemData::BeforeDestruction();
}

void TCRRecordSet::CreateCommand() { AbstractError(); }

void TCRRecordSet::SetCommand(TObjectPtr<TCRCommand> value) { Command = std::move(value); }

// The command is destroyed first, so SetCommand runs here with Command already null.
void TCRRecordSet::FreeCommand() {
  Command.reset();
  SetCommand(nullptr);
}

// Null both without a command and when the command has no connection; NeedConvertEOL and
// InitSortColumn test for it.
TCRConnection* TCRRecordSet::GetConnection() const { return Command ? Command->GetConnection() : nullptr; }

// After this IsFetchCompleted answers true, Fetch asks for no more rows and IsQuery answers false,
// until the command runs again.
void TCRRecordSet::CloseCommand() {
  Command->Close();
  Command->SetCursorState(csInactive);
  Command->ResultKind = rkNone;
}

// These setters forward without testing Command, so they may be called only while a command
// exists.
void TCRRecordSet::SetConnection(TCRConnection* value) { Command->SetConnection(value); }
void TCRRecordSet::SetTransaction(TCRTransaction* value) { Command->SetTransaction(value); }
void TCRRecordSet::SetSQL(const std::string& value) { Command->SetSQL(value); }

bool TCRRecordSet::IsQuery() { return Command->ResultKind == rkRows; }

// May be called repeatedly: the pointer is cleared, and InternalFetch allocates a buffer again
// when it needs a new block and finds none.
void TCRRecordSet::FreeFetchBuffer() {
  if (FetchBuffer) Marshal::FreeHGlobal(FetchBuffer);
  FetchBuffer = nullptr;
  FetchBufferSize = 0;
}

// The base version delivers no rows, which InternalFetch takes as the end of the result. An
// override fills the block's items from the first one on and reports how many it filled.
void TCRRecordSet::FetchBlock(TBlockHeader*, bool, int32_t& rowsFetched) { rowsFetched = 0; }

bool TCRRecordSet::IsFetchCompleted() {
  OSTRIX_ASSERT(Command != nullptr);
  const TCursorState state = Command->GetCursorState();
  return state == csInactive || state == csFetched;
}

// The command keeps its own copy of the setting, so both are changed together.
void TCRRecordSet::SetTrimFixedChar(bool value) {
  TMemData::SetTrimFixedChar(value);
  if (Command) Command->TrimFixedChar = value;
}

bool TCRRecordSet::NeedConvertEOL() {
  TCRConnection* connection = GetConnection();
  return connection ? connection->ConvertEOL : false;
}

void TCRRecordSet::ClearFields() {
  // Cached field lists and the identity and key fields point into the list.
  ClearKeyFieldCache();
  dataFieldsValid_[0] = dataFieldsValid_[1] = false;
  dataFields_[0].clear();
  dataFields_[1].clear();
  IdentityField = nullptr;
  KeyField = nullptr;
  TMemData::ClearFields();
}

// ---------------------------------------------------------------------------
// Prepare, open, close

void TCRRecordSet::InternalPrepare() { Command->Prepare(); }
void TCRRecordSet::InternalUnPrepare() { Command->Unprepare(); }

void TCRRecordSet::UnprepareCommand() {
  InternalUnPrepare();
  Prepared = false;
}

// A query's fields are described as part of preparing. If that fails, the statement is unprepared
// again and the first error is passed on, so the record set never stays half prepared.
void TCRRecordSet::Prepare() {
  if (Prepared) return;
  TMemData::Prepare();
  if (IsQuery()) {
    try {
      InitFieldsAndSizes();
    } catch (...) {
      Prepared = false;
      CleanUp([this] { InternalUnPrepare(); });
      throw;
    }
  }
}

// The table information belongs to the prepared statement, so it is cleared whether or not the
// inherited step succeeds.
void TCRRecordSet::UnPrepare() {
  try {
    TMemData::UnPrepare();
  } catch (...) {
    TablesInfo->Clear();
    throw;
  }
  TablesInfo->Clear();
}

// Resets the end and cancel flags, then opens either a plain cursor or the staged fetch. On
// failure the rows, the statement and the cursor state are taken back before the error is passed
// on.
void TCRRecordSet::InternalOpen(bool reopening) {
  CancelRequested = false;
  EndOfDataSeen = false;
  Eof = false;
  try {
    if (SmartFetchState == sfOff)
      OpenCursor(reopening);
    else
      OpenSmartFetch();
  } catch (...) {
    // Rows fetched before the failure go with it.
    CleanUp([this] { FreeData(); });
    // A statement that was prepared beforehand survives the failure; one prepared only for this
    // opening does not.
    if (!Prepared) CleanUp([this] { InternalUnPrepare(); });
    CleanUp([this] {
      // A cursor that got as far as executing goes back to the state matching Prepared, so that
      // the next opening does not find a cursor that seems to be running.
      if (Command->GetCursorState() >= csExecuted) Command->SetCursorState(Prepared ? csPrepared : csInactive);
    });
    throw;
  }
}

// Executes, makes sure the fields are described, then fetches. Only the first parameter is asked
// for its array size. With BatchIters 1, BatchOffset 0 and a first parameter of ArraySize 10,
// ExecCommand(1, 0) is called and itself chooses ExecuteBatch because of the array.
void TCRRecordSet::OpenCursor(bool reopening) {
  TParamDesc* first = Command->Params.Count() > 0 ? Command->Params.GetItem(0) : nullptr;
  if (Command->BatchIters != 1 || Command->BatchOffset != 0 || (first && first->GetArraySize() > 1))
    ExecCommand(Command->BatchIters, Command->BatchOffset);
  else
    ExecCommand(1, 0);
  if (SmartFetchState != sfOff) {
    // The key and batch statements are described against the record set's
    // own fields, and every row of them is read at once.
    InitFieldsForState();
    FetchAll();
    return;
  }
  // A reopening keeps the existing fields unless NeedReopenOnExecute says otherwise. On a first
  // opening, a prepared query already has its fields from Prepare, so they are built again only
  // when NeedInitFields asks for it.
  if ((!reopening || NeedReopenOnExecute()) && (!Prepared || NeedInitFields())) InitFieldsAndSizes();
  if (FetchAllRows)
    FetchAll();
  else
    Fetch(false);
}

void TCRRecordSet::ExecCommand(int32_t iters, int32_t offset) {
  TParamDesc* first = Command->Params.Count() > 0 ? Command->Params.GetItem(0) : nullptr;
  if (iters == 1 && offset == 0 && (!first || first->GetArraySize() <= 1)) {
    // The single-run values are written explicitly so that iterations and offset left from an
    // earlier batch do not affect this execution.
    Command->SetProp(prBatchIters, Variant(int32_t(1)));
    Command->SetProp(prBatchOffset, Variant(int32_t(0)));
    Command->Execute();
  } else {
    Command->ExecuteBatch(iters, offset);
  }
  // A cancel request that arrived before or during execution is dropped here; otherwise the first
  // fetch would raise SFetchCanceled in DoBeforeFetch.
  CancelRequested = false;
}

void TCRRecordSet::Reopen() {
  if (IsClone()) return;
  if (CheckFetchState() && SmartFetchState != sfOff) {
    // The staged fetch opens through its three states again.
    TMemData::Reopen();
    return;
  }
  // The cursor falls back to prepared and the old rows go before executing again.
  // InternalOpen(true) then leaves the field descriptions alone where it can, and an active filter
  // is applied to the new rows.
  if (Command->GetCursorState() > csPrepared) Command->SetCursorState(csPrepared);
  FreeData();
  InitData();
  InternalOpen(true);
  if (IsFiltered()) FilterUpdated();
}

void TCRRecordSet::InternalClose() {
  EndOfDataSeen = false;
  FreeFetchBuffer();
  // The staged fetch replaces the SQL text while it runs. Closing puts the user's text back and
  // returns to the describing state, from which the next opening starts.
  if (SmartFetchState != sfOff && !UserSQL.empty()) {
    SmartFetchState = sfDescribing;
    RestoreUserSQL();
  }
}

// ---------------------------------------------------------------------------
// Record layout and changed bits

void TCRRecordSet::InitRecordSize() {
  // Extends the record behind data and null indicators: changed bits, encrypted bits, then the
  // staged fetch's state byte, slot index and owner pointer. Example with DataSize 40, 2 indicator
  // bytes, 9 tracked fields and no encrypted bits: changed bits at 42 take (9 - 1) / 8 + 1 = 2
  // bytes, the state byte is at 44, the slot at 45, the owner at 49. With 8-byte pointers the end
  // is 57, rounded up to 58.
  TMemData::InitRecordSize();
  ChangedBitsOffset = DataSize + GetIndicatorSize();
  const int count = Fields->Count();
  const int changedBytes = TrackChangedFields && count > 0 ? (count - 1) / 8 + 1 : 0;
  EncryptedBitsOffset = ChangedBitsOffset + changedBytes;
  EncryptedBitsBytes = GetEncryptedBitsSize();
  int32_t end = EncryptedBitsOffset + EncryptedBitsBytes;
  if (SmartFetchState != sfOff) {
    FetchStateOffset = end;
    end += 1;
    SlotIndexOffset = end;
    end += static_cast<int32_t>(sizeof(int32_t));
    OwnerItemOffset = end;
    end += static_cast<int32_t>(sizeof(TItemHeader*));
  } else {
    FetchStateOffset = SlotIndexOffset = OwnerItemOffset = end;
  }
  RecordSize = end;
  if (RecordSize & 1) ++RecordSize;
}

void TCRRecordSet::InitRecord(uint8_t* recBuf) {
  TMemData::InitRecord(recBuf);
  const int32_t bitsEnd = EncryptedBitsOffset + EncryptedBitsBytes;
  // Changed and encrypted bits lie next to each other, so one memset clears both.
  if (bitsEnd > ChangedBitsOffset)
    std::memset(recBuf + ChangedBitsOffset, 0, static_cast<size_t>(bitsEnd - ChangedBitsOffset));
  // A new record counts as complete and belongs to no key slot or owner item until the staged
  // fetch says otherwise.
  SetRowFetchState(recBuf, rfComplete);
  SetRowSlot(recBuf, -1);
  SetOwnerItem(recBuf, nullptr);
}

bool TCRRecordSet::GetChanged(TFieldDesc* field, uint8_t* recBuf) {
  // Field numbers start at 1 and map to bits from 0: FieldNo 10 is bit 9, which is bit 1 of the
  // second byte.
  if (!TrackChangedFields || field->FieldNo < 1) return false;
  const int bit = field->FieldNo - 1;
  // Tracking may have been switched on after the layout was computed. The changed-bits area is
  // then empty, and this test keeps the access from reaching the encrypted bits behind it.
  if (ChangedBitsOffset + bit / 8 >= EncryptedBitsOffset) return false;
  return (recBuf[ChangedBitsOffset + bit / 8] >> (bit % 8)) & 1;
}

void TCRRecordSet::SetChanged(TFieldDesc* field, uint8_t* recBuf, bool value) {
  // The same guards as in GetChanged: a field without a bit in this layout is ignored silently.
  if (!TrackChangedFields || field->FieldNo < 1) return;
  const int bit = field->FieldNo - 1;
  if (ChangedBitsOffset + bit / 8 >= EncryptedBitsOffset) return;
  uint8_t& byte = recBuf[ChangedBitsOffset + bit / 8];
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}


// ---------------------------------------------------------------------------
// Fetching

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
  // A cancel request surfaces as an exception, whereas setting cancel to true makes Fetch return
  // false without an error.
  if (CancelRequested) throw Exception(SFetchCanceled);
  cancel = false;
}

// Fetches one more block and tells whether rows arrived. False means the end, a cancelled fetch or
// an error that HandleFetchError accepted.
bool TCRRecordSet::Fetch(bool fetchBack) {
  std::unique_ptr<CriticalSectionGuard> guard;
  // The lock is taken only while clones are attached, and is held until the method returns. A
  // clone forwards to its parent, so fetches started from clones pass through the parent's lock
  // and fill one list.
  if (Children && !Children->empty()) {
    if (!ChildrenLock) ChildrenLock = std::make_unique<TCriticalSection>();
    guard = std::make_unique<CriticalSectionGuard>(*ChildrenLock);
  }
  if (IsClone()) return static_cast<TMemData*>(Parent)->Fetch(fetchBack);

  bool result = false;
  const TCursorState state = Command->GetCursorState();
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = InternalFetch(fetchBack);
    } catch (...) {
      // The failing direction is marked as ended so that navigation does not run into the same
      // fetch again. DoAfterFetch runs on this path too, to match DoBeforeFetch.
      if (fetchBack)
        Bof = true;
      else
        Eof = true;
      DoAfterFetch();
      throw;
    }
    DoAfterFetch();
  }
  if (Command->GetCursorState() == csFetched && NeedUnprepareAfterFetch()) {
    // The statement can be released as soon as the last row is in. ResultKind is saved around it
    // because IsQuery must still recognise the open result as a query.
    const uint8_t resultKind = Command->ResultKind;
    InternalUnPrepare();
    Command->ResultKind = resultKind;
    Prepared = false;
  }
  return result;
}

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

// Nulls the pointer of each complex data field before the block is filled. Rows that are never
// filled can then be released by FreeComplexFields, which would otherwise meet leftover memory
// contents.
void TCRRecordSet::InitFetchedBlock(TBlockHeader* block) {
  if (!HasComplexFieldsFlag) return;
  for (int i = 0; i < block->ItemCount; ++i) {
    uint8_t* record = ItemRecord(BlockManager->ItemAt(block, i));
    for (const auto& field : *Fields)
      if (IsDataField(field.get()) && field->IsComplex)
        WriteUnaligned<void*>(record + field->DataOffset, nullptr);
  }
}

void TCRRecordSet::ReleaseBlockValues(TBlockHeader* block) {
  if (!HasComplexFieldsFlag) return;
  for (int i = 0; i < block->ItemCount; ++i) FreeComplexFields(ItemRecord(BlockManager->ItemAt(block, i)), true);
}

// Takes the block's free items out of the doubly linked free list. It must run before a block is
// freed or refilled, or FirstFree and its neighbours would still point into it.
void TCRRecordSet::DetachFreeItems(TBlockHeader* block) {
  for (int i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    if (item->Flag != ItemFlagFree) continue;
    if (item == BlockManager->FirstFree) {
      BlockManager->FirstFree = item->Next;
      if (BlockManager->FirstFree) BlockManager->FirstFree->Prev = nullptr;
    } else {
      if (item->Prev) item->Prev->Next = item->Next;
      if (item->Next) item->Next->Prev = item->Prev;
    }
    item->Prev = item->Next = nullptr;
    item->Flag = 0;
  }
}

bool TCRRecordSet::InternalFetch(bool fetchBack) {
  if (SmartFetchState == sfRowsByKeys) return FetchIntoBatchBlock();
  if (Command->GetCursorState() < csFetching) Command->SetCursorState(csFetching);
  if (!CanFetch(fetchBack)) return false;

  TBlockHeader* block;
  // A new block is added while earlier rows are kept. A unidirectional record set, or one that
  // keeps only the current block, refills its first block instead.
  const bool newBlock = !BlockManager->FirstBlock || !(UniDirectional || KeepOnlyCurrentBlock());
  if (newBlock) {
    // No block holds fewer than one row (FetchRows is 1..65535 once set).
    const auto count = static_cast<uint16_t>(FetchRows < 1 ? 1 : (FetchRows > 65535 ? 65535 : FetchRows));
    block = BlockManager->AllocBlock(count);
    // Flag 0 means neither used nor free, so DetachFreeItems leaves these items alone if the fetch
    // fails before they are linked.
    for (int i = 0; i < block->ItemCount; ++i) {
      TItemHeader* item = BlockManager->ItemAt(block, i);
      item->Block = block;
      item->Prev = item->Next = nullptr;
      item->Flag = 0;
    }
    if (!FetchBuffer) {
      try {
        AllocFetchBuffer();
      } catch (...) {
        BlockManager->FreeBlock(block);
        throw;
      }
    }
  } else {
    // The block is reused: its rows go, and its free items leave the free
    // list (they are filled again).
    block = BlockManager->FirstBlock;
    // Only used items can still own values here; LinkFetchedRows released those of the free items.
    if (HasComplexFieldsFlag)
      for (int i = 0; i < block->ItemCount; ++i) {
        TItemHeader* item = BlockManager->ItemAt(block, i);
        if (item->Flag == ItemFlagUsed) FreeComplexFields(ItemRecord(item), true);
      }
    // This has to come before the flags are cleared, since it recognises free items by their flag.
    DetachFreeItems(block);
    for (int i = 0; i < block->ItemCount; ++i) BlockManager->ItemAt(block, i)->Flag = 0;
  }
  InitFetchedBlock(block);

  // Kept so that a failure after the new rows were linked can restore the previous ends of the
  // list.
  TItemHeader* oldFirst = FirstItem;
  TItemHeader* oldLast = LastItem;
  try {
    InFetchBlock = true;
    RowsFetched = 0;
    FetchBlock(block, fetchBack, RowsFetched);
    InFetchBlock = false;
    // LinkFetchedRows indexes the block by this count, so it must not exceed the number of items.
    if (RowsFetched > block->ItemCount) RowsFetched = block->ItemCount;
    if (RowsFetched > 0) {
      LinkFetchedRows(block, RowsFetched, fetchBack);
      AfterFetchBlock(block, fetchBack);
      const TCursorState state = Command->GetCursorState();
      if (state == csInactive || state == csFetched) FreeFetchBuffer();
      return true;
    }
    // No rows came: values are released first, then free-list links, then the block. Setting block
    // to null keeps the handler below from freeing it a second time if a later step throws.
    ReleaseBlockValues(block);
    DetachFreeItems(block);
    BlockManager->FreeBlock(block);
    block = nullptr;
    if (!newBlock) FirstItem = LastItem = CurrentItem = nullptr;  // its rows were the list's
    FreeFetchBuffer();
    AfterFetchEnd(fetchBack);
    if (!BlockManager->FirstBlock) InitData();
    return false;
  } catch (...) {
    InFetchBlock = false;
    if (block) {
      CleanUp([&] { ReleaseBlockValues(block); });
      DetachFreeItems(block);
      BlockManager->FreeBlock(block);
      if (newBlock) {
        // Linking may have attached new rows behind the old last item or before the old first one.
        // Restoring both ends and cutting their outer links detaches them in either direction.
        FirstItem = oldFirst;
        LastItem = oldLast;
        if (FirstItem) FirstItem->Prev = nullptr;
        if (LastItem) LastItem->Next = nullptr;
        if (CurrentItem && CurrentItem->Block == block) CurrentItem = nullptr;
      } else {
        // A reused block held the list's rows: none of them stays reachable.
        FirstItem = LastItem = CurrentItem = nullptr;
        if (!BlockManager->FirstBlock) InitData();
      }
    }
    // The error is thrown again to inspect it as a std::exception; anything else passes straight
    // through. An error that HandleFetchError accepts looks to the caller like a fetch without
    // rows.
    try {
      throw;
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) return false;
      throw;
    }
  }
}

void TCRRecordSet::LinkFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack) {
  // A reused block may hold the list's first and last items themselves.
  const int32_t firstOrder = FirstItem ? FirstItem->Order : 0;
  // Both numbers are read before InitItem runs, because it may reset the very items they come
  // from.
  const int32_t lastOrder = LastItem ? LastItem->Order : 0;
  for (int i = 0; i < count; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    item->Block = block;
    item->Flag = ItemFlagUsed;
    InitItem(item);
  }
  // Items beyond the fetched count go to the head of the free list, and values they may have
  // received are released.
  for (int i = count; i < block->ItemCount; ++i) {
    TItemHeader* item = BlockManager->ItemAt(block, i);
    item->Prev = nullptr;
    item->Block = block;
    item->Flag = ItemFlagFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Next = BlockManager->FirstFree;
    if (BlockManager->FirstFree) BlockManager->FirstFree->Prev = item;
    BlockManager->FirstFree = item;
    if (HasComplexFieldsFlag) FreeComplexFields(ItemRecord(item), true);
  }
  block->UsedItems = static_cast<uint16_t>(count);

  TItemHeader* firstFetched = BlockManager->ItemAt(block, 0);
  TItemHeader* lastFetched = BlockManager->ItemAt(block, count - 1);
  if (fetchBack) {
    // Going back, rows are put in front from last to first, which keeps their order within the
    // block. With the first item at 11, three rows get 10, 9 and 8; in an empty list the last row
    // gets RecordCount.
    if (!LastItem) LastItem = lastFetched;
    if (FirstItem) FirstItem->Order = firstOrder;
    for (int i = count - 1; i >= 0; --i) {
      TItemHeader* item = BlockManager->ItemAt(block, i);
      item->Prev = nullptr;
      item->Next = FirstItem;
      item->Order = FirstItem ? FirstItem->Order - 1 : RecordCount;
      if (FirstItem) FirstItem->Prev = item;
      FirstItem = item;
    }
  } else {
    if (UniDirectional || !FirstItem) FirstItem = firstFetched;
    // Restores the number that counting continues from. If a reused block ended at 100, its first
    // refilled item becomes 101, although it is the same memory that held an earlier row.
    if (LastItem) LastItem->Order = lastOrder;
    for (int i = 0; i < count; ++i) {
      TItemHeader* item = BlockManager->ItemAt(block, i);
      item->Prev = LastItem;
      item->Next = nullptr;
      item->Order = LastItem ? LastItem->Order + 1 : 1;
      // A free item's link belongs to the free list.
      if (LastItem && LastItem->Flag != ItemFlagFree) LastItem->Next = item;
      LastItem = item;
    }
  }
  // In a reused block the old ends are among the new rows, so the loops can leave links running in
  // a ring. Cutting both outer links makes it a plain list again.
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  // Decryption comes before ProcessItems so that it works on plain values.
  if (Encryptor)
    for (int i = 0; i < count; ++i) DecryptRecord(BlockManager->ItemAt(block, i));
  ProcessItems(firstFetched, lastFetched);
  AcceptFetchedRows(block, count, fetchBack);
  // A block that is not full marks the end of the data. The flag is set after AcceptFetchedRows so
  // that this block still counts: with blocks of 25, a result of 60 rows adds 25, 25 and 10.
  if (!fetchBack && count < block->ItemCount) EndOfDataSeen = true;
}

void TCRRecordSet::AcceptFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack) {
  if (IsFiltered() && !FetchAllRows) {
    // Renumbering starts at the fetched row nearest to those already held: the block's last row
    // when going back, its first when going forward.
    TItemHeader* from = BlockManager->ItemAt(block, fetchBack ? count - 1 : 0);
    RenumberItems(from, fetchBack || EndOfDataSeen, fetchBack);
  } else if (!fetchBack && !EndOfDataSeen) {
    RecordCount += count;
  }
}

// ---------------------------------------------------------------------------
// Navigation

void TCRRecordSet::GetNextRecord(uint8_t* recBuf) {
  // Moves to the next row that is not omitted, fetching blocks as long as the list runs out.
  // Without a current item it starts at the first; a null recBuf only moves the position.
  if (GetEOF()) return;
  if (!FirstItem) {
    if (!Fetch(false)) {
      Eof = true;
      return;
    }
    CurrentItem = FirstItem;
  } else {
    CurrentItem = CurrentItem ? CurrentItem->Next : FirstItem;
  }
  for (;;) {
    while (!CurrentItem) {
      TItemHeader* last = LastItem;
      if (!Fetch(false)) {
        Eof = true;
        return;
      }
      if (UniDirectional || KeepOnlyCurrentBlock()) {
        FirstItem->Prev = nullptr;
        LastItem->Next = nullptr;
      }
      CurrentItem = (last && !UniDirectional && last->Next) ? last->Next : FirstItem;
    }
    // Omitted rows are stepped over, so one call may go through several blocks before a row shows
    // or the data ends.
    if (!IsOmitted(CurrentItem)) break;
    CurrentItem = CurrentItem->Next;
  }
  Bof = false;
  Eof = false;
  if (recBuf) GetRecord(recBuf);
}

void TCRRecordSet::GetPriorRecord(uint8_t* recBuf) {
  // Earlier rows of a unidirectional record set are gone, so stepping back goes straight to the
  // beginning.
  if (UniDirectional) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  // When all fetched rows are kept, the inherited step through the list is enough; fetching
  // backwards is needed only when a single block is held.
  if (!KeepOnlyCurrentBlock()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  if (GetBOF()) return;
  CurrentItem = CurrentItem ? CurrentItem->Prev : LastItem;
  for (;;) {
    while (!CurrentItem) {
      // Mirrors GetNextRecord: the walk goes on with the row before the former first item or,
      // where a refilled block leaves none, with the last row.
      TItemHeader* first = FirstItem;
      if (!Fetch(true)) {
        Bof = true;
        return;
      }
      FirstItem->Prev = nullptr;
      LastItem->Next = nullptr;
      CurrentItem = (first && first->Prev) ? first->Prev : LastItem;
    }
    if (!IsOmitted(CurrentItem)) break;
    CurrentItem = CurrentItem->Prev;
  }
  Bof = false;
  Eof = false;
  if (recBuf) GetRecord(recBuf);
}

void TCRRecordSet::DeleteRecord() {
  if (!UniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  OSTRIX_ASSERT(CurrentItem != nullptr);
  InternalDelete();
  // With a row following, the deleted one leaves the list. If just one row remains, it takes over
  // the deleted row's number.
  if (CurrentItem->Next) {
    const int32_t order = CurrentItem->Order;
    RemoveRecord();
    if (CurrentItem && CurrentItem == FirstItem && CurrentItem == LastItem) CurrentItem->Order = order;
  } else {
    // The next block is numbered from the last item's Order plus one. Lowering it lets the next
    // row take the deleted row's number: deleting row 40 leaves 39 here, and the next fetched row
    // becomes 40.
    --CurrentItem->Order;
    Fetch(false);
    CurrentItem = FirstItem;
  }
}

void TCRRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  const TCursorState state = Command->GetCursorState();
  // Rows still to be fetched may pass the changed filter, so the end is forgotten and navigation
  // looks again.
  if (state >= 1 && state <= 9) Eof = false;
}

void TCRRecordSet::SortItems() {
  // Without sort columns or a saved order nothing is fetched. Otherwise every remaining row is
  // read first, since only rows in the list can be sorted.
  if (!HasSavedOrder && !(SortColumns && SortColumns->Count() > 0)) return;
  FetchAll();
  TMemData::SortItems();
}

void TCRRecordSet::CheckIndexFieldNames() {
  // Sorting needs all rows in memory at once, while a unidirectional record set holds one block.
  if (UniDirectional) throw Exception(SIndexFieldNamesWithUniDirectional);
}

void TCRRecordSet::InitSortColumn(TSortColumn* column) {
  TMemData::InitSortColumn(column);
  // The connection's default replaces the inherited sort type; without a connection the inherited
  // one stays.
  if (TCRConnection* connection = GetConnection()) column->SortType = connection->DefaultSortType;
}

// ---------------------------------------------------------------------------
// Property ids

bool TCRRecordSet::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prUniDirectional:
      UniDirectional = value.AsBoolean();
      // Unidirectional reading and fetching everything exclude each other. This clears
      // FetchAllRows even when it is locked, and switching the option off does not bring it back.
      if (UniDirectional) FetchAllRows = false;
      break;
    case prFetchRows: {
      // Blocks count their items in 16 bits: 0 or a multiple of 65536 would
      // fetch nothing and end the result without a word.
      const int64_t rows = value.AsInt64();
      if (rows < 1 || rows > 65535) throw Exception(Format(SInvalidFetchRows, {rows}));
      if (rows != FetchRows) {
        FreeFetchBuffer();
        FetchRows = static_cast<int32_t>(rows);
      }
      break;
    }
    case prFetchAll:
      // While locked, a request is ignored without an error.
      if (!LockFetchAll) FetchAllRows = value.AsBoolean() && !UniDirectional;
      break;
    case prRecordSetFlag14:
      RecordSetFlag14 = value.AsBoolean();
      break;
    case prRecordSetFlag15:
      RecordSetFlag15 = value.AsBoolean();
      break;
    case prIndexFieldNames:
      SetIndexFieldNames(value.AsString());
      break;
    case prReadOnly:
      ReadOnly = value.AsBoolean();
      break;
    case prLockFetchAll:
      LockFetchAll = value.AsBoolean();
      break;
    case prRecordSetFlag37:
      RecordSetFlag37 = value.AsBoolean();
      break;
    case prRecordSetFlag38:
      RecordSetFlag38 = value.AsBoolean();
      break;
    case prRecordSetOption39:
      RecordSetOption39 = PropValueByte(value);
      break;
    case prRecordSetOption41:
      break;  // accepted, no effect
    case prEncryptedFields:
      EncryptedFields = value.AsString();
      break;
    case prRecordSetFlag81:
      RecordSetFlag81 = value.AsBoolean();
      break;
    case prRecordSetFlag82:
      RecordSetFlag82 = value.AsBoolean();
      break;
    case prKeyFields:
      KeyFieldList = value.AsString();
      // The cached key fields were found from the previous list of names.
      ClearKeyFieldCache();
      break;
    case prUpdatingTable:
      UpdatingTable = value.AsString();
      ResetUpdatingTable();
      // An open record set resolves the new table and its identity field at once; otherwise only
      // the earlier result is reset.
      if (Active) {
        ResolveUpdatingTable();
        DetectIdentityField();
      }
      break;
    case prRecordSetOption86:
      KeyPassFieldNames = value.AsString();
      break;
    case prRecordSetFlag87:
      ReleaseOldBatches = value.AsBoolean();
      break;
    case prRecordSetFlag91:
      TrackChangedFields = value.AsBoolean();
      break;
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

bool TCRRecordSet::GetProp(TPropId id, Variant& value) {
  // Answers fewer ids than SetProp accepts: prFetchRows and prUniDirectional, for example, can be
  // set but end in PropIdNotHandled here.
  switch (id) {
    case prFetchAll:
      value = FetchAllRows;
      break;
    case prReadOnly:
      value = ReadOnly;
      break;
    case prRecordSetFlag37:
      value = RecordSetFlag37;
      break;
    case prRecordSetFlag38:
      value = RecordSetFlag38;
      break;
    case prRecordSetOption39:
      // Widened so that the Variant holds an ordinary integer rather than the 8-bit type.
      value = int32_t(RecordSetOption39);
      break;
    case prRecordSetFlag81:
      value = RecordSetFlag81;
      break;
    case prRecordSetFlag82:
      value = RecordSetFlag82;
      break;
    case prKeyFields:
      value = KeyFieldList;
      break;
    case prRecordSetFlag91:
      value = TrackChangedFields;
      break;
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

}  // namespace ostrix
