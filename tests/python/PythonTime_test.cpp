// The Python tier's time support: time-zone rules from the system's zone
// database, local time from UTC, and the six converters of the Python-side
// time types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <optional>
#include <string>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "platform/DateUtils.h"
#include "python/PythonConsts.h"
#include "python/PythonTime.h"
#include "sqlengine/VirtualDataTypeMap.h"

#include "PyTestSupport.h"

namespace ostrix {
namespace {

using pytest::Stamp;

// Runs a test under a time zone and restores the process's setting after.
class ZoneTest : public testing::Test {
protected:
  // The value is copied because the pointer from getenv may become invalid once setenv is called.
  // An unset variable is kept apart from an empty one, as the C library treats the two
  // differently.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  // This runs after a failed assertion too, so a zone never leaks into later tests. The tzset call
  // is needed because the C library keeps the zone it has already read.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Has to be called before the function under test, which takes the zone from the process and not
  // from an argument.
  static void Zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

private:
  std::optional<std::string> saved_;
};

// Zero stands for "no transition" in the rules, so it is shown as "0" and not as the date that
// zero would format to.
std::string Show(TDateTime dt) { return dt == 0 ? "0" : FormatDateTime("yyyy-mm-dd hh:nn:ss", dt); }

TEST(PythonTime, TransitionDates) {
  // Weekday counts from Sunday as 0. Week picks the nth such weekday of the month, and 5 means the
  // last one.
  struct Case {
    int Year, Month, Weekday, Week, Hour;
    const char* Expected;
  };
  // February 2024 has Thursdays on 1, 8, 15, 22 and 29, so week 5 is the 29th. In 2023 the fifth
  // would fall into March, and the result steps back to the 23rd. Month 0 means that the zone has
  // no transition.
  for (const Case& c : {
           Case{2024, 3, 0, 5, 2, "2024-03-31 02:00:00"},   // last Sunday of March
           Case{2024, 10, 0, 5, 3, "2024-10-27 03:00:00"},
           Case{2024, 4, 0, 1, 3, "2024-04-07 03:00:00"},   // first Sunday of April
           Case{2024, 2, 4, 5, 0, "2024-02-29 00:00:00"},   // a fifth Thursday exists
           Case{2023, 2, 4, 5, 0, "2023-02-23 00:00:00"},   // none: the last one
           Case{2024, 1, 1, 2, 12, "2024-01-08 12:00:00"},  // second Monday
           Case{1700, 3, 6, 3, 1, "1700-03-20 01:00:00"},   // before 1899-12-30
           Case{2024, 0, 0, 0, 0, "0"},
       }) {
    EXPECT_EQ(Show(TransitionDateTime(c.Year, c.Month, c.Weekday, c.Week, c.Hour, 0, 0)), c.Expected)
        << c.Year << "-" << c.Month;
  }
}

TEST_F(ZoneTest, RulesFromTheZoneDatabase) {
  // Both transitions are given in the wall time in force just before them, which is why Berlin
  // goes back at 03:00 and not at 02:00. The offsets are seconds east of UTC, so New York's are
  // negative.
  struct Case {
    const char* Zone;
    int Year;
    const char* DaylightStart;
    const char* StandardStart;
    int64_t Standard, Daylight;
  };
  // The year 2040 lies past the end of 32-bit time in January 2038. Berlin had no daylight time in
  // 1970, so both transitions are 0 and the offsets are equal. The years 1601 and 30828 are just
  // outside the supported range and give rules with every value 0.
  for (const Case& c : {
           Case{"Europe/Berlin", 2024, "2024-03-31 02:00:00", "2024-10-27 03:00:00", 3600, 7200},
           Case{"Europe/Berlin", 2040, "2040-03-25 02:00:00", "2040-10-28 03:00:00", 3600, 7200},
           Case{"Europe/Berlin", 1970, "0", "0", 3600, 3600},
           Case{"Australia/Sydney", 2024, "2024-10-06 02:00:00", "2024-04-07 03:00:00", 36000, 39600},
           Case{"America/New_York", 2024, "2024-03-10 02:00:00", "2024-11-03 02:00:00", -18000, -14400},
           Case{"UTC", 2024, "0", "0", 0, 0},
           Case{"Asia/Tokyo", 2024, "0", "0", 32400, 32400},
           Case{"Europe/Berlin", 1601, "0", "0", 0, 0},
           Case{"Europe/Berlin", 30828, "0", "0", 0, 0},
       }) {
    // The zone is set before the rules are fetched, since GetTimeZoneRules receives only the year.
    Zone(c.Zone);
    const TTimeZoneRules rules = GetTimeZoneRules(c.Year);
    EXPECT_EQ(Show(rules.DaylightStart), c.DaylightStart) << c.Zone << " " << c.Year;
    EXPECT_EQ(Show(rules.StandardStart), c.StandardStart) << c.Zone << " " << c.Year;
    EXPECT_EQ(rules.StandardOffset, c.Standard) << c.Zone << " " << c.Year;
    EXPECT_EQ(rules.DaylightOffset, c.Daylight) << c.Zone << " " << c.Year;
  }
}

TEST_F(ZoneTest, LocalTimeTypes) {
  Zone("Europe/Berlin");
  const TTimeZoneRules berlin = GetTimeZoneRules(2024);
  struct Case {
    TDateTime At;
    TLocalTimeType Expected;
  };
  auto at = [](int mo, int d, int h, int mi, int s) { return EncodeDateTime(2024, mo, d, h, mi, s, 0); };
  // The cases sit on both sides of each edge. On 31 March the clock jumps from 02:00 to 03:00, so
  // 02:00:00 to 02:59:59 does not exist. On 27 October the same hour occurs twice, and 03:00:00 is
  // the first unambiguous moment again.
  for (const Case& c : {Case{at(1, 15, 12, 0, 0), lttStandard}, Case{at(3, 31, 1, 59, 59), lttStandard},
                        Case{at(3, 31, 2, 0, 0), lttInvalid}, Case{at(3, 31, 2, 59, 59), lttInvalid},
                        Case{at(3, 31, 3, 0, 0), lttDaylight}, Case{at(7, 1, 0, 0, 0), lttDaylight},
                        Case{at(10, 27, 1, 59, 59), lttDaylight}, Case{at(10, 27, 2, 0, 0), lttAmbiguous},
                        Case{at(10, 27, 2, 59, 59), lttAmbiguous}, Case{at(10, 27, 3, 0, 0), lttStandard},
                        Case{at(12, 31, 23, 59, 59), lttStandard}})
    EXPECT_EQ(GetLocalTimeType(c.At, berlin), c.Expected) << Show(c.At);

  Zone("Australia/Sydney");  // daylight time spans the turn of the year
  // Daylight time starts in October and ends in April here, so the start is later in the year than
  // the end. January and December are then both daylight time, which a plain "between start and
  // end" test would get wrong.
  const TTimeZoneRules sydney = GetTimeZoneRules(2024);
  for (const Case& c : {Case{at(1, 15, 12, 0, 0), lttDaylight}, Case{at(7, 1, 0, 0, 0), lttStandard},
                        Case{at(4, 7, 2, 30, 0), lttAmbiguous}, Case{at(10, 6, 2, 30, 0), lttInvalid},
                        Case{at(12, 31, 23, 0, 0), lttDaylight}})
    EXPECT_EQ(GetLocalTimeType(c.At, sydney), c.Expected) << Show(c.At);

  // A daylight offset below the standard one.
  TTimeZoneRules negative;
  // The rules are filled in by hand, so the test needs no zone with such offsets. DaylightStart
  // again lies later in the year than StandardStart, which makes 1 January daylight time.
  negative.StandardOffset = 3600;
  negative.DaylightOffset = 0;
  negative.DaylightStart = at(10, 27, 2, 0, 0);
  negative.StandardStart = at(3, 31, 1, 0, 0);
  for (const Case& c : {Case{at(10, 27, 1, 30, 0), lttInvalid}, Case{at(10, 27, 2, 0, 0), lttDaylight},
                        Case{at(3, 31, 1, 30, 0), lttAmbiguous}, Case{at(3, 31, 2, 0, 0), lttStandard},
                        Case{at(1, 1, 0, 0, 0), lttDaylight}})
    EXPECT_EQ(GetLocalTimeType(c.At, negative), c.Expected) << Show(c.At);
  // Rules without any transition count the whole year as standard time.
  EXPECT_EQ(GetLocalTimeType(at(7, 1, 0, 0, 0), TTimeZoneRules{}), lttStandard);
}

TEST_F(ZoneTest, LocalTimeFromUtc) {
  struct Case {
    const char* Zone;
    TDateTime Utc;
    const char* Expected;
  };
  auto utc = [](int y, int mo, int d, int h, int mi, int s) { return EncodeDateTime(y, mo, d, h, mi, s, 0); };
  // One second of UTC decides at each edge: Berlin goes from 01:59:59 to 03:00:00 in March, and
  // from 02:59:59 back to 02:00:00 in October. The offset has to be chosen so that both passes
  // through the repeated hour come out right. The first Sydney case adds 11 hours and crosses into
  // the next year.
  for (const Case& c : {
           Case{"UTC", utc(2024, 7, 1, 12, 0, 0), "2024-07-01 12:00:00"},
           Case{"Asia/Tokyo", utc(2024, 7, 1, 20, 0, 0), "2024-07-02 05:00:00"},  // no daylight saving
           Case{"Europe/Berlin", utc(2024, 7, 1, 12, 0, 0), "2024-07-01 14:00:00"},
           Case{"Europe/Berlin", utc(2024, 1, 1, 22, 30, 0), "2024-01-01 23:30:00"},
           Case{"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59"},
           Case{"Europe/Berlin", utc(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00"},
           Case{"Europe/Berlin", utc(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59"},
           Case{"Europe/Berlin", utc(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00"},
           Case{"Australia/Sydney", utc(2023, 12, 31, 13, 0, 0), "2024-01-01 00:00:00"},
           Case{"Australia/Sydney", utc(2024, 4, 6, 15, 59, 59), "2024-04-07 02:59:59"},
           Case{"Australia/Sydney", utc(2024, 4, 6, 16, 0, 0), "2024-04-07 02:00:00"},
           Case{"Europe/Berlin", utc(1500, 7, 1, 12, 0, 0), "1500-07-01 12:00:00"},  // outside 1602..30827
       }) {
    Zone(c.Zone);
    EXPECT_EQ(Show(LocalTimeFromUTC(c.Utc)), c.Expected) << c.Zone << " " << Show(c.Utc);
  }
}

// --- Converters

struct Converted {
  TConvertStatus Status;
  std::string Text;
  // Taken from the convert info after the call, where the converter has replaced the buffer size
  // by the length of the text.
  int32_t DestLen;
};

// DestLen goes in as the room available and comes back changed, so a new info is needed for each
// call. The cast only fits the const test data to the non-const Source field.
TConvertInfo InfoFor(const void* source, int32_t sourceLen, void* dest, int32_t destLen, int32_t scale = 0) {
  TConvertInfo info;
  info.Source = const_cast<void*>(source);
  info.SourceLen = sourceLen;
  info.SourceScale = scale;
  info.Dest = dest;
  info.DestLen = destLen;
  info.FormatSettings = &PythonFormatSettings();
  return info;
}

// Filling the buffer with x makes a missing terminator visible as extra letters in the text, and
// strnlen keeps the read inside the 64 characters even then. A destLen above 64 would allow writes
// past the buffer.
Converted ToText(TConvertProc proc, const void* source, int32_t scale, int32_t destLen = 40) {
  char dest[64];
  std::memset(dest, 'x', sizeof dest);
  TConvertInfo info = InfoFor(source, 0, dest, destLen, scale);
  const TConvertStatus status = proc(info);
  return {status, std::string(dest, strnlen(dest, sizeof dest)), info.DestLen};
}

// No range check is made, so that the tests can build times such as 25:00 that a converter has to
// refuse.
TPythonTimeRecord PyTime(int h, int m, int s, uint32_t fraction) {
  TPythonTimeRecord t;
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(m);
  t.Second = static_cast<uint16_t>(s);
  t.Fraction = fraction;
  return t;
}

TEST(PythonConverters, TextToPythonTime) {
  using C = TPythonDataConverters;
  // The fraction counts microseconds, so ".25" is expected as 250000.
  struct Case {
    const char* Text;
    TConvertStatus Status;
    int H, M, S;
    uint32_t Fraction;
  };
  // Spaces around the text are ignored and a date in front of the time is dropped. For the two
  // refused texts the expected 9s are the values the record held before the call.
  for (const Case& c : {Case{"10:30:00", csSuccess, 10, 30, 0, 0}, Case{"  10:30:05.25 ", csSuccess, 10, 30, 5, 250000},
                        Case{"2024-01-02 23:59:59", csSuccess, 23, 59, 59, 0},
                        Case{"25:00:00", csInvalidDateTimeValue, 9, 9, 9, 9},
                        Case{"ten past", csInvalidDateTimeValue, 9, 9, 9, 9},
                        Case{"", csSuccess, 0, 0, 0, 0}}) {  // an empty text is the start of today
    TPythonTimeRecord dest = PyTime(9, 9, 9, 9);  // left as it was on failure
    TConvertInfo info = InfoFor(c.Text, static_cast<int32_t>(std::strlen(c.Text)), &dest, 12);
    EXPECT_EQ(C::StringToPythonTime(info), c.Status) << "'" << c.Text << "'";
    EXPECT_EQ(dest.Hour, c.H) << c.Text;
    EXPECT_EQ(dest.Minute, c.M) << c.Text;
    EXPECT_EQ(dest.Second, c.S) << c.Text;
    EXPECT_EQ(dest.Fraction, c.Fraction) << c.Text;
  }
}

TEST(PythonConverters, TextToPythonTimeStamp) {
  using C = TPythonDataConverters;
  // A text with only a time is completed with the current date, so the first case needs today's
  // year, month and day.
  const TSQLTimeStamp today = DateTimeToSQLTimeStamp(Date());
  struct Case {
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    TSQLTimeStamp Expected;
  };
  // A value that none of the texts yields, so a destination that was left alone can be told from
  // one that was written.
  const TSQLTimeStamp untouched = Stamp(7, 7, 7, 7, 7, 7, 7);
  for (const Case& c : {Case{"10:30:00", false, csSuccess, Stamp(today.Year, today.Month, today.Day, 10, 30, 0, 0)},
                        Case{"2024-01-02 10:30:05.5", false, csSuccess, Stamp(2024, 1, 2, 10, 30, 5, 500000)},
                        Case{"0001-01-01 00:00:01", false, csSuccess, Stamp(1, 1, 1, 0, 0, 1, 0)},
                        Case{"garbage", false, csInvalidDateTimeValue, untouched},
                        Case{"garbage", true, csInvalidDateTimeValue, Stamp(1899, 12, 30, 0, 0, 0, 0)}}) {
    TSQLTimeStamp dest = untouched;
    TConvertInfo info = InfoFor(c.Text, static_cast<int32_t>(std::strlen(c.Text)), &dest, 16);
    // Ignoring errors does not change the status, which still reports the invalid text. It changes
    // the destination, which then receives 1899-12-30 at midnight instead of keeping its old
    // value.
    info.IgnoreConvertErrors = c.Ignore;
    EXPECT_EQ(C::StringToPythonTimeStamp(info), c.Status) << c.Text;
    EXPECT_EQ(CompareSQLTimeStamps(dest, c.Expected), 0) << c.Text << ": " << SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss", dest);
    // Checked on its own so that a wrong fraction is reported as a number, since the text in the
    // message above stops at whole seconds.
    EXPECT_EQ(dest.Fractions, c.Expected.Fractions) << c.Text;
  }
  // The same from UTF-16 text.
  const std::u16string wide = u"2024-01-02 10:30:05.5";
  TSQLTimeStamp dest;
  // The source length is given in UTF-16 units, as size() returns them, and not in bytes.
  TConvertInfo info = InfoFor(wide.data(), static_cast<int32_t>(wide.size()), &dest, 16);
  EXPECT_EQ(C::WideStringToPythonTimeStamp(info), csSuccess);
  EXPECT_EQ(CompareSQLTimeStamps(dest, Stamp(2024, 1, 2, 10, 30, 5, 500000)), 0);
  EXPECT_EQ(dest.Fractions, 500000u);
}

TEST(PythonConverters, PythonTimeToText) {
  using C = TPythonDataConverters;
  struct Case {
    TPythonTimeRecord Time;
    int32_t Scale, DestLen;
    Converted Expected;
  };
  // Scale is the number of fraction digits written. 250000 with scale 3 gives ".250" and a length
  // of 8 + 1 + 3 = 12, and 5 microseconds need all six digits. Hour 25 and minute 60 are refused
  // with an empty text, while a buffer of 5 is too short for the 8 characters of a valid time.
  for (const Case& c : {Case{PyTime(10, 30, 5, 250000), 0, 40, {csSuccess, "10:30:05", 8}},
                        Case{PyTime(10, 30, 5, 250000), 3, 40, {csSuccess, "10:30:05.250", 12}},
                        Case{PyTime(0, 0, 0, 5), 6, 40, {csSuccess, "00:00:00.000005", 15}},
                        Case{PyTime(25, 0, 0, 0), 0, 40, {csInvalidDateTimeValue, "", 0}},
                        Case{PyTime(10, 60, 0, 0), 0, 40, {csInvalidDateTimeValue, "", 0}},
                        Case{PyTime(10, 30, 5, 0), 0, 5, {csValueOverflow, "", 5}}}) {
    const Converted got = ToText(C::PythonTimeToString, &c.Time, c.Scale, c.DestLen);
    EXPECT_EQ(got.Status, c.Expected.Status) << c.Expected.Text;
    // After an overflow neither the buffer nor the length is compared, so the last two expected
    // values of that case have no effect.
    if (got.Status != csValueOverflow) {
      EXPECT_EQ(got.Text, c.Expected.Text);
      EXPECT_EQ(got.DestLen, c.Expected.DestLen) << c.Expected.Text;
    }
  }
}

TEST(PythonConverters, PythonTimeStampToText) {
  using C = TPythonDataConverters;
  struct Case {
    TSQLTimeStamp Stamp;
    int32_t Scale;
    const char* Expected;
  };
  // Only the time of day is written. The dates differ between the cases to show that they leave no
  // trace in the text.
  for (const Case& c : {Case{Stamp(1, 1, 1, 10, 30, 5, 0), 0, "10:30:05"},
                        Case{Stamp(2024, 2, 29, 10, 30, 5, 250000), 2, "10:30:05.25"},
                        Case{Stamp(2024, 2, 29, 0, 0, 0, 0), 0, "00:00:00"}}) {
    const Converted got = ToText(C::PythonTimeStampToString, &c.Stamp, c.Scale);
    EXPECT_EQ(got.Status, csSuccess) << c.Expected;
    EXPECT_EQ(got.Text, c.Expected);

    char16_t wide[40];
    // The size is counted in UTF-16 units, matching the 40 elements of the array.
    TConvertInfo info = InfoFor(&c.Stamp, 0, wide, 40, c.Scale);
    EXPECT_EQ(C::PythonTimeStampToWideString(info), csSuccess);
    // Widening character by character is enough because the expected texts are plain ASCII.
    const std::u16string expected(c.Expected, c.Expected + std::strlen(c.Expected));
    // Building the string from the bare pointer reads up to the first zero, so the converter has
    // to terminate the wide text itself.
    EXPECT_EQ(std::u16string(wide), expected);
  }
}

TEST(PythonConverters, RegisteredInPairsWithTheirReverse) {
  // A manager of its own shows what RegisterConverters adds, whatever else was registered
  // elsewhere in the process.
  TConverterManager manager;
  TPythonConverterManager::Class.RegisterConverters(manager);
  using C = TPythonDataConverters;
  struct Case {
    uint16_t From, To;
    TConvertProc Converter, Back;
  };
  // Each pair is looked up in both directions, and the converter of one direction must be the
  // BackConverter of the other. An entry with the two swapped would read values as the wrong type.
  for (const Case& c : {Case{dtPythonTime, dtString, C::PythonTimeToString, C::StringToPythonTime},
                        Case{dtString, dtPythonTime, C::StringToPythonTime, C::PythonTimeToString},
                        Case{dtPythonTimeStamp, dtString, C::PythonTimeStampToString, C::StringToPythonTimeStamp},
                        Case{dtString, dtPythonTimeStamp, C::StringToPythonTimeStamp, C::PythonTimeStampToString},
                        Case{dtPythonTimeStamp, dtWideString, C::PythonTimeStampToWideString,
                             C::WideStringToPythonTimeStamp},
                        Case{dtWideString, dtPythonTimeStamp, C::WideStringToPythonTimeStamp,
                             C::PythonTimeStampToWideString}}) {
    const TOnDemandConverter* converter = manager.GetOnDemandConverter(c.From, c.To);
    // The lookup returns null for an unknown pair, so the test has to stop here before the pointer
    // is used.
    ASSERT_NE(converter, nullptr) << c.From << "->" << c.To;
    EXPECT_EQ(converter->Converter, c.Converter);
    EXPECT_EQ(converter->BackConverter, c.Back);
    EXPECT_EQ(converter->SizeConverter, nullptr);
    EXPECT_EQ(converter->BackSizeConverter, nullptr);
  }
  // Wide text is supported for the time stamp type only. The plain time type has no such
  // converter, and the lookup says so with null instead of falling back to another.
  EXPECT_EQ(manager.GetOnDemandConverter(dtPythonTime, dtWideString), nullptr);
}

TEST(PythonConverters, TheImportRegisteredThemWithTheVirtualTypeMap) {
  // Nothing is registered in this test. The shared manager must already have been filled when the
  // module was imported, and the two lookups take one narrow and one wide converter as samples.
  ASSERT_NE(VirtualConverterManager, nullptr);
  const TOnDemandConverter* toText = VirtualConverterManager->GetOnDemandConverter(dtPythonTimeStamp, dtString);
  ASSERT_NE(toText, nullptr);
  EXPECT_EQ(toText->Converter, TPythonDataConverters::PythonTimeStampToString);
  const TOnDemandConverter* fromWide = VirtualConverterManager->GetOnDemandConverter(dtWideString, dtPythonTimeStamp);
  ASSERT_NE(fromWide, nullptr);
  EXPECT_EQ(fromWide->Converter, TPythonDataConverters::WideStringToPythonTimeStamp);
}

}  // namespace
}  // namespace ostrix
