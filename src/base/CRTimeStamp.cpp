/*
 * Converts, checks, compares, parses and formats SQL time stamps with and without a time-zone
 * offset, and lets Variants carry them. Stamps are plain field records; text is parsed to a
 * TDateTime first and then split into fields, and the text is read again for its fraction digits
 * when the TDateTime yields no milliseconds. Offset stamps are compared by way of UTC. The Variant
 * functions share two type objects: CRTimeStampInitialize must create and register them before a
 * stamp is put into a Variant, and CRTimeStampFinalize unregisters and frees them.
 */
#include "base/CRTimeStamp.h"

#include <cstdlib>
#include <memory>

#include "base/CRFunctions.h"
#include "platform/Exceptions.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

// A month outside 1..12 has 0 days, so a caller testing Day against the result rejects any day but
// 0. Century years are leap only when divisible by 400: February has 29 days in 2000 but 28 in
// 1900.
int DaysOfMonth(unsigned year, unsigned month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return Days[month - 1];
}

// Reads the signed 16-bit field as unsigned, so a year above 32767, stored as a negative number,
// comes back as it was: -25536 is 40000.
unsigned YearOf(int16_t year) { return static_cast<uint16_t>(year); }

// Works for both record types, as they name these fields alike. Zero months and days pass, so the
// blank stamp counts as valid here; CheckSQLTimeStamp is stricter about a partly filled date.
template <typename T>
bool DateTimeFieldsValid(const T& ts) {
  return ts.Month <= 12 && ts.Day <= DaysOfMonth(YearOf(ts.Year), ts.Month) && ts.Hour <= 23 && ts.Minute <= 59 &&
         ts.Second <= 59;
}

// Attaches the offset without shifting the clock fields: 10:00 with hour 2 stays 10:00 and becomes
// 10:00 +02:00.
TSQLTimeStampOffset WithOffset(const TSQLTimeStamp& t, int16_t hour, int16_t minute) {
  TSQLTimeStampOffset r;
  r.Year = t.Year;
  r.Month = t.Month;
  r.Day = t.Day;
  r.Hour = t.Hour;
  r.Minute = t.Minute;
  r.Second = t.Second;
  r.Fractions = t.Fractions;
  r.TimeZoneHour = hour;
  r.TimeZoneMinute = minute;
  return r;
}

// Decimal text of value with at least digits digits (zero-padded).
std::string PaddedNumber(uint64_t value, int digits) {
  // A longer number is kept whole. The size test also guards the subtraction below it, which is
  // unsigned and would wrap for such a number.
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return text;
}

// Compares instead of subtracting, because a difference of unsigned values wraps when a is the
// smaller.
int Compare3(unsigned a, unsigned b) { return a < b ? -1 : a > b ? 1 : 0; }

[[noreturn]] void InvalidSQLDateTime() { throw EConvertError("Invalid SQL date/time values"); }

}  // namespace

// ---------------------------------------------------------------- checks

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 &&
         ts.Fractions == 0;
}

bool IsSQLTimeStampValid(const TSQLTimeStamp& ts) { return DateTimeFieldsValid(ts); }

bool IsSQLTimeStampOffsetValid(const TSQLTimeStampOffset& ts) {
  return DateTimeFieldsValid(ts) && ts.TimeZoneHour >= -12 && ts.TimeZoneHour <= 14 && ts.TimeZoneMinute <= 59 &&
         (ts.TimeZoneHour != 14 || ts.TimeZoneMinute <= 0);
}

// Accepts a date alone, a time alone or both. The fields are added as unsigned numbers, so a sum
// is 0 exactly when each of its fields is 0, and a part that sums to 0 is not checked. Once any
// date field is set, all three must be: year 2024 with month 0 throws.
void CheckSQLTimeStamp(const TSQLTimeStamp& ts) {
  const unsigned y = YearOf(ts.Year);
  const unsigned dateSum = y + ts.Month + ts.Day;
  const unsigned timeSum = static_cast<unsigned>(ts.Hour) + ts.Minute + ts.Second;
  if (dateSum + timeSum == 0) return;
  if (dateSum != 0 &&
      (y == 0 || ts.Month == 0 || ts.Day == 0 || ts.Month > 12 || ts.Day > DaysOfMonth(y, ts.Month)))
    throw EConvertError("Invalid date/timestamp : \"" + PaddedNumber(y, 4) + "-" + PaddedNumber(ts.Month, 2) + "-" +
                        PaddedNumber(ts.Day, 2) + " " + PaddedNumber(ts.Hour, 2) + ":" + PaddedNumber(ts.Minute, 2) +
                        ":" + PaddedNumber(ts.Second, 2) + "." + PaddedNumber(ts.Fractions, 1) + "\"");
  if (timeSum != 0 && (ts.Hour > 23 || ts.Second > 59 || ts.Minute > 59)) InvalidSQLDateTime();
}

// Follows the rules of CheckSQLTimeStamp and adds the offset, which is checked even when date and
// time are both zero.
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  const unsigned y = YearOf(ts.Year);
  const unsigned dateSum = y + ts.Month + ts.Day;
  const unsigned timeSum = static_cast<unsigned>(ts.Hour) + ts.Minute + ts.Second;
  if (static_cast<int64_t>(dateSum) + timeSum + std::abs(ts.TimeZoneHour) + ts.TimeZoneMinute == 0) return;
  if (dateSum != 0 &&
      (y == 0 || ts.Month == 0 || ts.Day == 0 || ts.Month > 12 || ts.Day > DaysOfMonth(y, ts.Month)))
    InvalidSQLDateTime();
  if (timeSum != 0 && (ts.Hour > 23 || ts.Second > 59 || ts.Minute > 59)) InvalidSQLDateTime();
  // The limit applies to the distance from UTC in either direction; at 14 hours no further minutes
  // are allowed.
  const int absHour = std::abs(ts.TimeZoneHour);
  if (absHour > 14 || ts.TimeZoneMinute > 59 || (absHour == 14 && ts.TimeZoneMinute > 0)) InvalidSQLDateTime();
}

// Goes from the most significant field down and stops at the first difference. Fractions are
// compared as plain numbers, so both stamps must count them in the same unit.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  if (int c = Compare3(YearOf(a.Year), YearOf(b.Year))) return c;
  if (int c = Compare3(a.Month, b.Month)) return c;
  if (int c = Compare3(a.Day, b.Day)) return c;
  if (int c = Compare3(a.Hour, b.Hour)) return c;
  if (int c = Compare3(a.Minute, b.Minute)) return c;
  if (int c = Compare3(a.Second, b.Second)) return c;
  return Compare3(a.Fractions, b.Fractions);
}

// Compares moments, not clock readings: 12:00 +02:00 equals 10:00 +00:00. Apart from 0, only the
// sign of the result has a meaning, since it is a field difference and not just -1 or 1.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  const TSQLTimeStamp x = SQLTimeStampOffsetToUTC(a);
  const TSQLTimeStamp y = SQLTimeStampOffsetToUTC(b);
  if (x.Year != y.Year) return static_cast<int>(YearOf(x.Year)) - static_cast<int>(YearOf(y.Year));
  if (x.Month != y.Month) return x.Month - y.Month;
  if (x.Day != y.Day) return x.Day - y.Day;
  if (x.Hour != y.Hour) return x.Hour - y.Hour;
  if (x.Minute != y.Minute) return x.Minute - y.Minute;
  if (x.Second != y.Second) return x.Second - y.Second;
  return static_cast<int32_t>(x.Fractions - y.Fractions);
}

// ---------------------------------------------------------------- conversions

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, minute, second, msec);
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(year);
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(day);
  ts.Hour = static_cast<uint16_t>(hour);
  ts.Minute = static_cast<uint16_t>(minute);
  ts.Second = static_cast<uint16_t>(second);
  // Fractions is in milliseconds here; stamps parsed from text may hold finer digits, depending on
  // the precision asked for.
  ts.Fractions = static_cast<uint32_t>(msec);
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // The blank stamp maps to 0 before EncodeDate can see its zero month and day.
  if (IsSQLTimeStampBlank(ts)) return 0;
  const TDateTime d = EncodeDate(static_cast<int>(YearOf(ts.Year)), ts.Month, ts.Day);
  // Capping before the cast keeps a large unsigned Fractions from turning into a negative int.
  const int msec = ts.Fractions > 1000000 ? 1000000 : static_cast<int>(ts.Fractions);
  const TDateTime t = EncodeTime(ts.Hour, ts.Minute, ts.Second, msec);
  // The time part of a TDateTime counts away from zero even for negative days, so it is subtracted
  // there: day -1 at 06:00 is -1.25, not -0.75.
  return d >= 0 ? d + t : d - t;
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dt) {
  const int offset = UtcOffsetMinutes();
  // The division truncates toward zero and the remainder keeps the sign, hence the abs: -210
  // minutes gives hour -3 and minute 30. The hour field carries the sign for both.
  return DateTimeToSQLTimeStampOffset(dt, static_cast<int16_t>(offset / 60), static_cast<int16_t>(std::abs(offset % 60)));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime dt, int16_t timeZoneHour, int16_t timeZoneMinute) {
  return WithOffset(DateTimeToSQLTimeStamp(dt), timeZoneHour, timeZoneMinute);
}

// Subtracts the offset from the minute of the day and carries into the date. Seconds and Fractions
// stay as they are, because offsets are whole minutes.
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& s) {
  TSQLTimeStamp r;
  r.Year = s.Year;
  r.Month = s.Month;
  r.Day = s.Day;
  r.Hour = s.Hour;
  r.Minute = s.Minute;
  r.Second = s.Second;
  r.Fractions = s.Fractions;
  // With no offset the fields go back untouched, so a blank stamp does not pass through
  // EncodeDate.
  if (s.TimeZoneHour == 0 && s.TimeZoneMinute == 0) return r;
  TDateTime d = EncodeDate(static_cast<int>(YearOf(s.Year)), s.Month, s.Day);
  int m = s.Hour * 60 + s.Minute;
  // TimeZoneMinute has no sign of its own and follows the hour: +03:30 takes 210 minutes off,
  // -03:30 adds 210.
  if (s.TimeZoneHour > 0)
    m -= s.TimeZoneHour * 60 + s.TimeZoneMinute;
  else
    m -= s.TimeZoneHour * 60 - s.TimeZoneMinute;
  // One day of carry is enough for offsets within the valid range, which are shorter than a day.
  // 01:30 +02:00 gives 90 - 120 = -30, which becomes 1410, or 23:30 on the day before.
  if (m < 0) {
    m += 1440;
    d -= 1;
  } else if (m >= 1440) {
    m -= 1440;
    d += 1;
  }
  int year, month, day;
  DecodeDate(d, year, month, day);
  r.Year = static_cast<int16_t>(year);
  r.Month = static_cast<uint16_t>(month);
  r.Day = static_cast<uint16_t>(day);
  r.Hour = static_cast<uint16_t>(m / 60);
  r.Minute = static_cast<uint16_t>(m % 60);
  return r;
}

// ---------------------------------------------------------------- text

uint32_t ParseTimeStampFractions(std::string_view text, const TFormatSettings& fs, int precision) {
  // Parses the text only to learn its hour, minute and second, then finds these numbers in the
  // text one after another to reach the fraction digits behind them. Each failed step returns 0,
  // meaning no fraction.
  TDateTime dt;
  if (!TryStrToDateTime(text, dt, DefaultFormatSettings())) return 0;
  int h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  const std::string sep(1, fs.TimeSeparator);

  std::string hour = IntToStr(h);
  size_t pos = text.find(hour + sep);
  // An afternoon hour may be written on the 12-hour clock: 15 is then looked for as 3.
  if (pos == std::string_view::npos && h > 12) {
    hour = IntToStr(h - 12);
    pos = text.find(hour + sep);
  }
  if (pos == std::string_view::npos) return 0;
  std::string_view rest = text.substr(pos + hour.size());

  // A separator must follow the minute, so a text without seconds ends here with 0. A leading zero
  // does no harm: for minute 5, "5:" is found inside ":05:07.25", which leaves ":07.25".
  const std::string minute = IntToStr(n);
  pos = rest.find(minute + sep);
  if (pos == std::string_view::npos) return 0;
  rest = rest.substr(pos + minute.size());

  std::string pattern = sep + IntToStr(s);
  pos = rest.find(pattern);
  // Seconds below 10 may be zero-padded: ":7" is not in ":07.25", but ":07" is.
  if (pos == std::string_view::npos && s < 10) {
    pattern = sep + "0" + IntToStr(s);
    pos = rest.find(pattern);
  }
  // For second 0 the pattern ":0" also matches the start of ":00"; taking in the second zero keeps
  // it from being mistaken for the decimal separator.
  if (pos == 0 && s == 0 && rest.find(pattern + "0") == 0) pattern += "0";
  if (pos == std::string_view::npos) return 0;
  const size_t after = pos + pattern.size() + 1;  // the decimal separator, whatever it is
  // A text that ends with its seconds has no separator to skip, and substr would throw for a start
  // beyond the end.
  if (after > rest.size()) return 0;
  rest = rest.substr(after);

  std::string digits;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    digits.push_back(c);
  }
  // Padding on the right gives the digits their place value: "25" with precision 3 becomes 250.
  // Digits beyond the precision are kept.
  if (digits.empty()) return 0;
  while (static_cast<int>(digits.size()) < precision) digits.push_back('0');
  return static_cast<uint32_t>(StrToInt(digits));
}

bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int precision) {
  // An empty text leaves ts as it was, whereas a text that fails to parse sets it to
  // NullSQLTimeStamp.
  if (text.empty()) return false;
  return TryStrToSQLTimeStamp(text, ts, precision, DefaultFormatSettings());
}

bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int precision, const TFormatSettings& fs) {
  TDateTime dt;
  if (!TryStrToDateTime(text, dt, fs)) {
    ts = NullSQLTimeStamp;
    return false;
  }
  // The result is built aside, so ts receives either a complete valid stamp or NullSQLTimeStamp.
  TSQLTimeStamp r = DateTimeToSQLTimeStamp(dt);
  if (r.Fractions == 0) r.Fractions = ParseTimeStampFractions(text, fs, precision);
  if (!IsSQLTimeStampValid(r)) {
    ts = NullSQLTimeStamp;
    return false;
  }
  ts = r;
  return true;
}

bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int precision) {
  return TryStrToSQLTimeStampOffset(text, ts, precision, DefaultFormatSettings());
}

bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int precision,
                                const TFormatSettings& fs) {
  if (text.empty()) return false;
  const size_t len = text.size();
  // 1-based positions, as the grammar is described: i is the position of a character.
  size_t i = text.find(fs.TimeSeparator);
  // From here 0 means that no time separator was found. Starting at the separator skips the blank
  // between date and time, so the next blank is the one that ends the time.
  i = i == std::string_view::npos ? 0 : i + 1;
  if (i > 0)
    while (i < len && text[i - 1] != ' ') ++i;

  TDateTime dt = 0;
  bool parsed;
  bool negative = false;
  int offsetHour = 0, offsetMinute = 0;
  // In "2024-01-02 10:20:30 +02:00" i is 20, the blank after the seconds: the 19 characters before
  // it are the date and time. When i reaches the end there is no offset, and the whole text is
  // parsed with offset 0:00.
  if (i > 0 && i < len) {
    parsed = TryStrToDateTime(text.substr(0, i - 1), dt, fs);
    while (i < len && text[i - 1] == ' ') ++i;
    // i now stands on the sign. As i is 1-based, substr(i) starts just after it, and the offset is
    // read as a time of day.
    const TDateTime offset = StrToTime(text.substr(i), fs);
    negative = text[i - 1] == '-';
    int s, ms;
    DecodeTime(offset, offsetHour, offsetMinute, s, ms);
  } else {
    parsed = TryStrToDateTime(text, dt, fs);
  }
  if (parsed) {
    // The offset comes from the text: the local zone is not asked.
    TSQLTimeStampOffset r = DateTimeToSQLTimeStampOffset(dt, 0, 0);
    if (r.Fractions == 0) r.Fractions = ParseTimeStampFractions(text, fs, precision);
    r.TimeZoneHour = static_cast<int16_t>(negative ? -offsetHour : offsetHour);
    r.TimeZoneMinute = static_cast<int16_t>(offsetMinute);
    if (IsSQLTimeStampOffsetValid(r)) {
      ts = r;
      return true;
    }
  }
  ts = NullSQLTimeStampOffset;
  return false;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view text, int precision) {
  return StrToSQLTimeStampOffset(text, precision, DefaultFormatSettings());
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view text, int precision, const TFormatSettings& fs) {
  TSQLTimeStampOffset ts;
  if (!TryStrToSQLTimeStampOffset(text, ts, precision, fs))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
  return ts;
}

// ---------------------------------------------------------------- formatting

namespace {

// The record's own fields: z prints Fractions (the run's length of digits
// from the left of Fractions padded to that length, at most seven), and "c"
// shows the time when any of its fields, Fractions too, is set.
class TTimeStampValue : public TDateTimeFormatValue {
public:
  // Keeps a reference, so the stamp must outlive this object.
  explicit TTimeStampValue(const TSQLTimeStamp& ts) : ts_(ts) {}
  void GetDate(int& year, int& month, int& day) override {
    year = static_cast<int>(YearOf(ts_.Year));
    month = ts_.Month;
    day = ts_.Day;
  }
  void GetTime(int& hour, int& minute, int& second) override {
    hour = ts_.Hour;
    minute = ts_.Minute;
    second = ts_.Second;
  }
  int GetDayOfWeek() override { return DayOfWeek(EncodeDate(static_cast<int>(YearOf(ts_.Year)), ts_.Month, ts_.Day)); }
  std::string FractionText(int count) override {
    const size_t digits = count > 7 ? 7 : static_cast<size_t>(count);
    // For Fractions 45, three digits give "045"; for 1234567 they give "123".
    return PaddedNumber(ts_.Fractions, static_cast<int>(digits)).substr(0, digits);
  }
  bool HasTime() override { return ts_.Hour != 0 || ts_.Minute != 0 || ts_.Second != 0 || ts_.Fractions != 0; }

private:
  const TSQLTimeStamp& ts_;
};

}  // namespace

std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts, const TFormatSettings& fs) {
  TTimeStampValue value(ts);
  return FormatDateTimeValue(format, value, fs);
}

// ---------------------------------------------------------------- Variants

namespace {

// Each Variant owns a Data carrier of its own on the heap: Make allocates it, Copy duplicates it
// and Clear deletes it. CompareValues is fixed at compile time, and Compare uses only the sign of
// its result.
template <typename Data, typename Value, int (*CompareValues)(const Value&, const Value&)>
class TTimeStampVariantType : public TCustomVariantType {
public:
  using TCustomVariantType::TCustomVariantType;

  void Clear(Variant& v) noexcept override { delete static_cast<Data*>(v.CustomData()); }

  void Copy(Variant& dest, const Variant& source, bool indirect) override {
    // An indirect copy of a by-reference Variant keeps the reference; in the other cases the value
    // itself is duplicated, so that no two Variants delete the same carrier.
    if (indirect && VarIsByRef(source)) {
      dest = source;
      return;
    }
    Make(dest, static_cast<const Data*>(source.CustomData())->Value);
  }

  TVariantRelationship Compare(const Variant& left, const Variant& right) override {
    const int c = CompareValues(static_cast<const Data*>(left.CustomData())->Value,
                                static_cast<const Data*>(right.CustomData())->Value);
    return c < 0 ? vrLessThan : c == 0 ? vrEqual : vrGreaterThan;
  }

  // dest must be Empty.
  void Make(Variant& dest, const Value& value) const {
    auto carrier = std::make_unique<Data>(value);
    // From here the carrier belongs to the Variant, and Clear is what frees it.
    SetVariant(dest, carrier.release());
  }
};

using TSQLTimeStampVariantType = TTimeStampVariantType<TSQLTimeStampData, TSQLTimeStamp, CompareSQLTimeStamps>;
using TSQLTimeStampOffsetVariantType =
    TTimeStampVariantType<TSQLTimeStampOffsetData, TSQLTimeStampOffset, CompareSQLTimeStampOffsets>;

// Both are null until CRTimeStampInitialize runs and again after CRTimeStampFinalize; null stands
// for "not registered".
std::unique_ptr<TSQLTimeStampVariantType> SQLTimeStampVariantType;
std::unique_ptr<TSQLTimeStampOffsetVariantType> SQLTimeStampOffsetVariantType;

TSQLTimeStampVariantType& TimeStampType() {
  if (SQLTimeStampVariantType == nullptr) throw Exception("SQL time-stamp Variant type is not registered");
  return *SQLTimeStampVariantType;
}

TSQLTimeStampOffsetVariantType& TimeStampOffsetType() {
  if (SQLTimeStampOffsetVariantType == nullptr)
    throw Exception("SQL time-stamp offset Variant type is not registered");
  return *SQLTimeStampOffsetVariantType;
}

[[noreturn]] void InvalidVariantCast() { throw EVariantError("Invalid variant type cast"); }

}  // namespace

TVarType VarSQLTimeStamp() { return TimeStampType().VarType(); }
TVarType VarSQLTimeStampOffset() { return TimeStampOffsetType().VarType(); }

// Clearing first meets Make's demand for an Empty Variant. It also means that ts must not refer to
// a value held by v itself, as v is emptied before ts is read.
void VarSQLTimeStampCreate(Variant& v, const TSQLTimeStamp& ts) {
  v.Clear();
  TimeStampType().Make(v, ts);
}

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& ts) {
  Variant v;
  VarSQLTimeStampCreate(v, ts);
  return v;
}

void VarSQLTimeStampOffsetCreate(Variant& v, const TSQLTimeStampOffset& ts) {
  v.Clear();
  TimeStampOffsetType().Make(v, ts);
}

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& ts) {
  Variant v;
  VarSQLTimeStampOffsetCreate(v, ts);
  return v;
}

// Strings are not converted here and end in the cast error, as do Variants holding an offset
// stamp.
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
  const TVarType vt = v.VType();
  if (vt == varEmpty || vt == varNull) return NullSQLTimeStamp;
  if (vt == varDouble || vt == varDate) return DateTimeToSQLTimeStamp(v.AsDouble());
  // The pointer is tested directly instead of through TimeStampType, so that without registration
  // the caller gets the cast error.
  if (SQLTimeStampVariantType != nullptr && vt == SQLTimeStampVariantType->VarType())
    return static_cast<const TSQLTimeStampData*>(v.CustomData())->Value;
  InvalidVariantCast();
}

TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  const TVarType vt = v.VType();
  if (vt == varEmpty || vt == varNull) return NullSQLTimeStampOffset;
  // Precision 3 yields at least milliseconds, the unit that DateTimeToSQLTimeStamp also uses.
  if (vt == varString || vt == varOleStr || vt == varUString) return StrToSQLTimeStampOffset(v.AsString(), 3);
  // A plain date carries no zone, so it gets the local UTC offset.
  if (vt == varDouble || vt == varDate) return DateTimeToSQLTimeStampOffset(v.AsDouble());
  if (SQLTimeStampOffsetVariantType != nullptr && vt == SQLTimeStampOffsetVariantType->VarType())
    return static_cast<const TSQLTimeStampOffsetData*>(v.CustomData())->Value;
  InvalidVariantCast();
}

// ---------------------------------------------------------------- start-up

void CRTimeStampInitialize() {
  // A repeated call does nothing.
  if (SQLTimeStampVariantType != nullptr) return;
  auto ts = std::make_unique<TSQLTimeStampVariantType>("SQLTimeStampVariantType");
  auto tso = std::make_unique<TSQLTimeStampOffsetVariantType>("SQLTimeStampOffsetVariantType");
  RegisterCustomVariantType(*ts);
  RegisterCustomVariantType(*tso);
  // Moving the pointers does not move the objects, so the references given at registration still
  // point to them.
  SQLTimeStampVariantType = std::move(ts);
  SQLTimeStampOffsetVariantType = std::move(tso);
}

// Each type is unregistered while its object still exists and freed only afterwards. The null
// tests allow a call without, or after, an earlier shut-down.
void CRTimeStampFinalize() {
  if (SQLTimeStampOffsetVariantType != nullptr) {
    UnregisterCustomVariantType(*SQLTimeStampOffsetVariantType);
    SQLTimeStampOffsetVariantType.reset();
  }
  if (SQLTimeStampVariantType != nullptr) {
    UnregisterCustomVariantType(*SQLTimeStampVariantType);
    SQLTimeStampVariantType.reset();
  }
}

}  // namespace ostrix
