// The SQLite virtual-table module over data sources: TSQLiteModule (the
// module and its registered tables), TSQLiteVirtualTable (one table and its
// data source) and TSQLiteVirtualTableCursor (one scan of SQLite over a
// table). SQLite is reached only through the owning connection's entry-point
// table.
//
// Implemented in SQLiteModule.cpp (module, tables, declaration,
// planning, updates, the callbacks) and SQLiteModuleCursor.cpp (filter,
// row walking, values both ways).
//
// Rules the callbacks keep:
// - No exception leaves a callback. A failure becomes a result code (the
//   table's GetErrorCode, 1 in the base) with its message (the table's
//   GetErrorText) as the table's error text; xColumn reports through
//   sqlite3_result_error. Failures of the
//   callbacks whose result SQLite ignores (xClose, xDestroy, xCommit,
//   xRollback) are kept as the module's pending error, which the owner
//   raises once the SQLite call that ran them has returned.
// - The end of a scan is decided inside xFilter and xNext (where a failure
//   fails the step); xEof only reports it.
// - A plan travels from xBestIndex to xFilter in idxStr, so a statement
//   keeps its plan when the source's plan list is cleared by a write.
// - A table object lives while SQLite holds its record (from xCreate or
//   xConnect to xDisconnect or xDestroy): the owner releases it with
//   TSQLiteModule::ReleaseTable, which frees it at once or when SQLite lets
//   go of it. The owner closes the database before it destroys the module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/SQLiteHost.h"

namespace ostrix {

class TSQLiteModule;
class TSQLiteVirtualTable;
class TSQLiteVirtualTableCursor;

// What the module needs of the connection whose database it serves, beyond
// what every registered callback needs (SQLiteHost). The defaults serve a
// database opened directly through an entry-point table; the virtual
// connection answers with its own settings and value formatters.
//
// Text exchange for the module: filter and row texts arrive as UTF-16 (kind
// 5) with UseUnicode, else as 8-bit text (kind 4), measured by its byte count
// with AnsiText and up to its first zero byte without.
class VirtualModuleHost : public SQLiteHost {
public:
  // A user-given table or schema name as SQLite accepts it: a quoted name
  // unquoted; a name that needs quotes, a keyword or a dotted name enclosed
  // in double quotes.
  virtual std::string NormalizeObjectName(std::string_view rawName) const;
  // The declared-type fallbacks handed to a source's DescribeFields.
  virtual const TVirtualTypeInfos* TypeInfos() const { return nullptr; }
  // The text of the statement the connection is stepping; empty when it is
  // not known.
  virtual std::string_view RunningStatement() const { return {}; }
  // The statement being planned may compare a row value with IN, itself or
  // through a view it reads (ComparesRowValueIn). A host that cannot tell
  // answers false.
  virtual bool MayCompareRowValueIn() const { return false; }
};

// A host over an entry-point table alone.
class DirectModuleHost : public VirtualModuleHost {
public:
  explicit DirectModuleHost(TSQLite3API& api) : api_(api) {}
  TSQLite3API& SQLiteAPI() override { return api_; }
  bool UseUnicode() const override { return UseUnicodeText; }
  bool AnsiText() const override { return AnsiTextMode; }

  bool UseUnicodeText = false;
  bool AnsiTextMode = false;

private:
  TSQLite3API& api_;
};

// ---------------------------------------------------------------------------
// Names in SQL text

// A name as a well-formed SQLite identifier: enclosed in double quotes with
// inner double quotes doubled. A name enclosed in '"', '[' or '`' pairs (as
// NormalizeObjectName gives it) loses that pair first.
std::string SQLiteQuotedName(std::string_view name);
// "CREATE VIRTUAL TABLE [schema.]name USING module", names quoted.
std::string CreateVirtualTableSQL(std::string_view schema, std::string_view tableName, std::string_view moduleName);
// "DROP TABLE IF EXISTS [schema.]name", names quoted.
std::string DropVirtualTableSQL(std::string_view schema, std::string_view tableName);
// "ATTACH DATABASE ':memory:' AS schema", the name quoted.
std::string AttachSchemaSQL(std::string_view schema);

// A plan as idxStr carries it from xBestIndex to xFilter: LocalIndex,
// KeyItem (a position in Items) and the items in argument order (field,
// operation, source filter, collation kind and name); values are not kept.
std::string EncodeVirtualPlan(const TVirtualConstraint& plan);
// False for a text that is no plan.
bool DecodeVirtualPlan(std::string_view text, TVirtualConstraint& plan);

// Answers Text as a column's value (SQLite copies it). Text that holds no
// zero byte goes with length -1, so that SQLite copies the terminator too and
// never has to add one when the value is read as text.
void ResultColumnText(TSQLite3API& api, sqlite3_context* context, const std::string& text);
// A column's text or a bound parameter's from this many bytes on goes to
// SQLite without a copy (below it a copy costs less than keeping track of
// the text).
constexpr size_t HeldTextFrom = size_t{1} << 16;
// Binds Text (an 8-bit text) to the parameter without a copy: the text is
// kept until SQLite lets the binding go. SQLite's result code.
int BindHeldTextParameter(TSQLite3API& api, sqlite3_stmt* stmt, int index, Variant text);
// Whether at is a long text of size bytes that was handed to SQLite without
// a copy (a column's result or a bound parameter) and that SQLite still
// holds; text then shares it.
bool FindHeldText(const void* at, size_t size, Variant& text);

// Whether a value is a parameter's, bound by the statement's caller
// (sqlite3_value_frombind; false where SQLite lacks it).
bool SQLiteValueFromBind(TSQLite3API& api, sqlite3_value* value);

// The "BCD" collation as an SQLite callback over UTF-8 texts (CompareBCDText).
int SQLiteBCDCollation(void* userData, int lengthA, const void* a, int lengthB, const void* b);

// ---------------------------------------------------------------------------
// Classes

class TSQLiteVirtualTableClass
    : public TClassOf<TSQLiteVirtualTable, TSQLiteModule*, std::string, std::string, TObjectPtr<TVirtualData>> {
public:
  using TClassOf::TClassOf;
};

class TSQLiteVirtualTableCursorClass : public TClassOf<TSQLiteVirtualTableCursor, TSQLiteVirtualTable*> {
public:
  using TClassOf::TClassOf;
};

// One scan of SQLite over a table. A subclass that walks rows itself
// replaces GetFieldValue, Filter, Next, Eof and GetRowId.
class TSQLiteVirtualTableCursor : public TObject {
public:
  // Subclasses declare their descriptor the same way and return the family
  // descriptor from ClassType.
  static constexpr TClassImpl<TSQLiteVirtualTableCursor, TSQLiteVirtualTableCursorClass> Class{
      "TSQLiteVirtualTableCursor", &TObject::Class};
  const TSQLiteVirtualTableCursorClass& ClassType() const override { return Class; }

  explicit TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table);

  // Takes the table's data source.
  virtual void Open();
  virtual void Close();
  // The current row's field: positions the source on CurrentRow and reads it.
  virtual void GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull);
  // The answer for a data type Column does not handle: NULL.
  virtual void SetDefaultResult(TSQLite3API& api, sqlite3_context* context, uint16_t dataType, const Variant& value);
  // Starts the search with Constraint (its items and values are set).
  virtual void Filter();
  // Whether Filter, Next and the reads of rows leave Constraint as DoFilter
  // set it (the base cursor's search through its source may change it).
  virtual bool LeavesConstraint() const { return false; }
  virtual void DoClose();
  virtual void Next();
  virtual bool Eof();
  // The current row id; returns a SQLite result code.
  virtual int GetRowId(int64_t& rowId);
  // Answers one column of the current row by the field's data type. The
  // value from GetFieldValue may refer to the source's own value (0x400C).
  virtual void Column(sqlite3_context* context, int columnIndex);

  // xFilter: takes the plan of idxStr and the argument values, opens and
  // filters; then notes whether the scan has ended.
  void DoFilter(int idxNum, const char* idxStr, int argc, sqlite3_value** argv);
  // xNext: the next row, then whether the scan has ended.
  void DoNext();
  // Whether the scan has ended, as DoFilter and DoNext found.
  bool AtEnd() const { return atEnd_; }

  sqlite3_vtab_cursor* Record() { return &record_; }
  static TSQLiteVirtualTableCursor* FromRecord(sqlite3_vtab_cursor* record) {
    return static_cast<CursorRecord*>(record)->Owner;
  }

  TSQLiteVirtualTable* Table;
  TVirtualData* Data = nullptr;  // while open
  TVirtualConstraint Constraint;
  int64_t CurrentRow = -1;
  int32_t IndexNumber = 0;  // idxNum of the current filter

private:
  struct CursorRecord : sqlite3_vtab_cursor {
    TSQLiteVirtualTableCursor* Owner;
  };
  CursorRecord record_{};
  bool atEnd_ = true;
  // The plan of the idxStr text DoFilter read last (its items without
  // values; no items when the text is no plan), decoded once while SQLite
  // filters the cursor with that text again, as it does on the inner side
  // of a join for every outer row.
  std::string planText_;
  bool planRead_ = false;
  TVirtualConstraint plan_;
  // Constraint holds plan_'s copy as the last DoFilter made it, its items'
  // values aside, and nothing changed it since.
  bool planKept_ = false;
};

// One registered table: its data source and its open cursors.
class TSQLiteVirtualTable : public TObject {
public:
  static constexpr TClassImpl<TSQLiteVirtualTable, TSQLiteVirtualTableClass> Class{"TSQLiteVirtualTable",
                                                                                   &TObject::Class};
  const TSQLiteVirtualTableClass& ClassType() const override { return Class; }

  TSQLiteVirtualTable(TSQLiteModule* module, std::string schemaName, std::string tableName,
                      TObjectPtr<TVirtualData> data);
  ~TSQLiteVirtualTable() override;
  // Frees the open cursors (before the data source).
  void BeforeDestruction() override;

  // Describes the source's fields and declares the table on db.
  virtual void DeclareTable(sqlite3* db);
  // The database SQLite connected the table to (for the conflict rule of a
  // statement that changes it).
  sqlite3* Db = nullptr;
  virtual const TSQLiteVirtualTableCursorClass& GetCursorClass() const;
  // The SQLite result code for an exception raised in a callback: 1.
  virtual int32_t GetErrorCode(const std::exception& e) const;
  // The error text for an exception raised in a callback: its message.
  virtual std::string GetErrorText(const std::exception& e) const { return e.what(); }

  // xBestIndex.
  void BestIndex(sqlite3_index_info* info);
  // xOpen: a new cursor of GetCursorClass, kept in Cursors.
  TSQLiteVirtualTableCursor* OpenCursor();
  // xClose: closes and frees the cursor; the last one closes an on-demand
  // source or tells the source that its cursors are closed.
  void CloseCursor(TSQLiteVirtualTableCursor* cursor);
  // Stores text as the table record's error message (SQLite takes it over).
  void SetErrorMessage(std::string_view text);
  // Reads one SQLite value into a TVirtualValue by the host's text mode.
  void GetSQLiteValue(TVirtualValue& value, sqlite3_value* arg);
  // xUpdate: delete (argc 1), insert (argv[0] NULL) or update; returns a
  // SQLite result code. A statement that names a row id is refused.
  int Update(int argc, sqlite3_value** argv, sqlite3_int64* rowId);
  // Marks the NULL values of an insert that are columns the running INSERT
  // does not name (VirtualValueOmitted); every NULL when the statement's
  // text is not known.
  void MarkOmittedValues(TVirtualValues& values);
  // The module's host, and its entry-point table.
  VirtualModuleHost& Host() const;
  TSQLite3API& API() const { return *api_; }

  sqlite3_vtab* Record() { return &record_; }
  static TSQLiteVirtualTable* FromRecord(sqlite3_vtab* record) { return static_cast<TableRecord*>(record)->Owner; }
  // How many of SQLite's table objects hold the record now.
  int SQLiteHolds() const { return holds_; }

  TSQLiteModule* Module;
  std::string SchemaName;  // empty for the main database
  std::string TableName;
  TObjectPtr<TVirtualData> Data;
  std::vector<TObjectPtr<TSQLiteVirtualTableCursor>> Cursors;
  // Why SQLite refused to create the table when it was last tried (its
  // declaration or its source failed); empty when it was made.
  std::string CreateError;

private:
  friend class TSQLiteModule;
  struct TableRecord : sqlite3_vtab {
    TSQLiteVirtualTable* Owner;
  };
  TableRecord record_{};
  TSQLite3API* api_;
  int holds_ = 0;
  // The INSERT text read last and its columns (rows of one statement read
  // it once).
  std::string insertText_;
  TInsertColumns insertColumns_;
};

// The registered tables in registration order (owned).
class TSQLiteVirtualTables {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TSQLiteVirtualTable* Items(int index) const;
  int Add(TObjectPtr<TSQLiteVirtualTable> table);
  // The first table whose name and, when schema is not empty, schema equal
  // the given ones, ignoring ASCII case; nullptr when none.
  TSQLiteVirtualTable* FindTable(std::string_view schema, std::string_view name) const;
  int IndexOf(const TSQLiteVirtualTable* table) const;
  // Takes a table out of the list without freeing it.
  TObjectPtr<TSQLiteVirtualTable> Extract(const TSQLiteVirtualTable* table);
  void Clear() { items_.clear(); }

private:
  std::vector<TObjectPtr<TSQLiteVirtualTable>> items_;
};

// The module "LiteModule" of one connection and its registered tables.
class TSQLiteModule : public TObject {
public:
  OSTRIX_CLASS(TSQLiteModule, TObject, TClassDesc)

  TSQLiteModule(VirtualModuleHost& connection, std::string name);
  ~TSQLiteModule() override;

  // Registers the module on the host's open database.
  void RegisterModule();
  // The callbacks as SQLite takes them (one record for every module object,
  // which is each registration's client data).
  static const sqlite3_module& ModuleRecord();
  // xCreate and xConnect: finds and declares the registered table.
  int ConnectTable(bool isCreate, sqlite3* db, int argc, const char* const* argv, sqlite3_vtab** vtab,
                   char** errMsg);

  // Appends a table; the module owns it from then on.
  TSQLiteVirtualTable* AddTable(TObjectPtr<TSQLiteVirtualTable> table);
  // Takes the table out of the registration and frees it, at once when
  // SQLite does not hold it, else when SQLite lets go of it.
  void ReleaseTable(TSQLiteVirtualTable* table);
  // ReleaseTable for every registered table, the last registered first.
  void ReleaseAllTables();
  // Tables released but still held by SQLite.
  int RetiredCount() const { return static_cast<int>(retired_.size()); }

  // A failure of a callback whose result SQLite ignores; the first one is
  // kept until raised.
  void SetPendingError(std::exception_ptr error);
  bool HasPendingError() const { return static_cast<bool>(pendingError_); }
  // Raises the pending error (and forgets it); nothing when there is none.
  void RaisePendingError();

  // SQLite let go of a table record (xDisconnect, xDestroy).
  void TableReleasedBySQLite(TSQLiteVirtualTable* table);

  VirtualModuleHost& Connection;
  TSQLiteVirtualTables Tables;
  std::string Name;

private:
  std::vector<TObjectPtr<TSQLiteVirtualTable>> retired_;
  std::exception_ptr pendingError_;
};

}  // namespace ostrix
