// Calling the built-in functions from SQL: the function descriptor and
// manager of a connection over an Access database, and registration.
#include "provider/JetFunctionsSQLite.h"

#include "jet/JetDatabase.h"
#include "platform/Unicode.h"

namespace ostrix {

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

const TLiteFunctionDescClass& TJetFunctionManager::GetFunctionDescClass() const { return TJetFunctionDesc::Class; }

void RegisterJetFunctions(TSQLiteFunctionManager& manager) {
  if (!JetFunctions) return;
  for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
    const TJetFunctionInfo& info = JetFunctions->GetItem(i);
    manager.RegisterFunction(info.Name, info.ArgCount, [](std::span<const Variant>) { return Variant(); });
  }
}

}  // namespace ostrix
