// Date, time and date-time texts read into date-times: the reading with
// given separators and formats that the SQL engine uses for SQLite's texts,
// and the reading of a date text of a virtual value that the storage engine
// uses for Access's conversions too.
#include "convert/DateTimeText.h"

#include <algorithm>
#include <cmath>

#include "base/MemDataTypes.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/NumText.h"

// Assertions keep the unit name of the SQL engine's text readings.
#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

bool IsDateSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }
bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == 'Z'; }
bool IsDecimalMark(char c) { return c == ',' || c == '.'; }

// "yyyy-mm-dd hh:nn:ss", optionally followed by '.' and 1 to 9 digits, with
// a year from 1000 on and a valid date and time: the date-time the default
// formats read from it, and the fraction in microseconds (digits cut to
// six). False for any other text.
bool ReadCanonicalDateTime(std::string_view text, TDateTime& result, int32_t& fraction) {
  const size_t size = text.size();
  const char* p = text.data();
  if (size < 19 || p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':' || p[0] == '0')
    return false;
  // Digit values; any character that is not a digit makes one of them
  // greater than 9.
  unsigned notDigit = 0;
  const auto digits = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
      const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
      notDigit |= d > 9 ? 1u : 0u;
      value = value * 10 + static_cast<int>(d);
    }
    return value;
  };
  int32_t micro = 0;
  if (size > 19) {
    if (size < 21 || size > 29 || p[19] != '.') return false;
    micro = digits(20, std::min<size_t>(size, 26) - 20);
    if (size > 26) digits(26, size - 26);
    for (size_t i = size; i < 26; ++i) micro *= 10;
  }
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (notDigit != 0) return false;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  fraction = micro;
  result = date >= 0 ? date + time : date - time;
  return true;
}

// A settings record holding nothing but the given separators and formats and
// the process's decimal separator.
TFormatSettings ParseSettings(char dateSeparator, char timeSeparator, std::string_view dateFormat,
                              std::string_view timeFormat) {
  TFormatSettings fs = EmptyFormatSettings();
  fs.DateSeparator = dateSeparator;
  fs.ShortDateFormat = dateFormat;
  fs.TimeSeparator = timeSeparator;
  fs.LongTimeFormat = timeFormat;
  fs.DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  return fs;
}

// Microseconds of a fraction text: padded with zeros or cut to six digits;
// false when it is not made of decimal digits.
bool ReadMicroseconds(std::string text, int32_t& fraction) {
  text.resize(6, '0');
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  fraction = value;
  return true;
}

// One reading with the given separators and formats; false when the text is
// no date-time in that form. A text with fewer than two separators is read
// as a day count (number dates off), which raises when it is no number.
bool TryRead(uint16_t dataType, std::string_view text, char dateSeparator, char timeSeparator,
             std::string_view dateFormat, std::string_view timeFormat, TDateTime& value, int32_t& fraction) {
  bool failed;
  try {
    value = LiteStrToDateTime(dataType, text, dateSeparator, timeSeparator, dateFormat, timeFormat, false, fraction,
                              failed);
  } catch (const EConvertError&) {
    return false;
  }
  return !failed;
}

// Read first with the default formats, then with the process's.
bool TryReadBoth(uint16_t dataType, std::string_view text, TDateTime& value, int32_t& fraction) {
  if (TryRead(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", value, fraction)) return true;
  const TFormatSettings& fs = DefaultFormatSettings();
  return TryRead(dataType, text, fs.DateSeparator, fs.TimeSeparator, fs.ShortDateFormat, fs.LongTimeFormat, value,
                 fraction);
}

}  // namespace

bool TryDateTimeText(std::string_view text, TDateTime& value, int32_t& fraction) {
  // At least two separators after the first character, as the reading counts
  // them: fewer make a number.
  int separators = 0;
  for (size_t i = 1; i < text.size(); ++i) separators += IsDateSeparator(text[i]) ? 1 : 0;
  if (separators < 2) return false;
  return TryReadBoth(dtDateTime, text, value, fraction);
}

bool IsCanonicalLiteDateFormat(char dateSeparator, char timeSeparator, std::string_view dateFormat,
                               std::string_view timeFormat) {
  return dateSeparator == '-' && timeSeparator == ':' && dateFormat == "yyyy-mm-dd" && timeFormat == "hh:nn:ss";
}

bool LiteCanonicalStrToDateTime(uint16_t dataType, std::string_view text, TDateTime& result, int32_t& fraction) {
  TDateTime canonical;
  if (!ReadCanonicalDateTime(text, canonical, fraction)) return false;
  if (dataType == dtDate)
    result = std::trunc(canonical);
  else if (dataType == dtTime)
    result = std::fabs(canonical - std::trunc(canonical));
  else
    result = canonical;
  return true;
}

TDateTime LiteStrToDateTime(uint16_t dataType, std::string_view text, char dateSeparator, char timeSeparator,
                            std::string_view dateFormat, std::string_view timeFormat, bool numberDates,
                            int32_t& fraction, bool& failed) {
  fraction = 0;
  failed = false;
  const size_t length = text.size();
  if (length == 0) return 0;
  // The text SQLite's virtual tables give for every date of a scan, read
  // with the default formats, as the general reading below reads it.
  TDateTime canonical;
  if (IsCanonicalLiteDateFormat(dateSeparator, timeSeparator, dateFormat, timeFormat) &&
      LiteCanonicalStrToDateTime(dataType, text, canonical, fraction))
    return canonical;
  const TFormatSettings fs = ParseSettings(dateSeparator, timeSeparator, dateFormat, timeFormat);
  TDateTime result = 0;

  // Backward scan over positions length..2 (1-based; the first character is
  // never looked at): the last separator (a), the one before it (b), and the
  // last digit or 'Z' of the text (c).
  int separators = 0;
  size_t a = 0, b = 0, c = 0;
  for (size_t pos = length; pos >= 2; --pos) {
    const char ch = text[pos - 1];
    if (IsDateSeparator(ch)) {
      ++separators;
      if (separators == 1)
        a = pos;
      else if (separators == 2)
        b = pos;
    } else if (c == 0 && IsNumberChar(ch)) {
      c = pos;
    }
    if (separators < 2) continue;

    // A date, a time or both.
    std::string work(text);
    if (IsDecimalMark(text[a - 1]) && text[b - 1] == timeSeparator) {
      // Seconds with a fraction: the digits after the mark (up to the last
      // digit or 'Z') are the fraction, cut out of the text.
      const size_t end = std::max(c, a);
      std::string fractionText(text.substr(a, end - a));
      work = std::string(text.substr(0, a - 1)).append(text.substr(end));
      if (!fractionText.empty() && fractionText.back() == 'Z') fractionText.pop_back();
      if (!fractionText.empty() && !ReadMicroseconds(fractionText, fraction)) {
        fraction = 0;
        failed = true;
        return 0;
      }
    }
    if (!TryStrToDateTime(work, result, fs)) {
      failed = true;
      return 0;
    }
    break;
  }

  if (separators == 0) {
    // A whole number: Unix seconds or a day count.
    const int32_t number = StrToInt(text);
    if (numberDates) {
      const bool inRange = TryUnixToDateTime(number, result);
      OSTRIX_ASSERT(inRange);  // every 32-bit count of seconds is a date
    } else {
      result = number;
    }
  } else if (separators == 1) {
    // A number with a fraction: a Julian day or a day count.
    const double number = StrToFloat(text, fs);
    result = numberDates ? JulianDateToDateTime(number) : number;
  }

  if (dataType == dtDate)
    result = std::trunc(result);
  else if (dataType == dtTime)
    result = std::fabs(result - std::trunc(result));
  return result;
}

TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text) {
  TDateTime value = 0;
  // The parser gives 0 for a text shorter than two characters; a single
  // digit still counts as days.
  if (text.size() < 2) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
      return dataType == dtTime ? 0 : static_cast<TDateTime>(text[0] - '0');
  } else {
    int32_t fraction;  // the fraction of a second is dropped
    if (TryReadBoth(dataType, text, value, fraction)) return value;
  }
  // A text that is no date never stands for day 0.
  const char* what = dataType == dtTime ? "'%s' is not a valid time" : "'%s' is not a valid date and time";
  throw EConvertError(Format(what, {std::string(text)}));
}

}  // namespace ostrix
