// Page-sized places held in blocks of a fixed number of pages. A block never
// moves once made, so a growing store copies no page, and fresh memory is
// asked for a block at a time, not for every page. Used by the journal (its
// slots). The first block is memory the allocator hands out, which costs only
// what is written of it (a small transaction writes a few pages); the blocks
// after it, which a store that filled one block is likely to fill too, are
// mapped in at once (MapBlock), as huge pages where a block is whole ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/LargeBuffers.h"

namespace ostrix {

class TJetPageBlocks {
public:
  TJetPageBlocks(int32_t pageSize, int32_t pagesPerBlock) : pageSize_(pageSize), pagesPerBlock_(pagesPerBlock) {}

  // The place of page slot Slot, which must lie below Capacity().
  uint8_t* At(int32_t slot) const {
    return blocks_[static_cast<size_t>(slot / pagesPerBlock_)].get() +
           static_cast<size_t>(slot % pagesPerBlock_) * static_cast<size_t>(pageSize_);
  }
  // The number of places the blocks made so far hold.
  int32_t Capacity() const { return static_cast<int32_t>(blocks_.size()) * pagesPerBlock_; }
  // Makes one more block (its places are not cleared).
  void Grow() {
    const size_t bytes = static_cast<size_t>(pagesPerBlock_) * static_cast<size_t>(pageSize_);
    uint8_t* mapped = blocks_.empty() ? nullptr : MapBlock(bytes, bytes % HugePageBytes == 0);
    if (mapped != nullptr) {
      blocks_.emplace_back(mapped, TFree{bytes, true});
      return;
    }
    std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    blocks_.emplace_back(block.release(), TFree{bytes, false});
  }
  // Frees every block.
  void Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
  }

private:
  struct TFree {
    size_t Bytes;
    bool Mapped;
    void operator()(uint8_t* block) const {
      if (Mapped)
        UnmapBlock(block, Bytes);
      else
        delete[] block;
    }
  };
  int32_t pageSize_;
  int32_t pagesPerBlock_;
  std::vector<std::unique_ptr<uint8_t, TFree>> blocks_;
};

}  // namespace ostrix
