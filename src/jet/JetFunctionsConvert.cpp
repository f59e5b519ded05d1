// The conversion functions (Nz, CCur, CDbl, CLng, CInt, CSng, CStr, CDate,
// CBool), Format, and Access's reading and writing of values they share with
// the operators of saved queries in SQL.
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "convert/DateTimeText.h"
#include "jet/JetCalculator.h"
#include "jet/JetErrors.h"
#include "jet/JetFunctions.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"

namespace ostrix {

// Turns argument values into numbers, dates and text for the conversion functions and Format.
// NumberOf, DateOf and TextOf test the kind of a value and end in a type mismatch when none fits.
// ExecuteJetConvertFunction picks the body by id; apart from Nz, the bodies read their argument
// through these three, then round and check the range where the target needs it. Bad values raise
// EJetError, while a false return means the id is not known here.
void JetTypeMismatch() { throw EJetError("Type mismatch"); }
void JetOverflow() { throw EJetError("Overflow"); }

// The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 letters, from counting as negative
// and being cut. A text of blanks alone becomes empty.
std::string JetTrimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool JetDateOfText(const std::string& text, TDateTime& dt) {
  TDateText date;
  if (!ReadDateText(text, date)) return false;
  dt = DateTextToDateTime(date);
  return true;
}

bool JetNumberOfText(const std::string& text, double& value) {
  const std::string s = JetTrimmed(text);
  // strtod reads nothing from an empty text and leaves end at its start, so the test below would
  // accept it as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // The whole text must be read, so "12abc" fails. isfinite turns down "inf", "nan" and an
  // overflow such as "1e999".
  return end == s.c_str() + s.size() && std::isfinite(value);
}

double JetRoundEven(double x) {
  // nearbyint follows the current rounding mode, so the caller's mode is saved, replaced for this
  // one call and put back. 2.5 gives 2 and 3.5 gives 4.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(x);
  std::fesetround(mode);
  return r;
}

std::string JetNumberText(double x) {
  char buf[64];
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", x);
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", x);
  }
  return buf;
}

namespace {

constexpr int32_t kNz = 7100, kCCur = 7101, kCDbl = 7102, kCLng = 7103, kCInt = 7104, kCSng = 7105, kCStr = 7106,
                  kCDate = 7107, kCBool = 7108;

// A number from an argument: numbers as they are, texts holding a number
// or a date (its serial day number); anything else is a type mismatch.
double NumberOf(const Variant& v) {
  if (IsNullValue(v)) throw EJetError("Invalid use of Null");
  if (IsNumericValue(v) || IsDateValue(v)) return v.AsDouble();
  if (IsTextValue(v)) {
    double n;
    // The number reading comes first, so a text that could pass as both keeps its plain numeric
    // value.
    if (JetNumberOfText(v.AsString(), n)) return n;
    TDateTime dt;
    if (JetDateOfText(v.AsString(), dt)) return dt;
  }
  JetTypeMismatch();
}

TDateTime DateOf(const Variant& v) {
  if (IsNullValue(v)) throw EJetError("Invalid use of Null");
  if (IsDateValue(v) || IsNumericValue(v)) return v.AsDouble();
  if (IsTextValue(v)) {
    TDateTime dt;
    if (ReadDateOrDays(v.AsString(), dt)) return dt;
  }
  JetTypeMismatch();
}

std::string TextOf(const Variant& v) {
  if (IsTextValue(v)) return v.AsString();
  if (IsDateValue(v)) return VarToStr(v);
  if (IsIntegerLikeValue(v)) return std::to_string(v.AsInt64());
  if (IsNumericValue(v)) return JetNumberText(v.AsDouble());
  JetTypeMismatch();
}

// ---- Format

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// The number with two decimals (a tie away from zero) and, when grouped,
// "," between thousands.
std::string Fixed2(double x, bool grouped) {
  // Rounded as the decimal text of 15 digits reads (2.005 gives 2.01).
  char buf[64];
  // 2.005 * 100 is 200.49999999999997 in binary; 15 digits make it 200.5, which rounds to 201 and
  // gives 2.01. The sign is dropped here and the callers add it.
  std::snprintf(buf, sizeof buf, "%.15g", std::fabs(x) * 100.0);
  const double r = std::round(std::strtod(buf, nullptr)) / 100.0;
  std::snprintf(buf, sizeof buf, "%.2f", r);
  std::string digits(buf);
  if (grouped) {
    const size_t dot = digits.find('.');
    // Working leftwards keeps the remaining places unchanged: "1234567.00" gets commas at 4 and
    // then 1. The index is signed because it can pass below zero, and stopping at 0 spares
    // "123.00" a leading comma.
    for (ptrdiff_t at = static_cast<ptrdiff_t>(dot) - 3; at > 0; at -= 3)
      digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

Variant FormatValue(std::span<const Variant> args) {
  const Variant& value = args[0];
  if (IsNullValue(value)) return Variant::Null();
  if (args.size() < 2 || IsNullValue(args[1])) return Variant(TextOf(value));
  const std::string format = args[1].AsString();
  int y, m, d;
  auto date = [&] { DecodeDate(DateOf(value), y, m, d); };
  char buf[64];
  if (SameTextAscii(format, "yyyy")) {
    date();
    std::snprintf(buf, sizeof buf, "%04d", y);
  } else if (SameTextAscii(format, "mm")) {
    date();
    std::snprintf(buf, sizeof buf, "%02d", m);
  } else if (SameTextAscii(format, "mmm")) {
    date();
    return Variant(std::string(kMonths[m - 1], 3));
  } else if (SameTextAscii(format, "mmmm")) {
    date();
    return Variant(std::string(kMonths[m - 1]));
  } else if (SameTextAscii(format, "yyyy-mm")) {
    date();
    std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  } else if (SameTextAscii(format, "Currency")) {
    const double x = NumberOf(value);
    const std::string text = "$" + Fixed2(x, true);
    // An amount that rounds to zero gets no parentheses: -0.004 gives "$0.00", but -1234.5 gives
    // "($1,234.50)".
    return Variant(x < 0 && std::round(std::fabs(x) * 100.0) != 0 ? "(" + text + ")" : text);
  } else if (SameTextAscii(format, "Percent")) {
    const double x = NumberOf(value) * 100.0;
    return Variant((x < 0 && std::round(std::fabs(x) * 100.0) != 0 ? "-" : "") + Fixed2(x, false) + "%");
  } else if (format == "0.00") {
    const double x = NumberOf(value);
    return Variant((x < 0 && std::round(std::fabs(x) * 100.0) != 0 ? "-" : "") + Fixed2(x, false));
  } else {
    throw EJetError("The format \"%s\" of the \"Format\" function is not supported", {format});
  }
  return Variant(std::string(buf));
}

}  // namespace

// npNone lets Nz see the Null it replaces, and makes the others raise "Invalid use of Null"
// instead of giving Null.
void RegisterJetConvertFunctions(TJetFunctions& f) {
  f.Register("NZ", kNz, {atAny}, npNone);
  f.Register("NZ", kNz, {atAny, atAny}, npNone);
  for (auto [name, id] : {std::pair{"CCUR", kCCur}, std::pair{"CDBL", kCDbl}, std::pair{"CLNG", kCLng},
                          std::pair{"CINT", kCInt}, std::pair{"CSNG", kCSng}, std::pair{"CSTR", kCStr},
                          std::pair{"CDATE", kCDate}, std::pair{"CBOOL", kCBool}})
    f.Register(name, id, {atAny}, npNone);
}

bool ExecuteJetConvertFunction(int32_t id, std::span<const Variant> args, Variant& result) {
  switch (id) {
    case 7020:
    case 7021: result = FormatValue(args); return true;
    case kNz:
      // In a query, Nz of Null without a second argument is an empty text.
      result = !IsNullValue(args[0]) ? args[0] : args.size() > 1 ? args[1] : Variant(std::string());
      return true;
    case kCCur: {
      // Rounds at the fourth decimal, ties to even: 0.03125 becomes 312.5, then 312, then 0.0312.
      const double r = JetRoundEven(NumberOf(args[0]) * 10000.0) / 10000.0;
      // The test is negated so that NaN, which fails every comparison, counts as an overflow too.
      if (!(std::fabs(r) <= 922337203685477.5807)) JetOverflow();
      result = Variant(r);
      return true;
    }
    case kCDbl: result = Variant(NumberOf(args[0])); return true;
    case kCSng: {
      const double x = NumberOf(args[0]);
      if (std::fabs(x) > std::numeric_limits<float>::max()) JetOverflow();
      result = Variant(static_cast<double>(static_cast<float>(x)));
      return true;
    }
    case kCLng:
    case kCInt: {
      const double r = JetRoundEven(NumberOf(args[0]));
      const double limit = id == kCLng ? 2147483648.0 : 32768.0;
      // Tested after rounding but before the cast, which is undefined out of range. CInt turns
      // 32767.4 into 32767, but 32767.5 goes to the even 32768 and overflows; -32768 is still
      // allowed.
      if (!(r >= -limit && r < limit)) JetOverflow();
      result = Variant(static_cast<int32_t>(r));
      return true;
    }
    case kCStr:
      if (IsNullValue(args[0])) throw EJetError("Invalid use of Null");
      result = Variant(TextOf(args[0]));
      return true;
    case kCDate: result = Variant::FromDateTime(DateOf(args[0])); return true;
    case kCBool: {
      if (IsTextValue(args[0])) {
        const std::string s = JetTrimmed(args[0].AsString());
        // The comma stores the answer, then returns true to say the id was handled. Texts other
        // than True and False go on to NumberOf, so "0" is False and "2" is True.
        if (SameTextAscii(s, "True")) return result = Variant(true), true;
        if (SameTextAscii(s, "False")) return result = Variant(false), true;
      }
      result = Variant(NumberOf(args[0]) != 0);
      return true;
    }
    default: return false;
  }
}

}  // namespace ostrix
