// Calling the built-in functions from SQL: the function descriptor and
// manager of a connection over an Access database, and registration.
#include <sqlite3.h>

#include "jet/JetDatabase.h"
#include "jet/JetFunctions.h"
#include "platform/Unicode.h"

namespace ostrix {

// Lets SQL statements call the built-in Jet functions. RegisterJetFunctions hands the entries of
// the JetFunctions list to a connection's function manager, which names TJetFunctionDesc as its
// descriptor class. When SQLite calls such a function, CallFunction turns the arguments into
// Variants, and CallJetFunction finds the entry by name and arguments, runs it and raises
// EJetError when none fits.
Variant CallJetFunction(std::string_view name, std::span<const Variant> args) {
  const TJetFunctionInfo* info = JetFunctions ? JetFunctions->Find(name, args) : nullptr;
  if (!info) throw EJetError("Invalid arguments for function \"%s\"", {std::string(name)});
  Variant result;
  JetFunctions->Execute(*info, args, result);
  return result;
}

// SQLite may reuse one result of a deterministic call with constant arguments, so a function whose
// value changes between calls must be listed here.
bool IsJetFunctionDeterministic(const TJetFunctionInfo& info) {
  switch (info.Id) {
    case 7007:                                            // RND
    case 7051: case 7052: case 7053: case 7054: case 7055:  // DATE, DATE$, TIME, TIME$, NOW
    case 7072:                                            // TIMER
      return false;
    default: return true;
  }
}

void TJetFunctionDesc::CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  std::vector<Variant> values;
  GetArgValues(values, context, argCount, args);
  SetResultValue(context, CallJetFunction(Name(), values));
}

int32_t TJetFunctionDesc::RegistrationFlags() const {
  bool deterministic = true;
  if (JetFunctions) {
    for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
      const TJetFunctionInfo& info = JetFunctions->GetItem(i);
      // One varying entry with this name and argument count is enough to withhold the flag; other
      // argument counts do not matter.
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
    // The callback is a mere placeholder: TJetFunctionDesc::CallFunction dispatches by name and
    // does not use it.
    manager.RegisterFunction(info.Name, info.ArgCount, [](std::span<const Variant>) { return Variant(); });
  }
}

}  // namespace ostrix
