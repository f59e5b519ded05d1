// The SQLite command: parameters in the text, statement-by-statement
// preparing, value binding, stepping with the busy retry, rows affected and
// the last inserted row id.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteDataTypeMap.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteModule.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteText.h"
#include "sqlengine/SQLiteTypes.h"

#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

// The connection knows the command as running while it prepares or steps; a
// step may run inside another command's step (a function, say), and the
// outer command comes back afterwards.
class TRunningScope {
public:
  TRunningScope(TSQLiteConnection& connection, TSQLiteCommand* command)
      : slot_(connection.RunningCommand), saved_(connection.RunningCommand) {
    slot_ = command;
  }
  ~TRunningScope() { slot_ = saved_; }
  TRunningScope(const TRunningScope&) = delete;
  TRunningScope& operator=(const TRunningScope&) = delete;

private:
  TSQLiteCommand*& slot_;
  TSQLiteCommand* saved_;
};

constexpr int lxALTER = 1000;
constexpr int lxCREATE = 1001;
constexpr int lxPRAGMA = 1002;
constexpr int lxDROP = 1004;

bool IsBusyCode(int code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == 262; }

// The busy retry of a prepare or a step: a call that met a busy or locked
// database is made again a millisecond later while the connection's busy
// timeout (seconds) has not passed since the first call began, its own
// time counted. The clock is read before the first call only where a
// timeout is set (none is by default).
class TBusyRetry {
public:
  explicit TBusyRetry(const TSQLiteConnection& connection)
      : connection_(connection), timed_(connection.BusyTimeout != 0), started_(timed_ ? GetTickCount64() : 0) {}
  bool WaitAgain(int result) {
    if (connection_.BusyTimeout == 0 || !IsBusyCode(result)) return false;
    const uint64_t now = GetTickCount64();
    // A timeout set during the call counts from now.
    if (!timed_) {
      timed_ = true;
      started_ = now;
    }
    if (now - started_ > static_cast<uint64_t>(connection_.BusyTimeout) * 1000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

private:
  const TSQLiteConnection& connection_;
  bool timed_;
  uint64_t started_;
};

// The PRAGMAs whose statements return rows although SQLite may report none.
bool IsRowPragmaWord(const std::string& text) {
  static const std::string kWords = "table_info index_list index_info foreign_key_list database_list ";
  return kWords.find(LowerCase(std::string_view(text)) + " ") != std::string::npos;
}

// The statement kind of a text that opens with WITH: the verb that follows
// its common table expressions, outside every parenthesis, decides ("WITH t
// AS (SELECT ...) UPDATE ..." changes rows and returns none). A text whose
// verb cannot be found stays a query.
uint8_t TypeAfterWith(const std::string& sql) {
  TLiteParser parser(sql);
  parser.OmitBlanks = true;
  parser.OmitComments = true;
  int depth = 0;
  for (int code = parser.GetNextCode(); code != lxEnd; code = parser.GetNextCode()) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      switch (code) {
        case lxSELECT: return stQuery;
        case lxDELETE: return stDelete;
        case lxINSERT: return stInsert;
        case lxUPDATE: return stUpdate;
        default: break;
      }
    }
  }
  return stQuery;
}

TBlob* HeldBlob(const Variant& value) {
  TSharedObject* object = TSharedObject::FromVariant(value);
  auto* blob = dynamic_cast<TBlob*>(object);
  if (!blob) throw Exception("Cannot convert type");
  return blob;
}

bool IsWideText(const Variant& value) { return value.VType() == varOleStr || value.VType() == varUString; }

// The separator of a date or time format: its first separator character.
char FormatSeparator(const std::string& format, char fallback) {
  for (char c : format)
    if (c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') return c;
  return fallback;
}

// Whether a statement changes rows: INSERT, UPDATE, DELETE or REPLACE, also
// after the common table expressions of a WITH. Such a statement counts the
// rows it changed; any other statement without rows (a PRAGMA, a
// transaction statement) has no count.
bool IsRowChange(std::string_view statement) {
  TLiteParser parser{std::string(statement)};
  parser.OmitBlanks = true;
  parser.OmitComments = true;
  int depth = 0;
  bool afterWith = false;
  std::string text;
  for (int code = parser.GetNext(text); code != lxEnd; code = parser.GetNext(text)) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (code == lxSemicolon) return false;
      const std::string word = UpperCase(std::string_view(text));
      if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE") return true;
      if (word == "WITH" && !afterWith)
        afterWith = true;
      else if (!afterWith || word == "SELECT" || word == "VALUES")
        return false;
    }
  }
  return false;
}

// What a statement does to prepared statements, by its first word.
enum class TStatementEffect { Rows, Transaction, Other };

TStatementEffect StatementEffect(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i + 1 < n && text[i] == '-' && text[i + 1] == '-') {
      while (i < n && text[i] != '\n') ++i;
    } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else {
      break;
    }
  }
  size_t end = i;
  while (end < n && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  const std::string word = UpperCase(text.substr(i, end - i));
  static const char* const kRows[] = {"SELECT", "WITH", "INSERT", "UPDATE", "DELETE", "REPLACE", "VALUES"};
  static const char* const kTransaction[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
  for (const char* w : kRows)
    if (word == w) return TStatementEffect::Rows;
  for (const char* w : kTransaction)
    if (word == w) return TStatementEffect::Transaction;
  return TStatementEffect::Other;
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes

const TCRTableInfoClass& TSQLiteCommandClass::GetTableInfoClass() const { return TSQLiteTableInfo::Class; }
const TSQLInfoClass& TSQLiteCommandClass::GetSQLInfoClass() const { return TSQLiteInfo::Class; }
TSQLParserClass TSQLiteCommandClass::GetParserClass() const { return SQLParserClassOf<TLiteParser>(); }
const TParamDescClass& TSQLiteCommandClass::GetParamDescClass() const { return TSQLiteParamDesc::Class; }
const TCRMapRulesClass& TSQLiteCommandClass::GetMapRulesClass() const { return TLiteMapRules::Class; }

// ---------------------------------------------------------------------------
// Life cycle and settings

TSQLiteCommand::TSQLiteCommand() { SetDefaultDateFormats(); }

TSQLiteCommand::~TSQLiteCommand() {
  // A statement still held is finalized, not leaked; through the entry the
  // statement was prepared with, as the connection may be gone already.
  if (Stmt && finalize_) finalize_(Stmt);
  Stmt = nullptr;
}

void TSQLiteCommand::SetConnection(TCRConnection* value) {
  if (value == Connection) return;
  TCRCommand::SetConnection(value);
  LiteConnection = dynamic_cast<TSQLiteConnection*>(value);
}

void TSQLiteCommand::SetSQL(const std::string& value) {
  TCRCommand::SetSQL(value);
  remaining_ = 0;
  nextStatement_ = 0;
}

void TSQLiteCommand::SetDefaultDateFormats() {
  DateSeparator = '-';
  DateFormat = "yyyy-mm-dd";
  TimeSeparator = ':';
  TimeFormat = "hh:nn:ss";
}

void TSQLiteCommand::TakeConnectionDateFormats() {
  SetDefaultDateFormats();
  if (!LiteConnection) return;
  if (!LiteConnection->DateFormat.empty()) {
    DateFormat = LiteConnection->DateFormat;
    DateSeparator = FormatSeparator(DateFormat, DateSeparator);
  }
  if (!LiteConnection->TimeFormat.empty()) {
    TimeFormat = LiteConnection->TimeFormat;
    TimeSeparator = FormatSeparator(TimeFormat, TimeSeparator);
  }
}

void TSQLiteCommand::Check(int32_t resultCode) {
  if (resultCode == SQLITE_OK) return;
  if (!LiteConnection) throw ESQLiteError(resultCode, GetSQLiteErrorText(resultCode));
  LiteConnection->Check(resultCode);
}

std::string TSQLiteCommand::CreateProcCall(const std::string&, bool, bool) {
  throw Exception("SQLite does not support stored procedures");
}

bool TSQLiteCommand::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prRowsAffected:
      value = RowsAffected;
      return true;
    case prLastInsertId:
      value = LiteConnection ? LiteConnection->LastInsertId : int64_t(0);
      return true;
    default:
      return TCRCommand::GetProp(id, value);
  }
}

void TSQLiteCommand::AfterExecuteHook() {
  if (CursorState != csInactive && LiteConnection) LiteConnection->Interrupt();
}

// ---------------------------------------------------------------------------
// Parameters in the text

std::string TSQLiteCommand::ParseSQL(const std::string& sql, TParamDescs* params, const std::string&) {
  // The largest number SQLite takes in a '?N' marker (its default limit).
  constexpr int kMaxParameterNumber = 32766;
  SQLType = stOther;
  RowReturningPragma = false;
  NumberedMarkers = false;
  ParamsInfo.Clear();
  if (!params) throw Exception("Params cannot be nil");
  if (ParamCheck) params->Clear();

  TSQLInfo* info = GetSQLInfo();
  TLiteParser parser(sql);
  parser.OmitBlanks = true;
  parser.OmitComments = true;
  parser.KeepQuotes = true;
  parser.DecimalSeparator = '.';

  std::string result;
  result.reserve(sql.size());
  size_t copyPos = 0;  // 0-based offset of the first character not copied yet
  bool first = true;
  bool pragma = false;
  std::string previousText;

  // Parameters are numbered as SQLite numbers them: a '?' takes the number
  // after the largest so far, '?N' is parameter N (two markers of one number
  // are one parameter), a name takes the next number where it first stands.
  // The parameter list is in that order, a number no marker names included,
  // so a sequence of values binds by number and the count is the largest.
  // A '?' is named 'p' and its place among the '?' markers (SELECT :a, ?
  // names it p1), as the framework's scan names it; once a '?N' marker has
  // stood, names are numbers, and it takes 'p' and its number.
  int largest = 0;
  int plainCount = 0;  // '?' markers so far
  int statement = 0;   // statements begun before the current one
  bool statementEnded = false;
  bool plainSeen = false, numberedSeen = false;
  // Without ParamCheck (the parameters are given): the parameter of each
  // number so far, as a parse with ParamCheck lists them.
  std::vector<TParamDesc*> given;
  const auto positionalName = [](int number) { return "p" + std::to_string(number); };
  const auto newParam = [&](const std::string& name, const std::string& bindName) {
    TParamDesc* param = AddParam();
    param->SetName(name);
    if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param)) lite->BindName = bindName;
    return param;
  };
  // The parameter of number n (1-based) without a name of its own; a new
  // one of that number is called name.
  const auto numberedParam = [&](int number, const std::string& name) -> TParamDesc* {
    if (!ParamCheck) {
      largest = std::max(largest, number);
      if (given.size() < static_cast<size_t>(largest)) given.resize(static_cast<size_t>(largest), nullptr);
      TParamDesc*& param = given[static_cast<size_t>(number - 1)];
      if (!param) param = params->FindParam(name);
      return param;
    }
    while (largest < number) {
      ++largest;
      const std::string own = largest == number ? name : positionalName(largest);
      newParam(own, own);
    }
    return params->Items(number - 1);
  };
  const auto record = [&](TParamDesc* param, const std::string& name, int32_t start, int32_t end) {
    AddParamPosition(param ? param->GetName() : name, start, end, param);
  };

  for (;;) {
    const int code = parser.GetNextCode();
    if (code == lxEnd) break;
    if (first) {
      first = false;
      switch (code) {
        case lxDELETE: SQLType = stDelete; break;
        case lxINSERT: SQLType = stInsert; break;
        case lxSELECT: SQLType = stQuery; break;
        case lxWITH: SQLType = TypeAfterWith(sql); break;
        case lxUPDATE: SQLType = stUpdate; break;
        case lxPRAGMA: pragma = true; break;
        default: break;
      }
    } else if (pragma && IsRowPragmaWord(parser.CurrentText)) {
      SQLType = stProviderStatement;
      RowReturningPragma = true;
    }
    if (parser.CurrentText == ";") {
      statementEnded = true;
    } else if (statementEnded) {
      statementEnded = false;
      ++statement;
    }

    if (code == lxQuestion && previousText != "\\") {
      const size_t at = static_cast<size_t>(parser.TokenStart() - 1);
      result.append(sql, copyPos, at - copyPos);
      copyPos = at;
      const auto start = static_cast<int32_t>(result.size() + 1);
      // A number written right after it (?2) is part of the marker.
      size_t digits = at + 1;
      while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9') ++digits;
      int number = 0;
      std::string name;
      if (digits == at + 1) {
        plainSeen = true;
        number = largest + 1;
        name = positionalName(numberedSeen ? number : ++plainCount);
      } else {
        numberedSeen = true;
        NumberedMarkers = true;
        const std::string_view written = std::string_view(sql).substr(at, digits - at);
        for (size_t k = 1; k < written.size() && number <= kMaxParameterNumber; ++k)
          number = number * 10 + (written[k] - '0');
        if (number < 1 || number > kMaxParameterNumber)
          throw Exception(Format("parameter marker %s is out of range: markers are numbered ?1 to ?%d",
                                 {std::string(written), kMaxParameterNumber}));
        name = positionalName(number);
      }
      // Several statements are bound one by one, a '?' counting on from the
      // statements before it: with numbered markers that count is no longer
      // the parameter's number.
      if (plainSeen && numberedSeen && statement > 0)
        throw Exception("a text of several statements cannot mix ? and numbered ?N parameter markers");
      TParamDesc* param = numberedParam(number, name);
      record(param, name, start, start + static_cast<int32_t>(digits - at));
      previousText = parser.CurrentText;
      continue;
    }
    if (code == lxColon || code == lxQuestion) {
      // The marker is recorded from its ':' or '?' to the end of its name.
      const size_t markerAt = static_cast<size_t>(parser.TokenStart() - 1);
      const int nameCode = parser.GetNextCode();
      if (!(nameCode == lxIdent || nameCode == lxNumber || nameCode >= 100)) {
        if (nameCode != lxEnd) parser.Back();
        previousText = parser.CurrentText;
        continue;
      }
      const size_t nameAt = static_cast<size_t>(parser.TokenStart() - 1);
      const size_t nameEnd = static_cast<size_t>(parser.CurrPos());
      // The name as written (the lexer upper-cases keywords).
      std::string name = sql.substr(nameAt, nameEnd - nameAt);
      std::string bindName = name;
      const auto start = static_cast<int32_t>(result.size() + (markerAt - copyPos) + 1);
      result.append(sql, copyPos, nameAt - copyPos);
      if (info->IsQuoted(name)) {
        name = info->UnQuote(name);
        bindName = name;
        for (char& c : bindName)
          if (c == ' ') c = '_';
        result += bindName;
      } else {
        result.append(sql, nameAt, nameEnd - nameAt);
      }
      copyPos = nameEnd;
      TParamDesc* param = params->FindParam(name);
      if (!param && ParamCheck) {
        param = newParam(name, bindName);
        ++largest;
      } else if (!ParamCheck && std::find(given.begin(), given.end(), param) == given.end()) {
        // The parameters are given: a name takes a number where it first stands.
        given.push_back(param);
        ++largest;
      }
      if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param); lite && lite->BindName.empty())
        lite->BindName = bindName;
      record(param, name, start, static_cast<int32_t>(result.size() + 1));
      previousText = parser.CurrentText;
      continue;
    }
    previousText = parser.CurrentText;
  }
  if (copyPos < sql.size()) result.append(sql, copyPos, std::string::npos);
  return result;
}

std::string TSQLiteCommand::ParseText(const std::string& sql) {
  // Without ParamCheck a parse reads the parameters the command has.
  if (!LiteConnection || !ParamCheck) return TCRCommand::ParseText(sql);
  const void* kind = &ClassType();
  if (const std::shared_ptr<const TSQLiteParse> kept = LiteConnection->CachedParse(kind, sql)) {
    TakeParse(*kept);
    return FinalSQL;
  }
  const uint64_t epoch = LiteConnection->StatementCacheEpoch();
  std::string result = TCRCommand::ParseText(sql);
  const std::shared_ptr<TSQLiteParse> parse = NewParse();
  parse->FinalSQL = result;
  parse->SQLType = SQLType;
  parse->RowReturningPragma = RowReturningPragma;
  parse->NumberedMarkers = NumberedMarkers;
  for (int i = 0; i < Params.Count(); ++i) {
    const TParamDesc* param = Params.Items(i);
    const auto* lite = dynamic_cast<const TSQLiteParamDesc*>(param);
    parse->Params.push_back({param->GetName(), lite ? lite->BindName : std::string()});
  }
  for (int i = 0; i < ParamsInfo.Count(); ++i) {
    const TDAParamInfo* info = ParamsInfo.Items(i);
    parse->Markers.push_back({info->ParamName, info->StartPosition, info->EndPosition,
                              info->ParamRef ? Params.IndexOf(info->ParamRef) : -1, info->ColumnValue});
  }
  LiteConnection->KeepParse(kind, sql, parse, epoch);
  return result;
}

void TSQLiteCommand::TakeParse(const TSQLiteParse& parse) {
  FinalSQL = parse.FinalSQL;
  SQLType = parse.SQLType;
  RowReturningPragma = parse.RowReturningPragma;
  NumberedMarkers = parse.NumberedMarkers;
  ParamsInfo.Clear();
  Params.Clear();
  for (const TSQLiteParse::TParam& p : parse.Params) {
    TParamDesc* param = AddParam();
    param->SetName(p.Name);
    if (auto* lite = dynamic_cast<TSQLiteParamDesc*>(param)) lite->BindName = p.BindName;
  }
  for (const TSQLiteParse::TMarker& m : parse.Markers) {
    AddParamPosition(m.Name, m.Start, m.End, m.Param >= 0 ? Params.Items(m.Param) : nullptr);
    ParamsInfo.Items(ParamsInfo.Count() - 1)->ColumnValue = m.ColumnValue;
  }
}

uint8_t TSQLiteCommand::DetectSQLTypeOf(const std::string& sql) {
  SQLType = stOther;
  TLiteParser parser(sql);
  parser.OmitBlanks = true;
  parser.OmitComments = true;
  const int code = parser.ToLexemOf(
      {lxCREATE, lxALTER, lxWITH, lxSELECT, lxPRAGMA, lxINSERT, lxUPDATE, lxDELETE, lxDROP});
  switch (code) {
    case lxDELETE: SQLType = stDelete; break;
    case lxINSERT: SQLType = stInsert; break;
    case lxSELECT: SQLType = stQuery; break;
    case lxWITH: SQLType = TypeAfterWith(sql.substr(static_cast<size_t>(parser.TokenStart() - 1))); break;
    case lxUPDATE: SQLType = stUpdate; break;
    case lxCREATE: SQLType = 10; break;
    case lxDROP: SQLType = 11; break;
    case lxPRAGMA:
      for (int next = parser.GetNextCode(); next != lxEnd; next = parser.GetNextCode())
        if (IsRowPragmaWord(parser.CurrentText)) {
          SQLType = stProviderStatement;
          break;
        }
      break;
    default: break;
  }
  return SQLType;
}

// ---------------------------------------------------------------------------
// Held result

struct TSQLiteCommand::THeldResult {
  struct Column {
    std::string Name;
    std::optional<std::string> DeclType, OriginName, TableName, DatabaseName;
  };
  // A value as read from its row: its storage class, its numbers, and its
  // text (or bytes) as SQLite gives them.
  struct Value {
    int Type = SQLITE_NULL;
    int64_t Integer = 0;
    double Real = 0;
    std::string Bytes;
  };
  std::vector<Column> Columns;
  std::vector<Value> Values;  // row after row
  size_t Rows = 0;
  size_t Current = 0;

  const Value* At(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= Columns.size() || Current >= Rows) return nullptr;
    return &Values[Current * Columns.size() + static_cast<size_t>(column)];
  }
};

namespace {

std::optional<std::string> OptionalText(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

const char* OptionalChars(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

std::unique_ptr<TSQLiteCommand::THeldResult> TSQLiteCommand::HoldResult() {
  TSQLite3API& api = *LiteConnection->API;
  auto held = std::make_unique<THeldResult>();
  const int count = api.sqlite3_column_count(Stmt);
  const bool metadata = api.ColumnMetadataAvailable();
  for (int c = 0; c < count; ++c) {
    THeldResult::Column column;
    column.Name = api.sqlite3_column_name(Stmt, c);
    column.DeclType = OptionalText(api.sqlite3_column_decltype(Stmt, c));
    if (metadata) {
      column.OriginName = OptionalText(api.sqlite3_column_origin_name(Stmt, c));
      column.TableName = OptionalText(api.sqlite3_column_table_name(Stmt, c));
      column.DatabaseName = OptionalText(api.sqlite3_column_database_name(Stmt, c));
    }
    held->Columns.push_back(std::move(column));
  }
  // The statement stands on its first row (or past its end).
  while (LastResult == SQLITE_ROW) {
    for (int c = 0; c < count; ++c) {
      THeldResult::Value value;
      // The storage class first: reading a value in another form may
      // convert it.
      value.Type = api.sqlite3_column_type(Stmt, c);
      if (value.Type == SQLITE_BLOB) {
        const void* bytes = api.sqlite3_column_blob(Stmt, c);
        value.Bytes.assign(static_cast<const char*>(bytes ? bytes : ""),
                           static_cast<size_t>(api.sqlite3_column_bytes(Stmt, c)));
      } else if (value.Type != SQLITE_NULL) {
        value.Integer = api.sqlite3_column_int64(Stmt, c);
        value.Real = api.sqlite3_column_double(Stmt, c);
        const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(Stmt, c));
        value.Bytes.assign(text ? text : "", static_cast<size_t>(api.sqlite3_column_bytes(Stmt, c)));
      }
      held->Values.push_back(std::move(value));
    }
    ++held->Rows;
    LastResult = Step();
    if (LastResult != SQLITE_ROW && LastResult != SQLITE_DONE) Check(LastResult);
  }
  return held;
}

bool TSQLiteCommand::HoldsSeveralStatements() { return statementStart_ > 0 || remaining_ > 0; }

int TSQLiteCommand::ColumnCount() const {
  if (held_) return static_cast<int>(held_->Columns.size());
  return Stmt ? LiteConnection->API->sqlite3_column_count(Stmt) : 0;
}

int TSQLiteCommand::ColumnType(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_type(Stmt, column);
  const THeldResult::Value* value = held_->At(column);
  return value ? value->Type : SQLITE_NULL;
}

int64_t TSQLiteCommand::ColumnInt64(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_int64(Stmt, column);
  const THeldResult::Value* value = held_->At(column);
  return value ? value->Integer : 0;
}

double TSQLiteCommand::ColumnDouble(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_double(Stmt, column);
  const THeldResult::Value* value = held_->At(column);
  return value ? value->Real : 0;
}

const char* TSQLiteCommand::ColumnText(int column) const {
  if (!held_) {
    const auto* text = reinterpret_cast<const char*>(LiteConnection->API->sqlite3_column_text(Stmt, column));
    return text ? text : "";
  }
  const THeldResult::Value* value = held_->At(column);
  return value ? value->Bytes.c_str() : "";
}

const void* TSQLiteCommand::ColumnBlob(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_blob(Stmt, column);
  const THeldResult::Value* value = held_->At(column);
  return value && value->Type != SQLITE_NULL ? value->Bytes.data() : nullptr;
}

sqlite3_value* TSQLiteCommand::ColumnValue(int column) const {
  if (held_ || !LiteConnection->ExclusiveUse) return nullptr;
  return LiteConnection->API->sqlite3_column_value(Stmt, column);
}

int TSQLiteCommand::ColumnBytes(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_bytes(Stmt, column);
  const THeldResult::Value* value = held_->At(column);
  return value ? static_cast<int>(value->Bytes.size()) : 0;
}

const char* TSQLiteCommand::ColumnName(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_name(Stmt, column);
  return held_->Columns.at(static_cast<size_t>(column)).Name.c_str();
}

const char* TSQLiteCommand::ColumnDeclType(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_decltype(Stmt, column);
  return OptionalChars(held_->Columns.at(static_cast<size_t>(column)).DeclType);
}

const char* TSQLiteCommand::ColumnOriginName(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_origin_name(Stmt, column);
  return OptionalChars(held_->Columns.at(static_cast<size_t>(column)).OriginName);
}

const char* TSQLiteCommand::ColumnTableName(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_table_name(Stmt, column);
  return OptionalChars(held_->Columns.at(static_cast<size_t>(column)).TableName);
}

const char* TSQLiteCommand::ColumnDatabaseName(int column) const {
  if (!held_) return LiteConnection->API->sqlite3_column_database_name(Stmt, column);
  return OptionalChars(held_->Columns.at(static_cast<size_t>(column)).DatabaseName);
}

// ---------------------------------------------------------------------------
// Prepare

void TSQLiteCommand::Prepare() {
  if (Stmt) return;
  if (!Connection || !LiteConnection) throw Exception("Connection is not defined");
  if (Trim(FinalSQL).empty()) throw Exception("No SQL statement provided");
  if (remaining_ <= 0) {
    statementText_ = FinalSQL;
    rowValueIn_ = -1;
    statementStart_ = 0;
    nextStatement_ = 0;
    remaining_ = static_cast<int32_t>(statementText_.size());
  }
  InternalPrepare();
  CursorState = csPrepared;
}

void TSQLiteCommand::InternalPrepare() {
  TSQLite3API& api = *LiteConnection->API;
  const TStatementEffect effect =
      StatementEffect(std::string_view(statementText_).substr(statementStart_, static_cast<size_t>(remaining_)));
  changesPreparing_ = effect == TStatementEffect::Other;
  rowChange_ = -1;
  reusable_ = false;
  preparedEpoch_ = LiteConnection->StatementCacheEpoch();
  if (statementStart_ == 0 && effect == TStatementEffect::Rows) {
    size_t end = 0;
    if (sqlite3_stmt* kept = LiteConnection->TakeCachedStatement(statementText_, end)) {
      Stmt = kept;
      finalize_ = api.sqlite3_finalize;
      reusable_ = true;
      remaining_ = 0;
      nextStatement_ = end;
      return;
    }
  }
  const char* start = statementText_.data() + statementStart_;
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int result;
  {
    // The virtual tables plan while SQLite prepares: they may ask what the
    // text holds.
    const TRunningScope running(*LiteConnection, this);
    TBusyRetry retry(*LiteConnection);
    do {
      stmt = nullptr;
      tail = nullptr;
      result = api.sqlite3_prepare_v2(api.Handle, start, remaining_, &stmt, &tail);
    } while (retry.WaitAgain(result));
  }
  if (result != SQLITE_OK) {
    // The next prepare starts again from the beginning of the text.
    remaining_ = 0;
    Check(result);
  }
  // A PRAGMA rekey compiled into the statement runs now that the parser is
  // done (the page codec saw it inside the parser).
  if (api.Direct) {
    std::string message;
    if (const int codecResult = LiteCodecAfterPrepare(api.Handle, message); codecResult != SQLITE_OK) {
      if (stmt) api.sqlite3_finalize(stmt);
      remaining_ = 0;
      LiteConnection->RaiseError(codecResult, message, nullptr);
    }
  }
  Stmt = stmt;
  finalize_ = api.sqlite3_finalize;
  const size_t consumed = tail ? static_cast<size_t>(tail - start) : static_cast<size_t>(remaining_);
  remaining_ = std::max<int32_t>(0, remaining_ - static_cast<int32_t>(consumed));
  nextStatement_ = statementStart_ + consumed;
  while (remaining_ > 0 && static_cast<unsigned char>(statementText_[nextStatement_]) <= 32) {
    ++nextStatement_;
    --remaining_;
  }
  reusable_ = stmt && statementStart_ == 0 && remaining_ == 0 && effect == TStatementEffect::Rows;
}

void TSQLiteCommand::Unprepare() {
  held_.reset();
  if (Stmt) {
    Close();
    ResultKind = rkNone;
  }
  CursorState = csInactive;
  remaining_ = 0;
  bindBuffer_ = std::string();
  WideBuffer = std::u16string();
}

void TSQLiteCommand::Close() {
  if (Stmt && LiteConnection) {
    if (reusable_)
      LiteConnection->KeepStatement(statementText_, nextStatement_, Stmt, preparedEpoch_);
    else
      LiteConnection->API->sqlite3_finalize(Stmt);
  }
  Stmt = nullptr;
  reusable_ = false;
}

void TSQLiteCommand::DetectResultKind() {
  const bool rows =
      held_ || (Stmt && LiteConnection->API->sqlite3_column_count(Stmt) > 0) || RowReturningPragma;
  ResultKind = rows ? rkRows : rkNoRows;
}

bool TSQLiteCommand::StatementIsReadOnly() const {
  // Running a text of several statements again runs every one of them,
  // those that write too.
  if (statementStart_ > 0 || remaining_ > 0) return false;
  return !Stmt || LiteConnection->API->sqlite3_stmt_readonly(Stmt) != 0;
}

// ---------------------------------------------------------------------------
// Execute

std::string_view TSQLiteCommand::RunningStatement() const {
  if (statementStart_ > nextStatement_ || nextStatement_ > statementText_.size()) return {};
  return std::string_view(statementText_).substr(statementStart_, nextStatement_ - statementStart_);
}

bool TSQLiteCommand::StatementChangesRows() {
  if (rowChange_ < 0) rowChange_ = IsRowChange(RunningStatement()) ? 1 : 0;
  return rowChange_ != 0;
}

bool TSQLiteCommand::MayCompareRowValueIn() const {
  if (rowValueIn_ < 0) rowValueIn_ = ComparesRowValueIn(statementText_) ? 1 : 0;
  return rowValueIn_ != 0;
}

int TSQLiteCommand::Step() {
  if (held_) {
    if (held_->Current < held_->Rows) ++held_->Current;
    return held_->Current < held_->Rows ? SQLITE_ROW : SQLITE_DONE;
  }
  TSQLite3API& api = *LiteConnection->API;
  const TRunningScope running(*LiteConnection, this);
  TBusyRetry retry(*LiteConnection);
  int result;
  do result = api.sqlite3_step(Stmt);
  while (retry.WaitAgain(result));
  return result;
}

void TSQLiteCommand::Execute() {
  if (CursorState > csPrepared) return;
  try {
    InternalExecute();
  } catch (...) {
    if (OnBatchDone && !SuppressBatchDone) OnBatchDone(false);
    throw;
  }
  if (OnBatchDone && !SuppressBatchDone) OnBatchDone(true);
}

void TSQLiteCommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  BatchIters = iters;
  BatchOffset = offset;
  const bool prepareHere = !Stmt;
  if (prepareHere) Prepare();
  // The batch reports its end itself (ExecuteBatch).
  const bool suppressed = SuppressBatchDone;
  SuppressBatchDone = true;
  try {
    RunBatchSeries(iters, offset, [this](int32_t n, int32_t first) {
      BatchIters = n;
      BatchOffset = first;
      Execute();
    });
  } catch (...) {
    SuppressBatchDone = suppressed;
    if (prepareHere) Unprepare();
    throw;
  }
  SuppressBatchDone = suppressed;
  if (prepareHere) Unprepare();
}

void TSQLiteCommand::InternalExecute() {
  if (!LiteConnection) throw Exception("Connection is not defined");
  TSQLite3API& api = *LiteConnection->API;
  const int32_t iters = BatchIters < 1 ? 1 : BatchIters;
  const int32_t offset = BatchOffset;
  RowsAffected = 0;
  MovedToLaterStatement = false;
  BatchProcessed = 0;
  held_.reset();

  // The rest of the text is a comment: SQLite had nothing to prepare there.
  auto commentFollows = [this] {
    size_t i = statementStart_;
    while (i < statementText_.size() && static_cast<unsigned char>(statementText_[i]) <= 32) ++i;
    return i < statementText_.size() && (statementText_[i] == '-' || statementText_[i] == '/');
  };

  for (int32_t r = 0; r < iters; ++r) {
    BatchRow = offset + r;
    bool preparedHere = false;
    auto endRow = [&] {
      if (TCRTransaction* transaction = Connection->GetInternalTransaction()) transaction->GetInTransaction(false);
      if (preparedHere) Unprepare();
    };
    try {
      // Every execution runs the text from its first statement: an earlier
      // one left the statement of the text it ended on.
      const bool restart = Stmt && statementStart_ > 0;
      if (restart) {
        Close();
        remaining_ = 0;
        statementStart_ = 0;
      }
      held_.reset();
      std::unique_ptr<THeldResult> held;
      if (!Stmt) {
        Prepare();
        preparedHere = !restart;
      }
      api.sqlite3_reset(Stmt);
      BindParams(offset + r);
      int32_t changes = 0;
      for (;;) {
        LastResult = Step();
        // A PRAGMA, an ATTACH or a schema statement may prepare later texts
        // otherwise than the statements kept so far.
        if (changesPreparing_) LiteConnection->ClearStatementCache();
        changes = 0;
        if (LastResult == SQLITE_MISUSE && !statementText_.empty() && commentFollows()) {
          LastResult = SQLITE_DONE;
          ResultKind = rkNoRows;
          changes = -1;  // no statement
        } else {
          if (LastResult != SQLITE_ROW && LastResult != SQLITE_DONE) Check(LastResult);
          const bool rows = (Stmt && api.sqlite3_column_count(Stmt) > 0) || RowReturningPragma;
          // SQLite keeps the count of the last row change until another
          // one runs: a statement that changes no rows has none.
          if (!rows) changes = StatementChangesRows() ? api.sqlite3_changes(api.Handle) : -1;
        }
        // A statement that writes and is no row change of the first
        // statement's kind may have changed the schema.
        const bool rowChange = statementStart_ == 0 && SQLType >= stInsert && SQLType <= stUpdateReturning;
        if (!rowChange && Connection && api.sqlite3_stmt_readonly(Stmt) == 0) ++Connection->SchemaGeneration;
        if (remaining_ <= 0) break;
        // The next statement of the text. The rows of this one, when it
        // returns any, are read now: they are the result unless a later
        // statement returns rows, and they are read before the later
        // statements change the tables. Blanks, comments and separators
        // alone are no statement: the rows then stay with this one.
        sqlite3_stmt* aside = Stmt;
        const int8_t asideRowChange = rowChange_;
        Stmt = nullptr;
        statementStart_ = nextStatement_;
        try {
          Prepare();
        } catch (...) {
          api.sqlite3_finalize(aside);
          throw;
        }
        if (!Stmt) {
          Stmt = aside;
          rowChange_ = asideRowChange;
          break;
        }
        if (LastResult == SQLITE_ROW || api.sqlite3_column_count(aside) > 0) {
          std::swap(Stmt, aside);
          try {
            held = HoldResult();
          } catch (...) {
            std::swap(Stmt, aside);
            api.sqlite3_finalize(aside);
            throw;
          }
          std::swap(Stmt, aside);
        }
        api.sqlite3_finalize(aside);
        MovedToLaterStatement = true;
        BindParams(offset + r);
        // A later statement that returns rows gives the result.
        if (api.sqlite3_column_count(Stmt) > 0) held.reset();
      }
      held_ = std::move(held);
      DetectResultKind();
      if (held_) {
        // The rows of the earlier statement, from their first.
        held_->Current = 0;
        LastResult = held_->Rows > 0 ? SQLITE_ROW : SQLITE_DONE;
      }
      // The count of the text's last statement; -1 when it has none.
      RowsAffected = changes < 0 ? -1 : RowsAffected + changes;
      if (ResultKind == rkNoRows && (iters > 1 || offset > 0)) ++BatchProcessed;
      LiteConnection->LastInsertId = ResultKind == rkRows ? 0 : api.sqlite3_last_insert_rowid(api.Handle);
    } catch (...) {
      try {
        endRow();
      } catch (...) {
      }
      throw;
    }
    endRow();
  }
}

// ---------------------------------------------------------------------------
// Binding

TSQLiteParamDesc* TSQLiteCommand::FindParamByBindName(const std::string& name) const {
  const std::string key = UpperCase(std::string_view(name));
  for (int i = 0; i < Params.Count(); ++i) {
    auto* param = dynamic_cast<TSQLiteParamDesc*>(Params.GetItem(i));
    if (!param) continue;
    const std::string& bindName = param->BindName.empty() ? param->Name : param->BindName;
    if (UpperCase(std::string_view(bindName)) == key) return param;
  }
  return nullptr;
}

void TSQLiteCommand::BindParams(int rowIndex) {
  if (!Stmt) return;
  TSQLite3API& api = *LiteConnection->API;
  const int n = api.sqlite3_bind_parameter_count(Stmt);
  const bool byName = Params.Count() != n || (ParamsInfo.Count() > 0 && ParamsInfo.Count() != n);

  const TFormatSettings& fs = BindSettings();

  // Markers without a name count on through the statements of a text: a
  // later statement's first one is the parameter after the markers of the
  // statements before it.
  if (statementStart_ == 0) positionalBefore_ = 0;
  const int before = positionalBefore_;
  boundRow_ = rowIndex;
  positionalBefore_ += n;
  for (int i = 1; i <= n; ++i) {
    TParamDesc* param = nullptr;
    if (!byName) {
      param = Params.GetItem(i - 1);
    } else {
      const char* raw = api.sqlite3_bind_parameter_name(Stmt, i);
      std::string name = LiteConnection->DecodeToString(raw);
      if (name.empty()) {
        // With numbered markers a '?' stands only in the first statement
        // (ParseSQL), and a number no marker names is the parameter of that
        // number, bound to nothing.
        const int at = NumberedMarkers ? i - 1 : before + i - 1;
        if (at < Params.Count()) param = Params.GetItem(at);
      } else if (name[0] == '?') {
        // '?N' is parameter N of the text (ParseSQL numbers them so).
        const int number = std::atoi(name.c_str() + 1);
        if (number >= 1 && number <= Params.Count()) param = Params.GetItem(number - 1);
      } else {
        param = FindParamByBindName(name.substr(1));
      }
      if (!param) throw Exception("Incorrect parameter.");
    }
    const Variant* value = param->GetItemPtr(rowIndex);
    const bool isNull = !value || value->IsEmpty() || value->IsNull();
    BindParam(i, param->GetItemDataType(rowIndex), param->GetSubDataType(), isNull, value, fs);
  }
}

const TFormatSettings& TSQLiteCommand::BindSettings() {
  const char decimal = DefaultFormatSettings().DecimalSeparator;
  if (!bindSettings_ || bindSettings_->DateSeparator != DateSeparator || bindSettings_->ShortDateFormat != DateFormat ||
      bindSettings_->TimeSeparator != TimeSeparator || bindSettings_->ShortTimeFormat != TimeFormat ||
      bindSettings_->DecimalSeparator != decimal) {
    TFormatSettings fs = EmptyFormatSettings();
    fs.DateSeparator = DateSeparator;
    fs.ShortDateFormat = DateFormat;
    fs.TimeSeparator = TimeSeparator;
    fs.ShortTimeFormat = TimeFormat;
    fs.DecimalSeparator = decimal;
    bindSettings_ = std::move(fs);
  }
  return *bindSettings_;
}

bool TSQLiteCommand::DateTimeParamText(uint16_t dataType, uint16_t subDataType, const Variant& v,
                                       const TFormatSettings& fs, std::string& text) const {
  // A parameter without a data type is bound by its value's type.
  if (dataType == dtUnknown) dataType = TSQLiteTypes::GetVariantDataType(v.VType());
  auto timeStampText = [&](int year, int month, int day, int hour, int minute, int second, bool timeOnly) {
    const TDateTime dt = EncodeDateTime(year, month, day, hour, minute, second, 0);
    // The default formats give the text SQLite's own date functions read,
    // written without the formatter.
    if (fs.TimeSeparator == ':' && DateFormat == "yyyy-mm-dd" && TimeFormat == "hh:nn:ss")
      return TSQLiteTypes::DateTimeToText(timeOnly ? dtTime : dtDateTime, 0, Variant::FromDateTime(dt));
    return timeOnly ? FormatDateTime(TimeFormat, dt, fs) : FormatDateTime(DateFormat + " " + TimeFormat, dt, fs);
  };
  switch (dataType) {
    case dtDate:
      text = FormatDateTime(DateFormat, v.AsDateTime(), fs);
      return true;
    case dtTime:
      text = FormatDateTime(TimeFormat, v.AsDateTime(), fs);
      return true;
    case dtDateTime:
      text = FormatDateTime(DateFormat + " " + TimeFormat, v.AsDateTime(), fs);
      return true;
    case dtTimeStamp: case dtPythonTimeStamp: {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
      text = timeStampText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                           subDataType == dtTime || dataType == dtPythonTimeStamp);
      std::string fraction;
      FractionToText(fraction, ts.Fractions, 6);
      text += fraction;
      return true;
    }
    case dtTimeStampOffset: {
      const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(v);
      text = timeStampText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, false);
      std::string fraction, offset;
      FractionToText(fraction, ts.Fractions, 6);
      TimeZoneOffsetToText(offset, ts.TimeZoneHour, ts.TimeZoneMinute, TimeSeparator);
      text += fraction + " " + offset;
      return true;
    }
    default:
      return false;
  }
}

bool TSQLiteCommand::BoundAsDateTime(std::string_view text) {
  for (int i = 0; i < Params.Count(); ++i)
    if (BoundAsDateTime(*Params.GetItem(i), text)) return true;
  return false;
}

bool TSQLiteCommand::BoundAsDateTime(TParamDesc& param, std::string_view text) {
  const Variant* value = param.GetItemPtr(boundRow_);
  if (value == nullptr || value->IsEmpty() || value->IsNull()) return false;
  std::string bound;
  return DateTimeParamText(param.GetItemDataType(boundRow_), param.GetSubDataType(), *value, BindSettings(), bound) &&
         bound == text;
}

void TSQLiteCommand::BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant* value,
                               const TFormatSettings& fs) {
  TSQLite3API& api = *LiteConnection->API;
  if (isNull) {
    Check(api.sqlite3_bind_null(Stmt, index));
    return;
  }
  const Variant& v = *value;
  // A parameter without a data type is bound by its value's type.
  if (dataType == dtUnknown) dataType = TSQLiteTypes::GetVariantDataType(v.VType());
  switch (dataType) {
    case dtTinyInt: case dtSmallInt: case dtInteger: case dtInt64: case dtByte: case dtWord: case dtLongWord:
      Check(api.sqlite3_bind_int64(Stmt, index, v.AsInt64()));
      return;
    case dtSingle: case dtFloat: case dtCurrency: case dtBCD: case dtFmtBCD:
      Check(api.sqlite3_bind_double(Stmt, index, v.AsDouble()));
      return;
    case dtDate: case dtTime: case dtDateTime: case dtTimeStamp: case dtPythonTimeStamp: case dtTimeStampOffset: {
      std::string text;
      TSQLiteCommand::DateTimeParamText(dataType, subDataType, v, fs, text);
      BindText(index, text);
      return;
    }
    case dtBoolean:
      Check(api.sqlite3_bind_int64(Stmt, index, v.AsBoolean() ? 1 : 0));
      return;
    case dtBytes: case dtVarBytes: case dtBlob:
      BindBlobValue(index, v);
      return;
    case dtGuid: {
      if (v.VType() == varString && subDataType == dtString) {
        BindText(index, v.StringValue());
        return;
      }
      if (VarIsStr(v)) {
        const std::string text = v.AsString();
        TGUID guid;
        if (!TryTextToGuid(text, guid)) throw EConvertError(QuotedText(text) + " is not a valid GUID value");
        uint8_t bytes[16];
        std::memcpy(bytes, &guid.D1, 4);
        std::memcpy(bytes + 4, &guid.D2, 2);
        std::memcpy(bytes + 6, &guid.D3, 2);
        std::memcpy(bytes + 8, guid.D4, 8);
        Check(api.sqlite3_bind_blob(Stmt, index, bytes, 16, SQLITE_TRANSIENT));
        return;
      }
      BindBlobValue(index, v);
      return;
    }
    default:
      BindTextValue(index, v);
      return;
  }
}

void TSQLiteCommand::BindBlobValue(int index, const Variant& value) {
  TSQLite3API& api = *LiteConnection->API;
  if (value.IsEmpty() || value.IsNull()) {
    Check(api.sqlite3_bind_null(Stmt, index));
  } else if (IsWideText(value)) {
    BindWideText(index, value.WideStringValue());
  } else if (VarIsArray(value)) {
    const TVarArray* array = value.Array();
    if (value.VType() != varByteArray || array->DimCount() != 1) throw Exception("Cannot convert type");
    const auto count = static_cast<int>(array->ElementCount());
    Check(api.sqlite3_bind_blob(Stmt, index, count ? array->Data() : "", count, SQLITE_TRANSIENT));
  } else if (value.VType() == varObjectRef) {
    TBlob* blob = HeldBlob(value);
    if (blob->IsNull()) {
      Check(api.sqlite3_bind_null(Stmt, index));
    } else if (blob->GetSize() == 0) {
      Check(api.sqlite3_bind_zeroblob(Stmt, index, 0));
    } else {
      // SQLite reads a bound value again on later steps, when the blob may
      // have changed or gone: it takes its own copy.
      const std::vector<uint8_t> bytes = blob->GetAsBytes();
      Check(api.sqlite3_bind_blob(Stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    }
  } else {
    const std::string text = VarToStr(value);
    BindText(index, text);
  }
}

void TSQLiteCommand::BindTextValue(int index, const Variant& value) {
  TSQLite3API& api = *LiteConnection->API;
  if (value.IsEmpty() || value.IsNull()) {
    Check(api.sqlite3_bind_null(Stmt, index));
  } else if (IsWideText(value)) {
    BindWideText(index, value.WideStringValue());
  } else if (value.VType() == varObjectRef) {
    TBlob* blob = HeldBlob(value);
    if (blob->IsNull()) {
      Check(api.sqlite3_bind_null(Stmt, index));
    } else if (blob->IsUnicode) {
      BindWideText(index, blob->GetAsWideString());
    } else {
      const std::string text = blob->GetAsString();
      BindText(index, text);
    }
  } else if (value.VType() == varString) {
    BindHeldText(index, value);
  } else {
    const std::string text = VarToStr(value);
    BindText(index, text);
  }
}

void TSQLiteCommand::BindHeldText(int index, const Variant& value) {
  const std::string& text = value.StringValue();
  if (text.size() < HeldTextFrom || index < 1) {
    BindText(index, text);
    return;
  }
  if (text.size() > 0x7FFFFFFF) Check(SQLITE_TOOBIG);
  // SQLite keeps the value until it lets the binding go, also when the bind
  // fails; a virtual table it is written to shares it (FindHeldText).
  Check(BindHeldTextParameter(*LiteConnection->API, Stmt, index, value));
}

void TSQLiteCommand::BindText(int index, const std::string& text) {
  if (text.size() > 0x7FFFFFFF) Check(SQLITE_TOOBIG);
  // A text without a zero character goes in with its terminator (length
  // -1): SQLite then keeps the terminator and hands the value to a virtual
  // table as it is, where otherwise it makes one more copy of the whole
  // text to add it.
  const bool plain = std::memchr(text.data(), 0, text.size()) == nullptr;
  Check(LiteConnection->API->sqlite3_bind_text(Stmt, index, text.c_str(), plain ? -1 : static_cast<int>(text.size()),
                                               SQLITE_TRANSIENT));
}

void TSQLiteCommand::BindWideText(int index, std::u16string_view text) {
  bindBuffer_.clear();
  AppendUtf16ToUtf8(text, bindBuffer_);
  BindText(index, bindBuffer_);
  // SQLite took its own copy: a long text's buffer is not kept for the next
  // parameter.
  if (bindBuffer_.capacity() > (1u << 20)) std::string().swap(bindBuffer_);
}

}  // namespace ostrix
