// The abstract command: one SQL text, its parameters and marker positions,
// its classification and batch execution, with the cursor states it shares
// with its record set. Implemented in CRCommand.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/CLRClasses.h"
#include "base/CRParser.h"
#include "convert/CRDataTypeMap.h"
#include "framework/CRDeclarations.h"
#include "framework/CRParams.h"
#include "framework/CRSQLInfo.h"
#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* SNotAllowableBulkSQL = "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";

// ---------------------------------------------------------------------------
// Commands

// Cursor states of a command, shared with its record set.
using TCursorState = uint8_t;
constexpr TCursorState csInactive = 0;
constexpr TCursorState csPrepared = 3;
constexpr TCursorState csExecuted = 7;
constexpr TCursorState csFetching = 8;
constexpr TCursorState csFetched = 10;

// What the last execution of a command produced (TCRCommand::ResultKind).
constexpr uint8_t rkNone = 0;
constexpr uint8_t rkNoRows = 1;
constexpr uint8_t rkRows = 2;

// Statement classifications (TCRCommand::SQLType).
constexpr uint8_t stUnknown = 0;
constexpr uint8_t stOther = 1;
constexpr uint8_t stQuery = 2;
constexpr uint8_t stProviderStatement = 3;
constexpr uint8_t stInsert = 4;
constexpr uint8_t stUpdate = 5;
constexpr uint8_t stDelete = 6;
constexpr uint8_t stInsertReturning = 7;
constexpr uint8_t stUpdateReturning = 8;
constexpr uint8_t stSelectNoFrom = 13;
constexpr uint8_t stSelectInto = 14;

// Class reference of the commands (virtual constructor without arguments)
// and their class-level operations, which a provider's descriptor type
// overrides:
//   class TMyCommandClass : public TClassImpl<TMyCommand, TCRCommandClass> { ... };
class TCRCommandClass : public TClassOf<TCRCommand> {
public:
  using TClassOf::TClassOf;
  virtual const TCRTableInfoClass& GetTableInfoClass() const;
  virtual const TSQLInfoClass& GetSQLInfoClass() const;
  // The provider's lexer; the base fails the internal check "Must be overrided".
  virtual TSQLParserClass GetParserClass() const;
  virtual const TParamDescClass& GetParamDescClass() const;
  virtual const TCRMapRulesClass& GetMapRulesClass() const;
  // Data types an array parameter may have: codes below dtVariant.
  virtual bool IsAllowedArrayType(uint16_t dataType) const { return dataType < dtVariant; }
};

// The abstract command: one SQL text, its processed form in which every
// parameter marker is '?', its parameters and marker positions, its
// classification, and batch execution of array parameters. Preparing,
// executing and the cursor state are the provider's.
class TCRCommand : public TObject {
public:
  OSTRIX_CLASS(TCRCommand, TObject, TCRCommandClass)

  TCRCommand() = default;
  ~TCRCommand() override;

  // --- Virtual operations
  virtual TObjectPtr<TSQLInfo> CreateSQLInfo();
  // Called after every parameter marker ParseSQL writes.
  virtual void AfterParamMarker(AnsiStringBuilder& /*builder*/, TSQLParser& /*parser*/, TParamDesc* /*param*/) {}
  // True makes a marker plain text.
  virtual bool IsMarkerPlainText(int /*code*/, int /*previousCode*/) { return false; }
  // The nested command that runs batches: of the connection's command
  // class, bound to the same connection, with prSQLAsIs set.
  virtual void CreateNestedCommand();
  virtual std::string GetFinalSQL(int32_t /*iters*/, int32_t /*offset*/) { return FinalSQL; }
  virtual int32_t MapValue18(int32_t value) { return value; }
  // Whether a batch outside an active transaction runs inside one, and a
  // batch inside one is guarded by a savepoint.
  virtual bool BatchNeedsTransaction() { return false; }
  virtual bool BatchNeedsSavepoint() { return false; }
  virtual void InternalExecuteBatch(int32_t iters, int32_t offset);
  // Runs `run` for the batch of `iters` sets and then, while NextBatch
  // gives more, for each further group of sets it bound (at offset 0).
  void RunBatchSeries(int32_t iters, int32_t offset, const std::function<void(int32_t, int32_t)>& run);
  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared();
  // Runs the statement; abstract (the base raises EAbstractError).
  virtual void Execute();
  // Runs the statement for iters rows of the array parameters from offset
  // on, inside a transaction or a savepoint when the provider asks for one.
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void Close() {}
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* /*value*/) {}
  virtual TCRTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState();
  virtual void SetCursorState(TCursorState value);
  virtual void SetSQL(const std::string& value);
  // The text with every parameter marker replaced: with a parameter list by
  // '?' (filling params and ParamsInfo), without one by renamePrefix + name.
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix);
  // The processed text of sql as the command's own (SetSQL): ParseSQL with
  // the command's parameter list, which a provider may answer from parses
  // it kept.
  virtual std::string ParseText(const std::string& sql);
  virtual void DetectSQLType() { DetectSQLTypeOf(FinalSQL); }
  // Classifies by the first token; sets and returns SQLType.
  virtual uint8_t DetectSQLTypeOf(const std::string& sql);
  virtual bool IsValidBatchSQL();
  virtual std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery);
  virtual bool OptionQueryA() { return false; }
  virtual TParamDesc* AddParam();
  virtual int32_t OptionQueryB() { return 0; }
  virtual void BreakExec();
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual void AfterExecuteHook() {}
  // The text holds more than one statement (each of them runs).
  virtual bool HoldsSeveralStatements() { return false; }
  // After an execution: the rows come from a statement of the text that
  // others followed, which returned none; RowsAffected counts the last.
  virtual bool RowsFromEarlierStatement() { return false; }

  TCRConnection* GetConnection() const { return Connection; }
  // The connection's SQL info, or without a connection the command's own.
  TSQLInfo* GetSQLInfo();
  void AddParamPosition(const std::string& name, int32_t start, int32_t end, TParamDesc* param);

  TObjectPtr<TSQLInfo> SQLInfo;
  TCRCommand* ParentCommand = nullptr;
  // Set by a caller that hands a batch over in groups of parameter sets:
  // called after each group has run, it binds the next group into the
  // parameter arrays and returns its number of sets, 0 when none is left.
  // The groups run as one batch (one transaction or savepoint).
  std::function<int32_t()> NextBatch;
  TObjectPtr<TCRCommand> NestedCommand;
  // The client object that owns the command; for internal commands the
  // connection's Component.
  TObject* Component = nullptr;
  TCRConnection* Connection = nullptr;
  uint8_t ResultKind = rkNone;
  std::string FinalSQL;
  std::string SQL;
  uint8_t SQLType = stUnknown;
  TParamDescs Params;
  TDAParamsInfo ParamsInfo;
  bool AutoCommit = false;
  std::function<void(bool success)> OnBatchDone;
  bool ParamCheck = true;
  bool SQLAsIs = false;
  bool QuoteNames = false;
  bool TrimFixedChar = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  int32_t BatchIters = 1;
  int32_t BatchOffset = 0;
  int32_t BatchProcessed = 0;
  // The row of the parameter arrays whose execution runs (or last ran).
  int32_t BatchRow = 0;
  // The number a caller gives the sets of parameters at row 0, counting
  // on by row, so that a value refused while a set runs can be named with
  // its set; 0: the sets are not numbered (one execution of a statement).
  int64_t FirstSetNumber = 0;
  // The number of the set running (BatchRow's); 0 when unnumbered.
  int64_t RunningSetNumber() const { return FirstSetNumber > 0 ? FirstSetNumber + BatchRow : 0; }

private:
  void HandleMarker(const std::string& sql, size_t markerStart, TSQLParser& parser, AnsiStringBuilder& builder,
                    TParamDescs* params, const std::string& renamePrefix, char lq, char rq, int markerCode,
                    int previousCode, int markerCount, int& paramsSeen);
};

}  // namespace ostrix
