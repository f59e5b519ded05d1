// Date-time values: days since 1899-12-30 in a double, the fraction the time
// of day (before 1899-12-30 the time counts away from zero: -1.25 is
// 1899-12-29 06:00). Implemented in DateUtils.cpp and DateFormat.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace ostrix {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;
constexpr int32_t DateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr double MinDateTime = -657434.0;           // 0100-01-01
constexpr double MaxDateTime = 2958465.99999999;    // 9999-12-31 23:59:59.999

// A time stamp: milliseconds of the day and day number (day 1 = 0001-01-01).
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);  // 0 for a month outside 1..12

// Encoding raises EConvertError("Invalid argument to date encode") /
// ("Invalid argument to time encode") on a field out of range.
bool TryEncodeDate(int year, int month, int day, TDateTime& dt);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& dt);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& dt);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// Decoding rounds to whole milliseconds. A value that is NaN, infinite or
// whose day lies outside 0001-01-01..9999-12-31 raises
// EConvertError("'%g' is not a valid date and time") (DecodeTime only needs
// a finite value within a billion days of 1899-12-30).
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
// DecodeDate with the day of the week; returns whether the year is a leap year.
bool DecodeDateFully(TDateTime dt, int& year, int& month, int& day, int& dow);  // dow 1 = Sunday
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday

// TimeStampToDateTime and TimeStampToMSecs raise
// EConvertError("'%d.%d' is not a valid timestamp") (Date, then Time) when
// Time < 0 or Date < 1; Time is not compared with the length of a day.
TTimeStamp DateTimeToTimeStamp(TDateTime dt);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
TTimeStamp MSecsToTimeStamp(double msecs);

// Julian day numbers: days since noon UTC of 4713-11-24 BC (proleptic
// Gregorian), so 2451545.0 is 2000-01-01 12:00 and 1899-12-30 00:00 is
// 2415018.5. The Try form returns false for a value that is not finite or
// whose day lies outside 0001-01-01..9999-12-31; the other form raises
// EConvertError("%f Julian cannot be represented as a DateTime").
double DateTimeToJulianDate(TDateTime dt);
bool TryJulianDateToDateTime(double julian, TDateTime& dt);
TDateTime JulianDateToDateTime(double julian);
// Unix time: seconds since 1970-01-01 00:00, no time-zone adjustment. A
// date-time becomes the nearest whole second (halves away from zero); a
// count whose day lies outside 0001-01-01..9999-12-31 gives false.
int64_t DateTimeToUnix(TDateTime dt);
bool TryUnixToDateTime(int64_t seconds, TDateTime& dt);

TDateTime Now();     // local time
TDateTime Date();    // local date
TDateTime Time();    // local time of day
TDateTime NowUTC();

// Month and year arithmetic (the day is clamped to the target month's length).
// The Inc* and *Between functions work on the continuous time line, so they
// stay right across 1899-12-30 where the stored fraction changes direction.
TDateTime IncMonth(TDateTime dt, int months = 1);
TDateTime IncYear(TDateTime dt, int years = 1);
TDateTime IncDay(TDateTime dt, double days = 1);
TDateTime IncHour(TDateTime dt, int64_t hours = 1);
TDateTime IncMinute(TDateTime dt, int64_t minutes = 1);
TDateTime IncSecond(TDateTime dt, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime dt, int64_t msecs = 1);

// Whole-unit counts (half a millisecond of
// tolerance; 365.25 days a year and 30.4375 days a month for the approximate
// counts).
int YearsBetween(TDateTime a, TDateTime b);
int MonthsBetween(TDateTime a, TDateTime b);
int WeeksBetween(TDateTime a, TDateTime b);
int DaysBetween(TDateTime a, TDateTime b);
int64_t HoursBetween(TDateTime a, TDateTime b);
int64_t MinutesBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
double DaySpan(TDateTime a, TDateTime b);
int CompareDateTime(TDateTime a, TDateTime b);  // equal within half a millisecond
bool SameDateTime(TDateTime a, TDateTime b);

// Formatting by format letters (y m d h n s z, am/pm, a/p, ampm, aaa aaaa,
// "c" "ddddd" "t" "tt", quoted literals, "/" and ":" as the settings'
// separators). An empty format gives the "c" form. An hour is on the
// 12-hour clock when the rest of the format, outside quotes, reaches an
// AM/PM marker before another hour or any other "a".
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings());

// What the letters of a format print of a value, for a value held other than
// as a TDateTime. Each answer is asked for only when the format needs it.
class TDateTimeFormatValue {
public:
  virtual ~TDateTimeFormatValue() = default;
  virtual void GetDate(int& year, int& month, int& day) = 0;
  virtual void GetTime(int& hour, int& minute, int& second) = 0;
  virtual int GetDayOfWeek() = 0;  // 1 = Sunday
  // The text of a run of count letters z.
  virtual std::string FractionText(int count) = 0;
  // Whether "c" adds the long time format to the short date.
  virtual bool HasTime() = 0;
};
// The one interpreter behind FormatDateTime, for any value.
std::string FormatDateTimeValue(std::string_view format, TDateTimeFormatValue& value,
                                const TFormatSettings& fs = DefaultFormatSettings());
std::string DateToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings());
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings());
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs = DefaultFormatSettings());

// Parsing driven by the settings: the first of y, m, d in the short date
// format fixes the field order (ymd, mdy, dmy; mdy when none), fields are
// split by the date separator, a missing year is the current one, and a year
// of one or two digits lies within TwoDigitYearCenturyWindow years before the
// current one. Times are h[:n[:s[<decimal separator>fraction]]], the fraction
// read as a fraction of a second ("5" is 500 ms, digits past the third cut),
// with the settings' AM/PM strings (or AM/PM) before or after. A date-time is
// a date, optionally followed by a time, or a time alone. Blanks around
// fields are allowed; anything else left over fails. The Str* forms raise
// EConvertError("'%s' is not a valid date" / "... time" / "... date and time").
bool TryStrToDate(std::string_view s, TDateTime& dt, const TFormatSettings& fs = DefaultFormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& dt, const TFormatSettings& fs = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& dt, const TFormatSettings& fs = DefaultFormatSettings());
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs = DefaultFormatSettings());

// Local offset from UTC in minutes, east positive (local = UTC + offset),
// with the time zone read anew on each call: the offset in force at the
// given UTC instant, or at the present moment.
int LocalUtcOffsetMinutes(TDateTime utc);
int LocalUtcOffsetMinutes();

}  // namespace ostrix
