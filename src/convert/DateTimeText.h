// Date, time and date-time texts read into date-times.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/DateUtils.h"

namespace ostrix {

// Reads a date, time or date-time text with the given separators and formats
// (date fields ordered as in dateFormat), or a bare number: with numberDates
// an integer is Unix seconds and a number with one separator a Julian day,
// without it both are day counts. A fraction of a second after the seconds
// goes to fraction in microseconds and is not added to the result. An
// unreadable date-time text gives failed and 0; a bare number that does not
// read raises EConvertError, and so does a Julian day no date-time can hold.
// For dtDate the result is the whole days, for dtTime the time of day.
TDateTime LiteStrToDateTime(uint16_t dataType, std::string_view text, char dateSeparator, char timeSeparator,
                            std::string_view dateFormat, std::string_view timeFormat, bool numberDates,
                            int32_t& fraction, bool& failed);

// Whether the separators and formats are the defaults ('-', ':',
// "yyyy-mm-dd", "hh:nn:ss"), for which LiteCanonicalStrToDateTime may read
// a text first.
bool IsCanonicalLiteDateFormat(char dateSeparator, char timeSeparator, std::string_view dateFormat,
                               std::string_view timeFormat);

// The text every date of a scan comes as, "yyyy-mm-dd hh:nn:ss" with an
// optional '.' and 1 to 9 digits, a year from 1000 on and a valid date and
// time: reads it as LiteStrToDateTime does with the default formats and
// returns true; false (nothing read) for any other text.
bool LiteCanonicalStrToDateTime(uint16_t dataType, std::string_view text, TDateTime& result, int32_t& fraction);

// The date-time of a date or time text of a virtual value (DataType: the
// framework's dtDate 21, dtTime 22 or dtDateTime 23; dtDate keeps the whole
// days, dtTime the time of day), as ReadDateOrDays reads it. A text that
// does not read raises EConvertError.
TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text);

// A date-time that a date text names, to 100 nanoseconds: its calendar
// fields, the day 1899-12-30 for a time alone.
struct TDateText {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0;
  int32_t Ticks = 0;  // the fraction of the second, in 100-nanosecond units
};

// The one reading of the texts a program gives for a Date/Time or Date/Time
// Extended column: what a write stores and what a comparison with the
// column's values compares. A date "y-m-d" (a year of one or two digits
// falls in the hundred years from the settings' two-digit-year window
// before the current year on; of three or four, as written), optionally followed by a blank or 'T' and
// a time; or a time alone. A time is "h:n", ":s" and a fraction of the
// second after '.' (digits past the seventh cut), or an hour alone after a
// date; "AM"/"PM" before or after it makes the hour one of 1 to 12. Blanks
// may stand around every field. False, without raising, for any other
// text: digits alone (a year, a day count) and a year and month without a
// day are no date-time.
bool ReadDateText(std::string_view text, TDateText& value);
// The same for a text that must be one: EConvertError "'...' is not a
// valid date and time" for any other.
TDateText ReadDateTextOrRaise(std::string_view text);

// How Access's functions (CDate, Year, DateAdd, ...), calculated columns and
// defaults read a text as a date-time: a date text (ReadDateText), cut to the
// millisecond, or else a number, which counts days since 1899-12-30 (so
// "1996" is 1905-06-18). False for any other text.
bool ReadDateOrDays(std::string_view text, TDateTime& value);

// The text by which a date text compares: "yyyy-mm-dd hh:nn:ss.fffffff",
// DateTextKeyLength characters written to out, whose order is the order of
// the date-times.
inline constexpr size_t DateTextKeyLength = 27;
void WriteDateTextKey(const TDateText& value, char* out);

// The date-time of a date text, its fraction of the second cut to the
// millisecond.
TDateTime DateTextToDateTime(const TDateText& value);

}  // namespace ostrix
