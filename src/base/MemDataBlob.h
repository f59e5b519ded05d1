// Shared objects (the reference-counted values a record holds by handle),
// the holder of a Variant value, and blobs with their piece chains.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

class TStream;

// A value held by counting its holders. The count is atomic: holders on
// different threads (a pooled connection's validation thread and the
// Python threads) may take and drop references at the same time. The
// object's contents are not locked: one thread at a time uses them.
class TSharedObject : public TObject {
public:
  OSTRIX_CLASS(TSharedObject, TObject, TClassDesc)

  TSharedObject() = default;
  ~TSharedObject() override;

  void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }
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

  std::atomic<int32_t> RefCount = 1;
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
  // The contents become count bytes from source (not null, also when
  // empty), in one piece: a reader can view them whole.
  void SetContents(const void* source, uint32_t count);
  // The contents become the bytes of an 8-bit text (varString) without a
  // copy: the text is shared with its other holders and read in place, and
  // the first change of the contents (or a look at their pieces) copies it
  // into a piece of its own.
  void ShareText(Variant text);
  bool IsShared() const { return !shared_.IsEmpty(); }
  // Makes shared contents pieces of this object's own (nothing otherwise).
  void Unshare();

  uint32_t GetUsedSize() const;
  void Defrag(int32_t target);
  // dest takes over these pieces; this object keeps a one-piece copy.
  void CopyToBlobData(TCRBlobData* dest);
  uint32_t GetSizeAnsi() const;  // UTF-16 contents: bytes of their UTF-8 form
  uint32_t GetSizeUni() const;   // UTF-8 contents: bytes of their UTF-16 form
  // The contents as one contiguous view: a single piece's data, or a copy
  // gathered into scratch.
  std::string_view ContentsView(std::string& scratch) const;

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
  std::string_view SharedView() const { return shared_.StringValue(); }

  // Shared contents (ShareText), held in place of pieces: there are no
  // pieces while it is set.
  Variant shared_;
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
  // The contents as one view, without a copy when they are in one piece
  // (else gathered into scratch); valid until the blob changes.
  std::string_view ViewContents(std::string& scratch);
  void SetAsBytes(std::span<const uint8_t> value);
  // The contents become these bytes (not null, also when empty), in one
  // piece; the contents of a fetched value.
  void SetContents(const void* source, uint32_t count);
  // The contents become an 8-bit text shared with its other holders, read
  // in place until they change (TCRBlobData::ShareText).
  void ShareText(Variant text);
  int32_t GetPieceSize() const { return Data->PieceSize; }

  void EnableCache() { Cached = true; }
  void CheckCached() const;
  bool HasRollback() const { return Rollback != nullptr; }
  void ShowRollback(bool show);
  bool IsRollbackShown() const { return SavedData != nullptr; }

  static TPieceHeader* AllocPiece(int32_t size) { return TCRBlobData::AllocPiece(size); }
  void AppendPiece(TPieceHeader* piece) { Data->AppendPiece(piece); }
  // The first piece of the contents (shared contents first become pieces).
  TPieceHeader* FirstPiece() const {
    Data->Unshare();
    return Data->FirstPiece;
  }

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

// The blob an object of a record is (null when it is none or no blob). The
// two classes records hold are recognised by their exact type; any other
// goes through the general cast.
inline TBlob* BlobOfObject(TSharedObject* obj) {
  if (obj == nullptr) return nullptr;
  const std::type_info& type = typeid(*obj);
  if (type == typeid(TCompressedBlob) || type == typeid(TBlob)) return static_cast<TBlob*>(obj);
  return dynamic_cast<TBlob*>(obj);
}

}  // namespace ostrix
