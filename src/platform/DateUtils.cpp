// Date-time encoding, decoding, time stamps, the clock, and date arithmetic.
//
// A date-time is a double counting days since 1899-12-30. Before that day the
// whole part goes below zero while the time of day still counts away from
// zero: -1.25 is 1899-12-29 06:00, -0.5 is 1899-12-30 12:00. Arithmetic is
// therefore done on the "linear" value (whole days plus the positive time of
// day), which is continuous across the epoch, and turned back afterwards.
#include "platform/DateUtils.h"

#include <cmath>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31 as a time-stamp day number
constexpr double kHalfMSec = 0.5 / MSecsPerDay;
// Beyond this many days from the epoch no value means a date; the bound keeps
// every integer conversion below well-defined.
constexpr double kMaxMagnitude = 1.0e9;

constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

[[noreturn]] void InvalidDateTime(TDateTime dt) {
  throw EConvertError(Format("'%g' is not a valid date and time", {dt}));
}

[[noreturn]] void InvalidTimeStamp(const TTimeStamp& ts) {
  throw EConvertError(Format("'%d.%d' is not a valid timestamp", {ts.Date, ts.Time}));
}

void CheckMagnitude(TDateTime dt) {
  if (!(std::fabs(dt) <= kMaxMagnitude)) InvalidDateTime(dt);  // NaN fails too
}

// Days since the epoch as one continuous scale.
double Linear(TDateTime dt) {
  CheckMagnitude(dt);
  double whole = std::trunc(dt);
  return whole + std::fabs(dt - whole);
}

TDateTime FromLinear(double l) {
  if (!std::isfinite(l)) InvalidDateTime(l);
  double day = std::floor(l);
  double time = l - day;
  return day >= 0 ? day + time : day - time;
}

// Time-stamp day number of a date-time, raising for days outside 0001..9999.
TTimeStamp CheckedStamp(TDateTime dt) {
  TTimeStamp ts = DateTimeToTimeStamp(dt);
  if (ts.Date < 1 || ts.Date > kMaxDayNumber) InvalidDateTime(dt);
  return ts;
}

int64_t Trunc64(double v) { return static_cast<int64_t>(std::trunc(v)); }

TDateTime FromTm(const std::tm& tm, long nsec) {
  TDateTime d, t;
  if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d) ||
      !TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                     static_cast<int>(nsec / 1000000), t))
    throw EConvertError("Invalid argument to date encode");
  return d >= 0 ? d + t : d - t;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& dt) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  const int* days = kMonthDays[IsLeapYear(year) ? 1 : 0];
  if (day < 1 || day > days[month - 1]) return false;
  for (int m = 0; m < month - 1; ++m) day += days[m];
  int y = year - 1;
  dt = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + day - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& dt) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  dt = static_cast<double>(hour * 3600000 + min * 60000 + sec * 1000 + msec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& dt) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  dt = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime dt;
  if (!TryEncodeDate(year, month, day, dt)) throw EConvertError("Invalid argument to date encode");
  return dt;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime dt;
  if (!TryEncodeTime(hour, min, sec, msec, dt)) throw EConvertError("Invalid argument to time encode");
  return dt;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime dt;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, dt))
    throw EConvertError("Invalid argument to date encode");
  return dt;
}

namespace {

// The civil date of a time-stamp day number (1 = 0001-01-01); true in a leap
// year.
bool DecodeDayNumber(int t, int& year, int& month, int& day, int& dow) {
  constexpr int D1 = 365;
  constexpr int D4 = D1 * 4 + 1;
  constexpr int D100 = D4 * 25 - 1;
  constexpr int D400 = D100 * 4 + 1;
  dow = t % 7 + 1;
  --t;
  int y = 1 + 400 * (t / D400);
  t %= D400;
  int i = t / D100;
  int d = t % D100;
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  y += 4 * (d / D4);
  d %= D4;
  i = d / D1;
  d %= D1;
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  bool leap = IsLeapYear(y);
  const int* days = kMonthDays[leap ? 1 : 0];
  int m = 0;
  while (d >= days[m]) d -= days[m++];
  year = y;
  month = m + 1;
  day = d + 1;
  return leap;
}

void DecodeMSecsOfDay(int t, int& hour, int& min, int& sec, int& msec) {
  hour = t / 3600000;
  min = t / 60000 % 60;
  sec = t / 1000 % 60;
  msec = t % 1000;
}

}  // namespace

bool DecodeDateFully(TDateTime dt, int& year, int& month, int& day, int& dow) {
  return DecodeDayNumber(CheckedStamp(dt).Date, year, month, day, dow);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int dow;
  DecodeDateFully(dt, year, month, day, dow);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  DecodeMSecsOfDay(DateTimeToTimeStamp(dt).Time, hour, min, sec, msec);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  // DecodeDate and DecodeTime from one time stamp.
  const TTimeStamp ts = CheckedStamp(dt);
  int dow;
  DecodeDayNumber(ts.Date, year, month, day, dow);
  DecodeMSecsOfDay(ts.Time, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) { return CheckedStamp(dt).Date % 7 + 1; }

TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
  CheckMagnitude(dt);
  // Round half to even; the time of day is counted
  // away from zero, so the whole days come from truncation.
  int64_t ms = static_cast<int64_t>(std::nearbyint(dt * MSecsPerDay));
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(DateDelta + ms / kMSecsPerDay);
  ts.Time = static_cast<int32_t>((ms < 0 ? -ms : ms) % kMSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Date < 1) InvalidTimeStamp(ts);
  int64_t ms = (static_cast<int64_t>(ts.Date) - DateDelta) * kMSecsPerDay;
  ms = ms >= 0 ? ms + ts.Time : ms - ts.Time;
  return static_cast<double>(ms) / MSecsPerDay;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Date < 1) InvalidTimeStamp(ts);
  return static_cast<double>(static_cast<int64_t>(ts.Date) * kMSecsPerDay + ts.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // Day numbers up to 2^31 - 1 fit; anything larger (or NaN) is no time stamp.
  if (!(std::fabs(msecs) < 2147483647.0 * MSecsPerDay))
    throw EConvertError(Format("'%g' is not a valid timestamp", {msecs}));
  int64_t ms = Trunc64(msecs);
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(ms / kMSecsPerDay);
  ts.Time = static_cast<int32_t>(ms % kMSecsPerDay);
  return ts;
}

namespace {

constexpr double kJulianOfEpoch = 2415018.5;  // 1899-12-30 00:00
constexpr int64_t kUnixEpochDay = 25569;      // 1970-01-01, days after 1899-12-30

// Whether a linear value's day lies between 0001-01-01 and 9999-12-31.
bool LinearDayInRange(double l) {
  const double day = std::floor(l) + DateDelta;
  return day >= 1 && day <= kMaxDayNumber;
}

}  // namespace

double DateTimeToJulianDate(TDateTime dt) { return Linear(dt) + kJulianOfEpoch; }

bool TryJulianDateToDateTime(double julian, TDateTime& dt) {
  if (!std::isfinite(julian)) return false;
  const double l = julian - kJulianOfEpoch;
  if (!LinearDayInRange(l)) return false;
  dt = FromLinear(l);
  return true;
}

TDateTime JulianDateToDateTime(double julian) {
  TDateTime dt;
  if (!TryJulianDateToDateTime(julian, dt))
    throw EConvertError(Format("%f Julian cannot be represented as a DateTime", {julian}));
  return dt;
}

int64_t DateTimeToUnix(TDateTime dt) {
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  const int64_t ms = (static_cast<int64_t>(ts.Date) - DateDelta - kUnixEpochDay) * kMSecsPerDay + ts.Time;
  // Nearest second, halves away from zero.
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

bool TryUnixToDateTime(int64_t seconds, TDateTime& dt) {
  constexpr int64_t kSecsPerDay = 86400;
  // Floor division: the day of the second and the second of that day.
  int64_t days = seconds / kSecsPerDay;
  int64_t rest = seconds % kSecsPerDay;
  if (rest < 0) {
    --days;
    rest += kSecsPerDay;
  }
  const int64_t dayNumber = days + kUnixEpochDay + DateDelta;
  if (dayNumber < 1 || dayNumber > kMaxDayNumber) return false;
  dt = FromLinear(static_cast<double>(days + kUnixEpochDay) + static_cast<double>(rest) / SecsPerDay);
  return true;
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tzset();  // pick up a changed time zone on every call
  std::tm tm{};
  localtime_r(&now.tv_sec, &tm);
  return FromTm(tm, now.tv_nsec);
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime now = Now();
  return now - std::trunc(now);
}

TDateTime NowUTC() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  gmtime_r(&now.tv_sec, &tm);
  return FromTm(tm, now.tv_nsec);
}

int LocalUtcOffsetMinutes(TDateTime utc) {
  constexpr double kUnixEpoch = 25569;  // 1970-01-01
  double seconds = std::floor((Linear(utc) - kUnixEpoch) * SecsPerDay);
  time_t t = static_cast<time_t>(seconds);
  tzset();
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

int LocalUtcOffsetMinutes() {
  time_t t = std::time(nullptr);
  tzset();
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

TDateTime IncMonth(TDateTime dt, int months) {
  int year, month, day;
  DecodeDate(dt, year, month, day);
  int64_t total = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  int64_t y = total >= 0 ? total / 12 : -((-total + 11) / 12);
  int m = static_cast<int>(total - y * 12) + 1;
  if (y < 1 || y > 9999) throw EConvertError("Invalid argument to date encode");
  int last = DaysInAMonth(static_cast<int>(y), m);
  if (day > last) day = last;
  TDateTime result = EncodeDate(static_cast<int>(y), m, day);
  double time = std::fabs(dt - std::trunc(dt));
  return result >= 0 ? result + time : result - time;
}

TDateTime IncYear(TDateTime dt, int years) {
  int64_t months = static_cast<int64_t>(years) * 12;
  if (months > 12 * 10000 || months < -12 * 10000) throw EConvertError("Invalid argument to date encode");
  return IncMonth(dt, static_cast<int>(months));
}

TDateTime IncDay(TDateTime dt, double days) { return FromLinear(Linear(dt) + days); }

TDateTime IncHour(TDateTime dt, int64_t hours) {
  return FromLinear((Linear(dt) * HoursPerDay + static_cast<double>(hours)) / HoursPerDay);
}

TDateTime IncMinute(TDateTime dt, int64_t minutes) {
  return FromLinear((Linear(dt) * MinsPerDay + static_cast<double>(minutes)) / MinsPerDay);
}

TDateTime IncSecond(TDateTime dt, int64_t seconds) {
  return FromLinear((Linear(dt) * SecsPerDay + static_cast<double>(seconds)) / SecsPerDay);
}

TDateTime IncMilliSecond(TDateTime dt, int64_t msecs) {
  return FromLinear((Linear(dt) * MSecsPerDay + static_cast<double>(msecs)) / MSecsPerDay);
}

double DaySpan(TDateTime a, TDateTime b) { return std::fabs(Linear(a) - Linear(b)); }

namespace {
// The span in days plus half a millisecond: a span that falls short of a whole
// unit by less than that counts as the whole unit.
double TolerantSpan(TDateTime a, TDateTime b) { return DaySpan(a, b) + kHalfMSec; }
}  // namespace

int YearsBetween(TDateTime a, TDateTime b) { return static_cast<int>(TolerantSpan(a, b) / 365.25); }
int MonthsBetween(TDateTime a, TDateTime b) { return static_cast<int>(TolerantSpan(a, b) / 30.4375); }
int WeeksBetween(TDateTime a, TDateTime b) { return static_cast<int>(TolerantSpan(a, b)) / 7; }
int DaysBetween(TDateTime a, TDateTime b) { return static_cast<int>(TolerantSpan(a, b)); }
int64_t HoursBetween(TDateTime a, TDateTime b) { return Trunc64(TolerantSpan(a, b) * HoursPerDay); }
int64_t MinutesBetween(TDateTime a, TDateTime b) { return Trunc64(TolerantSpan(a, b) * MinsPerDay); }
int64_t SecondsBetween(TDateTime a, TDateTime b) { return Trunc64(TolerantSpan(a, b) * SecsPerDay); }
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) { return Trunc64(TolerantSpan(a, b) * MSecsPerDay); }

int CompareDateTime(TDateTime a, TDateTime b) {
  double la = Linear(a), lb = Linear(b);
  if (std::fabs(la - lb) < kHalfMSec) return 0;
  return la < lb ? -1 : 1;
}

bool SameDateTime(TDateTime a, TDateTime b) { return CompareDateTime(a, b) == 0; }

}  // namespace ostrix
