// The Jet virtual connection: opening an Access file as an in-memory SQLite
// database of virtual tables and views, and the catalog listing it needs.
#include "provider/JetVirtualConnection.h"

#include "jet/JetErrors.h"
#include "jet/JetQuery.h"
#include "platform/CodePages.h"
#include "platform/FileIO.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr const char* kCatalogTableName = "MSysObjects";

std::string TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// The schema names SQLite keeps for itself; a file named so gets no schema.
bool IsReservedSchema(const std::string& name) {
  const std::string lower = LowerCase(name);
  return lower == "main" || lower == "temp";
}

}  // namespace

TJetTableKind JetTableKindOf(int32_t type, int32_t flags) {
  switch (type) {
    case JetObjectTable:
      return (flags & JetSystemObjectFlags) == 0 ? jtkTable : jtkSystemTable;
    case JetObjectQuery:
      return jtkView;
    case JetObjectLinkedTableDefinition:
    case JetObjectLinkedTable:
      return jtkLinkedTable;
    default:
      return jtkNone;
  }
}

// ---------------------------------------------------------------------------
// Life cycle and settings

TJetVirtualConnection::TJetVirtualConnection() : Database(std::make_unique<TJetDatabase>()) {
  StatementTransaction.Database = Database.get();
}

TJetVirtualConnection::~TJetVirtualConnection() = default;

void TJetVirtualConnection::BeforeDestruction() {
  TCRVirtualConnection::BeforeDestruction();  // disconnects (closing the file)
  Database.reset();
}

const TCRCommandClass& TJetVirtualConnection::GetCommandClass() const { return TJetVirtualCommand::Class; }
const TCRRecordSetClass& TJetVirtualConnection::GetRecordSetClass() const { return TJetVirtualRecordSet::Class; }
const TSQLiteVirtualTableClass& TJetVirtualConnection::GetVirtualTableClass() const {
  return TJetVirtualTable::Class;
}

const TCRTransactionClass& TJetVirtualConnection::GetTransactionClass() const {
  return TJetVirtualTransaction::Class;
}
const TCRLoaderClass& TJetVirtualConnection::GetLoaderClass() const { return TJetVirtualLoader::Class; }

bool TJetVirtualConnection::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prDatabase: {
      // The in-memory database keeps its own name.
      DatabasePath = value.AsString();
      std::string name = ExtractFileName(DatabasePath);
      name.resize(name.size() - ExtractFileExt(name).size());
      DatabaseName = name;
      return true;
    }
    case prReadOnly:
      ReadOnly = value.AsBoolean();
      return true;
    case prExclusiveLock:
      ExclusiveLock = value.AsBoolean();
      return true;
    case prCharset: {
      const int32_t charset = value.AsInteger();
      AccessCharSetCodePage(charset);  // raises for a value outside the set
      // An open database takes the new code page at once; one it cannot
      // decode is refused and the old one stays.
      if (Database && Database->IsOpen()) CheckCharset(static_cast<TAccessCharSet>(charset));
      Charset = static_cast<TAccessCharSet>(charset);
      ApplyCharset();
      return true;
    }
    default:
      return TCRVirtualConnection::SetProp(id, value);
  }
}

bool TJetVirtualConnection::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prDatabase:
      value = Variant(DatabasePath);
      return true;
    case prReadOnly:
      value = Variant(ReadOnly);
      return true;
    case prExclusiveLock:
      value = Variant(ExclusiveLock);
      return true;
    case prCharset:
      value = Variant(int32_t(Charset));
      return true;
    default:
      return TCRVirtualConnection::GetProp(id, value);
  }
}

void TJetVirtualConnection::CheckCharset(TAccessCharSet charset) {
  const int32_t codePage = AccessCharSetCodePage(charset);
  if (codePage != 0 && !IsValidCodePage(static_cast<uint32_t>(codePage)))
    throw Exception(Format("Character set %s (code page %d) is not supported",
                           {std::string(AccessCharSetTypeInfo.ValueNames[charset]), codePage}));
}

void TJetVirtualConnection::ApplyCharset() {
  if (Database) Database->SetCharsetCodePage(AccessCharSetCodePage(Charset));
}

// ---------------------------------------------------------------------------
// Connect and Disconnect

void TJetVirtualConnection::Connect(const std::string& connectString) {
  if (Connected) return;
  // A character set without a converter here would decode every text of
  // the older generations wrongly: refused before anything opens.
  CheckCharset(Charset);
  TCRVirtualConnection::Connect(connectString);
  if (!NativeConnection) return;
  const FlagScope allowDDL(AllowDDL);
  // An empty schema named after the file, for the catalog name of
  // statements; the name is an identifier, never SQL text.
  if (!DatabaseName.empty() && !IsReservedSchema(DatabaseName)) {
    const std::string schema = DoubleQuoted(DatabaseName);
    AttachSchema(schema, schema);
  }
  ApplyCharset();
  Database->Open(DatabasePath, ReadOnly, ExclusiveLock);
  RegisterVirtualTable("", kCatalogTableName, ostrix::CreateObject<TJetVirtualData>(this, std::string(kCatalogTableName)));
  CreateVirtualTable("", kCatalogTableName);
  RegisterCatalogTables();
  CreateQueryViews();
  functions_ = ostrix::CreateObject<TJetFunctionManager>(&ModuleHost());
  RegisterJetFunctions(*functions_);
}

void TJetVirtualConnection::Disconnect() {
  const FlagScope allowDDL(AllowDDL);
  if (NativeConnection && Database) Database->Close();
  functions_.reset();  // unregisters them while the database is open
  TCRVirtualConnection::Disconnect();
  StatementTransaction.Reset();
}

void TJetVirtualConnection::RegisterCatalogTables() {
  for (const TJetCatalogEntry& entry : GetCatalogTables(std::string(), "TABLE, LINKED_TABLE"))
    RegisterVirtualTable("", entry.Name, ostrix::CreateObject<TJetVirtualData>(this, entry.Name));
}

void TJetVirtualConnection::CreateQueryViews() {
  for (const std::unique_ptr<TJetQuery>& query : Database->GetQueries()) {
    if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
    const std::string head = "CREATE VIEW " + DoubleQuoted(query->Name) + " AS ";
    bool made = false;
    try {
      const std::string text = query->GetSQL();
      // Exactly one statement: a text that would run more is refused.
      if (SQLStatementFirstWords(text).size() == 1) {
        ExecSQL(head + text);
        made = true;
        // SQLite keeps a view whose text names what it does not know (a
        // column of a table the text does not read); such a view gets the
        // one null column too.
        const std::string view = DoubleQuoted(query->Name);
        try {
          ExecSQL("SELECT * FROM " + view + " LIMIT 0");
        } catch (const std::exception&) {
          ExecSQL("DROP VIEW " + view);
          made = false;
        }
      }
    } catch (const std::exception&) {
    }
    if (!made) ExecSQL(head + "SELECT Null");
  }
}

// ---------------------------------------------------------------------------
// Transaction

TJetVirtualConnection* TJetVirtualTransaction::EngineConnection() const {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  TJetVirtualConnection* connection = JetEngineConnection(Connections.GetItem(0));
  if (connection == nullptr) throw Exception("The connection of the transaction is not an Access connection");
  return connection;
}

void TJetVirtualTransaction::SyncActive() {
  if (Connections.Count() == 0) return;
  TJetVirtualConnection* connection = JetEngineConnection(Connections.GetItem(0));
  if (connection == nullptr) return;
  // A closed file has no transaction (closing drops what was not committed).
  if (!connection->GetConnected() || !connection->Database || !connection->Database->IsOpen()) {
    Active = false;
    return;
  }
  Active = connection->Database->InTransaction && !connection->StatementTransaction.Owned();
}

bool TJetVirtualTransaction::GetActive() {
  SyncActive();
  return Active;
}

bool TJetVirtualTransaction::GetInTransaction(bool flag) {
  SyncActive();
  return TCRTransaction::GetInTransaction(flag);
}

void TJetVirtualTransaction::StartTransaction() {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  if (!Connections.GetItem(0)->GetConnected())
    throw Exception("One of the connections in the transaction is not active");
  TJetVirtualConnection* connection = EngineConnection();
  TJetDatabase& database = *connection->Database;
  if (database.InTransaction) throw Exception("Can't perform operation on active transaction");
  database.StartTransaction(true);
  Active = true;
}

void TJetVirtualTransaction::Commit() {
  CheckActive();
  TJetDatabase& database = *EngineConnection()->Database;
  Active = false;
  savepoints_.clear();
  try {
    database.Commit();
  } catch (...) {
    // What the journal still holds is dropped; the commit's error goes on.
    try {
      database.Rollback();
    } catch (...) {
    }
    throw;
  }
}

void TJetVirtualTransaction::Rollback() {
  CheckActive();
  TJetDatabase& database = *EngineConnection()->Database;
  Active = false;
  savepoints_.clear();
  database.Rollback();
}

std::vector<std::pair<std::string, uint64_t>>::iterator TJetVirtualTransaction::FindSavepoint(const std::string& name) {
  for (auto it = savepoints_.end(); it != savepoints_.begin();) {
    --it;
    if (it->first == name) return it;
  }
  throw Exception(Format("Savepoint \"%s\" does not exist", {name}));
}

void TJetVirtualTransaction::Savepoint(const std::string& name) {
  CheckActive();
  TJetDatabase& database = *EngineConnection()->Database;
  // Savepoints the database no longer holds (a transaction ended in between)
  // are gone.
  while (!savepoints_.empty() && database.GetPageChannel().Journal().SavepointAt(savepoints_.back().second) == 0)
    savepoints_.pop_back();
  savepoints_.emplace_back(name, database.BeginSavepoint());
}

void TJetVirtualTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  auto it = FindSavepoint(name);
  EngineConnection()->Database->ReleaseSavepoint(it->second);
  savepoints_.erase(it, savepoints_.end());
}

void TJetVirtualTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  auto it = FindSavepoint(name);
  TJetDatabase& database = *EngineConnection()->Database;
  database.RestoreSavepoint(it->second);
  savepoints_.erase(it + 1, savepoints_.end());
  it->second = database.BeginSavepoint();
}

// ---------------------------------------------------------------------------
// Loader

TObjectPtr<TCRCommand> TJetVirtualLoader::CreateCommand() { return TJetVirtualCommand::Class.Create(); }

// ---------------------------------------------------------------------------
// Catalog listing

std::vector<TJetCatalogEntry> TJetVirtualConnection::GetCatalogTables(const std::string& namePattern,
                                                                      const std::string& types) {
  bool wantTable = false;
  bool wantLinked = false;
  bool wantSystem = false;
  bool anyType = true;
  for (size_t start = 0; start <= types.size();) {
    size_t comma = types.find(',', start);
    if (comma == std::string::npos) comma = types.size();
    const std::string item = UpperCase(TrimBlanks(std::string_view(types).substr(start, comma - start)));
    if (!item.empty()) {
      anyType = false;
      if (item == "TABLE") wantTable = true;
      if (item == "LINKED_TABLE") wantLinked = true;
      if (item == "SYSTEM_TABLE") wantSystem = true;
    }
    start = comma + 1;
  }

  std::string sql = "select Type, Flags, Name from MSysObjects where ParentId = :parent";
  if (!namePattern.empty()) sql += " and Name like :name";
  sql += " order by Name";
  TObjectPtr<TCRRecordSet> rs = GetRecordSetClass().Create();
  rs->SetConnection(this);
  rs->SetSQL(sql);
  auto* parent = rs->Command->Params.GetItem(0);
  parent->SetDataType(dtInteger);
  parent->SetValue(Variant(Database->TablesParentId));
  if (!namePattern.empty()) {
    auto* name = rs->Command->Params.GetItem(1);
    name->SetDataType(dtString);
    name->SetValue(Variant(namePattern));
  }
  rs->Open();
  std::vector<TJetCatalogEntry> result;
  {
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    Variant type, flags, name;
    while (helper.NextRecord()) {
      helper.GetFieldValue(1, type);
      helper.GetFieldValue(2, flags);
      helper.GetFieldValue(3, name);
      const TJetTableKind kind =
          JetTableKindOf(type.IsNull() ? 0 : type.AsInteger(), flags.IsNull() ? 0 : flags.AsInteger());
      const bool taken = anyType || (wantTable && kind == jtkTable) || (wantLinked && kind == jtkLinkedTable) ||
                         (wantSystem && kind == jtkSystemTable);
      if (taken) result.push_back({VarToStr(name), kind});
    }
  }
  rs->Close();
  return result;
}

}  // namespace ostrix
