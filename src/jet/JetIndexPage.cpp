#include "jet/JetIndexPage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "jet/JetBits.h"
#include "jet/JetFormat.h"
#include "jet/JetIndexPageCache.h"
#include "platform/Exceptions.h"

#define OSTRIX_UNIT "JetIndexPage"

namespace ostrix {

namespace {

int32_t ReadLE(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

// Bytes 0..7 of P as a number, byte 0 lowest: bit N of the number is bit
// N % 8 of byte N / 8, as in an entry map.
uint64_t MaskWord(const uint8_t* p) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  }
  return word;
}

// Calls Bit(N) for every set bit N of the Size bytes of the map at Mask,
// the lowest first; eight bytes are looked at at a time.
template <class TBit>
void ForEachMaskBit(const uint8_t* mask, int32_t size, TBit&& bit) {
  int32_t at = 0;
  for (; at + 8 <= size; at += 8)
    for (uint64_t word = MaskWord(mask + at); word != 0; word &= word - 1) bit(at * 8 + std::countr_zero(word));
  for (; at < size; ++at)
    for (uint32_t bits = mask[at]; bits != 0; bits &= bits - 1) bit(at * 8 + std::countr_zero(bits));
}

[[noreturn]] void Damaged(const TJetDataPage& page, std::string_view what) {
  RaiseIndexPageDamaged(page.Cache, page.PageNumber, what);
}

// The messages of their own for a page read without knowing its index stay
// as they are; with an index they name it.
[[noreturn]] void Refuse(const TJetDataPage& page, const std::string& message) {
  if (page.Cache == nullptr || page.Cache->TableName.empty()) throw EJetError(message);
  Damaged(page, message);
}

void CheckPagePointer(const TJetDataPage& page, int32_t pointer, int64_t pageCount, const char* what) {
  if (pointer == 0) return;
  if (pointer < 1 || pointer >= pageCount || pointer == page.PageNumber) Damaged(page, what);
}

// The byte before the entry bitmap is 01 in node pages and 00 in leaf pages
// (in version 3 files it directly follows a one-byte prefix length).
int32_t NodeFlagOffset(const TJetFormat& format) { return format.IndexEntryMaskOffset - 1; }

int PrefixLengthWidth(const TJetFormat& format) {
  return NodeFlagOffset(format) - format.IndexCompressedByteCountOffset;
}

}  // namespace

void RaiseIndexPageDamaged(const TJetIndexPageCache* cache, int32_t page, std::string_view what) {
  if (cache == nullptr || cache->TableName.empty())
    throw EJetError("Index page %d is damaged: %s", {page, std::string(what)});
  if (cache->IndexName.empty())
    throw EJetError("Index page %d of table \"%s\" is damaged: %s", {page, cache->TableName, std::string(what)});
  throw EJetError("Index page %d of index \"%s\" of table \"%s\" is damaged: %s",
                  {page, cache->IndexName, cache->TableName, std::string(what)});
}

void RaiseIndexDamaged(const TJetIndexPageCache* cache, std::string_view what) {
  if (cache == nullptr || cache->TableName.empty()) throw EJetError("Index is damaged: %s", {std::string(what)});
  if (cache->IndexName.empty())
    throw EJetError("An index of table \"%s\" is damaged: %s", {cache->TableName, std::string(what)});
  throw EJetError("Index \"%s\" of table \"%s\" is damaged: %s", {cache->IndexName, cache->TableName, std::string(what)});
}

int32_t JetIndexMaxEntryData(const TJetFormat& format) {
  return std::min(format.PageSize - format.IndexEntryMaskOffset - format.IndexEntryMaskSize,
                  format.IndexEntryMaskSize * 8);
}

int32_t TJetDataPage::FindEntry(const TJetEntry& entry) const { return FindEntry(entry.View()); }

int32_t TJetDataPage::FindEntry(const TJetEntryView& wanted) const {
  int32_t lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = Entries[mid].Compare(wanted);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return ~lo;
}

int32_t TJetDataPage::FindEntryOrTail(const TJetEntry& entry) const {
  int32_t pos = FindEntry(entry);
  if (pos >= 0 || ~pos != Count()) return pos;
  OSTRIX_ASSERT(!TailPending);
  if (!ChildTailEntry) return pos;
  int c = ChildTailEntry->Compare(entry);
  if (c == 0) return Count();
  return c < 0 ? ~(Count() + 1) : pos;
}

bool TJetDataPage::LastEntry(TJetEntryView& last) const {
  OSTRIX_ASSERT(!TailPending);
  if (ChildTailEntry)
    last = ChildTailEntry->View();
  else if (!Entries.Empty())
    last = Entries.Back();
  else
    return false;
  return true;
}

TJetEntryView TJetDataPage::EntryOrTail(int32_t position) const {
  if (position == Count() && ChildTailEntry) return ChildTailEntry->View();
  OSTRIX_ASSERT(position != Count() || !TailPending);
  if (position < 0 || position >= Count()) throw EJetError("Index position %d out of bounds", {position});
  return Entries[position];
}

void TJetDataPage::SetParent(int32_t parent, bool isTail) {
  if (ParentPage != -1) return;
  ParentPage = parent;
  IsTail = isTail;
}

std::shared_ptr<TJetDataPage> TJetDataPage::GetParent() const {
  if (ParentPage < 1 || Cache == nullptr) throw EJetError("Parent is not resolved");
  return Cache->GetPage(ParentPage);
}

namespace {

// The checked header of an index page image: its kind (set on Page) and the
// length of its shared prefix.
int32_t ReadIndexPageHeader(TJetDataPage& page, const TJetByteBuffer& image, const TJetFormat& format, int32_t owner) {
  if (image.Size() < format.PageSize) Damaged(page, "short page");
  const uint8_t* p = image.ReadData();
  uint8_t type = p[0];
  if (type != JetIndexLeafPageType && type != JetIndexNodePageType)
    Refuse(page, Format("Unexpected page type %d", {static_cast<int32_t>(type)}));
  // A page of another table's index (a page written over this one, a link
  // gone astray) is never read as this index's.
  if (const int32_t named = ReadLE(p + 4, 4); owner != 0 && named != owner)
    Damaged(page, Format("the page belongs to the table at page %d", {named}));
  page.SetLeaf(type == JetIndexLeafPageType);
  return ReadLE(p + format.IndexCompressedByteCountOffset, PrefixLengthWidth(format));
}

// Walks the entry map of a page image whose header was read, checking where
// each entry lies before Entry (first, start and end of its stored bytes in
// the entry data) sees it: within the page, long enough for its row (and
// child), its first bytes as long as the prefix and the prefix short of its
// row byte. A leaf's entries must end where its used bytes end (the page's
// free space counts back from its end): a map that accounts for other bytes
// than the page holds has lost or moved entries. Returns the number of entries.
template <class TEntry>
int32_t WalkEntryMap(const TJetDataPage& page, const uint8_t* p, const TJetFormat& format, int32_t prefixLength,
                     TEntry&& entry) {
  const bool isLeaf = page.IsLeaf();
  const int32_t maskOffset = format.IndexEntryMaskOffset;
  const int32_t dataStart = maskOffset + format.IndexEntryMaskSize;
  const int32_t maxData = format.PageSize - dataStart;
  const int32_t minLength = isLeaf ? 4 : 8;
  // The bytes after the key: the row page and row byte (and the child page).
  const int32_t afterKey = minLength;
  int32_t count = 0;
  int32_t entryStart = 0;
  ForEachMaskBit(p + maskOffset, format.IndexEntryMaskSize, [&](int32_t entryEnd) {
    if (entryEnd > maxData) Damaged(page, "entry beyond the end of the page");
    const int32_t storedLength = entryEnd - entryStart;
    const bool first = count == 0;
    const int32_t length = first ? storedLength : storedLength + prefixLength;
    if (length < minLength) Damaged(page, "entry too short");
    if (first && prefixLength > length) Damaged(page, "invalid prefix length");
    // The prefix may not reach the row byte of any entry.
    if (prefixLength > length - afterKey + 3) Damaged(page, "invalid prefix length");
    entry(first, entryStart, entryEnd);
    ++count;
    entryStart = entryEnd;
  });
  if (isLeaf) {
    const int32_t used = format.PageSize - static_cast<int32_t>(ReadLE(p + 2, 2)) - dataStart;
    if (used != entryStart)
      Damaged(page, Format("its entry map accounts for %d of the %d bytes its entries use", {entryStart, used}));
  }
  return count;
}

// The page's links to its neighbours and its child tail, checked.
void ReadIndexPageLinks(TJetDataPage& page, const uint8_t* p, const TJetFormat& format, int64_t pageCount) {
  page.PrevPage = ReadLE(p + format.IndexPrevPageOffset, 4);
  page.NextPage = ReadLE(p + format.IndexNextPageOffset, 4);
  page.ChildTailPage = ReadLE(p + format.IndexChildTailPageOffset, 4);
  CheckPagePointer(page, page.PrevPage, pageCount, "invalid previous page");
  CheckPagePointer(page, page.NextPage, pageCount, "invalid next page");
  CheckPagePointer(page, page.ChildTailPage, pageCount, "invalid child tail page");
  if (page.PrevPage != 0 && page.PrevPage == page.NextPage) Damaged(page, "invalid next page");
}

}  // namespace

void ReadIndexPageImage(TJetDataPage& page, const TJetByteBuffer& image, const TJetFormat& format,
                        int64_t pageCount, int32_t owner) {
  OSTRIX_ASSERT(page.Entries.Empty() && !page.ChildTailEntry);
  const int32_t prefixLength = ReadIndexPageHeader(page, image, format, owner);
  const uint8_t* p = image.ReadData();
  const bool isLeaf = page.IsLeaf();
  const int32_t maskOffset = format.IndexEntryMaskOffset;
  const int32_t dataStart = maskOffset + format.IndexEntryMaskSize;
  page.Prefix.clear();

  // Each entry is stored whole in the list: the first as it stands, every
  // later one as the prefix followed by its stored bytes. The map is walked
  // first (it checks where each entry lies), then the entries are copied at
  // once and their order checked.
  // Two places more than the map's entries, as the entries get (see
  // TJetEntries::Headroom).
  std::vector<int32_t> ends;
  ends.reserve(static_cast<size_t>(CountBitsSet(p + maskOffset, static_cast<size_t>(format.IndexEntryMaskSize))) + 2);
  WalkEntryMap(page, p, format, prefixLength, [&](bool first, int32_t entryStart, int32_t entryEnd) {
    const uint8_t* stored = p + dataStart + entryStart;
    if (first && prefixLength > 0) page.Prefix.assign(stored, stored + prefixLength);
    ends.push_back(entryEnd);
  });
  TJetEntries& entries = page.Entries;
  entries.AssignStored(page.Prefix.data(), prefixLength, p + dataStart, std::move(ends));
  // Each entry's child is checked before its place in the order, as far as
  // the first entry out of order.
  const int32_t unordered = entries.FirstOutOfOrder();
  if (!isLeaf)
    for (int32_t i = 0, n = unordered < 0 ? entries.Count() : unordered + 1; i < n; ++i) {
      const int32_t child = entries[i].ChildPage;
      CheckPagePointer(page, child, pageCount, "invalid child page");
      if (child == 0) Damaged(page, "invalid child page");
    }
  if (unordered >= 0) Refuse(page, "Unexpected order in index entries, prev entry >= entry");
  ReadIndexPageLinks(page, p, format, pageCount);
}

int32_t CountIndexPageEntries(TJetDataPage& page, const TJetByteBuffer& image, const TJetFormat& format,
                              int64_t pageCount, int32_t owner) {
  const int32_t prefixLength = ReadIndexPageHeader(page, image, format, owner);
  const uint8_t* p = image.ReadData();
  const int32_t count = WalkEntryMap(page, p, format, prefixLength, [](bool, int32_t, int32_t) {});
  ReadIndexPageLinks(page, p, format, pageCount);
  return count;
}

void CheckIndexPagePlace(const TJetDataPage& page, const TJetIndexPagePlace& place) {
  auto linkFits = [&](int32_t link, int32_t expected) {
    return expected < 0 || link == expected || (link == 0 && !page.IsLeaf());
  };
  if (!linkFits(page.PrevPage, place.PrevPage))
    Damaged(page, Format("its previous page %d is not its neighbour %d in the tree", {page.PrevPage, place.PrevPage}));
  if (!linkFits(page.NextPage, place.NextPage))
    Damaged(page, Format("its next page %d is not its neighbour %d in the tree", {page.NextPage, place.NextPage}));
  TJetEntryView last;
  if (!page.LastEntry(last)) return;
  const TJetEntryView first = page.Count() > 0 ? page.Entries.Front() : last;
  if (place.Lower != nullptr && first.Compare(*place.Lower) <= 0)
    Damaged(page, "its entries sort before its place in the tree");
  if (place.Upper != nullptr && last.Compare(*place.Upper) > 0)
    Damaged(page, "its entries sort after its place in the tree");
}

void WriteIndexPageImage(const TJetDataPage& page, TJetByteBuffer& image, const TJetFormat& format, int32_t tdefPage) {
  if (page.GetCompressedSize() > JetIndexMaxEntryData(format)) throw EJetError("Data page is too large");
  const int32_t pageSize = format.PageSize;
  image.SetSize(pageSize);
  image.Clear();
  image.FillZero(0, pageSize);
  image.LittleEndian = true;
  image.PutByteAt(0, page.IsLeaf() ? JetIndexLeafPageType : JetIndexNodePageType);
  image.PutByteAt(1, 0x01);
  image.PutIntAt(4, tdefPage);
  image.PutIntAt(format.IndexPrevPageOffset, page.PrevPage);
  image.PutIntAt(format.IndexNextPageOffset, page.NextPage);
  image.PutIntAt(format.IndexChildTailPageOffset, page.ChildTailPage);
  const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
  if (PrefixLengthWidth(format) == 1) {
    if (prefixLength > 0xFF) throw EJetError("Prefix should never be this length");
    image.PutByteAt(format.IndexCompressedByteCountOffset, static_cast<uint8_t>(prefixLength));
  } else {
    image.PutShortAt(format.IndexCompressedByteCountOffset, prefixLength);
  }
  image.PutByteAt(NodeFlagOffset(format), page.IsLeaf() ? 0x00 : 0x01);

  const int32_t maskOffset = format.IndexEntryMaskOffset;
  const int32_t dataStart = maskOffset + format.IndexEntryMaskSize;
  // The entries are written straight into the image: their total size was
  // checked above against the room a page has.
  uint8_t* base = image.Data();
  uint8_t* out = base + dataStart;
  if (!page.Entries.Empty() && prefixLength > 0) {
    std::memcpy(out, page.Prefix.data(), static_cast<size_t>(prefixLength));
    out += prefixLength;
  }
  for (int32_t i = 0; i < page.Count(); ++i) {
    // Past the prefix, the stored bytes are written as they are: the key's
    // rest and the row page, or only the last bytes of the row page where
    // the prefix reaches into it; then the row byte and the child page.
    const int32_t length = page.Entries.StoredSize(i);
    if (prefixLength > length - (page.IsLeaf() ? 1 : 5)) throw EJetError("Prefix should never be this length");
    out += page.Entries.CopyStored(i, prefixLength, out);
    // Bit n of the bitmap: an entry ends at byte n of the entry data.
    const int32_t position = static_cast<int32_t>(out - (base + dataStart));
    OSTRIX_ASSERT(position / 8 < format.IndexEntryMaskSize);
    base[maskOffset + (position >> 3)] = static_cast<uint8_t>(base[maskOffset + (position >> 3)] | (1u << (position & 7)));
  }
  int32_t end = static_cast<int32_t>(out - base);
  OSTRIX_ASSERT(end <= pageSize);
  image.PutShortAt(2, pageSize - end);
  image.SetPosition(pageSize);
}

void ReadIndexPage(TJetPageChannel& channel, TJetByteBuffer& buffer, TJetDataPage& page, int32_t owner) {
  channel.ReadPage(buffer, page.PageNumber, false);
  ReadIndexPageImage(page, buffer, channel.Format(), channel.GetPageCount(channel.FileSize()), owner);
}

void WriteIndexPage(TJetPageChannel& channel, TJetByteBuffer& buffer, const TJetDataPage& page, int32_t tdefPage) {
  WriteIndexPageImage(page, buffer, channel.Format(), tdefPage);
  buffer.Rewind();
  buffer.Limit = channel.PageSize();
  channel.WritePage(buffer, page.PageNumber);
}

}  // namespace ostrix
