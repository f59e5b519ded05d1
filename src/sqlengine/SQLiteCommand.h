// The SQLite provider's command and its parameters (SQLiteCommand.cpp).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRParams.h"
#include "framework/CRSQLInfo.h"
#include "platform/FormatSettings.h"

namespace ostrix {

class TSQLiteConnection;
class TSQLiteCommand;

// A parameter with the name it stands under in the text SQLite prepares
// (without ':'; a quoted name unquoted with blanks made '_').
class TSQLiteParamDesc : public TParamDesc {
public:
  OSTRIX_CLASS(TSQLiteParamDesc, TParamDesc, TClassImpl<TSQLiteParamDesc, TParamDescClassImpl>)
  std::string BindName;
};

// What parsing a text records on a command (ParseSQL): its processed text,
// kind, parameters and markers. The connection keeps it for the next command
// of the same class given the same text, which takes it instead of parsing
// again (TSQLiteCommand::ParseText). A command whose ParseSQL records more
// keeps that in a derived record (NewParse, TakeParse).
struct TSQLiteParse {
  virtual ~TSQLiteParse() = default;
  struct TParam {
    std::string Name, BindName;
  };
  struct TMarker {
    std::string Name;
    int32_t Start = 0, End = 0;
    int Param = -1;  // the index in Params; -1 for none
    bool ColumnValue = false;  // TDAParamInfo::ColumnValue
  };
  std::string FinalSQL;
  uint8_t SQLType = stUnknown;
  bool RowReturningPragma = false;
  bool NumberedMarkers = false;
  std::vector<TParam> Params;
  std::vector<TMarker> Markers;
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
  // ParseSQL, or the parse the connection kept of the same text for this
  // class of command; a parse made here is handed to the connection to keep.
  std::string ParseText(const std::string& sql) override;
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
  // The text BindParam binds a value of a date or time parameter as (the
  // framework's date, time and time-stamp types, and a parameter without a
  // type that holds a date); false, Text untouched, for any other.
  virtual bool DateTimeParamText(uint16_t dataType, uint16_t subDataType, const Variant& value,
                                 const TFormatSettings& formatSettings, std::string& text) const;
  // Text is the text a date or time parameter of the row bound last
  // (BindParams) was bound as (DateTimeParamText): a value that came to SQL
  // as that text is named as the date and time it is. Looked up only when
  // a value is refused; binding records no more than the row.
  bool BoundAsDateTime(std::string_view text);
  // Whether Param's value of the row bound last was bound as Text, a date
  // or time parameter (DateTimeParamText).
  bool BoundAsDateTime(TParamDesc& param, std::string_view text);
  virtual void Check(int32_t resultCode);
  // Prepares the next statement of the remaining text.
  virtual void InternalPrepare();
  // Executes every batch row.
  virtual void InternalExecute();

  void BindParams(int rowIndex);
  TSQLiteParamDesc* FindParamByBindName(const std::string& name) const;
  void BindBlobValue(int index, const Variant& value);
  void BindTextValue(int index, const Variant& value);
  void BindText(int index, const std::string& text);
  // A long 8-bit text bound in place: SQLite keeps a share of the value,
  // which never changes, until the parameter is bound again or the
  // statement is finalized. A short one is bound as BindText binds it.
  void BindHeldText(int index, const Variant& value);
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
  // rows come from a held result, moves to its next row. The connection
  // knows the command as running meanwhile (RunningCommand).
  int Step();
  // The text of the statement being prepared or run; empty when not known.
  std::string_view RunningStatement() const;
  // The command's text may compare a row value with IN (ComparesRowValueIn),
  // looked at once a text, when a virtual table first asks while the
  // command prepares or runs.
  bool MayCompareRowValueIn() const;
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
  // The rows the text's last statement changed, over the rows of a batch;
  // -1 when that statement is neither a row change nor a query.
  int32_t RowsAffected = 0;
  // The last execution moved on to a later statement of a text of several:
  // the statement prepared now is not the one described before it ran.
  bool MovedToLaterStatement = false;
  bool SuppressBatchDone = false;
  bool RowReturningPragma = false;
  // The text holds a '?N' marker: a marker that has no name in SQLite (a '?',
  // or a number no marker names) is then the parameter of its number in
  // every statement (BindParams).
  bool NumberedMarkers = false;
  char DateSeparator = '-';
  std::string DateFormat = "yyyy-mm-dd";
  char TimeSeparator = ':';
  std::string TimeFormat = "hh:nn:ss";
  TSQLiteConnection* LiteConnection = nullptr;
  sqlite3_stmt* Stmt = nullptr;
  // UTF-16 text of the column being read (the record set's buffer).
  std::u16string WideBuffer;

protected:
  // A new record for the current parse, of the class TakeParse reads; the
  // base fills in what TSQLiteParse holds.
  virtual std::shared_ptr<TSQLiteParse> NewParse() const { return std::make_shared<TSQLiteParse>(); }
  // Sets the command as parsing the text recorded in parse set it.
  virtual void TakeParse(const TSQLiteParse& parse);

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
  // The row of the parameters bound last (BindParams).
  int boundRow_ = 0;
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
  // ComparesRowValueIn of statementText_: -1 while not looked at.
  mutable int8_t rowValueIn_ = -1;
  // The statement is the whole text and reads or changes rows: closing it
  // leaves it with the connection for the next command of the same text.
  bool reusable_ = false;
  // The connection's statement cache epoch when the statement was prepared.
  uint64_t preparedEpoch_ = 0;
  // The statement may change how texts prepare (a PRAGMA, an ATTACH, a
  // schema statement): running it empties the connection's cache.
  bool changesPreparing_ = false;
  // Whether the statement prepared last changes rows (IsRowChange): 1 or
  // 0, -1 while not looked at.
  int8_t rowChange_ = -1;
  bool StatementChangesRows();
};

}  // namespace ostrix
