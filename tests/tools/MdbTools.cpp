#include "tools/MdbTools.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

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

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("RunTool: no program");
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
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

std::string MdbVersion(const std::string& file) { return Trim(Checked({"mdb-ver", file}).Out); }

std::vector<std::string> MdbTables(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(Checked({"mdb-tables", "-1", file}).Out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

long MdbCount(const std::string& file, const std::string& table) {
  return std::stol(Trim(Checked({"mdb-count", file, table}).Out));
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
  return ParseCsv(Checked({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex",
                           file, table})
                      .Out);
}

std::string MdbSchema(const std::string& file, const std::string& table) {
  return Checked({"mdb-schema", "-T", table, file}).Out;
}

PropertyBlocks MdbProp(const std::string& file, const std::string& table) {
  PropertyBlocks blocks;
  std::istringstream in(Checked({"mdb-prop", file, table}).Out);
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
