// What saved queries call in SQL beyond the built-in table: the aggregates
// First, Last, StDev, StDevP, Var and VarP, and the Access operators that
// SQLite has no form of (Like, &, + and - on texts and dates, /, \, Mod, ^),
// with Access's rules.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "jet/JetErrors.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"
#include "provider/JetFunctionsSQLite.h"

namespace ostrix {

namespace {

// ---- values of SQLite

struct Value {
  // After ValueOf this is one of NULL, INTEGER, FLOAT or TEXT, and only the field that belongs to
  // it holds the value. A blob counts as TEXT, so the functions below need no case for it.
  int Type = SQLITE_NULL;
  int64_t Int = 0;
  double Real = 0;
  std::string Text;
};

Value ValueOf(sqlite3_value* v) {
  Value out;
  out.Type = sqlite3_value_type(v);
  switch (out.Type) {
    case SQLITE_INTEGER: out.Int = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: out.Real = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // The text call must come before sqlite3_value_bytes: it may convert the value to UTF-8, and
      // the length has to be that of the converted form. The explicit length also keeps zero bytes
      // inside a text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
      out.Text.assign(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      out.Type = SQLITE_TEXT;
      break;
    }
    default: out.Type = SQLITE_NULL;
  }
  return out;
}

bool IsNull(const Value& v) { return v.Type == SQLITE_NULL; }

std::string TextOf(const Value& v) {
  switch (v.Type) {
    case SQLITE_INTEGER: return std::to_string(v.Int);
    case SQLITE_FLOAT: return JetNumberText(v.Real);
    default: return v.Text;
  }
}

bool IsDate(const Value& v, TDateTime& dt) { return v.Type == SQLITE_TEXT && JetDateOfText(v.Text, dt); }

// A text is tried as a number first and as a date second, a date giving its TDateTime value in
// days. A Null would be read here as an empty text, so callers test IsNull beforehand.
double NumberOf(const Value& v) {
  switch (v.Type) {
    case SQLITE_INTEGER: return static_cast<double>(v.Int);
    case SQLITE_FLOAT: return v.Real;
    default: {
      double n;
      if (JetNumberOfText(v.Text, n)) return n;
      TDateTime dt;
      if (JetDateOfText(v.Text, dt)) return dt;
      JetTypeMismatch();
    }
  }
}

// Whether the operand can go through 64-bit integer arithmetic. A float never does, even 2.0. In a
// text a sign needs a digit after it: "+12" is whole, "-", "1e3" and an empty text are not.
bool IsWhole(const Value& v) {
  if (v.Type == SQLITE_INTEGER) return true;
  if (v.Type != SQLITE_TEXT) return false;
  const std::string s = JetTrimmed(v.Text);
  size_t i = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // At most 18 characters, sign included, keep std::stoll in WholeOf within 64 bits, whose largest
  // value has 19 digits.
  if (i == s.size() || s.size() > 18) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A text of plain digits is parsed
// directly, since a double would lose digits beyond 2^53.
int64_t WholeOf(const Value& v) {
  if (v.Type == SQLITE_INTEGER) return v.Int;
  if (IsWhole(v)) return std::stoll(JetTrimmed(v.Text));
  const double r = JetRoundEven(NumberOf(v));
  // Written as a negated test so that NaN fails it too. The limit lies just below 2^63 (about
  // 9.223e18), which keeps the cast below defined.
  if (!(std::fabs(r) < 9.2e18)) JetOverflow();
  return static_cast<int64_t>(r);
}

// The time is written even at midnight, and milliseconds are left out.
std::string DateText(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

void ResultText(sqlite3_context* c, const std::string& text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes before this returns; callers pass texts that die
  // with their own scope.
  sqlite3_result_text(c, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void ResultNumber(sqlite3_context* c, double x) {
  // Below 9e15, which is under 2^53, a double holds every whole number exactly, so 8.0 can be
  // answered as the integer 8. Infinity fails the second test and stays a double.
  if (x == std::trunc(x) && std::fabs(x) < 9e15)
    sqlite3_result_int64(c, static_cast<int64_t>(x));
  else
    sqlite3_result_double(c, x);
}

// Runs a body; its failure becomes the statement's error (no exception
// crosses SQLite).
template <class Body>
void Guarded(sqlite3_context* c, Body body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc&) {
    // This handler has to precede the next one, as std::bad_alloc is itself a std::exception.
    sqlite3_result_error_nomem(c);
  } catch (const std::exception& e) {
    sqlite3_result_error(c, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(c, "Unknown error", -1);
  }
}

// ---- Like

std::u32string CodePoints(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length and the top bits, each further byte adds six: C3 A9 becomes
    // (3 << 6) | 29 hex, which is E9, the letter é.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text is taken as the single byte it starts with, so the
    // loop below does not read past the end.
    if (i + static_cast<size_t>(n) > utf8.size()) n = 1, cp = c;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
    out += cp;
    i += static_cast<size_t>(n);
  }
  return out;
}

// Whether one character of the text matches the pattern element at p;
// moves p past the element. False for a malformed list.
bool MatchOne(const std::u32string& pat, size_t& p, char32_t c) {
  // The caller makes sure that p is inside the pattern, and handles '*' itself; within a list '*'
  // is an ordinary character, so "[*]" matches a star.
  const char32_t e = pat[p];
  if (e == U'?') return ++p, true;
  if (e == U'#') return ++p, c >= U'0' && c <= U'9';
  if (e != U'[') return ++p, c == e;
  size_t q = p + 1;
  bool negate = false;
  if (q < pat.size() && pat[q] == U'!') negate = true, ++q;
  bool hit = false;
  // A ']' directly after "[" or "[!" is a member of the list and does not close it: "[]]" matches
  // "]".
  bool first = true;
  for (; q < pat.size() && (pat[q] != U']' || first); first = false) {
    char32_t lo = pat[q], hi = lo;
    // A '-' makes a range only between two characters: "[A-C]" takes B, while in "[A-]" the '-'
    // stands for itself.
    if (q + 2 < pat.size() && pat[q + 1] == U'-' && pat[q + 2] != U']') {
      hi = pat[q + 2];
      q += 3;
    } else {
      ++q;
    }
    if (c >= lo && c <= hi) hit = true;
  }
  // Raised only once a character is tested against the unclosed list; an empty text against "[A"
  // is simply no match.
  if (q >= pat.size()) throw EJetError("Invalid pattern string");
  p = q + 1;
  // For "[!0-9]" and the character A, hit is false and negate true, so the element matches.
  return hit != negate;
}

// Matches greedily and, on a mismatch, goes back to the last '*' and lets it take one character
// more. "AAB" against "*AB" fails at the second A, restarts with the star holding one A, and then
// matches. Earlier stars need no retry, so one saved position is enough.
bool LikeMatch(const std::u32string& text, const std::u32string& pat) {
  size_t t = 0, p = 0;
  size_t starP = std::u32string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == U'*') {
      starP = ++p;
      starT = t;
      continue;
    }
    // MatchOne moves its position even when the character does not match, so it works on a copy
    // and p advances only on success.
    size_t next = p;
    if (p < pat.size() && MatchOne(pat, next, text[t])) {
      p = next;
      ++t;
      continue;
    }
    if (starP == std::u32string::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  return p == pat.size();
}

void LikeFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    // The text is the first argument and the pattern the second, the reverse of SQLite's like().
    // Upper-casing the pattern also folds its lists: "[a-c]" becomes "[A-C]".
    const Value text = ValueOf(argv[0]), pattern = ValueOf(argv[1]);
    if (IsNull(text) || IsNull(pattern)) return sqlite3_result_null(c);
    // Access compares without regard to case.
    const bool hit = LikeMatch(CodePoints(UpperCase(TextOf(text))), CodePoints(UpperCase(TextOf(pattern))));
    sqlite3_result_int(c, hit ? 1 : 0);
  });
}

// ---- operators

void ConcatFunction(sqlite3_context* c, int argc, sqlite3_value** argv) {
  Guarded(c, [&] {
    std::string out;
    bool any = false;
    for (int i = 0; i < argc; ++i) {
      const Value v = ValueOf(argv[i]);
      if (IsNull(v)) continue;  // Null counts as an empty text, unless all are Null
      any = true;
      out += TextOf(v);
    }
    if (!any) return sqlite3_result_null(c);
    ResultText(c, out);
  });
}

void AddFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    const Value a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (IsNull(a) || IsNull(b)) return sqlite3_result_null(c);
    TDateTime da, db;
    const bool dateA = IsDate(a, da), dateB = IsDate(b, db);
    // Two texts are joined, "2" and "3" giving "23", unless the first is a date and the second a
    // whole number, which then counts as days. The other way round, number text before date text,
    // they are joined.
    if (a.Type == SQLITE_TEXT && b.Type == SQLITE_TEXT && !(dateA && !dateB && IsWhole(b)))
      return ResultText(c, a.Text + b.Text);
    // Exactly one operand is a date, and the sum is a date again. Two dates are both texts and
    // have returned above, so from here on neither operand is one.
    if (dateA != dateB) return ResultText(c, DateText(NumberOf(a) + NumberOf(b)));
    if (IsWhole(a) && IsWhole(b)) {
      int64_t r;
      // A sum beyond 64 bits falls through to the floating-point addition below.
      if (!__builtin_add_overflow(WholeOf(a), WholeOf(b), &r)) return sqlite3_result_int64(c, r);
    }
    sqlite3_result_double(c, NumberOf(a) + NumberOf(b));
  });
}

void SubtractFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    const Value a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (IsNull(a) || IsNull(b)) return sqlite3_result_null(c);
    TDateTime da, db;
    const bool dateA = IsDate(a, da), dateB = IsDate(b, db);
    if (dateA && dateB) return ResultNumber(c, da - db);  // days between
    // Only a date on the left gives a date. A number minus a date goes on below and gives a plain
    // number. Unlike in AddFunction, two texts are never joined: "5" and "3" give 2.
    if (dateA) return ResultText(c, DateText(da - NumberOf(b)));
    if (IsWhole(a) && IsWhole(b)) {
      int64_t r;
      if (!__builtin_sub_overflow(WholeOf(a), WholeOf(b), &r)) return sqlite3_result_int64(c, r);
    }
    sqlite3_result_double(c, NumberOf(a) - NumberOf(b));
  });
}

void DivideFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    const Value a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (IsNull(a) || IsNull(b)) return sqlite3_result_null(c);
    const double divisor = NumberOf(b);
    if (divisor == 0) throw EJetError("Division by zero");
    // The result is a real even when it comes out whole: 6 by 3 gives 2.0, where SQLite's own / on
    // integers would truncate.
    sqlite3_result_double(c, NumberOf(a) / divisor);
  });
}

// \ and Mod: both operands rounded to whole numbers first (a tie to even),
// the quotient truncated, the remainder with the dividend's sign.
void WholeDivision(sqlite3_context* c, sqlite3_value** argv, bool remainder) {
  Guarded(c, [&] {
    const Value a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (IsNull(a) || IsNull(b)) return sqlite3_result_null(c);
    const int64_t x = WholeOf(a), y = WholeOf(b);
    // Tested after the rounding, so a divisor of 0.4 counts as zero too. With 5.5 and 4 the
    // operands are 6 and 4: quotient 1, remainder 2.
    if (y == 0) throw EJetError("Division by zero");
    // -1 is kept from the processor's division, because INT64_MIN divided by it does not fit in 64
    // bits, and in C++ the remainder is then undefined as well.
    if (y == -1) return sqlite3_result_int64(c, remainder ? 0 : (x == INT64_MIN ? (JetOverflow(), 0) : -x));
    sqlite3_result_int64(c, remainder ? x % y : x / y);
  });
}

void IntDivFunction(sqlite3_context* c, int, sqlite3_value** argv) { WholeDivision(c, argv, false); }
void ModFunction(sqlite3_context* c, int, sqlite3_value** argv) { WholeDivision(c, argv, true); }

void PowerFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    const Value a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (IsNull(a) || IsNull(b)) return sqlite3_result_null(c);
    const double r = std::pow(NumberOf(a), NumberOf(b));
    // Catches a negative base with a fractional exponent (NaN), zero to a negative power
    // (infinite) and results too large for a double.
    if (!std::isfinite(r)) throw EJetError("Invalid procedure call or argument");
    ResultNumber(c, r);
  });
}

void SavedQueryErrorFunction(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    throw EJetError("The saved query \"%s\" cannot run: %s", {TextOf(ValueOf(argv[0])), TextOf(ValueOf(argv[1]))});
  });
}

// ---- aggregates

// First and Last: the value of the group's first or last row (Null too).
struct PickState {
  // A copy owned by the state. SQLite hands out the aggregate's memory zero-filled and runs no
  // constructor, so all zeros must mean that no row has been seen.
  sqlite3_value* Value;
  bool Seen;
};

template <bool Last>
void PickStep(sqlite3_context* c, int, sqlite3_value** argv) {
  auto* s = static_cast<PickState*>(sqlite3_aggregate_context(c, sizeof(PickState)));
  if (!s) return sqlite3_result_error_nomem(c);
  if (s->Seen && !Last) return;
  // The argument lives only for this call, hence the copy. It is made before the old one is freed,
  // so a failure leaves the state whole; freeing the null pointer of the first row does nothing.
  sqlite3_value* copy = sqlite3_value_dup(argv[0]);
  if (!copy) return sqlite3_result_error_nomem(c);
  sqlite3_value_free(s->Value);
  s->Value = copy;
  s->Seen = true;
}

void PickFinal(sqlite3_context* c) {
  // A size of 0 allocates nothing: the pointer is null when no row reached PickStep, and an empty
  // group gives Null.
  auto* s = static_cast<PickState*>(sqlite3_aggregate_context(c, 0));
  if (!s || !s->Seen) return sqlite3_result_null(c);
  sqlite3_result_value(c, s->Value);
  // SQLite has copied the result and frees the state's memory itself, but not the value it points
  // to.
  sqlite3_value_free(s->Value);
  s->Value = nullptr;
}

// StDev, StDevP, Var, VarP over the group's non-Null values (Welford).
struct SpreadState {
  int64_t Count;
  double Mean;
  // The running sum of squared distances from the mean; SpreadFinal derives all four results from
  // it.
  double Squares;
};

void SpreadStep(sqlite3_context* c, int, sqlite3_value** argv) {
  Guarded(c, [&] {
    const Value v = ValueOf(argv[0]);
    // Leaves before the state is allocated, so a group of Nulls alone reaches SpreadFinal without
    // one.
    if (IsNull(v)) return;
    const double x = NumberOf(v);
    auto* s = static_cast<SpreadState*>(sqlite3_aggregate_context(c, sizeof(SpreadState)));
    if (!s) return sqlite3_result_error_nomem(c);
    ++s->Count;
    const double delta = x - s->Mean;
    s->Mean += delta / static_cast<double>(s->Count);
    // One factor uses the mean before this value and the other the mean after it, so the two lines
    // above must keep their order. For 2, 4, 6 the mean goes 2, 3, 4 and the sum 0, 2, 8: Var is 8
    // / 2 = 4, StDev 2.
    s->Squares += delta * (x - s->Mean);
  });
}

template <bool Sample, bool Root>
void SpreadFinal(sqlite3_context* c) {
  auto* s = static_cast<SpreadState*>(sqlite3_aggregate_context(c, 0));
  const int64_t n = s ? s->Count : 0;
  // A single value has no sample spread and gives Null, while StDevP and VarP give 0 for it.
  if (n == 0 || (Sample && n < 2)) return sqlite3_result_null(c);
  const double variance = s->Squares / static_cast<double>(Sample ? n - 1 : n);
  sqlite3_result_double(c, Root ? std::sqrt(variance) : variance);
}

}  // namespace

void RegisterJetQueryFunctions(sqlite3* db) {
  // Innocuous: views keep working under trusted_schema=OFF.
  const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Scalar {
    const char* Name;
    int Args;
    void (*Call)(sqlite3_context*, int, sqlite3_value**);
  };
  // An argument count of -1 lets jet_concat take any number of operands, so a chain of & can be
  // one call.
  const Scalar scalars[] = {{"jet_like", 2, LikeFunction},         {"jet_concat", -1, ConcatFunction},
                            {"jet_add", 2, AddFunction},           {"jet_subtract", 2, SubtractFunction},
                            {"jet_divide", 2, DivideFunction},     {"jet_intdiv", 2, IntDivFunction},
                            {"jet_mod", 2, ModFunction},           {"jet_power", 2, PowerFunction}};
  for (const Scalar& s : scalars) sqlite3_create_function_v2(db, s.Name, s.Args, pure, nullptr, s.Call, nullptr, nullptr, nullptr);
  // Not marked deterministic like the scalars above: SQLite may evaluate a deterministic call on
  // constants ahead of the rows, and this one fails whenever it runs.
  sqlite3_create_function_v2(db, "saved_query_error", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                             SavedQueryErrorFunction, nullptr, nullptr, nullptr);
  struct Aggregate {
    const char* Name;
    void (*Step)(sqlite3_context*, int, sqlite3_value**);
    void (*Final)(sqlite3_context*);
  };
  const Aggregate aggregates[] = {{"First", PickStep<false>, PickFinal},
                                  {"Last", PickStep<true>, PickFinal},
                                  {"StDev", SpreadStep, SpreadFinal<true, true>},
                                  {"StDevP", SpreadStep, SpreadFinal<false, true>},
                                  {"Var", SpreadStep, SpreadFinal<true, false>},
                                  {"VarP", SpreadStep, SpreadFinal<false, false>}};
  // A null scalar callback together with a step and a final one makes SQLite register the name as
  // an aggregate.
  for (const Aggregate& a : aggregates)
    sqlite3_create_function_v2(db, a.Name, 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, nullptr, a.Step, a.Final,
                               nullptr);
}

}  // namespace ostrix
