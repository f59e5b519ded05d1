// Routines the converters share: text and byte writers, dates and time
// stamps as text, the fixed-point forms of the BCD types, GUID text and the
// bytes of a Variant.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/MemUtils.h"
#include "convert/CRDataTypeMap.h"
#include "convert/CRDataTypeMapInternal.h"
#include "platform/NumText.h"

#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

// Indexed by a destination scale of 0 to 3, for values held with four implied decimals. Scale 2
// gives 100, so the last two of the four decimals must be zero.
constexpr int32_t kBcdScaleDivisors[4] = {10000, 1000, 100, 10};

// Settings with a fixed '.' for BCD text that is made and parsed again inside this unit, so that
// the result does not depend on the user's decimal separator. They are built once, on first use.
const TFormatSettings& DotSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    return s;
  }();
  return fs;
}

TBcd MakeZeroBcd() {
  TBcd b;
  b.Precision = 8;
  // The low bits hold the number of decimal places and the top bit the sign, so this is a zero
  // with two places and no sign.
  b.SignSpecialPlaces = 2;
  return b;
}

// Characters of a cut that keep UTF-8 sequences whole.
int32_t SafeCount(const char* text, int32_t count) {
  // A negative count means that the offset lies past the room. It is passed on unchanged because
  // WriteText uses the sign to decide against writing.
  if (count <= 0) return count;
  // A cut after two bytes of "aé", which takes three bytes, would split the second character, so
  // one byte is kept.
  return count - Utf8IncompleteTail(text, count);
}

// Code units of a cut that keep surrogate pairs whole.
int32_t SafeCount(const char16_t* text, int32_t count) {
  if (count <= 0) return count;
  const char16_t last = text[count - 1];
  // A high surrogate in the last place has lost its partner to the cut, so it is dropped too.
  return (last >= 0xD800 && last <= 0xDBFF) ? count - 1 : count;
}

// A null pointer counts as an empty text.
int32_t TextLength(const char* s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }
int32_t TextLength(const char16_t* s) { return s ? StrLenW(s) : 0; }

// A new heap buffer of size bytes whose first keep bytes (from keepFrom of
// the previous buffer, limited to what that buffer holds) are carried over;
// the previous buffer is released.
uint8_t* ReplaceHeapBuffer(TStringHeap* heap, void*& destBuffer, int32_t size, int32_t keepAt, int32_t keepFrom,
                           int32_t keep) {
  // The order below matters: allocate, copy from the old buffer, and only then release it. The
  // prefix must survive, because a value may arrive in pieces, each written behind the ones before
  // it.
  OSTRIX_ASSERT(heap != nullptr);
  auto* buf = static_cast<uint8_t*>(heap->NewBuf(size));
  if (destBuffer) {
    if (keep > 0 && buf) {
      // What the old buffer cannot supply is filled with zeros, so no undefined bytes stand before
      // the new data. With 10 bytes to keep and 6 in the old buffer, 6 are copied and 4 cleared.
      int32_t have = TStringHeap::BufCapacity(destBuffer) - keepFrom;
      int32_t n = std::min(keep, std::max(have, 0));
      std::memcpy(buf + keepAt, static_cast<const uint8_t*>(destBuffer) + keepFrom, static_cast<size_t>(n));
      if (n < keep) std::memset(buf + keepAt + n, 0, static_cast<size_t>(keep - n));
    }
    heap->DisposeBuf(destBuffer);
  } else if (keep > 0 && buf) {
    // Without an old buffer there is nothing to carry over, so the whole prefix is cleared.
    std::memset(buf + keepAt, 0, static_cast<size_t>(keep));
  }
  // The caller's pointer must change together with the release, or it would still name the old
  // buffer.
  destBuffer = buf;
  return buf;
}

// Cuts the BCD's fraction to places digits (no rounding).
TBcd CutBcdPlaces(const TBcd& bcd, int places) {
  // The cut is made on the decimal text: "12.3456" with 2 places becomes "12.34". Text without a
  // dot has no fraction and passes unchanged.
  std::string text = BcdToStr(bcd, DotSettings());
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    // With no places left the dot goes as well, so that the text still reads as a whole number.
    if (places <= 0)
      text.resize(dot);
    else if (text.size() > dot + 1 + static_cast<size_t>(places))
      text.resize(dot + 1 + static_cast<size_t>(places));
  }
  TBcd result;
  if (!TryStrToBcd(text, result, DotSettings())) return MakeZeroBcd();
  // A small negative value can be cut down to zero, as -0.004 is with 2 places. The sign bit is
  // cleared then, so that no negative zero results.
  if (BcdIsZero(result)) result.SignSpecialPlaces &= 0x7F;
  return result;
}

}  // namespace

const TBcd ZeroBcd = MakeZeroBcd();

// ---------------------------------------------------------------------------
// Text writers

namespace {

// Room test of the text writers. SourceLen becomes the characters after
// sourceOffset and destLen the room after destOffset; then, unless the text
// is cut and the caller takes no substitutes, destLen becomes the characters
// to write (negative when destOffset is past the room).
template <class Char>
TConvertStatus TextCount(const Char* source, int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset,
                         int32_t& destLen, bool ignoreConvertErrors) {
  // A negative length asks for the text to be measured up to its terminator.
  if (sourceLen < 0) sourceLen = TextLength(source);
  sourceLen -= sourceOffset;
  destLen -= destOffset;
  if (sourceLen <= destLen) {
    // A source offset beyond the end makes the remaining length negative; that counts as nothing
    // to write, not as an error.
    destLen = std::max(sourceLen, 0);
    return csSuccess;
  }
  // The cut may come out shorter than the room in order to keep the last character whole. If the
  // caller takes no substitutes, destLen stays at the room and sourceLen tells how much was
  // waiting.
  if (ignoreConvertErrors) destLen = SafeCount(source + sourceOffset, destLen);
  return csStringTruncated;
}

template <class Char>
TConvertStatus WriteText(const Char* source, int32_t sourceOffset, int32_t& sourceLen, Char* dest, int32_t destOffset,
                         int32_t& destLen, bool ignoreConvertErrors) {
  const TConvertStatus status = TextCount(source, sourceOffset, sourceLen, destOffset, destLen, ignoreConvertErrors);
  // Nothing has been written at this point, not even a terminator.
  if (status != csSuccess && !ignoreConvertErrors) return status;
  if (destLen >= 0) {
    if (destLen > 0)
      std::memcpy(dest + destOffset, source + sourceOffset, static_cast<size_t>(destLen) * sizeof(Char));
    // The terminator is not counted in the length, so dest must have space for one character more
    // than destLen states. A negative count, from an offset past the room, skips this write as
    // well.
    WriteUnaligned<Char>(dest + destOffset + destLen, 0);
  }
  // The offset is added back, so destLen ends as the length of the whole text in dest and can
  // serve as the offset of the next piece.
  destLen += destOffset;
  return status;
}

template <class Char>
TConvertStatus WriteTextToHeap(TStringHeap* heap, const Char* source, int32_t sourceOffset, int32_t& sourceLen,
                               void*& destBuffer, int32_t destOffset, int32_t& destLen, bool ignoreConvertErrors) {
  const TConvertStatus status = TextCount(source, sourceOffset, sourceLen, destOffset, destLen, ignoreConvertErrors);
  // Returning before the buffer is replaced keeps the old one alive and the caller's pointer
  // valid.
  if (status != csSuccess && !ignoreConvertErrors) return status;
  constexpr int32_t unit = sizeof(Char);
  // The heap form has no early exit for an offset past the room: it writes zero new characters and
  // still makes a terminated buffer with the kept prefix.
  destLen = std::max(destLen, 0);
  const int32_t keep = std::max(destOffset, 0);
  // Sizes are in bytes while the counts are in characters. With 4 kept and 6 new wide characters
  // the buffer takes (4 + 6 + 1) * 2 = 22 bytes, the last two for the terminator.
  uint8_t* buf = ReplaceHeapBuffer(heap, destBuffer, (keep + destLen + 1) * unit, 0, 0, keep * unit);
  if (destLen > 0) std::memcpy(buf + keep * unit, source + sourceOffset, static_cast<size_t>(destLen * unit));
  std::memset(buf + (keep + destLen) * unit, 0, unit);
  destLen += destOffset;
  return status;
}

// Picks between the two forms of destination. Without heap, ci.Dest is the character buffer
// itself; with heap, it is the place where a pointer to the buffer is stored. Both update
// ci.DestLen.
template <class Char>
TConvertStatus WriteTextDestOf(const Char* text, int32_t sourceOffset, int32_t& sourceLen, TConvertInfo& ci,
                               bool heap) {
  if (!heap)
    return WriteText(text, sourceOffset, sourceLen, static_cast<Char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                     ci.IgnoreConvertErrors);
  // The pointer is read and written through the unaligned helpers because a record field may lie
  // at any address.
  void* buffer = ReadUnaligned<void*>(ci.Dest);
  const TConvertStatus status = WriteTextToHeap(ci.StringHeap, text, sourceOffset, sourceLen, buffer, ci.DestOffset,
                                                ci.DestLen, ci.IgnoreConvertErrors);
  // Writing back is needed because a successful write has released the old buffer. After a refused
  // one the pointer is the same as before.
  WriteUnaligned(ci.Dest, buffer);
  return status;
}

}  // namespace

TConvertStatus WriteTextDest(const char* text, int32_t sourceOffset, int32_t& sourceLen, TConvertInfo& ci, bool heap) {
  return WriteTextDestOf(text, sourceOffset, sourceLen, ci, heap);
}

TConvertStatus WriteTextDest(const char16_t* text, int32_t sourceOffset, int32_t& sourceLen, TConvertInfo& ci,
                             bool heap) {
  return WriteTextDestOf(text, sourceOffset, sourceLen, ci, heap);
}

TConvertStatus TDataConverters::WriteAnsiString(const char* source, int32_t sourceOffset, int32_t& sourceLen,
                                                 char* dest, int32_t destOffset, int32_t& destLen,
                                                 bool ignoreConvertErrors) {
  return WriteText(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreConvertErrors);
}

TConvertStatus TDataConverters::WriteWideString(const char16_t* source, int32_t sourceOffset, int32_t& sourceLen,
                                                 char16_t* dest, int32_t destOffset, int32_t& destLen,
                                                 bool ignoreConvertErrors) {
  return WriteText(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreConvertErrors);
}

TConvertStatus TDataConverters::WriteAnsiStringToHeap(TStringHeap* heap, const char* source, int32_t sourceOffset,
                                                       int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                                       int32_t& destLen, bool ignoreConvertErrors) {
  return WriteTextToHeap(heap, source, sourceOffset, sourceLen, destBuffer, destOffset, destLen, ignoreConvertErrors);
}

TConvertStatus TDataConverters::WriteWideStringToHeap(TStringHeap* heap, const char16_t* source,
                                                       int32_t sourceOffset, int32_t& sourceLen, void*& destBuffer,
                                                       int32_t destOffset, int32_t& destLen,
                                                       bool ignoreConvertErrors) {
  return WriteTextToHeap(heap, source, sourceOffset, sourceLen, destBuffer, destOffset, destLen, ignoreConvertErrors);
}

// ---------------------------------------------------------------------------
// Byte writers

TConvertStatus ByteCount(int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset, int32_t& destLen,
                         bool ignoreConvertErrors, int32_t& count) {
  // From here on sourceLen is the number of bytes left after the offset, and the caller sees that
  // value also on failure.
  sourceLen -= sourceOffset;
  const int32_t room = destLen - destOffset;
  TConvertStatus status = csSuccess;
  if (sourceLen > room) {
    status = csBinaryTruncated;
    if (!ignoreConvertErrors) {
      // Only a refused write sets destLen here, to the room that was available. Otherwise the
      // callers set it to the final length once the buffer is filled.
      destLen = room;
      return status;
    }
    count = room;
  } else {
    count = sourceLen;
  }
  // An offset past the source or past the room makes the count negative; it then means that there
  // is nothing to copy.
  count = std::max(count, 0);
  return status;
}

TConvertStatus TDataConverters::WriteBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                                  int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                                  int32_t& destLen, bool ignoreConvertErrors) {
  int32_t count = 0;
  TConvertStatus status = ByteCount(sourceOffset, sourceLen, destOffset, destLen, ignoreConvertErrors, count);
  if (status != csSuccess && !ignoreConvertErrors) return status;
  const int32_t keep = std::max(destOffset, 0);
  // One byte more than the data is allocated. It is neither set here nor counted in destLen.
  uint8_t* buf = ReplaceHeapBuffer(heap, destBuffer, keep + count + 1, 0, 0, keep);
  if (count > 0) std::memcpy(buf + keep, source + sourceOffset, static_cast<size_t>(count));
  destLen = keep + count;
  return status;
}

TConvertStatus TDataConverters::WriteVarBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                                     int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                                     int32_t& destLen, bool ignoreConvertErrors) {
  int32_t count = 0;
  TConvertStatus status = ByteCount(sourceOffset, sourceLen, destOffset, destLen, ignoreConvertErrors, count);
  if (status != csSuccess && !ignoreConvertErrors) return status;
  const int32_t keep = std::max(destOffset, 0);
  // The buffer starts with a 16-bit length, so data is kept from byte 2 to byte 2 and the old
  // length is left behind. With 4 bytes kept and 6 new ones the buffer has 12 bytes.
  uint8_t* buf = ReplaceHeapBuffer(heap, destBuffer, keep + count + 2, 2, 2, keep);
  // The length covers the kept and the new bytes together but not its own two.
  WriteUnaligned(buf, static_cast<uint16_t>(keep + count));
  if (count > 0) std::memcpy(buf + 2 + keep, source + sourceOffset, static_cast<size_t>(count));
  // As in the prefix, the reported length is that of the data alone.
  destLen = keep + count;
  return status;
}

// ---------------------------------------------------------------------------
// Dates, times and time stamps

std::string TDataConverters::TruncateDateTimeFormat(std::string_view format, int32_t destLen) {
  int32_t l = static_cast<int32_t>(format.size());
  // A format that fits is returned exactly as it came, outer blanks included.
  if (destLen >= l) return std::string(format);
  auto endsWith = [&](std::string_view tail) {
    // The format must be longer than the tail, so one that is nothing but the marker is not
    // emptied by this test.
    return l > static_cast<int32_t>(tail.size()) && format.substr(static_cast<size_t>(l) - tail.size(), tail.size()) == tail;
  };
  // A 12-hour marker goes as a whole, whatever room is left: "hh:nn AM/PM" with room for 8 becomes
  // "hh:nn" once the blanks are trimmed. The longer markers are tested first.
  if (endsWith("AM/PM")) {
    l -= 5;
  } else if (endsWith("AMPM")) {
    l -= 4;
  } else if (endsWith("A/P")) {
    l -= 3;
  } else {
    while (destLen < l && l > 0 && format[static_cast<size_t>(l) - 1] == 'z') --l;
    // Millisecond letters are dropped one at a time until the format fits, and a dot left at the
    // end goes too. "hh:nn:ss.zzz" becomes "hh:nn:ss.z" for 10 characters and "hh:nn:ss" for 8.
    // Other letters are not removed, so the result can still be longer than destLen.
    if (l > 0 && format[static_cast<size_t>(l) - 1] == '.') --l;
  }
  std::string_view result = format.substr(0, static_cast<size_t>(l));
  while (!result.empty() && result.front() == ' ') result.remove_prefix(1);
  while (!result.empty() && result.back() == ' ') result.remove_suffix(1);
  return std::string(result);
}

namespace {

// InternalFormatSettings is shared by the text parsers of this unit, so each call with a format
// sets both separators anew. The date separator is '-' if the format contains one and '.'
// otherwise.
void SetSeparatorsFor(std::string_view format) {
  InternalFormatSettings.DateSeparator = format.find('-') != std::string_view::npos ? '-' : '.';
  InternalFormatSettings.DecimalSeparator = '.';
}

// Date part before the first blank, time part after it.
void SplitDateTimeFormat(std::string_view format) {
  // "yyyy-mm-dd hh:nn" gives "yyyy-mm-dd" for the date and "hh:nn" for the time. Only the first
  // blank divides; later ones stay in the time part.
  size_t blank = format.find(' ');
  if (blank == std::string_view::npos) {
    InternalFormatSettings.ShortDateFormat = std::string(format);
    // Clearing the time format keeps the one from an earlier call from taking part in this parse.
    InternalFormatSettings.LongTimeFormat.clear();
  } else {
    InternalFormatSettings.ShortDateFormat = std::string(format.substr(0, blank));
    InternalFormatSettings.LongTimeFormat = std::string(format.substr(blank + 1));
  }
  SetSeparatorsFor(format);
}

}  // namespace

// The date and time parses read a whole date-time: a date text may carry a
// time of day (reported by TextToDate) and a time text a date (dropped).
bool TDataConverters::TryTextToDate(std::string_view text, std::string_view format, TDateTime& value) {
  // Without a format the default settings apply, and the shared InternalFormatSettings are neither
  // read nor changed.
  if (format.empty()) return TryStrToDateTime(Trim(text), value);
  InternalFormatSettings.ShortDateFormat = std::string(format);
  SetSeparatorsFor(format);
  return TryStrToDateTime(Trim(text), value, InternalFormatSettings);
}

bool TDataConverters::TryTextToTime(std::string_view text, std::string_view format, TDateTime& value) {
  if (format.empty()) return TryStrToDateTime(Trim(text), value);
  // Only the time format is replaced here; the date format stays as the last call left it.
  InternalFormatSettings.LongTimeFormat = std::string(format);
  SetSeparatorsFor(format);
  return TryStrToDateTime(Trim(text), value, InternalFormatSettings);
}

bool TDataConverters::TryTextToDateTime(std::string_view text, std::string_view format, TDateTime& value) {
  if (format.empty()) return TryStrToDateTime(Trim(text), value);
  // This must come before the parse, which reads the formats and separators from the shared
  // settings.
  SplitDateTimeFormat(format);
  return TryStrToDateTime(Trim(text), value, InternalFormatSettings);
}

TConvertStatus TDataConverters::TextToDate(std::string_view text, std::string_view format, int32_t& dayNumber,
                                           bool ignoreConvertErrors) {
  TDateTime value = 0;
  TConvertStatus status = csSuccess;
  if (!TryTextToDate(text, format, value)) {
    status = csInvalidDateTimeValue;
    if (!ignoreConvertErrors) return status;
    // The value 0 stands for 1899-12-30, so with errors ignored a text that does not parse yields
    // that day.
    value = 0;
  } else if (::ostrix::DateTimeToTimeStamp(value).Time != 0) {
    // A time of day is reported but does not stop the conversion: dayNumber is set even when the
    // caller accepts no substitutes.
    status = csDataTruncated;
  }
  dayNumber = ::ostrix::DateTimeToTimeStamp(value).Date;
  return status;
}

TConvertStatus TDataConverters::TextToTime(std::string_view text, std::string_view format, int32_t& milliseconds,
                                           bool ignoreConvertErrors) {
  TDateTime value = 0;
  TConvertStatus status = csSuccess;
  if (!TryTextToTime(text, format, value)) {
    status = csInvalidDateTimeValue;
    if (!ignoreConvertErrors) return status;
    // As a time, the value 0 is midnight, so the substitute count is 0.
    value = 0;
  }
  milliseconds = ::ostrix::DateTimeToTimeStamp(value).Time;
  return status;
}

void TDataConverters::ExtractFraction(std::string_view text, const TFormatSettings& settings, std::string& rest,
                                      int32_t& fraction) {
  // The results are preset to "no fraction", so that each early return below leaves the whole text
  // and 0.
  rest = std::string(text);
  fraction = 0;
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    // The scan runs from the end. A blank or time separator met before any decimal separator means
    // that the last part is a whole number, as the seconds in "10:11:12" are.
    if (c == ' ' || c == settings.TimeSeparator) return;
    if (c == settings.DecimalSeparator) {
      // A separator with no blank before it belongs to a date such as "01.02.2020", where the same
      // character divides day, month and year.
      if (text.substr(0, i).find(' ') == std::string_view::npos) return;
      std::string digits(text.substr(i + 1));
      while (digits.size() < 6) digits += '0';
      // The digits are padded to six places, so ".5" becomes 500000: "01.02.2020 10:11:12.5"
      // leaves "01.02.2020 10:11:12" and that fraction. Anything but digits makes StrToInt throw,
      // which TextToSQLTimeStamp catches.
      fraction = StrToInt(digits);
      rest = std::string(text.substr(0, i));
      return;
    }
  }
}

bool TDataConverters::TextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& timeStamp) {
  if (format.empty()) return TryStrToSQLTimeStamp(Trim(text), timeStamp, 3);
  // The separators must be set before ExtractFraction, which looks for the ones in
  // InternalFormatSettings.
  SplitDateTimeFormat(format);
  std::string rest;
  int32_t fraction = 0;
  try {
    ExtractFraction(text, InternalFormatSettings, rest, fraction);
  } catch (const EConvertError&) {
    // A fraction that is no number makes the text no time stamp.
    return false;
  }
  const bool ok = TryStrToSQLTimeStamp(rest, timeStamp, 3, InternalFormatSettings);
  // The parser only saw the text without its fraction, so Fractions is set after it, or the parse
  // result would take its place.
  timeStamp.Fractions = static_cast<uint32_t>(fraction);
  return ok;
}

void TDataConverters::SQLTimeStampToText(const TSQLTimeStamp& timeStamp, int32_t fractionDigits, std::string& text,
                                         std::string_view format, const TFormatSettings& settings) {
  text = SQLTimeStampToStr(format, timeStamp, settings);
  // A stamp at exact midnight gets the time text of the value 0 added after a blank, under
  // LongTimeFormat and not under the given format.
  if (timeStamp.Hour == 0 && timeStamp.Minute == 0 && timeStamp.Second == 0 && timeStamp.Fractions == 0)
    text += " " + FormatDateTime(settings.LongTimeFormat, 0, settings);
  if (fractionDigits > 0) {
    std::string digits = UIntToStr(timeStamp.Fractions);
    // Fractions counts in units of the sixth decimal, so leading zeros are restored before the
    // cut: 5000 becomes "005000", and three digits of it give ".005". The digits are cut, not
    // rounded, and the dot does not follow the settings.
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    text += "." + digits.substr(0, static_cast<size_t>(fractionDigits));
  }
}

TConvertStatus TDataConverters::ValidateSQLTimeStamp(TSQLTimeStamp& timeStamp) {
  const TSQLTimeStamp& t = timeStamp;
  const int year = static_cast<uint16_t>(t.Year);
  // A stamp whose date and time fields are all zero counts as valid and is left as it is.
  // Fractions has no part in this test.
  if (year == 0 && t.Month == 0 && t.Day == 0 && t.Hour == 0 && t.Minute == 0 && t.Second == 0) return csSuccess;
  bool valid = true;
  // The date may be missing as a whole, for a pure time, but not in part. The month is checked
  // before DaysInAMonth is asked, so that function sees only months 1 to 12. A date such as
  // 2023-02-30 fails at the last step.
  if (year != 0 || t.Month != 0 || t.Day != 0)
    valid = year != 0 && t.Month != 0 && t.Day != 0 && t.Month <= 12 && t.Day <= 31 &&
            t.Day <= DaysInAMonth(year, t.Month);
  // A second of 60 is not accepted.
  if (valid && (t.Hour != 0 || t.Minute != 0 || t.Second != 0))
    valid = t.Hour <= 23 && t.Minute <= 59 && t.Second <= 59;
  if (valid) return csSuccess;
  // The argument itself is overwritten on failure, so callers that need the original fields must
  // pass a copy.
  timeStamp = DateTimeToSQLTimeStamp(0);
  return csInvalidSQLTimeStampValue;
}

// ---------------------------------------------------------------------------
// Numbers

void TDataConverters::ScaledInt64ToText(std::string& text, int64_t value) {
  // Values carry four implied decimals. Whole ones need no separator: 120000 gives "12".
  if (value % 10000 == 0) {
    text = IntToStr(value / 10000);
    return;
  }
  // The magnitude is taken in unsigned arithmetic because the lowest 64-bit value has no positive
  // counterpart.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string fraction = UIntToStr(magnitude % 10000);
  // The remainder lost its leading zeros when it became text. For -10500 it is 500, which is
  // padded to "0500" and trimmed to "05", so the result is "-1.05".
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // The sign is written separately because the whole part may be 0: -500 has to give "-0.05".
  text = (value < 0 ? "-" : "") + UIntToStr(magnitude / 10000) + DefaultFormatSettings().DecimalSeparator + fraction;
}

TConvertStatus TDataConverters::BcdToScaledInt64(const TBcd& bcd, int64_t& value, int32_t destLen, int32_t destScale,
                                                 bool ignoreConvertErrors) {
  TBcd work = bcd;
  TConvertStatus status = csSuccess;
  // Only four decimals fit the scaled form, so the rest is cut off before the conversion.
  if (BcdScaleDigits(work) > 4) {
    status = csFractionTruncated;
    if (!ignoreConvertErrors) return status;
    work = CutBcdPlaces(work, 4);
  }
  Currency scaled;
  int64_t v;
  if (BcdToCurr(work, scaled)) {
    v = scaled.Raw;
  } else {
    // Being out of range replaces an earlier csFractionTruncated, as the graver loss. The
    // substitute is the 64-bit limit on the side of the value's sign.
    status = csValueOutOfRange;
    v = BcdIsNegative(work) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  TConvertStatus scaleStatus = csSuccess;
  // The scale is tested only when the destination declares a length or a scale. From scale 4 on
  // there is nothing to test, since no more decimals are held.
  if ((destLen > 0 || destScale > 0) && destScale >= 0 && destScale <= 3) {
    const int64_t divisor = kBcdScaleDivisors[destScale];
    if (v % divisor != 0) {
      scaleStatus = csInvalidValueScale;
      // Digits beyond the scale are cut toward zero: 123456, which is 12.3456, becomes 123400 for
      // scale 2.
      if (ignoreConvertErrors) v = divisor * (v / divisor);
    }
  }
  if (scaleStatus == csSuccess || ignoreConvertErrors) value = v;
  // An error of the value itself outranks the scale error.
  return status != csSuccess ? status : scaleStatus;
}

TConvertStatus TDataConverters::FitBcdToPrecision(const TBcd& bcd, TBcd& destBcd, int32_t destLen, int32_t destScale,
                                                  bool ignoreConvertErrors) {
  TBcd work = bcd;
  // A destination with neither length nor scale sets no limit, so the value passes unchanged.
  if (!(destLen > 0 || destScale > 0)) {
    destBcd = work;
    return csSuccess;
  }
  TConvertStatus status = csSuccess;
  // The fraction is cut first, so that the digit count below applies to what is left and a value
  // is not refused for decimals that are dropped anyway. A negative scale or length switches off
  // its test.
  if (destScale >= 0 && destScale < BcdScaleDigits(work)) {
    status = csInvalidValueScale;
    if (!ignoreConvertErrors) return status;
    work = CutBcdPlaces(work, destScale);
  }
  if (destLen >= 0 && destLen < BcdSignificantDigits(work)) {
    status = csValueOutOfRange;
    if (!ignoreConvertErrors) return status;
    // No digits at all leave only zero as a substitute.
    if (destLen == 0) {
      work = ZeroBcd;
    } else {
      const int scale = std::max(destScale, 0);
      std::string text = BcdIsNegative(work) ? "-" : "";
      // The substitute is the largest value that the declaration names, with the sign kept: length
      // 5 and scale 2 give 999.99, while length 2 and scale 2 give 0.99. The leading "0" keeps the
      // text readable when no whole digits remain.
      text += scale >= destLen ? std::string("0") : std::string(static_cast<size_t>(destLen - scale), '9');
      if (scale > 0) text += "." + std::string(static_cast<size_t>(scale), '9');
      if (!TryStrToBcd(text, work, DotSettings())) work = ZeroBcd;
    }
  }
  destBcd = work;
  return status;
}

TConvertStatus TDataConverters::FloatToFmtBCD(TConvertInfo& info) {
  const double value = ReadUnaligned<double>(info.Source);
  TBcd bcd;
  TConvertStatus status = csSuccess;
  // The value goes through its decimal text, so the BCD gets the digits a reader would see and not
  // the long binary expansion of the double.
  if (!TryStrToBcd(FloatToStr(value), bcd)) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    bcd = ZeroBcd;
  }
  TBcd fitted;
  TConvertStatus fit = FitBcdToPrecision(bcd, fitted, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
  // The destination is written only after both steps, so a refused value leaves it unchanged.
  if (fit != csSuccess && !info.IgnoreConvertErrors) return fit;
  WriteUnaligned(info.Dest, fitted);
  return status != csSuccess ? status : fit;
}

// ---------------------------------------------------------------------------
// GUIDs and Variants

namespace {

// Returns -1 for anything that is no hex digit, which the caller can tell from the values 0 to 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

TConvertStatus TDataConverters::WriteGuidText(std::string_view text, int32_t& sourceLen, char* dest, int32_t& destLen,
                                              bool ignoreConvertErrors) {
  std::string guid(Trim(text));
  // Missing braces are added, so both spellings are accepted. The size test also keeps front and
  // back from being read on an empty text.
  if (guid.size() > 1) {
    if (guid.front() != '{') guid.insert(0, 1, '{');
    if (guid.back() != '}') guid += '}';
  }
  TConvertStatus status = csSuccess;
  TGUID parsed;
  // The parsed GUID only serves as a test. What gets written is the text itself, with its letter
  // case kept.
  if (!TryTextToGuid(guid, parsed)) {
    status = csInvalidGUIDValue;
    if (!ignoreConvertErrors) return status;
    guid = kZeroGuidText;
  }
  // sourceLen is set from the final text, which may have gained braces or been replaced by the
  // zero GUID.
  sourceLen = static_cast<int32_t>(guid.size());
  // Thirty-six characters and two braces make 38. The caller's value is overwritten, so dest must
  // have room for these and the terminator.
  destLen = 38;
  TConvertStatus written = WriteAnsiString(guid.c_str(), 0, sourceLen, dest, 0, destLen, ignoreConvertErrors);
  return status != csSuccess ? status : written;
}

TConvertStatus TDataConverters::GuidTextToBytes(const char* source, int32_t sourceLen, uint8_t* dest, int32_t destLen,
                                                bool ignoreConvertErrors) {
  if (destLen < 16) {
    // A destination without room for the 16 bytes is a truncation, also
    // when the caller accepts substitutes (then it is zero-filled).
    if (ignoreConvertErrors && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csBinaryTruncated;
  }
  // A null source or a negative length becomes an empty text, which fails the digit count further
  // down.
  std::string_view text(source ? source : "", source ? static_cast<size_t>(std::max(sourceLen, 0)) : 0);
  // After an opening brace at most 36 characters are taken, which leaves out the closing brace and
  // whatever follows it.
  if (!text.empty() && text.front() == '{') text = text.substr(1, 36);
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  uint8_t bytes[16] = {};
  bool whole = digits.size() == 32;
  // The loop condition includes whole, so the digits are not indexed when their number is wrong.
  for (size_t i = 0; i < 16 && whole; ++i) {
    const int hi = HexValue(digits[2 * i]), lo = HexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      whole = false;
      break;
    }
    // Two digits make one byte, the first being the high half: "3F" gives 63. The bytes keep the
    // order of the text, without swapping the leading fields.
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!whole) {
    // Text that does not spell all 16 bytes is no GUID: nothing is written,
    // or the zero GUID's bytes when the caller accepts substitutes.
    if (!ignoreConvertErrors) return csInvalidGUIDValue;
    std::memset(dest, 0, 16);
    return csInvalidGUIDValue;
  }
  // The bytes were gathered in a local array, so text that fails halfway cannot leave dest partly
  // written.
  std::memcpy(dest, bytes, 16);
  return csSuccess;
}

// Gives a view of the Variant's own storage, not a copy, so the data may be used only while the
// Variant exists unchanged. An empty or null Variant succeeds with a null pointer and size 0.
TConvertStatus TDataConverters::GetVariantBytes(const Variant& value, const void*& data, int32_t& size) {
  data = nullptr;
  size = 0;
  const TVarType vt = value.VType();
  // The array flag is combined with an element type, so it has to be tested before the switch,
  // whose cases compare whole type codes.
  if (vt & varArray) {
    if (const TVarArray* array = value.Array()) {
      data = array->Data();
      // The size is the element count of the first dimension, which equals the number of bytes
      // when the elements are one byte wide.
      size = array->DimCount() > 0 ? static_cast<int32_t>(array->Bound(0).ElementCount) : 0;
    }
    return csSuccess;
  }
  int32_t scalarSize = 0;
  switch (vt) {
    case varEmpty:
    case varNull:
      return csSuccess;
    case varBoolean:
    case varShortInt:
    case varByte:
      scalarSize = 1;
      break;
    case varSmallint:
    case varWord:
      scalarSize = 2;
      break;
    case varInteger:
    case varSingle:
    case varLongWord:
      scalarSize = 4;
      break;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      scalarSize = 8;
      break;
    case varOleStr:
    case varUString: {
      const std::u16string& s = value.WideStringValue();
      data = s.c_str();
      // The size is in bytes and includes the terminator: a wide "ab" gives (2 + 1) * 2 = 6, and
      // the narrow one below gives 3.
      size = static_cast<int32_t>((s.size() + 1) * 2);
      return csSuccess;
    }
    case varString: {
      const std::string& s = value.StringValue();
      data = s.c_str();
      size = static_cast<int32_t>(s.size() + 1);
      return csSuccess;
    }
    default:
      // Other types are refused with the pointer null and the size 0, as set at the start.
      return csInvalidDataMapping;
  }
  data = value.ScalarData();
  size = scalarSize;
  return csSuccess;
}

TConvertStatus StoreSingle(double value, TConvertInfo& ci) {
  // Doubles below the single maximum plus half its last unit round to it.
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  // A NaN must be caught first: comparisons with it are false, so the range tests below would let
  // it through.
  if (std::isnan(value)) {
    WriteUnaligned(ci.Dest, std::numeric_limits<float>::quiet_NaN());
    return csSuccess;
  }
  if (std::fabs(value) >= limit) {
    // The status is the same either way, but the clamped value is written only for callers that
    // accept substitutes.
    if (ci.IgnoreConvertErrors) WriteUnaligned(ci.Dest, value < 0 ? -FLT_MAX : FLT_MAX);
    return csValueOutOfRange;
  }
  // Values between the single maximum and the limit are set to the maximum before the cast,
  // because the language does not define a conversion of a value outside the target's range.
  if (std::fabs(value) > FLT_MAX) value = std::copysign(static_cast<double>(FLT_MAX), value);
  WriteUnaligned(ci.Dest, static_cast<float>(value));
  return csSuccess;
}

}  // namespace ostrix
