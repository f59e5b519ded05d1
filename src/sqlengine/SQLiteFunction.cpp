// User functions: descriptors, their SQLite callbacks and the manager.
#include "sqlengine/SQLiteFunction.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <new>

#include "base/MemDataTypes.h"
#include "platform/CodePages.h"

// Makes C++ callables available as SQL functions. A descriptor gives SQLite its own address as
// user data; when a statement calls the function, a free callback gets the descriptor back from
// the context and runs its virtual method inside GuardCall. That method turns the arguments into
// Variants, runs the callable and, except for an aggregate step, writes the result back. The
// manager lists the descriptors and registers them while the host is connected. A descriptor's
// life depends on both the manager's list and the count of holds SQLite has on it.
#define OSTRIX_UNIT "LiteFunctionVirtual"

namespace ostrix {

namespace {

// The descriptor a callback serves. sqlite3_user_data is the plain accessor
// of the linked SQLite: the descriptor, and with it the entry-point table,
// is what the callback is looking for.
TCustomLiteFunctionDesc* DescOf(sqlite3_context* context) {
  if (context == nullptr) return nullptr;
  return static_cast<TCustomLiteFunctionDesc*>(::sqlite3_user_data(context));
}

// Runs a callback's body; a failure becomes the function's error result.
template <class Body>
void GuardCall(TCustomLiteFunctionDesc* desc, sqlite3_context* context, Body body) noexcept {
  // SQLite's C code calls these callbacks, so no exception may pass through it. std::bad_alloc is
  // caught first because it derives from std::exception and would otherwise be reported as a plain
  // message. Each report has its own try, since an entry point can throw too and an exception
  // leaving a noexcept function ends the program.
  try {
    body();
    return;
  } catch (const std::bad_alloc&) {
    try {
      desc->Connection()->SQLiteAPI().sqlite3_result_error_nomem(context);
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      desc->Connection()->SQLiteAPI().sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
    }
  } catch (...) {
    try {
      desc->Connection()->SQLiteAPI().sqlite3_result_error(context, "Unknown error in function", -1);
    } catch (...) {
    }
  }
}

void ScalarCallback(sqlite3_context* context, int argCount, sqlite3_value** args) {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  if (desc == nullptr) return;
  GuardCall(desc, context, [&] { desc->CallFunction(context, argCount, args); });
}

void StepCallback(sqlite3_context* context, int argCount, sqlite3_value** args) {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  if (desc == nullptr) return;
  GuardCall(desc, context, [&] { desc->StepFunction(context, argCount, args); });
}

void FinalCallback(sqlite3_context* context) {
  TCustomLiteFunctionDesc* desc = DescOf(context);
  if (desc == nullptr) return;
  GuardCall(desc, context, [&] { desc->FinalFunction(context); });
}

// One number of a version text: the part up to the next '.' (or the rest),
// 0 when it is not an integer.
int VersionPart(std::string_view& text) {
  // Cuts the leading number off text, so successive calls walk through it: "3.25.1" gives 3, then
  // 25, then 1, and a further call on the empty rest gives 0.
  const size_t dot = text.find('.');
  const std::string_view part = text.substr(0, dot);
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  int value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size() ? value : 0;
}

void ResultText(TSQLite3API& api, sqlite3_context* context, const std::string& text) {
  // SQLite takes the length as an int, so a longer text is reported as too big before the cast
  // could change its length. SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because
  // callers pass temporaries.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    api.sqlite3_result_error_toobig(context);
    return;
  }
  api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomLiteFunctionDesc

TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(SQLiteHost* connection, std::string name, int32_t argCount)
    : connection_(connection),
      name_(std::move(name)),
      argCount_(argCount),
      textRepresentation_(connection->UTF8Mode() ? SQLITE_UTF16 : SQLITE_UTF8) {}

void TCustomLiteFunctionDesc::Register() {
  if (!connection_->Connected()) return;
  const std::string name = connection_->EncodeText(name_);
  TSQLite3API& api = connection_->SQLiteAPI();
  if (!api.Loaded()) LoadClientLibrary(api);
  const char* versionText = api.sqlite3_libversion();
  std::string_view version = versionText ? versionText : "";
  const int major = VersionPart(version);
  const int minor = VersionPart(version);
  const int patch = VersionPart(version);
  // 3.25.0 and 4.0 take the first branch, 3.8.7 and 3.24.0 the second, 3.8.6 and 3.7.17 the last,
  // as does a missing version text, whose parts are all 0.
  if (major > 3 || (major == 3 && minor >= 25))
    RegisterFunction325(name.c_str(), this);
  else if (major == 3 && (minor > 8 || (minor == 8 && patch >= 7)))
    RegisterFunction387(name.c_str(), this);
  else
    RegisterFunction(name.c_str(), this);
}

void TCustomLiteFunctionDesc::Unregister() {
  if (!connection_->Connected()) return;
  TSQLite3API& api = connection_->SQLiteAPI();
  const std::string name = connection_->EncodeText(name_);
  // Null callbacks delete a function. SQLite tells functions apart by name, argument count and
  // text representation, so all three are passed again. On success SQLite calls ReleaseHold before
  // this returns; while a statement runs it refuses and keeps its hold.
  api.sqlite3_create_function(api.Handle, name.c_str(), argCount_, textRepresentation_, nullptr, nullptr, nullptr,
                              nullptr);
}

// holds_ is a count, not a flag, because registering a descriptor again makes SQLite drop the
// former registration: the count goes 1, 2, 1 and doesn't touch 0 on the way. A refused first
// registration goes 0, 1, 0.
void TCustomLiteFunctionDesc::CreateFunction(const char* name, void* userData, bool scalar) {
  // The destroy callback releases the descriptor, so SQLite must hold the
  // descriptor itself.
  OSTRIX_ASSERT(userData == this);
  TSQLite3API& api = connection_->SQLiteAPI();
  // SQLite calls the destroy callback also when it refuses the function, so
  // the hold is taken before the call.
  ++holds_;
  try {
    api.sqlite3_create_function_v2(api.Handle, name, argCount_, RegistrationFlags(), userData,
                                   scalar ? ScalarCallback : nullptr, scalar ? nullptr : StepCallback,
                                   scalar ? nullptr : FinalCallback, ReleaseHold);
  } catch (...) {
    --holds_;  // the entry is a stub: SQLite was not called
    throw;
  }
}

void TCustomLiteFunctionDesc::ReleaseHold(void* userData) noexcept {
  auto* desc = static_cast<TCustomLiteFunctionDesc*>(userData);
  if (desc == nullptr || desc->holds_ <= 0) return;
  // A descriptor that isn't retired still belongs to its manager, so reaching 0 frees nothing
  // then. After the delete nothing may touch desc.
  if (--desc->holds_ == 0 && desc->retired_) ObjectDeleter()(desc);
}

// Meant to follow Unregister. If SQLite dropped the function, holds_ is 0 and the descriptor dies
// here; if SQLite refused, holds_ stays 1, ownership leaves the pointer, and ReleaseHold deletes
// the descriptor later, for example when the database closes.
void TCustomLiteFunctionDesc::Retire(TObjectPtr<TCustomLiteFunctionDesc> desc) {
  if (!desc || desc->holds_ == 0) return;  // freed with the pointer
  desc->retired_ = true;
  desc.release();  // SQLite's last release frees it
}

void TCustomLiteFunctionDesc::GetArgValues(std::vector<Variant>& values, sqlite3_context* /*context*/, int argCount,
                                           sqlite3_value** args) {
  TSQLite3API& api = connection_->SQLiteAPI();
  values.clear();
  if (argCount <= 0) return;
  values.reserve(static_cast<size_t>(argCount));
  const bool utf8Mode = connection_->UTF8Mode();
  const bool useUnicode = connection_->UseUnicode();
  for (int i = 0; i < argCount; ++i) {
    sqlite3_value* arg = args[i];
    switch (api.sqlite3_value_type(arg)) {
      case SQLITE_INTEGER: values.emplace_back(static_cast<int64_t>(api.sqlite3_value_int64(arg))); break;
      case SQLITE_FLOAT: values.emplace_back(api.sqlite3_value_double(arg)); break;
      case SQLITE_TEXT: {
        // The UTF-8 bytes themselves, decoded here: SQLite's own UTF-16 form
        // would read a surrogate's three bytes (a text holding a surrogate
        // that is no half of a pair, Utf16ToUtf8) as U+FFFD.
        const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(arg));
        // Asked after sqlite3_value_text, because that call may convert the value and the byte
        // count has to describe the UTF-8 form.
        const int bytes = api.sqlite3_value_bytes(arg);
        const std::string_view bytesOf(text, text != nullptr && bytes > 0 ? static_cast<size_t>(bytes) : 0);
        // Pure ASCII skips the round trip through UTF-16, which would give back the same bytes.
        if (!utf8Mode)
          values.emplace_back(bytesOf);
        else if (useUnicode)
          values.emplace_back(Utf8ToUtf16(bytesOf));
        else if (IsAsciiText(bytesOf))
          values.emplace_back(bytesOf);
        else
          values.emplace_back(Utf16ToUtf8(Utf8ToUtf16(bytesOf)));  // malformed bytes as U+FFFD
        break;
      }
      case SQLITE_BLOB: {
        const void* blob = api.sqlite3_value_blob(arg);
        const int bytes = api.sqlite3_value_bytes(arg);
        // An empty blob comes as a null pointer: count is then 0, the bounds are 0 to -1 and the
        // copy is skipped. Three bytes give bounds 0 to 2.
        const int count = blob != nullptr && bytes > 0 ? bytes : 0;
        Variant value;
        CreateVariantArray(value, {0, count - 1}, varByte);
        if (count > 0) std::memcpy(value.MutableArray()->Data(), blob, static_cast<size_t>(count));
        values.push_back(std::move(value));
        break;
      }
      case SQLITE_NULL: values.push_back(Variant::Null()); break;
      default: throw Exception("Unknown data type");
    }
  }
}

void TCustomLiteFunctionDesc::SetResultValue(sqlite3_context* context, const Variant& result) {
  TSQLite3API& api = connection_->SQLiteAPI();
  const Variant& value = FindVarData(result);
  switch (value.VType()) {
    case varNull: api.sqlite3_result_null(context); return;
    // varUInt64 is not in this list: it reaches the default branch and goes out as text, since a
    // value above 9223372036854775807 does not fit SQLite's signed INTEGER.
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      api.sqlite3_result_int64(context, value.AsInt64());
      return;
    case varSingle: case varDouble: case varCurrency: api.sqlite3_result_double(context, value.AsDouble()); return;
    case varDate: ResultText(api, context, connection_->DateTimeToText(dtDateTime, 0, value)); return;
    case varByteArray: case varObjectRef: {
      const std::vector<uint8_t> bytes = connection_->VariantToBytes(value);
      if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        api.sqlite3_result_error_toobig(context);
        return;
      }
      // SQLite takes a blob without an address for NULL: an empty one gets one.
      static const uint8_t kNoBytes = 0;
      api.sqlite3_result_blob(context, bytes.empty() ? &kNoBytes : bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
      return;
    }
    default: ResultText(api, context, connection_->VariantToText(value)); return;
  }
}

// ---------------------------------------------------------------------------
// TLiteFunctionDesc

TLiteFunctionDesc::TLiteFunctionDesc(SQLiteHost* connection, std::string name, int32_t argCount,
                                     TLiteFunctionMethod scalarMethod)
    : TCustomLiteFunctionDesc(connection, std::move(name), argCount), ScalarMethod(std::move(scalarMethod)) {}

// IsScalar is read at registration, so the callables have to be set before Register runs; a scalar
// one set afterwards doesn't change which callbacks SQLite uses until the function is registered
// again.
void TLiteFunctionDesc::RegisterFunction(const char* name, void* userData) {
  CreateFunction(name, userData, IsScalar());
}

void TLiteFunctionDesc::RegisterFunction387(const char* name, void* userData) {
  CreateFunction(name, userData, IsScalar());
}

void TLiteFunctionDesc::RegisterFunction325(const char* name, void* userData) {
  CreateFunction(name, userData, IsScalar());
}

void TLiteFunctionDesc::CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  std::vector<Variant> values;
  GetArgValues(values, context, argCount, args);
  Variant result;
  if (ScalarMethod)
    result = ScalarMethod(values);
  else if (ScalarFunction != nullptr)
    result = ScalarFunction(values);
  SetResultValue(context, result);
}

void TLiteFunctionDesc::StepFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  std::vector<Variant> values;
  GetArgValues(values, context, argCount, args);
  if (StepMethod)
    StepMethod(values);
  else if (StepRoutine != nullptr)
    StepRoutine(values);
}

// SQLite also calls this when no row was stepped, as for an aggregate without GROUP BY over an
// empty table. No per-group memory is taken from SQLite, so the step and final callables keep the
// running state themselves, and the final one has to reset it for the next group.
void TLiteFunctionDesc::FinalFunction(sqlite3_context* context) {
  Variant result;
  if (FinalMethod)
    result = FinalMethod();
  else if (FinalRoutine != nullptr)
    result = FinalRoutine();
  SetResultValue(context, result);
}

// ---------------------------------------------------------------------------
// TSQLiteFunctionManager

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  // An exception leaving a destructor would end the program.
  try {
    UnregisterAll();
  } catch (...) {
  }
}

const TLiteFunctionDescClass& TSQLiteFunctionManager::GetFunctionDescClass() const { return TLiteFunctionDesc::Class; }

void TSQLiteFunctionManager::RegisterFunction(std::string_view name, int32_t argCount,
                                              TLiteFunctionMethod scalarMethod) {
  TObjectPtr<TLiteFunctionDesc> desc =
      GetFunctionDescClass().Create(connection_, std::string(name), argCount, std::move(scalarMethod));
  AddFunction(TObjectPtr<TCustomLiteFunctionDesc>(desc.release()));
}

void TSQLiteFunctionManager::AddFunction(TObjectPtr<TCustomLiteFunctionDesc> desc) {
  if (!desc) return;
  // The old one must go before the new one is registered: Unregister works by name, argument count
  // and text representation, so in the other order it could delete the new function from SQLite.
  if (TCustomLiteFunctionDesc* old = FindFunction(desc->Name(), desc->ArgCount())) RemoveFunction(old);
  // Listed only after registering, so a Register that throws leaves desc out of the list. Without
  // a connection it is just listed, and RegisterAll registers it later.
  if (connection_->Connected()) desc->Register();
  items_.push_back(std::move(desc));
}

void TSQLiteFunctionManager::RemoveFunction(TCustomLiteFunctionDesc* desc) {
  desc->Unregister();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != desc) continue;
    // Moved out before the erase, which would otherwise free a descriptor SQLite may still hold.
    // The caller's desc may be dangling once this returns.
    TObjectPtr<TCustomLiteFunctionDesc> owned = std::move(*it);
    items_.erase(it);
    TCustomLiteFunctionDesc::Retire(std::move(owned));
    return;
  }
}

TCustomLiteFunctionDesc* TSQLiteFunctionManager::FindFunction(std::string_view name, int32_t argCount) const {
  for (const auto& desc : items_)
    if (desc->Name() == name && desc->ArgCount() == argCount) return desc.get();
  return nullptr;
}

void TSQLiteFunctionManager::RegisterAll() {
  if (!connection_->Connected()) return;
  for (const auto& desc : items_) desc->Register();
}

void TSQLiteFunctionManager::UnregisterAll() { UnregisterAndRetireAll<TCustomLiteFunctionDesc>(items_, connection_->Connected()); }

}  // namespace ostrix
