/*
 * Checks how date-times turn into text and back under several settings: the built-in defaults, the
 * ISO style of the Python tier and two day-first styles. Tables pair an input with its wanted
 * result and feed FormatDateTime or TryStrToDateTime. A failed parse must leave the output
 * variable alone, which preset values reveal. Calls without a settings argument read the process
 * defaults, so they need the start-up step that installs the ISO settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// The settings the Python tier puts into the process defaults at start-up.
TFormatSettings PythonSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.DateSeparator = '-';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.LongTimeFormat = "hh:mm:ss";
  return fs;
}

const TFormatSettings kUS;  // the built-in defaults (M/d/yyyy, h:nn:ss AMPM)

// One-digit month, day, minute and second tell padded letters from unpadded ones. An am/pm marker
// switches only the hour just before it, so "h h:nn am/pm" gives 13 and then 1. Two adjacent
// quotes close one literal and open the next, hence oclock, and an unclosed quote runs to the end.
TEST(DateFormat, FormatLetters) {
  TDateTime dt = EncodeDateTime(2025, 5, 6, 13, 4, 5, 7);  // a Tuesday
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"c", "5/6/2025 1:04:05 PM"},
      {"", "5/6/2025 1:04:05 PM"},
      {"d dd ddd dddd", "6 06 Tue Tuesday"},
      {"ddddd", "5/6/2025"},
      {"dddddd", "Tuesday, May 6, 2025"},
      {"m mm mmm mmmm MMMMM", "5 05 May May May"},
      {"y yy yyy yyyy", "25 25 2025 2025"},
      {"h hh hhh n nn s ss z zzz zzzz", "13 13 13 4 04 5 05 7 007 007"},
      {"hh:mm", "13:04"},  // m after an hour is the minute
      {"hh' h 'mm", "13 h 04"},
      {"mm/dd", "05/06"},
      {"t|tt", "1:04 PM|1:04:05 PM"},
      {"h:mm am/pm", "1:04 pm"},
      {"h:nn AM/PM", "1:04 PM"},
      {"h A/P", "1 P"},
      {"h ampm", "1 PM"},
      {"hh 'am/pm'", "13 am/pm"},  // a quoted marker is no marker
      {"h h:nn am/pm", "13 1:04 pm"},
      {"aaa aaaa", "Tue Tuesday"},
      {"'Date:' yyyy \"at\" hh", "Date: 2025 at 13"},
      {"hh 'o''clock'", "13 oclock"},
      {"yyyy 'unclosed", "2025 unclosed"},
      {"yyyy/mm/dd hh:nn", "2025/05/06 13:04"},
      {"x#e!", "x#e!"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, dt, kUS), c.want) << c.format;
}

// Hours 0 and 12 both print as 12 on the twelve-hour clock. Format c drops the time when it is
// zero in whole seconds, so 500 ms past midnight prints the date alone. In -1.25 the whole part
// gives the day before the epoch, and the fraction 0.25 still counts forward to 06:00.
TEST(DateFormat, TwelveHourClockAndMidnight) {
  TDateTime day = EncodeDate(2025, 5, 6);
  struct Case {
    TDateTime dt;
    const char* format;
    const char* want;
  } cases[] = {
      {day + EncodeTime(0, 30, 0, 0), "h:nn AM/PM", "12:30 AM"},
      {day + EncodeTime(12, 30, 0, 0), "h:nn AM/PM", "12:30 PM"},
      {day + EncodeTime(11, 59, 0, 0), "h ampm", "11 AM"},
      {day, "c", "5/6/2025"},
      {day + EncodeTime(0, 0, 0, 500), "c", "5/6/2025"},
      {day + EncodeTime(0, 0, 1, 0), "c", "5/6/2025 12:00:01 AM"},
      {-1.25, "yyyy-mm-dd hh:nn:ss", "1899-12-29 06:00:00"},
      {-0.5, "yyyy-mm-dd hh:nn", "1899-12-30 12:00"},
      {EncodeDate(1, 1, 1), "yyyy yy", "0001 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.dt, kUS), c.want) << c.format;
}

TEST(DateFormat, NestedFormatsStopAtTheSecondLevel) {
  TFormatSettings fs;
  // ShortDateFormat names itself through ddddd. The outer ddddd expands to it and the inner one to
  // nothing, which leaves the year and a space and keeps the expansion finite.
  fs.ShortDateFormat = "yyyy ddddd";
  EXPECT_EQ(FormatDateTime("ddddd", EncodeDate(2025, 5, 6), fs), "2025 ");
  fs.DateSeparator = '\0';
  EXPECT_EQ(FormatDateTime("dd/mm", EncodeDate(2025, 5, 6), fs), "0605");
}

TEST(DateFormat, OutOfRangeValuesRaise) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(FormatDateTime("yyyy", nan, kUS), EConvertError);
  EXPECT_THROW(FormatDateTime("hh", nan, kUS), EConvertError);
  EXPECT_THROW(DateTimeToStr(1e18, kUS), EConvertError);
  EXPECT_THROW(DateToStr(2958466, kUS), EConvertError);  // 10000-01-01
  // The value is checked only when a field needs it, so quoted text alone accepts NaN.
  EXPECT_EQ(FormatDateTime("'no fields'", nan, kUS), "no fields");
}

TEST(DateFormat, PythonTierSettings) {
  TFormatSettings py = PythonSettings();
  // TTimeStamp takes the time first and the day second: 739377 less DateDelta (693594) is 45783,
  // which is 2025-05-06.
  EXPECT_EQ(DateToStr(TimeStampToDateTime({0, 739377}), py), "2025-05-06");
  EXPECT_EQ(TimeToStr(TimeStampToDateTime({3723000, DateDelta}), py), "01:02:03");
  // 90000000 ms is 25 hours, so it carries one day and leaves 01:00:00.
  EXPECT_EQ(TimeToStr(TimeStampToDateTime({90000000, DateDelta}), py), "01:00:00");
  TDateTime day = EncodeDate(2025, 5, 6);
  EXPECT_EQ(DateTimeToStr(day, py), "2025-05-06");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 0, 500), py), "2025-05-06");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 1, 0), py), "2025-05-06 00:00:01");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(13, 4, 5, 0), py), "2025-05-06 13:04:05");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", day, py), "06.05.2025");
  // The slash stands for DateSeparator and prints as a dash, while the dots above are literal.
  // PythonSettings leaves the short time format alone, so t still gives the twelve-hour form.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd t", day + 0.5, py), "2025-05-06 12:00 PM");

  // The process defaults carry these settings once the start-up has run.
  EXPECT_EQ(DateToStr(day), "2025-05-06");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(1, 2, 3, 0)), "2025-05-06 01:02:03");
  EXPECT_DOUBLE_EQ(StrToDateTime("2025-05-06 01:02:03"), day + EncodeTime(1, 2, 3, 0));
}

// The year a two-digit year stands for: the one within the century window
// that starts TwoDigitYearCenturyWindow (50) years before the current year.
int WindowYear(int yy) {
  int current, m, d;
  DecodeDate(Now(), current, m, d);
  // A hundred consecutive years hold each two-digit ending once. With a current year of 2025 the
  // window is 1975 to 2074, so 30 gives 2030 and 99 gives 1999.
  for (int y = current - 50; y < current + 50; ++y)
    if (y % 100 == yy) return y;
  return -1;
}

TEST(DateFormat, ParseWithEachSettings) {
  TFormatSettings py = PythonSettings();
  TFormatSettings dmy;
  dmy.ShortDateFormat = "dd.mm.yyyy";
  dmy.DateSeparator = '.';
  dmy.DecimalSeparator = ',';
  TFormatSettings german = dmy;
  german.TimeAMString = "vorm.";
  german.TimePMString = "nachm.";

  const TDateTime day = EncodeDate(2025, 5, 6);
  const TDateTime t = EncodeTime(13, 4, 5, 0);
  // A marker may stand before or after the time. Digits after the seconds are a decimal fraction,
  // so .5 is 500 ms, and .123456 comes out as 123 ms.
  struct Case {
    const char* text;
    const TFormatSettings* fs;
    TDateTime want;
  } cases[] = {
      {"5/6/2025", &kUS, day},
      {"  5/6/2025 ", &kUS, day},
      {"5/6/2025 13:04:05", &kUS, day + t},
      {"5/6/2025 1:04:05 PM", &kUS, day + t},
      {"5/6/2025 pm 1:04:05", &kUS, day + t},
      {"5/6/2025 1:04:05.250 PM", &kUS, day + EncodeTime(13, 4, 5, 250)},
      {"13:04:05", &kUS, t},
      {"13:04", &kUS, EncodeTime(13, 4, 0, 0)},
      {"12:00 AM", &kUS, 0},
      {"12:00 PM", &kUS, 0.5},
      {"12/29/1899 06:00", &kUS, -1.25},
      {"1/1/0001", &kUS, -693593},
      {"2/29/2024", &kUS, EncodeDate(2024, 2, 29)},
      {"1/1/30", &kUS, EncodeDate(WindowYear(30), 1, 1)},
      {"1/1/99", &kUS, EncodeDate(WindowYear(99), 1, 1)},
      {"06.05.2025", &dmy, day},
      {"6.5.2025 13:04:05,5", &dmy, day + EncodeTime(13, 4, 5, 500)},
      {"06.05.2025 1:04:05 nachm.", &german, day + t},
      {"2025-05-06", &py, day},
      {"2025-5-6", &py, day},
      {"2025-05-06 13:04:05", &py, day + t},
      {"2025-05-06 13:04:05.123", &py, day + EncodeTime(13, 4, 5, 123)},
      {"2025-05-06 13:04:05.5", &py, day + EncodeTime(13, 4, 5, 500)},
      {"2025-05-06 13:04:05.123456", &py, day + EncodeTime(13, 4, 5, 123)},
      {"25-05-06", &py, EncodeDate(WindowYear(25), 5, 6)},
      {"2025-05-06 01:04:05 PM", &py, day + t},
      {"13:04:05", &py, t},
  };
  for (const auto& c : cases) {
    // No case wants -99, so a parse that succeeds without storing a result shows up.
    TDateTime got = -99;
    EXPECT_TRUE(TryStrToDateTime(c.text, got, *c.fs)) << c.text;
    EXPECT_NEAR(got, c.want, 1e-10) << c.text;
  }

  // With an AM or PM marker the hour must lie in 1 to 12, which rules out 13:00 PM and 0:30 AM.
  // The date separator must be the one in the settings, and a trailing colon or decimal point
  // needs digits after it.
  const struct {
    const char* text;
    const TFormatSettings* fs;
  } bad[] = {
      {"", &kUS},          {"abc", &kUS},         {"2/30/2024", &kUS},     {"5-6-2025", &kUS},
      {"5/6/2025x", &kUS}, {"13:04:05 x", &kUS},  {"13:00 PM", &kUS},      {"0:30 AM", &kUS},
      {"24:00", &kUS},     {"10:61", &kUS},       {"1/1", &py},         {"5/6/2025 13:", &kUS},
      {"2025/05/06", &kUS}, {"06.05.2025", &py},  {"2025-05-06T13:04", &py}, {"13:04:05.", &py},
      {"2025-13-01", &py}, {"12345-01-01", &py},
  };
  for (const auto& b : bad) {
    TDateTime got = 42;
    EXPECT_FALSE(TryStrToDateTime(b.text, got, *b.fs)) << b.text;
    EXPECT_EQ(got, 42) << b.text;
  }
}

TEST(DateFormat, DateOnlyAndTimeOnlyParses) {
  TFormatSettings py = PythonSettings();
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate("2025-05-06", v, py));
  EXPECT_DOUBLE_EQ(v, 45783);
  EXPECT_FALSE(TryStrToDate("2025-05-06 10:00", v, py));
  EXPECT_FALSE(TryStrToDate("10:00:00", v, py));
  EXPECT_TRUE(TryStrToTime("10:00:00", v, py));
  EXPECT_DOUBLE_EQ(v, 10.0 / 24);
  EXPECT_FALSE(TryStrToTime("2025-05-06", v, py));
  // Day and month without a year take the current year, in the settings' order.
  int cy, m, d;
  DecodeDate(Now(), cy, m, d);
  // Both settings put the month first, so 5/6 and 5-6 are May 6.
  EXPECT_TRUE(TryStrToDate("5/6", v, kUS));
  EXPECT_DOUBLE_EQ(v, EncodeDate(cy, 5, 6));
  EXPECT_TRUE(TryStrToDate("5-6", v, py));
  EXPECT_DOUBLE_EQ(v, EncodeDate(cy, 5, 6));

  try {
    StrToDate("x", py);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date");
  }
  try {
    StrToTime("25:00", py);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'25:00' is not a valid time");
  }
  try {
    StrToDateTime("2025-02-30 10:00", py);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2025-02-30 10:00' is not a valid date and time");
  }
}

TEST(DateFormat, FormatThenParseRoundTrips) {
  TFormatSettings py = PythonSettings();
  // Whole seconds only, since the default text form has no milliseconds. The values reach year 1,
  // a day before the epoch and the last day of 9999.
  const TDateTime values[] = {EncodeDateTime(2025, 5, 6, 13, 4, 5, 0), EncodeDate(2024, 2, 29),
                              EncodeDateTime(1, 1, 1, 23, 59, 59, 0), EncodeDateTime(1850, 7, 14, 6, 30, 0, 0),
                              EncodeDateTime(9999, 12, 31, 0, 0, 1, 0)};
  for (TDateTime v : values) {
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(v, py), py), v) << DateTimeToStr(v, py);
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(v, kUS), kUS), v) << DateTimeToStr(v, kUS);
    // A quarter second later means moving away from zero: before the epoch the size of the
    // fraction is the time of day, so the 0.25 s is subtracted from a negative value.
    std::string withMs = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v + (v >= 0 ? 1 : -1) * 0.25 / SecsPerDay, py);
    EXPECT_NEAR(StrToDateTime(withMs, py), v + (v >= 0 ? 1 : -1) * 0.25 / SecsPerDay, 1e-9) << withMs;
  }
}

}  // namespace
}  // namespace ostrix
