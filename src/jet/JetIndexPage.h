// Index pages: the leaf pages (type 4) and node pages (type 3) of an index's
// B-tree, their in-memory form and the reading and writing of page images.
//
// Layout (offsets from the generation's constants): page type, 01, free
// space, definition page of the table, [0], previous, next and child tail
// page, prefix length, [0], entry bitmap, entry data. Bit n of the bitmap is
// set when an entry ends at byte n of the entry data. The first entry is
// stored whole; every later one without the page's shared prefix.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "jet/JetIndexEntry.h"

namespace ostrix {

class TJetFormat;
class TJetIndexPageCache;
class TJetPageChannel;

inline constexpr uint8_t JetIndexNodePageType = 3;
inline constexpr uint8_t JetIndexLeafPageType = 4;

// The largest amount of entry data a page may carry.
int32_t JetIndexMaxEntryData(const TJetFormat& format);

class TJetDataPage {
public:
  TJetDataPage(int32_t pageNumber, TJetIndexPageCache* cache) : Cache(cache), PageNumber(pageNumber) {}
  TJetDataPage(const TJetDataPage&) = delete;
  TJetDataPage& operator=(const TJetDataPage&) = delete;

  TJetIndexPageCache* Cache;  // the cache that read the page (may be null)
  int32_t PageNumber;
  int32_t ParentPage = -1;  // -1 until known, 0 for the root
  int32_t PrevPage = 0;
  int32_t NextPage = 0;
  int32_t ChildTailPage = 0;
  // The node entry of the tail child: its last key. A node page read while
  // its index is only read waits for it (TailPending) until a walk needs it
  // (TJetIndexPageCache::MakeTailEntry); a lookup inside the tree never does.
  std::unique_ptr<TJetEntry> ChildTailEntry;
  bool TailPending = false;
  bool IsTail = false;
  // The listed entries; they also tell whether the page is a leaf page.
  TJetEntries Entries;
  TBytes Prefix;
  bool Modified = false;
  // Its place in the tree was checked on the way down from the root (or the
  // page was made here): its links and entries fit its parent's.
  bool Placed = false;

  bool IsLeaf() const { return Entries.IsLeaf(); }
  // Leaf or node page; only while no entry is listed.
  void SetLeaf(bool isLeaf) { Entries.SetLeaf(isLeaf); }
  int32_t Count() const { return Entries.Count(); }
  // Sum of GetSize of the listed entries (no prefix compression, no tail entry).
  int32_t DataSize() const { return Entries.DataSize(); }
  int32_t GetCompressedSize() const {
    return DataSize() - static_cast<int32_t>(Prefix.size()) * (Count() - 1);
  }
  // Position of the entry, or the bitwise complement of its insertion position.
  int32_t FindEntry(const TJetEntry& entry) const;
  int32_t FindEntry(const TJetEntryView& wanted) const;
  // The same over the listed entries followed by the tail entry (position Count).
  int32_t FindEntryOrTail(const TJetEntry& entry) const;
  // The tail entry, else the last listed entry; false when there is neither.
  bool LastEntry(TJetEntryView& last) const;
  // The entry at Position: a listed one, or the tail entry at Count.
  TJetEntryView EntryOrTail(int32_t position) const;
  // The child page at Position: a listed entry's, or the tail child at Count
  // (whether or not its entry is made).
  int32_t ChildAt(int32_t position) const {
    return position == Count() && HasChildTail() ? ChildTailPage : Entries[position].ChildPage;
  }
  bool HasChildTail() const { return ChildTailPage != 0; }
  // Sets both only while the parent is not known.
  void SetParent(int32_t parent, bool isTail);
  // The parent through the cache; EJetError "Parent is not resolved" when unknown.
  std::shared_ptr<TJetDataPage> GetParent() const;
  void SetPrefix(TBytes bytes) { Prefix = std::move(bytes); }
};

// Raises EJetError "Index page %d is damaged: %s"; when the cache knows its
// index and table, the message names them.
[[noreturn]] void RaiseIndexPageDamaged(const TJetIndexPageCache* cache, int32_t page, std::string_view what);
// The same for damage that no one page shows: "Index \"%s\" of table \"%s\"
// is damaged: %s".
[[noreturn]] void RaiseIndexDamaged(const TJetIndexPageCache* cache, std::string_view what);

// Parses a page image (Image holds the whole page) into Page, which must be
// empty. Everything is checked: page type, the owner (the definition page of
// the table, when Owner is not 0), bitmap and entry lengths, the prefix,
// entry order, and every page pointer (in 1 .. PageCount - 1 and not the
// page itself, or 0 where 0 means none). Raises EJetError.
void ReadIndexPageImage(TJetDataPage& page, const TJetByteBuffer& image, const TJetFormat& format,
                        int64_t pageCount, int32_t owner = 0);

// The number of entries of a page image, with the checks of
// ReadIndexPageImage but for those that need the entries parsed (their order,
// the child pages of a node's entries): page type, owner, the entry map and
// the lengths and prefix it implies, and the page pointers. Page, which keeps
// no entries, takes the page's kind and links. Raises EJetError.
int32_t CountIndexPageEntries(TJetDataPage& page, const TJetByteBuffer& image, const TJetFormat& format,
                              int64_t pageCount, int32_t owner = 0);

// Where a page stands in its tree, as the walk down from the root learns it.
struct TJetIndexPagePlace {
  // Every entry of the page sorts after Lower and at or before Upper (the
  // entries of the parents on either side of the path); null: no bound.
  const TJetEntryView* Lower = nullptr;
  const TJetEntryView* Upper = nullptr;
  // The neighbours its links must name: the siblings under the same parent,
  // or 0 at the edges of the tree; -1 where the walk does not know them.
  int32_t PrevPage = -1;
  int32_t NextPage = -1;
};

// EJetError (a damaged page) unless the page fits its place. The links of a
// node page may also be 0 (node pages need not be chained).
void CheckIndexPagePlace(const TJetDataPage& page, const TJetIndexPagePlace& place);

// Builds the page image into Image (emptied first; PageSize bytes) for the
// table whose definition is on TdefPage. EJetError "Data page is too large"
// when the entries do not fit.
void WriteIndexPageImage(const TJetDataPage& page, TJetByteBuffer& image, const TJetFormat& format, int32_t tdefPage);

// Reads / writes a page through the page channel, using Buffer for the image.
// A page read is not kept among the page cache's images: its reader keeps it
// parsed (TJetIndexPageCache), in the same cache.
void ReadIndexPage(TJetPageChannel& channel, TJetByteBuffer& buffer, TJetDataPage& page, int32_t owner = 0);
void WriteIndexPage(TJetPageChannel& channel, TJetByteBuffer& buffer, const TJetDataPage& page, int32_t tdefPage);

}  // namespace ostrix
