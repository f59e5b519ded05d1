// The Access built-in functions: the table of overloads (name, id, argument
// kinds, null rule), finding and running them for the expression calculator,
// and calling them from SQL. Bodies: JetFunctionsText.cpp (numbers and text)
// and JetFunctionsDate.cpp (dates, tests, NOT); the SQL side:
// JetFunctionsSQLite.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Variant.h"
#include "sqlengine/LiteFunctionVirtual.h"

namespace ostrix {

enum TJetArgumentType : uint8_t { atString = 0, atOrdinal = 1, atNumeric = 2, atBoolean = 3, atDate = 4, atAny = 5 };
using TJetArgumentTypes = std::vector<TJetArgumentType>;

// When a call gives Null without running its body: the first argument Null
// or Empty; any argument Null or Empty; never (the body sees the Nulls).
enum TJetNullMode : uint8_t { npFirstArgument = 0, npAnyArgument = 1, npNone = 2 };

// One overload of a built-in function.
struct TJetFunctionInfo {
  std::string Name;  // upper case
  int32_t Id = 0;
  int32_t ArgCount = 0;
  TJetArgumentTypes ArgTypes;
  TJetNullMode NullMode = npNone;
};

class TJetFunctions {
public:
  // Appends an overload; a name new to JetKeywordLexems is added there with
  // the id, so that the lexer knows it.
  void Register(std::string_view name, int32_t id, TJetArgumentTypes argTypes, TJetNullMode nullMode);
  // The first overload, in registration order, of that name (ASCII letters
  // without regard to case) with as many arguments, whose kinds accept Args;
  // nullptr when none does.
  const TJetFunctionInfo* Find(std::string_view name, std::span<const Variant> args) const;
  // Whether every argument fits the kind at its place (Null and Empty fit
  // every kind).
  static bool CheckArguments(const TJetFunctionInfo& info, std::span<const Variant> args);
  // Applies the null rule, checks the arguments ("Invalid arguments for
  // function \"%s\"") and runs the body.
  void Execute(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result) const;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  const TJetFunctionInfo& GetItem(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

private:
  std::vector<std::unique_ptr<TJetFunctionInfo>> items_;
  std::unordered_map<std::string, std::vector<const TJetFunctionInfo*>> byName_;  // by upper-case name
};

// The table of every overload (116 under 90 names), built with
// JetKeywordLexems at start-up and freed at shut-down.
extern TJetFunctions* JetFunctions;
void JetFunctionsInitialize();
void JetFunctionsFinalize();

// The bodies by function id; false for an id they do not know.
bool ExecuteJetNumberTextFunction(int32_t id, std::span<const Variant> args, Variant& result);
bool ExecuteJetDateFunction(int32_t id, std::span<const Variant> args, Variant& result);
// Format and the conversions Nz, CCur, CDbl, CLng, CInt, CSng, CStr, CDate
// and CBool (JetFunctionsConvert.cpp): their overloads, and their bodies.
void RegisterJetConvertFunctions(TJetFunctions& functions);
bool ExecuteJetConvertFunction(int32_t id, std::span<const Variant> args, Variant& result);

// ---- calls from SQL ----
//
// Every overload is registered as an SQL function through the connection's
// function manager (a TJetFunctionManager); one SQL evaluation goes:
// GetArgValues (SQL values to Variants), Find, Execute, then
// SetResultValue. A failure fails the statement with its message (the
// descriptor's callbacks let no exception cross SQLite).

// Whether SQLite may treat calls with equal arguments as equal (not so for
// RND, DATE, TIME, NOW, TIMER and their "$" twins).
bool IsJetFunctionDeterministic(const TJetFunctionInfo& info);

// One built-in function name and argument count as an SQL function.
class TJetFunctionDesc : public TLiteFunctionDesc {
public:
  OSTRIX_CLASS(TJetFunctionDesc, TLiteFunctionDesc,
               TClassImpl<TJetFunctionDesc, TClassImpl<TLiteFunctionDesc, TLiteFunctionDescClass>>)
  using TLiteFunctionDesc::TLiteFunctionDesc;
  ~TJetFunctionDesc() override;

  // The arguments as Variants to the overload of the descriptor's name that
  // takes them, and its result. A call no overload takes is answered by
  // SQLite's own function of that name and argument count, when SQLite has
  // one (a blob to HEX, DATE('now')); else "Invalid arguments for function".
  void CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) override;

protected:
  // Deterministic unless an overload of the name and count is not.
  int32_t RegistrationFlags() const override;

private:
  // SQLite's own function of the name and count on args, run on a database
  // of the descriptor's own where nothing replaces it (opened at the first
  // such call); false when SQLite has no such function.
  bool CallSQLiteFunction(sqlite3_context* context, int argCount, sqlite3_value** args);

  sqlite3* builtinDb_ = nullptr;
  sqlite3_stmt* builtinCall_ = nullptr;
  bool builtinLooked_ = false;
};

// The function manager of a connection over an Access database: its
// descriptors are TJetFunctionDesc.
class TJetFunctionManager : public TSQLiteFunctionManager {
public:
  OSTRIX_CLASS(TJetFunctionManager, TSQLiteFunctionManager,
               TClassImpl<TJetFunctionManager, TClassImpl<TSQLiteFunctionManager, TSQLiteFunctionManagerClass>>)
  using TSQLiteFunctionManager::TSQLiteFunctionManager;
  const TLiteFunctionDescClass& GetFunctionDescClass() const override;
};

// Registers every overload, in table order, on manager under its name and
// argument count (replacing SQLite's own functions of equal name and count),
// with a scalar callback that does nothing: the descriptor's own call does
// the work, so manager should be a TJetFunctionManager.
void RegisterJetFunctions(TSQLiteFunctionManager& manager);

// Registers on an open database what translated saved queries call beyond
// the table (JetFunctionsConvert.cpp): the aggregates First, Last, StDev,
// StDevP, Var and VarP; jet_like (Access's Like, -1 or 0), jet_concat (&),
// jet_add and jet_subtract (+ and - on texts and dates), jet_divide,
// jet_intdiv (\), jet_mod and jet_power (^); and saved_query_error (name,
// why), which fails with "The saved query \"name\" cannot run: why".
void RegisterJetQueryFunctions(sqlite3* db);

}  // namespace ostrix
