// The in-memory dataset: data type codes, field descriptors, the record item
// allocator (TBlockManager), the heap of reference-counted buffers for
// heap-kept text and bytes (TStringHeap), and TData, the abstract base of
// every record set.
//
// Byte layouts that other layers read directly:
// - TBlockHeader (20 bytes) starts a block of items; item i starts at
//   20 + i * (44 + RecordSize).
// - TItemHeader (44 bytes) starts an item; its record follows at byte 44.
// - A string-heap buffer is known by its data pointer P: its capacity is the
//   32-bit value at P - 6, its reference count the 16-bit value at P - 2,
//   biased by 100 (101 = one holder, 100 = free).
// Items and heap buffers are not aligned: read their fields through the
// packed structures or with memcpy, never through a cast to an aligned type.
//
// TData objects are created with CreateObject<T>() (or a class descriptor)
// and owned by TObjectPtr: construction ends in AfterConstruction, which
// creates the internal objects, and destruction starts in BeforeDestruction,
// which closes the record set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRParser.h"
#include "base/CRTypes.h"
#include "platform/ClassDesc.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

class Variant;
class TData;
class TSharedObject;
class TExpressionNode;
class TFilter;
class TBoolParser;
class TMemData;
class TStream;
class TBlob;

// ---------------------------------------------------------------------------
// Data type codes

constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtString = 1;
constexpr uint16_t dtExtString = 2;
constexpr uint16_t dtWideString = 3;
constexpr uint16_t dtExtWideString = 4;
constexpr uint16_t dtChar = 5;
constexpr uint16_t dtWideChar = 6;
constexpr uint16_t dtTinyInt = 7;
constexpr uint16_t dtSmallInt = 8;
constexpr uint16_t dtInteger = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtByte = 11;
constexpr uint16_t dtWord = 12;
constexpr uint16_t dtLongWord = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFmtBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtTimeStamp = 24;
constexpr uint16_t dtTimeStampOffset = 25;
constexpr uint16_t dtBoolean = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtBytesByRef = 29;
constexpr uint16_t dtExtVarBytes = 30;
constexpr uint16_t dtBlob = 31;
constexpr uint16_t dtMemo = 32;
constexpr uint16_t dtWideMemo = 33;
constexpr uint16_t dtVariant = 34;
constexpr uint16_t dtObject = 35;
constexpr uint16_t dtReserved36 = 36;
constexpr uint16_t dtArray = 37;
constexpr uint16_t dtTable = 38;
constexpr uint16_t dtGuid = 39;
constexpr uint16_t dtCursor = 40;
constexpr uint16_t dtXML = 41;
constexpr uint16_t dtPythonTime = 251;
constexpr uint16_t dtPythonTimeStamp = 252;

// Kind of a field descriptor: data field or calculated field. The filter
// treats the value 3 like a calculated field.
using TFieldDescKind = uint8_t;
constexpr TFieldDescKind fdkData = 0;
constexpr TFieldDescKind fdkCalculated = 2;

// Item status of cached updates.
enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
// Set over TItemStatus: bit n for status n.
using TItemTypes = uint8_t;

// Outcome of applying one cached update.
enum TUpdateRecAction : uint8_t {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};

// Kind of update handed to the apply handler.
enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
// Set of kinds for ApplyUpdates: 1 updated, 2 appended, 4 deleted rows.
using TUpdateRecKinds = uint8_t;

// Filter state kept per item.
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Option bits of every value comparison.
using TSortOption = uint8_t;
constexpr TSortOption soCaseInsensitive = 1;
constexpr TSortOption soPrefix = 2;
constexpr TSortOption soSubString = 4;
constexpr TSortOption soBinary = 8;
constexpr TSortOption soNullsLast = 0x10;

// Sort type of a sort column.
enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// ---------------------------------------------------------------------------
// Block manager

#pragma pack(push, 1)
struct TBlockHeader {
  uint16_t ItemCount;
  uint16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;
  int32_t SavedOrder;
  uint8_t Flag;
  TItemFilterState FilterResult;
};
#pragma pack(pop)

static_assert(sizeof(TBlockHeader) == 20, "TBlockHeader is 20 bytes");
static_assert(sizeof(TItemHeader) == 44, "TItemHeader is 44 bytes");
static_assert(offsetof(TItemHeader, Status) == 32 && offsetof(TItemHeader, Order) == 34 &&
                  offsetof(TItemHeader, Flag) == 42,
              "TItemHeader layout");

constexpr uint8_t ItemFlagFree = 0xDD;
constexpr uint8_t ItemFlagUsed = 0xEE;

// Hands out record items (a TItemHeader followed by one record) from blocks
// of DefaultItemCount items, recycling them through a free list. A block goes
// back to the memory manager when its last used item is freed.
class TBlockManager : public TObject {
public:
  OSTRIX_CLASS(TBlockManager, TObject, TClassDesc)

  TBlockManager() = default;
  ~TBlockManager() override;

  // A block for itemCount items; linked at the head of the list unless
  // standAlone. The items are left uninitialised.
  TBlockHeader* AllocBlock(uint16_t itemCount, bool standAlone = false);
  // Replaces block by a block of itemCount items at the same place in the
  // list; the items' contents are not carried over.
  void ReAllocBlock(TBlockHeader*& block, uint16_t itemCount);
  void FreeBlock(TBlockHeader* block, bool standAlone = false);
  void FreeAllBlocks();
  void AddFreeBlock();
  TItemHeader* AllocItem();
  void FreeItem(TItemHeader* item);

  void PutRecord(TItemHeader* item, const void* buffer) const;
  void GetRecord(const TItemHeader* item, void* buffer) const;
  static uint8_t* GetRecordPtr(TItemHeader* item) { return reinterpret_cast<uint8_t*>(item) + sizeof(TItemHeader); }
  static const uint8_t* GetRecordPtr(const TItemHeader* item) {
    return reinterpret_cast<const uint8_t*>(item) + sizeof(TItemHeader);
  }
  void CopyRecord(const TItemHeader* source, TItemHeader* dest) const;

  // Address of item index (from 0) of a block of this manager's record size.
  TItemHeader* ItemAt(TBlockHeader* block, int index) const;

  int32_t RecordSize = 0;
  TItemHeader* FirstFree = nullptr;
  TBlockHeader* FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;

private:
  size_t BlockBytes(uint16_t itemCount) const;
  void UnlinkFree(TItemHeader* item);
};

// ---------------------------------------------------------------------------
// String heap

// Bytes allocated for each heap block, and the part of it available for
// buffers (the block less its chain pointer). Set by MemDataInit.
extern int32_t StringHeapAllocSize;
extern int32_t StringHeapBlockSize;

// Reference-counted buffers for heap-kept text and bytes. Small buffers (up
// to 250 units of 8 bytes) are carved from blocks and recycled per size class;
// large ones are allocated singly.
class TStringHeap : public TObject {
public:
  OSTRIX_CLASS(TStringHeap, TObject, TClassDesc)

  static constexpr int SmallTabSize = 250;
  static constexpr uint16_t RefNone = 100;  // free buffer
  static constexpr uint16_t RefOne = 101;   // one holder

  TStringHeap();
  ~TStringHeap() override;

  // A buffer of at least size bytes with one holder; nullptr when size < 1.
  void* NewBuf(int32_t size);
  // Drops one holder; the last returns the buffer. nullptr is ignored.
  void DisposeBuf(void* buf);
  // Adds one holder. nullptr is ignored.
  void AddRef(void* buf);
  // Heap copy of length 8-bit characters and a zero byte (length < 0: up to
  // the terminating zero). nullptr source gives nullptr.
  void* AllocStr(const char* source, int32_t length = -1);
  // The same for UTF-16 (length in characters, a zero character appended).
  void* AllocWideStr(const char16_t* source, int32_t length = -1);
  static bool IsSmallSize(int32_t units) { return units <= SmallTabSize; }
  void Clear();

  bool Empty() const { return empty_; }
  bool HasLargeBuffers() const { return hasLargeBuffers_; }

  // Header words of a buffer known by its data pointer.
  static int32_t BufCapacity(const void* buf);
  static uint16_t BufRefCount(const void* buf);

private:
  struct LargeLinks;
  void NewBlock();
  void PushFree(uint8_t* data, int units);
  void FreeLargeBuffers();

  uint8_t* smallTab_[SmallTabSize + 1] = {};  // index 1..250
  int32_t freeInBlock_ = 0;
  uint8_t* currentBlock_ = nullptr;
  bool empty_ = true;
  bool hasLargeBuffers_ = false;
  LargeLinks* largeList_ = nullptr;  // large buffers not yet disposed
};

// ---------------------------------------------------------------------------
// Shared objects (the reference-counted values a record holds by handle)

class TSharedObject : public TObject {
public:
  OSTRIX_CLASS(TSharedObject, TObject, TClassDesc)

  TSharedObject() = default;
  ~TSharedObject() override;

  void AddRef() { ++RefCount; }
  // Drops one holder; the last destroys the object. Safe on nullptr.
  void Release();
  static void ReleaseObject(TSharedObject* obj) {
    if (obj) obj->Release();
  }
  void* GetHandle() {
    if (!Handle) Handle = this;
    return Handle;
  }
  // Variant of type 0x400D holding the object's address (no reference added),
  // and the object such a Variant holds.
  void ToVariant(Variant& value);
  static TSharedObject* FromVariant(const Variant& value);

  int32_t RefCount = 1;
  void* Handle = nullptr;
};

// Creates a shared object through the construction protocol; the caller
// holds its one reference.
template <class T, class... Args>
T* NewSharedObject(Args&&... args) {
  return CreateObject<T>(std::forward<Args>(args)...).release();
}

// Releases one reference on scope exit (a failed release is dropped).
struct SharedObjectReleaser {
  void operator()(TSharedObject* obj) const noexcept;
};
template <class T>
using TSharedObjectRef = std::unique_ptr<T, SharedObjectReleaser>;

// The holder of a dtVariant value.
class TVariantObject : public TSharedObject {
public:
  OSTRIX_CLASS(TVariantObject, TSharedObject, TClassDesc)
  Variant Value;
};

// Header of a piece of blob contents; the data area follows at byte 34.
#pragma pack(push, 1)
struct TPieceHeader {
  void* Blob;          // the owning TCRBlobData while linked, else nullptr
  uint32_t Size;       // capacity of the data area
  uint32_t Used;       // bytes of the data area holding contents
  TPieceHeader* Prev;
  TPieceHeader* Next;
  uint16_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(TPieceHeader) == 34, "TPieceHeader is 34 bytes");
static_assert(offsetof(TPieceHeader, Size) == 8 && offsetof(TPieceHeader, Used) == 12 &&
                  offsetof(TPieceHeader, Prev) == 16 && offsetof(TPieceHeader, Next) == 24,
              "TPieceHeader layout");

constexpr int32_t DefaultPieceSize = 65502;         // 64 KB less the piece header
constexpr int32_t DefaultLargePieceSize = 1114078;  // 0x110000 less the piece header
constexpr uint8_t BlobValidMarker = 0xDD;

// The contents of a blob: a chain of pieces whose used bytes, in chain order,
// are the contents. Shared by blobs through its reference count.
class TCRBlobData : public TSharedObject {
public:
  OSTRIX_CLASS(TCRBlobData, TSharedObject, TClassDesc)

  TCRBlobData() = default;
  ~TCRBlobData() override;
  void BeforeDestruction() override;

  virtual uint32_t GetSize() const;
  virtual void SetSize(uint32_t value);
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  // Bytes copied to dest from position on; count 0 reads to the end.
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest) const;
  // Overwrites from position (at most the size: no gap), growing as needed.
  virtual void Write(uint32_t position, uint32_t count, const void* source);

  uint32_t GetUsedSize() const;
  void Defrag(int32_t target);
  // dest takes over these pieces; this object keeps a one-piece copy.
  void CopyToBlobData(TCRBlobData* dest);
  uint32_t GetSizeAnsi() const;  // UTF-16 contents: bytes of their UTF-8 form
  uint32_t GetSizeUni() const;   // UTF-8 contents: bytes of their UTF-16 form

  // A stand-alone piece of that capacity (size >= 1), data uninitialised.
  static TPieceHeader* AllocPiece(int32_t size);
  static void ReAllocPiece(TPieceHeader*& piece, int32_t newSize);
  // Unlinks the piece from its owner when linked, then frees it.
  static void FreePiece(TPieceHeader* piece);
  void AppendPiece(TPieceHeader* piece);
  void RemovePiece(TPieceHeader* piece);
  static uint8_t* PieceData(TPieceHeader* piece) {
    return piece ? reinterpret_cast<uint8_t*>(piece) + sizeof(TPieceHeader) : nullptr;
  }

  TPieceHeader* FirstPiece = nullptr;
  int32_t PieceSize = DefaultPieceSize;
  int32_t LargePieceSize = DefaultLargePieceSize;
  bool IsNull = true;

private:
  void FreeAllPieces() noexcept;
  // The contents as one contiguous view (a single piece's data, or a copy
  // gathered into scratch).
  std::string_view ContentsView(std::string& scratch) const;
};

// The value of a blob, memo or wide memo field. Created with NewSharedObject
// (the contents object is made in AfterConstruction).
class TBlob : public TSharedObject {
public:
  OSTRIX_CLASS(TBlob, TSharedObject, TClassDesc)

  explicit TBlob(bool isUnicode = false) : IsUnicode(isUnicode) {}
  ~TBlob() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  virtual TBlob* CreateBlob();
  virtual TCRBlobData* CreateBlobData();
  virtual void CheckValue() {}
  virtual void SaveToRollback();
  virtual uint32_t GetSize();
  virtual void SetSize(uint32_t value);
  virtual void SetIsUnicode(bool value);
  virtual uint32_t GetSizeAnsi();
  virtual uint32_t GetSizeUni();
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
  virtual void Write(uint32_t position, uint32_t count, const void* source);
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  virtual void Defrag(int32_t pieceSize = 0);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  virtual void Commit();
  virtual void Cancel();

  void CheckValid() const;
  TCRBlobData* GetData() const { return Data; }
  void SetData(TCRBlobData* value);
  void AssignData(TBlob* source) { SetData(source->Data); }
  // A new blob (one reference, held by the caller).
  TBlob* Clone(bool fromRollback = false, bool shareData = false);
  bool IsEmpty();
  bool IsNull();

  std::string GetAsString() { return ReadAsAnsiString(); }
  void SetAsString(std::string_view value) { WriteAsAnsiString(value); }
  std::string ReadAsAnsiString();
  void WriteAsAnsiString(std::string_view value);
  std::u16string GetAsWideString();
  void SetAsWideString(std::u16string_view value);
  std::vector<uint8_t> GetAsBytes();
  void SetAsBytes(std::span<const uint8_t> value);
  int32_t GetPieceSize() const { return Data->PieceSize; }

  void EnableCache() { Cached = true; }
  void CheckCached() const;
  bool HasRollback() const { return Rollback != nullptr; }
  void ShowRollback(bool show);
  bool IsRollbackShown() const { return SavedData != nullptr; }

  static TPieceHeader* AllocPiece(int32_t size) { return TCRBlobData::AllocPiece(size); }
  void AppendPiece(TPieceHeader* piece) { Data->AppendPiece(piece); }
  TPieceHeader* FirstPiece() const { return Data->FirstPiece; }

  TCRBlobData* Data = nullptr;
  bool IsUnicode;
  bool Cached = false;
  TCRBlobData* Rollback = nullptr;
  TCRBlobData* SavedData = nullptr;
  uint8_t ValidMarker = BlobValidMarker;

private:
  // In cached mode, the first change saves the rollback copy.
  void BeforeChange();
};

// The class the dataset creates for its blob values; behaves as TBlob.
class TCompressedBlob : public TBlob {
public:
  OSTRIX_CLASS(TCompressedBlob, TBlob, TClassDesc)
  using TBlob::TBlob;
};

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
// Sort columns and the filter

class TSortColumn : public TObject {
public:
  OSTRIX_CLASS(TSortColumn, TObject, TClassDesc)
  TFieldDesc* FieldDesc = nullptr;
  bool Descending = false;
  uint8_t SortType = stCaseSensitive;
};

// A parsed Boolean condition over the fields of a record set.
class TCondition : public TObject {
public:
  OSTRIX_CLASS(TCondition, TObject, TClassDesc)
  TCondition(TData* owner, std::string text);
  ~TCondition() override;

  [[noreturn]] virtual void RaiseError() = 0;
  virtual TFieldDesc* FindField(std::string_view name);
  virtual void Parse();
  virtual void FreeNodes();
  // A new empty node at the head of the chain.
  TExpressionNode* NewNode();

  TData* Owner;
  TExpressionNode* Root = nullptr;
  TExpressionNode* Nodes = nullptr;
  TBoolParser* Parser = nullptr;
  int32_t Code = 0;
  std::string Lexem;
  std::string Text;
};

class TFilter : public TCondition {
public:
  OSTRIX_CLASS(TFilter, TCondition, TClassDesc)
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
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

// Base classification of data type codes (the TData predicates' defaults).
constexpr bool IsBlobDataTypeCode(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
constexpr bool HasValueLenCode(uint16_t t) {
  return (t >= dtString && t <= dtWideChar) || t == dtBytes || t == dtVarBytes || t == dtExtVarBytes || t == dtGuid;
}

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
  virtual void ReleaseRecord(uint8_t* /*recBuf*/, bool /*withBlob*/) {}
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
  // buffer answered with nativeBuffer false is freed with Marshal::FreeHGlobal.
  void* GetFieldData(TFieldDesc* field, uint8_t* recBuf, uint16_t& len, uint16_t& dataType, bool& hasParent,
                     bool& isFixed, bool& isNull, bool& nativeBuffer);
  // Copies text turning lone LF into CR LF; answers the characters written.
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
  // Owned by the record set unless it is a clone, whose objects are its
  // parent's (see ShareData).
  TFilter* Filter = nullptr;
  TCRObjectList<TObject>* OwnedList1 = nullptr;
  TCRObjectList<TObject>* OwnedList2 = nullptr;
  bool HasBlobFieldsFlag = false;
  bool HasComplexFieldsFlag = false;
  TNotifyProc OnAfterInitFields;
  TGetCalcFieldsProc GetCalcFieldsProc;
  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcRecordSize = 0;
  uint8_t* FilterRecBuf = nullptr;
  TStringHeap* StringHeap = nullptr;
  bool EmptyStrToNull = false;
  bool EmptyStrToNullAlt = false;
  int32_t RecordNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;
  bool Eof = true;
  TFieldDescs* Fields = nullptr;
  TData* Parent = nullptr;
  std::unique_ptr<std::vector<TData*>> Children;
  std::unique_ptr<TCriticalSection> ChildrenLock;

protected:
  void MakeFieldNamesUnique();

private:
  void FreeOwnObjects() noexcept;
};

// ---------------------------------------------------------------------------
// Filter expressions (MemDataFilter.cpp)

// Lexem lists of the filter and IndexFieldNames parsers, built by MemDataInit.
extern TLexemList* FilterSymbolLexems;
extern TLexemList* FilterKeywordLexems;
void CreateFilterLexems();
void FreeFilterLexems();

// Kinds of expression nodes.
enum TExpressionNodeType : uint8_t {
  ntEqual = 1,
  ntMore = 2,
  ntLess = 3,
  ntMoreEqual = 4,
  ntLessEqual = 5,
  ntNoEqual = 6,
  ntAnd = 7,
  ntOr = 8,
  ntNot = 9,
  ntField = 10,
  ntValue = 11,
  ntLike = 14,
  ntNotLike = 15,
  ntIn = 16,
  ntNotIn = 17,
  ntLower = 18,
  ntUpper = 19,
  ntBetween = 20,     // while parsing only
  ntNotBetween = 21,  // while parsing only
  ntYear = 22,
  ntMonth = 23,
  ntDay = 24,
  ntHour = 25,
  ntMinute = 26,
  ntSecond = 27,
  ntDate = 28,
  ntTime = 29,
  ntTrim = 30,
  ntTrimLeft = 31,
  ntTrimRight = 32,
  ntPlus = 33,
  ntMinus = 34,
  ntMul = 35,
  ntDiv = 36
};

// One node of a parsed condition. All nodes of a condition are chained
// through NextAlloc and freed together.
class TExpressionNode : public TObject {
public:
  OSTRIX_CLASS(TExpressionNode, TObject, TClassDesc)
  TExpressionNode* NextAlloc = nullptr;
  uint8_t NodeType = 0;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;  // constant, field name or IN list
  bool UsesCalcFields = false;
};

// The lexer of filter texts and IndexFieldNames: filter symbols and
// keywords; in bracket mode quotes are ordinary characters.
class TBoolParser : public TParser {
public:
  explicit TBoolParser(std::string_view text);
  bool IsStringQuote(char c) const override;
  void ToRightQuote(char quote) override;
  bool BracketMode = false;
};

// ---------------------------------------------------------------------------
// TMemData: the record set that keeps its rows in memory as a doubly linked
// list of block-manager items (MemDataItems.cpp), with value comparison and
// sorting (MemDataCompare.cpp) and cached updates (MemDataCache.cpp).

// Unit-wide counter of refresh iterations; 1 after start-up.
extern int32_t RefreshIterationCounter;

// One entry of the cached-update list.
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

  // --- virtual operations introduced here, in slot order ---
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
  void AddCacheItem(TCacheItem* entry);
  void RemoveCacheItem(TItemHeader* item);
  void FreeCacheItem(TCacheItem* entry);
  void RevertItem(TItemHeader* item);
  void RestoreFromRollback(TItemHeader* item);
  // Releases the complex values that a record holds (blobs only when withBlob).
  void ReleaseRecordValues(uint8_t* recBuf, bool withBlob);
  uint8_t* ItemRecord(TItemHeader* item) const { return TBlockManager::GetRecordPtr(item); }

  // --- fields ---
  TCacheItem* FirstCacheItem = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  int32_t RefreshIteration = 0;
  TCRObjectList<TSortColumn>* SortColumns = nullptr;
  uint8_t* SortBuf1 = nullptr;
  uint8_t* SortBuf2 = nullptr;
  std::string IndexFieldNames;
  int32_t FetchedRowCount = 0;
  bool HasSavedOrder = false;
  TItemHeader* FirstItem = nullptr;
  TItemHeader* LastItem = nullptr;
  TItemHeader* CurrentItem = nullptr;
  TBlockManager* BlockManager = nullptr;

  // Whether item is a live item of this record set's block manager (in use);
  // never reads memory that was given back.
  bool IsItemInUse(const TItemHeader* item) const;

private:
  // Commits the pending change of every blob that the record holds.
  void CommitRecordBlobs(uint8_t* recBuf);
  void CacheUpdate();
  void CacheDelete();
  void FreeCacheList();
  void FreeItemValues();
  uint8_t* AllocSortBuf(uint8_t*& buf);
  void ReleaseRollbackItem(TItemHeader* rollback);
  void QuickSortRange(TItemHeader*& left, TItemHeader*& right, TItemHeader* pivot, const TItemCompare& compare);
};

// Unit start-up and shut-down of the dataset.
void MemDataInit();
void MemDataFinal();

}  // namespace ostrix
