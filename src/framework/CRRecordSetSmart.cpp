// The record set's staged (smart) fetch and its encrypted fields.
//
// Staged fetch: opening describes the statement with a condition that
// selects nothing, then reads only the key columns (and the key pass fields)
// of every row; a row's other columns come when the row is needed, in
// batches of FetchRows rows selected by their key values. Rows completed by
// earlier batches go back to their keys (ReleaseOldBatches). Record buffers
// that copy a complete row share its values through a row slot, which counts
// the references.
//
// Encrypted fields: the values of the fields named in EncryptedFields are
// decrypted in place after every block fetch by the record set's encryptor;
// parameters made for such a field encrypt what they are given.
#include <algorithm>
#include <cstring>

#include "base/MemDataBlob.h"
#include "base/MemUtils.h"
#include "framework/CRCommand.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRParams.h"
#include "framework/CRRecordSet.h"
#include "framework/CRRecordSetShared.h"
#include "framework/CRSQLGenerator.h"
#include "framework/CRSQLInfo.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

// Fetches rows in stages and decrypts their encrypted fields. OpenSmartFetch takes SmartFetchState
// from describing through keys to rows by keys, and PrepareSmartFetchSQL and InitFieldsForState
// branch on that state. Afterwards EnsureRecordFetched completes a row on demand: LoadBatchAround
// picks a window of neighbouring keys-only rows, FetchBatch runs the statement for them,
// FetchIntoBatchBlock gathers and decrypts the answer, and MergeBatch copies it into the items.
// Each record carries a fetch state, a slot index and an owner pointer in extra areas, which are
// touched only while SmartFetchState is not sfOff.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

namespace {

constexpr const char* SNoDataToFetch = "There is no data to fetch";
constexpr const char* SOnlySelectStatement = "Only SELECT statement is allowed";
constexpr const char* SFieldsDoNotCorrespond =
    "Fields of received result set do not correspond to fields of source dataset";
constexpr const char* SRecordNotFound = "Record is not found";
constexpr const char* SUnknownSmartFetchMode = "Unknown smart fetch mode";
constexpr const char* SCannotEncryptType = "Data type can't be encrypted: %s";
constexpr const char* SSmartFetchRowLimit =
    "Smart fetch cannot be used with a statement that limits its rows (%s)";
constexpr const char* SSmartFetchEncryptedKey =
    "Smart fetch cannot select rows by the encrypted key field %s: its values must be encrypted without "
    "header and fetched with the keys";

bool IsHeapType(uint16_t t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

using recordset_detail::CleanUp;
using recordset_detail::IsDataField;

bool SameFieldText(const std::string& a, const std::string& b, bool caseSensitive) {
  return caseSensitive ? a == b : UpperCase(a) == UpperCase(b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record areas

uint8_t TCRRecordSet::GetRowFetchState(const uint8_t* recBuf) const {
  // Without staged fetch the record has no such area, so the state is not read from memory; every
  // row counts as complete and EnsureRecordFetched has nothing to do. The accessors below follow
  // the same pattern, with -1 for no slot and null for no owner.
  return SmartFetchState == sfOff ? rfComplete : recBuf[FetchStateOffset];
}

void TCRRecordSet::SetRowFetchState(uint8_t* recBuf, uint8_t value) {
  if (SmartFetchState != sfOff) recBuf[FetchStateOffset] = value;
}

int32_t TCRRecordSet::GetRowSlot(const uint8_t* recBuf) const {
  return SmartFetchState == sfOff ? -1 : ReadUnaligned<int32_t>(recBuf + SlotIndexOffset);
}

void TCRRecordSet::SetRowSlot(uint8_t* recBuf, int32_t value) {
  if (SmartFetchState != sfOff) WriteUnaligned<int32_t>(recBuf + SlotIndexOffset, value);
}

TItemHeader* TCRRecordSet::GetOwnerItem(const uint8_t* recBuf) const {
  return SmartFetchState == sfOff ? nullptr : ReadUnaligned<TItemHeader*>(recBuf + OwnerItemOffset);
}

void TCRRecordSet::SetOwnerItem(uint8_t* recBuf, TItemHeader* value) {
  if (SmartFetchState != sfOff) WriteUnaligned<TItemHeader*>(recBuf + OwnerItemOffset, value);
}

// Searches upward from NextFreeSlot and grows the table by 64 entries when it runs off the end.
// NextFreeSlot is a starting point and not a promise that the entry is free: after slot 3 is freed
// while 4 is in use, the next call returns 3, and the one after starts at 4, finds it taken and
// goes on to 5. The new entry starts with no references; the caller sets the count.
int32_t TCRRecordSet::AllocRowSlot() {
  int32_t index = NextFreeSlot < 0 ? 0 : NextFreeSlot;
  for (;; ++index) {
    if (static_cast<size_t>(index) >= RowSlots.size()) RowSlots.resize(RowSlots.size() + 64);
    if (!RowSlots[static_cast<size_t>(index)].InUse) break;
  }
  RowSlots[static_cast<size_t>(index)] = TRowSlot{true, 0};
  NextFreeSlot = index + 1;
  return index;
}

void TCRRecordSet::FreeRowSlot(int32_t index) {
  OSTRIX_ASSERT(index >= 0 && static_cast<size_t>(index) < RowSlots.size());
  RowSlots[static_cast<size_t>(index)] = TRowSlot{};
  // The freed index becomes the next starting point even when a lower one is free, so slots are
  // not handed out in any fixed order.
  NextFreeSlot = index;
}

uint32_t TCRRecordSet::RowSlotRefs(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= RowSlots.size()) return 0;
  return RowSlots[static_cast<size_t>(index)].Refs;
}

// ---------------------------------------------------------------------------
// Items and record buffers

void TCRRecordSet::InitItem(TItemHeader* item) {
  // The base class initializes the item before the extra areas are written. A new item has only
  // its keys, no slot, and itself as owner; the owner pointer is what leads a buffer copied from
  // this record back to its item.
  TMemData::InitItem(item);
  uint8_t* record = ItemRecord(item);
  SetRowFetchState(record, rfKeysOnly);
  SetRowSlot(record, -1);
  SetOwnerItem(record, item);
}

void TCRRecordSet::DeleteItem(TItemHeader* item) {
  // LoadBatchAround keeps ReleaseCursor between calls, so it must leave an item before the item is
  // deleted.
  if (ReleaseCursor == item) ReleaseCursor = item->Next;
  if (SmartFetchState != sfOff) {
    const int32_t slot = GetRowSlot(ItemRecord(item));
    if (slot >= 0 && static_cast<size_t>(slot) < RowSlots.size()) {
      TRowSlot& entry = RowSlots[static_cast<size_t>(slot)];
      // The item gives up its own reference. Record buffers still counted in the slot keep it
      // alive; otherwise the slot is free for another row.
      if (entry.Refs <= 1)
        FreeRowSlot(slot);
      else
        --entry.Refs;
    }
  }
  TMemData::DeleteItem(item);
}

void TCRRecordSet::PutRecord(uint8_t* recBuf) {
  // The buffer may have been filled from another item, and storing it would put that foreign owner
  // into the current item's record.
  SetOwnerItem(recBuf, CurrentItem);
  TMemData::PutRecord(recBuf);
}

// Takes one reference on a complete row. Before the rows-by-keys stage there are no slots and the
// field values are referenced directly. Otherwise the first call allocates a slot with a count of
// 1 and references the values once, and later calls only raise the count: an item record plus two
// buffers holding copies of it make a count of 3, though the values were referenced once.
void TCRRecordSet::AddRefRecord(uint8_t* recBuf) {
  if (SmartFetchState != sfRowsByKeys) {
    AddRefComplexFields(recBuf, true);
    return;
  }
  int32_t slot = GetRowSlot(recBuf);
  if (slot < 0) {
    slot = AllocRowSlot();
    SetRowSlot(recBuf, slot);
    AddRefComplexFields(recBuf, false);
    RowSlots[static_cast<size_t>(slot)].Refs = 1;
  } else {
    ++RowSlots[static_cast<size_t>(slot)].Refs;
  }
}

// Counterpart of AddRefRecord. Three cases follow once slots are in use: the buffer holds a row
// its item no longer shares, the buffer holds the last reference to a row shared with the item, or
// other references remain.
void TCRRecordSet::ReleaseRecord(uint8_t* recBuf, bool keepShared, bool withBlob) {
  if (SmartFetchState != sfRowsByKeys) {
    FreeComplexFields(recBuf, withBlob);
    return;
  }
  TItemHeader* owner = GetOwnerItem(recBuf);
  const int32_t slot = GetRowSlot(recBuf);
  OSTRIX_ASSERT(owner != nullptr);
  // A buffer may be released only if a reference was taken for it earlier; releasing twice stops
  // here.
  OSTRIX_ASSERT(RowSlotRefs(slot) >= 1);
  TRowSlot& entry = RowSlots[static_cast<size_t>(slot)];
  uint8_t* itemRecord = ItemRecord(owner);
  // The slots differ when the item has been refetched or returned to its keys since the buffer was
  // filled. The item record then has no part in these values, so only the buffer's slot is counted
  // down.
  if (slot != GetRowSlot(itemRecord)) {
    // The buffer's own row: the last reference frees its values.
    if (entry.Refs == 1) {
      FreeComplexFields(recBuf, withBlob);
      FreeRowSlot(slot);
      SetRowSlot(recBuf, -1);
    } else {
      --entry.Refs;
    }
    return;
  }
  if (entry.Refs == 1 && !keepShared && recBuf != itemRecord) {
    // The buffer holds the last reference and keeps the values: the item
    // record gives up those it did not get with the keys, and keeps its own
    // reference on those it did.
    for (const auto& f : *Fields) {
      auto* field = static_cast<TCRFieldDesc*>(f.get());
      if (!IsDataField(field) || !field->IsComplex) continue;
      if (field->IsBlob && !withBlob) {
        WriteUnaligned<void*>(recBuf + field->DataOffset, nullptr);
        continue;
      }
      // Values read with the keys stay in both records, so a second reference is added; otherwise
      // releasing one record would take the key value away from the other.
      if (field->FetchedWithKeys) {
        void* handle = ReadUnaligned<void*>(itemRecord + field->DataOffset);
        if (IsHeapType(field->DataType))
          StringHeap->AddRef(handle);
        else if (handle)
          GetObjectFromHandle(handle)->AddRef();
      } else {
        // The pointer is cleared without releasing the value, because ownership passes to the
        // buffer. A release here would leave the buffer pointing at freed data.
        WriteUnaligned<void*>(itemRecord + field->DataOffset, nullptr);
      }
    }
    // Both records lose the slot, since from here on each holds its values alone and no count is
    // shared.
    FreeRowSlot(slot);
    SetRowSlot(recBuf, -1);
    SetRowSlot(itemRecord, -1);
    // The item has its keys only now; the buffer stays a complete row of its
    // own.
    SetRowFetchState(itemRecord, rfKeysOnly);
    return;
  }
  // The reference goes; with the last one the item record owns the values
  // alone again.
  if (--entry.Refs == 0) {
    FreeRowSlot(slot);
    SetRowSlot(itemRecord, -1);
    if (recBuf != itemRecord) SetRowSlot(recBuf, -1);
    // rfDropped means LoadBatchAround gave up the item's reference while a buffer still used the
    // values. Now that the buffer has gone and the values are still in the item record, the row
    // counts as complete again.
    if (GetRowFetchState(itemRecord) == rfDropped) SetRowFetchState(itemRecord, rfComplete);
  }
}

void TCRRecordSet::SetNull(TFieldDesc* field, uint8_t* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
  // The bit records whether a value is to be treated as encrypted, so setting null clears it and
  // giving a value sets it. DecryptRecord corrects it afterwards for values that came from the
  // server.
  if (EncryptedBitsBytes > 0) SetEncryptionBit(field, recBuf, !value);
}

void TCRRecordSet::FreeData() {
  if (SmartFetchState != sfOff) {
    ReleaseCursor = nullptr;
    RowSlots.clear();
    NextFreeSlot = 0;
    if (BatchBlock) {
      // UsedItems above 0 means that rows were fetched but not yet merged, so they still own
      // strings and blobs. MergeBatch sets it to 0 once it has released them, which keeps this
      // loop from releasing them again. The values go before the block, as the pointers to them
      // are stored in its records.
      if (BatchBlock->UsedItems > 0)
        for (int i = 0; i < BatchBlock->UsedItems; ++i)
          FreeComplexFields(ItemRecord(BlockManager->ItemAt(BatchBlock, i)), true);
      BlockManager->FreeBlock(BatchBlock, true);
      BatchBlock = nullptr;
    }
  }
  TMemData::FreeData();
}

void TCRRecordSet::ParentDataChanged() {
  // A hook replaces the base notification; it does not run in addition to it.
  if (DataChangedHook)
    DataChangedHook();
  else
    TMemData::ParentDataChanged();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TCRRecordSet::OpenSmartFetch() {
  // The text the user set is saved first, because each stage puts a statement of its own into
  // Command. The describing pass must finish before the key pass, since the key statement is built
  // from the fields described there. The state is set before each preparation because
  // PrepareSmartFetchSQL chooses its statement by it, and it reaches sfRowsByKeys only after the
  // key cursor has opened.
  OSTRIX_ASSERT(!Prepared);
  try {
    UserSQL = Command->SQL;
    SmartFetchState = sfDescribing;
    PrepareSmartFetchSQL(nullptr, 0);
    InitFieldsForState();
    SmartFetchState = sfKeys;
    PrepareSmartFetchSQL(nullptr, 0);
    OpenCursor(false);
    SmartFetchState = sfRowsByKeys;
  } catch (...) {
    CleanUp([this] { RestoreUserSQL(); });
    throw;
  }
}

// Puts the user's statement back and forgets the saved copy, on success and on failure alike. The
// batch parameters must go first, while ParamsInfo still describes the batch statement. ParamCheck
// is switched back on along both paths, since otherwise it would stay off for statements set
// later.
void TCRRecordSet::RestoreUserSQL() {
  Command->ParamCheck = false;
  try {
    RemoveBatchParams();
    Command->SetSQL(UserSQL);
  } catch (...) {
    Command->ParamCheck = true;
    UserSQL.clear();
    throw;
  }
  Command->ParamCheck = true;
  UserSQL.clear();
}

// Only tokens outside parentheses are judged, so a limit within a subquery is accepted, and so is
// a WITH clause whose own SELECT stands in parentheses before the main one. Anything ahead of the
// first outer SELECT is skipped; if none appears, the statement is refused.
void TCRRecordSet::CheckSmartFetchStatement() {
  std::unique_ptr<TSQLParser> parser = Command->ClassType().GetParserClass()(UserSQL);
  parser->OmitComments = true;
  int depth = 0;
  bool selectSeen = false;
  bool afterSelect = false;
  for (int code = parser->GetNextCode(); code != lxEnd; code = parser->GetNextCode()) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      if (!selectSeen) {
        if (code == lxSELECT) {
          selectSeen = true;
          afterSelect = true;
        }
        continue;
      }
      // A row limit would cut every batch statement made from the text, and
      // the rows cut off would vanish from the record set.
      if (code == lxLIMIT) throw ESmartFetchError(Format(SSmartFetchRowLimit, {"LIMIT"}));
      // TOP counts as a row limit only where the syntax allows it, directly after SELECT or after
      // DISTINCT or ALL. "SELECT DISTINCT TOP 5 a" is refused, while "SELECT a, top" passes
      // because afterSelect was cleared at a.
      if (afterSelect && UpperCase(parser->CurrentText) == "TOP")
        throw ESmartFetchError(Format(SSmartFetchRowLimit, {"TOP"}));
      afterSelect = code == lxDISTINCT || code == lxALL;
    }
  }
  if (!selectSeen) throw ESmartFetchError(SOnlySelectStatement);
}

void TCRRecordSet::CheckEncryptedKeyFields() {
  TFieldDescArray keys;
  GetKeyFieldDescs(keys, false);
  // A batch statement selects rows by the key values it holds, encrypted
  // again through the key parameters. That matches only when the values were
  // decrypted with the keys and encrypt to the stored form again (no header,
  // so no random IV).
  const bool matchable = Encryptor && Encryptor->DataHeader == ehNone && !KeyPassFieldNames.empty();
  for (TCRFieldDesc* field : keys)
    if (field->Decryptor && !matchable) throw ESmartFetchError(Format(SSmartFetchEncryptedKey, {field->Name}));
}

void TCRRecordSet::PrepareSmartFetchSQL(TItemHeader* firstItem, int count) {
  OSTRIX_ASSERT(SQLGenerator != nullptr);
  // Parameter checking stays off while generated text is assigned, and is turned back on along the
  // normal path and in the handler.
  Command->ParamCheck = false;
  try {
    // Created on first use and kept, so the key fields, the saved parameters and the generator's
    // prepared text serve all later batches.
    if (!SmartFetchInfo) SmartFetchInfo = std::make_unique<TSmartFetchInfo>(*SQLGenerator);
    TSmartFetchInfo& info = *SmartFetchInfo;
    TSQLGenerator& generator = *info.Generator;
    switch (SmartFetchState) {
      case sfDescribing:
        CheckSmartFetchStatement();
        Command->SetSQL(generator.GenerateFalseCondition());
        break;
      case sfKeys: {
        CheckEncryptedKeyFields();
        std::string sql;
        if (KeySQLHook) KeySQLHook(sql);
        // A hook may supply the whole key statement; leaving the string empty means the generated
        // one is used. The key pass fields must all exist, since a missing name raises here.
        if (sql.empty()) {
          TFieldDescArray extra;
          FieldsFromNames(extra, KeyPassFieldNames, true);
          sql = generator.GenerateKeyFieldsSQL(extra);
        }
        Command->SetSQL(sql);
        break;
      }
      case sfRowsByKeys:
        // Key parameters left by a batch that failed go first, so that the
        // user's parameters are tied to their markers again.
        RemoveBatchParams();
        // The costly part runs once: the user's statement is set, its parameters are saved so that
        // RemoveBatchParams can tell them from key parameters, and the select-by-keys text is
        // prepared. InitFieldsForState sets DataPassPrepared once the result fields have been
        // matched, and until then each batch repeats this step.
        if (!DataPassPrepared) {
          info.KeyFields.clear();
          GetKeyFieldDescs(info.KeyFields, false);
          if (info.KeyFields.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
          Command->SetSQL(UserSQL);
          info.ParamsInfo.Assign(Command->ParamsInfo);
          generator.GenerateSelectKeysSQL(Command->FinalSQL, info);
        }
        if (!firstItem || count == 0) throw ESmartFetchError(SNoDataToFetch);
        // FinalSQL is assigned directly instead of going through SetSQL, so the user's statement
        // stays the command's SQL and only the executed text changes from batch to batch.
        Command->FinalSQL = generator.GenerateSelectByKeysSQL(info, Command->ParamsInfo, firstItem, count);
        // Marks that ParamsInfo now contains key parameters. RemoveBatchParams does nothing
        // without this mark.
        info.Fetched = true;
        break;
      default:
        AssertionFailed(OSTRIX_UNIT, __LINE__, SUnknownSmartFetchMode);
    }
    if (Command->FinalSQL.empty()) throw ESmartFetchError(SOnlySelectStatement);
  } catch (...) {
    Command->ParamCheck = true;
    throw;
  }
  Command->ParamCheck = true;
}

void TCRRecordSet::RemoveBatchParams() {
  if (!SmartFetchInfo || !SmartFetchInfo->Fetched) return;
  const TDAParamsInfo& own = SmartFetchInfo->ParamsInfo;
  int i = 0;
  // The list is compared with the saved one position by position, and i moves only when an entry
  // is kept. With user parameters A and B and a list of A, K, B, K2: A matches, K differs from B
  // and is deleted, B moves up to index 1 and matches, and K2 lies beyond the saved list and is
  // deleted.
  while (i < Command->ParamsInfo.Count()) {
    TDAParamInfo* item = Command->ParamsInfo.GetItem(i);
    if (i < own.Count() && item->ParamRef == own.GetItem(i)->ParamRef) {
      ++i;
      continue;
    }
    // The parameter is removed from Params before the entry that refers to it is deleted; the
    // other way round, the reference would be lost.
    if (item->ParamRef) Command->Params.Remove(item->ParamRef);
    Command->ParamsInfo.Delete(i);
  }
  SmartFetchInfo->Fetched = false;
}

// ---------------------------------------------------------------------------
// Describing

void TCRRecordSet::InitFieldsForState() {
  switch (SmartFetchState) {
    case sfOff:
      InitFieldsAndSizes();
      break;
    case sfDescribing:
      // A new description makes earlier batch preparation invalid, as the key fields and the
      // result positions may have changed.
      DataPassPrepared = false;
      InitFieldsAndSizes();
      if (ColumnsInfoHook)
        ColumnsInfoHook();
      else
        ProcessColumnsInfo(nullptr);
      break;
    case sfKeys:
      DescribeResultFields(false);
      break;
    case sfRowsByKeys:
      // Batch statements return the same columns each time, so they are matched against the record
      // set's fields for the first batch only.
      if (DataPassPrepared) break;
      DescribeResultFields(true);
      DataPassPrepared = true;
      break;
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__, SUnknownSmartFetchMode);
  }
}

// Describes the current result set without disturbing the record set's own fields. Fields points
// to ResultFields while the base routines run, because they fill whatever Fields refers to, and it
// is set back before matching and in the handler. ProcessColumnsInfo has to run on the temporary
// fields too, since it replaces aliases in ActualName with column names and FieldsAgree compares
// ActualName.
void TCRRecordSet::DescribeResultFields(bool byPosition) {
  TFieldDescs* own = Fields;
  ResultFields->Clear();
  Fields = ResultFields.get();
  try {
    InternalInitFieldDescs();
    ProcessColumnsInfo(nullptr);
    Fields = own;
    if (byPosition)
      MatchResultFieldsByPosition(*ResultFields, *own);
    else
      MatchResultFieldsByName(*ResultFields, *own);
  } catch (...) {
    Fields = own;
    ResultFields->Clear();
    throw;
  }
  ResultFields->Clear();
}

namespace {

bool FieldsAgree(const TCRFieldDesc& own, const TCRFieldDesc& result, bool caseSensitive) {
  return own.DBType == result.DBType && own.DBLength == result.DBLength && own.DBScale == result.DBScale &&
         own.DataType == result.DataType && SameFieldText(own.ActualName, result.ActualName, caseSensitive);
}

}  // namespace

void TCRRecordSet::MatchResultFieldsByName(TFieldDescs& resultFields, TFieldDescs& ownFields) {
  if (resultFields.Count() == 0) throw ESmartFetchError(SKeyFieldsNotFound);
  // All fields start as not delivered by the key statement, and only those found in its result are
  // switched on below. A field number of -1 marks a field with no column in this result.
  for (const auto& f : ownFields) {
    auto* field = static_cast<TCRFieldDesc*>(f.get());
    field->AvailableWithKeys = false;
    field->FetchedWithKeys = false;
    if (field->FieldDescKind != fdkCalculated) field->ActualFieldNo = -1;
  }
  const bool caseSensitive = FieldNamesCaseSensitive();
  for (const auto& r : resultFields) {
    auto* result = static_cast<TCRFieldDesc*>(r.get());
    auto* own = static_cast<TCRFieldDesc*>(ownFields.FindField(result->Name));
    if (!own) throw ESmartFetchError(SKeyFieldsNotFound);
    if (!FieldsAgree(*own, *result, caseSensitive)) throw ESmartFetchError(SFieldsDoNotCorrespond);
    own->FetchedWithKeys = true;
    // FetchedWithKeys says the value came with the keys; AvailableWithKeys also says it may be
    // read without completing the row. Without key pass fields the second flag stays false, so
    // reading even a key column makes EnsureRecordFetched load the batch.
    own->AvailableWithKeys = !KeyPassFieldNames.empty();
    own->ActualFieldNo = result->ActualFieldNo;
  }
}

// Batch results are matched by position because the statement has the same column list as the
// described one, where names may repeat. Fields left over at the end may only be calculated ones
// or children of other fields; a leftover data field would never receive a value.
void TCRRecordSet::MatchResultFieldsByPosition(TFieldDescs& resultFields, TFieldDescs& ownFields) {
  if (ownFields.Count() < resultFields.Count()) throw ESmartFetchError(SFieldsDoNotCorrespond);
  const bool caseSensitive = FieldNamesCaseSensitive();
  for (int i = 0; i < resultFields.Count(); ++i) {
    auto* result = static_cast<TCRFieldDesc*>(resultFields.Items(i));
    auto* own = static_cast<TCRFieldDesc*>(ownFields.Items(i));
    if (!FieldsAgree(*own, *result, caseSensitive)) throw ESmartFetchError(SFieldsDoNotCorrespond);
    own->ActualFieldNo = result->ActualFieldNo;
  }
  for (int i = resultFields.Count(); i < ownFields.Count(); ++i)
    if (IsDataField(ownFields.Items(i))) throw ESmartFetchError(SFieldsDoNotCorrespond);
}

void TCRRecordSet::ProcessColumnsInfo(
    const std::function<void(const std::vector<std::string>& tables, TCRColumnsInfo& columns)>& callback) {
  // With no tables known there is nothing to assign columns to, and the fields keep the table they
  // have.
  if (SkipColumnsInfo() || TablesInfo->Count() == 0) return;
  TSQLInfo* sqlInfo = Command->GetSQLInfo();
  std::vector<TSQLObjectInfo> objects(static_cast<size_t>(TablesInfo->Count()));
  std::vector<std::string> tableNames;
  for (int i = 0; i < TablesInfo->Count(); ++i) {
    TSQLObjectInfo& object = objects[static_cast<size_t>(i)];
    const std::string& name = TablesInfo->GetItem(i)->TableName;
    tableNames.push_back(name);
    sqlInfo->SplitObjectName(name, object);
    object.Name = sqlInfo->NormalizeName(object.Name, false, true);
    object.Schema = sqlInfo->NormalizeName(object.Schema, false, true);
    object.Catalog = sqlInfo->NormalizeName(object.Catalog, false, true);
    object.Link = sqlInfo->NormalizeName(object.Link, false, true);
  }
  TCRColumnsInfo columns;
  sqlInfo->ParseColumnsInfo(Command->FinalSQL, columns);
  std::unique_ptr<TSQLParser> lexer = Command->ClassType().GetParserClass()("");

  int starCount = 0;
  int starTable = -1;
  bool ambiguous = UpdatingTableAdded;
  for (int c = 0; c < columns.Count(); ++c) {
    TCRColumnInfo& column = *columns.GetItem(c);
    // A prefix is compared with the alias, or with the table name if there is no alias. For a
    // table without an alias the bare object name matches too, so "orders.id" finds a table listed
    // as "dbo.orders". A table with an alias can be reached only through that alias.
    if (!column.Table.empty() && !UpdatingTableAdded) {
      for (int i = 0; i < TablesInfo->Count(); ++i) {
        TCRTableInfo* table = TablesInfo->GetItem(i);
        const std::string& alias = table->TableAlias.empty() ? table->TableName : table->TableAlias;
        if (sqlInfo->NormalizeName(alias, false, true) == column.Table ||
            (table->TableAlias.empty() && objects[static_cast<size_t>(i)].Name == column.Table)) {
          column.TableIndex = i;
          break;
        }
      }
    }
    column.Expression = UpperCase(column.Expression);
    if (column.Alias.empty() && column.Name != "*") column.Alias = column.Name.empty() ? column.Expression : column.Name;
    if (column.Name == "*") {
      ++starCount;
      // A star without a prefix, or stars over different tables, do not tell which table a field
      // comes from. For "SELECT a.*, b.*" the first star makes a the default table, 0, and the
      // second has index 1, so the result is ambiguous; "SELECT a.*, a.x" is not.
      if (column.Table.empty() || (starCount > 1 && column.TableIndex != starTable)) ambiguous = true;
      if (starCount == 1) starTable = (column.Table.empty() || UpdatingTableAdded) ? 0 : column.TableIndex;
    } else if (lexer->IsExtraText(column.Name)) {
      if (column.Table.empty()) column.TableIndex = 0;
    } else if (column.Table.empty() && !column.Name.empty()) {
      ambiguous = true;
    }
  }
  // Ambiguity has an effect only when one of these options asks for it; otherwise the columns are
  // assigned as if the statement had a single table.
  ambiguous = ambiguous && (RecordSetFlag37 || RecordSetOption39 != 0);
  if ((ambiguous || RecordSetFlag38) && callback) callback(tableNames, columns);
  ApplyColumnsInfo(columns, ambiguous, starTable);
}

void TCRRecordSet::ApplyColumnsInfo(TCRColumnsInfo& columns, bool notSingleTable, int defaultTableIndex) {
  std::vector<bool> used(static_cast<size_t>(columns.Count()), false);
  const bool ignoreCase = Command->GetSQLInfo()->IdentCase() == 2;
  auto tableAt = [this](int index) -> TCRTableInfo* {
    return index >= 0 && index < TablesInfo->Count() ? TablesInfo->GetItem(index) : nullptr;
  };
  for (const auto& f : *Fields) {
    auto* field = static_cast<TCRFieldDesc*>(f.get());
    if (field->FieldDescKind == fdkCalculated) continue;
    bool matched = false;
    for (int c = 0; c < columns.Count(); ++c) {
      TCRColumnInfo& column = *columns.GetItem(c);
      // Each named column serves one field, so for "SELECT id, id" the second field goes on to the
      // second column instead of taking the first again.
      if (used[static_cast<size_t>(c)]) continue;
      if (!SameFieldText(column.Alias, field->ActualName, !ignoreCase)) continue;
      // When the tables are in doubt, a column with no known table is passed over and the field is
      // left without one, which is preferred to guessing table 0.
      if (notSingleTable && column.TableIndex == -1) continue;
      matched = true;
      if (column.Name.empty()) break;
      used[static_cast<size_t>(c)] = true;
      if (column.TableIndex != -1)
        field->TableInfo = tableAt(column.TableIndex);
      else if (!notSingleTable && column.Table.empty() && !field->TableInfo)
        field->TableInfo = tableAt(0);
      // ActualName arrives holding the name the result shows, so "SELECT t.Code AS C" turns C into
      // Code here. Statements generated for the field then use the real column.
      if (!column.Alias.empty()) field->ActualName = column.Name;
      field->DefaultExpr = column.Expression;
      break;
    }
    // Fields without a column of their own, such as those a star expands to, take the star's
    // table. With no star the default is -1 and they stay without a table.
    if (!matched && !notSingleTable && !field->TableInfo && defaultTableIndex != -1)
      field->TableInfo = tableAt(defaultTableIndex);
  }
}

// ---------------------------------------------------------------------------
// Staged re-fetch

bool TCRRecordSet::FieldAvailableWithKeys(TFieldDesc* field) {
  // Calculated and child fields never cause a fetch by themselves, so they are reported as
  // available.
  if (!IsDataField(field)) return true;
  return static_cast<TCRFieldDesc*>(field)->AvailableWithKeys;
}

// Completes the row behind a record buffer before a field is read; a null field means the whole
// row is wanted. InBatchFetch stops re-entry, as comparing keys during MergeBatch could otherwise
// start another batch inside the current one. A buffer without an owner, such as a row in the
// batch block, is left alone.
void TCRRecordSet::EnsureRecordFetched(uint8_t* recBuf, TFieldDesc* field) {
  if (SmartFetchState != sfRowsByKeys || InBatchFetch) return;
  if (field && FieldAvailableWithKeys(field)) return;
  if (GetRowFetchState(recBuf) != rfKeysOnly) return;
  TItemHeader* owner = GetOwnerItem(recBuf);
  if (!owner) return;
  // The buffer may be the owner's own record, which the batch rewrites.
  const bool ownRecord = recBuf == ItemRecord(owner);
  TItemHeader* item = owner;
  bool removed = false;
  LoadBatchAround(item, removed);
  if (!item) throw ESmartFetchError(SRecordNotFound);
  uint8_t* itemRecord = ItemRecord(item);
  if (!ownRecord && recBuf != itemRecord) {
    // The buffer is about to be overwritten, so its previous reference has to go first; if that
    // was the last one, the values are freed with the slot.
    const int32_t slot = GetRowSlot(recBuf);
    if (slot >= 0) {
      OSTRIX_ASSERT(RowSlotRefs(slot) >= 1);
      TRowSlot& entry = RowSlots[static_cast<size_t>(slot)];
      if (entry.Refs == 1) {
        FreeComplexFields(recBuf, true);
        FreeRowSlot(slot);
      } else {
        --entry.Refs;
      }
    }
    // The reference is taken before the copy. MergeBatch left the item with a count of 1, so the
    // count is 2 when the record, with its slot index, is copied into the buffer, and a later
    // ReleaseRecord on the buffer brings it back to 1.
    AddRefRecord(itemRecord);
    BlockManager->GetRecord(item, recBuf);
    SetOwnerItem(recBuf, item);
  }
  // The hook runs before the possible error, so those who watch the data learn of removed rows
  // even when the read fails.
  if (removed && DataChangedHook) DataChangedHook();
  // A different item means the wanted row has vanished and a neighbour took its place. With key
  // pass fields the caller may already have read values of the vanished row, so it gets an error
  // instead of another row's data.
  if (item != owner && !KeyPassFieldNames.empty()) throw ESmartFetchError(SRecordNotFound);
}

// Chooses the rows for one batch, loads them and removes those the database no longer has. On
// return item is the row to use: the same one, a neighbour if it was removed, or null if no row is
// left. An item that is already complete is returned untouched.
void TCRRecordSet::LoadBatchAround(TItemHeader*& item, bool& removed) {
  removed = false;
  if (!item || GetRowFetchState(ItemRecord(item)) != rfKeysOnly) return;
  const int limit = FetchRows < 1 ? 1 : FetchRows;

  if (ReleaseOldBatches) {
    int walked = 0;
    // ReleaseCursor points to the first row of the previous batch. At most one batch's worth of
    // complete rows is taken back, so memory use stays roughly level while scrolling.
    while (ReleaseCursor && walked < limit && GetRowFetchState(ItemRecord(ReleaseCursor)) == rfComplete) {
      uint8_t* record = ItemRecord(ReleaseCursor);
      int32_t slot = GetRowSlot(record);
      // A count of 1 means only the item uses the row, so the values that did not come with the
      // keys are freed. With a higher count some buffer still needs them, so only the item's
      // reference goes and the row becomes rfDropped, which ReleaseRecord settles later.
      if (slot >= 0 && RowSlotRefs(slot) == 1) {
        for (const auto& f : *Fields) {
          auto* field = static_cast<TCRFieldDesc*>(f.get());
          if (IsDataField(field) && field->IsComplex && !field->FetchedWithKeys) FreeComplexField(record, field);
        }
        FreeRowSlot(slot);
        SetRowSlot(record, -1);
        slot = -1;
      } else if (slot >= 0) {
        --RowSlots[static_cast<size_t>(slot)].Refs;
      }
      SetRowFetchState(record, slot >= 0 ? rfDropped : rfKeysOnly);
      ReleaseCursor = ReleaseCursor->Next;
      ++walked;
    }
  }

  int count = 1;
  TItemHeader* first = item;
  TItemHeader* last = item;
  // The window grows forward first and then backward, stopping at the first row that is not
  // keys-only. With FetchRows at 25 and only two rows after the item, the first loop reaches 3 and
  // the second adds up to 22 rows before it, so the batch stays full at the end of the list.
  while (count < limit && last->Next && GetRowFetchState(ItemRecord(last->Next)) == rfKeysOnly) {
    last = last->Next;
    ++count;
  }
  while (count < limit && first->Prev && GetRowFetchState(ItemRecord(first->Prev)) == rfKeysOnly) {
    first = first->Prev;
    ++count;
  }
  ReleaseCursor = first;
  FetchBatch(first, count);

  bool replaced = false;
  TItemHeader* walk = ReleaseCursor;
  for (int n = 0; n < count && walk; ++n) {
    // This pair of values is the mark MergeBatch puts on rows missing from the answer.
    if (walk->Status == isDeleted && walk->UpdateResult == urApplied) {
      // The neighbour is read before DeleteItem, which makes walk unusable. If the neighbour is
      // missing too, the loop meets it next and moves item on again.
      TItemHeader* neighbour = walk->Next ? walk->Next : walk->Prev;
      if (walk == item) {
        item = neighbour;
        replaced = true;
      }
      DeleteItem(walk);
      --RecordCount;
      if (neighbour) ReorderItems(neighbour, roDelete);
      removed = true;
      walk = neighbour;
      continue;
    }
    walk = walk->Next;
  }
  if (replaced && item) {
    bool again = false;
    // The neighbour may lie outside the batch just loaded and still have only its keys, so it gets
    // a batch of its own. If it is already complete, the call returns at once.
    LoadBatchAround(item, again);
    removed = removed || again;
  }
}

void TCRRecordSet::FetchBatch(TItemHeader* firstItem, int count) {
  // Set before anything else and cleared on both paths; if it stayed set, EnsureRecordFetched
  // would never load another row.
  InBatchFetch = true;
  try {
    if (BeforeBatchHook) BeforeBatchHook();
    // The cursor of the key pass or of the previous batch has to be closed before the command gets
    // new text and is opened again.
    CloseCommand();
    if (BatchBlock) BatchBlock->UsedItems = 0;
    PrepareSmartFetchSQL(firstItem, count);
    OpenCursor(false);
    MergeBatch(firstItem, count);
  } catch (...) {
    InBatchFetch = false;
    // The closing hook runs after a failure too, so what BeforeBatchHook began is ended; an error
    // inside it is swallowed in favour of the first one.
    if (AfterBatchHook) CleanUp([this] { AfterBatchHook(); });
    throw;
  }
  InBatchFetch = false;
  if (AfterBatchHook) AfterBatchHook();
}

// Adds one round of fetched rows to BatchBlock and returns whether any came. Repeated calls extend
// the same batch, so rows from earlier calls are kept, and only MergeBatch or a failure empties
// the block.
bool TCRRecordSet::FetchIntoBatchBlock() {
  if (Command->GetCursorState() < csFetching) Command->SetCursorState(csFetching);
  if (!CanFetch(false)) return false;
  // A block counts its rows in 16 bits, so FetchRows is held between 1 and 65535.
  const auto rows = static_cast<uint16_t>(FetchRows < 1 ? 1 : (FetchRows > 65535 ? 65535 : FetchRows));
  auto initItems = [this](TBlockHeader* block, int from) {
    for (int i = from; i < block->ItemCount; ++i) {
      TItemHeader* item = BlockManager->ItemAt(block, i);
      item->Block = block;
      item->Prev = item->Next = nullptr;
      item->Flag = 0;
    }
  };

  // The provider fills a block of its own; its rows then join the batch
  // block, which grows when a batch brings more rows than it holds.
  TBlockHeader* incoming = BlockManager->AllocBlock(rows, true);
  initItems(incoming, 0);
  int32_t fetched = 0;
  try {
    // The fetch buffer stays from batch to batch.
    if (!FetchBuffer) AllocFetchBuffer();
    InitFetchedBlock(incoming);
    InFetchBlock = true;
    RowsFetched = 0;
    FetchBlock(incoming, false, RowsFetched);
    InFetchBlock = false;
    fetched = std::min<int32_t>(RowsFetched, incoming->ItemCount);
  } catch (...) {
    InFetchBlock = false;
    // Values are released before the block that holds their pointers is freed. HandleFetchError
    // then decides whether the error counts as the end of the data or is passed on.
    CleanUp([&] { ReleaseBlockValues(incoming); });
    BlockManager->FreeBlock(incoming, true);
    try {
      throw;
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) return false;
      throw;
    }
  }
  if (fetched == 0) {
    // The rows of earlier fetches of this batch stay.
    ReleaseBlockValues(incoming);
    BlockManager->FreeBlock(incoming, true);
    return false;
  }

  const int used = BatchBlock ? BatchBlock->UsedItems : 0;
  const int needed = used + fetched;
  // With FetchRows at 25, 20 rows held and 10 fetched, 30 are needed and the block is replaced by
  // one of 30.
  if (!BatchBlock || BatchBlock->ItemCount < std::max<int>(needed, rows)) {
    const int capacity = std::min(65535, std::max<int>(needed, rows));
    TBlockHeader* larger = BlockManager->AllocBlock(static_cast<uint16_t>(capacity), true);
    initItems(larger, 0);
    // Copying the raw bytes moves string and blob pointers to the new block along with their
    // references. The old block is then freed without releasing the values, which would otherwise
    // be lost to the new one.
    for (int i = 0; i < used; ++i)
      std::memcpy(ItemRecord(BlockManager->ItemAt(larger, i)), ItemRecord(BlockManager->ItemAt(BatchBlock, i)),
                  static_cast<size_t>(BlockManager->RecordSize));
    if (BatchBlock) BlockManager->FreeBlock(BatchBlock, true);
    BatchBlock = larger;
  }
  // With 65000 rows held and 1000 fetched, the capacity is capped at 65535 and 535 rows are taken.
  const int taken = std::min<int>(fetched, BatchBlock->ItemCount - used);
  for (int i = 0; i < taken; ++i)
    std::memcpy(ItemRecord(BlockManager->ItemAt(BatchBlock, used + i)), ItemRecord(BlockManager->ItemAt(incoming, i)),
                static_cast<size_t>(BlockManager->RecordSize));
  // Rows beyond what one block can count are released with the rest.
  for (int i = taken; i < incoming->ItemCount; ++i)
    FreeComplexFields(ItemRecord(BlockManager->ItemAt(incoming, i)), true);
  BlockManager->FreeBlock(incoming, true);
  BatchBlock->UsedItems = static_cast<uint16_t>(used + taken);

  // The rows are linked to each other only.
  for (int i = 0; i < BatchBlock->UsedItems; ++i) {
    TItemHeader* item = BlockManager->ItemAt(BatchBlock, i);
    item->Block = BatchBlock;
    item->Flag = ItemFlagUsed;
    item->Prev = i > 0 ? BlockManager->ItemAt(BatchBlock, i - 1) : nullptr;
    item->Next = i + 1 < BatchBlock->UsedItems ? BlockManager->ItemAt(BatchBlock, i + 1) : nullptr;
  }
  try {
    // Only the rows just added are decrypted; earlier ones were done in their own round, and a
    // second pass would treat plain values as encrypted.
    for (int i = used; i < used + taken; ++i) {
      TItemHeader* item = BlockManager->ItemAt(BatchBlock, i);
      uint8_t* record = ItemRecord(item);
      SetRowFetchState(record, rfComplete);
      SetRowSlot(record, -1);
      // The row belongs to no item of the record set yet; MergeBatch sets the owner when it copies
      // the row.
      SetOwnerItem(record, nullptr);
      if (Encryptor) DecryptRecord(item);
    }
  } catch (...) {
    for (int i = 0; i < BatchBlock->UsedItems; ++i)
      CleanUp([&] { FreeComplexFields(ItemRecord(BlockManager->ItemAt(BatchBlock, i)), true); });
    BatchBlock->UsedItems = 0;
    throw;
  }
  return true;
}

// Pairs each keys-only item of the window with a batch row by comparing key values, since the
// server may return the rows in any order. An item without a partner is marked as deleted, and
// LoadBatchAround removes it afterwards. With an empty answer this applies to every keys-only item
// in the window.
void TCRRecordSet::MergeBatch(TItemHeader* firstItem, int count) {
  TFieldDescArray keys;
  const int used = BatchBlock ? BatchBlock->UsedItems : 0;
  if (BatchBlock) GetKeyFieldDescs(keys, false);
  std::vector<bool> taken(static_cast<size_t>(used), false);
  TItemHeader* item = firstItem;
  for (int n = 0; n < count && item; ++n, item = item->Next) {
    if (item->Flag != ItemFlagUsed) continue;
    uint8_t* record = ItemRecord(item);
    if (GetRowFetchState(record) != rfKeysOnly) continue;
    int found = -1;
    for (int j = 0; j < used && found < 0; ++j) {
      // A batch row is used once, so two items with equal keys receive two different rows when the
      // answer holds both.
      if (taken[static_cast<size_t>(j)]) continue;
      uint8_t* row = ItemRecord(BlockManager->ItemAt(BatchBlock, j));
      bool equal = true;
      for (TCRFieldDesc* key : keys)
        if (CompareFields(record, row, key, 0, false) != 0) {
          equal = false;
          break;
        }
      if (equal) found = j;
    }
    if (found < 0) {
      // The row is no longer in the database.
      item->Status = isDeleted;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      continue;
    }
    taken[static_cast<size_t>(found)] = true;
    // The values the item got with its keys are released before the copy overwrites their
    // pointers.
    FreeComplexFields(record, true);
    BlockManager->CopyRecord(BlockManager->ItemAt(BatchBlock, found), item);
    item->Flag = ItemFlagUsed;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    // The state and owner are set after the copy, which would overwrite them with those of the
    // batch row.
    SetRowFetchState(record, rfComplete);
    SetOwnerItem(record, item);
    // The batch row had no slot, so this allocates one with a count of 1 and references the values
    // for the item. It must happen before the loop below releases the batch rows, or the shared
    // values would be gone.
    AddRefRecord(record);
  }
  if (used > 0) {
    // Releases matched and unmatched rows alike: the matched ones are kept alive by the item's
    // reference, and the others are no longer needed.
    for (int j = 0; j < used; ++j) FreeComplexFields(ItemRecord(BlockManager->ItemAt(BatchBlock, j)), true);
    // Released: the rows must not be released again.
    BatchBlock->UsedItems = 0;
  }
}

// ---------------------------------------------------------------------------
// Encrypted fields

int32_t TCRRecordSet::GetEncryptedBitsSize() const {
  int n = 0;
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (field && field->Decryptor) ++n;
  }
  // One bit per encrypted field, rounded up to whole bytes: 8 fields need 1 byte and 9 need 2.
  return n == 0 ? 0 : (n - 1) / 8 + 1;
}

void TCRRecordSet::SetEncryptionBit(TFieldDesc* field, uint8_t* recBuf, bool value) {
  auto* crField = dynamic_cast<TCRFieldDesc*>(field);
  if (!crField || crField->EncryptionBit < 0 || !crField->Decryptor) return;
  // EncryptionBit packs the byte index above the low eight bits and the mask within them. The
  // tenth encrypted field has n = 9, which gives (1 << 8) | 2 = 258, so byte 1 and mask 2.
  const int32_t index = crField->EncryptionBit >> 8;
  const auto mask = static_cast<uint8_t>(crField->EncryptionBit & 0xFF);
  uint8_t& byte = recBuf[EncryptedBitsOffset + index];
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool TCRRecordSet::GetEncryptionBit(TFieldDesc* field, const uint8_t* recBuf) const {
  auto* crField = dynamic_cast<TCRFieldDesc*>(field);
  if (!crField || crField->EncryptionBit < 0 || !crField->Decryptor) return false;
  return (recBuf[EncryptedBitsOffset + (crField->EncryptionBit >> 8)] & (crField->EncryptionBit & 0xFF)) != 0;
}

bool TCRRecordSet::IsEncryptedFieldName(const std::string& name) {
  if (!Encryptor || EncryptedFields.empty()) return false;
  std::vector<std::string> names;
  Command->GetSQLInfo()->NamesToList(EncryptedFields, names, true);
  const std::string wanted = UpperCase(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return UpperCase(n) == wanted; });
}

std::string TCRRecordSet::GetTypeNameForMessage(TCRFieldDesc* field) {
  if (DBTypeInfos)
    if (TDBTypeInfo* info = DBTypeInfos->FindTypeInfo(field->DBType)) return info->Name;
  return std::to_string(field->DataType);
}

void TCRRecordSet::AttachEncryptors() {
  // Old assignments are cleared even when no encryption applies now, so fields dropped from
  // EncryptedFields stop being decrypted.
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field) continue;
    field->Encryptor = nullptr;
    field->Decryptor = nullptr;
    field->EncryptionBit = -1;
  }
  if (!Encryptor || EncryptedFields.empty()) return;
  std::vector<std::string> names;
  Command->GetSQLInfo()->NamesToList(EncryptedFields, names, true);
  for (std::string& name : names) name = UpperCase(name);
  auto listed = [&](const std::string& name) {
    return !name.empty() && std::find(names.begin(), names.end(), UpperCase(name)) != names.end();
  };
  int n = 0;
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    // A field may be listed under its name in the result or under the column's own name, so an
    // alias does not hide it.
    if (!field || !(listed(field->Name) || listed(field->ActualName))) continue;
    if (field->FieldDescKind == fdkCalculated || field->HasParent || !IsEncryptableType(field->DataType))
      throw Exception(Format(SCannotEncryptType, {GetTypeNameForMessage(field)}));
    field->Encryptor = TCREncryptorUtils::GetEncryptValueFunc(Encryptor);
    field->Decryptor = TCREncryptorUtils::GetDecryptValueFunc(Encryptor);
    // Bits are numbered in field order over encrypted fields only, which matches the count
    // GetEncryptedBitsSize makes.
    field->EncryptionBit = ((n / 8) << 8) | (1 << (n % 8));
    ++n;
  }
}

// Decrypts one record where it lies and notes for each field whether its value was encrypted. All
// bits start cleared, so null and empty values count as not encrypted.
void TCRRecordSet::DecryptRecord(TItemHeader* item) {
  OSTRIX_ASSERT(Encryptor != nullptr);
  uint8_t* record = ItemRecord(item);
  const int32_t bitsSize = EncryptedBitsBytes;
  if (bitsSize > 0) std::memset(record + EncryptedBitsOffset, 0, static_cast<size_t>(bitsSize));
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field || !field->Decryptor) continue;
    if (GetNull(field, record)) continue;
    // In the key pass, key values that are not available to the reader stay in stored form. This
    // is why CheckEncryptedKeyFields demands key pass fields when a key is encrypted.
    if (SmartFetchState == sfKeys && !FieldAvailableWithKeys(field)) continue;
    const uint16_t storage = GetEncryptedStorageType(field->DataType);
    uint8_t* lengthWord = record + field->Offset;
    // Inline types keep their value in the record, while the Ext types keep a pointer there, so
    // data is either the place itself or the pointer read from it.
    uint8_t* dataPlace = record + field->DataOffset;
    void* data = nullptr;
    uint16_t passType = 0;
    uint32_t size = 0;
    TBlob* blob = nullptr;
    std::vector<uint8_t> memo;
    switch (storage) {
      case dtString:
      case dtExtString:
        data = storage == dtString ? static_cast<void*>(dataPlace) : ReadUnaligned<void*>(dataPlace);
        passType = dtString;
        size = ReadUnaligned<uint16_t>(lengthWord);
        break;
      case dtWideString:
      case dtExtWideString:
        data = storage == dtWideString ? static_cast<void*>(dataPlace) : ReadUnaligned<void*>(dataPlace);
        passType = dtWideString;
        size = ReadUnaligned<uint16_t>(lengthWord);
        break;
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
        data = storage == dtExtVarBytes ? ReadUnaligned<void*>(dataPlace) : static_cast<void*>(dataPlace);
        passType = dtBytes;
        size = ReadUnaligned<uint16_t>(lengthWord);
        break;
      case dtBlob:
        blob = GetBlob(field, record);
        data = blob;
        passType = dtBlob;
        size = blob ? blob->GetSize() : 0;
        break;
      case dtMemo:
      case dtWideMemo:
        blob = GetBlob(field, record);
        if (blob) memo = blob->GetAsBytes();
        data = memo.data();
        passType = blob && blob->IsUnicode ? dtWideMemo : dtMemo;
        // For wide text the size goes in as a count of characters, here half the byte count.
        size = static_cast<uint32_t>(passType == dtWideMemo ? memo.size() / 2 : memo.size());
        break;
      default:
        throw Exception(Format(SCannotEncryptType, {GetTypeNameForMessage(field)}));
    }
    if (size == 0 || !data) continue;
    uint8_t status = dsNotEncrypted;
    field->Decryptor(data, passType, size, status);
    // A value reported as not encrypted is left exactly as fetched; only a processed one gets its
    // new length and terminator.
    if (status != dsNotEncrypted) {
      switch (storage) {
        case dtString:
        case dtExtString:
          WriteUnaligned<uint16_t>(lengthWord, static_cast<uint16_t>(size));
          static_cast<char*>(data)[size] = '\0';
          break;
        case dtWideString:
        case dtExtWideString:
          // The decryptor returns the size in bytes, although it was given characters, so it is
          // halved again for the length word. A returned size of 10 means 5 characters, with the
          // terminator at index 5.
          WriteUnaligned<uint16_t>(lengthWord, static_cast<uint16_t>(size / 2));
          static_cast<char16_t*>(data)[size / 2] = u'\0';
          break;
        case dtVarBytes:
        case dtExtVarBytes:
          WriteUnaligned<uint16_t>(lengthWord, static_cast<uint16_t>(size));
          break;
        case dtBlob:
          if (size == 0) {
            // Cached is switched off while the contents are replaced and on again once the new
            // value is in place; the memo case below does the same.
            blob->Cached = false;
            blob->Clear();
            blob->Cached = true;
          }
          break;
        case dtMemo:
        case dtWideMemo:
          blob->Cached = false;
          blob->Clear();
          // The memo was decrypted in a copy, so the result has to be written back to the blob.
          // The size is limited to that copy's length.
          if (size > 0) blob->SetAsBytes({memo.data(), std::min<size_t>(size, memo.size())});
          blob->Cached = true;
          break;
        default:
          break;
      }
    }
    // A skipped value with no data left is shown as null, and SetNull clears the bit. In all other
    // cases the bit says whether decryption really took place.
    if (status == dsSkipped && size == 0)
      SetNull(field, record, true);
    else
      SetEncryptionBit(field, record, status == dsDecrypted);
  }
}

}  // namespace ostrix
