// The SQLite entry-point table: stubs, loading and freeing, the texts of
// SQLite's result codes and the code-and-message rule of a failed call.
#include "sqlengine/SQLiteApi.h"

#include <dlfcn.h>

#include <array>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "sqlengine/SQLiteCodec.h"

// Fills, queries and releases the table of function pointers through which SQLite is called. One
// macro list generates the members, names, getters and stubs, so a position means the same entry
// everywhere. Loading points the entries at the linked SQLite or at a library opened at run time,
// and a function that is missing there gets a stub that raises. Loads and frees share one lock,
// which start-up has to create before the first load. After a failed call, the table combines the
// result code with what the open database reports.
#define OSTRIX_UNIT "LiteCallVirtual"

namespace ostrix {

namespace {

// Serialises LoadClientLibrary and FreeClientLibrary over all tables.
TCriticalSection* LoadLock = nullptr;

// The run-time name of the library; the unversioned name is usually installed only with the
// development files.
constexpr const char* kDefaultLibraryName = "libsqlite3.so.0";

struct EntryInfo {
  std::string_view Name;
  bool Key;
};

#define OSTRIX_PLAIN_INFO(name) EntryInfo{#name, false},
#define OSTRIX_KEY_INFO(name, type) EntryInfo{#name, true},
constexpr EntryInfo kEntries[] = {OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_INFO, OSTRIX_KEY_INFO)};
#undef OSTRIX_PLAIN_INFO
#undef OSTRIX_KEY_INFO
// Stops the build when the list grows or shrinks without EntryCount, the bound that CheckIndex
// relies on.
static_assert(std::size(kEntries) == TCustomSQLite3API::EntryCount);

using TEntryAddress = TCustomSQLite3API::TEntryAddress;

template <class F>
TEntryAddress AddressOf(F f) {
  return reinterpret_cast<TEntryAddress>(f);
}

// Per entry: the address it holds and the address of its stub.
using TEntryGetter = TEntryAddress (*)(const TCustomSQLite3API&);
// The unary plus turns the captureless lambda into a plain function pointer.
#define OSTRIX_PLAIN_GETTER(name) +[](const TCustomSQLite3API& a) { return AddressOf(a.name); },
#define OSTRIX_KEY_GETTER(name, type) OSTRIX_PLAIN_GETTER(name)
const TEntryGetter kGetters[] = {OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_GETTER, OSTRIX_KEY_GETTER)};
#undef OSTRIX_PLAIN_GETTER
#undef OSTRIX_KEY_GETTER

#define OSTRIX_PLAIN_STUB(name) AddressOf(&TSQLiteStubs<decltype(TCustomSQLite3API::name)>::NotLinked),
#define OSTRIX_KEY_STUB(name, type) AddressOf(&TSQLiteStubs<type>::EncryptionNotSupported),
// Stubs are instantiated per function type, so an entry has to be compared with the stub at its
// own position, not with one common address.
const TEntryAddress kStubs[] = {OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_STUB, OSTRIX_KEY_STUB)};
#undef OSTRIX_PLAIN_STUB
#undef OSTRIX_KEY_STUB

// Positions 0 to 109 pass; 110 is already out of range.
void CheckIndex(int index) {
  if (index < 0 || index >= TCustomSQLite3API::EntryCount) AssertionFailed(OSTRIX_UNIT, __LINE__);
}

TCriticalSection& TheLoadLock() {
  if (!LoadLock) AssertionFailed(OSTRIX_UNIT, __LINE__, "the unit is not started");
  return *LoadLock;
}

}  // namespace

void SQLiteFunctionNotLinked() { throw Exception("SQLite function is not linked"); }

void SQLiteEncryptionNotSupported() {
  throw Exception(
      "SQLite DLL that you are using does not support SQLite database encryption. \r"
      "Please download a new DLL or recompile the existing one with encryption support. ");
}

// ---------------------------------------------------------------------------
// TCustomSQLite3API

TCustomSQLite3API::TCustomSQLite3API() { SetStubs(); }

TCustomSQLite3API::~TCustomSQLite3API() {
  // A table that is not loaded skips the lock altogether.
  if (Loaded()) FreeClientLibrary(*this);
}

void TCustomSQLite3API::SetStubs() {
#define OSTRIX_PLAIN_SET(name) name = &TSQLiteStubs<decltype(name)>::NotLinked;
#define OSTRIX_KEY_SET(name, type) name = &TSQLiteStubs<type>::EncryptionNotSupported;
  OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_SET, OSTRIX_KEY_SET)
#undef OSTRIX_PLAIN_SET
#undef OSTRIX_KEY_SET
}

// Only addresses are copied, with no hold on the library behind them. Entries taken from a table
// that loaded a library file are usable only while that library stays loaded.
void TCustomSQLite3API::Assign(const TCustomSQLite3API& source) {
  if (&source == this) return;
#define OSTRIX_PLAIN_COPY(name) name = source.name;
#define OSTRIX_KEY_COPY(name, type) name = source.name;
  OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_COPY, OSTRIX_KEY_COPY)
#undef OSTRIX_PLAIN_COPY
#undef OSTRIX_KEY_COPY
}

bool TCustomSQLite3API::ColumnMetadataAvailable() const {
  // These are positions in the macro list, so inserting an entry ahead of them would silently test
  // other functions. SQLite exports the three only when built with column metadata.
  for (int index : {18, 19, 20})  // origin, table and database name of a column
    if (IsStub(index)) return false;
  return true;
}

std::string_view TCustomSQLite3API::EntryName(int index) {
  CheckIndex(index);
  return kEntries[index].Name;
}

bool TCustomSQLite3API::IsKeyEntry(int index) {
  CheckIndex(index);
  return kEntries[index].Key;
}

TCustomSQLite3API::TEntryAddress TCustomSQLite3API::EntryAddress(int index) const {
  CheckIndex(index);
  return kGetters[index](*this);
}

bool TCustomSQLite3API::IsStub(int index) const {
  CheckIndex(index);
  return kGetters[index](*this) == kStubs[index];
}

// ---------------------------------------------------------------------------
// TSQLite3API

void TSQLite3API::Assign(const TCustomSQLite3API& source) {
  if (const auto* api = dynamic_cast<const TSQLite3API*>(&source)) Handle = api->Handle;
  TCustomSQLite3API::Assign(source);
}

int32_t TSQLite3API::GetExtendedErrorCode() const {
  // Position 6 is sqlite3_extended_errcode. Calling its stub would raise and hide the failure
  // being reported, so 0 sends the caller to the fixed texts.
  if (!Handle || IsStub(6)) return 0;
  return sqlite3_extended_errcode(Handle);
}

std::string TSQLite3API::GetErrorMessage() const {
  const char* text = sqlite3_errmsg(Handle);
  // Copied at once, because SQLite owns the text and later calls may overwrite it.
  return text ? std::string(text) : std::string();
}

// Say a step returned 19. If the database reports 2067, the result is 2067 with SQLite's own
// message; without an open database it is 19 with "Abort due to constraint violation".
int32_t TSQLite3API::GetErrorCodeAndMessage(int32_t resultCode, std::string& message) const {
  message.clear();
  const int32_t extended = GetExtendedErrorCode();
  if (extended != 0) {
    message = GetErrorMessage();
    return extended;
  }
  message = GetSQLiteErrorText(resultCode);
  return resultCode;
}

// ---------------------------------------------------------------------------
// Loading and freeing

void LoadClientLibrary(TCustomSQLite3API& api) {
  CriticalSectionGuard guard(TheLoadLock());
  // Tested under the lock, so of two threads loading the same table the second finds it filled and
  // leaves it alone.
  if (api.Loaded()) return;
  if (api.Direct) {
    FillStaticSQLiteAPI(api);
  } else {
    const std::string name = api.LibraryName.empty() ? std::string(kDefaultLibraryName) : api.LibraryName;
    // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
    // library's symbols from serving other libraries. On failure nothing has been stored yet, so
    // the load can be tried again.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw Exception("Cannot load client library: " + name);
    api.libraryHandle_ = handle;
    // The key entries are never taken from a library: page encryption is not
    // supported, whatever the library exports.
#define OSTRIX_PLAIN_LOOKUP(name)                                                       \
  if (void* address = dlsym(handle, #name))                                            \
    api.name = reinterpret_cast<decltype(api.name)>(address);                           \
  else                                                                                  \
    api.name = &TSQLiteStubs<decltype(api.name)>::NotLinked;
#define OSTRIX_KEY_LOOKUP(name, type) api.name = &TSQLiteStubs<type>::EncryptionNotSupported;
    // Every entry is written, found or not, so no address from an earlier load survives a reload.
    OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_LOOKUP, OSTRIX_KEY_LOOKUP)
#undef OSTRIX_PLAIN_LOOKUP
#undef OSTRIX_KEY_LOOKUP
  }
  // Set last and with release order: a thread that sees Loaded() return true also sees the filled
  // entries.
  api.loaded_.store(true, std::memory_order_release);
}

void FreeClientLibrary(TCustomSQLite3API& api) {
  if (!LoadLock) {
    // After shut-down (a table outliving the unit) there is nobody to race
    // with; a destructor must not fail.
    api.Unload();
    return;
  }
  CriticalSectionGuard guard(*LoadLock);
  api.Unload();
}

void TCustomSQLite3API::Unload() {
  if (!Loaded()) return;
  loaded_.store(false, std::memory_order_release);
  if (libraryHandle_) {  // only a library load holds one
    // The entries still hold addresses inside the library, so nothing may be called through this
    // table until it is loaded again.
    dlclose(libraryHandle_);
    libraryHandle_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Result code texts

std::string GetSQLiteErrorText(int32_t code) {
  // Indexed by result code, so the order of the texts must not change.
  static constexpr std::array<std::string_view, 27> kPrimary{
      "not an error",
      "SQL error or missing database",
      "Internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite3_interrupt()",
      "Some kind of disk I/O error occurred",
      "The database disk image is malformed",
      "NOT USED. Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "NOT USED. Database lock protocol error",
      "Database is empty ",
      "The database schema changed",
      "String or BLOB exceeds size limit",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Uses OS features not supported on host",
      "Authorization denied",
      "Auxiliary database format error",
      "2nd parameter to sqlite3_bind out of range",
      "File opened that is not a database file",
  };
  struct Extended {
    int32_t Code;
    std::string_view Name;
  };
  // An extended code carries its primary code in the low byte: 261 is 256 + 5, a kind of busy, and
  // 5642 is 22 * 256 + 10, a kind of I/O error.
  static constexpr Extended kExtended[] = {
      {261, "SQLITE_BUSY_RECOVERY"},
      {262, "SQLITE_LOCKED_SHAREDCACHE"},
      {264, "SQLITE_READONLY_RECOVERY"},
      {266, "SQLITE_IOERR_READ"},
      {267, "SQLITE_CORRUPT_VTAB"},
      {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
      {516, "SQLITE_ABORT_ROLLBACK"},
      {520, "SQLITE_READONLY_CANTLOCK"},
      {522, "SQLITE_IOERR_SHORT_READ"},
      {526, "SQLITE_CANTOPEN_ISDIR"},
      {778, "SQLITE_IOERR_WRITE"},
      {1034, "SQLITE_IOERR_FSYNC"},
      {1290, "SQLITE_IOERR_DIR_FSYNC"},
      {1546, "SQLITE_IOERR_TRUNCATE"},
      {1802, "SQLITE_IOERR_FSTAT"},
      {2058, "SQLITE_IOERR_UNLOCK"},
      {2314, "SQLITE_IOERR_RDLOCK"},
      {2570, "SQLITE_IOERR_DELETE"},
      {2826, "SQLITE_IOERR_BLOCKED"},
      {3082, "SQLITE_IOERR_NOMEM"},
      {3338, "SQLITE_IOERR_ACCESS"},
      {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
      {3850, "SQLITE_IOERR_LOCK"},
      {4106, "SQLITE_IOERR_CLOSE"},
      {4362, "SQLITE_IOERR_DIR_CLOSE"},
      {4618, "SQLITE_IOERR_SHMOPEN"},
      {4874, "SQLITE_IOERR_SHMSIZE"},
      {5130, "SQLITE_IOERR_SHMLOCK"},
      {5386, "SQLITE_IOERR_SHMMAP"},
      {5642, "SQLITE_IOERR_SEEK"},
  };
  if (code >= 0 && code < static_cast<int32_t>(kPrimary.size())) return std::string(kPrimary[code]);
  if (code == SQLITE_ROW) return "sqlite3_step() has another row ready";
  if (code == SQLITE_DONE) return "sqlite3_step() has finished executing";
  for (const Extended& e : kExtended)
    if (e.Code == code) return "SQLite extended error: " + std::string(e.Name);
  // An extended code without a row above ends here too: 2067 does not fall back to the text of its
  // primary code 19.
  return "Unknown error";
}

// ---------------------------------------------------------------------------
// Start-up

void LiteCallVirtualInitialize() {
  // A repeated start-up keeps the existing lock. The test itself is unguarded, so this belongs
  // before any thread that loads a table.
  if (!LoadLock) LoadLock = new TCriticalSection();
}

void LiteCallVirtualFinalize() {
  delete LoadLock;
  // The null pointer tells FreeClientLibrary to work without the lock and makes a later load fail
  // its assertion.
  LoadLock = nullptr;
}

}  // namespace ostrix
