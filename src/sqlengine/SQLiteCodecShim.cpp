// The codec VFS: a file layer over the default unix VFS that runs the page
// codec on the database file of a keyed schema and on its rollback journal.
//
// Database file: pages are read and written whole (offset a multiple of the
// size); the only other reads are SQLite's looks at the header (bytes 0-99,
// bytes 24-39), answered from the decrypted page 1 when that is stored in the
// 16-byte-prefix form. A write of any other size to a keyed file is refused
// rather than stored plain.
//
// Rollback journal: a page image is a write or read of one page at an offset
// that is 4 more than a multiple of 8 (headers sit at multiples of the sector
// size, records are 4 + page size + 4 bytes); its page number is the 4 bytes
// before it. SQLite's record checksum is a sum over bytes of the plain page
// (page size - 200, - 400, ... above 0); the stored checksum gets S(stored) -
// S(plain) added, and a read one S(plain) - S(stored), so the checksum always
// covers the bytes on disk and any reader can play the journal back.
//
// Locks: every callback runs inside SQLite, under the mutexes of the
// connection (and of its shared cache), which serialise the I/O of one file
// and its journal. The codec lock is
// taken after it, only around the transform and the codec state; no call
// into SQLite or into the file below is made under it. What a page is
// written from outside the lock is the file's own copy.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "framework/CRCipher.h"
#include "framework/CryptoLibrary.h"
#include "sqlengine/SQLiteCodec.h"

namespace ostrix {

namespace {

enum TShimKind : uint8_t { skOther, skDatabase, skJournal, skWal, skTemporary };

// The cipher of a temporary file: AES-128 in counter mode under a random key
// drawn when the file is opened, so any byte range reads and writes on its
// own and nothing outlives the file.
struct TTemporaryCipher {
  TObjectPtr<TCipher_Rijndael> Cipher;
  std::vector<uint8_t> Stream;
  std::vector<uint8_t> Buffer;

  TTemporaryCipher() : Cipher(CreateObject<TCipher_Rijndael>()) {
    uint8_t key[16];
    sqlite3_randomness(sizeof key, key);
    Cipher->Mode = cmECB;
    Cipher->SetKey(key);
    WipeBytes(key, sizeof key);
  }

  // XORs count bytes that sit at offset in the file with the key stream.
  void Apply(uint8_t* data, size_t count, sqlite3_int64 offset) {
    const auto first = static_cast<uint64_t>(offset) / 16;
    const uint64_t blocks = (static_cast<uint64_t>(offset) + count + 15) / 16 - first;
    Stream.resize(blocks * 16);
    for (uint64_t i = 0; i < blocks; ++i) {
      uint8_t* block = Stream.data() + i * 16;
      std::memset(block, 0, 8);
      for (int k = 0; k < 8; ++k) block[8 + k] = uint8_t((first + i) >> (56 - 8 * k));
    }
    Cipher->EncodeBlock(Stream.data(), Stream.size());
    const uint8_t* stream = Stream.data() + static_cast<uint64_t>(offset) % 16;
    for (size_t i = 0; i < count; ++i) data[i] ^= stream[i];
  }
};

struct TShimFile {
  sqlite3_file Base;  // first: SQLite sees this
  sqlite3_file* Real = nullptr;
  TShimKind Kind = skOther;
  const char* Name = nullptr;         // the database file: SQLite's name pointer
  TLiteCodecFile* State = nullptr;    // the database file: owned
  TShimFile* Database = nullptr;      // a journal: its database file
  sqlite3_int64 ChecksumOffset = -1;  // a journal: where the next checksum goes
  uint32_t ChecksumDelta = 0;
  int PageSize = 0;                       // a journal: from its header, 0 until read
  TTemporaryCipher* Temporary = nullptr;  // a temporary file: owned
  std::vector<uint8_t> Stored;            // the bytes of the page being written
};

constexpr size_t kShimSize = (sizeof(TShimFile) + 15) / 16 * 16;

sqlite3_vfs g_vfs;
sqlite3_vfs* g_base = nullptr;
// Database files by the name pointer SQLite gave their xOpen, which
// sqlite3_filename_database answers for their journals. Under the codec lock.
std::unordered_map<const char*, TShimFile*>* g_databases = nullptr;
struct TAttachKey {
  std::string Key;
  TLiteEncryptionAlgorithm Algorithm;
};
std::unordered_map<std::string, TAttachKey>* g_attachKeys = nullptr;

TCriticalSection g_codecLock;

TShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<TShimFile*>(file); }

bool IsPageSize(int amount) { return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0; }

uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// SQLite's journal record checksum without its nonce.
uint32_t JournalSum(const uint8_t* page, int size) {
  uint32_t sum = 0;
  for (int i = size - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

// Under the codec lock.
TSQLiteCodec* CodecOf(TShimFile* file) {
  TShimFile* database = file->Kind == skDatabase ? file : file->Database;
  return database && database->State ? database->State->Codec.get() : nullptr;
}

// The codec when its read key is set (under the codec lock).
TSQLiteCodec* ReadKeyedCodecOf(TShimFile* file) {
  TSQLiteCodec* codec = CodecOf(file);
  return codec && !codec->Key(csRead).empty() ? codec : nullptr;
}

bool IsReadKeyed(TShimFile* file) {
  CriticalSectionGuard guard(g_codecLock);
  return ReadKeyedCodecOf(file) != nullptr;
}

// Keeps the bytes to be stored in the file's own buffer, so that they can
// be written after the codec lock is left (under the codec lock).
const uint8_t* KeepStored(TShimFile* file, const uint8_t* stored, int amount) {
  file->Stored.assign(stored, stored + amount);
  return file->Stored.data();
}

// --- database file ---------------------------------------------------------

int DatabaseRead(TShimFile* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = file->Real->pMethods->xRead(file->Real, buffer, amount, offset);
  if (rc != SQLITE_OK) return rc;  // a short read leaves zeros past the end: a new page
  auto* data = static_cast<uint8_t*>(buffer);
  if (IsPageSize(amount) && offset % amount == 0) {
    CriticalSectionGuard guard(g_codecLock);
    TSQLiteCodec* codec = CodecOf(file);
    if (!codec) return rc;
    const auto page = static_cast<uint32_t>(offset / amount + 1);
    const TCodecSide side = file->State->Rekeying && file->State->Rewritten.count(page) ? csWrite : csRead;
    return codec->DecryptPage(data, static_cast<uint32_t>(amount), page, side) ? SQLITE_OK : SQLITE_IOERR_READ;
  }
  // A look at the header bytes when page 1 is stored in the 16-byte-prefix
  // form: its first 512 bytes decrypt on their own (whole blocks of a chain
  // with a zero IV).
  if (offset < 0 || offset + amount > 100 || !IsReadKeyed(file)) return rc;
  uint8_t head[512];
  if (file->Real->pMethods->xRead(file->Real, head, sizeof head, 0) != SQLITE_OK || LiteCodecHasPayloadFractions(head))
    return rc;
  CriticalSectionGuard guard(g_codecLock);
  TSQLiteCodec* codec = ReadKeyedCodecOf(file);
  if (codec && codec->DecryptPage(head, sizeof head, 1, csRead) && LiteCodecHasPayloadFractions(head))
    std::memcpy(data, head + offset, static_cast<size_t>(amount));
  return rc;
}

int DatabaseWrite(TShimFile* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const void* stored = buffer;
  {
    CriticalSectionGuard guard(g_codecLock);
    TSQLiteCodec* codec = CodecOf(file);
    if (codec && !codec->Key(csWrite).empty()) {
      if (!IsPageSize(amount) || offset % amount != 0) return SQLITE_IOERR_WRITE;
      const auto page = static_cast<uint32_t>(offset / amount + 1);
      const uint8_t* encrypted =
          codec->EncryptPage(static_cast<const uint8_t*>(buffer), static_cast<uint32_t>(amount), page, csWrite);
      if (!encrypted) return SQLITE_IOERR_WRITE;
      if (file->State->Rekeying) file->State->Rewritten.insert(page);
      stored = KeepStored(file, encrypted, amount);
    }
  }
  return file->Real->pMethods->xWrite(file->Real, stored, amount, offset);
}

// --- journal ---------------------------------------------------------------

// The page size the journal's header gives (bytes 24-27); the journal is
// played back with it, also before the database has read a page.
bool IsJournalImage(TShimFile* file, int amount, sqlite3_int64 offset) {
  if (offset < 4 || offset % 8 != 4 || !IsPageSize(amount)) return false;
  if (file->PageSize == 0) {
    uint8_t bytes[4];
    if (file->Real->pMethods->xRead(file->Real, bytes, 4, 24) == SQLITE_OK)
      file->PageSize = static_cast<int>(Get32(bytes));
  }
  return amount == file->PageSize;
}

bool JournalPageNumber(TShimFile* file, sqlite3_int64 offset, uint32_t& page) {
  uint8_t bytes[4];
  if (file->Real->pMethods->xRead(file->Real, bytes, 4, offset - 4) != SQLITE_OK) return false;
  page = Get32(bytes);
  return page != 0;
}

int JournalWrite(TShimFile* file, const void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = file->Real;
  if (offset == 0) file->PageSize = 0;  // a new header
  // Journal images take the old key during a re-key: the read side.
  if (!IsReadKeyed(file)) return real->pMethods->xWrite(real, buffer, amount, offset);
  const auto* plain = static_cast<const uint8_t*>(buffer);
  const void* stored = buffer;
  uint8_t checksum[4];
  if (IsJournalImage(file, amount, offset)) {
    uint32_t page = 0;
    if (!JournalPageNumber(file, offset, page)) return SQLITE_IOERR_WRITE;
    CriticalSectionGuard guard(g_codecLock);
    if (TSQLiteCodec* codec = ReadKeyedCodecOf(file)) {
      const uint8_t* encrypted = codec->EncryptPage(plain, static_cast<uint32_t>(amount), page, csRead);
      if (!encrypted) return SQLITE_IOERR_WRITE;
      file->ChecksumOffset = offset + amount;
      file->ChecksumDelta = JournalSum(encrypted, amount) - JournalSum(plain, amount);
      stored = KeepStored(file, encrypted, amount);
    }
  } else if (amount == 4 && offset == file->ChecksumOffset) {
    Put32(checksum, Get32(plain) + file->ChecksumDelta);
    file->ChecksumOffset = -1;
    stored = checksum;
  }
  return real->pMethods->xWrite(real, stored, amount, offset);
}

int JournalRead(TShimFile* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = file->Real->pMethods->xRead(file->Real, buffer, amount, offset);
  if (rc != SQLITE_OK || !IsReadKeyed(file)) return rc;
  auto* data = static_cast<uint8_t*>(buffer);
  if (IsJournalImage(file, amount, offset)) {
    uint32_t page = 0;
    if (!JournalPageNumber(file, offset, page)) return SQLITE_IOERR_READ;
    CriticalSectionGuard guard(g_codecLock);
    TSQLiteCodec* codec = ReadKeyedCodecOf(file);
    if (!codec) return rc;
    const uint32_t storedSum = JournalSum(data, amount);
    if (!codec->DecryptPage(data, static_cast<uint32_t>(amount), page, csRead)) return SQLITE_IOERR_READ;
    file->ChecksumOffset = offset + amount;
    file->ChecksumDelta = JournalSum(data, amount) - storedSum;
    // A journal read back during a re-key is a rollback: what it writes
    // back to the file is the old content, under the old key.
    TLiteCodecFile* state = file->Database->State;
    if (state->Rekeying) {
      codec->SetWriteKey(codec->Key(csRead));
      state->Rewritten.clear();
    }
  } else if (amount == 4 && offset == file->ChecksumOffset) {
    Put32(data, Get32(data) + file->ChecksumDelta);
    file->ChecksumOffset = -1;
  }
  return rc;
}

// --- temporary files ------------------------------------------------------

int TemporaryRead(TShimFile* file, void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = file->Real;
  const int rc = real->pMethods->xRead(real, buffer, amount, offset);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  // Past the end SQLite expects the zeros of a short read.
  sqlite3_int64 size = 0;
  if (rc == SQLITE_IOERR_SHORT_READ && real->pMethods->xFileSize(real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
  const sqlite3_int64 stored =
      rc == SQLITE_OK ? amount : std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amount, size - offset));
  file->Temporary->Apply(static_cast<uint8_t*>(buffer), static_cast<size_t>(stored), offset);
  return rc;
}

int TemporaryWrite(TShimFile* file, const void* buffer, int amount, sqlite3_int64 offset) {
  std::vector<uint8_t>& copy = file->Temporary->Buffer;
  const auto* data = static_cast<const uint8_t*>(buffer);
  copy.assign(data, data + amount);
  file->Temporary->Apply(copy.data(), copy.size(), offset);
  return file->Real->pMethods->xWrite(file->Real, copy.data(), amount, offset);
}

// --- PRAGMA ----------------------------------------------------------------

int PragmaError(char** args, const char* message) {
  args[0] = sqlite3_mprintf("%s", message);
  return SQLITE_ERROR;
}

// SQLITE_FCNTL_PRAGMA on a database file, inside the parser: a[1] the name,
// a[2] the value or null. SQLITE_NOTFOUND lets SQLite go on with it.
int DatabasePragma(TShimFile* file, char** args) {
  const char* name = args[1];
  const char* value = args[2] ? args[2] : "";
  const bool encryption = sqlite3_stricmp(name, "encryption") == 0;
  const bool key = sqlite3_stricmp(name, "key") == 0;
  const bool rekey = sqlite3_stricmp(name, "rekey") == 0;
  const bool wal = args[2] && sqlite3_stricmp(name, "journal_mode") == 0 && sqlite3_stricmp(value, "wal") == 0;
  const bool tempFile = args[2] && sqlite3_stricmp(name, "temp_store") == 0 && sqlite3_stricmp(value, "memory") != 0 &&
                        std::strcmp(value, "2") != 0;
  const TLiteEncryptionAlgorithm algorithm = encryption ? LiteEncryptionAlgorithmByName(value) : leDefault;
  const char* refusal = nullptr;
  {
    CriticalSectionGuard guard(g_codecLock);
    TLiteCodecFile& state = *file->State;
    if (encryption) {
      LiteCodecSetKey(state, "", csRead, algorithm);
      LiteCodecSetKey(state, "", csWrite, algorithm);
    } else if (key) {
      if (state.Codec) {
        LiteCodecSetKey(state, value, csRead, state.Codec->Algorithm());
        LiteCodecSetKey(state, value, csWrite, state.Codec->Algorithm());
        if (*value) LiteCodecNotePending(state, false, "");
      }
    } else if (rekey) {
      LiteCodecNotePending(state, true, value);
    } else if (wal && state.Codec) {
      refusal = "An encrypted database cannot use WAL journal mode";
    } else if (tempFile && state.Codec && !state.Codec->Key(csRead).empty()) {
      refusal = "An encrypted database keeps its temporary data in memory";
    }
  }
  return refusal ? PragmaError(args, refusal) : SQLITE_NOTFOUND;
}

// --- I/O methods -----------------------------------------------------------

int ShimClose(sqlite3_file* base) {
  TShimFile* file = Shim(base);
  const int rc = file->Real->pMethods ? file->Real->pMethods->xClose(file->Real) : SQLITE_OK;
  if (file->Kind == skDatabase) {
    CriticalSectionGuard guard(g_codecLock);
    g_databases->erase(file->Name);
    LiteCodecTakePending(*file->State);
    delete file->State;
  }
  delete file->Temporary;
  file->~TShimFile();
  return rc;
}

int ShimRead(sqlite3_file* base, void* buffer, int amount, sqlite3_int64 offset) {
  TShimFile* file = Shim(base);
  switch (file->Kind) {
    case skDatabase:
      return DatabaseRead(file, buffer, amount, offset);
    case skJournal:
      return JournalRead(file, buffer, amount, offset);
    case skTemporary:
      return TemporaryRead(file, buffer, amount, offset);
    default:
      return file->Real->pMethods->xRead(file->Real, buffer, amount, offset);
  }
}

int ShimWrite(sqlite3_file* base, const void* buffer, int amount, sqlite3_int64 offset) {
  TShimFile* file = Shim(base);
  switch (file->Kind) {
    case skDatabase:
      return DatabaseWrite(file, buffer, amount, offset);
    case skJournal:
      return JournalWrite(file, buffer, amount, offset);
    case skTemporary:
      return TemporaryWrite(file, buffer, amount, offset);
    default:
      return file->Real->pMethods->xWrite(file->Real, buffer, amount, offset);
  }
}

int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return Shim(f)->Real->pMethods->xTruncate(Shim(f)->Real, size);
}
int ShimSync(sqlite3_file* f, int flags) { return Shim(f)->Real->pMethods->xSync(Shim(f)->Real, flags); }
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Shim(f)->Real->pMethods->xFileSize(Shim(f)->Real, size);
}
int ShimLock(sqlite3_file* f, int level) { return Shim(f)->Real->pMethods->xLock(Shim(f)->Real, level); }
int ShimUnlock(sqlite3_file* f, int level) { return Shim(f)->Real->pMethods->xUnlock(Shim(f)->Real, level); }
int ShimCheckReservedLock(sqlite3_file* f, int* out) {
  return Shim(f)->Real->pMethods->xCheckReservedLock(Shim(f)->Real, out);
}
int ShimFileControl(sqlite3_file* f, int op, void* arg) {
  TShimFile* file = Shim(f);
  if (op == SQLITE_FCNTL_PRAGMA && file->Kind == skDatabase) {
    const int rc = DatabasePragma(file, static_cast<char**>(arg));
    if (rc != SQLITE_NOTFOUND) return rc;
  }
  return file->Real->pMethods->xFileControl(file->Real, op, arg);
}
int ShimSectorSize(sqlite3_file* f) { return Shim(f)->Real->pMethods->xSectorSize(Shim(f)->Real); }
int ShimDeviceCharacteristics(sqlite3_file* f) {
  return Shim(f)->Real->pMethods->xDeviceCharacteristics(Shim(f)->Real);
}
int ShimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Shim(f)->Real->pMethods->xShmMap(Shim(f)->Real, region, size, extend, out);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Shim(f)->Real->pMethods->xShmLock(Shim(f)->Real, offset, n, flags);
}
void ShimShmBarrier(sqlite3_file* f) { Shim(f)->Real->pMethods->xShmBarrier(Shim(f)->Real); }
int ShimShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Shim(f)->Real->pMethods->xShmUnmap(Shim(f)->Real, deleteFlag);
}

// Version 2: no xFetch, so memory-mapped reads never pass the codec by.
const sqlite3_io_methods kMethods = {2,
                                     ShimClose,
                                     ShimRead,
                                     ShimWrite,
                                     ShimTruncate,
                                     ShimSync,
                                     ShimFileSize,
                                     ShimLock,
                                     ShimUnlock,
                                     ShimCheckReservedLock,
                                     ShimFileControl,
                                     ShimSectorSize,
                                     ShimDeviceCharacteristics,
                                     ShimShmMap,
                                     ShimShmLock,
                                     ShimShmBarrier,
                                     ShimShmUnmap,
                                     nullptr,
                                     nullptr};

// Closes the file below and leaves the shim unopened.
int FailOpen(TShimFile* file, sqlite3_file* base, int rc) {
  if (file->Real->pMethods) file->Real->pMethods->xClose(file->Real);
  file->~TShimFile();
  base->pMethods = nullptr;
  return rc;
}

int ShimOpen(sqlite3_vfs* /*vfs*/, sqlite3_filename name, sqlite3_file* base, int flags, int* outFlags) {
  auto* file = new (base) TShimFile();
  file->Base.pMethods = nullptr;
  file->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(base) + kShimSize);
  const int rc = g_base->xOpen(g_base, name, file->Real, flags, outFlags);
  if (rc != SQLITE_OK) return FailOpen(file, base, rc);
  if (!name) {
    // Temporary databases, statement journals, sorter and VACUUM files:
    // SQLite names none of them, so none can be tied to a database, and
    // every one is encrypted.
    try {
      file->Temporary = new TTemporaryCipher();
    } catch (...) {
      return FailOpen(file, base, SQLITE_NOMEM);
    }
    file->Kind = skTemporary;
    base->pMethods = &kMethods;
    return SQLITE_OK;
  }
  if (flags & SQLITE_OPEN_MAIN_DB) {
    file->Kind = skDatabase;
    file->Name = name;
    file->State = new TLiteCodecFile();
    CriticalSectionGuard guard(g_codecLock);
    (*g_databases)[name] = file;
    // A key the connection handed over for this open (ATTACH).
    if (auto it = g_attachKeys->find(name); it != g_attachKeys->end()) {
      LiteCodecSetKey(*file->State, it->second.Key, csRead, it->second.Algorithm);
      LiteCodecSetKey(*file->State, it->second.Key, csWrite, it->second.Algorithm);
      g_attachKeys->erase(it);
    }
  } else if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) {
    const char* database = sqlite3_filename_database(name);
    file->Kind = (flags & SQLITE_OPEN_WAL) ? skWal : skJournal;
    {
      CriticalSectionGuard guard(g_codecLock);
      auto it = g_databases->find(database);
      file->Database = it != g_databases->end() ? it->second : nullptr;
    }
    // Keyed files stay out of WAL: their frames would be stored plain.
    if (file->Kind == skWal && IsReadKeyed(file)) return FailOpen(file, base, SQLITE_CANTOPEN);
  }
  base->pMethods = &kMethods;
  return SQLITE_OK;
}

// The name the unix VFS gives an open of path (what xOpen then receives).
std::string FullPath(const std::string& path) {
  std::string full(static_cast<size_t>(g_base->mxPathname) + 1, '\0');
  if (g_base->xFullPathname(g_base, path.c_str(), g_base->mxPathname + 1, full.data()) != SQLITE_OK) return path;
  full.resize(std::strlen(full.c_str()));
  return full;
}

}  // namespace

TCriticalSection& LiteCodecLock() { return g_codecLock; }

TLiteCodecFile* LiteCodecFileOf(sqlite3* db, int schemaIndex) {
  const char* name = sqlite3_db_name(db, schemaIndex);
  sqlite3_file* file = nullptr;
  if (!name || sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kMethods)
    return nullptr;
  return Shim(file)->Kind == skDatabase ? Shim(file)->State : nullptr;
}

void LiteCodecSetKey(TLiteCodecFile& file, std::string_view key, TCodecSide side, TLiteEncryptionAlgorithm algorithm) {
  if (algorithm == leDefault) return;
  CriticalSectionGuard guard(g_codecLock);
  if (!file.Codec) file.Codec = std::make_unique<TSQLiteCodec>("", "", algorithm);
  if (side == csRead)
    file.Codec->SetReadKey(key);
  else
    file.Codec->SetWriteKey(key);
}

bool LiteCodecRegisterAttachKey(sqlite3* db, const std::string& path, std::string_view key,
                                TLiteEncryptionAlgorithm algorithm) {
  const std::string full = FullPath(path);
  TLiteConnectionGuard connection(db);
  TLiteCodecFile* main = algorithm == leDefault ? LiteCodecFileOf(db, 0) : nullptr;
  CriticalSectionGuard guard(g_codecLock);
  if (algorithm == leDefault) algorithm = main && main->Codec ? main->Codec->Algorithm() : leDefault;
  if (algorithm == leDefault || key.empty()) return false;
  (*g_attachKeys)[full] = TAttachKey{std::string(key), algorithm};
  return true;
}

void LiteCodecForgetAttachKey(const std::string& path) {
  const std::string full = FullPath(path);
  CriticalSectionGuard guard(g_codecLock);
  g_attachKeys->erase(full);
}

void LiteStaticVirtualInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    g_databases = new std::unordered_map<const char*, TShimFile*>();
    g_attachKeys = new std::unordered_map<std::string, TAttachKey>();
    g_vfs = *g_base;
    g_vfs.szOsFile = static_cast<int>(kShimSize) + g_base->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.zName = LiteCodecVfsName;
    g_vfs.xOpen = ShimOpen;
    sqlite3_vfs_register(&g_vfs, 0);
  });
}

}  // namespace ostrix
