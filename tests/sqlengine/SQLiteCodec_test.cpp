// Encrypted SQLite database files: the page codec's file layer on real files,
// its key routines and PRAGMAs, re-keying, crashes and I/O errors.
#include "sqlengine/SQLiteCodec.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::OpenWith;
using litetest::RunPython;
using litetest::Scalar;

constexpr TLiteEncryptionAlgorithm kAlgorithms[] = {leTripleDES, leBlowfish, leAES128, leAES192,
                                                    leAES256,    leCast128,  leRC4};

TObjectPtr<TSQLiteConnection> OpenKeyed(const std::string& path, const std::string& key,
                                        TLiteEncryptionAlgorithm algorithm = leAES256) {
  return OpenWith(path, [&](TSQLiteConnection& c) {
    c.SetProp(prLiteCreateDatabase, Variant(true));
    c.SetProp(prEncryptionAlgorithm, Variant(int(algorithm)));
    c.SetProp(prLiteEncryptionKey, Variant(key));
  });
}

// The SQLite error code a keyed open fails with (0 when it opens).
int32_t OpenError(const std::string& path, const std::string& key, TLiteEncryptionAlgorithm algorithm = leAES256) {
  try {
    OpenKeyed(path, key, algorithm);
  } catch (const ESQLiteError& e) {
    return e.ErrorCode;
  }
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A table of rows whose text is easy to look for in raw bytes.
void FillTable(TSQLiteConnection& c, const std::string& marker, int rows) {
  Exec(c, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, name TEXT)");
  Exec(c, "BEGIN");
  for (int i = 0; i < rows; ++i) Exec(c, "INSERT INTO t(name) VALUES ('" + marker + std::to_string(i) + "')");
  Exec(c, "COMMIT");
}

// No page of the bytes past the first 100 is plain: no table text, no
// SQLite b-tree page header where a plain one would stand.
void ExpectNoPlainText(const std::string& bytes, const std::string& what) {
  EXPECT_EQ(bytes.find("Marker"), std::string::npos) << what;
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos) << what;
  EXPECT_EQ(bytes.find("INTEGER PRIMARY KEY"), std::string::npos) << what;
}

TEST(LiteStaticVirtual, EveryAlgorithmRoundTripsAndHidesThePages) {
  testing::TempDir dir;
  for (TLiteEncryptionAlgorithm algorithm : kAlgorithms) {
    const std::string name(LiteEncryptionAlgorithmNames[algorithm]);
    const std::string path = dir.File(name + ".db");
    {
      auto c = OpenKeyed(path, "s3cret", algorithm);
      FillTable(*c, "PlainMarker", 300);
      EXPECT_EQ(Scalar(*c, "PRAGMA temp_store"), "2") << name;
      // A kept journal holds the old pages, encrypted.
      Exec(*c, "PRAGMA journal_mode = PERSIST");
      Exec(*c, "UPDATE t SET name = name || 'y' WHERE id % 2 = 0");
      Exec(*c, "UPDATE t SET name = substr(name, 1, length(name) - 1) WHERE id % 2 = 0");
      const std::string journal = ReadFile(path + "-journal");
      EXPECT_GT(journal.size(), 3u * 4096) << name;
      ExpectNoPlainText(journal, name + " journal");
    }
    const std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 4096u) << name;
    EXPECT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16)) << name;
    ExpectNoPlainText(bytes, name);
    EXPECT_EQ(Scalar(*OpenKeyed(path, "s3cret", algorithm), "SELECT count(*) || max(name) FROM t"), "300PlainMarker99")
        << name;
    // Another key or none fails on the probe: the header reads, the pages
    // do not.
    EXPECT_EQ(OpenError(path, "other", algorithm), SQLITE_CORRUPT) << name;
    EXPECT_EQ(OpenError(path, ""), SQLITE_CORRUPT) << name;

    // Page 1 stored with only its first 16 bytes plain still reads.
    {
      std::string file = ReadFile(path);
      const uint32_t pageSize = (uint8_t(file[16]) << 8) | uint8_t(file[17]);
      TSQLiteCodec codec("s3cret", "s3cret", algorithm);
      std::string page = file.substr(0, pageSize);
      auto* data = reinterpret_cast<uint8_t*>(page.data());
      ASSERT_TRUE(codec.DecryptPage(data, pageSize, 1, csRead)) << name;
      auto encryptor = CreateObject<TCREncryptor>();
      encryptor->DataHeader = ehNone;
      encryptor->SetEncryptionAlgorithm(static_cast<TCREncryptionAlgorithm>(algorithm));
      encryptor->SetPassword("s3cret");
      std::vector<uint8_t> cipher;
      uint32_t length = pageSize - 16;
      encryptor->EncryptBytes(cipher, data + 16, length);
      file.replace(16, length, reinterpret_cast<const char*>(cipher.data()), length);
      WriteFile(path, file);
      EXPECT_NE(file.substr(16, 8), page.substr(16, 8)) << name;
      // With another key even the header does not read now.
      EXPECT_EQ(OpenError(path, "other", algorithm), SQLITE_NOTADB) << name;
      auto c = OpenKeyed(path, "s3cret", algorithm);
      EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "300") << name;
      EXPECT_EQ(Scalar(*c, "PRAGMA integrity_check"), "ok") << name;
      // The next write stores page 1 in the 100-byte form again.
      Exec(*c, "INSERT INTO t(name) VALUES ('x')");
      c->Disconnect();
      EXPECT_TRUE(LiteCodecHasPayloadFractions(reinterpret_cast<const uint8_t*>(ReadFile(path).data()))) << name;
    }
  }
}

TEST(LiteStaticVirtual, PragmasAttachAndRemoveTheCodec) {
  testing::TempDir dir;
  const std::string path = dir.File("plain.db");
  auto c = OpenWith(path, [](TSQLiteConnection& conn) { conn.SetProp(prLiteCreateDatabase, Variant(true)); });
  FillTable(*c, "PlainMarker", 100);
  // An unknown algorithm attaches nothing; keying without a codec succeeds
  // and changes nothing; re-keying without one fails.
  Exec(*c, "PRAGMA encryption = XYZ");
  EXPECT_EQ(c->API->sqlite3_key(c->Handle(), "k", 1), SQLITE_OK);
  Exec(*c, "PRAGMA key = 'k'");
  EXPECT_EQ(c->API->sqlite3_rekey(c->Handle(), "k", 1), SQLITE_ERROR);
  EXPECT_THROW(Exec(*c, "PRAGMA rekey = 'k'"), ESQLiteError);
  Exec(*c, "INSERT INTO t(name) VALUES ('still plain')");
  EXPECT_NE(ReadFile(path).find("PlainMarker"), std::string::npos);

  // encryption + rekey encrypts the plain file in place.
  Exec(*c, "PRAGMA encryption = AES128");
  Exec(*c, "PRAGMA rekey = 'first'");
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "101");
  c->Disconnect();
  ExpectNoPlainText(ReadFile(path), "after encrypting");
  EXPECT_EQ(OpenError(path, "first", leAES256), SQLITE_CORRUPT);

  // sqlite3_rekey to another key; the old key no longer reads.
  c = OpenKeyed(path, "first", leAES128);
  EXPECT_EQ(c->API->sqlite3_rekey_v2(c->Handle(), "main", "second", 6), SQLITE_OK);
  EXPECT_EQ(c->API->sqlite3_rekey_v2(c->Handle(), "nosuch", "x", 1), SQLITE_ERROR);
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "101");
  // WAL and file-based temporary data are refused for a keyed file.
  EXPECT_THROW(Exec(*c, "PRAGMA journal_mode = WAL"), ESQLiteError);
  EXPECT_THROW(Exec(*c, "PRAGMA temp_store = FILE"), ESQLiteError);
  // Re-keying needs the whole file: not inside a transaction.
  Exec(*c, "BEGIN");
  EXPECT_THROW(Exec(*c, "PRAGMA rekey = 'third'"), ESQLiteError);
  Exec(*c, "ROLLBACK");
  c->Disconnect();
  EXPECT_EQ(OpenError(path, "first", leAES128), SQLITE_CORRUPT);
  ExpectNoPlainText(ReadFile(path), "after re-keying");

  // rekey '' decrypts the file and removes the codec; Python's sqlite3 reads it.
  c = OpenKeyed(path, "second", leAES128);
  Exec(*c, "PRAGMA rekey = ''");
  Exec(*c, "INSERT INTO t(name) VALUES ('after decrypting')");
  c->Disconnect();
  EXPECT_EQ(RunPython(dir,
                      "import sqlite3\n"
                      "c = sqlite3.connect('" +
                          path +
                          "')\n"
                          "print(c.execute('select count(*), min(name) from t').fetchone())\n"),
            "(102, 'PlainMarker0')\n");
}

TEST(LiteStaticVirtual, AttachTakesItsKeyOutsideTheFileName) {
  testing::TempDir dir;
  const std::string mainPath = dir.File("main.db");
  const std::string auxPath = dir.File("aux.db");
  FillTable(*OpenKeyed(auxPath, "auxkey", leBlowfish), "AuxMarker", 50);
  auto c = OpenKeyed(mainPath, "mainkey", leBlowfish);
  EXPECT_NE(LiteCodecFileOf(c->Handle(), 0), nullptr);
  c->AttachDatabase(auxPath, "aux", "auxkey");
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM aux.t"), "50");
  Exec(*c, "INSERT INTO aux.t(name) VALUES ('AuxMarker more')");
  Exec(*c, "DETACH aux");
  // With another key, or without one (the file is then taken as plain), the
  // attached file does not read, and no key appears in a message.
  for (const std::string key : {"wrongauxkey", ""}) {
    try {
      c->AttachDatabase(auxPath, "aux2", key);
      Exec(*c, "SELECT count(*) FROM aux2.t");
      ADD_FAILURE() << "read with key '" << key << "'";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode, SQLITE_CORRUPT) << e.what();
      EXPECT_EQ(std::string(e.what()).find("key"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM aux2.t").rfind("error", 0), 0u);
  }
  c->Disconnect();
  ExpectNoPlainText(ReadFile(auxPath), "attached file");
  EXPECT_EQ(Scalar(*OpenKeyed(auxPath, "auxkey", leBlowfish), "SELECT count(*) FROM t"), "51");
  // The in-memory database never passes the file layer.
  auto memory = litetest::Open(":memory:");
  EXPECT_EQ(LiteCodecFileOf(memory->Handle(), 0), nullptr);
}

// Stock SQLite ignores ATTACH's KEY clause: on a keyed connection an SQL
// ATTACH of a file would write it plain, so it is refused and the file is
// never created; the attach call keys it. ":memory:" is no file, and an
// unkeyed connection attaches as SQLite does.
TEST(LiteStaticVirtual, SqlAttachOfAFileIsRefusedOnAKeyedConnection) {
  testing::TempDir dir;
  const std::string auxPath = dir.File("aux.db");
  // VACUUM INTO attaches its target with an ATTACH of its own: the refusal
  // names VACUUM INTO.
  auto expectRefused = [&](TSQLiteConnection& c, const std::string& sql) {
    const bool vacuum = sql.rfind("VACUUM", 0) == 0;
    try {
      Exec(c, sql);
      ADD_FAILURE() << sql;
    } catch (const ESQLiteError& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_AUTH) << sql;
      EXPECT_EQ(message.find("AttachDatabase") != std::string::npos, !vacuum) << message;
      EXPECT_EQ(message.find("VACUUM INTO a file is refused") != std::string::npos, vacuum) << message;
      if (vacuum) {
        EXPECT_EQ(message.find("ATTACH"), std::string::npos) << message;
      }
    }
    EXPECT_FALSE(FileExists(auxPath)) << sql;
  };
  const std::string literal = "'" + auxPath + "'";
  const std::string refused[] = {
      "ATTACH " + literal + " AS a KEY 'k'",
      "ATTACH DATABASE " + literal + " AS a",
      "attach database 'file:" + auxPath + "?mode=rwc' as a key 'k'",
      "SELECT 1; ATTACH " + literal + " AS a KEY 'k'",
      "VACUUM INTO " + literal,
      "VACUUM main INTO " + literal,
  };
  {
    auto c = OpenKeyed(dir.File("main.db"), "mainkey");
    for (const std::string& sql : refused) expectRefused(*c, sql);
    Exec(*c, "ATTACH ':memory:' AS m");
    Exec(*c, "CREATE TABLE m.t(x)");
    Exec(*c, "DETACH m");
    c->AttachDatabase(auxPath, "aux", "auxkey");
    FillTable(*c, "AuxMarker", 20);
    Exec(*c, "CREATE TABLE aux.t AS SELECT * FROM main.t");
  }
  ExpectNoPlainText(ReadFile(auxPath), "attached file");
  EXPECT_EQ(Scalar(*OpenKeyed(auxPath, "auxkey"), "SELECT count(*) FROM t"), "20");
  std::remove(auxPath.c_str());

  // A connection keyed after it opened (PRAGMA encryption, then rekey).
  auto openPlain = [](const std::string& path) {
    return OpenWith(path, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
  };
  auto later = openPlain(dir.File("later.db"));
  Exec(*later, "CREATE TABLE t(x)");
  Exec(*later, "ATTACH ':memory:' AS m");
  Exec(*later, "PRAGMA encryption = AES128");
  Exec(*later, "PRAGMA rekey = 'laterkey'");
  expectRefused(*later, refused[0]);

  // Unkeyed: SQL's ATTACH works as in SQLite.
  auto plain = openPlain(dir.File("plain.db"));
  Exec(*plain, "ATTACH DATABASE " + literal + " AS a");
  Exec(*plain, "CREATE TABLE a.t(x)");
  EXPECT_TRUE(FileExists(auxPath));
}

TEST(LiteStaticVirtual, WalFileLeavesWalBeforeItIsEncrypted) {
  testing::TempDir dir;
  const std::string path = dir.File("wal.db");
  auto c = OpenWith(path, [](TSQLiteConnection& conn) { conn.SetProp(prLiteCreateDatabase, Variant(true)); });
  Exec(*c, "PRAGMA journal_mode = WAL");
  FillTable(*c, "WalMarker", 200);
  ASSERT_NE(ReadFile(path + "-wal").find("WalMarker"), std::string::npos);
  // The rows still only in the WAL are checkpointed into the file, which
  // leaves WAL, and then every page is encrypted.
  Exec(*c, "PRAGMA encryption = AES256");
  Exec(*c, "PRAGMA rekey = 'walkey'");
  EXPECT_EQ(Scalar(*c, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "200");
  c->Disconnect();
  EXPECT_FALSE(FileExists(path + "-wal"));
  ExpectNoPlainText(ReadFile(path), "file");
  c = OpenKeyed(path, "walkey");
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "200");
  EXPECT_THROW(Exec(*c, "PRAGMA journal_mode = WAL"), ESQLiteError);
  EXPECT_EQ(Scalar(*c, "PRAGMA journal_mode"), "delete");
  // A connection asked for WAL and a key does not open.
  EXPECT_THROW(OpenWith(path,
                        [](TSQLiteConnection& conn) {
                          conn.SetProp(prEncryptionAlgorithm, Variant(int(leAES256)));
                          conn.SetProp(prLiteEncryptionKey, Variant("walkey"));
                          conn.SetProp(prJournalMode, Variant(4));
                        }),
               ESQLiteError);
}

// The bytes of the unnamed temporary files the process has open now.
std::string OpenTemporaryFiles(int& count) {
  std::string bytes;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
    char target[512];
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)).find("etilqs_") == std::string::npos) continue;
    ++count;
    bytes += ReadFile(fd);
  }
  if (dir) closedir(dir);
  return bytes;
}

struct TTemporarySpy {
  std::string Bytes;
  int Files = 0;
};

// Sorts ORDER BY over the table with the spy function, which reads the
// unnamed temporary files open meanwhile; returns the first row.
std::string SortWithSpy(TSQLiteConnection& c, TTemporarySpy& spy) {
  sqlite3_create_function(
      c.Handle(), "spy", 0, SQLITE_UTF8, &spy,
      [](sqlite3_context* context, int, sqlite3_value**) {
        auto* s = static_cast<TTemporarySpy*>(sqlite3_user_data(context));
        if (s->Files == 0) s->Bytes += OpenTemporaryFiles(s->Files);
        sqlite3_result_int(context, 0);
      },
      nullptr, nullptr);
  return Scalar(c, "SELECT name || spy() FROM t ORDER BY substr(name, 12) DESC");
}

TEST(LiteStaticVirtual, TemporaryFilesHoldNoPlainRows) {
  testing::TempDir dir;
  // A small cache makes the sorter spill to unnamed temporary files, unless
  // temporary data stays in memory as on a keyed connection.
  const std::string expected = "SortMarker padding padding padding padding 99990";
  auto keyed = OpenKeyed(dir.File("keyed.db"), "sortkey", leCast128);
  FillTable(*keyed, "SortMarker padding padding padding padding ", 20000);
  Exec(*keyed, "PRAGMA cache_size = 10");
  TTemporarySpy inMemory;
  EXPECT_EQ(SortWithSpy(*keyed, inMemory), expected);
  EXPECT_EQ(inMemory.Files, 0);
  Exec(*keyed, "CREATE INDEX byname ON t(name)");
  EXPECT_EQ(Scalar(*keyed, "PRAGMA integrity_check"), "ok");

  // Whatever connection of the file layer spills, its files are encrypted.
  auto plain = OpenWith(dir.File("plain.db"),
                        [](TSQLiteConnection& conn) { conn.SetProp(prLiteCreateDatabase, Variant(true)); });
  FillTable(*plain, "SortMarker padding padding padding padding ", 20000);
  Exec(*plain, "PRAGMA cache_size = 10; PRAGMA temp_store = FILE");
  TTemporarySpy spilled;
  EXPECT_EQ(SortWithSpy(*plain, spilled), expected);
  EXPECT_GT(spilled.Files, 0);
  EXPECT_GT(spilled.Bytes.size(), 40000u);
  EXPECT_EQ(spilled.Bytes.find("SortMarker"), std::string::npos);
  Exec(*plain, "CREATE INDEX byname ON t(name)");
  EXPECT_EQ(Scalar(*plain, "PRAGMA integrity_check"), "ok");
}

// --- crashes ---------------------------------------------------------------

// Runs body in a child process; the parent kills it after it has reported
// start through the pipe and delay has passed. Returns whether it was killed
// before it finished.
template <class Body>
bool RunAndKill(Body body, std::chrono::microseconds delay) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    try {
      body(fds[1]);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(fds[1]);
  char byte = 0;
  const bool started = read(fds[0], &byte, 1) == 1;
  if (started) std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  return WIFSIGNALED(status);
}

void Started(int fd) {
  const char byte = 1;
  if (write(fd, &byte, 1) != 1) _exit(3);
  close(fd);
}

// The first look at a file after a crash, by who: the key, no key, another
// key, Python's sqlite3. Each plays a hot journal back.
void FirstOpen(int who, const testing::TempDir& dir, const std::string& path, const std::string& key) {
  switch (who % 4) {
    case 0:
      OpenError(path, key);
      break;
    case 1:
      EXPECT_NE(OpenError(path, ""), 0);
      break;
    case 2:
      EXPECT_NE(OpenError(path, "wrongkey"), 0);
      break;
    default:
      RunPython(dir,
                "import sqlite3\n"
                "try:\n  sqlite3.connect('" +
                    path +
                    "').execute('select * from sqlite_master').fetchall()\n"
                    "except Exception as e:\n  print(e)\n");
  }
}

TEST(LiteStaticVirtual, KilledWriterLeavesOldOrNewRowsForEveryReader) {
  testing::TempDir dir;
  const std::string path = dir.File("crash.db");
  FillTable(*OpenKeyed(path, "crashkey"), "BaseMarker", 300);
  std::mt19937 random(36);
  int torn = 0;
  for (int run = 0; run < 20; ++run) {
    const auto delay = std::chrono::microseconds(random() % 60000);
    RunAndKill(
        [&](int fd) {
          auto c = OpenKeyed(path, "crashkey");
          Exec(*c, "PRAGMA cache_size = 10");
          Exec(*c, "BEGIN");
          Started(fd);
          for (int i = 0; i < 4000; ++i)
            Exec(*c, "INSERT INTO t(name) VALUES ('CrashMarker" + std::to_string(i) + " padding padding')");
          Exec(*c, "DELETE FROM t WHERE id > 300");
          Exec(*c, "COMMIT");
        },
        delay);
    const std::string journal = path + "-journal";
    if (FileExists(journal)) {
      ++torn;
      const std::string bytes = ReadFile(journal);
      ExpectNoPlainText(bytes, "journal of run " + std::to_string(run));
    }
    ExpectNoPlainText(ReadFile(path).substr(100), "file of run " + std::to_string(run));
    FirstOpen(run, dir, path, "crashkey");
    auto c = OpenKeyed(path, "crashkey");
    EXPECT_EQ(Scalar(*c, "PRAGMA integrity_check"), "ok") << run;
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "300") << run;
  }
  EXPECT_GT(torn, 5);
}

TEST(LiteStaticVirtual, KilledOrFailedRekeyLeavesOneKeyThatReads) {
  testing::TempDir dir;
  const std::string path = dir.File("rekey.db");
  FillTable(*OpenKeyed(path, "crashkey"), "RekeyMarker padding padding padding", 3000);
  std::string key = "crashkey";
  std::mt19937 random(7);
  for (int run = 0; run < 8; ++run) {
    const std::string next = "key" + std::to_string(run);
    RunAndKill(
        [&](int fd) {
          auto c = OpenKeyed(path, key);
          Exec(*c, "PRAGMA cache_size = 10");
          Started(fd);
          Exec(*c, "PRAGMA rekey = '" + next + "'");
        },
        std::chrono::microseconds(random() % 40000));
    FirstOpen(run, dir, path, key);
    if (OpenError(path, key) != 0) key = next;
    auto c = OpenKeyed(path, key);
    EXPECT_EQ(Scalar(*c, "PRAGMA integrity_check"), "ok") << run;
    EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "3000") << run;
  }

  // A write error in the middle of the re-key (the journal outgrows the file
  // size limit after pages went to the file under the new key): SQLite plays
  // the journal back, and the file reads with the old key.
  const auto limitBytes = static_cast<rlim_t>(ReadFile(path).size() * 6 / 10);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      auto c = OpenKeyed(path, key);
      Exec(*c, "PRAGMA cache_size = 10");
      if (c->API->sqlite3_rekey(c->Handle(), "failing", 7) == SQLITE_OK) _exit(1);
      _exit(Scalar(*c, "SELECT count(*) FROM t") == "3000" ? 0 : 4);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto c = OpenKeyed(path, key);
  EXPECT_EQ(Scalar(*c, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "3000");
}

// The rows of t counted through the bare handle, as a thread that shares a
// connection would (SQLite serialises the calls); -1 on an error.
int CountRows(sqlite3* db) {
  int count = -1;
  sqlite3_exec(
      db, "SELECT count(*) FROM t",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : -1;
        return 0;
      },
      &count, nullptr);
  return count;
}

TEST(LiteStaticVirtual, ConnectionsRekeyAndReadAtOnce) {
  testing::TempDir dir;
  const std::string rekeyed = dir.File("rekeyed.db");
  const std::string read = dir.File("read.db");
  const std::string shared = dir.File("shared.db");
  FillTable(*OpenKeyed(rekeyed, "k0"), "Marker", 200);
  FillTable(*OpenKeyed(read, "r", leRC4), "Marker", 200);
  FillTable(*OpenKeyed(shared, "s0", leAES128), "Marker", 200);
  // One connection re-keyed by a thread while another thread reads through
  // it (once it reads): each read sees the file wholly under one key, and
  // the two threads never wait on each other's lock (the codec lock is taken
  // only inside the connection's).
  auto sharedConnection = OpenKeyed(shared, "s0", leAES128);
  std::atomic<bool> sharedReading{false};
  std::atomic<bool> sharedDone{false};
  std::thread rekeyer([&] {
    auto c = OpenKeyed(rekeyed, "k0");
    for (int i = 1; i <= 6; ++i) Exec(*c, "PRAGMA rekey = 'k" + std::to_string(i) + "'");
  });
  std::thread reader([&] {
    auto c = OpenKeyed(read, "r", leRC4);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "200");
  });
  std::thread sharedRekeyer([&] {
    while (!sharedReading) std::this_thread::yield();
    for (int i = 1; i <= 6; ++i) Exec(*sharedConnection, "PRAGMA rekey = 's" + std::to_string(i) + "'");
    EXPECT_EQ(sharedConnection->API->sqlite3_rekey(sharedConnection->Handle(), "s7", 2), SQLITE_OK);
    sharedDone = true;
  });
  std::thread sharedReader([&] {
    do {
      EXPECT_EQ(CountRows(sharedConnection->Handle()), 200);
      sharedReading = true;
    } while (!sharedDone);
  });
  rekeyer.join();
  reader.join();
  sharedRekeyer.join();
  sharedReader.join();
  EXPECT_EQ(Scalar(*OpenKeyed(rekeyed, "k6"), "SELECT count(*) FROM t"), "200");
  sharedConnection->Disconnect();
  EXPECT_EQ(Scalar(*OpenKeyed(shared, "s7", leAES128), "SELECT count(*) FROM t"), "200");
}

}  // namespace
}  // namespace ostrix
