#include "platform/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Threads.h"

namespace ostrix {

namespace {

// Text of the sharing conflict, worded as the Windows file API reports it.
constexpr const char* kSharingViolation =
    "The process cannot access the file because it is being used by another process.";
// The same conflict with a file that this process holds itself.
constexpr const char* kSharingViolationHere =
    "The process cannot access the file because it is being used by another connection.";

// The files this process holds with a share lock, by identity (device and
// inode, so that every name of a file is one file), with the number of
// exclusive and shared locks on each. The lock is taken and released under
// the same mutex, so that a conflict seen by one opener is always explained
// by the registry as it is at that moment.
//
// The registry belongs to the process that noted its locks: a child made by
// fork() inherits a copy, but the locks in it are its parent's (the child
// shares the parent's open file descriptions, not its connections), so the
// child starts with an empty registry, and closing a file it inherited
// takes nothing off it. The registry and its mutex are created once and
// never destroyed: a file closed while the process exits (a connection
// freed late in the interpreter's shutdown) still finds them.
struct TLockedFile {
  int32_t Exclusive = 0;
  int32_t Shared = 0;
};
using TFileIdentity = std::pair<uint64_t, uint64_t>;

struct TLockedFiles {
  int32_t Owner = 0;
  std::map<TFileIdentity, TLockedFile> Files;
};

std::mutex& LockedFilesMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// The registry of this process; under LockedFilesMutex.
std::map<TFileIdentity, TLockedFile>& LockedFiles() {
  static auto* registry = new TLockedFiles();
  const int32_t self = GetCurrentProcessId();
  if (registry->Owner != self) {
    registry->Files.clear();
    registry->Owner = self;
  }
  return registry->Files;
}

// Whether a lock this process holds on the file conflicts with Operation.
bool HeldHere(const TFileIdentity& id, int operation) {
  auto it = LockedFiles().find(id);
  if (it == LockedFiles().end()) return false;
  return it->second.Exclusive > 0 || (operation == LOCK_EX && it->second.Shared > 0);
}

void Register(const TFileIdentity& id, int operation, int delta) {
  TLockedFile& f = LockedFiles()[id];
  (operation == LOCK_EX ? f.Exclusive : f.Shared) += delta;
  if (f.Exclusive <= 0 && f.Shared <= 0) LockedFiles().erase(id);
}

std::string SystemMessage(int err) { return std::strerror(err); }

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason, int err) {
  throw EInOutError(Format("Cannot open file \"%s\". %s", {path, reason}), err);
}

[[noreturn]] void RaiseIoError(const char* what, const std::string& path, int err) {
  throw EInOutError(Format("%s \"%s\". %s", {what, path, SystemMessage(err)}), err);
}

// The lock that stands for a share mode. Locks are flock() locks: they belong
// to the open file description, so two opens of one file in this process
// conflict exactly as opens in two processes do, closing an unrelated
// descriptor of the same file releases nothing, and (unlike fcntl write locks)
// an exclusive lock needs no write access, which a read-only exclusive open
// requires.
//   Exclusive (either access)     exclusive lock: no other opener at all.
//   DenyWrite, read-only          shared lock: other read-only deny-write
//                                 openers are welcome, writers are refused.
//   DenyNone, read-only           shared lock as well (refused only by an
//                                 exclusive opener).
//   DenyWrite/DenyNone, writable  exclusive lock. A writer must not coexist
//                                 with any deny-write opener; with one lock
//                                 this is only sound if writers exclude all.
int LockOperation(TFileAccess access, TFileShare share) {
  if (share == TFileShare::Exclusive || access == TFileAccess::ReadWrite) return LOCK_EX;
  return LOCK_SH;
}

constexpr size_t kMaxChunk = static_cast<size_t>(1) << 30;

off_t CheckedOffset(uint64_t offset, size_t count, const std::string& path) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX) - offset)
    throw EInOutError(Format("Offset out of range in file \"%s\"", {path}), EINVAL);
  return static_cast<off_t>(offset);
}

}  // namespace

TFile::TFile(int fd, std::string path, TFileAccess access)
    : fd_(fd), path_(std::move(path)), access_(access), owner_(GetCurrentProcessId()) {}

TFile::~TFile() {
  if (lockOperation_ == 0) {
    if (fd_ >= 0) ::close(fd_);
    return;
  }
  std::lock_guard<std::mutex> guard(LockedFilesMutex());
  // Releases the share lock with the description, unless a process made by
  // fork() still holds a descriptor of it (then the lock stays that
  // process's, as it was).
  if (fd_ >= 0) ::close(fd_);
  // A file inherited through fork() was noted by the parent only.
  if (OpenedHere()) Register({device_, inode_}, lockOperation_, -1);
}

bool TFile::OpenedHere() const { return owner_ == GetCurrentProcessId(); }

void TFile::CheckOwner(const char* what) const {
  if (OpenedHere()) return;
  throw EInOutError(Format("%s \"%s\". It was opened by process %d: a process made by fork() does not change the "
                           "files it inherited",
                           {what, path_, owner_}),
                    EPERM);
}

std::unique_ptr<TFile> TFile::Open(const std::string& path, TFileAccess access, TFileShare share) {
  int flags = (access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    RaiseOpenError(path, SystemMessage(err), err);
  }
  struct stat st;
  int statErr = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (statErr != 0) {
    ::close(fd);
    RaiseOpenError(path, SystemMessage(statErr), statErr);
  }
  const int operation = LockOperation(access, share);
  const TFileIdentity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  std::unique_ptr<TFile> file;
  {
    std::lock_guard<std::mutex> guard(LockedFilesMutex());
    int rc;
    do {
      rc = ::flock(fd, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) RaiseOpenError(path, HeldHere(id, operation) ? kSharingViolationHere : kSharingViolation, err);
      RaiseOpenError(path, SystemMessage(err), err);
    }
    file.reset(new TFile(fd, path, access));
    file->lockOperation_ = operation;
    file->device_ = id.first;
    file->inode_ = id.second;
    Register(id, operation, 1);
  }
  return file;
}

namespace {

// Opens Path with Flags, never through a symbolic link, and insists on a
// regular file; returns the descriptor.
int OpenRegularFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    RaiseOpenError(path, SystemMessage(err), err);
  }
  struct stat st;
  int statErr = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (statErr != 0) {
    ::close(fd);
    RaiseOpenError(path, statErr == EINVAL ? std::string("It is not a regular file.") : SystemMessage(statErr),
                   statErr);
  }
  return fd;
}

}  // namespace

std::unique_ptr<TFile> TFile::OpenCompanion(const std::string& path, TFileAccess access) {
  int fd = OpenRegularFile(path, access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  return std::unique_ptr<TFile>(new TFile(fd, path, access));
}

std::unique_ptr<TFile> TFile::CreateCompanion(const std::string& path) {
  int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL);
  return std::unique_ptr<TFile>(new TFile(fd, path, TFileAccess::ReadWrite));
}

std::unique_ptr<TFile> TFile::CreateScratch(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return std::unique_ptr<TFile>(new TFile(fd, dir + "/(scratch)", TFileAccess::ReadWrite));
#endif
  return CreateNamedScratch(folder);
}

namespace {

constexpr std::string_view kScratchPrefix = ".ostrix-scratch-";
constexpr size_t kScratchSuffixLength = 6;  // the XXXXXX mkostemp replaces

// Whether Name is one CreateNamedScratch makes.
bool IsScratchName(std::string_view name) {
  if (name.size() != kScratchPrefix.size() + kScratchSuffixLength) return false;
  if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return false;
  for (char c : name.substr(kScratchPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace

// A process killed between mkostemp and unlink leaves the name behind;
// RemoveScratchLeftovers takes it away at the next read-write open. The lock
// tells a name whose maker still lives (the moment between the two calls);
// one removed in the instant before its maker locked it is harmless, since
// the maker removes the name itself right after.
std::unique_ptr<TFile> TFile::CreateNamedScratch(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  std::string name = dir + "/" + std::string(kScratchPrefix) + std::string(kScratchSuffixLength, 'X');
  int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) RaiseIoError("Cannot create file", name, errno);
  ::flock(named, LOCK_EX | LOCK_NB);
  ::unlink(name.c_str());
  return std::unique_ptr<TFile>(new TFile(named, name, TFileAccess::ReadWrite));
}

void RemoveScratchLeftovers(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dirFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsScratchName(entry->d_name)) continue;
    int fd;
    do {
      fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) continue;
    struct stat opened;
    struct stat named;
    // An empty regular file that no process holds locked, still under that
    // name: a scratch file's name whose maker is gone. (Its maker writes
    // to it only once the name is gone.)
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size == 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(listing);
}

size_t TFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  off_t pos = CheckedOffset(offset, count, path_);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done < kMaxChunk ? count - done : kMaxChunk;
    ssize_t n = ::pread(fd_, out + done, chunk, pos + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoError("Cannot read file", path_, errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t TFile::ReadPlacesAt(uint64_t offset, uint8_t* const* places, size_t count, size_t placeSize) {
  if (count == 0 || placeSize == 0) return 0;
  if (count > kMaxChunk / placeSize) RaiseIoError("Cannot read file", path_, EINVAL);
  const size_t total = count * placeSize;
  const off_t pos = CheckedOffset(offset, total, path_);
  constexpr size_t kMostPlaces = 64;
  iovec parts[kMostPlaces];
  size_t done = 0;
  while (done < total) {
    // The places from the one the bytes read so far end in.
    const size_t first = done / placeSize;
    const size_t n = count - first < kMostPlaces ? count - first : kMostPlaces;
    for (size_t i = 0; i < n; ++i) {
      parts[i].iov_base = places[first + i];
      parts[i].iov_len = placeSize;
    }
    parts[0].iov_base = places[first] + done % placeSize;
    parts[0].iov_len = placeSize - done % placeSize;
    const ssize_t got = ::preadv(fd_, parts, static_cast<int>(n), pos + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseIoError("Cannot read file", path_, errno);
    }
    if (got == 0) break;  // end of file
    done += static_cast<size_t>(got);
  }
  return done;
}

void TFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
  if (!Writable()) RaiseIoError("Cannot write file", path_, EBADF);
  CheckOwner("Cannot write file");
  off_t pos = CheckedOffset(offset, count, path_);
  auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done < kMaxChunk ? count - done : kMaxChunk;
    ssize_t n = ::pwrite(fd_, in + done, chunk, pos + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoError("Cannot write file", path_, errno);
    }
    if (n == 0) RaiseIoError("Cannot write file", path_, EIO);
    done += static_cast<size_t>(n);
  }
}

uint64_t TFile::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseIoError("Cannot get the size of file", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

void TFile::SetSize(uint64_t size) {
  if (!Writable()) RaiseIoError("Cannot set the size of file", path_, EBADF);
  CheckOwner("Cannot set the size of file");
  off_t len = CheckedOffset(size, 0, path_);
  int rc;
  do {
    rc = ::ftruncate(fd_, len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseIoError("Cannot set the size of file", path_, errno);
}

void TFile::Flush() {
  if (!Writable()) return;  // nothing of ours can be pending
  CheckOwner("Cannot flush file");
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseIoError("Cannot flush file", path_, errno);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool RegularFileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileName(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseIoError("Cannot delete file", path, errno);
}

std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = ExtractFileDir(path);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseIoError("Cannot open folder", folder, errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (rc != 0) RaiseIoError("Cannot flush folder", folder, err);
}

std::string ExtractFileExt(const std::string& path) {
  size_t i = path.find_last_of("./");
  if (i == std::string::npos || path[i] != '.') return std::string();
  return path.substr(i);
}

std::string ExtractFileName(const std::string& path) {
  size_t i = path.rfind('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

}  // namespace ostrix
