// The pages of one index in memory, and the walk down its B-tree.
//
// Leaf pages hold the entries; a node page holds one entry per child, equal
// to the last entry of that child's subtree, except that a node page with
// two or more children names its last child only as its child tail page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/JetIndexPage.h"
#include "jet/JetPageCache.h"
#include "jet/JetSavepointUndo.h"

namespace ostrix {

class TJetPageChannel;
class TJetUsageMap;

// A set of page numbers (0 or more), one bit per number: adding and taking
// out a number cost no search however many the set holds, and the numbers
// come out in ascending order.
class TJetPageSet {
public:
  // Whether the number was not in the set.
  bool Insert(int32_t page);
  // Whether the number was in the set.
  bool Erase(int32_t page);
  bool Contains(int32_t page) const;
  bool Empty() const { return count_ == 0; }
  int32_t Count() const { return count_; }
  // The smallest number in the set, which must not be empty.
  int32_t First();
  void Clear();

private:
  std::vector<uint64_t> words_;
  int32_t count_ = 0;
  // No word below this one holds a number (SIZE_MAX while none was added).
  size_t low_ = SIZE_MAX;
};

// Operations of UpdateEntry and UpdateParentEntry.
enum TJetEntryOperation : int32_t { eoInsert = 0, eoRemove = 1, eoReplace = 2 };

// The parsed pages of one index that are in memory, each in its compact
// form (its entries in one buffer, TJetEntries). They are charged in the page
// cache of the channel (JetPageCache.h), in the half of its budget that the
// parsed pages of every index share beside the page images: each page goes
// when that half needs room, unless it is in use. A page is in use while it is the root, while it is changed and
// not yet written, and while anything beside this cache holds it: positions
// in the index (TJetEntryPosition), pending changes, and the walks of the
// tree keep a std::shared_ptr to every page they still need, so that a page
// read on the way cannot make them lose one. A page that went is read again
// when asked for; its parent is learnt again on the way down from the root.
//
// The write path builds on this: a page it creates or changes is marked
// modified (MarkModified) and stays until it is written and unmarked, and
// a page whose entries changed has its new size charged (Recharge). A changed
// page is pinned in the page cache, off its list of pages that may go, so
// that making room never walks past it. Changed pages are written into the
// journal once, when the transaction commits (Flush), or earlier, the least
// recently changed of every index first, when they hold more than parsed
// pages may hold in the page cache (TJetPageCache::OwnedRoom; WriteOldPages).
class TJetIndexPageCache : private TJetPageCacheOwner {
public:
  // Pages are read through Channel and charged in its page cache; the cache
  // owns its page buffer. The channel outlives the cache.
  explicit TJetIndexPageCache(TJetPageChannel& channel);
  ~TJetIndexPageCache();
  TJetIndexPageCache(const TJetIndexPageCache&) = delete;
  TJetIndexPageCache& operator=(const TJetIndexPageCache&) = delete;

  // Deepest tree walked; a deeper chain of pages means a damaged file.
  static constexpr int32_t MaxTreeDepth = 64;

  TJetDataPage* Root = nullptr;

  // Reads the root page (its parent number becomes 0).
  TJetDataPage* SetRoot(int32_t pageNumber);
  // The cached page, or the page read now; null for a number below 1. A page
  // that fails to read is not cached. Once the tree changes, a node page's
  // tail entry is made as it is read; until then it waits for MakeTailEntry.
  std::shared_ptr<TJetDataPage> GetPage(int32_t pageNumber);
  // Makes the tail entry of a page that waits for it (TailPending) from the
  // last entry of its tail child (whose own is made first); a cycle, a chain
  // deeper than MaxTreeDepth or an empty tail child is refused.
  void MakeTailEntry(TJetDataPage& page);
  // The child page ChildPage of Page (named by one of its entries or its tail).
  std::shared_ptr<TJetDataPage> GetChildPage(TJetDataPage& page, int32_t childPage);
  // The leaf page where the entry is or belongs.
  std::shared_ptr<TJetDataPage> FindLeafPage(const TJetEntry& entry);
  // Adds the page to the changed pages once, and to those of the running
  // change.
  void MarkModified(TJetDataPage& page);
  const std::vector<TJetDataPage*>& ModifiedPages() const { return modified_; }
  // Whether a changed page waits to be written: the journal and the file
  // then hold the index as it was before that change.
  bool HoldsUnwrittenPages() const { return !unwritten_.Empty(); }
  // Charges the page's present size in the page cache.
  void Recharge(const TJetDataPage& page);
  int32_t CachedPageCount() const { return static_cast<int32_t>(pages_.size()); }
  bool IsCached(int32_t pageNumber) const { return pages_.count(pageNumber) != 0; }

  // ---- changing the tree ----
  //
  // Between the changes of one row operation and the Balance that ends it,
  // every page read or made on the way is held here (so that the parents of
  // changed pages stay known), pages may hold more than a page can take and
  // their prefixes may be empty; Balance brings them back within the
  // format's limits. The changed pages stay here, balanced, until Flush
  // writes them. A failure leaves the tree in memory unrepaired: the caller
  // then goes back to a savepoint (RestoreSavepoint) or drops everything
  // with Clear and reads the pages again.
  //
  // The journal's savepoints do not see pages held here, so the cache keeps
  // its own: before a page is first changed inside a savepoint, its number
  // alone when the journal or the file has it, else (it holds changes not
  // yet written) its links and prefix, with its listed entries kept as the
  // changes made to them since (undone to go back), or as a copy once a
  // change of another kind (a split, say) comes or a later savepoint begins.

  // The index's owned-pages map (new pages go there) and the definition page
  // of its table (written into every page); set before the first change.
  TJetUsageMap* OwnedPages = nullptr;
  int32_t TdefPage = 0;
  int32_t MaxEntryData = 0;
  // The index and its table, named in the errors of damaged pages. Every
  // page read must name TdefPage as its owner (when it is not 0).
  std::string IndexName;
  std::string TableName;
  // Called for every leaf page read, before it is cached: the index makes
  // sure that the page holds its entries (an EJetError refuses the page).
  // The position is that of the first entry at or after the entry a walk
  // down the tree (FindLeafPage) looks for, -1 when the page is read
  // otherwise.
  std::function<void(const TJetDataPage&, int32_t)> CheckLeaf;

  // A new, empty page under Parent, cached and marked modified.
  std::shared_ptr<TJetDataPage> NewPage(int32_t parentPage, bool isLeaf);
  // Gives the page back to the database (the owned-pages map keeps it).
  void ReleasePage(TJetDataPage& page);
  // Inserts (Entry at Position), removes or replaces (Entry for the one at
  // Position; position Count is the tail entry) one entry of Page and keeps
  // the parents in step. Returns the removed or replaced entry.
  std::unique_ptr<TJetEntry> UpdateEntry(TJetDataPage& page, int32_t position, std::unique_ptr<TJetEntry> entry,
                                         TJetEntryOperation operation);
  // The parent's entry for Child: OldEntry and NewEntry are the child's last
  // entries before and after the change (null where the operation has none).
  void UpdateParentEntry(TJetDataPage& parent, TJetDataPage& child, const TJetEntryView* oldEntry,
                         const TJetEntryView* newEntry, TJetEntryOperation operation);
  void SetChildTail(TJetDataPage& page, TJetDataPage& child, bool clear);
  // Balances the pages of the running change and drops the held pages;
  // the changed pages stay. Outside every savepoint, changed pages over
  // their part of the budget are written then (WriteOldPages).
  void Balance();
  // Writes and unmarks every changed page.
  void Flush();
  // Forgets every page (changed ones too); the root is read again on need.
  void Clear();
  // The savepoint of that journal id and every later one ended keeping their
  // changes; Enclosing is the innermost one still open (0: none).
  void ReleaseSavepoint(uint64_t id, uint64_t enclosing);
  // Writes the least recently changed pages of every index of the channel's
  // database where and when they are due (see the source): after Balance
  // outside every savepoint, and once every index has ended a savepoint
  // (TJetDatabase::ReleaseSavepoint).
  static void WriteOldPages(TJetPageChannel& channel);
  // Brings every page changed since the savepoint of that id began back to
  // its state then (pages made since go); returns whether any changed.
  bool RestoreSavepoint(uint64_t id);

private:
  void RemoveFromTree(TJetDataPage& page, const TJetEntry& oldLast);
  // The position of Parent's entry for Child (position Count: its tail);
  // OldNode, the child's last entry made a node entry, tells where it lies
  // when it is that entry. A damaged page when Parent has none.
  int32_t ChildPosition(const TJetDataPage& parent, const TJetDataPage& child, const TJetEntry& oldNode);
  // The first change of the tree makes every tail entry still waiting.
  void BeginChange();
  void SplitPage(TJetDataPage& page);
  std::shared_ptr<TJetDataPage> SplitRoot();
  void Hold(const std::shared_ptr<TJetDataPage>& page) { held_.push_back(page); }
  std::shared_ptr<TJetDataPage> Shared(TJetDataPage& page);
  std::shared_ptr<TJetDataPage> ParentOf(TJetDataPage& page);
  // Makes every cached child of a node page name it as parent.
  void AdoptChildren(TJetDataPage& page);
  // Keeps the page's present state for the innermost savepoint, before the
  // page's first change inside it.
  void SaveForSavepoint(const TJetDataPage& page);
  // Before a change of the page's listed entries that is not logged (every
  // one but those of UpdateEntry) or before the page leaves the changed
  // pages: every page whose entries are kept as their changes gets a copy.
  void KeepWhole(const TJetDataPage& page) {
    if (logged_.Contains(page.PageNumber)) KeepLoggedPagesWhole();
  }
  void KeepLoggedPagesWhole();
  // Takes the page out of the cache.
  void Forget(int32_t pageNumber);

public:

private:
  struct TCached {
    std::shared_ptr<TJetDataPage> Page;
    TJetPageCache::THandle Handle;
  };
  // What a page held at the start of a savepoint: everything its image is
  // made of (the tail entry is learnt again from the tail child). Held is
  // false when the journal or the file has the page.
  struct TSavedPage {
    bool Held = false;
    // The listed entries are the page's present ones with the changes
    // logged since undone (changes_), not Entries.
    bool Logged = false;
    bool IsLeaf = true;
    TJetEntries Entries;
    TBytes Prefix;
    int32_t PrevPage = 0;
    int32_t NextPage = 0;
    int32_t ChildTailPage = 0;
  };
  bool InUse(const TCached& cached) const;
  bool ReleaseCachedPage(int32_t page) override;
  void WritePinnedPage(int32_t page) override;
  // Writes a changed page into the journal and unpins it.
  void WriteChangedPage(int32_t number, TCached& cached);

  TJetPageChannel& channel_;
  TJetPageCache& shared_;
  std::unique_ptr<TJetByteBuffer> buffer_;
  // The entry buffer of the page that left the cache last, for the next
  // page read (TJetEntries::TakeBuffer).
  std::shared_ptr<TBytes> spareEntries_;
  std::unordered_map<int32_t, TCached> pages_;
  std::vector<TJetDataPage*> modified_;  // changed by the running change
  TJetPageSet unwritten_;  // every changed page not yet written
  // The pages this cache has written into the journal (Flush), until the
  // journal goes back to a savepoint or the cache is cleared.
  TJetPageSet written_;
  // Leaf pages checked (CheckLeaf) as read from the file, until the next
  // commit or Clear.
  TJetPageSet checked_;
  TJetSavepointUndo<TSavedPage> saved_;
  // The changes of the listed entries of the pages whose state is kept
  // Logged (logged_, listed in loggedPages_), oldest first; all in the
  // savepoint logging_ (0: none), the innermost one that keeps anything.
  struct TEntryChange {
    int32_t Page;
    TJetEntryOperation Operation;
    int32_t Position;
    TJetEntry Old;  // the entry removed or replaced
  };
  std::vector<TEntryChange> changes_;
  TJetPageSet logged_;
  std::vector<int32_t> loggedPages_;
  uint64_t logging_ = 0;
  // Beyond this many changes the logged pages are kept whole.
  static constexpr size_t MaxLoggedChanges = 4096;
  // Forgets every logged change.
  void EndLogging();
  std::set<int32_t> reading_;  // pages whose child tail chain is being read
  // Set by the first change of the tree, until Clear: from then on every
  // tail entry is made before a change can touch it, so that the change
  // keeps it in step with its tail child.
  bool changing_ = false;
  std::vector<std::shared_ptr<TJetDataPage>> held_;  // pages of the running change
  bool holding_ = false;
  // The entry FindLeafPage looks for while it walks down the tree.
  const TJetEntry* sought_ = nullptr;

public:
  // While set, every page the cache hands out is held until Flush or Clear.
  void HoldPages(bool hold) { holding_ = hold; }
};

}  // namespace ostrix
