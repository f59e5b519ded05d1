/*
 * Works out a zone's daylight-saving changes for a year by probing the C library, and uses them to
 * classify local times and to turn UTC into local time. GetTimeZoneRules caches what
 * ReadTimeZoneRules finds, under g_rulesLock; LocalTimeFromUTC passes those rules to
 * GetLocalTimeType to decide whether the daylight shift applies. The second half converts between
 * text and the Python time types: text goes through ParseTime into a TSQLTimeStamp, and values are
 * formatted to UTF-8 first, then written as 8-bit or UTF-16 text. RegisterConverters hands these
 * functions to a converter manager in pairs.
 */
#include "python/PythonTime.h"

#include <ctime>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/CRFunctions.h"
#include "base/CRTimeStamp.h"
#include "base/MemUtils.h"
#include "platform/CodePages.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// Time-zone rules

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The zone's state at one instant.
struct ZoneState {
  long Offset = 0;  // seconds east of UTC
  bool Daylight = false;
  // Compares the offset as well as the flag, so a zone that moves its standard offset without
  // daylight time also yields a transition.
  bool operator==(const ZoneState&) const = default;
};

// An instant that localtime_r cannot convert reads as offset 0 in standard time. A negative
// tm_isdst (not known) counts as standard time too.
ZoneState Probe(time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  return {tm.tm_gmtoff, tm.tm_isdst > 0};
}

// Seconds from 1970-01-01 to the given date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the counted year. The result is a number of days; ReadTimeZoneRules multiplies it by
  // kSecondsPerDay.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 March gives (0 + 2) / 5 + 0 = 0, and 1 January gives
  // (153 * 10 + 2) / 5 + 0 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the counted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

struct ZoneTransition {
  time_t At;  // first second of the new state
  ZoneState Before, After;
};

// The transitions from `from` to `to`, found by daily probes and a binary
// search within the day. A zone that changes twice within one day shows none
// there; no rule of the kind kept here does.
std::vector<ZoneTransition> FindTransitions(time_t from, time_t to) {
  std::vector<ZoneTransition> found;
  ZoneState previous = Probe(from);
  for (time_t t = from + kSecondsPerDay; t <= to; t += kSecondsPerDay) {
    const ZoneState current = Probe(t);
    if (current == previous) continue;
    time_t low = t - kSecondsPerDay, high = t;  // Probe(low) == previous != Probe(high)
    // Halves the day until low and high are adjacent seconds, at most 17 steps for 86400 seconds;
    // high is then the first second that no longer has the previous state.
    while (high - low > 1) {
      const time_t mid = low + (high - low) / 2;
      if (Probe(mid) == previous)
        low = mid;
      else
        high = mid;
    }
    found.push_back({high, previous, Probe(high)});
    previous = current;
  }
  return found;
}

// Local wall time of an instant at the given offset.
std::tm WallTime(time_t at, long offset) {
  // The offset is added by hand and the sum is split as UTC, so that the system zone is not
  // applied a second time.
  const time_t local = at + offset;
  std::tm tm{};
  gmtime_r(&local, &tm);
  return tm;
}

// An uncached year costs about 370 daily probes plus the binary search for each change, which is
// why GetTimeZoneRules keeps the result.
TTimeZoneRules ReadTimeZoneRules(int year) {
  TTimeZoneRules rules;
  const time_t yearStart = static_cast<time_t>(DaysFromCivil(year, 1, 1) * kSecondsPerDay);
  const time_t yearEnd = static_cast<time_t>(DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay);
  // The year's bounds are in UTC while its changes are judged by local date, so the search reaches
  // two days beyond both ends. The transition lambda below drops a change whose wall time falls in
  // a neighbouring year.
  const std::vector<ZoneTransition> transitions =
      FindTransitions(yearStart - 2 * kSecondsPerDay, yearEnd + 2 * kSecondsPerDay);

  // The standard and daylight offsets: the first of each kind in the year.
  std::vector<ZoneState> states{Probe(yearStart)};
  for (const ZoneTransition& t : transitions) states.push_back(t.After);
  bool haveStandard = false, haveDaylight = false;
  for (const ZoneState& s : states) {
    if (!s.Daylight && !haveStandard) {
      rules.StandardOffset = s.Offset;
      haveStandard = true;
    }
    if (s.Daylight && !haveDaylight) {
      rules.DaylightOffset = s.Offset;
      haveDaylight = true;
    }
  }
  if (!haveStandard) rules.StandardOffset = rules.DaylightOffset;  // daylight all year: no change to model
  // With just one kind of time in the year both offsets end up equal and both starts stay 0, which
  // GetLocalTimeType reads as standard time throughout.
  if (!haveStandard || !haveDaylight) {
    rules.DaylightOffset = rules.StandardOffset;
    return rules;
  }

  // The two changes within the year, as the transition rule of that year:
  // the month, the weekday and its week in the month, and the wall time
  // before the change.
  auto transition = [&](bool intoDaylight) -> TDateTime {
    for (const ZoneTransition& t : transitions) {
      // Skips a change that keeps the daylight flag or goes the other way; the first match in the
      // year wins.
      if (t.Before.Daylight == intoDaylight || t.After.Daylight != intoDaylight) continue;
      const std::tm wall = WallTime(t.At, t.Before.Offset);
      if (wall.tm_year + 1900 != year) continue;
      // Day 31 gives week (31 - 1) / 7 + 1 = 5 and day 25 gives week 4. As the rule is resolved in
      // the same year it was taken from, TransitionDateTime comes back to the same date.
      return TransitionDateTime(year, wall.tm_mon + 1, wall.tm_wday, (wall.tm_mday - 1) / 7 + 1, wall.tm_hour,
                                wall.tm_min, wall.tm_sec);
    }
    // A year with one change leaves the other start at 0. The order test in GetLocalTimeType still
    // works then: a zone that only leaves daylight time has DaylightStart 0 and is on daylight
    // time up to StandardStart.
    return 0;
  };
  rules.DaylightStart = transition(true);
  rules.StandardStart = transition(false);
  return rules;
}

// Guards the rules cache, and keeps the tzset call and the probes of one lookup together.
std::mutex g_rulesLock;

}  // namespace

TDateTime TransitionDateTime(int year, int month, int weekday, int weekNumber, int hour, int minute, int second) {
  if (month == 0 && weekday == 0 && weekNumber == 0) return 0;
  // Weekdays in ISO numbering: Monday 1 .. Sunday 7.
  const int isoWeekday = weekday == 0 ? 7 : weekday;
  // Turns a numbering with Sunday 1 and Monday 2 into ISO: (1 + 5) % 7 + 1 = 7 and (2 + 5) % 7 + 1
  // = 1.
  auto isoOf = [](TDateTime d) { return (DayOfWeek(d) + 5) % 7 + 1; };
  TDateTime day = EncodeDate(year, month, 1);
  while (isoOf(day) != isoWeekday) day += 1;
  day += (weekNumber - 1) * 7;
  for (;;) {
    int y, m, d;
    DecodeDate(day, y, m, d);
    // The year is compared as well because a fifth week in December can run into January, whose
    // month number 1 would pass m <= month. Week 5 of Sunday in February 2023 starts from the 5th,
    // lands on 5 March and steps back to 26 February.
    if (y == year && m <= month) break;
    day -= 7;  // week 5: the last such weekday of the month
  }
  int y, m, d;
  DecodeDate(day, y, m, d);
  return EncodeDateTime(y, m, d, hour, minute, second, 0);
}

TTimeZoneRules GetTimeZoneRules(int year) {
  if (year < 1602 || year > 30827) return {};
  std::lock_guard<std::mutex> guard(g_rulesLock);
  // localtime_r is not required to look at TZ again by itself, so this has to come before the
  // probes.
  tzset();  // a changed TZ takes effect at once
  const char* tz = std::getenv("TZ");
  // The rules of a year, per zone setting (TZ as given, or none).
  static std::map<std::pair<std::string, int>, TTimeZoneRules> cache;
  // The "=" keeps a TZ that is set but empty apart from one that is not set: the keys are "=" and
  // "".
  std::pair<std::string, int> key{tz ? std::string("=") + tz : std::string(), year};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  TTimeZoneRules rules;
  try {
    rules = ReadTimeZoneRules(year);
  } catch (const Exception&) {
    rules = {};  // a year whose dates the date-time type cannot hold
  }
  // Bounds the memory used when many years or zone settings are asked for. Callers receive copies,
  // so dropping all entries leaves no result dangling.
  if (cache.size() >= 4096) cache.clear();
  cache.emplace(std::move(key), rules);
  return rules;
}

// Each start is a wall time read just before its change, so the skipped hour begins at
// DaylightStart and the repeated hour ends at StandardStart. With a shift of 3600, a daylight
// start at 02:00 makes 02:00 up to 03:00 invalid, and a standard start at 03:00 makes 02:00 up to
// 03:00 ambiguous. These windows must be tested before the plain daylight range, which overlaps
// them.
TLocalTimeType GetLocalTimeType(TDateTime dt, const TTimeZoneRules& rules) {
  if (rules.DaylightStart == 0 && rules.StandardStart == 0) return lttStandard;
  const int64_t shift = rules.DaylightOffset - rules.StandardOffset;
  auto before = [](TDateTime a, TDateTime b) { return CompareDateTime(a, b) < 0; };
  auto atOrAfter = [](TDateTime a, TDateTime b) { return CompareDateTime(a, b) >= 0; };
  if (shift > 0) {
    if (atOrAfter(dt, rules.DaylightStart) && before(dt, IncSecond(rules.DaylightStart, shift))) return lttInvalid;
    if (before(dt, rules.StandardStart) && atOrAfter(dt, IncSecond(rules.StandardStart, -shift))) return lttAmbiguous;
  } else if (shift < 0) {
    if (before(dt, rules.DaylightStart) && atOrAfter(dt, IncSecond(rules.DaylightStart, shift))) return lttInvalid;
    if (atOrAfter(dt, rules.StandardStart) && before(dt, IncSecond(rules.StandardStart, -shift))) return lttAmbiguous;
  }
  const int order = CompareDateTime(rules.DaylightStart, rules.StandardStart);
  if (order < 0) return atOrAfter(dt, rules.DaylightStart) && before(dt, rules.StandardStart) ? lttDaylight : lttStandard;
  // Daylight time that spans the new year, as in the southern hemisphere: from October on or
  // before April, for example, hence "or" instead of "and".
  if (order > 0) return atOrAfter(dt, rules.DaylightStart) || before(dt, rules.StandardStart) ? lttDaylight : lttStandard;
  return lttStandard;
}

TDateTime LocalTimeFromUTC(TDateTime utc) {
  int year, month, day;
  DecodeDate(utc, year, month, day);
  const TTimeZoneRules utcRules = GetTimeZoneRules(year);
  TDateTime result = IncSecond(utc, utcRules.StandardOffset);
  // The standard offset can carry the time across New Year, so the rules are fetched again for the
  // local year.
  DecodeDate(result, year, month, day);
  const TTimeZoneRules rules = GetTimeZoneRules(year);
  const TLocalTimeType type = GetLocalTimeType(result, rules);
  // The result is still in standard time here, so a value in the skipped hour is a real instant
  // just after the change: 01:30 UTC at offset 3600 gives 02:30, which becomes 03:30. An ambiguous
  // value in standard time is already past the change back and needs no shift.
  if (type == lttDaylight || type == lttInvalid) result = IncSecond(result, rules.DaylightOffset - rules.StandardOffset);
  return result;
}

// ---------------------------------------------------------------------------
// Converters

namespace {

const TFormatSettings& SettingsOf(const TConvertInfo& info) {
  return info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
}

std::string_view SourceText(const TConvertInfo& info) {
  const char* p = static_cast<const char*>(info.Source);
  if (!p || info.SourceLen <= 0) return {};
  return {p, static_cast<size_t>(info.SourceLen)};
}

// Parses a time, or a date and time, with the settings' short date and long
// time formats; a text without a blank is a time of today.
bool ParseTime(std::string_view source, const TFormatSettings& fs, TSQLTimeStamp& ts) {
  std::string text(Trim(source));
  // The parser below expects a date and a time, so a lone part gets today's date in front. This
  // goes by the blank alone: a date without a time is treated the same way. Trimming first keeps
  // outer blanks from counting.
  if (text.find(' ') == std::string::npos) text = FormatDateTime(fs.ShortDateFormat, Date(), fs) + " " + text;
  return TDataConverters::TextToSQLTimeStamp(text, fs.ShortDateFormat + " " + fs.LongTimeFormat, ts);
}

// "." and the first `scale` digits of the fraction written with six digits.
void AppendFraction(std::string& text, uint32_t fraction, int32_t scale) {
  if (scale < 1) return;
  // The padding keeps the leading zeros: 4500 microseconds become "004500", and scale 3 appends
  // ".004". Digits beyond the scale are cut, not rounded.
  std::string digits = std::to_string(fraction);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  text += '.';
  text += digits.substr(0, static_cast<size_t>(scale));
}

TConvertStatus WriteText8(TConvertInfo& info, const std::string& text) {
  int32_t sourceLen = static_cast<int32_t>(text.size());
  const TConvertStatus status = TDataConverters::WriteAnsiString(
      text.c_str(), 0, sourceLen, static_cast<char*>(info.Dest), info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  // Text that does not fit is reported to the caller as an overflow of the value, here and in
  // WriteText16.
  return status == csStringTruncated ? csValueOverflow : status;
}

TConvertStatus WriteText16(TConvertInfo& info, const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  // The length is counted in UTF-16 units, not in bytes.
  int32_t sourceLen = static_cast<int32_t>(wide.size());
  const TConvertStatus status =
      TDataConverters::WriteWideString(wide.c_str(), 0, sourceLen, static_cast<char16_t*>(info.Dest), info.DestOffset,
                                       info.DestLen, info.IgnoreConvertErrors);
  return status == csStringTruncated ? csValueOverflow : status;
}

TConvertStatus TextToTimeStamp(std::string_view text, TConvertInfo& info) {
  TSQLTimeStamp ts;
  if (!ParseTime(text, SettingsOf(info), ts)) {
    // IgnoreConvertErrors puts the stamp of date-time 0 in the destination, yet the status still
    // reports the failure. Without it the destination is left untouched.
    if (info.IgnoreConvertErrors) WriteUnaligned(info.Dest, DateTimeToSQLTimeStamp(0));
    return csInvalidDateTimeValue;
  }
  WriteUnaligned(info.Dest, ts);
  return csSuccess;
}

// The time of a time stamp as text: the whole formatted value, then the part
// after its first blank.
std::string TimeStampTimeText(const TConvertInfo& info) {
  const TFormatSettings& fs = SettingsOf(info);
  const std::string format = TDataConverters::TruncateDateTimeFormat(info.Format, info.DestLen);
  std::string text;
  TDataConverters::SQLTimeStampToText(ReadUnaligned<TSQLTimeStamp>(info.Source), info.SourceScale, text, format, fs);
  const size_t blank = text.find(' ');
  // "2024-05-01 12:30:00" gives "12:30:00"; a text without a blank is returned whole.
  if (blank != std::string::npos) text = std::string(Trim(std::string_view(text).substr(blank + 1)));
  return text;
}

}  // namespace

TConvertStatus TPythonDataConverters::StringToPythonTime(TConvertInfo& info) {
  TSQLTimeStamp ts;
  // A failed parse leaves the destination unwritten, whatever IgnoreConvertErrors says. On success
  // the date part is dropped.
  if (!ParseTime(SourceText(info), SettingsOf(info), ts)) return csInvalidDateTimeValue;
  TPythonTimeRecord record;
  record.Hour = ts.Hour;
  record.Minute = ts.Minute;
  record.Second = ts.Second;
  record.Fraction = ts.Fractions;
  WriteUnaligned(info.Dest, record);
  return csSuccess;
}

TConvertStatus TPythonDataConverters::PythonTimeToString(TConvertInfo& info) {
  const auto record = ReadUnaligned<TPythonTimeRecord>(info.Source);
  TDateTime time;
  // Encoding also checks the ranges of hour, minute and second. The fraction is passed as 0
  // because AppendFraction adds it as text afterwards.
  if (!TryEncodeTime(record.Hour, record.Minute, record.Second, 0, time)) {
    // Writes an empty text so that the destination does not keep old content; the status of this
    // write is ignored in favour of the conversion error.
    WriteText8(info, std::string());
    return csInvalidDateTimeValue;
  }
  const TFormatSettings& fs = SettingsOf(info);
  std::string text = FormatDateTime(fs.LongTimeFormat, time, fs);
  AppendFraction(text, record.Fraction, info.SourceScale);
  return WriteText8(info, text);
}

TConvertStatus TPythonDataConverters::StringToPythonTimeStamp(TConvertInfo& info) {
  return TextToTimeStamp(SourceText(info), info);
}

TConvertStatus TPythonDataConverters::PythonTimeStampToString(TConvertInfo& info) {
  return WriteText8(info, TimeStampTimeText(info));
}

TConvertStatus TPythonDataConverters::WideStringToPythonTimeStamp(TConvertInfo& info) {
  const auto* p = static_cast<const char16_t*>(info.Source);
  const std::u16string_view wide = p && info.SourceLen > 0 ? std::u16string_view(p, static_cast<size_t>(info.SourceLen))
                                                          : std::u16string_view();
  // The temporary UTF-8 string lives until the call returns, which is as long as the view on it is
  // used.
  return TextToTimeStamp(Utf16ToUtf8(wide), info);
}

TConvertStatus TPythonDataConverters::PythonTimeStampToWideString(TConvertInfo& info) {
  return WriteText16(info, TimeStampTimeText(info));
}

// Each pair is entered in both directions with the two functions swapped, so a changed converter
// has to be replaced in both calls. The time record is paired with dtString alone, the time stamp
// also with dtWideString.
void TPythonConverterManagerClass::RegisterConverters(TConverterManager& manager) const {
  using C = TPythonDataConverters;
  manager.AddOnDemandConverter(dtPythonTime, dtString, C::PythonTimeToString, C::StringToPythonTime);
  manager.AddOnDemandConverter(dtString, dtPythonTime, C::StringToPythonTime, C::PythonTimeToString);
  manager.AddOnDemandConverter(dtPythonTimeStamp, dtString, C::PythonTimeStampToString, C::StringToPythonTimeStamp);
  manager.AddOnDemandConverter(dtString, dtPythonTimeStamp, C::StringToPythonTimeStamp, C::PythonTimeStampToString);
  manager.AddOnDemandConverter(dtPythonTimeStamp, dtWideString, C::PythonTimeStampToWideString,
                               C::WideStringToPythonTimeStamp);
  manager.AddOnDemandConverter(dtWideString, dtPythonTimeStamp, C::WideStringToPythonTimeStamp,
                               C::PythonTimeStampToWideString);
}

}  // namespace ostrix
