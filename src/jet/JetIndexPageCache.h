// The pages of one index in memory, and the walk down its B-tree.
//
// Leaf pages hold the entries; a node page holds one entry per child, equal
// to the last entry of that child's subtree, except that a node page with
// two or more children names its last child only as its child tail page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "jet/JetIndexPage.h"

namespace ostrix {

class TJetPageChannel;

class TJetIndexPageCache {
public:
  // Pages are read through Channel; the cache owns its page buffer.
  explicit TJetIndexPageCache(TJetPageChannel& channel);
  ~TJetIndexPageCache();
  TJetIndexPageCache(const TJetIndexPageCache&) = delete;
  TJetIndexPageCache& operator=(const TJetIndexPageCache&) = delete;

  // Most pages kept after a trim, besides the root.
  static constexpr int32_t MaxCachedPages = 25;
  // Deepest tree walked; a deeper chain of pages means a damaged file.
  static constexpr int32_t MaxTreeDepth = 64;

  TJetDataPage* Root = nullptr;

  // Reads the root page (its parent number becomes 0).
  TJetDataPage* SetRoot(int32_t pageNumber);
  // The cached page, or the page read now with its child tail resolved;
  // nullptr for a number below 1. A page that fails to read is not cached.
  TJetDataPage* GetPage(int32_t pageNumber);
  // The child page named by Entry (position in Page's entries, or the tail).
  TJetDataPage* GetChildPage(TJetDataPage& page, const TJetEntry& entry);
  // The leaf page where the entry is or belongs.
  TJetDataPage* FindLeafPage(const TJetEntry& entry);
  // Adds the page to the changed pages once.
  void MarkModified(TJetDataPage& page);
  const std::vector<TJetDataPage*>& ModifiedPages() const { return modified_; }
  int32_t CachedPageCount() const { return static_cast<int32_t>(pages_.size()); }
  bool IsCached(int32_t pageNumber) const { return pages_.count(pageNumber) != 0; }
  // Drops unmodified pages other than the root until MaxCachedPages remain.
  void Trim();

private:
  TJetPageChannel& channel_;
  std::unique_ptr<TJetByteBuffer> buffer_;
  std::map<int32_t, std::unique_ptr<TJetDataPage>> pages_;
  std::vector<TJetDataPage*> modified_;
  std::set<int32_t> reading_;  // pages whose child tail chain is being read
};

}  // namespace ostrix
