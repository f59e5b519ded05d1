// The SQLite provider's connection and its transaction
// (SQLiteConnection.cpp).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"
#include "framework/CRTransaction.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/SQLiteCodec.h"
#include "sqlengine/SQLiteManagerBase.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteTypes.h"

namespace ostrix {

struct TSQLiteParse;
class TSQLiteCommand;

// Switches off, on an open database, the optimizations of SQLite that give
// another answer than the plan without them under this system's collations:
// a join's Bloom filter (SQLite 3.38 on) hashes a text by its length, so two
// texts a collation calls equal with lengths that differ (trailing blanks,
// a date written short) never meet through it. Every database the provider
// opens goes through here; a library without the test controls keeps them.
void SwitchOffErringOptimizations(TCustomSQLite3API& api, sqlite3* db);

// The SQLite provider's connection: one SQLite database opened through its own
// entry-point table, the provider's options as open flags and PRAGMAs,
// result codes turned into ESQLiteError, text exchanged in UTF-8 (default) or
// as 8-bit text (prUseUnicode off and prLiteAnsiText on).
class TSQLiteConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TSQLiteConnection, TCRConnection, TClassImpl<TSQLiteConnection, TCRConnectionClass>)

  TSQLiteConnection();
  ~TSQLiteConnection() override;
  // Disconnects, then frees the managers and the types object while the
  // connection is whole.
  void BeforeDestruction() override;

  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRTransactionClass& GetTransactionClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
  // The command class's SQL info; an SQLite one decides keywords with this
  // connection's entry table.
  TObjectPtr<TSQLInfo> CreateSQLInfo() override;
  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  // Runs "SELECT 1".
  void Ping() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  bool CheckIsValid() override { return true; }
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool OptionQueryC() override { return false; }
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // --- Introduced
  virtual const TSQLiteTypesClass& GetTypesClass() const { return TSQLiteTypes::Class; }
  // 1 with prUseUnicode, else 4: bytes per declared character.
  virtual int32_t GetCharLength() const { return UseUnicode ? 1 : 4; }
  // The managers (see TSQLiteFunctionManagerBase); null without a factory.
  virtual TObjectPtr<TSQLiteFunctionManagerBase> CreateFunctionManager();
  virtual TObjectPtr<TSQLiteCollationManagerBase> CreateCollationManager();
  // Raises ESQLiteError through the error handling (DoError); a cleared fail
  // flag raises EAbort instead.
  [[noreturn]] virtual void RaiseError(int32_t errorCode, const std::string& message, TObject* component);

  // Nothing for SQLITE_OK; else the database's code and message are raised.
  void Check(int32_t resultCode);
  // The code and message of a failed call that returned resultCode.
  int32_t GetErrorMessage(int32_t resultCode, std::string& message) const;
  // Breaks off the statements running on the database (sqlite3_interrupt).
  void Interrupt();
  // ATTACH of the file as schemaName. A non-empty key goes to the page codec
  // for that open only (SQL's ATTACH ... KEY clause never reaches it), with
  // the main database's algorithm; without a key the file is attached plain.
  void AttachDatabase(const std::string& fileName, const std::string& schemaName, const std::string& key);

  TSQLiteTypes* GetTypes();
  TSQLiteFunctionManagerBase* GetFunctionManager();
  TSQLiteCollationManagerBase* GetCollationManager();

  // A user-given object name as SQLite accepts it: a quoted name unquoted;
  // a name that needs quotes, an SQLite keyword or a dotted name quoted.
  std::string NormalizeObjectName(const std::string& rawName);
  // Text exchange (see the class comment).
  bool IsUTF8Mode() const { return UseUnicode || !AnsiText; }
  std::string EncodeText(std::string_view text) const;
  // Whether EncodeText gives every text as it is.
  bool EncodesTextUnchanged() const;
  std::string EncodeWideText(std::u16string_view text) const;
  std::u16string DecodeText(const char* text, bool isUTF8) const;
  std::string DecodeAnsiText(const char* text) const { return text ? std::string(text) : std::string(); }
  // Text from SQLite as the system's 8-bit (UTF-8) text.
  std::string DecodeToString(const char* text) const;

  sqlite3* Handle() const { return API->Handle; }

  // Prepared statements of texts run before, kept idle for the next command
  // that prepares the same text (a text of one statement only). A statement
  // is handed to one command at a time: it leaves the cache while a command
  // holds it. The cache keeps the StatementCacheCapacity statements used
  // last, and forgets them all whenever the schema may have changed (a
  // statement that writes outside the rows, or that is no row statement and
  // no transaction statement, ran; a virtual table was created or dropped;
  // the connection closes).
  static constexpr size_t StatementCacheCapacity = 32;
  // Longer texts are not kept.
  static constexpr size_t StatementCacheTextLimit = 64 * 1024;
  // Changes whenever the statements kept before can no longer be handed
  // out: a command remembers it when it prepares.
  uint64_t StatementCacheEpoch() const { return cacheEpoch_ + SchemaGeneration; }
  // The idle statement prepared for text, taken out of the cache, and where
  // its text ends (as the prepare gave it); null when none is kept.
  sqlite3_stmt* TakeCachedStatement(const std::string& text, size_t& end);
  // Resets the statement and keeps it for text, prepared at epoch; a
  // statement that cannot be kept is finalized.
  void KeepStatement(const std::string& text, size_t end, sqlite3_stmt* stmt, uint64_t epoch);
  // Parses of texts (TSQLiteCommand::ParseText), per command class, kept
  // for the next command given the same text. They are forgotten as the
  // kept statements are (the same epoch); at most ParseCacheCapacity texts
  // are kept, the one used least recently going first.
  static constexpr size_t ParseCacheCapacity = 64;
  // The parse kept of text for commands of kind; null when none is.
  std::shared_ptr<const TSQLiteParse> CachedParse(const void* kind, const std::string& text);
  // Keeps parse of text for commands of kind, made at epoch (a parse made
  // before the epoch moved is not kept).
  void KeepParse(const void* kind, const std::string& text, std::shared_ptr<const TSQLiteParse> parse,
                 uint64_t epoch);
  size_t CachedParseCount() const;
  // Finalizes every kept statement and forgets every kept parse.
  void ClearStatementCache();
  size_t CachedStatementCount() const;

  // --- Settings (see the property ids)
  std::string Database;
  std::string ClientLibrary;
  bool UseUnicode = false;
  bool AnsiText = false;
  int32_t CharLength = 4;
  std::string EncryptionKey;
  std::string DateFormat;
  std::string TimeFormat;
  bool NumberDates = true;
  bool SharedCache = false;
  bool EnableLoadExtension = false;
  int32_t BusyTimeout = 0;
  bool ReadUncommitted = false;
  bool UniNoCaseCollation = true;
  int64_t LastInsertId = 0;
  bool ForeignKeys = true;
  bool Direct = true;
  bool CreateDatabase = false;
  // Set by a connection whose users each hold it exclusively (no two
  // threads ever reach its database at once): the database is then opened
  // without SQLite's locking around every call of its interface.
  bool ExclusiveUse = false;
  uint8_t EncryptionAlgorithm = leTripleDES;
  uint8_t ConnectMode = 0;
  uint8_t LockingMode = 0;
  uint8_t Synchronous = 1;
  uint8_t JournalMode = 6;
  bool IntegerAsInt64 = false;
  bool RealAsDouble = true;
  std::unique_ptr<TSQLite3API> API;
  // The command of this connection whose statement is preparing or
  // stepping (null between), for the virtual tables it plans and writes:
  // its statement's text, the texts it bound its dates and times as.
  TSQLiteCommand* RunningCommand = nullptr;

protected:
  // The option PRAGMAs and calls of a connect (step order of Connect).
  void ApplyLockingMode();
  void ApplySynchronous();
  void ApplyJournalMode();
  void ApplyBusyTimeout();
  void ApplyReadUncommitted();
  void ApplyForeignKeys();

private:
  struct TCachedStatement {
    std::string Text;
    size_t End = 0;
    sqlite3_stmt* Stmt = nullptr;
  };
  // Most recently kept last.
  std::vector<TCachedStatement> statementCache_;
  // Most recently used first; looked up by command class and text.
  using TParseKey = std::pair<const void*, std::string>;
  struct TParseKeyHash {
    size_t operator()(const TParseKey& key) const {
      return std::hash<std::string>()(key.second) ^ std::hash<const void*>()(key.first);
    }
  };
  using TParseList = std::list<std::pair<TParseKey, std::shared_ptr<const TSQLiteParse>>>;
  TParseList parseCache_;
  std::unordered_map<TParseKey, TParseList::iterator, TParseKeyHash> parseIndex_;
  // The epoch of the parses kept now.
  uint64_t parsedAt_ = 0;
  void ForgetParses();
  uint64_t cacheEpoch_ = 0;
  // The epoch of the statements kept now.
  uint64_t cachedAt_ = 0;
  mutable std::mutex cacheLock_;
  TObjectPtr<TSQLiteTypes> types_;
  TObjectPtr<TSQLiteCollationManagerBase> collationManager_;
  TObjectPtr<TSQLiteFunctionManagerBase> functionManager_;
};

// BEGIN, COMMIT, ROLLBACK and savepoints on the first connection of the list.
class TSQLiteTransaction : public TCRTransaction {
public:
  OSTRIX_CLASS(TSQLiteTransaction, TCRTransaction, TClassImpl<TSQLiteTransaction, TCRTransactionClass>)

  // Re-reads the database's autocommit state first.
  bool GetInTransaction(bool flag) override;
  // "BEGIN DEFERRED" for isolation levels 0 to 2, "BEGIN IMMEDIATE" for 3
  // and 4; "Unsupported transaction isolation level" above.
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  // The name goes into the statement as given: the caller quotes it.
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

protected:
  // The connection the statements run on: the first of the list ("There
  // are no connections in the transaction" when there is none).
  virtual TSQLiteConnection* FirstConnection() const;
};

}  // namespace ostrix
