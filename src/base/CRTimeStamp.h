// SQL time stamps: the records of the time-stamp and time-stamp-with-offset
// data types, their checks, comparisons, conversions, text parsing and
// formatting, and the two custom Variant types that carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ClassDesc.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

namespace ostrix {

struct TSQLTimeStamp {
  int16_t Year = 0;  // handled as unsigned
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  // Milliseconds when the value comes from a date-time value; the fraction
  // digits as an integer when it comes from text.
  uint32_t Fractions = 0;
};

struct TSQLTimeStampOffset {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;
  int16_t TimeZoneHour = 0;    // east positive, the sign of the whole offset
  int16_t TimeZoneMinute = 0;  // 0..59
};

static_assert(sizeof(TSQLTimeStamp) == 16 && offsetof(TSQLTimeStamp, Fractions) == 12);
static_assert(sizeof(TSQLTimeStampOffset) == 20 && offsetof(TSQLTimeStampOffset, Fractions) == 12 &&
              offsetof(TSQLTimeStampOffset, TimeZoneHour) == 16 && offsetof(TSQLTimeStampOffset, TimeZoneMinute) == 18);

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

// Checks and comparisons.
bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts);
bool IsSQLTimeStampValid(const TSQLTimeStamp& ts);
bool IsSQLTimeStampOffsetValid(const TSQLTimeStampOffset& ts);
// EConvertError for invalid non-blank values: "Invalid date/timestamp : "..."" for
// the date part, "Invalid SQL date/time values" for the time part (and every
// failure of the offset record).
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// -1, 0 or 1, field by field.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both in UTC, then the difference of the first differing field.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// Conversions. The date-time forms raise EConvertError for values out of range.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
// With the local offset from UTC at the moment of the call.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dt);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dt, int16_t timeZoneHour, int16_t timeZoneMinute);
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts);

// Text. An invalid or unparsable text gives false and the null record (an
// empty text leaves the record unwritten in the default-settings forms).
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int precision);
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int precision, const TFormatSettings& fs);
// "date-time blanks sign hh:mm". A malformed offset after the blank raises
// the time parse's EConvertError. The forms without settings use the
// process defaults.
bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int precision);
bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int precision,
                                const TFormatSettings& fs);
// EConvertError("Could not parse SQL TimeStamp Offset string") on failure.
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view text, int precision);
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view text, int precision, const TFormatSettings& fs);
// The fraction digits that follow the seconds of the text, padded to
// precision digits, as an integer; 0 when there are none.
uint32_t ParseTimeStampFractions(std::string_view text, const TFormatSettings& fs, int precision);
// Formats the record's fields by the date-time format letters; Fractions and
// years before 1899 print as stored. An empty format is "C".
std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts,
                              const TFormatSettings& fs = DefaultFormatSettings());

// Carriers of the custom Variant types; constructing one checks the value.
class TSQLTimeStampData : public TObject {
public:
  OSTRIX_CLASS(TSQLTimeStampData, TObject, TClassDesc)
  explicit TSQLTimeStampData(const TSQLTimeStamp& value) : Value(value) { CheckSQLTimeStamp(value); }
  TSQLTimeStamp Value;
};

class TSQLTimeStampOffsetData : public TObject {
public:
  OSTRIX_CLASS(TSQLTimeStampOffsetData, TObject, TClassDesc)
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value) : Value(value) {
    CheckSQLTimeStampOffset(value);
  }
  TSQLTimeStampOffset Value;
};

// The Variant type codes given at registration.
TVarType VarSQLTimeStamp();
TVarType VarSQLTimeStampOffset();

// Variants holding a checked copy of the record.
void VarSQLTimeStampCreate(Variant& v, const TSQLTimeStamp& ts);
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts);
void VarSQLTimeStampOffsetCreate(Variant& v, const TSQLTimeStampOffset& ts);
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts);
// Empty or Null give the null record; other unsupported kinds raise
// EVariantError("Invalid variant type cast").
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);

// Start-up and shut-down: registration of the two custom Variant types.
void CRTimeStampInitialize();
void CRTimeStampFinalize();

}  // namespace ostrix
