#include "jet/JetPageCache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "jet/JetErrors.h"
#include "platform/LargeBuffers.h"

namespace ostrix {

namespace {

#ifdef OSTRIX_SANITIZE
// The sanitizer build gives each image a heap block of its own, freed when
// its last reference goes and never used again, so that a read of an image
// that went (evicted, dropped, replaced) is reported as a use after free.
constexpr bool ReusesImagePlaces = false;
#else
constexpr bool ReusesImagePlaces = true;
#endif

}  // namespace

int64_t TJetPageCache::StartBudget() {
#ifdef OSTRIX_SANITIZE
  // The sanitizer build's test runs are repeated under a budget that evicts
  // all the time.
  if (const char* bytes = std::getenv("OSTRIX_SANITIZE_PAGE_CACHE_BUDGET"); bytes != nullptr && *bytes != 0)
    return std::max<int64_t>(0, std::strtoll(bytes, nullptr, 10));
#endif
  return DefaultBudget;
}

TJetPageCache::TJetPageCache(int32_t pageSize, int64_t budget)
    : pageSize_(pageSize), budget_(0) {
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
  entry.Placed = ++kind.Fronts;
  kind.Lru.push_front(std::move(entry));
}

void TJetPageCache::Erase(THandle handle) {
  TKind& kind = KindOf(*handle);
  kind.Bytes -= handle->Bytes;
  std::shared_ptr<uint8_t> image = std::move(handle->Image);
  if (handle->Pinned) {
    pinnedBytes_ -= handle->Bytes;
    pinned_.erase(handle);
  } else {
    kind.Lru.erase(handle);
  }
  if (image != nullptr) GiveImagePlace(std::move(image));
}

TJetPageCache::THandle& TJetPageCache::ImageSlot(int32_t page) {
  const auto at = static_cast<size_t>(page);
  if (at >= imagePages_.size()) imagePages_.resize(std::max(at + 1, imagePages_.size() * 2), NoImage());
  return imagePages_[at];
}

std::shared_ptr<uint8_t> TJetPageCache::TakeImagePlace() {
  if constexpr (!ReusesImagePlaces)
    return std::shared_ptr<uint8_t>(new uint8_t[static_cast<size_t>(pageSize_)], std::default_delete<uint8_t[]>());
  if (freeImagePlaces_.empty()) ReclaimLentPlaces();
  if (freeImagePlaces_.empty()) {
    // One block for many places; each place has a count of its own (a
    // reader holds that place, not the block), and the block goes with its
    // last place. The places are handed out in the block's order, so a
    // block is filled before the next one is made.
    const auto pageSize = static_cast<size_t>(pageSize_);
    // The first places come in small blocks, so that a file of which a few
    // pages are read holds little memory; once the cache holds that many
    // images, a huge page at a time (under a budget of images that many huge
    // pages fit in).
    const int64_t smallImages = 4 * ImagesPerBlock * (pageSize_ + EntryOverhead);
    const bool huge = images_.Bytes >= smallImages && images_.Budget >= 4 * HugeBlockBytes &&
                      static_cast<size_t>(HugeBlockBytes) % pageSize == 0;
    const size_t places = huge ? static_cast<size_t>(HugeBlockBytes) / pageSize : static_cast<size_t>(ImagesPerBlock);
    const size_t bytes = places * pageSize;
    std::shared_ptr<uint8_t> block;
    // Mapped in at once (see MapBlock): a first scan of tens of thousands
    // of pages would otherwise pay a fault for each.
    if (uint8_t* mapped = MapBlock(bytes, huge)) {
      block = std::shared_ptr<uint8_t>(mapped, [bytes](uint8_t* at) { UnmapBlock(at, bytes); });
    } else {
      const std::shared_ptr<uint8_t[]> bytesOfBlock = std::make_shared_for_overwrite<uint8_t[]>(bytes);
      block = std::shared_ptr<uint8_t>(bytesOfBlock, bytesOfBlock.get());
    }
    freeImagePlaces_.reserve(freeImagePlaces_.size() + places);
    for (size_t i = places; i-- > 0;) freeImagePlaces_.emplace_back(block.get() + i * pageSize, [block](uint8_t*) {});
  }
  std::shared_ptr<uint8_t> place = std::move(freeImagePlaces_.back());
  freeImagePlaces_.pop_back();
  return place;
}

// A place a reader still holds is not reused while it holds it: it is lent
// until then, and serves again once the reader let it go (a write that
// journals the page a row was read from, then lets the row go, makes no
// block for the next row). The spare places go once no image is left and
// no reader holds a place.
void TJetPageCache::GiveImagePlace(std::shared_ptr<uint8_t> place) {
  // The sanitizer build gives every image a block of its own (TakeImagePlace),
  // freed with its last reference.
  if constexpr (!ReusesImagePlaces) return;
  if (place.use_count() == 1)
    freeImagePlaces_.push_back(std::move(place));
  else
    lentImagePlaces_.push_back(std::move(place));
  if (!images_.Lru.empty()) return;
  ReclaimLentPlaces();
  if (!lentImagePlaces_.empty()) return;
  imagePages_.clear();
  imagePages_.shrink_to_fit();
  freeImagePlaces_.clear();
  freeImagePlaces_.shrink_to_fit();
}

// A lent place is only the cache's again once its use count is 1: no reader
// is left that could take a new reference to it.
void TJetPageCache::ReclaimLentPlaces() {
  const auto back = std::partition(lentImagePlaces_.begin(), lentImagePlaces_.end(),
                                   [](const std::shared_ptr<uint8_t>& place) { return place.use_count() > 1; });
  std::move(back, lentImagePlaces_.end(), std::back_inserter(freeImagePlaces_));
  lentImagePlaces_.erase(back, lentImagePlaces_.end());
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
      ToFront(kind, lru, oldest);
    } else if (oldest->Owner == nullptr) {
      ImageSlot(oldest->Page) = NoImage();
      Erase(oldest);
    } else if (oldest->Owner->ReleaseCachedPage(oldest->Page)) {
      Erase(oldest);
    } else {
      ToFront(kind, lru, oldest);
    }
  }
  peak_ = std::max(peak_, BytesInUse());
}

// ---- page images ----

TJetPageCache::THandle TJetPageCache::FindEntry(int32_t page) {
  const THandle entry =
      page >= 0 && static_cast<size_t>(page) < imagePages_.size() ? imagePages_[static_cast<size_t>(page)] : NoImage();
  if (entry == NoImage()) {
    ++misses_;
    return entry;
  }
  ++hits_;
  Used(images_, entry);
  return entry;
}

const uint8_t* TJetPageCache::FindImage(int32_t page) {
  const THandle entry = FindEntry(page);
  return entry == images_.Lru.end() ? nullptr : entry->Image.get();
}

std::shared_ptr<const uint8_t> TJetPageCache::ImageRef(int32_t page) {
  const THandle entry = FindEntry(page);
  return entry == images_.Lru.end() ? nullptr : entry->Image;
}

std::shared_ptr<const uint8_t> TJetPageCache::StoreImage(int32_t page, const uint8_t* image) {
  // An image larger than the whole budget of images would go again at once.
  if (page < 0 || !KeepsImages()) return nullptr;
  std::shared_ptr<uint8_t> place = TakeImagePlace();
  std::memcpy(place.get(), image, static_cast<size_t>(pageSize_));
  return KeepImage(page, std::move(place));
}

std::shared_ptr<const uint8_t> TJetPageCache::KeepImage(int32_t page, std::shared_ptr<uint8_t> place) {
  if (page < 0 || !KeepsImages()) {
    GiveImagePlace(std::move(place));
    throw EJetError("The page cache keeps no image of page %d", {page});
  }
  THandle& found = ImageSlot(page);
  if (found != NoImage()) {
    // An image a reader holds is never written: the entry takes the new
    // place, and the old one serves again once no reader holds it.
    TEntry& entry = *found;
    std::shared_ptr<uint8_t> old = std::exchange(entry.Image, std::move(place));
    ToFront(images_, images_.Lru, found);
    GiveImagePlace(std::move(old));
    return entry.Image;
  }
  std::shared_ptr<const uint8_t> ref = place;
  Insert(TEntry{nullptr, page, pageSize_ + EntryOverhead, std::move(place), false});
  found = images_.Lru.begin();
  if (owned_.Bytes > owned_.Budget) Shrink(owned_);
  Shrink(images_);
  return ref;
}

void TJetPageCache::DropImage(int32_t page) {
  if (page < 0 || static_cast<size_t>(page) >= imagePages_.size()) return;
  const THandle entry = imagePages_[static_cast<size_t>(page)];
  if (entry == NoImage()) return;
  imagePages_[static_cast<size_t>(page)] = NoImage();
  Erase(entry);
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
  ToFront(owned_, pinned_, handle);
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
