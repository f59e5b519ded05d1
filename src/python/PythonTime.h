// The Python tier's time support that needs no interpreter: the time-zone
// rules of a year and the conversion from UTC to local time (for the
// FromTicks functions), the time record of data type 251, and the six
// converters between the Python-side time types (251, 252) and text that the
// module registers with the converter registry of the virtual type map.
#pragma once

#include <cstdint>

#include "convert/CRDataTypeMap.h"
#include "platform/ClassDesc.h"
#include "platform/DateUtils.h"

namespace ostrix {

// The time record of dtPythonTime (251): the fraction holds microseconds.
struct TPythonTimeRecord {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Reserved = 0;
  uint32_t Fraction = 0;
};
static_assert(sizeof(TPythonTimeRecord) == 12);

// Time-zone rules of one year. The starts are local date-times (0 when the
// zone keeps standard time all year): the daylight start in standard time,
// the standard start in daylight time. Offsets in seconds, east positive.
struct TTimeZoneRules {
  TDateTime DaylightStart = 0;
  TDateTime StandardStart = 0;
  int64_t StandardOffset = 0;
  int64_t DaylightOffset = 0;
};

// Classification of a local date-time under a year's rules.
enum TLocalTimeType : uint8_t { lttStandard = 0, lttDaylight = 1, lttAmbiguous = 2, lttInvalid = 3 };

// The date-time of a transition in `year`: the `weekNumber`-th `weekday`
// (0 Sunday .. 6 Saturday; week 5 means the last such weekday) of the month,
// at the given time of day; 0 when month, weekday and week number are all 0.
TDateTime TransitionDateTime(int year, int month, int weekday, int weekNumber, int hour, int minute, int second);

// The rules of `year` from the system's time-zone database (TZ, else
// /etc/localtime): all zero outside the years 1602..30827.
TTimeZoneRules GetTimeZoneRules(int year);
TLocalTimeType GetLocalTimeType(TDateTime dt, const TTimeZoneRules& rules);
// Local date-time of a UTC date-time, by the rules of its year; ambiguous
// local times stay on standard time.
TDateTime LocalTimeFromUTC(TDateTime utc);

// The Python tier's converters (sources and destinations as in
// CRDataTypeMap.h; 251 is TPythonTimeRecord, 252 a TSQLTimeStamp whose
// fraction holds microseconds).
class TPythonDataConverters : public TDataConverters {
public:
  static TConvertStatus StringToPythonTime(TConvertInfo& info);
  static TConvertStatus PythonTimeToString(TConvertInfo& info);
  static TConvertStatus StringToPythonTimeStamp(TConvertInfo& info);
  static TConvertStatus PythonTimeStampToString(TConvertInfo& info);
  static TConvertStatus WideStringToPythonTimeStamp(TConvertInfo& info);
  static TConvertStatus PythonTimeStampToWideString(TConvertInfo& info);
};

// The class whose class-level RegisterConverters adds the six converters,
// each with its reverse as back converter: (251, 1), (1, 251), (252, 1),
// (1, 252), (252, 3), (3, 252).
class TPythonConverterManagerClass : public TClassDesc {
public:
  using TClassDesc::TClassDesc;
  virtual void RegisterConverters(TConverterManager& manager) const;
};

struct TPythonConverterManager {
  static constexpr TPythonConverterManagerClass Class{"TPythonConverterManager", nullptr};
};

}  // namespace ostrix
