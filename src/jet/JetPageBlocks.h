// Page-sized places held in blocks of a fixed number of pages. A block never
// moves once made, so a growing store copies no page, and fresh memory is
// asked for a block at a time, not for every page. Used by the journal (its
// slots) and by the page cache (its images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pagesPerBlock_) *
                                                                 static_cast<size_t>(pageSize_)));
  }
  // Frees every block.
  void Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
  }

private:
  int32_t pageSize_;
  int32_t pagesPerBlock_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace ostrix
