// Declared types and dates read from SQLite text, and the parts of a
// time-stamp text written for SQLite (SQLiteText.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/CRTimeStamp.h"

namespace ostrix {

// Splits a declared type such as DECIMAL(10,2): typeName keeps the text
// before '(' (untrimmed), size and scale the numbers in the parentheses; -1
// for a part that is absent or not a number. Without both parentheses the
// name stays as it is.
void ParseTypeSize(std::string& typeName, int32_t& size, int32_t& scale);

// Reads a time stamp with a time-zone offset ("date time +hh:mm") with the
// given separators and formats and three fraction digits; raises
// EConvertError("Could not parse SQL TimeStamp Offset string"). The process
// defaults are not touched, so threads may parse at the same time.
void LiteStrToTimeStampOffset(TSQLTimeStampOffset& value, std::string_view text, char dateSeparator,
                              char timeSeparator, std::string_view dateFormat, std::string_view timeFormat);

// The fraction part of a time-stamp text: empty for 0, else the process's
// decimal separator and the fraction padded to digits places, without
// trailing zeros (120 with 6 digits is ".00012").
void FractionToText(std::string& text, uint32_t fraction, int16_t digits);

// The offset part of a time-stamp text: empty for 0:00, else the sign of
// hours, two-digit hours, the separator and two-digit minutes ("+05:30").
void TimeZoneOffsetToText(std::string& text, int16_t hours, int16_t minutes, char separator);

}  // namespace ostrix
