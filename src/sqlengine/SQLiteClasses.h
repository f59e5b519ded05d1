// The SQLite provider's classes and the routines that read declared types and
// dates from SQLite text and write the parts of a time-stamp text.
//
// One header for the unit; the sources are split by class family:
// SQLiteConnection.cpp (connection and transaction),
// SQLiteCommand.cpp (command, parameters and value binding),
// SQLiteTypes.cpp (the conversion object),
// SQLiteSQLInfo.cpp (SQL info and table info),
// SQLiteRecordSet.cpp, SQLiteMetaData.cpp,
// SQLiteLoader.cpp and SQLiteText.cpp (declared
// types and date texts).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRTimeStamp.h"
#include "convert/DateTimeText.h"
#include "framework/CRClasses.h"
#include "platform/DateUtils.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/SQLiteCodec.h"

namespace ostrix {

// Splits a declared type such as DECIMAL(10,2): typeName keeps the text
// before '(' (untrimmed), size and scale the numbers in the parentheses; -1
// for a part that is absent or not a number. Without both parentheses the
// name stays as it is.
void ParseTypeSize(std::string& typeName, int32_t& size, int32_t& scale);

// Reads a time stamp with a time-zone offset ("date time +hh:mm") with the
// given separators and formats and three fraction digits; raises
// EConvertError("Could not parse SQL TimeStamp Offset string"). The process
// defaults are not touched, so threads may parse at the same time.
void LiteStrToTimeStampOffset(TSQLTimeStampOffset& value, std::string_view text, char dateSeparator,
                              char timeSeparator, std::string_view dateFormat, std::string_view timeFormat);

// The fraction part of a time-stamp text: empty for 0, else the process's
// decimal separator and the fraction padded to digits places, without
// trailing zeros (120 with 6 digits is ".00012").
void FractionToText(std::string& text, uint32_t fraction, int16_t digits);

// The offset part of a time-stamp text: empty for 0:00, else the sign of
// hours, two-digit hours, the separator and two-digit minutes ("+05:30").
void TimeZoneOffsetToText(std::string& text, int16_t hours, int16_t minutes, char separator);

// ---------------------------------------------------------------------------
// Property ids of the SQLite provider

constexpr TPropId prLiteClientLibrary = 1002;
constexpr TPropId prLiteRecordSetNoTypes = 1003;
constexpr TPropId prLiteEncryptionKey = 1004;
constexpr TPropId prLiteAnsiText = 1005;
constexpr TPropId prLiteSharedCache = 1006;
constexpr TPropId prBusyTimeout = 1007;
constexpr TPropId prReadUncommitted = 1008;
constexpr TPropId prUniNoCaseCollation = 1010;
constexpr TPropId prLiteOption1011 = 1011;  // date format of date parameters
constexpr TPropId prLiteOption1012 = 1012;  // time format of time parameters
constexpr TPropId prForeignKeys = 1013;
constexpr TPropId prDirect = 1014;
constexpr TPropId prLiteCreateDatabase = 1015;
constexpr TPropId prEncryptionAlgorithm = 1016;
constexpr TPropId prLoaderOption1017 = 1017;  // the loader's commit interval
constexpr TPropId prLiteOption1018 = 1018;    // bare numbers in date texts are Unix seconds / Julian days
constexpr TPropId prEnableLoadExtension = 1019;
constexpr TPropId prLiteConnectMode = 1020;
constexpr TPropId prLiteRecordSetUnknownStringAsString = 1022;
constexpr TPropId prLiteRecordSetFlag1023 = 1023;  // value-based typing of untyped columns
constexpr TPropId prLockingMode = 1025;
constexpr TPropId prSynchronous = 1026;
constexpr TPropId prJournalMode = 1027;
constexpr TPropId prLiteIntegerAsInt64 = 1028;
constexpr TPropId prLiteRealAsDouble = 1035;

class TSQLiteConnection;
class TSQLiteCommand;
class TSQLiteRecordSet;

// ---------------------------------------------------------------------------
// Values for SQLite

class TSQLiteTypes;
class TSQLiteTypesClass : public TClassOf<TSQLiteTypes, TSQLiteConnection*> {
public:
  using TClassOf::TClassOf;
};

// The per-connection conversion object: framework values as the texts, bytes
// and storage classes SQLite receives.
class TSQLiteTypes : public TObject {
public:
  OSTRIX_CLASS(TSQLiteTypes, TObject, TClassImpl<TSQLiteTypes, TSQLiteTypesClass>)

  explicit TSQLiteTypes(TSQLiteConnection* connection) : Connection(connection) {}

  // The text SQLite receives for a value: a TBlob's contents (UTF-16 or
  // 8-bit by the connection's prUseUnicode), any other value as text, then
  // encoded for SQLite by the connection. "Cannot convert type" for an
  // object that is not a TBlob.
  virtual std::string VariantToText(const Variant& value);

  // Storage class of a data type (1 integer, 2 float, 3 text, 4 blob) and
  // whether the text is a date or time.
  static uint16_t GetStorageClass(uint16_t dataType, bool& isDateTime);
  // Data type of a Variant type (0 for strings and every type without one).
  static uint16_t GetVariantDataType(TVarType varType);
  // Text of a date or time value: "yyyy-mm-dd", "hh:nn:ss" or both, with
  // the fraction of the second in fractionDigits digits (500 ms is ".5" at
  // any count); time stamps with three digits, offsets after a blank.
  static std::string DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value);
  // Bytes of a binary value: a byte array's elements, a TBlob's contents,
  // else the value's text as UTF-8.
  static std::vector<uint8_t> VariantToBytes(const Variant& value);

  TSQLiteConnection* Connection;
};

// ---------------------------------------------------------------------------
// Function and collation managers

// The connection reaches its function and collation managers through these
// two bases; the managers themselves (TSQLiteFunctionManager,
// TSQLiteCollationManager) live in their own units and are wrapped in
// adapters that derive from these (LiteManagersVirtual). A connection
// makes its managers on first use with CreateFunctionManager and
// CreateCollationManager, which ask the process-wide factories below; the
// unit that provides the adapters installs the factories at start-up. Without a
// factory the connection has no such manager and skips the calls.
class TSQLiteFunctionManagerBase : public TObject {
public:
  OSTRIX_CLASS(TSQLiteFunctionManagerBase, TObject, TClassDesc)
  explicit TSQLiteFunctionManagerBase(TSQLiteConnection* connection) : Connection(connection) {}
  // The connection's built-in SQL functions (the mathematical ones), added
  // to the manager and registered on the open database; at every Connect.
  virtual void RegisterSQLFunctions() {}
  // Registers every function of the manager on the open database; at the
  // end of every Connect.
  virtual void RegisterAll() {}
  TSQLiteConnection* Connection;
};

using TSQLiteCollationCompare = std::function<int32_t(const std::string& a, const std::string& b)>;

class TSQLiteCollationManagerBase : public TObject {
public:
  OSTRIX_CLASS(TSQLiteCollationManagerBase, TObject, TClassDesc)
  explicit TSQLiteCollationManagerBase(TSQLiteConnection* connection) : Connection(connection) {}
  // "UniNoCase": registered at every Connect while prUniNoCaseCollation is
  // on, and at once when it is switched on; removed when it is switched off.
  virtual void RegisterDefaultCollations() {}
  virtual void UnregisterDefaultCollations() {}
  // A collation of 8-bit texts (negative, 0 or positive) registered under
  // name, replacing one of the same name; for a connection's own collations.
  virtual void RegisterCollation(std::string_view /*name*/, TSQLiteCollationCompare /*compare*/) {}
  TSQLiteConnection* Connection;
};

using TSQLiteFunctionManagerFactory = std::function<TObjectPtr<TSQLiteFunctionManagerBase>(TSQLiteConnection*)>;
using TSQLiteCollationManagerFactory = std::function<TObjectPtr<TSQLiteCollationManagerBase>(TSQLiteConnection*)>;
// Set by the function and collation units' start-up, cleared by their
// shut-down; read by every connection.
extern TSQLiteFunctionManagerFactory SQLiteFunctionManagerFactory;
extern TSQLiteCollationManagerFactory SQLiteCollationManagerFactory;

// ---------------------------------------------------------------------------
// SQL info and table info

// How SQLite quotes and splits names. A name is quoted in '[' and ']'; a name
// that holds ']' (SQLite has no escape inside brackets) is quoted in double
// quotes with inner double quotes doubled instead.
class TSQLiteInfo : public TSQLInfo {
public:
  OSTRIX_CLASS(TSQLiteInfo, TSQLInfo, TClassImpl<TSQLiteInfo, TSQLInfoClassImpl>)
  using TSQLInfo::TSQLInfo;

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  int IdentCase() const override { return 2; }
  bool QuotedParamNamesAllowed() const override { return false; }
  // A well-formed SQLite identifier in '[' ']' (no ']' inside), in double
  // quotes or in backticks (inner quotes of those two doubled).
  bool IsQuoted(const std::string& name) const override;
  std::string Quote(const std::string& name, char lq, char rq) const override;
  std::string UnQuote(const std::string& name) const override;
  // The base's split; the part in the schema position is the catalog (the
  // attached database): db.tbl gives catalog db and name tbl.
  void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const override;
  // The base's scan; each table's full name is the name as written and its
  // table name the name part of it.
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) override;
};

// The shared SQL info of the provider (no lexer), made by
// LiteClassesVirtualInitialize and freed by LiteClassesVirtualFinalize.
extern TSQLiteInfo* SQLiteInfo;
void LiteClassesVirtualInitialize();
void LiteClassesVirtualFinalize();

// A table of a statement that also keeps its database-qualified name.
class TSQLiteTableInfo : public TCRTableInfo {
public:
  OSTRIX_CLASS(TSQLiteTableInfo, TCRTableInfo, TClassImpl<TSQLiteTableInfo, TCRTableInfoClassImpl>)
  using TCRTableInfo::TCRTableInfo;
  std::string GetTableNameFull() const override { return TableNameFull; }
  void SetTableNameFull(const std::string& value) override { TableNameFull = value; }
  std::string TableNameFull;
  // Key columns of the table among the result's columns (the record set counts them).
  int32_t KeyColumnCount = 0;
};

// ---------------------------------------------------------------------------
// Connection and transaction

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
  std::string EncodeWideText(std::u16string_view text) const;
  std::u16string DecodeText(const char* text, bool isUTF8) const;
  std::string DecodeAnsiText(const char* text) const { return text ? std::string(text) : std::string(); }
  // Text from SQLite as the system's 8-bit (UTF-8) text.
  std::string DecodeToString(const char* text) const;

  sqlite3* Handle() const { return API->Handle; }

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
  // The text of the statement a command of this connection is stepping
  // (empty between steps), for the virtual tables it writes.
  std::string_view RunningStatement;

protected:
  // The option PRAGMAs and calls of a connect (step order of Connect).
  void ApplyLockingMode();
  void ApplySynchronous();
  void ApplyJournalMode();
  void ApplyBusyTimeout();
  void ApplyReadUncommitted();
  void ApplyForeignKeys();

private:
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

private:
  TSQLiteConnection* FirstConnection() const;
};

// ---------------------------------------------------------------------------
// Parameters and the command

// A parameter with the name it stands under in the text SQLite prepares
// (without ':'; a quoted name unquoted with blanks made '_').
class TSQLiteParamDesc : public TParamDesc {
public:
  OSTRIX_CLASS(TSQLiteParamDesc, TParamDesc, TClassImpl<TSQLiteParamDesc, TParamDescClassImpl>)
  std::string BindName;
};

class TSQLiteCommandClass : public TClassImpl<TSQLiteCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  const TCRTableInfoClass& GetTableInfoClass() const override;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
};

// The SQLite provider's command: a text of one or more statements, prepared
// one by one; parameters bound by name or position; stepping with a retry on
// a busy or locked database while prBusyTimeout (seconds) allows.
class TSQLiteCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TSQLiteCommand, TCRCommand, TSQLiteCommandClass)

  TSQLiteCommand();
  ~TSQLiteCommand() override;

  void CreateNestedCommand() override {}
  bool BatchNeedsTransaction() override { return true; }
  bool BatchNeedsSavepoint() override { return true; }
  void InternalExecuteBatch(int32_t iters, int32_t offset) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return Stmt != nullptr; }
  void Execute() override;
  // Finalizes the statement.
  void Close() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState value) override { CursorState = value; }
  void SetSQL(const std::string& value) override;
  // Finds the parameters (":name", ":"quoted name"", "?"), keeps the markers
  // in the text and classifies the statement.
  std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) override;
  void DetectSQLType() override { DetectSQLTypeOf(SQL); }
  uint8_t DetectSQLTypeOf(const std::string& sql) override;
  std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) override;
  bool GetProp(TPropId id, Variant& value) override;
  // Interrupts the database while a statement is open. Not part of any
  // execution: sqlite3_interrupt would break off every statement running
  // on the connection.
  void AfterExecuteHook() override;

  // --- Introduced
  virtual void BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant* value,
                         const TFormatSettings& formatSettings);
  virtual void Check(int32_t resultCode);
  // Prepares the next statement of the remaining text.
  virtual void InternalPrepare();
  // Executes every batch row.
  virtual void InternalExecute();

  void BindParams(int rowIndex);
  TSQLiteParamDesc* FindParamByBindName(const std::string& name) const;
  void BindBlobValue(int index, const Variant& value);
  void BindTextValue(int index, const Variant& value);
  void BindText(int index, const char* text, int64_t length);
  void BindWideText(int index, std::u16string_view text);
  // ResultKind from the prepared statement: rows when it has result columns
  // or is a row-returning PRAGMA.
  void DetectResultKind();
  void SetDefaultDateFormats();
  // The connection's date and time formats (prLiteOption1011/1012) when set.
  void TakeConnectionDateFormats();
  // The prepared statement only reads (sqlite3_stmt_readonly); a statement
  // that is not prepared counts as reading.
  bool StatementIsReadOnly() const;
  // Steps the statement with the busy retry; the result code. While the
  // rows come from a held result, moves to its next row.
  int Step();
  TSQLiteConnection* GetLiteConnection() const { return LiteConnection; }
  bool HoldsSeveralStatements() override;
  bool RowsFromEarlierStatement() override { return held_ != nullptr; }

  // The current row of the result and its columns, as the sqlite3_column_
  // functions of the same names give them: from the statement, or from the
  // held result of an earlier statement of the text.
  int ColumnCount() const;
  int ColumnType(int column) const;
  int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  // Never null: "" for NULL.
  const char* ColumnText(int column) const;
  const void* ColumnBlob(int column) const;
  int ColumnBytes(int column) const;
  // The statement's value of the column, for the sqlite3_value_ functions;
  // null with a held result, and on a connection SQLite locks (its values
  // are only read through the calls above there).
  sqlite3_value* ColumnValue(int column) const;
  const char* ColumnName(int column) const;
  const char* ColumnDeclType(int column) const;
  const char* ColumnOriginName(int column) const;
  const char* ColumnTableName(int column) const;
  const char* ColumnDatabaseName(int column) const;

  // --- Fields
  TCursorState CursorState = csInactive;
  int32_t LastResult = 0;
  int32_t RowsAffected = 0;
  // The last execution moved on to a later statement of a text of several:
  // the statement prepared now is not the one described before it ran.
  bool MovedToLaterStatement = false;
  bool SuppressBatchDone = false;
  bool RowReturningPragma = false;
  char DateSeparator = '-';
  std::string DateFormat = "yyyy-mm-dd";
  char TimeSeparator = ':';
  std::string TimeFormat = "hh:nn:ss";
  TSQLiteConnection* LiteConnection = nullptr;
  sqlite3_stmt* Stmt = nullptr;
  // UTF-16 text of the column being read (the record set's buffer).
  std::u16string WideBuffer;

protected:
  // The private copy of the text being prepared, where the statement being
  // prepared starts, and the bytes not prepared yet (0: copy the text again).
  std::string statementText_;
  size_t statementStart_ = 0;
  size_t nextStatement_ = 0;
  int32_t remaining_ = 0;
  // UTF-8 text of a wide parameter.
  std::string bindBuffer_;
  // Parameter markers of the statements of the text bound so far.
  int positionalBefore_ = 0;
  // The rows of the last statement of the text that returned rows, read to
  // their end because later statements followed it; null while the rows
  // come from the statement itself.
  struct THeldResult;
  std::unique_ptr<THeldResult> held_;
  // Reads the statement's rows from the current one to the end.
  std::unique_ptr<THeldResult> HoldResult();
  // The settings parameters are written with (BindSettings), kept from row
  // to row while the formats and separators stay.
  const TFormatSettings& BindSettings();
  std::optional<TFormatSettings> bindSettings_;
  // The finalize entry of the table the statement was prepared with.
  decltype(&::sqlite3_finalize) finalize_ = nullptr;
};

// ---------------------------------------------------------------------------
// Record set

// The SQLite provider's record set: types its columns from SQLite's column
// metadata and declared types (or from the values, with prLiteRecordSetFlag1023),
// and reads rows of the prepared statement straight into fetch blocks.
class TSQLiteRecordSet : public TCRRecordSet {
public:
  OSTRIX_CLASS(TSQLiteRecordSet, TCRRecordSet, TClassImpl<TSQLiteRecordSet, TCRRecordSetClass>)

  TSQLiteRecordSet();
  void AfterConstruction() override;

  void InternalPrepare() override;
  void InternalClose() override;
  void InternalInitFieldDescs() override;
  void ExplicitInitFields() override;
  void GetDataAsVariant(const void* data, uint16_t len, uint16_t dataType, uint16_t subDataType, bool hasParent,
                        bool isFixed, Variant& value, bool oldValue) override;
  void PutDataAsVariant(void* data, uint8_t* lenPtr, uint16_t dataType, uint16_t len, uint16_t scale, bool hasParent,
                        const Variant& value, bool raw) override;
  void SetToEnd() override;
  void CreateCommand() override;
  void SetCommand(TObjectPtr<TCRCommand> value) override;
  bool IncludeIdentityField() override { return true; }
  void FetchBlock(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched) override;
  bool NeedUnprepareAfterFetch() override { return !Prepared; }
  bool NeedInitFields() override;
  void ExecCommand(int32_t iters, int32_t offset) override;
  // The base's open. A value that the type of its column cannot hold as it
  // is (2.5 or 'abc' under an integer column typed from the first row or
  // the first SELECT of a UNION, a text longer than the column's size, ...)
  // found while the open reads rows, before any row is handed out: the
  // column is widened to what the value needs and the statement runs again
  // (a statement that only reads). Else, and for such a value found in a
  // later fetch, the read fails with an error naming the column.
  void OpenCursor(bool reopening) override;
  void DetectIdentityField() override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // --- Introduced
  void CreateFieldDescs(int columnCount);
  [[noreturn]] virtual void RaiseUnknownDataType(TFieldDesc* field);
  virtual uint16_t GetDBTypeByName(const std::string& typeName, int32_t& size, int32_t& scale);
  virtual uint16_t GetDBTypeBySQLiteType(int storageClass);
  virtual uint16_t GetUnknownDBType() { return 605; }
  virtual bool IsFixedCharDBType(uint16_t dbType) { return dbType == 615; }
  virtual void GetDataTypeByDBType(uint16_t dbType, uint16_t& dataType, uint16_t& subDataType);

  void DescribeField(TCRFieldDesc* field, int column);
  void ApplyFieldType(TCRFieldDesc* field);
  void GetFieldTypeAndSize(const std::string& name, uint16_t dbType, int32_t dbLength, int32_t dbScale,
                           uint16_t& dataType, uint16_t& subDataType, int32_t& length, int32_t& scale, bool& fixed);
  void DetectTypesFromValues();
  void ReadRow(uint8_t* recBuf);
  void ReadRowAsLiterals(uint8_t* recBuf);
  TSQLiteCommand* GetLiteCommand() const { return LiteCommand; }

  TSQLiteCommand* LiteCommand = nullptr;
  bool NoTypes = false;
  bool UnknownStringAsString = false;
  bool DetectionPending = false;
  bool ExplicitFields = false;
  // Per result column with value typing: -1 typed, 0 waiting, else the type
  // code found from a value.
  std::vector<int32_t> DetectedTypes;
  bool ValueTyping = false;
  // An expression column was described before any row was waiting (a
  // prepared statement): the first row of the open describes it again.
  bool TypedWithoutRow = false;
  // Some column has no declared type: its type came from a value.
  bool TypedFromValues = false;
  bool TypesFollowValues() const override { return TypedFromValues; }

private:
  TSQLiteConnection* LiteConnection() const;
  void ReadDateTime(TCRFieldDesc* field, const char* text, uint8_t* data);
  // What the fetch of a block sets up once: a record as InitRecord leaves
  // it, copied into every record of the block, and whether the command's
  // date formats are the defaults (dates then read through the fast path).
  std::vector<uint8_t> emptyRecord_;
  bool canonicalDates_ = false;
  // Raises the (internal) request to widen the field to the declared type
  // typeName that OpenCursor answers.
  [[noreturn]] void RaiseWiderTypeNeeded(const TFieldDesc* field, const char* typeName);
  // Per result column: the declared type a value needed ("" for none),
  // kept while the statement stays prepared.
  std::vector<std::string> WidenedTypes;
  bool WideningPending = false;
  [[noreturn]] void RaiseOutOfRange(TFieldDesc* field, int64_t value);
};

// ---------------------------------------------------------------------------
// Metadata

struct TColumnInfo {
  std::string Name;
  std::string DataType;
  bool AutoIncrement = false;
  std::string DefaultValue;
  int32_t DataLength = -1;
  int32_t DataScale = -1;
  bool NotNull = false;
};

struct TIndexColumnInfo {
  int32_t ColumnIndex = -1;
  bool Descending = false;
};

// 0 primary key, 1 unique, 2 check, 3 foreign key.
struct TConstraintInfo {
  uint8_t ConstraintType = 0;
  std::string Name;
  std::vector<TIndexColumnInfo> Columns;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

// Metadata of an SQLite database: tables and views from sqlite_master,
// columns and indexes from the PRAGMAs, constraints from the table's
// CREATE TABLE text and its foreign keys. Names reach SQL quoted.
class TSQLiteMetaData : public TCRMetaData {
public:
  OSTRIX_CLASS(TSQLiteMetaData, TCRMetaData, TClassImpl<TSQLiteMetaData, TCRMetaDataClass>)

  TObjectPtr<TCRRecordSet> CreateRecordSet() override;
  void GetMetaDataKindsList(std::vector<std::string>& list) override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  void CreateColumnsFields() override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetProcedures(const TStrValueStringList& restrictions) override;
  TData* GetProcedureParameters(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;

  // Parses a CREATE TABLE text (from its first '(').
  static TTableMembers ParseTableMembers(const std::string& sql, const std::string& tableName);

protected:
  // Runs the statement on the internal record set and opens it.
  void OpenQuery(const std::string& sql);
  void CloseQuery();
  // Runs the statement and returns every row it gives, every field; the
  // internal record set is closed again, also on failure.
  std::vector<std::vector<Variant>> ReadQuery(const std::string& sql);
  // The restriction's value, trimmed; "TABLE_NAME restriction must be set"
  // when required and empty.
  static std::string Restriction(const TStrValueStringList& restrictions, const std::string& name, bool required);
};

// ---------------------------------------------------------------------------
// Loader

// Inserts row by row; with prAutoCommit it commits what was open, then works
// inside its own transaction and commits it every prLoaderOption1017 rows
// (with 0 only at Finish).
class TSQLiteLoader : public TCRSimpleLoader {
public:
  OSTRIX_CLASS(TSQLiteLoader, TCRSimpleLoader, TClassImpl<TSQLiteLoader, TCRLoaderClass>)

  void InternalPrepare() override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;
  void Finish() override;
  TObjectPtr<TCRCommand> CreateCommand() override;
  void FlushRow() override;

  bool AutoCommit = false;
  bool AutoCommitActive = false;
  int32_t CommitInterval = 0;

private:
  TCRTransaction* LoaderTransaction() const;
};

}  // namespace ostrix
