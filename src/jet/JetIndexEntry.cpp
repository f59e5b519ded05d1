#include "jet/JetIndexEntry.h"

#include <algorithm>
#include <cstring>

#include "jet/JetConsts.h"
#include "jet/JetDataType.h"
#include "jet/JetFormat.h"
#include "platform/Exceptions.h"
#include "platform/NumText.h"

#define OSTRIX_UNIT "JetIndexEntry"

namespace ostrix {

constinit const TJetEntry JetFirstEntry{JetFirstRowId, etAlwaysFirst};
constinit const TJetEntry JetLastEntry{JetLastRowId, etAlwaysLast};

namespace {

constexpr int32_t ChunkSize = 8;
constexpr uint8_t ChunkContinues = 0x09;

TJetEntryType EntryTypeOf(bool hasKey, const TJetRowId& rowId) {
  if (!hasKey) {
    if (rowId.IsValid()) throw EJetError("Values are null for valid entry");
    return rowId.RowIdType == ritAlwaysFirst ? etAlwaysFirst : etAlwaysLast;
  }
  switch (rowId.RowIdType) {
    case ritAlwaysFirst: return etFirstValid;
    case ritAlwaysLast: return etLastValid;
    default: return etNormal;
  }
}

void PutBigEndian(TJetByteBuffer& buffer, uint32_t value, int width) {
  uint8_t b[4];
  for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  buffer.PutBytes(b, width);
}

// Appends Count bytes, inverted when Invert is set.
void PutMaybeInverted(TJetByteBuffer& output, const uint8_t* bytes, int32_t count, bool invert) {
  int32_t start = output.Position();
  output.PutBytes(bytes, count);
  if (invert) output.Invert(start, count);
}

int32_t KeyValueSize(uint8_t code) {
  switch (code) {
    case jdtByte: return 1;
    case jdtInteger: return 2;
    case jdtLongInteger: case jdtSingle: return 4;
    case jdtCurrency: case jdtDouble: case jdtDateTime: case jdtLargeNumber: return 8;
    case jdtReplicationID: return 16;
    case jdtDecimal: return 17;
    case jdtDateTimeExtended: return 42;
    default: return -1;  // variable
  }
}

}  // namespace

TJetEntry::TJetEntry(TBytes key, const TJetRowId& rowId)
    : RowId(rowId), Key(std::move(key)), EntryType(EntryTypeOf(!Key.empty(), rowId)) {}

TJetEntryView TJetEntry::LeafView(std::span<const uint8_t> key, const TJetRowId& rowId) {
  return TJetEntryView{nullptr, 0, key.data(), static_cast<int32_t>(key.size()), rowId,
                       EntryTypeOf(!key.empty(), rowId), 0, true};
}

TJetEntry TJetEntry::CreateForRow(const TJetRowId& rowId) {
  TJetEntry e;
  e.RowId = rowId;
  return e;
}

TJetEntry TJetEntry::CreateFromBuffer(TJetByteBuffer& buffer, int32_t length, bool isLeaf) {
  int32_t keyLength = length - (isLeaf ? 4 : 8);
  if (keyLength < 0) throw EJetError("Invalid index entry length %d", {length});
  int32_t at = buffer.Position();
  if (static_cast<int64_t>(at) + length > buffer.Size())
    throw EJetError("Read of %d bytes at offset %d is outside the buffer of %d bytes", {length, at, buffer.Size()});
  TBytes bytes = buffer.GetBytes(length);
  TJetEntry e;
  e.IsLeaf = isLeaf;
  e.Key.assign(bytes.begin(), bytes.begin() + keyLength);
  const uint8_t* p = bytes.data() + keyLength;
  e.RowId = TJetRowId::Make(JetReadBigEndian(p, 3), p[3]);
  if (!isLeaf) e.ChildPage = JetReadBigEndian(p + 4, 4);
  buffer.SetPosition(at + length);
  return e;
}

TJetEntry TJetEntry::CreateNodeEntry(const TJetEntryView& entry, int32_t childPage) {
  TJetEntry e = entry.ToEntry();
  e.IsLeaf = false;
  e.ChildPage = childPage;
  return e;
}

int TJetEntry::CompareKeys(const TJetEntry& other) const { return View().CompareKeys(other.View()); }

int TJetEntry::Compare(const TJetEntry& other) const {
  if (this == &other) return 0;
  return View().Compare(other.View());
}

bool TJetEntry::Equals(const TJetEntry& other) const { return View().Equals(other.View()); }

// ---- TJetEntryView ----

namespace {

// A key in up to two pieces, read from the front.
struct TKeyReader {
  const uint8_t* Part;
  size_t PartSize;
  const uint8_t* Next;
  size_t NextSize;

  explicit TKeyReader(const TJetEntryView& v)
      : Part(v.Head), PartSize(static_cast<size_t>(v.HeadSize)), Next(v.Tail), NextSize(static_cast<size_t>(v.TailSize)) {
    Skip();
  }
  TKeyReader(const uint8_t* bytes, size_t size) : Part(bytes), PartSize(size), Next(nullptr), NextSize(0) {}
  bool Done() const { return PartSize == 0; }
  // Moves to the next piece once this one is read.
  void Skip() {
    if (PartSize == 0) {
      Part = Next;
      PartSize = NextSize;
      NextSize = 0;
    }
  }
  void Advance(size_t n) {
    Part += n;
    PartSize -= n;
    Skip();
  }
};

// The eight bytes at P as a number that orders as they do byte by byte.
uint64_t OrderedWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
}

// -1, 0 or 1 as memcmp orders N bytes, compared here eight at a time: the
// keys of an index are short and its neighbouring keys mostly equal or
// alike to their last bytes, which a call of memcmp compares no faster
// than it is called. Past the first eight bytes the last word is compared
// where it overlaps the one before (its bytes up to the overlap are equal).
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 8) {
    if (n < 4) {
      for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      return 0;
    }
    // Four bytes, then the last four (overlapping them where N < 8).
    for (const size_t at : {size_t{0}, n - 4}) {
      uint32_t x;
      uint32_t y;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    }
    return 0;
  }
  size_t i = 0;
  for (; i + 8 < n; i += 8) {
    const uint64_t x = OrderedWord(a + i);
    const uint64_t y = OrderedWord(b + i);
    if (x != y) return x < y ? -1 : 1;
  }
  const uint64_t x = OrderedWord(a + n - 8);
  const uint64_t y = OrderedWord(b + n - 8);
  return x == y ? 0 : x < y ? -1 : 1;
}

// -1, 0 or 1 as memcmp orders the two keys, a key that begins the other first.
int CompareKeyPieces(TKeyReader a, TKeyReader b) {
  while (!a.Done() && !b.Done()) {
    const size_t n = std::min(a.PartSize, b.PartSize);
    const int c = CompareBytes(a.Part, b.Part, n);
    if (c != 0) return c < 0 ? -1 : 1;
    a.Advance(n);
    b.Advance(n);
  }
  if (a.Done() && b.Done()) return 0;
  return a.Done() ? -1 : 1;
}

// Whether two views share their head (the entries of one page), so that
// their tails decide.
bool SameHead(const TJetEntryView& a, const TJetEntryView& b) {
  return a.HeadSize == b.HeadSize && (a.HeadSize == 0 || a.Head == b.Head);
}

int CompareRuns(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) {
  const int32_t n = std::min(sizeA, sizeB);
  const int c = n > 0 ? CompareBytes(a, b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c;
  if (sizeA == sizeB) return 0;
  return sizeA < sizeB ? -1 : 1;
}

}  // namespace

TJetEntry TJetEntryView::ToEntry() const {
  TJetEntry e;
  e.IsLeaf = IsLeaf;
  e.RowId = RowId;
  AppendKey(e.Key);
  e.EntryType = EntryType;
  e.ChildPage = ChildPage;
  return e;
}

std::span<const uint8_t> TJetEntryView::KeyBytes(TBytes& scratch) const {
  if (HeadSize == 0) return {Tail, static_cast<size_t>(TailSize)};
  scratch.resize(static_cast<size_t>(KeySize()));
  CopyKeyStart(scratch.data(), KeySize());
  return {scratch.data(), scratch.size()};
}

void TJetEntryView::AppendKey(TBytes& out) const {
  out.reserve(out.size() + static_cast<size_t>(KeySize()));
  if (HeadSize > 0) out.insert(out.end(), Head, Head + HeadSize);
  if (TailSize > 0) out.insert(out.end(), Tail, Tail + TailSize);
}

int32_t TJetEntryView::CopyKeyStart(uint8_t* out, int32_t most) const {
  const int32_t head = std::min(HeadSize, std::max(most, 0));
  if (head > 0) std::memcpy(out, Head, static_cast<size_t>(head));
  const int32_t tail = std::max(0, std::min(TailSize, most - head));
  if (tail > 0) std::memcpy(out + head, Tail, static_cast<size_t>(tail));
  return head + tail;
}

int32_t TJetEntryView::CommonKeyPrefix(const TJetEntryView& other) const {
  int32_t common = 0;
  if (SameHead(*this, other)) {
    common = HeadSize;
    while (common - HeadSize < std::min(TailSize, other.TailSize) && Tail[common - HeadSize] == other.Tail[common - HeadSize])
      ++common;
    return common;
  }
  const int32_t size = std::min(KeySize(), other.KeySize());
  while (common < size && KeyByte(common) == other.KeyByte(common)) ++common;
  return common;
}

int TJetEntryView::CompareKey(std::span<const uint8_t> key) const {
  if (HeadSize == 0) return CompareRuns(Tail, TailSize, key.data(), static_cast<int32_t>(key.size()));
  return CompareKeyPieces(TKeyReader(*this), TKeyReader(key.data(), key.size()));
}

bool TJetEntryView::KeyMatches(std::span<const uint8_t> key, bool partial) const {
  const size_t size = static_cast<size_t>(KeySize());
  if (partial ? size < key.size() : size != key.size()) return false;
  const size_t head = std::min(key.size(), static_cast<size_t>(HeadSize));
  return (head == 0 || std::memcmp(Head, key.data(), head) == 0) &&
         (key.size() == head || std::memcmp(Tail, key.data() + head, key.size() - head) == 0);
}

int TJetEntryView::CompareKeys(const TJetEntryView& other) const {
  if (!HasKey() || !other.HasKey()) {
    if (EntryType == other.EntryType) return 0;
    return EntryType < other.EntryType ? -1 : 1;
  }
  if (SameHead(*this, other)) return CompareRuns(Tail, TailSize, other.Tail, other.TailSize);
  return CompareKeyPieces(TKeyReader(*this), TKeyReader(other));
}

int TJetEntryView::Compare(const TJetEntryView& other) const {
  const int c = CompareKeys(other);
  return c != 0 ? c : RowId.Compare(other.RowId);
}

bool TJetEntryView::KeysEqual(const TJetEntryView& other) const {
  if (KeySize() != other.KeySize()) return false;
  if (SameHead(*this, other)) return TailSize == 0 || std::memcmp(Tail, other.Tail, static_cast<size_t>(TailSize)) == 0;
  return CompareKeyPieces(TKeyReader(*this), TKeyReader(other)) == 0;
}

bool TJetEntryView::Equals(const TJetEntryView& other) const {
  const bool keys = (!HasKey() || !other.HasKey()) ? EntryType == other.EntryType : KeysEqual(other);
  return keys && RowId.Equals(other.RowId);
}

// ---- TJetEntries ----

void TJetEntries::SetLeaf(bool isLeaf) {
  if (isLeaf == isLeaf_) return;
  if (!Empty()) throw EJetError("Cannot change the kind of a page with entries");
  isLeaf_ = isLeaf;
}

int32_t TJetEntries::StoredSize(int32_t index) const {
  OSTRIX_ASSERT(index >= 0 && index < Count());
  return head_ + ends_[static_cast<size_t>(index)] - Start(index);
}

int32_t TJetEntries::CopyStored(int32_t index, int32_t from, uint8_t* out) const {
  const int32_t size = StoredSize(index);
  OSTRIX_ASSERT(from >= 0 && from <= size);
  const uint8_t* data = data_->data();
  uint8_t* p = out;
  if (from < head_) {
    std::memcpy(p, data + from, static_cast<size_t>(head_ - from));
    p += head_ - from;
  }
  const int32_t start = Start(index);
  const int32_t skip = std::max(from - head_, 0);
  const int32_t rest = ends_[static_cast<size_t>(index)] - start - skip;
  if (rest > 0) std::memcpy(p, data + start + skip, static_cast<size_t>(rest));
  return size - from;
}

size_t TJetEntries::Headroom(size_t bytes, size_t count) {
  return count == 0 ? 0 : 2 * (bytes / count);
}

TBytes& TJetEntries::Own(size_t room) {
  if (data_ && data_.use_count() == 1) {
    if (room > data_->capacity()) data_->reserve(room);
    return *data_;
  }
  auto fresh = std::make_shared<TBytes>();
  if (data_) {
    fresh->reserve(std::max(room, data_->size()));
    fresh->assign(data_->begin(), data_->end());
  } else if (room > 0) {
    fresh->reserve(room);
  }
  data_ = std::move(fresh);
  return *data_;
}

void TJetEntries::AssignStored(const uint8_t* prefix, int32_t prefixLength, const uint8_t* stored,
                               std::vector<int32_t> storedEnds) {
  OSTRIX_ASSERT(Empty());
  ends_ = std::move(storedEnds);
  head_ = 0;
  if (ends_.empty()) {
    data_.reset();
    return;
  }
  const auto count = ends_.size();
  const int32_t afterKey = isLeaf_ ? 4 : 8;
  // The head: the page's prefix, as far as it lies within every key (it may
  // reach into the row page of an entry, which the head never holds).
  int32_t head = prefixLength;
  int32_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t keySize = ends_[i] - from + (i > 0 ? prefixLength : 0) - afterKey;
    head = std::min(head, keySize);
    from = ends_[i];
  }
  head = std::max(head, 0);
  const size_t size = static_cast<size_t>(ends_.back()) + static_cast<size_t>(prefixLength - head) * (count - 1);
  const size_t room = size + Headroom(size, count);
  // An adopted buffer much larger than this page needs would hold memory the
  // page cache charges to it.
  if (data_ && data_->capacity() > room + room / 4) data_.reset();
  TBytes& data = Own(room);
  // Copied into the room reserved, which is sized once. The first entry is
  // stored whole, so that its first bytes are the head. Where the head is
  // the whole prefix (nearly always), the page's entry bytes are the
  // entries as kept here, ends and all: one copy.
  if (head == prefixLength) {
    data.assign(stored, stored + size);
    head_ = head;
    return;
  }
  data.resize(size);
  uint8_t* out = data.data();
  const auto put = [&out](const uint8_t* from, int32_t length) {
    if (length <= 0) return;
    std::memcpy(out, from, static_cast<size_t>(length));
    out += length;
  };
  put(stored, ends_[0]);
  from = ends_[0];
  for (size_t i = 1; i < count; ++i) {
    put(prefix + head, prefixLength - head);
    put(stored + from, ends_[i] - from);
    from = ends_[i];
    ends_[i] = static_cast<int32_t>(out - data.data());
  }
  head_ = head;
  OSTRIX_ASSERT(out == data.data() + size);
}

int32_t TJetEntries::FirstOutOfOrder() const {
  const int32_t count = Count();
  if (count < 2) return -1;
  const uint8_t* data = data_->data();
  const int32_t afterKey = isLeaf_ ? 4 : 8;
  // Every entry shares the head: the tails of their keys order them, then
  // their row page and row byte, which big-endian order as their numbers.
  int32_t start = head_;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t end = ends_[static_cast<size_t>(i) - 1];
    const int32_t next = ends_[static_cast<size_t>(i)];
    const int32_t key = end - afterKey - start;
    const int32_t nextKey = next - afterKey - end;
    int c;
    if (head_ + key == 0 || head_ + nextKey == 0) {
      // A key-less entry compares by its type and row alone.
      c = (*this)[i - 1].Compare((*this)[i]);
    } else {
      c = CompareRuns(data + start, key, data + end, nextKey);
      if (c == 0) c = CompareBytes(data + end - afterKey, data + next - afterKey, 4);
    }
    if (c >= 0) return i;
    start = end;
  }
  return -1;
}

void TJetEntries::Check(const TJetEntry& entry) const {
  if (entry.IsLeaf != isLeaf_ || entry.EntryType != etNormal || entry.RowId.Page < 0 || entry.RowId.Page > 0xFFFFFF ||
      entry.RowId.Row < 0 || entry.RowId.Row > 0xFF)
    throw EJetError("Invalid index entry for row %d:%d", {entry.RowId.Page, entry.RowId.Row});
}

void TJetEntries::FitHead(const TBytes& key) {
  if (Empty()) {
    // The first entry gives the head: its whole key.
    Own().clear();
    head_ = static_cast<int32_t>(key.size());
    data_->insert(data_->end(), key.begin(), key.end());
    return;
  }
  const uint8_t* head = data_->data();
  int32_t common = 0;
  const int32_t most = std::min(head_, static_cast<int32_t>(key.size()));
  while (common < most && head[common] == key[static_cast<size_t>(common)]) ++common;
  if (common == head_) return;
  // Every entry takes the bytes of the head past the common ones back
  // before its own: a fresh buffer, so that a pin keeps the old one.
  const int32_t moved = head_ - common;
  const size_t count = ends_.size();
  const size_t size = data_->size() + static_cast<size_t>(moved) * count - static_cast<size_t>(moved);
  auto fresh = std::make_shared<TBytes>();
  fresh->reserve(size + Headroom(size, count + 1));
  fresh->insert(fresh->end(), head, head + head_);
  int32_t from = head_;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) fresh->insert(fresh->end(), head + common, head + head_);
    fresh->insert(fresh->end(), head + from, head + ends_[i]);
    from = ends_[i];
    ends_[i] = static_cast<int32_t>(fresh->size());
  }
  OSTRIX_ASSERT(fresh->size() == size);
  data_ = std::move(fresh);
  head_ = common;
}

void TJetEntries::Place(int32_t index, int32_t oldSize, const TJetEntry& entry) {
  const int32_t size = entry.GetSize() - head_;
  const int32_t start = Start(index);
  TBytes& data = Own();
  const auto at = data.begin() + start;
  if (size > oldSize)
    data.insert(at + oldSize, static_cast<size_t>(size - oldSize), 0);
  else if (size < oldSize)
    data.erase(at + size, at + oldSize);
  uint8_t* out = data.data() + start;
  OSTRIX_ASSERT(static_cast<int32_t>(entry.Key.size()) >= head_);
  const size_t keyLength = entry.Key.size() - static_cast<size_t>(head_);
  if (keyLength > 0) std::memcpy(out, entry.Key.data() + head_, keyLength);
  uint8_t* p = out + keyLength;
  const uint32_t page = static_cast<uint32_t>(entry.RowId.Page);
  p[0] = static_cast<uint8_t>(page >> 16);
  p[1] = static_cast<uint8_t>(page >> 8);
  p[2] = static_cast<uint8_t>(page);
  p[3] = static_cast<uint8_t>(entry.RowId.Row);
  if (!isLeaf_) {
    const uint32_t child = static_cast<uint32_t>(entry.ChildPage);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(child >> (8 * (3 - i)));
  }
  for (size_t i = static_cast<size_t>(index); i < ends_.size(); ++i) ends_[i] += size - oldSize;
}

// A page's entries grow an entry at a time: room for an eighth more at a
// time, not for twice as many, so that the pages a writer holds changed keep
// little memory unused. A buffer that another holds (a savepoint's copy of
// the page, most often) is copied once, straight into memory of the new size.
void TJetEntries::MakeRoom(int32_t bytes, int32_t entries) {
  const size_t size = data_ ? data_->size() : 0;
  const size_t need = size + static_cast<size_t>(bytes);
  if (data_ && data_.use_count() > 1) {
    // Shared with a savepoint or a pin: the copy made now is the one this
    // change needs, and a later savepoint shares and copies it again.
    Own(need + Headroom(need, ends_.size() + static_cast<size_t>(entries)));
  } else if (need > (data_ ? data_->capacity() : 0)) {
    // A list that keeps growing in place grows by an eighth at a time.
    Own(need + size / 8);
  }
  if (ends_.size() + static_cast<size_t>(entries) > ends_.capacity())
    ends_.reserve(ends_.size() + static_cast<size_t>(entries) + ends_.size() / 8);
}

void TJetEntries::Insert(int32_t index, const TJetEntry& entry) {
  OSTRIX_ASSERT(index >= 0 && index <= Count());
  Check(entry);
  FitHead(entry.Key);
  MakeRoom(entry.GetSize() - head_, 1);
  ends_.insert(ends_.begin() + index, Start(index));
  Place(index, 0, entry);
}

void TJetEntries::Replace(int32_t index, const TJetEntry& entry) {
  OSTRIX_ASSERT(index >= 0 && index < Count());
  Check(entry);
  FitHead(entry.Key);
  const int32_t oldSize = ends_[static_cast<size_t>(index)] - Start(index);
  MakeRoom(std::max(entry.GetSize() - head_ - oldSize, 0), 0);
  Place(index, oldSize, entry);
}

void TJetEntries::Erase(int32_t index) {
  OSTRIX_ASSERT(index >= 0 && index < Count());
  const int32_t start = Start(index);
  const int32_t size = ends_[static_cast<size_t>(index)] - start;
  TBytes& data = Own();
  data.erase(data.begin() + start, data.begin() + start + size);
  ends_.erase(ends_.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < ends_.size(); ++i) ends_[i] -= size;
  if (ends_.empty()) {
    data.clear();
    head_ = 0;
  }
}

void TJetEntries::MoveFrontTo(int32_t count, TJetEntries& target) {
  OSTRIX_ASSERT(count >= 0 && count <= Count() && target.isLeaf_ == isLeaf_);
  if (count == 0) return;
  if (!target.Empty()) {
    // Into entries of their own head: one at a time.
    for (int32_t i = 0; i < count; ++i) target.Insert(target.Count(), (*this)[i].ToEntry());
  } else {
    // Into an empty list: with the head as it is.
    const int32_t bytes = ends_[static_cast<size_t>(count) - 1];
    TBytes& targetData = target.Own();
    targetData.assign(data_->begin(), data_->begin() + bytes);
    target.head_ = head_;
    target.ends_.assign(ends_.begin(), ends_.begin() + count);
  }
  const int32_t from = head_;
  const int32_t to = ends_[static_cast<size_t>(count) - 1];
  const int32_t bytes = to - from;
  TBytes& data = Own();
  data.erase(data.begin() + from, data.begin() + to);
  ends_.erase(ends_.begin(), ends_.begin() + count);
  for (int32_t& end : ends_) end -= bytes;
  if (ends_.empty()) {
    data.clear();
    head_ = 0;
  }
  // A page split in two gives half of its memory back.
  data.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::shared_ptr<TBytes> TJetEntries::TakeBuffer() {
  ends_.clear();
  head_ = 0;
  if (!data_ || data_.use_count() > 1) {
    data_.reset();
    return nullptr;
  }
  data_->clear();
  return std::move(data_);
}

void TJetEntries::AdoptBuffer(std::shared_ptr<TBytes> buffer) {
  OSTRIX_ASSERT(Empty() && (!buffer || buffer.use_count() == 1));
  data_ = std::move(buffer);
  head_ = 0;
  if (data_) data_->clear();
}

void TJetEntries::Clear() {
  // A buffer another holds is left to it.
  if (data_ && data_.use_count() > 1)
    data_.reset();
  else if (data_)
    data_->clear();
  ends_.clear();
  head_ = 0;
}

void TJetEntry::WriteTo(TJetByteBuffer& buffer, const TBytes& prefix) const {
  int32_t keyLength = static_cast<int32_t>(Key.size());
  int32_t prefixLength = static_cast<int32_t>(prefix.size());
  uint8_t page[3] = {static_cast<uint8_t>(RowId.Page >> 16), static_cast<uint8_t>(RowId.Page >> 8),
                     static_cast<uint8_t>(RowId.Page)};
  if (keyLength >= prefixLength) {
    buffer.PutBytes(Key.data() + prefixLength, keyLength - prefixLength);
    buffer.PutBytes(page, 3);
  } else {
    int32_t keep = keyLength + 3 - prefixLength;
    if (keep < 0) throw EJetError("Prefix should never be this length");
    buffer.PutBytes(page + (3 - keep), keep);
  }
  buffer.PutByte(static_cast<uint8_t>(RowId.Row));
  if (!IsLeaf) PutBigEndian(buffer, static_cast<uint32_t>(ChildPage), 4);
}

void WriteKeyBound(bool maxValue, TJetByteBuffer& output) { output.PutByte(maxValue ? 0xFF : 0x00); }

void WriteKeyNull(bool ascending, TJetByteBuffer& output) { output.PutByte(ascending ? 0x00 : 0xFF); }

void WriteKeyStartFlag(bool ascending, TJetByteBuffer& output) {
  output.PutByte(ascending ? JetKeyStartAscending : JetKeyStartDescending);
}

void WriteYesNoKey(bool truth, bool ascending, TJetByteBuffer& output) {
  output.PutByte(truth == ascending ? 0x00 : 0xFF);
}

void WriteByteKey(uint8_t value, bool ascending, TJetByteBuffer& output) {
  output.PutByte(ascending ? value : static_cast<uint8_t>(~value));
}

void WriteBinaryKey(const uint8_t* bytes, int32_t count, bool ascending, TJetByteBuffer& output) {
  if (count <= 0) return;
  int32_t at = 0;
  while (count - at > ChunkSize) {
    PutMaybeInverted(output, bytes + at, ChunkSize, !ascending);
    output.PutByte(ChunkContinues);
    at += ChunkSize;
  }
  uint8_t last[ChunkSize + 1] = {};
  int32_t rest = count - at;
  std::memcpy(last, bytes + at, static_cast<size_t>(rest));
  last[ChunkSize] = static_cast<uint8_t>(rest);
  PutMaybeInverted(output, last, ChunkSize + 1, !ascending);
}

void CheckKeyValueType(uint8_t code) {
  switch (code) {
    case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble: case jdtDateTime:
    case jdtReplicationID: case jdtDecimal: case jdtLargeNumber: case jdtDateTimeExtended:
      return;
    default: throw EJetError("Unknown index column type $%s", {IntToHex(code, 2)});
  }
}

void WriteTypeKey(uint8_t code, const uint8_t* bytes, int32_t count, bool ascending, const TJetFormat& format,
                  TJetByteBuffer& output) {
  int32_t size = KeyValueSize(code);
  switch (code) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble:
    case jdtDateTime: case jdtReplicationID: case jdtDecimal: case jdtLargeNumber: case jdtDateTimeExtended:
      OSTRIX_ASSERT(count == size);
      break;
    case jdtBinary: break;
    default: throw EJetError("Unrecognized data type %d", {static_cast<int32_t>(code)});
  }
  uint8_t v[42];
  if (size > 0) std::memcpy(v, bytes, static_cast<size_t>(size));
  switch (code) {
    case jdtByte:
      WriteByteKey(v[0], ascending, output);
      break;
    case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtLargeNumber:
      v[0] ^= 0x80;
      PutMaybeInverted(output, v, size, !ascending);
      break;
    case jdtSingle: case jdtDouble: case jdtDateTime: {
      bool negative = (v[0] & 0x80) != 0;
      if (!negative) v[0] |= 0x80;
      PutMaybeInverted(output, v, size, negative == ascending);
      break;
    }
    case jdtBinary:
      WriteBinaryKey(bytes, count, ascending, output);
      break;
    case jdtReplicationID:
      WriteBinaryKey(v, size, ascending, output);
      break;
    case jdtDecimal: {
      bool negative = (v[0] & 0x80) != 0;
      if (format.LegacyNumericIndexes) {
        if (ascending == negative)
          for (int32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
        v[0] = negative ? 0x00 : 0xFF;
      } else {
        v[0] = 0xFF;
        if (ascending == negative)
          for (int32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(~v[i]);
      }
      output.PutBytes(v, size);
      break;
    }
    case jdtDateTimeExtended: {
      for (int32_t group = 0; group < 5; ++group) {
        PutMaybeInverted(output, v + group * ChunkSize, ChunkSize, !ascending);
        output.PutByte(ChunkContinues);
      }
      PutMaybeInverted(output, v + 5 * ChunkSize, 2, !ascending);
      PutMaybeInverted(output, JetTextKeySuffix.data(), static_cast<int32_t>(JetTextKeySuffix.size()), !ascending);
      break;
    }
    default: break;
  }
}

}  // namespace ostrix
