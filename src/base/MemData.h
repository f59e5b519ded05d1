// The in-memory dataset: field descriptors and TData, the abstract base of
// every record set. This header also brings the parts TData is built on:
// the codes (MemDataTypes.h), the item allocator and string heap
// (MemDataHeap.h), shared objects and blobs (MemDataBlob.h) and filter
// expressions (MemDataFilter.h). TMemData, the record set that keeps its
// rows in memory, is in MemDataItems.h.
//
// TData objects are created with CreateObject<T>() (or a class descriptor)
// and owned by TObjectPtr: construction ends in AfterConstruction, which
// creates the internal objects, and destruction starts in BeforeDestruction,
// which closes the record set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRTypes.h"
#include "base/MemDataBlob.h"
#include "base/MemDataFilter.h"
#include "base/MemDataHeap.h"
#include "base/MemDataTypes.h"
#include "platform/ClassDesc.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// Field descriptors

class TFieldDesc;

// Class reference of the field descriptors: the virtual constructor takes
// the owning record set.
class TFieldDescClass : public TClassOf<TFieldDesc, TData*> {
public:
  using TClassOf::TClassOf;
};

// Descriptor type of TFieldDesc itself. A descendant declares
//   OSTRIX_CLASS(TMyFieldDesc, TFieldDesc, TClassImpl<TMyFieldDesc, TFieldDescClassImpl>)
using TFieldDescClassImpl = TClassImpl<TFieldDesc, TFieldDescClass>;

class TFieldDesc : public TObject {
public:
  OSTRIX_CLASS(TFieldDesc, TObject, TFieldDescClassImpl)

  explicit TFieldDesc(TData* owner);
  ~TFieldDesc() override;

  virtual uint16_t GetLength() const { return Length; }
  virtual uint16_t GetDataType() const { return DataType; }
  // Sets DataType and the five type flags from the owner's predicates.
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { SubDataType = value; }
  virtual void Assign(const TFieldDesc& source);

  TData* Owner = nullptr;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  TSharedObject* ObjectType = nullptr;  // held once; released with the descriptor
  TFieldDesc* ParentField = nullptr;
  bool InitiallyTrue = true;
  std::string Name;
  std::string ActualName;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t FieldNo = 0;
  int32_t ActualFieldNo = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool IsAutoIncrement = false;  // the database assigns the value; set by the providers
  bool Fixed = false;
  bool DuplicateName = false;
  TFieldDescKind FieldDescKind = fdkData;
  bool IsBlob = false;
  bool IsObject = false;
  bool IsSharedObject = false;
  bool IsComplex = false;
  bool HasValueLen = false;
  bool HasParent = false;
};

// The owning list of a record set's field descriptors, in field order.
class TFieldDescs : public TCRObjectList<TFieldDesc> {
public:
  TFieldDesc* GetItem(int index) const { return Items(index); }
  // By name (locale-aware, case-insensitive) among top-level fields, then
  // child fields by name or any field by actual name; nullptr when none.
  TFieldDesc* FindField(std::string_view name) const;
};

// Optional begin- and end-operation hooks; unset after start-up.
using TBeginHookProc = void (*)(void* arg1, void* arg2, void* arg3, void* arg4);
using TEndHookProc = void (*)(void* arg);
extern TBeginHookProc BeginHookProc;
extern TEndHookProc EndHookProc;
void CallBeginHook(void* arg1, void* arg2, void* arg3, void* arg4);
void CallEndHook(void* arg);

// ---------------------------------------------------------------------------
// Sort columns

class TSortColumn : public TObject {
public:
  OSTRIX_CLASS(TSortColumn, TObject, TClassDesc)
  TFieldDesc* FieldDesc = nullptr;
  bool Descending = false;
  uint8_t SortType = stCaseSensitive;
};

// ---------------------------------------------------------------------------
// TData

// Position of a record: the refresh iteration it was taken under, its item,
// and its record number (-1 when there was no current record).
struct TRecBookmark {
  int32_t RefreshIteration = 0;
  TItemHeader* Item = nullptr;
  int32_t Order = -1;
};

// Class reference of the record sets, with their class-level operations.
class TDataClass : public TClassOf<TData> {
public:
  using TClassOf::TClassOf;
  // Bytes a value of the type takes in a record, length word included.
  virtual int32_t GetBufferSize(uint16_t dataType, int32_t length) const;
  // Class of the record set's field descriptors.
  virtual const TFieldDescClass& GetFieldDescType() const { return TFieldDesc::Class; }
};

class TData : public TObject {
public:
  OSTRIX_CLASS(TData, TObject, TDataClass)

  using TRecBufEvent = std::function<void(uint8_t* recBuf)>;
  using TNotifyProc = std::function<void()>;
  using TApplyRecordEvent = std::function<void(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem)>;
  using TFilterFunc = std::function<bool(uint8_t* recBuf)>;
  using TGetCalcFieldsProc = std::function<void(uint8_t* dest, uint8_t* source)>;

  TData();
  ~TData() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // --- virtual operations ---
  virtual void SetTrimFixedChar(bool value) { TrimFixedChar = value; }
  virtual void SetTrimVarChar(bool value) { TrimVarChar = value; }
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool /*reopening*/) {}
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateInternalObjects();
  virtual void FreeInternalObjects();
  virtual void EnsureRecordFetched(uint8_t* /*recBuf*/, TFieldDesc* /*field*/) {}
  virtual void SyncWithParent();
  virtual void ParentDataChanged() { SyncWithParent(); }
  virtual void InitRecordSize();
  virtual void InternalInitFieldDescs() {}
  virtual std::string GetArrayFieldName(int index);
  virtual int CompareValues(const void* value1, int len1, uint16_t dataType1, const void* value2, int len2,
                            uint16_t dataType2, bool childValue, bool isFixed, TSortOption options);
  virtual int GetIndicatorItemSize() { return 1; }
  virtual int GetIndicatorSize();
  virtual void GetChildField(TFieldDesc* field, uint8_t* recBuf, void*& value, uint16_t& len, bool& isNull,
                             bool& nativeBuffer);
  virtual bool GetChildFieldIsNull(TFieldDesc* field, uint8_t* recBuf);
  virtual bool GetEOF() { return Eof; }
  virtual bool GetBOF() { return Bof; }
  virtual int32_t GetRecordCount() { return RecordCount; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t /*value*/) {}
  virtual void InternalAppend(uint8_t* recBuf);
  virtual void InternalDelete();
  virtual void InternalUpdate(uint8_t* recBuf);
  virtual void SetFilterText(const std::string& text);
  virtual void DoAfterRevertRecord();
  virtual void DoAfterApplyUpdates();
  virtual void DoBeforeCancelUpdates();
  virtual bool GetUpdatesPending() { return false; }
  virtual void SetFilterItemTypes(TItemTypes value) { FilterItemTypes = value; }
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool CheckFetchState() { return true; }
  virtual void Reopen();
  virtual bool NeedConvertEOL() { return false; }
  virtual void ShareData(TData* source);
  virtual void ReleaseParentData();
  // GetBufferSize and GetFieldDescType are class-level: see TDataClass.
  int32_t GetBufferSize(uint16_t dataType, int32_t length) const {
    return ClassType().GetBufferSize(dataType, length);
  }
  const TFieldDescClass& GetFieldDescType() const { return ClassType().GetFieldDescType(); }
  virtual void InitFieldsAndSizes();
  virtual void ExplicitInitFields() { InitFieldsAndSizes(); }
  virtual void ClearFields();
  virtual void InitFields();
  virtual void GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& len, bool mapping, bool& isNull);
  virtual void CopyFieldToBuffer(TFieldDesc* field, const void* source, uint16_t& len, void* dest, bool mapping);
  virtual void* MapFieldData(TFieldDesc* field, void* dataBuf, uint16_t& dataLen, uint16_t& dataType,
                             bool& hasParent, bool& isFixed, bool& nativeBuffer);
  virtual void PutField(TFieldDesc* field, uint8_t* recBuf, const void* value, uint16_t len, bool mapping, bool raw);
  virtual void CopyBufferToField(TFieldDesc* field, void* dest, uint8_t* lenPtr, const void* source, int32_t sourceLen,
                                 bool mapping, bool raw);
  virtual bool GetNull(TFieldDesc* field, uint8_t* recBuf);
  virtual void SetNull(TFieldDesc* field, uint8_t* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc* /*field*/, uint8_t* /*recBuf*/) { return false; }
  virtual void SetChanged(TFieldDesc* /*field*/, uint8_t* /*recBuf*/, bool /*value*/) {}
  virtual void GetFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool oldValue);
  virtual void GetDataAsVariant(const void* data, uint16_t len, uint16_t dataType, uint16_t subDataType,
                                bool hasParent, bool isFixed, Variant& value, bool oldValue);
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool oldValue,
                                       bool heapAsInline);
  virtual void GetMappedDataAsVariant(TFieldDesc* field, void* data, uint16_t len, Variant& value, bool oldValue,
                                      bool heapAsInline);
  virtual void PutFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, const Variant& value, bool raw);
  virtual void PutDataAsVariant(void* data, uint8_t* lenPtr, uint16_t dataType, uint16_t len, uint16_t scale,
                                bool hasParent, const Variant& value, bool raw);
  virtual void DateTimeToExternal(const void* value, void* dest, bool isChild, int mode);
  virtual void ExternalToDateTime(void* dest, const void* source, bool isChild, int mode);
  virtual bool IsBlobDataType(uint16_t dataType) { return IsBlobDataTypeCode(dataType); }
  virtual bool IsObjectDataType(uint16_t /*dataType*/) { return false; }
  virtual bool IsSharedObjectDataType(uint16_t dataType) {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
  }
  virtual bool IsComplexDataType(uint16_t dataType) {
    return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
           dataType == dtVariant || IsSharedObjectDataType(dataType);
  }
  virtual bool HasValueLen(uint16_t dataType) { return HasValueLenCode(dataType); }
  virtual void InitRecord(uint8_t* recBuf);
  virtual void GetRecord(uint8_t* recBuf) = 0;
  virtual void GetNextRecord(uint8_t* recBuf) = 0;
  virtual void GetPriorRecord(uint8_t* recBuf) = 0;
  virtual void PutRecord(uint8_t* recBuf) = 0;
  virtual void AppendRecord(uint8_t* recBuf) = 0;
  virtual void InsertRecord(uint8_t* recBuf) = 0;
  virtual void UpdateRecord(uint8_t* recBuf) = 0;
  virtual void DeleteRecord() = 0;
  virtual void CopyComplexFieldsToCurrent(uint8_t* recBuf);
  virtual void PostRecord(uint8_t* recBuf);
  virtual void CancelRecord(uint8_t* recBuf);
  virtual void CreateComplexField(uint8_t* recBuf, TFieldDesc* field);
  virtual void AddRefComplexFields(uint8_t* recBuf, bool createMissing);
  virtual void FreeComplexField(uint8_t* recBuf, TFieldDesc* field);
  virtual void CopyComplexField(uint8_t* source, uint8_t* dest, TFieldDesc* field);
  virtual void AddRefRecord(uint8_t* /*recBuf*/) {}
  // Drops a reference a record buffer holds on a row's values. keepShared
  // keeps a row that other buffers may share as it is.
  virtual void ReleaseRecord(uint8_t* /*recBuf*/, bool /*keepShared*/, bool /*withBlob*/) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  virtual int CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2);
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasPendingUpdatesOrDeletes() { return false; }
  virtual void SetCacheRecBuf(uint8_t* /*newBuf*/, uint8_t* /*oldBuf*/) {}
  virtual void ApplyUpdates(TUpdateRecKinds /*kinds*/) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void DoApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem);
  virtual void GetOldRecord(uint8_t* /*recBuf*/) {}
  virtual void FilterUpdated() {}
  virtual TSortOption GetSortOptions(const TSortColumn* column);
  virtual void SetFilterRecBuf(uint8_t* /*recBuf*/) {}

  // --- non-virtual operations ---
  void Open();
  void Close();
  // Returns value unchanged; the framework's record set calls it first in its open.
  static int NoOpHook(int value) { return value; }
  TObjectPtr<TFieldDesc> CreateFieldDesc();
  TFieldDesc* FindField(std::string_view name) const;
  static int CompareFieldDescsByName(TFieldDesc* a, TFieldDesc* b);
  void HasBlobFields();
  void HasComplexFields();
  void InitCalcDataSize();
  bool IsClone() const { return Parent != nullptr; }
  void AddChild(TData* child);
  void RemoveChild(TData* child);
  void NotifyChildren();
  void CloseChildren();
  void DoApplyUpdatesDone();
  std::string GetFilterText() const;

  // --- value comparison (MemDataCompare.cpp) and filter evaluation (MemDataFilter.cpp) ---
  int CompareFieldValue(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field, uint8_t* recBuf,
                        TSortOption options, bool mapped);
  int CompareFields(uint8_t* recBuf1, uint8_t* recBuf2, TFieldDesc* field, TSortOption options, bool mapped);
  static int CompareStrValues(const char* s1, const char* s2, TSortOption options);
  static int CompareAnsiStrValues(std::string_view s1, std::string_view s2, TSortOption options);
  static int CompareWideStrValues(std::u16string_view w1, std::u16string_view w2, TSortOption options);
  static int CompareBinValues(const void* b1, int len1, const void* b2, int len2, TSortOption options);
  static int CompareVariants(const Variant& v1, const Variant& v2, TSortOption options);
  bool IsFiltered();
  void EvaluateFilter(TExpressionNode* node, Variant& result, bool& needsCalc);
  void EvaluateNode(TExpressionNode* node, Variant& result, bool& needsCalc);
  static Variant EvaluateFunction(uint8_t kind, const Variant& value);
  static bool MatchLike(std::string_view text, std::string_view pattern);
  // --- record layout and field values ---
  uint8_t* AllocRecBuf() const;  // RecordSize bytes, uninitialised
  static void FreeRecBuf(uint8_t* recBuf);
  // Pointer to the field's value (nullptr for a null value without one); a
  // buffer returned with nativeBuffer false is freed with Marshal::FreeHGlobal.
  void* GetFieldData(TFieldDesc* field, uint8_t* recBuf, uint16_t& len, uint16_t& dataType, bool& hasParent,
                     bool& isFixed, bool& isNull, bool& nativeBuffer);
  // Copies text turning lone LF into CR LF; returns the characters written.
  static int32_t SetLFToCRLF(const char* source, int32_t sourceLen, char* dest, int32_t destLen);
  static int32_t SetLFToCRLFWide(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen);
  static double RoundToScale(double value, int32_t scale);
  void CreateComplexFields(uint8_t* recBuf, bool withBlob);
  void FreeComplexFields(uint8_t* recBuf, bool withBlob);
  void CopyComplexFields(uint8_t* source, uint8_t* dest, bool withBlob);
  std::string GetChildFieldName(TFieldDesc* field);
  void PutChildField(TFieldDesc* field, uint8_t* recBuf, const void* value, uint16_t len);

  // --- shared objects and blobs of a record ---
  static TSharedObject* GetObjectFromHandle(void* handle) { return static_cast<TSharedObject*>(handle); }
  TSharedObject* GetFieldObject(TFieldDesc* field, uint8_t* recBuf);
  TBlob* GetBlob(TFieldDesc* field, uint8_t* recBuf);
  void* SetBlobInRecord(TFieldDesc* field, uint8_t* recBuf, TBlob* blob);
  // Bytes of the blob value as 8-bit (asUnicode false) or UTF-16 text.
  uint32_t GetBlobAsString(TFieldDesc* field, uint8_t* recBuf, bool fromRollback, bool asUnicode);

  // --- fields ---
  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  bool LocalUpdate = false;
  bool InCacheProcessing = false;
  uint8_t* NewCacheRecBuf = nullptr;
  uint8_t* OldCacheRecBuf = nullptr;
  TNotifyProc OnParentClose;
  TRecBufEvent OnAppend;
  TNotifyProc OnDelete;
  TRecBufEvent OnUpdate;
  TApplyRecordEvent OnApplyRecord;
  TNotifyProc OnAfterRevertRecord;
  TNotifyProc OnAfterApplyUpdates;
  TNotifyProc OnBeforeCancelUpdates;
  TNotifyProc OnApplyUpdatesDone;
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  TNotifyProc OnFieldsChanged;
  TFilterFunc FilterFunc;
  TFilterFunc FilterMDFunc;
  TFilterFunc FilterRangeFunc;
  bool FilterCaseInsensitive = false;
  bool FilterNoPatternMatch = false;
  TItemTypes FilterItemTypes = 0;
  bool InUpdateRecord = false;
  bool FilterCheckDisabled = false;
  bool HasBlobFieldsFlag = false;
  bool HasComplexFieldsFlag = false;
  TNotifyProc OnAfterInitFields;
  TGetCalcFieldsProc GetCalcFieldsProc;
  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcRecordSize = 0;
  uint8_t* FilterRecBuf = nullptr;
  bool EmptyStrToNull = false;
  bool EmptyStrToNullAlt = false;
  int32_t RecordNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;
  bool Eof = true;
  // The objects the record set works with. A record set owns them (owned_
  // below); a clone uses its parent's (ShareData), which stay alive while it
  // is attached, and owns none. Filter is made by the first SetFilterText.
  TFieldDescs* Fields = nullptr;
  TStringHeap* StringHeap = nullptr;
  TCRObjectList<TObject>* OwnedList1 = nullptr;
  TCRObjectList<TObject>* OwnedList2 = nullptr;
  TFilter* Filter = nullptr;
  // The record set this one is a clone of, and the clones of this one. A
  // parent detaches its clones (ReleaseParentData) before it goes.
  TData* Parent = nullptr;
  std::unique_ptr<std::vector<TData*>> Children;
  std::unique_ptr<TCriticalSection> ChildrenLock;

protected:
  void MakeFieldNamesUnique();

private:
  // The objects this record set owns; empty in a clone.
  struct TOwnedObjects {
    std::unique_ptr<TFieldDescs> Fields;
    std::unique_ptr<TStringHeap> StringHeap;
    std::unique_ptr<TCRObjectList<TObject>> OwnedList1;
    std::unique_ptr<TCRObjectList<TObject>> OwnedList2;
    std::unique_ptr<TFilter> Filter;
  };
  TOwnedObjects owned_;

  void FreeOwnObjects() noexcept;
};

// Unit start-up and shut-down of the dataset.
void MemDataInitialize();
void MemDataFinalize();

}  // namespace ostrix
