// Test files of the storage engine's tests: the Access fixtures (read-only)
// and writable temporary copies.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrix::jettest {

inline std::filesystem::path FixtureDir() {
  if (const char* env = std::getenv("OSTRIX_FIXTURES"); env && *env) return env;
  return OSTRIX_FIXTURES_DIR;
}

inline std::string FixturePath(const std::string& rel) { return (FixtureDir() / rel).string(); }

// A private folder per test, removed when the object goes.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrix-jet-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  // A writable copy of a fixture.
  std::string Copy(const std::string& rel) const {
    std::filesystem::path src = FixturePath(rel);
    std::filesystem::path dst = path_ / src.filename();
    std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dst, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return dst.string();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string p = Path(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }

private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every database fixture, relative to the fixture folder, in name order.
inline std::vector<std::string> AllDatabaseFixtures() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(FixtureDir(), ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    auto ext = it->path().extension().string();
    if (ext == ".mdb" || ext == ".accdb") out.push_back(std::filesystem::relative(it->path(), FixtureDir()).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What mdb-ver says of a file ("JET3", "ACE14" ...), or "" when it cannot run.
inline std::string MdbVer(const std::string& path) {
  std::string cmd = "mdb-ver '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char line[64] = {};
  std::string out;
  if (fgets(line, sizeof line, p)) out = line;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace ostrix::jettest
