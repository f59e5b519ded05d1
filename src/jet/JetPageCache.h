// The pages of one database file kept in memory between reads, within one
// byte budget.
//
// Two kinds of entries share the budget:
//   - page images: the bytes of a page exactly as the file holds them. The
//     page channel (JetDatabase.h) serves a read from here instead of reading
//     the file again; data pages, long-value pages, usage-map pages, table
//     definitions and index pages all pass through it.
//   - pages in a form that another part of the engine built from an image and
//     keeps itself: the parsed index pages of TJetIndexPageCache. Their owner
//     charges each one here with its size, marks it used on every hit, and
//     lets it go when the cache asks (TJetPageCacheOwner).
// Each kind has half of the budget, so that neither pushes the other out: a
// scan through many data pages leaves the parsed index pages alone, and the
// parsed pages of a large index leave the page images alone. A kind may also
// hold what the other leaves unused of its half (a write transaction, whose
// pages go to the journal, keeps few images; its parsed index pages take the
// room) and gives it back as the other grows. When the entries of a kind
// exceed what they may hold, its least recently used go first, as far as
// the order of use is kept: a hit moves its entry to the front of its kind's
// list only when the entry may lie outside the front eighth of the list (more
// entries were put at the front since it was than an eighth of the list). The
// pages a statement reads again and again lie near the front, and their hits
// then write nothing to the list; an entry used again still stays while
// fewer than seven eighths of the list's length of entries were put in front
// of it since. An owner may refuse to let an entry go while it is in use;
// such entries stay and are asked again later, so the cache exceeds its
// budget by at most the entries in use at one time.
//
// An owner may also pin an entry (Pin) for as long as it must stay whatever
// the budget says, a changed parsed page not yet written say, and unpin it
// when it may go again. A pinned entry is counted in the budget but kept off
// the list of entries that may go: making room costs the same whether the
// cache holds ten pinned entries or a hundred thousand. The pinned entries
// are kept in the order of their last pinning (an owner pins a changed page
// again on every change), so that WritePinned can ask the owners to write the
// least recently changed ones first.
//
// An image may be read in place (ImageRef): the reader holds a reference to
// it, and the image stays alive, unchanged, for as long as the reader holds
// it, whatever the cache does meanwhile. An image that goes (evicted,
// dropped because its page was written, replaced) while a reader holds it
// leaves the cache at once; its place is reused only once no reader holds
// it. The memory beyond the budget is therefore at most the images that
// readers hold at one time (one page per row cursor).
//
// Coherence with the journal: the page channel looks in the journal before
// it looks here, drops a page's image when the page is written to the
// journal, and stores only images read from the file. An image here is
// therefore always the file's current content, a page in the journal is never
// served from here, and a commit (which writes journaled pages to the file)
// or a rollback (which drops them) leaves nothing stale behind.
//
// The write path: a page it writes goes to the journal through the channel,
// which drops its image; the parsed index pages it changes stay with their
// owner, pinned until they are written (their owner charges each new size
// with Recharge). Once PinnedBytes has grown past what parsed pages may hold
// (OwnedRoom: their part of the budget, or the whole budget less the images
// held, which a write transaction leaves mostly unused), WritePinned has the
// least recently changed ones written until it is back under a mark below
// it: a page that every row changes (the last leaf of an index over a growing
// number, say) stays in memory, and the pages written are those least likely
// to change again soon. Pinned pages that took the images' room stay when
// images come back (a read inside the transaction): the cache then exceeds
// its budget by those pages until the next WritePinned, at the end of the
// next row operation or statement, or the commit, writes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "platform/LargeBuffers.h"

namespace ostrix {

// A part of the engine whose entries the page cache holds.
class TJetPageCacheOwner {
public:
  // The cache wants the entry of Page to go: the owner frees it and returns
  // true, or returns false when the entry is in use (it then stays). The
  // owner must not call the cache from here.
  virtual bool ReleaseCachedPage(int32_t page) = 0;
  // The cache wants the pinned entry of Page written (WritePinned): the owner
  // writes it and unpins that entry, or leaves it pinned when it cannot be
  // written now. The owner must not call the cache otherwise from here.
  virtual void WritePinnedPage(int32_t page) = 0;

protected:
  ~TJetPageCacheOwner() = default;
};

class TJetPageCache {
  struct TEntry {
    TJetPageCacheOwner* Owner;  // nullptr for a page image
    int32_t Page;
    int64_t Bytes;
    // The bytes of a page image: shared with the readers that view it.
    std::shared_ptr<uint8_t> Image;
    bool Pinned = false;
    // The count of its kind's entries put at the front (TKind::Fronts) when
    // this one was put there last: no more than Fronts - Placed entries lie
    // in front of it.
    uint64_t Placed = 0;
  };

public:
  // 64 MiB: 32 MiB of page images, so that a database of some thousand pages
  // stays whole in memory, and 32 MiB of parsed index pages, the leaves of
  // indexes over some million rows.
  static constexpr int64_t DefaultBudget = 64 * 1024 * 1024;
  // Memory of one entry beside its bytes (list and map nodes).
  static constexpr int64_t EntryOverhead = 96;
  // The place of an image that goes serves the next one (once no reader
  // holds it): a scan that reads thousands of pages asks the system for few
  // of them. Places are made this many at a time under a small budget of
  // images; under a budget of at least four huge pages (HugeBlockBytes),
  // they are made a huge page at a time (see TakeImagePlace).
  static constexpr int32_t ImagesPerBlock = 32;
  static constexpr int64_t HugeBlockBytes = static_cast<int64_t>(HugePageBytes);

  // The budget a database's cache starts with: DefaultBudget. The sanitizer
  // build takes the bytes OSTRIX_SANITIZE_PAGE_CACHE_BUDGET names in the
  // environment, where it is set (its test runs are repeated under a small
  // budget); no other build reads it.
  static int64_t StartBudget();
  // The cache of a file whose pages are PageSize bytes.
  explicit TJetPageCache(int32_t pageSize, int64_t budget = DefaultBudget);
  TJetPageCache(const TJetPageCache&) = delete;
  TJetPageCache& operator=(const TJetPageCache&) = delete;

  int64_t Budget() const { return budget_; }
  // Sets the budget (0 or more; EJetError for less) and lets entries go until
  // it holds. A budget of 0 keeps only the entries in use.
  void SetBudget(int64_t bytes);
  // Bytes of every entry held, their sizes and overheads together.
  int64_t BytesInUse() const { return images_.Bytes + owned_.Bytes; }
  // The most BytesInUse has been since the cache was made or ResetPeak ran,
  // measured once the budget was enforced after each addition.
  int64_t PeakBytes() const { return peak_; }
  void ResetPeak() { peak_ = BytesInUse(); }
  int32_t EntryCount() const {
    return static_cast<int32_t>(images_.Lru.size() + owned_.Lru.size() + pinned_.size());
  }

  // ---- page images ----

  // The image of Page, marked as just used, or nullptr. The pointer stays
  // valid until the cache changes.
  const uint8_t* FindImage(int32_t page);
  // The same as a reference that keeps the image alive and unchanged for as
  // long as it is held (null when the cache does not hold the page).
  std::shared_ptr<const uint8_t> ImageRef(int32_t page);
  // Keeps a copy of the PageSize bytes at Image as the image of Page, and
  // returns a reference to it (null when the image is larger than the whole
  // budget of images and is not kept).
  std::shared_ptr<const uint8_t> StoreImage(int32_t page, const uint8_t* image);
  // Forgets the image of Page, if any.
  void DropImage(int32_t page);
  // Whether Count images would be kept now (the budget of images holds
  // them).
  bool KeepsImages(int64_t count = 1) const { return count * (pageSize_ + EntryOverhead) <= images_.Budget; }
  // Whether Count more images would be kept now without any entry going:
  // their part of the budget and the whole budget have room for them.
  bool HasRoomFor(int64_t count) const {
    const int64_t bytes = count * (pageSize_ + EntryOverhead);
    return images_.Bytes + bytes <= images_.Budget && BytesInUse() + bytes <= budget_;
  }
  // Whether the cache holds an image of Page (without marking it used).
  bool HoldsImage(int32_t page) const {
    return page >= 0 && static_cast<size_t>(page) < imagePages_.size() &&
           imagePages_[static_cast<size_t>(page)] != images_.Lru.end();
  }
  // Hints for a reader about to read pages it knows (a walk of an index
  // reads the rows of the entries ahead on its leaf), which neither count
  // nor mark anything as used. PrefetchEntry asks the processor for the
  // cache's record of Page; PeekImage returns the image of Page, or nullptr,
  // valid only until the cache changes.
  void PrefetchEntry(int32_t page) const {
    if (HoldsImage(page)) __builtin_prefetch(&*imagePages_[static_cast<size_t>(page)]);
  }
  const uint8_t* PeekImage(int32_t page) const {
    if (!HoldsImage(page)) return nullptr;
    return imagePages_[static_cast<size_t>(page)]->Image.get();
  }

  // ---- images read straight into the cache's memory ----

  // A place for an image about to be read from the file: PageSize bytes of
  // undefined content that no image uses. The caller fills it and keeps it
  // (KeepImage), or gives it back (ReturnPlace), say when the read failed.
  std::shared_ptr<uint8_t> TakePlace() { return TakeImagePlace(); }
  void ReturnPlace(std::shared_ptr<uint8_t> place) { GiveImagePlace(std::move(place)); }
  // Keeps Place, holding the whole image of Page as the file has it, as the
  // image of Page (an image held already goes, as on a replacement), and
  // returns a reference to it. Only while KeepsImages: else EJetError.
  std::shared_ptr<const uint8_t> KeepImage(int32_t page, std::shared_ptr<uint8_t> place);
  int64_t ImageHits() const { return hits_; }
  int64_t ImageMisses() const { return misses_; }

  // ---- entries another part of the engine owns ----

  using THandle = std::list<TEntry>::iterator;
  // Charges Bytes for the owner's entry of Page, which the owner holds by
  // then; may ask other entries (also the owner's own) to go, never this one.
  // The handle stays valid until the owner releases the entry or removes it.
  THandle Charge(TJetPageCacheOwner& owner, int32_t page, int64_t bytes);
  // Marks the entry as just used.
  void Touch(THandle handle) {
    if (!handle->Pinned) Used(owned_, handle);
  }
  // Charges a new size for the entry; may ask other entries to go.
  void Recharge(THandle handle, int64_t bytes);
  // The owner freed the entry itself (or goes away).
  void Remove(THandle handle);
  // The entry stays, unasked, until it is unpinned (or removed), and counts
  // as the most recently changed of the pinned entries (pinning a pinned
  // entry moves it there).
  void Pin(THandle handle);
  // The entry may go again, once it is the least recently used; it counts as
  // just used. Asks no entry to go: Trim does.
  void Unpin(THandle handle);
  // Bytes of the pinned entries, within BytesInUse.
  int64_t PinnedBytes() const { return pinnedBytes_; }
  // Lets entries of owners go until their part of the budget holds again.
  void Trim() { Shrink(owned_); }
  // Asks the owners of the pinned entries to write them (WritePinnedPage),
  // the least recently changed first, until PinnedBytes is at or below
  // Target or each was asked once; then lets entries go as Trim does.
  void WritePinned(int64_t target);
  // The part of the budget the entries of owners share.
  int64_t OwnedBudget() const { return owned_.Budget; }
  // What the entries of owners may hold now: their part, or more while the
  // page images leave theirs unused.
  int64_t OwnedRoom() const { return std::max(owned_.Budget, budget_ - images_.Bytes); }

private:
  // The entries of one kind within their part of the budget.
  struct TKind {
    std::list<TEntry> Lru;  // most recently used first
    int64_t Bytes = 0;
    int64_t Budget = 0;
    // Entries put at the front of Lru so far.
    uint64_t Fronts = 0;
  };
  TKind& KindOf(const TEntry& entry) { return entry.Owner == nullptr ? images_ : owned_; }
  // Puts the entry at the front of the kind's list, from the list From
  // (the kind's own, or the pinned entries).
  static void ToFront(TKind& kind, std::list<TEntry>& from, THandle handle) {
    kind.Lru.splice(kind.Lru.begin(), from, handle);
    handle->Placed = ++kind.Fronts;
  }
  // A hit on an entry of the kind: moved to the front unless it surely lies
  // within the front eighth of the list (see the top of this file).
  static void Used(TKind& kind, THandle handle) {
    if (kind.Fronts - handle->Placed > kind.Lru.size() / 8) ToFront(kind, kind.Lru, handle);
  }
  void Insert(TEntry entry);
  // Lets the least recently used entries of the kind go until its budget
  // holds or only entries in use (and Keep, the entry just charged) are left.
  void Shrink(TKind& kind, const TEntry* keep = nullptr);
  void Erase(THandle handle);
  // A place for one image, and giving one back: a place no reader holds
  // serves again, one a reader holds once the reader let it go; the spare
  // places go when no image is left and no reader holds a place.
  std::shared_ptr<uint8_t> TakeImagePlace();
  void GiveImagePlace(std::shared_ptr<uint8_t> place);
  void ReclaimLentPlaces();
  THandle FindEntry(int32_t page);

  int32_t pageSize_;
  int64_t budget_;
  int64_t peak_ = 0;
  int64_t hits_ = 0;
  int64_t misses_ = 0;
  TKind images_;
  TKind owned_;
  // The pinned entries of owners, counted in owned_.Bytes; the least
  // recently pinned first.
  std::list<TEntry> pinned_;
  int64_t pinnedBytes_ = 0;
  // The image entry of each page number (images_.Lru.end() for none): a
  // page is found by its number, without hashing; the vector grows to the
  // highest page number cached.
  std::vector<THandle> imagePages_;
  THandle& ImageSlot(int32_t page);
  THandle NoImage() { return images_.Lru.end(); }
  std::vector<std::shared_ptr<uint8_t>> freeImagePlaces_;
  // Places given back while a reader held them (see GiveImagePlace).
  std::vector<std::shared_ptr<uint8_t>> lentImagePlaces_;
};

}  // namespace ostrix
