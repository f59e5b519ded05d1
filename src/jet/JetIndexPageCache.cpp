#include "jet/JetIndexPageCache.h"

#include <algorithm>
#include <bit>

#include "jet/JetDatabase.h"
#include "jet/JetUsageMap.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#define OSTRIX_UNIT "JetIndexPageCache"

namespace ostrix {

namespace {


// Heap memory of a parsed page: the page object with its shared-pointer
// control block, its entry buffer and end table, its prefix, and the tail
// entry (every heap block costs about 16 bytes beside its contents).
int64_t ParsedPageBytes(const TJetDataPage& page) {
  constexpr int64_t block = 16;
  int64_t bytes = static_cast<int64_t>(sizeof(TJetDataPage)) + 2 * block + page.Entries.MemoryBytes() + 2 * block +
                  static_cast<int64_t>(page.Prefix.capacity());
  // A tail entry not made yet is charged as one with an empty key.
  if (page.HasChildTail() || page.ChildTailEntry)
    bytes += static_cast<int64_t>(sizeof(TJetEntry)) + 2 * block +
             static_cast<int64_t>(page.ChildTailEntry ? page.ChildTailEntry->Key.capacity() : 0);
  return bytes;
}

}  // namespace

namespace {

size_t WordOf(int32_t page) {
  OSTRIX_ASSERT(page >= 0);
  return static_cast<size_t>(page) / 64;
}

uint64_t BitOf(int32_t page) { return uint64_t{1} << (static_cast<uint32_t>(page) % 64); }

}  // namespace

bool TJetPageSet::Insert(int32_t page) {
  const size_t word = WordOf(page);
  if (word >= words_.size()) words_.resize(word + 1, 0);
  const uint64_t bit = BitOf(page);
  if ((words_[word] & bit) != 0) return false;
  words_[word] |= bit;
  ++count_;
  low_ = std::min(low_, word);
  return true;
}

bool TJetPageSet::Erase(int32_t page) {
  if (!Contains(page)) return false;
  words_[WordOf(page)] &= ~BitOf(page);
  --count_;
  return true;
}

bool TJetPageSet::Contains(int32_t page) const {
  const size_t word = WordOf(page);
  return word < words_.size() && (words_[word] & BitOf(page)) != 0;
}

int32_t TJetPageSet::First() {
  OSTRIX_ASSERT(count_ > 0);
  while (words_[low_] == 0) ++low_;
  return static_cast<int32_t>(low_ * 64 + static_cast<size_t>(std::countr_zero(words_[low_])));
}

void TJetPageSet::Clear() {
  words_.clear();
  words_.shrink_to_fit();
  count_ = 0;
  low_ = SIZE_MAX;
}

TJetIndexPageCache::TJetIndexPageCache(TJetPageChannel& channel)
    : channel_(channel), shared_(channel.PageCache()), buffer_(channel.CreatePageBuffer()) {}

TJetIndexPageCache::~TJetIndexPageCache() {
  for (auto& [number, cached] : pages_) shared_.Remove(cached.Handle);
}

bool TJetIndexPageCache::InUse(const TCached& cached) const {
  return cached.Page.get() == Root || cached.Page->Modified || cached.Page.use_count() > 1;
}

bool TJetIndexPageCache::ReleaseCachedPage(int32_t page) {
  auto it = pages_.find(page);
  if (it == pages_.end() || InUse(it->second)) return false;
  spareEntries_ = it->second.Page->Entries.TakeBuffer();
  pages_.erase(it);
  return true;
}

TJetDataPage* TJetIndexPageCache::SetRoot(int32_t pageNumber) {
  std::shared_ptr<TJetDataPage> page = GetPage(pageNumber);
  if (page == nullptr) RaiseIndexDamaged(this, Format("its root page %d is no page of the file", {pageNumber}));
  if (page->ParentPage > 0) RaiseIndexPageDamaged(this, pageNumber, "the root has a parent");
  if (page->PrevPage != 0 || page->NextPage != 0) RaiseIndexPageDamaged(this, pageNumber, "the root has neighbours");
  page->ParentPage = 0;
  page->IsTail = false;
  page->Placed = true;
  Root = page.get();
  return Root;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::GetPage(int32_t pageNumber) {
  if (pageNumber < 1) return nullptr;
  auto found = pages_.find(pageNumber);
  if (found != pages_.end()) {
    shared_.Touch(found->second.Handle);
    if (holding_) Hold(found->second.Page);
    return found->second.Page;
  }
  // Resolving a child tail reads the tail child through here: reading_ holds
  // the chain of node pages being read, so its size is the depth.
  if (reading_.count(pageNumber) != 0) RaiseIndexPageDamaged(this, pageNumber, "cycle in the index tree");
  if (static_cast<int32_t>(reading_.size()) > MaxTreeDepth) RaiseIndexPageDamaged(this, pageNumber, "index tree too deep");
  if (!channel_.IsInFile(pageNumber))
    RaiseIndexDamaged(this, Format("its page %d lies past the end of the file, which holds %d pages",
                                   {pageNumber, channel_.GetPageCount(channel_.FileSize())}));
  auto page = std::make_shared<TJetDataPage>(pageNumber, this);
  page->Entries.AdoptBuffer(std::move(spareEntries_));
  ReadIndexPage(channel_, *buffer_, *page, TdefPage);
  // A page this cache wrote itself, from entries it had checked, needs no
  // second look at its rows when it is read back from the journal; nor does
  // a page of the file checked before, read again from the file unchanged
  // (no commit since, not in the journal).
  if (CheckLeaf && page->IsLeaf() && !written_.Contains(pageNumber)) {
    const bool fromFile = !channel_.Journal().Contains(pageNumber);
    if (!fromFile || !checked_.Contains(pageNumber)) {
      int32_t sought = -1;
      if (sought_ != nullptr) {
        sought = page->FindEntry(*sought_);
        if (sought < 0) sought = ~sought;
      }
      CheckLeaf(*page, sought);
    }
    if (fromFile) checked_.Insert(pageNumber);
  }
  if (!page->IsLeaf() && page->HasChildTail()) {
    page->TailPending = true;
    if (changing_) MakeTailEntry(*page);
  }
  TCached& cached = pages_[pageNumber];
  cached.Page = page;
  cached.Handle = shared_.Charge(*this, pageNumber, ParsedPageBytes(*page));
  if (holding_) Hold(page);
  return page;
}

void TJetIndexPageCache::MakeTailEntry(TJetDataPage& page) {
  if (!page.TailPending) return;
  const int32_t number = page.PageNumber;
  if (reading_.count(number) != 0) RaiseIndexPageDamaged(this, number, "cycle in the index tree");
  if (static_cast<int32_t>(reading_.size()) > MaxTreeDepth) RaiseIndexPageDamaged(this, number, "index tree too deep");
  reading_.insert(number);
  try {
    // The tail child, marked as the page's tail, with its own tail entry.
    std::shared_ptr<TJetDataPage> child = GetPage(page.ChildTailPage);
    child->SetParent(number, true);
    MakeTailEntry(*child);
    TJetEntryView last;
    if (!child->LastEntry(last)) RaiseIndexPageDamaged(this, number, "empty child tail page");
    page.ChildTailEntry = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(last, page.ChildTailPage));
  } catch (...) {
    reading_.erase(number);
    throw;
  }
  reading_.erase(number);
  page.TailPending = false;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::GetChildPage(TJetDataPage& page, int32_t childPage) {
  if (childPage == page.PageNumber) RaiseIndexPageDamaged(this, page.PageNumber, "cycle in the index tree");
  std::shared_ptr<TJetDataPage> child = GetPage(childPage);
  if (child == nullptr) RaiseIndexPageDamaged(this, page.PageNumber, "invalid child page");
  child->SetParent(page.PageNumber, childPage == page.ChildTailPage);
  return child;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::FindLeafPage(const TJetEntry& entry) {
  OSTRIX_ASSERT(Root != nullptr);
  // The leaf read on the way checks the entry sought among its own.
  sought_ = &entry;
  struct TSeeking {
    const TJetEntry*& Sought;
    ~TSeeking() { Sought = nullptr; }
  } seeking{sought_};
  std::shared_ptr<TJetDataPage> page = GetPage(Root->PageNumber);
  // The node pages passed on the way down, to refuse a cycle.
  int32_t passed[MaxTreeDepth];
  int32_t depth = 0;
  // A page read for the first time must fit where the walk finds it: its
  // entries between the parents' entries on either side of the path (held
  // with their pages), its links naming its neighbours. A page of another
  // index written over this one's is refused so, never used.
  std::shared_ptr<TJetDataPage> lowerPage, upperPage;
  TJetEntryView lower, upper;
  bool leftEdge = true, rightEdge = true;
  while (!page->IsLeaf()) {
    if (depth == MaxTreeDepth || std::find(passed, passed + depth, page->PageNumber) != passed + depth)
      RaiseIndexPageDamaged(this, page->PageNumber, "cycle in the index tree");
    passed[depth++] = page->PageNumber;
    // Only an entry past every listed one needs the tail entry.
    int32_t position = page->FindEntry(entry);
    if (~position == page->Count()) {
      MakeTailEntry(*page);
      position = page->FindEntryOrTail(entry);
    }
    int32_t children = page->Count() + (page->HasChildTail() ? 1 : 0);
    if (children == 0) RaiseIndexPageDamaged(this, page->PageNumber, "node page without children");
    if (position < 0) position = ~position;
    if (position >= children) position = children - 1;
    std::shared_ptr<TJetDataPage> child = GetChildPage(*page, page->ChildAt(position));
    if (position > 0) {
      lowerPage = page;
      lower = page->EntryOrTail(position - 1);
      leftEdge = false;
    }
    if (position < page->Count()) {
      upperPage = page;
      upper = page->Entries[position];
    }
    if (position < children - 1) rightEdge = false;
    if (!child->Placed) {
      TJetIndexPagePlace place;
      place.Lower = lowerPage ? &lower : nullptr;
      place.Upper = upperPage ? &upper : nullptr;
      place.PrevPage = position > 0 ? page->ChildAt(position - 1) : leftEdge ? 0 : -1;
      place.NextPage = position < children - 1 ? page->ChildAt(position + 1) : rightEdge ? 0 : -1;
      // The check takes the child's last entry: its tail entry, if it has one.
      MakeTailEntry(*child);
      CheckIndexPagePlace(*child, place);
      child->Placed = true;
    }
    page = std::move(child);
  }
  return page;
}

void TJetIndexPageCache::MarkModified(TJetDataPage& page) {
  if (!page.Modified) {
    page.Modified = true;
    unwritten_.Insert(page.PageNumber);
  }
  // A changed page stays until it is written; pinned again, it counts as
  // the most recently changed.
  auto it = pages_.find(page.PageNumber);
  if (it != pages_.end() && it->second.Page.get() == &page) shared_.Pin(it->second.Handle);
  // A row operation changes a few pages.
  if (std::find(modified_.begin(), modified_.end(), &page) == modified_.end()) modified_.push_back(&page);
}

void TJetIndexPageCache::Recharge(const TJetDataPage& page) {
  auto it = pages_.find(page.PageNumber);
  if (it != pages_.end()) shared_.Recharge(it->second.Handle, ParsedPageBytes(page));
}

// ---- changing the tree ----

std::shared_ptr<TJetDataPage> TJetIndexPageCache::Shared(TJetDataPage& page) {
  auto it = pages_.find(page.PageNumber);
  if (it == pages_.end() || it->second.Page.get() != &page) throw EJetError("Index page %d is not cached", {page.PageNumber});
  return it->second.Page;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::ParentOf(TJetDataPage& page) {
  // A leaf reached along the leaf chain (a walk over entries from one that
  // starts like the one sought) was never reached from its parent: the way
  // down from the root to its first entry learns it.
  if (page.ParentPage < 1 && &page != Root && page.IsLeaf() && page.Count() > 0) {
    // Held, so that the walk down meets this very page.
    const std::shared_ptr<TJetDataPage> self = Shared(page);
    FindLeafPage(page.Entries.Front().ToEntry());
  }
  if (page.ParentPage < 1) RaiseIndexPageDamaged(this, page.PageNumber, "the page is not reached from the root");
  std::shared_ptr<TJetDataPage> parent = GetPage(page.ParentPage);
  if (parent == nullptr || parent->IsLeaf()) RaiseIndexPageDamaged(this, page.PageNumber, "invalid parent page");
  return parent;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::NewPage(int32_t parentPage, bool isLeaf) {
  const int32_t number = channel_.AllocateNewPage();
  auto page = std::make_shared<TJetDataPage>(number, this);
  page->ParentPage = parentPage;
  page->IsTail = false;
  page->Placed = true;
  page->SetLeaf(isLeaf);
  TCached& cached = pages_[number];
  cached.Page = page;
  cached.Handle = shared_.Charge(*this, number, ParsedPageBytes(*page));
  if (OwnedPages != nullptr) OwnedPages->AddPage(number);
  SaveForSavepoint(*page);
  MarkModified(*page);
  Hold(page);
  return page;
}

void TJetIndexPageCache::ReleasePage(TJetDataPage& page) {
  KeepWhole(page);
  channel_.ReleasePage(page.PageNumber);
  page.Modified = false;
  unwritten_.Erase(page.PageNumber);
  written_.Erase(page.PageNumber);
  auto it = pages_.find(page.PageNumber);
  if (it != pages_.end() && it->second.Page.get() == &page) {
    shared_.Remove(it->second.Handle);
    pages_.erase(it);
  }
}

namespace {

bool SameEntry(const TJetEntryView* a, const TJetEntryView* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(*b) && a->ChildPage == b->ChildPage;
}

}  // namespace

std::unique_ptr<TJetEntry> TJetIndexPageCache::UpdateEntry(TJetDataPage& page, int32_t position,
                                                           std::unique_ptr<TJetEntry> entry,
                                                           TJetEntryOperation operation) {
  BeginChange();
  if (entry && entry->IsLeaf != page.IsLeaf())
    throw EJetError("Trying to update page with wrong entry type: page leaf = %s, entry leaf = %s",
                    {std::string(page.IsLeaf() ? "True" : "False"), std::string(entry->IsLeaf ? "True" : "False")});
  std::shared_ptr<TJetDataPage> self = Shared(page);
  std::shared_ptr<TJetDataPage> parent;
  if (&page != Root) parent = ParentOf(page);
  SaveForSavepoint(page);
  const int32_t count = page.Count();
  if (operation == eoInsert) position = std::clamp(position, 0, count);
  // A change of the tail entry alone leaves the stored entries alone.
  const bool tailChange = operation != eoInsert && position == count && page.ChildTailEntry != nullptr;
  // Only a change at the end can change the page's last entry, which its
  // parent's entry for it follows.
  const bool atEnd = page.ChildTailEntry ? tailChange : position >= count - (operation == eoInsert ? 0 : 1);
  std::unique_ptr<TJetEntry> oldLast;
  TJetEntryView last;
  if (atEnd && page.LastEntry(last)) oldLast = std::make_unique<TJetEntry>(last.ToEntry());
  std::unique_ptr<TJetEntry> result;
  // A change of the listed entries of a page kept as its changes is logged
  // once made; nothing that logging it needs can fail after it.
  const bool logging = logged_.Contains(page.PageNumber);
  if (logging) changes_.reserve(changes_.size() + 1);
  switch (operation) {
    case eoInsert:
      if (!entry) throw EJetError("Index commit error");
      page.Entries.Insert(position, *entry);
      if (logging) changes_.push_back(TEntryChange{page.PageNumber, eoInsert, position, TJetEntry()});
      break;
    case eoRemove:
    case eoReplace:
      if (operation == eoReplace && !entry) throw EJetError("Unknown update operation");
      if (tailChange) {
        result = std::move(page.ChildTailEntry);
        if (operation == eoReplace) page.ChildTailEntry = std::move(entry);
      } else {
        if (position < 0 || position >= count) throw EJetError("Index position %d out of bounds", {position});
        result = std::make_unique<TJetEntry>(page.Entries[position].ToEntry());
        TEntryChange change{page.PageNumber, operation, position, logging ? *result : TJetEntry()};
        if (operation == eoReplace)
          page.Entries.Replace(position, *entry);
        else
          page.Entries.Erase(position);
        if (logging) changes_.push_back(std::move(change));
      }
      break;
    default: throw EJetError("Unknown update operation");
  }
  if (changes_.size() >= MaxLoggedChanges) KeepLoggedPagesWhole();
  TJetEntryView newLast;
  const bool hasLast = page.LastEntry(newLast);
  const TJetEntryView oldView = oldLast ? oldLast->View() : TJetEntryView{};
  const bool lastChanged = atEnd && !SameEntry(oldLast ? &oldView : nullptr, hasLast ? &newLast : nullptr);
  if (!tailChange) {
    MarkModified(page);
    page.Prefix.clear();
  } else if (operation == eoRemove) {
    // The parent clears its child tail with the entry (UpdateParentEntry).
    page.ChildTailPage = 0;
    MarkModified(page);
  }
  if (!hasLast) {
    OSTRIX_ASSERT(oldLast != nullptr);
    RemoveFromTree(page, *oldLast);
  } else if (lastChanged && parent) {
    UpdateParentEntry(*parent, page, &oldView, &newLast, eoReplace);
  }
  return result;
}

void TJetIndexPageCache::BeginChange() {
  if (changing_) return;
  changing_ = true;
  // Making a tail entry may read pages, and make room for them.
  std::vector<std::shared_ptr<TJetDataPage>> waiting;
  for (auto& [number, cached] : pages_)
    if (cached.Page->TailPending) waiting.push_back(cached.Page);
  for (auto& page : waiting) MakeTailEntry(*page);
}

// The parent's entry for a child is found by the child's page number. The
// entry's key is at or above every key of the child, and above every key of
// the child before it; Access may leave it above the child's last entry
// (this engine keeps it equal), so that the key would not find it.
int32_t TJetIndexPageCache::ChildPosition(const TJetDataPage& parent, const TJetDataPage& child,
                                          const TJetEntry& oldNode) {
  // Where the entry lies when it equals the child's last entry.
  const int32_t at = parent.FindEntryOrTail(oldNode);
  if (at >= 0 && parent.EntryOrTail(at).ChildPage == child.PageNumber) return at;
  for (int32_t i = 0; i < parent.Count(); ++i)
    if (parent.Entries[i].ChildPage == child.PageNumber) return i;
  if (parent.ChildTailEntry && parent.ChildTailPage == child.PageNumber) return parent.Count();
  RaiseIndexPageDamaged(this, parent.PageNumber, ostrix::Format("it has no entry for its child page %d", {child.PageNumber}));
}

void TJetIndexPageCache::UpdateParentEntry(TJetDataPage& parent, TJetDataPage& child, const TJetEntryView* oldEntry,
                                           const TJetEntryView* newEntry, TJetEntryOperation operation) {
  BeginChange();
  if (child.IsTail && operation != eoRemove) SetChildTail(parent, child, false);
  std::unique_ptr<TJetEntry> oldNode, newNode;
  if (oldEntry) oldNode = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*oldEntry, child.PageNumber));
  if (newEntry) newNode = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*newEntry, child.PageNumber));
  int32_t position;
  switch (operation) {
    case eoInsert:
      if (!newNode) throw EJetError("Unknown update operation");
      position = parent.FindEntryOrTail(*newNode);
      if (position >= 0)
        RaiseIndexPageDamaged(this, parent.PageNumber,
                              ostrix::Format("it holds the entry of its new child page %d already", {child.PageNumber}));
      position = ~position;
      break;
    case eoRemove:
    case eoReplace:
      if (!oldNode || (operation == eoReplace && !newNode)) throw EJetError("Unknown update operation");
      position = ChildPosition(parent, child, *oldNode);
      break;
    default: throw EJetError("Unknown update operation");
  }
  const bool wasTail = child.IsTail;
  UpdateEntry(parent, position, operation == eoRemove ? nullptr : std::move(newNode), operation);
  if (wasTail && operation == eoRemove) SetChildTail(parent, child, true);
}

void TJetIndexPageCache::SetChildTail(TJetDataPage& page, TJetDataPage& child, bool clear) {
  const int32_t tail = clear ? 0 : child.PageNumber;
  if (page.ChildTailPage == tail) return;
  SaveForSavepoint(page);
  page.ChildTailPage = tail;
  MarkModified(page);
}

void TJetIndexPageCache::RemoveFromTree(TJetDataPage& page, const TJetEntry& oldLast) {
  if (page.HasChildTail()) throw EJetError("Data page still has child tail");
  if (&page == Root) {
    KeepWhole(page);
    page.Prefix.clear();
    page.SetLeaf(true);
    MarkModified(page);
    return;
  }
  std::shared_ptr<TJetDataPage> self = Shared(page);
  std::shared_ptr<TJetDataPage> parent = ParentOf(page);
  const TJetEntryView oldView = oldLast.View();
  UpdateParentEntry(*parent, page, &oldView, nullptr, eoRemove);
  std::shared_ptr<TJetDataPage> prev = GetPage(page.PrevPage);
  std::shared_ptr<TJetDataPage> next = GetPage(page.NextPage);
  if (prev) {
    SaveForSavepoint(*prev);
    prev->NextPage = page.NextPage;
    MarkModified(*prev);
  }
  if (next) {
    SaveForSavepoint(*next);
    next->PrevPage = page.PrevPage;
    MarkModified(*next);
  }
  page.PrevPage = 0;
  page.NextPage = 0;
  MarkModified(page);
}

void TJetIndexPageCache::AdoptChildren(TJetDataPage& page) {
  if (page.IsLeaf()) return;
  auto adopt = [&](int32_t number, bool isTail) {
    auto it = pages_.find(number);
    if (it == pages_.end()) return;
    it->second.Page->ParentPage = page.PageNumber;
    it->second.Page->IsTail = isTail;
  };
  for (int32_t i = 0; i < page.Count(); ++i) adopt(page.Entries[i].ChildPage, false);
  if (page.HasChildTail()) adopt(page.ChildTailPage, true);
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::SplitRoot() {
  if (Root == nullptr) throw EJetError("Should be called with root");
  TJetDataPage& root = *Root;
  KeepWhole(root);
  std::shared_ptr<TJetDataPage> page = NewPage(root.PageNumber, root.IsLeaf());
  std::swap(page->Entries, root.Entries);
  page->Prefix = std::move(root.Prefix);
  root.Prefix.clear();
  page->ChildTailPage = root.ChildTailPage;
  root.ChildTailEntry.reset();
  AdoptChildren(*page);
  if (page->HasChildTail()) {
    std::shared_ptr<TJetDataPage> tail = GetPage(page->ChildTailPage);
    if (tail == nullptr) RaiseIndexPageDamaged(this, page->PageNumber, "invalid child tail page");
    tail->ParentPage = page->PageNumber;
    tail->IsTail = true;
    TJetEntryView last;
    if (!tail->LastEntry(last)) RaiseIndexPageDamaged(this, page->PageNumber, "empty child tail page");
    page->ChildTailEntry = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(last, page->ChildTailPage));
  }
  root.SetLeaf(false);
  root.ChildTailPage = 0;
  MarkModified(root);
  TJetEntryView last;
  if (!page->LastEntry(last)) RaiseIndexPageDamaged(this, root.PageNumber, "empty page split");
  UpdateParentEntry(root, *page, nullptr, &last, eoInsert);
  return page;
}

void TJetIndexPageCache::SplitPage(TJetDataPage& pageToSplit) {
  if (pageToSplit.Count() < 2) throw EJetError("Cannot split page with less than 2 entries");
  MarkModified(pageToSplit);
  std::shared_ptr<TJetDataPage> old = &pageToSplit == Root ? SplitRoot() : Shared(pageToSplit);
  std::shared_ptr<TJetDataPage> parent = ParentOf(*old);
  std::shared_ptr<TJetDataPage> page = NewPage(parent->PageNumber, old->IsLeaf());
  KeepWhole(*old);
  old->Entries.MoveFrontTo((old->Count() + 1) / 2, page->Entries);
  old->Prefix.clear();
  page->NextPage = old->PageNumber;
  page->PrevPage = old->PrevPage;
  old->PrevPage = page->PageNumber;
  if (page->PrevPage != 0) {
    std::shared_ptr<TJetDataPage> before = GetPage(page->PrevPage);
    if (before == nullptr) RaiseIndexPageDamaged(this, old->PageNumber, "invalid previous page");
    SaveForSavepoint(*before);
    before->NextPage = page->PageNumber;
    MarkModified(*before);
  }
  if (!page->IsLeaf()) {
    AdoptChildren(*page);
    std::shared_ptr<TJetDataPage> lastChild = GetPage(page->Entries.Back().ChildPage);
    if (lastChild && !lastChild->IsLeaf() && lastChild->NextPage != 0) {
      std::shared_ptr<TJetDataPage> right = GetPage(lastChild->NextPage);
      SaveForSavepoint(*lastChild);
      lastChild->NextPage = 0;
      MarkModified(*lastChild);
      if (right) {
        SaveForSavepoint(*right);
        right->PrevPage = 0;
        MarkModified(*right);
      }
    }
  }
  const TJetEntryView last = page->Entries.Back();
  UpdateParentEntry(*parent, *page, nullptr, &last, eoInsert);
}

void TJetIndexPageCache::Balance() {
  // 1. Empty pages: the root becomes an empty leaf, others are released.
  std::vector<TJetDataPage*> keep;
  std::vector<TJetDataPage*> empty;
  for (TJetDataPage* page : modified_) {
    if (page->Count() == 0 && !page->ChildTailEntry)
      empty.push_back(page);
    else
      keep.push_back(page);
  }
  modified_ = std::move(keep);
  for (TJetDataPage* page : empty) {
    if (page == Root) {
      KeepWhole(*page);
      page->SetLeaf(true);
      page->ChildTailPage = 0;
      page->Prefix.clear();
      modified_.push_back(page);
    } else {
      ReleasePage(*page);
    }
  }
  // 2. Balancing, until a pass splits nothing.
  for (bool split = true; split;) {
    split = false;
    for (size_t i = 0; i < modified_.size(); ++i) {
      TJetDataPage* page = modified_[i];
      if (!page->IsLeaf()) {
        if (page->HasChildTail() && page->Count() == 0 && page->ChildTailEntry) {
          std::shared_ptr<TJetDataPage> child = GetPage(page->ChildTailPage);
          KeepWhole(*page);
          page->Entries.Insert(0, *page->ChildTailEntry);
          page->ChildTailEntry.reset();
          page->ChildTailPage = 0;
          page->Prefix.clear();
          if (child) child->IsTail = false;
          MarkModified(*page);
        } else if (!page->HasChildTail() && page->Count() >= 2) {
          auto last = std::make_unique<TJetEntry>(page->Entries.Back().ToEntry());
          KeepWhole(*page);
          page->Entries.Erase(page->Count() - 1);
          page->ChildTailPage = last->ChildPage;
          std::shared_ptr<TJetDataPage> child = GetPage(last->ChildPage);
          page->ChildTailEntry = std::move(last);
          page->Prefix.clear();
          if (child) {
            child->ParentPage = page->PageNumber;
            child->IsTail = true;
          }
          MarkModified(*page);
        }
      }
      if (page->DataSize() <= MaxEntryData) continue;
      if (page->Prefix.empty() && page->Count() >= 2) {
        const TJetEntryView a = page->Entries.Front();
        const TJetEntryView b = page->Entries.Back();
        a.AppendKey(page->Prefix);
        page->Prefix.resize(static_cast<size_t>(a.CommonKeyPrefix(b)));
      }
      if (page->GetCompressedSize() > MaxEntryData) {
        SplitPage(*page);
        split = true;
      }
    }
  }
  for (TJetDataPage* page : modified_) Recharge(*page);
  modified_.clear();
  held_.clear();
  // The pages stay cached: the page cache's byte budget decides how many
  // (JetPageCache.h); a row operation that re-read its leaf and node pages
  // after each one would spend most of its time parsing them. Changed pages
  // are pinned there until they are written. Inside a savepoint (the row
  // operation's own), writing them waits until it ends: written there, every
  // page the row did not change would first be copied for that savepoint
  // (TJetDatabase::ReleaseSavepoint writes them).
  if (channel_.Journal().InnermostSavepointId() == 0) WriteOldPages(channel_);
}

// Once the changed pages of every index hold more than parsed pages may
// (OwnedRoom: their part of the page cache's budget, or more while the page
// images leave theirs unused, as a write transaction does), the least
// recently changed are written until they hold three quarters of that, so
// that the unchanged pages a row operation walks through keep their room.
// Writing early costs most where rows go to keys all over an index: a page
// written is likely to change again, and to be written once more. A page
// written inside a savepoint is first copied for it, as the journal's
// earlier image of the page is: the copies are made where the fewest
// savepoints are open (none, or only the outermost one: a statement's, a
// batch's), once per page and savepoint. Only where they hold a quarter more
// than that room are they written inside deeper savepoints too.
void TJetIndexPageCache::WriteOldPages(TJetPageChannel& channel) {
  TJetPageCache& cache = channel.PageCache();
  const int64_t part = cache.OwnedRoom();
  const int64_t pinned = cache.PinnedBytes();
  if (pinned <= part) return;
  if (channel.Journal().SavepointCount() > 1 && pinned <= part + part / 4) return;
  cache.WritePinned(part - part / 4);
}

void TJetIndexPageCache::WriteChangedPage(int32_t number, TCached& cached) {
  TJetDataPage& page = *cached.Page;
  if (page.Count() == 0 && !page.ChildTailEntry && &page != Root) throw EJetError("Unexpected empty page");
  // The journal's savepoint would keep the image it had, not this state.
  SaveForSavepoint(page);
  // Written, the page may leave the cache: its state at the savepoint's
  // start is kept whole.
  KeepWhole(page);
  WriteIndexPage(channel_, *buffer_, page, TdefPage);
  written_.Insert(number);
  page.Modified = false;
  unwritten_.Erase(number);
  shared_.Unpin(cached.Handle);
}

// Pages of a change that is not balanced yet may not fit a page: they wait.
void TJetIndexPageCache::WritePinnedPage(int32_t number) {
  if (!modified_.empty()) return;
  auto it = pages_.find(number);
  if (it != pages_.end() && it->second.Page->Modified) WriteChangedPage(number, it->second);
}

void TJetIndexPageCache::Flush() {
  // The commit this serves changes the file.
  checked_.Clear();
  while (!unwritten_.Empty()) {
    const int32_t number = unwritten_.First();
    auto it = pages_.find(number);
    if (it == pages_.end()) throw EJetError("Index page %d is not cached", {number});
    WriteChangedPage(number, it->second);
  }
  shared_.Trim();
}

void TJetIndexPageCache::SaveForSavepoint(const TJetDataPage& page) {
  const uint64_t id = channel_.Journal().InnermostSavepointId();
  if (id == 0 || saved_.Saved(id, page.PageNumber)) return;
  // The changes logged for another savepoint (one that encloses this one)
  // stop here: they are undone into copies.
  if (logging_ != 0 && logging_ != id) KeepLoggedPagesWhole();
  TSavedPage state;
  if (page.Modified) {
    // Its entries are kept as the changes UpdateEntry makes to them.
    state.Held = true;
    state.Logged = true;
    state.IsLeaf = page.IsLeaf();
    // A page without entries stores no prefix.
    if (!page.Entries.Empty()) state.Prefix = page.Prefix;
    state.PrevPage = page.PrevPage;
    state.NextPage = page.NextPage;
    state.ChildTailPage = page.ChildTailPage;
    loggedPages_.reserve(loggedPages_.size() + 1);
  }
  const bool logged = state.Logged;
  if (logged) logged_.Insert(page.PageNumber);
  try {
    saved_.Save(id, page.PageNumber, std::move(state));
  } catch (...) {
    if (logged) logged_.Erase(page.PageNumber);
    throw;
  }
  if (logged) {
    loggedPages_.push_back(page.PageNumber);
    logging_ = id;
  }
}

// Each page's entries as they were at the savepoint's start: its present
// ones with the logged changes undone, newest first. The copies are all made
// before any state takes one, so that a failure leaves the log as it was.
void TJetIndexPageCache::KeepLoggedPagesWhole() {
  if (logging_ == 0) return;
  std::unordered_map<int32_t, TJetEntries> copies;
  copies.reserve(loggedPages_.size());
  for (int32_t number : loggedPages_) {
    auto it = pages_.find(number);
    if (it == pages_.end()) throw EJetError("Index page %d is not cached", {number});
    copies.emplace(number, it->second.Page->Entries);
  }
  for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
    auto it = copies.find(c->Page);
    if (it == copies.end()) throw EJetError("Index page %d is not cached", {c->Page});
    TJetEntries& entries = it->second;
    if (c->Operation == eoInsert)
      entries.Erase(c->Position);
    else if (c->Operation == eoRemove)
      entries.Insert(c->Position, c->Old);
    else
      entries.Replace(c->Position, c->Old);
  }
  for (auto& [number, entries] : copies) {
    TSavedPage* state = saved_.Find(logging_, number);
    OSTRIX_ASSERT(state != nullptr && state->Logged);
    if (entries.Empty()) entries.SetLeaf(state->IsLeaf);
    state->Entries = std::move(entries);
    state->Logged = false;
  }
  EndLogging();
}

void TJetIndexPageCache::EndLogging() {
  changes_.clear();
  for (int32_t number : loggedPages_) logged_.Erase(number);
  loggedPages_.clear();
  logging_ = 0;
}

void TJetIndexPageCache::Forget(int32_t pageNumber) {
  unwritten_.Erase(pageNumber);
  auto it = pages_.find(pageNumber);
  if (it == pages_.end()) return;
  it->second.Page->Modified = false;
  shared_.Remove(it->second.Handle);
  pages_.erase(it);
}

// A logged state goes on in the enclosing savepoint when that one kept no
// earlier state of the page; else it goes, and so do its changes.
void TJetIndexPageCache::ReleaseSavepoint(uint64_t id, uint64_t enclosing) {
  saved_.Release(id, enclosing);
  if (logging_ == 0 || logging_ < id) return;
  const uint64_t innermost = saved_.InnermostId();
  size_t kept = 0;
  for (int32_t number : loggedPages_) {
    const TSavedPage* state = saved_.Find(innermost, number);
    if (state != nullptr && state->Logged) loggedPages_[kept++] = number;
    else logged_.Erase(number);
  }
  loggedPages_.resize(kept);
  if (kept == 0) {
    EndLogging();
    return;
  }
  logging_ = innermost;
  std::erase_if(changes_, [&](const TEntryChange& c) { return !logged_.Contains(c.Page); });
}

// A page kept with its entries comes back from them, changed; one kept by
// number alone, or made since, goes, and is read again from the restored
// journal on need. The parents that cached pages knew may have gone with the
// pages made since: they are learnt again on the way down from the root.
bool TJetIndexPageCache::RestoreSavepoint(uint64_t id) {
  // The logged changes are undone while their pages are still here.
  if (logging_ >= id) KeepLoggedPagesWhole();
  held_.clear();
  modified_.clear();
  // The journal may have gone back to images this cache did not write.
  written_.Clear();
  // The root may be among the pages that go.
  const int32_t root = Root != nullptr ? Root->PageNumber : 0;
  std::vector<std::pair<int32_t, TSavedPage>> kept;
  bool changed = false;
  saved_.Restore(id, [&](int32_t number, TSavedPage& state) {
    OSTRIX_ASSERT(!state.Logged);
    if (!changed) Root = nullptr;
    changed = true;
    Forget(number);
    if (state.Held) kept.emplace_back(number, std::move(state));
  });
  if (!changed) return false;
  std::vector<std::shared_ptr<TJetDataPage>> restored;
  for (auto& [number, state] : kept) {
    auto page = std::make_shared<TJetDataPage>(number, this);
    page->Entries = std::move(state.Entries);
    page->Prefix = std::move(state.Prefix);
    page->PrevPage = state.PrevPage;
    page->NextPage = state.NextPage;
    page->ChildTailPage = state.ChildTailPage;
    page->Modified = true;
    unwritten_.Insert(number);
    TCached& cached = pages_[number];
    cached.Page = page;
    cached.Handle = shared_.Charge(*this, number, ParsedPageBytes(*page));
    shared_.Pin(cached.Handle);
    restored.push_back(std::move(page));
  }
  for (auto& [number, cached] : pages_) {
    cached.Page->ParentPage = -1;
    cached.Page->IsTail = false;
  }
  // A tail child may be brought back too: each tail entry is made after its
  // tail child's (MakeTailEntry).
  for (auto& page : restored) page->TailPending = !page->IsLeaf() && page->HasChildTail();
  if (root != 0) SetRoot(root);
  for (auto& page : restored) MakeTailEntry(*page);
  return true;
}

void TJetIndexPageCache::Clear() {
  held_.clear();
  modified_.clear();
  changing_ = false;
  for (auto& [number, cached] : pages_) cached.Page->Modified = false;
  unwritten_.Clear();
  written_.Clear();
  checked_.Clear();
  saved_.Clear();
  EndLogging();
  for (auto& [number, cached] : pages_) shared_.Remove(cached.Handle);
  pages_.clear();
  Root = nullptr;
}

}  // namespace ostrix
