// A scripted provider for the framework tests: a connection whose commands
// record the SQL and parameter values they execute (optionally running them
// in a real SQLite database), a record set that fetches scripted rows and
// fails at a chosen row, metadata and loader subclasses, a transaction that
// records its calls, a generator service with old and new record buffers,
// and mapping rules whose converter manager holds the built-in converters.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRParams.h"
#include "framework/CRRecordSet.h"
#include "framework/CRTransaction.h"
#include "framework/DASQLGenerator.h"
#include "framework/FrameworkTestDoubles.h"
#include "platform/Unicode.h"

namespace ostrix::fwtest {

// ---------------------------------------------------------------------------
// Mapping rules over the built-in converters

inline TConverterManager* ScriptConverterManager() {
  static TObjectPtr<TConverterManager> manager = CreateObject<TConverterManager>();
  return manager.get();
}

class TScriptMapRules;
class TScriptMapRulesClass : public TClassImpl<TScriptMapRules, TCRMapRulesClass> {
public:
  using TClassImpl::TClassImpl;
  TConverterManager* GetConverterManager() const override { return ScriptConverterManager(); }
};

class TScriptMapRules : public TCRMapRules {
public:
  OSTRIX_CLASS(TScriptMapRules, TCRMapRules, TScriptMapRulesClass)
};

// Database type codes of the scripted columns, registered once.
constexpr uint16_t sdbText = 9101;
constexpr uint16_t sdbInt = 9102;
constexpr uint16_t sdbFloat = 9103;
constexpr uint16_t sdbDate = 9104;
inline void RegisterScriptTypeNames() {
  DBTypeInfos->Add(sdbText, "STEXT", true, false);
  DBTypeInfos->Add(sdbInt, "SINT", false, false);
  DBTypeInfos->Add(sdbFloat, "SFLOAT", false, false);
  DBTypeInfos->Add(sdbDate, "SDATE", false, false);
}

// ---------------------------------------------------------------------------
// Transaction, command, connection

// Records every call, savepoints included.
class TScriptTransaction : public TTestTransaction {
public:
  OSTRIX_CLASS(TScriptTransaction, TTestTransaction,
               TClassImpl<TScriptTransaction, TClassImpl<TTestTransaction, TCRTransactionClass>>)
  void Savepoint(const std::string& name) override { Calls.push_back("Savepoint " + name); }
  void ReleaseSavepoint(const std::string& name) override { Calls.push_back("ReleaseSavepoint " + name); }
  void RollbackToSavepoint(const std::string& name) override { Calls.push_back("RollbackToSavepoint " + name); }
};

// One execution as the connection's log keeps it.
struct TScriptExecution {
  std::string SQL;
  std::vector<Variant> Values;  // of every parameter (array items in row order)
  int32_t BatchIters = 1;
  int32_t BatchOffset = 0;
};

class TScriptCommand;
class TScriptCommandClass : public TClassImpl<TScriptCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  TSQLParserClass GetParserClass() const override { return SQLParserClassOf<TSQLParser>(); }
  const TCRMapRulesClass& GetMapRulesClass() const override { return TScriptMapRules::Class; }
};

class TScriptConnection;

// Executes by recording; a SELECT leaves rows waiting (cursor state 7).
// Raises ECRError when the text equals the connection's FailSQL or when the
// connection's FailAfter executions are used up. With a SQLite database on
// the connection the statement also runs there, its values bound by
// position.
class TScriptCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TScriptCommand, TCRCommand, TScriptCommandClass)

  bool BatchNeedsTransaction() override { return true; }
  bool BatchNeedsSavepoint() override { return true; }
  bool GetPrepared() override { return CursorState >= csPrepared; }
  void Unprepare() override { TCRCommand::Unprepare(); }
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState value) override { CursorState = value; }
  void Execute() override;

  TCursorState CursorState = csInactive;
};

class TScriptRecordSet;
class TScriptMetaData;
class TScriptLoader;

class TScriptConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TScriptConnection, TCRConnection, TClassImpl<TScriptConnection, TCRConnectionClass>)

  ~TScriptConnection() override {
    if (Db) sqlite3_close(Db);
  }

  const TCRCommandClass& GetCommandClass() const override { return TScriptCommand::Class; }
  const TCRTransactionClass& GetTransactionClass() const override { return TScriptTransaction::Class; }
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override { return TScriptMapRules::Class; }
  void Connect(const std::string& connectString) override {
    Connected = true;
    TCRConnection::Connect(connectString);
  }
  void Disconnect() override { Connected = false; }

  TScriptTransaction& Transaction() { return static_cast<TScriptTransaction&>(*InternalTransaction); }
  // Opens an in-memory SQLite database that commands also execute in.
  void OpenSQLite() {
    if (!Db) sqlite3_open(":memory:", &Db);
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "SQLite error";
      sqlite3_free(error);
      throw ECRError(1, message);
    }
  }

  std::vector<TScriptExecution> Log;
  std::string FailSQL;
  int FailAfter = -1;  // executions that succeed before one fails (-1: never)
  sqlite3* Db = nullptr;
};

inline void BindValue(sqlite3_stmt* stmt, int index, const Variant& value) {
  switch (value.VType()) {
    case varEmpty:
    case varNull:
      sqlite3_bind_null(stmt, index);
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      sqlite3_bind_int64(stmt, index, value.AsInt64());
      break;
    case varSingle:
    case varDouble:
      sqlite3_bind_double(stmt, index, value.AsDouble());
      break;
    default: {
      const std::string text = value.AsString();
      sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
}

inline void TScriptCommand::Execute() {
  auto* connection = dynamic_cast<TScriptConnection*>(Connection);
  TCRCommand* owner = ParentCommand ? ParentCommand : this;
  TScriptExecution entry{FinalSQL, {}, BatchIters, BatchOffset};
  for (int i = 0; i < owner->Params.Count(); ++i) {
    TParamDesc* param = owner->Params.GetItem(i);
    if (param->GetArraySize() > 1) {
      for (int row = 0; row < param->GetArraySize(); ++row) entry.Values.push_back(param->GetItemAsVariant(row));
    } else if (param->GetIsNull()) {
      entry.Values.push_back(Variant::Null());
    } else {
      entry.Values.push_back(param->GetValue());
    }
  }
  if (connection) {
    if (!connection->FailSQL.empty() && FinalSQL == connection->FailSQL) throw ECRError(5, "Scripted failure");
    if (connection->FailAfter == 0) throw ECRError(6, "Scripted failure");
    if (connection->FailAfter > 0) --connection->FailAfter;
    connection->Log.push_back(entry);
    if (connection->Db) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(connection->Db, FinalSQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw ECRError(1, sqlite3_errmsg(connection->Db));
      for (size_t i = 0; i < entry.Values.size(); ++i) BindValue(stmt, static_cast<int>(i) + 1, entry.Values[i]);
      const int rc = sqlite3_step(stmt);
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw ECRError(rc, sqlite3_errmsg(connection->Db));
    }
  }
  const bool rows = FinalSQL.size() >= 6 && SameTextAscii(std::string_view(FinalSQL).substr(0, 6), "SELECT");
  ResultKind = rows ? rkRows : rkNoRows;
  CursorState = rows ? csExecuted : csInactive;
}

// ---------------------------------------------------------------------------
// Record set

// One scripted result column.
struct TScriptColumn {
  TScriptColumn(std::string name, uint16_t dataType = dtInteger, uint16_t length = 0, uint16_t dbType = sdbInt,
                std::string table = {}, bool autoIncrement = false, bool readOnly = false, std::string actualName = {})
      : Name(std::move(name)),
        DataType(dataType),
        Length(length),
        DBType(dbType),
        Table(std::move(table)),
        AutoIncrement(autoIncrement),
        ReadOnly(readOnly),
        ActualName(std::move(actualName)) {}
  std::string Name;
  uint16_t DataType;
  uint16_t Length;
  uint16_t DBType;
  std::string Table;  // the table it comes from, as named in the statement
  bool AutoIncrement;
  bool ReadOnly;
  std::string ActualName;  // the column's name in its table (default Name)
};

// Fetches Rows for the statement; raises ECRError at row FailAtRow (0-based,
// -1 never) while filling a block. Describing the fields also lists the
// statement's tables.
class TScriptRecordSet : public TCRRecordSet {
public:
  OSTRIX_CLASS(TScriptRecordSet, TCRRecordSet, TClassImpl<TScriptRecordSet, TCRRecordSetClass>)

  void CreateCommand() override { SetCommand(TScriptCommand::Class.Create()); }
  TScriptCommand& ScriptCommand() { return static_cast<TScriptCommand&>(*Command); }

  void InternalInitFieldDescs() override {
    if (TablesInfo->Count() == 0 && !Command->FinalSQL.empty())
      Command->GetSQLInfo()->ParseTablesInfo(Command->FinalSQL, *TablesInfo);
    uint16_t no = 0;
    for (const TScriptColumn& c : Columns) {
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      auto* field = static_cast<TCRFieldDesc*>(f.get());
      field->Name = c.Name;
      field->ActualName = c.ActualName.empty() ? c.Name : c.ActualName;
      field->SetDataType(c.DataType);
      field->Length = c.Length;
      field->Size = GetBufferSize(c.DataType, c.Length);
      field->FieldNo = ++no;
      field->ActualFieldNo = no - 1;
      field->DBType = c.DBType;
      field->DBLength = c.Length;
      field->IsAutoIncrement = c.AutoIncrement;
      field->ReadOnly = c.ReadOnly;
      if (!c.Table.empty()) field->TableInfo = TablesInfo->FindByName(c.Table);
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
  }

  void InternalOpen(bool reopening) override {
    nextRow_ = 0;
    TCRRecordSet::InternalOpen(reopening);
  }
  void InternalClose() override {
    TCRRecordSet::InternalClose();
    CloseCommand();
  }

  void FetchBlock(TBlockHeader* block, bool, int32_t& rowsFetched) override {
    ++FetchBlockCalls;
    rowsFetched = 0;
    while (rowsFetched < block->ItemCount && nextRow_ < Rows.size()) {
      if (static_cast<int64_t>(nextRow_) == FailAtRow) throw ECRError(7, "Fetch failed");
      uint8_t* record = ItemRecord(BlockManager->ItemAt(block, rowsFetched));
      InitRecord(record);
      CreateComplexFields(record, true);
      const std::vector<Variant>& row = Rows[nextRow_];
      for (int i = 0; i < Fields->Count() && i < static_cast<int>(row.size()); ++i)
        PutFieldAsVariant(Fields->Items(i), record, row[static_cast<size_t>(i)], false);
      ++rowsFetched;
      ++nextRow_;
    }
    // The cursor ends with the last row, or (LazyEnd) only when a block
    // comes back short.
    if (LazyEnd ? rowsFetched < block->ItemCount : nextRow_ >= Rows.size()) Command->SetCursorState(csFetched);
  }

  std::vector<TScriptColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  int64_t FailAtRow = -1;
  bool LazyEnd = false;
  int FetchBlockCalls = 0;

private:
  size_t nextRow_ = 0;
};

// A metadata object over scripted record sets; GetTables notes its call and
// returns the table fields with one row per name in TableNames.
class TScriptMetaData : public TCRMetaData {
public:
  OSTRIX_CLASS(TScriptMetaData, TCRMetaData, TClassImpl<TScriptMetaData, TCRMetaDataClass>)

  TObjectPtr<TCRRecordSet> CreateRecordSet() override { return TScriptRecordSet::Class.Create(); }
  TData* GetTables(const TStrValueStringList&) override {
    ++GetTablesCalls;
    CreateTablesFields();
    OpenResult();
    for (const std::string& name : TableNames) {
      DataHelper->InitRecord();
      DataHelper->SetFieldValue(3, Variant(name));
      DataHelper->SetFieldValue(4, Variant("table"));
      DataHelper->AppendRecord();
    }
    Data->SetToBegin();
    return Data.get();
  }

  int GetTablesCalls = 0;
  std::vector<std::string> TableNames;
};

class TScriptLoader : public TCRSimpleLoader {
public:
  OSTRIX_CLASS(TScriptLoader, TCRSimpleLoader, TClassImpl<TScriptLoader, TCRLoaderClass>)
  TObjectPtr<TCRCommand> CreateCommand() override { return TScriptCommand::Class.Create(); }
};

inline const TCRRecordSetClass& TScriptConnection::GetRecordSetClass() const { return TScriptRecordSet::Class; }
inline const TCRLoaderClass& TScriptConnection::GetLoaderClass() const { return TScriptLoader::Class; }
inline const TCRMetaDataClass& TScriptConnection::GetMetaDataClass() const { return TScriptMetaData::Class; }

// ---------------------------------------------------------------------------
// Generator service

// Supplies the old and new record buffers and the SQL texts a test sets.
class TScriptGeneratorService : public TSQLGeneratorService {
public:
  OSTRIX_CLASS(TScriptGeneratorService, TSQLGeneratorService,
               TClassImpl<TScriptGeneratorService, TSQLGeneratorServiceClassImpl>)

  uint8_t* GetOldRecBuf() override { return OldBuf; }
  uint8_t* GetNewRecBuf() override { return NewBuf; }
  std::string GetFinalSQL() override { return FinalSQL; }
  std::string GetSourceSQL() override { return SourceSQL; }
  std::string GetCountSQL() override { return std::string(); }
  bool FieldModified(TCRFieldDesc* field) override { return field->Name == ModifiedBlob; }

  uint8_t* OldBuf = nullptr;
  uint8_t* NewBuf = nullptr;
  std::string FinalSQL;
  std::string SourceSQL;
  std::string ModifiedBlob;
};

// A connected scripted connection.
inline TObjectPtr<TScriptConnection> NewScriptConnection() {
  TObjectPtr<TCRConnection> connection = TScriptConnection::Class.Create();
  connection->Connect(std::string());
  return TObjectPtr<TScriptConnection>(static_cast<TScriptConnection*>(connection.release()));
}

// A scripted record set bound to the connection, with its statement.
inline TObjectPtr<TScriptRecordSet> NewScriptRecordSet(TCRConnection* connection, const std::string& sql,
                                                       std::vector<TScriptColumn> columns) {
  TObjectPtr<TCRRecordSet> rs = TScriptRecordSet::Class.Create();
  auto* script = static_cast<TScriptRecordSet*>(rs.release());
  TObjectPtr<TScriptRecordSet> result(script);
  result->SetConnection(connection);
  result->SetSQL(sql);
  result->Columns = std::move(columns);
  return result;
}

}  // namespace ostrix::fwtest
