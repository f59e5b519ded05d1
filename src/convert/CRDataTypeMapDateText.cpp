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
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const int32_t day = ReadUnaligned<int32_t>(info.Source);
    if (day <= 0) return csInvalidDateTimeValue;
    text = FormatDateTime(format.empty() ? "ddddd" : format, TDateTimeOfPair({day, 0}));
    return csSuccess;
  }
};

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
    if (SplitDateTime(ReadUnaligned<double>(info.Source), pair) != csSuccess) return csInvalidDateTimeValue;
    text = FormatDateTime(format.empty() ? "c" : format, TDateTimeOfPair(pair));
    return csSuccess;
  }
};

struct SourceTimeStamp {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const TFormatSettings& settings = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
    TDataConverters::SQLTimeStampToText(ReadUnaligned<TSQLTimeStamp>(info.Source), info.SourceScale, text, format, settings);
    return csSuccess;
  }
};

std::string TwoDigits(int value) {
  std::string digits = std::to_string(value);
  return digits.size() == 1 ? "0" + digits : digits;
}

struct SourceTimeStampOffset {
  static TConvertStatus Text(const TConvertInfo& info, const std::string& format, std::string& text) {
    const TSQLTimeStampOffset value = ReadUnaligned<TSQLTimeStampOffset>(info.Source);
    TDataConverters::SQLTimeStampToText(StampOf(value), info.SourceScale, text, format, DefaultFormatSettings());
    text += value.TimeZoneHour >= 0 ? " +" : " -";
    text += TwoDigits(std::abs(value.TimeZoneHour));
    text += ':';
    text += TwoDigits(value.TimeZoneMinute);
    return csSuccess;
  }
};

template <class Source>
TConvertStatus MakeText(const TConvertInfo& info, std::string& text) {
  const std::string format = TDataConverters::TruncateDateTimeFormat(info.Format, info.DestLen);
  return Source::Text(info, format, text);
}

template <class Source, TextKind Kind>
TConvertStatus DateValueToText(TConvertInfo& info) {
  std::string text;
  const TConvertStatus status = MakeText<Source>(info, text);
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

TConvertStatus TDataConverters::DateToString(TConvertInfo& Info) { return DateValueToText<SourceDate, TextKind::String>(Info); }
TConvertStatus TDataConverters::DateToExtString(TConvertInfo& Info) { return DateValueToText<SourceDate, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::DateToWideString(TConvertInfo& Info) { return DateValueToText<SourceDate, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::DateToExtWideString(TConvertInfo& Info) { return DateValueToText<SourceDate, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::DateToMemo(TConvertInfo& Info) { return DateValueToMemo<SourceDate, false>(Info); }
TConvertStatus TDataConverters::DateToWideMemo(TConvertInfo& Info) { return DateValueToMemo<SourceDate, true>(Info); }
TConvertStatus TDataConverters::TimeToString(TConvertInfo& Info) { return DateValueToText<SourceTime, TextKind::String>(Info); }
TConvertStatus TDataConverters::TimeToExtString(TConvertInfo& Info) { return DateValueToText<SourceTime, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::TimeToWideString(TConvertInfo& Info) { return DateValueToText<SourceTime, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::TimeToExtWideString(TConvertInfo& Info) { return DateValueToText<SourceTime, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::TimeToMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTime, false>(Info); }
TConvertStatus TDataConverters::TimeToWideMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTime, true>(Info); }
TConvertStatus TDataConverters::DateTimeToString(TConvertInfo& Info) { return DateValueToText<SourceDateTime, TextKind::String>(Info); }
TConvertStatus TDataConverters::DateTimeToExtString(TConvertInfo& Info) { return DateValueToText<SourceDateTime, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::DateTimeToWideString(TConvertInfo& Info) { return DateValueToText<SourceDateTime, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::DateTimeToExtWideString(TConvertInfo& Info) { return DateValueToText<SourceDateTime, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::DateTimeToMemo(TConvertInfo& Info) { return DateValueToMemo<SourceDateTime, false>(Info); }
TConvertStatus TDataConverters::DateTimeToWideMemo(TConvertInfo& Info) { return DateValueToMemo<SourceDateTime, true>(Info); }
TConvertStatus TDataConverters::TimeStampToString(TConvertInfo& Info) { return DateValueToText<SourceTimeStamp, TextKind::String>(Info); }
TConvertStatus TDataConverters::TimeStampToExtString(TConvertInfo& Info) { return DateValueToText<SourceTimeStamp, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::TimeStampToWideString(TConvertInfo& Info) { return DateValueToText<SourceTimeStamp, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::TimeStampToExtWideString(TConvertInfo& Info) { return DateValueToText<SourceTimeStamp, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::TimeStampToMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTimeStamp, false>(Info); }
TConvertStatus TDataConverters::TimeStampToWideMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTimeStamp, true>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToString(TConvertInfo& Info) { return DateValueToText<SourceTimeStampOffset, TextKind::String>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToExtString(TConvertInfo& Info) { return DateValueToText<SourceTimeStampOffset, TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToWideString(TConvertInfo& Info) { return DateValueToText<SourceTimeStampOffset, TextKind::WideString>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToExtWideString(TConvertInfo& Info) { return DateValueToText<SourceTimeStampOffset, TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTimeStampOffset, false>(Info); }
TConvertStatus TDataConverters::TimeStampOffsetToWideMemo(TConvertInfo& Info) { return DateValueToMemo<SourceTimeStampOffset, true>(Info); }

}  // namespace ostrix
