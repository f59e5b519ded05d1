// Declared types read from SQLite text; time stamps with an offset; the
// fraction and offset parts of a time-stamp text.
#include <algorithm>
#include <cmath>

#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "platform/DateUtils.h"
#include "platform/NumText.h"
#include "sqlengine/SQLiteText.h"

// Converts between SQLite text and the pieces of declared types and time stamps. ParseTypeSize
// takes a declared type apart, LiteStrToTimeStampOffset parses a time stamp with its own copy of
// the format settings, and the last two functions build the fraction and offset that a caller
// appends to a date and time. The functions keep no state between calls, and the text builders
// clear their output first.
#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

int32_t IntOrMinusOne(std::string_view text) {
  int32_t value;
  return TryStrToInt(text, value) ? value : -1;
}

}  // namespace

void ParseTypeSize(std::string& typeName, int32_t& size, int32_t& scale) {
  size = -1;
  scale = -1;
  const size_t open = typeName.find('(');
  const size_t close = typeName.find(')');
  if (open == std::string::npos || close == std::string::npos) return;
  // A ')' before the '(' leaves nothing between them.
  const std::string inner(close > open ? Trim(std::string_view(typeName).substr(open + 1, close - open - 1)) : "");
  // inner is a separate string, so cutting the name here leaves it intact. DECIMAL(10,2) gives
  // DECIMAL, 10 and 2.
  typeName.resize(open);
  const size_t comma = inner.find(',');
  if (comma == std::string::npos) {
    size = IntOrMinusOne(inner);
  } else {
    size = IntOrMinusOne(Trim(std::string_view(inner).substr(0, comma)));
    // Everything after the first comma is read as one number, so (1,2,3) gives size 1 and scale
    // -1.
    scale = IntOrMinusOne(Trim(std::string_view(inner).substr(comma + 1)));
  }
}

void LiteStrToTimeStampOffset(TSQLTimeStampOffset& value, std::string_view text, char dateSeparator,
                              char timeSeparator, std::string_view dateFormat, std::string_view timeFormat) {
  // A private copy of the defaults with the caller's separators and formats.
  TFormatSettings fs = DefaultFormatSettings();
  fs.DateSeparator = dateSeparator;
  fs.ShortDateFormat = dateFormat;
  fs.TimeSeparator = timeSeparator;
  fs.LongTimeFormat = timeFormat;
  value = StrToSQLTimeStampOffset(text, 3, fs);
}

void FractionToText(std::string& text, uint32_t fraction, int16_t digits) {
  text.clear();
  if (fraction == 0) return;
  std::string number = UIntToStr(fraction);
  // Padding has to come before the zeros are trimmed: 120 with 6 digits becomes 000120, then
  // 00012. A number already longer than digits is not cut.
  if (static_cast<int>(number.size()) < digits) number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  while (!number.empty() && number.back() == '0') number.pop_back();
  text.push_back(DefaultFormatSettings().DecimalSeparator);
  text += number;
}

void TimeZoneOffsetToText(std::string& text, int16_t hours, int16_t minutes, char separator) {
  text.clear();
  if (hours == 0 && minutes == 0) return;
  const auto twoDigits = [](int value) {
    std::string s = IntToStr(value < 0 ? -value : value);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return value < 0 ? "-" + s : s;
  };
  text.push_back(hours >= 0 ? '+' : '-');
  // The sign is already written, so the hours go in as a magnitude: -5 hours and 0 minutes give
  // -05:00.
  text += twoDigits(hours < 0 ? -hours : hours);
  text.push_back(separator);
  text += twoDigits(minutes);
}

}  // namespace ostrix
