// Physical and logical indexes of a table, as its definition describes them:
// a physical index (TJetIndexData) owns a B-tree over up to ten columns; a
// logical index (TJetIndex) is a named index, primary key or relationship
// end resting on one physical index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetIndexEntry.h"

namespace ostrix {

class TJetColumn;
class TJetColumnSet;
class TJetColumns;
class TJetDataPage;
class TJetIndexPageCache;
class TJetFormat;
class TJetIndex;
class TJetPageChannel;
class TJetRowState;
class TJetTable;
class TJetUsageMap;
class TJetValue;

// The column number of an unused column slot of a physical index, and of the
// end of the long-value usage maps of a table definition.
constexpr int32_t JetNoColumnNumber = 0xFFFF;

// Flags of a physical index.
constexpr uint8_t JetIndexUniqueFlag = 0x01;
constexpr uint8_t JetIndexIgnoreNullsFlag = 0x02;
constexpr uint8_t JetIndexRequiredFlag = 0x08;

// Logical index types.
constexpr uint8_t JetPrimaryKeyIndexType = 1;
constexpr uint8_t JetForeignKeyIndexType = 2;

// One column of a physical index (its table owns it) and its flag byte (bit 0:
// ascending).
struct TJetColumnDescriptor {
  TJetColumn* Column = nullptr;
  uint8_t Flags = 0;
  bool IsAscending() const { return (Flags & 1) != 0; }
};

// A place in an index: the leaf page, a position in it and the entry there;
// Between: the place lies just before the entry at Position, not on it. The
// place holds its page, so that the index's page cache keeps it.
struct TJetEntryPosition {
  std::shared_ptr<TJetDataPage> Page;
  int32_t Position = 0;
  TJetEntry Entry;
  bool Between = false;
};

class TJetIndexData {
public:
  // Number: the physical index's place in the definition; its distinct-key
  // count is read from the counts block of Definition.
  TJetIndexData(TJetTable* table, TJetByteBuffer& definition, int32_t number, const TJetFormat& format);
  ~TJetIndexData();
  TJetIndexData(const TJetIndexData&) = delete;
  TJetIndexData& operator=(const TJetIndexData&) = delete;

  // Reads the physical-index block at the buffer's position (the position
  // advances past it).
  void ReadDefinition(TJetByteBuffer& buffer, const TJetColumns& columns, TJetPageChannel& channel);
  void AddLogicalIndex(TJetIndex* index);

  bool IsUnique() const { return IsPrimaryKey || (Flags & JetIndexUniqueFlag) != 0; }
  bool IgnoresNulls() const { return (Flags & JetIndexIgnoreNullsFlag) != 0; }
  bool IsRequired() const { return (Flags & JetIndexRequiredFlag) != 0; }

  TJetTable* Table;
  const TJetFormat& Format;
  bool RootLoaded = false;
  int32_t Number;
  int32_t CountOffset;
  int32_t DistinctKeyCount = 0;
  int32_t MaxEntryData;
  int32_t RootPage = 0;
  uint8_t Flags = 0;
  std::vector<TJetColumnDescriptor> Columns;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  // The logical indexes that rest on this one (the table owns them).
  std::vector<TJetIndex*> Indexes;
  bool IsPrimaryKey = false;
  std::unique_ptr<TJetIndexPageCache> PageCache;
  std::unique_ptr<TJetByteBuffer> KeyBuffer;

  // Reading the tree (JetIndexTree.cpp).
  // Fetches the root page through the cache on first need.
  void EnsureRootLoaded();
  // The key of a row or a search pattern: values are found by the index
  // columns' names; null or empty Values give the empty key.
  TBytes CreateEntryKey(const TJetColumnSet* values);
  // Whether both sets hold, for every index column, the one value copied
  // (TJetValue::Identical): their keys are the same without being built.
  // False leaves the question to the keys.
  bool KeepsKey(const TJetColumnSet& oldValues, const TJetColumnSet& newValues) const;
  // The key of the first Count index columns alone, as CreateEntryKey
  // writes them.
  TBytes CreateLeadingKey(const TJetColumnSet* values, size_t count);
  // The start that the key of every row with these values has, however its
  // text keys were written (Access and this engine may place the marks of a
  // text differently): the key up to the end of the inline part of the first
  // text value in a general sort order (Partial true), and of one that
  // holds U+FFFD only the inline codes before it (another writer may have
  // stored U+FFFD for a surrogate that is no half of a pair and keyed the
  // unit), else the whole key (Partial false).
  TBytes CreateInlineKeyPrefix(const TJetColumnSet* values, bool& partial);
  // The same three, the values given in the order of the index's columns,
  // one for each (a search builds its keys so, without looking them up by
  // name).
  TBytes CreateEntryKey(std::span<const TJetValue* const> values);
  TBytes CreateLeadingKey(std::span<const TJetValue* const> values, size_t count);
  TBytes CreateInlineKeyPrefix(std::span<const TJetValue* const> values, bool& partial);
  // The place of the entry (on it) or where it belongs (Between). ReadsRows:
  // the reader reads the rows of the entries from there on next (see
  // CheckLeafRows).
  TJetEntryPosition FindPosition(const TJetEntry& entry, bool readsRows = false);
  TJetEntryPosition PositionAt(std::shared_ptr<TJetDataPage> page, int32_t index);
  // The place of the entry after / before From, crossing to the neighbouring
  // leaf pages that have entries; false past the ends.
  bool NextPosition(const TJetEntryPosition& from, TJetEntryPosition& result);
  bool PrevPosition(const TJetEntryPosition& from, TJetEntryPosition& result);
  // The number of entries the leaf pages hold, each page read as every
  // index page is (ReadIndexPage, with its damage checks) along the links
  // from the first leaf to the last; -1 when that cannot be told: changed
  // pages are held in memory (not yet in the journal), a page is damaged, or
  // the chain of leaves is not whole (a page that is no leaf of this table,
  // a link back that does not match, more pages than the index owns).
  int64_t CountEntries();
  // EJetError (a damaged page) unless the leaf page holds this index's
  // entries: the rows two of its entries name have their keys. The first
  // entry is one; the other is the entry at Sought, where the walk that
  // read the page goes on (its row is often the next one read, and its page
  // is then kept in the page cache for that read), or the last entry when
  // Sought names neither a later entry nor one at all (-1). Only for an
  // index known to hold the keys this engine builds. While no write is in
  // progress, the page of the row at Sought stays in the page cache, and so
  // do the other's where the reader of the leaf reads the rows of its
  // entries next (told by the ReadsRows of FindPosition, NextLeafWithEntries
  // and PrevLeafWithEntries) and the cache has room for them without
  // letting any page go. A walk of the keys alone (a count, a DISTINCT
  // answered from values read before, a look at every key) would fill the
  // cache with the pages of rows nobody reads.
  void CheckLeafRows(const TJetDataPage& page, int32_t sought = -1);
  // Whether the index holds the keys this engine builds for its rows. An
  // index over a text column of another sort order than the three of
  // language 1033 (the engine keys such a column with the table its version
  // names, while Access may have keyed it by its language), or of the
  // version 3 order over texts read in another code page than Windows-1252,
  // is read whole once to tell: every entry against its row's key, as
  // CheckLeafRows checks them. Every other index holds them by rule, and an
  // entry that misses its key is damage. The answer stays for the life of
  // the object.
  bool HoldsEngineKeys();
  // EJetError naming the table, the index and the sort order unless
  // HoldsEngineKeys: such an index can be read, but its entries can be
  // neither searched by key nor changed.
  void CheckKeysBuilt();
  // EJetError naming the table, the index and the sort order unless the
  // entries of the index may be changed: every text column of the index has
  // a sort order whose keys this engine builds (JetSortOrderKeysBuilt), and
  // in the version 3 order its texts are read in Windows-1252, whatever the
  // index holds; and the index holds the keys this engine builds
  // (CheckKeysBuilt).
  void CheckKeysWritable();
  // Order of two places: on one page by position (a place between entries
  // before the entry at its position), else by their entries.
  static int ComparePositions(const TJetEntryPosition& a, const TJetEntryPosition& b);
  // The leaf page after / before Page that has entries, or null. The link
  // must name a leaf page whose entries follow (precede) Page's in order;
  // anything else is a damaged index (EJetError). ReadsRows: as for
  // FindPosition.
  std::shared_ptr<TJetDataPage> NextLeafWithEntries(TJetDataPage& page, bool readsRows = false);
  std::shared_ptr<TJetDataPage> PrevLeafWithEntries(TJetDataPage& page, bool readsRows = false);

  // Changing the tree (JetIndexWrite.cpp).
  // Removes the entry of a row with these values: nothing for an all-null
  // row of an ignore-nulls index; EJetError naming the index and its table
  // (a damaged index) when it is missing. Returns the removed entry (null
  // when there was none). Key: the values' key (CreateEntryKey) when the
  // caller has built it.
  std::unique_ptr<TJetEntry> RemoveRowEntry(const TJetColumnSet& values, TJetRowId rowId,
                                            std::optional<TBytes> key = std::nullopt);
  void DeleteRow(const TJetColumnSet& values, TJetRowId rowId) { RemoveRowEntry(values, rowId); }
  // A Yes/No column keeps No in the row for a Null it is given; this engine
  // once keyed such a column by the Null it was given, so that the entry of
  // a row holding No in several Yes/No columns of the index may have been
  // keyed by any mix of No and Null over them. Calls Visit with the values
  // (one for each column of the index, in its order) of each key such an
  // entry may have: the index's values with one mix of its Yes/No values No
  // made Null, at least one of them, until Visit returns true; whether one
  // did (false at once when the index has no Yes/No column holding No).
  // Reading takes such an entry for the row's; a write that meets it writes
  // the row's key.
  using TEarlierKeyVisit = std::function<bool(std::span<const TJetValue* const>)>;
  bool AnyEarlierYesNoKey(const TJetColumnSet& values, const TEarlierKeyVisit& visit) const;
  // Whether a row with such a Yes/No value has no entry under its key (its
  // entry, if any, is such an entry): a write then replaces it.
  bool MissesYesNoKey(const TJetColumnSet& values, TJetRowId rowId);
  // EJetError: the leaf page of the entry at Place is damaged, the entry
  // names a row the table does not hold (no page of the table, no such row,
  // a deleted row).
  [[noreturn]] void RaiseEntryWithoutRow(int32_t leafPage, const TJetRowId& rowId) const;
  // Balances the pages a row operation changed (its end); they stay in
  // memory until WriteChanges.
  void EndChange();
  // Writes every changed page into the journal (commit).
  void WriteChanges();
  // Forgets every page in memory (after the journal went back to an earlier
  // state); the tree is read again on need.
  void Reset();
  // The pages' savepoints (TJetIndexPageCache::ReleaseSavepoint and
  // RestoreSavepoint); a restore moves TreeVersion.
  void ReleaseSavepoint(uint64_t id, uint64_t enclosing);
  void RestoreSavepoint(uint64_t id);
  // Moves whenever the tree changes or is read again: a place taken before
  // (TJetEntryPosition) must then be looked up again by its entry.
  uint64_t TreeVersion = 0;

private:
  TBytes BuildKey(const TJetColumnSet* values, bool inlinePrefix, bool& partial, size_t count = SIZE_MAX);
  TBytes BuildKey(std::span<const TJetValue* const> values, bool inlinePrefix, bool& partial, size_t count);
  // The key of the first Count columns, ValueAt(I) giving the value of the
  // I-th (JetIndexTree.cpp).
  template <typename ValueAt>
  TBytes WriteKey(ValueAt valueAt, bool inlinePrefix, bool& partial, size_t count);
  // False when the entry's row was read and keyed and its key is not the
  // entry's (up to the end of the inline part of a text in a general order).
  // KeepPage keeps the page of the row read in the page cache while no write
  // is in progress; else CheckLeafRows tells whether it stays.
  bool EntryHoldsRowKey(const TJetEntryView& entry, bool keepPage = false);
  // The first text column of a sort order whose keys are read to be known
  // (HoldsEngineKeys); null when there is none.
  const TJetColumn* SortOrderToCheck() const;
  // The first text column of a sort order whose keys this engine does not
  // build; null when there is none.
  const TJetColumn* SortOrderNotBuilt() const;
  enum class TKeyVerdict : uint8_t { Unknown, Reading, Engine, Other };
  TKeyVerdict keyVerdict_ = TKeyVerdict::Unknown;
  // Whether the leaf pages read now are read by a reader of the rows of
  // their entries (the ReadsRows of the call reading them).
  bool rowsReadNext_ = false;
  // Sets rowsReadNext_ while it lives.
  class TReadingRows {
  public:
    TReadingRows(TJetIndexData& data, bool reads) : data_(data), before_(data.rowsReadNext_) {
      data.rowsReadNext_ = reads;
    }
    ~TReadingRows() { data_.rowsReadNext_ = before_; }
    TReadingRows(const TReadingRows&) = delete;
    TReadingRows& operator=(const TReadingRows&) = delete;

  private:
    TJetIndexData& data_;
    bool before_;
  };
  // The rows CheckLeafRows reads, and the names of the index's columns.
  std::unique_ptr<TJetRowState> checkRowState_;
  std::unique_ptr<TJetColumnSet> columnNames_;
};

// One prepared change of one physical index for one row. Preparing checks
// the null and uniqueness rules against the entries the index holds; the
// tree itself is not changed.
class TJetPendingChange {
public:
  TJetPendingChange(TJetIndexData* indexData, std::unique_ptr<TJetPendingChange> previous);
  ~TJetPendingChange();

  // Prepares the entry of a row about to be added with these values:
  // EJetConstraintError "Null value found in row for primary key or required
  // index" or "New row violates uniqueness constraint for index". A unique
  // index holds such a row also under a key AnyEarlierYesNoKey gives for the
  // values (a row that holds No where that key is null). Key: the values'
  // key (CreateEntryKey) when the caller has built it.
  void PrepareAddRow(const TJetColumnSet& values, TJetRowId rowId, std::optional<TBytes> key = std::nullopt);
  // Nothing when the old and the new values give the same key bytes (the
  // entry stays, and the change commits nothing); otherwise removes the entry
  // of the old values at once (it becomes OldEntry), then prepares the new
  // values as for an added row.
  void PrepareUpdateRow(const TJetColumnSet& oldValues, TJetRowId rowId, const TJetColumnSet& newValues);
  // Inserts the prepared entry; "Index commit error" for a change that found
  // its entry already present.
  void Commit();
  // Commits this change and every change before it, oldest first.
  static void CommitAll(TJetPendingChange* last);
  // Forgets this change and every change before it.
  static void RollbackAll(std::unique_ptr<TJetPendingChange> last);
  void Rollback();

  TJetIndexData* IndexData;
  std::unique_ptr<TJetPendingChange> Previous;
  std::unique_ptr<TJetEntry> OldEntry;
  std::unique_ptr<TJetEntry> NewEntry;
  std::shared_ptr<TJetDataPage> Page;
  int32_t Position = 0;
  bool IsDuplicate = false;
  // Nothing to commit: the row gets no entry (all values null in an
  // ignore-nulls index), or an update keeps its entry (same key).
  bool NoEntry = false;
};

class TJetIndex {
public:
  // Reads one logical-index block at the buffer's position and attaches the
  // index to the physical index it names.
  TJetIndex(TJetByteBuffer& buffer, const std::vector<std::unique_ptr<TJetIndexData>>& indexDatas,
            const TJetFormat& format);

  int32_t GetColumnCount() const { return static_cast<int32_t>(IndexData->Columns.size()); }
  TJetColumn* GetColumn(int32_t index) const;
  // Position of the column of that name (ASCII case ignored), or -1.
  int32_t IndexOfColumn(std::string_view name) const;
  TJetColumn* FindColumn(std::string_view name) const;
  bool IsColumnAscending(int32_t index) const;
  bool IsPrimaryKey() const { return IndexType == JetPrimaryKeyIndexType; }

  TJetIndexData* IndexData = nullptr;
  std::string Name;
  int32_t IndexNumber = 0;
  uint8_t IndexType = 0;
  bool IsForeignKey = false;
  uint8_t RelatedTableType = 0;
  int32_t RelatedIndexNumber = -1;
  int32_t RelatedTablePage = 0;
  bool CascadeUpdates = false;
  bool CascadeDeletes = false;
  bool CascadeNull = false;
};

}  // namespace ostrix
