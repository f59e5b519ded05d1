// Record item blocks and the string heap of the in-memory dataset.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/MemDataHeap.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#define OSTRIX_UNIT "MemData"

namespace ostrix {

int32_t StringHeapAllocSize = 16384;
int32_t StringHeapBlockSize = 16376;

namespace {

void* AllocOrThrow(size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

// Fetch blocks kept for the whole process between record sets: the blocks a
// record set leaves when it goes serve the next record set (the next
// statement, on this connection or a fresh one), instead of going back to
// the C library, which gives the top of its heap back to the system once
// they are freed and faults it in again page by page for the next
// statement. At most 16 blocks of 4 MiB together; a block taken is at most
// twice the size asked for. Kept from the memory dataset's start-up to its
// shut-down (TBlockManager::OpenProcessReserve, CloseProcessReserve).
struct TFree {
  void operator()(void* block, size_t) const { std::free(block); }
};
using TBlockReserve = TSharedKeptBlocks<16, size_t{4} << 20, TFree>;

TBlockReserve& ProcessReserve() {
  // The store itself is never destroyed: a record set may go after the
  // static objects do.
  static TBlockReserve* const reserve = new TBlockReserve;
  return *reserve;
}

#ifdef OSTRIX_SANITIZE
// The sanitizer build keeps no block for a later one: each block is the
// allocator's own and is freed when its record set lets it go, so that a
// read of a block after its record set went is reported as a use after
// free.
constexpr bool KeepsBlocks = false;
#else
constexpr bool KeepsBlocks = true;
#endif

}  // namespace

// ---------------------------------------------------------------------------
// TBlockManager

// The blocks go to the kept ones, and those (kept_'s end) to the process's
// reserve.
TBlockManager::~TBlockManager() { FreeAllBlocks(); }

void TBlockManager::TGiveToReserve::operator()(void* block, size_t bytes) const {
  ProcessReserve().Give(block, bytes);
}

void TBlockManager::OpenProcessReserve() { ProcessReserve().Open(); }

void TBlockManager::CloseProcessReserve() { ProcessReserve().Close(); }

void* TBlockManager::TakeMemory(size_t bytes) {
  if constexpr (!KeepsBlocks) return AllocOrThrow(bytes);
  // The smallest kept block that holds the bytes, else one of the process's.
  if (void* kept = kept_.Take(bytes)) return kept;
  void* reserved = ProcessReserve().Take(bytes, 2 * bytes);
  return reserved != nullptr ? reserved : AllocOrThrow(bytes);
}

void TBlockManager::GiveBack(TBlockHeader* block) {
  if constexpr (!KeepsBlocks) return std::free(block);
  const size_t bytes = malloc_usable_size(block);
  if (!kept_.Keep(block, bytes)) ProcessReserve().Give(block, bytes);
}

size_t TBlockManager::BlockBytes(uint16_t itemCount) const {
  const int64_t itemBytes = static_cast<int64_t>(RecordSize) + static_cast<int64_t>(sizeof(TItemHeader));
  const int64_t bytes = static_cast<int64_t>(sizeof(TBlockHeader)) + itemCount * itemBytes;
  // Up to 200 items the size is small enough by construction.
  if (itemCount > 200 && bytes > std::numeric_limits<int32_t>::max())
    throw Exception(Format("Memory can't be allocated for %s rows, size of %s each",
                           {std::to_string(itemCount), std::to_string(RecordSize)}));
  return static_cast<size_t>(bytes);
}

TItemHeader* TBlockManager::ItemAt(TBlockHeader* block, int index) const {
  return reinterpret_cast<TItemHeader*>(reinterpret_cast<uint8_t*>(block) + sizeof(TBlockHeader) +
                                        static_cast<size_t>(index) * (sizeof(TItemHeader) + RecordSize));
}

TBlockHeader* TBlockManager::AllocBlock(uint16_t itemCount, bool standAlone) {
  auto* block = static_cast<TBlockHeader*>(TakeMemory(BlockBytes(itemCount)));
  block->ItemCount = itemCount;
  block->UsedItems = 0;
  block->Prev = nullptr;
  if (standAlone) {
    block->Next = nullptr;
  } else {
    block->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = block;
    FirstBlock = block;
  }
  return block;
}

void TBlockManager::ReAllocBlock(TBlockHeader*& block, uint16_t itemCount) {
  auto* fresh = static_cast<TBlockHeader*>(TakeMemory(BlockBytes(itemCount)));
  std::memcpy(fresh, block, sizeof(TBlockHeader));
  fresh->ItemCount = itemCount;
  fresh->UsedItems = 0;
  if (fresh->Prev) fresh->Prev->Next = fresh;
  if (fresh->Next) fresh->Next->Prev = fresh;
  if (FirstBlock == block) FirstBlock = fresh;
  GiveBack(block);
  block = fresh;
}

void TBlockManager::FreeBlock(TBlockHeader* block, bool standAlone) {
  if (!block) return;
  if (!standAlone) {
    if (block == FirstBlock) {
      FirstBlock = block->Next;
      if (FirstBlock) FirstBlock->Prev = nullptr;
    } else {
      if (block->Prev) block->Prev->Next = block->Next;
      if (block->Next) block->Next->Prev = block->Prev;
    }
  }
  GiveBack(block);
}

void TBlockManager::FreeAllBlocks() {
  TBlockHeader* block = FirstBlock;
  while (block) {
    TBlockHeader* next = block->Next;
    GiveBack(block);
    block = next;
  }
  FirstBlock = nullptr;
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  TBlockHeader* block = AllocBlock(DefaultItemCount, false);
  for (int i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = ItemAt(block, i);
    item->Block = block;
    item->Prev = nullptr;
    item->Flag = ItemFlagFree;
    item->Next = FirstFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
  }
  block->UsedItems = 0;
}

TItemHeader* TBlockManager::AllocItem() {
  if (!FirstFree) AddFreeBlock();
  TItemHeader* item = FirstFree;
  OSTRIX_ASSERT(item->Flag == ItemFlagFree);
  item->Flag = ItemFlagUsed;
  FirstFree = item->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  ++item->Block->UsedItems;
  return item;
}

void TBlockManager::UnlinkFree(TItemHeader* item) {
  if (item == FirstFree) {
    FirstFree = item->Next;
    if (FirstFree) FirstFree->Prev = nullptr;
  } else {
    if (item->Prev) item->Prev->Next = item->Next;
    if (item->Next) item->Next->Prev = item->Prev;
  }
}

void TBlockManager::FreeItem(TItemHeader* item) {
  OSTRIX_ASSERT(item->Flag == ItemFlagUsed);
  TBlockHeader* block = item->Block;
  if (block->UsedItems > 1) {
    item->Flag = ItemFlagFree;
    item->Prev = nullptr;
    item->Next = FirstFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
    --block->UsedItems;
    return;
  }
  // The block's last used item: the block goes. Check every sibling first so
  // that a failed check leaves everything unchanged.
  for (int i = 0; i < block->ItemCount; ++i) {
    TItemHeader* other = ItemAt(block, i);
    if (other != item) OSTRIX_ASSERT(other->Flag == ItemFlagFree);
  }
  item->Flag = ItemFlagFree;
  for (int i = 0; i < block->ItemCount; ++i) {
    TItemHeader* other = ItemAt(block, i);
    if (other != item) UnlinkFree(other);
  }
  FreeBlock(block, false);
}

void TBlockManager::PutRecord(TItemHeader* item, const void* buffer) const {
  std::memcpy(GetRecordPtr(item), buffer, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(const TItemHeader* item, void* buffer) const {
  std::memcpy(buffer, GetRecordPtr(item), static_cast<size_t>(RecordSize));
}

void TBlockManager::CopyRecord(const TItemHeader* source, TItemHeader* dest) const {
  std::memcpy(GetRecordPtr(dest), GetRecordPtr(source), static_cast<size_t>(RecordSize));
}

// ---------------------------------------------------------------------------
// TStringHeap
//
// A small buffer is 8 header bytes (capacity, count) and its data, carved
// from a block whose first 8 bytes point to the previous block. A free small
// buffer keeps the next free buffer of its class in its first 8 data bytes.
// A large buffer is one allocation: two list links (so that buffers still
// held when the heap is destroyed are not lost), then the 8 header bytes and
// the data.

namespace {

constexpr int HeaderSize = 8;
constexpr int MinBufferBytes = HeaderSize + 8;  // the header and one unit
constexpr int MaxSmallSize = TStringHeap::SmallTabSize * 8;  // 2000

inline void SetCapacity(uint8_t* data, int32_t capacity) { std::memcpy(data - 8, &capacity, 4); }
inline void SetRefCount(uint8_t* data, uint32_t count) { std::memcpy(data - 4, &count, 4); }
inline uint8_t* GetLink(const uint8_t* data) {
  uint8_t* next;
  std::memcpy(&next, data, sizeof next);
  return next;
}
inline void SetLink(uint8_t* data, uint8_t* next) { std::memcpy(data, &next, sizeof next); }

}  // namespace

struct TStringHeap::LargeLinks {
  LargeLinks* Prev;
  LargeLinks* Next;
  uint8_t Header[HeaderSize];
  uint8_t* Data() { return Header + HeaderSize; }
  static LargeLinks* FromData(void* data) {
    return reinterpret_cast<LargeLinks*>(static_cast<uint8_t*>(data) - offsetof(LargeLinks, Header) - HeaderSize);
  }
};

int32_t TStringHeap::BufCapacity(const void* buf) {
  int32_t capacity;
  std::memcpy(&capacity, static_cast<const uint8_t*>(buf) - 8, 4);
  return capacity;
}

uint32_t TStringHeap::BufRefCount(const void* buf) {
  uint32_t count;
  std::memcpy(&count, static_cast<const uint8_t*>(buf) - 4, 4);
  return count;
}

TStringHeap::TStringHeap() : freeInBlock_(StringHeapBlockSize) {}

TStringHeap::~TStringHeap() {
  Clear();
  std::free(currentBlock_);
  FreeLargeBuffers();
}

void TStringHeap::NewBlock() {
  auto* block = static_cast<uint8_t*>(AllocOrThrow(static_cast<size_t>(StringHeapAllocSize)));
  SetLink(block, currentBlock_);
  currentBlock_ = block;
  freeInBlock_ = StringHeapBlockSize;
}

void TStringHeap::PushFree(uint8_t* data, int units) {
  SetLink(data, smallTab_[units]);
  smallTab_[units] = data;
}

void* TStringHeap::NewBuf(int32_t size) {
  if (size < 1) return nullptr;
  const int32_t units = static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
  if (IsSmallSize(units)) {
    if (uint8_t* data = smallTab_[units]) {
      smallTab_[units] = GetLink(data);
      SetRefCount(data, RefOne);
      empty_ = false;
      return data;
    }
    const int32_t request = units * 8;
    if (!currentBlock_) {
      NewBlock();
    } else if (freeInBlock_ < request + HeaderSize) {
      // The rest of the block becomes a free buffer of its class.
      uint8_t* rest = currentBlock_ + 8 + (StringHeapBlockSize - freeInBlock_) + HeaderSize;
      const int restUnits = (freeInBlock_ - HeaderSize) / 8;
      SetCapacity(rest, restUnits * 8);
      SetRefCount(rest, RefNone);
      PushFree(rest, restUnits);
      NewBlock();
    }
    uint8_t* data = currentBlock_ + 8 + (StringHeapBlockSize - freeInBlock_) + HeaderSize;
    int32_t capacity = request;
    freeInBlock_ -= request + HeaderSize;
    if (freeInBlock_ < MinBufferBytes) {
      const int32_t tail = freeInBlock_ / 8 * 8;
      if (capacity + tail <= MaxSmallSize) capacity += tail;
      NewBlock();
    }
    SetCapacity(data, capacity);
    SetRefCount(data, RefOne);
    empty_ = false;
    return data;
  }
  auto* links = static_cast<LargeLinks*>(AllocOrThrow(sizeof(LargeLinks) + static_cast<size_t>(size)));
  links->Prev = nullptr;
  links->Next = largeList_;
  if (largeList_) largeList_->Prev = links;
  largeList_ = links;
  uint8_t* data = links->Data();
  SetCapacity(data, size);
  SetRefCount(data, RefOne);
  hasLargeBuffers_ = true;
  empty_ = false;
  return data;
}

void TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return;
  auto* data = static_cast<uint8_t*>(buf);
  const uint32_t count = BufRefCount(data);
  if (count < RefOne) AssertionFailed(OSTRIX_UNIT, __LINE__, "DisposeBuf failed");
  if (count > RefOne) {
    SetRefCount(data, count - 1);
    return;
  }
  const int32_t capacity = BufCapacity(data);
  const int64_t units = (static_cast<int64_t>(capacity) + 7) / 8;
  if (units == 0) AssertionFailed(OSTRIX_UNIT, __LINE__, "SmallTab in DisposeBuf failed");
  SetRefCount(data, RefNone);
  if (units <= SmallTabSize) {
    PushFree(data, static_cast<int>(units));
    return;
  }
  LargeLinks* links = LargeLinks::FromData(data);
  if (links->Prev)
    links->Prev->Next = links->Next;
  else
    largeList_ = links->Next;
  if (links->Next) links->Next->Prev = links->Prev;
  std::free(links);
}

void TStringHeap::AddRef(void* buf) {
  if (!buf) return;
  auto* data = static_cast<uint8_t*>(buf);
  const uint32_t count = BufRefCount(data);
  if (count < RefOne) AssertionFailed(OSTRIX_UNIT, __LINE__, "AddRefStr failed");
  if (count == std::numeric_limits<uint32_t>::max()) throw Exception("Too many holders of a string heap buffer");
  SetRefCount(data, count + 1);
}

void* TStringHeap::AllocStr(const char* source, int32_t length) {
  if (!source) return nullptr;
  if (length < 0) length = static_cast<int32_t>(std::strlen(source));
  if (length == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  auto* data = static_cast<char*>(NewBuf(length + 1));
  std::memcpy(data, source, static_cast<size_t>(length));
  data[length] = '\0';
  return data;
}

void* TStringHeap::AllocWideStr(const char16_t* source, int32_t length) {
  if (!source) return nullptr;
  if (length < 0) {
    length = 0;
    while (source[length] != 0) ++length;
  }
  if (length > (std::numeric_limits<int32_t>::max() - 2) / 2) throw std::bad_alloc();
  auto* data = static_cast<uint8_t*>(NewBuf(2 * length + 2));
  std::memcpy(data, source, 2 * static_cast<size_t>(length));
  data[2 * length] = 0;
  data[2 * length + 1] = 0;
  return data;
}

void TStringHeap::FreeLargeBuffers() {
  while (largeList_) {
    LargeLinks* next = largeList_->Next;
    std::free(largeList_);
    largeList_ = next;
  }
}

void TStringHeap::Clear() {
  if (empty_) return;
  // The current block stays, empty, for the values that come next (a
  // record set clears its heap on every execute): a statement then takes
  // no block from the memory manager and gives none back, which on a heap
  // grown by earlier work can cost a trim and fresh pages each time.
  uint8_t* kept = currentBlock_;
  currentBlock_ = kept ? GetLink(kept) : nullptr;
  while (currentBlock_) {
    uint8_t* prev = GetLink(currentBlock_);
    std::free(currentBlock_);
    currentBlock_ = prev;
  }
  if (kept) SetLink(kept, nullptr);
  currentBlock_ = kept;
  freeInBlock_ = StringHeapBlockSize;
  for (auto& head : smallTab_) head = nullptr;
  // Large buffers stay with their holders; the heap frees those never
  // disposed of when it is destroyed.
  empty_ = true;
  hasLargeBuffers_ = false;
}

}  // namespace ostrix
