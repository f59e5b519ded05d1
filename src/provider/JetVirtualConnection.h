// An Access file as an SQL database: TJetVirtualConnection opens the file
// and puts every table of it behind a virtual table of the in-memory SQLite
// database (TJetVirtualData) and every saved select or union query in front
// of them as a view. Its command and record set refuse statements that
// would change the schema.
//
// Implemented in JetVirtualConnection.cpp (connection, catalog listing) and
// JetVirtualCommand.cpp (command, record set, the schema-statement check).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jet/JetDatabase.h"
#include "provider/AccessProps.h"
#include "provider/JetFunctionsSQLite.h"
#include "provider/JetVirtualData.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/DescriptorOf.h"

namespace ostrix {

// Kind of a catalog entry of the "Tables" container, by its Type and Flags.
enum TJetTableKind : uint8_t {
  jtkNone = 0,
  jtkTable = 1,
  jtkSystemTable = 2,
  jtkView = 3,
  jtkLinkedTable = 4,
};

TJetTableKind JetTableKindOf(int32_t type, int32_t flags);

// One entry of a catalog listing: the object's name and kind.
struct TJetCatalogEntry {
  std::string Name;
  TJetTableKind Kind = jtkNone;
};

class TAccessQueryCatalog;
class TJetQuery;

class TJetVirtualConnection : public TCRVirtualConnection {
public:
  OSTRIX_CLASS(TJetVirtualConnection, TCRVirtualConnection,
               TClassImpl<TJetVirtualConnection, DescriptorOf<TCRVirtualConnection>>)

  TJetVirtualConnection();
  ~TJetVirtualConnection() override;
  void BeforeDestruction() override;

  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TSQLiteVirtualTableClass& GetVirtualTableClass() const override;
  // TJetVirtualMetaData (JetVirtualMetaData.cpp).
  const TCRMetaDataClass& GetMetaDataClass() const override;
  // TJetVirtualTransaction: transactions on the file's journal.
  const TCRTransactionClass& GetTransactionClass() const override;
  // TJetVirtualLoader.
  const TCRLoaderClass& GetLoaderClass() const override;
  // Opens the in-memory database, attaches an empty schema named after the
  // file (never "main" or "temp"), opens the file, registers the catalog
  // table, every user and linked table, and makes a view of every saved
  // select or union query.
  void Connect(const std::string& connectString) override;
  // Closes the file, then drops the tables and closes the in-memory database.
  void Disconnect() override;
  // prDatabase (the file; DatabaseName follows), prReadOnly,
  // prExclusiveLock, prCharset (applied at once when the file is open; a
  // character set without a converter is refused, at Connect or at once).
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // The catalog's entries under the "Tables" container whose name is like
  // namePattern (a LIKE pattern, bound as a parameter; empty: every name)
  // and whose kind is listed in types (names "TABLE", "LINKED_TABLE",
  // "SYSTEM_TABLE", items trimmed and compared without regard to case;
  // empty: every kind), ordered by name as SQLite orders text.
  std::vector<TJetCatalogEntry> GetCatalogTables(const std::string& namePattern, const std::string& types);

  std::string DatabasePath;
  std::string DatabaseName;
  std::unique_ptr<TJetDatabase> Database;
  // The storage transaction of statements that change rows, shared by every
  // table of the connection.
  TJetStatementTransaction StatementTransaction{nullptr};
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
  // While set, statements of this connection skip the schema-statement
  // check (the connection's and the command's own statements).
  bool AllowDDL = false;

private:
  void RegisterCatalogTables();
  // A view of every saved select and union query, each after the queries it
  // reads. A query that cannot run gets a view of its columns (where known)
  // that raises "The saved query \"%s\" cannot run: %s" when read.
  void CreateQueryViews();
  // The view of one query; false when it is one that raises.
  bool CreateQueryView(const TJetQuery& query, const std::string& text, const std::string& textError,
                       TAccessQueryCatalog& catalog, const std::set<std::string>& linked,
                       const std::set<std::string>& failed);
  void ApplyCharset();
  // Raises "Character set %s (code page %d) is not supported" for a
  // character set whose code page has no converter here.
  static void CheckCharset(TAccessCharSet charset);

  // The Access built-in functions registered on the open database.
  TObjectPtr<TSQLiteFunctionManager> functions_;
};

// The engine connection of a framework connection: the connection itself
// when it is a TJetVirtualConnection; for a generic Access connection
// (TAccessConnection, AccessClasses.h) the one its connector holds, made
// then when there is none ("Non-Direct Mode is not supported" for a
// connection not in direct mode); nullptr for any other connection and for
// nullptr. Commands, record sets, metadata and transactions bound to a
// framework connection work on this one.
TJetVirtualConnection* JetEngineConnection(TCRConnection* connection);

// ---------------------------------------------------------------------------
// Transaction

// The framework's transaction of an Access connection: the storage engine's
// explicit transaction of the file (its journal). Only the first connection
// of the list is used. Savepoints are nested savepoints of the database,
// found by name (the latest of that name). While it is active, statements
// join it instead of committing on their own.
class TJetVirtualTransaction : public TCRVirtualTransaction {
public:
  OSTRIX_CLASS(TJetVirtualTransaction, TCRVirtualTransaction,
               TClassImpl<TJetVirtualTransaction, DescriptorOf<TCRVirtualTransaction>>)

  // Active as the database has it: an explicit transaction is open (not
  // the one a running statement opened for itself); none once the file is
  // closed.
  bool GetActive() override;
  bool GetInTransaction(bool flag) override;
  // "There are no connections in the transaction", "One of the connections
  // in the transaction is not active", "Can't perform operation on active
  // transaction" (the database is in a transaction already).
  void StartTransaction() override;
  // Both raise "Can't perform operation on inactive transaction" unless
  // active.
  void Commit() override;
  void Rollback() override;
  // Each raises "Can't perform operation on inactive transaction" unless
  // active; Release and RollbackTo raise "Savepoint \"%s\" does not exist"
  // for a name not held. Release ends that savepoint and the later ones,
  // keeping the changes; RollbackTo undoes every change since the savepoint
  // began and keeps it.
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

  // The Jet connection of the first connection of the list.
  TJetVirtualConnection* EngineConnection() const;

private:
  void SyncActive();
  // The latest savepoint of that name; raises when there is none.
  std::vector<std::pair<std::string, uint64_t>>::iterator FindSavepoint(const std::string& name);

  // Savepoints held, innermost last: (name, savepoint id of the database).
  std::vector<std::pair<std::string, uint64_t>> savepoints_;
};

// ---------------------------------------------------------------------------
// Command and record set

// The first word (upper-cased ASCII) of every statement of an SQL text, as
// SQLite splits it at semicolons outside quotes, brackets and comments;
// statements that are empty are left out; a statement that starts with
// something other than a word gives that character.
std::vector<std::string> SQLStatementFirstWords(std::string_view sql);
// Every word of every statement of an SQL text (upper-cased ASCII, outside
// quotes, brackets and comments), one list per statement that is not empty;
// a statement that starts with something other than a word has that
// character first.
std::vector<std::vector<std::string>> SQLStatementWords(std::string_view sql);

// LEFT, RIGHT and ISNULL are words of SQLite's grammar, so a call of the
// Access functions of those names is quoted ("LEFT"(...) calls the function
// in SQLite): every such word (any letter case) outside quotes, brackets
// and comments whose next token is "(" is put in double quotes; LEFT JOIN,
// x ISNULL and the rest stay. The words quoted, as written, are added to
// quoted once each.
std::string QuoteFunctionKeywords(std::string_view sql, std::vector<std::string>* quoted);
// The name of a result column with the quoted words of quoted, where a
// "(" follows them, back as written.
std::string UnquoteFunctionKeywords(std::string_view name, const std::vector<std::string>& quoted);

class TJetVirtualCommand : public TCRVirtualCommand {
public:
  OSTRIX_CLASS(TJetVirtualCommand, TCRVirtualCommand, TClassImpl<TJetVirtualCommand, DescriptorOf<TCRVirtualCommand>>)

  // Refuses CREATE, ALTER and DROP, and RETURNING, in any statement of the
  // text (unless the connection allows them), then prepares.
  void InternalPrepare() override;
  // A generic Access connection is replaced by its engine connection.
  void SetConnection(TCRConnection* value) override;
  void CreateVirtualTables() override;
  void DropVirtualTables() override;
  // A batch inside an open transaction of the file (the connection's, or an
  // SQL transaction) runs under a savepoint of its own, so that a failing
  // set leaves no row of the batch; inside an SQL transaction the batch
  // starts no transaction of the connection.
  bool BatchNeedsTransaction() override;
  void InternalExecuteBatch(int32_t iters, int32_t offset) override;

  // "CREATE, ALTER and DROP statements are not supported"; "RETURNING is not
  // supported: ..." (SQLite would give the values it handed to the table,
  // not the row stored).
  void CheckNoDDL();
  TJetVirtualConnection* JetConnection() const;

  // Dates and times are bound in the text form of Date/Time columns
  // ("yyyy-mm-dd hh:nn:ss" and the fraction of the second, none for whole
  // seconds): a date as midnight of its day, a time on 1899-12-30, where
  // Access keeps time-only values; so they compare equal to the stored
  // values. Everything else as the base binds it.
  void BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant* value,
                 const TFormatSettings& formatSettings) override;
  // The parameters of the text after QuoteFunctionKeywords.
  std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) override;
  // The function words ParseSQL quoted in the current text.
  std::vector<std::string> QuotedFunctionWords;
};

class TJetVirtualRecordSet : public TCRVirtualRecordSet {
public:
  OSTRIX_CLASS(TJetVirtualRecordSet, TCRVirtualRecordSet,
               TClassImpl<TJetVirtualRecordSet, DescriptorOf<TCRVirtualRecordSet>>)

  void CreateCommand() override;
  // A generic Access connection is replaced by its engine connection.
  void SetConnection(TCRConnection* value) override;
  // The base's description; column names made from the text show the
  // function words the command quoted as the user wrote them.
  void InternalInitFieldDescs() override;
  // Property 89 is accepted and ignored (reads False).
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;
};

// The bulk loader: one INSERT per row through a TJetVirtualCommand.
class TJetVirtualLoader : public TCRSimpleLoader {
public:
  OSTRIX_CLASS(TJetVirtualLoader, TCRSimpleLoader, TClassImpl<TJetVirtualLoader, TCRLoaderClass>)

  TObjectPtr<TCRCommand> CreateCommand() override;
};

}  // namespace ostrix
