/*
 * Checks the routines that turn date texts into date-times: LiteStrToDateTime with its shortcut
 * for the default formats, VirtualStrToDateTime for function arguments, and the shared
 * ReadDateText. Tables of texts and expected readings drive the checks, and the shortcut is also
 * compared with the general reading over generated texts. Failure shows in two ways, as a flag or
 * a false result for an unreadable text and as EConvertError where a number or a function argument
 * cannot be converted. Day 0 is 1899-12-30, so a time without a date lands on that day.
 */
#include "convert/DateTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/MemDataTypes.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"

namespace ostrix {
namespace {

// One row for LiteStrToDateTime under the formats yyyy-mm-dd and hh:nn:ss. The value stops at
// whole seconds where the text has a time, and the rest of the second is kept apart in fraction,
// so both have to be compared.
struct DateCase {
  // Decides which part of the reading is kept: "2024-01-15 18:00:00" gives the whole day for
  // dtDate and 0.75 for dtTime, while dtDateTime keeps both.
  uint16_t dataType;
  const char* text;
  // Tells how a bare number is read. Without it 45 is a day count, 1900-02-13; with it a whole
  // number is Unix seconds, so 45 is 45 seconds into 1970, and a number with a decimal point is a
  // Julian day.
  bool numberDates;
  // Expected reading: the date-time, the fraction, whether it failed.
  double value;
  // Microseconds, with digits past the sixth cut off and not rounded: ".5" is 500000, ",1234567"
  // is 123456 and ".0000001" is 0.
  int32_t fraction;
  bool failed;
};

// Time parts left out are 0, so At(2024, 1, 15) is midnight. The rows use it to name day counts as
// dates: 45.25 is 1900-02-13 at 6 o'clock, the quarter being six hours.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Julian days begin at noon, hence 2451545.0 is 2000-01-01 12:00 and 2460000.5 is a midnight.
// dtDate and dtTime split the first of these into 2000-01-01 and 0.5.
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
    // Both outputs start with values the row does not expect, -1 and the opposite flag, so a
    // reading that left them unset would be noticed.
    int32_t fraction = -1;
    bool failed = !c.failed;
    const TDateTime value =
        LiteStrToDateTime(c.dataType, c.text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", c.numberDates, fraction, failed);
    // A billionth of a day is about 0.09 ms, which forgives rounding in the sum of day and time
    // but not an error of a millisecond.
    EXPECT_NEAR(value, c.value, 1e-9);
    EXPECT_EQ(fraction, c.fraction);
    EXPECT_EQ(failed, c.failed);
  }
  // Other separators and field orders.
  int32_t fraction;
  bool failed;
  // Date and time may share one separator: with '.' for both, the two formats alone tell which
  // field is which, and dd.mm.yyyy makes 15 the day.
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
  // The fixed seed gives the same numbers on each run, so a mismatch can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so eight of them are
    // dropped before the remainder picks a number from 0 to n - 1.
    return (seed >> 8) % n;
  };
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    char text[40];
    // Mostly valid fields, some out of range; years from 0 to 9999.
    const int year = i % 10 == 0 ? static_cast<int>(next(1000)) : 1000 + static_cast<int>(next(9000));
    // Months run from 0 to 13, days from 0 to 32, hours to 24, minutes and seconds to 60, so each
    // field can fall just outside its range. Every tenth text has a year below 1000, written with
    // leading zeros.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, static_cast<int>(next(14)),
                  static_cast<int>(next(33)), static_cast<int>(next(25)), static_cast<int>(next(61)),
                  static_cast<int>(next(61)));
    SCOPED_TRACE(text);
    for (uint16_t dataType : {dtDateTime, dtDate, dtTime}) {
      int32_t fraction = -1, generalFraction = -1;
      // The flags start out different, so two readings that both left them alone could not pass as
      // equal.
      bool failed = true, generalFailed = false;
      const TDateTime value =
          LiteStrToDateTime(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, fraction, failed);
      const TDateTime general =
          LiteStrToDateTime(dataType, text, '-', ':', "yyyy-mm-dd", "hh:mm:ss", false, generalFraction, generalFailed);
      // Compared without tolerance: the shortcut has to compute the very same double as the
      // general reading, not one that is merely close.
      EXPECT_EQ(value, general);
      EXPECT_EQ(fraction, generalFraction);
      EXPECT_EQ(failed, generalFailed);
      read += !failed;
    }
  }
  // Guards against a loop that only compares failures with failures. There are 20000 texts and
  // three types, so 60000 readings, and roughly seven texts in ten have all fields in range.
  EXPECT_GT(read, 10000);
}

// Fractions and characters out of place: what the default formats' reading
// takes gives what the general reading gives; what it leaves is read by the
// general reading alone.
TEST(LiteClassesVirtual, CanonicalDateTextsWithFractionsReadAsTheGeneralReadingReadsThem) {
  // In these rows fractions of up to nine digits are taken and ten digits are not. Also left to
  // the general reading are a lone point, a comma, a trailing letter, a year below 1000, hour 24
  // and 29 February of a common year.
  const struct {
    const char* text;
    bool canonical;  // taken by the default formats' reading
  } cases[] = {
      {"2024-05-01 10:20:30.5", true},        {"2024-05-01 10:20:30.123456", true},
      {"2024-05-01 10:20:30.1234567", true},  {"2024-05-01 10:20:30.123456789", true},
      {"1899-12-29 23:59:59.999999", true},   {"2024-02-29 00:00:00.000001", true},
      {"2024-05-01 10:20:30.1234567890", false}, {"2024-05-01 10:20:30.", false},
      {"2024-05-01 10:20:30.12a", false},     {"2024-05-01 10:20:30,5", false},
      {"2024-0a-01 10:20:30", false},         {"2024-05-01 10:20:3x", false},
      {"2023-02-29 10:20:30.5", false},       {"2024-05-01 24:00:00", false},
      {"0999-05-01 10:20:30", false},         {"2024-05-01 10:20:30Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (uint16_t dataType : {dtDateTime, dtDate, dtTime}) {
      TDateTime canonical = -1;
      int32_t canonicalFraction = -1;
      // A false answer means only that the shortcut does not apply; the general reading then
      // decides whether the text is a date. The outputs are therefore looked at for canonical rows
      // alone.
      EXPECT_EQ(LiteCanonicalStrToDateTime(dataType, c.text, canonical, canonicalFraction), c.canonical);
      int32_t fraction = -1, generalFraction = -1;
      bool failed = true, generalFailed = false;
      const TDateTime value =
          LiteStrToDateTime(dataType, c.text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, fraction, failed);
      const TDateTime general =
          LiteStrToDateTime(dataType, c.text, '-', ':', "yyyy-mm-dd", "hh:mm:ss", false, generalFraction, generalFailed);
      EXPECT_EQ(value, general);
      EXPECT_EQ(fraction, generalFraction);
      EXPECT_EQ(failed, generalFailed);
      if (c.canonical) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(canonical, value);
        EXPECT_EQ(canonicalFraction, fraction);
      }
    }
  }
  // The shortcut is tied to this combination. Changing just the date separator or just the field
  // order rules it out, and the texts go to the general reading.
  EXPECT_TRUE(IsCanonicalLiteDateFormat('-', ':', "yyyy-mm-dd", "hh:nn:ss"));
  EXPECT_FALSE(IsCanonicalLiteDateFormat('/', ':', "yyyy-mm-dd", "hh:nn:ss"));
  EXPECT_FALSE(IsCanonicalLiteDateFormat('-', ':', "dd-mm-yyyy", "hh:nn:ss"));
}

// Some texts raise instead of setting the flag: "not-a-date" only sets failed, while "abc", or
// "12:30" read as a date-time, ends in a number conversion that throws.
TEST(LiteClassesVirtual, LiteStrToDateTimeRaisesForBadNumbers) {
  int32_t fraction;
  bool failed;
  auto read = [&](const char* text, bool numberDates) {
    return LiteStrToDateTime(dtDateTime, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", numberDates, fraction, failed);
  };
  try {
    read("12:30", false);
    // Without this line a reading that returned normally would skip the catch block, and with it
    // the check of the message, unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12:30' is not a valid floating point value");
  }
  EXPECT_THROW(read("abc", false), EConvertError);
  EXPECT_THROW(read("99999999999", true), EConvertError);  // beyond 32 bits
  try {
    // The decimal point makes this a Julian day. It converts as a number but lies beyond what a
    // TDateTime can hold, which has a message of its own showing two decimals.
    read("99999999.5", true);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "99999999.50 Julian cannot be represented as a DateTime");
  }
}

// The functions' reading: a date text as writes read it (ReadDateText),
// else a number of days.
TEST(VirtualStrToDateTime, ReadsDateTextsThenDayCounts) {
  const TDateTime jan31 = EncodeDate(2024, 1, 31);
  // 12:30 as a fraction of a day: 0.5 for twelve hours plus 30 of 1440 minutes.
  const TDateTime noon = jan31 + 0.5 + 30.0 / 1440;
  EXPECT_EQ(VirtualStrToDateTime(dtDate, "2024-01-31"), jan31);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtDateTime, "2024-01-31 12:30:00"), noon);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtDateTime, "2024-01-31T12:30:00"), noon);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtDateTime, "2024-01-31 12:30 PM"), noon);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtDateTime, "12:30"), 0.5 + 30.0 / 1440);
  // A date keeps the whole days, a time the time of day.
  EXPECT_EQ(VirtualStrToDateTime(dtDate, "2024-01-31 12:30:00"), jan31);
  EXPECT_NEAR(VirtualStrToDateTime(dtTime, "2024-01-31 12:30:00"), 0.5 + 30.0 / 1440, 1e-9);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtTime, "06:00:00"), 0.25);
  // A part the text does not name counts as 0: a date alone has time 0, and a time alone has day
  // 0.
  EXPECT_EQ(VirtualStrToDateTime(dtTime, "2024-01-31"), 0);
  EXPECT_EQ(VirtualStrToDateTime(dtDate, "12:30"), 0);
  // The fraction of a second is kept to the millisecond.
  EXPECT_NEAR(VirtualStrToDateTime(dtDateTime, "2024-01-31 12:30:00.1239"), noon + 0.123 / 86400, 1e-9);
  // The process's formats play no part.
  TFormatSettings saved = DefaultFormatSettings();
  // These settings are shared by the process, so the change reaches other code until saved is put
  // back below. saved has to be a copy, since a reference would change along with them.
  DefaultFormatSettings().ShortDateFormat = "M/d/yyyy";
  DefaultFormatSettings().DateSeparator = '/';
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(dtDateTime, "2024-01-31 12:30:00"), noon);
  EXPECT_THROW(VirtualStrToDateTime(dtDate, "1/31/2024"), EConvertError);
  DefaultFormatSettings() = saved;
  // A bare number counts as days.
  EXPECT_EQ(VirtualStrToDateTime(dtDate, "45322"), jan31);
  // The number keeps its fraction and sign: 1.5 is noon of 1899-12-31 and -1 is 1899-12-29.
  EXPECT_EQ(VirtualStrToDateTime(dtDateTime, "1.5"), 1.5);
  EXPECT_EQ(VirtualStrToDateTime(dtDateTime, "7"), 7);
  EXPECT_EQ(VirtualStrToDateTime(dtDateTime, "-1"), -1);
  // What reads as no date raises; it never stands for day 0.
  for (const char* bad : {"", "x", "not a date", "2024-13-01", "2024-02-30", "1e999", "inf", "nan", "2024-01",
                          "2024-01-31 12:30:00Z", "99999999"})
    EXPECT_THROW(VirtualStrToDateTime(dtDate, bad), EConvertError) << bad;
  try {
    VirtualStrToDateTime(dtDate, "x");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date and time");
  }
  try {
    VirtualStrToDateTime(dtTime, "25:99:00");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'25:99:00' is not a valid time");
  }
}

// The one reading of date texts: each text and the key of the date-time it
// names, "" for a text that names none.
TEST(DateText, ReadsDateTimesToHundredNanoseconds) {
  int current, month, day;
  DecodeDate(Now(), current, month, day);
  // First of the hundred years that two-digit years fall into. Taking it from the clock and the
  // settings keeps the expected keys right in whichever year the test runs.
  const int base = current - DefaultFormatSettings().TwoDigitYearCenturyWindow;
  const auto twoDigit = [&](int year) {
    // Puts the year into the century of base and moves it on by 100 if it then lies before base.
    // With base 1974, 94 becomes 1994, while 5 becomes first 1905 and then 2005.
    year += base / 100 * 100;
    return year < base ? year + 100 : year;
  };
  const std::string year94 = std::to_string(twoDigit(94)) + "-08-04 00:00:00.0000000";
  const std::string year5 = std::to_string(twoDigit(5)) + "-01-02 00:00:00.0000000";
  struct Case {
    const char* text;
    std::string key;
  };
  // Where the limits lie: an hour alone may follow a date, but "10" by itself names nothing; AM
  // and PM need an hour from 1 to 12; nine fraction digits are cut to seven; a trailing Z or an
  // offset is refused.
  const Case cases[] = {
      {"1994-08-04", "1994-08-04 00:00:00.0000000"},
      {"1994-8-4", "1994-08-04 00:00:00.0000000"},
      {" 1994 - 08 - 04 ", "1994-08-04 00:00:00.0000000"},
      {"1994-08-04 10:30", "1994-08-04 10:30:00.0000000"},
      {"1994-08-04T10:30:05", "1994-08-04 10:30:05.0000000"},
      {"1994-08-04  10:30:05.5", "1994-08-04 10:30:05.5000000"},
      {"1994-08-04 10:30:05.123456789", "1994-08-04 10:30:05.1234567"},
      {"1994-08-04 10", "1994-08-04 10:00:00.0000000"},
      {"1994-08-04 12:15 AM", "1994-08-04 00:15:00.0000000"},
      {"1994-08-04 12:15 pm", "1994-08-04 12:15:00.0000000"},
      {"1994-08-04 PM 1:15", "1994-08-04 13:15:00.0000000"},
      {"10:30", "1899-12-30 10:30:00.0000000"},
      {"23:59:59.9999999", "1899-12-30 23:59:59.9999999"},
      {"10 PM", "1899-12-30 22:00:00.0000000"},
      {"94-08-04", year94},
      {"5-1-2", year5},
      {"999-01-01", "0999-01-01 00:00:00.0000000"},
      {"0100-01-01 12:00", "0100-01-01 12:00:00.0000000"},
      {"9999-12-31 23:59:59.9999999", "9999-12-31 23:59:59.9999999"},
      {"2024-02-29", "2024-02-29 00:00:00.0000000"},
      // none
      {"", ""},
      {"   ", ""},
      {"1995", ""},
      {"34550", ""},
      {"10", ""},
      {"1995-01", ""},
      {"08-04", ""},
      {"2023-02-29", ""},
      {"1994-13-01", ""},
      {"0000-01-01", ""},
      {"19940-01-01", ""},
      {"1994-001-01", ""},
      {"1994-08-04x", ""},
      {"1994-08-0410:30", ""},
      {"1994-08-04 24:00", ""},
      {"1994-08-04 10:60", ""},
      {"1994-08-04 10:30:60", ""},
      {"1994-08-04 10:30:00.", ""},
      {"1994-08-04 10:30.5", ""},
      {"1994-08-04 13 PM", ""},
      {"1994-08-04 0:30 AM", ""},
      {"1994-08-04 T", ""},
      {"1994-08-04T", ""},
      {"1994/08/04", ""},
      {"10:30 XM", ""},
      {"2024-01-31 12:30:00.123Z", ""},
      {"1994-08-04 10:30:00+02:00", ""},
  };
  for (const Case& c : cases) {
    TDateText value;
    const bool read = ReadDateText(c.text, value);
    EXPECT_EQ(read, !c.key.empty()) << c.text;
    if (!read) continue;
    char key[DateTextKeyLength];
    WriteDateTextKey(value, key);
    // The key is taken by its fixed length, so the array needs no room for a terminator.
    EXPECT_EQ(std::string(key, DateTextKeyLength), c.key) << c.text;
  }
}

TEST(DateText, DateTimesToTheMillisecond) {
  struct Case {
    const char* text;
    TDateTime value;
  };
  // The first row shows that digits finer than a millisecond are dropped: .1239 gives 123 ms.
  // 1899-12-29 06:00 is day -1 with a quarter added to its size, hence -1.25; plain addition would
  // give -0.75, which is another instant.
  const Case cases[] = {
      {"1994-08-04 10:30:05.1239", At(1994, 8, 4, 10, 30, 5, 123)},
      {"10:30", At(1899, 12, 30, 10, 30)},
      // Before 1899-12-30 the time of day counts away from zero.
      {"1899-12-29 06:00", -1.25},
      {"0100-01-01 12:00", -657434.5},
      {"9999-12-31 23:59:59.999", At(9999, 12, 31, 23, 59, 59, 999)},
  };
  for (const Case& c : cases) {
    TDateText value;
    // A fatal check, since there is no value to convert unless the text was read.
    ASSERT_TRUE(ReadDateText(c.text, value)) << c.text;
    EXPECT_DOUBLE_EQ(DateTextToDateTime(value), c.value) << c.text;
  }
}

}  // namespace
}  // namespace ostrix
