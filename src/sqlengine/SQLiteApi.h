// The table of SQLite entry points through which a SQLite connection reaches
// SQLite, one table per connection. In direct mode it holds the functions of
// the SQLite library the module is linked with; otherwise a SQLite library
// file is loaded at run time and its entry points are looked up by name. An
// entry that cannot be filled holds a stub that raises when called, so a
// library without some function still loads and fails only when that
// function is used. The table also offers the fixed texts of SQLite's result
// codes and the rule that turns a failed call into a code and a message.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ClassDesc.h"

namespace ostrix {

// Signatures of the four key entries. Public SQLite does not declare them; in
// direct mode the page codec's own routines stand in them.
using TSQLiteKeyProc = int (*)(sqlite3* db, const void* key, int keyLength);
using TSQLiteKeyV2Proc = int (*)(sqlite3* db, const char* schemaName, const void* key, int keyLength);

// The 110 entries in table order: PLAIN(name) for a function of public
// SQLite, KEY(name, type) for the four key entries. An entry's position is
// its index for EntryName, EntryAddress and IsStub, so a new entry goes at
// the end: the last ones are the _v2 registrations with a destroy callback,
// the read-only test of a statement, the test of a value an UPDATE left
// unchanged, the value of a result column, SQLite's test of its own
// keywords (libraries before 3.24 lack it: the stub stays), the DISTINCT
// wish of a virtual-table plan, the value a plan's term compares with
// (3.38 on), the conflict rule of the statement that changes a virtual
// table, the IN terms whose values a virtual table takes at once (3.38
// on), the test of a value's coming from a parameter, and the test
// controls, through which a connection switches off an optimization that
// errs under its collations.
#define OSTRIX_SQLITE_ENTRIES(PLAIN, KEY)                                                                   \
  PLAIN(sqlite3_malloc)                                                                                      \
  PLAIN(sqlite3_open)                                                                                        \
  PLAIN(sqlite3_open16)                                                                                      \
  PLAIN(sqlite3_open_v2)                                                                                     \
  PLAIN(sqlite3_close)                                                                                       \
  PLAIN(sqlite3_errcode)                                                                                     \
  PLAIN(sqlite3_extended_errcode)                                                                            \
  PLAIN(sqlite3_extended_result_codes)                                                                       \
  PLAIN(sqlite3_errmsg)                                                                                      \
  PLAIN(sqlite3_last_insert_rowid)                                                                           \
  PLAIN(sqlite3_changes)                                                                                     \
  PLAIN(sqlite3_prepare_v2)                                                                                  \
  PLAIN(sqlite3_step)                                                                                        \
  PLAIN(sqlite3_reset)                                                                                       \
  PLAIN(sqlite3_finalize)                                                                                    \
  PLAIN(sqlite3_column_count)                                                                                \
  PLAIN(sqlite3_column_type)                                                                                 \
  PLAIN(sqlite3_column_name)                                                                                 \
  PLAIN(sqlite3_column_origin_name)                                                                          \
  PLAIN(sqlite3_column_table_name)                                                                           \
  PLAIN(sqlite3_column_database_name)                                                                        \
  PLAIN(sqlite3_column_decltype)                                                                             \
  PLAIN(sqlite3_table_column_metadata)                                                                       \
  PLAIN(sqlite3_column_blob)                                                                                 \
  PLAIN(sqlite3_column_bytes)                                                                                \
  PLAIN(sqlite3_column_double)                                                                               \
  PLAIN(sqlite3_column_int)                                                                                  \
  PLAIN(sqlite3_column_int64)                                                                                \
  PLAIN(sqlite3_column_text)                                                                                 \
  PLAIN(sqlite3_bind_parameter_count)                                                                        \
  PLAIN(sqlite3_bind_parameter_name)                                                                         \
  PLAIN(sqlite3_bind_blob)                                                                                   \
  PLAIN(sqlite3_bind_zeroblob)                                                                               \
  PLAIN(sqlite3_bind_double)                                                                                 \
  PLAIN(sqlite3_bind_int)                                                                                    \
  PLAIN(sqlite3_bind_int64)                                                                                  \
  PLAIN(sqlite3_bind_null)                                                                                   \
  PLAIN(sqlite3_bind_text)                                                                                   \
  PLAIN(sqlite3_result_blob)                                                                                 \
  PLAIN(sqlite3_result_double)                                                                               \
  PLAIN(sqlite3_result_error)                                                                                \
  PLAIN(sqlite3_result_error16)                                                                              \
  PLAIN(sqlite3_result_error_toobig)                                                                         \
  PLAIN(sqlite3_result_error_nomem)                                                                          \
  PLAIN(sqlite3_result_error_code)                                                                           \
  PLAIN(sqlite3_result_int)                                                                                  \
  PLAIN(sqlite3_result_int64)                                                                                \
  PLAIN(sqlite3_result_null)                                                                                 \
  PLAIN(sqlite3_result_text)                                                                                 \
  PLAIN(sqlite3_result_text16)                                                                               \
  PLAIN(sqlite3_result_text16le)                                                                             \
  PLAIN(sqlite3_result_text16be)                                                                             \
  PLAIN(sqlite3_result_value)                                                                                \
  PLAIN(sqlite3_result_zeroblob)                                                                             \
  PLAIN(sqlite3_value_blob)                                                                                  \
  PLAIN(sqlite3_value_bytes)                                                                                 \
  PLAIN(sqlite3_value_bytes16)                                                                               \
  PLAIN(sqlite3_value_double)                                                                                \
  PLAIN(sqlite3_value_int)                                                                                   \
  PLAIN(sqlite3_value_int64)                                                                                 \
  PLAIN(sqlite3_value_text)                                                                                  \
  PLAIN(sqlite3_value_text16)                                                                                \
  PLAIN(sqlite3_value_type)                                                                                  \
  PLAIN(sqlite3_user_data)                                                                                   \
  PLAIN(sqlite3_libversion)                                                                                  \
  PLAIN(sqlite3_libversion_number)                                                                           \
  PLAIN(sqlite3_create_collation)                                                                            \
  PLAIN(sqlite3_create_collation16)                                                                          \
  PLAIN(sqlite3_create_function)                                                                             \
  PLAIN(sqlite3_create_function16)                                                                           \
  PLAIN(sqlite3_overload_function)                                                                           \
  PLAIN(sqlite3_create_module)                                                                               \
  PLAIN(sqlite3_create_module_v2)                                                                            \
  PLAIN(sqlite3_declare_vtab)                                                                                \
  PLAIN(sqlite3_vtab_config)                                                                                 \
  PLAIN(sqlite3_vtab_collation)                                                                              \
  PLAIN(sqlite3_enable_shared_cache)                                                                         \
  PLAIN(sqlite3_enable_load_extension)                                                                       \
  PLAIN(sqlite3_busy_timeout)                                                                                \
  PLAIN(sqlite3_busy_handler)                                                                                \
  KEY(sqlite3_key, TSQLiteKeyProc)                                                                           \
  KEY(sqlite3_key_v2, TSQLiteKeyV2Proc)                                                                      \
  KEY(sqlite3_rekey, TSQLiteKeyProc)                                                                         \
  KEY(sqlite3_rekey_v2, TSQLiteKeyV2Proc)                                                                    \
  PLAIN(sqlite3_backup_init)                                                                                 \
  PLAIN(sqlite3_backup_step)                                                                                 \
  PLAIN(sqlite3_backup_finish)                                                                               \
  PLAIN(sqlite3_backup_remaining)                                                                            \
  PLAIN(sqlite3_backup_pagecount)                                                                            \
  PLAIN(sqlite3_db_release_memory)                                                                           \
  PLAIN(sqlite3_db_readonly)                                                                                 \
  PLAIN(sqlite3_limit)                                                                                       \
  PLAIN(sqlite3_uri_parameter)                                                                               \
  PLAIN(sqlite3_interrupt)                                                                                   \
  PLAIN(sqlite3_vtab_nochange)                                                                               \
  PLAIN(sqlite3_get_autocommit)                                                                              \
  PLAIN(sqlite3_create_function_v2)                                                                          \
  PLAIN(sqlite3_create_collation_v2)                                                                         \
  PLAIN(sqlite3_stmt_readonly)                                                                               \
  PLAIN(sqlite3_value_nochange)                                                                              \
  PLAIN(sqlite3_column_value)                                                                                \
  PLAIN(sqlite3_keyword_check)                                                                               \
  PLAIN(sqlite3_vtab_distinct)                                                                               \
  PLAIN(sqlite3_vtab_rhs_value)                                                                              \
  PLAIN(sqlite3_vtab_on_conflict)                                                                            \
  PLAIN(sqlite3_vtab_in)                                                                                     \
  PLAIN(sqlite3_vtab_in_first)                                                                               \
  PLAIN(sqlite3_vtab_in_next)                                                                                \
  PLAIN(sqlite3_value_frombind)                                                                              \
  PLAIN(sqlite3_test_control)

// The two stubs: raise a plain exception (no error code) with
// "SQLite function is not linked" or with the encryption message.
[[noreturn]] void SQLiteFunctionNotLinked();
[[noreturn]] void SQLiteEncryptionNotSupported();

// The stub routines of one entry type: they take the entry's arguments and
// raise.
template <class F>
struct TSQLiteStubs;
template <class R, class... A>
struct TSQLiteStubs<R (*)(A...)> {
  static R NotLinked(A...) { SQLiteFunctionNotLinked(); }
  static R EncryptionNotSupported(A...) { SQLiteEncryptionNotSupported(); }
};
template <class R, class... A>
struct TSQLiteStubs<R (*)(A..., ...)> {
  static R NotLinked(A..., ...) { SQLiteFunctionNotLinked(); }
};

class TCustomSQLite3API;
void LoadClientLibrary(TCustomSQLite3API& api);
void FreeClientLibrary(TCustomSQLite3API& api);

// A table of SQLite entry points. Every entry always holds a callable
// address: a SQLite function or a stub. Loading and freeing go through
// LoadClientLibrary and FreeClientLibrary; calls through a table take no lock.
class TCustomSQLite3API : public TObject {
public:
  OSTRIX_CLASS(TCustomSQLite3API, TObject, TClassDesc)

  static constexpr int EntryCount = 110;
  // An entry's address as a generic function pointer (for comparisons only).
  using TEntryAddress = void (*)();

  // Unloaded, every plain entry at SQLiteFunctionNotLinked and every key
  // entry at SQLiteEncryptionNotSupported.
  TCustomSQLite3API();
  // Frees the load first when loaded.
  ~TCustomSQLite3API() override;

  // Copies every entry of source; the library handle, its name and the two
  // flags stay as they are.
  virtual void Assign(const TCustomSQLite3API& source);

  // The table is to be filled from the linked SQLite, not from a library file.
  bool Direct = false;
  // The library file loaded when Direct is off; empty: libsqlite3.so.0.
  std::string LibraryName;

  // The entries have been filled (by LoadClientLibrary).
  bool Loaded() const { return loaded_.load(std::memory_order_acquire); }
  // The loaded library file's handle; null when none is loaded (always in
  // direct mode).
  void* LibraryHandle() const { return libraryHandle_; }

  // True when the column-origin entries hold real functions.
  bool ColumnMetadataAvailable() const;

  // Entries by 0-based table position: SQLite's name, whether it is one of
  // the four key entries, the address it holds, and whether that is a stub.
  static std::string_view EntryName(int index);
  static bool IsKeyEntry(int index);
  TEntryAddress EntryAddress(int index) const;
  bool IsStub(int index) const;
  // The entry sqlite3_keyword_check holds SQLite's function (SQLite 3.24 on).
  bool KeywordCheckLinked() const {
    return sqlite3_keyword_check != &TSQLiteStubs<decltype(&::sqlite3_keyword_check)>::NotLinked;
  }

#define OSTRIX_DECLARE_PLAIN(name) decltype(&::name) name;
#define OSTRIX_DECLARE_KEY(name, type) type name;
  OSTRIX_SQLITE_ENTRIES(OSTRIX_DECLARE_PLAIN, OSTRIX_DECLARE_KEY)
#undef OSTRIX_DECLARE_PLAIN
#undef OSTRIX_DECLARE_KEY

private:
  friend void LoadClientLibrary(TCustomSQLite3API& api);
  friend void FreeClientLibrary(TCustomSQLite3API& api);
  // Points every entry at its stub.
  void SetStubs();
  // The work of FreeClientLibrary, without the lock.
  void Unload();

  void* libraryHandle_ = nullptr;
  std::atomic<bool> loaded_{false};
};

// The table of a connection: the entries and the handle of its open database.
class TSQLite3API : public TCustomSQLite3API {
public:
  OSTRIX_CLASS(TSQLite3API, TCustomSQLite3API, TClassDesc)

  // Takes over source's database handle when source is a TSQLite3API, then
  // copies the entries.
  void Assign(const TCustomSQLite3API& source) override;

  // The extended result code of the open database; 0 without a database or
  // when that entry is a stub.
  int32_t GetExtendedErrorCode() const;
  // SQLite's message of the open database's last failure (UTF-8).
  std::string GetErrorMessage() const;
  // The code and message of a failed call that returned resultCode: the
  // database's extended code and SQLite's own message when the database
  // reports a code, else resultCode and its fixed text (GetSQLiteErrorText).
  int32_t GetErrorCodeAndMessage(int32_t resultCode, std::string& message) const;

  // SQLite's connection; null while no database is open.
  sqlite3* Handle = nullptr;
};

// Fills the table once, under the process-wide load lock. Direct mode:
// FillStaticSQLiteAPI. Library mode: loads LibraryName (empty: the system's
// libsqlite3.so.0; failure: "Cannot load client library: " and the name,
// the table staying unloaded) and looks each plain entry up by name; an
// entry the library does not export keeps its stub. The key entries become
// the page codec's key routines in direct mode and keep their stub when the
// table is loaded from a library.
void LoadClientLibrary(TCustomSQLite3API& api);
// Undoes the load under the same lock: unloaded, the library released. The
// entries keep their values.
void FreeClientLibrary(TCustomSQLite3API& api);

// The fixed English text of a SQLite result code; "Unknown error" for a
// negative code and every code without a text.
std::string GetSQLiteErrorText(int32_t code);

// The unit's start-up (creates the load lock) and shut-down (frees it).
void LiteCallVirtualInitialize();
void LiteCallVirtualFinalize();

}  // namespace ostrix
