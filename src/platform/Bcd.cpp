// The 34-byte BCD number.
//
// Reading a record: Precision digits (0..64; 0 reads as zero) are taken from
// the packed nibbles; the value is those digits read as a whole number,
// divided by 10^places. Places may exceed the precision (precision 1, places
// 4, digit 5 is 0.0005). A record with a precision above 64 or a nibble above
// 9 is not a number and raises EConvertError("Invalid BCD value").
//
// Writing a record: the digits of the value without leading zeros, padded on
// the left to at least the number of places and to at least one digit;
// places at most 63 (six bits), precision at most 64. Zero is never negative.
//
// Text: StrToBcd reads optional blanks, a sign, decimal digits with at most one
// decimal separator, an optional exponent ("E" or "e", a sign, digits), and
// optional blanks. The record keeps the written number of decimals ("1.50" has
// 2 places; "1.5E-3" has 4) unless that exceeds 63 or 64 digits in all, when
// trailing fraction zeros are dropped; a value whose significant digits do not
// fit 64 digits and 63 places fails. BcdToStr writes a "-" for a negative
// value, the integer digits (at least "0"), and the fraction digits without
// trailing zeros after the decimal separator when any remain; no exponent.
//
// Arithmetic is exact where the record can hold the result. Results whose
// digits do not fit (more than 64 digits, more than 63 places) lose fraction
// digits, rounded half away from zero; more than 64 integer digits raise
// EOverflow("BCD overflow"). Division gives the quotient rounded half away
// from zero to 32 significant digits (MaxFMTBcdDigits), with no more than 63
// fraction digits; a quotient with 32 or more integer digits is rounded to a
// whole number; trailing fraction zeros of the quotient are dropped. A zero
// divisor raises EOverflow("Division by zero").
#include "platform/Bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/NumText.h"

namespace ostrix {

namespace {

constexpr int kMaxPlaces = 63;
constexpr int kMaxDigits = 64;
constexpr int kWork = 256;  // room for products and shifted dividends

// A decimal value: the coefficient digits D[0..N) (0..9, most significant
// first, no leading zeros; N = 0 is zero) times 10^-Scale.
struct Dec {
  uint8_t D[kWork];
  int N = 0;
  int Scale = 0;
  bool Negative = false;

  bool IsZero() const { return N == 0; }
  void StripLeadingZeros() {
    int k = 0;
    while (k < N && D[k] == 0) ++k;
    if (k > 0) {
      std::memmove(D, D + k, static_cast<size_t>(N - k));
      N -= k;
    }
    if (N == 0) Negative = false;
  }
  void AppendZeros(int count) {
    std::memset(D + N, 0, static_cast<size_t>(count));
    N += count;
  }
};

[[noreturn]] void RaiseInvalidRecord() { throw EConvertError("Invalid BCD value"); }
[[noreturn]] void RaiseOverflow() { throw EOverflow("BCD overflow"); }

inline int DigitAt(const TBcd& b, int i) {
  uint8_t byte = b.Fraction[i >> 1];
  return (i & 1) ? (byte & 0x0F) : (byte >> 4);
}

// False for a malformed record.
bool Decode(const TBcd& b, Dec& out) {
  int prec = b.Precision;
  if (prec > kMaxDigits) return false;
  out.N = 0;
  out.Scale = b.SignSpecialPlaces & 0x3F;
  out.Negative = (b.SignSpecialPlaces & 0x80) != 0;
  for (int i = 0; i < prec; ++i) {
    int d = DigitAt(b, i);
    if (d > 9) return false;
    if (out.N == 0 && d == 0) continue;
    out.D[out.N++] = static_cast<uint8_t>(d);
  }
  if (out.N == 0) out.Negative = false;
  return true;
}

void DecodeOrRaise(const TBcd& b, Dec& out) {
  if (!Decode(b, out)) RaiseInvalidRecord();
}

// Increments the coefficient by one unit of its last digit.
void IncrementLast(Dec& v) {
  int k = v.N - 1;
  while (k >= 0 && v.D[k] == 9) v.D[k--] = 0;
  if (k >= 0) {
    v.D[k]++;
  } else {
    std::memmove(v.D + 1, v.D, static_cast<size_t>(v.N));
    v.D[0] = 1;
    v.N++;
  }
}

// Drops the last `count` coefficient digits (count <= Scale), rounding half
// away from zero.
void DropDigits(Dec& v, int count) {
  if (count <= 0) return;
  int keep = v.N - count;
  bool up = keep >= 0 && keep < v.N && v.D[keep] >= 5;
  v.N = keep > 0 ? keep : 0;
  v.Scale -= count;
  if (up) IncrementLast(v);
  v.StripLeadingZeros();
}

// Brings the value into what a record holds; raises EOverflow when its
// integer digits do not fit.
void Fit(Dec& v) {
  v.StripLeadingZeros();
  if (v.Scale < 0) {
    if (v.N > 0) v.AppendZeros(-v.Scale);
    v.Scale = 0;
  }
  if (v.Scale > kMaxPlaces) DropDigits(v, v.Scale - kMaxPlaces);
  // A rounding carry may add a digit: drop again while places remain.
  while (v.N > kMaxDigits && v.Scale > 0) DropDigits(v, std::min(v.N - kMaxDigits, v.Scale));
  if (v.N > kMaxDigits) RaiseOverflow();
}

// The value must already fit (N <= 64, 0 <= Scale <= 63).
TBcd Encode(const Dec& v) {
  TBcd b;
  int prec = std::max(std::max(v.N, v.Scale), 1);
  int pad = prec - v.N;
  b.Precision = static_cast<uint8_t>(prec);
  b.SignSpecialPlaces = static_cast<uint8_t>(v.Scale | ((v.Negative && v.N > 0) ? 0x80 : 0));
  for (int i = 0; i < v.N; ++i) {
    int pos = pad + i;
    uint8_t d = v.D[i];
    b.Fraction[pos >> 1] |= (pos & 1) ? d : static_cast<uint8_t>(d << 4);
  }
  return b;
}

// Aligns both coefficients to the larger scale.
void Align(Dec& a, Dec& b) {
  if (a.Scale < b.Scale) {
    if (a.N > 0) a.AppendZeros(b.Scale - a.Scale);
    a.Scale = b.Scale;
  } else if (b.Scale < a.Scale) {
    if (b.N > 0) b.AppendZeros(a.Scale - b.Scale);
    b.Scale = a.Scale;
  }
}

// Compares coefficients without leading zeros.
int CompareDigits(const uint8_t* a, int na, const uint8_t* b, int nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (int i = 0; i < na; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int CompareMagnitude(Dec a, Dec b) {
  Align(a, b);
  return CompareDigits(a.D, a.N, b.D, b.N);
}

// r := |a| + |b| (aligned); sizes stay below kWork.
void AddMagnitudes(const Dec& a, const Dec& b, Dec& r) {
  int n = std::max(a.N, b.N) + 1;
  int carry = 0;
  for (int k = 0; k < n; ++k) {
    int da = k < a.N ? a.D[a.N - 1 - k] : 0;
    int db = k < b.N ? b.D[b.N - 1 - k] : 0;
    int s = da + db + carry;
    carry = s / 10;
    r.D[n - 1 - k] = static_cast<uint8_t>(s % 10);
  }
  r.N = n;
  r.Scale = a.Scale;
}

// r := |a| - |b| with |a| >= |b| (aligned).
void SubtractMagnitudes(const Dec& a, const Dec& b, Dec& r) {
  int borrow = 0;
  for (int k = 0; k < a.N; ++k) {
    int da = a.D[a.N - 1 - k];
    int db = k < b.N ? b.D[b.N - 1 - k] : 0;
    int s = da - db - borrow;
    borrow = s < 0;
    if (s < 0) s += 10;
    r.D[a.N - 1 - k] = static_cast<uint8_t>(s);
  }
  r.N = a.N;
  r.Scale = a.Scale;
}

Dec AddSigned(Dec a, Dec b, bool negateB) {
  if (negateB && b.N > 0) b.Negative = !b.Negative;
  Align(a, b);
  Dec r;
  if (a.Negative == b.Negative) {
    AddMagnitudes(a, b, r);
    r.Negative = a.Negative;
  } else if (CompareDigits(a.D, a.N, b.D, b.N) >= 0) {
    SubtractMagnitudes(a, b, r);
    r.Negative = a.Negative;
  } else {
    SubtractMagnitudes(b, a, r);
    r.Negative = b.Negative;
  }
  Fit(r);
  return r;
}

// Divides the coefficient `num` (nn digits) by `den` (nd digits, no leading
// zeros, not zero): q receives the quotient digits, truncated.
void LongDivide(const uint8_t* num, int nn, const uint8_t* den, int nd, Dec& q) {
  uint8_t rem[kWork + 1];
  int nr = 0;
  q.N = 0;
  for (int i = 0; i < nn; ++i) {
    if (nr == 0 && num[i] == 0) {
      q.D[q.N++] = 0;
      continue;
    }
    rem[nr++] = num[i];
    int digit = 0;
    while (CompareDigits(rem, nr, den, nd) >= 0) {
      // rem -= den
      int borrow = 0;
      for (int k = 0; k < nr; ++k) {
        int dr = rem[nr - 1 - k];
        int dd = k < nd ? den[nd - 1 - k] : 0;
        int s = dr - dd - borrow;
        borrow = s < 0;
        if (s < 0) s += 10;
        rem[nr - 1 - k] = static_cast<uint8_t>(s);
      }
      int lead = 0;
      while (lead < nr && rem[lead] == 0) ++lead;
      if (lead > 0) {
        std::memmove(rem, rem + lead, static_cast<size_t>(nr - lead));
        nr -= lead;
      }
      ++digit;
    }
    q.D[q.N++] = static_cast<uint8_t>(digit);
  }
}

// Parses decimal text into v; false when it is no number or does not fit.
bool ParseDecimal(std::string_view s, char sep, Dec& v) {
  s = NumberTextCore(s);
  size_t i = 0;
  const size_t n = s.size();
  v.N = 0;
  v.Negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) v.Negative = s[i++] == '-';
  int digits = 0;
  long long fracDigits = 0;
  long long pendingZeros = 0;  // zeros read after the last non-zero digit
  bool inFraction = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (inFraction) ++fracDigits;
      if (c == '0') {
        if (v.N > 0) ++pendingZeros;
        continue;
      }
      if (v.N + pendingZeros + 1 > kMaxDigits) return false;  // too many significant digits
      v.AppendZeros(static_cast<int>(pendingZeros));
      pendingZeros = 0;
      v.D[v.N++] = static_cast<uint8_t>(c - '0');
    } else if (c == sep && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (!ParseExponent(s, i, 100000, exponent)) return false;
  // The value is D x 10^pendingZeros x 10^-scale.
  long long scale = fracDigits - exponent;
  long long wanted = scale < 0 ? 0 : (scale > kMaxPlaces ? kMaxPlaces : scale);  // places to keep
  if (v.N == 0) {
    v.Negative = false;
    v.Scale = static_cast<int>(wanted);
    return true;
  }
  long long coefScale = scale - pendingZeros;  // scale of D alone
  long long zMin = coefScale < 0 ? -coefScale : 0;
  long long sMin = coefScale + zMin;
  if (v.N + zMin > kMaxDigits || sMin > kMaxPlaces) return false;
  long long extra = std::min(wanted - sMin, kMaxDigits - (v.N + zMin));
  if (extra < 0) extra = 0;
  v.AppendZeros(static_cast<int>(zMin + extra));
  v.Scale = static_cast<int>(sMin + extra);
  return true;
}

// The digits of the value into buf (room for 140 characters); returns the length.
size_t DecimalText(const Dec& v, char sep, char* buf) {
  char* p = buf;
  if (v.Negative && v.N > 0) *p++ = '-';
  int intDigits = v.N - v.Scale;
  if (intDigits <= 0) {
    *p++ = '0';
  } else {
    for (int k = 0; k < intDigits; ++k) *p++ = static_cast<char>('0' + v.D[k]);
  }
  int last = v.N;  // one past the last non-zero fraction digit
  while (last > std::max(intDigits, 0) && v.D[last - 1] == 0) --last;
  if (last > std::max(intDigits, 0)) {
    *p++ = sep;
    for (int k = intDigits; k < last; ++k) *p++ = k < 0 ? '0' : static_cast<char>('0' + v.D[k]);
  }
  return static_cast<size_t>(p - buf);
}

// The value rounded to `scale` fraction digits, halves to even; false when
// it does not fit 64 bits.
bool ToScaledInt64(Dec v, int scale, int64_t& out) {
  if (v.Scale > scale) {
    int drop = v.Scale - scale;
    int keep = v.N - drop;
    bool up = false;
    if (keep >= 0 && keep < v.N) {
      int first = v.D[keep];
      bool restNonZero = false;
      for (int k = keep + 1; k < v.N; ++k) restNonZero = restNonZero || v.D[k] != 0;
      bool odd = keep > 0 && (v.D[keep - 1] & 1);
      up = first > 5 || (first == 5 && (restNonZero || odd));
    }
    v.N = keep > 0 ? keep : 0;
    v.Scale = scale;
    if (up) IncrementLast(v);
  } else if (v.Scale < scale) {
    if (v.N > 0) v.AppendZeros(scale - v.Scale);
    v.Scale = scale;
  }
  v.StripLeadingZeros();
  if (v.N > 19) return false;
  uint64_t mag = 0;
  for (int k = 0; k < v.N; ++k) {
    if (mag > (UINT64_MAX - v.D[k]) / 10) return false;
    mag = mag * 10 + v.D[k];
  }
  if (v.Negative) {
    if (mag > 0x8000000000000000ull) return false;
    out = static_cast<int64_t>(0 - mag);
  } else {
    if (mag > 0x7FFFFFFFFFFFFFFFull) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- text

bool TryStrToBcd(std::string_view s, TBcd& bcd, const TFormatSettings& fs) {
  Dec v;
  if (!ParseDecimal(s, fs.DecimalSeparator, v)) return false;
  bcd = Encode(v);
  return true;
}

TBcd StrToBcd(std::string_view s, const TFormatSettings& fs) {
  TBcd b;
  if (!TryStrToBcd(s, b, fs)) throw EConvertError(QuotedText(s) + " is not a valid BCD value");
  return b;
}

std::string BcdToStr(const TBcd& bcd, const TFormatSettings& fs) {
  Dec v;
  DecodeOrRaise(bcd, v);
  char buf[160];
  return std::string(buf, DecimalText(v, fs.DecimalSeparator, buf));
}

// ---------------------------------------------------------------- doubles

double BcdToDouble(const TBcd& bcd) {
  Dec v;
  DecodeOrRaise(bcd, v);
  if (v.N == 0) return 0.0;
  char buf[96];
  char* p = buf;
  if (v.Negative) *p++ = '-';
  for (int k = 0; k < v.N; ++k) *p++ = static_cast<char>('0' + v.D[k]);
  if (v.Scale > 0) {
    *p++ = 'e';
    *p++ = '-';
    p = std::to_chars(p, p + 4, v.Scale).ptr;
  }
  double d = 0;
  std::from_chars(buf, p, d, std::chars_format::general);
  return d;
}

namespace {

using UInt128 = unsigned __int128;

int BitLength(UInt128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  if (high != 0) return 128 - __builtin_clzll(high);
  const uint64_t low = static_cast<uint64_t>(v);
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// The quotient Value / 10^Scale (Scale 0..27) in the 64-bit significand of
// an x87 long double: both operands are exact there, so the quotient is
// rounded once, to 64 bits. Rounding that to the 53 bits of D is the single
// rounding of the exact quotient unless it lies exactly halfway between two
// doubles (the exact one may lie either side of it): false then.
bool LongDoubleQuotient(uint64_t value, int scale, double& d) {
  static constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                           1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                           1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
  const long double q = static_cast<long double>(value) / kPow10[scale];
  // The x87 format keeps the 64-bit significand (integer bit included) in
  // its first 8 bytes; the 11 bits below a double's 53 are 100 0000 0000
  // exactly at a halfway point.
  uint64_t significand;
  std::memcpy(&significand, &q, sizeof significand);
  if ((significand & 0x7FF) == 0x400) return false;
  d = static_cast<double>(q);
  return true;
}

}  // namespace

double ScaledIntegerToDouble(uint64_t high, uint64_t low, int scale, bool negative) {
  const UInt128 m = (static_cast<UInt128>(high) << 64) | low;
  if (m == 0) return 0;  // zero has no sign, whatever the sign byte says
  double d = 0;
  if (scale <= 22 && m <= (UInt128{1} << 53)) {
    // Both operands are doubles exactly: one division rounds once.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    d = static_cast<double>(static_cast<uint64_t>(m)) / kPow10[scale < 0 ? 0 : scale];
  } else if (m >> 64 == 0 && scale <= 27 && std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10 &&
             LongDoubleQuotient(static_cast<uint64_t>(m), scale, d)) {
    // d holds the quotient
  } else if (scale > 38) {
    // 10^Scale passes 128 bits: through the digits (no stored Decimal has
    // such a scale).
    char digits[48];
    char* end = digits + sizeof digits;
    char* p = end;
    for (UInt128 v = m; v != 0; v /= 10) *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    std::string text(p, end);
    text += "e-" + std::to_string(scale);
    std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
  } else {
    // Long division by 10^Scale to the first 64 significant bits of the
    // quotient. Anything left below them sets the lowest of the 64 bits, so
    // that a quotient just past a halfway point between two doubles is not
    // rounded as the halfway point itself (to even).
    UInt128 divisor = 1;
    for (int i = 0; i < scale; ++i) divisor *= 10;
    UInt128 q = m / divisor, r = m % divisor;
    uint64_t top;
    int exponent = 0;
    bool sticky;
    if (BitLength(q) > 64) {
      exponent = BitLength(q) - 64;
      sticky = r != 0 || (q & ((UInt128{1} << exponent) - 1)) != 0;
      top = static_cast<uint64_t>(q >> exponent);
    } else {
      top = static_cast<uint64_t>(q);
      // r < divisor: shifting it by up to 128 - (divisor's bits) keeps it in 128 bits.
      const int room = 128 - BitLength(divisor);
      for (int bits = BitLength(top); bits < 64; bits = BitLength(top)) {
        const int c = std::min(64 - bits, room);
        r <<= c;
        top = (c >= 64 ? 0 : top << c) | static_cast<uint64_t>(r / divisor);
        r %= divisor;
        exponent -= c;
      }
      sticky = r != 0;
    }
    if (sticky) top |= 1;
    d = std::ldexp(static_cast<double>(top), exponent);
  }
  return negative ? -d : d;
}

bool TryDoubleToBcd(double v, TBcd& bcd) {
  if (!std::isfinite(v)) return false;
  Dec d;
  d.Negative = std::signbit(v);
  if (v == 0) {
    d.Negative = false;
    bcd = Encode(d);
    return true;
  }
  // 15 significant digits, as the general float text has them.
  char buf[48];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14).ptr;
  const char* e = buf;
  while (e < end && *e != 'e') ++e;
  for (const char* p = buf; p < e; ++p)
    if (*p != '.') d.D[d.N++] = static_cast<uint8_t>(*p - '0');
  while (d.N > 1 && d.D[d.N - 1] == 0) --d.N;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);
  int scale = (d.N - 1) - exp;
  if (scale < 0) {
    if (d.N - scale > kMaxDigits) return false;
    d.AppendZeros(-scale);
    scale = 0;
  }
  if (scale > kMaxPlaces) return false;
  d.Scale = scale;
  bcd = Encode(d);
  return true;
}

TBcd DoubleToBcd(double v) {
  TBcd b;
  if (!TryDoubleToBcd(v, b)) throw EConvertError(Format("'%s' is not a valid BCD value", {FloatToStr(v)}));
  return b;
}

// ---------------------------------------------------------------- fields

int BcdPrecision(const TBcd& bcd) { return bcd.Precision; }
int BcdScale(const TBcd& bcd) { return bcd.SignSpecialPlaces & 0x3F; }

bool BcdIsZero(const TBcd& bcd) {
  int prec = std::min<int>(bcd.Precision, kMaxDigits);
  for (int i = 0; i < prec; ++i)
    if (DigitAt(bcd, i) != 0) return false;
  return true;
}

bool BcdIsNegative(const TBcd& bcd) { return (bcd.SignSpecialPlaces & 0x80) != 0 && !BcdIsZero(bcd); }

// ---------------------------------------------------------------- arithmetic

int BcdCompare(const TBcd& a, const TBcd& b) {
  Dec x, y;
  DecodeOrRaise(a, x);
  DecodeOrRaise(b, y);
  if (x.Negative != y.Negative) return x.Negative ? -1 : 1;
  int m = CompareMagnitude(x, y);
  return x.Negative ? -m : m;
}

TBcd BcdAdd(const TBcd& a, const TBcd& b) {
  Dec x, y;
  DecodeOrRaise(a, x);
  DecodeOrRaise(b, y);
  return Encode(AddSigned(x, y, false));
}

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  Dec x, y;
  DecodeOrRaise(a, x);
  DecodeOrRaise(b, y);
  return Encode(AddSigned(x, y, true));
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  Dec x, y;
  DecodeOrRaise(a, x);
  DecodeOrRaise(b, y);
  Dec r;
  r.Scale = x.Scale + y.Scale;
  r.Negative = x.Negative != y.Negative;
  if (x.N == 0 || y.N == 0) {
    r.N = 0;
  } else {
    int acc[2 * kMaxDigits] = {};
    int n = x.N + y.N;
    for (int i = x.N - 1; i >= 0; --i)
      for (int j = y.N - 1; j >= 0; --j) acc[i + j + 1] += x.D[i] * y.D[j];
    for (int k = n - 1; k > 0; --k) {
      acc[k - 1] += acc[k] / 10;
      acc[k] %= 10;
    }
    for (int k = 0; k < n; ++k) r.D[k] = static_cast<uint8_t>(acc[k]);
    r.N = n;
  }
  Fit(r);
  return Encode(r);
}

TBcd BcdDivide(const TBcd& a, const TBcd& b) {
  Dec x, y;
  DecodeOrRaise(a, x);
  DecodeOrRaise(b, y);
  if (y.N == 0) throw EOverflow("Division by zero");
  if (x.N == 0) {
    Dec zero;
    return Encode(zero);
  }
  // Exponents of the leading digits; the quotient's is ea - eb or one less.
  int ea = (x.N - 1) - x.Scale;
  int eb = (y.N - 1) - y.Scale;
  int f = 32 - (ea - eb);  // fraction digits giving 32 or 33 significant digits
  if (f < 0) f = 0;
  if (f > kMaxPlaces) f = kMaxPlaces;
  // q = trunc(x / y * 10^(f + 1)): one guard digit for the rounding.
  int shift = y.Scale - x.Scale + f + 1;
  Dec num = x, den = y;
  if (shift >= 0) {
    num.AppendZeros(shift);
  } else {
    den.AppendZeros(-shift);
  }
  Dec q;
  LongDivide(num.D, num.N, den.D, den.N, q);
  q.Scale = f + 1;
  q.Negative = x.Negative != y.Negative;
  q.StripLeadingZeros();
  int drop = std::max(1, q.N - 32);
  if (drop > q.Scale) drop = q.Scale;
  DropDigits(q, drop);
  while (q.Scale > 0 && q.N > 0 && q.D[q.N - 1] == 0) {
    --q.N;
    --q.Scale;
  }
  if (q.N == 0) q.Scale = 0;
  Fit(q);
  return Encode(q);
}

TBcd BcdNegate(const TBcd& a) {
  TBcd r = a;
  if (!BcdIsZero(a)) r.SignSpecialPlaces ^= 0x80;
  return r;
}

// ---------------------------------------------------------------- currency

// The record gets exactly `precision` digits of which `decimals` are places;
// false when the value does not fit them (or they are out of 1..64, 0..63).
bool CurrToBcd(Currency c, TBcd& bcd, int precision, int decimals) {
  if (precision < 1 || precision > kMaxDigits || decimals < 0 || decimals > kMaxPlaces || decimals > precision)
    return false;
  uint64_t mag = c.Raw < 0 ? 0 - static_cast<uint64_t>(c.Raw) : static_cast<uint64_t>(c.Raw);
  char buf[24];
  int n = static_cast<int>(std::to_chars(buf, buf + sizeof buf, mag).ptr - buf);
  // buf holds the value x 10^4; bring it to `decimals` places.
  int keep = n;
  if (decimals < 4) {
    int cut = 4 - decimals;
    for (int k = std::max(n - cut, 0); k < n; ++k)
      if (buf[k] != '0') return false;  // digits would be lost
    keep = std::max(n - cut, 0);
  }
  int zeros = decimals > 4 ? decimals - 4 : 0;
  int lead = 0;
  while (lead < keep && buf[lead] == '0') ++lead;
  int significant = keep - lead + zeros;
  if (keep - lead > 0 && significant > precision) return false;
  TBcd b;
  b.Precision = static_cast<uint8_t>(precision);
  b.SignSpecialPlaces = static_cast<uint8_t>(decimals | ((mag != 0 && c.Raw < 0) ? 0x80 : 0));
  if (keep - lead > 0) {
    int pos = precision - significant;
    for (int k = lead; k < keep; ++k, ++pos) {
      uint8_t d = static_cast<uint8_t>(buf[k] - '0');
      b.Fraction[pos >> 1] |= (pos & 1) ? d : static_cast<uint8_t>(d << 4);
    }
  }
  bcd = b;
  return true;
}

// Rounded to four decimals, halves to even; false when out of the currency
// range or the record is malformed.
bool BcdToCurr(const TBcd& bcd, Currency& c) {
  Dec v;
  if (!Decode(bcd, v)) return false;
  int64_t raw;
  if (!ToScaledInt64(v, 4, raw)) return false;
  c.Raw = raw;
  return true;
}

}  // namespace ostrix
