// Calling the Access built-in functions from SQL: the function descriptor
// and manager of a connection over an Access database, registration of the
// built-in table, and the functions and aggregates saved queries call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "jet/JetFunctions.h"
#include "sqlengine/SQLiteFunction.h"

namespace ostrix {

// Every overload is registered as an SQL function through the connection's
// function manager (a TJetFunctionManager); one SQL evaluation goes:
// GetArgValues (SQL values to Variants), Find, Execute, then
// SetResultValue, save that a truth value is 1 or 0. A failure fails the statement with its message (the
// descriptor's callbacks let no exception cross SQLite).

// Whether the built-in function of that name answers a truth value (a
// Boolean): in SQL 1 or 0, SQLite's TRUE and FALSE.
bool IsJetTruthFunction(std::string_view name);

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

// LIKE on a connection over an Access database, in place of SQLite's own
// like() of two and three arguments: % and _ as SQLite has them, an ESCAPE
// character, and case folded for every letter that has a simple case
// folding (München LIKE 'MÜNCHEN', Σ and ς and σ alike, Ａ as ａ), accents
// kept apart (e is no é). A NULL operand or escape gives NULL; an escape of
// other than one character fails as SQLite's does.
class TJetLikeDesc : public TLiteFunctionDesc {
public:
  OSTRIX_CLASS(TJetLikeDesc, TLiteFunctionDesc,
               TClassImpl<TJetLikeDesc, TClassImpl<TLiteFunctionDesc, TLiteFunctionDescClass>>)
  using TLiteFunctionDesc::TLiteFunctionDesc;

  // like(pattern, text [, escape]), SQLite's order of the operands.
  void CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) override;

protected:
  int32_t RegistrationFlags() const override;

private:
  std::u32string pattern_, text_;
};

// Whether pattern matches text as TJetLikeDesc matches: escape is the
// escape character, or U+FFFFFFFF for none.
bool JetLikeMatch(std::u32string_view pattern, std::u32string_view text, char32_t escape);

// Registers TJetLikeDesc on manager as like() of two and three arguments
// (SQLite's PRAGMA case_sensitive_like registers SQLite's own again).
void RegisterJetLike(TSQLiteFunctionManager& manager);

// Registers every overload, in table order, on manager under its name and
// argument count (replacing SQLite's own functions of equal name and count),
// with a scalar callback that does nothing: the descriptor's own call does
// the work, so manager should be a TJetFunctionManager.
void RegisterJetFunctions(TSQLiteFunctionManager& manager);

// Registers on an open database what translated saved queries call beyond
// the table (JetQueryFunctions.cpp): the aggregates First, Last, StDev,
// StDevP, Var and VarP; jet_like (Access's Like, 1 or 0), jet_concat (&),
// jet_add and jet_subtract (+ and - on texts and dates), jet_divide,
// jet_intdiv (\), jet_mod and jet_power (^); and saved_query_error (name,
// why), which fails with "The saved query \"name\" cannot run: why".
void RegisterJetQueryFunctions(sqlite3* db);

}  // namespace ostrix
