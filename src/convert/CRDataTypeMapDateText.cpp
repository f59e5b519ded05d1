// Date and time values as text: the five date and time types into the four
// string types and the two text large objects.
#include <cstdlib>

#include "base/CRTimeStamp.h"
#include "convert/CRDataTypeMapValue.h"

namespace ostrix {

using namespace valueconv;

namespace {

// Each source makes its text under the (already shortened) format and gives
// the conversion status. A failed test gives the empty text.
struct SourceDate {
  // A day number of 0 or less fails before the text is touched, so the caller's empty string stays
  // as it was. An empty format, which shortening can also produce, falls back to "ddddd".
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const int32_t day = ReadUnaligned<int32_t>(info.Source);
    if (day <= 0) return csInvalidDateTimeValue;
    text = FormatDateTime(format.empty() ? "ddddd" : format, TDateTimeOfPair({day, 0}));
    return csSuccess;
  }
};

// Unlike the day number above, a count of 0 is valid here and means midnight. DateDelta fills the
// date half because the pair needs a day to become a TDateTime.
struct SourceTime {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const int32_t count = ReadUnaligned<int32_t>(info.Source);
    if (count < 0) return csInvalidDateTimeValue;
    text = FormatDateTime(format.empty() ? "tt" : format, TDateTimeOfPair({DateDelta, count}));
    return csSuccess;
  }
};

struct SourceDateTime {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    DayPair pair;
    // Whatever code the split fails with, the caller sees csInvalidDateTimeValue, and the pair is
    // not used.
    if (SplitDateTime(ReadUnaligned<double>(info.Source), pair) != csSuccess) return csInvalidDateTimeValue;
    text = FormatDateTime(format.empty() ? "c" : format, TDateTimeOfPair(pair));
    return csSuccess;
  }
};

struct SourceTimeStamp {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    // A null FormatSettings pointer selects the default settings. SourceScale sets how many
    // fraction digits follow the seconds.
    const TFormatSettings& settings = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
    TDataConverters::SQLTimeStampToText(ReadUnaligned<TSQLTimeStamp>(info.Source), info.SourceScale, text, format, settings);
    return csSuccess;
  }
};

// Pads 5 to "05" and leaves 12 alone. The test counts characters, so "-5" would pass as two
// digits; the offset hour therefore comes in without its sign.
std::string TwoDigits(int value) {
  std::string digits = std::to_string(value);
  return digits.size() == 1 ? "0" + digits : digits;
}

struct SourceTimeStampOffset {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const TSQLTimeStampOffset value = ReadUnaligned<TSQLTimeStampOffset>(info.Source);
    TDataConverters::SQLTimeStampToText(StampOf(value), info.SourceScale, text, format, DefaultFormatSettings());
    // The sign is taken from the hour alone and written apart from the digits: hour -3 with minute
    // 30 gives " -03:30".
    text += value.TimeZoneHour >= 0 ? " +" : " -";
    text += TwoDigits(std::abs(value.TimeZoneHour));
    text += ':';
    text += TwoDigits(value.TimeZoneMinute);
    return csSuccess;
  }
};

template <class Source>
TConvertStatus MakeText(const TConvertInfo& info, std::string& text) {
  // The format is shortened to DestLen before any text is made, so that parts such as milliseconds
  // can be dropped instead of the finished text being cut.
  const std::string format = TDataConverters::TruncateDateTimeFormat(info.Format, info.DestLen);
  return Source::Text(info, format, text);
}

template <class Source, TextKind Kind>
TConvertStatus DateValueToText(TConvertInfo& info) {
  std::string text;
  const TConvertStatus status = MakeText<Source>(info, text);
  // The writer also runs after a failed test, when it gets the empty text. The status of the
  // source then outranks the one from writing.
  const TConvertStatus written = WriteTextOverflow(info, text, Kind);
  return status != csSuccess ? status : written;
}

template <class Source, bool Wide>
TConvertStatus DateValueToMemo(TConvertInfo& info) {
  std::string text;
  const TConvertStatus status = MakeText<Source>(info, text);
  const TConvertStatus written = WriteMemoText(info, text, Wide);
  return status != csSuccess ? status : written;
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_DATE_TEXT(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
