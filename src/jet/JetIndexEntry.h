// Index entries and the type keys of index columns.
//
// An index orders the rows of its table by a byte string, the entry key, so
// that plain unsigned byte comparison gives the index order. An entry pairs a
// key with the address of its row; a node-page entry also names a child page.
// Inside an index page an entry is stored big-endian as: the key, the 3-byte
// data page, the row byte, and (node pages) the 4-byte child page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetDatabase.h"
#include "platform/Exceptions.h"

namespace ostrix {

class TJetFormat;

// Where an entry sorts when keys cannot decide.
enum TJetEntryType : uint8_t { etAlwaysFirst = 0, etFirstValid = 1, etNormal = 2, etLastValid = 3, etAlwaysLast = 4 };

inline constexpr TJetRowId JetFirstRowId{-1, -1, ritAlwaysFirst};
inline constexpr TJetRowId JetLastRowId{-2, -1, ritAlwaysLast};

struct TJetEntryView;

class TJetEntry {
public:
  constexpr TJetEntry() = default;
  // A leaf entry without key of the given type (the boundary entries).
  constexpr TJetEntry(const TJetRowId& rowId, TJetEntryType entryType) : RowId(rowId), EntryType(entryType) {}
  // A leaf entry; its type follows from the key and the row id. An empty key
  // with a real row raises EJetError "Values are null for valid entry".
  TJetEntry(TBytes key, const TJetRowId& rowId);
  // The view of the leaf entry the constructor makes of Key and RowId, over
  // Key's own bytes (without a copy of them).
  static TJetEntryView LeafView(std::span<const uint8_t> key, const TJetRowId& rowId);
  // A leaf entry without key, type etNormal.
  static TJetEntry CreateForRow(const TJetRowId& rowId);
  // Reads one stored entry of Length bytes at the buffer's position (which
  // ends after it); the entry's type is etNormal. A length too short for the
  // row address (and child page) raises EJetError.
  static TJetEntry CreateFromBuffer(TJetByteBuffer& buffer, int32_t length, bool isLeaf);
  // A node entry with the key, row id and type of Entry.
  static TJetEntry CreateNodeEntry(const TJetEntryView& entry, int32_t childPage);

  bool IsLeaf = true;
  TJetRowId RowId;
  TBytes Key;
  TJetEntryType EntryType = etNormal;
  int32_t ChildPage = 0;

  bool HasKey() const { return !Key.empty(); }
  // Stored size without prefix compression.
  int32_t GetSize() const { return static_cast<int32_t>(Key.size()) + (IsLeaf ? 4 : 8); }
  // Keys (or, when either has none, entry types), then row ids: -1, 0 or 1.
  int Compare(const TJetEntry& other) const;
  int CompareKeys(const TJetEntry& other) const;
  bool Equals(const TJetEntry& other) const;
  bool KeysEqual(const TJetEntry& other) const { return Key == other.Key; }
  // Writes the entry without the page's shared prefix. A prefix more than
  // 3 bytes longer than the key raises EJetError "Prefix should never be this length".
  void WriteTo(TJetByteBuffer& buffer, const TBytes& prefix) const;
  TJetEntryView View() const;
};

// An entry without a copy of its key: of a TJetEntry, or of the entries of a
// page (TJetEntries), valid as long as what it views is unchanged. The key is
// viewed in two parts, Head then Tail: the entries of one page share their
// head (the bytes that begin every key of the page), and each has its own
// tail; a TJetEntry's key is all tail.
struct TJetEntryView {
  const uint8_t* Head = nullptr;
  int32_t HeadSize = 0;
  const uint8_t* Tail = nullptr;
  int32_t TailSize = 0;
  TJetRowId RowId;
  TJetEntryType EntryType = etNormal;
  int32_t ChildPage = 0;
  bool IsLeaf = true;

  int32_t KeySize() const { return HeadSize + TailSize; }
  bool HasKey() const { return KeySize() != 0; }
  // The key byte at Index (0 .. KeySize - 1).
  uint8_t KeyByte(int32_t index) const { return index < HeadSize ? Head[index] : Tail[index - HeadSize]; }
  // The key in one piece: in place when it has no head, else copied into
  // Scratch (valid until Scratch changes).
  std::span<const uint8_t> KeyBytes(TBytes& scratch) const;
  // Appends the key to Out.
  void AppendKey(TBytes& out) const;
  // Copies the key's first bytes, at most Most, to Out; returns their number.
  int32_t CopyKeyStart(uint8_t* out, int32_t most) const;
  // The number of bytes that begin both keys.
  int32_t CommonKeyPrefix(const TJetEntryView& other) const;
  // The key against Key given in one piece: -1, 0 or 1 as memcmp orders them
  // (a key that begins the other sorts first).
  int CompareKey(std::span<const uint8_t> key) const;
  // Whether the key is Key, or (Partial) begins with it.
  bool KeyMatches(std::span<const uint8_t> key, bool partial) const;
  int32_t GetSize() const { return KeySize() + (IsLeaf ? 4 : 8); }
  TJetEntry ToEntry() const;
  // As the TJetEntry operations of the same names.
  int Compare(const TJetEntryView& other) const;
  int CompareKeys(const TJetEntryView& other) const;
  bool Equals(const TJetEntryView& other) const;
  bool KeysEqual(const TJetEntryView& other) const;
};

inline TJetEntryView TJetEntry::View() const {
  return TJetEntryView{nullptr, 0, Key.data(), static_cast<int32_t>(Key.size()), RowId, EntryType, ChildPage, IsLeaf};
}

// The listed entries of one index page in key order, in one buffer: first
// the head, the bytes that begin the key of every entry listed, then each
// entry's stored bytes past the head (the rest of its key, the 3-byte row
// page, the row byte, and in node pages the 4-byte child page), one after
// another, with a table of where each ends. An entry added that does not
// begin with the head shortens it. Every entry a page stores is of type
// etNormal; the row page must fit its 3 bytes and the row its byte.
//
// A reader may view entries in place (operator[]) past a change of the list
// by pinning its buffer (Pin): a change then writes into a copy, and the
// pinned bytes stay as they were for as long as the pin is held. A copy of
// the list shares the buffer the same way until either changes.
class TJetEntries {
public:
  // Keeps the bytes of the entries viewed when it was taken unchanged.
  using TPin = std::shared_ptr<const TBytes>;

  explicit TJetEntries(bool isLeaf = true) : isLeaf_(isLeaf) {}

  bool IsLeaf() const { return isLeaf_; }
  // Leaf or node layout; EJetError unless the list is empty.
  void SetLeaf(bool isLeaf);
  int32_t Count() const { return static_cast<int32_t>(ends_.size()); }
  bool Empty() const { return ends_.empty(); }
  // Sum of GetSize of the entries.
  int32_t DataSize() const {
    return data_ ? static_cast<int32_t>(data_->size()) - head_ + head_ * Count() : 0;
  }
  // The length of the head.
  int32_t HeadSize() const { return head_; }
  // Heap bytes held.
  int64_t MemoryBytes() const {
    return static_cast<int64_t>((data_ ? data_->capacity() : 0) + ends_.capacity() * sizeof(ends_[0]));
  }
  // The buffer the entries are viewed in now (null while there is none),
  // and whether Pin holds it.
  TPin Pin() const { return data_; }
  bool IsPinnedBy(const TPin& pin) const { return pin == data_; }

  // The entry at Index (0 .. Count - 1).
  inline TJetEntryView operator[](int32_t index) const;
  TJetEntryView Front() const { return (*this)[0]; }
  TJetEntryView Back() const { return (*this)[Count() - 1]; }
  // The size of the entry at Index as a page stores it whole (its key, row
  // page and row byte, and child page).
  int32_t StoredSize(int32_t index) const;
  // Copies the stored bytes of the entry at Index from byte From on
  // (0 .. StoredSize) to Out; returns their number.
  int32_t CopyStored(int32_t index, int32_t from, uint8_t* out) const;

  // Makes the empty list the entries of a page image: they lie one after
  // another from Stored, the I-th ending StoredEnds[I] bytes from Stored;
  // the first is stored whole, every later one without the page's Prefix,
  // which is put back before it. The caller checked that each is long enough.
  void AssignStored(const uint8_t* prefix, int32_t prefixLength, const uint8_t* stored,
                    std::vector<int32_t> storedEnds);
  // The first entry that does not sort after the one before it (as
  // TJetEntryView::Compare orders them); -1 when each does.
  int32_t FirstOutOfOrder() const;
  void Insert(int32_t index, const TJetEntry& entry);
  void Replace(int32_t index, const TJetEntry& entry);
  void Erase(int32_t index);
  // Moves the first Count entries to the end of Target, which has the same layout.
  void MoveFrontTo(int32_t count, TJetEntries& target);
  void Clear();
  // The buffer of a list that is about to go, emptied, for the next list
  // read (AdoptBuffer); null when a pin or a copy of the list still views it.
  std::shared_ptr<TBytes> TakeBuffer();
  // Gives the empty list, before AssignStored, a buffer let go by TakeBuffer:
  // memory already in use serves again instead of fresh memory.
  void AdoptBuffer(std::shared_ptr<TBytes> buffer);

private:
  int32_t Start(int32_t index) const { return index == 0 ? head_ : ends_[static_cast<size_t>(index) - 1]; }
  // EJetError unless the entry can be stored here.
  void Check(const TJetEntry& entry) const;
  // Shortens the head to the bytes that also begin Key.
  void FitHead(const TBytes& key);
  // Room for Bytes more entry bytes and Entries more entries.
  void MakeRoom(int32_t bytes, int32_t entries);
  // Stores the checked entry, which begins with the head, at Index over the
  // OldSize bytes there (the end table has a place for it).
  void Place(int32_t index, int32_t oldSize, const TJetEntry& entry);
  // The buffer, to be changed, with memory for at least Room bytes: a buffer
  // another holds (a pin, a copy of the list) is copied first.
  TBytes& Own(size_t room = 0);
  // The spare memory a buffer of Bytes holding Count entries is given when it
  // is made: room for two entries of their average size, so that the change
  // a page is most often read or copied for (one entry added) moves nothing.
  static size_t Headroom(size_t bytes, size_t count);

  bool isLeaf_;
  int32_t head_ = 0;
  std::shared_ptr<TBytes> data_;
  std::vector<int32_t> ends_;
};

// The number stored big-endian in the Width (1 .. 4) bytes at P: how an
// entry stores its row page (3 bytes) and a node entry its child page.
inline int32_t JetReadBigEndian(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

// Every walk of the entries steps through it: it is kept inline wherever the
// caller grows.
[[gnu::always_inline]] inline TJetEntryView TJetEntries::operator[](int32_t index) const {
  if (index < 0 || index >= Count()) AssertionFailed("JetIndexEntry", __LINE__);
  const int32_t start = Start(index);
  const int32_t length = ends_[static_cast<size_t>(index)] - start;
  const uint8_t* p = data_->data() + start;
  TJetEntryView v;
  v.IsLeaf = isLeaf_;
  v.Head = data_->data();
  v.HeadSize = head_;
  v.Tail = p;
  v.TailSize = length - (isLeaf_ ? 4 : 8);
  const uint8_t* row = p + v.TailSize;
  v.RowId = TJetRowId::Make(JetReadBigEndian(row, 3), row[3]);
  if (!isLeaf_) v.ChildPage = JetReadBigEndian(row + 4, 4);
  return v;
}

// The boundary entries: before and after every other entry.
extern const TJetEntry JetFirstEntry;
extern const TJetEntry JetLastEntry;

// Writers of an entry key, each appending to Output at its position.
//
// Every column of the key adds: for a search bound, 00 (below every value)
// or FF (above every value); for a null, 00 ascending / FF descending; else
// the start flag 7F ascending / 80 descending and the value's type key.
inline constexpr uint8_t JetKeyStartAscending = 0x7F;
inline constexpr uint8_t JetKeyStartDescending = 0x80;
void WriteKeyBound(bool maxValue, TJetByteBuffer& output);
void WriteKeyNull(bool ascending, TJetByteBuffer& output);
void WriteKeyStartFlag(bool ascending, TJetByteBuffer& output);

// Type keys (after the start flag).
void WriteYesNoKey(bool truth, bool ascending, TJetByteBuffer& output);
void WriteByteKey(uint8_t value, bool ascending, TJetByteBuffer& output);
// Binary: the bytes in groups of 8 (see the source).
void WriteBinaryKey(const uint8_t* bytes, int32_t count, bool ascending, TJetByteBuffer& output);
// The key of a value of type Code given as the big-endian bytes that the
// column value writer produces for it (a Replication ID as its 16 bytes in
// the order of its text form): Integer, Long Integer, Currency, Large Number,
// Single, Double, Date/Time, Replication ID, Decimal, Date/Time Extended;
// Byte and Binary are accepted too. Short Text (its sort key) and Yes/No (a
// truth) have their own writers; any other code raises EJetError
// "Unrecognized data type %d".
void WriteTypeKey(uint8_t code, const uint8_t* bytes, int32_t count, bool ascending, const TJetFormat& format,
                  TJetByteBuffer& output);
// Raises EJetError "Unknown index column type $%s" unless the code is one the
// key value writer accepts (3 to 8, 15, 16, 19, 20).
void CheckKeyValueType(uint8_t code);

}  // namespace ostrix
