// The rollback file beside a database file, which makes a commit atomic
// against a crash, a power loss or a failed write.
//
// A commit overwrites pages of the database file in place. Before the first
// of them is touched, the original image of every page the commit overwrites
// and the file's original length go to the rollback file ("<database>-rollback")
// and are made durable; then the pages are written and made durable; then the
// rollback file is invalidated and that is made durable, and only then is the
// commit reported. At every point in between the rollback file and the
// database file together hold the state before the commit:
//   - before the rollback file is complete and durable, the database file is
//     untouched, and a rollback file that does not validate as a whole is
//     discarded at the next open;
//   - from then until it is invalidated, it validates ("hot"), and the next
//     read-write open writes the original images back and cuts the file to
//     its original length before anything reads the database;
//   - once it is invalidated, the commit is in the database file for good.
// A write that fails during a commit, before the write that invalidates the
// rollback file, rolls the database file back from the rollback file at once.
// From that write on the commit has taken place: a failure to make the
// invalidation durable (or, instead, the rollback file's deletion) is
// reported as a commit made whose durability is unconfirmed, never as one
// undone. When that write itself fails, the header it may have touched is
// read back: a rollback file that still validates is hot, and the commit is
// rolled back; one that does not is invalid, and the commit has taken place. Everything here runs under the database file's lock:
// a read-write open holds it exclusively for as long as it is open.
//
// File layout (little-endian):
//   header, 64 bytes: magic (16), format version (4), page size (4),
//     original length of the database file (8), record count (4), 0 (4),
//     salt (8), CRC-32C of the 48 bytes before (4), 0 (12)
//   record count records: page number (4), CRC-32C of the salt, the page
//     number and the image (4), the page's original image (page size)
// Invalidating keeps the magic and zeroes the rest of the header. The salt is
// new for every commit, so that records left over from an earlier commit
// never validate under a later header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileIO.h"

namespace ostrix {

class TJetJournal;

// The steps of a commit and of an open-time recovery that change a file.
enum class TJetCommitStep : uint8_t {
  RollbackWrite,   // a write to the rollback file
  RollbackSync,    // the rollback file is made durable
  RollbackDelete,  // the rollback file is deleted
  FolderSync,      // the folder is made durable after the rollback file was created or deleted
  DatabaseResize,  // the database file's length is set
  DatabaseWrite,   // a page is written to the database file
  DatabaseSync,    // the database file is made durable
};

// Called before every step; a test stops the process or raises EInOutError
// here to stand for a crash or a failed write.
using TJetCommitHook = std::function<void(TJetCommitStep)>;

class TJetRollbackFile {
public:
  // Database is the open database file; Hook (may be null or empty) is
  // called before every step.
  TJetRollbackFile(TFile& database, const TJetCommitHook* hook);
  // Deletes the rollback file this object created, unless a failed commit
  // left the database file to be restored from it, or this process did not
  // open the database file (a child made by fork()).
  ~TJetRollbackFile();
  TJetRollbackFile(const TJetRollbackFile&) = delete;
  TJetRollbackFile& operator=(const TJetRollbackFile&) = delete;

  static std::string PathOf(const std::string& databasePath) { return databasePath + "-rollback"; }
  const std::string& Path() const { return path_; }

  // Open time, before anything reads the database file. A hot rollback file
  // is applied and deleted (read-write) or refused with EJetError
  // (read-only: the file cannot be repaired without writing). One that does
  // not validate is deleted (read-write) or left (read-only). A file of that
  // name that is not a rollback file is left alone; commits then refuse it.
  void Recover(bool readOnly);

  // Writes the journaled pages into the database file (see above). EJetError
  // tells what a failure leaves, in one of these forms:
  //   - "... the database file is unchanged ..." or "... is as it was before
  //     the commit ...": the database file is as before;
  //   - "... could not be restored ...": the rollback failed too; Damaged()
  //     holds, and the next read-write open restores the state before;
  //   - "The commit was made, but its durability is unconfirmed ...": the
  //     database file holds the change (it must not be made again), and only
  //     a power loss could still undo it;
  //   - "... cannot be told ...": the outcome is unknown; Damaged() holds, and
  //     the next read-write open finds the state before or after, whole.
  void Commit(const TJetJournal& journal, int32_t pageSize);

  // A failed commit could not restore the database file, or cannot tell
  // whether it holds the change: its content is torn or in doubt until the
  // next read-write open settles it from the rollback file.
  bool Damaged() const { return damaged_; }
  // The error every read and write of a damaged database file raises.
  [[noreturn]] void RaiseDamaged() const;

  // The header of the layout above.
  struct THeader;

private:
  void Step(TJetCommitStep step) const;
  // Opens the rollback file for commits, creating it when it does not exist.
  void PrepareForCommit();
  void WriteRecords(const TJetJournal& journal, const THeader& header);
  // The invalidating write alone, and with the sync that makes it durable.
  static void WriteInvalidHeader(TFile& file);
  void Invalidate(TFile& file) const;
  // After a failure before the invalidating write: puts the database file
  // back from the rollback file and raises the error that says so.
  [[noreturn]] void Restore(const THeader& header, const std::string& cause);
  // After the invalidating write, when its sync failed (Cause): deletes the
  // rollback file and makes the folder durable instead, or raises the error
  // of a commit made whose durability is unconfirmed.
  void MakeCommitDurable(const std::string& cause);
  // Writes the original images of a validated rollback file back, cuts the
  // database file to its original length and makes it durable.
  void Apply(TFile& file, const THeader& header) const;
  // Deletes a rollback file that is not hot; invalidates it in place when it
  // cannot be deleted.
  void Discard(std::unique_ptr<TFile> file) const;

  TFile& database_;
  const TJetCommitHook* hook_;
  std::string path_;
  std::unique_ptr<TFile> file_;  // the rollback file, once a commit needed it
  bool damaged_ = false;
  bool inDoubt_ = false;  // damaged, and whether the commit took place is unknown
};

}  // namespace ostrix
