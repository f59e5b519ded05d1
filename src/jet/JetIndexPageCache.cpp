#include "jet/JetIndexPageCache.h"

#include <algorithm>

#include "jet/JetDatabase.h"
#include "platform/Exceptions.h"

#define OSTRIX_UNIT "JetIndexPageCache"

namespace ostrix {

namespace {

[[noreturn]] void Damaged(int32_t page, const char* what) {
  throw EJetError("Index page %d is damaged: %s", {page, std::string(what)});
}

// Heap memory of a parsed page: the page object with its shared-pointer
// control block, the entry pointers, and each entry with its key (every heap
// block costs about 16 bytes beside its contents).
int64_t ParsedPageBytes(const TJetDataPage& page) {
  constexpr int64_t block = 16;
  auto entryBytes = [&](const TJetEntry& e) {
    return static_cast<int64_t>(sizeof(TJetEntry)) + block + (e.Key.capacity() > 0 ? static_cast<int64_t>(e.Key.capacity()) + block : 0);
  };
  int64_t bytes = static_cast<int64_t>(sizeof(TJetDataPage)) + 2 * block +
                  static_cast<int64_t>(page.Entries.capacity() * sizeof(page.Entries[0])) + block +
                  static_cast<int64_t>(page.Prefix.capacity());
  for (const auto& e : page.Entries) bytes += entryBytes(*e);
  if (page.ChildTailEntry) bytes += entryBytes(*page.ChildTailEntry);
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
  if (page.Modified) return;
  page.Modified = true;
  modified_.push_back(&page);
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

}  // namespace ostrix
