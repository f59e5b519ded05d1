// The record item allocator (TBlockManager) and the heap of
// reference-counted buffers for heap-kept text and bytes (TStringHeap).
//
// Byte layouts that other layers read directly:
// - TBlockHeader (20 bytes) starts a block of items; item i starts at
//   20 + i * (44 + RecordSize).
// - TItemHeader (44 bytes) starts an item; its record follows at byte 44.
// - A string-heap buffer is known by its data pointer P: its capacity is the
//   32-bit value at P - 8, its reference count the 32-bit value at P - 4,
//   biased by 100 (101 = one holder, 100 = free). 32 bits, so that a value
//   shared by more than 65,535 records keeps counting.
// Items and heap buffers are not aligned: read their fields through the
// packed structures or with memcpy, never through a cast to an aligned type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MemDataTypes.h"
#include "platform/ClassDesc.h"
#include "platform/KeptBlocks.h"

namespace ostrix {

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
// back when its last used item is freed: a few small ones are kept for the
// next blocks (a record set fetches into blocks of the same size on every
// execute, and memory taken afresh from the system faults in page by page).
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

  // Blocks kept for reuse, at most KeptBlocks of KeptBlockBytes together.
  static constexpr int KeptBlocks = 4;
  static constexpr size_t KeptBlockBytes = 1 << 20;
  int KeptCount() const { return kept_.Count(); }
  // Gives the kept blocks to the process's reserve (which frees what it
  // cannot keep).
  void ReleaseKeptBlocks() { kept_.Clear(); }
  // The blocks the process keeps between record sets (within its own bound
  // of count and bytes): kept from Open (the memory dataset's start-up) to
  // Close (its shut-down), which frees them; meanwhile a record set's
  // blocks serve the next record sets.
  static void OpenProcessReserve();
  static void CloseProcessReserve();

private:
  size_t BlockBytes(uint16_t itemCount) const;
  void UnlinkFree(TItemHeader* item);
  // A block of at least bytes: a kept one that holds them, or a new one.
  void* TakeMemory(size_t bytes);
  // Keeps the block's memory for a later block while the bound allows.
  void GiveBack(TBlockHeader* block);

  struct TGiveToReserve {
    void operator()(void* block, size_t bytes) const;
  };
  TKeptBlocks<KeptBlocks, KeptBlockBytes, TGiveToReserve> kept_;
};

// ---------------------------------------------------------------------------
// String heap

// Bytes allocated for each heap block, and the part of it available for
// buffers (the block less its chain pointer). Set by MemDataInitialize.
extern int32_t StringHeapAllocSize;
extern int32_t StringHeapBlockSize;

// Reference-counted buffers for heap-kept text and bytes. Small buffers (up
// to 250 units of 8 bytes) are carved from blocks and recycled per size class;
// large ones are allocated singly.
class TStringHeap : public TObject {
public:
  OSTRIX_CLASS(TStringHeap, TObject, TClassDesc)

  static constexpr int SmallTabSize = 250;
  static constexpr uint32_t RefNone = 100;  // free buffer
  static constexpr uint32_t RefOne = 101;   // one holder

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
  static uint32_t BufRefCount(const void* buf);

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

}  // namespace ostrix
