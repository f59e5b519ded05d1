#include "jet/JetPageCache.h"

#include <algorithm>
#include <cstring>

#include "jet/JetErrors.h"

namespace ostrix {

TJetPageCache::TJetPageCache(int32_t pageSize, int64_t budget)
    : pageSize_(pageSize), budget_(0), imageBlocks_(pageSize, ImagesPerBlock) {
  SetBudget(budget);
}

void TJetPageCache::SetBudget(int64_t bytes) {
  if (bytes < 0) throw EJetError("Invalid page cache budget %d", {bytes});
  budget_ = bytes;
  owned_.Budget = bytes / 2;
  images_.Budget = bytes - owned_.Budget;
  Shrink(images_);
  Shrink(owned_);
}

void TJetPageCache::Insert(TEntry entry) {
  TKind& kind = KindOf(entry);
  kind.Bytes += entry.Bytes;
  kind.Lru.push_front(std::move(entry));
}

void TJetPageCache::Erase(THandle handle) {
  TKind& kind = KindOf(*handle);
  kind.Bytes -= handle->Bytes;
  if (handle->Image != nullptr) GiveImagePlace(handle->Image);
  if (handle->Pinned) {
    pinnedBytes_ -= handle->Bytes;
    pinned_.erase(handle);
  } else {
    kind.Lru.erase(handle);
  }
}

uint8_t* TJetPageCache::TakeImagePlace() {
  if (freeImagePlaces_.empty()) {
    const int32_t first = imageBlocks_.Capacity();
    imageBlocks_.Grow();
    for (int32_t slot = imageBlocks_.Capacity(); slot-- > first;) freeImagePlaces_.push_back(imageBlocks_.At(slot));
  }
  uint8_t* place = freeImagePlaces_.back();
  freeImagePlaces_.pop_back();
  return place;
}

void TJetPageCache::GiveImagePlace(uint8_t* place) {
  freeImagePlaces_.push_back(place);
  if (freeImagePlaces_.size() == static_cast<size_t>(imageBlocks_.Capacity())) {
    freeImagePlaces_.clear();
    imageBlocks_.Clear();
  }
}

void TJetPageCache::Shrink(TKind& kind, const TEntry* keep) {
  // A kind may hold what the other leaves unused of its half (a write
  // transaction reads few page images, a scan charges few parsed pages), and
  // gives it back as the other grows.
  const TKind& other = &kind == &images_ ? owned_ : images_;
  const int64_t limit = std::max(kind.Budget, budget_ - other.Bytes);
  // Each entry is looked at once at most: one in use moves to the front and
  // is asked again when it has aged once more. Pinned entries are not on the
  // list at all.
  std::list<TEntry>& lru = kind.Lru;
  for (size_t tries = lru.size(); kind.Bytes > limit && tries > 0; --tries) {
    THandle oldest = std::prev(lru.end());
    if (&*oldest == keep) {
      lru.splice(lru.begin(), lru, oldest);
    } else if (oldest->Owner == nullptr) {
      imagePages_.erase(oldest->Page);
      Erase(oldest);
    } else if (oldest->Owner->ReleaseCachedPage(oldest->Page)) {
      Erase(oldest);
    } else {
      lru.splice(lru.begin(), lru, oldest);
    }
  }
  peak_ = std::max(peak_, BytesInUse());
}

// ---- page images ----

const uint8_t* TJetPageCache::FindImage(int32_t page) {
  auto it = imagePages_.find(page);
  if (it == imagePages_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  images_.Lru.splice(images_.Lru.begin(), images_.Lru, it->second);
  return it->second->Image;
}

void TJetPageCache::StoreImage(int32_t page, const uint8_t* image) {
  const int64_t bytes = pageSize_ + EntryOverhead;
  auto it = imagePages_.find(page);
  if (it != imagePages_.end()) {
    std::memcpy(it->second->Image, image, static_cast<size_t>(pageSize_));
    images_.Lru.splice(images_.Lru.begin(), images_.Lru, it->second);
    return;
  }
  // An image larger than the whole budget of images would go again at once.
  if (bytes > images_.Budget) return;
  uint8_t* copy = TakeImagePlace();
  std::memcpy(copy, image, static_cast<size_t>(pageSize_));
  Insert(TEntry{nullptr, page, bytes, copy, false});
  imagePages_.emplace(page, images_.Lru.begin());
  if (owned_.Bytes > owned_.Budget) Shrink(owned_);
  Shrink(images_);
}

void TJetPageCache::DropImage(int32_t page) {
  auto it = imagePages_.find(page);
  if (it == imagePages_.end()) return;
  Erase(it->second);
  imagePages_.erase(it);
}

// ---- entries another part of the engine owns ----

TJetPageCache::THandle TJetPageCache::Charge(TJetPageCacheOwner& owner, int32_t page, int64_t bytes) {
  Insert(TEntry{&owner, page, bytes + EntryOverhead, nullptr, false});
  THandle handle = owned_.Lru.begin();
  Shrink(owned_, &*handle);
  if (images_.Bytes > images_.Budget) Shrink(images_);
  return handle;
}

void TJetPageCache::Recharge(THandle handle, int64_t bytes) {
  const int64_t change = bytes + EntryOverhead - handle->Bytes;
  owned_.Bytes += change;
  if (handle->Pinned) pinnedBytes_ += change;
  handle->Bytes = bytes + EntryOverhead;
  Shrink(owned_, &*handle);
  if (images_.Bytes > images_.Budget) Shrink(images_);
}

void TJetPageCache::Remove(THandle handle) { Erase(handle); }

void TJetPageCache::Pin(THandle handle) {
  if (handle->Pinned) {
    pinned_.splice(pinned_.end(), pinned_, handle);
    return;
  }
  handle->Pinned = true;
  pinnedBytes_ += handle->Bytes;
  pinned_.splice(pinned_.end(), owned_.Lru, handle);
}

void TJetPageCache::Unpin(THandle handle) {
  if (!handle->Pinned) return;
  handle->Pinned = false;
  pinnedBytes_ -= handle->Bytes;
  owned_.Lru.splice(owned_.Lru.begin(), pinned_, handle);
}

void TJetPageCache::WritePinned(int64_t target) {
  // An entry written leaves the list (its owner unpins it); the place after
  // it stays valid.
  for (auto it = pinned_.begin(); pinnedBytes_ > target && it != pinned_.end();) {
    const THandle entry = it++;
    entry->Owner->WritePinnedPage(entry->Page);
  }
  Trim();
}

}  // namespace ostrix
