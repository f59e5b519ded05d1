#include "tools/MdbTools.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tools/Fixtures.h"

extern char** environ;

namespace ostrix::testing {

namespace {

void ReadAll(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

ToolResult Checked(const std::vector<std::string>& argv) {
  ToolResult r = RunTool(argv);
  if (r.ExitCode != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    throw std::runtime_error(cmd + " failed (" + std::to_string(r.ExitCode) + "): " + r.Err);
  }
  return r;
}

// SHA-256 of the bytes, in lower-case hexadecimal.
std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// What names the version of an installed program: its path on PATH, size
// and modification time ("" when it is not found; the run then fails).
std::string ProgramStamp(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
  }
  return std::string();
}

// The outputs of mdbtools runs, kept in the process and on disk (in the build
// folder), by a key made of the program's stamp, its arguments with the
// database file given by the SHA-256 of its bytes, and the MDB* environment
// variables (mdbtools reads its options from them). A file a test changed has
// other bytes, hence another key: an entry is never stale. A disk entry is
// written to a temporary file and renamed, so test programs running side by
// side never read half of one.
class OutputCache {
public:
  // stdout of a run that exited with 0; throws for any other exit.
  std::string Run(const std::vector<std::string>& argv, size_t fileAt) {
    const std::string key = KeyOf(argv, fileAt);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = memory_.find(key);
      if (it != memory_.end()) return it->second;
    }
    const std::filesystem::path entry = std::filesystem::path(OSTRIX_MDBTOOLS_CACHE_DIR) / key;
    std::string out;
    if (!ReadEntry(entry, out)) {
      out = Checked(argv).Out;
      WriteEntry(entry, out);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_.emplace(key, std::move(out)).first->second;
  }

private:
  std::string KeyOf(const std::vector<std::string>& argv, size_t fileAt) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto stamp = stamps_.find(argv[0]);
      if (stamp == stamps_.end()) stamp = stamps_.emplace(argv[0], ProgramStamp(argv[0])).first;
      text = stamp->second;
    }
    for (size_t i = 0; i < argv.size(); ++i) {
      std::string arg = argv[i];
      if (i == fileAt) arg = "sha256:" + FileDigest(arg);
      text += '\0' + arg;
    }
    for (char** env = environ; *env; ++env)
      if (std::strncmp(*env, "MDB", 3) == 0) text += '\0' + std::string(*env);
    return Sha256Hex(text.data(), text.size());
  }

  // The SHA-256 of a database file. A fixture (which tests only read) is
  // hashed once while its size and times stay; any other file, such as a
  // copy a test writes, each time.
  std::string FileDigest(const std::string& path) {
    struct stat st {};
    const bool fixture = path.rfind(FixturesDir() + "/", 0) == 0 && stat(path.c_str(), &st) == 0;
    const std::string stamp = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                              std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                              std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (fixture) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = digests_.find(path);
      if (it != digests_.end() && it->second.first == stamp) return it->second.second;
    }
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    std::string digest = Sha256Hex(bytes.data(), bytes.size());
    if (fixture) {
      std::lock_guard<std::mutex> lock(mutex_);
      digests_[path] = {stamp, digest};
    }
    return digest;
  }

  static bool ReadEntry(const std::filesystem::path& entry, std::string& out) {
    std::ifstream in(entry, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
    return true;
  }

  // A failed write leaves no entry: the cache only saves time.
  static void WriteEntry(const std::filesystem::path& entry, const std::string& out) {
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    static std::atomic<unsigned> written{0};
    const std::filesystem::path temp =
        entry.string() + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(written.fetch_add(1));
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
      if (!file.flush()) {
        std::filesystem::remove(temp, ec);
        return;
      }
    }
    std::filesystem::rename(temp, entry, ec);
    if (ec) std::filesystem::remove(temp, ec);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> memory_;
  std::map<std::string, std::string> stamps_;
  std::map<std::string, std::pair<std::string, std::string>> digests_;  // path: stamp, SHA-256
};

// The stdout of an mdbtools run on the database file argv[fileAt].
std::string CachedOut(const std::vector<std::string>& argv, size_t fileAt) {
  static OutputCache cache;
  return cache.Run(argv, fileAt);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv) { return RunTool(argv, nullptr); }

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>* environment) {
  if (argv.empty()) throw std::invalid_argument("RunTool: no program");
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // posix_spawn rather than fork: a test program is large, and copying its
  // page tables for every run of a tool costs more than the tool itself.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment != nullptr) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment != nullptr ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    // As a shell reports a program it cannot start.
    ToolResult r;
    r.ExitCode = 127;
    r.Err = argv[0] + ": " + std::strerror(spawned);
    return r;
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ToolResult r;
  ReadAll(outPipe[0], errPipe[0], r.Out, r.Err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string MdbVersion(const std::string& file) { return Trim(CachedOut({"mdb-ver", file}, 1)); }

std::vector<std::string> MdbTables(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(CachedOut({"mdb-tables", "-1", file}, 2));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

long MdbCount(const std::string& file, const std::string& table) {
  return std::stol(Trim(CachedOut({"mdb-count", file, table}, 1)));
}

CsvTable ParseCsv(const std::string& text) {
  CsvTable t;
  std::vector<std::optional<std::string>> row;
  std::string field;
  bool quoted = false, wasQuoted = false, any = false;
  auto endField = [&] {
    if (wasQuoted || !field.empty())
      row.emplace_back(field);
    else
      row.emplace_back(std::nullopt);
    field.clear();
    wasQuoted = false;
  };
  auto endRow = [&] {
    endField();
    if (t.Header.empty() && t.Rows.empty() && !any) {
      for (auto& f : row) t.Header.push_back(f.value_or(""));
    } else {
      t.Rows.push_back(std::move(row));
    }
    any = true;
    row.clear();
  };
  size_t i = 0;
  bool pending = false;
  while (i < text.size()) {
    char c = text[i];
    pending = true;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        field += c;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      quoted = true;
      wasQuoted = true;
    } else if (c == ',') {
      endField();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      pending = false;
    } else {
      field += c;
    }
    ++i;
  }
  if (pending) endRow();
  return t;
}

CsvTable MdbExport(const std::string& file, const std::string& table) {
  return ParseCsv(
      CachedOut({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", file, table}, 7));
}

std::string MdbSchema(const std::string& file, const std::string& table) {
  return CachedOut({"mdb-schema", "-T", table, file}, 3);
}

PropertyBlocks MdbProp(const std::string& file, const std::string& table) {
  PropertyBlocks blocks;
  std::istringstream in(CachedOut({"mdb-prop", file, table}, 1));
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("name: ", 0) == 0) {
      current = line.substr(6);
      blocks[current];
      continue;
    }
    if (line.empty() || line[0] != '\t') continue;
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    blocks[current][line.substr(1, colon - 1)] = line.substr(colon + 2);
  }
  return blocks;
}

}  // namespace ostrix::testing
