// Date-time formatting by format letters and parsing by format settings.
#include <cmath>
#include <cstdio>

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

// ---------------------------------------------------------------- formatting

// One interpreter of format letters for every kind of value: the value
// answers what the letters ask of it.
class DateTimeFormatter {
public:
  DateTimeFormatter(TDateTimeFormatValue& value, const TFormatSettings& fs, std::string& out)
      : value_(value), fs_(fs), out_(out) {}

  // Nested formats (c, ddddd, dddddd, t, tt) are expanded one level deep; a
  // nested format inside a nested one produces nothing.
  void Append(std::string_view format) {
    // The limit also ends the recursion when a format in the settings contains a letter that
    // expands to itself, such as a ShortDateFormat with "c" in it.
    if (level_ >= 2) return;
    ++level_;
    AppendLevel(format);
    --level_;
  }

private:
  void Number(int value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out_ += buf;
  }

  // Asked for on the first date letter and kept for the rest of the format, nested ones included.
  // A format without such letters does not decode the date, so a value whose date cannot be
  // decoded can still show its time.
  void GetDate() {
    if (!dateDecoded_) {
      value_.GetDate(year_, month_, day_);
      dateDecoded_ = true;
    }
  }

  void GetTime() {
    if (!timeDecoded_) {
      value_.GetTime(hour_, min_, sec_);
      timeDecoded_ = true;
    }
  }

  int WeekDay() {
    // Zero marks a day not yet asked for; the value must answer 1 to 7, since the callers subtract
    // 1 to index the day names.
    if (weekDay_ == 0) weekDay_ = value_.GetDayOfWeek();
    return weekDay_;
  }

  // An hour is on the 12-hour clock when the rest of the format, outside
  // quotes, reaches an "a" that begins an AM/PM marker (am/pm, a/p, ampm)
  // before it reaches another hour or any other "a".
  static bool AmPmFollows(std::string_view f, size_t p) {
    bool quoted = false;
    for (; p < f.size(); ++p) {
      char c = f[p];
      if (c == 'a' || c == 'A') {
        if (quoted) continue;
        return MatchTextAscii(f, p, "am/pm") || MatchTextAscii(f, p, "a/p") || MatchTextAscii(f, p, "ampm");
      }
      if (c == 'h' || c == 'H') return false;
      if (c == '\'' || c == '"') quoted = !quoted;
    }
    return false;
  }

  // Takes one starter character at a time and lets its case consume the rest of the run or marker.
  // The position and the last letter are local, so a nested format neither sees nor disturbs the
  // state of the one around it.
  void AppendLevel(std::string_view f) {
    char lastToken = ' ';
    size_t i = 0;
    while (i < f.size()) {
      char starter = f[i++];
      char token = UpCaseAscii(starter);
      if (token >= 'A' && token <= 'Z') {
        // An M whose last preceding letter was H means minutes: "hh:mm" gives hour and minute
        // because the colon leaves lastToken alone. It is then recorded as N, so a further M run
        // is a month again.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      auto count = [&]() {
        int n = 1;
        // The run must repeat the starter exactly, so "Mm" counts as two runs of one letter.
        while (i < f.size() && f[i] == starter) {
          ++i;
          ++n;
        }
        return n;
      };
      switch (token) {
        case 'Y': {
          int n = count();
          GetDate();
          if (n <= 2)
            Number(year_ % 100, 2);
          else
            Number(year_, 4);
          break;
        }
        case 'M': {
          int n = count();
          GetDate();
          // The run length is the minimum width: March is "3" for m and "03" for mm, while
          // December takes two digits either way.
          if (n <= 2)
            Number(month_, n);
          else if (month_ >= 1 && month_ <= 12)
            out_ += n == 3 ? fs_.ShortMonthNames[month_ - 1] : fs_.LongMonthNames[month_ - 1];
          break;
        }
        case 'D': {
          int n = count();
          if (n <= 2) {
            GetDate();
            Number(day_, n);
          } else if (n == 3) {
            out_ += fs_.ShortDayNames[WeekDay() - 1];
          } else if (n == 4) {
            out_ += fs_.LongDayNames[WeekDay() - 1];
          } else if (n == 5) {
            Append(fs_.ShortDateFormat);
          } else {
            Append(fs_.LongDateFormat);
          }
          break;
        }
        case 'H': {
          int n = count();
          GetTime();
          int h = hour_;
          // The count has already moved i past the hour letters, so the search does not stop at
          // this very hour. On the 12-hour clock 0 becomes 12, 12 stays and 15 becomes 3.
          if (AmPmFollows(f, i)) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          Number(h, n > 2 ? 2 : n);
          break;
        }
        case 'N': {
          int n = count();
          GetTime();
          Number(min_, n > 2 ? 2 : n);
          break;
        }
        case 'S': {
          int n = count();
          GetTime();
          Number(sec_, n > 2 ? 2 : n);
          break;
        }
        case 'Z':
          out_ += value_.FractionText(count());
          break;
        case 'T': {
          int n = count();
          Append(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat);
          break;
        }
        case 'C': {
          // Consumes the whole run, so "ccc" gives the same text as "c".
          count();
          Append(fs_.ShortDateFormat);
          if (value_.HasTime()) {
            out_ += ' ';
            Append(fs_.LongTimeFormat);
          }
          break;
        }
        case 'A': {
          // The starter is already consumed, so matching begins one position back and each branch
          // skips the marker's length less one.
          size_t p = i - 1;
          if (MatchTextAscii(f, p, "am/pm")) {
            GetTime();
            // Copies the letters from the format itself, so their case is the format's: "am/pm" at
            // 15:00 takes the two letters at p + 3, "pm". The "ampm" marker uses the strings of
            // the settings instead.
            out_.append(f.substr(hour_ >= 12 ? p + 3 : p, 2));
            i += 4;
          } else if (MatchTextAscii(f, p, "a/p")) {
            GetTime();
            out_ += f[hour_ >= 12 ? p + 2 : p];
            i += 2;
          } else if (MatchTextAscii(f, p, "ampm")) {
            GetTime();
            out_ += hour_ < 12 ? fs_.TimeAMString : fs_.TimePMString;
            // The four-letter form has to be tested before "aaa", which would match its first
            // three letters and leave one over.
            i += 3;
          } else if (MatchTextAscii(f, p, "aaaa")) {
            out_ += fs_.LongDayNames[WeekDay() - 1];
            i += 3;
          } else if (MatchTextAscii(f, p, "aaa")) {
            out_ += fs_.ShortDayNames[WeekDay() - 1];
            i += 2;
          } else {
            out_ += starter;
          }
          break;
        }
        case '/':
          // A separator of '\0' in the settings drops the character from the output.
          if (fs_.DateSeparator != '\0') out_ += fs_.DateSeparator;
          break;
        case ':':
          if (fs_.TimeSeparator != '\0') out_ += fs_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          // Text ends at the same kind of quote that opened it, so the other kind can stand
          // inside. Without a closing quote the rest of the format is literal.
          size_t close = f.find(starter, i);
          if (close == std::string_view::npos) close = f.size();
          out_.append(f.substr(i, close - i));
          i = close < f.size() ? close + 1 : close;
          break;
        }
        default:
          out_ += starter;
      }
    }
  }

  TDateTimeFormatValue& value_;
  const TFormatSettings& fs_;
  std::string& out_;
  int level_ = 0;
  bool dateDecoded_ = false, timeDecoded_ = false;
  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, min_ = 0, sec_ = 0, weekDay_ = 0;
};

// A date-time value: milliseconds for z (at most three digits, at least the
// run's), and "c" shows the time when hours, minutes or seconds are set.
class TDateTimeValue : public TDateTimeFormatValue {
public:
  explicit TDateTimeValue(TDateTime dt) : dt_(dt) {}
  void GetDate(int& year, int& month, int& day) override { DecodeDate(dt_, year, month, day); }
  void GetTime(int& hour, int& minute, int& second) override {
    Decode();
    hour = hour_, minute = min_, second = sec_;
  }
  int GetDayOfWeek() override { return DayOfWeek(dt_); }
  std::string FractionText(int count) override {
    Decode();
    char buf[16];
    // The count is a minimum width capped at three: 7 ms is "7" for z and "007" for zzz, and 123
    // ms is "123" even for z.
    std::snprintf(buf, sizeof buf, "%0*d", count > 3 ? 3 : count, msec_);
    return buf;
  }
  bool HasTime() override {
    Decode();
    return hour_ != 0 || min_ != 0 || sec_ != 0;
  }

private:
  // One decoding serves the time, the fraction and HasTime, so they agree on the same rounding to
  // milliseconds.
  void Decode() {
    if (decoded_) return;
    DecodeTime(dt_, hour_, min_, sec_, msec_);
    decoded_ = true;
  }

  TDateTime dt_;
  bool decoded_ = false;
  int hour_ = 0, min_ = 0, sec_ = 0, msec_ = 0;
};

// ------------------------------------------------------------------- parsing

enum class DateOrder { MDY, DMY, YMD };

// The first of the letters y, m, d in the short date format fixes the order.
DateOrder GetDateOrder(std::string_view format) {
  for (char c : format) {
    switch (UpCaseAscii(c)) {
      case 'Y':
      case 'E':
        return DateOrder::YMD;
      case 'M':
        return DateOrder::MDY;
      case 'D':
        return DateOrder::DMY;
      default:
        break;
    }
  }
  // A format with none of these letters is read as month first.
  return DateOrder::MDY;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// A cursor over the text. The small readers skip blanks, then either move pos_ past what they took
// and return true, or return false without taking it. Date and Time chain them and may fail midway
// with pos_ already advanced, so another attempt must start from the beginning. The text is only
// viewed and must outlive the scanner.
class Scanner {
public:
  Scanner(std::string_view s, const TFormatSettings& fs) : s_(s), fs_(fs) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  void Reset() { pos_ = 0; }

  void Blanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }

  // Up to four significant digits (reading stops once the value reaches 1000).
  bool Number(int& value, int& length) {
    Blanks();
    size_t p = pos_;
    int n = 0;
    while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9' && n < 1000) n = n * 10 + (s_[p++] - '0');
    if (p == pos_) return false;
    // Counts leading zeros too, which lets Date tell the year "0099" (length 4, taken as written)
    // from "99" (length 2, given a century).
    length = static_cast<int>(p - pos_);
    pos_ = p;
    value = n;
    return true;
  }

  bool Char(char c) {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Word(std::string_view w) {
    // An empty marker in the settings would match anywhere without consuming anything, and every
    // time would then read as AM.
    if (w.empty()) return false;
    Blanks();
    if (!MatchTextAscii(s_, pos_, w)) return false;
    pos_ += w.size();
    return true;
  }

  // Milliseconds from the digits after the decimal separator, read as a
  // fraction of a second (".5" is 500 ms); digits beyond the third are cut.
  bool Fraction(int& msec) {
    Blanks();
    size_t p = pos_;
    int n = 0, digits = 0;
    while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
      if (digits < 3) n = n * 10 + (s_[p] - '0');
      ++digits;
      ++p;
    }
    if (p == pos_) return false;
    // Scales short fractions up: ".05" has n = 5 after two digits, and one multiplication makes it
    // 50 ms.
    for (int d = digits; d < 3; ++d) n *= 10;
    msec = n;
    pos_ = p;
    return true;
  }

  // Needs at least two numbers with the separator between them; the third is optional. Ranges are
  // left to TryEncodeDate, which refuses a month 13 or a 30 February.
  bool Date(TDateTime& dt) {
    DateOrder order = GetDateOrder(fs_.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3, y, m, d, yearLen = 0;
    if (!(Number(n1, l1) && Char(fs_.DateSeparator) && Number(n2, l2))) return false;
    if (Char(fs_.DateSeparator)) {
      if (!Number(n3, l3)) return false;
      switch (order) {
        case DateOrder::MDY:
          y = n3, yearLen = l3, m = n1, d = n2;
          break;
        case DateOrder::DMY:
          y = n3, yearLen = l3, m = n2, d = n1;
          break;
        default:
          y = n1, yearLen = l1, m = n2, d = n3;
          break;
      }
      if (yearLen <= 2) {
        // The window is how many years back the hundred-year span begins. With 50 in the year
        // 2024, base is 1974: 74 becomes 1974, while 73 first becomes 1973, lies before base and
        // moves to 2073. With a window of 0 the current century is used.
        int window = fs_.TwoDigitYearCenturyWindow;
        int base = CurrentYear() - window;
        y += base / 100 * 100;
        if (window > 0 && y < base) y += 100;
      }
    } else {
      // Two numbers mean a day in the current year; year-first order reads them as month and day,
      // like month-first.
      y = CurrentYear();
      if (order == DateOrder::DMY)
        d = n1, m = n2;
      else
        m = n1, d = n2;
    }
    Char(fs_.DateSeparator);  // a trailing separator is allowed
    Blanks();
    return TryEncodeDate(y, m, d, dt);
  }

  // The marker may stand before or after the numbers, from the settings or as plain AM and PM.
  // Minutes and seconds are optional, so "10" is ten o'clock. A baseHour of -1 means no marker was
  // seen, 0 AM and 12 PM.
  bool Time(TDateTime& dt) {
    int baseHour = -1;
    if (Word(fs_.TimeAMString) || Word("AM"))
      baseHour = 0;
    else if (Word(fs_.TimePMString) || Word("PM"))
      baseHour = 12;
    if (baseHour >= 0) Blanks();
    int hour, min = 0, sec = 0, msec = 0, len;
    if (!Number(hour, len)) return false;
    if (Char(fs_.TimeSeparator)) {
      if (!Number(min, len)) return false;
      if (Char(fs_.TimeSeparator)) {
        if (!Number(sec, len)) return false;
        if (Char(fs_.DecimalSeparator) && !Fraction(msec)) return false;
      }
    }
    // After a leading marker no trailing one is looked for; a second one stays unread and fails
    // the callers' AtEnd check.
    if (baseHour < 0) {
      if (Word(fs_.TimeAMString) || Word("AM"))
        baseHour = 0;
      else if (Word(fs_.TimePMString) || Word("PM"))
        baseHour = 12;
    }
    if (baseHour >= 0) {
      // With a marker the hour must be 1 to 12. Twelve counts as 0 before the base is added, so 12
      // AM is 0, 12 PM is 12 and 3 PM is 15.
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += baseHour;
    }
    Blanks();
    return TryEncodeTime(hour, min, sec, msec, dt);
  }

private:
  std::string_view s_;
  const TFormatSettings& fs_;
  size_t pos_ = 0;
};

}  // namespace

std::string FormatDateTimeValue(std::string_view format, TDateTimeFormatValue& value, const TFormatSettings& fs) {
  std::string out;
  DateTimeFormatter formatter(value, fs, out);
  formatter.Append(format.empty() ? std::string_view("C") : format);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  TDateTimeValue value(dt);
  return FormatDateTimeValue(format, value, fs);
}

// Five d letters expand to ShortDateFormat and tt to LongTimeFormat; the empty format stands for
// "c", which leaves out the time at midnight.
std::string DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("ddddd", dt, fs); }
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("tt", dt, fs); }
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("", dt, fs); }

bool TryStrToDate(std::string_view s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime v;
  // Text left over after a valid date is a failure, and dt is then left untouched.
  if (!sc.Date(v) || !sc.AtEnd()) return false;
  dt = v;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime v;
  if (!sc.Time(v) || !sc.AtEnd()) return false;
  dt = v;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& dt, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime date, time = 0;
  if (sc.Date(date) && (sc.AtEnd() || (sc.Time(time) && sc.AtEnd()))) {
    // Before day zero the time of day counts away from zero, so it is subtracted: day -1 at 06:00
    // is -1.25. A date alone leaves time at 0.
    dt = date >= 0 ? date + time : date - time;
    return true;
  }
  // Tries the whole text again as a time with a fresh scanner, since the failed attempt may have
  // moved the first one. The result then has no whole days.
  return TryStrToTime(s, dt, fs);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDate(s, dt, fs)) throw EConvertError(QuotedText(s) + " is not a valid date");
  return dt;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToTime(s, dt, fs)) throw EConvertError(QuotedText(s) + " is not a valid time");
  return dt;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, fs)) throw EConvertError(QuotedText(s) + " is not a valid date and time");
  return dt;
}

}  // namespace ostrix
