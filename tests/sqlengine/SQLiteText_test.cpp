/*
 * Checks the text routines behind the SQLite provider: splitting a declared column type, parsing a
 * timestamp with a zone offset, and writing fractions and offsets as text. The tests are
 * table-driven and share no state. Output variables start with junk values, so a result that was
 * left unset shows up as a mismatch. The parsing test also runs several threads with different
 * formats and then checks that the global format settings kept their values.
 */
#include "sqlengine/SQLiteText.h"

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
    // 7 is not an expected result, so a missing part must really be written as -1 and not just
    // left alone.
    int32_t size = 7, scale = 7;
    ParseTypeSize(name, size, scale);
    EXPECT_EQ(name, c.name) << c.declared;
    EXPECT_EQ(size, c.size) << c.declared;
    EXPECT_EQ(scale, c.scale) << c.declared;
  }
}

TEST(LiteClassesVirtual, TimeStampWithOffsetFromTwoThreads) {
  TFormatSettings& defaults = DefaultFormatSettings();
  // A copy, while defaults is a reference to the live settings; the comparison at the end would
  // catch a parser that changes them.
  const TFormatSettings saved = defaults;

  TSQLTimeStampOffset value;
  LiteStrToTimeStampOffset(value, "2024-03-05 06:07:08.250 +05:30", '-', ':', "yyyy-mm-dd", "hh:nn:ss");
  EXPECT_EQ(value.Year, 2024);
  EXPECT_EQ(value.Month, 3);
  EXPECT_EQ(value.Day, 5);
  EXPECT_EQ(value.Hour, 6);
  EXPECT_EQ(value.Minute, 7);
  EXPECT_EQ(value.Second, 8);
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
          // An exception leaving a thread function would end the whole process, so it is counted
          // as a wrong result instead.
          ++wrong;
          continue;
        }
        if (v.Year != 2024 || v.Month != form.month || v.Day != form.day || v.Hour != 6 || v.Minute != 7 ||
            v.Second != 8 || v.TimeZoneHour != -3 || v.TimeZoneMinute != 0)
          ++wrong;
      }
    });
  // The joins must come before wrong and the defaults are read, or the threads could still be
  // running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(defaults.DateSeparator, saved.DateSeparator);
  EXPECT_EQ(defaults.TimeSeparator, saved.TimeSeparator);
  EXPECT_EQ(defaults.ShortDateFormat, saved.ShortDateFormat);
  EXPECT_EQ(defaults.LongTimeFormat, saved.LongTimeFormat);
}

TEST(LiteClassesVirtual, FractionAndOffsetTexts) {
  // The number is padded with zeros on the left to the given digits and loses its trailing zeros:
  // 120 with 6 digits is 000120, hence ".00012". More digits than asked for are kept, and zero
  // gives an empty text.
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
  // Hours carry the sign and both parts take two digits, so -10 and 15 give "-10:15"; a zero
  // offset gives an empty text.
  struct OffsetCase {
    int16_t hours, minutes;
    char separator;
    const char* text;
  } offsets[] = {{0, 0, ':', ""},        {5, 30, ':', "+05:30"}, {-3, 0, ':', "-03:00"},
                 {-10, 15, ':', "-10:15"}, {0, 45, '.', "+00.45"}, {14, 0, ':', "+14:00"}};
  for (const auto& c : offsets) {
    std::string text = "old";
    TimeZoneOffsetToText(text, c.hours, c.minutes, c.separator);
    EXPECT_EQ(text, c.text) << c.hours << ":" << c.minutes;
  }
}

}  // namespace
}  // namespace ostrix
