// The walks of the cursor of an Access table: every live row in page order
// (TScanWalk), the entries of an index in some ranges of its keys
// (TIndexWalk, over TKeyRanges), and the rows of such ranges sorted as
// SQLite sorts them (TSortedWalk).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/CRTimeStamp.h"
#include "convert/DateTimeText.h"
#include "jet/JetDataPage.h"
#include "jet/JetErrors.h"
#include "jet/JetIndexPage.h"
#include "jet/JetRowBatch.h"
#include "jet/JetSortKeys.h"
#include "jet/JetUsageMap.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/LargeBuffers.h"
#include "platform/Unicode.h"
#include "provider/JetFunctionsSQLite.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualData.h"
#include "provider/JetVirtualDataSearch.h"
#include "provider/JetVirtualDataWalks.h"

namespace ostrix {

namespace jetsearch {

// The stored values of one column of every row a scan of the table's pages
// finds, each as an id: rows whose values are the same (byte for byte, or
// both null) share an id, every match compared whole. Each distinct value is
// held once, as a kept column's record (TJetRowBatch::KeptColumn), whose
// place is its id; ids lie in one flat list, each page's rows together, by
// row number. Values kept (KeepWithin) count against the database's budget
// of kept memory until they go.
class TJetRowValues {
public:
  static constexpr uint32_t Unseen = ~0u;

  TJetRowValues() { TJetRowBatch::AppendKeptColumn(nullRecord_, TJetColumnData{}, nullptr); }
  TJetRowValues(const TJetRowValues&) = delete;
  TJetRowValues& operator=(const TJetRowValues&) = delete;
  ~TJetRowValues() {
    if (account_) account_->Give(taken_);
  }

  // Reads the column of every row; false for a value that is no bytes, a
  // page met twice, a row number past what a page holds, or values whose
  // hashes crowd together (a file made to make the lookups slow).
  bool Read(TJetTable& table, const TJetColumnLayout& layout) {
    stamp_ = table.Channel().Journal().Stamp();
    const int32_t maxRows = table.Format().MaxRowsPerPage;
    std::unique_ptr<TJetCursor> scan = TJetCursor::CreateScan(&table);
    scan->ReadInRuns(false);
    scan->BeforeFirst();
    TJetRowState& state = *scan->RowState;
    // Room for the ids of the table's rows (at most what the file's pages
    // hold), taken at once: a list grown step by step leaves the heap with
    // holes of every size it passed through.
    const int64_t filePages = table.Channel().GetPageCount(table.Channel().FileSize());
    ids_.reserve(static_cast<size_t>(std::clamp<int64_t>(table.RowCount, 0, filePages * maxRows)));
    int32_t page = -1;
    while (scan->StepToNextRow()) {
      const TJetRowId row = scan->CurPos;
      if (row.Page != page) {
        page = row.Page;
        if (page < 0) return false;
        if (static_cast<size_t>(page) >= pages_.size()) pages_.resize(static_cast<size_t>(page) + 1);
        if (pages_[static_cast<size_t>(page)].Count != 0) return false;
        pages_[static_cast<size_t>(page)].Base = ids_.size();
      }
      if (row.Row < 0 || row.Row >= maxRows) return false;
      TPage& at = pages_[static_cast<size_t>(page)];
      if (static_cast<uint32_t>(row.Row) >= at.Count) {
        at.Count = static_cast<uint32_t>(row.Row) + 1;
        ids_.resize(at.Base + at.Count, Unseen);
      }
      TJetByteBuffer* data = GetRowData(state, row);
      if (data == nullptr) continue;
      const TJetColumnData column = LocateColumnData(state, *data, layout);
      if (column.Kind == TJetColumnData::cdBoolean || column.Length < 0 || column.Length > 0xFFFF) return false;
      const size_t place = at.Base + static_cast<size_t>(row.Row);
      if (column.Kind == TJetColumnData::cdNull) {
        ids_[place] = NullId;
        continue;
      }
      const uint8_t* bytes = data->ReadData() + std::max(data->MarkPosition, 0) + column.Start;
      const std::span<const uint8_t> value(bytes, static_cast<size_t>(column.Length));
      pending_.push_back(TPending{place, scratch_.size(), value.size(), Hash(value)});
      scratch_.insert(scratch_.end(), value.begin(), value.end());
      if (pending_.size() == PendingRows && !InternPending()) return false;
    }
    if (!InternPending()) return false;
    // What finds a value by its bytes serves the reading alone.
    std::vector<TSlot>().swap(slots_);
    std::vector<TPending>().swap(pending_);
    std::vector<uint8_t>().swap(scratch_);
    // Rows deleted since the count was kept leave room unused.
    if (ids_.capacity() - ids_.size() > ids_.size() / 16) ids_.shrink_to_fit();
    records_.shrink_to_fit();
    return true;
  }
  // Counts the values read against Account until they go, where the bytes
  // it leaves free hold them; false (nothing counted) otherwise.
  bool KeepWithin(std::shared_ptr<TJetKeptMemory> account) {
    const int64_t bytes = static_cast<int64_t>(sizeof(*this) + ids_.capacity() * sizeof(uint32_t) +
                                               pages_.capacity() * sizeof(TPage) + records_.capacity() +
                                               nullRecord_.capacity());
    if (account_ || bytes > account->Free()) return false;
    account_ = std::move(account);
    taken_ = bytes;
    account_->Take(taken_);
    return true;
  }

  // Asks for what IdOf reads of a row ahead of it: where its page's ids
  // lie (PrefetchPage), then its id (PrefetchId), which needs the first.
  void PrefetchPage(TJetRowId row) const {
    if (row.Page >= 0 && static_cast<size_t>(row.Page) < pages_.size())
      __builtin_prefetch(&pages_[static_cast<size_t>(row.Page)]);
  }
  void PrefetchId(TJetRowId row) const {
    if (row.Page < 0 || static_cast<size_t>(row.Page) >= pages_.size() || row.Row < 0) return;
    const TPage& at = pages_[static_cast<size_t>(row.Page)];
    if (static_cast<uint32_t>(row.Row) < at.Count) __builtin_prefetch(&ids_[at.Base + static_cast<size_t>(row.Row)]);
  }
  // The id of a row's value; Unseen for a row the scan did not find.
  uint32_t IdOf(TJetRowId row) const {
    if (row.Page < 0 || static_cast<size_t>(row.Page) >= pages_.size() || row.Row < 0) return Unseen;
    const TPage& at = pages_[static_cast<size_t>(row.Page)];
    return static_cast<uint32_t>(row.Row) < at.Count ? ids_[at.Base + static_cast<size_t>(row.Row)] : Unseen;
  }
  // The record of a row's value while no page changed since the scan; else,
  // and for a row the scan did not find, null.
  const uint8_t* RecordOf(TJetRowId row) const {
    const uint32_t id = IdOf(row);
    if (id == Unseen || stamp_.Changed()) return nullptr;
    return id == NullId ? nullRecord_.data() : records_.data() + id;
  }

private:
  static constexpr uint32_t NullId = Unseen - 1;
  // Probes past this many slots mean hashes that crowd together.
  static constexpr size_t MostProbes = 64;

  // The values read but not yet given ids, a few rows' worth: the slots
  // their hashes lead to, and then the records in those slots, are asked
  // for all together before any is compared (rows hold their values in no
  // order, and a lookup would otherwise wait for each in turn). Place: the
  // row's place in ids_; Start: where its bytes lie in scratch_.
  struct TPending {
    size_t Place;
    size_t Start;
    size_t Length;
    uint64_t Hash;
  };
  static constexpr size_t PendingRows = 32;
  std::vector<TPending> pending_;
  std::vector<uint8_t> scratch_;

  // Gives the pending values their ids; false past MostProbes.
  bool InternPending() {
    if (slots_.size() < 2 * (count_ + pending_.size() + 1)) Grow();
    const size_t mask = slots_.size() - 1;
    for (const TPending& p : pending_) __builtin_prefetch(&slots_[p.Hash & mask]);
    for (const TPending& p : pending_) {
      const TSlot& slot = slots_[p.Hash & mask];
      if (slot.Id != 0) __builtin_prefetch(records_.data() + slot.Id - 1);
    }
    for (const TPending& p : pending_) {
      const uint32_t id = Intern({scratch_.data() + p.Start, p.Length}, p.Hash);
      if (id == Unseen) return false;
      ids_[p.Place] = id;
    }
    pending_.clear();
    scratch_.clear();
    return true;
  }

  // The id of the value of these bytes, whose hash is Hash; Unseen past
  // MostProbes.
  uint32_t Intern(std::span<const uint8_t> value, uint64_t hash) {
    if (slots_.size() < 2 * (count_ + 1)) Grow();
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask, probes = 0; probes < MostProbes; at = (at + 1) & mask, ++probes) {
      TSlot& slot = slots_[at];
      if (slot.Id == 0) {
        // Places past NullId are not taken: the values would not fit ids.
        const size_t id = records_.size();
        if (id >= NullId - 1) return Unseen;
        slot = TSlot{tag, static_cast<uint32_t>(id) + 1};
        TJetRowBatch::AppendKeptColumn(records_, TJetColumnData{TJetColumnData::cdBytes, false, 0,
                                                                static_cast<int32_t>(value.size())},
                                       value.data());
        ++count_;
        return static_cast<uint32_t>(id);
      }
      if (slot.Tag == tag && std::ranges::equal(ValueAt(slot.Id - 1), value)) return slot.Id - 1;
    }
    return Unseen;
  }

  // The bytes of value Id.
  std::span<const uint8_t> ValueAt(uint32_t id) const {
    const uint8_t* bytes = nullptr;
    const TJetColumnData value = TJetRowBatch::KeptColumn(records_.data() + id, 0, bytes);
    return {bytes, static_cast<size_t>(value.Length)};
  }

  // A hash of the bytes, seeded once per process: a file cannot be made to
  // crowd the values of every process into a few slots.
  static uint64_t Hash(std::span<const uint8_t> bytes) {
    static const uint64_t seed = std::random_device{}() | uint64_t{std::random_device{}()} << 32;
    uint64_t h = seed ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    const auto mix = [&h](uint64_t v) {
      h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      mix(v);
    }
    uint64_t v = 0;
    if (n > 0) std::memcpy(&v, p, n);
    mix(v);
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

  void Grow() {
    std::vector<TSlot> slots(std::max<size_t>(1024, slots_.size() * 2));
    const size_t mask = slots.size() - 1;
    for (const TSlot& slot : slots_) {
      if (slot.Id == 0) continue;
      size_t at = Hash(ValueAt(slot.Id - 1)) & mask;
      while (slots[at].Id != 0) at = (at + 1) & mask;
      slots[at] = slot;
    }
    slots_.swap(slots);
  }

  // The journal when the scan began.
  TJetChangeStamp stamp_;
  // Each page's first id in ids_ and the rows it has ids for.
  struct TPage {
    size_t Base = 0;
    uint32_t Count = 0;
  };
  std::vector<TPage> pages_;
  std::vector<uint32_t> ids_;
  // The distinct values' records but null's (that of value Id at Id), and
  // how many. Slots_ finds them by hash: the hash's high half and Id + 1
  // (0: a free slot).
  std::vector<uint8_t> records_;
  size_t count_ = 0;
  struct TSlot {
    uint32_t Tag = 0;
    uint32_t Id = 0;
  };
  std::vector<TSlot> slots_;
  std::vector<uint8_t> nullRecord_;
  // The account the values count against once kept, and the bytes taken.
  std::shared_ptr<TJetKeptMemory> account_;
  int64_t taken_ = 0;
};

namespace {

// Every live row of the table in page order. When the source keeps the
// table's row count (KeptRowCount), or an index tells it for a statement
// that reads no column, the walk counts that many rows without locating
// them, and locates the one it has reached once a column or the row id is
// asked for (Place) or a page is written meanwhile; from then on it locates
// every row. A scan that reached the end while the journal stood still
// leaves its count with the source.
class TScanWalk final : public TJetVirtualWalk {
public:
  // Counts: whether the walk may count rows (the cursor reads every row it
  // tests itself).
  TScanWalk(TJetWalkTools& tools, bool counts, bool readsNoColumn)
      : source_(tools.Source), scan_(tools.Scan()), stamp_(source_.Table->Channel().Journal().Stamp()) {
    scan_.BeforeFirst();
    if (!counts) return;
    counted_ = source_.KeptRowCount();
    if (counted_ < 0 && readsNoColumn) {
      // The statement wants the number of rows: the entries of an index
      // that agree with the table's own count tell it without a scan.
      counted_ = source_.Table->CountRowsByIndex();
      if (counted_ >= 0) source_.KeepRowCount(counted_, stamp_);
    }
  }

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (counted_ >= 0) {
      if (!stamp_.Changed()) return ++countedAt_ < counted_;
      // A page written while the scan counted (another statement's write):
      // the rows from the one reached on are located.
      if (!Place(state, rowId)) return false;
    }
    if (!scan_.StepToNextRow()) {
      if (!stamp_.Changed()) source_.KeepRowCount(scanned_, stamp_);
      return false;
    }
    ++scanned_;
    state = scan_.RowState.get();
    rowId = scan_.CurPos;
    return true;
  }

  bool Place(TJetRowState*& state, TJetRowId& rowId) override {
    if (counted_ < 0) return true;
    const int64_t target = countedAt_;
    counted_ = -1;
    scan_.BeforeFirst();
    for (int64_t i = 0; i <= target; ++i) {
      if (scan_.MoveToNextRow()) continue;
      // Rows another statement deleted since the count end the scan early.
      if (stamp_.Changed()) return false;
      throw EJetError("Table \"%s\" has fewer rows than a scan counted", {source_.TableName});
    }
    scanned_ = target + 1;
    state = scan_.RowState.get();
    rowId = scan_.CurPos;
    return true;
  }

private:
  TJetVirtualData& source_;
  TJetCursor& scan_;
  // The journal when the scan began: a scan's count is kept, and a kept
  // count used, only while no page changed.
  TJetChangeStamp stamp_;
  // The rows counted (-1: every row is located) and the one reached, not
  // located; the rows located from the start.
  int64_t counted_ = -1;
  int64_t countedAt_ = -1;
  int64_t scanned_ = 0;
};

// Where a walk of key ranges stands: on the entry it returned last
// (Walked), or before the first entry of its range, and the range it is in.
// The entry is viewed within the entries of its leaf page, not copied: the
// place holds the page and pins the buffer of its entries, so that a write
// to the page changes a copy and the entry stays as it was. Once the tree
// changed (TreeVersion) the place is looked up again by that entry.
struct TWalkPlace {
  std::shared_ptr<TJetDataPage> Page;
  int32_t Position = 0;
  // The place lies just before the entry at Position, not on it.
  bool Between = false;
  TJetEntryView Entry;
  TJetEntries::TPin Pin;
  uint64_t TreeVersion = 0;
  bool Walked = false;
  // The entry has the key of the entry the walk stood on before it, in the
  // same range (told only by a walk that tells repeated keys).
  bool KeyRepeats = false;
  size_t Range = 0;
  // The last position on Page whose entry lies within the range (the first,
  // walking against the key order), sought once for the page and the range
  // (TKeyRanges::WithinRange); kNoEdge until then.
  static constexpr int32_t kNoEdge = INT32_MIN;
  int32_t Edge = kNoEdge;
};

// The entries of an index whose keys lie in some ranges (in key order,
// apart), walked in key order or against it (Reversed: from the last range
// to the first), all of them or one for each key (DistinctKeys: the plan's
// OrderDistinct). A walk that tells repeated keys (TellsRepeats, always
// where DistinctKeys) compares each entry's key with the one before it.
class TKeyRanges {
public:
  TKeyRanges(TJetIndexData& data, std::vector<TJetKeyRange> ranges, bool reversed, bool distinctKeys,
             bool tellsRepeats, bool readsRows)
      : data_(data), ranges_(std::move(ranges)), reversed_(reversed), distinctKeys_(distinctKeys),
        tellsRepeats_(tellsRepeats || distinctKeys), readsRows_(readsRows) {}

  // Whether the ranges are of that index, walked that way.
  bool Walks(const TJetIndexData& data, bool reversed, bool distinctKeys) const {
    return &data == &data_ && reversed == reversed_ && distinctKeys == distinctKeys_;
  }
  // Ranges: taken over (an rvalue) or copied into the memory the ranges
  // hold already.
  template <class Ranges>
  void SetRanges(Ranges&& ranges, bool tellsRepeats) {
    ranges_ = std::forward<Ranges>(ranges);
    tellsRepeats_ = tellsRepeats || distinctKeys_;
  }
  // From now on one entry a key.
  void TakeOneEntryAKey() {
    distinctKeys_ = true;
    tellsRepeats_ = true;
  }
  // Whether the rows of the entries walked are read next, which the index
  // is told as the walk reads its leaf pages (TJetIndexData::FindPosition):
  // only then do the pages of the rows their checks read stay in the page
  // cache.
  void ReadRows(bool reads) { readsRows_ = reads; }
  bool Reversed() const { return reversed_; }

  // The place before the walk's first entry.
  TWalkPlace Start() const {
    TWalkPlace place;
    StartOver(place);
    return place;
  }
  // Moves Place, a place of an earlier walk of the index, to the place
  // before the walk's first entry: its leaf page serves as the start when
  // that holds it (see ToRangeStart).
  void StartOver(TWalkPlace& place) const {
    place.KeyRepeats = false;
    place.Range = reversed_ ? ranges_.size() - 1 : 0;
    ToRangeStart(place);
  }

  // The version of the index's tree now (TJetIndexData::TreeVersion).
  uint64_t TreeVersion() const { return data_.TreeVersion; }

  // Moves Place to the walk's next entry, from range to range; false at the
  // walk's end.
  bool StepWalk(TWalkPlace& place) const {
    // Every entry the walk stops at is returned, so after the first the
    // entry at the place is the one returned last. Past the end of a range
    // the walk goes on in the next one.
    for (;;) {
      // The entry returned last, for the test of repeated keys: a step onto
      // another page hands its pin over (Released) rather than drop it.
      const TJetEntryView last = place.Entry;
      const bool walked = place.Walked;
      TJetEntries::TPin released;
      // The start place lies before the first entry at or above the low key
      // (after the last at or below the high key, reversed).
      if (!StepEntry(place, released) || !WithinRange(place)) {
        if (reversed_ ? place.Range == 0 : place.Range + 1 == ranges_.size()) return false;
        place.Range = reversed_ ? place.Range - 1 : place.Range + 1;
        ToRangeStart(place);
        continue;
      }
      place.Walked = true;
      place.KeyRepeats = tellsRepeats_ && walked && place.Entry.KeysEqual(last);
      if (!(distinctKeys_ && place.KeyRepeats)) return true;
    }
  }

private:
  // Moves Place to the place before the first entry of its range in the
  // walk's direction. The leaf page the place holds is searched alone when
  // two of its entries next to each other enclose the entry sought, or its
  // first and its last do, while the tree is as it was when the place took
  // the page: a page placed in the tree on the way down from the root
  // (Placed) holds every entry between those two, so that the root would
  // lead to it too. Otherwise the search starts from the root.
  void ToRangeStart(TWalkPlace& place) const {
    const TJetKeyRange& bounds = ranges_[place.Range];
    const TBytes& key = reversed_ ? bounds.High : bounds.Low;
    const TJetRowId& rowId = reversed_ ? JetLastRowId : JetFirstRowId;
    const TJetDataPage* leaf = place.Page.get();
    const TJetEntryView view = TJetEntry::LeafView(key, rowId);
    int32_t found = kNotNear;
    if (leaf != nullptr && place.TreeVersion == data_.TreeVersion && leaf->Placed && leaf->IsLeaf()) {
      found = FindNear(place, view);
      if (found == kNotNear && leaf->Count() >= 2 && leaf->Entries.Front().Compare(view) < 0 &&
          view.Compare(leaf->Entries.Back()) < 0)
        found = leaf->FindEntry(view);
    }
    if (found != kNotNear) {
      // The place stays on its page and keeps its pin, which the first step
      // takes again where the entries are still those it pinned.
      place.Position = found < 0 ? ~found : found;
      place.Between = found < 0;
    } else {
      TJetEntryPosition start = data_.FindPosition(TJetEntry(key, rowId), readsRows_);
      place.Page = std::move(start.Page);
      place.Position = start.Position;
      place.Between = start.Between;
      place.Pin = nullptr;
    }
    place.Entry = TJetEntryView{};
    place.Walked = false;
    place.TreeVersion = data_.TreeVersion;
    place.Edge = TWalkPlace::kNoEdge;
  }

  // FindEntry's answer on the leaf Place holds where the entry sought lies
  // between two entries next to each other near the place's position;
  // kNotNear otherwise. A walk started again near where it stood (the inner
  // side of a join whose keys grow from one outer row to the next) finds it
  // there or a few entries on: a lookup's walk ends on the entry after its
  // key's, the next key's first entry where the keys follow one another.
  static constexpr int32_t kNotNear = INT32_MIN;
  int32_t FindNear(const TWalkPlace& place, const TJetEntryView& view) const {
    constexpr int32_t kNear = 4;
    const TJetEntries& entries = place.Page->Entries;
    const int32_t count = entries.Count();
    const int32_t at = place.Position;
    if (reversed_ || at < 0 || at >= count) return kNotNear;
    const int c = entries[at].Compare(view);
    if (c >= 0) return at > 0 && entries[at - 1].Compare(view) < 0 ? (c == 0 ? at : ~at) : kNotNear;
    for (int32_t next = at + 1; next < count && next <= at + kNear; ++next) {
      const int d = entries[next].Compare(view);
      if (d >= 0) return d == 0 ? next : ~next;
    }
    return kNotNear;
  }

  // Whether the entry at Place lies within its range.
  bool WithinRange(TWalkPlace& place) const {
    if (place.Edge == TWalkPlace::kNoEdge) place.Edge = FindEdge(place);
    return reversed_ ? place.Position >= place.Edge : place.Position <= place.Edge;
  }

  // The edge of Place's range on its page (TWalkPlace::Edge). The entries of
  // a page are in key order: those within the range end at the last at or
  // below the high key (begin at the first at or above the low key,
  // reversed), sought from the place on in steps that double and then
  // halve: a lookup compares the entry after its own, a leaf the range holds
  // whole a few entries.
  int32_t FindEdge(const TWalkPlace& place) const {
    const int32_t direction = reversed_ ? -1 : 1;
    const TJetKeyRange& bounds = ranges_[place.Range];
    const TJetEntries& entries = place.Page->Entries;
    const auto inside = [&](int32_t at) __attribute__((always_inline)) {
      return reversed_ ? entries[at].CompareKey(bounds.Low) >= 0 : entries[at].CompareKey(bounds.High) <= 0;
    };
    const int32_t last = reversed_ ? 0 : entries.Count() - 1;
    // In: an entry within the range; out: one past it, or none.
    int32_t in = place.Position;
    if (!inside(in)) return in - direction;
    int32_t out = last + direction;
    for (int32_t step = 1; in != last; step *= 2) {
      const int32_t probe = reversed_ ? std::max(in - step, last) : std::min(in + step, last);
      if (!inside(probe)) {
        out = probe;
        break;
      }
      in = probe;
    }
    while ((out - in) * direction > 1) {
      const int32_t middle = in + (out - in) / 2;
      (inside(middle) ? in : out) = middle;
    }
    return in;
  }

  // Moves Place onto the next entry in the walk's direction, on its page or
  // on the next leaf page that has entries; false past the end of the index.
  // A pin the place gives up goes to Released.
  bool StepEntry(TWalkPlace& place, TJetEntries::TPin& released) const {
    // Most steps stay on the page, whose entries the place pins, in a tree
    // that did not change.
    if (place.TreeVersion == data_.TreeVersion && !place.Between) {
      const int32_t index = reversed_ ? place.Position - 1 : place.Position + 1;
      const TJetEntries& entries = place.Page->Entries;
      if (index >= 0 && index < entries.Count() && entries.IsPinnedBy(place.Pin)) {
        place.Position = index;
        place.Entry = entries[index];
        return true;
      }
    }
    return StepAcross(place, released);
  }

  // StepEntry where the tree changed, the place lies between entries, its
  // page ends or its entries are not pinned yet.
  bool StepAcross(TWalkPlace& place, TJetEntries::TPin& released) const {
    if (place.TreeVersion != data_.TreeVersion) {
      // The tree changed (a write, a rollback): the place is looked up
      // again by the entry returned last, which its pin kept; an entry that
      // went leaves the place just before the entry after it.
      if (!place.Walked) {
        ToRangeStart(place);
      } else {
        TJetEntryPosition found = data_.FindPosition(place.Entry.ToEntry(), readsRows_);
        place.Page = std::move(found.Page);
        place.Position = found.Position;
        place.Between = found.Between;
        place.TreeVersion = data_.TreeVersion;
        place.Edge = TWalkPlace::kNoEdge;
      }
    }
    int32_t index = reversed_ ? place.Position - 1 : place.Between ? place.Position : place.Position + 1;
    if (index < 0 || index >= place.Page->Count()) {
      std::shared_ptr<TJetDataPage> next = reversed_ ? data_.PrevLeafWithEntries(*place.Page, readsRows_)
                                                     : data_.NextLeafWithEntries(*place.Page, readsRows_);
      if (next == nullptr) return false;
      index = reversed_ ? next->Count() - 1 : 0;
      place.Page = std::move(next);
      place.Edge = TWalkPlace::kNoEdge;
    }
    const TJetEntries& entries = place.Page->Entries;
    if (!entries.IsPinnedBy(place.Pin)) released = std::exchange(place.Pin, entries.Pin());
    place.Position = index;
    place.Between = false;
    place.Entry = entries[index];
    return true;
  }

  TJetIndexData& data_;
  std::vector<TJetKeyRange> ranges_;
  bool reversed_;
  bool distinctKeys_;
  bool tellsRepeats_;
  bool readsRows_;
};

// The rows of an index's entries in some ranges of its keys, in the walk's
// order. A walk that reads every row's columns reads their rows ahead in
// page order (TJetRowBatch) once it has read 64 rows one by one and the
// table has more pages than the page cache keeps images: first 1,024 rows,
// then four times as many each time, up to about 24 MiB held or 1,048,576
// rows. A batch of rows in no key order soon reads most of the table's
// pages, which the next batch reads again whatever its size: once a batch
// has read a quarter of them, the next takes as many rows as the bounds
// allow. A walk that keeps only the statement's columns of each row (all of
// them plain) may hold 48 MiB: at some tens of bytes a row, the rest of a
// walk over a table of several hundred thousand rows fits one batch, and
// each page is read about once. A batch whose rows the walk reads as cheaply
// itself (TJetRowBatch::TLeave: their pages in the cache, or rows in page
// order, the outer side of a join on the key) leaves them to it: the inner
// side of such a join reads each row again, and reading it ahead only added
// a copy.
// A walk of a few rows (a lookup, LIMIT) never reads ahead.
class TIndexWalk final : public TJetVirtualWalk {
public:
  // What the options tell but the index, its ranges and direction, which
  // the keys hold.
  TIndexWalk(TJetWalkTools& tools, IndexWalkOptions options)
      : tools_(tools), state_(tools.IndexRowState()),
        keys_(*options.Data, std::move(options.Ranges), options.Reversed, options.DistinctKeys, options.TellsRepeats,
              tools.IndexRowsRead()),
        place_(keys_.Start()), readsAhead_(options.ReadsAhead), readsEveryRow_(options.ReadsEveryRow),
        data_(*options.Data) {
    if (!options.Kept.empty()) batch_.KeepColumns({options.Kept.begin(), options.Kept.end()});
  }

  // Starts the walk over as a walk made for Options would start (the inner
  // side of a join is searched once for every outer row): when it walks the
  // same index the same way, reads ahead (or not) the same columns, and has
  // read no row ahead yet, which leaves nothing of its search behind but
  // its place, whose leaf page may serve the new start (TKeyRanges::Start).
  // False, the walk unchanged, otherwise. Ranges: the options' own,
  // taken over (an rvalue) or copied.
  template <class Ranges>
  bool Restart(const IndexWalkOptions& options, Ranges&& ranges) {
    if (!keys_.Walks(*options.Data, options.Reversed, options.DistinctKeys) || options.ReadsAhead != readsAhead_ ||
        batchEntries_ != 0 || !std::ranges::equal(batch_.KeptColumns(), options.Kept) || values_)
      return false;
    readsEveryRow_ = options.ReadsEveryRow;
    rowsRead_ = 0;
    keys_.SetRanges(std::forward<Ranges>(ranges), options.TellsRepeats);
    keys_.StartOver(place_);
    rowsLoaded_ = 0;
    return true;
  }

  const TJetEntryView* Entry() const override { return &place_.Entry; }
  int32_t EntryPage() const override { return place_.Page->PageNumber; }
  const TJetEntries* EntryLeaf(int32_t& position) const override {
    position = place_.Position;
    return &place_.Page->Entries;
  }
  bool KeyRepeats() const override { return place_.KeyRepeats; }

  void TakeOneEntryAKey(std::shared_ptr<const TJetRowValues> values) override {
    keys_.TakeOneEntryAKey();
    AnswerColumnFrom(std::move(values));
  }

  void AnswerColumnFrom(std::shared_ptr<const TJetRowValues> values) override {
    // The places and rows read ahead are those of every entry, read for
    // the column the values answer.
    ahead_.clear();
    aheadPages_.clear();
    aheadAt_ = 0;
    batch_.Clear();
    rowsLoaded_ = 0;
    batchEntries_ = 0;
    readsEveryRow_ = false;
    keys_.ReadRows(false);
    const std::vector<TJetColumnLayout>& kept = batch_.KeptColumns();
    if (data_.Columns.size() == 1 && kept.size() == 1 && kept[0] == data_.Columns[0].Column->Layout())
      values_ = std::move(values);
  }

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (!TakeWalkedAhead() && !keys_.StepWalk(place_)) return false;
    // A walk that reads its rows asks ahead for them and reads their pages
    // in runs once the cursor has read the rows of a few: a lookup asks for
    // neither, nor a walk whose entries' keys tell the cursor all it wants
    // (a count of the rows of a range).
    const bool manyRows = readsEveryRow_ && rowsRead_ > kRowsBeforePrefetch;
    if (manyRows && (ahead_.empty() || batch_.LeftToWalk())) PrefetchRows();
    state_.Reset();
    state = &state_;
    rowId = place_.Entry.RowId;
    rowHeld_ = false;
    if (manyRows && !keys_.Reversed())
      PlanRun(rowId.Page);
    else
      tools_.IndexRun().Last = 0;  // the row's page alone
    return true;
  }

  TJetByteBuffer* RowReadAhead(TJetRowState& state, TJetRowId rowId, const uint8_t*& kept) override {
    kept = values_ ? values_->RecordOf(rowId) : nullptr;
    if (kept != nullptr) return nullptr;
    // The cursor reads the rows of the walk's entries: its first row read
    // tells the walk, and the walks the cursor makes after it.
    if (rowsRead_ <= kRowsBeforePrefetch) {
      ++rowsRead_;
      keys_.ReadRows(true);
      tools_.SetIndexRowsRead();
    }
    if (batch_.Empty()) ReadAhead();
    if (batch_.Empty()) return nullptr;
    TJetByteBuffer* data = batch_.Take(state, rowId, kept);
    // A batch dropped (the journal changed, the walk went elsewhere)
    // starts over.
    if (batch_.Count() == 0) rowsLoaded_ = 0, batchEntries_ = 0;
    return data;
  }

private:
  // Asks the processor for what reading the rows of the entries ahead on the
  // place's leaf will load, each a few entries before it is read, in three
  // stages as each needs the one before in memory: the page cache's record
  // of the row's page, then the page's row offsets, then the row's first and
  // last bytes. The rows lie in pages in key order, each page at random; the
  // loads of one row would otherwise wait one after the other. Pages the
  // cache does not hold are left alone.
  void PrefetchRows() {
    constexpr int32_t kEntryAhead = 12;
    constexpr int32_t kOffsetsAhead = 6;
    constexpr int32_t kRowAhead = 2;
    const TJetDataPage& leaf = *place_.Page;
    const TJetEntries& entries = leaf.Entries;
    const int32_t count = entries.Count();
    const int32_t direction = keys_.Reversed() ? -1 : 1;
    const auto rowAt = [&](int32_t ahead, TJetRowId& row) {
      const int32_t at = place_.Position + direction * ahead;
      if (at < 0 || at >= count) return false;
      row = entries[at].RowId;
      return true;
    };
    TJetPageChannel& channel = tools_.Source.Table->Channel();
    const TJetPageCache& cache = channel.PageCache();
    const TJetFormat& format = channel.Format();
    TJetRowId row;
    if (rowAt(kEntryAhead, row)) cache.PrefetchEntry(row.Page);
    if (rowAt(kOffsetsAhead, row) && row.Row >= 0 && row.Row < format.MaxRowsPerPage)
      if (const uint8_t* image = cache.PeekImage(row.Page)) {
        const int32_t slot = GetRowSlotOffset(format, row.Row);
        if (slot + format.RowLocationSize <= format.PageSize) __builtin_prefetch(image + slot);
      }
    if (rowAt(kRowAhead, row) && row.Row >= 0 && row.Row < format.MaxRowsPerPage &&
        GetRowSlotOffset(format, row.Row + 1) <= format.PageSize)
      if (const uint8_t* image = cache.PeekImage(row.Page)) {
        const auto offsetAt = [&](int32_t r) {
          const uint8_t* slot = image + GetRowSlotOffset(format, r);
          return (slot[0] | slot[1] << 8) & JetRowOffsetMask;
        };
        const int32_t start = offsetAt(row.Row);
        const int32_t end = row.Row == 0 ? format.PageSize : offsetAt(row.Row - 1);
        if (start < format.PageSize) __builtin_prefetch(image + start);
        if (end > 0 && end <= format.PageSize) __builtin_prefetch(image + end - 1);
      }
  }

  // When the page cache does not hold the page of the row the walk reached,
  // the row's read (through the tools' IndexRun) takes with it the pages of
  // the rows of the next entries on the leaf, as far as they follow in
  // ascending order within a run's length, passing over at most
  // TJetRowBatch::RunGap pages at a time: a walk over rows added in key
  // order reads the table's pages a run at a time, where it would read them
  // one by one. A walk of rows in no page order reads each page alone.
  void PlanRun(int32_t page) {
    int32_t last = page;
    rowHeld_ = tools_.Source.Table->Channel().PageCache().HoldsImage(page);
    if (!rowHeld_) {
      const TJetEntries& entries = place_.Page->Entries;
      for (int32_t at = place_.Position + 1, count = entries.Count(); at < count; ++at) {
        const int32_t next = entries[at].RowId.Page;
        if (next < last || next - last > TJetRowBatch::RunGap + 1 || next - page >= TJetPageRun::RunPages) break;
        last = next;
      }
    }
    tools_.IndexRun().Last = last;
  }

  // Reads ahead the rows of the walk's entries from the current one on.
  void ReadAhead() {
    constexpr int32_t kRowsFirst = 64;
    constexpr size_t kFirstBatch = 1024;
    constexpr size_t kMostRows = 1048576;
    constexpr int64_t kMostBytes = 24 * 1024 * 1024;
    constexpr int64_t kMostKeptBytes = 48 * 1024 * 1024;
    if (!readsAhead_ || ++rowsLoaded_ < kRowsFirst || !tools_.TableExceedsCache()) return;
    // A row whose page the cache holds is read there as cheaply as a batch
    // would read it, and a batch of such rows would leave them all to the
    // walk (TJetRowBatch::TLeave): the walk reads rows ahead from the first
    // row whose page the cache does not hold, as it starts and after a
    // batch that left its rows to it (the outer side of a join on the key,
    // whose pages a walk before brought into the cache).
    if (rowHeld_ && (batchEntries_ == 0 || batch_.LeftToWalk())) return;
    if (batchEntries_ == 0) {
      batchEntries_ = kFirstBatch;
    } else if (batch_.Count() > 0) {
      const int64_t perRow = std::max<int64_t>(1, batch_.Bytes() / static_cast<int64_t>(batch_.Count()));
      const int64_t most = batch_.KeepsColumns() ? kMostKeptBytes : kMostBytes;
      const bool readMost = static_cast<int64_t>(batch_.Pages()) * 4 >= tools_.TablePages();
      batchEntries_ = std::min({readMost ? kMostRows : batchEntries_ * 4, kMostRows,
                                static_cast<size_t>(std::max<int64_t>(1, most / perRow))});
    }
    std::vector<TJetRowId> rows;
    ReserveLarge(rows, batchEntries_);
    rows.push_back(place_.Entry.RowId);
    // The places the walk passes are kept for Step, which then does not
    // walk them again (TakeWalkedAhead).
    ahead_.clear();
    aheadPages_.clear();
    aheadAt_ = 0;
    ReserveLarge(ahead_, batchEntries_);
    TWalkPlace place = place_;
    const TJetDataPage* page = nullptr;
    while (rows.size() < batchEntries_ && keys_.StepWalk(place)) {
      rows.push_back(place.Entry.RowId);
      if (place.Page.get() != page) {
        page = place.Page.get();
        aheadPages_.push_back(TAheadPage{place.Page, place.Pin});
      }
      ahead_.push_back(TAheadPlace{place.Position, static_cast<uint32_t>(aheadPages_.size() - 1),
                                   static_cast<uint32_t>(place.Range), place.KeyRepeats});
    }
    aheadVersion_ = keys_.TreeVersion();
    // The pages of a walk whose batches have found at most a quarter of the
    // pages the cache keeps outside it stay in the cache, as do those of its
    // first rows: a search asked again finds them there, however many rows
    // its pages hold. Past that the walk would only push out pages worth
    // more.
    // A walk in key order reads a row with the pages of the rows after it
    // on its leaf (PlanRun); a reversed one reads each row's page alone.
    batch_.Fill(*tools_.Source.Table, std::move(rows), tools_.CacheImages() / 4 - walkPagesAhead_,
                keys_.Reversed() ? TJetRowBatch::TLeave::Cached : TJetRowBatch::TLeave::CachedOrInRuns);
    walkPagesAhead_ += static_cast<int64_t>(batch_.NewPages());
  }

  // Moves the walk to the next place the read-ahead passed, as StepWalk
  // would, while the tree is as it was then and the place's page still lists
  // the entries it pinned; false (the places dropped) otherwise, and once
  // they are used up.
  bool TakeWalkedAhead() {
    if (aheadAt_ >= ahead_.size()) return false;
    const TAheadPlace& next = ahead_[aheadAt_];
    const TAheadPage& page = aheadPages_[next.PageSlot];
    if (keys_.TreeVersion() != aheadVersion_ || !page.Page->Entries.IsPinnedBy(page.Pin)) {
      ahead_.clear();
      aheadPages_.clear();
      aheadAt_ = 0;
      return false;
    }
    ++aheadAt_;
    if (place_.Page != page.Page) {
      place_.Page = page.Page;
      place_.Pin = page.Pin;
    }
    place_.Position = next.Position;
    place_.Between = false;
    place_.Entry = page.Page->Entries[next.Position];
    place_.TreeVersion = aheadVersion_;
    place_.Walked = true;
    place_.KeyRepeats = next.KeyRepeats;
    place_.Range = next.Range;
    place_.Edge = TWalkPlace::kNoEdge;
    if (aheadAt_ == ahead_.size()) ahead_.clear(), aheadPages_.clear(), aheadAt_ = 0;
    return true;
  }

  // A place the read-ahead walked past: its entry's position in the page of
  // AheadPages_[PageSlot], which holds the page and pins its entries.
  struct TAheadPlace {
    int32_t Position;
    uint32_t PageSlot;
    uint32_t Range;
    bool KeyRepeats;
  };
  struct TAheadPage {
    std::shared_ptr<TJetDataPage> Page;
    TJetEntries::TPin Pin;
  };

  TJetWalkTools& tools_;
  TJetRowState& state_;
  TKeyRanges keys_;
  TWalkPlace place_;
  bool readsAhead_;
  bool readsEveryRow_;
  const TJetIndexData& data_;
  // The values of the index's column, when that is the one column kept
  // (TakeOneEntryAKey).
  std::shared_ptr<const TJetRowValues> values_;
  // The rows the cursor read since the walk began, up to past
  // kRowsBeforePrefetch.
  static constexpr int32_t kRowsBeforePrefetch = 8;
  int32_t rowsRead_ = 0;
  // The places after place_ that the last read-ahead walked, from AheadAt_
  // on, and the tree's version then.
  std::vector<TAheadPlace> ahead_;
  std::vector<TAheadPage> aheadPages_;
  size_t aheadAt_ = 0;
  uint64_t aheadVersion_ = 0;
  // Rows of the walk read ahead in page order, the rows the walk read one
  // by one since it began or since a batch was dropped, and the number of
  // entries the next batch takes (it grows while batches serve).
  TJetRowBatch batch_;
  int32_t rowsLoaded_ = 0;
  size_t batchEntries_ = 0;
  // Whether the page of the row Step reached last was in the page cache
  // then, told on a walk in key order that reads every row (PlanRun).
  bool rowHeld_ = false;
  // The pages the walk's batches found outside the page cache since it
  // began.
  int64_t walkPagesAhead_ = 0;
};

}  // namespace

TKeyValuesFound LearnKeyValues(TJetWalkTools& tools, TJetIndexData& data, std::vector<TJetKeyRange> ranges) {
  using TKeyValues = TJetVirtualData::TKeyValues;
  TKeyValuesFound found;
  if (data.Columns.size() != 1) return found;
  const TKeyRanges keys(data, std::move(ranges), false, false, true, false);
  // Keys of one entry each hold one value each.
  bool repeats = false;
  for (TWalkPlace place = keys.Start(); !repeats && keys.StepWalk(place);) repeats = place.KeyRepeats;
  if (!repeats) {
    found.Values = TKeyValues::OneValue;
    return found;
  }
  auto values = std::make_shared<TJetRowValues>();
  try {
    if (!values->Read(*tools.Source.Table, data.Columns[0].Column->Layout())) return found;
  } catch (const std::exception&) {
    // A damaged page: the walk meets what it meets.
    return found;
  }
  uint32_t keyValue = TJetRowValues::Unseen;
  // Entries lie in key order, their rows in no order: the ids of the rows a
  // few entries on are asked for ahead.
  constexpr int32_t kIdAhead = 16;
  constexpr int32_t kPageAhead = 32;
  for (TWalkPlace place = keys.Start(); keys.StepWalk(place);) {
    const TJetEntries& entries = place.Page->Entries;
    if (place.Position + kPageAhead < entries.Count())
      values->PrefetchPage(entries[place.Position + kPageAhead].RowId);
    if (place.Position + kIdAhead < entries.Count()) values->PrefetchId(entries[place.Position + kIdAhead].RowId);
    const uint32_t id = values->IdOf(place.Entry.RowId);
    if (id == TJetRowValues::Unseen) return found;
    if (!place.KeyRepeats) {
      keyValue = id;
    } else if (id != keyValue) {
      found.Values = TKeyValues::Several;
      return found;
    }
  }
  found.Values = TKeyValues::OneValue;
  found.RowsKept = values->KeepWithin(tools.Source.Database->KeptMemory());
  found.Rows = std::move(values);
  return found;
}

// A walk in ORDER BY order over a Single, Double or Date/Time column whose
// stored values do not all follow SQLite's order (NaN, dates before
// 1899-12-30) visits the rows of the index's key ranges sorted as SQLite
// sorts them.
bool NeedsSortedRows(TJetIndexData& data) {
  const TJetColumnDescriptor& d = data.Columns[0];
  if (OrderKindOf(*d.Column) != okChecked) return false;
  // NaN keys lie beyond the infinities and dates out of order beyond the
  // others: the first and the last non-null key tell.
  const uint8_t flag = d.IsAscending() ? JetKeyStartAscending : JetKeyStartDescending;
  TJetEntryPosition place = data.FindPosition(TJetEntry(TBytes{flag}, JetFirstRowId));
  TJetEntryPosition entry;
  if (data.NextPosition(place, entry) && !entry.Entry.Key.empty() && entry.Entry.Key[0] == flag &&
      !InSQLiteOrder(KeyNumber(entry.Entry.Key, d), *d.Column))
    return true;
  place = data.FindPosition(TJetEntry(TBytes{static_cast<uint8_t>(flag + 1)}, JetFirstRowId));
  return data.PrevPosition(place, entry) && !entry.Entry.Key.empty() && entry.Entry.Key[0] == flag &&
         !InSQLiteOrder(KeyNumber(entry.Entry.Key, d), *d.Column);
}

namespace {

// The rows of the entries in Ranges, walked in key order (StepWalk), sorted
// as SQLite sorts the column's values: rows SQLite finds equal keep their
// key order, whichever way the walk goes (Reversed).
std::vector<TJetRowId> SortRows(VirtualModuleHost& host, TJetVirtualData& source, TJetIndexData& data,
                                std::vector<TJetKeyRange> ranges, bool reversed) {
  const TJetColumnDescriptor& d = data.Columns[0];
  const int32_t field = source.FieldOf(d.Column);
  const uint8_t flag = d.IsAscending() ? JetKeyStartAscending : JetKeyStartDescending;
  // What SQLite compares: NULL (also NaN) below numbers below texts.
  struct TRow {
    int Kind;
    double Number;
    std::string Text;
    TJetRowId Row;
  };
  TBytes scratch;
  const auto rowOf = [&](const TJetEntryView& entry) {
    const std::span<const uint8_t> key = entry.KeyBytes(scratch);
    TRow row{0, 0, std::string(), entry.RowId};
    const bool valued = !key.empty() && key[0] == flag;
    const double value = valued ? KeyNumber(key, d) : std::nan("");
    const bool date = d.Column->TypeCode == jdtDateTime;
    // A date's whole key that holds NaN, or a number no date's text reads
    // as, is a row's damage as the row's value would be.
    if (std::isnan(value) && !(date && valued && key.size() >= 9)) {
      row.Kind = 0;
    } else if (date) {
      row.Kind = 2;
      if (std::isnan(value)) source.RaiseNoDate(*d.Column, value);
      try {
        row.Text = host.DateTimeToText(source.GetFieldType(field), static_cast<int16_t>(source.GetFieldScale(field)),
                                       Variant::FromDateTime(value));
      } catch (const EConvertError&) {
        source.RaiseNoDate(*d.Column, value);
      }
    } else {
      row.Kind = 1;
      row.Number = value;
    }
    return row;
  };
  std::vector<TRow> rows;
  const TKeyRanges keys(data, std::move(ranges), false, false, false, false);
  for (TWalkPlace place = keys.Start(); keys.StepWalk(place);) rows.push_back(rowOf(place.Entry));
  // The term is descending when the walk runs against the key's order.
  const bool descending = reversed == d.IsAscending();
  std::stable_sort(rows.begin(), rows.end(), [descending](const TRow& a, const TRow& b) {
    const TRow& x = descending ? b : a;
    const TRow& y = descending ? a : b;
    if (x.Kind != y.Kind) return x.Kind < y.Kind;
    if (x.Kind == 1) return x.Number < y.Number;
    return x.Kind == 2 && x.Text < y.Text;
  });
  std::vector<TJetRowId> sorted;
  sorted.reserve(rows.size());
  for (const TRow& row : rows) sorted.push_back(row.Row);
  return sorted;
}

// The rows SortRows sorted, in that order.
class TSortedWalk final : public TJetVirtualWalk {
public:
  TSortedWalk(TJetWalkTools& tools, std::vector<TJetRowId> rows)
      : state_(tools.IndexRowState()), run_(tools.IndexRun()), rows_(std::move(rows)) {}

  bool Step(TJetRowState*& state, TJetRowId& rowId) override {
    if (at_ >= rows_.size()) return false;
    // Rows in sort order lie on pages in no order: each is read alone.
    run_.Last = 0;
    state_.Reset();
    state = &state_;
    rowId = rows_[at_++];
    return true;
  }

private:
  TJetRowState& state_;
  TJetPageRun& run_;
  std::vector<TJetRowId> rows_;
  size_t at_ = 0;  // the next row
};

}  // namespace

std::unique_ptr<TJetVirtualWalk> CreateScanWalk(TJetWalkTools& tools, bool counts, bool readsNoColumn) {
  return std::make_unique<TScanWalk>(tools, counts, readsNoColumn);
}

namespace {

// CreateIndexWalk for Options taken over (an rvalue) or copied.
template <class Options>
std::unique_ptr<TJetVirtualWalk> MakeIndexWalk(TJetWalkTools& tools, Options&& options,
                                               std::unique_ptr<TJetVirtualWalk> spent) {
  // The walk is of that class alone (final), which its type tells.
  if (TJetVirtualWalk* walk = spent.get(); walk != nullptr && typeid(*walk) == typeid(TIndexWalk))
    if (static_cast<TIndexWalk*>(walk)->Restart(options, std::forward<Options>(options).Ranges)) return spent;
  spent.reset();
  return std::make_unique<TIndexWalk>(tools, IndexWalkOptions(std::forward<Options>(options)));
}

}  // namespace

std::unique_ptr<TJetVirtualWalk> CreateIndexWalk(TJetWalkTools& tools, IndexWalkOptions&& options,
                                                 std::unique_ptr<TJetVirtualWalk> spent) {
  return MakeIndexWalk(tools, std::move(options), std::move(spent));
}

std::unique_ptr<TJetVirtualWalk> CreateIndexWalk(TJetWalkTools& tools, const IndexWalkOptions& options,
                                                 std::unique_ptr<TJetVirtualWalk> spent) {
  return MakeIndexWalk(tools, options, std::move(spent));
}

std::unique_ptr<TJetVirtualWalk> CreateSortedWalk(TJetWalkTools& tools, VirtualModuleHost& host,
                                                  TJetVirtualData& source, TJetIndexData& data,
                                                  std::vector<TJetKeyRange> ranges, bool reversed) {
  return std::make_unique<TSortedWalk>(tools, SortRows(host, source, data, std::move(ranges), reversed));
}

}  // namespace jetsearch

}  // namespace ostrix
