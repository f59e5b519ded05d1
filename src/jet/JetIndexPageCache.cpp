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

}  // namespace

TJetIndexPageCache::TJetIndexPageCache(TJetPageChannel& channel)
    : channel_(channel), buffer_(channel.CreatePageBuffer()) {}

TJetIndexPageCache::~TJetIndexPageCache() = default;

TJetDataPage* TJetIndexPageCache::SetRoot(int32_t pageNumber) {
  TJetDataPage* page = GetPage(pageNumber);
  if (page == nullptr) throw EJetError("Invalid page number %d", {pageNumber});
  if (page->ParentPage > 0) Damaged(pageNumber, "the root has a parent");
  page->ParentPage = 0;
  page->IsTail = false;
  Root = page;
  return page;
}

TJetDataPage* TJetIndexPageCache::GetPage(int32_t pageNumber) {
  if (pageNumber < 1) return nullptr;
  auto found = pages_.find(pageNumber);
  if (found != pages_.end()) return found->second.get();
  // Resolving a child tail reads the tail child through here: reading_ holds
  // the chain of node pages being read, so its size is the depth.
  if (reading_.count(pageNumber) != 0) Damaged(pageNumber, "cycle in the index tree");
  if (static_cast<int32_t>(reading_.size()) > MaxTreeDepth) Damaged(pageNumber, "index tree too deep");
  auto page = std::make_unique<TJetDataPage>(pageNumber, this);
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
  TJetDataPage* result = page.get();
  pages_.emplace(pageNumber, std::move(page));
  return result;
}

TJetDataPage* TJetIndexPageCache::GetChildPage(TJetDataPage& page, const TJetEntry& entry) {
  if (entry.ChildPage == page.PageNumber) Damaged(page.PageNumber, "cycle in the index tree");
  TJetDataPage* child = GetPage(entry.ChildPage);
  if (child == nullptr) Damaged(page.PageNumber, "invalid child page");
  child->SetParent(page.PageNumber, entry.ChildPage == page.ChildTailPage);
  return child;
}

TJetDataPage* TJetIndexPageCache::FindLeafPage(const TJetEntry& entry) {
  OSTRIX_ASSERT(Root != nullptr);
  TJetDataPage* page = Root;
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

void TJetIndexPageCache::Trim() {
  for (auto it = pages_.begin(); it != pages_.end() && static_cast<int32_t>(pages_.size()) > MaxCachedPages;) {
    TJetDataPage* page = it->second.get();
    if (page == Root || page->Modified) {
      ++it;
      continue;
    }
    // A dropped page's tail entry lives on in its parent's copy; nothing else
    // points at cached pages between row operations.
    it = pages_.erase(it);
  }
}

}  // namespace ostrix
