// The abstract command: SQL text and its processed form, parameter markers,
// statement classification, batch execution and the command's property ids.
#include <cstdio>
#include <string>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRDeclarations.h"
#include "framework/CRParams.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"

// This name goes to AssertionFailed together with __LINE__; the line counts in this file although
// the name is not the file's.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCRCommandClass

const TCRTableInfoClass& TCRCommandClass::GetTableInfoClass() const { return TCRTableInfo::Class; }
const TSQLInfoClass& TCRCommandClass::GetSQLInfoClass() const { return TSQLInfo::Class; }
// The base has no parser to offer, so a command class that parses SQL must override this.
TSQLParserClass TCRCommandClass::GetParserClass() const {
  AssertionFailed(OSTRIX_UNIT, __LINE__, SMustBeOverrided);
}
const TParamDescClass& TCRCommandClass::GetParamDescClass() const { return TParamDesc::Class; }
const TCRMapRulesClass& TCRCommandClass::GetMapRulesClass() const { return TCRMapRules::Class; }

// ---------------------------------------------------------------------------
// TCRCommand: construction, classes, SQL info

TCRCommand::~TCRCommand() {
  // The nested command points back here through ParentCommand, so it goes first, while this
  // command's members are still whole.
  NestedCommand.reset();
  Params.Clear();
  ParamsInfo.Clear();
  SQLInfo.reset();
}

TObjectPtr<TSQLInfo> TCRCommand::CreateSQLInfo() {
  const TCRCommandClass& cls = ClassType();
  return cls.GetSQLInfoClass().Create(cls.GetParserClass());
}

// The connection's SQL info takes precedence; the command makes and keeps its own just while it
// has no connection. The result is borrowed, and may be another object after SetConnection.
TSQLInfo* TCRCommand::GetSQLInfo() {
  if (Connection) return Connection->GetSQLInfo();
  if (!SQLInfo) SQLInfo = CreateSQLInfo();
  return SQLInfo.get();
}

void TCRCommand::SetConnection(TCRConnection* value) { Connection = value; }

void TCRCommand::Execute() { AbstractError(); }
bool TCRCommand::GetPrepared() { AbstractError(); }
TCursorState TCRCommand::GetCursorState() { AbstractError(); }
void TCRCommand::SetCursorState(TCursorState) { AbstractError(); }
std::string TCRCommand::CreateProcCall(const std::string&, bool, bool) { AbstractError(); }
void TCRCommand::BreakExec() { throw Exception(SOperationNotSupported); }

// SetCursorState and GetPrepared are abstract in this class, so a derived command must supply both
// before this can run.
void TCRCommand::Unprepare() {
  SetCursorState(csInactive);
  if (NestedCommand && NestedCommand->GetPrepared()) NestedCommand->Unprepare();
}

// Params owns the new parameter, and the returned pointer is good until the list is cleared.
// Creating it through the class object lets a derived command use its own parameter type.
TParamDesc* TCRCommand::AddParam() {
  TObjectPtr<TParamDesc> param = ClassType().GetParamDescClass().Create();
  param->Owner = this;
  Params.Add(std::unique_ptr<TParamDesc>(param.release()));
  return Params.Last();
}

// Positions are 1-based offsets in the processed text, with the end just past the marker. For
// "a=:id" the output is "a=?", with start 3 and end 4. The parameter is not owned by the entry and
// may be null.
void TCRCommand::AddParamPosition(const std::string& name, int32_t start, int32_t end, TParamDesc* param) {
  TDAParamInfo* info = ParamsInfo.Add();
  info->ParamName = name;
  info->ParamRef = param;
  info->StartPosition = start;
  info->EndPosition = end;
}

// ---------------------------------------------------------------------------
// SQL text, parameters, classification

void TCRCommand::SetSQL(const std::string& value) {
  // The resets come before parsing because ParseSQL may set SQLType. It stays stUnknown for text
  // taken as is and for text without ':' or '?', and IsValidBatchSQL then classifies it on demand.
  SQLType = stUnknown;
  BatchIters = 1;
  BatchOffset = 0;
  SQL = value;
  FinalSQL = SQLAsIs ? value : ParseText(value);
}

std::string TCRCommand::ParseText(const std::string& sql) { return ParseSQL(sql, &Params, std::string()); }

std::string TCRCommand::ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) {
  ParamsInfo.Clear();
  if (ParamCheck && params) params->Clear();
  // Without a marker character there is nothing to replace, so the parser is not started. Old
  // parameters and positions are already cleared, but SQLType is left as it was.
  if (sql.find_first_of(":?") == std::string::npos) return sql;

  SQLType = stOther;
  TSQLInfo* info = GetSQLInfo();
  const char lq = info->LeftQuote();
  const char rq = info->RightQuote();
  const bool returning = info->ReturningSupported();
  AnsiStringBuilder builder(static_cast<int32_t>(sql.size() + sql.size() / 2));
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(sql);
  // Blanks must come through as tokens, since HandleMarker recognises an unnamed marker by the
  // blank after it. Comments are skipped, so a '?' inside one is no marker; their text still
  // reaches the result, which is copied by offset and not token by token.
  parser->OmitBlanks = false;
  parser->OmitComments = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';

  int markerCount = 0;
  int paramsSeen = 0;
  size_t copyPos = 0;  // 0-based offset of the first character not yet copied
  bool withSeen = false;
  int previousCode = lxBlank;
  for (;;) {
    const int code = parser->GetNextCode();
    if (code == lxEnd) break;
    if (code == lxColon || code == lxQuestion) {
      const size_t markerStart = static_cast<size_t>(parser->TokenStart() - 1);
      builder.Append(std::string_view(sql).substr(copyPos, markerStart - copyPos));
      HandleMarker(sql, markerStart, *parser, builder, params, renamePrefix, lq, rq, code, previousCode,
                   markerCount, paramsSeen);
      // Counts marker characters that turn out to be plain text too, so the numbers in generated
      // names can have gaps. In "?, ?" the names are p0 and p1.
      ++markerCount;
      // HandleMarker has written the output for everything up to the parser's position, so copying
      // resumes there.
      copyPos = static_cast<size_t>(parser->CurrPos());
      previousCode = code;
      continue;
    }
    // The first keyword that decides the type wins: the SELECT in an INSERT ... SELECT changes
    // nothing. WITH alone decides nothing, but the AS after it makes the statement a query.
    if (SQLType == stOther) {
      switch (code) {
        case lxSELECT:
          SQLType = stQuery;
          break;
        case lxDELETE:
          SQLType = stDelete;
          break;
        case lxINSERT:
          SQLType = stInsert;
          break;
        case lxUPDATE:
          SQLType = stUpdate;
          break;
        case lxWITH:
          withSeen = true;
          break;
        case lxAS:
          if (withSeen) SQLType = stQuery;
          break;
        default:
          if (code > 0 && info->IsProviderStatementCode(code)) SQLType = stProviderStatement;
          break;
      }
    } else if (code == lxRETURNING && returning) {
      if (SQLType == stInsert)
        SQLType = stInsertReturning;
      else if (SQLType == stUpdate)
        SQLType = stUpdateReturning;
    }
    previousCode = code;
  }
  if (copyPos < sql.size()) builder.Append(std::string_view(sql).substr(copyPos));
  return builder.ToString();
}

// Replaces one marker by '?' and records its position, or, without a parameter list, writes the
// prefix and the name. The caller has already copied the text before markerStart. On return the
// parser must stand just after the last character handled here, because the caller goes on copying
// from that point.
void TCRCommand::HandleMarker(const std::string& sql, size_t markerStart, TSQLParser& parser,
                              AnsiStringBuilder& builder, TParamDescs* params, const std::string& renamePrefix,
                              char lq, char rq, int /*markerCode*/, int previousCode, int markerCount,
                              int& paramsSeen) {
  int code = parser.GetNextCode();
  bool at = false;
  if (code == lxAt) {
    at = true;
    code = parser.GetNextCode();
  }
  const bool nameToken = code == lxIdent || code == lxNumber || code >= 100;
  const bool unnamed = code == lxEnd || code == lxRightParen || code == lxComma || code == lxBlank;
  if ((!nameToken && !unnamed) || IsMarkerPlainText(code, previousCode)) {
    // Not a marker: the text read stays as it was written.
    builder.Append(std::string_view(sql).substr(markerStart, static_cast<size_t>(parser.CurrPos()) - markerStart));
    return;
  }

  std::string name;
  if (unnamed) {
    name = "p" + std::to_string(markerCount);
    // The token after an unnamed marker is not part of it, so it is handed back for the caller to
    // read and copy.
    parser.Back();
  } else {
    name = at ? "@" + parser.CurrentText : parser.CurrentText;
    // A name that begins with digits arrives as two tokens: ":1a" gives 1 and a, joined to "1a".
    // In ":1 a" a blank comes next, so the name stays "1".
    if (code == lxNumber) {
      const int next = parser.GetNextCode();
      if (next == lxIdent)
        name += parser.CurrentText;
      else
        parser.Back();
    }
  }
  // KeepQuotes leaves the quotes on the token; the name is stored without them. A name with '@' in
  // front does not begin with the quote and keeps them.
  if (name.size() >= 2 && name.front() == lq && name.back() == rq) name = name.substr(1, name.size() - 2);

  if (params) {
    TParamDesc* param = nullptr;
    // With ParamCheck each marker gets a new parameter, even when its name repeats. Otherwise
    // existing parameters are matched by order and not by name: the third marker takes item 2, and
    // a marker beyond the list gets null.
    if (ParamCheck) {
      param = AddParam();
      param->SetName(name);
    } else if (paramsSeen < params->Count()) {
      param = params->GetItem(paramsSeen);
    }
    ++paramsSeen;
    const int32_t start = builder.Length() + 1;
    builder.Append('?');
    AddParamPosition(name, start, builder.Length() + 1, param);
    AfterParamMarker(builder, parser, param);
  } else {
    builder.Append(renamePrefix);
    builder.Append(name);
  }
}

// Classifies by the first token that is neither blank nor comment, and stores the result in
// SQLType besides returning it. It tells more kinds of SELECT apart than ParseSQL does.
uint8_t TCRCommand::DetectSQLTypeOf(const std::string& sql) {
  SQLType = stOther;
  TSQLInfo* info = GetSQLInfo();
  std::unique_ptr<TSQLParser> parser = ClassType().GetParserClass()(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  const int code = parser->GetNextCode();
  // The search moves the parser forward, so it must come after the leading keyword has been read.
  auto returningFollows = [&] {
    return info->ReturningSupported() && parser->ToLexem(lxRETURNING) == lxRETURNING;
  };
  switch (code) {
    case lxDELETE:
      SQLType = stDelete;
      break;
    case lxINSERT:
      SQLType = returningFollows() ? stInsertReturning : stInsert;
      break;
    case lxUPDATE:
      SQLType = returningFollows() ? stUpdateReturning : stUpdate;
      break;
    case lxWITH:
      SQLType = stQuery;
      break;
    case lxSELECT: {
      SQLType = stQuery;
      // "select 1" reaches the end and has no FROM. "select a into b from t" stops at INTO at
      // once; after a FROM the search goes on, as INTO may also stand later. With FROM and no INTO
      // the type stays stQuery.
      const int found = parser->ToLexemOf({lxFROM, lxINTO});
      if (found == lxEnd)
        SQLType = stSelectNoFrom;
      else if (found == lxINTO || parser->ToLexem(lxINTO) == lxINTO)
        SQLType = stSelectInto;
      break;
    }
    default:
      if (code > 0 && info->IsProviderStatementCode(code)) SQLType = stProviderStatement;
      break;
  }
  return SQLType;
}

bool TCRCommand::IsValidBatchSQL() {
  if (SQLType == stUnknown) DetectSQLType();
  // This range test depends on the order of the statement type constants: a type placed between
  // these two would be accepted for batches.
  return SQLType >= stInsert && SQLType <= stUpdateReturning;
}

// ---------------------------------------------------------------------------
// Batches

void TCRCommand::CreateNestedCommand() {
  if (NestedCommand) return;
  OSTRIX_ASSERT(Connection != nullptr);
  NestedCommand = Connection->GetCommandClass().Create();
  NestedCommand->ParentCommand = this;
  NestedCommand->SetConnection(Connection);
  NestedCommand->SetProp(prSQLAsIs, Variant(true));
  NestedCommand->TrimFixedChar = TrimFixedChar;
}

// Runs the first chunk at the given offset and further ones from row 0 until NextBatch returns
// zero or less. If it returns 100, 40 and 0, two more runs follow, with 100 and 40 rows.
void TCRCommand::RunBatchSeries(int32_t iters, int32_t offset, const std::function<void(int32_t, int32_t)>& run) {
  run(iters, offset);
  if (!NextBatch) return;
  for (int32_t more = NextBatch(); more > 0; more = NextBatch()) run(more, 0);
}

void TCRCommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  OSTRIX_ASSERT(NestedCommand != nullptr);
  RunBatchSeries(iters, offset, [this](int32_t n, int32_t first) {
    NestedCommand->SetSQL(GetFinalSQL(n, first));
    // These come after SetSQL, which sets BatchIters back to 1 and BatchOffset to 0.
    NestedCommand->BatchIters = n;
    NestedCommand->BatchOffset = first;
    NestedCommand->BatchProcessed = 0;
    NestedCommand->Execute();
  });
}

void TCRCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  if (!IsValidBatchSQL()) throw Exception(SNotAllowableBulkSQL);
  // The sum is taken in 64 bits so that it cannot overflow: 10 rows from offset 5 need an array of
  // at least 15. The first parameter's array size stands for all of them.
  if (Params.Count() > 0 && static_cast<int64_t>(iters) + offset > Params.GetItem(0)->GetArraySize())
    throw Exception(SInvalidBatchParamsCount);

  CreateNestedCommand();
  OSTRIX_ASSERT(Connection != nullptr);
  TCRTransaction* transaction = Connection->GetInternalTransaction();
  const bool wasActive = transaction->GetActive();
  // The destructor gives the lock back on every way out, exceptions included.
  struct Unlock {
    TCRTransaction* t;
    ~Unlock() {
      if (t) t->Unlock();
    }
  } unlock{nullptr};
  if (wasActive) {
    transaction->Lock();
    unlock.t = transaction;
  }

  const int32_t n = MapValue18(iters);
  bool started = false;
  // A count from MapValue18 that differs from iters asks for a transaction or savepoint even when
  // the two BatchNeeds functions do not.
  if ((BatchNeedsTransaction() || n != iters) && !wasActive) {
    transaction->StartTransaction();
    started = true;
  }
  std::string savepoint;
  // In a transaction that was already active, a savepoint marks where the batch begins. That
  // transaction belongs to the caller and is neither committed nor rolled back as a whole here.
  if ((BatchNeedsSavepoint() || n != iters) && transaction->GetActive() && wasActive) {
    char name[32];
    // The object's address keeps names of different commands apart. The name has 13 characters and
    // 16 hex digits, 29 in all, so it fits the buffer with its terminator.
    std::snprintf(name, sizeof name, "SAVEPOINT_BU_%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    savepoint = name;
    transaction->Savepoint(savepoint);
  }

  // The savepoint is released once the batch has run, and after rolling
  // back to it, so that no savepoint of a batch outlives it.
  bool savepointOpen = !savepoint.empty();
  try {
    InternalExecuteBatch(iters, offset);
    if (savepointOpen) {
      transaction->ReleaseSavepoint(savepoint);
      savepointOpen = false;
    }
    // Tests the transaction's state and not started, so one that became active while the batch ran
    // is committed as well.
    if (transaction->GetActive() && !wasActive) transaction->Commit();
  } catch (...) {
    // The batch's error goes on; a failure while undoing must not replace it.
    try {
      if ((BatchNeedsTransaction() || BatchNeedsSavepoint()) && transaction->GetActive()) {
        if (savepointOpen) {
          transaction->RollbackToSavepoint(savepoint);
          transaction->ReleaseSavepoint(savepoint);
        } else if (started) {
          transaction->Rollback();
        }
      }
    } catch (...) {
    }
    // The handler is told of the failure after the attempt to undo, and the batch's own exception
    // is then passed on.
    if (OnBatchDone) OnBatchDone(false);
    throw;
  }
  // Outside the try block, so an exception from the handler does not set off the undo steps for a
  // batch that has succeeded.
  if (OnBatchDone) OnBatchDone(true);
}

// ---------------------------------------------------------------------------
// Property ids

bool TCRCommand::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prAutoCommit:
      AutoCommit = value.AsBoolean();
      break;
    case prParamCheck: {
      const bool old = ParamCheck;
      ParamCheck = value.AsBoolean();
      // Just a change from off to on parses the stored text again, to build the parameters that
      // were not collected while the check was off.
      if (ParamCheck && !old && !SQL.empty()) FinalSQL = ParseSQL(SQL, &Params, std::string());
      break;
    }
    case prSQLAsIs:
      // Takes effect with the next SetSQL; FinalSQL is not rebuilt here.
      SQLAsIs = value.AsBoolean();
      break;
    case prQuoteNames:
      QuoteNames = value.AsBoolean();
      break;
    case prEnableBCD:
      EnableBCD = value.AsBoolean();
      break;
    case prEnableFMTBCD:
      EnableFMTBCD = value.AsBoolean();
      break;
    case prBatchIters:
      BatchIters = value.AsInteger();
      break;
    case prBatchOffset:
      BatchOffset = value.AsInteger();
      break;
    case prCommandOption29:
    case prCommandOption31:
    case prBatchProcessed:
    case prCommandOption89:
    case prCommandOption92:
      break;  // accepted, no effect
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

// Not a mirror of SetProp: ids such as prAutoCommit and prBatchIters can be set but end in
// PropIdNotHandled when read, and several options have fixed answers.
bool TCRCommand::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prParamCheck:
      value = ParamCheck;
      break;
    case prSQLAsIs:
      value = SQLAsIs;
      break;
    case prQuoteNames:
      value = QuoteNames;
      break;
    case prBatchProcessed:
      value = BatchProcessed;
      break;
    case prCommandOption29:
      value = true;
      break;
    case prCommandOption32:
    case prCommandOption40:
    case prCommandOption92:
      value = false;
      break;
    case prCommandOption89:
      value = int32_t(0);
      break;
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

}  // namespace ostrix
