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
// days, dtTime the time of day). Read first as "yyyy-mm-dd[ hh:nn:ss[.fff]]"
// ("hh:nn:ss" for a time), then with the process's date and time formats;
// a bare number counts as days since 1899-12-30. A text that neither reads
// raises EConvertError.
TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text);

// The date-time of a date, time or date-time text as VirtualStrToDateTime
// reads it, and the fraction of a second it gives (microseconds, not in
// value); false, without raising, for a text that does not read or that
// reads as a bare number.
bool TryDateTimeText(std::string_view text, TDateTime& value, int32_t& fraction);

}  // namespace ostrix
