// The SQLite connection and its transaction on real SQLite databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Exceptions.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "tools/Fixtures.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::NewCommand;
using litetest::Open;
using litetest::RunPython;
using litetest::OpenWith;
using litetest::Scalar;

// Each name is opened, used and closed in turn. The two names that lead to files need the create
// flag, because the temporary directory starts without them; the others open with it off.
TEST(LiteConnection, OpensEveryKindOfName) {
  testing::TempDir dir;
  const std::string file = dir.File("made.db");
  struct Case {
    std::string database;
    bool create;
  } cases[] = {
      {":memory:", false},
      {"", false},
      {file, true},
      {"file:" + dir.File("uri.db") + "?cache=private", true},
  };
  for (const Case& c : cases) {
    auto connection = OpenWith(c.database, [&](TSQLiteConnection& conn) {
      conn.SetProp(prLiteCreateDatabase, Variant(c.create));
    });
    EXPECT_TRUE(connection->Connected) << c.database;
    Exec(*connection, "CREATE TABLE t(a); INSERT INTO t VALUES (42)");
    EXPECT_EQ(Scalar(*connection, "SELECT a FROM t"), "42") << c.database;
    // Disconnect can only succeed here because Exec and Scalar leave no statement open;
    // CloseRefusedWhileAStatementIsOpen shows the opposite case.
    connection->Disconnect();
    EXPECT_FALSE(connection->Connected);
    EXPECT_EQ(connection->Handle(), nullptr);
  }
}

TEST(LiteConnection, MissingFileAndReadOnlyMode) {
  testing::TempDir dir;
  try {
    // Without prLiteCreateDatabase a missing file must be an error and must not be created. FAIL
    // records the failure and returns from the test, so the catch below never sees it.
    Open(dir.File("missing.db"));
    FAIL() << "opened a missing file";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, 14);
  }

  const std::string file = dir.File("ro.db");
  {
    // The inner block destroys the writer before the file is opened again, so the modes below are
    // tried on a finished file that already has its table.
    auto writer = OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
    Exec(*writer, "CREATE TABLE t(a)");
  }
  // Both modes must be able to write. Each inserts its own number, so the count of 2 read below
  // holds only if neither insert was refused.
  for (int mode : {0, 1}) {
    auto connection = OpenWith(file, [&](TSQLiteConnection& c) { c.SetProp(prLiteConnectMode, Variant(mode)); });
    Exec(*connection, "INSERT INTO t VALUES (" + std::to_string(mode) + ")");
  }
  auto reader = OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteConnectMode, Variant(2)); });
  EXPECT_EQ(Scalar(*reader, "SELECT count(*) FROM t"), "2");
  try {
    Exec(*reader, "INSERT INTO t VALUES (9)");
    FAIL() << "wrote in read-only mode";
  } catch (const ESQLiteError& e) {
    // SQLite may return an extended code, which keeps the primary code in its low byte. For
    // example 1032 & 0xFF is 8, SQLITE_READONLY, so the mask accepts every read-only variant.
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_READONLY);
  }
}

TEST(LiteConnection, OptionPragmasReadBack) {
  testing::TempDir dir;
  auto connection = OpenWith(dir.File("opts.db"), [](TSQLiteConnection& c) {
    c.SetProp(prLiteCreateDatabase, Variant(true));
    c.SetProp(prLockingMode, Variant(1));
    c.SetProp(prSynchronous, Variant(3));
    c.SetProp(prJournalMode, Variant(4));
    c.SetProp(prReadUncommitted, Variant(true));
    c.SetProp(prForeignKeys, Variant(false));
  });
  EXPECT_EQ(Scalar(*connection, "PRAGMA locking_mode"), "exclusive");
  EXPECT_EQ(Scalar(*connection, "PRAGMA synchronous"), "3");
  EXPECT_EQ(Scalar(*connection, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Scalar(*connection, "PRAGMA read_uncommitted"), "1");
  EXPECT_EQ(Scalar(*connection, "PRAGMA foreign_keys"), "0");

  // Options marked "at once" reach the open database.
  connection->SetProp(prForeignKeys, Variant(true));
  // Each of these values differs from the one set before opening (synchronous goes from 3 to 0),
  // so a change that waited for the next connect would show up below.
  connection->SetProp(prSynchronous, Variant(0));
  connection->SetProp(prReadUncommitted, Variant(false));
  // SQLite ignores a change of foreign_keys inside a transaction, so this switch works only
  // because none is open at this point.
  EXPECT_EQ(Scalar(*connection, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(Scalar(*connection, "PRAGMA synchronous"), "0");
  EXPECT_EQ(Scalar(*connection, "PRAGMA read_uncommitted"), "0");

  // The defaults: foreign keys on, journal left as SQLite has it.
  auto plain = Open();
  EXPECT_EQ(Scalar(*plain, "PRAGMA foreign_keys"), "1");
  // SQLite reports "memory" by itself for an in-memory database; a file database left alone would
  // normally report "delete".
  EXPECT_EQ(Scalar(*plain, "PRAGMA journal_mode"), "memory");
  Variant value;
  plain->GetProp(prJournalMode, value);
  EXPECT_EQ(value.AsInteger(), 6);
  plain->GetProp(prUniNoCaseCollation, value);
  EXPECT_TRUE(value.AsBoolean());
}

TEST(LiteConnection, VersionsAndKeyWithoutAlgorithm) {
  auto connection = Open();
  const std::string version = sqlite3_libversion();
  // In direct mode the connection runs on the SQLite linked into this program, so its version must
  // equal what sqlite3_libversion returns here.
  EXPECT_EQ(connection->GetServerVersion(), version);
  EXPECT_EQ(connection->GetServerVersionFull(), version + " (direct access)");

  auto keyed = litetest::Downcast<TSQLiteConnection>(TSQLiteConnection::Class.Create());
  keyed->SetProp(prDatabase, Variant(":memory:"));
  // A key combined with leDefault is the refused pair. The properties accept both values, and the
  // error comes only from Connect, which must leave the connection closed.
  keyed->SetProp(prEncryptionAlgorithm, Variant(int(leDefault)));
  keyed->SetProp(prLiteEncryptionKey, Variant("secret"));
  try {
    keyed->Connect(std::string());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The EncryptionKey property must be empty when no encryption algorithm specified");
  }
  EXPECT_FALSE(keyed->Connected);
}

TEST(LiteConnection, TransactionsAndSavepoints) {
  testing::TempDir dir;
  const std::string file = dir.File("tx.db");
  auto connection = OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
  Exec(*connection, "CREATE TABLE t(a)");
  TCRTransaction* transaction = connection->GetInternalTransaction();

  // DEFERRED takes no lock until it writes; IMMEDIATE takes the write lock
  // at once, so a second writer cannot begin.
  auto other = Open(file);
  struct Level {
    int level;
    bool blocksWriter;
  } levels[] = {{0, false}, {2, false}, {3, true}, {4, true}};
  for (const Level& l : levels) {
    // The level is changed only between transactions: every round ends with Rollback, so the next
    // StartTransaction begins afresh with the new level.
    transaction->SetProp(prIsolationLevel, Variant(l.level));
    transaction->StartTransaction();
    EXPECT_TRUE(transaction->GetInTransaction(false));
    bool blocked = false;
    try {
      Exec(*other, "BEGIN IMMEDIATE");
      // When BEGIN IMMEDIATE succeeds, the second connection holds the write lock itself. It must
      // give it up at once, or the later rounds would be disturbed by it.
      Exec(*other, "ROLLBACK");
    } catch (const ESQLiteError& e) {
      // Only a busy answer counts as blocked. Any other error leaves the flag false, which fails
      // the rounds for levels 3 and 4.
      blocked = (e.ErrorCode & 0xFF) == SQLITE_BUSY;
    }
    EXPECT_EQ(blocked, l.blocksWriter) << l.level;
    transaction->Rollback();
    EXPECT_FALSE(transaction->GetInTransaction(false));
  }
  // SetProp stands outside the try because it must accept the unknown level; the refusal belongs
  // to StartTransaction, which may leave no transaction behind.
  transaction->SetProp(prIsolationLevel, Variant(5));
  try {
    transaction->StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported transaction isolation level");
  }
  EXPECT_FALSE(transaction->GetInTransaction(false));

  transaction->SetProp(prIsolationLevel, Variant(0));
  transaction->StartTransaction();
  Exec(*connection, "INSERT INTO t VALUES (1)");
  // The brackets quote a savepoint name that contains a space, so the three savepoint calls must
  // all pass the quoted form on correctly.
  transaction->Savepoint("[s p]");
  Exec(*connection, "INSERT INTO t VALUES (2)");
  // Rolling back to a savepoint undoes the second insert but keeps the savepoint itself, so the
  // release after it still finds the name. In the reverse order the rollback would have nothing to
  // return to. Only row 1 is left to commit.
  transaction->RollbackToSavepoint("[s p]");
  transaction->ReleaseSavepoint("[s p]");
  transaction->Commit();
  EXPECT_EQ(Scalar(*connection, "SELECT group_concat(a) FROM t"), "1");
  try {
    transaction->Commit();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Can't perform operation on inactive transaction");
  }

  // A transaction that statements begin and end is seen as it stands.
  Exec(*connection, "BEGIN");
  // Neither StartTransaction nor Commit is called here, so an answer based only on the object's
  // own calls would be wrong.
  EXPECT_TRUE(transaction->GetInTransaction(false));
  Exec(*connection, "COMMIT");
  EXPECT_FALSE(transaction->GetInTransaction(false));
}

TEST(LiteConnection, TransactionNeedsAConnectedConnection) {
  auto connection = litetest::Downcast<TSQLiteConnection>(TSQLiteConnection::Class.Create());
  try {
    connection->GetInternalTransaction()->StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "One of the connections in the transaction is not active");
  }
}

TEST(LiteConnection, CloseRefusedWhileAStatementIsOpen) {
  auto connection = Open();
  auto command = NewCommand(*connection, "SELECT 1");
  // A prepared statement that is not finalized makes SQLite refuse to close the database with
  // SQLITE_BUSY, even though the statement was never run.
  command->Prepare();
  try {
    connection->Disconnect();
    FAIL() << "closed under an open statement";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY);
  }
  EXPECT_TRUE(connection->Connected);
  // A refused close must leave the connection usable, with its handle intact. ASSERT stops the
  // test here, because the steps below rely on that handle.
  ASSERT_NE(connection->Handle(), nullptr);
  // The statement has to go first; after that the same Disconnect call succeeds.
  command->Unprepare();
  connection->Disconnect();
  EXPECT_FALSE(connection->Connected);
}

TEST(LiteConnection, ErrorHandlerMaySilenceAnError) {
  auto connection = Open();
  int calls = 0;
  connection->OnError = [&](const Exception& e, bool& fail, bool&, bool&, int, uint8_t&) {
    ++calls;
    EXPECT_NE(dynamic_cast<const ESQLiteError*>(&e), nullptr);
    // Clearing fail does not let the caller carry on as if the statement had worked: EAbort is
    // thrown in place of the SQLite error, and the handler has run exactly once.
    fail = false;
  };
  EXPECT_THROW(Exec(*connection, "SELECT * FROM nowhere"), EAbort);
  EXPECT_EQ(calls, 1);
}

TEST(LiteConnection, NormalizeObjectName) {
  auto connection = Open();
  // Names that cannot stand bare gain brackets: a keyword, a name with a space, or one with a dot,
  // which would otherwise read as two names. Quotes that are not needed are dropped, so [x]
  // becomes x. A name containing ] cannot go in brackets and gets double quotes, and the doubled
  // quote in the last case stays doubled.
  struct Case {
    const char* raw;
    const char* normalized;
  } cases[] = {
      {"order", "[order]"},    {"a.b", "[a.b]"},      {"[x]", "x"},          {"plain", "plain"},
      {"my table", "[my table]"}, {"a]b", "\"a]b\""}, {"\"q\"\"x\"", "\"q\"\"x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(connection->NormalizeObjectName(c.raw), c.normalized) << c.raw;
}

TEST(LiteConnection, FilesReadTheSameInPythonsSqlite3) {
  testing::TempDir dir;
  const std::string ours = dir.File("ours.db");
  {
    auto connection = OpenWith(ours, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
    Exec(*connection, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL); "
                      "INSERT INTO t(name, v) VALUES ('Zoë', 1.5), ('O''Brien', NULL)");
  }
  // Python prints the rows in its own notation: NULL appears as None, and O'Brien is wrapped in
  // double quotes because it contains an apostrophe. The ids 1 and 2 were assigned by the INTEGER
  // PRIMARY KEY column.
  EXPECT_EQ(RunPython(dir, "import sqlite3\nc = sqlite3.connect('" + ours +
                               "')\nfor row in c.execute('select id, name, v from t order by id'):\n"
                               "    print(row)\n"),
            "(1, 'Zoë', 1.5)\n(2, \"O'Brien\", None)\n");

  const std::string theirs = dir.File("theirs.db");
  // Python's sqlite3 module opens a transaction before an insert, so without the commit the row
  // would be lost when the script ends.
  EXPECT_EQ(RunPython(dir, "import sqlite3\nc = sqlite3.connect('" + theirs +
                               "')\nc.execute('create table u(k text, n int)')\n"
                               "c.execute('insert into u values (?, ?)', ('Łódź', 7))\nc.commit()\nprint('ok')\n"),
            "ok\n");
  auto connection = Open(theirs);
  // The || operator turns the integer 7 into text, so one string checks both the non-ASCII text
  // and the number.
  EXPECT_EQ(Scalar(*connection, "SELECT k || n FROM u"), "Łódź7");
}

TEST(LiteConnection, BusyDatabaseIsRetriedWhileTheTimeOutAllows) {
  testing::TempDir dir;
  const std::string file = dir.File("busy.db");
  auto holder = OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
  Exec(*holder, "CREATE TABLE t(a)");
  auto writer = Open(file);

  Exec(*holder, "BEGIN EXCLUSIVE");
  try {
    Exec(*writer, "INSERT INTO t VALUES (1)");
    FAIL() << "wrote past an exclusive lock";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY);
  }

  // The lock goes while the writer waits (time-out in seconds).
  writer->SetProp(prBusyTimeout, Variant(5));
  // The thread touches only holder while the main thread uses only writer, so no connection is
  // used by two threads at once. The 100 ms delay is far below the 5 second time-out.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Exec(*holder, "ROLLBACK");
  });
  Exec(*writer, "INSERT INTO t VALUES (2)");
  // After the join the holder belongs to the main thread again, which uses it for the next lock.
  release.join();
  EXPECT_EQ(Scalar(*writer, "SELECT group_concat(a) FROM t"), "2");

  // A lock that stays: the writer waits out its time-out, then fails busy.
  writer->SetProp(prBusyTimeout, Variant(1));
  Exec(*holder, "BEGIN EXCLUSIVE");
  const auto started = std::chrono::steady_clock::now();
  try {
    Exec(*writer, "INSERT INTO t VALUES (3)");
    FAIL() << "wrote past an exclusive lock";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY);
  }
  // The steady clock is immune to changes of the system time. The bound of 900 ms leaves some
  // slack below the 1 second time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  Exec(*holder, "ROLLBACK");
  EXPECT_EQ(Scalar(*writer, "SELECT group_concat(a) FROM t"), "2");
}

// The time-out counts from the start of the step, the step's own work
// included: a write that meets a reader's lock at its commit only after
// working past the time-out fails at once. (Counted from the first busy
// answer, the step would run the statement again, and its work with it.)
TEST(LiteConnection, BusyTimeOutCountsTheStepsOwnTime) {
  testing::TempDir dir;
  const std::string file = dir.File("busy.db");
  auto holder = OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
  Exec(*holder, "CREATE TABLE t(a)");
  auto writer = Open(file);
  writer->SetProp(prBusyTimeout, Variant(1));
  // SQLite takes a plain function pointer, so the lambda below cannot capture a local counter; a
  // static is reachable without capture. It is reset because it would keep its value if the test
  // ran again in the same process.
  static int runs = 0;
  runs = 0;
  TSQLite3API& api = *writer->API;
  ASSERT_EQ(api.sqlite3_create_function(
                api.Handle, "slow", 0, SQLITE_UTF8, nullptr,
                [](sqlite3_context* context, int, sqlite3_value**) {
                  ++runs;
                  // Sleeping 1100 ms uses up the 1 second time-out inside the statement itself,
                  // before its commit meets the lock.
                  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                  sqlite3_result_int(context, 1);
                },
                nullptr, nullptr),
            SQLITE_OK);
  // The reader's lock stays until the commit of the write has failed.
  Exec(*holder, "BEGIN");
  // BEGIN alone takes no lock; this read takes the shared lock and the open transaction keeps it.
  // The writer can still prepare its change beside a reader, but cannot commit it.
  EXPECT_EQ(Scalar(*holder, "SELECT count(*) FROM t"), "0");
  try {
    Exec(*writer, "INSERT INTO t SELECT slow()");
    FAIL() << "committed past a reader's lock";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY);
  }
  // A second run would mean that the whole statement had been retried after the busy answer.
  EXPECT_EQ(runs, 1);
  Exec(*holder, "ROLLBACK");
}

TEST(LiteConnection, SharesAnotherConnectionsDatabase) {
  auto owner = Open();
  Exec(*owner, "CREATE TABLE t(a); INSERT INTO t VALUES (7)");
  auto sharer = litetest::Downcast<TSQLiteConnection>(TSQLiteConnection::Class.Create());
  sharer->AssignConnect(owner.get());
  EXPECT_TRUE(sharer->Connected);
  EXPECT_FALSE(sharer->NativeConnection);
  // An in-memory database belongs to the handle that opened it, so the sharer can see the table
  // only by using the very same handle.
  EXPECT_EQ(sharer->Handle(), owner->Handle());
  EXPECT_EQ(Scalar(*sharer, "SELECT a FROM t"), "7");
  // The sharer does not own the handle, as NativeConnection being false shows, so disconnecting
  // only drops its reference and closes nothing.
  sharer->Disconnect();
  EXPECT_EQ(sharer->Handle(), nullptr);
  // The owner's database stays open.
  EXPECT_EQ(Scalar(*owner, "SELECT a FROM t"), "7");
}

TEST(LiteConnection, LibraryModeLoadsSQLiteByName) {
  auto connection = litetest::Downcast<TSQLiteConnection>(TSQLiteConnection::Class.Create());
  connection->SetProp(prDatabase, Variant(":memory:"));
  // Direct mode is turned off before Connect, since the choice decides which SQLite the connection
  // will use. The encryption algorithm then reads as leDefault.
  connection->SetProp(prDirect, Variant(false));
  Variant value;
  connection->GetProp(prEncryptionAlgorithm, value);
  EXPECT_EQ(value.AsInteger(), int(leDefault));
  connection->Connect(std::string());
  EXPECT_TRUE(connection->Connected);
  EXPECT_FALSE(connection->API->Direct);
  Exec(*connection, "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  // The full version carries the "direct access" note only in direct mode, so it must be absent
  // here.
  EXPECT_EQ(connection->GetServerVersionFull().find("direct"), std::string::npos);
  // Switching back to direct mode disconnects first.
  connection->SetProp(prDirect, Variant(true));
  EXPECT_FALSE(connection->Connected);
}

}  // namespace
}  // namespace ostrix
