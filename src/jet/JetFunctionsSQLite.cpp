// Calling the built-in functions from SQL: SQLite's values to Variants and
// back, and registration on a database handle.
#include <sqlite3.h>

#include <cstring>
#include <new>

#include "jet/JetDatabase.h"
#include "jet/JetFunctions.h"
#include "platform/DateUtils.h"

namespace ostrix {

void JetSQLiteArgValues(int argc, sqlite3_value** argv, std::vector<Variant>& values) {
  values.clear();
  values.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* v = argv[i];
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER: values.emplace_back(static_cast<int64_t>(sqlite3_value_int64(v))); break;
      case SQLITE_FLOAT: values.emplace_back(sqlite3_value_double(v)); break;
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_value_text(v);
        int n = sqlite3_value_bytes(v);
        values.emplace_back(std::string_view(reinterpret_cast<const char*>(text), text ? static_cast<size_t>(n) : 0));
        break;
      }
      case SQLITE_BLOB: {
        const void* blob = sqlite3_value_blob(v);
        int n = sqlite3_value_bytes(v);
        Variant bytes;
        CreateVariantArray(bytes, {0, n - 1}, varByte);
        if (n > 0) std::memcpy(bytes.MutableArray()->Data(), blob, static_cast<size_t>(n));
        values.push_back(std::move(bytes));
        break;
      }
      case SQLITE_NULL: values.push_back(Variant::Null()); break;
      default: throw Exception("Unknown data type");
    }
  }
}

void JetSQLiteSetResult(sqlite3_context* context, const Variant& value) {
  const Variant& v = FindVarData(value);
  auto text = [context](const std::string& s) {
    sqlite3_result_text64(context, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  switch (v.VType()) {
    case varNull: sqlite3_result_null(context); return;
    case varEmpty: sqlite3_result_text(context, "", 0, SQLITE_STATIC); return;
    case varBoolean: case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      sqlite3_result_int64(context, v.AsInt64());
      return;
    case varSingle: case varDouble: case varCurrency: sqlite3_result_double(context, v.AsDouble()); return;
    case varDate: text(FormatDateTime("yyyy-mm-dd hh':'nn':'ss", v.AsDateTime())); return;
    case varByteArray: {
      const TVarArray* array = v.Array();
      size_t n = array->ElementCount();
      sqlite3_result_blob64(context, n ? array->Data() : nullptr, n, SQLITE_TRANSIENT);
      return;
    }
    default: break;
  }
  if (VarIsStr(v) || v.VType() == varUInt64 || VarIsFMTBcd(v)) {
    text(VarToStr(v));
    return;
  }
  throw Exception("Unknown data type");
}

Variant CallJetFunction(std::string_view name, std::span<const Variant> args) {
  const TJetFunctionInfo* info = JetFunctions ? JetFunctions->Find(name, args) : nullptr;
  if (!info) throw EJetError("Invalid arguments for function \"%s\"", {std::string(name)});
  Variant result;
  JetFunctions->Execute(*info, args, result);
  return result;
}

void JetSQLiteCallFunction(sqlite3_context* context, std::string_view name, int argc, sqlite3_value** argv) noexcept {
  try {
    std::vector<Variant> args;
    JetSQLiteArgValues(argc, argv, args);
    JetSQLiteSetResult(context, CallJetFunction(name, args));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "Unknown error in function", -1);
  }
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

namespace {

void CallRegistered(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* info = static_cast<const TJetFunctionInfo*>(sqlite3_user_data(context));
  JetSQLiteCallFunction(context, info->Name, argc, argv);
}

}  // namespace

int RegisterJetFunctions(sqlite3* db) {
  if (!JetFunctions) return SQLITE_MISUSE;
  for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
    const TJetFunctionInfo& info = JetFunctions->GetItem(i);
    int flags = SQLITE_UTF8 | (IsJetFunctionDeterministic(info) ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function_v2(db, info.Name.c_str(), info.ArgCount, flags,
                                        const_cast<TJetFunctionInfo*>(&info), CallRegistered, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace ostrix
