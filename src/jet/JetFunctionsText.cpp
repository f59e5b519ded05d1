// Bodies of the numeric and text built-in functions. Text positions and
// lengths count UTF-16 code units, as Access does; results are UTF-8 texts.
// Integer results come from the Variant's conversions, which raise
// EVariantOverflowError for NaN, infinities and values beyond the target.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "jet/JetCalculator.h"
#include "jet/JetDatabase.h"
#include "jet/JetFunctions.h"
#include "jet/JetLongValue.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr uint32_t kCharCodePage = 1252;  // ASC and CHR

[[noreturn]] void InvalidArguments(const char* name) {
  throw EJetError("Invalid arguments for function \"%s\"", {std::string(name)});
}

[[noreturn]] void NotSupported(const char* name) {
  throw EJetError("The \"%s\" function is not supported yet", {std::string(name)});
}

double X(const Variant& v) { return v.AsDouble(); }

// A whole-number double as a 64-bit integer through the Variant (overflow
// and NaN raise).
int64_t WholeToInt64(double v) { return Variant(v).AsInt64(); }

Variant Text(std::u16string_view s) { return Variant(Utf16ToUtf8(s)); }

// Units [start, start + count) of s, clamped to s.
std::u16string_view Slice(std::u16string_view s, int64_t start, int64_t count) {
  int64_t len = static_cast<int64_t>(s.size());
  if (start < 0) start = 0;
  if (start >= len || count <= 0) return {};
  count = std::min(count, len - start);
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimText(std::string_view s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && IsTrimmed(s[b])) ++b;
  if (right)
    while (e > b && IsTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// The first character of s (one code unit, or a surrogate pair).
std::u16string_view FirstChar(std::u16string_view s) {
  if (s.size() >= 2 && s[0] >= 0xD800 && s[0] <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) return s.substr(0, 2);
  return s.substr(0, 1);
}

Variant Random(int32_t n) {
  thread_local std::mt19937 generator{std::random_device{}()};
  if (n == 0) return Variant(int32_t{0});
  int32_t low = n > 0 ? 0 : n + 1;
  int32_t high = n > 0 ? n - 1 : 0;
  return Variant(std::uniform_int_distribution<int32_t>(low, high)(generator));
}

// round-half-even(x / 10^e) * 10^e, scaling by the exact power of ten on the
// side where it is a whole number.
double RoundTo(double x, int e) {
  if (e >= 0) {
    double p = std::pow(10.0, e);
    return std::nearbyint(x / p) * p;
  }
  double p = std::pow(10.0, -e);
  return std::nearbyint(x * p) / p;
}

// Hex as Access types its argument: a whole number (floating point rounds
// half to even) from -32768 to 32767 is an Integer and a negative one shows
// 16 bits, one up to the Long range a Long (32 bits), a larger one 64 bits.
Variant Hex(const Variant& v) {
  const int64_t n = IsIntegerLikeValue(v) ? v.AsInt64() : Variant(X(v)).AsInt64();
  uint64_t bits = static_cast<uint64_t>(n);
  if (n >= -32768 && n <= 32767)
    bits &= 0xFFFF;
  else if (n >= INT32_MIN && n <= INT32_MAX)
    bits &= 0xFFFFFFFF;
  return Variant(IntToHex(bits, 1));
}

// Abs keeps the kind of its argument: integers stay integers, Currency stays
// Currency, everything else is a Double.
Variant Abs(const Variant& value) {
  const Variant& v = FindVarData(value);
  if (IsIntegerLikeValue(v) && v.VType() != varBoolean) return v.AsInt64() < 0 ? Variant(0) - v : v;
  if (v.VType() == varCurrency) return v.AsCurrency() < Currency() ? Variant(Currency()) - v : v;
  return Variant(std::fabs(X(v)));
}
Variant Str(const Variant& v) {
  std::string text = VarToStr(v);
  if (X(v) > 0) text.insert(0, 1, ' ');
  return Variant(std::move(text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of a text, as Access reads it: blanks, tabs and
// line feeds are dropped first; the longest prefix that reads as a number
// counts (sign, digits, a point, an exponent E or D), or a radix prefix &H
// or &O with its digits (up to 4 hexadecimal or 6 octal digits give an
// Integer, more a Long). Nothing readable gives 0. A whole number is an
// integer, any other a Double.
Variant Val(const Variant& v) {
  std::string s;
  for (char c : v.AsString())
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    const bool hex = s[1] == 'H' || s[1] == 'h';
    uint64_t n = 0;
    size_t digits = 0;
    for (size_t i = 2; i < s.size() && digits < (hex ? 8u : 11u); ++i) {
      const char c = s[i];
      int d;
      if (IsDigit(c) && (hex || c < '8')) d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      n = n * (hex ? 16 : 8) + static_cast<uint64_t>(d);
      ++digits;
    }
    if (n <= 0xFFFF && digits <= (hex ? 4u : 6u)) return Variant(static_cast<int16_t>(static_cast<uint16_t>(n)));
    return Variant(static_cast<int32_t>(static_cast<uint32_t>(n)));
  }
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digitsStart = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  bool whole = true;
  size_t mantissa = i - digitsStart;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fractionStart = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    mantissa += i - fractionStart;
    whole = false;
  }
  if (mantissa == 0) return Variant(int64_t{0});
  size_t end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t exponentStart = j;
    while (j < s.size() && IsDigit(s[j])) ++j;
    if (j > exponentStart) {
      end = j;
      whole = false;
    }
  }
  std::string number = s.substr(0, end);
  for (char& c : number)
    if (c == 'd' || c == 'D') c = 'E';
  int64_t n;
  if (whole && TryStrToInt64(number, n)) return Variant(n);
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  double d;
  return Variant(TryStrToFloat(number, d, fs) ? d : 0.0);
}

Variant Asc(const Variant& v, const char* name) {
  std::u16string s = v.AsUnicodeString();
  if (s.empty()) InvalidArguments(name);
  std::string bytes = Utf16ToBytes(kCharCodePage, FirstChar(s));
  return Variant(static_cast<uint8_t>(bytes.empty() ? '?' : bytes[0]));
}

Variant Chr(const Variant& v) {
  char byte = static_cast<char>(v.AsInteger() & 0xFF);
  return Text(BytesToUtf16(kCharCodePage, std::string_view(&byte, 1)));
}

Variant ChrW(const Variant& v) {
  int32_t n = v.AsInteger();
  if (n < -32768 || n > 65535) InvalidArguments("ChrW");
  char16_t unit = static_cast<char16_t>(n < 0 ? n + 65536 : n);
  return Text(std::u16string_view(&unit, 1));
}

Variant StrComp(std::span<const Variant> args) {
  if (IsNullValue(args[0]) || IsNullValue(args[1])) return Variant::Null();
  std::u16string a = args[0].AsUnicodeString(), b = args[1].AsUnicodeString();
  if (args.size() == 2 || args[2].AsInteger() == 1) {
    a = UpperCase(a);
    b = UpperCase(b);
  }
  int c = a.compare(b);
  if (c == 0) return Variant(int64_t{0});
  return Variant(static_cast<int8_t>(c > 0 ? 1 : -1));
}

Variant InStr(std::span<const Variant> args) {
  bool withStart = args.size() >= 3;
  const Variant& s1 = args[withStart ? 1 : 0];
  const Variant& s2 = args[withStart ? 2 : 1];
  if (IsNullValue(s1) || IsNullValue(s2)) return Variant::Null();
  int32_t start = withStart ? std::max(args[0].AsInteger(), 1) : 1;
  std::u16string t1 = s1.AsUnicodeString(), t2 = s2.AsUnicodeString();
  // Text comparison (letter case ignored) unless the call asks for binary
  // comparison (0); case mapping keeps every position.
  if (args.size() < 4 || args[3].AsInteger() != 0) {
    t1 = UpperCase(t1);
    t2 = UpperCase(t2);
  }
  std::u16string_view rest = Slice(t1, start - 1, static_cast<int64_t>(t1.size()));
  if (t2.empty()) {
    if (withStart) return Variant(start);
    return Variant(static_cast<int8_t>(t1.empty() ? 0 : 1));
  }
  size_t found = rest.find(t2);
  int64_t p = found == std::u16string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
  if (withStart && p > 0) return Variant(p) + Variant(start - 1);
  return Variant(p);
}

Variant Replace(std::span<const Variant> args) {
  std::u16string t = args[0].AsUnicodeString();
  std::u16string f = args[1].AsUnicodeString(), w = args[2].AsUnicodeString();
  if (args.size() >= 4) t = std::u16string(Slice(t, std::max(args[3].AsInteger(), 1) - 1, static_cast<int64_t>(t.size())));
  int64_t count = args.size() >= 5 ? args[4].AsInteger() : -1;  // -1: every occurrence
  if (f.empty()) return Text(t);
  std::u16string out;
  size_t pos = 0;
  for (int64_t done = 0; count < 0 || done < count; ++done) {
    size_t hit = t.find(f, pos);
    if (hit == std::u16string::npos) break;
    out.append(t, pos, hit - pos);
    out += w;
    pos = hit + f.size();
  }
  out.append(t, pos, std::u16string::npos);
  return Text(out);
}

Variant StrReverse(const Variant& v) {
  std::u16string s = v.AsUnicodeString();
  std::reverse(s.begin(), s.end());
  // Surrogate pairs keep their order.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] >= 0xDC00 && s[i] <= 0xDFFF && s[i + 1] >= 0xD800 && s[i + 1] <= 0xDBFF) {
      std::swap(s[i], s[i + 1]);
      ++i;
    }
  return Text(s);
}

}  // namespace

bool ExecuteJetNumberTextFunction(int32_t id, std::span<const Variant> args, Variant& result) {
  auto nullFirst = [&] { return IsNullValue(args[0]); };
  switch (id) {
    case 7000: result = Abs(args[0]); return true;
    case 7001: result = Variant(std::atan(X(args[0]))); return true;
    case 7002: result = Variant(std::cos(X(args[0]))); return true;
    case 7003: result = Variant(std::exp(X(args[0]))); return true;
    case 7004: result = Variant(WholeToInt64(std::trunc(X(args[0])))); return true;
    case 7005: result = Variant(WholeToInt64(std::floor(X(args[0])))); return true;
    case 7006: result = Variant(std::log(X(args[0]))); return true;
    case 7007: result = Random(args[0].AsInteger()); return true;
    case 7008:
      if (args.size() == 1) {
        result = Variant(args[0].AsInt64());  // ties to the even neighbour
      } else {
        int e = Variant(-static_cast<int64_t>(args[1].AsInteger())).AsShortInt();
        result = Variant(RoundTo(X(args[0]), e));
      }
      return true;
    case 7009: {
      double x = X(args[0]);
      result = Variant(static_cast<int8_t>(x < 0 ? -1 : x == 0 ? 0 : 1));
      return true;
    }
    case 7010: result = Variant(std::sin(X(args[0]))); return true;
    case 7011: result = Variant(std::sqrt(X(args[0]))); return true;
    case 7012: result = Variant(std::tan(X(args[0]))); return true;
    case 7013: result = Asc(args[0], "Asc"); return true;
    case 7014: {
      std::u16string s = args[0].AsUnicodeString();
      if (s.empty()) InvalidArguments("AscW");
      result = Variant(static_cast<uint16_t>(s[0]));
      return true;
    }
    case 7015: result = Asc(args[0], "AscB"); return true;
    case 7016: case 7017: result = Chr(args[0]); return true;
    case 7018: case 7019: result = ChrW(args[0]); return true;
    case 7022: NotSupported("GUIDFromString");
    case 7023: NotSupported("HtmlEncode");
    case 7024: result = InStr(args); return true;
    case 7025: NotSupported("InStrRev");
    case 7026: case 7027:
      result = nullFirst() ? Variant::Null() : Variant(LowerCase(std::string_view(args[0].AsString())));
      return true;
    case 7049: case 7050:
      result = nullFirst() ? Variant::Null() : Variant(UpperCase(std::string_view(args[0].AsString())));
      return true;
    case 7028: case 7029: {
      if (nullFirst()) return true;
      std::u16string s = args[0].AsUnicodeString();
      result = Text(Slice(s, 0, args[1].AsInteger()));
      return true;
    }
    case 7037: case 7038: {
      if (nullFirst()) return true;
      std::u16string s = args[0].AsUnicodeString();
      int64_t n = args[1].AsInteger();
      int64_t len = static_cast<int64_t>(s.size());
      result = Text(n <= 0 ? std::u16string_view() : Slice(s, std::max<int64_t>(len - n, 0), n));
      return true;
    }
    case 7033: case 7034: {
      if (nullFirst()) return true;
      std::u16string s = args[0].AsUnicodeString();
      int64_t p = args[1].AsInteger();
      int64_t k = args.size() > 2 ? args[2].AsInteger() : static_cast<int64_t>(s.size()) - p + 1;
      result = Text(Slice(s, std::max<int64_t>(p, 1) - 1, k));
      return true;
    }
    case 7030:
      if (!nullFirst()) result = Variant(static_cast<int64_t>(args[0].AsUnicodeString().size()));
      return true;
    case 7031: case 7032: if (!nullFirst()) result = Variant(TrimText(args[0].AsString(), true, false)); return true;
    case 7039: case 7040: if (!nullFirst()) result = Variant(TrimText(args[0].AsString(), false, true)); return true;
    case 7047: case 7048: if (!nullFirst()) result = Variant(TrimText(args[0].AsString(), true, true)); return true;
    case 7035: NotSupported("PlainText");
    case 7036: result = Replace(args); return true;
    case 7041: case 7042: {
      int32_t n = args[0].AsInteger();
      // Nothing longer than a long value is built (the SQL engine refuses it).
      if (n > static_cast<int32_t>(JetLongValueLengthMask)) throw EJetError("string or blob too big");
      result = Variant(std::string(static_cast<size_t>(std::max(n, 0)), ' '));
      return true;
    }
    case 7043: result = StrComp(args); return true;
    case 7044: NotSupported("StrConv");
    case 7045: NotSupported("StringFromGUID");
    case 7046: result = StrReverse(args[0]); return true;
    case 7089: case 7090: result = IsNullValue(args[0]) ? Variant::Null() : Hex(args[0]); return true;
    case 7093: case 7094: result = Str(args[0]); return true;
    case 7095: result = Val(args[0]); return true;
    default: return false;
  }
}

}  // namespace ostrix
