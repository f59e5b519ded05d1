// Conversions among the date and time forms (Date, Time, DateTime, TimeStamp,
// TimeStampOffset), into Variants and into raw bytes.
#include <cmath>
#include <cstdlib>

#include "base/CRFunctions.h"
#include "base/CRTimeStamp.h"
#include "convert/CRDataTypeMapValue.h"

namespace ostrix {

using namespace valueconv;

namespace {

// ---- reading the sources into day pairs

TConvertStatus ReadDate(const TConvertInfo& info, DayPair& pair) {
  const int32_t day = ReadUnaligned<int32_t>(info.Source);
  if (day <= 0) {
    // The pair is filled on failure too, because callers that ignore errors go on to write it.
    pair = {DateDelta, 0};
    return csInvalidDateTimeValue;
  }
  pair = {day, 0};
  return csSuccess;
}

TConvertStatus ReadTime(const TConvertInfo& info, DayPair& pair) {
  const int32_t count = ReadUnaligned<int32_t>(info.Source);
  // Only negative counts fail; 0 is midnight. There is no upper test here.
  if (count < 0) {
    pair = {DateDelta, 0};
    return csInvalidDateTimeValue;
  }
  pair = {DateDelta, count};
  return csSuccess;
}

TConvertStatus ReadDateTime(const TConvertInfo& info, DayPair& pair) {
  return SplitDateTime(ReadUnaligned<double>(info.Source), pair);
}

// Splits a TDateTime into day number and milliseconds of the day, the form in which the Store
// functions and DateTimeOfPair take their values.
DayPair PairOfDateTime(TDateTime value) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  return {ts.Date, ts.Time};
}

// Validates a copy of the time stamp; the day pair is taken from the copy
// (1899-12-30 00:00 after a failed test).
TConvertStatus ReadTimeStamp(TSQLTimeStamp& copy, DayPair& pair) {
  const TConvertStatus status = TDataConverters::ValidateSQLTimeStamp(copy);
  pair = status != csSuccess ? DayPair{DateDelta, 0} : PairOfDateTime(SQLTimeStampToDateTime(copy));
  return status;
}

// ---- writing

double DateTimeOfPair(const DayPair& pair) {
  // The destination double counts milliseconds, with the day number scaled by the milliseconds of
  // a day. The widening to 64 bits must come before the multiplication, since from day 25 on the
  // product no longer fits 32 bits.
  return static_cast<double>(static_cast<int64_t>(pair.Date) * kMSecsPerDay + pair.Time);
}

// The hour carries the sign and the minute is stored without one: an offset of -210 minutes gives
// hour -3 and minute 30. OffsetMinutes reads the two fields back by the same rule.
void SetLocalOffset(TSQLTimeStampOffset& value) {
  const int offset = UtcOffsetMinutes();
  value.TimeZoneHour = static_cast<int16_t>(offset / 60);
  value.TimeZoneMinute = static_cast<int16_t>(std::abs(offset % 60));
}

// Only the zone fields are set; the clock fields are not shifted.
TSQLTimeStampOffset WithLocalOffset(const TSQLTimeStamp& value) {
  TSQLTimeStampOffset result = StampOffsetOf(value);
  SetLocalOffset(result);
  return result;
}

// The minute has to move away from zero together with the hour: -3 and 30 give -180 - 30 = -210,
// where plain addition would give -150.
int OffsetMinutes(const TSQLTimeStampOffset& value) {
  return value.TimeZoneHour >= 0 ? value.TimeZoneHour * 60 + value.TimeZoneMinute
                                 : value.TimeZoneHour * 60 - value.TimeZoneMinute;
}

// The same instant as wall-clock time of this machine, with the value's
// Fractions.
TSQLTimeStamp ShiftToLocal(const TSQLTimeStampOffset& value) {
  // The difference of the two offsets is turned into a fraction of a day. For 12:00 at +02:00 on a
  // machine at +05:30 that is (330 - 120) / 1440, which leads to 15:30.
  const TDateTime local =
      SQLTimeStampToDateTime(StampOf(value)) + (UtcOffsetMinutes() - OffsetMinutes(value)) / 1440.0;
  TSQLTimeStamp result = DateTimeToSQLTimeStamp(local);
  // A shift by whole minutes cannot change the fraction of a second, so the original one is put
  // back in place of what the trip through a floating-point day leaves.
  result.Fractions = value.Fractions;
  return result;
}

// Common rule: a failed test returns without writing unless
// IgnoreConvertErrors; csDataTruncated only when no test failed.
inline bool Stop(const TConvertInfo& info, TConvertStatus status) {
  return status != csSuccess && !info.IgnoreConvertErrors;
}

// The Pair functions share one order: read, test, write. ReadDate and ReadTime fill the pair even
// when they fail, so with errors ignored the write still has a defined value and the failure is
// returned beside it.
template <class Read>
TConvertStatus PairToDateTime(TConvertInfo& info, Read read) {
  DayPair pair;
  const TConvertStatus status = read(info, pair);
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, DateTimeOfPair(pair));
  return status;
}

template <class Read>
TConvertStatus PairToTimeStamp(TConvertInfo& info, Read read) {
  DayPair pair;
  const TConvertStatus status = read(info, pair);
  if (Stop(info, status)) return status;
  // A time stamp cannot be built from the pair directly; it passes through TDateTime first.
  WriteUnaligned(info.Dest, DateTimeToSQLTimeStamp(TDateTimeOfPair(pair)));
  return status;
}

template <class Read>
TConvertStatus PairToTimeStampOffset(TConvertInfo& info, Read read) {
  DayPair pair;
  const TConvertStatus status = read(info, pair);
  if (Stop(info, status)) return status;
  // The pair is taken as wall-clock time of this machine, so the local offset is attached without
  // moving the clock.
  WriteUnaligned(info.Dest, WithLocalOffset(DateTimeToSQLTimeStamp(TDateTimeOfPair(pair))));
  return status;
}

template <class Read>
TConvertStatus PairToVariant(TConvertInfo& info, Read read) {
  DayPair pair;
  const TConvertStatus status = read(info, pair);
  if (Stop(info, status)) return status;
  // The Variant is built after the test, so a stopped conversion leaves the destination as it was.
  AssignVariant(info, Variant::FromDateTime(TDateTimeOfPair(pair)));
  return status;
}

// The date part of a pair; csDataTruncated for a time part.
TConvertStatus StoreDatePart(TConvertInfo& info, const DayPair& pair, TConvertStatus status) {
  // Truncation is noted only when the read succeeded, so that it cannot hide an earlier error. For
  // a pair of day 700000 and time 3600000 the status is csDataTruncated, and with errors ignored
  // 700000 is still written.
  if (status == csSuccess && pair.Time != 0) status = csDataTruncated;
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, pair.Date);
  return status;
}

// The time part of a pair; csDataTruncated for a date other than 0 or 1899-12-30.
TConvertStatus StoreTimePart(TConvertInfo& info, const DayPair& pair, TConvertStatus status) {
  // Both 0 and DateDelta stand for "no date", since time-only values come with either. Any other
  // day means that a real date would be lost.
  if (status == csSuccess && pair.Date != 0 && pair.Date != DateDelta) status = csDataTruncated;
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, pair.Time);
  return status;
}

// ---- from dtDate and dtTime

TConvertStatus DateToDateTimeImpl(TConvertInfo& info) { return PairToDateTime(info, ReadDate); }
TConvertStatus DateToTimeStampImpl(TConvertInfo& info) { return PairToTimeStamp(info, ReadDate); }
TConvertStatus DateToTimeStampOffsetImpl(TConvertInfo& info) { return PairToTimeStampOffset(info, ReadDate); }
TConvertStatus TimeToDateTimeImpl(TConvertInfo& info) { return PairToDateTime(info, ReadTime); }
TConvertStatus TimeToTimeStampImpl(TConvertInfo& info) { return PairToTimeStamp(info, ReadTime); }
TConvertStatus TimeToTimeStampOffsetImpl(TConvertInfo& info) { return PairToTimeStampOffset(info, ReadTime); }

// No test: a day number <= 0 or a negative count raises the time-stamp error.
TConvertStatus DateToVariantImpl(TConvertInfo& info) {
  AssignVariant(info, Variant::FromDateTime(TDateTimeOfPair({ReadUnaligned<int32_t>(info.Source), 0})));
  return csSuccess;
}

TConvertStatus TimeToVariantImpl(TConvertInfo& info) {
  AssignVariant(info, Variant::FromDateTime(TDateTimeOfPair({DateDelta, ReadUnaligned<int32_t>(info.Source)})));
  return csSuccess;
}

// ---- from dtDateTime

TConvertStatus DateTimeToDateImpl(TConvertInfo& info) {
  DayPair pair;
  // The read status is passed on, not tested here, because the store step has to weigh it against
  // a possible truncation.
  const TConvertStatus status = ReadDateTime(info, pair);
  return StoreDatePart(info, pair, status);
}

TConvertStatus DateTimeToTimeImpl(TConvertInfo& info) {
  DayPair pair;
  const TConvertStatus status = ReadDateTime(info, pair);
  return StoreTimePart(info, pair, status);
}

TConvertStatus DateTimeToTimeStampImpl(TConvertInfo& info) { return PairToTimeStamp(info, ReadDateTime); }
TConvertStatus DateTimeToTimeStampOffsetImpl(TConvertInfo& info) {
  return PairToTimeStampOffset(info, ReadDateTime);
}
TConvertStatus DateTimeToVariantImpl(TConvertInfo& info) { return PairToVariant(info, ReadDateTime); }

// ---- from dtTimeStamp (and shifted dtTimeStampOffset values)

TConvertStatus StampToDate(TConvertInfo& info, TSQLTimeStamp stamp) {
  // The stamp comes in by value because validation may overwrite it; the caller's source memory
  // stays untouched.
  DayPair pair;
  const TConvertStatus status = ReadTimeStamp(stamp, pair);
  return StoreDatePart(info, pair, status);
}

TConvertStatus StampToTime(TConvertInfo& info, TSQLTimeStamp stamp) {
  DayPair pair;
  const TConvertStatus status = ReadTimeStamp(stamp, pair);
  // A stamp that carries a real date reports csDataTruncated here, even though its time is valid.
  return StoreTimePart(info, pair, status);
}

TConvertStatus StampToDateTime(TConvertInfo& info, TSQLTimeStamp stamp) {
  DayPair pair;
  const TConvertStatus status = ReadTimeStamp(stamp, pair);
  // With errors ignored, a stamp that failed validation is written as 1899-12-30 00:00, the pair
  // that ReadTimeStamp substitutes.
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, DateTimeOfPair(pair));
  return status;
}

TConvertStatus TimeStampToDateImpl(TConvertInfo& info) { return StampToDate(info, ReadUnaligned<TSQLTimeStamp>(info.Source)); }
TConvertStatus TimeStampToTimeImpl(TConvertInfo& info) { return StampToTime(info, ReadUnaligned<TSQLTimeStamp>(info.Source)); }
TConvertStatus TimeStampToDateTimeImpl(TConvertInfo& info) {
  return StampToDateTime(info, ReadUnaligned<TSQLTimeStamp>(info.Source));
}

// The wall-clock fields are kept and declared local time.
TConvertStatus TimeStampToTimeStampOffsetImpl(TConvertInfo& info) {
  TSQLTimeStamp stamp = ReadUnaligned<TSQLTimeStamp>(info.Source);
  // Validation replaces a bad stamp in the local copy, so the write below uses the substitute when
  // errors are ignored.
  const TConvertStatus status = TDataConverters::ValidateSQLTimeStamp(stamp);
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, WithLocalOffset(stamp));
  return status;
}

// ---- from dtTimeStampOffset

TConvertStatus TimeStampOffsetToTimeStampImpl(TConvertInfo& info) {
  TSQLTimeStampOffset value = ReadUnaligned<TSQLTimeStampOffset>(info.Source);
  TSQLTimeStamp stamp = StampOf(value);
  TConvertStatus status = TDataConverters::ValidateSQLTimeStamp(stamp);
  // The value is rebuilt from the validated stamp two lines down, so the zone fields are saved
  // first and put back afterwards. Without this the shift to local time would lose the offset it
  // was given.
  const int16_t zoneHour = value.TimeZoneHour, zoneMinute = value.TimeZoneMinute;
  value = StampOffsetOf(stamp);
  value.TimeZoneHour = zoneHour;
  value.TimeZoneMinute = zoneMinute;
  // The zone minute must lie in 0 to 59, the sign being held by the hour. It is tested only while
  // the stamp itself is valid, and a bad one, such as 75, counts as 0 when errors are ignored.
  if (status == csSuccess && (value.TimeZoneMinute < 0 || value.TimeZoneMinute > 59)) {
    value.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  if (Stop(info, status)) return status;
  WriteUnaligned(info.Dest, ShiftToLocal(value));
  return status;
}

// The shift comes before the date is taken, so the result is the local calendar day: 23:30 at
// +00:00 on a machine at +02:00 gives the next day. The time of day left over then counts as
// truncation.
TConvertStatus TimeStampOffsetToDateImpl(TConvertInfo& info) {
  return StampToDate(info, ShiftToLocal(ReadUnaligned<TSQLTimeStampOffset>(info.Source)));
}
// The shift can move a time across midnight and so change the day as well. StoreTimePart judges
// that shifted day, not the one in the source.
TConvertStatus TimeStampOffsetToTimeImpl(TConvertInfo& info) {
  return StampToTime(info, ShiftToLocal(ReadUnaligned<TSQLTimeStampOffset>(info.Source)));
}
TConvertStatus TimeStampOffsetToDateTimeImpl(TConvertInfo& info) {
  return StampToDateTime(info, ShiftToLocal(ReadUnaligned<TSQLTimeStampOffset>(info.Source)));
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_DATES(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
