// Bodies of the date and time built-in functions, ISDATE, ISNULL and NOT.
#include <cmath>

#include "jet/JetCalculator.h"
#include "jet/JetDatabase.h"
#include "jet/JetFunctions.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr double kHalfMilliSecond = 0.5 / MSecsPerDay;

[[noreturn]] void NotSupported(const char* name) {
  throw EJetError("The \"%s\" function is not supported yet", {std::string(name)});
}

std::string Interval(const Variant& v) {
  std::string s = v.AsString();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

[[noreturn]] void UnknownInterval(const std::string& interval, const char* function) {
  throw EJetError("Unknown interval \"%s\" for function \"%s\"", {interval, std::string(function)});
}

// Day of the week in a week that starts on day F (1 Sunday .. 7 Saturday;
// 0 counts as Monday).
int32_t WeekdayFrom(TDateTime dt, int32_t first) {
  int64_t w = DayOfWeek(dt);
  int64_t d = (w - (first == 0 ? 2 : first)) % 7;
  return static_cast<int32_t>((d < 0 ? d + 7 : d) + 1);
}

int32_t DayOfYear(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  int32_t n = d;
  for (int k = 1; k < m; ++k) n += DaysInAMonth(y, k);
  return n;
}

// ISO 8601 week: weeks begin on Monday, week 1 holds the year's first Thursday.
int32_t IsoWeek(TDateTime dt) {
  int32_t isoDay = (DayOfWeek(dt) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
  TDateTime thursday = IncDay(std::floor(dt), 4 - isoDay);
  return (DayOfYear(thursday) - 1) / 7 + 1;
}

// A date-part function: Null unless the argument reads as a date.
bool DatePart(const Variant& v, TDateTime& dt) {
  Variant converted;
  if (IsNullValue(v) || !TryConvertVariant(v, jctDate, converted)) return false;
  dt = converted.AsDateTime();
  return true;
}

Variant Word(int value) { return Variant(static_cast<uint16_t>(value)); }

Variant DateAdd(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  int32_t n = args[1].AsInteger();
  TDateTime d = DateTimeOfValue(args[2]);
  TDateTime r;
  if (interval == "yyyy") r = IncYear(d, n);
  else if (interval == "m") r = IncMonth(d, n);
  else if (interval == "y" || interval == "d" || interval == "w") r = IncDay(d, n);
  else if (interval == "ww") r = IncDay(d, 7.0 * n);
  else if (interval == "h") r = IncHour(d, n);
  else if (interval == "n") r = IncMinute(d, n);
  else if (interval == "s") r = IncSecond(d, n);
  else UnknownInterval(interval, "DateAdd");
  return Variant::FromDateTime(r);
}

Variant DateDiff(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  double span = DaySpan(DateTimeOfValue(args[1]), DateTimeOfValue(args[2])) + kHalfMilliSecond;
  double units;
  if (interval == "yyyy") units = span / 365.25;
  else if (interval == "m") units = span / 30.4375;
  else if (interval == "y" || interval == "d") units = span;
  else if (interval == "w") units = std::trunc(std::trunc(span) / 7);
  else if (interval == "h") units = span * HoursPerDay;
  else if (interval == "n") units = span * MinsPerDay;
  else if (interval == "s") units = span * SecsPerDay;
  else UnknownInterval(interval, "DateDiff");
  return Variant(Variant(std::trunc(units)).AsInteger());
}

Variant DatePartOf(std::span<const Variant> args) {
  std::string interval = Interval(args[0]);
  TDateTime d = DateTimeOfValue(args[1]);
  int y, m, day, h, n, s, ms;
  DecodeDateTime(d, y, m, day, h, n, s, ms);
  int32_t r;
  if (interval == "yyyy") r = y;
  else if (interval == "m") r = m;
  else if (interval == "d") r = day;
  else if (interval == "h") r = h;
  else if (interval == "n") r = n;
  else if (interval == "s") r = s;
  else if (interval == "w") r = args.size() > 2 ? WeekdayFrom(d, args[2].AsInteger()) : DayOfWeek(d);
  else if (interval == "y") r = DayOfYear(d);
  else if (interval == "ww") r = IsoWeek(d);
  else UnknownInterval(interval, "DatePart");
  return Variant(r);
}

bool IsDate(const Variant& v) {
  if (IsDateValue(v)) return true;
  if (IsTextValue(v)) {
    TDateTime dt;
    return TryStrToDateTime(VarToStr(v), dt);
  }
  return IsNumericValue(v) && FindVarData(v).VType() != varBoolean;
}

}  // namespace

bool ExecuteJetDateFunction(int32_t id, std::span<const Variant> args, Variant& result) {
  switch (id) {
    case 7051: case 7052: result = Variant::FromDateTime(Date()); return true;
    case 7053: case 7054: result = Variant::FromDateTime(Time()); return true;
    case 7055: result = Variant::FromDateTime(Now()); return true;
    case 7072: {
      TDateTime now = Now();
      result = Variant(SecondsBetween(now, std::floor(now)));
      return true;
    }
    case 7056: case 7057: case 7058: case 7059: case 7060: case 7061: {
      TDateTime dt;
      if (!DatePart(args[0], dt)) return true;
      int y, m, d, h, n, s, ms;
      DecodeDateTime(dt, y, m, d, h, n, s, ms);
      const int parts[] = {y, m, d, h, n, s};
      result = Word(parts[id - 7056]);
      return true;
    }
    case 7062: {
      TDateTime dt;
      if (!DatePart(args[0], dt)) return true;
      result = Word(args.size() > 1 ? WeekdayFrom(dt, args[1].AsInteger()) : DayOfWeek(dt));
      return true;
    }
    case 7063: NotSupported("WeekdayName");
    case 7064: NotSupported("MonthName");
    case 7065: result = Variant::FromDateTime(EncodeDate(args[0].AsInteger(), args[1].AsInteger(), args[2].AsInteger())); return true;
    case 7066:
      result = Variant::FromDateTime(EncodeTime(args[0].AsInteger(), args[1].AsInteger(), args[2].AsInteger(), 0));
      return true;
    case 7067: result = DateAdd(args); return true;
    case 7068: result = DateDiff(args); return true;
    case 7069: result = DatePartOf(args); return true;
    case 7070: result = Variant::FromDateTime(std::trunc(StrToDateTime(args[0].AsString()))); return true;
    case 7071: {
      TDateTime dt = StrToDateTime(args[0].AsString());
      result = Variant::FromDateTime(std::fabs(dt - std::trunc(dt)));
      return true;
    }
    case 7073: result = Variant(IsDate(args[0])); return true;
    case 7096: result = Variant(FindVarData(args[0]).IsNull()); return true;
    case jlxNOT: result = Variant(!args[0].AsBoolean()); return true;
    default: return false;
  }
}

}  // namespace ostrix
