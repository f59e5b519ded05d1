// The currency type: a signed 64-bit integer holding the amount times 10000
// (range -922337203685477.5808 .. 922337203685477.5807).
//
// From a double the amount times 10000 is rounded to the nearest integer,
// halves to even (as the processor's default rounding does); not-a-number,
// the infinities and amounts outside the range fail. From text the decimal
// number is read exactly (the float syntax without "Inf"/"Nan") and rounded to
// four decimals the same way. The text of an amount is its integer part, then
// the decimal separator and the fraction digits without trailing zeros when
// the fraction is not zero: "3.5", "-0.0001", "0". The conversions to and from
// the BCD record are in Bcd.cpp.
#include <charconv>
#include <cmath>

#include "platform/Bcd.h"
#include "platform/Exceptions.h"

namespace ostrix {

double CurrToDouble(Currency c) { return static_cast<double>(c.Raw) / 10000.0; }

bool TryDoubleToCurr(double v, Currency& c) {
  if (!std::isfinite(v) || !(std::fabs(v) < 922337203685478.0)) return false;
  // Whole part and fraction separately, so that the whole part keeps all its
  // digits (v * 10000 is not exact beyond 2^53); both steps are exact but the
  // rounding of the fraction.
  double whole = std::trunc(v);
  double fraction = std::nearbyint((v - whole) * 10000.0);  // -10000 .. 10000
  int64_t raw;
  if (__builtin_mul_overflow(static_cast<int64_t>(whole), int64_t{10000}, &raw) ||
      __builtin_add_overflow(raw, static_cast<int64_t>(fraction), &raw))
    return false;
  c.Raw = raw;
  return true;
}

Currency DoubleToCurr(double v) {
  Currency c;
  if (!TryDoubleToCurr(v, c)) throw EOverflow("Floating point overflow");
  return c;
}

std::string CurrToStr(Currency c, const TFormatSettings& fs) {
  uint64_t mag = c.Raw < 0 ? 0 - static_cast<uint64_t>(c.Raw) : static_cast<uint64_t>(c.Raw);
  char buf[32];
  char* p = buf;
  if (c.Raw < 0) *p++ = '-';
  p = std::to_chars(p, buf + sizeof buf, mag / 10000).ptr;
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    *p++ = fs.DecimalSeparator;
    char digits[4] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                      static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
    int n = 4;
    while (digits[n - 1] == '0') --n;
    for (int k = 0; k < n; ++k) *p++ = digits[k];
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

bool TryStrToCurr(std::string_view s, Currency& c, const TFormatSettings& fs) {
  TBcd b;
  if (!TryStrToBcd(s, b, fs)) return false;
  return BcdToCurr(b, c);
}

}  // namespace ostrix
