// Finding the real Access files the tests run on, and private copies of them
// for tests that write.
//
// The folder is $OSTRIX_FIXTURES when set, else tests/fixtures of the source
// tree. A test program stops with one line when the folder is missing; a test
// that needs a fixture and cannot find it fails; it never skips.
#pragma once

#include <string>
#include <vector>

namespace ostrix::testing {

// The fixture folder; throws std::runtime_error when it does not exist.
std::string FixturesDir();

// Absolute path of a fixture given relative to the folder ("V2010/testV2010.accdb");
// throws std::runtime_error when the file is missing.
std::string FixturePath(const std::string& relative);

// Every database file under the folder, as relative paths in sorted order.
// refused/ and large/ are left out unless asked for.
std::vector<std::string> AllFixtures(bool withRefused = false, bool withLarge = false);

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// A writable copy of a fixture in its own temporary folder.
class TempCopy {
public:
  explicit TempCopy(const std::string& relative);
  const std::string& Path() const { return path_; }

private:
  TempDir dir_;
  std::string path_;
};

// Reads a whole file; throws std::runtime_error on failure.
std::vector<unsigned char> ReadFileBytes(const std::string& path);

}  // namespace ostrix::testing
