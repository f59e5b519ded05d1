/*
 * Pins down the date-time type, a double that counts days from 1899-12-30, through encoding,
 * decoding, increments, spans, comparison and conversion to time stamps, Julian days and Unix
 * seconds. The whole part gives the day and the size of the fraction gives the time of day, so
 * before the epoch a later hour is a smaller number. Many cases sit there because plain arithmetic
 * on the doubles goes wrong. Results are often decoded into Fields and compared as text, which
 * hides rounding in the last bits. Local-time checks change the process-wide TZ through ZoneGuard.
 */
#include "platform/DateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

struct Fields {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
};

// Also labels invalid input, so it formats the numbers unchecked: month 13 of 2024 prints as
// 2024-13-01.
std::string Text(const Fields& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms);
  return buf;
}

Fields Decoded(TDateTime dt) {
  Fields f{};
  DecodeDateTime(dt, f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms);
  return f;
}

// Passes only when f raises EConvertError with exactly this text. A call that returns is recorded
// as a failure without ending the test, and an exception of another type escapes to the test
// framework, which reports it.
template <typename F>
void ExpectConvertError(F f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(DateUtils, EncodeDecodeRoundTrip) {
  // Each row is checked in both directions. Six in the morning on 1899-12-29 is -1.25: -1 for the
  // day, then 0.25 away from zero, not -0.75. The row for year 1 shows that MinDateTime, the start
  // of year 100, is not the lowest value that encodes.
  struct Case {
    Fields f;
    double dt;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0},
      {{1899, 12, 30, 12, 0, 0, 0}, 0.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the time counts away from zero
      {{1899, 12, 29, 0, 0, 0, 0}, -1},
      {{1900, 1, 1, 0, 0, 0, 0}, 2},
      {{1900, 3, 1, 0, 0, 0, 0}, 61},
      {{2025, 5, 6, 18, 0, 0, 0}, 45783.75},
      {{2000, 2, 29, 0, 0, 0, 0}, 36585},
      {{1600, 2, 29, 0, 0, 0, 0}, -109512},
      {{1, 1, 1, 0, 0, 0, 0}, -693593},
      {{100, 1, 1, 0, 0, 0, 0}, MinDateTime},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.f));
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.f.y, c.f.mo, c.f.d, c.f.h, c.f.mi, c.f.s, c.f.ms), c.dt);
    EXPECT_EQ(Text(Decoded(c.dt)), Text(c.f));
  }
  // -0.5 is 1899-12-30 12:00, the same moment as 0.5.
  EXPECT_EQ(Text(Decoded(-0.5)), "1899-12-30 12:00:00.000");
  // Decoding rounds to the millisecond, carrying into the next day.
  EXPECT_EQ(Text(Decoded(45783.0 + 23.0 / 24 + 3599.9996 / 86400)), "2025-05-07 00:00:00.000");
  EXPECT_EQ(Text(Decoded(MaxDateTime)), "9999-12-31 23:59:59.999");
  EXPECT_EQ(Text(Decoded(EncodeTime(23, 59, 59, 999))), "1899-12-30 23:59:59.999");
}

TEST(DateUtils, EncodeRangeErrors) {
  TDateTime dt = 7;
  const Fields badDates[] = {{0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1},
                             {2024, 0, 1}, {2024, 4, 31}, {2024, 1, 0}, {-1, 1, 1}};
  for (const auto& f : badDates) {
    SCOPED_TRACE(Text(f));
    EXPECT_FALSE(TryEncodeDate(f.y, f.mo, f.d, dt));
    ExpectConvertError([&] { EncodeDate(f.y, f.mo, f.d); }, "Invalid argument to date encode");
    ExpectConvertError([&] { EncodeDateTime(f.y, f.mo, f.d, 0, 0, 0, 0); }, "Invalid argument to date encode");
  }
  const Fields badTimes[] = {{0, 0, 0, 24, 0, 0, 0}, {0, 0, 0, 0, 60, 0, 0}, {0, 0, 0, 0, 0, 60, 0},
                             {0, 0, 0, 0, 0, 0, 1000}, {0, 0, 0, -1, 0, 0, 0}};
  for (const auto& f : badTimes) {
    SCOPED_TRACE(Text(f));
    EXPECT_FALSE(TryEncodeTime(f.h, f.mi, f.s, f.ms, dt));
    ExpectConvertError([&] { EncodeTime(f.h, f.mi, f.s, f.ms); }, "Invalid argument to time encode");
    // With a valid date and a bad time, EncodeDateTime still reports the date message, unlike
    // EncodeTime.
    ExpectConvertError([&] { EncodeDateTime(2024, 1, 1, f.h, f.mi, f.s, f.ms); }, "Invalid argument to date encode");
  }
  EXPECT_DOUBLE_EQ(dt, 7);  // failures leave the output alone
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, dt));
}

TEST(DateUtils, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(2000));
  // A century year is a leap year only when 400 divides it, so 2000 is one and 1900 is not.
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2023, 12), 31);
  EXPECT_EQ(DaysInAMonth(2023, 13), 0);
  int y, m, d, dow;
  // The return value tells whether the year is a leap year; the parts come back through the
  // arguments.
  EXPECT_TRUE(DecodeDateFully(EncodeDate(2024, 3, 1), y, m, d, dow));
  EXPECT_FALSE(DecodeDateFully(EncodeDate(2023, 3, 1), y, m, d, dow));
}

TEST(DateUtils, DayOfWeekSundayIsOne) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 5, 4)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 5, 6)), 3);
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 5, 10)), 7);
  // The day is the whole part cut toward zero, -1; rounding down would give -2, a Thursday.
  EXPECT_EQ(DayOfWeek(-1.25), 6);  // 1899-12-29 was a Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
}

TEST(DateUtils, OutOfRangeValuesRaise) {
  // The last two values lie one day outside each end: 0001-01-01 is -693593 and 9999-12-31 is
  // 2958465.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -693594, 2958466};
  for (double v : bad) {
    SCOPED_TRACE(v);
    int y, m, d;
    EXPECT_THROW(DecodeDate(v, y, m, d), EConvertError);
    EXPECT_THROW(DayOfWeek(v), EConvertError);
    EXPECT_THROW(IncMonth(v, 1), EConvertError);
  }
  ExpectConvertError([] { DateTimeToTimeStamp(1e300); }, "'1E+300' is not a valid date and time");
  ExpectConvertError([] { IncDay(std::nan(""), 1); }, "'NAN' is not a valid date and time");
  EXPECT_THROW(DaysBetween(0, std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_THROW(CompareDateTime(std::nan(""), 0), EConvertError);
  // The time of day needs no valid calendar day.
  int h, n, s, ms;
  // The day part is one below the lowest date, yet only the fraction 0.25 matters here, which is
  // 06:00.
  DecodeTime(-693594.25, h, n, s, ms);
  EXPECT_EQ(h, 6);
}

TEST(DateUtils, TimeStamps) {
  // Date is the whole part plus DateDelta, -1 + 693594 = 693593, and Time is the fraction in
  // milliseconds, 0.25 * 86400000 = 21600000.
  TTimeStamp ts = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 21600000);
  ts = DateTimeToTimeStamp(-0.5);
  EXPECT_EQ(ts.Date, DateDelta);
  EXPECT_EQ(ts.Time, 43200000);
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);

  // Day 693593 is -1, so its half day is taken away and gives -1.5. A time of 90000000 ms is 25
  // hours and carries into the next day.
  struct Case {
    int32_t date, time;
    double dt;
  } cases[] = {{693594, 43200000, 0.5}, {693593, 43200000, -1.5}, {739377, 0, 45783},
               {739377, 3723000, 45783 + 3723.0 / 86400}, {693594, 90000000, 1 + 1.0 / 24}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TimeStampToDateTime({c.time, c.date}), c.dt) << c.date << "." << c.time;
  }
  ExpectConvertError([] { TimeStampToDateTime({0, 0}); }, "'0.0' is not a valid timestamp");
  ExpectConvertError([] { TimeStampToDateTime({-1, 693594}); }, "'693594.-1' is not a valid timestamp");
  ExpectConvertError([] { TimeStampToMSecs({5, -3}); }, "'-3.5' is not a valid timestamp");

  EXPECT_DOUBLE_EQ(TimeStampToMSecs({3723000, 739377}), 739377.0 * 86400000 + 3723000);
  ts = MSecsToTimeStamp(739377.0 * 86400000 + 3723000);
  EXPECT_EQ(ts.Date, 739377);
  EXPECT_EQ(ts.Time, 3723000);
  EXPECT_THROW(MSecsToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(1e30), EConvertError);
}

TEST(DateUtils, IncMonthClampsTheDay) {
  // The day stays unless the target month is too short: January 31 plus one month is February 28
  // in 2025 and February 29 in 2024. Thirteen months back from January 2025 crosses two year ends
  // to December 2023.
  struct Case {
    Fields from;
    int months;
    Fields to;
  } cases[] = {
      {{2025, 1, 31, 10, 30, 0, 0}, 1, {2025, 2, 28, 10, 30, 0, 0}},
      {{2024, 1, 31, 0, 0, 0, 0}, 1, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 3, 31, 0, 0, 0, 0}, -1, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 12, 15, 0, 0, 0, 0}, 1, {2025, 1, 15, 0, 0, 0, 0}},
      {{2025, 1, 15, 0, 0, 0, 0}, -1, {2024, 12, 15, 0, 0, 0, 0}},
      {{2025, 1, 15, 0, 0, 0, 0}, -13, {2023, 12, 15, 0, 0, 0, 0}},
      {{2025, 1, 15, 0, 0, 0, 0}, 24, {2027, 1, 15, 0, 0, 0, 0}},
      {{2024, 5, 31, 0, 0, 0, 0}, -12, {2023, 5, 31, 0, 0, 0, 0}},
      {{1899, 12, 29, 6, 0, 0, 0}, 1, {1900, 1, 29, 6, 0, 0, 0}},  // crosses the epoch
      {{1900, 1, 29, 6, 0, 0, 0}, -1, {1899, 12, 29, 6, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.from) + " + " + std::to_string(c.months));
    TDateTime from = EncodeDateTime(c.from.y, c.from.mo, c.from.d, c.from.h, c.from.mi, c.from.s, c.from.ms);
    EXPECT_EQ(Text(Decoded(IncMonth(from, c.months))), Text(c.to));
  }
  EXPECT_EQ(Text(Decoded(IncYear(EncodeDate(2024, 2, 29), 1))), "2025-02-28 00:00:00.000");
  EXPECT_EQ(Text(Decoded(IncYear(EncodeDate(2024, 2, 29), -4))), "2020-02-29 00:00:00.000");
  ExpectConvertError([] { IncMonth(EncodeDate(9999, 12, 1), 1); }, "Invalid argument to date encode");
  ExpectConvertError([] { IncMonth(EncodeDate(1, 1, 1), -1); }, "Invalid argument to date encode");
  // Two billion years are more months than 32 bits hold; the result must still be the range error,
  // not a wrapped date.
  ExpectConvertError([] { IncYear(EncodeDate(2000, 1, 1), 2000000000); }, "Invalid argument to date encode");
}

TEST(DateUtils, IncrementsFollowTheTimeLine) {
  TDateTime d = EncodeDateTime(2025, 5, 6, 23, 0, 0, 0);
  EXPECT_EQ(Text(Decoded(IncHour(d, 2))), "2025-05-07 01:00:00.000");
  EXPECT_EQ(Text(Decoded(IncMinute(d, -61))), "2025-05-06 21:59:00.000");
  EXPECT_EQ(Text(Decoded(IncSecond(d, 3600))), "2025-05-07 00:00:00.000");
  EXPECT_EQ(Text(Decoded(IncMilliSecond(d, 1500))), "2025-05-06 23:00:01.500");
  EXPECT_EQ(Text(Decoded(IncDay(d, -2))), "2025-05-04 23:00:00.000");
  // Before the epoch an hour later is still later, and crossing it works.
  EXPECT_EQ(Text(Decoded(IncHour(-1.25, 1))), "1899-12-29 07:00:00.000");
  // Adding 1 to the double would give 0.75, which is 18:00 on 1899-12-30, twelve hours too early.
  EXPECT_EQ(Text(Decoded(IncDay(-0.25, 1))), "1899-12-31 06:00:00.000");
  EXPECT_EQ(Text(Decoded(IncHour(0.25, -12))), "1899-12-29 18:00:00.000");
  EXPECT_DOUBLE_EQ(IncHour(0.25, -12), -1.75);
}

TEST(DateUtils, BetweenCountsWholeUnits) {
  const TDateTime ms = 1.0 / MSecsPerDay;
  TDateTime a = EncodeDate(2024, 1, 1);
  // Spans behave as if rounded to the millisecond, so 0.4 ms short of a day still counts as one
  // and 0.6 ms short does not. The approximate units divide by a mean length: 31 / 30.4375 is 1.02
  // and gives one month, 29 / 30.4375 is 0.95 and gives none.
  struct Case {
    const char* what;
    int64_t got, want;
  } cases[] = {
      {"days exact", DaysBetween(a, a + 1), 1},
      {"days reversed", DaysBetween(a + 1, a), 1},
      {"days 0.4 ms short", DaysBetween(a, a + 1 - 0.4 * ms), 1},
      {"days 0.6 ms short", DaysBetween(a, a + 1 - 0.6 * ms), 0},
      {"weeks 13 days", WeeksBetween(a, a + 13), 1},
      {"weeks 14 days", WeeksBetween(a, a + 14), 2},
      {"hours", HoursBetween(a, a + 1.0 / 24), 1},
      {"hours short", HoursBetween(a, a + 1.0 / 24 - ms), 0},
      {"minutes", MinutesBetween(a, a + 90.0 / 1440), 90},
      {"seconds", SecondsBetween(a, a + 1.0), 86400},
      {"milliseconds", MilliSecondsBetween(a, a + 1500 * ms), 1500},
      // Approximate counts: 365.25 days a year, 30.4375 days a month.
      {"years leap year", YearsBetween(a, EncodeDate(2025, 1, 1)), 1},
      {"years 365 days", YearsBetween(EncodeDate(2023, 1, 1), a), 0},
      {"years 2023-01-01..2024-12-31", YearsBetween(EncodeDate(2023, 1, 1), EncodeDate(2024, 12, 31)), 1},
      {"months 31 days", MonthsBetween(a, EncodeDate(2024, 2, 1)), 1},
      {"months 29 days", MonthsBetween(EncodeDate(2024, 2, 1), EncodeDate(2024, 3, 1)), 0},
      {"months a year", MonthsBetween(a, EncodeDate(2025, 1, 1)), 12},
      // Across the epoch the time line counts, not the stored doubles.
      {"hours -1.25..0.25", HoursBetween(-1.25, 0.25), 24},
      {"days -0.5..0.5", DaysBetween(-0.5, 0.5), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_DOUBLE_EQ(DaySpan(a, a + 1.5), 1.5);
  // From 06:00 on 1899-12-29 to 06:00 on 1899-12-30 is one day, although the doubles differ by
  // 1.5.
  EXPECT_DOUBLE_EQ(DaySpan(-1.25, 0.25), 1);
}

TEST(DateUtils, CompareWithinHalfAMillisecond) {
  const TDateTime ms = 1.0 / MSecsPerDay;
  // Moments less than half a millisecond from this one count as equal: 0.4 ms apart gives 0, while
  // 0.6 ms apart gives an order.
  TDateTime a = EncodeDateTime(2025, 5, 6, 10, 0, 0, 0);
  EXPECT_EQ(CompareDateTime(a, a + 0.4 * ms), 0);
  EXPECT_TRUE(SameDateTime(a, a - 0.4 * ms));
  EXPECT_EQ(CompareDateTime(a, a + 0.6 * ms), -1);
  EXPECT_EQ(CompareDateTime(a + 0.6 * ms, a), 1);
  EXPECT_FALSE(SameDateTime(a, a + ms));
  // 1899-12-29 12:00 (-1.5) is later than 1899-12-29 06:00 (-1.25).
  EXPECT_EQ(CompareDateTime(-1.5, -1.25), 1);
  EXPECT_TRUE(SameDateTime(-0.5, 0.5));
}

// Sets TZ for the scope of a test and restores it afterwards.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* tz) {
    // The text is copied because setenv may change the storage that getenv points to.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
  }
  ~ZoneGuard() {
    // A TZ that was unset is removed again, since an empty value is not the same as none. The
    // tzset call below then makes the C library read the restored zone.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> old_;
};

TEST(DateUtils, LocalTimeFollowsTheZoneOfTheMoment) {
  {
    // POSIX zone strings count hours west of UTC as positive, so -5:30 means 330 minutes ahead.
    ZoneGuard zone("XST-5:30");
    EXPECT_EQ(LocalUtcOffsetMinutes(), 330);
    EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDate(2025, 1, 1)), 330);
    double diff = Now() - NowUTC();  // both after 1899
    EXPECT_NEAR(diff * MinsPerDay, 330, 1);
  }
  {
    // Daylight time runs from the second Sunday in March to the first Sunday in November, so the
    // offset must follow the date passed in and not today's.
    ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDate(2025, 1, 15)), -300);
    EXPECT_EQ(LocalUtcOffsetMinutes(EncodeDate(2025, 7, 15)), -240);
  }
  TDateTime now = Now();
  EXPECT_DOUBLE_EQ(Date(), std::trunc(Date()));
  EXPECT_LT(Time(), 1.0);
  EXPECT_GE(Time(), 0.0);
  EXPECT_GT(now, EncodeDate(2024, 1, 1));
}

// Julian days and Unix seconds of the same instants, both ways; the values
// before 1899-12-30 check the date-time's backward time of day.
TEST(DateUtils, JulianDaysAndUnixSeconds) {
  // Julian days begin at noon, so midnight ends in .5: the epoch 1899-12-30 00:00 is 2415018.5,
  // and 06:00 the day before is 0.75 less, 2415017.75.
  struct Case {
    Fields f;
    double julian;
    int64_t unix;
  } cases[] = {
      {{2000, 1, 1, 12, 0, 0, 0}, 2451545.0, 946728000},
      {{2000, 1, 1, 0, 0, 0, 0}, 2451544.5, 946684800},
      {{1970, 1, 1, 0, 0, 0, 0}, 2440587.5, 0},
      {{1899, 12, 30, 0, 0, 0, 0}, 2415018.5, -2209161600},
      {{1899, 12, 29, 6, 0, 0, 0}, 2415017.75, -2209226400},
      {{1, 1, 1, 0, 0, 0, 0}, 1721425.5, -62135596800},
      {{9999, 12, 31, 23, 59, 59, 0}, 5373484.499988426, 253402300799},
      {{2024, 2, 29, 18, 30, 15, 0}, 2460370.2710069446, 1709231415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.f));
    const TDateTime dt = EncodeDateTime(c.f.y, c.f.mo, c.f.d, c.f.h, c.f.mi, c.f.s, c.f.ms);
    // Near 2.4 million a double steps by about 4.7e-10 of a day, so this tolerance allows about
    // two steps.
    EXPECT_NEAR(DateTimeToJulianDate(dt), c.julian, 1e-9);
    EXPECT_EQ(Text(Decoded(JulianDateToDateTime(c.julian))), Text(c.f));
    EXPECT_EQ(DateTimeToUnix(dt), c.unix);
    TDateTime back = -1;
    ASSERT_TRUE(TryUnixToDateTime(c.unix, back));
    EXPECT_EQ(Text(Decoded(back)), Text(c.f));
  }
  // Unix seconds round to the nearest second, halves away from zero.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 1, 499)), 1);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 1, 500)), 2);
  // This is 1.5 s before 1970 and gives -2; the 1.499 s of the next line gives -1.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 58, 500)), -2);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 58, 501)), -1);

  TDateTime dt = 7;
  // One second outside each end of the range: 0001-01-01 00:00:00 and 9999-12-31 23:59:59 are the
  // outermost seconds accepted.
  EXPECT_FALSE(TryUnixToDateTime(-62135596801, dt));
  EXPECT_FALSE(TryUnixToDateTime(253402300800, dt));
  EXPECT_FALSE(TryUnixToDateTime(INT64_MIN, dt));
  EXPECT_FALSE(TryJulianDateToDateTime(1721425.4, dt));
  EXPECT_FALSE(TryJulianDateToDateTime(5373484.5, dt));
  EXPECT_FALSE(TryJulianDateToDateTime(std::nan(""), dt));
  EXPECT_EQ(dt, 7);  // untouched by a failure
  ExpectConvertError([] { JulianDateToDateTime(1e10); }, "10000000000.00 Julian cannot be represented as a DateTime");
  ExpectConvertError([] { JulianDateToDateTime(-0.5); }, "-0.50 Julian cannot be represented as a DateTime");
}

}  // namespace
}  // namespace ostrix
