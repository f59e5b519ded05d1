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

}  // namespace

namespace {

// Reads a date text left to right, without allocating.
class TDateTextReader {
public:
  explicit TDateTextReader(std::string_view text) : text_(text) {}

  bool Read(TDateText& value) {
    if (Date(value)) {
      const size_t end = at_;
      Blanks();
      if (AtEnd()) return true;
      // A time follows after a blank or a 'T'.
      if (text_[at_] == 'T')
        ++at_;
      else if (at_ == end)
        return false;
      return Time(value, true) && End();
    }
    at_ = 0;
    value = TDateText{};
    return Time(value, false) && End();
  }

private:
  bool AtEnd() const { return at_ >= text_.size(); }

  void Blanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }

  bool End() {
    Blanks();
    return AtEnd();
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // 1 to maxDigits digits, and no digit after them.
  bool Number(size_t maxDigits, int& value, size_t& digits) {
    Blanks();
    const size_t start = at_;
    value = 0;
    while (at_ < text_.size() && at_ - start < maxDigits && IsDigit(text_[at_])) value = value * 10 + (text_[at_++] - '0');
    digits = at_ - start;
    return digits > 0 && (AtEnd() || !IsDigit(text_[at_]));
  }

  bool Number(size_t maxDigits, int& value) {
    size_t digits;
    return Number(maxDigits, value, digits);
  }

  bool Char(char c) {
    Blanks();
    if (AtEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // "AM" or "PM" in either case: the hour the clock starts from.
  bool Meridiem(int& base) {
    Blanks();
    if (text_.size() - at_ < 2 || (text_[at_ + 1] != 'M' && text_[at_ + 1] != 'm')) return false;
    const char c = text_[at_];
    if (c == 'A' || c == 'a')
      base = 0;
    else if (c == 'P' || c == 'p')
      base = 12;
    else
      return false;
    at_ += 2;
    return true;
  }

  bool Date(TDateText& value) {
    int year, month, day;
    size_t yearDigits;
    if (!Number(4, year, yearDigits) || !Char('-') || !Number(2, month) || !Char('-') || !Number(2, day)) return false;
    if (yearDigits <= 2) {
      // Within the window of years before the current one, as the date
      // formats read it.
      const int window = DefaultFormatSettings().TwoDigitYearCenturyWindow;
      int current, m, d;
      DecodeDate(Now(), current, m, d);
      const int base = current - window;
      year += base / 100 * 100;
      if (window > 0 && year < base) year += 100;
    }
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
    value.Year = year;
    value.Month = month;
    value.Day = day;
    return true;
  }

  bool Time(TDateText& value, bool afterDate) {
    int base = -1;
    Meridiem(base);
    int hour, minute = 0, second = 0;
    int32_t ticks = 0;
    if (!Number(2, hour)) return false;
    const bool hourAlone = !Char(':');
    if (!hourAlone) {
      if (!Number(2, minute)) return false;
      if (Char(':')) {
        if (!Number(2, second)) return false;
        if (Char('.')) {
          Blanks();
          const size_t start = at_;
          for (; at_ < text_.size() && IsDigit(text_[at_]); ++at_)
            if (at_ - start < 7) ticks = ticks * 10 + (text_[at_] - '0');
          if (at_ == start) return false;
          for (size_t i = at_ - start; i < 7; ++i) ticks *= 10;
        }
      }
    }
    if (base < 0) Meridiem(base);
    // An hour alone is a time only after a date or with AM/PM: digits alone
    // are no time.
    if (hourAlone && !afterDate && base < 0) return false;
    if (base >= 0) {
      if (hour < 1 || hour > 12) return false;
      hour = hour % 12 + base;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    value.Hour = hour;
    value.Minute = minute;
    value.Second = second;
    value.Ticks = ticks;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

char* PutDigits(char* out, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + count;
}

}  // namespace

bool ReadDateText(std::string_view text, TDateText& value) {
  TDateText read;
  if (!TDateTextReader(text).Read(read)) return false;
  value = read;
  return true;
}

TDateText ReadDateTextOrRaise(std::string_view text) {
  TDateText value;
  if (!ReadDateText(text, value)) throw EConvertError(QuotedText(text) + " is not a valid date and time");
  return value;
}

void WriteDateTextKey(const TDateText& value, char* out) {
  out = PutDigits(out, value.Year, 4);
  *out++ = '-';
  out = PutDigits(out, value.Month, 2);
  *out++ = '-';
  out = PutDigits(out, value.Day, 2);
  *out++ = ' ';
  out = PutDigits(out, value.Hour, 2);
  *out++ = ':';
  out = PutDigits(out, value.Minute, 2);
  *out++ = ':';
  out = PutDigits(out, value.Second, 2);
  *out++ = '.';
  PutDigits(out, value.Ticks, 7);
}

TDateTime DateTextToDateTime(const TDateText& value) {
  const TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
  const TDateTime time = EncodeTime(value.Hour, value.Minute, value.Second, value.Ticks / 10000);
  return date >= 0 ? date + time : date - time;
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

bool ReadDateOrDays(std::string_view text, TDateTime& value) {
  TDateText date;
  if (ReadDateText(text, date)) {
    value = DateTextToDateTime(date);
    return true;
  }
  // A number: days since 1899-12-30, within the days a date can be.
  double days;
  if (IsFloatWord(text) || !TryStrToFloat(text, days) || !(std::trunc(days) >= MinDateTime && days <= MaxDateTime))
    return false;
  value = days;
  return true;
}

TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text) {
  TDateTime value;
  if (!ReadDateOrDays(text, value)) {
    throw EConvertError(QuotedText(text) + (dataType == dtTime ? " is not a valid time" : " is not a valid date and time"));
  }
  if (dataType == dtDate) return std::trunc(value);
  if (dataType == dtTime) return std::fabs(value - std::trunc(value));
  return value;
}

}  // namespace ostrix
