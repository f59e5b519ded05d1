// The Jet virtual connection: opening an Access file as an in-memory SQLite
// database of virtual tables and views, and the catalog listing it needs.
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualLoader.h"
#include "provider/JetVirtualRecordSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "jet/JetErrors.h"
#include "jet/JetLongValue.h"
#include "jet/JetQuery.h"
#include "platform/CodePages.h"
#include "platform/FileIO.h"
#include "platform/Format.h"
#include "platform/ScopeExit.h"
#include "platform/Unicode.h"
#include "provider/AccessQueryTranslator.h"
#include "provider/JetTextCollation.h"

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
  // No text or blob larger than a long value of the file (SQLite keeps its
  // own smaller maximum when it has one): larger values fail at once.
  API->sqlite3_limit(API->Handle, SQLITE_LIMIT_LENGTH, static_cast<int>(JetLongValueLengthMask));
  // A connection whose file did not open is no connection: what was opened
  // or registered before the failure is closed again, so that nothing can
  // run on an in-memory database without the file's tables, nor go back to
  // a pool as if connected.
  try {
    const FlagScope allowDDL(AllowDDL);
    // An empty schema named after the file, for the catalog name of
    // statements; the name is an identifier, never SQL text.
    if (!DatabaseName.empty() && !IsReservedSchema(DatabaseName)) {
      const std::string schema = DoubleQuoted(DatabaseName);
      AttachSchema(schema, schema);
    }
    ApplyCharset();
    Database->Open(DatabasePath, ReadOnly, ExclusiveLock);
    // The collation of the file's own sort order, which the saved queries'
    // comparisons of texts take, also under the name a program writes for
    // it; none for a sort order the engine cannot key.
    try {
      defaultSortTable_ = TJetColumn::SortTableOf(Database->DefaultSortOrder, *Database->Format);
      UseTextCollation(defaultSortTable_);
      if (RegisterJetTextCollation(Handle(), defaultSortTable_, true) != SQLITE_OK)
        throw Exception(Format("Cannot register the collation %s: %s",
                               {std::string(JetFileCollationAlias), std::string(sqlite3_errmsg(Handle()))}));
    } catch (const EJetError&) {
    }
    // The collations of Date/Time and Replication ID columns, before their
    // declarations.
    if (RegisterJetDateCollation(Handle()) != SQLITE_OK)
      throw Exception(Format("Cannot register the collation %s: %s",
                             {std::string(JetDateCollationName), std::string(sqlite3_errmsg(Handle()))}));
    if (RegisterJetGuidCollation(Handle()) != SQLITE_OK)
      throw Exception(Format("Cannot register the collation %s: %s",
                             {std::string(JetGuidCollationName), std::string(sqlite3_errmsg(Handle()))}));
    RegisterTable(kCatalogTableName);
    CreateVirtualTable("", kCatalogTableName);
    RegisterCatalogTables();
    // The functions first: the views call them.
    functions_ = ostrix::CreateObject<TJetFunctionManager>(&ModuleHost());
    RegisterJetFunctions(*functions_);
    RegisterJetLike(*functions_);
    like_ = functions_->FindFunction("like", 2);
    RegisterJetQueryFunctions(Handle());
    // The saved queries' views are made when statements name them.
    ListQueryViews();
    sqlite3_rollback_hook(
        Handle(),
        [](void* connection) {
          auto* self = static_cast<TJetVirtualConnection*>(connection);
          if (self->viewsInTransaction_ > 0) ++self->SchemaGeneration;
        },
        this);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TJetVirtualConnection::Disconnect() {
  const FlagScope allowDDL(AllowDDL);
  // The virtual tables read the engine's tables (SQLite may connect a table
  // again to drop it): they are dropped first, and the file is closed after
  // them, also when dropping them fails.
  const bool ownsFile = NativeConnection && Database;
  const ScopeExit closeFile([&] {
    try {
      if (ownsFile) Database->Close();
    } catch (...) {
    }
    StatementTransaction.Reset();
  });
  if (NativeConnection && API && Handle()) sqlite3_rollback_hook(Handle(), nullptr, nullptr);
  queryViews_.clear();
  queryViewsByName_.clear();
  viewsInTransaction_ = 0;
  unreadSources_.reset();
  // The kept statements use the functions and tables that go now.
  ClearStatementCache();
  like_ = nullptr;
  functions_.reset();  // unregisters them while the database is open
  textCollations_ = 0;  // they go with the database
  TCRVirtualConnection::Disconnect();
}

bool TJetVirtualConnection::LikeIsOwn() const {
  return like_ != nullptr && like_->SQLiteHolds() > 0;
}

void TJetVirtualConnection::RegisterCatalogTables() {
  for (const TJetCatalogEntry& entry : GetCatalogTables(std::string(), "TABLE, LINKED_TABLE"))
    RegisterTable(entry.Name);
}

void TJetVirtualConnection::RegisterTable(const std::string& name) {
  TObjectPtr<TJetVirtualData> data = ostrix::CreateObject<TJetVirtualData>(this, name);
  // The collations its text columns are declared with, before SQLite reads
  // the declaration.
  for (const TJetColumn* column : data->Columns())
    if (TJetDataType::IsTextual(column->TypeCode)) UseTextCollation(column->SortTable);
  RegisterVirtualTable("", name, std::move(data));
}

void TJetVirtualConnection::UseTextCollation(int32_t sortTable) {
  const uint32_t bit = 1u << sortTable;
  if ((textCollations_ & bit) != 0) return;
  if (RegisterJetTextCollation(Handle(), sortTable) != SQLITE_OK)
    throw Exception(Format("Cannot register the collation %s: %s",
                           {std::string(JetTextCollationName(sortTable)), std::string(sqlite3_errmsg(Handle()))}));
  textCollations_ |= bit;
}

std::string TJetVirtualConnection::TextCollation() const {
  if (textCollations_ & (1u << defaultSortTable_)) return JetTextCollationName(defaultSortTable_);
  return "NOCASE";
}

namespace {

// The result columns of a statement (and their declared types) as SQLite
// prepares it; raises with SQLite's message when it does not prepare.
std::vector<std::string> StatementColumns(sqlite3* db, const std::string& sql, std::vector<std::string>* types) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    throw Exception(message);
  }
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.emplace_back(name ? name : "");
    if (types) {
      const char* type = sqlite3_column_decltype(stmt, i);
      types->emplace_back(type ? type : "");
    }
  }
  sqlite3_finalize(stmt);
  return names;
}

// The in-memory database as the saved-query translator sees it.
class TViewCatalog : public TAccessQueryCatalog {
public:
  explicit TViewCatalog(TJetVirtualConnection& connection) : connection_(connection) {}

  bool GetColumns(const std::string& table, std::vector<std::string>& names, std::vector<std::string>& types) override {
    types.clear();
    try {
      names = StatementColumns(connection_.Handle(), "SELECT * FROM " + AccessQueryIdentifier(table), &types);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool HasRowId(const std::string& table) override { return connection_.FindRegisteredTable("", table) != nullptr; }
  std::string TextCollation() override { return connection_.TextCollation(); }
  std::vector<std::string> ResultColumns(const std::string& sql) override {
    return StatementColumns(connection_.Handle(), sql, nullptr);
  }

private:
  TJetVirtualConnection& connection_;
};

}  // namespace

TAccessQueryTranslation TJetVirtualConnection::TranslateAccessSQL(const std::string& accessSQL) {
  TViewCatalog catalog(*this);
  return TranslateAccessQuery(accessSQL, catalog);
}

namespace {

constexpr std::string_view kNoSuchColumn = "no such column: ";
constexpr std::string_view kNoSuchTable = "no such table: ";

bool SameName(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

}  // namespace

namespace {

// Calls found(text, quoted) for every word, quoted name ("", [], ``) and
// text ('') of an SQL text, outside comments; quoted ones unquoted.
template <class Found>
void ForEachName(std::string_view sql, Found&& found) {
  const size_t n = sql.size();
  auto isWordByte = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
  };
  std::string text;
  for (size_t i = 0; i < n;) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      text.clear();
      size_t j = i + 1;
      for (; j < n; ++j) {
        if (sql[j] != close) {
          text += sql[j];
        } else if (close != ']' && j + 1 < n && sql[j + 1] == close) {
          text += close;  // a doubled quote
          ++j;
        } else {
          break;
        }
      }
      found(std::string_view(text), true);
      i = j + 1;
    } else if (isWordByte(static_cast<unsigned char>(c))) {
      size_t j = i + 1;
      while (j < n && isWordByte(static_cast<unsigned char>(sql[j]))) ++j;
      found(sql.substr(i, j - i), false);
      i = j;
    } else {
      ++i;
    }
  }
}

// Names by which a statement reads SQLite's list of every table and view.
constexpr std::string_view kSchemaListNames[] = {"SQLITE_MASTER", "SQLITE_SCHEMA", "SQLITE_TEMP_MASTER",
                                                 "SQLITE_TEMP_SCHEMA", "TABLE_LIST"};
constexpr size_t kLongestSchemaListName = 18;

// Whether a name is one of SQLite's table-valued PRAGMA functions
// (pragma_table_info, pragma_index_list ...): they take the name of a table
// or view as a value (a parameter, a column, an expression), which the text
// need not hold.
bool IsPragmaFunction(std::string_view name) { return name.size() > 7 && MatchTextAscii(name, 0, "PRAGMA_"); }

}  // namespace

void TJetVirtualConnection::ListQueryViews() {
  queryViews_.clear();
  queryViewsByName_.clear();
  longestQueryName_ = 0;
  viewsInTransaction_ = 0;
  unreadSources_.reset();
  for (const std::unique_ptr<TJetQuery>& query : Database->GetQueries()) {
    if (query->QueryType != JetSelectQueryType && query->QueryType != JetUnionQueryType) continue;
    queryViewsByName_[UpperCase(query->Name)].push_back(queryViews_.size());
    queryViews_.push_back({query.get()});
    longestQueryName_ = std::max(longestQueryName_, query->Name.size());
  }
}

void TJetVirtualConnection::MakeViewsNamedIn(std::string_view sql) {
  if (makingViews_ || queryViews_.empty()) return;
  bool all = false;
  bool rollback = false;
  std::vector<size_t> named;
  const size_t longest = std::max(longestQueryName_, kLongestSchemaListName);
  ForEachName(sql, [&](std::string_view name, bool quoted) {
    all = all || IsPragmaFunction(name);
    if (name.empty() || name.size() > longest) return;
    const std::string upper = UpperCase(name);
    if (const auto views = queryViewsByName_.find(upper); views != queryViewsByName_.end())
      named.insert(named.end(), views->second.begin(), views->second.end());
    for (std::string_view listing : kSchemaListNames) all = all || upper == listing;
    rollback = rollback || (!quoted && upper == "ROLLBACK");
  });
  // Statements prepared over a view that a rollback takes away are prepared
  // again.
  if (rollback && viewsInTransaction_ > 0) ++SchemaGeneration;
  if (all) return MakeAllViews();
  for (size_t i : named) MakeQueryView(i);
}

void TJetVirtualConnection::MakeAllViews() {
  for (size_t i = 0; i < queryViews_.size(); ++i) MakeQueryView(i);
}

bool TJetVirtualConnection::HasView(const std::string& name) {
  sqlite3* db = Handle();
  sqlite3_stmt* stmt = nullptr;
  // SQLite's own rule for names: ASCII letters without regard to case.
  constexpr std::string_view sql = "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw Exception(sqlite3_errmsg(db));
  }
  sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW;
}

const std::map<std::string, std::string>& TJetVirtualConnection::UnreadSources() {
  if (!unreadSources_) {
    auto unread = std::make_unique<std::map<std::string, std::string>>();
    for (const TJetCatalogObject& object : Database->GetCatalogObjects()) {
      if (!object.IsLinked()) continue;
      const std::string link = object.Type == JetObjectLinkedTable
                                   ? "table \"" + object.ForeignName + "\" of the database \"" + object.Database + "\""
                                   : std::string("an ODBC data source");
      unread->emplace(UpperCase(object.Name), "it reads the linked table \"" + object.Name + "\", which is linked to " +
                                                  link + "; linked tables cannot be read");
    }
    for (const TJetCatalogEntry& entry : GetCatalogTables(std::string(), "SYSTEM_TABLE"))
      if (!FindRegisteredTable("", entry.Name))
        unread->emplace(UpperCase(entry.Name), "it reads the system table \"" + entry.Name +
                                                   "\", and SQL reads no system table but MSysObjects");
    for (const std::unique_ptr<TJetQuery>& query : Database->GetQueries())
      if (query->QueryType == JetCrosstabQueryType)
        unread->emplace(UpperCase(query->Name),
                        "it reads the crosstab query \"" + query->Name + "\", which runs in Access only");
    unreadSources_ = std::move(unread);
  }
  return *unreadSources_;
}

std::string TJetVirtualConnection::ComplexColumnRead(const std::string& dottedName,
                                                     const std::vector<std::string>& sources) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t dot = dottedName.find('.', start);
    parts.push_back(dottedName.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The complex column of that name of the table, as "Table.Column".
  auto complexColumn = [&](const std::string& tableName, const std::string& columnName) -> std::string {
    TJetTable* table = nullptr;
    try {
      table = Database->GetTable(tableName);
    } catch (const EJetError&) {
      return std::string();
    }
    for (int32_t c = 0; c < table->Columns->GetCount(); ++c) {
      const TJetColumn& column = *table->Columns->GetItem(c);
      if (column.TypeCode == jdtComplex && SameName(column.Name, columnName)) return table->Name + "." + column.Name;
    }
    return std::string();
  };
  if (parts.size() == 3) return complexColumn(parts[0], parts[1]);
  if (parts.size() != 2) return std::string();
  // Column.Field: the fields Access gives a complex column's values.
  static const char* const kFields[] = {"Value",    "FileData",      "FileName", "FileType",
                                        "FileURL", "FileTimeStamp", "FileFlags"};
  if (std::none_of(std::begin(kFields), std::end(kFields), [&](const char* f) { return SameName(parts[1], f); }))
    return std::string();
  for (const std::string& source : sources)
    if (std::string column = complexColumn(source, parts[0]); !column.empty()) return column;
  return std::string();
}

void TJetVirtualConnection::MakeQueryView(size_t i) {
  TQueryView& view = queryViews_[i];
  if (view.State == qvsMade || view.State == qvsMaking) return;
  const FlagScope making(makingViews_);
  const FlagScope allowDDL(AllowDDL);
  const bool inTransaction = sqlite3_get_autocommit(Handle()) == 0;
  if (view.State == qvsInTransaction) {
    // Made inside a transaction: a rollback may have taken it away.
    if (HasView(view.Query->Name)) {
      if (!inTransaction) {
        view.State = qvsMade;
        --viewsInTransaction_;
      }
      return;
    }
    view.State = qvsNone;
    --viewsInTransaction_;
  }
  // A table of that name stays.
  if (FindRegisteredTable("", view.Query->Name)) {
    view.State = qvsMade;
    return;
  }
  view.State = qvsMaking;
  TQueryViewState made = qvsNone;
  const ScopeExit settle([&] {
    view.State = made;
    if (made == qvsInTransaction) ++viewsInTransaction_;
  });
  std::string text;
  std::string textError;
  std::optional<TAccessQueryTranslation> first;
  TViewCatalog catalog(*this);
  try {
    text = view.Query->GetSQL();
    first = TranslateAccessQuery(text, catalog);
  } catch (const std::exception& e) {
    textError = e.what();
  }
  // The queries it reads first (the catalog may list them later); a cycle
  // leaves its last query to fail on its own.
  const uint64_t viewsBefore = viewsCreated_;
  if (first)
    for (const std::string& source : first->Sources)
      if (const auto named = queryViewsByName_.find(UpperCase(source)); named != queryViewsByName_.end())
        for (size_t other : named->second)
          if (other != i) MakeQueryView(other);
  // Made over the same schema, the first translation is the one the view
  // starts from.
  if (viewsCreated_ != viewsBefore) first.reset();
  view.Raises = !CreateQueryView(*view.Query, text, textError, catalog, std::move(first));
  made = inTransaction ? qvsInTransaction : qvsMade;
}

bool TJetVirtualConnection::CreateQueryView(const TJetQuery& query, const std::string& text,
                                            const std::string& textError, TAccessQueryCatalog& catalog,
                                            std::optional<TAccessQueryTranslation> unparameterized) {
  const std::map<std::string, std::string>& unread = UnreadSources();
  auto raises = [&](const std::string& name) {
    const auto named = queryViewsByName_.find(UpperCase(name));
    if (named == queryViewsByName_.end()) return false;
    return std::any_of(named->second.begin(), named->second.end(), [&](size_t v) {
      return queryViews_[v].Raises && queryViews_[v].State != qvsNone;
    });
  };
  std::string why = textError.empty() ? std::string() : "its text cannot be made: " + textError;
  std::vector<std::string> columns;
  std::set<std::string> nulls;  // parameters, read as NULL
  std::vector<std::string> needed;
  for (const TJetQueryItem& p : query.ParameterItems) needed.push_back(p.Name1);
  const size_t declared = needed.size();
  for (int round = 0; why.empty() && round < 256; ++round) {
    TAccessQueryTranslation t =
        round == 0 && unparameterized ? std::move(*unparameterized) : TranslateAccessQuery(text, catalog, nulls);
    columns = t.Columns;
    // Declared parameters the text uses are read as NULL too, however the
    // text writes their names.
    bool more = false;
    for (size_t i = 0; i < declared; ++i) {
      const std::string declaredName = AccessQueryDottedName(needed[i]);
      for (const auto& [dotted, written] : t.NameTexts)
        if (SameName(dotted, declaredName)) more = nulls.insert(dotted).second || more;
    }
    if (more) continue;
    std::string error = t.Error;
    if (error.empty()) {
      for (const std::string& source : t.Sources) {
        if (const auto unreadSource = unread.find(UpperCase(source)); unreadSource != unread.end()) {
          why = unreadSource->second;
          break;
        }
        if (raises(source)) {
          why = "it reads the saved query \"" + source + "\", which cannot run";
          break;
        }
      }
      if (!why.empty()) break;
      try {
        const std::vector<std::string> prepared = StatementColumns(Handle(), t.SQL, nullptr);
        if (columns.empty()) columns = prepared;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (error.starts_with(kNoSuchColumn)) {
      // A name that is no column: a parameter Access would ask for.
      const std::string dotted = error.substr(kNoSuchColumn.size());
      if (const std::string complex = ComplexColumnRead(dotted, t.Sources); !complex.empty()) {
        why = "it reads the values of the complex column \"" + complex + "\", which are not read";
        break;
      }
      if (nulls.insert(dotted).second) {
        const auto written = t.NameTexts.find(dotted);
        needed.push_back(written != t.NameTexts.end() ? written->second : dotted);
        continue;
      }
    }
    if (const TSQLiteVirtualTable* refused = RefusedTable(error)) {
      why = "it reads the table \"" + TableDisplayName(*refused) + "\", which cannot be read: " + refused->CreateError;
      break;
    }
    if (error.starts_with(kNoSuchTable)) {
      why = "it reads \"" + error.substr(kNoSuchTable.size()) + "\", which is no table or query of the file";
      break;
    }
    if (!error.empty()) {
      why = error;
      break;
    }
    if (!needed.empty()) {
      // The ones found here in the order the text names them.
      std::stable_sort(needed.begin() + static_cast<ptrdiff_t>(declared), needed.end(),
                       [&](const std::string& a, const std::string& b) { return text.find(a) < text.find(b); });
      why = "it needs the parameters ";
      for (size_t i = 0; i < needed.size(); ++i) why += (i > 0 ? ", " : "") + needed[i];
      break;
    }
    try {
      ExecSQL("CREATE VIEW " + AccessQueryIdentifier(query.Name) + " AS " + t.SQL);
      if (ComparesRowValueIn(t.SQL)) ViewsCompareRowValueIn = true;
      ++viewsCreated_;
      return true;
    } catch (const std::exception& e) {
      why = e.what();
      break;
    }
  }
  if (why.empty()) why = "it needs too many parameters";
  // The view stays, with the query's columns where they are known; reading
  // it raises the reason.
  if (columns.empty()) columns.push_back("Expr1000");
  std::string sql = "CREATE VIEW " + AccessQueryIdentifier(query.Name) + " AS SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + std::string("NULL AS ") + AccessQueryIdentifier(columns[i]);
  sql += " WHERE saved_query_error(" + AccessQueryText(query.Name) + ", " + AccessQueryText(why) + ")";
  ExecSQL(sql);
  ++viewsCreated_;
  return false;
}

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
  // The listing keeps SQLite's order of the names, whatever the file's.
  sql += " order by Name collate binary";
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
