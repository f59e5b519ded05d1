// Bodies of the date and time built-in functions, ISDATE, ISNULL and NOT.
#include <cmath>

#include "base/MemDataTypes.h"
#include "convert/DateTimeText.h"
#include "jet/JetCalculator.h"
#include "jet/JetDatabase.h"
#include "jet/JetFunctions.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr double kHalfMilliSecond = 0.5 / MSecsPerDay;

[[noreturn]] void NotSupported(const char* name) {
  throw EJetError("The \"%s\" function is not supported yet", {std::string(name)});
}

std::string Interval(const Variant& v) {
  std::string s = v.AsString();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

[[noreturn]] void UnknownInterval(const std::string& interval, const char* function) {
  throw EJetError("Unknown interval \"%s\" for function \"%s\"", {interval, std::string(function)});
}

// Day of the week in a week that starts on day F (1 Sunday .. 7 Saturday;
// 0 counts as Monday).
int32_t WeekdayFrom(TDateTime dt, int32_t first) {
  int64_t w = DayOfWeek(dt);
  int64_t d = (w - (first == 0 ? 2 : first)) % 7;
  return static_cast<int32_t>((d < 0 ? d + 7 : d) + 1);
}

int32_t DayOfYear(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  int32_t n = d;
  for (int k = 1; k < m; ++k) n += DaysInAMonth(y, k);
  return n;
}

// A date as a day number and the time of day in milliseconds (the time
// counts forward also before 1899-12-30).
struct DayAndTime {
  int64_t Day;
  int64_t Ms;
};
DayAndTime Split(TDateTime dt) {
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  return {ts.Date, ts.Time};
}

// The first day of the week (as a day number) that holds day d, weeks
// starting on day F (1 Sunday .. 7 Saturday).
int64_t WeekStart(TDateTime dt, int32_t first) { return Split(dt).Day - (WeekdayFrom(dt, first) - 1); }

// The week of the year as Access counts it: weeks start on day F; week 1 is
// the week of January 1 (rule 1), the first week with at least four days of
// the year (rule 2) or the first full week (rule 3). Days before week 1
// belong to the last week of the year before.
int32_t WeekOfYear(TDateTime dt, int32_t first, int32_t rule) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  auto firstWeekStart = [&](int year) {
    const TDateTime jan1 = EncodeDate(year, 1, 1);
    int64_t start = WeekStart(jan1, first);
    const int64_t daysBefore = Split(jan1).Day - start;  // days of the week in the year before
    if ((rule == 2 && daysBefore > 3) || (rule == 3 && daysBefore > 0)) start += 7;
    return start;
  };
  const int64_t week = WeekStart(dt, first);
  int64_t start = firstWeekStart(y);
  if (week < start) start = firstWeekStart(y - 1);
  return static_cast<int32_t>((week - start) / 7 + 1);
}

// The date-time of an argument of DateAdd, DateDiff, DatePart, DateValue and
// TimeValue: a text as every function reads it (ReadDateOrDays), any other
// value as the run-time converts it.
TDateTime DateArgument(const Variant& v) {
  return IsTextValue(v) ? VirtualStrToDateTime(dtDateTime, VarToStr(v)) : DateTimeOfValue(v);
}

// A date-part function: Null unless the argument reads as a date.
bool DatePart(const Variant& v, TDateTime& dt) {
  Variant converted;
  if (IsNullValue(v) || !TryConvertVariant(v, jctDate, converted)) return false;
  dt = converted.AsDateTime();
  return true;
}

Variant Word(int value) { return Variant(static_cast<uint16_t>(value)); }

Variant DateAdd(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  int32_t n = args[1].AsInteger();
  TDateTime d = DateArgument(args[2]);
  TDateTime r;
  if (interval == "yyyy") r = IncYear(d, n);
  else if (interval == "m") r = IncMonth(d, n);
  else if (interval == "y" || interval == "d" || interval == "w") r = IncDay(d, n);
  else if (interval == "ww") r = IncDay(d, 7.0 * n);
  else if (interval == "h") r = IncHour(d, n);
  else if (interval == "n") r = IncMinute(d, n);
  else if (interval == "s") r = IncSecond(d, n);
  else UnknownInterval(interval, "DateAdd");
  return Variant::FromDateTime(r);
}

// The number of interval boundaries crossed from the first date to the
// second (negative when the second is earlier): calendar years, quarters,
// months, days, weeks of seven days ('w'), week starts ('ww', weeks
// starting on the fourth argument's day, Sunday by default), hours, minutes
// and seconds.
Variant DateDiff(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  const TDateTime d1 = DateArgument(args[1]), d2 = DateArgument(args[2]);
  int y1, m1, day1, y2, m2, day2;
  DecodeDate(d1, y1, m1, day1);
  DecodeDate(d2, y2, m2, day2);
  const DayAndTime a = Split(d1), b = Split(d2);
  const int64_t seconds1 = a.Day * 86400 + a.Ms / 1000, seconds2 = b.Day * 86400 + b.Ms / 1000;
  auto floorDiv = [](int64_t x, int64_t n) { return x >= 0 ? x / n : -((-x + n - 1) / n); };
  int64_t units;
  if (interval == "yyyy") units = y2 - y1;
  else if (interval == "q") units = (y2 * 4 + (m2 - 1) / 3) - (y1 * 4 + (m1 - 1) / 3);
  else if (interval == "m") units = (int64_t{y2} * 12 + m2) - (int64_t{y1} * 12 + m1);
  else if (interval == "y" || interval == "d") units = b.Day - a.Day;
  else if (interval == "w") units = (b.Day - a.Day) / 7;
  else if (interval == "ww") {
    int32_t first = args.size() > 3 ? args[3].AsInteger() : 1;
    if (first == 0) first = 1;  // the system's first day: Sunday
    units = (WeekStart(d2, first) - WeekStart(d1, first)) / 7;
  }
  else if (interval == "h") units = floorDiv(seconds2, 3600) - floorDiv(seconds1, 3600);
  else if (interval == "n") units = floorDiv(seconds2, 60) - floorDiv(seconds1, 60);
  else if (interval == "s") units = seconds2 - seconds1;
  else UnknownInterval(interval, "DateDiff");
  return Variant(Variant(units).AsInteger());
}

// DateSerial: a month or day outside its range carries into the year and
// month (month 13 is January of the next year, day 0 the last day of the
// month before); years 0 to 29 mean 2000 to 2029, 30 to 99 mean 1930 to 1999.
Variant DateSerial(std::span<const Variant> args) {
  int64_t year = args[0].AsInteger();
  if (year >= 0 && year <= 29) year += 2000;
  else if (year >= 30 && year <= 99) year += 1900;
  const int64_t months = year * 12 + (args[1].AsInteger() - 1);
  const int64_t y = months >= 0 ? months / 12 : -((-months + 11) / 12);
  const int m = static_cast<int>(months - y * 12) + 1;
  if (y < 1 || y > 9999) throw EConvertError("Invalid argument to date encode");
  const TDateTime first = EncodeDate(static_cast<int>(y), m, 1);
  const TDateTime dt = IncDay(first, static_cast<double>(args[2].AsInteger()) - 1);
  if (dt < MinDateTime || dt > MaxDateTime) throw EConvertError("Invalid argument to date encode");
  return Variant::FromDateTime(dt);
}

Variant DatePartOf(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  TDateTime d = DateArgument(args[1]);
  int y, m, day, h, n, s, ms;
  DecodeDateTime(d, y, m, day, h, n, s, ms);
  int32_t r;
  if (interval == "yyyy") r = y;
  else if (interval == "m") r = m;
  else if (interval == "d") r = day;
  else if (interval == "h") r = h;
  else if (interval == "n") r = n;
  else if (interval == "s") r = s;
  else if (interval == "w") r = args.size() > 2 ? WeekdayFrom(d, args[2].AsInteger()) : DayOfWeek(d);
  else if (interval == "y") r = DayOfYear(d);
  else if (interval == "q") r = (m - 1) / 3 + 1;
  else if (interval == "ww") {
    // Access's defaults: weeks start on Sunday; week 1 holds January 1.
    const int32_t first = args.size() > 2 ? args[2].AsInteger() : 1;
    const int32_t rule = args.size() > 3 ? args[3].AsInteger() : 1;
    r = WeekOfYear(d, first == 0 ? 1 : first, rule == 0 ? 1 : rule);
  }
  else UnknownInterval(interval, "DatePart");
  return Variant(r);
}

bool IsDate(const Variant& v) {
  if (IsDateValue(v)) return true;
  if (IsTextValue(v)) {
    // A date text; digits alone, which CDate reads as days, are none.
    TDateText date;
    return ReadDateText(VarToStr(v), date);
  }
  return IsNumericValue(v) && FindVarData(v).VType() != varBoolean;
}

}  // namespace

bool ExecuteJetDateFunction(int32_t id, std::span<const Variant> args, Variant& result) {
  switch (id) {
    case 7051: case 7052: result = Variant::FromDateTime(Date()); return true;
    case 7053: case 7054: result = Variant::FromDateTime(Time()); return true;
    case 7055: result = Variant::FromDateTime(Now()); return true;
    case 7072: {
      TDateTime now = Now();
      result = Variant(SecondsBetween(now, std::floor(now)));
      return true;
    }
    case 7056: case 7057: case 7058: case 7059: case 7060: case 7061: {
      TDateTime dt;
      if (!DatePart(args[0], dt)) return true;
      int y, m, d, h, n, s, ms;
      DecodeDateTime(dt, y, m, d, h, n, s, ms);
      const int parts[] = {y, m, d, h, n, s};
      result = Word(parts[id - 7056]);
      return true;
    }
    case 7062: {
      TDateTime dt;
      if (!DatePart(args[0], dt)) return true;
      result = Word(args.size() > 1 ? WeekdayFrom(dt, args[1].AsInteger()) : DayOfWeek(dt));
      return true;
    }
    case 7063: NotSupported("WeekdayName");
    case 7064: NotSupported("MonthName");
    case 7065: result = DateSerial(args); return true;
    case 7066:
      result = Variant::FromDateTime(EncodeTime(args[0].AsInteger(), args[1].AsInteger(), args[2].AsInteger(), 0));
      return true;
    case 7067: result = DateAdd(args); return true;
    case 7068: result = DateDiff(args); return true;
    case 7069: result = DatePartOf(args); return true;
    case 7070: result = Variant::FromDateTime(std::trunc(DateArgument(args[0]))); return true;
    case 7071: {
      TDateTime dt = DateArgument(args[0]);
      result = Variant::FromDateTime(std::fabs(dt - std::trunc(dt)));
      return true;
    }
    case 7073: result = Variant(IsDate(args[0])); return true;
    case 7096: result = Variant(FindVarData(args[0]).IsNull()); return true;
    case jlxNOT: result = Variant(!args[0].AsBoolean()); return true;
    default: return false;
  }
}

}  // namespace ostrix
