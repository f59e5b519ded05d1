/*
 * Exercises the SQL time stamp functions: comparison, conversion to UTC and date-times, validity,
 * formatting, parsing and storage in a Variant. Most tests build a value with TS or TSO, hand it
 * to a library call, and compare the outcome as text through Text or as an error text through
 * MessageOf. One test instead runs a table of formats through both the time stamp formatter and
 * FormatDateTime and expects equal output.
 */
#include "base/CRTimeStamp.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// The casts check nothing, so impossible values such as month 13 or hour 24 reach the code under
// test unchanged. f is stored in Fractions as given.
TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
  TSQLTimeStamp t;
  t.Year = static_cast<int16_t>(y);
  t.Month = static_cast<uint16_t>(mo);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(s);
  t.Fractions = f;
  return t;
}

// The date passes through EncodeDateTime, so unlike TS this can only build real dates. The hour
// and minute are local to the offset and stay unshifted; tzh and tzm each carry their own sign.
TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int tzh, int tzm) {
  return DateTimeToSQLTimeStampOffset(EncodeDateTime(y, mo, d, h, mi, 0, 0), static_cast<int16_t>(tzh),
                                      static_cast<int16_t>(tzm));
}

std::string Text(const TSQLTimeStamp& t) { return SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", t); }

// Only Exception and its descendants are caught. When f returns normally the marker text comes
// back, which makes the caller's comparison fail visibly.
template <typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no exception)";
}

TEST(CRTimeStamp, Compare) {
  // The year decides first, so the later month and time of the second value do not count.
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1), TS(2023, 12, 31, 23, 59, 59)), 1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1, 0, 0, 0, 5), TS(2024, 1, 1, 0, 0, 0, 7)), -1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2024, 1, 1), TS(2024, 1, 1)), 0);
  // Offsets are compared as moments, not as fields: 10:00 at +02:00 and 08:00 at +00:00 are both
  // 08:00 UTC.
  EXPECT_EQ(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 10, 0, 2, 0), TSO(2024, 1, 1, 8, 0, 0, 0)), 0);
  EXPECT_GT(CompareSQLTimeStampOffsets(TSO(2024, 1, 1, 10, 0, 0, 0), TSO(2024, 1, 1, 10, 0, 2, 0)), 0);
}

TEST(CRTimeStamp, ToUTC) {
  // A positive offset is subtracted: 01:30 less two hours falls on the previous day, here also the
  // previous month and year. The next line carries the other way, 23:00 plus two hours.
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2024, 1, 1, 1, 30, 2, 0))), "2023-12-31 23:30:00.000");
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2024, 12, 31, 23, 0, -2, 0))), "2025-01-01 01:00:00.000");
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2024, 1, 1, 0, 10, 0, 30))), "2024-01-01 00:40:00.000");
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2024, 3, 1, 12, 0, 5, 30))), "2024-03-01 06:30:00.000");
}

TEST(CRTimeStamp, DateTimeConversions) {
  // The blank stamp becomes 0, but 0 converts back to 1899-12-30 and not to a blank stamp, so this
  // pair does not round-trip.
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0);
  // Before day 0 the time of day counts away from zero: the day is -1 and 06:00 is a quarter,
  // which gives -1.25 and not -0.75.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(1900, 1, 1, 12)), 2.5);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2024, 1, 1, 0, 0, 0, 1000)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2023, 2, 29)), EConvertError);
  EXPECT_EQ(Text(DateTimeToSQLTimeStamp(0)), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Text(DateTimeToSQLTimeStamp(EncodeDateTime(2024, 3, 1, 12, 5, 9, 42))), "2024-03-01 12:05:09.042");
}

TEST(CRTimeStamp, Validity) {
  // +14:00 is the upper limit, so adding 30 minutes makes the offset invalid. The lower limit is
  // -12:00.
  TSQLTimeStampOffset o = TSO(2024, 1, 1, 0, 0, 14, 0);
  EXPECT_TRUE(IsSQLTimeStampOffsetValid(o));
  o.TimeZoneMinute = 30;
  EXPECT_FALSE(IsSQLTimeStampOffsetValid(o));
  o.TimeZoneHour = -12;
  o.TimeZoneMinute = 0;
  EXPECT_TRUE(IsSQLTimeStampOffsetValid(o));
  o.TimeZoneHour = -13;
  EXPECT_FALSE(IsSQLTimeStampOffsetValid(o));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(o));  // the check accepts -13 and -14
  o.TimeZoneHour = 15;
  EXPECT_EQ(MessageOf([&] { CheckSQLTimeStampOffset(o); }), "Invalid SQL date/time values");

  EXPECT_TRUE(IsSQLTimeStampValid(TS(0, 0, 0)));
  EXPECT_TRUE(IsSQLTimeStampValid(TS(2024, 2, 0)));  // a day of 0 is not refused here
  EXPECT_FALSE(IsSQLTimeStampValid(TS(2023, 2, 29)));
  // Hours end at 23; 24 is not taken as the end of the day.
  EXPECT_FALSE(IsSQLTimeStampValid(TS(2024, 1, 1, 24)));
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  // One unit in Fractions is enough to make a stamp not blank, even with date and time all zero.
  EXPECT_FALSE(IsSQLTimeStampBlank(TS(0, 0, 0, 0, 0, 0, 1)));

  EXPECT_NO_THROW(CheckSQLTimeStamp(NullSQLTimeStamp));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 10, 30)));  // a time without a date
  // A bad date is quoted in the message, with Fractions unpadded at the end. A bad time, as in the
  // last check of this test, gets the general message instead.
  EXPECT_EQ(MessageOf([] { CheckSQLTimeStamp(TS(2024, 13, 1)); }),
            "Invalid date/timestamp : \"2024-13-01 00:00:00.0\"");
  // Stricter than IsSQLTimeStampValid, which accepts this same value.
  EXPECT_EQ(MessageOf([] { CheckSQLTimeStamp(TS(2024, 2, 0)); }),
            "Invalid date/timestamp : \"2024-02-00 00:00:00.0\"");
  EXPECT_EQ(MessageOf([] { CheckSQLTimeStamp(TS(2024, 1, 1, 23, 60)); }), "Invalid SQL date/time values");
}

TEST(CRTimeStamp, Format) {
  const TSQLTimeStamp t = TS(2024, 3, 1, 13, 5, 9, 7);
  EXPECT_EQ(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", t), "2024-03-01 13:05:09.007");
  // An empty format leaves the time out when it is midnight and shows it otherwise.
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 3, 1)), "2024-03-01");
  EXPECT_EQ(SQLTimeStampToStr("", TS(2024, 3, 1, 13, 5, 9)), "2024-03-01 13:05:09");
  // mm means minutes after an hour and the month elsewhere, so the same letters give 05 here and
  // 03 in the next line. There "/" also prints as the date separator of the settings, "-".
  EXPECT_EQ(SQLTimeStampToStr("hh:mm", t), "13:05");
  EXPECT_EQ(SQLTimeStampToStr("mm/dd", t), "03-01");
  EXPECT_EQ(SQLTimeStampToStr("d/m/yy", t), "1-3-24");
  // The marker stands after the hour yet changes it, so the format has to be searched ahead before
  // h is printed. Hour 13 becomes 1, and hour 0 becomes 12 in the next line.
  EXPECT_EQ(SQLTimeStampToStr("h:nn am/pm", t), "1:05 pm");
  EXPECT_EQ(SQLTimeStampToStr("h:nn AM/PM", TS(2024, 3, 1, 0, 5)), "12:05 AM");
  EXPECT_EQ(SQLTimeStampToStr("hh a/p", TS(2024, 3, 1, 9)), "09 a");
  EXPECT_EQ(SQLTimeStampToStr("h ampm", t), "1 PM");
  EXPECT_EQ(SQLTimeStampToStr("hh 'am/pm' a", t), "13 am/pm a");  // a quoted am/pm does not switch to 12 hours
  EXPECT_EQ(SQLTimeStampToStr("ddd dddd mmm mmmm", t), "Fri Friday Mar March");
  EXPECT_EQ(SQLTimeStampToStr("aaa aaaa", t), "Fri Friday");
  // A doubled quote is no escape: 'o' closes, then 'clock opens a new quoted run that lasts to the
  // end of the format, so no quote is printed.
  EXPECT_EQ(SQLTimeStampToStr("\"at\" hh 'o''clock", t), "at 13 oclock");
  EXPECT_EQ(SQLTimeStampToStr("yyyy", TS(1066, 10, 14)), "1066");
  EXPECT_EQ(SQLTimeStampToStr("yy", TS(7, 1, 1)), "07");
  EXPECT_EQ(SQLTimeStampToStr("ddddd t", t), "2024-03-01 1:05 PM");
  TFormatSettings deep = DefaultFormatSettings();
  deep.ShortDateFormat = "dd/t";  // a nested format inside a nested format gives nothing
  // ddddd expands to "dd/t": 01, the separator, and nothing for the nested t. c expands the same
  // date format, then a space and the long time.
  EXPECT_EQ(SQLTimeStampToStr("ddddd|c", t, deep), "01-|01- 13:05:09");
  EXPECT_EQ(SQLTimeStampToStr("tt", t), "13:05:09");
  const TSQLTimeStamp f = TS(2024, 3, 1, 0, 0, 0, 123);
  // Up to three letters print that many leading digits of the three-digit value. More letters pad
  // with zeros on the left, up to seven digits.
  EXPECT_EQ(SQLTimeStampToStr("z|zz|zzz|zzzz|zzzzzzzzz", f), "1|12|123|0123|0000123");
  // Weekday names need a valid date; other letters do not.
  EXPECT_EQ(SQLTimeStampToStr("mm-dd", TS(2023, 2, 30)), "02-30");
  EXPECT_THROW(SQLTimeStampToStr("dddd", TS(2023, 2, 30)), EConvertError);
}

// A time stamp and a date-time of the same moment print alike under one
// format interpreter: AM/PM markers, quoted text, nesting and separators
// agree. They differ only where the value does: z prints Fractions from the
// left (a date-time's milliseconds whole), and "c" shows the time of a time
// stamp whose Fractions alone are set (a date-time's milliseconds never).
TEST(CRTimeStamp, FormatAgreesWithDateTimeFormatting) {
  // Of the z formats only three-letter runs are listed, because z and zz print differently for the
  // two types. Unclosed quotes and letters without a meaning are included on purpose.
  const char* formats[] = {
      "c", "", "yyyy-mm-dd hh:nn:ss", "d dd ddd dddd ddddd dddddd", "m mm mmm mmmm", "y yy yyyy",
      "h hh n nn s ss", "hh:mm", "mm/dd", "t|tt", "h:nn am/pm", "h:nn AM/PM", "hh A/P", "h a/p", "h ampm",
      "hh 'am/pm'", "hh \"am/pm\" a/p", "hh 'it''s' am/pm", "hh 'a' am/pm", "h h:nn am/pm", "ampm hh",
      "am/pm hh", "hh am/pm hh", "hh:nn a", "hh aaa am/pm", "h 'h' am/pm", "hh \"'\" am/pm", "aaa aaaa",
      "'Date:' yyyy \"at\" hh", "yyyy 'unclosed", "hh 'unclosed am/pm", "x#e! 12", "zzz", "hh:nn:ss.zzz ampm",
  };
  TFormatSettings python = DefaultFormatSettings();
  python.ShortDateFormat = "yyyy-mm-dd";
  python.LongTimeFormat = "hh:mm:ss";
  python.DateSeparator = '-';
  const TFormatSettings settings[] = {TFormatSettings(), python};
  // The times cover both 12-hour edge cases (00:30 and noon), day 0 and a plain midnight. None has
  // milliseconds alone, since "c" would then differ.
  const TDateTime values[] = {EncodeDateTime(2025, 5, 6, 13, 4, 5, 7), EncodeDateTime(2025, 5, 6, 0, 30, 0, 0),
                              EncodeDateTime(2024, 2, 29, 12, 0, 59, 999), EncodeDateTime(1899, 12, 30, 23, 59, 0, 0),
                              EncodeDate(2000, 1, 1)};
  for (const TFormatSettings& fs : settings)
    for (const TDateTime dt : values)
      for (const char* format : formats)
        EXPECT_EQ(SQLTimeStampToStr(format, DateTimeToSQLTimeStamp(dt), fs), FormatDateTime(format, dt, fs))
            << format << " of " << dt;

  // Only the milliseconds are set, the case kept out of the table above.
  const TDateTime half = EncodeDateTime(2025, 5, 6, 0, 0, 0, 123);
  const TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(half);
  EXPECT_EQ(FormatDateTime("z|zz|zzz|zzzz", half), "123|123|123|123");
  EXPECT_EQ(SQLTimeStampToStr("z|zz|zzz|zzzz", stamp), "1|12|123|0123");
  EXPECT_EQ(FormatDateTime("c", half), "2025-05-06");
  EXPECT_EQ(SQLTimeStampToStr("c", stamp), "2025-05-06 00:00:00");
}

TEST(CRTimeStamp, ParseFractions) {
  const TFormatSettings& fs = DefaultFormatSettings();
  EXPECT_EQ(ParseTimeStampFractions("2024-03-01 10:20:30", fs, 3), 0u);
  // Text that is no date gives 0 here, not an exception.
  EXPECT_EQ(ParseTimeStampFractions("not a date", fs, 3), 0u);
  TSQLTimeStamp t;
  // The digits after the point are read as a whole number, so leading zeros leave no trace: .0001
  // gives 1 and .0005 gives 5.
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-03-01 10:20:30.0001", t, 4));
  EXPECT_EQ(t.Fractions, 1u);
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-03-01 10:20:30.000123", t, 3));
  EXPECT_EQ(t.Fractions, 123u);
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-03-01 10:20:00.0005", t, 4));
  EXPECT_EQ(t.Fractions, 5u);
  EXPECT_EQ(Text(t), "2024-03-01 10:20:00.005");
}

TEST(CRTimeStamp, Parse) {
  // Starting from a value that is not blank shows the difference between two failures: empty text
  // leaves t alone, while an impossible date clears it.
  TSQLTimeStamp t = TS(1, 1, 1);
  EXPECT_FALSE(TryStrToSQLTimeStamp("", t, 3));
  EXPECT_EQ(t.Year, 1);  // not written
  EXPECT_FALSE(TryStrToSQLTimeStamp("2024-13-01", t, 3));
  EXPECT_TRUE(IsSQLTimeStampBlank(t));
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-03-01 12:00:00", t, 3));
  EXPECT_EQ(Text(t), "2024-03-01 12:00:00.000");

  TSQLTimeStampOffset o;
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-03-01 12:00:00 +05:30", o, 3));
  EXPECT_EQ(o.Hour, 12);
  EXPECT_EQ(o.TimeZoneHour, 5);
  EXPECT_EQ(o.TimeZoneMinute, 30);
  // Extra spaces before the offset are accepted.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-03-01 12:00:00   -03:00", o, 3));
  EXPECT_EQ(o.TimeZoneHour, -3);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  // A missing offset means +00:00, and it overwrites the -3 left from the parse before.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2024-03-01 12:00:00", o, 3));
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  // An offset out of range returns false and clears the result, date included.
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("2024-03-01 12:00:00 +15:00", o, 3));
  EXPECT_EQ(o.Year, 0);
  EXPECT_EQ(o.TimeZoneHour, 0);
  // An offset that is not numeric throws even from the Try form, so callers cannot rely on the
  // return value alone.
  EXPECT_THROW(TryStrToSQLTimeStampOffset("2024-03-01 12:00:00 +xx", o, 3), EConvertError);
  EXPECT_EQ(MessageOf([] { StrToSQLTimeStampOffset("2024-02-30 12:00:00 +01:00", 3); }),
            "Could not parse SQL TimeStamp Offset string");
}

TEST(CRTimeStamp, Variants) {
  const TSQLTimeStamp t = TS(2024, 3, 1, 13, 5, 9, 7);
  Variant v = VarSQLTimeStampCreate(t);
  EXPECT_EQ(v.VType(), VarSQLTimeStamp());
  EXPECT_NE(VarSQLTimeStamp(), VarSQLTimeStampOffset());
  Variant copy = v;
  EXPECT_EQ(CompareSQLTimeStamps(VarToSQLTimeStamp(copy), t), 0);
  EXPECT_EQ(VarCompareValue(v, VarSQLTimeStampCreate(TS(2024, 3, 1))), vrGreaterThan);
  EXPECT_EQ(VarCompareValue(v, copy), vrEqual);
  EXPECT_THROW(VarSQLTimeStampCreate(TS(2024, 2, 30)), EConvertError);
  Variant kept(5);
  EXPECT_THROW(VarSQLTimeStampCreate(kept, TS(2024, 2, 30)), EConvertError);
  EXPECT_TRUE(kept.IsEmpty());  // cleared first, no Variant made

  EXPECT_TRUE(IsSQLTimeStampBlank(VarToSQLTimeStamp(Null())));
  EXPECT_TRUE(IsSQLTimeStampBlank(VarToSQLTimeStamp(Variant())));
  // Date and floating-point Variants are both read as date-times: 2.5 is noon on 1900-01-01.
  // Strings and integers are refused below.
  EXPECT_EQ(Text(VarToSQLTimeStamp(VarFromDateTime(2.5))), "1900-01-01 12:00:00.000");
  EXPECT_EQ(Text(VarToSQLTimeStamp(Variant(2.5))), "1900-01-01 12:00:00.000");
  EXPECT_EQ(MessageOf([] { VarToSQLTimeStamp(Variant("2024-03-01")); }), "Invalid variant type cast");
  EXPECT_THROW(VarToSQLTimeStamp(Variant(1)), EVariantError);

  // Unlike the plain stamp, the offset type does accept strings, narrow or UTF-16, and parses
  // them.
  const TSQLTimeStampOffset parsed = VarToSQLTimeStampOffset(Variant("2024-03-01 12:00:00 +05:30"));
  EXPECT_EQ(parsed.TimeZoneHour, 5);
  EXPECT_EQ(parsed.TimeZoneMinute, 30);
  EXPECT_EQ(VarToSQLTimeStampOffset(Variant(u"2024-03-01 12:00:00 -01:00")).TimeZoneHour, -1);
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant("junk")), EConvertError);
  Variant vo = VarSQLTimeStampOffsetCreate(parsed);
  EXPECT_EQ(vo.VType(), VarSQLTimeStampOffset());
  EXPECT_EQ(CompareSQLTimeStampOffsets(VarToSQLTimeStampOffset(vo), parsed), 0);
  // Equality inside Variants also goes by the moment: 12:00 at +05:30 is 06:30 UTC.
  EXPECT_EQ(VarCompareValue(vo, VarSQLTimeStampOffsetCreate(TSO(2024, 3, 1, 6, 30, 0, 0))), vrEqual);
  // A Variant holding a plain stamp is not converted to one with an offset.
  EXPECT_THROW(VarToSQLTimeStampOffset(v), EVariantError);
  EXPECT_TRUE(IsSQLTimeStampBlank(VarToSQLTimeStamp(Null())));
}

}  // namespace
}  // namespace ostrix
