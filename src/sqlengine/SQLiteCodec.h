// The linked SQLite: filling an entry-point table in direct mode, the
// page-encryption algorithms a SQLite connection can name, and the page codec
// for encrypted database files.
//
// Stock SQLite has no page-codec hooks, so the codec sits in the file layer:
// a VFS ("ostrix-codec", registered at start-up, never the default) wraps the
// default unix VFS. Every file database of a TSQLiteConnection is opened
// through it; it passes every byte through untouched until a codec is
// attached to the file. A codec encrypts each page on its own at the same
// offset and with the same length (the field encryptor without envelope,
// zero IV); page 1 keeps its first 100 bytes plain. A page 1 whose bytes
// 16-99 are encrypted (the 16-byte-prefix form) still reads; writes always
// use the 100-byte form.
//
// Journals: the rollback journal of a keyed file holds its page images
// encrypted, and the checksum after each image is adjusted to cover the
// stored bytes, so a hot journal restores the file byte for byte whoever
// opens it (with or without the key, or another SQLite). Keyed files stay out
// of WAL (PRAGMA journal_mode=WAL is refused; a WAL-mode file is
// checkpointed and switched to DELETE before a re-key), and keyed connections
// keep temporary data in memory (temp_store=MEMORY); the unnamed temporary
// files the layer opens for any connection are encrypted under a random key
// of their own. The shim offers no memory-mapped reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/CREncryption.h"
#include "platform/Threads.h"
#include "sqlengine/SQLiteApi.h"

namespace ostrix {

// Algorithm of the page encryption ("PRAGMA encryption=" names it). Values 0
// to 6 are those of TCREncryptionAlgorithm of the same name.
enum TLiteEncryptionAlgorithm : uint8_t {
  leTripleDES = 0,
  leBlowfish = 1,
  leAES128 = 2,
  leAES192 = 3,
  leAES256 = 4,
  leCast128 = 5,
  leRC4 = 6,
  leDefault = 7,  // no algorithm
};

// Display names of the algorithms, by value.
inline constexpr std::array<std::string_view, 8> LiteEncryptionAlgorithmNames{
    "TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4", "Default"};

// The algorithm a PRAGMA encryption value names (compared upper-case);
// leDefault for anything else.
TLiteEncryptionAlgorithm LiteEncryptionAlgorithmByName(std::string_view name);

// Whether page 1 shows SQLite's fixed payload fractions (64, 32, 32 at bytes
// 21-23): its header reads plain.
inline bool LiteCodecHasPayloadFractions(const uint8_t* page) {
  return page[21] == 64 && page[22] == 32 && page[23] == 32;
}

// The key side of a codec: the read side decrypts what is stored, the write
// side encrypts what the database file is given. They differ only during a
// re-key (write side the new key, read side the old one).
enum TCodecSide : uint8_t { csRead = 0, csWrite = 1 };

// The codec of one encrypted database file. Used only under the codec lock.
class TSQLiteCodec {
public:
  TSQLiteCodec(std::string_view readKey, std::string_view writeKey, TLiteEncryptionAlgorithm algorithm);
  TSQLiteCodec(const TSQLiteCodec&) = delete;
  TSQLiteCodec& operator=(const TSQLiteCodec&) = delete;
  ~TSQLiteCodec();

  void SetReadKey(std::string_view key);
  void SetWriteKey(std::string_view key);
  // Re-allocates both buffers when the size changes.
  void SetPageSize(int32_t size);
  const std::string& Key(TCodecSide side) const { return side == csRead ? readKey_ : writeKey_; }
  TLiteEncryptionAlgorithm Algorithm() const { return algorithm_; }
  int32_t PageSize() const { return pageSize_; }

  // Encrypts a page of size bytes with the side's key into the write buffer
  // and returns it; returns page itself when that key is empty, nullptr when
  // the cipher fails. The caller's page stays as it is.
  const uint8_t* EncryptPage(const uint8_t* page, uint32_t size, uint32_t pageNumber, TCodecSide side);
  // Decrypts a page of size bytes in place with the side's key (nothing when
  // that key is empty). Page 1 is tried in the 100-byte-prefix form and, when
  // its fixed header bytes do not come out, in the 16-byte-prefix form.
  // False when the cipher fails.
  bool DecryptPage(uint8_t* page, uint32_t size, uint32_t pageNumber, TCodecSide side);

private:
  TCREncryptor& Encryptor(TCodecSide side);
  bool DecryptFrom(uint8_t* page, uint32_t size, uint32_t prefix, TCodecSide side);

  int32_t pageSize_ = 0;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
  TObjectPtr<TCREncryptor> readEncryptor_;
  TObjectPtr<TCREncryptor> writeEncryptor_;
  std::string readKey_;
  std::string writeKey_;
  TLiteEncryptionAlgorithm algorithm_;
  std::vector<uint8_t> cipherText_;
};

// The name the codec VFS is registered under.
inline constexpr const char* LiteCodecVfsName = "ostrix-codec";

// The key routines of the direct-mode entry table (entries 81 to 84). Keys
// are read as zero-terminated texts of at most length bytes (a negative
// length: up to the zero byte).
// Keys schema 0 (sqlite3_key).
int LiteCodecKeyMain(sqlite3* db, const void* key, int length);
// Keys the named schema (null, "" or "main": schema 0); 1 when no schema has
// that name (sqlite3_key_v2). Keying a schema without a codec does nothing
// and answers 0.
int LiteCodecKey(sqlite3* db, const char* schemaName, const void* key, int length);
// Re-keys schema 0 (sqlite3_rekey).
int LiteCodecRekeyMain(sqlite3* db, const void* key, int length);
// Re-keys the named schema (sqlite3_rekey_v2).
int LiteCodecRekey(sqlite3* db, const char* schemaName, const void* key, int length);
// Rewrites every page of the schema's file under the new key in one write
// transaction (a VACUUM of that schema): a crash or an error leaves the file
// readable with the old key or wholly re-keyed. An empty key decrypts the
// file and removes the codec. Answers a SQLite result code: 1 without a
// codec, inside a transaction, or when the schema does not exist.
int LiteCodecRekeyDatabase(sqlite3* db, int schemaIndex, const void* key, int length);

// What the connection does after every prepare: runs the re-keys that PRAGMA
// rekey asked for while the statement was compiled (the file layer sees the
// PRAGMA inside the parser, where no SQL can run) and keeps temporary data in
// memory once a schema is keyed. Answers a SQLite result code and, on a
// failure, its message.
int LiteCodecAfterPrepare(sqlite3* db, std::string& message);

// Hands the key for the next open of the file at path (an ATTACH) to the file
// layer, so the key never travels in the file name. The algorithm leDefault
// takes that of the main schema's codec of db; false when there is none.
// Removed by LiteCodecForgetAttachKey or taken by that open.
bool LiteCodecRegisterAttachKey(sqlite3* db, const std::string& path, std::string_view key,
                                TLiteEncryptionAlgorithm algorithm);
void LiteCodecForgetAttachKey(const std::string& path);

// SQL's ATTACH cannot key a file: stock SQLite ignores its KEY clause, so a
// file attached that way to a keyed connection would be written plain. Once
// guarded, a connection refuses the ATTACH of a file (":memory:" and the
// unnamed temporary database are not files) while any of its schemas is
// keyed, except through TSQLiteConnection::AttachDatabase (TLiteAttachPass).
// A refused statement fails to prepare with SQLITE_AUTH; LiteCodecAttachRefused
// then answers true once and gives the message to report. VACUUM INTO a file
// attaches it the same way and is refused too, in a message naming VACUUM
// INTO.
void LiteCodecGuardAttach(sqlite3* db);
// After the connection was closed (the handle is gone).
void LiteCodecUnguardAttach(sqlite3* db);
bool LiteCodecAttachRefused(sqlite3* db, std::string& message);
// For its scope, the connection's own attach call passes the guard.
class TLiteAttachPass {
public:
  explicit TLiteAttachPass(sqlite3* db);
  ~TLiteAttachPass();
  TLiteAttachPass(const TLiteAttachPass&) = delete;
  TLiteAttachPass& operator=(const TLiteAttachPass&) = delete;

private:
  sqlite3* db_;
};

// Points every plain entry at the linked SQLite function of the same name and
// the key entries at the codec's key routines. Returns true.
bool FillStaticSQLiteAPI(TCustomSQLite3API& api);

// The unit's start-up: registers the codec VFS once. It stays registered
// for the life of the process (SQLite is shared with the interpreter and is
// never shut down).
void LiteStaticVirtualInitialize();

// Inside the unit: the codec state of a database file opened through the
// codec VFS, shared by its journal. Used only under the codec lock.
struct TLiteCodecFile {
  std::unique_ptr<TSQLiteCodec> Codec;
  // During a re-key: pages already written under the new key.
  bool Rekeying = false;
  std::unordered_set<uint32_t> Rewritten;
  // Asked for inside the parser; run by LiteCodecAfterPrepare.
  bool RekeyPending = false;
  std::string PendingKey;
  bool TempStorePending = false;
};
// Lock order. The file layer's callbacks run inside SQLite, under the
// connection's mutex, and take the codec lock there. So the codec lock is
// the innermost lock: it is held only around page transforms and codec
// state, never across a call into SQLite or the file below. A key routine
// that changes a codec and runs SQL for it holds the connection's mutex
// (TLiteConnectionGuard) for the whole routine, so no other thread sharing
// the connection runs a statement in between.
//
// The codec lock: serialises page transforms and changes to codec state of
// all connections (recursive).
TCriticalSection& LiteCodecLock();
// Holds a connection's own mutex for its scope (recursive; nothing when the
// connection was opened without one).
class TLiteConnectionGuard {
public:
  explicit TLiteConnectionGuard(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
  ~TLiteConnectionGuard() { sqlite3_mutex_leave(mutex_); }
  TLiteConnectionGuard(const TLiteConnectionGuard&) = delete;
  TLiteConnectionGuard& operator=(const TLiteConnectionGuard&) = delete;

private:
  sqlite3_mutex* mutex_;
};
// The state of the schema's file, or nullptr when it was not opened through
// the codec VFS. Calls into SQLite: never under the codec lock. The state
// lives while the schema stays attached; hold the connection's mutex while
// using it.
TLiteCodecFile* LiteCodecFileOf(sqlite3* db, int schemaIndex);
// The codec's algorithm and key given to the file (attaching a codec when it
// has none), or nothing for leDefault.
void LiteCodecSetKey(TLiteCodecFile& file, std::string_view key, TCodecSide side, TLiteEncryptionAlgorithm algorithm);
// Records a request for LiteCodecAfterPrepare: a re-key to key, or (rekey
// false) keeping temporary data in memory.
void LiteCodecNotePending(TLiteCodecFile& file, bool rekey, std::string_view key);
// Takes the file's requests off the pending count and clears them.
void LiteCodecTakePending(TLiteCodecFile& file);

}  // namespace ostrix
