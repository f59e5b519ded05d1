/*
 * Checks how declared column types, date-time texts, time zone offsets and second fractions are
 * read and written. Most tests run a table of inputs with expected outputs through one function,
 * and the output arguments start with values the function must overwrite. Date-times are compared
 * as day counts in a double, with the fraction of a second returned apart from that value. One
 * test compares two ways of reading the same text on generated input, and another runs the offset
 * parser from several threads to show that calls do not disturb each other or the process-wide
 * format settings.
 */
#include "sqlengine/LiteClassesVirtual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/MemData.h"
#include "platform/Exceptions.h"

namespace ostrix {
namespace {

TEST(LiteClassesVirtual, ParseTypeSize) {
  // A size or scale of -1 means none was given or it is not a number. The name is cut at the
  // opening bracket and not trimmed, so "DECIMAL (10,2)" keeps its trailing space, while
  // "CHAR(10", which has no closing bracket, stays whole.
  struct Case {
    const char* declared;
    const char* name;
    int32_t size, scale;
  } cases[] = {
      {"VARCHAR(50)", "VARCHAR", 50, -1},
      {"NUMERIC( 10 , 2 )", "NUMERIC", 10, 2},
      {"DECIMAL (10,2)", "DECIMAL ", 10, 2},
      {"TEXT", "TEXT", -1, -1},
      {"CHAR(x)", "CHAR", -1, -1},
      {"A)B(", "A)B", -1, -1},
      {"NUMERIC(,4)", "NUMERIC", -1, 4},
      {"NUMERIC(8,x)", "NUMERIC", 8, -1},
      {"CHAR(10", "CHAR(10", -1, -1},
      {"", "", -1, -1},
  };
  for (const Case& c : cases) {
    std::string name = c.declared;
    // 7 appears in no expected result, so an output that ParseTypeSize leaves unset shows up.
    int32_t size = 7, scale = 7;
    ParseTypeSize(name, size, scale);
    EXPECT_EQ(name, c.name) << c.declared;
    EXPECT_EQ(size, c.size) << c.declared;
    EXPECT_EQ(scale, c.scale) << c.declared;
  }
}

struct DateCase {
  // Decides which part of the reading is kept: dtDate drops the time, dtTime drops the date and
  // leaves a fraction of a day, so 18:00 gives 0.75.
  uint16_t dataType;
  const char* text;
  // False reads a bare number as days from 1899-12-30, so 45 is 1900-02-13. True reads a whole
  // number as Unix seconds and one with a decimal point as a Julian day.
  bool numberDates;
  // Expected reading: the date-time, the fraction, whether it failed.
  double value;
  // Microseconds, cut and not rounded: ".5" gives 500000 and ",1234567" gives 123456.
  int32_t fraction;
  bool failed;
};

// The expected day count; 1899-12-30 is day 0, so a time on that date is the bare fraction of a
// day.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

TEST(LiteClassesVirtual, LiteStrToDateTimeReadings) {
  const DateCase cases[] = {
      {dtDateTime, "2024-01-15 10:30:00.123Z", false, At(2024, 1, 15, 10, 30), 123000, false},
      {dtDateTime, "2024-01-15 10:30:00.5", false, At(2024, 1, 15, 10, 30), 500000, false},
      {dtDateTime, "2024-01-15 10:30:00,1234567", false, At(2024, 1, 15, 10, 30), 123456, false},
      {dtDateTime, "2024-01-15 10:30:00.Z", false, At(2024, 1, 15, 10, 30), 0, false},
      {dtDateTime, "2024-01-15 10:30:00", false, At(2024, 1, 15, 10, 30), 0, false},
      {dtDateTime, "2024-01-15", false, At(2024, 1, 15), 0, false},
      {dtDate, "2024-01-15 18:00:00", false, At(2024, 1, 15), 0, false},
      {dtTime, "2024-01-15", false, 0, 0, false},
      {dtTime, "2024-01-15 18:00:00", false, 0.75, 0, false},
      {dtTime, "10:30:15", false, At(1899, 12, 30, 10, 30, 15), 0, false},
      {dtDateTime, "2024-13-15", false, 0, 0, true},
      {dtDateTime, "2024-01-15 10:30:00.1x2", false, 0, 0, true},
      {dtDateTime, "not-a-date", false, 0, 0, true},
      // Bare numbers: day counts, or Unix seconds and Julian days.
      {dtDateTime, "45", false, At(1900, 2, 13), 0, false},
      {dtDateTime, "45", true, At(1970, 1, 1, 0, 0, 45), 0, false},
      {dtDateTime, "-86400", true, At(1969, 12, 31), 0, false},
      {dtDateTime, "45.25", false, At(1900, 2, 13, 6), 0, false},
      {dtDateTime, "2460000.5", true, At(2023, 2, 25), 0, false},
      {dtDateTime, "2451545.0", true, At(2000, 1, 1, 12), 0, false},
      {dtDate, "2451545.0", true, At(2000, 1, 1), 0, false},
      {dtTime, "2451545.0", true, 0.5, 0, false},
      // One digit is a number too; an empty text is 0.
      {dtDateTime, "", false, 0, 0, false},
      {dtDateTime, "7", true, At(1970, 1, 1, 0, 0, 7), 0, false},
      {dtDateTime, "3", false, At(1900, 1, 2), 0, false},
      {dtDate, "3", false, At(1900, 1, 2), 0, false},
      // The text of a Date/Time value with milliseconds.
      {dtDateTime, "2024-01-15 03:04:05.678", false, At(2024, 1, 15, 3, 4, 5), 678000, false},
      {dtDateTime, "2024-01-15 03:04:05.0000001", false, At(2024, 1, 15, 3, 4, 5), 0, false},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t fraction = -1;
    // Starts as the opposite of the expected flag, so a call that never writes it fails the check
    // below.
    bool failed = !c.failed;
    const TDateTime value =
        LiteStrToDateTime(c.dataType, c.text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", c.numberDates, fraction, failed);
    // 1e-9 of a day is about 86 microseconds, so a fraction such as .123 wrongly added to the
    // value would be noticed.
    EXPECT_NEAR(value, c.value, 1e-9);
    EXPECT_EQ(fraction, c.fraction);
    EXPECT_EQ(failed, c.failed);
  }
  // Other separators and field orders.
  int32_t fraction;
  bool failed;
  // Date and time share the same separator here, so only the order of the fields can tell them
  // apart.
  EXPECT_NEAR(LiteStrToDateTime(dtDateTime, "15.01.2024 10.30.00", '.', '.', "dd.mm.yyyy", "hh.nn.ss", false,
                                fraction, failed),
              At(2024, 1, 15, 10, 30), 1e-9);
  EXPECT_FALSE(failed);
  EXPECT_NEAR(LiteStrToDateTime(dtDate, "01/15/2024", '/', ':', "mm/dd/yyyy", "hh:nn:ss", false, fraction, failed),
              At(2024, 1, 15), 1e-9);
}

// The text every date of a virtual table's scan comes as is read by a
// shortcut under the default formats: it reads what the general reading
// (taken here through a time format of the same meaning) reads.
TEST(LiteClassesVirtual, CanonicalDateTextsReadAsTheGeneralReadingReadsThem) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // A linear congruential generator that relies on unsigned wrap-around. The low 8 bits are
  // dropped because they repeat soonest; the result lies in 0 to n-1.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    char text[40];
    // Mostly valid fields, some out of range; years from 0 to 9999.
    const int year = i % 10 == 0 ? static_cast<int>(next(1000)) : 1000 + static_cast<int>(next(9000));
    // The ranges reach just past the valid ones on purpose: months 0 and 13, days 0 and 32, hour
    // 24, minute and second 60.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, static_cast<int>(next(14)),
                  static_cast<int>(next(33)), static_cast<int>(next(25)), static_cast<int>(next(61)),
                  static_cast<int>(next(61)));
    SCOPED_TRACE(text);
    for (uint16_t dataType : {dtDateTime, dtDate, dtTime}) {
      int32_t fraction = -1, generalFraction = -1;
      // The two flags start out different, so they cannot agree unless at least one call writes
      // its flag.
      bool failed = true, generalFailed = false;
      const TDateTime value =
          LiteStrToDateTime(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, fraction, failed);
      const TDateTime general =
          LiteStrToDateTime(dataType, text, '-', ':', "yyyy-mm-dd", "hh:mm:ss", false, generalFraction, generalFailed);
      // Exact equality, with no tolerance: both ways must arrive at the same double.
      EXPECT_EQ(value, general);
      EXPECT_EQ(fraction, generalFraction);
      EXPECT_EQ(failed, generalFailed);
      read += !failed;
    }
  }
  // Keeps the comparison from passing on failures alone: of the 60000 readings more than 10000
  // must succeed.
  EXPECT_GT(read, 10000);
}

// Bad input fails in two ways. A malformed date such as "2024-13-15" sets failed, while these
// texts, which are taken as numbers, raise EConvertError.
TEST(LiteClassesVirtual, LiteStrToDateTimeRaisesForBadNumbers) {
  int32_t fraction;
  bool failed;
  auto read = [&](const char* text, bool numberDates) {
    return LiteStrToDateTime(dtDateTime, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", numberDates, fraction, failed);
  };
  try {
    read("12:30", false);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12:30' is not a valid floating point value");
  }
  EXPECT_THROW(read("abc", false), EConvertError);
  EXPECT_THROW(read("99999999999", true), EConvertError);  // beyond 32 bits
  try {
    // The decimal point makes this a Julian day, too large for a date. The message prints two
    // decimals, hence 99999999.50.
    read("99999999.5", true);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "99999999.50 Julian cannot be represented as a DateTime");
  }
}

TEST(LiteClassesVirtual, TimeStampWithOffsetFromTwoThreads) {
  TFormatSettings& defaults = DefaultFormatSettings();
  // A copy, not a reference, so the checks at the end compare against the settings as they were
  // before parsing.
  const TFormatSettings saved = defaults;

  TSQLTimeStampOffset value;
  LiteStrToTimeStampOffset(value, "2024-03-05 06:07:08.250 +05:30", '-', ':', "yyyy-mm-dd", "hh:nn:ss");
  EXPECT_EQ(value.Year, 2024);
  EXPECT_EQ(value.Month, 3);
  EXPECT_EQ(value.Day, 5);
  EXPECT_EQ(value.Hour, 6);
  EXPECT_EQ(value.Minute, 7);
  EXPECT_EQ(value.Second, 8);
  // Milliseconds here, unlike the microseconds LiteStrToDateTime returns.
  EXPECT_EQ(value.Fractions, 250u);
  EXPECT_EQ(value.TimeZoneHour, 5);
  EXPECT_EQ(value.TimeZoneMinute, 30);
  try {
    LiteStrToTimeStampOffset(value, "garbage", '-', ':', "yyyy-mm-dd", "hh:nn:ss");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp Offset string");
  }

  // Each thread its own separators, formats and text; every result its own.
  struct Form {
    const char* text;
    char dateSeparator, timeSeparator;
    const char* dateFormat;
    const char* timeFormat;
    // Day and month differ and are both valid as either field, so a thread using another's field
    // order would get 3 May instead of 5 March.
    int day, month;
  } forms[] = {{"2024-03-05 06:07:08 -03:00", '-', ':', "yyyy-mm-dd", "hh:nn:ss", 5, 3},
               {"05.03.2024 06:07:08 -03:00", '.', ':', "dd.mm.yyyy", "hh:nn:ss", 5, 3},
               {"03/05/2024 06:07:08 -03:00", '/', ':', "mm/dd/yyyy", "hh:nn:ss", 5, 3},
               {"2024/03/05 06.07.08 -03.00", '/', '.', "yyyy/mm/dd", "hh.nn.ss", 5, 3}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const Form& form : forms)
    threads.emplace_back([&wrong, form] {
      for (int i = 0; i < 300; ++i) {
        TSQLTimeStampOffset v;
        try {
          LiteStrToTimeStampOffset(v, form.text, form.dateSeparator, form.timeSeparator, form.dateFormat,
                                   form.timeFormat);
        } catch (...) {
          // Counted instead of rethrown, because an exception leaving a thread's function ends the
          // process.
          ++wrong;
          continue;
        }
        if (v.Year != 2024 || v.Month != form.month || v.Day != form.day || v.Hour != 6 || v.Minute != 7 ||
            v.Second != 8 || v.TimeZoneHour != -3 || v.TimeZoneMinute != 0)
          ++wrong;
      }
    });
  // All threads must finish before wrong is read and before the vector destroys them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(defaults.DateSeparator, saved.DateSeparator);
  EXPECT_EQ(defaults.TimeSeparator, saved.TimeSeparator);
  EXPECT_EQ(defaults.ShortDateFormat, saved.ShortDateFormat);
  EXPECT_EQ(defaults.LongTimeFormat, saved.LongTimeFormat);
}

TEST(LiteClassesVirtual, FractionAndOffsetTexts) {
  // The number is padded with zeros on the left to the given digits, then trailing zeros go: 120
  // at 6 digits is 000120, written ".00012". A number longer than that is not cut, and 0 gives an
  // empty text.
  struct FractionCase {
    uint32_t fraction;
    int16_t digits;
    const char* text;
  } fractions[] = {{0, 6, ""}, {120, 6, ".00012"}, {500, 3, ".5"}, {1, 3, ".001"}, {123456, 6, ".123456"},
                   {1234567, 6, ".1234567"}, {100, 0, ".1"}};
  for (const auto& c : fractions) {
    std::string text = "old";
    FractionToText(text, c.fraction, c.digits);
    EXPECT_EQ(text, c.text) << c.fraction << "/" << c.digits;
  }
  // The sign comes from the hours and the minutes are given without one, so -10 and 15 give
  // "-10:15". A zero offset gives an empty text.
  struct OffsetCase {
    int16_t hours, minutes;
    char separator;
    const char* text;
  } offsets[] = {{0, 0, ':', ""},        {5, 30, ':', "+05:30"}, {-3, 0, ':', "-03:00"},
                 {-10, 15, ':', "-10:15"}, {0, 45, '.', "+00.45"}, {14, 0, ':', "+14:00"}};
  for (const auto& c : offsets) {
    // The old content must be replaced, also when the result is empty.
    std::string text = "old";
    TimeZoneOffsetToText(text, c.hours, c.minutes, c.separator);
    EXPECT_EQ(text, c.text) << c.hours << ":" << c.minutes;
  }
}

}  // namespace
}  // namespace ostrix
