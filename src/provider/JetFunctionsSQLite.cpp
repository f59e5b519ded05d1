// Calling the built-in functions from SQL: the function descriptor and
// manager of a connection over an Access database, and registration.
#include "provider/JetFunctionsSQLite.h"

#include <algorithm>
#include <span>
#include <vector>

#include "jet/JetDatabase.h"
#include "jet/JetSortKeys.h"
#include "platform/CodePages.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteConnection.h"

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
        SQLITE_OK) {
      SwitchOffErringOptimizations(api, builtinDb_);
      if (api.sqlite3_prepare_v2(builtinDb_, sql.c_str(), -1, &builtinCall_, nullptr) == SQLITE_OK)
        return CallSQLiteFunction(context, argCount, args);
    }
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

void JetLikeCodePoints(const char16_t* text, int bytes, std::u32string& out) {
  out.clear();
  const size_t n = text && bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out += c;
  }
}

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The next code point of a UTF-8 text, read as SQLite reads it into the
// UTF-16 form LIKE compared before (the noncharacters U+FFFE and U+FFFF as
// U+FFFD); a surrogate that is no half of a pair (in the three bytes a text
// carries it in, Utf16ToUtf8) is its own code point. False, reading
// nothing, at any other sequence that is not well-formed UTF-8 or that
// continuation bytes follow: SQLite reads those otherwise, and only its
// UTF-16 form tells how.
bool NextCodePoint(const unsigned char*& at, const unsigned char* end, char32_t& c) {
  if (*at < 0x80) {
    c = *at++;
    return true;
  }
  const unsigned char* next = at;
  char16_t units[2];
  const int count = DecodeUtf8Step(next, end, units);
  // A replacement character read from other bytes than its own: broken UTF-8.
  if (units[0] == 0xFFFD && !(next - at == 3 && at[0] == 0xEF && at[1] == 0xBF && at[2] == 0xBD)) return false;
  if (next != end && IsContinuation(*next)) return false;
  c = count == 2 ? 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) + (units[1] - 0xDC00) : char32_t{units[0]};
  if (c >= 0xD800 && c < 0xDC00 && next != end && *next == 0xED) {
    // The halves of a pair, each in its own three bytes, are the character
    // they make.
    const unsigned char* after = next;
    if (DecodeUtf8Step(after, end, units) == 1 && units[0] >= 0xDC00 && units[0] < 0xE000 &&
        (after == end || !IsContinuation(*after))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[0] - 0xDC00);
      next = after;
    }
  }
  if (c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
  at = next;
  return true;
}

}  // namespace

bool JetLikeCodePoints(std::string_view text, std::u32string& out) {
  out.clear();
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  for (char32_t c; at != end; out += c)
    if (!NextCodePoint(at, end, c)) return false;
  return true;
}

namespace {

// Pattern elements besides folded characters: any one character (_) and
// any run of characters (%).
constexpr char32_t kOne = 0xFFFFFFFE, kRun = 0xFFFFFFFD;

char32_t Folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return FoldCaseChar(c);
}

// The pattern as elements: a folded character, kOne or kRun. The escape
// character goes before the wildcards, as in SQLite; an escape at the end
// matches nothing (false).
bool CompilePattern(std::u32string_view pattern, char32_t escape, std::u32string& elements) {
  elements.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == escape) {
      if (++i == pattern.size()) return false;
      elements += Folded(pattern[i]);
    } else if (c == U'%') {
      if (elements.empty() || elements.back() != kRun) elements += kRun;
    } else if (c == U'_') {
      elements += kOne;
    } else {
      elements += Folded(c);
    }
  }
  return true;
}

// A text read one code point at a time: from UTF-8 (NextCodePoint) or from
// code points.
// SkipUnlike passes over the characters whose folding is not Element,
// and stops at the first that may be.
struct Utf8Reader {
  const unsigned char* At;
  const unsigned char* End;
  bool AtEnd() const { return At == End; }
  bool Next(char32_t& c) {
    if (*At < 0x80) {
      c = *At++;
      return true;
    }
    return NextCodePoint(At, End, c);
  }
  // Only ASCII characters are passed: a character beyond ASCII may fold to
  // an ASCII one (K, the Kelvin sign, to k).
  void SkipUnlike(char32_t element) {
    while (At != End && *At < 0x80 && Folded(*At) != element) ++At;
  }
};

// UTF-16 units, each its own code point but for a surrogate pair, the
// character it makes, and the noncharacters U+FFFE and U+FFFF, which read
// as U+FFFD (their UTF-8 does); a surrogate that is no half of a pair is
// its own code point, as in UTF-8 (NextCodePoint).
struct Utf16Reader {
  const char16_t* At;
  const char16_t* End;
  bool AtEnd() const { return At == End; }
  bool Next(char32_t& c) {
    const char16_t unit = *At++;
    c = unit >= 0xFFFE ? 0xFFFD : char32_t{unit};
    if (unit >= 0xD800 && unit < 0xDC00 && At != End && *At >= 0xDC00 && *At < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (*At++ - 0xDC00);
    return true;
  }
  // As Utf8Reader: only ASCII characters are passed.
  void SkipUnlike(char32_t element) {
    while (At != End && *At < 0x80 && Folded(*At) != element) ++At;
  }
};

struct CodePointReader {
  const char32_t* At;
  const char32_t* End;
  bool AtEnd() const { return At == End; }
  bool Next(char32_t& c) {
    c = *At++;
    return true;
  }
  void SkipUnlike(char32_t element) {
    while (At != End && Folded(*At) != element) ++At;
  }
};

// 1 when the elements match the text, 0 when not, -1 when the reader
// cannot read the text. Greedy with a return to the last run: enough for %
// and _ alone; a run at the end takes the rest at once.
template <class TReader>
int MatchElements(std::u32string_view elements, TReader text) {
  size_t p = 0, runP = std::u32string::npos;
  TReader runT = text;
  while (!text.AtEnd()) {
    if (p < elements.size() && elements[p] == kRun) {
      if (++p == elements.size()) return 1;
      runP = p;
      runT = text;
      continue;
    }
    // After a run the next character to match starts a try only where it
    // folds to the element after the run: the others are passed at once.
    if (p == runP && elements[p] != kOne) {
      text.SkipUnlike(elements[p]);
      runT = text;
      if (text.AtEnd()) break;
    }
    TReader next = text;
    char32_t c;
    if (!next.Next(c)) return -1;
    if (p < elements.size() && (elements[p] == kOne || elements[p] == Folded(c))) {
      ++p;
      text = next;
      continue;
    }
    if (runP == std::u32string::npos) return 0;
    p = runP;
    if (!runT.Next(c)) return -1;
    text = runT;
  }
  while (p < elements.size() && elements[p] == kRun) ++p;
  return p == elements.size() ? 1 : 0;
}

// MatchElements over the text from At to End, read by a TReader. Before the
// first run the match goes one way only: ASCII characters of the text are
// compared with the elements one at a time, up to the first other one.
template <class TReader, class TChar>
int MatchText(std::u32string_view elements, const TChar* at, const TChar* end) {
  size_t p = 0;
  for (; p < elements.size() && elements[p] != kRun && at != end && *at < 0x80; ++p, ++at)
    if (elements[p] != kOne && elements[p] != Folded(*at)) return 0;
  return MatchElements(elements.substr(p), TReader{at, end});
}

}  // namespace

void TJetLikePattern::Compile(std::u32string_view codePoints, char32_t escape) {
  matchesSome_ = CompilePattern(codePoints, escape, elements_);
}

bool TJetLikePattern::Compile(std::string_view pattern, char32_t escape) {
  std::u32string codePoints;
  if (!JetLikeCodePoints(pattern, codePoints)) return false;
  Compile(codePoints, escape);
  return true;
}

int TJetLikePattern::Match(std::string_view text) const {
  if (!matchesSome_) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  return MatchText<Utf8Reader>(elements_, bytes, bytes + text.size());
}

int TJetLikePattern::Match(std::u16string_view units) const {
  return matchesSome_ ? MatchText<Utf16Reader>(elements_, units.data(), units.data() + units.size()) : 0;
}

bool TJetLikePattern::Match(std::u32string_view codePoints) const {
  return matchesSome_ &&
         MatchElements(elements_, CodePointReader{codePoints.data(), codePoints.data() + codePoints.size()}) == 1;
}

namespace {

// The characters LIKE takes for c, as the inline codes they add to a key in
// a sort table: the distinct codes of the code units that share c's simple
// case folding, in the order of the units. False (unknown) where a code
// point beyond the plane shares it (two code units in a key), for
// surrogates, and for U+FFFD, U+FFFE and U+FFFF (SQLite reads broken UTF-8
// and the noncharacters as U+FFFD). Worked out for each character asked
// about: a table for every code unit would cost a process's first LIKE
// far more than its statement.
bool LikeCodesOf(int32_t sortTable, char16_t c, std::vector<TBytes>& codes) {
  const auto unknown = [](char32_t u) { return (u >= 0xD800 && u < 0xE000) || u >= 0xFFFD; };
  codes.clear();
  if (unknown(c) || unknown(Folded(c))) return false;
  for (const char32_t unit : FoldCaseClass(c)) {
    if (unit >= 0x10000) return false;
    if (unknown(unit)) continue;
    const std::span<const uint8_t> code = JetSortKeyInlineCode(sortTable, static_cast<char16_t>(unit));
    if (std::none_of(codes.begin(), codes.end(), [&](const TBytes& kept) { return std::ranges::equal(kept, code); }))
      codes.emplace_back(code.begin(), code.end());
  }
  return true;
}

}  // namespace

std::vector<TBytes> JetLikeKeyStarts(int32_t sortTable, std::u16string_view pattern) {
  constexpr size_t kMostStarts = 16;
  std::vector<TBytes> starts;
  if (sortTable != JetSortTableGeneralLegacy && sortTable != JetSortTableGeneral && sortTable != JetSortTable97)
    return starts;
  // The literal start, as far as LIKE's characters are known; a key holds
  // the first JetSortKeyText characters only, so the codes of one more
  // tell all a key start needs.
  const size_t asked = std::min(pattern.size(), JetSortKeyText(pattern).size() + 1);
  std::vector<std::vector<TBytes>> codesAt;
  size_t n = 0;
  for (; n < asked && pattern[n] != u'%' && pattern[n] != u'_'; ++n) {
    if (pattern[n] == 0xFFFD) {
      // Bytes replaced before it may be ones SQLite reads into the
      // character before.
      if (n > 0) --n;
      break;
    }
    if (!LikeCodesOf(sortTable, pattern[n], codesAt.emplace_back())) break;
  }
  const std::u16string_view keyed = JetSortKeyText(pattern.substr(0, n));
  if (keyed.empty()) return starts;
  starts.emplace_back();
  for (size_t i = 0; i < keyed.size(); ++i) {
    const std::vector<TBytes>& codes = codesAt[i];
    if (starts.size() * codes.size() > kMostStarts) break;
    std::vector<TBytes> longer;
    longer.reserve(starts.size() * codes.size());
    for (const TBytes& start : starts)
      for (const TBytes& code : codes) {
        longer.push_back(start);
        longer.back().insert(longer.back().end(), code.begin(), code.end());
      }
    starts = std::move(longer);
  }
  if (starts.size() == 1 && starts[0].empty()) starts.clear();
  return starts;
}

TJetLikeDesc::TJetLikeDesc(SQLiteHost* connection, std::string name, int32_t argCount, TLiteFunctionMethod method)
    : TLiteFunctionDesc(connection, std::move(name), argCount, std::move(method)) {
  // SQLite's UTF-8 texts are read in place.
  SetTextRepresentation(SQLITE_UTF8);
}

void TJetLikeDesc::CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) {
  TSQLite3API& api = Connection()->SQLiteAPI();
  if (argCount < 2) return api.sqlite3_result_null(context);
  const int limit = api.sqlite3_limit(api.Handle, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (api.sqlite3_value_bytes(args[0]) > limit)
    return api.sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
  // The UTF-16 form of an argument where its UTF-8 form is not read as
  // SQLite reads it.
  const auto codePoints16 = [&](sqlite3_value* arg, std::u32string& out) {
    JetLikeCodePoints(static_cast<const char16_t*>(api.sqlite3_value_text16(arg)), api.sqlite3_value_bytes16(arg), out);
  };
  const auto textOf = [&](sqlite3_value* arg) {
    const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(arg));
    return std::string_view(text ? text : "", text ? static_cast<size_t>(api.sqlite3_value_bytes(arg)) : 0);
  };
  char32_t escape = TJetLikePattern::NoEscape;
  if (argCount == 3) {
    if (api.sqlite3_value_type(args[2]) == SQLITE_NULL) return api.sqlite3_result_null(context);
    if (!JetLikeCodePoints(textOf(args[2]), codePoints_)) codePoints16(args[2], codePoints_);
    if (codePoints_.size() != 1)
      return api.sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
    escape = codePoints_[0];
  }
  if (api.sqlite3_value_type(args[0]) == SQLITE_NULL || api.sqlite3_value_type(args[1]) == SQLITE_NULL)
    return api.sqlite3_result_null(context);
  // The pattern of the last call is used again while its bytes are the same.
  const std::string_view pattern = textOf(args[0]);
  if (!compiled_ || escape != escape_ || pattern != patternBytes_) {
    compiled_ = false;
    patternBytes_.assign(pattern);
    escape_ = escape;
    if (!pattern_.Compile(pattern, escape)) {
      codePoints16(args[0], codePoints_);
      pattern_.Compile(codePoints_, escape);
    }
    compiled_ = true;
  }
  int match = pattern_.Match(textOf(args[1]));
  if (match < 0) {
    codePoints16(args[1], codePoints_);
    match = pattern_.Match(codePoints_) ? 1 : 0;
  }
  api.sqlite3_result_int(context, match);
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
