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
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[0] == '0')
    return false;
  fraction = 0;
  if (text.size() > 19) {
    if (text.size() < 21 || text.size() > 29 || text[19] != '.') return false;
    int32_t micro = 0;
    for (size_t i = 20; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      if (i < 26) micro = micro * 10 + (text[i] - '0');
    }
    for (size_t i = text.size(); i < 26; ++i) micro *= 10;
    fraction = micro;
  }
  int parts[6];
  constexpr size_t kAt[6] = {0, 5, 8, 11, 14, 17};
  constexpr size_t kWidth[6] = {4, 2, 2, 2, 2, 2};
  for (size_t p = 0; p < 6; ++p) {
    int value = 0;
    for (size_t i = kAt[p]; i < kAt[p] + kWidth[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    parts[p] = value;
  }
  TDateTime date, time;
  if (!TryEncodeDate(parts[0], parts[1], parts[2], date) || !TryEncodeTime(parts[3], parts[4], parts[5], 0, time))
    return false;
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
             std::string_view dateFormat, std::string_view timeFormat, TDateTime& value) {
  int32_t fraction;  // the fraction of a second is dropped
  bool failed;
  try {
    value = LiteStrToDateTime(dataType, text, dateSeparator, timeSeparator, dateFormat, timeFormat, false, fraction,
                              failed);
  } catch (const EConvertError&) {
    return false;
  }
  return !failed;
}

}  // namespace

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
  if (dateSeparator == '-' && timeSeparator == ':' && dateFormat == "yyyy-mm-dd" && timeFormat == "hh:nn:ss" &&
      ReadCanonicalDateTime(text, canonical, fraction)) {
    if (dataType == dtDate) return std::trunc(canonical);
    if (dataType == dtTime) return std::fabs(canonical - std::trunc(canonical));
    return canonical;
  }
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
    if (TryRead(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", value)) return value;
    const TFormatSettings& fs = DefaultFormatSettings();
    if (TryRead(dataType, text, fs.DateSeparator, fs.TimeSeparator, fs.ShortDateFormat, fs.LongTimeFormat, value))
      return value;
  }
  // A text that is no date never stands for day 0.
  const char* what = dataType == dtTime ? "'%s' is not a valid time" : "'%s' is not a valid date and time";
  throw EConvertError(Format(what, {std::string(text)}));
}

}  // namespace ostrix
