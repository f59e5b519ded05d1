// The provider-neutral record set, the in-memory dataset bound to a command,
// and the helper that fills and reads whole records of a dataset.
// Implemented in CRRecordSet.cpp, CRRecordSetKeys.cpp, CRRecordSetMap.cpp
// and CRRecordSetSmart.cpp; the helper in CRMetaData.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/MemData.h"
#include "base/MemDataItems.h"
#include "convert/CRDataTypeMap.h"
#include "framework/CRCommand.h"
#include "framework/CRDeclarations.h"
#include "framework/CREncryption.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRSQLGenerator.h"
#include "framework/CRSQLInfo.h"
#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SIndexFieldNamesWithUniDirectional =
    "IndexFieldNames must be empty when UniDirectional is True";
inline constexpr const char* SInvalidFetchRows = "FetchRows must be between 1 and 65535, not %d";
inline constexpr const char* SWrongUpdatingTable = "Wrong UpdatingTable value - table %s is unknown";
inline constexpr const char* SFieldNotFound = "Field %s not found";

// ---------------------------------------------------------------------------
// Record sets

// Class reference of the record sets. The framework's record set is
// abstract; a provider's descriptor type is
//   TClassImpl<TMyRecordSet, TCRRecordSetClass>.
class TCRRecordSetClass : public TMemDataClass {
public:
  using TMemDataClass::TMemDataClass;
  // The virtual constructor, typed.
  TObjectPtr<TCRRecordSet> Create() const;
  const TFieldDescClass& GetFieldDescType() const override { return TCRFieldDesc::Class; }

protected:
  TData* NewInstance() const override;
  bool HasFactory() const override { return false; }
};

// The provider-neutral record set: the in-memory dataset bound to a command
// that executes its SQL. It describes the result columns as TCRFieldDesc,
// fetches rows in blocks of FetchRows items on demand, maps columns to other
// data types through mapping rules, resolves key fields and the updating
// table, and handles the record-set property ids.
//
// Blocks: every fetch allocates a block of FetchRows items in one piece; with
// UniDirectional one block is reused and the item numbering goes on across
// blocks.
//
// Two capabilities an owner switches on (nothing in the system does): the
// staged (smart) fetch (SmartFetchState sfDescribing and an SQLGenerator bound to the
// record set: keys first, full rows by key in batches of FetchRows rows;
// CRRecordSetSmart.cpp), and encrypted fields (an Encryptor and the
// field names in prEncryptedFields: values decrypted in place after every
// block fetch). Without them the record set takes the plain path and its
// records carry no areas for them.
//
// Steps of the staged fetch: off, describing the user's statement, fetching
// the keys, fetching the full rows by key.
enum TSmartFetchState : uint8_t { sfOff = 0, sfDescribing = 1, sfKeys = 2, sfRowsByKeys = 3 };

class TCRRecordSet : public TMemData {
public:
  OSTRIX_CLASS(TCRRecordSet, TMemData, TCRRecordSetClass)

  TCRRecordSet() = default;
  ~TCRRecordSet() override;
  // CreateCommand, then the tables list and the mapping rules of the
  // command's classes.
  void AfterConstruction() override;
  // Closes and frees the command while the record set is whole.
  void BeforeDestruction() override;

  // --- Virtual operations introduced here
  // Abstract: the provider creates its command and calls SetCommand.
  virtual void CreateCommand();
  virtual void SetCommand(TObjectPtr<TCRCommand> value);
  virtual bool SkipColumnsInfo() { return true; }
  virtual bool UseAltKeyFieldSet() { return false; }
  virtual bool IncludeIdentityField() { return false; }
  virtual void GetKeyFieldsFromTable(TFieldDescArray& fields, bool alternative);
  virtual void GetDataFieldsForTable(TFieldDescArray& fields, bool allTables);
  // A provider's last chance to find an updating table by name; -1.
  virtual int FindTableIndex(const std::string& /*name*/) { return -1; }
  virtual void DescribeTables() {}
  // The command's last execution returned rows.
  virtual bool IsQuery();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to block->ItemCount records of the block and reports how many;
  // the base reports 0.
  virtual void FetchBlock(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched);
  virtual void AfterFetchBlock(TBlockHeader* /*block*/, bool /*fetchBack*/) {}
  virtual void AfterFetchEnd(bool /*fetchBack*/) {}
  // True ends a failed fetch without rows; false raises the error again.
  virtual bool HandleFetchError(const std::exception& /*error*/) { return false; }
  virtual bool CanFetch(bool /*fetchBack*/) { return true; }
  virtual bool InternalFetch(bool fetchBack);
  // Clears the handles of the complex values in every record of the block.
  virtual void InitFetchedBlock(TBlockHeader* block);
  virtual bool KeepOnlyCurrentBlock() { return false; }
  virtual void AcceptFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack);
  // Raises "Query opening was canceled during data fetching" after CancelFetch.
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch() { NotifyChildren(); }
  virtual bool NeedInitFields() { return Fields->Count() == 0; }
  virtual bool NeedUnprepareAfterFetch() { return false; }
  virtual bool NeedReopenOnExecute() { return false; }
  virtual void UnprepareCommand();
  // Executes once (Execute) or as a batch (ExecuteBatch).
  virtual void ExecCommand(int32_t iters, int32_t offset);
  virtual void DetectIdentityField();
  virtual void DetectKeyField();
  // Executes and fetches the first block (all blocks with FetchAllRows).
  virtual void OpenCursor(bool reopening);
  virtual void FetchAll();
  virtual void CancelFetch() { CancelRequested = true; }
  virtual void AfterCancel() {}
  virtual bool IsFetchCompleted();
  virtual bool RowsReturned() { return IsQuery(); }
  // True when the types of some result columns came from the values of the
  // last execution (expressions without a declared type): another execution
  // of the same prepared statement must describe its result again.
  virtual bool TypesFollowValues() const { return false; }
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* value);
  virtual void SetSQL(const std::string& value);
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual bool FieldNamesCaseSensitive() { return true; }
  virtual const TOnDemandConverter* GetMapConverter(TCRFieldDesc* field, TCRMapRule*& rule);
  virtual const TOnDemandConverter* GetMapConverterFor(const std::string& name, uint16_t dataType, uint16_t dbType,
                                                 int32_t dbLength, int32_t dbScale, TCRMapRule*& rule);
  virtual bool IsEncryptableType(uint16_t dataType) {
    return (dataType >= dtString && dataType <= dtExtWideString) || dataType == dtVarBytes ||
           (dataType >= dtExtVarBytes && dataType <= dtWideMemo);
  }
  virtual uint16_t GetEncryptedStorageType(uint16_t dataType) { return dataType; }
  // The staged fetch: match the columns of the key and the batch statements
  // with the record set's own fields, and take the tables and expressions of
  // the select list into the fields.
  virtual void MatchResultFieldsByName(TFieldDescs& resultFields, TFieldDescs& ownFields);
  virtual void MatchResultFieldsByPosition(TFieldDescs& resultFields, TFieldDescs& ownFields);
  virtual void ApplyColumnsInfo(TCRColumnsInfo& columns, bool notSingleTable, int defaultTableIndex);

  // --- Overrides of the dataset
  void SetTrimFixedChar(bool value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool reopening) override;
  void InternalClose() override;
  // The dataset's layout, then the changed bits (with TrackChangedFields).
  void InitRecordSize() override;
  void Prepare() override;
  void UnPrepare() override;
  // Executes the prepared statement again.
  void Reopen() override;
  bool NeedConvertEOL() override;
  // Also forgets the cached key and data fields and the identity field.
  void ClearFields() override;
  // The dataset's field description, then the mapping pass.
  void InitFields() override;
  // An unmapped read of a mapped field trims and pads by the field's own
  // type and length, a mapped read by the mapped ones.
  void GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& len, bool mapping, bool& isNull) override;
  void CopyFieldToBuffer(TFieldDesc* field, const void* source, uint16_t& len, void* dest, bool mapping) override;
  void* MapFieldData(TFieldDesc* field, void* dataBuf, uint16_t& dataLen, uint16_t& dataType, bool& hasParent,
                     bool& isFixed, bool& nativeBuffer) override;
  void CopyBufferToField(TFieldDesc* field, void* dest, uint8_t* lenPtr, const void* source, int32_t sourceLen,
                         bool mapping, bool raw) override;
  bool GetChanged(TFieldDesc* field, uint8_t* recBuf) override;
  void SetChanged(TFieldDesc* field, uint8_t* recBuf, bool value) override;
  void InitRecord(uint8_t* recBuf) override;
  void GetNextRecord(uint8_t* recBuf) override;
  void GetPriorRecord(uint8_t* recBuf) override;
  void DeleteRecord() override;
  void AddRefRecord(uint8_t* recBuf) override;
  void ReleaseRecord(uint8_t* recBuf, bool keepShared, bool withBlob) override;
  void InitItem(TItemHeader* item) override;
  void DeleteItem(TItemHeader* item) override;
  void PutRecord(uint8_t* recBuf) override;
  void SetNull(TFieldDesc* field, uint8_t* recBuf, bool value) override;
  void FreeData() override;
  bool CheckFetchState() override { return SmartFetchState != sfOff; }
  void EnsureRecordFetched(uint8_t* recBuf, TFieldDesc* field) override;
  void ParentDataChanged() override;
  void FilterUpdated() override;
  void CheckIndexFieldNames() override;
  void InitSortColumn(TSortColumn* column) override;
  bool Fetch(bool fetchBack) override;
  void SortItems() override;

  // --- Command and connection
  void FreeCommand();
  TCRCommand* GetCommand() const { return Command.get(); }
  TCRConnection* GetConnection() const;
  // Closes the command and resets its cursor state and ResultKind.
  void CloseCommand();

  // --- Mapping (CRRecordSetMap.cpp)
  TCRMapRule* GetMapRule(const std::string& fieldName, uint16_t dbType, int32_t dbLength, int32_t dbScale);
  const TFetchConverter* GetFetchConverter(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                                     int32_t dbScale);
  // A date, time or date-time value in its external form: a new buffer (the
  // caller frees it with Marshal::FreeHGlobal), filled when convert is set;
  // any other type returns source itself.
  void* ConvertDateTimeToExternal(void* source, uint16_t dataType, bool flag, bool convert);
  void ConvertExternalToDateTime(const void* source, void* dest, uint16_t dataType, bool flag);

  // --- Keys, updating table and field lists (CRRecordSetKeys.cpp)
  TCRTableInfo* GetUpdatingTableInfo() const;
  void GetKeyFieldDescs(TFieldDescArray& fields, bool forUpdate = false);
  void GetDataFieldDescs(TFieldDescArray& fields, bool allTables = false);
  void GetKeyAndDataFieldDescs(TKeyAndDataFields& fields, bool flag = false);
  void FieldsFromNames(TFieldDescArray& fields, const std::string& names, bool raiseIfMissing);
  void ResolveUpdatingTable();
  void ResetUpdatingTable();
  void ClearKeyFieldCache();

  // --- Fields
  TObjectPtr<TCRCommand> Command;
  bool UniDirectional = false;
  int32_t FetchRows = 0;
  bool FetchAllRows = false;
  bool LockFetchAll = false;
  bool EndOfDataSeen = false;
  bool RecordSetFlag14 = true;
  bool RecordSetFlag15 = true;
  bool RecordSetFlag37 = false;
  bool RecordSetFlag38 = false;
  uint8_t RecordSetOption39 = 0;
  bool ReadOnly = false;
  bool RecordSetFlag81 = false;
  bool RecordSetFlag82 = false;
  std::string KeyFieldList;
  std::string UpdatingTable;
  uint8_t* FetchBuffer = nullptr;
  int32_t FetchBufferSize = 0;
  bool CancelRequested = false;
  int32_t RowsFetched = 0;
  bool TrackChangedFields = false;
  int32_t ChangedBitsOffset = 0;
  bool InFetchBlock = false;
  TConvertInfo ConvertInfo;
  TObjectPtr<TCRMapRules> MapRules;
  std::unique_ptr<TCRTablesInfo> TablesInfo;
  bool UpdatingTableAdded = false;
  int32_t UpdatingTableIndex = 0;
  TCRFieldDesc* IdentityField = nullptr;
  TCRFieldDesc* KeyField = nullptr;
  // Given a table name, its key column names separated by ';'.
  std::function<std::string(const std::string& tableName)> KeyFieldsSource;
  // --- Staged (smart) fetch and encrypted fields (CRRecordSetSmart.cpp)
  // Puts the statement of the current staged-fetch state into the command.
  void PrepareSmartFetchSQL(TItemHeader* firstItem, int count);
  void InitFieldsForState();
  // The tables and select-list columns of the statement into the fields.
  void ProcessColumnsInfo(const std::function<void(const std::vector<std::string>& tables,
                                                   TCRColumnsInfo& columns)>& callback);
  // Takes the key parameters of the last batch statement out of the command.
  void RemoveBatchParams();
  // Completes the rows around item (and item itself) with one batch
  // statement; removed tells whether rows that vanished were taken out.
  void LoadBatchAround(TItemHeader*& item, bool& removed);
  void FetchBatch(TItemHeader* firstItem, int count);
  void MergeBatch(TItemHeader* firstItem, int count);
  bool FieldAvailableWithKeys(TFieldDesc* field);
  uint8_t GetRowFetchState(const uint8_t* recBuf) const;
  void SetRowFetchState(uint8_t* recBuf, uint8_t value);
  int32_t GetRowSlot(const uint8_t* recBuf) const;
  void SetRowSlot(uint8_t* recBuf, int32_t value);
  TItemHeader* GetOwnerItem(const uint8_t* recBuf) const;
  void SetOwnerItem(uint8_t* recBuf, TItemHeader* value);
  int32_t AllocRowSlot();
  void FreeRowSlot(int32_t index);
  // References a row slot counts (0 for a free slot).
  uint32_t RowSlotRefs(int32_t index) const;
  int32_t GetEncryptedBitsSize() const;
  void SetEncryptionBit(TFieldDesc* field, uint8_t* recBuf, bool value);
  bool GetEncryptionBit(TFieldDesc* field, const uint8_t* recBuf) const;
  // Decrypts the values of the encrypted fields of the item's record.
  void DecryptRecord(TItemHeader* item);
  bool IsEncryptedFieldName(const std::string& name);
  std::string GetTypeNameForMessage(TCRFieldDesc* field);

  // Row fetch states of a record while the staged fetch is on.
  static constexpr uint8_t rfKeysOnly = 0;
  static constexpr uint8_t rfComplete = 1;
  static constexpr uint8_t rfDropped = 2;

  // prEncryptedFields, prRecordSetOption86 and prRecordSetFlag87.
  std::string EncryptedFields;
  std::string KeyPassFieldNames;
  bool ReleaseOldBatches = true;
  // The owner sets sfDescribing (on a closed, unprepared record set)
  // together with SQLGenerator.
  TSmartFetchState SmartFetchState = sfOff;
  TSQLGenerator* SQLGenerator = nullptr;
  TCREncryptor* Encryptor = nullptr;
  // Second field list into which the key and batch statements are described.
  std::unique_ptr<TFieldDescs> ResultFields = std::make_unique<TFieldDescs>();
  TNotifyProc BeforeBatchHook;
  TNotifyProc AfterBatchHook;
  TNotifyProc DataChangedHook;
  TNotifyProc ColumnsInfoHook;
  std::function<void(std::string& sql)> KeySQLHook;
  // End of the changed bits: the encrypted-value bits, then (staged fetch
  // only) the row fetch state, the row slot and the owner item.
  int32_t EncryptedBitsOffset = 0;
  int32_t EncryptedBitsBytes = 0;
  int32_t FetchStateOffset = 0;
  int32_t SlotIndexOffset = 0;
  int32_t OwnerItemOffset = 0;
  std::string UserSQL;
  bool DataPassPrepared = false;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  bool InBatchFetch = false;
  TBlockHeader* BatchBlock = nullptr;
  // Reference counts of complete rows that record buffers share. A count is
  // 32 bits wide, so no number of buffers can wrap it and free a row that is
  // still referenced.
  struct TRowSlot {
    bool InUse = false;
    uint32_t Refs = 0;
  };
  std::vector<TRowSlot> RowSlots;
  int32_t NextFreeSlot = 0;
  TItemHeader* ReleaseCursor = nullptr;

protected:
  // The open of the staged fetch: describing, keys, then ready for batches.
  void OpenSmartFetch();
  // Gives the command the user's statement back (ParamCheck off meanwhile)
  // and forgets UserSQL.
  void RestoreUserSQL();
  // A block fetch of a batch statement: the rows go to BatchBlock.
  bool FetchIntoBatchBlock();
  // Refuses statements whose batches would lose rows: an outer LIMIT or TOP.
  void CheckSmartFetchStatement();
  // Gives the fields named in EncryptedFields the encryptor's routines and
  // their encrypted-value bits.
  void AttachEncryptors();
  // The mapping pass of InitFields.
  void InitFieldMapping();
  // Refuses key fields whose values a batch statement cannot match.
  void CheckEncryptedKeyFields();
  // Describes the current statement into ResultFields and matches them with
  // the own fields.
  void DescribeResultFields(bool byPosition);
  // Links the first count items of a fetched block into the item list.
  void LinkFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack);
  // Releases the complex values of every record of the block.
  void ReleaseBlockValues(TBlockHeader* block);
  // Takes the free items of the block off the block manager's free list.
  void DetachFreeItems(TBlockHeader* block);
  bool FieldSatisfiesRule(const TCRFieldDesc& field, const TCRMapRule& rule) const;
  // The value as text for a mapping error message.
  std::string ValueTextForMessage(TFieldDesc* field, uint16_t dataType, const void* value, int32_t len,
                                  const TCRMapRule* rule);
  [[noreturn]] void RaiseMappingError(TFieldDesc* field, uint8_t status, const std::string& valueText);

private:
  TFieldDescArray keyFields_[2];
  bool keyFieldsValid_[2] = {false, false};
  TFieldDescArray dataFields_[2];
  bool dataFieldsValid_[2] = {false, false};
};

// ---------------------------------------------------------------------------
// Record filling

// Writes and reads whole records of a dataset field by field through one
// record buffer. To add rows: AllocBuffer once, then per row InitRecord,
// SetFieldValue per field, AppendRecord. To read rows: position the dataset
// and call NextRecord until it returns false, reading with GetFieldValue.
class TDataHelper {
public:
  explicit TDataHelper(TData* data) : Data(data) {}
  ~TDataHelper() { FreeBuffer(); }
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  void AllocBuffer();
  void FreeBuffer();
  // An empty record (every field null) with the holders of complex values.
  void InitRecord();
  void AppendRecord();
  // The next record into the buffer; false at the end.
  bool NextRecord();
  // Field n (1-based) of the buffer; Null for a null field.
  void GetFieldValue(int fieldNo, Variant& value);
  void SetFieldValue(int fieldNo, const Variant& value);

  TData* Data;
  uint8_t* RecBuf = nullptr;
};

}  // namespace ostrix
