#include "jet/JetPageCache.h"

#include <algorithm>
#include <cstring>

#include "jet/JetErrors.h"

namespace ostrix {

TJetPageCache::TJetPageCache(int32_t pageSize, int64_t budget) : pageSize_(pageSize), budget_(0) { SetBudget(budget); }

void TJetPageCache::SetBudget(int64_t bytes) {
  if (bytes < 0) throw EJetError("Invalid page cache budget %d", {bytes});
  budget_ = bytes;
  Shrink();
}

void TJetPageCache::Insert(TEntry entry) {
  bytes_ += entry.Bytes;
  lru_.push_front(std::move(entry));
}

void TJetPageCache::Erase(THandle handle) {
  bytes_ -= handle->Bytes;
  lru_.erase(handle);
}

void TJetPageCache::Shrink(const TEntry* keep) {
  // Each entry is looked at once at most: one in use moves to the front and
  // is asked again when it has aged once more.
  for (size_t tries = lru_.size(); bytes_ > budget_ && tries > 0; --tries) {
    THandle oldest = std::prev(lru_.end());
    if (&*oldest == keep) {
      lru_.splice(lru_.begin(), lru_, oldest);
    } else if (oldest->Owner == nullptr) {
      images_.erase(oldest->Page);
      Erase(oldest);
    } else if (oldest->Owner->ReleaseCachedPage(oldest->Page)) {
      Erase(oldest);
    } else {
      lru_.splice(lru_.begin(), lru_, oldest);
    }
  }
  peak_ = std::max(peak_, bytes_);
}

// ---- page images ----

const uint8_t* TJetPageCache::FindImage(int32_t page) {
  auto it = images_.find(page);
  if (it == images_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  Touch(it->second);
  return it->second->Image.get();
}

void TJetPageCache::StoreImage(int32_t page, const uint8_t* image) {
  const int64_t bytes = pageSize_ + EntryOverhead;
  auto it = images_.find(page);
  if (it != images_.end()) {
    std::memcpy(it->second->Image.get(), image, static_cast<size_t>(pageSize_));
    Touch(it->second);
    return;
  }
  // An image larger than the whole budget would go again at once.
  if (bytes > budget_) return;
  auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(pageSize_));
  std::memcpy(copy.get(), image, static_cast<size_t>(pageSize_));
  Insert(TEntry{nullptr, page, bytes, std::move(copy)});
  images_.emplace(page, lru_.begin());
  Shrink();
}

void TJetPageCache::DropImage(int32_t page) {
  auto it = images_.find(page);
  if (it == images_.end()) return;
  Erase(it->second);
  images_.erase(it);
}

// ---- entries another part of the engine owns ----

TJetPageCache::THandle TJetPageCache::Charge(TJetPageCacheOwner& owner, int32_t page, int64_t bytes) {
  Insert(TEntry{&owner, page, bytes + EntryOverhead, nullptr});
  THandle handle = lru_.begin();
  Shrink(&*handle);
  return handle;
}

void TJetPageCache::Recharge(THandle handle, int64_t bytes) {
  bytes_ += bytes + EntryOverhead - handle->Bytes;
  handle->Bytes = bytes + EntryOverhead;
  Shrink(&*handle);
}

void TJetPageCache::Remove(THandle handle) { Erase(handle); }

}  // namespace ostrix
