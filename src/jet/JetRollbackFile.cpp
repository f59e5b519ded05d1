#include "jet/JetRollbackFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "jet/JetDatabase.h"
#include "platform/Crc32c.h"

namespace ostrix {

namespace {

constexpr std::array<uint8_t, 16> kMagic = {'o', 's', 't', 'r', 'i', 'x', ' ', 'r',
                                            'o', 'l', 'l', 'b', 'a', 'c', 'k', 0x1A};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 64;
constexpr size_t kHeaderChecked = 48;  // the header bytes its checksum covers
constexpr size_t kRecordHead = 8;      // page number and checksum of a record
// Records are written and read in pieces of about this size.
constexpr size_t kChunkSize = 1 << 20;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t NewSalt() {
  uint64_t salt = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device random;
    salt ^= (static_cast<uint64_t>(random()) << 32) ^ random();
  } catch (...) {
    // The clock alone still differs from one commit to the next.
  }
  return salt;
}

// The checksum of a record: salt, page number, image.
uint32_t RecordChecksum(uint64_t salt, uint32_t page, const uint8_t* image, size_t pageSize) {
  uint8_t head[12];
  Put64(head, salt);
  Put32(head + 8, page);
  return Crc32c(Crc32c(0, head, sizeof head), image, pageSize);
}

enum class TRollbackState { Foreign, Incomplete, Hot };

}  // namespace

struct TJetRollbackFile::THeader {
  uint32_t PageSize = 0;
  uint64_t OriginalLength = 0;
  uint32_t Count = 0;
  uint64_t Salt = 0;

  uint64_t RecordSize() const { return kRecordHead + PageSize; }

  void Encode(uint8_t* out) const {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic.data(), kMagic.size());
    Put32(out + 16, kVersion);
    Put32(out + 20, PageSize);
    Put64(out + 24, OriginalLength);
    Put32(out + 32, Count);
    Put64(out + 40, Salt);
    Put32(out + kHeaderChecked, Crc32c(0, out, kHeaderChecked));
  }

  // False when the bytes are no complete header of this format.
  bool Decode(const uint8_t* in) {
    if (Get32(in + kHeaderChecked) != Crc32c(0, in, kHeaderChecked) || Get32(in + 16) != kVersion) return false;
    PageSize = Get32(in + 20);
    OriginalLength = Get64(in + 24);
    Count = Get32(in + 32);
    Salt = Get64(in + 40);
    // Page sizes of the file generations; the pages recorded lie within the
    // original length.
    return (PageSize == 2048 || PageSize == 4096) && Count <= OriginalLength / PageSize;
  }
};

namespace {

// Reads exactly Size bytes at Offset; false when the file ends before.
bool ReadExactly(TFile& file, uint64_t offset, uint8_t* data, size_t size) {
  return file.ReadAt(offset, data, size) == size;
}

// Walks the records of a rollback file whose header decoded, in pieces, and
// hands each (page number, image) to Visit; false as soon as a record is
// missing or its checksum fails.
template <typename TVisit>
bool ForEachRecord(TFile& file, const TJetRollbackFile::THeader& header, TVisit&& visit) {
  const uint64_t recordSize = header.RecordSize();
  const uint32_t perChunk = static_cast<uint32_t>(std::max<uint64_t>(1, kChunkSize / recordSize));
  const uint64_t pageCount = header.OriginalLength / header.PageSize;
  std::vector<uint8_t> chunk;
  for (uint32_t first = 0; first < header.Count; first += perChunk) {
    const uint32_t n = std::min(perChunk, header.Count - first);
    chunk.resize(static_cast<size_t>(n * recordSize));
    if (!ReadExactly(file, kHeaderSize + first * recordSize, chunk.data(), chunk.size())) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* record = chunk.data() + i * recordSize;
      const uint32_t page = Get32(record);
      const uint8_t* image = record + kRecordHead;
      if (page >= pageCount || Get32(record + 4) != RecordChecksum(header.Salt, page, image, header.PageSize))
        return false;
      visit(page, image);
    }
  }
  return true;
}

}  // namespace

TJetRollbackFile::TJetRollbackFile(TFile& database, const TJetCommitHook* hook)
    : database_(database), hook_(hook), path_(PathOf(database.Path())) {}

TJetRollbackFile::~TJetRollbackFile() {
  // A process made by fork() inherits the object, but the rollback file is
  // its parent's, which journals its next commit into it.
  if (!file_ || damaged_ || !database_.OpenedHere()) return;
  // Every commit ended with the file invalidated (or holding the images the
  // database file holds again), so it can go at any time.
  file_.reset();
  try {
    Step(TJetCommitStep::RollbackDelete);
    DeleteFileName(path_);
    Step(TJetCommitStep::FolderSync);
    SyncFolderOf(path_);
  } catch (...) {
    // An invalid rollback file left behind is discarded by the next open.
  }
}

void TJetRollbackFile::Step(TJetCommitStep step) const {
  if (hook_ != nullptr && *hook_) (*hook_)(step);
}

void TJetRollbackFile::RaiseDamaged() const {
  if (inDoubt_)
    throw EJetError(
        "The database file \"%s\" is in doubt after a commit whose outcome could not be told; close it and open it "
        "read-write again, after which it holds either the state before that commit or the state after it",
        {database_.Path()});
  throw EJetError(
      "The database file \"%s\" is damaged by a commit that failed and could not be undone; close it and open it "
      "read-write again, which restores it from its rollback file \"%s\"",
      {database_.Path(), path_});
}

namespace {

// What the file at Path is; Header is filled for a hot one.
TRollbackState Inspect(TFile& file, TJetRollbackFile::THeader& header) {
  const uint64_t size = file.Size();
  uint8_t bytes[kHeaderSize] = {};
  const size_t n = file.ReadAt(0, bytes, static_cast<size_t>(std::min<uint64_t>(size, kHeaderSize)));
  if (std::memcmp(bytes, kMagic.data(), std::min(n, kMagic.size())) != 0) return TRollbackState::Foreign;
  // An empty file, or one cut within its header, was never completed.
  if (n < kHeaderSize || !header.Decode(bytes)) return TRollbackState::Incomplete;
  if ((size - kHeaderSize) / header.RecordSize() < header.Count) return TRollbackState::Incomplete;
  return ForEachRecord(file, header, [](uint32_t, const uint8_t*) {}) ? TRollbackState::Hot
                                                                        : TRollbackState::Incomplete;
}

}  // namespace

void TJetRollbackFile::Recover(bool readOnly) {
  // A symbolic link or something that is no regular file is not ours;
  // commits refuse it.
  if (!RegularFileExists(path_)) return;
  std::unique_ptr<TFile> file;
  try {
    file = TFile::OpenCompanion(path_, readOnly ? TFileAccess::Read : TFileAccess::ReadWrite);
  } catch (const EInOutError& e) {
    // A rollback file that cannot be read may be hot.
    throw EJetError("Cannot read the rollback file \"%s\" beside the database file. %s", {path_, e.what()});
  }
  THeader header;
  switch (Inspect(*file, header)) {
    case TRollbackState::Foreign:
      return;
    case TRollbackState::Incomplete:
      // The database file was not touched by the commit that wrote it.
      if (!readOnly) Discard(std::move(file));
      return;
    case TRollbackState::Hot:
      break;
  }
  if (readOnly)
    throw EJetError(
        "The database file \"%s\" holds a commit that did not finish; it can be read only after a read-write open "
        "has restored it from its rollback file \"%s\"",
        {database_.Path(), path_});
  try {
    Apply(*file, header);
    Invalidate(*file);
  } catch (const std::exception& e) {
    throw EJetError("Cannot restore the database file \"%s\" from its rollback file \"%s\". %s",
                    {database_.Path(), path_, std::string(e.what())});
  }
  Discard(std::move(file));
}

void TJetRollbackFile::Apply(TFile& file, const THeader& header) const {
  const bool complete = ForEachRecord(file, header, [&](uint32_t page, const uint8_t* image) {
    Step(TJetCommitStep::DatabaseWrite);
    database_.WriteAt(static_cast<uint64_t>(page) * header.PageSize, image, header.PageSize);
  });
  if (!complete) throw EJetError("The rollback file \"%s\" cannot be read back whole", {path_});
  Step(TJetCommitStep::DatabaseResize);
  database_.SetSize(header.OriginalLength);
  Step(TJetCommitStep::DatabaseSync);
  database_.Flush();
}

void TJetRollbackFile::WriteInvalidHeader(TFile& file) {
  const uint8_t zeros[kHeaderSize - kMagic.size()] = {};
  file.WriteAt(kMagic.size(), zeros, sizeof zeros);
}

void TJetRollbackFile::Invalidate(TFile& file) const {
  Step(TJetCommitStep::RollbackWrite);
  WriteInvalidHeader(file);
  Step(TJetCommitStep::RollbackSync);
  file.Flush();
}

void TJetRollbackFile::Discard(std::unique_ptr<TFile> file) const {
  try {
    Step(TJetCommitStep::RollbackDelete);
    DeleteFileName(path_);
    Step(TJetCommitStep::FolderSync);
    SyncFolderOf(path_);
  } catch (const std::exception& e) {
    // Where the name cannot go, the file is made invalid in place.
    try {
      Invalidate(*file);
    } catch (const std::exception&) {
      throw EJetError("Cannot discard the rollback file \"%s\" beside the database file. %s",
                      {path_, std::string(e.what())});
    }
  }
}

void TJetRollbackFile::PrepareForCommit() {
  if (file_) return;
  std::unique_ptr<TFile> file;
  try {
    file = TFile::CreateCompanion(path_);
  } catch (const EInOutError& e) {
    if (e.ErrorCode != EEXIST)
      throw EJetError("Cannot commit: the rollback file \"%s\" cannot be created. %s", {path_, std::string(e.what())});
  }
  if (!file) {
    THeader header;
    TRollbackState state = TRollbackState::Foreign;
    try {
      if (RegularFileExists(path_)) {
        file = TFile::OpenCompanion(path_, TFileAccess::ReadWrite);
        state = Inspect(*file, header);
      }
    } catch (const EInOutError&) {
    }
    if (state == TRollbackState::Foreign)
      throw EJetError(
          "Cannot commit: \"%s\" beside the database file is not a rollback file; move it away so that commits can "
          "be made safely",
          {path_});
    if (state == TRollbackState::Hot)
      throw EJetError(
          "Cannot commit: the rollback file \"%s\" holds a commit that did not finish; open the database file "
          "read-write again to restore it",
          {path_});
  }
  try {
    Step(TJetCommitStep::FolderSync);
    SyncFolderOf(path_);
  } catch (const std::exception& e) {
    throw EJetError("Cannot commit: the rollback file \"%s\" cannot be made durable. %s",
                    {path_, std::string(e.what())});
  }
  file_ = std::move(file);
}

void TJetRollbackFile::WriteRecords(const TJetJournal& journal, const THeader& header) {
  uint8_t head[kHeaderSize];
  header.Encode(head);
  Step(TJetCommitStep::RollbackWrite);
  file_->WriteAt(0, head, sizeof head);

  const uint64_t pageCount = header.OriginalLength / header.PageSize;
  const size_t recordSize = static_cast<size_t>(header.RecordSize());
  std::vector<uint8_t> chunk;
  chunk.reserve(std::max(recordSize, kChunkSize - kChunkSize % recordSize));
  uint64_t offset = kHeaderSize;
  auto flush = [&] {
    if (chunk.empty()) return;
    Step(TJetCommitStep::RollbackWrite);
    file_->WriteAt(offset, chunk.data(), chunk.size());
    offset += chunk.size();
    chunk.clear();
  };
  for (const auto& entry : journal.Index()) {
    const uint32_t page = static_cast<uint32_t>(entry.first);
    if (page >= pageCount) break;  // pages from here on are appended
    const size_t at = chunk.size();
    chunk.resize(at + recordSize);
    uint8_t* image = chunk.data() + at + kRecordHead;
    if (!ReadExactly(database_, static_cast<uint64_t>(page) * header.PageSize, image, header.PageSize))
      throw EJetError("Failed attempting to read page %d of \"%s\"", {static_cast<int64_t>(page), database_.Path()});
    Put32(chunk.data() + at, page);
    Put32(chunk.data() + at + 4, RecordChecksum(header.Salt, page, image, header.PageSize));
    if (chunk.size() + recordSize > chunk.capacity()) flush();
  }
  flush();
  Step(TJetCommitStep::RollbackSync);
  file_->Flush();
}

void TJetRollbackFile::Commit(const TJetJournal& journal, int32_t pageSize) {
  if (damaged_) RaiseDamaged();
  const auto& pages = journal.Index();
  if (pages.empty()) return;
  THeader header;
  header.PageSize = static_cast<uint32_t>(pageSize);
  header.OriginalLength = database_.Size();
  header.Salt = NewSalt();
  const uint64_t pageCount = header.OriginalLength / header.PageSize;
  for (const auto& entry : pages)
    if (static_cast<uint64_t>(entry.first) < pageCount) ++header.Count;

  // Before the database file is touched: a failure leaves it as it was.
  PrepareForCommit();
  try {
    WriteRecords(journal, header);
  } catch (const std::exception& e) {
    try {
      Invalidate(*file_);
    } catch (...) {
      // Even a rollback file that validates only holds what the database
      // file still holds.
    }
    throw EJetError("Commit failed while writing the rollback file \"%s\"; the database file is unchanged. %s",
                    {path_, std::string(e.what())});
  }

  // The rollback file is hot: until it is invalidated, a failure puts the
  // database file back from it.
  try {
    const uint64_t end = std::max<uint64_t>(header.OriginalLength,
                                            (static_cast<uint64_t>(pages.rbegin()->first) + 1) * header.PageSize);
    if (end != header.OriginalLength) {
      Step(TJetCommitStep::DatabaseResize);
      database_.SetSize(end);
    }
    for (const auto& [page, slot] : pages) {
      Step(TJetCommitStep::DatabaseWrite);
      database_.WriteAt(static_cast<uint64_t>(page) * header.PageSize, journal.Image(slot), header.PageSize);
    }
    Step(TJetCommitStep::DatabaseSync);
    database_.Flush();
  } catch (const std::exception& e) {
    Restore(header, e.what());
  }

  // The invalidating write. Once any of it has reached the rollback file,
  // that file no longer validates and no open puts the database file back:
  // the commit has taken place, and all that is left is making it durable.
  try {
    Step(TJetCommitStep::RollbackWrite);
    WriteInvalidHeader(*file_);
  } catch (const std::exception& e) {
    // A write that failed may still have changed some of the header. What
    // the next open will find decides.
    uint8_t bytes[kHeaderSize] = {};
    THeader found;
    bool read = false;
    try {
      read = ReadExactly(*file_, 0, bytes, sizeof bytes);
    } catch (const std::exception&) {
    }
    if (!read) {
      damaged_ = inDoubt_ = true;
      throw EJetError(
          "Commit failed (%s) and whether the database file \"%s\" holds the change cannot be told, since its rollback "
          "file \"%s\" cannot be read; close it and open it read-write again: it then holds either the state before "
          "the commit or the state after it, whole",
          {std::string(e.what()), database_.Path(), path_});
    }
    if (found.Decode(bytes)) Restore(header, e.what());
    MakeCommitDurable(e.what());
    return;
  }
  try {
    Step(TJetCommitStep::RollbackSync);
    file_->Flush();
  } catch (const std::exception& e) {
    MakeCommitDurable(e.what());
  }
}

void TJetRollbackFile::Restore(const THeader& header, const std::string& cause) {
  try {
    Apply(*file_, header);
  } catch (const std::exception& again) {
    damaged_ = true;
    throw EJetError(
        "Commit failed (%s) and the database file \"%s\" could not be restored (%s); close it and open it "
        "read-write again, which restores it from its rollback file \"%s\"",
        {cause, database_.Path(), std::string(again.what()), path_});
  }
  try {
    Invalidate(*file_);
  } catch (...) {
    // The rollback file holds what the database file holds again.
  }
  throw EJetError("Commit failed; the database file \"%s\" is as it was before the commit. %s",
                  {database_.Path(), cause});
}

// The invalidated rollback file could not be made durable. A rollback file
// that is gone for good cannot undo the commit either.
void TJetRollbackFile::MakeCommitDurable(const std::string& cause) {
  try {
    Step(TJetCommitStep::RollbackDelete);
    DeleteFileName(path_);
    // The next commit creates a new one.
    file_.reset();
    Step(TJetCommitStep::FolderSync);
    SyncFolderOf(path_);
    return;
  } catch (const std::exception&) {
  }
  throw EJetError(
      "The commit was made, but its durability is unconfirmed (%s): the database file \"%s\" holds the change, so it "
      "must not be made again; only a loss of power before a later commit succeeds could still undo it",
      {cause, database_.Path()});
}

}  // namespace ostrix
