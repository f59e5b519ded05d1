// Shared objects and blobs: reference counting, the piece chains of blob
// contents, the blob's byte and text views, cached mode with its rollback
// copy, and the dataset's access to the blob of a field.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/CLRClasses.h"
#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "base/MemDataBlob.h"
#include "platform/CodePages.h"
#include "platform/LargeBuffers.h"
#include "platform/Streams.h"

// Keeps field values as counted objects. A record stores a handle to a blob, and the blob points
// to a contents object whose bytes lie either in a linked chain of heap pieces or in one shared
// text, not both at once. A change that needs pieces first copies the shared text into one. In
// cached mode, the methods that call BeforeChange set the old contents aside at the first change;
// Commit drops them and Cancel brings them back. While they are shown, Data points to them, so
// reading needs no second path. The TData methods find, create and measure a field's blob.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

// ---------------------------------------------------------------------------
// TSharedObject

TSharedObject::~TSharedObject() { RefCount = 0; }

void TSharedObject::Release() {
  // The holder that takes the count from 1 to 0 is the one that destroys: with two holders, the
  // first release sees 2 and returns, the second sees 1. The acquire-release order lets it see
  // what the other holders did before letting go.
  const int32_t before = RefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before > 1) return;
  if (before < 1) {
    // The count was already used up, so the subtraction is undone before the failure is reported.
    RefCount.fetch_add(1, std::memory_order_relaxed);
    AssertionFailed(OSTRIX_UNIT, __LINE__, std::string(ClassName()) + ".Free RefCount = " + std::to_string(before));
  }
  // The last holder: BeforeDestruction may refuse (an invalid blob); the
  // object then stays as it is, with its one holder.
  try {
    // Called before delete, while the object still has its full class: overrides are reached, and
    // an exception can still stop the destruction.
    BeforeDestruction();
  } catch (...) {
    RefCount.store(1, std::memory_order_relaxed);
    throw;
  }
  delete this;
}

void TSharedObject::ToVariant(Variant& value) {
  value.Clear();
  value = Variant::ObjectRef(static_cast<TObject*>(this));
}

// The pointer comes back without a new reference, so a caller that keeps it must call AddRef.
// Empty, Null and a null pointer all give nullptr.
TSharedObject* TSharedObject::FromVariant(const Variant& value) {
  const TVarType vt = value.VType();
  if (vt == varEmpty || vt == varNull) return nullptr;
  OSTRIX_ASSERT(vt == varObjectRef);
  // By the system's convention a 0x400D Variant carries a TObject.
  auto* obj = static_cast<TObject*>(value.RefPointer());
  if (!obj) return nullptr;
  // The Variant may carry any TObject, so the class is checked before the cast down.
  if (IsClass(obj, TSharedObject::Class)) return static_cast<TSharedObject*>(obj);
  throw Exception("Invalid SharedObject");
}

void SharedObjectReleaser::operator()(TSharedObject* obj) const noexcept {
  // The operator is noexcept, so an exception leaving it would end the program.
  try {
    TSharedObject::ReleaseObject(obj);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TCRBlobData: pieces

TCRBlobData::~TCRBlobData() { FreeAllPieces(); }

// Clear is virtual; called from here rather than from the destructor, it still reaches an override
// in a derived class.
void TCRBlobData::BeforeDestruction() { Clear(); }

void TCRBlobData::FreeAllPieces() noexcept {
  // Empties either form of the contents. IsNull is left to the caller, because the same release
  // serves null, empty and about-to-be-filled contents.
  shared_ = Variant();
  TPieceHeader* piece = FirstPiece;
  FirstPiece = nullptr;
  while (piece) {
    TPieceHeader* next = piece->Next;
    Marshal::FreeHGlobal(piece);
    piece = next;
  }
}

TPieceHeader* TCRBlobData::AllocPiece(int32_t size) {
  OSTRIX_ASSERT(size >= 1);
  // Header and data are one block, so freeing the header address frees both. The sum is taken in
  // 64 bits because a size near INT32_MAX plus the header would overflow 32.
  auto* piece = static_cast<TPieceHeader*>(Marshal::AllocHGlobal(int64_t{size} + int64_t{sizeof(TPieceHeader)}));
  piece->Blob = nullptr;
  piece->Size = static_cast<uint32_t>(size);
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Reserved = 0;
  return piece;
}

// Changes the capacity of a piece, which may move it: the caller's pointer is updated, but any
// other copy of the old address is stale afterwards. A size of zero or less frees the piece and
// sets the pointer to null.
void TCRBlobData::ReAllocPiece(TPieceHeader*& piece, int32_t newSize) {
  if (newSize <= 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (piece->Size == static_cast<uint32_t>(newSize)) return;
  auto* moved = static_cast<TPieceHeader*>(
      Marshal::ReAllocHGlobal(piece, int64_t{newSize} + int64_t{sizeof(TPieceHeader)}));
  moved->Size = static_cast<uint32_t>(newSize);
  // Shrinking cuts the contents: a piece with 50 bytes used, resized to 30, keeps its first 30.
  if (moved->Used > moved->Size) moved->Used = moved->Size;
  // The neighbours, or the owner's FirstPiece, still hold the old address and must follow the
  // move. A stand-alone piece has no links to mend.
  if (moved->Blob) {
    if (moved->Prev)
      moved->Prev->Next = moved;
    else
      static_cast<TCRBlobData*>(moved->Blob)->FirstPiece = moved;
    if (moved->Next) moved->Next->Prev = moved;
  }
  piece = moved;
}

void TCRBlobData::FreePiece(TPieceHeader* piece) {
  if (!piece) return;
  // Unlinked first, so that the chain does not keep an address that has been freed.
  if (piece->Blob) static_cast<TCRBlobData*>(piece->Blob)->RemovePiece(piece);
  Marshal::FreeHGlobal(piece);
}

void TCRBlobData::AppendPiece(TPieceHeader* piece) {
  // Pieces and a shared text must not coexist: the text becomes the first piece and the new one
  // follows it.
  Unshare();
  piece->Blob = this;
  piece->Next = nullptr;
  if (!FirstPiece) {
    piece->Prev = nullptr;
    FirstPiece = piece;
    return;
  }
  TPieceHeader* last = FirstPiece;
  while (last->Next) last = last->Next;
  last->Next = piece;
  piece->Prev = last;
}

void TCRBlobData::RemovePiece(TPieceHeader* piece) {
  OSTRIX_ASSERT(piece->Blob == this);
  if (piece == FirstPiece) FirstPiece = piece->Next;
  if (piece->Prev) piece->Prev->Next = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  // From here the piece stands alone, and the caller must free it or append it to a chain.
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Blob = nullptr;
}

// ---------------------------------------------------------------------------
// TCRBlobData: contents

uint32_t TCRBlobData::GetUsedSize() const {
  if (IsShared()) return static_cast<uint32_t>(SharedView().size());
  uint64_t total = 0;
  for (const TPieceHeader* p = FirstPiece; p; p = p->Next) total += p->Used;
  return static_cast<uint32_t>(total);
}

uint32_t TCRBlobData::GetSize() const { return GetUsedSize(); }

void TCRBlobData::SetSize(uint32_t value) {
  const uint32_t size = GetSize();
  if (value != size) Unshare();
  if (value < size) {
    Truncate(value);
  } else if (value > size) {
    const uint32_t grow = value - size;
    // Growth goes into a zeroed piece of its own, even if the last piece has room: going from 10
    // to 25 bytes adds a piece of 15.
    TPieceHeader* piece = AllocPiece(static_cast<int32_t>(grow));
    std::memset(PieceData(piece), 0, grow);
    piece->Used = grow;
    AppendPiece(piece);
  }
}

void TCRBlobData::Clear() {
  Truncate(0);
  // This flag separates a null value from an empty one; Truncate(0) frees the same bytes but
  // leaves it as it was.
  IsNull = true;
}

void TCRBlobData::Truncate(uint32_t newSize) {
  if (newSize == 0) {
    FreeAllPieces();
    return;
  }
  Unshare();
  uint64_t total = 0;
  for (TPieceHeader* p = FirstPiece; p; p = p->Next) {
    const uint32_t used = p->Used;
    // Pieces past the cut keep their memory with Used at 0, for Write to fill again. Three pieces
    // of 10 bytes cut to 15 end up with 10, 5 and 0 used.
    if (total + used > newSize) p->Used = static_cast<uint32_t>(total < newSize ? newSize - total : 0);
    total += used;
  }
}

uint32_t TCRBlobData::Read(uint32_t position, uint32_t count, void* dest) const {
  const uint32_t size = GetSize();
  if ((!FirstPiece && !IsShared()) || size < position) return 0;
  // The sum is 64-bit so that a large count cannot wrap around and pass the test. With 10 bytes of
  // contents, position 8 and count 5 give a count of 2.
  if (count == 0 || uint64_t{position} + count > size) count = size - position;
  if (IsShared()) {
    std::memcpy(dest, SharedView().data() + position, count);
    return count;
  }
  const uint64_t end = uint64_t{position} + count;
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t copied = 0;
  uint64_t offset = 0;
  for (const TPieceHeader* p = FirstPiece; p && end > offset; p = p->Next) {
    const uint32_t used = p->Used;
    if (offset + used > position) {
      // The range is cut to this piece, in offsets local to it. Reading 5 bytes from position 8
      // over pieces of 10 and 20 takes bytes 8 to 9 of the first, then 0 to 2 of the second.
      const uint64_t from = offset < position ? position - offset : 0;
      const uint64_t to = std::min<uint64_t>(used, end - offset);
      const auto n = static_cast<uint32_t>(to - from);
      std::memcpy(out + copied, PieceData(const_cast<TPieceHeader*>(p)) + from, n);
      copied += n;
    }
    offset += used;
  }
  return copied;
}

// A write overwrites the bytes it covers wherever they lie; only the piece
// that holds the last byte of the contents grows into its spare capacity, the
// pieces after it (emptied by Truncate) are reused from their start, and new
// pieces follow. Growing a partly used piece in the middle of the chain would
// shift the bytes behind it, so such a piece is only overwritten.
void TCRBlobData::Write(uint32_t position, uint32_t count, const void* source) {
  // Must come first: the loop below walks the pieces, and a shared text has none.
  Unshare();
  // Set even when count is 0, so that writing nothing to a null value makes it empty and not null.
  IsNull = false;
  uint64_t size = GetSize();
  // A position past the end moves back to the end, and the source is still written from its first
  // byte: with 10 bytes of contents, position 50 becomes 10.
  if (position > size) position = static_cast<uint32_t>(size);
  const uint64_t end = uint64_t{position} + count;
  const auto* src = static_cast<const uint8_t*>(source);
  uint64_t pos = position;  // next byte to write
  uint64_t offset = 0;      // contents before the current piece
  TPieceHeader* piece = FirstPiece;
  while (pos < end) {
    if (!piece) {
      // A new piece is as large as the whole write, up to the larger of the two limits. With the
      // defaults, 3,000,000 bytes appended to empty contents take three pieces of 1,114,078, the
      // last with 771,844 used.
      const int32_t capacity =
          static_cast<int32_t>(std::min<int64_t>(std::max(PieceSize, LargePieceSize), int64_t{count}));
      piece = AllocPiece(std::max(capacity, 1));
      AppendPiece(piece);
    }
    const uint32_t used = piece->Used;
    if (offset + used > pos) {
      const uint64_t start = pos - offset;
      const uint64_t n = std::min<uint64_t>(used - start, end - pos);
      std::memcpy(PieceData(piece) + start, src + (pos - position), n);
      pos += n;
    }
    uint32_t newUsed = used;
    // Example: the first piece has 10 of 20 bytes used, the second is empty, and 15 bytes go to
    // position 8. Two overwrite bytes 8 and 9, ten fill the spare room, and the last three start
    // the second piece.
    if (pos < end && offset + used == pos && pos == size) {
      // The piece ends the contents: fill its spare capacity.
      const uint64_t n = std::min<uint64_t>(piece->Size - used, end - pos);
      std::memcpy(PieceData(piece) + used, src + (pos - position), n);
      newUsed = static_cast<uint32_t>(used + n);
      piece->Used = newUsed;
      pos += n;
      // Size grows along with pos, so the next empty piece also passes the test for the end of the
      // contents.
      size += n;
    }
    offset += newUsed;
    piece = piece->Next;
  }
}

// The old contents go before the copy is made, so source must not point into them.
void TCRBlobData::SetContents(const void* source, uint32_t count) {
  FreeAllPieces();
  IsNull = false;
  if (count == 0) return;
  if (count > static_cast<uint32_t>(INT32_MAX - static_cast<int32_t>(sizeof(TPieceHeader)))) {
    Write(0, count, source);  // more than one piece holds
    return;
  }
  TPieceHeader* piece = AllocPiece(static_cast<int32_t>(count));
  AdviseLargeBuffer(PieceData(piece), count);
  std::memcpy(PieceData(piece), source, count);
  piece->Used = count;
  AppendPiece(piece);
}

void TCRBlobData::ShareText(Variant text) {
  const std::string& bytes = text.StringValue();
  // A text is shared only if a single piece could hold it, because Unshare copies it into one.
  if (bytes.size() > static_cast<size_t>(INT32_MAX) - sizeof(TPieceHeader)) {
    // More than a piece holds: copied into pieces.
    FreeAllPieces();
    Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
    return;
  }
  FreeAllPieces();
  IsNull = false;
  // An empty text is not kept, so shared contents have at least one byte. AllocPiece, when called
  // by Unshare, and TBlob::IsEmpty rely on this.
  if (!bytes.empty()) shared_ = std::move(text);
}

void TCRBlobData::Unshare() {
  if (!IsShared()) return;
  const std::string_view bytes = SharedView();
  // The contents stay shared when the piece cannot be had.
  TPieceHeader* piece = AllocPiece(static_cast<int32_t>(bytes.size()));
  AdviseLargeBuffer(PieceData(piece), bytes.size());
  std::memcpy(PieceData(piece), bytes.data(), bytes.size());
  piece->Used = static_cast<uint32_t>(bytes.size());
  const Variant text = std::move(shared_);  // let go once the piece is in
  // Must be empty before AppendPiece, which calls Unshare again and would otherwise recurse.
  shared_ = Variant();
  AppendPiece(piece);
}

// Joins pieces smaller than the target; 0, or a target above the total, means one piece for
// everything. With target 25 and pieces of 30, 10 and 20 bytes, the first stays, and the other 30
// bytes are poured back as 25 and 5.
void TCRBlobData::Defrag(int32_t target) {
  // Shared contents are one view already.
  if (!FirstPiece) return;
  const uint32_t total = GetUsedSize();
  int64_t want = target;
  if (want == 0 || want > int64_t{total}) want = total;
  uint64_t remaining = total;
  TPieceHeader* piece = FirstPiece;
  while (piece) {
    TPieceHeader* next = piece->Next;
    const uint32_t used = piece->Used;
    // Empty pieces are dropped. A piece is left alone if it reaches the target or if it alone
    // holds all the bytes that remain.
    if (used == 0) {
      FreePiece(piece);
    } else if (int64_t{used} >= want || used == remaining) {
      remaining -= used;
    } else {
      // Gather the bytes from here to the end and pour them back into this
      // piece and its successors, each of capacity at least the target.
      std::string bytes(remaining, '\0');
      size_t filled = 0;
      for (TPieceHeader* p = piece; p;) {
        TPieceHeader* after = p->Next;
        const uint32_t u = p->Used;
        std::memcpy(bytes.data() + filled, PieceData(p), u);
        filled += u;
        if (u == 0) FreePiece(p);
        p = after;
      }
      size_t poured = 0;
      TPieceHeader* dest = piece;
      while (true) {
        // The chain cannot run out: the first piece is enlarged beyond what it held, and each
        // later one keeps at least the capacity its own bytes needed.
        OSTRIX_ASSERT(dest != nullptr);
        if (dest == piece) {
          ReAllocPiece(dest, static_cast<int32_t>(want));
        } else if (int64_t{dest->Size} < want) {
          ReAllocPiece(dest, static_cast<int32_t>(want));
        }
        const size_t n = std::min<size_t>(dest->Size, bytes.size() - poured);
        std::memcpy(PieceData(dest), bytes.data() + poured, n);
        dest->Used = static_cast<uint32_t>(n);
        poured += n;
        // The bytes are all placed, so the pieces behind this one hold nothing needed and are
        // freed.
        if (poured == bytes.size()) break;
        dest = dest->Next;
      }
      while (dest->Next) FreePiece(dest->Next);
      return;
    }
    piece = next;
  }
}

void TCRBlobData::CopyToBlobData(TCRBlobData* dest) {
  dest->Truncate(0);
  dest->IsNull = IsNull;
  if (IsShared()) {
    // Both go on sharing the text.
    dest->shared_ = shared_;
    return;
  }
  if (!FirstPiece) return;
  const uint32_t size = GetSize();
  TPieceHeader* copy = nullptr;
  if (size > 0) {
    // The copy is made before the chain changes hands, while Read can still walk it here.
    copy = AllocPiece(static_cast<int32_t>(size));
    Read(0, size, PieceData(copy));
    copy->Used = size;
  }
  // dest takes over the whole chain.
  dest->FirstPiece = FirstPiece;
  // Each piece must name its new owner, since RemovePiece asserts it and ReAllocPiece and
  // FreePiece reach the chain through it.
  for (TPieceHeader* p = FirstPiece; p; p = p->Next) p->Blob = dest;
  FirstPiece = nullptr;
  if (copy) AppendPiece(copy);
}

// Scratch is filled only when there are several pieces. The view points into the shared text, the
// piece or scratch, so it lasts no longer than that source stays unchanged.
std::string_view TCRBlobData::ContentsView(std::string& scratch) const {
  if (IsShared()) return SharedView();
  if (!FirstPiece) return {};
  if (!FirstPiece->Next) return {reinterpret_cast<const char*>(PieceData(FirstPiece)), FirstPiece->Used};
  scratch.resize(GetSize());
  Read(0, 0, scratch.data());
  return scratch;
}

// The text is measured as a whole: a character split between two pieces
// counts once.
uint32_t TCRBlobData::GetSizeAnsi() const {
  std::string scratch;
  const std::string_view bytes = ContentsView(scratch);
  // Counts whole UTF-16 units, so an odd last byte is left out.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return static_cast<uint32_t>(Utf16ToUtf8(text).size());
}

uint32_t TCRBlobData::GetSizeUni() const {
  std::string scratch;
  return static_cast<uint32_t>(Utf8ToUtf16(ContentsView(scratch)).size() * 2);
}

// ---------------------------------------------------------------------------
// TBlob

TBlob::~TBlob() {
  // Normally BeforeDestruction has released the contents already.
  ValidMarker = 0;
  if (SavedData) {
    // While the rollback copy is shown, Data and Rollback are the same object; without this step
    // it would be released twice and the current contents not at all.
    Data = SavedData;
    SavedData = nullptr;
  }
  TSharedObject::ReleaseObject(Data);
  TSharedObject::ReleaseObject(Rollback);
}

void TBlob::AfterConstruction() {
  TSharedObject::AfterConstruction();
  // Done here and not in the constructor, where the virtual call would not reach an override in a
  // derived class.
  Data = CreateBlobData();
}

void TBlob::BeforeDestruction() {
  // Throws for a blob already marked invalid, which makes Release keep the object.
  CheckValid();
  ValidMarker = 0;
  ShowRollback(false);
  TCRBlobData* data = Data;
  TCRBlobData* rollback = Rollback;
  // Both pointers are cleared before the releases, so the destructor finds nothing to release a
  // second time.
  Data = nullptr;
  Rollback = nullptr;
  TSharedObject::ReleaseObject(data);
  TSharedObject::ReleaseObject(rollback);
}

void TBlob::CheckValid() const {
  if (ValidMarker != BlobValidMarker) throw Exception("Invalid BLOB");
}

TBlob* TBlob::CreateBlob() { return NewSharedObject<TBlob>(IsUnicode); }

TCRBlobData* TBlob::CreateBlobData() { return NewSharedObject<TCRBlobData>(); }

void TBlob::SetData(TCRBlobData* value) {
  if (value == Data) return;
  OSTRIX_ASSERT(!IsRollbackShown());
  OSTRIX_ASSERT(value != nullptr);
  // The blobs now hold the same contents object, with no copy made, so a write through one is seen
  // through the other.
  value->AddRef();
  TCRBlobData* old = Data;
  Data = value;
  TSharedObject::ReleaseObject(old);
}

TBlob* TBlob::Clone(bool fromRollback, bool shareData) {
  // Held by a releasing reference, so the new blob is not leaked if sharing the contents throws.
  // With both flags false it stays null, with contents of its own.
  TSharedObjectRef<TBlob> result(CreateBlob());
  if (fromRollback) {
    const bool wasShown = IsRollbackShown();
    // Makes Data the rollback copy for SetData to share. Without a rollback copy this does
    // nothing, and the current contents are shared.
    ShowRollback(true);
    try {
      result->SetData(Data);
    } catch (...) {
      if (!wasShown) ShowRollback(false);
      throw;
    }
    if (!wasShown) ShowRollback(false);
  } else if (shareData) {
    result->SetData(Data);
  }
  return result.release();
}

uint32_t TBlob::GetSize() { return Data->GetSize(); }

void TBlob::SetSize(uint32_t value) { Data->SetSize(value); }

bool TBlob::IsEmpty() {
  CheckValue();
  if (Data->IsShared()) return false;
  return !Data->FirstPiece || Data->FirstPiece->Used == 0;
}

bool TBlob::IsNull() {
  CheckValue();
  // Both tests are needed: SetSize can add bytes without resetting the flag, and such a blob must
  // not count as null.
  return Data->IsNull && IsEmpty();
}

uint32_t TBlob::Read(uint32_t position, uint32_t count, void* dest) {
  CheckValid();
  CheckValue();
  return Data->Read(position, count, dest);
}

void TBlob::BeforeChange() {
  // Only the first change saves; later ones find Rollback set, until Commit or Cancel clears it.
  if (Cached && !Rollback) SaveToRollback();
}

void TBlob::Write(uint32_t position, uint32_t count, const void* source) {
  CheckValid();
  BeforeChange();
  Data->Write(position, count, source);
}

void TBlob::Truncate(uint32_t newSize) {
  BeforeChange();
  Data->Truncate(newSize);
}

void TBlob::Clear() {
  if (IsNull()) {
    // The value stays null, so no rollback copy is needed; only leftover empty pieces are freed.
    if (Data->FirstPiece) Data->Clear();
    return;
  }
  BeforeChange();
  Data->Clear();
}

void TBlob::Defrag(int32_t pieceSize) { Data->Defrag(pieceSize); }

void TBlob::SetIsUnicode(bool value) {
  if (value == IsUnicode) return;
  if (GetSize() > 0) {
    // Read under the old flag and written under the new one, which converts the bytes: "abc" takes
    // 3 bytes as UTF-8 and 6 as UTF-16.
    const std::string text = GetAsString();
    IsUnicode = value;
    SetAsString(text);
  } else {
    IsUnicode = value;
  }
}

uint32_t TBlob::GetSizeAnsi() {
  OSTRIX_ASSERT(IsUnicode);
  return Data->GetSizeAnsi();
}

uint32_t TBlob::GetSizeUni() {
  OSTRIX_ASSERT(!IsUnicode);
  return Data->GetSizeUni();
}

std::string TBlob::ReadAsAnsiString() {
  // The result is UTF-8 in both cases. This method and GetAsWideString call each other only when
  // the flag differs from the form asked for, so they cannot loop.
  if (IsUnicode) return Utf16ToUtf8(GetAsWideString());
  std::string result(GetSize(), '\0');
  if (!result.empty()) result.resize(Read(0, static_cast<uint32_t>(result.size()), result.data()));
  return result;
}

void TBlob::WriteAsAnsiString(std::string_view value) {
  if (IsUnicode) {
    SetAsWideString(Utf8ToUtf16(value));
    return;
  }
  Clear();
  // Also called for an empty text: Clear has made the value null, and a write of 0 bytes makes it
  // empty instead.
  Write(0, static_cast<uint32_t>(value.size()), value.data());
}

std::u16string TBlob::GetAsWideString() {
  if (!IsUnicode) return Utf8ToUtf16(GetAsString());
  const uint32_t size = GetSize();
  // Rounded up so that an odd byte count fits: 5 bytes need 3 units.
  std::u16string result((size + 1) / 2, u'\0');
  if (size > 0) Read(0, 0, result.data());
  return result;
}

void TBlob::SetAsWideString(std::u16string_view value) {
  if (IsUnicode) {
    Clear();
    Write(0, static_cast<uint32_t>(value.size() * 2), value.data());
    return;
  }
  const std::string bytes = Utf16ToUtf8(value);
  SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> TBlob::GetAsBytes() {
  std::vector<uint8_t> result(GetSize());
  if (!result.empty()) result.resize(Read(0, static_cast<uint32_t>(result.size()), result.data()));
  return result;
}

std::string_view TBlob::ViewContents(std::string& scratch) {
  CheckValid();
  CheckValue();
  return Data->ContentsView(scratch);
}

void TBlob::SetContents(const void* source, uint32_t count) {
  CheckValid();
  BeforeChange();
  Data->SetContents(source, count);
}

void TBlob::ShareText(Variant text) {
  CheckValid();
  BeforeChange();
  Data->ShareText(std::move(text));
}

void TBlob::SetAsBytes(std::span<const uint8_t> value) {
  Clear();
  Write(0, static_cast<uint32_t>(value.size()), value.data());
}

void TBlob::LoadFromStream(TStream& stream) {
  // An empty stream therefore leaves the value null, whereas SetAsBytes with no bytes leaves it
  // empty.
  Clear();
  const int64_t size = stream.GetSize();
  if (size == 0) return;
  stream.Seek(0, TSeekOrigin::soBeginning);
  // At the default piece size, a stream of 100,000 bytes arrives as writes of 65,502 and 34,498.
  // The lower bound of 1 keeps the loop advancing.
  const int64_t chunk = std::max(GetPieceSize(), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(chunk, size)));
  uint32_t position = 0;
  for (int64_t left = size; left > 0;) {
    const int64_t n = std::min<int64_t>(left, chunk);
    stream.ReadBuffer(buffer.data(), n);
    Write(position, static_cast<uint32_t>(n), buffer.data());
    position += static_cast<uint32_t>(n);
    left -= n;
  }
}

void TBlob::SaveToStream(TStream& stream) {
  stream.SetSize(0);
  stream.Seek(0, TSeekOrigin::soBeginning);
  const uint32_t size = GetSize();
  const uint32_t chunk = static_cast<uint32_t>(std::max(GetPieceSize(), 1));
  std::vector<uint8_t> buffer(std::min(chunk, size));
  for (uint32_t position = 0; position < size;) {
    // The count passed is at least 1 here; 0 would mean reading to the end, which could overrun
    // the buffer.
    const uint32_t n = Read(position, std::min(chunk, size - position), buffer.data());
    if (n == 0) break;
    stream.WriteBuffer(buffer.data(), n);
    position += n;
  }
}

void TBlob::CheckCached() const {
  if (!Cached) throw Exception("Blob must be in cached mode");
}

void TBlob::SaveToRollback() {
  CheckCached();
  TCRBlobData* copy = CreateBlobData();
  Rollback = copy;
  // Data remains the same object and receives the copy, while the original pieces move to
  // Rollback.
  Data->CopyToBlobData(Rollback);
}

// Commit and Cancel first hide a shown rollback copy, so that Data is the
// current contents when the copy goes away.
void TBlob::Commit() {
  if (!Rollback) return;
  ShowRollback(false);
  TCRBlobData* rollback = Rollback;
  Rollback = nullptr;
  rollback->Release();
}

void TBlob::Cancel() {
  if (!Rollback) return;
  ShowRollback(false);
  TCRBlobData* changed = Data;
  // The reference held by Rollback passes to Data, so no count changes; only the changed contents
  // are released.
  Data = Rollback;
  Rollback = nullptr;
  changed->Release();
}

// Swaps pointers without touching any count. SavedData holds the current contents and also marks
// the copy as shown, so a repeated call has no effect, nor does showing a copy that does not
// exist.
void TBlob::ShowRollback(bool show) {
  if (show) {
    if (!SavedData && Rollback) {
      SavedData = Data;
      Data = Rollback;
    }
  } else if (SavedData) {
    Data = SavedData;
    SavedData = nullptr;
  }
}

// ---------------------------------------------------------------------------
// TData: blob and object fields

TSharedObject* TData::GetFieldObject(TFieldDesc* field, uint8_t* recBuf) {
  void* handle = nullptr;
  uint16_t len = 0;
  bool isNull = false;
  GetField(field, recBuf, &handle, len, false, isNull);
  return GetObjectFromHandle(handle);
}

TBlob* TData::GetBlob(TFieldDesc* field, uint8_t* recBuf) {
  if (!field->IsBlob) throw Exception("Field is not BLOB");
  TSharedObject* obj = GetFieldObject(field, recBuf);
  // A record fetched with a null value holds no blob until one is asked for.
  if (!obj && !field->HasParent && !IsClone()) {
    // The new object is stored in the record, so the field is read again to get it.
    CreateComplexField(recBuf, field);
    obj = GetFieldObject(field, recBuf);
  }
  if (!obj)
    AssertionFailed(OSTRIX_UNIT, __LINE__,
                    "Object for field " + field->Name + " (" + std::to_string(int{field->FieldNo} - 1) + ") = nil");
  TBlob* blob = BlobOfObject(obj);
  if (!blob) throw Exception("Invalid class typecast");
  return blob;
}

void* TData::SetBlobInRecord(TFieldDesc* field, uint8_t* recBuf, TBlob* blob) {
  if (!field->IsBlob) throw Exception("Field is not BLOB");
  void* handle = blob ? blob->GetHandle() : nullptr;
  // Copied bytewise, since the field's offset need not be aligned for a pointer. No reference is
  // added for the blob and none is dropped for the handle overwritten, so the caller must balance
  // the counts.
  std::memcpy(recBuf + field->DataOffset, &handle, sizeof(handle));
  return handle;
}

// Returns a size in bytes, not the text: the length the contents would have in the encoding asked
// for, and 0 for a null field.
uint32_t TData::GetBlobAsString(TFieldDesc* field, uint8_t* recBuf, bool fromRollback, bool asUnicode) {
  if (GetNull(field, recBuf)) return 0;
  TBlob* blob = GetBlob(field, recBuf);
  // Remembered so that a rollback copy shown before the call is still shown after it, also when
  // measuring throws.
  const bool wasShown = blob->IsRollbackShown();
  if (fromRollback) blob->ShowRollback(true);
  uint32_t result = 0;
  try {
    if (blob->IsUnicode == asUnicode)
      result = blob->GetSize();
    else if (asUnicode)
      result = blob->GetSizeUni();
    else
      result = blob->GetSizeAnsi();
  } catch (...) {
    if (!wasShown) blob->ShowRollback(false);
    throw;
  }
  if (!wasShown) blob->ShowRollback(false);
  return result;
}

}  // namespace ostrix
