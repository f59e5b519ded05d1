// Date and time texts of virtual values.
#include "sqlengine/CRVirtualData.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/NumText.h"

namespace ostrix {

namespace {

constexpr uint16_t kTimeType = 22;  // the framework's dtTime

bool TryRead(uint16_t dataType, std::string_view text, const TFormatSettings& fs, TDateTime& value) {
  if (dataType == kTimeType && TryStrToTime(text, value, fs)) return true;
  return TryStrToDateTime(text, value, fs);
}

}  // namespace

TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text) {
  TFormatSettings iso = DefaultFormatSettings();
  iso.DateSeparator = '-';
  iso.TimeSeparator = ':';
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.LongTimeFormat = "hh:nn:ss";
  TDateTime value = 0;
  if (TryRead(dataType, text, iso, value) || TryRead(dataType, text, DefaultFormatSettings(), value)) return value;
  // A bare number is a count of days (with '.' as its decimal separator).
  TFormatSettings number = DefaultFormatSettings();
  number.DecimalSeparator = '.';
  double days;
  if (TryStrToFloat(text, days, number) && days >= MinDateTime && days <= MaxDateTime) return days;
  const char* what = dataType == kTimeType ? "'%s' is not a valid time" : "'%s' is not a valid date and time";
  throw EConvertError(Format(what, {std::string(text)}));
}

}  // namespace ostrix
