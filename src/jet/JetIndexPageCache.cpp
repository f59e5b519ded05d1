#include "jet/JetIndexPageCache.h"

#include <algorithm>

#include "jet/JetDatabase.h"
#include "jet/JetUsageMap.h"
#include "platform/Exceptions.h"

#define OSTRIX_UNIT "JetIndexPageCache"

namespace ostrix {

namespace {

[[noreturn]] void Damaged(int32_t page, const char* what) {
  throw EJetError("Index page %d is damaged: %s", {page, std::string(what)});
}

// Heap memory of a parsed page: the page object with its shared-pointer
// control block, the entry pointers, and each entry with its key (every heap
// block costs about 16 bytes beside its contents). Key sizes come from the
// page's DataSize (the sum of its listed entries' sizes), so that charging a
// page costs no walk over its entries.
int64_t ParsedPageBytes(const TJetDataPage& page) {
  constexpr int64_t block = 16;
  const int64_t count = page.Count();
  const int64_t keys = std::max<int64_t>(0, page.DataSize - count * (page.IsLeaf ? 4 : 8));
  int64_t bytes = static_cast<int64_t>(sizeof(TJetDataPage)) + 2 * block +
                  static_cast<int64_t>(page.Entries.capacity() * sizeof(page.Entries[0])) + block +
                  static_cast<int64_t>(page.Prefix.capacity()) + count * (static_cast<int64_t>(sizeof(TJetEntry)) + 2 * block) +
                  keys;
  if (page.ChildTailEntry)
    bytes += static_cast<int64_t>(sizeof(TJetEntry)) + 2 * block + static_cast<int64_t>(page.ChildTailEntry->Key.capacity());
  return bytes;
}

}  // namespace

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
  pages_.erase(it);
  return true;
}

TJetDataPage* TJetIndexPageCache::SetRoot(int32_t pageNumber) {
  std::shared_ptr<TJetDataPage> page = GetPage(pageNumber);
  if (page == nullptr) throw EJetError("Invalid page number %d", {pageNumber});
  if (page->ParentPage > 0) Damaged(pageNumber, "the root has a parent");
  page->ParentPage = 0;
  page->IsTail = false;
  Root = page.get();
  return Root;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::GetPage(int32_t pageNumber) {
  if (pageNumber < 1) return nullptr;
  auto found = pages_.find(pageNumber);
  if (found != pages_.end()) {
    shared_.Touch(found->second.Handle);
    // A page brought back by RestoreSavepoint learns its tail entry from its
    // tail child as that child is now.
    if (!unresolved_.empty() && unresolved_.erase(pageNumber) != 0) found->second.Page->ResolveChildTail();
    if (holding_) Hold(found->second.Page);
    return found->second.Page;
  }
  // Resolving a child tail reads the tail child through here: reading_ holds
  // the chain of node pages being read, so its size is the depth.
  if (reading_.count(pageNumber) != 0) Damaged(pageNumber, "cycle in the index tree");
  if (static_cast<int32_t>(reading_.size()) > MaxTreeDepth) Damaged(pageNumber, "index tree too deep");
  auto page = std::make_shared<TJetDataPage>(pageNumber, this);
  ReadIndexPage(channel_, *buffer_, *page);
  if (!page->IsLeaf && page->HasChildTail()) {
    reading_.insert(pageNumber);
    try {
      page->ResolveChildTail();
    } catch (...) {
      reading_.erase(pageNumber);
      throw;
    }
    reading_.erase(pageNumber);
  }
  TCached& cached = pages_[pageNumber];
  cached.Page = page;
  cached.Handle = shared_.Charge(*this, pageNumber, ParsedPageBytes(*page));
  if (holding_) Hold(page);
  return page;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::GetChildPage(TJetDataPage& page, const TJetEntry& entry) {
  if (entry.ChildPage == page.PageNumber) Damaged(page.PageNumber, "cycle in the index tree");
  std::shared_ptr<TJetDataPage> child = GetPage(entry.ChildPage);
  if (child == nullptr) Damaged(page.PageNumber, "invalid child page");
  child->SetParent(page.PageNumber, entry.ChildPage == page.ChildTailPage);
  return child;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::FindLeafPage(const TJetEntry& entry) {
  OSTRIX_ASSERT(Root != nullptr);
  std::shared_ptr<TJetDataPage> page = GetPage(Root->PageNumber);
  std::set<int32_t> visited;
  while (!page->IsLeaf) {
    if (!visited.insert(page->PageNumber).second || static_cast<int32_t>(visited.size()) > MaxTreeDepth)
      Damaged(page->PageNumber, "cycle in the index tree");
    int32_t position = page->FindEntryOrTail(entry);
    int32_t children = page->Count() + (page->ChildTailEntry ? 1 : 0);
    if (children == 0) Damaged(page->PageNumber, "node page without children");
    if (position < 0) position = ~position;
    if (position >= children) position = children - 1;
    const TJetEntry& childEntry =
        position == page->Count() ? *page->ChildTailEntry : *page->Entries[static_cast<size_t>(position)];
    page = GetChildPage(*page, childEntry);
  }
  return page;
}

void TJetIndexPageCache::MarkModified(TJetDataPage& page) {
  if (!page.Modified) {
    page.Modified = true;
    unwritten_.insert(page.PageNumber);
  }
  // A row operation changes a few pages.
  if (std::find(modified_.begin(), modified_.end(), &page) == modified_.end()) modified_.push_back(&page);
}

void TJetIndexPageCache::Recharge(const TJetDataPage& page) {
  auto it = pages_.find(page.PageNumber);
  if (it != pages_.end()) shared_.Recharge(it->second.Handle, ParsedPageBytes(page));
}

void TJetIndexPageCache::Trim() {
  for (auto it = pages_.begin(); it != pages_.end() && static_cast<int32_t>(pages_.size()) > MaxCachedPages;) {
    if (InUse(it->second)) {
      ++it;
      continue;
    }
    // A dropped page's tail entry lives on in its parent's copy.
    shared_.Remove(it->second.Handle);
    it = pages_.erase(it);
  }
}

// ---- changing the tree ----

std::shared_ptr<TJetDataPage> TJetIndexPageCache::Shared(TJetDataPage& page) {
  auto it = pages_.find(page.PageNumber);
  if (it == pages_.end() || it->second.Page.get() != &page) throw EJetError("Index page %d is not cached", {page.PageNumber});
  return it->second.Page;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::ParentOf(TJetDataPage& page) {
  if (page.ParentPage < 1) throw EJetError("Parent is not resolved");
  std::shared_ptr<TJetDataPage> parent = GetPage(page.ParentPage);
  if (parent == nullptr || parent->IsLeaf) Damaged(page.PageNumber, "invalid parent page");
  return parent;
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::NewPage(int32_t parentPage, bool isLeaf) {
  const int32_t number = channel_.AllocateNewPage();
  auto page = std::make_shared<TJetDataPage>(number, this);
  page->ParentPage = parentPage;
  page->IsTail = false;
  page->IsLeaf = isLeaf;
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
  channel_.ReleasePage(page.PageNumber);
  page.Modified = false;
  unwritten_.erase(page.PageNumber);
  auto it = pages_.find(page.PageNumber);
  if (it != pages_.end() && it->second.Page.get() == &page) {
    shared_.Remove(it->second.Handle);
    pages_.erase(it);
  }
}

namespace {

bool SameEntry(const TJetEntry* a, const TJetEntry* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(*b) && a->ChildPage == b->ChildPage;
}

}  // namespace

std::unique_ptr<TJetEntry> TJetIndexPageCache::UpdateEntry(TJetDataPage& page, int32_t position,
                                                           std::unique_ptr<TJetEntry> entry,
                                                           TJetEntryOperation operation) {
  if (entry && entry->IsLeaf != page.IsLeaf)
    throw EJetError("Trying to update page with wrong entry type: page leaf = %s, entry leaf = %s",
                    {std::string(page.IsLeaf ? "True" : "False"), std::string(entry->IsLeaf ? "True" : "False")});
  std::shared_ptr<TJetDataPage> self = Shared(page);
  std::shared_ptr<TJetDataPage> parent;
  if (&page != Root) parent = ParentOf(page);
  SaveForSavepoint(page);
  std::unique_ptr<TJetEntry> oldLast;
  if (const TJetEntry* last = page.LastEntry()) oldLast = std::make_unique<TJetEntry>(*last);
  std::unique_ptr<TJetEntry> result;
  int32_t sizeChange = 0;
  const int32_t count = page.Count();
  // A change of the tail entry alone leaves the stored entries alone.
  const bool tailChange = operation != eoInsert && position == count && page.ChildTailEntry != nullptr;
  switch (operation) {
    case eoInsert: {
      if (!entry) throw EJetError("Index commit error");
      sizeChange = entry->GetSize();
      int32_t at = std::clamp(position, 0, count);
      page.Entries.insert(page.Entries.begin() + at, std::move(entry));
      break;
    }
    case eoRemove:
    case eoReplace: {
      if (operation == eoReplace && !entry) throw EJetError("Unknown update operation");
      if (tailChange) {
        result = std::move(page.ChildTailEntry);
        if (operation == eoReplace) page.ChildTailEntry = std::move(entry);
      } else {
        if (position < 0 || position >= count) throw EJetError("Index position %d out of bounds", {position});
        auto it = page.Entries.begin() + position;
        result = std::move(*it);
        if (operation == eoReplace) {
          sizeChange = entry->GetSize();
          *it = std::move(entry);
        } else {
          page.Entries.erase(it);
        }
      }
      sizeChange -= result->GetSize();
      break;
    }
    default: throw EJetError("Unknown update operation");
  }
  const TJetEntry* newLast = page.LastEntry();
  const bool lastChanged = !SameEntry(oldLast.get(), newLast);
  if (!tailChange) {
    page.DataSize += sizeChange;
    MarkModified(page);
    page.Prefix.clear();
  } else if (operation == eoRemove) {
    // The parent clears its child tail with the entry (UpdateParentEntry).
    page.ChildTailPage = 0;
    MarkModified(page);
  }
  if (page.Count() == 0 && !page.ChildTailEntry) {
    RemoveFromTree(page, *oldLast);
  } else if (lastChanged && parent) {
    UpdateParentEntry(*parent, page, oldLast.get(), newLast, eoReplace);
  }
  return result;
}

void TJetIndexPageCache::UpdateParentEntry(TJetDataPage& parent, TJetDataPage& child, const TJetEntry* oldEntry,
                                           const TJetEntry* newEntry, TJetEntryOperation operation) {
  if (child.IsTail && operation != eoRemove) SetChildTail(parent, child, false);
  std::unique_ptr<TJetEntry> oldNode, newNode;
  if (oldEntry) oldNode = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*oldEntry, child.PageNumber));
  if (newEntry) newNode = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*newEntry, child.PageNumber));
  int32_t position;
  switch (operation) {
    case eoInsert:
      if (!newNode) throw EJetError("Unknown update operation");
      position = parent.FindEntryOrTail(*newNode);
      if (position >= 0) throw EJetError("Unexpectedly found child entry in parent");
      position = ~position;
      break;
    case eoRemove:
    case eoReplace:
      if (!oldNode || (operation == eoReplace && !newNode)) throw EJetError("Unknown update operation");
      position = parent.FindEntryOrTail(*oldNode);
      if (position < 0) throw EJetError("Could not find child entry in parent");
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
  if (page.DataSize != 0) throw EJetError("Empty data page but size is not 0");
  if (&page == Root) {
    page.Prefix.clear();
    page.IsLeaf = true;
    MarkModified(page);
    return;
  }
  std::shared_ptr<TJetDataPage> self = Shared(page);
  std::shared_ptr<TJetDataPage> parent = ParentOf(page);
  UpdateParentEntry(*parent, page, &oldLast, nullptr, eoRemove);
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
  if (page.IsLeaf) return;
  auto adopt = [&](int32_t number, bool isTail) {
    auto it = pages_.find(number);
    if (it == pages_.end()) return;
    it->second.Page->ParentPage = page.PageNumber;
    it->second.Page->IsTail = isTail;
  };
  for (const auto& e : page.Entries) adopt(e->ChildPage, false);
  if (page.HasChildTail()) adopt(page.ChildTailPage, true);
}

std::shared_ptr<TJetDataPage> TJetIndexPageCache::SplitRoot() {
  if (Root == nullptr) throw EJetError("Should be called with root");
  TJetDataPage& root = *Root;
  std::shared_ptr<TJetDataPage> page = NewPage(root.PageNumber, root.IsLeaf);
  page->Entries = std::move(root.Entries);
  root.Entries.clear();
  page->Prefix = std::move(root.Prefix);
  root.Prefix.clear();
  page->DataSize = root.DataSize;
  page->ChildTailPage = root.ChildTailPage;
  root.ChildTailEntry.reset();
  AdoptChildren(*page);
  if (page->HasChildTail()) {
    std::shared_ptr<TJetDataPage> tail = GetPage(page->ChildTailPage);
    if (tail == nullptr) Damaged(page->PageNumber, "invalid child tail page");
    tail->ParentPage = page->PageNumber;
    tail->IsTail = true;
    const TJetEntry* last = tail->LastEntry();
    if (last == nullptr) Damaged(page->PageNumber, "empty child tail page");
    page->ChildTailEntry = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*last, page->ChildTailPage));
  }
  root.IsLeaf = false;
  root.ChildTailPage = 0;
  root.DataSize = 0;
  MarkModified(root);
  UpdateParentEntry(root, *page, nullptr, page->LastEntry(), eoInsert);
  return page;
}

void TJetIndexPageCache::SplitPage(TJetDataPage& pageToSplit) {
  if (pageToSplit.Count() < 2) throw EJetError("Cannot split page with less than 2 entries");
  MarkModified(pageToSplit);
  std::shared_ptr<TJetDataPage> old = &pageToSplit == Root ? SplitRoot() : Shared(pageToSplit);
  std::shared_ptr<TJetDataPage> parent = ParentOf(*old);
  std::shared_ptr<TJetDataPage> page = NewPage(parent->PageNumber, old->IsLeaf);
  const int32_t n = old->Count();
  const int32_t moved = (n + 1) / 2;
  int32_t size = 0;
  for (int32_t i = 0; i < moved; ++i) {
    size += old->Entries[static_cast<size_t>(i)]->GetSize();
    page->Entries.push_back(std::move(old->Entries[static_cast<size_t>(i)]));
  }
  old->Entries.erase(old->Entries.begin(), old->Entries.begin() + moved);
  old->DataSize -= size;
  page->DataSize = size;
  old->Prefix.clear();
  page->NextPage = old->PageNumber;
  page->PrevPage = old->PrevPage;
  old->PrevPage = page->PageNumber;
  if (page->PrevPage != 0) {
    std::shared_ptr<TJetDataPage> before = GetPage(page->PrevPage);
    if (before == nullptr) Damaged(old->PageNumber, "invalid previous page");
    SaveForSavepoint(*before);
    before->NextPage = page->PageNumber;
    MarkModified(*before);
  }
  if (!page->IsLeaf) {
    AdoptChildren(*page);
    std::shared_ptr<TJetDataPage> lastChild = GetPage(page->Entries.back()->ChildPage);
    if (lastChild && !lastChild->IsLeaf && lastChild->NextPage != 0) {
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
  UpdateParentEntry(*parent, *page, nullptr, page->LastEntry(), eoInsert);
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
      page->IsLeaf = true;
      page->ChildTailPage = 0;
      page->Prefix.clear();
      page->DataSize = 0;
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
      if (!page->IsLeaf) {
        if (page->HasChildTail() && page->Count() == 0 && page->ChildTailEntry) {
          std::shared_ptr<TJetDataPage> child = GetPage(page->ChildTailPage);
          page->DataSize += page->ChildTailEntry->GetSize();
          page->Entries.push_back(std::move(page->ChildTailEntry));
          page->ChildTailPage = 0;
          page->Prefix.clear();
          if (child) child->IsTail = false;
          MarkModified(*page);
        } else if (!page->HasChildTail() && page->Count() >= 2) {
          std::unique_ptr<TJetEntry> last = std::move(page->Entries.back());
          page->Entries.pop_back();
          page->DataSize -= last->GetSize();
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
      if (page->DataSize <= MaxEntryData) continue;
      if (page->Prefix.empty() && page->Count() >= 2) {
        const TBytes& a = page->Entries.front()->Key;
        const TBytes& b = page->Entries.back()->Key;
        size_t common = 0;
        while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
        page->Prefix.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common));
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
  // cannot leave until they are written.
  if (shared_.BytesInUse() > shared_.Budget()) Flush();
}

void TJetIndexPageCache::Flush() {
  for (int32_t number : unwritten_) {
    auto it = pages_.find(number);
    if (it == pages_.end()) throw EJetError("Index page %d is not cached", {number});
    TJetDataPage& page = *it->second.Page;
    if (page.Count() == 0 && !page.ChildTailEntry && &page != Root) throw EJetError("Unexpected empty page");
    // The journal's savepoint would keep the image it had, not this state.
    SaveForSavepoint(page);
    WriteIndexPage(channel_, *buffer_, page, TdefPage);
    page.Modified = false;
  }
  unwritten_.clear();
}

void TJetIndexPageCache::SaveForSavepoint(const TJetDataPage& page) {
  const uint64_t id = channel_.Journal().InnermostSavepointId();
  if (id == 0 || saved_.Saved(id, page.PageNumber)) return;
  TBytes image;
  if (page.Modified) {
    WriteIndexPageImage(page, *buffer_, channel_.Format(), TdefPage);
    image.assign(buffer_->Data(), buffer_->Data() + channel_.PageSize());
  }
  saved_.Save(id, page.PageNumber, std::move(image));
}

void TJetIndexPageCache::Forget(int32_t pageNumber) {
  unwritten_.erase(pageNumber);
  auto it = pages_.find(pageNumber);
  if (it == pages_.end()) return;
  it->second.Page->Modified = false;
  shared_.Remove(it->second.Handle);
  pages_.erase(it);
}

void TJetIndexPageCache::ReleaseSavepoint(uint64_t id, uint64_t enclosing) { saved_.Release(id, enclosing); }

// A page kept with its image comes back from it, changed; one kept by number
// alone, or made since, goes, and is read again from the restored journal
// on need. The parents that cached pages knew may have gone with the pages
// made since: they are learnt again on the way down from the root.
bool TJetIndexPageCache::RestoreSavepoint(uint64_t id) {
  held_.clear();
  modified_.clear();
  // The root may be among the pages that go.
  const int32_t root = Root != nullptr ? Root->PageNumber : 0;
  std::vector<std::pair<int32_t, TBytes>> images;
  bool changed = false;
  saved_.Restore(id, [&](int32_t number, TBytes& image) {
    if (!changed) Root = nullptr;
    changed = true;
    Forget(number);
    if (!image.empty()) images.emplace_back(number, std::move(image));
  });
  if (!changed) return false;
  std::vector<std::shared_ptr<TJetDataPage>> restored;
  for (auto& [number, image] : images) {
    auto page = std::make_shared<TJetDataPage>(number, this);
    buffer_->Clear();
    buffer_->PutBytes(image.data(), static_cast<int32_t>(image.size()));
    buffer_->Flip();
    ReadIndexPageImage(*page, *buffer_, channel_.Format(), channel_.GetPageCount(channel_.FileSize()));
    page->Modified = true;
    unwritten_.insert(number);
    TCached& cached = pages_[number];
    cached.Page = page;
    cached.Handle = shared_.Charge(*this, number, ParsedPageBytes(*page));
    restored.push_back(std::move(page));
  }
  for (auto& [number, cached] : pages_) {
    cached.Page->ParentPage = -1;
    cached.Page->IsTail = false;
  }
  // A tail child may be brought back too: each tail entry is made on the
  // page's first use, after its tail child's.
  for (auto& page : restored)
    if (!page->IsLeaf && page->HasChildTail()) unresolved_.insert(page->PageNumber);
  if (root != 0) SetRoot(root);
  for (auto& page : restored) GetPage(page->PageNumber);
  return true;
}

void TJetIndexPageCache::Clear() {
  held_.clear();
  modified_.clear();
  unresolved_.clear();
  for (auto& [number, cached] : pages_) cached.Page->Modified = false;
  unwritten_.clear();
  saved_.Clear();
  for (auto& [number, cached] : pages_) shared_.Remove(cached.Handle);
  pages_.clear();
  Root = nullptr;
}

}  // namespace ostrix
