// The 34-byte binary-coded-decimal number and the 64-bit currency
// type. Implemented in Bcd.cpp and Currency.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace ostrix {

#pragma pack(push, 1)
// Precision: number of digits (1..64). SignSpecialPlaces: bit 7 sign
// (negative), bit 6 special, bits 0..5 the number of decimal places.
// Fraction: packed digits, two per byte, high nibble first, most significant
// digit first; Precision digits are used.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34, "TBcd is a 34-byte record");

constexpr int MaxFMTBcdFractionSize = 64;
constexpr int MaxFMTBcdDigits = 32;

// Text conversion. StrToBcd raises EConvertError("'%s' is not a valid BCD value").
bool TryStrToBcd(std::string_view s, TBcd& bcd, const TFormatSettings& fs = DefaultFormatSettings());
TBcd StrToBcd(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
// BcdToStr: "-", integer digits, fraction without trailing zeros ("1.50" -> "1.5").
std::string BcdToStr(const TBcd& bcd, const TFormatSettings& fs = DefaultFormatSettings());

// Double conversion. DoubleToBcd uses 15 significant digits, as FloatToStr.
double BcdToDouble(const TBcd& bcd);
TBcd DoubleToBcd(double v);
bool TryDoubleToBcd(double v, TBcd& bcd);

// The double nearest to the integer High * 2^64 + Low divided by 10^Scale
// (Scale 0..255), negated when Negative: correctly rounded (ties to even), as
// the number's decimal text would read, without making that text.
double ScaledIntegerToDouble(uint64_t high, uint64_t low, int scale, bool negative);

int BcdPrecision(const TBcd& bcd);
int BcdScale(const TBcd& bcd);
bool BcdIsNegative(const TBcd& bcd);
bool BcdIsZero(const TBcd& bcd);

// Exact comparison: -1, 0, 1.
int BcdCompare(const TBcd& a, const TBcd& b);

// Exact arithmetic (up to the record's 64 digits; EOverflow beyond). Division
// rounds the quotient half away from zero to 32 significant digits (rules in Bcd.cpp).
TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);
TBcd BcdDivide(const TBcd& a, const TBcd& b);  // EZeroDivide-like EOverflow on zero divisor
TBcd BcdNegate(const TBcd& a);

// Currency: a 64-bit integer scaled by 10000.
struct Currency {
  int64_t Raw = 0;
  static Currency FromRaw(int64_t raw) { Currency c; c.Raw = raw; return c; }
  friend bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
  friend auto operator<=>(Currency a, Currency b) { return a.Raw <=> b.Raw; }
};

double CurrToDouble(Currency c);
bool TryDoubleToCurr(double v, Currency& c);  // false when out of range or not finite
Currency DoubleToCurr(double v);              // EOverflow when out of range
std::string CurrToStr(Currency c, const TFormatSettings& fs = DefaultFormatSettings());  // like FloatToStr: "3.5", "0"
bool TryStrToCurr(std::string_view s, Currency& c, const TFormatSettings& fs = DefaultFormatSettings());
bool CurrToBcd(Currency c, TBcd& bcd, int precision = 32, int decimals = 4);
bool BcdToCurr(const TBcd& bcd, Currency& c);

}  // namespace ostrix
