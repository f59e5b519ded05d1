// The built-in mathematical SQL functions.
#include <cmath>
#include <cstdint>
#include <random>

#include "platform/NumText.h"
#include "sqlengine/SQLiteFunction.h"

namespace ostrix {

namespace {

// 2^63: the doubles v with -2^63 <= v < 2^63 are 64-bit integers once whole.
constexpr double kInt64Limit = 9223372036854775808.0;

// The upper test is strict because 2^63 itself is one above INT64_MAX. NaN fails both comparisons
// and so counts as out of range.
bool InInt64Range(double v) { return v >= -kInt64Limit && v < kInt64Limit; }

// An empty list gives false, which lets RAND run.
bool AnyNull(std::span<const Variant> args) {
  for (const Variant& arg : args)
    if (FindVarData(arg).IsNull()) return true;
  return false;
}

double Number(const Variant& v) { return FindVarData(v).AsDouble(); }

// x * 10^d made whole by wholeOf, then divided by 10^d; x itself when x * 10^d
// is not finite or lies beyond the 64-bit integers.
template <class Whole>
Variant ScaleToDigits(std::span<const Variant> args, Whole wholeOf) {
  // ROUND(2.25, 1) scales to 22.5, goes to the even 22 and gives 2.2; TRUNCATE(-2.75, 1) scales to
  // -27.5, is cut to -27 and gives -2.7.
  const double x = Number(args[0]);
  const double p = std::pow(10.0, Number(args[1]));
  const double scaled = x * p;
  if (!std::isfinite(scaled) || !InInt64Range(scaled)) return x;
  // 10^-400 underflows to 0; scaled is then 0 as well, and the division below would be 0 / 0.
  if (p == 0) return 0.0;
  return wholeOf(scaled) / p;
}

// A whole number as a 64-bit integer; beyond that range the double itself.
Variant WholeNumber(double v) {
  // The range test comes first because casting a double outside it is undefined: FLOOR(2.7) gives
  // the integer 2, FLOOR(1e19) stays a double.
  if (InInt64Range(v)) return static_cast<int64_t>(v);
  return v;
}

// An argument that MOD takes as an integer: the integer kinds, Boolean, and
// texts holding an integer.
bool IntegerOperand(const Variant& arg, int64_t& value) {
  const Variant& v = FindVarData(arg);
  // Taken before the ordinal test so that a value above INT64_MAX is turned down, which sends
  // Modulo to its floating-point branch.
  if (v.VType() == varUInt64) {
    const uint64_t u = v.AsUInt64();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(u);
    return true;
  }
  if (VarIsOrdinal(v)) {
    value = v.AsInt64();
    return true;
  }
  if (VarIsStr(v)) return TryStrToInt64(v.AsString(), value);
  return false;
}

Variant Modulo(std::span<const Variant> args) {
  int64_t a = 0, b = 0;
  // One operand that isn't an integer moves both to doubles: MOD(-7, 3) gives the integer -1,
  // MOD(7, 2.5) gives the double 2.
  if (IntegerOperand(args[0], a) && IntegerOperand(args[1], b)) {
    if (b == 0) throw Exception("Division by zero");
    if (b == -1) return int64_t{0};  // INT64_MIN % -1 overflows
    return a % b;
  }
  const double x = Number(args[0]);
  const double y = Number(args[1]);
  if (y == 0) throw Exception("Division by zero");
  return std::fmod(x, y);
}

Variant Sign(std::span<const Variant> args) {
  // SIGN(0.5) rounds to 0 and gives 0, SIGN(1.5) gives 1; NaN fails both comparisons below and
  // gives 0.
  const double r = std::nearbyint(Number(args[0]));
  return static_cast<int16_t>(r > 0 ? 1 : (r < 0 ? -1 : 0));
}

Variant Random(std::span<const Variant>) {
  // One generator per thread, seeded on that thread's first call, so threads share no generator
  // state and need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The top 53 bits over 2^53: every value below 1.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

using TMath1 = double (*)(double);

// Exactly one of Unary and Body is set. An entry with Unary needs ArgCount 1, as only the first
// argument is passed on; a Body indexes its arguments unchecked and relies on SQLite to enforce
// ArgCount.
struct MathFunction {
  const char* Name;
  int32_t ArgCount;
  TMath1 Unary;                                  // a function of one double
  Variant (*Body)(std::span<const Variant> args);  // else this
};

// Arguments outside a function's domain are not rejected: SQRT(-1) gives NaN, which SQLite returns
// as NULL. LOG is the natural logarithm.
const MathFunction kMathFunctions[] = {
    {"COS", 1, [](double x) { return std::cos(x); }, nullptr},
    {"SIN", 1, [](double x) { return std::sin(x); }, nullptr},
    {"TAN", 1, [](double x) { return std::tan(x); }, nullptr},
    {"COT", 1, [](double x) { return 1 / std::tan(x); }, nullptr},
    {"ACOS", 1, [](double x) { return std::acos(x); }, nullptr},
    {"ASIN", 1, [](double x) { return std::asin(x); }, nullptr},
    {"ATAN", 1, [](double x) { return std::atan(x); }, nullptr},
    {"ATAN2", 2, nullptr, [](std::span<const Variant> a) -> Variant { return std::atan2(Number(a[0]), Number(a[1])); }},
    {"DEGREES", 1, [](double x) { return x * 57.29577951308232; }, nullptr},
    {"RADIANS", 1, [](double x) { return x * 0.017453292519943295; }, nullptr},
    {"TRUNCATE", 2, nullptr,
     [](std::span<const Variant> a) { return ScaleToDigits(a, [](double v) { return std::trunc(v); }); }},
    {"ROUND", 2, nullptr,
     [](std::span<const Variant> a) { return ScaleToDigits(a, [](double v) { return std::nearbyint(v); }); }},
    {"CEILING", 1, nullptr, [](std::span<const Variant> a) { return WholeNumber(std::ceil(Number(a[0]))); }},
    {"FLOOR", 1, nullptr, [](std::span<const Variant> a) { return WholeNumber(std::floor(Number(a[0]))); }},
    {"MOD", 2, nullptr, Modulo},
    {"POWER", 2, nullptr, [](std::span<const Variant> a) -> Variant { return std::pow(Number(a[0]), Number(a[1])); }},
    {"SQRT", 1, [](double x) { return std::sqrt(x); }, nullptr},
    {"SIGN", 1, nullptr, Sign},
    {"RAND", 0, nullptr, Random},
    {"EXP", 1, [](double x) { return std::exp(x); }, nullptr},
    {"LOG", 1, [](double x) { return std::log(x); }, nullptr},
    {"LOG10", 1, [](double x) { return std::log10(x); }, nullptr},
};

}  // namespace

void RegisterMathFunctions(TSQLiteFunctionManager& manager) {
  for (const MathFunction& f : kMathFunctions) {
    manager.RegisterFunction(f.Name, f.ArgCount, [f](std::span<const Variant> args) -> Variant {
      // Checked before anything else, so neither Number nor a Body has to deal with a Null.
      if (AnyNull(args)) return Variant::Null();
      if (f.Unary != nullptr) return f.Unary(Number(args[0]));
      return f.Body(args);
    });
  }
}

}  // namespace ostrix
