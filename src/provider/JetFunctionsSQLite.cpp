// Calling the built-in functions from SQL: the function descriptor and
// manager of a connection over an Access database, and registration.
#include "provider/JetFunctionsSQLite.h"

#include "jet/JetDatabase.h"
#include "platform/Unicode.h"

namespace ostrix {

bool IsJetTruthFunction(std::string_view name) {
  for (const char* truth : {"ISNULL", "ISDATE", "CBOOL", "NOT"})
    if (SameTextAscii(name, truth)) return true;
  return false;
}

bool IsJetFunctionDeterministic(const TJetFunctionInfo& info) {
  switch (info.Id) {
    case 7007:                                            // RND
    case 7051: case 7052: case 7053: case 7054: case 7055:  // DATE, DATE$, TIME, TIME$, NOW
    case 7072:                                            // TIMER
      return false;
    default: return true;
  }
}

TJetFunctionDesc::~TJetFunctionDesc() {
  if (!builtinDb_) return;
  TSQLite3API& api = Connection()->SQLiteAPI();
  if (builtinCall_) api.sqlite3_finalize(builtinCall_);
  api.sqlite3_close(builtinDb_);
}

void TJetFunctionDesc::CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  std::vector<Variant> values;
  GetArgValues(values, context, argCount, args);
  if (const TJetFunctionInfo* info = JetFunctions ? JetFunctions->Find(Name(), values) : nullptr) {
    Variant result;
    JetFunctions->Execute(*info, values, result);
    // SQL has one truth value, SQLite's: TRUE is 1, as a Yes/No column
    // reads. Access's -1 stays with the engine's own expressions.
    if (FindVarData(result).VType() == varBoolean)
      return Connection()->SQLiteAPI().sqlite3_result_int64(context, FindVarData(result).AsBoolean() ? 1 : 0);
    SetResultValue(context, result);
    return;
  }
  if (CallSQLiteFunction(context, argCount, args)) return;
  throw EJetError("Invalid arguments for function \"%s\"", {Name()});
}

bool TJetFunctionDesc::CallSQLiteFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  TSQLite3API& api = Connection()->SQLiteAPI();
  if (!builtinLooked_) {
    builtinLooked_ = true;
    // The name comes from the table of built-in functions: letters and '$'.
    std::string sql = "SELECT " + Name() + "(";
    for (int i = 0; i < argCount; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    if (api.sqlite3_open_v2(":memory:", &builtinDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
            SQLITE_OK &&
        api.sqlite3_prepare_v2(builtinDb_, sql.c_str(), -1, &builtinCall_, nullptr) == SQLITE_OK)
      return CallSQLiteFunction(context, argCount, args);
    if (builtinCall_) api.sqlite3_finalize(builtinCall_);
    builtinCall_ = nullptr;
    if (builtinDb_) api.sqlite3_close(builtinDb_);
    builtinDb_ = nullptr;
  }
  if (!builtinCall_) return false;
  sqlite3_stmt* call = builtinCall_;
  for (int i = 0; i < argCount; ++i) {
    sqlite3_value* arg = args[i];
    const int n = i + 1;
    switch (api.sqlite3_value_type(arg)) {
      case SQLITE_INTEGER: api.sqlite3_bind_int64(call, n, api.sqlite3_value_int64(arg)); break;
      case SQLITE_FLOAT: api.sqlite3_bind_double(call, n, api.sqlite3_value_double(arg)); break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(arg));
        api.sqlite3_bind_text(call, n, text ? text : "", api.sqlite3_value_bytes(arg), SQLITE_TRANSIENT);
        break;
      }
      case SQLITE_BLOB: {
        const void* blob = api.sqlite3_value_blob(arg);
        api.sqlite3_bind_blob(call, n, blob ? blob : "", api.sqlite3_value_bytes(arg), SQLITE_TRANSIENT);
        break;
      }
      default: api.sqlite3_bind_null(call, n); break;
    }
  }
  if (api.sqlite3_step(call) != SQLITE_ROW) {
    api.sqlite3_reset(call);
    throw EJetError(std::string(api.sqlite3_errmsg(builtinDb_)));
  }
  switch (api.sqlite3_column_type(call, 0)) {
    case SQLITE_INTEGER: api.sqlite3_result_int64(context, api.sqlite3_column_int64(call, 0)); break;
    case SQLITE_FLOAT: api.sqlite3_result_double(context, api.sqlite3_column_double(call, 0)); break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(call, 0));
      api.sqlite3_result_text(context, text ? text : "", api.sqlite3_column_bytes(call, 0), SQLITE_TRANSIENT);
      break;
    }
    case SQLITE_BLOB: {
      const void* blob = api.sqlite3_column_blob(call, 0);
      api.sqlite3_result_blob(context, blob ? blob : "", api.sqlite3_column_bytes(call, 0), SQLITE_TRANSIENT);
      break;
    }
    default: api.sqlite3_result_null(context); break;
  }
  api.sqlite3_reset(call);
  return true;
}

int32_t TJetFunctionDesc::RegistrationFlags() const {
  bool deterministic = true;
  if (JetFunctions) {
    for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
      const TJetFunctionInfo& info = JetFunctions->GetItem(i);
      if (info.ArgCount == ArgCount() && SameTextAscii(info.Name, Name()) && !IsJetFunctionDeterministic(info))
        deterministic = false;
    }
  }
  // Innocuous: views that call them keep working under trusted_schema=OFF.
  return TLiteFunctionDesc::RegistrationFlags() | SQLITE_INNOCUOUS | (deterministic ? SQLITE_DETERMINISTIC : 0);
}

// ---- LIKE

namespace {

constexpr char32_t kNoEscape = 0xFFFFFFFF;

// The code points of SQLite's UTF-16 text (a lone surrogate stands for
// itself).
void CodePointsOf(const char16_t* text, int bytes, std::u32string& out) {
  out.clear();
  const size_t n = text && bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out += c;
  }
}

}  // namespace

bool JetLikeMatch(std::u32string_view pattern, std::u32string_view text, char32_t escape) {
  // The pattern as elements: a folded character, any one character (_) or
  // any run of characters (%). The escape character goes before the
  // wildcards, as in SQLite; an escape at the end matches nothing.
  constexpr char32_t kOne = 0xFFFFFFFE, kRun = 0xFFFFFFFD;
  thread_local std::u32string elements;
  elements.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == escape) {
      if (++i == pattern.size()) return false;
      elements += FoldCaseChar(pattern[i]);
    } else if (c == U'%') {
      if (elements.empty() || elements.back() != kRun) elements += kRun;
    } else if (c == U'_') {
      elements += kOne;
    } else {
      elements += FoldCaseChar(c);
    }
  }
  // Greedy with a return to the last run: enough for % and _ alone.
  size_t t = 0, p = 0, runP = std::u32string::npos, runT = 0;
  while (t < text.size()) {
    if (p < elements.size() && elements[p] == kRun) {
      runP = ++p;
      runT = t;
      continue;
    }
    if (p < elements.size() && (elements[p] == kOne || elements[p] == FoldCaseChar(text[t]))) {
      ++p;
      ++t;
      continue;
    }
    if (runP == std::u32string::npos) return false;
    p = runP;
    t = ++runT;
  }
  while (p < elements.size() && elements[p] == kRun) ++p;
  return p == elements.size();
}

void TJetLikeDesc::CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  TSQLite3API& api = Connection()->SQLiteAPI();
  if (argCount < 2) return api.sqlite3_result_null(context);
  const int limit = api.sqlite3_limit(api.Handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (api.sqlite3_value_bytes(args[0]) > limit)
    return api.sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
  char32_t escape = kNoEscape;
  if (argCount == 3) {
    if (api.sqlite3_value_type(args[2]) == SQLITE_NULL) return api.sqlite3_result_null(context);
    CodePointsOf(static_cast<const char16_t*>(api.sqlite3_value_text16(args[2])), api.sqlite3_value_bytes16(args[2]),
                 text_);
    if (text_.size() != 1)
      return api.sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
    escape = text_[0];
  }
  if (api.sqlite3_value_type(args[0]) == SQLITE_NULL || api.sqlite3_value_type(args[1]) == SQLITE_NULL)
    return api.sqlite3_result_null(context);
  CodePointsOf(static_cast<const char16_t*>(api.sqlite3_value_text16(args[0])), api.sqlite3_value_bytes16(args[0]),
               pattern_);
  CodePointsOf(static_cast<const char16_t*>(api.sqlite3_value_text16(args[1])), api.sqlite3_value_bytes16(args[1]),
               text_);
  api.sqlite3_result_int(context, JetLikeMatch(pattern_, text_, escape) ? 1 : 0);
}

int32_t TJetLikeDesc::RegistrationFlags() const {
  // Innocuous: views and CHECK constraints may use LIKE under
  // trusted_schema=OFF.
  return TLiteFunctionDesc::RegistrationFlags() | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
}

void RegisterJetLike(TSQLiteFunctionManager& manager) {
  for (int32_t count : {2, 3})
    manager.AddFunction(TObjectPtr<TCustomLiteFunctionDesc>(
        TJetLikeDesc::Class.Create(manager.Connection(), "like", count, [](std::span<const Variant>) { return Variant(); })
            .release()));
}

const TLiteFunctionDescClass& TJetFunctionManager::GetFunctionDescClass() const { return TJetFunctionDesc::Class; }

void RegisterJetFunctions(TSQLiteFunctionManager& manager) {
  if (!JetFunctions) return;
  for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
    const TJetFunctionInfo& info = JetFunctions->GetItem(i);
    manager.RegisterFunction(info.Name, info.ArgCount, [](std::span<const Variant>) { return Variant(); });
  }
}

}  // namespace ostrix
