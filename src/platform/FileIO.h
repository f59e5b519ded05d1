// Database files with Windows share semantics emulated by advisory locks, and
// positioned I/O. Implemented in FileIO.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ostrix {

enum class TFileAccess { Read, ReadWrite };
// Exclusive: no other opener at all. DenyWrite: others may read but not write.
// DenyNone: no restriction. Emulated with advisory locks that other openers
// of this system honour, in this and other processes. A writable open that
// is not Exclusive is treated as Exclusive: a writer never shares the file.
enum class TFileShare { Exclusive, DenyWrite, DenyNone };

class TFile {
public:
  // Opens an existing file. Raises EInOutError with the system's message and
  // errno ("Cannot open file "%s". %s") on failure, including a sharing
  // conflict with another opener in this or another process (the message
  // says "another connection" when this process holds the conflicting lock).
  static std::unique_ptr<TFile> Open(const std::string& path, TFileAccess access, TFileShare share);
  // A companion file that lives under the lock of another file (a database's
  // rollback file): no share lock of its own, and a symbolic link or a file
  // that is not a regular one is refused. OpenCompanion opens an existing
  // file; CreateCompanion creates a new one for reading and writing and fails
  // (EEXIST) when the name exists. EInOutError with errno on failure.
  static std::unique_ptr<TFile> OpenCompanion(const std::string& path, TFileAccess access);
  static std::unique_ptr<TFile> CreateCompanion(const std::string& path);
  // A new empty file for reading and writing in Folder that no name leads
  // to (it is gone once closed, or when the process dies). EInOutError with
  // errno on failure. Where the file system has no unnamed files, this is
  // CreateNamedScratch.
  static std::unique_ptr<TFile> CreateScratch(const std::string& folder);
  // The same made under a name of the form ".ostrix-scratch-XXXXXX" that is
  // removed at once; the file is locked (flock) while the name exists, so
  // that RemoveScratchLeftovers leaves it to its maker.
  static std::unique_ptr<TFile> CreateNamedScratch(const std::string& folder);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Reads exactly count bytes at offset; returns the number read (less at end of file).
  size_t ReadAt(uint64_t offset, void* buffer, size_t count);
  // Reads Count places of PlaceSize bytes each, the file's bytes from
  // Offset on in turn, into Places (one scattered read where the system
  // allows); returns the number of bytes read (less at end of file, the
  // place where the file ended holding only its first ones).
  size_t ReadPlacesAt(uint64_t offset, uint8_t* const* places, size_t count, size_t placeSize);
  void WriteAt(uint64_t offset, const void* buffer, size_t count);
  uint64_t Size() const;
  void SetSize(uint64_t size);
  void Flush();  // to stable storage (fsync)
  const std::string& Path() const { return path_; }
  bool Writable() const { return access_ == TFileAccess::ReadWrite; }
  // Whether this process opened the file. A child made by fork() inherits
  // the object with the parent's open file description, but the file stays
  // the parent's: in the child WriteAt, SetSize and Flush raise EInOutError
  // and the destructor only closes the child's descriptor (a share lock is
  // held by the description, so the parent keeps it).
  bool OpenedHere() const;

private:
  TFile(int fd, std::string path, TFileAccess access);
  // Raises the error of a change asked in a process that did not open the file.
  void CheckOwner(const char* what) const;
  int fd_;
  std::string path_;
  TFileAccess access_;
  int32_t owner_;  // the process that opened the file
  // The share lock held (LOCK_EX or LOCK_SH), 0 for none, and the file's
  // identity under which the owner notes it.
  int lockOperation_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

bool FileExists(const std::string& path);
// True when the name is a folder (a symbolic link is followed).
bool FolderExists(const std::string& path);
// True when the name exists in its folder, whatever it names (a symbolic
// link is not followed).
bool PathExists(const std::string& path);
// True when the name is a regular file (a symbolic link is not followed).
bool RegularFileExists(const std::string& path);
// Removes the name from its folder; a name that does not exist is no error.
// EInOutError on failure.
void DeleteFileName(const std::string& path);
// Makes the folder that holds Path durable (its entries as they are now):
// fsync of the folder. EInOutError on failure.
void SyncFolderOf(const std::string& path);
// Removes from Folder what a process killed while CreateNamedScratch ran
// left behind: empty regular files named ".ostrix-scratch-" and six letters
// or digits that no process holds locked. Anything else of that name stays;
// a name that cannot be removed is left (never an error).
void RemoveScratchLeftovers(const std::string& folder);
// The folder part of Path: "." when it has none, "/" for a file in the root.
std::string ExtractFileDir(const std::string& path);
// The extension with its dot (".mdb"), or "" when the name has none.
std::string ExtractFileExt(const std::string& path);
std::string ExtractFileName(const std::string& path);

}  // namespace ostrix
