/*
 * Checks the table of SQLite entry points that the engine calls through, and the error codes and
 * messages taken from it. A table starts with stubs that raise, and LoadClientLibrary fills it
 * either with the functions linked into the program or with those of a shared library, depending
 * on Direct, which is set beforehand. The tests follow a table through loading, failed loading,
 * copying, freeing and loading from several threads, and run a real query to show that the entries
 * work. The last tests cover the fixed text of each result code and the choice between that text
 * and SQLite's own message.
 */
#include "sqlengine/SQLiteApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteCodec.h"

namespace ostrix {
namespace {

// Compared exactly, so the space before the carriage return and the one at the end both matter.
const std::string kEncryptionMessage =
    "SQLite DLL that you are using does not support SQLite database encryption. \r"
    "Please download a new DLL or recompile the existing one with encryption support. ";

// Runs the call and returns the message it raised. ECRError is caught first and gets a prefix, so
// a test expecting the bare text also proves that the exception was not an ECRError.
template <class F>
std::string PlainMessage(F call) {
  try {
    call();
  } catch (const ECRError& e) {
    return std::string("ECRError: ") + e.what();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

// A snapshot of every entry's address, used to show that a table did or did not change.
std::vector<TCustomSQLite3API::TEntryAddress> Entries(const TCustomSQLite3API& api) {
  std::vector<TCustomSQLite3API::TEntryAddress> entries;
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i) entries.push_back(api.EntryAddress(i));
  return entries;
}

int KeyEntryCount() {
  int keys = 0;
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i) keys += TCustomSQLite3API::IsKeyEntry(i) ? 1 : 0;
  return keys;
}

// Every plain entry a real function; every key entry the page codec's
// routine in direct mode, its stub when loaded from a library.
void ExpectFilled(const TCustomSQLite3API& api) {
  // For example, entry 80 (sqlite3_key) must be a stub after a library load but not in direct
  // mode, while entry 0 (sqlite3_malloc) must be real in both.
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i)
    EXPECT_EQ(api.IsStub(i), !api.Direct && TCustomSQLite3API::IsKeyEntry(i)) << TCustomSQLite3API::EntryName(i);
  EXPECT_TRUE(api.ColumnMetadataAvailable());
}

// Opens ":memory:" through the table and returns the value of "SELECT 6 * 7".
int QueryThroughTable(TSQLite3API& api) {
  // The new connection is written into api.Handle, so the table must not hold an open one when
  // this is called; its pointer would be lost.
  EXPECT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(api.sqlite3_prepare_v2(api.Handle, "SELECT 6 * 7", -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(api.sqlite3_step(stmt), SQLITE_ROW);
  const int value = api.sqlite3_column_int(stmt, 0);
  // The statement has to go first: sqlite3_close returns SQLITE_BUSY while one is still
  // unfinalized.
  api.sqlite3_finalize(stmt);
  EXPECT_EQ(api.sqlite3_close(api.Handle), SQLITE_OK);
  // Clears the pointer to the closed connection, so that later calls on the table treat it as
  // having no database.
  api.Handle = nullptr;
  return value;
}

TEST(LiteCallVirtual, FreshTableHoldsStubsThatRaise) {
  TSQLite3API api;
  EXPECT_FALSE(api.Loaded());
  EXPECT_FALSE(api.Direct);
  EXPECT_EQ(api.LibraryHandle(), nullptr);
  EXPECT_EQ(api.Handle, nullptr);
  // The count and the names below pin the order of the entries. Tests address entries by index, so
  // inserting one in the middle shifts every later number.
  EXPECT_EQ(TCustomSQLite3API::EntryCount, 110);
  // The four key entries are 80 to 83, from sqlite3_key to sqlite3_rekey_v2.
  EXPECT_EQ(KeyEntryCount(), 4);
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i) EXPECT_TRUE(api.IsStub(i)) << i;
  EXPECT_EQ(TCustomSQLite3API::EntryName(0), "sqlite3_malloc");
  EXPECT_EQ(TCustomSQLite3API::EntryName(80), "sqlite3_key");
  EXPECT_TRUE(TCustomSQLite3API::IsKeyEntry(83));
  EXPECT_EQ(TCustomSQLite3API::EntryName(83), "sqlite3_rekey_v2");
  EXPECT_EQ(TCustomSQLite3API::EntryName(95), "sqlite3_get_autocommit");
  EXPECT_EQ(TCustomSQLite3API::EntryName(96), "sqlite3_create_function_v2");
  EXPECT_EQ(TCustomSQLite3API::EntryName(97), "sqlite3_create_collation_v2");
  EXPECT_EQ(TCustomSQLite3API::EntryName(98), "sqlite3_stmt_readonly");
  EXPECT_EQ(TCustomSQLite3API::EntryName(99), "sqlite3_value_nochange");
  EXPECT_EQ(TCustomSQLite3API::EntryName(100), "sqlite3_column_value");
  EXPECT_EQ(TCustomSQLite3API::EntryName(101), "sqlite3_keyword_check");
  EXPECT_EQ(TCustomSQLite3API::EntryName(102), "sqlite3_vtab_distinct");
  EXPECT_EQ(TCustomSQLite3API::EntryName(103), "sqlite3_vtab_rhs_value");
  EXPECT_EQ(TCustomSQLite3API::EntryName(104), "sqlite3_vtab_on_conflict");
  EXPECT_EQ(TCustomSQLite3API::EntryName(105), "sqlite3_vtab_in");
  EXPECT_EQ(TCustomSQLite3API::EntryName(107), "sqlite3_vtab_in_next");
  EXPECT_EQ(TCustomSQLite3API::EntryName(108), "sqlite3_value_frombind");
  EXPECT_EQ(TCustomSQLite3API::EntryName(109), "sqlite3_test_control");
  EXPECT_FALSE(api.ColumnMetadataAvailable());

  // Plain stubs (a variadic one among them) and key stubs raise plain
  // exceptions with their texts, not ECRError.
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_libversion(); }), "SQLite function is not linked");
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_open_v2(":memory:", &api.Handle, 0, nullptr); }),
            "SQLite function is not linked");
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_vtab_config(nullptr, 1, 2); }), "SQLite function is not linked");
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_key(nullptr, "k", 1); }), kEncryptionMessage);
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_rekey_v2(nullptr, "main", "k", 1); }), kEncryptionMessage);
  // With no handle the answer is 0 and no entry is called; a stub would have raised here.
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);
}

TEST(LiteCallVirtual, DirectLoadFillsThePlainEntriesOnce) {
  TSQLite3API api;
  // Has to be set before loading, since it selects the linked functions over a shared library.
  api.Direct = true;
  LoadClientLibrary(api);
  EXPECT_TRUE(api.Loaded());
  // Direct mode opens no library, so a null handle does not mean that the table is unloaded;
  // Loaded() tells that.
  EXPECT_EQ(api.LibraryHandle(), nullptr);
  ExpectFilled(api);
  EXPECT_EQ(std::string(api.sqlite3_libversion()), sqlite3_libversion());
  // In direct mode the key entries lead to the page codec instead of stubs, so keying works
  // without a library that supports it.
  EXPECT_EQ(api.sqlite3_key, &LiteCodecKeyMain);
  EXPECT_EQ(api.sqlite3_key_v2, &LiteCodecKey);
  EXPECT_EQ(api.sqlite3_rekey, &LiteCodecRekeyMain);
  EXPECT_EQ(api.sqlite3_rekey_v2, &LiteCodecRekey);

  const auto before = Entries(api);
  api.sqlite3_close = &TSQLiteStubs<decltype(api.sqlite3_close)>::NotLinked;  // a loaded table is not filled again
  LoadClientLibrary(api);
  // Entry 4 is sqlite3_close. The stub planted above is still there, which shows that the second
  // load returned without filling the table.
  EXPECT_TRUE(api.IsStub(4));
  // Put back by hand, because the query below closes its connection through this entry.
  api.sqlite3_close = &::sqlite3_close;
  EXPECT_EQ(Entries(api), before);
  EXPECT_EQ(QueryThroughTable(api), 42);
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);  // no database open

  // Freeing resets the loaded state but does not bring the stubs back.
  FreeClientLibrary(api);
  EXPECT_FALSE(api.Loaded());
  EXPECT_EQ(Entries(api), before);  // the entries keep their values
}

TEST(LiteCallVirtual, LibraryModeLoadsTheSystemLibrary) {
  TSQLite3API api;
  LoadClientLibrary(api);  // empty name: libsqlite3.so.0
  EXPECT_TRUE(api.Loaded());
  EXPECT_NE(api.LibraryHandle(), nullptr);
  ExpectFilled(api);
  EXPECT_EQ(QueryThroughTable(api), 42);
  // Loading a library does not replace the key stubs, so keying still raises the encryption
  // message.
  EXPECT_EQ(PlainMessage([&] { api.sqlite3_key(nullptr, "k", 1); }), kEncryptionMessage);
  FreeClientLibrary(api);
  EXPECT_FALSE(api.Loaded());
  EXPECT_EQ(api.LibraryHandle(), nullptr);

  TSQLite3API named;
  named.LibraryName = "libsqlite3.so.0";
  LoadClientLibrary(named);
  EXPECT_NE(named.LibraryHandle(), nullptr);
  EXPECT_EQ(QueryThroughTable(named), 42);
}  // the destructor frees the load

TEST(LiteCallVirtual, MissingLibraryLeavesTheTableUnloaded) {
  TSQLite3API api;
  api.LibraryName = "nosuch.so";
  // The name that could not be loaded is part of the message.
  EXPECT_EQ(PlainMessage([&] { LoadClientLibrary(api); }), "Cannot load client library: nosuch.so");
  EXPECT_FALSE(api.Loaded());
  EXPECT_EQ(api.LibraryHandle(), nullptr);
  // A failed load must not leave the table partly filled: every entry is still a stub.
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i) EXPECT_TRUE(api.IsStub(i)) << i;
  // The empty name selects the default library, so the next load can succeed on the same table.
  api.LibraryName.clear();
  LoadClientLibrary(api);  // a later attempt loads again
  EXPECT_TRUE(api.Loaded());
}

TEST(LiteCallVirtual, AssignCopiesEntriesAndTheHandleOfAConnectionTable) {
  TSQLite3API source;
  source.Direct = true;
  LoadClientLibrary(source);
  // An assertion that stops the test, since everything below needs an open connection.
  ASSERT_EQ(source.sqlite3_open_v2(":memory:", &source.Handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);

  TSQLite3API target;
  target.LibraryName = "mine.so";
  target.Assign(source);
  // Both tables now point to one connection, which may be closed only once.
  EXPECT_EQ(target.Handle, source.Handle);
  EXPECT_EQ(Entries(target), Entries(source));
  EXPECT_FALSE(target.Loaded());  // flags, name and library stay
  EXPECT_FALSE(target.Direct);
  EXPECT_EQ(target.LibraryName, "mine.so");
  EXPECT_EQ(target.LibraryHandle(), nullptr);

  TCustomSQLite3API plain;
  TSQLite3API other;
  int dummy = 0;
  // Only a recognisable non-null address; it is compared and never passed to SQLite.
  other.Handle = reinterpret_cast<sqlite3*>(&dummy);
  // The source is of the base type and brings no connection, so the target's handle must survive.
  other.Assign(plain);  // entries only
  EXPECT_EQ(other.Handle, reinterpret_cast<sqlite3*>(&dummy));
  EXPECT_TRUE(other.IsStub(1));
  plain.Assign(source);
  EXPECT_EQ(Entries(plain), Entries(source));

  // Closes the shared connection through its first owner. target.Handle still holds the old
  // pointer and must not be used from here on.
  EXPECT_EQ(source.sqlite3_close(source.Handle), SQLITE_OK);
}

TEST(LiteCallVirtual, ThreadsLoadingOneTableFillItOnce) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "library");
    TSQLite3API api;
    // Set before any thread starts, so the threads only read it.
    api.Direct = direct;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        try {
          LoadClientLibrary(api);
          // A thread that finds another one loading must not return early: once LoadClientLibrary
          // is back, the table has to be loaded for every caller.
          if (!api.Loaded()) ++failures;
        } catch (...) {
          // Counted here because an exception that leaves a thread's function would end the
          // process.
          ++failures;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    ExpectFilled(api);
    EXPECT_EQ(QueryThroughTable(api), 42);
  }
}

// ---------------------------------------------------------------------------
// Result codes

TEST(LiteCallVirtual, ErrorTextOfEveryCode) {
  // An extended code is the primary code plus a multiple of 256: 261 is 5 + 256, and 5642 is 10 +
  // 22 * 256.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "not an error"},
      {1, "SQL error or missing database"},
      {2, "Internal logic error in SQLite"},
      {3, "Access permission denied"},
      {4, "Callback routine requested an abort"},
      {5, "The database file is locked"},
      {6, "A table in the database is locked"},
      {7, "A malloc() failed"},
      {8, "Attempt to write a readonly database"},
      {9, "Operation terminated by sqlite3_interrupt()"},
      {10, "Some kind of disk I/O error occurred"},
      {11, "The database disk image is malformed"},
      {12, "NOT USED. Table or record not found"},
      {13, "Insertion failed because database is full"},
      {14, "Unable to open the database file"},
      {15, "NOT USED. Database lock protocol error"},
      {16, "Database is empty "},
      {17, "The database schema changed"},
      {18, "String or BLOB exceeds size limit"},
      {19, "Abort due to constraint violation"},
      {20, "Data type mismatch"},
      {21, "Library used incorrectly"},
      {22, "Uses OS features not supported on host"},
      {23, "Authorization denied"},
      {24, "Auxiliary database format error"},
      {25, "2nd parameter to sqlite3_bind out of range"},
      {26, "File opened that is not a database file"},
      {100, "sqlite3_step() has another row ready"},
      {101, "sqlite3_step() has finished executing"},
      {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
      {262, "SQLite extended error: SQLITE_LOCKED_SHAREDCACHE"},
      {264, "SQLite extended error: SQLITE_READONLY_RECOVERY"},
      {266, "SQLite extended error: SQLITE_IOERR_READ"},
      {267, "SQLite extended error: SQLITE_CORRUPT_VTAB"},
      {270, "SQLite extended error: SQLITE_CANTOPEN_NOTEMPDIR"},
      {516, "SQLite extended error: SQLITE_ABORT_ROLLBACK"},
      {520, "SQLite extended error: SQLITE_READONLY_CANTLOCK"},
      {522, "SQLite extended error: SQLITE_IOERR_SHORT_READ"},
      {526, "SQLite extended error: SQLITE_CANTOPEN_ISDIR"},
      {778, "SQLite extended error: SQLITE_IOERR_WRITE"},
      {1034, "SQLite extended error: SQLITE_IOERR_FSYNC"},
      {1290, "SQLite extended error: SQLITE_IOERR_DIR_FSYNC"},
      {1546, "SQLite extended error: SQLITE_IOERR_TRUNCATE"},
      {1802, "SQLite extended error: SQLITE_IOERR_FSTAT"},
      {2058, "SQLite extended error: SQLITE_IOERR_UNLOCK"},
      {2314, "SQLite extended error: SQLITE_IOERR_RDLOCK"},
      {2570, "SQLite extended error: SQLITE_IOERR_DELETE"},
      {2826, "SQLite extended error: SQLITE_IOERR_BLOCKED"},
      {3082, "SQLite extended error: SQLITE_IOERR_NOMEM"},
      {3338, "SQLite extended error: SQLITE_IOERR_ACCESS"},
      {3594, "SQLite extended error: SQLITE_IOERR_CHECKRESERVEDLOCK"},
      {3850, "SQLite extended error: SQLITE_IOERR_LOCK"},
      {4106, "SQLite extended error: SQLITE_IOERR_CLOSE"},
      {4362, "SQLite extended error: SQLITE_IOERR_DIR_CLOSE"},
      {4618, "SQLite extended error: SQLITE_IOERR_SHMOPEN"},
      {4874, "SQLite extended error: SQLITE_IOERR_SHMSIZE"},
      {5130, "SQLite extended error: SQLITE_IOERR_SHMLOCK"},
      {5386, "SQLite extended error: SQLITE_IOERR_SHMMAP"},
      {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
      {27, "Unknown error"},
      {1038, "Unknown error"},
      {-1, "Unknown error"},
      {2067, "Unknown error"},
  };
  // 29 primary codes (0 to 26, 100 and 101), 30 extended ones and 4 without a text. An unlisted
  // extended code does not fall back to its primary text: 2067 is 19 + 8 * 256, yet gives "Unknown
  // error" and not the text of 19.
  EXPECT_EQ(std::size(cases), 29u + 30u + 4u);
  for (const Case& c : cases) EXPECT_EQ(GetSQLiteErrorText(c.code), c.text) << c.code;
}

TEST(LiteCallVirtual, FailedCallsGiveSQLitesCodeAndMessage) {
  TSQLite3API api;
  std::string message;
  // No database: the code itself with its fixed text.
  EXPECT_EQ(api.GetErrorCodeAndMessage(SQLITE_CANTOPEN, message), SQLITE_CANTOPEN);
  EXPECT_EQ(message, "Unable to open the database file");
  // A code without a text is still returned unchanged; only the message is generic.
  EXPECT_EQ(api.GetErrorCodeAndMessage(4000, message), 4000);
  EXPECT_EQ(message, "Unknown error");

  api.Direct = true;
  LoadClientLibrary(api);
  ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // A database that reports no failure: still the fixed text.
  EXPECT_EQ(api.GetErrorCodeAndMessage(SQLITE_BUSY, message), SQLITE_BUSY);
  EXPECT_EQ(message, "The database file is locked");

  // Prepares one statement, runs a single step and returns the first failing code or the result of
  // the step. The statement is finalized before returning, so the error is read afterwards from
  // the connection, not from the statement.
  auto exec = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = api.sqlite3_prepare_v2(api.Handle, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = api.sqlite3_step(stmt);
      api.sqlite3_finalize(stmt);
    }
    return rc;
  };
  ASSERT_EQ(exec("CREATE TABLE t (x INTEGER UNIQUE)"), SQLITE_DONE);
  ASSERT_EQ(exec("INSERT INTO t VALUES (1)"), SQLITE_DONE);
  const int rc = exec("INSERT INTO t VALUES (1)");
  // The step reports only the primary code, 19; the extended one has to be asked for.
  EXPECT_EQ(rc, SQLITE_CONSTRAINT);
  // Must come before any other call on this connection, because SQLite keeps only the most recent
  // error. It turns 19 into the extended code 2067 and takes SQLite's own message, which names the
  // column.
  const int32_t code = api.GetErrorCodeAndMessage(rc, message);
  const ESQLiteError error(code, message);
  EXPECT_EQ(error.ErrorCode, 2067);
  EXPECT_STREQ(error.what(), "UNIQUE constraint failed: t.x");
  EXPECT_STREQ(error.ClassName(), "ESQLiteError");

  // Fails while being prepared, so there is no statement to finalize. Its error replaces the
  // constraint failure on the connection.
  const int syntax = exec("SELEC 1");
  EXPECT_EQ(api.GetErrorCodeAndMessage(syntax, message), SQLITE_ERROR);
  EXPECT_EQ(message, "near \"SELEC\": syntax error");

  EXPECT_EQ(api.sqlite3_close(api.Handle), SQLITE_OK);
  // Without this, the last check would ask a closed connection for its error code.
  api.Handle = nullptr;
  EXPECT_EQ(api.GetExtendedErrorCode(), 0);
}

}  // namespace
}  // namespace ostrix
