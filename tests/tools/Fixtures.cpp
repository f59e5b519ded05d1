/*
 * Locates the test databases and hands out private copies of them. Each lookup starts from
 * FixturesDir, so a missing folder is reported before a missing file. TempCopy builds on both
 * halves: it resolves a fixture, then copies it into a TempDir that it owns, and the copy vanishes
 * with that folder.
 */
#include "tools/Fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ostrix::testing {

std::string FixturesDir() {
  // An empty variable counts as unset.
  const char* env = std::getenv("OSTRIX_FIXTURES");
  fs::path dir = (env && *env) ? fs::path(env) : fs::path(OSTRIX_FIXTURES_DIR);
  std::error_code ec;
  // The error_code overload returns false on failure, so the message below is thrown instead of a
  // filesystem_error.
  if (!fs::is_directory(dir, ec))
    throw std::runtime_error("fixture folder not found: " + dir.string() +
                             " (set OSTRIX_FIXTURES to the folder of the Access test databases)");
  return fs::canonical(dir).string();
}

std::string FixturePath(const std::string& relative) {
  fs::path p = fs::path(FixturesDir()) / relative;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw std::runtime_error("fixture not found: " + p.string());
  return p.string();
}

std::vector<std::string> AllFixtures(bool withRefused, bool withLarge) {
  fs::path root = FixturesDir();
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    // The comparison is case-sensitive: a file ending in .MDB is passed over.
    if (ext != ".mdb" && ext != ".accdb" && ext != ".mny") continue;
    std::string rel = fs::relative(e.path(), root).string();
    if (!withRefused && rel.rfind("refused/", 0) == 0) continue;
    if (!withLarge && rel.rfind("large/", 0) == 0) continue;
    out.push_back(rel);
  }
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ostrix-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempCopy::TempCopy(const std::string& relative) {
  fs::path src = FixturePath(relative);
  path_ = dir_.File(src.filename().string());
  fs::copy_file(src, path_);
  // Fixtures are read-only; the copy must be writable.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The stream was opened at its end, so the position is the file size.
  const std::streamoff size = in.tellg();
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace ostrix::testing
