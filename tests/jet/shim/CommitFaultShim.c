/* Preloaded (LD_PRELOAD) into a writer process by the commit tests: counts
 * the calls that change a file in one folder and makes them fail from the
 * n-th on, as a disk does that fills up or starts failing for good.
 *
 *   OSTRIX_FAULT_DIR    the folder (the files in it and the folder itself)
 *   OSTRIX_FAULT_FROM   n: the n-th counted call and every later one fail;
 *                       0 or unset: none fails
 *   OSTRIX_FAULT_ERRNO  the error they fail with (default EIO)
 *   OSTRIX_FAULT_SHORT  "1": the n-th call, when it is a write of two bytes
 *                       or more, writes the first half of them and reports
 *                       that (a short write); the calls after it fail
 *   OSTRIX_FAULT_READS  "1": once the failing has begun, pread and pread64
 *                       on a descriptor of the folder fail too (not counted)
 *   OSTRIX_FAULT_LOG    a file outside the folder that gets one line per
 *                       counted call: "<n> <call> <path> <bytes> <offset>"
 *
 * Counted: write, pwrite, pwrite64, ftruncate, ftruncate64, fsync and
 * fdatasync on a descriptor of the folder, and unlink of a name in it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef int (*truncate_fn)(int, off_t);
typedef int (*sync_fn)(int);
typedef int (*unlink_fn)(const char*);

static int initialised;
static char folder[PATH_MAX];
static size_t folder_length;
static long fail_from;
static int fail_errno = EIO;
static int fail_short;
static int fail_reads;
static int log_fd = -1;
static long calls;

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

static void init(void) {
  if (initialised) return;
  initialised = 1;
  const char* dir = getenv("OSTRIX_FAULT_DIR");
  if (dir == NULL || realpath(dir, folder) == NULL) folder[0] = 0;
  folder_length = strlen(folder);
  const char* from = getenv("OSTRIX_FAULT_FROM");
  fail_from = from ? atol(from) : 0;
  const char* error = getenv("OSTRIX_FAULT_ERRNO");
  if (error != NULL && atoi(error) > 0) fail_errno = atoi(error);
  const char* partial = getenv("OSTRIX_FAULT_SHORT");
  fail_short = partial != NULL && strcmp(partial, "1") == 0;
  const char* reads = getenv("OSTRIX_FAULT_READS");
  fail_reads = reads != NULL && strcmp(reads, "1") == 0;
  const char* log = getenv("OSTRIX_FAULT_LOG");
  if (log != NULL) log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static int in_folder(const char* path) {
  return folder_length > 0 && strncmp(path, folder, folder_length) == 0 &&
         (path[folder_length] == 0 || path[folder_length] == '/' || path[folder_length] == ' ');
}

/* The path of a descriptor of the folder, or NULL. */
static const char* counted_fd(int fd, char* path) {
  init();
  if (folder_length == 0 || fd < 0) return NULL;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, PATH_MAX - 1);
  if (n <= 0) return NULL;
  path[n] = 0;
  return in_folder(path) ? path : NULL;
}

/* Counts a call; 0 lets it run, 1 makes it fail, 2 makes it a short write. */
static int count(const char* call, const char* path, size_t bytes, off_t offset) {
  long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  if (log_fd >= 0) {
    char line[PATH_MAX + 128];
    int length = snprintf(line, sizeof line, "%ld %s %s %zu %lld\n", n, call, path, bytes, (long long)offset);
    if (length > 0) ((write_fn)real("write"))(log_fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
  }
  if (fail_from <= 0 || n < fail_from) return 0;
  if (n == fail_from && fail_short && bytes >= 2) return 2;
  return 1;
}

static ssize_t fail(void) {
  errno = fail_errno;
  return -1;
}

ssize_t write(int fd, const void* buffer, size_t bytes) {
  char path[PATH_MAX];
  if (counted_fd(fd, path)) {
    int verdict = count("write", path, bytes, -1);
    if (verdict == 1) return fail();
    if (verdict == 2) bytes /= 2;
  }
  return ((write_fn)real("write"))(fd, buffer, bytes);
}

static ssize_t positioned(const char* call, int fd, const void* buffer, size_t bytes, off_t offset) {
  char path[PATH_MAX];
  if (counted_fd(fd, path)) {
    int verdict = count(call, path, bytes, offset);
    if (verdict == 1) return fail();
    if (verdict == 2) bytes /= 2;
  }
  return ((pwrite_fn)real(call))(fd, buffer, bytes, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t bytes, off_t offset) {
  return positioned("pwrite", fd, buffer, bytes, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t bytes, off_t offset) {
  return positioned("pwrite64", fd, buffer, bytes, offset);
}

static ssize_t read_at(const char* call, int fd, void* buffer, size_t bytes, off_t offset) {
  char path[PATH_MAX];
  init();
  if (fail_reads && counted_fd(fd, path) && fail_from > 0 &&
      __atomic_load_n(&calls, __ATOMIC_SEQ_CST) >= fail_from)
    return fail();
  return ((pread_fn)real(call))(fd, buffer, bytes, offset);
}

ssize_t pread(int fd, void* buffer, size_t bytes, off_t offset) { return read_at("pread", fd, buffer, bytes, offset); }

ssize_t pread64(int fd, void* buffer, size_t bytes, off_t offset) {
  return read_at("pread64", fd, buffer, bytes, offset);
}

static int truncated(const char* call, int fd, off_t length) {
  char path[PATH_MAX];
  if (counted_fd(fd, path) && count(call, path, 0, length) != 0) return (int)fail();
  return ((truncate_fn)real(call))(fd, length);
}

int ftruncate(int fd, off_t length) { return truncated("ftruncate", fd, length); }
int ftruncate64(int fd, off_t length) { return truncated("ftruncate64", fd, length); }

static int synced(const char* call, int fd) {
  char path[PATH_MAX];
  if (counted_fd(fd, path) && count(call, path, 0, 0) != 0) return (int)fail();
  return ((sync_fn)real(call))(fd);
}

int fsync(int fd) { return synced("fsync", fd); }
int fdatasync(int fd) { return synced("fdatasync", fd); }

int unlink(const char* name) {
  init();
  char path[PATH_MAX];
  /* The folder of the name is what counts (the name itself may be gone). */
  const char* slash = strrchr(name, '/');
  if (slash != NULL && (size_t)(slash - name) < sizeof path) {
    memcpy(path, name, (size_t)(slash - name));
    path[slash - name] = 0;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != NULL && in_folder(resolved) && count("unlink", name, 0, 0) != 0)
      return (int)fail();
  }
  return ((unlink_fn)real("unlink"))(name);
}
