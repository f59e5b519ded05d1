// Numbers as text: integer and floating-point parsing and formatting, by the
// rules documented in NumText.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace ostrix {

// Integer parsing. Leading blanks are skipped, trailing ones are not allowed;
// an optional sign; the prefixes "$", "0x", "0X", "x", "X" (hexadecimal),
// "%" (base 2) and "&" (octal); a number beyond the result type fails. Exact
// rules documented in NumText.cpp. Try* return false on failure; the others
// raise EConvertError("'%s' is not a valid integer value").
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToUInt64(std::string_view s, uint64_t& value);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);

// Strict float parsing under the settings' decimal separator ("Inf",
// "Infinity", "Nan" accepted). Raises EConvertError("'%s' is not a valid floating point value").
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs = DefaultFormatSettings());
double StrToFloat(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
// Whether s (blanks around it, a sign) is one of the words TryStrToFloat
// reads as infinity or not-a-number; an infinity from any other text is a
// value beyond the double range.
bool IsFloatWord(std::string_view s);

// General format, 15 significant digits ("1234.5678", "0.5", "1E15", "NAN",
// "INF", "-INF"); SingleToStr uses 7 digits. Exponent notation is used when
// the decimal exponent is below -4 or at least the precision (15; 7 for
// SingleToStr): 0.0001 -> "0.0001", 0.00001 -> "1E-5" (see NumText.cpp).
std::string FloatToStr(double v, const TFormatSettings& fs = DefaultFormatSettings());
std::string SingleToStr(float v, const TFormatSettings& fs = DefaultFormatSettings());
// Fixed notation with the given number of decimals.
std::string FloatToStrF(double v, int digits, const TFormatSettings& fs = DefaultFormatSettings());

// The shortest text that reads back as the same double (at most 17
// significant digits), in plain decimal notation: the exponent is written
// out as zeros (1e23 -> "100000000000000000000000", 1.5e-7 -> "0.00000015"),
// with a point as the decimal separator, no trailing fraction zeros and no
// point without a fraction. A non-finite value gives "".
std::string ShortestPlainText(double v);

// The integer a decimal text writes (the grammar of TryStrToFloat, without
// its words), read from its digits exactly: a fraction rounds to the nearest
// integer, a tie to the even one ("2.5" -> 2, "3.5" -> 4, "-0" -> 0).
// Numbers of magnitude 10^30 and more answer Beyond, with no value; texts of
// any other form NotDecimal.
enum class TDecimalInteger { NotDecimal, Exact, Beyond };
TDecimalInteger DecimalTextToInteger(std::string_view s, __int128& value,
                                     const TFormatSettings& fs = DefaultFormatSettings());

// Boolean text: "True" or "False" in any case, or a float text (non-zero is
// True). StrToBool raises EConvertError("'%s' is not a valid boolean value").
bool TryStrToBool(std::string_view s, bool& value);
bool StrToBool(std::string_view s);

// Shared by the decimal parsers of NumText and Bcd. NumberTextCore: the text
// up to a zero byte, without blanks at either end. ParseExponent: reads the
// optional exponent ("E", an optional sign, digits) that must make up all of
// s[i..]; false when anything else stands there. Once the magnitude reaches
// `cap` further digits do not grow it.
std::string_view NumberTextCore(std::string_view s);
bool ParseExponent(std::string_view s, size_t i, long long cap, long long& exponent);

std::string IntToStr(int64_t v);
std::string UIntToStr(uint64_t v);
// Upper-case hexadecimal, at least `digits` digits.
std::string IntToHex(uint64_t v, int digits);

}  // namespace ostrix
