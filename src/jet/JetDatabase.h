// The open database file: row addresses, and the page channel through which
// every page is read and written, with the journal that holds written pages
// until the database commits. The engine's errors are in JetErrors.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetErrors.h"
#include "jet/JetFormat.h"
#include "jet/JetPageBlocks.h"
#include "jet/JetPageCache.h"
#include "jet/JetRollbackFile.h"
#include "platform/FileIO.h"

namespace ostrix {

enum TJetRowIdType : uint8_t { ritAlwaysFirst = 0, ritNormal = 1, ritAlwaysLast = 2 };

// Address of a row in the file: data page and row number in that page.
struct TJetRowId {
  int32_t Page = 0;
  int32_t Row = 0;
  TJetRowIdType RowIdType = ritNormal;

  static TJetRowId Make(int32_t page, int32_t row) {
    TJetRowId id;
    id.Page = page;
    id.Row = row;
    id.RowIdType = page == -1 ? ritAlwaysFirst : page == -2 ? ritAlwaysLast : ritNormal;
    return id;
  }
  bool IsValid() const { return Page >= 0 && Row >= 0; }
  // Page and row only, not the kind.
  bool Equals(const TJetRowId& other) const { return Page == other.Page && Row == other.Row; }
  // By kind (first < normal < last), then page, then row: -1, 0 or 1.
  int Compare(const TJetRowId& other) const {
    if (RowIdType != other.RowIdType) return RowIdType < other.RowIdType ? -1 : 1;
    if (Page != other.Page) return Page < other.Page ? -1 : 1;
    if (Row != other.Row) return Row < other.Row ? -1 : 1;
    return 0;
  }
};

// The database file. Opened with the sharing of the database: read-write
// opens are exclusive; read-only opens are exclusive or deny other writers.
class TJetFileChannel {
public:
  static std::unique_ptr<TJetFileChannel> Open(const std::string& fileName, bool readOnly, bool exclusiveLock);
  explicit TJetFileChannel(std::unique_ptr<TFile> file) : file_(std::move(file)) {}
  TFile& File() { return *file_; }

private:
  std::unique_ptr<TFile> file_;
};

class TJetPageChannel;
class TJetJournal;

// What a reader saw of the journal: Changed() once a page was written to it
// or it was cleared (a commit or a rollback) since the stamp was taken, so
// that what was read before may no longer be the pages' images. The count
// behind it has 64 bits: it never comes back to a value a stamp holds.
class TJetChangeStamp {
public:
  // A stamp of no journal, which counts as changed.
  TJetChangeStamp() = default;
  explicit TJetChangeStamp(const TJetJournal& journal);

  bool Changed() const;
  // Takes the journal's present state again.
  void Renew();

private:
  const TJetJournal* journal_ = nullptr;
  uint64_t seen_ = 0;
};

// Page images written since the last commit, one slot of PageSize bytes per
// page, found through an index keyed by page number. At most MemoryBudget
// bytes of images stay in memory: beyond that, the image least recently
// used goes to a scratch file with no name in the database's folder (gone
// with the process, never taken for a rollback file), and comes back to
// memory when it is written again. A scratch file that cannot be made or
// written leaves the images in memory.
class TJetJournal {
public:
  static constexpr int64_t DefaultMemoryBudget = 32 * 1024 * 1024;

  explicit TJetJournal(int32_t pageSize) : pageSize_(pageSize), blocks_(pageSize, BlockPages) {
    SetMemoryBudget(DefaultMemoryBudget);
  }
  ~TJetJournal();

  int32_t Count() const { return static_cast<int32_t>(index_.size()); }
  // The I-th journaled page in ascending page order, and its slot.
  int32_t PageNumberAt(int32_t i) const;
  int32_t SlotAt(int32_t i) const;
  bool Contains(int32_t page) const { return SlotOf(page) >= 0; }
  // Copies the page's image into Dest from byte 0; returns the bytes copied
  // (PageSize), or 0 when the page is not journaled.
  int32_t ReadPage(int32_t page, TJetByteBuffer& dest) const;
  // Stores the first PageSize bytes of Source (from byte 0; missing bytes are
  // zero); Source's position is kept.
  void WritePage(int32_t page, const TJetByteBuffer& source);
  // Writes the bytes [First, First + Length) of Source into the page's image,
  // for a writer that read the page's image and changed those bytes of it
  // only: no other byte of the page is compared or written. False, with
  // nothing written, when the page has no image in memory here (WritePage
  // then takes the whole page).
  bool WriteRange(int32_t page, const TJetByteBuffer& source, int32_t first, int32_t length);
  // page number -> slot, in ascending page order.
  const std::map<int32_t, int32_t>& Index() const { return index_; }
  // The slot's image; valid until the journal is next used.
  const uint8_t* Image(int32_t slot) const;
  void Clear();
  // The folder of the scratch file, and the bytes of images kept in memory
  // (at least four images).
  void SetScratchFolder(std::string folder) { scratchFolder_ = std::move(folder); }
  void SetMemoryBudget(int64_t bytes);
  // Slots whose image is in the scratch file now.
  int32_t SpilledCount() const { return spilled_; }
  // Moves on every WritePage and Clear: a page read while it stood still is
  // still the page's image. Readers keep a stamp of it (TJetChangeStamp).
  uint64_t ChangeCount() const { return changes_; }
  TJetChangeStamp Stamp() const { return TJetChangeStamp(*this); }
  // Moves on every Clear (a commit, which writes the file, or a rollback):
  // an image read from the file while it stood still is still the file's.
  uint64_t ClearCount() const { return clears_; }

  // A savepoint marks the journal's present state; RestoreSavepoint brings
  // back the state of the innermost one and ends it (pages journaled since
  // leave the journal, pages rewritten since get their earlier image),
  // ReleaseSavepoint ends the innermost one keeping what was written (an
  // enclosing savepoint can still undo it). Savepoints nest: a write of a
  // page journaled before the innermost savepoint began keeps, in that
  // savepoint, the bytes it changes (or the page's whole earlier image)
  // until the savepoint ends.
  // BeginSavepoint returns the new savepoint's id, unique for the journal's
  // life; SavepointAt gives the number of savepoints up to and including the
  // one of that id (0 when it has ended).
  uint64_t BeginSavepoint();
  void ReleaseSavepoint();
  void RestoreSavepoint();
  int32_t SavepointCount() const { return static_cast<int32_t>(savepoints_.size()); }
  int32_t SavepointAt(uint64_t id) const;
  // The id of the innermost savepoint, 0 when none is open.
  uint64_t InnermostSavepointId() const { return savepoints_.empty() ? 0 : savepoints_.back().Id; }

private:
  void Changed() { ++changes_; }
  // The memory of the slot's image, giving the slot a frame first when its
  // image is in the scratch file or it has none yet (its content is then
  // undefined: the caller writes the whole image).
  uint8_t* WritableImage(int32_t slot);
  // A frame free for a slot: an unused one, a new one within the budget, or
  // the least recently used one, whose image goes to the scratch file.
  int32_t TakeFrame();
  bool SpillFrame(int32_t frame);
  // Forgets the slots from `slots` on (their frames become free).
  void DropSlots(int32_t slots);
  uint64_t ScratchOffset(int32_t slot) const { return static_cast<uint64_t>(slot) * static_cast<uint64_t>(pageSize_); }

  // The images lie in frames, held in blocks of this many pages: a block
  // never moves, so a growing journal copies no image (nor touches fresh
  // memory twice). A block of 4 KiB pages is one huge page (TJetPageBlocks).
  static constexpr int32_t BlockPages = 512;
  uint64_t changes_ = 0;
  uint64_t clears_ = 0;
  int32_t pageSize_;
  TJetPageBlocks blocks_;
  // The slot of a page, -1 for none.
  int32_t SlotOf(int32_t page) const {
    return page >= 0 && static_cast<size_t>(page) < slotOfPage_.size() ? slotOfPage_[static_cast<size_t>(page)] : -1;
  }
  std::map<int32_t, int32_t> index_;  // page number -> slot
  // The same by page number (-1: none), for the lookups of every read.
  std::vector<int32_t> slotOfPage_;
  // slot -> frame (-1: the image is in the scratch file at slot x PageSize)
  // and frame -> slot (-1: free), with the frames' use marks for choosing
  // the frame that gives up its image.
  std::vector<int32_t> slotFrame_;
  std::vector<int32_t> frameSlot_;
  mutable std::vector<uint8_t> frameUsed_;
  std::vector<int32_t> freeFrames_;
  int32_t hand_ = 0;
  int32_t spilled_ = 0;
  int32_t maxFrames_ = 0;
  std::string scratchFolder_;
  std::unique_ptr<TFile> scratch_;
  bool scratchFailed_ = false;
  mutable std::vector<uint8_t> readBuffer_;
  // What a savepoint keeps to bring one older slot back to its image at the
  // savepoint's start: that whole image, or else the earlier bytes of every
  // range written since, in the order written, undone last first. A row's
  // change rewrites a few bytes of its page: it keeps those bytes only, and
  // no page is copied for it. Bytes holds each range as its earlier bytes
  // followed by its offset and length (two int32), so that it is read from
  // the end.
  struct TSlotUndo {
    int32_t Slot = 0;
    std::unique_ptr<uint8_t[]> Image;
    std::vector<uint8_t> Bytes;
  };
  // One savepoint: the slot count at its start, and what it keeps of the
  // older slots written since, each slot once. A slot's ranges give way to
  // its whole earlier image once they would take more than a page.
  struct TSavepoint {
    uint64_t Id = 0;
    int32_t Slots = 0;
    std::vector<TSlotUndo> Undo;
    std::unordered_map<int32_t, size_t> Index;  // slot -> place in Undo, beyond ListedSlots
    TSlotUndo* Find(int32_t slot);
    // A new entry for Slot, which has none; its Bytes take Spare's memory.
    TSlotUndo& Add(int32_t slot, std::vector<uint8_t>& spare);
  };
  // Slots looked up in a savepoint's list up to this many; beyond, through
  // its Index.
  static constexpr size_t ListedSlots = 16;
  std::vector<TSavepoint> savepoints_;  // innermost last
  // A copy of Image (PageSize bytes), in a spare one when there is one.
  std::unique_ptr<uint8_t[]> CopyImage(const uint8_t* image);
  // Keeps the memory of a savepoint that ended for the next ones: its
  // copies of images (up to MaxSpareImages), a list of its ranges and its
  // list of slots (a small one).
  void KeepSpares(TSavepoint& ended);
  // Keeps in Savepoint what undoes a write of [First, First + Length) of the
  // slot's image (in memory at Image): Undo, the slot's entry there (null
  // for none yet), holds no whole image.
  void KeepEarlierBytes(TSavepoint& savepoint, TSlotUndo* undo, int32_t slot, const uint8_t* image, int32_t first,
                        int32_t length);
  // Keeps the earlier bytes of [First, First + Length) of Image in Undo.
  static void KeepRange(TSlotUndo& undo, const uint8_t* image, int32_t first, int32_t length);
  // Writes Undo's ranges back into Image, last first.
  static void UndoRanges(const TSlotUndo& undo, uint8_t* image);
  // Undo keeps the whole earlier image from now on: Current (the slot's
  // image now) with Undo's ranges undone.
  void KeepWholeImage(TSlotUndo& undo, const uint8_t* current);
  // The memory of the slot's image holding that image (brought back from the
  // scratch file when it lies there).
  uint8_t* LoadedImage(int32_t slot);
  static constexpr size_t MaxSpareImages = 8;
  std::vector<std::unique_ptr<uint8_t[]>> spareImages_;
  std::vector<uint8_t> spareBytes_;
  std::vector<TSlotUndo> spareUndo_;
  uint64_t lastSavepointId_ = 0;
};

inline TJetChangeStamp::TJetChangeStamp(const TJetJournal& journal)
    : journal_(&journal), seen_(journal.ChangeCount()) {}
inline bool TJetChangeStamp::Changed() const { return journal_ == nullptr || journal_->ChangeCount() != seen_; }
inline void TJetChangeStamp::Renew() {
  if (journal_ != nullptr) seen_ = journal_->ChangeCount();
}

// Pages read in ascending order, most of them close together: the pages of a
// table scan, the rows of an index walk read in page order. A page that neither
// the journal nor the page cache holds is read from the file together with the
// pages after it up to Last, which the reader sets to the last page it will
// want soon (at most RunPages pages); the following reads take them from here.
// A run the cache does not keep reads only the pages the reader marks in
// Wanted, each stretch of them in one read: a scan passes over the pages of
// long values and indexes that lie between a table's own. A run read before the
// journal was last cleared is not used (a commit may have written the file
// since); a page written to the journal since is read from there, as every read
// asks the journal first. With KeepInCache false, the pages read are not kept
// in the page cache: a walk over more pages than the cache holds would push out
// every page there and find none of its own again. A reader may view a page of
// the run in place (TJetPageChannel::ViewPage); the run then reads its next
// pages into new memory and the viewed ones go when the last reader lets them
// go. With KeepInCache true, the run reads its pages straight into places of
// the page cache, which keeps them from then on: no page is copied on its way
// there.
class TJetPageRun {
public:
  static constexpr int32_t RunPages = 32;

  explicit TJetPageRun(bool keepInCache) : KeepInCache(keepInCache) {}

  const bool KeepInCache;
  int32_t Last = 0;
  // Of the pages from the one read first on, those wanted: bit i for the
  // i-th (the first one is always read).
  uint32_t Wanted = ~0u;
  // Whether the page lies in the run read last.
  bool Holds(int32_t page) const {
    return page >= first_ && page - first_ < RunPages && ((held_ >> (page - first_)) & 1u) != 0;
  }

private:
  friend class TJetPageChannel;
  // The images read last, and the memory of the run before (reused once no
  // reader views it, as the row read last often does).
  std::shared_ptr<uint8_t[]> images_;
  std::shared_ptr<uint8_t[]> spare_;
  // Read into the page cache instead: the image of each page of the run
  // (null for a page the journal or the cache held when the run was read,
  // which is taken from there).
  bool inCache_ = false;
  std::vector<std::shared_ptr<const uint8_t>> cached_;
  size_t capacity_ = 0;  // bytes of images_
  size_t spareCapacity_ = 0;
  int32_t first_ = 0;
  uint32_t held_ = 0;  // the pages read, bit i for page first_ + i
  uint64_t clears_ = 0;  // the journal's ClearCount when the run was read
};

// Reads and writes the pages of the database file. Writes go to the journal
// and reach the file only when FlushJournal runs, through the rollback file
// (JetRollbackFile.h). A read takes the page from the journal, else from the
// page cache, else from the file (and keeps it in the cache); a page written
// to the journal leaves the cache (JetPageCache.h).
class TJetPageChannel {
public:
  // Hook (may be null) is called before every step of a commit that changes
  // a file (JetRollbackFile.h).
  TJetPageChannel(TJetFileChannel& file, TJetFormat& format, const TJetCommitHook* hook = nullptr);
  ~TJetPageChannel();

  // Called with the page number after AllocateNewPage / ReleasePage, so that
  // the database's free-space map follows (remove ignoring state / add).
  std::function<void(int32_t)> OnPageAllocated;
  std::function<void(int32_t)> OnPageReleased;

  TJetFormat& Format() { return format_; }
  TJetJournal& Journal() { return journal_; }
  // The cache of page images, which the parsed pages of the indexes share.
  TJetPageCache& PageCache() { return cache_; }
  int64_t FileSize() const { return fileSize_; }
  int32_t WriteDepth() const { return writeDepth_; }
  int32_t PageSize() const { return format_.PageSize; }

  std::unique_ptr<TJetByteBuffer> CreateBuffer(int32_t size, bool littleEndian = true) const;
  std::unique_ptr<TJetByteBuffer> CreatePageBuffer() const { return CreateBuffer(format_.PageSize); }
  void GrowBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const;
  std::unique_ptr<TJetByteBuffer> CopyBuffer(const TJetByteBuffer& source, int32_t position, int32_t limit) const;

  int64_t GetPageCount(int64_t size) const { return size / format_.PageSize; }
  void ValidatePageNumber(int32_t page) const;
  // Whether Page lies in the file (pages added since the last commit count).
  bool IsInFile(int32_t page) const { return page >= 0 && page < GetPageCount(fileSize_); }
  void ReadHeaderPage(TJetByteBuffer& buffer);
  // KeepInCache false leaves a page read from the file out of the page
  // cache (its reader keeps it in another form).
  void ReadPage(TJetByteBuffer& buffer, int32_t page, bool keepInCache = true);
  // The same for a reader of pages in ascending order (TJetPageRun).
  void ReadPage(TJetByteBuffer& buffer, int32_t page, TJetPageRun& run);
  // Places the page in Buffer as ReadPage does (through Run when it is set),
  // but a page not in the journal is viewed where the page cache or the run
  // holds it (TJetByteBuffer::View), not copied: the buffer keeps that image
  // alive and unchanged until it is given another page or written to. A
  // journaled page, page 0 and a page read alone from the file are copied.
  void ViewPage(TJetByteBuffer& buffer, int32_t page, TJetPageRun* run, bool keepInCache);
  void WritePage(TJetByteBuffer& buffer, int32_t page, int32_t offset = 0);
  // WritePage of a page image that differs from the page's image in the
  // journal in [First, First + Length) at most, as its writer read the page
  // and changed those bytes only: the journal takes them without comparing
  // the page.
  void WritePageRange(TJetByteBuffer& buffer, int32_t page, int32_t first, int32_t length);
  int32_t AllocateNewPage();
  void ReleasePage(int32_t page);

  void StartWrite();
  void EndWrite();
  // Writes the journal into the file, all of it or (after a failure, which
  // raises EJetError) none of it, and empties the journal on success.
  void FlushJournal();
  // A failed commit left the file torn (TJetRollbackFile::Damaged): every
  // read and write raises until the file is opened again.
  bool Damaged() const { return rollback_.Damaged(); }
  // Whether this process opened the file. In a child made by fork(), which
  // inherits the channel, every read, write and commit raises EJetError;
  // freeing the channel there frees memory and touches no file.
  bool OpenedHere() const { return file_.File().OpenedHere(); }
  // Nested savepoints of the journal (TJetJournal) that also restore the
  // file size seen by page allocation; Release and Restore end the
  // innermost one.
  uint64_t BeginSavepoint();
  void ReleaseSavepoint();
  void RestoreSavepoint();
  int32_t SavepointCount() const { return journal_.SavepointCount(); }
  void AssertWriting() const;
  void ApplyHeaderMask(TJetByteBuffer& buffer) const;

private:
  // Raises the error of a damaged file, or of a file another process opened.
  void CheckUsable() const;
  // ReadPage: through Run when it is set; a page read from the file goes to
  // the page cache with KeepInCache. With View, an image of the run or the
  // cache is viewed in place.
  void ReadPageThrough(TJetByteBuffer& buffer, int32_t page, TJetPageRun* run, bool keepInCache, bool view);
  // Reads the pages of Run from Page on (up to its Last, those it wants)
  // from the file; returns the bytes read of Page's stretch.
  size_t ReadRun(TJetPageRun& run, int32_t page);
  // ReadRun straight into places of the page cache, which keeps them.
  size_t ReadRunIntoCache(TJetPageRun& run, int32_t page, int32_t count);
  // Page read alone from the file straight into a place of the page cache,
  // which keeps it; raises EJetError (keeping nothing) when the file ends
  // within the page.
  std::shared_ptr<const uint8_t> ReadIntoCache(int32_t page);
  // A page of a run read into the cache that the cache or the journal
  // held already goes here, and is not used.
  std::unique_ptr<uint8_t[]> unusedPage_;

  TJetFileChannel& file_;
  TJetFormat& format_;
  TJetJournal journal_;
  TJetPageCache cache_;
  TJetRollbackFile rollback_;
  int64_t fileSize_;
  std::vector<int64_t> savedFileSizes_;  // per savepoint, innermost last
  int32_t writeDepth_ = 0;
};

// Positions the file at Offset and copies up to Count bytes into Buffer at
// its position (the position advances); returns how many were copied.
int32_t ReadFileAt(TFile& file, TJetByteBuffer& buffer, int64_t offset, int32_t count);

// ---- the database object and its catalog ----

class TJetColumnSet;
class TJetCursor;
class TJetIndex;
class TJetPropertyMaps;
class TJetQuery;
class TJetRow;
class TJetTable;
class TJetUsageMap;

// Catalog facts.
constexpr int32_t JetTablesParentId = 0x0F000000;
constexpr int32_t JetSystemObjectFlags = static_cast<int32_t>(0x80000002u);
constexpr int32_t JetCatalogTablePage = 2;
// Catalog object types.
constexpr int32_t JetObjectTable = 1;
constexpr int32_t JetObjectLinkedTableDefinition = 4;
constexpr int32_t JetObjectQuery = 5;
constexpr int32_t JetObjectLinkedTable = 6;

// One object listed under the "Tables" container of the catalog.
struct TJetCatalogObject {
  std::string Name;
  int32_t Type = 0;
  int32_t Id = 0;
  int32_t Flags = 0;
  std::string Database;
  std::string ForeignName;
  std::string Connect;
  bool IsSystem() const { return (Flags & JetSystemObjectFlags) != 0; }
  bool IsLinked() const { return Type == JetObjectLinkedTableDefinition || Type == JetObjectLinkedTable; }
};

class TJetDatabase;

// Memory that readers of a database keep beside its page cache while the
// pages they read it from stay unchanged (the values of an index's rows a
// connection looks at once, to answer later walks of the index from), under
// a budget of its own: a reader takes what it keeps (Take) only where the
// bytes left (Free) hold it, and gives them back (Give) when it lets them
// go. Shared by the database and what holds such memory, which may go after
// it.
class TJetKeptMemory {
public:
  // 8 MiB, an eighth of the page cache's: the values of a text column of
  // most of a million rows (the names of an 800,000-row table need 6.9 MB).
  static constexpr int64_t DefaultBudget = 8 * 1024 * 1024;

  int64_t Budget() const { return budget_.load(std::memory_order_relaxed); }
  // Applies to what is kept from then on; EJetError below 0.
  void SetBudget(int64_t bytes);
  int64_t Held() const { return held_.load(std::memory_order_relaxed); }
  int64_t Free() const { return std::max<int64_t>(0, Budget() - Held()); }
  void Take(int64_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(int64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

private:
  std::atomic<int64_t> budget_{DefaultBudget};
  std::atomic<int64_t> held_{0};
};

// Looks catalog rows up through one catalog cursor, which it owns.
class TJetTableFinder {
public:
  TJetTableFinder(TJetDatabase* database, std::unique_ptr<TJetCursor> cursor);
  virtual ~TJetTableFinder();
  virtual bool FindObjectById(int32_t id) = 0;

  // The cursor on the row of that parent and name, or null.
  TJetCursor* FindObject(int32_t parentId, std::string_view name);
  // That row's Id (0 when there is none); the cursor goes back before the first row.
  int32_t FindObjectId(int32_t parentId, std::string_view name);
  // The given columns of the row with that Id, or null.
  std::unique_ptr<TJetRow> GetObjectRowById(int32_t id, const TJetColumnSet* columns);

  TJetDatabase* Database;  // the database whose catalog this is
  std::unique_ptr<TJetCursor> Cursor;

protected:
  // Makes the cursor fit a search by parent and name.
  virtual void PrepareNameSearch() {}
};

// The finder over the catalog's indexes: (ParentId, Name) for names, Id for
// ids. A catalog without the Id index is searched by a scan for ids.
class TJetDefaultTableFinder : public TJetTableFinder {
public:
  TJetDefaultTableFinder(TJetDatabase* database, TJetIndex* nameIndex, TJetIndex* idIndex);
  bool FindObjectById(int32_t id) override;

  TJetIndex* NameIndex;
  TJetIndex* IdIndex;

protected:
  void PrepareNameSearch() override;

private:
  void UseCursorOver(TJetIndex* index);
};

// The finder over a catalog scan: a value search on the Id column.
class TJetFallbackTableFinder : public TJetTableFinder {
public:
  using TJetTableFinder::TJetTableFinder;
  bool FindObjectById(int32_t id) override;
};

// Every table read so far, by definition page; owns them.
class TJetTableCache {
public:
  TJetTableCache();
  ~TJetTableCache();
  int32_t Count() const { return static_cast<int32_t>(tables_.size()); }
  TJetTable* GetTable(int32_t i) const;
  TJetTable* FindByPage(int32_t page) const;
  // Takes the table over; a table already cached under its page stays.
  TJetTable* Add(std::unique_ptr<TJetTable> table);

private:
  std::map<int32_t, std::unique_ptr<TJetTable>> tables_;
};

// One open Access database file.
class TJetDatabase {
public:
  TJetDatabase();
  ~TJetDatabase();
  TJetDatabase(const TJetDatabase&) = delete;
  TJetDatabase& operator=(const TJetDatabase&) = delete;

  // A read-write open also removes what a killed process left of a
  // journal's scratch file in the folder (RemoveScratchLeftovers).
  void Open(const std::string& fileName, bool readOnly, bool exclusiveLock);
  // In a child made by fork(), which inherits an open database, every read,
  // write and commit raises EJetError, and Rollback and Close free the
  // child's memory only: the file, its lock and its rollback file stay the
  // parent's.
  void Close();
  bool IsOpen() const { return PageChannel != nullptr; }
  // The code page of the connection's character set (0: the database's own,
  // which for a version 3 file is the code page its header names where this
  // engine knows it, else Windows-1252).
  void SetCharsetCodePage(int32_t codePage);
  // The byte budget of the page cache (JetPageCache.h), which holds page
  // images and the parsed index pages of this database, each kind in one
  // half of the budget; it applies at once
  // to an open file and to every file opened later. EJetError below 0.
  void SetPageCacheBudget(int64_t bytes);
  int64_t GetPageCacheBudget() const { return PageCacheBudget; }
  // The memory kept beside the page cache (TJetKeptMemory), and its budget.
  const std::shared_ptr<TJetKeptMemory>& KeptMemory() const { return keptMemory_; }
  void SetKeptMemoryBudget(int64_t bytes) { keptMemory_->SetBudget(bytes); }

  // The table of that name under the "Tables" container; never null (a name
  // the catalog does not hold raises EJetError).
  TJetTable* GetTable(std::string_view name);
  // The table whose definition is on page Id, cached or read now. With an
  // empty Name, the name, flags and type come from the catalog row of that Id:
  // null when there is no such row. A lookup that leads back to a table whose
  // definition is being read (a damaged catalog) raises EJetError.
  TJetTable* FindTable(std::string name, int32_t id, int32_t flags, int32_t type);
  std::unique_ptr<TJetTable> ReadTableDefinition(const std::string& name, int32_t page, int32_t flags, int32_t type);
  void ReadProperties(TJetPropertyMaps& properties, int32_t id);
  // The objects under the "Tables" container, in catalog order.
  std::vector<TJetCatalogObject> GetCatalogObjects();
  // The entry of that name under the "Tables" container (found as GetTable
  // finds it), if there is one.
  std::optional<TJetCatalogObject> FindCatalogObject(std::string_view name);

  std::unique_ptr<TJetByteBuffer> GetPageBuffer();
  void ReturnPageBuffer(std::unique_ptr<TJetByteBuffer> buffer);

  void StartTransaction(bool explicitTransaction);
  // Writes the transaction into the file, whole or not at all. When it
  // cannot, the transaction is rolled back (the file and the cached state
  // are as before it) and EJetError tells why. The one error after which the
  // file holds the change is "The commit was made, but its durability is
  // unconfirmed ..." (TJetRollbackFile::Commit): the transaction has ended
  // and the cached state is that of the file, as after a commit.
  void Commit();
  void Rollback();
  // Nested savepoints of the open transaction. BeginSavepoint returns the
  // new one's id. ReleaseSavepoint ends that savepoint and every later one,
  // keeping what was written (an enclosing savepoint can still undo it).
  // RestoreSavepoint ends them too and brings the database back to that
  // savepoint's start: the journal, the file size, the free-page map and
  // every cached table's counters (auto-number ones included), page maps and
  // index pages. An id no longer open (0 included) is ignored. Every undo of
  // a partial change goes through RestoreSavepoint.
  uint64_t BeginSavepoint();
  void ReleaseSavepoint(uint64_t id);
  void RestoreSavepoint(uint64_t id);
  void ReloadCachedTables();
  // Brings the cached tables and the free-page map back to the pages as the
  // journal now has them, dropping what the tables held (after a rollback or
  // a commit that failed).
  void RefreshCachedTables();

  TJetPageChannel& GetPageChannel() const;
  const TJetFormat& GetFormat() const;
  const std::vector<std::unique_ptr<TJetQuery>>& GetQueries() const { return Queries; }

  std::string FileName;
  bool ReadOnly = false;
  bool AllowAutoNumberInsert = true;
  // The catalog is read by scans: a version 3 file, or a later one whose
  // catalog indexes (on ParentId and Name, on Id) do not find every catalog
  // row, as a damaged index page would have them.
  bool UseCatalogScan = false;
  int32_t TablesParentId = 0;
  std::unique_ptr<TJetFormat> Format;
  TJetSortOrder DefaultSortOrder;
  std::unique_ptr<TJetFileChannel> FileChannel;
  std::unique_ptr<TJetTableCache> TableCache;
  std::unique_ptr<TJetByteBuffer> SparePageBuffer;
  std::unique_ptr<TJetPageChannel> PageChannel;
  std::unique_ptr<TJetTableFinder> TableFinder;
  // MSysObjects and MSysQueries; the table cache holds them.
  TJetTable* Catalog = nullptr;
  TJetTable* QueriesTable = nullptr;
  std::vector<std::unique_ptr<TJetQuery>> Queries;
  std::unique_ptr<TJetUsageMap> UsageMap;
  int32_t CascadeDepth = 0;
  // Row operations running (a cascade runs one inside another); the
  // outermost one holds the journal's savepoint.
  int32_t RowOperationDepth = 0;
  bool InTransaction = false;
  bool ExplicitTransaction = false;
  int32_t CharsetCodePage = 0;
  // The code page the open file's text is read in when the connection
  // chooses none (TJetFormat::OwnTextCodePage of the header's code page).
  int32_t OwnCodePage = 0;
  int64_t PageCacheBudget = TJetPageCache::StartBudget();
  // Called before every step of a commit or of the open-time recovery that
  // changes a file (JetRollbackFile.h); tests stand for crashes and failed
  // writes with it.
  TJetCommitHook OnCommitIo;

private:
  void CheckCodec();
  void OpenCatalog();
  void ReadQueries();

  // Definition page -> name of every table whose definition is being read.
  std::map<int32_t, std::string> tablesBeingRead_;
  std::shared_ptr<TJetKeptMemory> keptMemory_ = std::make_shared<TJetKeptMemory>();
};

}  // namespace ostrix
