// The virtual connection: the in-memory database, the module and its
// registered tables, attached schemas, and the tables' life in SQLite.
#include <cstring>
#include <exception>

#include "base/CRFunctions.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryMetaData.h"
#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteManagerBase.h"
#include "sqlengine/SQLiteProps.h"

// Ties data sources registered with the module to virtual tables in an in-memory SQLite database.
// Registration only adds a table object to the module; CreateVirtualTable later issues the SQL
// that makes SQLite know it, and DropVirtualTable takes it out of SQLite before the object is
// released. Names are normalised on every way in, so registration, lookup and SQL text agree on
// one spelling. CreatedCount marks how far into the module's list creation has got, and the
// Creating flag keeps the SQL run here from setting off creation again. A connection either owns
// its module or borrows the one of the connection whose database it shares, which decides what
// Disconnect may release.
#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

namespace {

// Reaches the SQL text unquoted, after USING, so it has to stay a plain identifier.
constexpr const char* kModuleName = "LiteModule";

// Bytes outside A to Z pass through unchanged, so UTF-8 sequences stay intact and no locale is
// involved.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// Schemas that differ only in ASCII case are one key: "Sales" and "SALES" compare equal over all
// five bytes and in length, so neither is less. When one name is a prefix of the other, the
// shorter sorts first. The unsigned comparison puts bytes from 128 up after ASCII whether or not
// char is signed.
bool SchemaNameLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = AsciiLower(a[i]);
    const char y = AsciiLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::string_view TCRVirtualConnection::Host::RunningStatement() const {
  // Without a running command the result is an empty view, not an error.
  return connection_.RunningCommand ? connection_.RunningCommand->RunningStatement() : std::string_view();
}

bool TCRVirtualConnection::Host::MayCompareRowValueIn() const {
  // The connection's flag is tested first and is enough by itself, even when no command is
  // running.
  return connection_.ViewsCompareRowValueIn ||
         (connection_.RunningCommand && connection_.RunningCommand->MayCompareRowValueIn());
}

// ---------------------------------------------------------------------------
// Life cycle

TCRVirtualConnection::TCRVirtualConnection() {
  // During construction these calls resolve to this class's SetProp, not to an override in a
  // derived class.
  SetProp(prDirect, Variant(true));
  SetProp(prLiteSharedCache, Variant(false));
  SetProp(prLiteOption1018, Variant(false));
  SetProp(prDatabase, Variant(std::string(":memory:")));
  SetProp(prVirtualTableMode, Variant(int32_t(vtmAllTables)));
  // Its storage behind the virtual tables is not shared between threads
  // either: one user at a time, as a pooled connection is.
  ExclusiveUse = true;
}

TCRVirtualConnection::~TCRVirtualConnection() = default;

TObjectPtr<TCRVirtualConnection> TCRVirtualConnection::CreateForConnector(const TCRConnectionClass& cls,
                                                                         TObject* connector) {
  // The cast is checked while created still owns the object, so a wrong class is freed by the
  // throw. Ownership moves to result only after that.
  TObjectPtr<TCRConnection> created = cls.Create();
  auto* connection = dynamic_cast<TCRVirtualConnection*>(created.get());
  if (!connection) throw Exception("Invalid class typecast");
  created.release();
  TObjectPtr<TCRVirtualConnection> result(connection);
  result->Connector = connector;
  return result;
}

void TCRVirtualConnection::BeforeDestruction() {
  // Has to run first: the handle test below tells whether closing succeeded only once the base has
  // tried it.
  TSQLiteConnection::BeforeDestruction();
  // A database SQLite refused to close still calls the module and its
  // tables: they stay alive with it rather than be freed under it.
  if (API && API->Handle) {
    (void)ownModule_.release();
    Module = nullptr;
  }
}

const TCRCommandClass& TCRVirtualConnection::GetCommandClass() const { return TCRVirtualCommand::Class; }
const TCRRecordSetClass& TCRVirtualConnection::GetRecordSetClass() const { return TCRVirtualRecordSet::Class; }
const TCRTransactionClass& TCRVirtualConnection::GetTransactionClass() const { return TCRVirtualTransaction::Class; }
const TCRMetaDataClass& TCRVirtualConnection::GetMetaDataClass() const { return TCRVirtualMetaData::Class; }
const TCRMapRulesClass& TCRVirtualConnection::GetMapRulesClass() const {
  return TCRVirtualCommand::Class.GetMapRulesClass();
}
const TSQLiteVirtualTableClass& TCRVirtualConnection::GetVirtualTableClass() const {
  return TSQLiteVirtualTable::Class;
}

// A borrowed module is returned as it is; a new one is made, and owned here, only when Module is
// null.
TSQLiteModule* TCRVirtualConnection::EnsureModule() {
  if (!Module) {
    ownModule_ = ostrix::CreateObject<TSQLiteModule>(host_, kModuleName);
    Module = ownModule_.get();
  }
  return Module;
}

// ---------------------------------------------------------------------------
// Connect and disconnect

void TCRVirtualConnection::Connect(const std::string& connectString) {
  if (Connected) return;
  try {
    // Having the module before the database opens lets sources be registered at any time. The call
    // after the base Connect returns the same module unless Module was cleared in between.
    if (NativeConnection) EnsureModule();
    TSQLiteConnection::Connect(connectString);
    if (NativeConnection) {
      EnsureModule();
      TSQLiteCollationManagerBase* collations = GetCollationManager();
      if (!collations) throw Exception("The connection has no collation manager");
      // BCD numbers are bound as decimal text, which SQLite would otherwise order byte by byte,
      // placing "10" before "9".
      collations->RegisterCollation("BCD", [](const std::string& a, const std::string& b) {
        return static_cast<int32_t>(CompareBCDText(a, b));
      });
      Module->RegisterModule();
    }
  } catch (...) {
    // A second failure during the clean-up is swallowed so that the caller gets the error that
    // stopped the connect.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TCRVirtualConnection::Disconnect() {
  // A source that fails to close after SQLite dropped its table does not
  // stop the disconnect; its error is raised at the end.
  std::exception_ptr closeFailure;
  // Goes before the drops, since a cached statement that still reads a table would make SQLite
  // refuse to drop it.
  ClearStatementCache();
  if (NativeConnection && Module) {
    if (VirtualTableMode == vtmAllTables && Connected && API->Handle) {
      // With Creating set, CreateVirtualTables returns at once, so the statements below cannot
      // bring back tables that are being dropped.
      Creating = true;
      Dropping = true;
      try {
        // The connection's own tables go whatever a statement set.
        ExecSQL("PRAGMA query_only = 0");
        // Runs backwards because each successful drop removes its entry from the list: with three
        // tables the indexes are 2, 1, 0, and those still to come do not shift.
        for (int i = Module->Tables.Count() - 1; i >= 0; --i) {
          TSQLiteVirtualTable* table = Module->Tables.Items(i);
          try {
            DropVirtualTable(table->SchemaName, table->TableName);
          } catch (...) {
            if (Module->Tables.IndexOf(table) >= 0) throw;  // refused: the table stays
            if (!closeFailure) closeFailure = std::current_exception();
          }
        }
      } catch (...) {
        // A refused drop ends the disconnect here with the database still open, so the flags must
        // be cleared for later statements to create tables again.
        Creating = false;
        Dropping = false;
        throw;
      }
      Creating = false;
      Dropping = false;
      CreatedCount = 0;
    }
    // What remains was never created or belongs to no database now; a table
    // SQLite still holds is freed when the database lets go of it.
    Module->ReleaseAllTables();
    CreatedCount = 0;
  } else {
    // A connection that shares a database only lets go of the pointer; the module and its tables
    // belong to the owner.
    Module = nullptr;
    CreatedCount = 0;
  }
  TSQLiteConnection::Disconnect();
  // Forgotten once the database is gone: a database that stays open keeps
  // its attachments.
  AttachedSchemas.clear();
  // By now the connection is closed, even though the caller receives an exception. Only the first
  // of several close failures is kept.
  if (closeFailure) std::rethrow_exception(closeFailure);
}

// ---------------------------------------------------------------------------
// Settings and sharing

bool TCRVirtualConnection::SetProp(TPropId id, const Variant& value) {
  if (id == prVirtualTableMode) {
    // The byte is stored without a range check. A value such as 2 matches neither branch of
    // CreateVirtualTables, so no tables are created.
    VirtualTableMode = static_cast<TVirtualTableMode>(PropValueByte(value));
    return true;
  }
  return TSQLiteConnection::SetProp(id, value);
}

bool TCRVirtualConnection::GetProp(TPropId id, Variant& value) {
  if (id == prVirtualTableMode) {
    value = int32_t(VirtualTableMode);
    return true;
  }
  return TSQLiteConnection::GetProp(id, value);
}

void TCRVirtualConnection::Assign(TCRConnection* source) {
  TSQLiteConnection::Assign(source);
  if (source != this) AssignVirtualSettings(source);
}

void TCRVirtualConnection::AssignVirtualSettings(TCRConnection* source) {
  // A source of another connection class has none of these settings, and the current ones stay.
  auto* virtualSource = dynamic_cast<TCRVirtualConnection*>(source);
  if (!virtualSource) return;
  VirtualTableMode = virtualSource->VirtualTableMode;
  // With a shared database this keeps tables from being created twice: if the source has created
  // 3, creation here starts at index 3. AttachedSchemas likewise prevents a second ATTACH, which
  // SQLite refuses for a name in use.
  CreatedCount = virtualSource->CreatedCount;
  TypeInfos = virtualSource->TypeInfos;
  AttachedSchemas = virtualSource->AttachedSchemas;
}

void TCRVirtualConnection::AssignConnect(TCRConnection* source) {
  if (source == this) return;
  // Read before the base call, which changes whose handle this connection uses.
  const bool ownedHandle = NativeConnection;
  // Disconnects (releasing every table of an own module), takes the
  // settings and shares the database.
  TSQLiteConnection::AssignConnect(source);
  if (!source) return;
  // Only after the base has disconnected may the own module go, because until then SQLite can
  // still call into it.
  if (ownedHandle) ownModule_.reset();
  auto* virtualSource = dynamic_cast<TCRVirtualConnection*>(source);
  // A borrowed pointer: ownModule_ stays empty, so this connection never frees the module and must
  // not use it once the source's module is gone.
  Module = virtualSource ? virtualSource->Module : nullptr;
  // The settings again: the base's Assign ran before the database was
  // shared, and running it now would forget the shared handle.
  AssignVirtualSettings(source);
}

// ---------------------------------------------------------------------------
// Names

std::string TCRVirtualConnection::NormalizeTableName(const std::string& rawName) {
  std::string name = NormalizeObjectName(rawName);
  TSQLInfo* info = GetSQLInfo();
  // Unquoting and quoting again gives every quoted name the same double-quoted form, so lookups
  // need not consider other quote styles.
  if (info->IsQuoted(name)) name = info->Quote(info->UnQuote(name), '"', '"');
  return name;
}

std::string TCRVirtualConnection::NormalizeSchemaName(const std::string& rawSchema) {
  // Maps "main" in any case to the empty schema, so main.Orders and Orders are the same
  // registration.
  if (rawSchema.empty() || LowerCase(rawSchema) == "main") return std::string();
  return NormalizeTableName(rawSchema);
}

std::string TCRVirtualConnection::QuotedTableName(const std::string& normalizedName) {
  TSQLInfo* info = GetSQLInfo();
  // The outer quotes come off first, or they would be doubled as part of the name. A bare a"b
  // becomes "a""b".
  return DoubleQuoted(info->IsQuoted(normalizedName) ? info->UnQuote(normalizedName) : normalizedName);
}

std::string TCRVirtualConnection::FullTableName(const std::string& schema, const std::string& name) {
  return schema.empty() ? name : schema + "." + name;
}

// ---------------------------------------------------------------------------
// Registrations and tables in SQLite

TSQLiteVirtualTable* TCRVirtualConnection::RegisterVirtualTable(const std::string& schema,
                                                                const std::string& tableName,
                                                                TObjectPtr<TVirtualData> data) {
  // Works before the connection is open, as it runs no SQL. The data is taken by value, so it is
  // freed if a check below throws. The returned pointer stays owned by the module.
  const std::string normalizedSchema = NormalizeSchemaName(schema);
  if (tableName.empty()) throw Exception("Table name cannot be empty");
  const std::string name = NormalizeTableName(tableName);
  TSQLiteModule* module = EnsureModule();
  // Compares normalised names, so another spelling that normalises to the same name counts as a
  // duplicate.
  if (module->Tables.FindTable(normalizedSchema, name))
    throw EVirtualQueryError(Format("Table %s already registered", {FullTableName(normalizedSchema, tableName)}));
  return module->AddTable(GetVirtualTableClass().Create(module, normalizedSchema, name, std::move(data)));
}

void TCRVirtualConnection::AttachSchema(const std::string& schema, const std::string& rawSchema) {
  if (schema.empty() || AttachedSchemas.count(schema) > 0) return;
  // The name as the SQL info quotes it, never the raw text.
  const std::string name = rawSchema.empty() ? schema : NormalizeTableName(rawSchema);
  const FlagScope creating(Creating);  // the statement itself creates nothing
  ExecSQL("ATTACH DATABASE ':memory:' AS " + QuotedTableName(name));
  // Recorded only after ATTACH succeeded, so a failed one is tried again next time.
  AttachedSchemas.insert(schema);
}

void TCRVirtualConnection::CreateVirtualTable(const std::string& schema, const std::string& tableName) {
  const std::string normalizedSchema = NormalizeSchemaName(schema);
  const std::string name = NormalizeTableName(tableName);
  const std::string fullName = FullTableName(normalizedSchema, name);
  TSQLiteModule* module = EnsureModule();
  TSQLiteVirtualTable* table = module->Tables.FindTable(normalizedSchema, name);
  if (!table) throw EVirtualQueryError(Format("Table %s is not found", {fullName}));
  // Comes before the count goes up: if attaching fails, the table still counts as not created.
  AttachSchema(normalizedSchema, schema);
  // Counting first means a refused table is not retried before every statement. With 5 registered
  // and 3 created, the loop in CreateVirtualTables tries indexes 3 and 4, the count reaches 5 even
  // if one fails, and the next statement starts past the end.
  ++CreatedCount;
  std::string sql = "CREATE VIRTUAL TABLE ";
  if (!normalizedSchema.empty()) sql += QuotedTableName(normalizedSchema) + ".";
  sql += QuotedTableName(name) + " USING " + module->Name;
  const FlagScope creating(Creating);
  try {
    ExecSQL(sql);
  } catch (const std::exception& e) {
    // The reason is kept because CreateVirtualTables may swallow this exception; RefusedTable
    // later finds the table by its non-empty CreateError.
    table->CreateError = e.what();
    throw;
  }
  table->CreateError.clear();
}

TSQLiteVirtualTable* TCRVirtualConnection::RefusedTable(const std::string& message) const {
  constexpr std::string_view kNoSuchTable = "no such table: ";
  // Relies on the wording of SQLite's message; any other text gives nullptr and the caller
  // rethrows the original error.
  if (!Module || !message.starts_with(kNoSuchTable)) return nullptr;
  const std::string named = message.substr(kNoSuchTable.size());
  for (int i = 0; i < Module->Tables.Count(); ++i) {
    TSQLiteVirtualTable* table = Module->Tables.Items(i);
    if (table->CreateError.empty()) continue;
    const std::string shown = TableDisplayName(*table);
    // SQLite repeats the schema if the statement wrote one. For "no such table: main.orders" the
    // remainder "main.orders" matches a table shown as Orders only with "main." put in front.
    if (SameTextAscii(named, shown) || (table->SchemaName.empty() && SameTextAscii(named, "main." + shown)))
      return table;
  }
  return nullptr;
}

void TCRVirtualConnection::RaiseRefusedTable(const TSQLiteVirtualTable& table) {
  RaiseError(SQLITE_ERROR, "Table \"" + TableDisplayName(table) + "\" cannot be read: " + table.CreateError, nullptr);
}

std::string TCRVirtualConnection::TableDisplayName(const TSQLiteVirtualTable& table) const {
  TSQLInfo* info = const_cast<TCRVirtualConnection*>(this)->GetSQLInfo();
  // Quotes are removed because SQLite's messages carry bare names, and RefusedTable compares
  // against this result.
  auto bare = [&](const std::string& name) { return info->IsQuoted(name) ? info->UnQuote(name) : name; };
  return FullTableName(bare(table.SchemaName), bare(table.TableName));
}

void TCRVirtualConnection::ForgetTable(TSQLiteVirtualTable* table) {
  const int index = Module->Tables.IndexOf(table);
  // Keeps CreatedCount on the first table not yet created. With 5 tables and a count of 3,
  // removing index 1 shifts the rest down and the count becomes 2; removing index 4 leaves it at
  // 3. The index must be taken before the release.
  if (index >= 0 && index < CreatedCount) --CreatedCount;
  Module->ReleaseTable(table);
}

void TCRVirtualConnection::DropVirtualTable(const std::string& schema, const std::string& tableName) {
  if (!Module) return;
  const std::string normalizedSchema = NormalizeSchemaName(schema);
  const std::string name = NormalizeTableName(tableName);
  TSQLiteVirtualTable* table = Module->Tables.FindTable(normalizedSchema, name);
  if (!table) return;
  // A kept statement that reads the table would stop SQLite dropping it.
  ClearStatementCache();
  // IF EXISTS lets a table that was registered but never created in SQLite go through the same
  // path and lose its registration.
  std::string sql = "DROP TABLE IF EXISTS ";
  if (!normalizedSchema.empty()) sql += QuotedTableName(normalizedSchema) + ".";
  sql += QuotedTableName(name);
  try {
    const FlagScope creating(Creating);
    ExecSQL(sql);
  } catch (...) {
    // SQLite refused the DROP while it still holds the table (a statement
    // reads it): the table stays. A failure after SQLite let go (the
    // source's Close failed) still ends the registration.
    if (Module->Tables.IndexOf(table) >= 0 && table->SQLiteHolds() == 0) ForgetTable(table);
    throw;
  }
  // The table may already have left the list while the statement ran, so membership is checked
  // before the pointer is used.
  if (Module->Tables.IndexOf(table) >= 0) ForgetTable(table);
}

TSQLiteVirtualTable* TCRVirtualConnection::FindRegisteredTable(const std::string& schema,
                                                               const std::string& tableName) {
  if (!Module || tableName.empty()) return nullptr;
  return Module->Tables.FindTable(NormalizeSchemaName(schema), NormalizeTableName(tableName));
}

bool TCRVirtualConnection::GetTypeInfo(const std::string& typeName, uint16_t& dataType, int32_t& length,
                                       int32_t& scale) const {
  // Only the lookup is lowered here, so the keys of TypeInfos must be in lower case already. On a
  // miss the output arguments keep their values.
  const auto it = TypeInfos.find(LowerCase(typeName));
  if (it == TypeInfos.end()) return false;
  dataType = it->second.DataType;
  length = it->second.Length;
  scale = it->second.Scale;
  return true;
}

}  // namespace ostrix
