// The SQLite connection (open flags, option PRAGMAs, errors, text exchange,
// names) and its transaction.
#include <string>

#include "platform/CodePages.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteDataTypeMap.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteLoader.h"
#include "sqlengine/SQLiteManagerBase.h"
#include "sqlengine/SQLiteMetaData.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteTypes.h"

#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

// While a factory is empty its manager stays null; Connect and SetProp test for that and skip the
// registrations.
TSQLiteFunctionManagerFactory SQLiteFunctionManagerFactory;
TSQLiteCollationManagerFactory SQLiteCollationManagerFactory;

namespace {

// The property's byte value is the index into these lists, so the order of the names must not
// change: LockingMode 1 sends EXCLUSIVE.
const char* const kLockingModes[] = {"NORMAL", "EXCLUSIVE"};
const char* const kSynchronousModes[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
const char* const kJournalModes[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};

// The mode's name; empty outside the list (SQLite then answers the current mode).
template <size_t N>
std::string ModeName(const char* const (&names)[N], uint8_t mode) {
  return mode < N ? names[mode] : "";
}

// 262 is 256 + 6, an extended code whose low byte is SQLITE_LOCKED. Connect turns extended codes
// on before its first read, so comparing with the plain codes alone would miss it.
bool IsBusyCode(int32_t code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == 262; }

// SQLite's test control that sets the optimizations a database leaves out,
// and the bit of its join Bloom filter.
constexpr int kTestControlOptimizations = 15;
constexpr int kBloomFilterOptimization = 0x00080000;

}  // namespace

// The entry's index is looked up by name once, on the first call, and kept in the static for all
// connections. Whether the entry is a stub is asked on each call, because that depends on the API
// object passed in.
void SwitchOffErringOptimizations(TCustomSQLite3API& api, sqlite3* db) {
  static const int entry = [] {
    for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i)
      if (TCustomSQLite3API::EntryName(i) == "sqlite3_test_control") return i;
    return -1;
  }();
  if (db == nullptr || entry < 0 || api.IsStub(entry)) return;
  api.sqlite3_test_control(kTestControlOptimizations, db, kBloomFilterOptimization);
}

// ---------------------------------------------------------------------------
// Life cycle

TSQLiteConnection::TSQLiteConnection() : API(std::make_unique<TSQLite3API>()) {}

TObjectPtr<TSQLInfo> TSQLiteConnection::CreateSQLInfo() {
  TObjectPtr<TSQLInfo> info = TCRConnection::CreateSQLInfo();
  // The info only borrows the pointer; the connection's API object must outlive any use of it. An
  // info of another class is returned as the base made it.
  if (auto* lite = dynamic_cast<TSQLiteInfo*>(info.get())) lite->KeywordAPI = API.get();
  return info;
}

TSQLiteConnection::~TSQLiteConnection() = default;

void TSQLiteConnection::BeforeDestruction() {
  // A database that SQLite refuses to close (a statement of it is still
  // open) stays open rather than being freed under that statement.
  try {
    TCRConnection::BeforeDestruction();
  } catch (...) {
  }
  // Reached even when the base clean-up raised. The managers and types were created with this
  // connection as their argument, so they are released while it still exists.
  collationManager_.reset();
  functionManager_.reset();
  types_.reset();
}

const TCRCommandClass& TSQLiteConnection::GetCommandClass() const { return TSQLiteCommand::Class; }
const TCRRecordSetClass& TSQLiteConnection::GetRecordSetClass() const { return TSQLiteRecordSet::Class; }
const TCRTransactionClass& TSQLiteConnection::GetTransactionClass() const { return TSQLiteTransaction::Class; }
const TCRLoaderClass& TSQLiteConnection::GetLoaderClass() const { return TSQLiteLoader::Class; }
const TCRMetaDataClass& TSQLiteConnection::GetMetaDataClass() const { return TSQLiteMetaData::Class; }
const TCRMapRulesClass& TSQLiteConnection::GetMapRulesClass() const {
  return TSQLiteCommand::Class.GetMapRulesClass();
}

// ---------------------------------------------------------------------------
// Owned objects

TSQLiteTypes* TSQLiteConnection::GetTypes() {
  if (!types_) types_ = GetTypesClass().Create(this);
  return types_.get();
}

TObjectPtr<TSQLiteFunctionManagerBase> TSQLiteConnection::CreateFunctionManager() {
  return SQLiteFunctionManagerFactory ? SQLiteFunctionManagerFactory(this) : nullptr;
}

TObjectPtr<TSQLiteCollationManagerBase> TSQLiteConnection::CreateCollationManager() {
  return SQLiteCollationManagerFactory ? SQLiteCollationManagerFactory(this) : nullptr;
}

TSQLiteFunctionManagerBase* TSQLiteConnection::GetFunctionManager() {
  // A null result is not remembered: without a factory the next call asks again, so one set later
  // still takes effect.
  if (!functionManager_) functionManager_ = CreateFunctionManager();
  return functionManager_.get();
}

TSQLiteCollationManagerBase* TSQLiteConnection::GetCollationManager() {
  if (!collationManager_) collationManager_ = CreateCollationManager();
  return collationManager_.get();
}

// ---------------------------------------------------------------------------
// Errors

int32_t TSQLiteConnection::GetErrorMessage(int32_t resultCode, std::string& message) const {
  // The low byte is the primary code, so extended forms match too: 279 & 0xFF is 23, SQLITE_AUTH.
  // The full code is what the caller gets back.
  const int32_t code = API->GetErrorCodeAndMessage(resultCode, message);
  if ((code & 0xFF) == SQLITE_AUTH && API->Direct && API->Handle) LiteCodecAttachRefused(API->Handle, message);
  return code;
}

void TSQLiteConnection::Check(int32_t resultCode) {
  // Any code but SQLITE_OK raises, SQLITE_ROW and SQLITE_DONE included, so the result of a step
  // must not be passed here as it is.
  if (resultCode == SQLITE_OK) return;
  std::string message;
  const int32_t code = GetErrorMessage(resultCode, message);
  RaiseError(code, message, Component);
}

// Never returns. DoError may clear fail, and then the silent EAbort is thrown in place of the
// error, so callers can rely on nothing after a failed Check being run.
void TSQLiteConnection::RaiseError(int32_t errorCode, const std::string& message, TObject* /*component*/) {
  ESQLiteError error(errorCode, message);
  bool fail = true;
  DoError(error, fail);
  if (fail) throw error;
  throw EAbort();
}

void TSQLiteConnection::Interrupt() {
  // sqlite3_interrupt needs an open handle, so a closed connection ignores the call.
  if (Connected && API->Handle) API->sqlite3_interrupt(API->Handle);
}

// ---------------------------------------------------------------------------
// Connect and disconnect

void TSQLiteConnection::Connect(const std::string& connectString) {
  if (Connected) return;
  // Checked before a library is loaded or a handle opened, so there is nothing to undo when it
  // raises.
  if (Direct && EncryptionAlgorithm == leDefault && !EncryptionKey.empty())
    throw Exception("The EncryptionKey property must be empty when no encryption algorithm specified");
  // Direct and the library name are handed over before loading, since they decide what is loaded.
  // A library that is already loaded is kept, so a new ClientLibrary has no effect here until that
  // one has been freed.
  if (!API->Loaded()) {
    API->Direct = Direct;
    API->LibraryName = ClientLibrary;
    LoadClientLibrary(*API);
  }
  // The handler below closes whatever handle it finds, so none may be left from earlier.
  API->Handle = nullptr;
  try {
    int flags = ConnectMode == 2 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (CreateDatabase) flags |= SQLITE_OPEN_CREATE;
    flags |= SharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    // Lets SQLite read a Database value that starts with "file:" as a URI with its own parameters.
    flags |= SQLITE_OPEN_URI;
    // Without its mutex SQLite no longer serializes calls on the connection; the caller must then
    // keep two threads from using it at the same time.
    if (ExclusiveUse) flags |= SQLITE_OPEN_NOMUTEX;
    // File databases of the linked SQLite open through the page codec's
    // file layer, which passes them through untouched until keyed.
    const char* vfs = Direct && Database != ":memory:" ? LiteCodecVfsName : nullptr;
    Check(API->sqlite3_open_v2(Database.c_str(), &API->Handle, flags, vfs));
    if (Direct) {
      API->sqlite3_limit(API->Handle, SQLITE_LIMIT_EXPR_DEPTH, 1000);
      // Paired with LiteCodecUnguardAttach, which runs only after the handle was closed
      // successfully, in Disconnect and in the handler below.
      LiteCodecGuardAttach(API->Handle);
    }
    // The algorithm is chosen first, then the key is set, and both come before the first read of
    // the database below, which already needs them. The mask keeps the index from 0 to 7.
    if (!EncryptionKey.empty()) {
      ExecSQL(std::string("PRAGMA encryption=") + std::string(LiteEncryptionAlgorithmNames[EncryptionAlgorithm & 7]));
      Check(API->sqlite3_key(API->Handle, EncryptionKey.data(), static_cast<int>(EncryptionKey.size())));
    }
    Check(API->sqlite3_extended_result_codes(API->Handle, 1));
    SwitchOffErringOptimizations(*API, API->Handle);
    // Opening does not yet read the file; this query does, so a wrong key or a file that is no
    // database fails here rather than at the user's first statement. A busy or locked database is
    // accepted, because a lock held elsewhere says nothing against the file.
    try {
      ExecSQL("select * from sqlite_master");
    } catch (const ESQLiteError& e) {
      if (!IsBusyCode(e.ErrorCode)) throw;
    }
    // Set before the remaining steps, which work on a connected object; if one of them raises, the
    // handler below sets it back to false.
    Connected = true;
    CharLength = GetCharLength();
    ApplyLockingMode();
    ApplySynchronous();
    ApplyJournalMode();
    ApplyBusyTimeout();
    ApplyReadUncommitted();
    ApplyForeignKeys();
    if (UniNoCaseCollation)
      if (TSQLiteCollationManagerBase* collations = GetCollationManager()) collations->RegisterDefaultCollations();
    if (EnableLoadExtension) Check(API->sqlite3_enable_load_extension(API->Handle, 1));
    // The handle was opened here, so Disconnect has to close it; AssignConnect sets false for a
    // handle taken from another connection.
    NativeConnection = true;
    if (TSQLiteFunctionManagerBase* functions = GetFunctionManager()) {
      functions->RegisterSQLFunctions();
      functions->RegisterAll();
    }
    TCRConnection::Connect(connectString);
  } catch (const EFailOver&) {
    // The fail-over protocol left the connection as it is.
  } catch (...) {
    // sqlite3_open_v2 usually leaves a handle even when it fails, and that one must be closed as
    // well. The error that led here is then passed on unchanged.
    if (API->Handle && API->sqlite3_close(API->Handle) == SQLITE_OK && Direct) LiteCodecUnguardAttach(API->Handle);
    API->Handle = nullptr;
    Connected = false;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Statement cache

sqlite3_stmt* TSQLiteConnection::TakeCachedStatement(const std::string& text, size_t& end) {
  // A hit leaves the cache and belongs to the caller, so two commands never step the same
  // statement; the caller hands it back through KeepStatement or finalizes it. On a miss end is
  // not written.
  const std::lock_guard<std::mutex> guard(cacheLock_);
  if (statementCache_.empty()) return nullptr;
  // Statements kept at another epoch may no longer fit the database, so the whole cache is
  // finalized, not only the entry asked for.
  if (cachedAt_ != StatementCacheEpoch()) {
    for (TCachedStatement& entry : statementCache_) API->sqlite3_finalize(entry.Stmt);
    statementCache_.clear();
    return nullptr;
  }
  // Runs from the newest entry to the oldest; testing before the decrement keeps the unsigned
  // index from wrapping: with 3 entries i takes 2, 1, 0.
  for (size_t i = statementCache_.size(); i-- > 0;) {
    TCachedStatement& entry = statementCache_[i];
    if (entry.Text.size() != text.size() || entry.Text != text) continue;
    sqlite3_stmt* stmt = entry.Stmt;
    end = entry.End;
    statementCache_.erase(statementCache_.begin() + static_cast<std::ptrdiff_t>(i));
    return stmt;
  }
  return nullptr;
}

// Takes over stmt in every case, to keep or to finalize, so the caller must not touch it
// afterwards. The epoch is the one read when the statement was prepared; a different one now means
// it is out of date.
void TSQLiteConnection::KeepStatement(const std::string& text, size_t end, sqlite3_stmt* stmt, uint64_t epoch) {
  if (!stmt) return;
  // No row, no binding (a long text is bound in place) stays with it.
  API->sqlite3_reset(stmt);
  // SQLite numbers parameters from 1, so the loop ends before 0. Resetting comes first, because a
  // statement that is still being stepped refuses new bindings.
  for (int i = API->sqlite3_bind_parameter_count(stmt); i > 0; --i) API->sqlite3_bind_null(stmt, i);
  const std::lock_guard<std::mutex> guard(cacheLock_);
  const uint64_t now = StatementCacheEpoch();
  // A disconnect (or a connection to another database) moved the epoch on.
  if (!Connected || !API->Handle || epoch != now || text.size() > StatementCacheTextLimit) {
    API->sqlite3_finalize(stmt);
    return;
  }
  // The stamp moves only after the older entries are gone, so all entries in the cache share the
  // epoch in cachedAt_.
  if (cachedAt_ != now) {
    for (TCachedStatement& entry : statementCache_) API->sqlite3_finalize(entry.Stmt);
    statementCache_.clear();
    cachedAt_ = now;
  }
  // Two commands ran the same text at once: one statement of it is enough.
  for (size_t i = 0; i < statementCache_.size(); ++i)
    if (statementCache_[i].Text == text) {
      API->sqlite3_finalize(statementCache_[i].Stmt);
      statementCache_.erase(statementCache_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  // The front is the entry unused for longest, since taking a statement removes it and keeping it
  // again appends it: A, B, C becomes B, C, A after A was used, and B goes first.
  if (statementCache_.size() >= StatementCacheCapacity) {
    API->sqlite3_finalize(statementCache_.front().Stmt);
    statementCache_.erase(statementCache_.begin());
  }
  statementCache_.push_back({text, end, stmt});
}

void TSQLiteConnection::ClearStatementCache() {
  const std::lock_guard<std::mutex> guard(cacheLock_);
  // Commands may still hold statements taken earlier; with the epoch moved on, KeepStatement
  // finalizes those when they come back instead of caching them.
  ++cacheEpoch_;
  for (TCachedStatement& entry : statementCache_) API->sqlite3_finalize(entry.Stmt);
  statementCache_.clear();
  ForgetParses();
}

void TSQLiteConnection::ForgetParses() {
  // The caller must hold cacheLock_. The index holds iterators into the list, so the two are
  // emptied together.
  parseIndex_.clear();
  parseCache_.clear();
}

// The kind is part of the key because another class of command may record something else for the
// same text. The shared pointer keeps the record alive for its user even after the cache has
// dropped it.
std::shared_ptr<const TSQLiteParse> TSQLiteConnection::CachedParse(const void* kind, const std::string& text) {
  const std::lock_guard<std::mutex> guard(cacheLock_);
  if (parseCache_.empty()) return nullptr;
  if (parsedAt_ != StatementCacheEpoch()) {
    ForgetParses();
    return nullptr;
  }
  const auto found = parseIndex_.find(TParseKey(kind, text));
  if (found == parseIndex_.end()) return nullptr;
  // Moves the entry to the front as the one used last. Splicing keeps list iterators valid, so the
  // index needs no update.
  parseCache_.splice(parseCache_.begin(), parseCache_, found->second);
  return found->second->second;
}

void TSQLiteConnection::KeepParse(const void* kind, const std::string& text,
                                  std::shared_ptr<const TSQLiteParse> parse, uint64_t epoch) {
  const std::lock_guard<std::mutex> guard(cacheLock_);
  const uint64_t now = StatementCacheEpoch();
  // A record made before the epoch moved on, or of a text over the limit, is simply not kept; the
  // caller can go on using its own.
  if (!parse || epoch != now || text.size() > StatementCacheTextLimit) return;
  if (parsedAt_ != now) {
    ForgetParses();
    parsedAt_ = now;
  }
  TParseKey key(kind, text);
  // The same text may have been parsed twice before either record was kept; the newer one replaces
  // the older, so a key stands in the list only once.
  if (const auto found = parseIndex_.find(key); found != parseIndex_.end()) {
    found->second->second = std::move(parse);
    parseCache_.splice(parseCache_.begin(), parseCache_, found->second);
    return;
  }
  if (parseCache_.size() >= ParseCacheCapacity) {
    // The key is read from the list's last node, so the index entry has to go before the node
    // does.
    parseIndex_.erase(parseCache_.back().first);
    parseCache_.pop_back();
  }
  // The list gets a copy of the key; only afterwards is the key moved into the index, together
  // with the iterator of the new node.
  parseCache_.emplace_front(key, std::move(parse));
  parseIndex_.emplace(std::move(key), parseCache_.begin());
}

size_t TSQLiteConnection::CachedParseCount() const {
  const std::lock_guard<std::mutex> guard(cacheLock_);
  return parseCache_.size();
}

size_t TSQLiteConnection::CachedStatementCount() const {
  const std::lock_guard<std::mutex> guard(cacheLock_);
  return statementCache_.size();
}

void TSQLiteConnection::Disconnect() {
  // Comes before closing, as an unfinalized cached statement would make sqlite3_close fail with
  // SQLITE_BUSY. It also runs when the connection is not open.
  ClearStatementCache();
  if (!Connected) return;
  // A handle taken over by AssignConnect is not closed, only let go below; the connection that
  // opened it closes it.
  if (NativeConnection && API->Handle) {
    // SQLite keeps a database open while a statement of it is not finalized;
    // the handle is then kept, the connection stays connected, and the
    // error passes on.
    const int result = API->sqlite3_close(API->Handle);
    if (result != SQLITE_OK) Check(result);
    if (API->Direct) LiteCodecUnguardAttach(API->Handle);
  }
  Connected = false;
  API->Handle = nullptr;
  NativeConnection = true;
}

void TSQLiteConnection::Ping() { ExecSQL("SELECT 1"); }

void TSQLiteConnection::AttachDatabase(const std::string& fileName, const std::string& schemaName,
                                       const std::string& key) {
  std::string literal = "'";
  // A quote in the file name is doubled to stay inside the SQL literal: it's.db becomes
  // 'it''s.db'.
  for (char c : fileName) literal += c == '\'' ? std::string("''") : std::string(1, c);
  literal += '\'';
  const std::string sql = "ATTACH DATABASE " + literal + " AS " + DoubleQuoted(schemaName);
  // Lives until the method returns, so it covers the ATTACH with a key as well as the one without.
  const TLiteAttachPass pass(API->Handle);
  // Without Direct a given key is not used and the database is attached as a plain one.
  if (key.empty() || !Direct) {
    ExecSQL(sql);
    return;
  }
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(EncryptionAlgorithm & 7);
  // Registered ahead of the ATTACH, because the file is opened while that statement runs. The
  // entry is forgotten again whether the statement succeeds or raises.
  if (!LiteCodecRegisterAttachKey(API->Handle, fileName, key, algorithm))
    throw Exception("The EncryptionKey property must be empty when no encryption algorithm specified");
  try {
    ExecSQL(sql);
  } catch (...) {
    LiteCodecForgetAttachKey(fileName);
    throw;
  }
  LiteCodecForgetAttachKey(fileName);
}

void TSQLiteConnection::ApplyLockingMode() {
  ExecSQL("PRAGMA locking_mode = " + ModeName(kLockingModes, LockingMode));
}

void TSQLiteConnection::ApplySynchronous() {
  ExecSQL("PRAGMA synchronous = " + ModeName(kSynchronousModes, Synchronous));
}

void TSQLiteConnection::ApplyJournalMode() {
  if (JournalMode == 6) return;
  ExecSQL("PRAGMA journal_mode = " + ModeName(kJournalModes, JournalMode));
}

// SQLite takes the time in milliseconds; zero or less turns waiting off, so a lock is reported at
// once.
void TSQLiteConnection::ApplyBusyTimeout() { Check(API->sqlite3_busy_timeout(API->Handle, BusyTimeout)); }

void TSQLiteConnection::ApplyReadUncommitted() {
  // In SQLite this matters only between connections that share a cache.
  ExecSQL(ReadUncommitted ? "PRAGMA read_uncommitted = true" : "PRAGMA read_uncommitted = false");
}

void TSQLiteConnection::ApplyForeignKeys() {
  ExecSQL(ForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

// ---------------------------------------------------------------------------
// Sharing settings and databases

void TSQLiteConnection::Assign(TCRConnection* source) {
  TCRConnection::Assign(source);
  auto* lite = dynamic_cast<TSQLiteConnection*>(source);
  // From a connection of another provider only the settings the base class copies are taken.
  if (!lite) return;
  Database = lite->Database;
  ClientLibrary = lite->ClientLibrary;
  AnsiText = lite->AnsiText;
  BusyTimeout = lite->BusyTimeout;
  UniNoCaseCollation = lite->UniNoCaseCollation;
  EncryptionKey = lite->EncryptionKey;
  SharedCache = lite->SharedCache;
  EnableLoadExtension = lite->EnableLoadExtension;
  ReadUncommitted = lite->ReadUncommitted;
  UseUnicode = lite->UseUnicode;
  ForeignKeys = lite->ForeignKeys;
  // The library loaded here is released before the source's API is copied over it, as its entries
  // would be lost otherwise. The handle is then cleared: copying settings must not share an open
  // database.
  if (API->Loaded()) FreeClientLibrary(*API);
  API->Assign(*lite->API);
  API->Handle = nullptr;
  LockingMode = lite->LockingMode;
  Synchronous = lite->Synchronous;
  JournalMode = lite->JournalMode;
}

void TSQLiteConnection::AssignConnect(TCRConnection* source) {
  // Disconnecting first would close the very handle that is to be shared. A null source, in
  // contrast, just leaves this connection closed.
  if (source == this) return;
  Disconnect();
  if (!source) return;
  Assign(source);
  auto* lite = dynamic_cast<TSQLiteConnection*>(source);
  // Assign cleared the handle, so the API is taken once more for the source's; Connected then
  // follows from whether there is one.
  if (lite) API->Assign(*lite->API);
  InternalTransaction->AssignConnect(source->GetInternalTransaction());
  Connected = API->Handle != nullptr;
  // The handle stays the source's, so Disconnect here must not close it, and the source has to
  // stay open while this connection uses it.
  NativeConnection = false;
}

std::string TSQLiteConnection::GetClientVersion() {
  // Needs no open database: the library alone is loaded when it is not there yet, with the same
  // settings Connect would hand over.
  if (!API->Loaded()) {
    API->Direct = Direct;
    API->LibraryName = ClientLibrary;
    LoadClientLibrary(*API);
  }
  const char* version = API->sqlite3_libversion();
  return version ? version : "";
}

// SQLite runs inside the process, so the library's version is also the server's.
std::string TSQLiteConnection::GetServerVersion() { return GetClientVersion(); }

std::string TSQLiteConnection::GetServerVersionFull() {
  std::string version = GetClientVersion();
  if (Direct) version += " (direct access)";
  return version;
}

// ---------------------------------------------------------------------------
// Text exchange and names

bool TSQLiteConnection::EncodesTextUnchanged() const { return !IsUTF8Mode() || DefaultCodePage() == 65001; }

std::string TSQLiteConnection::EncodeText(std::string_view text) const {
  // Otherwise the bytes go from the default code page through UTF-16 to UTF-8: in code page 1252
  // the byte E9 becomes U+00E9 and then C3 A9. Code page 65001 is UTF-8 already.
  if (EncodesTextUnchanged()) return std::string(text);
  return Utf16ToUtf8(BytesToUtf16(DefaultCodePage(), text));
}

std::string TSQLiteConnection::EncodeWideText(std::u16string_view text) const {
  if (IsUTF8Mode()) return Utf16ToUtf8(text);
  return Utf16ToBytes(DefaultCodePage(), text);
}

std::u16string TSQLiteConnection::DecodeText(const char* text, bool isUTF8) const {
  // Null and empty text both give an empty string. Whether the bytes are UTF-8 is told by the
  // caller, not taken from the connection's mode.
  if (!text || !*text) return std::u16string();
  if (isUTF8) return Utf8ToUtf16(text);
  return BytesToUtf16(DefaultCodePage(), text);
}

std::string TSQLiteConnection::DecodeToString(const char* text) const {
  if (!text) return std::string();
  if (IsUTF8Mode() || DefaultCodePage() == 65001) return std::string(text);
  return Utf16ToUtf8(BytesToUtf16(DefaultCodePage(), text));
}

// Brings a name to one form, quoted only where the SQL info asks for it or a dot requires it: a
// quoted "orders" comes back as orders when that needs no quotes.
std::string TSQLiteConnection::NormalizeObjectName(const std::string& rawName) {
  TSQLInfo* info = GetSQLInfo();
  std::string name = rawName;
  if (info->IsQuoted(name)) name = info->UnQuote(name);
  if (info->QuotesNeeded(name)) name = info->QuoteName(rawName);
  // A dot in a bare name would read as schema.table; quoted, a.b stays the name of one object.
  if (!info->IsQuoted(name) && name.find('.') != std::string::npos) name = info->QuoteName(name);
  return name;
}

// ---------------------------------------------------------------------------
// Property ids

bool TSQLiteConnection::SetProp(TPropId id, const Variant& value) {
  // Settings without a Connected test or a Disconnect are only stored here and take effect where
  // they are next read, many of them at the next Connect.
  switch (id) {
    case prDatabase:
      Database = value.AsString();
      break;
    case prUseUnicode:
      UseUnicode = value.AsBoolean();
      break;
    case prLiteClientLibrary:
      ClientLibrary = value.AsString();
      break;
    case prLiteEncryptionKey:
      EncryptionKey = value.AsString();
      break;
    case prLiteAnsiText: {
      const bool v = value.AsBoolean();
      // Closes the database only when the value really changes. If closing raises, because a
      // statement is still open, the old value stays in place.
      if (v != AnsiText) Disconnect();
      AnsiText = v;
      break;
    }
    case prLiteSharedCache:
      SharedCache = value.AsBoolean();
      break;
    case prBusyTimeout:
      BusyTimeout = value.AsInteger();
      if (Connected) ApplyBusyTimeout();
      break;
    case prReadUncommitted:
      ReadUncommitted = value.AsBoolean();
      if (Connected) ApplyReadUncommitted();
      break;
    case prUniNoCaseCollation: {
      UniNoCaseCollation = value.AsBoolean();
      if (Connected)
        if (TSQLiteCollationManagerBase* collations = GetCollationManager()) {
          if (UniNoCaseCollation)
            collations->RegisterDefaultCollations();
          else
            collations->UnregisterDefaultCollations();
        }
      break;
    }
    case prLiteOption1011:
      DateFormat = value.AsString();
      break;
    case prLiteOption1012:
      TimeFormat = value.AsString();
      break;
    case prForeignKeys:
      ForeignKeys = value.AsBoolean();
      if (Connected) ApplyForeignKeys();
      break;
    case prDirect: {
      const bool v = value.AsBoolean();
      if (v != Direct) Disconnect();
      // The loaded library belongs to the other mode; once it is freed, the next Connect loads the
      // one that fits.
      if (API->Loaded() && API->Direct != v) FreeClientLibrary(*API);
      Direct = v;
      // An algorithm other than leDefault goes with direct access only, so leaving that mode
      // resets it.
      if (!v && EncryptionAlgorithm != leDefault) SetProp(prEncryptionAlgorithm, Variant(int32_t(leDefault)));
      break;
    }
    case prLiteCreateDatabase:
      CreateDatabase = value.AsBoolean();
      break;
    case prEncryptionAlgorithm:
      EncryptionAlgorithm = PropValueByte(value);
      break;
    case prLiteOption1018:
      NumberDates = value.AsBoolean();
      break;
    case prEnableLoadExtension:
      EnableLoadExtension = value.AsBoolean();
      if (Connected) Check(API->sqlite3_enable_load_extension(API->Handle, EnableLoadExtension ? 1 : 0));
      break;
    case prLiteConnectMode: {
      const uint8_t v = PropValueByte(value);
      // The mode goes into the flags of sqlite3_open_v2, so a new one needs the database opened
      // again.
      if (v != ConnectMode) Disconnect();
      ConnectMode = v;
      break;
    }
    case prLockingMode:
      LockingMode = PropValueByte(value);
      if (Connected) ApplyLockingMode();
      break;
    case prSynchronous:
      Synchronous = PropValueByte(value);
      if (Connected) ApplySynchronous();
      break;
    case prJournalMode:
      JournalMode = PropValueByte(value);
      if (Connected) ApplyJournalMode();
      break;
    case prLiteIntegerAsInt64:
      IntegerAsInt64 = value.AsBoolean();
      break;
    case prLiteRealAsDouble:
      RealAsDouble = value.AsBoolean();
      break;
    default:
      return TCRConnection::SetProp(id, value);
  }
  return true;
}

bool TSQLiteConnection::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prDatabase: value = Database; break;
    // Only read here: SetProp has no case for it and leaves it to the base class.
    case prLastInsertId: value = LastInsertId; break;
    case prUseUnicode: value = UseUnicode; break;
    case prLiteClientLibrary: value = ClientLibrary; break;
    case prLiteEncryptionKey: value = EncryptionKey; break;
    case prLiteAnsiText: value = AnsiText; break;
    case prLiteSharedCache: value = SharedCache; break;
    case prBusyTimeout: value = BusyTimeout; break;
    case prReadUncommitted: value = ReadUncommitted; break;
    case prUniNoCaseCollation: value = UniNoCaseCollation; break;
    case prLiteOption1011: value = DateFormat; break;
    case prLiteOption1012: value = TimeFormat; break;
    case prForeignKeys: value = ForeignKeys; break;
    case prDirect: value = Direct; break;
    case prLiteCreateDatabase: value = CreateDatabase; break;
    case prEncryptionAlgorithm: value = int32_t(EncryptionAlgorithm); break;
    case prLiteOption1018: value = NumberDates; break;
    case prEnableLoadExtension: value = EnableLoadExtension; break;
    case prLiteConnectMode: value = int32_t(ConnectMode); break;
    case prLockingMode: value = int32_t(LockingMode); break;
    case prSynchronous: value = int32_t(Synchronous); break;
    case prJournalMode: value = int32_t(JournalMode); break;
    case prLiteIntegerAsInt64: value = IntegerAsInt64; break;
    case prLiteRealAsDouble: value = RealAsDouble; break;
    default: return TCRConnection::GetProp(id, value);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TSQLiteTransaction

TSQLiteConnection* TSQLiteTransaction::FirstConnection() const {
  // Every command of the transaction goes to this one connection, however many are in the list.
  // The cast relies on the list holding SQLite connections.
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  return static_cast<TSQLiteConnection*>(Connections.GetItem(0));
}

bool TSQLiteTransaction::GetInTransaction(bool flag) {
  if (Connections.Count() > 0) {
    auto* connection = static_cast<TSQLiteConnection*>(Connections.GetItem(0));
    if (connection->Connected && connection->API->Handle)
      Active = connection->API->sqlite3_get_autocommit(connection->API->Handle) == 0;
  }
  return TCRTransaction::GetInTransaction(flag);
}

void TSQLiteTransaction::StartTransaction() {
  TSQLiteConnection* connection = FirstConnection();
  if (!connection->Connected) throw Exception("One of the connections in the transaction is not active");
  std::string sql = "BEGIN ";
  // Levels up to 2 begin DEFERRED, which takes no lock before the first access; 3 and 4 begin
  // IMMEDIATE, which takes the write lock at once. A higher level raises before any SQL is sent.
  if (IsolationLevel <= 2)
    sql += "DEFERRED";
  else if (IsolationLevel <= 4)
    sql += "IMMEDIATE";
  else
    throw Exception("Unsupported transaction isolation level");
  connection->ExecSQL(sql);
  Active = true;
  NativeTransaction = true;
}

void TSQLiteTransaction::Commit() {
  CheckActive();
  // A transaction not begun natively gets no SQL, only its flag is cleared. If COMMIT raises, for
  // instance on a busy database, Active stays true and the commit can be tried again.
  if (NativeTransaction) FirstConnection()->ExecSQL("COMMIT");
  Active = false;
}

void TSQLiteTransaction::Rollback() {
  CheckActive();
  if (NativeTransaction) FirstConnection()->ExecSQL("ROLLBACK");
  Active = false;
}

void TSQLiteTransaction::Savepoint(const std::string& name) {
  CheckActive();
  // The name goes into the SQL as given, so it must already be a valid identifier, quoted if it
  // needs to be; the release and the rollback have to use the same one.
  FirstConnection()->ExecSQL("SAVEPOINT " + name);
}

void TSQLiteTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  // Active is left alone: the transaction around the savepoint goes on and still decides whether
  // the changes last.
  FirstConnection()->ExecSQL("RELEASE SAVEPOINT " + name);
}

void TSQLiteTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  // SQLite undoes the changes made since the savepoint but keeps the savepoint itself, so it can
  // be rolled back to again or released.
  FirstConnection()->ExecSQL("ROLLBACK TO SAVEPOINT " + name);
}

}  // namespace ostrix
