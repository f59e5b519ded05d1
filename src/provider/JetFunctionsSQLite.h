// Calling the Access built-in functions from SQL: the function descriptor
// and manager of a connection over an Access database, registration of the
// built-in table, and the functions and aggregates saved queries call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/JetByteBuffer.h"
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
// other than one character fails as SQLite's does. Texts are compared as
// the code points of SQLite's UTF-16 form of them, read from their UTF-8
// form in place wherever that reads alike.
//
// TJetLikePattern is that match: a pattern compiled once and matched against
// texts, by the function and by a table's cursor that tests a LIKE itself.
class TJetLikePattern {
public:
  // No escape character.
  static constexpr char32_t NoEscape = 0xFFFFFFFF;

  // Compiles a pattern given as code points (as SQLite reads its UTF-16
  // form).
  void Compile(std::u32string_view codePoints, char32_t escape);
  // Compiles a UTF-8 pattern; false, compiling nothing, where its bytes are
  // not read as SQLite reads them (only its UTF-16 form tells how).
  bool Compile(std::string_view pattern, char32_t escape);
  // Whether any text can match (an escape at the pattern's end matches none).
  bool MatchesSome() const { return matchesSome_; }
  // 1 when a UTF-8 text matches, 0 when not, -1 where its bytes are not read
  // as SQLite reads them (a surrogate's three bytes are read as its unit).
  int Match(std::string_view text) const;
  // 1 when a text given as UTF-16 code units matches, 0 when not; it
  // answers as the text's UTF-8 (Utf16ToUtf8) does.
  int Match(std::u16string_view units) const;
  // Whether a text given as code points matches.
  bool Match(std::u32string_view codePoints) const;

private:
  std::u32string elements_;
  bool matchesSome_ = false;
};

// The code points of SQLite's UTF-16 form of a text (bytes long; a lone
// surrogate stands for itself), and of a UTF-8 text read in place; false
// where the UTF-8 bytes are not read as SQLite reads them.
void JetLikeCodePoints(const char16_t* text, int bytes, std::u32string& out);
bool JetLikeCodePoints(std::string_view text, std::u32string& out);

class TJetLikeDesc : public TLiteFunctionDesc {
public:
  OSTRIX_CLASS(TJetLikeDesc, TLiteFunctionDesc,
               TClassImpl<TJetLikeDesc, TClassImpl<TLiteFunctionDesc, TLiteFunctionDescClass>>)
  // Registered for UTF-8 texts, whatever the host's text mode.
  TJetLikeDesc(SQLiteHost* connection, std::string name, int32_t argCount, TLiteFunctionMethod method);

  // like(pattern, text [, escape]), SQLite's order of the operands.
  void CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) override;

protected:
  int32_t RegistrationFlags() const override;

private:
  // The pattern of the last call (its bytes and escape) as elements.
  std::string patternBytes_;
  char32_t escape_ = 0;
  TJetLikePattern pattern_;
  bool compiled_ = false;
  std::u32string codePoints_;
};

// The bytes the inline codes of every text a LIKE pattern finds (as
// TJetLikeDesc matches) start with, one of them, in the sort table's keys
// (ascending): for each character of the pattern before its first
// wildcard, the inline codes of every character LIKE takes for it, in
// every combination, as far as the key holds the characters (its first
// 255 code units, trailing spaces dropped) and the combinations are at
// most 16. A character whose case folding a code point beyond the Basic
// Multilingual Plane shares ends the start, as do a surrogate, U+FFFE and
// U+FFFF, and U+FFFD a character earlier (broken bytes before it may be
// read into that one). None for a pattern without such a start, and for a
// sort table the engine cannot key.
std::vector<TBytes> JetLikeKeyStarts(int32_t sortTable, std::u16string_view pattern);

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
