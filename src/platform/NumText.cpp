// Numbers as text.
//
// Integer texts (TryStrToInt, TryStrToInt64, TryStrToUInt64 and the raising
// forms) are read by these rules:
//   - leading blanks (' ') are skipped; nothing else may precede the number and
//     nothing may follow it, except that a zero character ends the text;
//   - an optional "+" or "-";
//   - decimal digits, or a prefix and digits of another base: "$", "0x", "0X",
//     "x", "X" hexadecimal (letters in either case), "%" base 2, "&" octal;
//   - a decimal number must lie in the range of the result type (for the
//     unsigned form up to 18446744073709551615); a number written in another
//     base may use every bit of the result type and is read as its two's
//     complement pattern ("$FFFFFFFF" is -1 for the 32-bit form,
//     "$FFFFFFFFFFFFFFFF" for the 64-bit one); a "-" in front negates that
//     pattern;
//   - the unsigned form refuses a "-";
//   - anything else, or a value beyond the result type, is a failure.
//
// Floating-point texts (TryStrToFloat): optional blanks around the number, an
// optional sign, decimal digits with at most one decimal separator (the
// settings' one; no thousand separators), at least one digit, then optionally
// "E" or "e", an optional sign and at least one exponent digit. The words
// "Inf" and "Nan" in any letter case, optionally signed, read as infinity and
// not-a-number. A value beyond the double range reads as infinity (a value
// too small for it as zero).
//
// Float to text (FloatToStr, SingleToStr) is the general format:
// the value rounded to 15 significant digits (7 for a single), trailing zeros
// dropped. With e the decimal exponent of the rounded value (the value is
// d.ddd x 10^e), plain notation is used for -4 <= e < precision and exponent
// notation otherwise: so 0.0001 is "0.0001" but 0.00001 is "1E-5", and
// 123456789012345 is "123456789012345" but 1E15 is "1E15". The exponent is
// written with "E", a "-" only when negative and no leading zeros ("1.5E-7",
// "1E15"). Zero of either sign is "0"; not-a-number is "NAN", the infinities
// "INF" and "-INF".
#include "platform/NumText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

// ---------------------------------------------------------------- integers

// The literal as read: its magnitude, its sign, and whether it was written
// in another base than ten (then it is a bit pattern).
struct IntLiteral {
  uint64_t Magnitude = 0;
  bool Negative = false;
  bool Pattern = false;
};

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// False when the text is no integer literal or its magnitude exceeds 64 bits.
bool ParseIntLiteral(std::string_view s, IntLiteral& lit) {
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    lit.Negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < n) {
    char c = s[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      ++i;
    } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    }
  }
  if (i >= n) return false;  // no digits
  lit.Pattern = base != 10;
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / base;
  uint64_t v = 0;
  for (; i < n; ++i) {
    int d = DigitValue(s[i]);
    if (d >= static_cast<int>(base)) return false;
    if (v > limit) return false;
    uint64_t next = v * base + static_cast<unsigned>(d);
    if (next < v * base) return false;  // wrapped
    v = next;
  }
  lit.Magnitude = v;
  return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view s) {
  throw EConvertError(QuotedText(s) + " is not a valid integer value");
}

[[noreturn]] void RaiseInvalidFloat(std::string_view s) {
  throw EConvertError(QuotedText(s) + " is not a valid floating point value");
}

// ---------------------------------------------------------------- floats

// Decimal digits of a finite non-zero magnitude rounded to `precision`
// significant digits: Digits[0..Count) without trailing zeros, and the
// exponent such that the value is D.DDD x 10^Exp.
struct DecimalDigits {
  char Digits[24];
  int Count = 0;
  int Exp = 0;
};

template <typename T>
void RoundedDigits(T magnitude, int precision, DecimalDigits& out) {
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, precision - 1);
  const char* end = res.ptr;
  const char* e = buf;
  while (e < end && *e != 'e') ++e;
  int count = 0;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') out.Digits[count++] = *p;
  while (count > 1 && out.Digits[count - 1] == '0') --count;
  out.Count = count;
  int exp = 0;
  bool negExp = false;
  const char* p = e + 1;
  if (p < end && (*p == '+' || *p == '-')) negExp = *p++ == '-';
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  out.Exp = negExp ? -exp : exp;
}

// Writes the general format of the digits into buf; returns the length.
size_t GeneralText(char* buf, bool negative, const DecimalDigits& d, int precision, char sep) {
  char* p = buf;
  if (negative) *p++ = '-';
  const int e = d.Exp;
  if (e < -4 || e >= precision) {
    *p++ = d.Digits[0];
    if (d.Count > 1) {
      *p++ = sep;
      std::memcpy(p, d.Digits + 1, static_cast<size_t>(d.Count - 1));
      p += d.Count - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, e).ptr;
  } else if (e >= 0) {
    for (int k = 0; k <= e; ++k) *p++ = k < d.Count ? d.Digits[k] : '0';
    if (d.Count > e + 1) {
      *p++ = sep;
      std::memcpy(p, d.Digits + e + 1, static_cast<size_t>(d.Count - e - 1));
      p += d.Count - e - 1;
    }
  } else {
    *p++ = '0';
    *p++ = sep;
    for (int k = 0; k < -e - 1; ++k) *p++ = '0';
    std::memcpy(p, d.Digits, static_cast<size_t>(d.Count));
    p += d.Count;
  }
  return static_cast<size_t>(p - buf);
}

template <typename T>
std::string GeneralFloatText(T v, int precision, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  DecimalDigits d;
  RoundedDigits(std::fabs(v), precision, d);
  char buf[64];
  return std::string(buf, GeneralText(buf, std::signbit(v), d, precision, sep));
}

}  // namespace

// ---------------------------------------------------------------- integers

bool TryStrToInt(std::string_view s, int32_t& value) {
  IntLiteral lit;
  if (!ParseIntLiteral(s, lit)) return false;
  if (lit.Pattern) {
    if (lit.Magnitude > 0xFFFFFFFFull) return false;
    uint32_t bits = static_cast<uint32_t>(lit.Magnitude);
    if (lit.Negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (lit.Negative) {
    if (lit.Magnitude > 0x80000000ull) return false;
    value = static_cast<int32_t>(0u - static_cast<uint32_t>(lit.Magnitude));
  } else {
    if (lit.Magnitude > 0x7FFFFFFFull) return false;
    value = static_cast<int32_t>(lit.Magnitude);
  }
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) {
  IntLiteral lit;
  if (!ParseIntLiteral(s, lit)) return false;
  constexpr uint64_t kMinMagnitude = 0x8000000000000000ull;
  if (!lit.Pattern) {
    if (lit.Negative ? lit.Magnitude > kMinMagnitude : lit.Magnitude >= kMinMagnitude) return false;
  }
  uint64_t bits = lit.Negative ? 0 - lit.Magnitude : lit.Magnitude;
  value = static_cast<int64_t>(bits);
  return true;
}

bool TryStrToUInt64(std::string_view s, uint64_t& value) {
  IntLiteral lit;
  if (!ParseIntLiteral(s, lit) || lit.Negative) return false;
  value = lit.Magnitude;
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) RaiseInvalidInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) RaiseInvalidInteger(s);
  return v;
}

// ---------------------------------------------------------------- Booleans

bool TryStrToBool(std::string_view s, bool& value) {
  if (SameTextAscii(s, "True")) {
    value = true;
    return true;
  }
  if (SameTextAscii(s, "False")) {
    value = false;
    return true;
  }
  double d;
  if (!TryStrToFloat(s, d)) return false;
  value = d != 0;
  return true;
}

bool StrToBool(std::string_view s) {
  bool value;
  if (!TryStrToBool(s, value)) throw EConvertError(QuotedText(s) + " is not a valid boolean value");
  return value;
}

// ---------------------------------------------------------------- floats

std::string_view NumberTextCore(std::string_view s) {
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool ParseExponent(std::string_view s, size_t i, long long cap, long long& exponent) {
  const size_t n = s.size();
  exponent = 0;
  if (i >= n) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= n) return false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    if (exponent < cap) exponent = exponent * 10 + (c - '0');
  }
  if (negative) exponent = -exponent;
  return true;
}

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  s = NumberTextCore(s);
  if (s.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  std::string_view rest = s.substr(i);
  if (SameTextAscii(rest, "inf") || SameTextAscii(rest, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameTextAscii(rest, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Syntax check, and the facts needed when the value leaves the double range.
  const char sep = fs.DecimalSeparator;
  const size_t n = s.size();
  const size_t start = i;
  size_t sepPos = std::string_view::npos;
  int digits = 0;
  int intSignificant = 0;   // integer digits from the first non-zero one
  int leadingFracZeros = 0; // fraction zeros before the first non-zero digit
  bool seenNonZero = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (c != '0') seenNonZero = true;
      if (sepPos == std::string_view::npos) {
        if (seenNonZero) ++intSignificant;
      } else if (!seenNonZero) {
        ++leadingFracZeros;
      }
    } else if (c == sep && sepPos == std::string_view::npos) {
      sepPos = i;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (!ParseExponent(s, i, 100000000, exponent)) return false;
  if (!seenNonZero) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  // std::from_chars wants "." as separator and no "+": give it a copy when needed.
  const size_t len = n - start;
  char small[128];
  std::string large;
  const char* text;
  size_t k;
  if ((sep == '.' || sepPos == std::string_view::npos) && s[0] != '+') {
    text = s.data();
    k = n;
  } else {
    char* copy;
    if (len + 1 <= sizeof small) {
      copy = small;
    } else {
      large.resize(len + 1);
      copy = large.data();
    }
    k = 0;
    if (negative) copy[k++] = '-';
    for (size_t j = start; j < n; ++j) copy[k++] = (j == sepPos) ? '.' : s[j];
    text = copy;
  }
  double v = 0;
  auto res = std::from_chars(text, text + k, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    long long magnitude = intSignificant > 0 ? intSignificant + exponent : exponent - leadingFracZeros;
    double inf = std::numeric_limits<double>::infinity();
    v = magnitude > 0 ? (negative ? -inf : inf) : (negative ? -0.0 : 0.0);
  } else if (res.ec != std::errc() || res.ptr != text + k) {
    return false;
  }
  value = v;
  return true;
}

TDecimalInteger DecimalTextToInteger(std::string_view s, __int128& value, const TFormatSettings& fs) {
  // Every magnitude below 10^30 fits the 128-bit integer with room to round.
  constexpr long long kDigitCap = 30;
  s = NumberTextCore(s);
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  const size_t first = i;
  size_t point = std::string_view::npos;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') continue;
    if (s[i] != fs.DecimalSeparator || point != std::string_view::npos) break;
    point = i;
  }
  const size_t end = i;
  const size_t digitCount = end - first - (point == std::string_view::npos ? 0 : 1);
  long long exponent = 0;
  if (digitCount == 0 || !ParseExponent(s, end, 100000000, exponent)) return TDecimalInteger::NotDecimal;
  // The digits, without the point, as one run d1 d2 ... dn; the integer
  // part is the first `whole` of them (zeros beyond the run when whole > n).
  std::string digits;
  digits.reserve(digitCount);
  for (size_t k = first; k < end; ++k)
    if (k != point) digits += s[k];
  const size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  const std::string_view run = std::string_view(digits).substr(lead);
  const long long before = static_cast<long long>((point == std::string_view::npos ? end : point) - first) -
                           static_cast<long long>(lead);
  const long long whole = before + exponent;
  value = 0;
  if (run.empty()) return TDecimalInteger::Exact;
  if (whole > kDigitCap) return TDecimalInteger::Beyond;
  const long long n = static_cast<long long>(run.size());
  for (long long k = 0; k < std::max(whole, 0LL); ++k) value = value * 10 + (k < n ? run[k] - '0' : 0);
  // Rounding: the first digit dropped, and whether any after it is not 0.
  if (whole >= 0 && whole < n) {
    const int dropped = run[whole] - '0';
    const bool rest = run.find_first_not_of('0', whole + 1) != std::string_view::npos;
    if (dropped > 5 || (dropped == 5 && (rest || (value & 1) != 0))) ++value;
  }
  if (negative) value = -value;
  return TDecimalInteger::Exact;
}

bool IsFloatWord(std::string_view s) {
  s = NumberTextCore(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return SameTextAscii(s, "inf") || SameTextAscii(s, "infinity") || SameTextAscii(s, "nan");
}

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) RaiseInvalidFloat(s);
  return v;
}

std::string FloatToStr(double v, const TFormatSettings& fs) {
  return GeneralFloatText(v, 15, fs.DecimalSeparator);
}

std::string SingleToStr(float v, const TFormatSettings& fs) {
  return GeneralFloatText(v, 7, fs.DecimalSeparator);
}

std::string ShortestPlainText(double v) {
  if (!std::isfinite(v)) return std::string();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // d[.ddd]e±x: the significant digits and the exponent of the first one.
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = text[0] == '-';
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  const char* at = text.data() + e + 1;
  if (*at == '+') ++at;
  std::from_chars(at, text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";
  std::string out = negative ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exponent) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exponent) + 1);
  }
  return out;
}

// Fixed notation: the value rounded to 15 significant digits and to `digits`
// decimals (halves away from zero on those digits), the decimals always
// written. A value of 1E15 or more has no fixed form within 15 digits and is
// written in the general format. `digits` is taken in 0..18.
std::string FloatToStrF(double v, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(v)) return GeneralFloatText(v, 15, fs.DecimalSeparator);
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  const char sep = fs.DecimalSeparator;
  char buf[64];
  char* p = buf;
  DecimalDigits d;
  bool negative = std::signbit(v);
  if (v == 0) {
    d.Digits[0] = '0';
    d.Count = 0;
    d.Exp = 0;
    negative = false;
  } else {
    RoundedDigits(std::fabs(v), 15, d);
    if (d.Exp >= 15) return GeneralFloatText(v, 15, sep);
    int keep = d.Exp + 1 + digits;
    if (keep < d.Count) {
      bool up = keep >= 0 && d.Digits[keep] >= '5';
      d.Count = keep < 0 ? 0 : keep;
      if (up) {
        int k = d.Count - 1;
        while (k >= 0 && d.Digits[k] == '9') d.Digits[k--] = '0';
        if (k >= 0) {
          d.Digits[k]++;
        } else {  // all nines (or nothing kept): a new leading 1
          std::memmove(d.Digits + 1, d.Digits, static_cast<size_t>(d.Count));
          d.Digits[0] = '1';
          d.Count++;
          d.Exp++;
        }
      }
    }
    bool any = false;
    for (int k = 0; k < d.Count; ++k) any = any || d.Digits[k] != '0';
    if (!any) negative = false;
  }
  if (negative) *p++ = '-';
  if (d.Exp >= 0 && d.Count > 0) {
    for (int k = 0; k <= d.Exp; ++k) *p++ = k < d.Count ? d.Digits[k] : '0';
  } else {
    *p++ = '0';
  }
  if (digits > 0) {
    *p++ = sep;
    for (int k = 0; k < digits; ++k) {
      int idx = d.Exp + 1 + k;
      *p++ = (d.Count > 0 && idx >= 0 && idx < d.Count) ? d.Digits[idx] : '0';
    }
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::string IntToStr(int64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string UIntToStr(uint64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string IntToHex(uint64_t v, int digits) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  size_t len = static_cast<size_t>(end - buf);
  for (size_t k = 0; k < len; ++k)
    if (buf[k] >= 'a') buf[k] = static_cast<char>(buf[k] - 32);
  std::string out;
  if (digits > static_cast<int>(len)) out.assign(static_cast<size_t>(digits) - len, '0');
  out.append(buf, len);
  return out;
}

}  // namespace ostrix
