// Date and time texts of virtual values.
#include "base/MemData.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/LiteClassesVirtual.h"

namespace ostrix {

namespace {

// One reading with the given separators and formats; false when the text is
// no date-time in that form. A text with fewer than two separators is read
// as a day count (number dates off), which raises when it is no number.
bool TryRead(uint16_t dataType, std::string_view text, char dateSeparator, char timeSeparator,
             std::string_view dateFormat, std::string_view timeFormat, TDateTime& value) {
  int32_t fraction;  // the fraction of a second is dropped
  bool failed;
  try {
    value = LiteStrToDateTime(dataType, text, dateSeparator, timeSeparator, dateFormat, timeFormat, false, fraction,
                              failed);
  } catch (const EConvertError&) {
    return false;
  }
  return !failed;
}

}  // namespace

TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text) {
  TDateTime value = 0;
  // The parser gives 0 for a text shorter than two characters; a single
  // digit still counts as days.
  if (text.size() < 2) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
      return dataType == dtTime ? 0 : static_cast<TDateTime>(text[0] - '0');
  } else {
    if (TryRead(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", value)) return value;
    const TFormatSettings& fs = DefaultFormatSettings();
    if (TryRead(dataType, text, fs.DateSeparator, fs.TimeSeparator, fs.ShortDateFormat, fs.LongTimeFormat, value))
      return value;
  }
  // A text that is no date never stands for day 0.
  const char* what = dataType == dtTime ? "'%s' is not a valid time" : "'%s' is not a valid date and time";
  throw EConvertError(Format(what, {std::string(text)}));
}

}  // namespace ostrix
