// Filling an entry-point table from the SQLite library the module is linked
// with; the page codec and its key routines.
#include "sqlengine/SQLiteCodec.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "base/MemDataTypes.h"
#include "framework/CryptoLibrary.h"
#include "sqlengine/CRVirtualData.h"

namespace ostrix {

namespace {

// A key text replaced: the old one is wiped first.
void ReplaceKey(std::string& stored, std::string_view key) {
  WipeBytes(stored.data(), stored.size());
  stored.assign(key);
}

// Files with a request that LiteCodecAfterPrepare has not run yet.
std::atomic<int> g_pendingFiles{0};

std::string KeyText(const void* key, int length) {
  if (!key) return std::string();
  const char* text = static_cast<const char*>(key);
  return std::string(text, length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length)));
}

// The schema index of a name: 0 for null, "" and "main"; -1 when no schema
// has it.
int SchemaIndex(sqlite3* db, const char* schemaName) {
  if (!schemaName || !*schemaName || std::strcmp(schemaName, "main") == 0) return 0;
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(db, i);
    if (!name) return -1;
    if (std::strcmp(name, schemaName) == 0) return i;
  }
}

int Exec(sqlite3* db, const std::string& sql, std::string* message) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK && message) *message = error ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  return rc;
}

// Both sides keyed (a codec without one attaches nothing). Keeps temporary
// data in memory once the file is keyed; keying runs outside the parser.
int SetKeys(sqlite3* db, int schemaIndex, const void* key, int length) {
  if (schemaIndex < 0) return SQLITE_ERROR;
  TLiteConnectionGuard connection(db);
  TLiteCodecFile* file = LiteCodecFileOf(db, schemaIndex);
  if (!file) return SQLITE_OK;
  const std::string text = KeyText(key, length);
  {
    CriticalSectionGuard guard(LiteCodecLock());
    if (!file->Codec) return SQLITE_OK;
    const TLiteEncryptionAlgorithm algorithm = file->Codec->Algorithm();
    LiteCodecSetKey(*file, text, csRead, algorithm);
    LiteCodecSetKey(*file, text, csWrite, algorithm);
  }
  return text.empty() ? SQLITE_OK : Exec(db, "PRAGMA temp_store = MEMORY", nullptr);
}

bool HasCodec(const TLiteCodecFile& file) {
  CriticalSectionGuard guard(LiteCodecLock());
  return file.Codec != nullptr;
}

int NoCodec(std::string* message) {
  if (message) *message = "The database has no page codec to re-key";
  return SQLITE_ERROR;
}

// The connection's mutex is held throughout, so the codec change, the
// VACUUM and the outcome form one step for every thread of the connection;
// the codec lock is taken only around the codec changes.
int RekeyFile(sqlite3* db, int schemaIndex, const std::string& key, std::string* message) {
  TLiteConnectionGuard connection(db);
  const char* name = schemaIndex >= 0 ? sqlite3_db_name(db, schemaIndex) : nullptr;
  TLiteCodecFile* file = name ? LiteCodecFileOf(db, schemaIndex) : nullptr;
  if (!file || !HasCodec(*file)) return NoCodec(message);
  if (!sqlite3_get_autocommit(db)) {
    if (message) *message = "A database cannot be re-keyed inside a transaction";
    return SQLITE_ERROR;
  }
  const std::string schema = DoubleQuoted(name);
  // The VACUUM's temporary copy stays in memory; a WAL-mode file leaves WAL
  // first (keyed files stay out of it).
  int rc = Exec(db, "PRAGMA temp_store = MEMORY", message);
  if (rc != SQLITE_OK) return rc;
  if (sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, ("PRAGMA " + schema + ".journal_mode").c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    const auto* mode = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_text(stmt, 0) : nullptr;
    const bool wal = mode && sqlite3_stricmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    sqlite3_finalize(stmt);
    if (wal) {
      rc = Exec(db, "PRAGMA " + schema + ".wal_checkpoint(TRUNCATE)", message);
      if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA " + schema + ".journal_mode = DELETE", message);
      if (rc != SQLITE_OK) return rc;
    }
  }
  // VACUUM rewrites every page in one write transaction. Writes to the file
  // take the new key; reads the old one except for pages already rewritten;
  // journal images the old one. (Another connection of a shared cache may
  // have changed the codec meanwhile.)
  {
    CriticalSectionGuard guard(LiteCodecLock());
    if (!file->Codec) return NoCodec(message);
    file->Codec->SetWriteKey(key);
    file->Rekeying = true;
    file->Rewritten.clear();
  }
  rc = Exec(db, "VACUUM " + schema, message);
  CriticalSectionGuard guard(LiteCodecLock());
  file->Rekeying = false;
  file->Rewritten.clear();
  if (!file->Codec) return rc;
  TSQLiteCodec& codec = *file->Codec;
  if (rc != SQLITE_OK) {
    codec.SetWriteKey(codec.Key(csRead));
    return rc;
  }
  codec.SetReadKey(key);
  if (key.empty()) file->Codec.reset();
  return SQLITE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Algorithms

TLiteEncryptionAlgorithm LiteEncryptionAlgorithmByName(std::string_view name) {
  const std::string text(name);
  for (uint8_t i = 0; i < leDefault; ++i)
    if (sqlite3_stricmp(text.c_str(), std::string(LiteEncryptionAlgorithmNames[i]).c_str()) == 0)
      return static_cast<TLiteEncryptionAlgorithm>(i);
  return leDefault;
}

// ---------------------------------------------------------------------------
// TSQLiteCodec

TSQLiteCodec::TSQLiteCodec(std::string_view readKey, std::string_view writeKey, TLiteEncryptionAlgorithm algorithm)
    : algorithm_(algorithm) {
  SetReadKey(readKey);
  SetWriteKey(writeKey);
}

TSQLiteCodec::~TSQLiteCodec() {
  ReplaceKey(readKey_, "");
  ReplaceKey(writeKey_, "");
}

void TSQLiteCodec::SetReadKey(std::string_view key) {
  if (!readEncryptor_) readEncryptor_ = CreateObject<TCREncryptor>();
  ReplaceKey(readKey_, key);
}

void TSQLiteCodec::SetWriteKey(std::string_view key) {
  if (!writeEncryptor_) writeEncryptor_ = CreateObject<TCREncryptor>();
  ReplaceKey(writeKey_, key);
}

void TSQLiteCodec::SetPageSize(int32_t size) {
  if (size == pageSize_) return;
  pageSize_ = size;
  readBuffer_.assign(static_cast<size_t>(size), 0);
  writeBuffer_.assign(static_cast<size_t>(size), 0);
}

TCREncryptor& TSQLiteCodec::Encryptor(TCodecSide side) {
  TCREncryptor& encryptor = side == csRead ? *readEncryptor_ : *writeEncryptor_;
  encryptor.DataHeader = ehNone;
  encryptor.SetEncryptionAlgorithm(static_cast<TCREncryptionAlgorithm>(algorithm_));
  const std::string& key = Key(side);
  if (encryptor.GetPassword() != key) encryptor.SetPassword(key);
  return encryptor;
}

const uint8_t* TSQLiteCodec::EncryptPage(const uint8_t* page, uint32_t size, uint32_t pageNumber, TCodecSide side) {
  if (Key(side).empty()) return page;
  const uint32_t prefix = pageNumber == 1 ? 100 : 0;
  if (size <= prefix) return nullptr;
  try {
    SetPageSize(static_cast<int32_t>(size));
    uint32_t length = size - prefix;
    Encryptor(side).EncryptBytes(cipherText_, page + prefix, length);
    if (length != size - prefix) return nullptr;
    std::memcpy(writeBuffer_.data(), page, prefix);
    std::memcpy(writeBuffer_.data() + prefix, cipherText_.data(), length);
    return writeBuffer_.data();
  } catch (...) {
    return nullptr;
  }
}

bool TSQLiteCodec::DecryptFrom(uint8_t* page, uint32_t size, uint32_t prefix, TCodecSide side) {
  try {
    SetPageSize(static_cast<int32_t>(size));
    std::memcpy(readBuffer_.data(), page, size);
    uint32_t length = size - prefix;
    uint8_t status = dsDecrypted;
    Encryptor(side).DecryptValue(readBuffer_.data() + prefix, dtBytes, length, status);
    if (status == dsSkipped) return false;
    return true;
  } catch (...) {
    return false;
  }
}

bool TSQLiteCodec::DecryptPage(uint8_t* page, uint32_t size, uint32_t pageNumber, TCodecSide side) {
  if (Key(side).empty()) return true;
  const uint32_t prefix = pageNumber == 1 ? 100 : 0;
  if (size <= prefix) return false;
  if (!DecryptFrom(page, size, prefix, side)) return false;
  // A page 1 whose header bytes 16-99 were encrypted too.
  if (pageNumber == 1 && !LiteCodecHasPayloadFractions(readBuffer_.data()) && !DecryptFrom(page, size, 16, side))
    return false;
  std::memcpy(page, readBuffer_.data(), size);
  return true;
}

// ---------------------------------------------------------------------------
// Key routines

void LiteCodecNotePending(TLiteCodecFile& file, bool rekey, std::string_view key) {
  const bool wasPending = file.RekeyPending || file.TempStorePending;
  if (rekey) {
    file.RekeyPending = true;
    ReplaceKey(file.PendingKey, key);
  } else {
    file.TempStorePending = true;
  }
  if (!wasPending) ++g_pendingFiles;
}

void LiteCodecTakePending(TLiteCodecFile& file) {
  if (file.RekeyPending || file.TempStorePending) --g_pendingFiles;
  file.RekeyPending = file.TempStorePending = false;
  ReplaceKey(file.PendingKey, "");
}

int LiteCodecKeyMain(sqlite3* db, const void* key, int length) { return SetKeys(db, 0, key, length); }

int LiteCodecKey(sqlite3* db, const char* schemaName, const void* key, int length) {
  return SetKeys(db, SchemaIndex(db, schemaName), key, length);
}

int LiteCodecRekeyMain(sqlite3* db, const void* key, int length) { return LiteCodecRekeyDatabase(db, 0, key, length); }

int LiteCodecRekey(sqlite3* db, const char* schemaName, const void* key, int length) {
  const int index = SchemaIndex(db, schemaName);
  return index < 0 ? SQLITE_ERROR : LiteCodecRekeyDatabase(db, index, key, length);
}

int LiteCodecRekeyDatabase(sqlite3* db, int schemaIndex, const void* key, int length) {
  return RekeyFile(db, schemaIndex, KeyText(key, length), nullptr);
}

int LiteCodecAfterPrepare(sqlite3* db, std::string& message) {
  if (g_pendingFiles.load() == 0) return SQLITE_OK;
  TLiteConnectionGuard connection(db);
  for (int i = 0; sqlite3_db_name(db, i); ++i) {
    TLiteCodecFile* file = LiteCodecFileOf(db, i);
    if (!file) continue;
    bool rekey = false;
    bool keyed = false;
    std::string key;
    {
      CriticalSectionGuard guard(LiteCodecLock());
      if (!(file->RekeyPending || file->TempStorePending)) continue;
      rekey = file->RekeyPending;
      key = file->PendingKey;
      LiteCodecTakePending(*file);
      keyed = file->Codec && !file->Codec->Key(csRead).empty();
    }
    int rc = keyed ? Exec(db, "PRAGMA temp_store = MEMORY", &message) : SQLITE_OK;
    if (rc == SQLITE_OK && rekey) rc = RekeyFile(db, i, key, &message);
    WipeBytes(key.data(), key.size());
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// ATTACH guard

namespace {

struct TAttachGuard {
  int Passes = 0;        // TLiteAttachPass scopes open
  bool Refused = false;  // a refusal not reported yet
  bool Vacuum = false;   // the refused ATTACH was VACUUM INTO's
};

// By connection, under the codec lock.
std::unordered_map<sqlite3*, TAttachGuard>& AttachGuards() {
  static auto* guards = new std::unordered_map<sqlite3*, TAttachGuard>();
  return *guards;
}

// Whether a schema of db has a codec with a key. Runs inside the parser,
// where the connection's mutex is held.
bool IsKeyedConnection(sqlite3* db) {
  for (int i = 0; sqlite3_db_name(db, i); ++i) {
    TLiteCodecFile* file = LiteCodecFileOf(db, i);
    if (!file) continue;
    CriticalSectionGuard guard(LiteCodecLock());
    if (file->Codec && !file->Codec->Key(csRead).empty()) return true;
  }
  return false;
}

// Whether a VACUUM statement of db is running: VACUUM INTO attaches its
// target file with an ATTACH statement of its own, which the authorizer
// sees while the VACUUM runs.
bool VacuumRunning(sqlite3* db) {
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
    if (!sqlite3_stmt_busy(stmt)) continue;
    const char* sql = sqlite3_sql(stmt);
    if (!sql) continue;
    while (*sql && static_cast<unsigned char>(*sql) <= ' ') ++sql;
    if (sqlite3_strnicmp(sql, "VACUUM", 6) == 0) return true;
  }
  return false;
}

int AttachAuthorizer(void* data, int action, const char* file, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  if (file && (!*file || std::strcmp(file, ":memory:") == 0)) return SQLITE_OK;
  auto* db = static_cast<sqlite3*>(data);
  {
    CriticalSectionGuard guard(LiteCodecLock());
    auto it = AttachGuards().find(db);
    if (it == AttachGuards().end() || it->second.Passes > 0) return SQLITE_OK;
  }
  if (!IsKeyedConnection(db)) return SQLITE_OK;
  const bool vacuum = VacuumRunning(db);
  CriticalSectionGuard guard(LiteCodecLock());
  if (auto it = AttachGuards().find(db); it != AttachGuards().end()) {
    it->second.Refused = true;
    it->second.Vacuum = vacuum;
  }
  return SQLITE_DENY;
}

}  // namespace

void LiteCodecGuardAttach(sqlite3* db) {
  {
    CriticalSectionGuard guard(LiteCodecLock());
    AttachGuards()[db] = TAttachGuard();
  }
  sqlite3_set_authorizer(db, AttachAuthorizer, db);
}

void LiteCodecUnguardAttach(sqlite3* db) {
  CriticalSectionGuard guard(LiteCodecLock());
  AttachGuards().erase(db);
}

bool LiteCodecAttachRefused(sqlite3* db, std::string& message) {
  CriticalSectionGuard guard(LiteCodecLock());
  auto it = AttachGuards().find(db);
  if (it == AttachGuards().end() || !it->second.Refused) return false;
  it->second.Refused = false;
  if (it->second.Vacuum)
    message =
        "VACUUM INTO a file is refused on an encrypted connection: it cannot key the copy, which would be written "
        "unencrypted";
  else
    message =
        "ATTACH of a file is refused on an encrypted connection: SQL's ATTACH cannot key the file, which would be "
        "written unencrypted. Attach it with the connection's AttachDatabase call, which takes the key";
  return true;
}

TLiteAttachPass::TLiteAttachPass(sqlite3* db) : db_(db) {
  CriticalSectionGuard guard(LiteCodecLock());
  if (auto it = AttachGuards().find(db_); it != AttachGuards().end()) ++it->second.Passes;
}

TLiteAttachPass::~TLiteAttachPass() {
  CriticalSectionGuard guard(LiteCodecLock());
  if (auto it = AttachGuards().find(db_); it != AttachGuards().end()) --it->second.Passes;
}

// ---------------------------------------------------------------------------
// Direct mode

bool FillStaticSQLiteAPI(TCustomSQLite3API& api) {
#define OSTRIX_PLAIN_STATIC(name) api.name = &::name;
#define OSTRIX_KEY_STATIC(name, type) api.name = nullptr;
  OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_STATIC, OSTRIX_KEY_STATIC)
#undef OSTRIX_PLAIN_STATIC
#undef OSTRIX_KEY_STATIC
  api.sqlite3_key = &LiteCodecKeyMain;
  api.sqlite3_key_v2 = &LiteCodecKey;
  api.sqlite3_rekey = &LiteCodecRekeyMain;
  api.sqlite3_rekey_v2 = &LiteCodecRekey;
  return true;
}

}  // namespace ostrix
