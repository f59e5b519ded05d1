#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

class FileIOTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrix-fileio-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/db.mdb";
    int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

struct Mode {
  TFileAccess access;
  TFileShare share;
};
constexpr Mode kRwExcl{TFileAccess::ReadWrite, TFileShare::Exclusive};
constexpr Mode kRoExcl{TFileAccess::Read, TFileShare::Exclusive};
constexpr Mode kRoDenyWrite{TFileAccess::Read, TFileShare::DenyWrite};
constexpr Mode kRoDenyNone{TFileAccess::Read, TFileShare::DenyNone};
constexpr Mode kRwDenyNone{TFileAccess::ReadWrite, TFileShare::DenyNone};

bool CanOpen(const std::string& path, Mode m) {
  try {
    TFile::Open(path, m.access, m.share);
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

// Runs whileHeld in this process while a forked child holds path in mode
// held; the child lets go once whileHeld has returned.
template <typename F>
void WhileAChildHolds(const std::string& path, Mode held, F whileHeld) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = 0;
    auto f = TFile::Open(path, held.access, held.share);
    (void)!::write(toParent[1], "x", 1);
    (void)!::read(toChild[0], &c, 1);  // hold until the parent has tried
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  whileHeld();
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(FileIOTest, ShareModesConflictWithinOneProcess) {
  struct Case {
    const char* name;
    Mode first, second;
    bool secondOpens;
  } cases[] = {
      {"rw-excl / ro-denywrite", kRwExcl, kRoDenyWrite, false},
      {"rw-excl / rw-excl", kRwExcl, kRwExcl, false},
      {"ro-excl / ro-denywrite", kRoExcl, kRoDenyWrite, false},
      {"ro-denywrite / ro-denywrite", kRoDenyWrite, kRoDenyWrite, true},
      {"ro-denywrite / rw-excl", kRoDenyWrite, kRwExcl, false},
      {"ro-denywrite / ro-excl", kRoDenyWrite, kRoExcl, false},
      {"ro-denywrite / rw-denynone", kRoDenyWrite, kRwDenyNone, false},
      {"ro-denynone / ro-denywrite", kRoDenyNone, kRoDenyWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto first = TFile::Open(path_, c.first.access, c.first.share);
      EXPECT_EQ(CanOpen(path_, c.second), c.secondOpens);
    }
    EXPECT_TRUE(CanOpen(path_, c.second)) << "lock not released on close";
  }
}

// A conflict with a lock of this process names another connection; one
// with another process's lock names another process. Two names of one file
// are one file.
// The message of an open in mode m refused, or "opened".
std::string MessageOf(const std::string& path, Mode m) {
  try {
    TFile::Open(path, m.access, m.share);
  } catch (const EInOutError& e) {
    return e.Message;
  }
  return "opened";
}

std::string Refused(const std::string& path, const char* holder) {
  return "Cannot open file \"" + path + "\". The process cannot access the file because it is being used by another " +
         holder + ".";
}

TEST_F(FileIOTest, SharingViolationMessageNamesTheHolder) {
  const std::string otherName = dir_ + "/other.mdb";
  ASSERT_EQ(::link(path_.c_str(), otherName.c_str()), 0);
  struct Case {
    const char* name;
    Mode held, wanted;
  } cases[] = {
      {"writer holds, reader refused", kRwExcl, kRoDenyWrite},
      {"writer holds, writer refused", kRwExcl, kRwExcl},
      {"reader holds, writer refused", kRoDenyWrite, kRwExcl},
      {"exclusive reader holds, reader refused", kRoExcl, kRoDenyWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto held = TFile::Open(path_, c.held.access, c.held.share);
      EXPECT_EQ(MessageOf(path_, c.wanted), Refused(path_, "connection"));
      EXPECT_EQ(MessageOf(otherName, c.wanted), Refused(otherName, "connection"));
    }
    // Held by a child process: the same conflict names another process.
    WhileAChildHolds(path_, c.held,
                     [&] { EXPECT_EQ(MessageOf(path_, c.wanted), Refused(path_, "process")); });
    // Nothing stays noted after the holders went.
    EXPECT_EQ(MessageOf(path_, c.wanted), "opened");
  }
  // Two readers that share the file leave nothing behind either.
  {
    auto a = TFile::Open(path_, TFileAccess::Read, TFileShare::DenyWrite);
    auto b = TFile::Open(otherName, TFileAccess::Read, TFileShare::DenyWrite);
    EXPECT_EQ(MessageOf(path_, kRwExcl), Refused(path_, "connection"));
  }
  EXPECT_EQ(MessageOf(path_, kRwExcl), "opened");
  ::unlink(otherName.c_str());
}

// A child made by fork() inherits the parent's open files but not its
// connections: a file the parent holds is held by another process for the
// child, also after the child closed what it inherited, and the child's own
// opens and closes are noted as its own.
TEST_F(FileIOTest, ForkedChildSeesItsParentAsAnotherProcess) {
  auto held = TFile::Open(path_, kRwExcl.access, kRwExcl.share);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int result = 0;
    if (MessageOf(path_, kRoDenyWrite) != Refused(path_, "process")) result |= 1;
    held.reset();
    if (MessageOf(path_, kRoDenyWrite) != Refused(path_, "process")) result |= 2;
    const std::string other = dir_ + "/child.mdb";
    int fd = ::open(other.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) ::_exit(64);
    ::close(fd);
    {
      auto own = TFile::Open(other, kRwExcl.access, kRwExcl.share);
      if (MessageOf(other, kRoDenyWrite) != Refused(other, "connection")) result |= 4;
    }
    if (MessageOf(other, kRwExcl) != "opened") result |= 8;
    ::unlink(other.c_str());
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's note stands.
  EXPECT_EQ(MessageOf(path_, kRoDenyWrite), Refused(path_, "connection"));
  held.reset();
  EXPECT_EQ(MessageOf(path_, kRwExcl), "opened");
}

// A child made by fork() may close what it inherited but never changes it:
// writes, size changes and flushes raise there (reads are harmless), and
// once the child has closed its descriptors and exited, the parent's files
// hold what they held, and its lock stands. A companion file (no lock of its
// own, as a rollback file) is the same.
TEST_F(FileIOTest, ForkedChildNeverChangesAnInheritedFile) {
  auto held = TFile::Open(path_, kRwExcl.access, kRwExcl.share);
  const std::string companionPath = dir_ + "/db.mdb-rollback";
  auto companion = TFile::CreateCompanion(companionPath);
  companion->WriteAt(0, "abc", 3);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int result = 0;
    auto refused = [](const auto& change) {
      try {
        change();
      } catch (const EInOutError& e) {
        return e.ErrorCode == EPERM && e.Message.find("It was opened by process") != std::string::npos;
      }
      return false;
    };
    for (TFile* file : {held.get(), companion.get()}) {
      if (file->OpenedHere()) result |= 1;
      if (!refused([&] { file->WriteAt(0, "x", 1); })) result |= 2;
      if (!refused([&] { file->SetSize(1); })) result |= 4;
      if (!refused([&] { file->Flush(); })) result |= 8;
      char c = 0;
      if (file->ReadAt(0, &c, 1) != 1) result |= 16;
    }
    held.reset();
    companion.reset();
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(held->OpenedHere());
  char bytes[16] = {};
  EXPECT_EQ(held->ReadAt(0, bytes, sizeof bytes), 10u);
  EXPECT_EQ(std::string(bytes, 10), "0123456789");
  EXPECT_EQ(companion->ReadAt(0, bytes, sizeof bytes), 3u);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(MessageOf(path_, kRoDenyWrite), Refused(path_, "connection"));
  held->WriteAt(0, "9", 1);
  held->Flush();
  companion.reset();
  ::unlink(companionPath.c_str());
}

// The names in Folder that start as a named scratch file's do.
std::vector<std::string> ScratchLikeNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("ostrix-scratch") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The form of a scratch file for file systems without unnamed files: the
// name is gone when the file is handed out.
TEST_F(FileIOTest, NamedScratchFileHasNoNameOnceMade) {
  auto scratch = TFile::CreateNamedScratch(dir_);
  EXPECT_TRUE(ScratchLikeNames(dir_).empty());
  scratch->WriteAt(8192, "page", 4);
  char got[4] = {};
  EXPECT_EQ(scratch->ReadAt(8192, got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), "page");
  auto unnamed = TFile::CreateScratch(dir_);
  EXPECT_TRUE(ScratchLikeNames(dir_).empty());
}

// What a process killed between making a named scratch file and removing its
// name leaves behind goes; a name whose maker still lives (it holds the file
// locked) stays until that process is gone, and nothing else of a like name
// is touched.
TEST_F(FileIOTest, ScratchLeftoversGoOnceNoProcessHoldsThem) {
  auto make = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  make(".ostrix-scratch-Ab3dE9", "");
  make(".ostrix-scratch-zzzzzz", "");
  make(".ostrix-scratch-Held01", "");
  make(".ostrix-scratch-Full01", "not a scratch file's name left by a kill");
  make(".ostrix-scratch-Ab3dE", "");
  make(".ostrix-scratch-Ab3dE90", "");
  make(".ostrix-scratch-Ab_dE9", "");
  make("ostrix-scratch-Ab3dE9", "");
  make("target", "");
  ASSERT_EQ(::symlink((dir_ + "/target").c_str(), (dir_ + "/.ostrix-scratch-Link01").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/.ostrix-scratch-Dir001").c_str(), 0700), 0);
  // The maker of Held01, between its two calls.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    int fd = ::open((dir_ + "/.ostrix-scratch-Held01").c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::vector<std::string> kept = {".ostrix-scratch-Ab3dE",  ".ostrix-scratch-Ab3dE90", ".ostrix-scratch-Ab_dE9",
                                         ".ostrix-scratch-Dir001", ".ostrix-scratch-Full01",  ".ostrix-scratch-Link01",
                                         "ostrix-scratch-Ab3dE9"};
  std::vector<std::string> withHeld = kept;
  withHeld.push_back(".ostrix-scratch-Held01");
  std::sort(withHeld.begin(), withHeld.end());
  RemoveScratchLeftovers(dir_);
  EXPECT_EQ(ScratchLikeNames(dir_), withHeld);
  ::kill(maker, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  RemoveScratchLeftovers(dir_);
  EXPECT_EQ(ScratchLikeNames(dir_), kept);
  EXPECT_TRUE(FileExists(dir_ + "/target"));
  // A folder that cannot be read is no error.
  RemoveScratchLeftovers(dir_ + "/missing");
  ::rmdir((dir_ + "/.ostrix-scratch-Dir001").c_str());
  for (const std::string& name : kept) ::unlink((dir_ + "/" + name).c_str());
  ::unlink((dir_ + "/target").c_str());
}

// Made before any file was opened, so destroyed after everything the
// file layer made at its first open (static objects go in the reverse order
// of their making).
std::unique_ptr<TFile> gClosedAtExit;

// A file closed while the process exits, after the static objects made
// later were destroyed (as a connection freed late in an interpreter's
// shutdown is), still finds the registry of held files.
TEST_F(FileIOTest, AFileClosedDuringExitFindsTheRegistry) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    gClosedAtExit = TFile::Open(path_, kRwExcl.access, kRwExcl.share);
    std::exit(MessageOf(path_, kRoDenyWrite) == Refused(path_, "connection") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileIOTest, ClosingAnotherDescriptorKeepsTheLock) {
  auto held = TFile::Open(path_, TFileAccess::Read, TFileShare::Exclusive);
  // Per-process record locks would vanish here; ours must not.
  int fd = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(CanOpen(path_, kRoDenyWrite));
}

TEST_F(FileIOTest, ShareModesConflictAcrossProcesses) {
  auto held = TFile::Open(path_, TFileAccess::Read, TFileShare::DenyWrite);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child drops the inherited description first, so that only its own
    // opens stand for it.
    held.reset();
    int result = 0;
    if (!CanOpen(path_, kRoDenyWrite)) result |= 1;  // must open
    if (CanOpen(path_, kRwExcl)) result |= 2;        // must be refused
    if (CanOpen(path_, kRoExcl)) result |= 4;        // must be refused
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileIOTest, HeldByChildProcess) {
  WhileAChildHolds(path_, kRwExcl, [&] { EXPECT_FALSE(CanOpen(path_, kRoDenyWrite)); });
  EXPECT_TRUE(CanOpen(path_, kRwExcl));
}

TEST_F(FileIOTest, OpenErrors) {
  std::string missing = dir_ + "/missing.mdb";
  try {
    TFile::Open(missing, TFileAccess::Read, TFileShare::DenyWrite);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
    EXPECT_EQ(e.ErrorCode, ENOENT);
  }
  EXPECT_THROW(TFile::Open(dir_, TFileAccess::Read, TFileShare::DenyWrite), EInOutError);
}

TEST_F(FileIOTest, PositionedReadWriteSizeAndFlush) {
  auto f = TFile::Open(path_, TFileAccess::ReadWrite, TFileShare::Exclusive);
  EXPECT_TRUE(f->Writable());
  EXPECT_EQ(f->Size(), 10u);
  f->WriteAt(20, "ABCDE", 5);  // beyond the end: the gap reads as zeros
  EXPECT_EQ(f->Size(), 25u);
  std::vector<char> buf(30, '?');
  EXPECT_EQ(f->ReadAt(0, buf.data(), 30), 25u);  // short read at the end
  EXPECT_EQ(std::string(buf.data(), 10), "0123456789");
  EXPECT_EQ(std::string(buf.data() + 10, 10), std::string(10, '\0'));
  EXPECT_EQ(std::string(buf.data() + 20, 5), "ABCDE");
  EXPECT_EQ(f->ReadAt(22, buf.data(), 10), 3u);
  EXPECT_EQ(f->ReadAt(25, buf.data(), 10), 0u);
  EXPECT_EQ(f->ReadAt(1000, buf.data(), 10), 0u);
  f->SetSize(4);
  EXPECT_EQ(f->Size(), 4u);
  f->Flush();
  f.reset();

  auto r = TFile::Open(path_, TFileAccess::Read, TFileShare::DenyWrite);
  EXPECT_FALSE(r->Writable());
  EXPECT_EQ(r->ReadAt(0, buf.data(), 30), 4u);
  EXPECT_EQ(std::string(buf.data(), 4), "0123");
  EXPECT_THROW(r->WriteAt(0, "x", 1), EInOutError);
  EXPECT_THROW(r->SetSize(0), EInOutError);
  EXPECT_THROW(r->ReadAt(UINT64_MAX - 2, buf.data(), 10), EInOutError);
}

// A read scattered into places: each place takes its bytes in turn, the
// same place may be given twice (the later bytes win), a read of more
// places than one call of the system takes still fills them all, and the
// end of the file leaves the place it falls in partly read.
TEST_F(FileIOTest, ScatteredReadsFillThePlacesInTurn) {
  std::string content;
  for (int i = 0; i < 100 * 7 + 3; ++i) content += static_cast<char>('a' + i % 26);
  {
    auto w = TFile::Open(path_, TFileAccess::ReadWrite, TFileShare::Exclusive);
    w->SetSize(0);
    w->WriteAt(0, content.data(), content.size());
  }
  auto f = TFile::Open(path_, TFileAccess::Read, TFileShare::DenyWrite);
  std::vector<std::vector<uint8_t>> places(100, std::vector<uint8_t>(7, '?'));
  std::vector<uint8_t*> into;
  for (auto& place : places) into.push_back(place.data());
  EXPECT_EQ(f->ReadPlacesAt(0, into.data(), 100, 7), 700u);
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(std::string(places[i].begin(), places[i].end()), content.substr(i * 7, 7)) << i;
  // The end of the file: two whole places and three bytes of the third.
  places.assign(4, std::vector<uint8_t>(7, '?'));
  into = {places[0].data(), places[1].data(), places[2].data(), places[3].data()};
  EXPECT_EQ(f->ReadPlacesAt(7 * 98, into.data(), 4, 7), 17u);
  EXPECT_EQ(std::string(places[1].begin(), places[1].end()), content.substr(7 * 99, 7));
  EXPECT_EQ(std::string(places[2].begin(), places[2].end()), content.substr(7 * 100, 3) + "????");
  EXPECT_EQ(std::string(places[3].begin(), places[3].end()), "???????");
  // One place given for two reads keeps the later bytes.
  into = {places[0].data(), places[0].data()};
  EXPECT_EQ(f->ReadPlacesAt(7, into.data(), 2, 7), 14u);
  EXPECT_EQ(std::string(places[0].begin(), places[0].end()), content.substr(14, 7));
  EXPECT_EQ(f->ReadPlacesAt(1000, into.data(), 2, 7), 0u);
  EXPECT_EQ(f->ReadPlacesAt(0, into.data(), 0, 7), 0u);
  EXPECT_THROW(f->ReadPlacesAt(UINT64_MAX - 2, into.data(), 2, 7), EInOutError);
}

TEST(FileNames, ExtractFileExtNameAndDir) {
  struct {
    const char* path;
    const char* ext;
    const char* name;
    const char* dir;
  } cases[] = {
      {"/data/db.mdb", ".mdb", "db.mdb", "/data"}, {"db.ACCDB", ".ACCDB", "db.ACCDB", "."},
      {"a.tar.gz", ".gz", "a.tar.gz", "."},        {"/dir.x/noext", "", "noext", "/dir.x"},
      {"trailing.", ".", "trailing.", "."},        {"/dir/", "", "", "/dir"},
      {"", "", "", "."},                           {"/root.mdb", ".mdb", "root.mdb", "/"},
      {"a/b/c.mdb", ".mdb", "c.mdb", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
  }
  EXPECT_FALSE(FileExists("/"));
  EXPECT_FALSE(FileExists("/no/such/file"));
}

}  // namespace
}  // namespace ostrix
