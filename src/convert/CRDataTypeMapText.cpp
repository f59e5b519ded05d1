// Converters from the four text kinds: 8-bit (UTF-8) text inline or in the
// string heap, and UTF-16 text inline or in the string heap. UTF-16 text
// that is parsed or written as 8-bit text goes through UTF-8 first.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "convert/CRDataTypeMap.h"

#include "base/CRFunctions.h"
#include "convert/CRDataTypeMapInternal.h"
#include "platform/NumText.h"

// The unit name that ParseInto passes to AssertionFailed together with the line.
#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

// Longest trimmed literal, in characters, that the number and Boolean parsers accept.
// TextToBcdDest cuts its text to this length instead of refusing it.
constexpr size_t kMaxLiteral = 255;

// The characters of a text source: inline, or through the heap pointer.
const char* Chars8(const TConvertInfo& ci, bool ext) {
  // With ext the source holds a pointer to the characters. It is copied out with ReadUnaligned, so
  // the source address needs no pointer alignment. Without ext the source address is itself the
  // first character.
  return ext ? ReadUnaligned<const char*>(ci.Source) : static_cast<const char*>(ci.Source);
}
const char16_t* Chars16(const TConvertInfo& ci, bool ext) {
  return ext ? ReadUnaligned<const char16_t*>(ci.Source) : static_cast<const char16_t*>(ci.Source);
}

// The SourceLen characters a parsing converter reads (-1 reads as empty).
std::string_view Text8(const TConvertInfo& ci, bool ext) {
  // A null heap pointer or a length of 0 or less gives an empty view, so the parsers never touch a
  // null pointer. SourceOffset is not applied here: parsed text is read from its start.
  const char* p = Chars8(ci, ext);
  if (!p || ci.SourceLen <= 0) return {};
  return {p, static_cast<size_t>(ci.SourceLen)};
}
// As Text8, but SourceLen counts UTF-16 code units, not bytes.
std::u16string_view Text16(const TConvertInfo& ci, bool ext) {
  const char16_t* p = Chars16(ci, ext);
  if (!p || ci.SourceLen <= 0) return {};
  return {p, static_cast<size_t>(ci.SourceLen)};
}

// The caller trims first, because the length limit is meant for the literal without its
// surrounding blanks.
bool ParseFloat(std::string_view trimmed, double& value) {
  return trimmed.size() <= kMaxLiteral && TryStrToFloat(trimmed, value);
}

// --- Integers.

struct IntRange {
  // Inclusive limits of a destination type, and how many low bytes of the 64-bit value are stored
  // for it.
  int64_t Min, Max;
  int Bytes;
};

// The default covers dtInt64, whose limits no int64_t can exceed. dtUInt64 must not come here,
// since its upper half does not fit Max; ParseInto sends it to TextToUInt64Dest.
IntRange RangeOf(uint16_t dataType) {
  switch (dataType) {
    case dtTinyInt: return {-128, 127, 1};
    case dtByte: return {0, 255, 1};
    case dtSmallInt: return {-32768, 32767, 2};
    case dtWord: return {0, 65535, 2};
    case dtInteger: return {INT32_MIN, INT32_MAX, 4};
    case dtLongWord: return {0, UINT32_MAX, 4};
    default: return {INT64_MIN, INT64_MAX, 8};
  }
}

// Parses to 64 bits first and then narrows, so one routine serves seven integer types. With
// IgnoreConvertErrors, "300" into dtByte stores 255 and "-5" into dtWord stores 0, both with
// csValueOutOfRange; without it the destination stays untouched.
TConvertStatus TextToInteger(std::string_view text, TConvertInfo& ci, uint16_t dataType) {
  int64_t value = 0;
  const TConvertStatus status = TDataConverters::TextToInt64(text, value);
  // This also stops on a dropped fraction: "12.7" without IgnoreConvertErrors writes nothing and
  // returns csFractionTruncated, while with it 12 goes on to the range check.
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  const IntRange range = RangeOf(dataType);
  TConvertStatus rangeStatus = csSuccess;
  // A failed parse arrives here with value 0, which lies inside every range, so it is stored as 0
  // and not clamped to a limit.
  if (value < range.Min || value > range.Max) {
    rangeStatus = csValueOutOfRange;
    if (!ci.IgnoreConvertErrors) return std::max(status, rangeStatus);
    value = value < 0 ? range.Min : range.Max;
  }
  std::memcpy(ci.Dest, &value, static_cast<size_t>(range.Bytes));  // little-endian low bytes
  // Both problems can occur at once, as with "300.5" into dtByte. The status with the greater enum
  // value is then returned, so the order of the TConvertStatus values matters here.
  return std::max(status, rangeStatus);
}

// Needs no range step of its own, because TextToUInt64 already yields the full destination type.
// When errors are ignored, text that is invalid or out of range stores 0.
TConvertStatus TextToUInt64Dest(std::string_view text, TConvertInfo& ci) {
  uint64_t value = 0;
  const TConvertStatus status = TDataConverters::TextToUInt64(text, value);
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  WriteUnaligned(ci.Dest, value);
  return status;
}

// --- Floating point.

TConvertStatus TextToFloatDest(std::string_view text, TConvertInfo& ci, uint16_t dataType) {
  // dtFloat and dtExtended are both stored as an 8-byte double; only dtSingle is narrowed.
  double x = 0;
  if (!ParseFloat(Trim(text), x)) {
    if (!ci.IgnoreConvertErrors) return csInvalidNumericValue;
    // The zero must have the destination's width: a double written into a dtSingle would overwrite
    // the four bytes after it.
    if (dataType == dtSingle)
      WriteUnaligned(ci.Dest, 0.0f);
    else
      WriteUnaligned(ci.Dest, 0.0);
    return csInvalidNumericValue;
  }
  // A double can exceed the single range, so StoreSingle decides about rounding, clamping and the
  // status.
  if (dataType == dtSingle) return StoreSingle(x, ci);
  WriteUnaligned(ci.Dest, x);
  return csSuccess;
}

// --- BCD kinds.

TConvertStatus TextToBcdDest(std::string_view text, TConvertInfo& ci, uint16_t dataType) {
  std::string_view t = Trim(text);
  if (t.size() > kMaxLiteral) t = t.substr(0, kMaxLiteral);
  TBcd bcd;
  TConvertStatus parse = csSuccess;
  if (!TryStrToBcd(t, bcd)) {
    parse = csInvalidNumericValue;
    if (!ci.IgnoreConvertErrors) return parse;
    // The failed parse may have left anything in bcd, so it is set to zero before the fitting step
    // below uses it.
    bcd = ZeroBcd;
  }
  if (dataType == dtBCD) {
    // The current destination value is loaded first, because the write below happens whatever the
    // status is. If the helper leaves value alone on an error, the old content goes back
    // unchanged.
    int64_t value = ReadUnaligned<int64_t>(ci.Dest);
    TConvertStatus status =
        TDataConverters::BcdToScaledInt64(bcd, value, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
    WriteUnaligned(ci.Dest, value);
    // A parse error takes precedence over the status of scaling the substituted zero.
    return parse != csSuccess ? parse : status;
  }
  // Same load, fit and store pattern as for dtBCD, so a dest the helper does not change is written
  // back as it was.
  TBcd dest = ReadUnaligned<TBcd>(ci.Dest);
  TConvertStatus status = TDataConverters::FitBcdToPrecision(bcd, dest, ci.DestLen, ci.DestScale, ci.IgnoreConvertErrors);
  WriteUnaligned(ci.Dest, dest);
  return std::max(parse, status);
}

// --- Boolean.

TConvertStatus TextToBooleanDest(std::string_view text, TConvertInfo& ci) {
  // A Boolean is stored as 16 bits, with all bits set for true. On text that is no Boolean, the
  // destination becomes 0 only with IgnoreConvertErrors and otherwise keeps its content.
  bool value = false;
  const std::string_view t = Trim(text);
  if (t.size() > kMaxLiteral || !TryTextToBoolean(t, value)) {
    if (ci.IgnoreConvertErrors) WriteUnaligned<uint16_t>(ci.Dest, 0);
    return csInvalidBooleanValue;
  }
  WriteUnaligned<uint16_t>(ci.Dest, value ? 0xFFFF : 0);
  return csSuccess;
}

// --- Dates and times.

TConvertStatus TextToDateDest(std::string_view text, TConvertInfo& ci) {
  // The old day is loaded so that the unconditional store below has a defined value even if
  // TextToDate fails without setting one.
  int32_t day = ReadUnaligned<int32_t>(ci.Dest);
  TConvertStatus status = TDataConverters::TextToDate(text, ci.Format, day, ci.IgnoreConvertErrors);
  WriteUnaligned(ci.Dest, day);
  return status;
}

TConvertStatus TextToTimeDest(std::string_view text, TConvertInfo& ci) {
  // Follows the same load and store rule as TextToDateDest.
  int32_t ms = ReadUnaligned<int32_t>(ci.Dest);
  TConvertStatus status = TDataConverters::TextToTime(text, ci.Format, ms, ci.IgnoreConvertErrors);
  WriteUnaligned(ci.Dest, ms);
  return status;
}

TConvertStatus TextToDateTimeDest(std::string_view text, TConvertInfo& ci) {
  TDateTime value = 0;
  TConvertStatus status = csSuccess;
  if (!TDataConverters::TryTextToDateTime(text, ci.Format, value)) {
    status = csInvalidDateTimeValue;
    if (!ci.IgnoreConvertErrors) return status;
    value = 0;
  }
  // A dtDateTime destination does not hold the TDateTime itself but the millisecond count made
  // from it by way of a time stamp.
  WriteUnaligned(ci.Dest, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  return status;
}

// The format is a parameter, not always ci.Format, because inline 8-bit text uses the settings'
// formats instead (see FromText8).
TConvertStatus TextToTimeStampDest(std::string_view text, TConvertInfo& ci, std::string_view format) {
  TSQLTimeStamp ts;
  if (!TDataConverters::TextToSQLTimeStamp(text, format, ts)) {
    if (!ci.IgnoreConvertErrors) return csInvalidDateTimeValue;
    WriteUnaligned(ci.Dest, DateTimeToSQLTimeStamp(0));
    return csInvalidDateTimeValue;
  }
  WriteUnaligned(ci.Dest, ts);
  return csSuccess;
}

TConvertStatus TextToTimeStampOffsetDest(std::string_view text, TConvertInfo& ci) {
  TSQLTimeStamp ts;
  TConvertStatus status = csSuccess;
  if (!TDataConverters::TextToSQLTimeStamp(text, ci.Format, ts)) {
    status = csInvalidDateTimeValue;
    if (!ci.IgnoreConvertErrors) return status;
    ts = DateTimeToSQLTimeStamp(0);
  }
  WriteUnaligned(ci.Dest, ts);  // the first 16 bytes; the text carries no offset
  // The value written above ends before the zone fields. Without these two stores they would keep
  // whatever the destination buffer held before.
  WriteUnaligned(static_cast<uint8_t*>(ci.Dest) + offsetof(TSQLTimeStampOffset, TimeZoneHour), int16_t{0});
  WriteUnaligned(static_cast<uint8_t*>(ci.Dest) + offsetof(TSQLTimeStampOffset, TimeZoneMinute), int16_t{0});
  return status;
}

// The parsing converters, by destination.
TConvertStatus ParseInto(std::string_view text, TConvertInfo& ci, uint16_t dataType,
                         std::string_view timeStampFormat) {
  // Each case must name a type whose helper writes exactly that type's width. A data type with no
  // case here ends in the assertion, so a new destination needs its own case.
  switch (dataType) {
    case dtTinyInt:
    case dtByte:
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLongWord:
    case dtInt64:
      return TextToInteger(text, ci, dataType);
    case dtUInt64:
      return TextToUInt64Dest(text, ci);
    case dtSingle:
    case dtFloat:
    case dtExtended:
      return TextToFloatDest(text, ci, dataType);
    case dtBCD:
    case dtFmtBCD:
      return TextToBcdDest(text, ci, dataType);
    case dtBoolean:
      return TextToBooleanDest(text, ci);
    case dtDate:
      return TextToDateDest(text, ci);
    case dtTime:
      return TextToTimeDest(text, ci);
    case dtDateTime:
      return TextToDateTimeDest(text, ci);
    case dtTimeStamp:
      return TextToTimeStampDest(text, ci, timeStampFormat);
    case dtTimeStampOffset:
      return TextToTimeStampOffsetDest(text, ci);
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__, "no text conversion into this data type");
  }
}

// The time-stamp format of StringToTimeStamp: the settings' short date
// format and long time format.
std::string SettingsTimeStampFormat(const TConvertInfo& ci) {
  // A null FormatSettings falls back to the defaults. For example, "yyyy-mm-dd" and "hh:nn:ss"
  // give "yyyy-mm-dd hh:nn:ss".
  const TFormatSettings& fs = ci.FormatSettings ? *ci.FormatSettings : DefaultFormatSettings();
  return fs.ShortDateFormat + " " + fs.LongTimeFormat;
}

// --- Bytes: the source's bytes as they are into the four byte kinds.

}  // namespace

TConvertStatus StoreBytes(const uint8_t* bytes, TConvertInfo& ci, uint16_t dataType) {
  // For these two kinds the destination is a pointer variable, not the bytes themselves. The
  // pointer is read, passed to the heap writer and stored back whatever the status.
  if (dataType == dtBytesByRef || dataType == dtExtVarBytes) {
    void* buffer = ReadUnaligned<void*>(ci.Dest);
    TConvertStatus status =
        dataType == dtBytesByRef
            ? TDataConverters::WriteBytesToHeap(ci.StringHeap, bytes, ci.SourceOffset, ci.SourceLen, buffer,
                                                ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors)
            : TDataConverters::WriteVarBytesToHeap(ci.StringHeap, bytes, ci.SourceOffset, ci.SourceLen, buffer,
                                                   ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
    WriteUnaligned(ci.Dest, buffer);
    return status;
  }
  int32_t count = 0;
  const TConvertStatus status =
      ByteCount(ci.SourceOffset, ci.SourceLen, ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors, count);
  // On a refused cut, DestLen already holds the available room, set by ByteCount, and must reach
  // the caller unchanged.
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  const int32_t offset = std::max(ci.DestOffset, 0);
  auto* dest = static_cast<uint8_t*>(ci.Dest);
  if (dataType == dtVarBytes) {
    // The 16-bit length prefix covers everything up to the end of this piece. With offset 2 and
    // count 3 it holds 5, and the bytes go to positions 4 to 6 of the destination.
    WriteUnaligned(dest, static_cast<uint16_t>(offset + count));
    dest += 2;
  }
  // The test keeps memcpy away from a null source pointer when there is nothing to copy.
  if (count > 0) std::memcpy(dest + offset, bytes + ci.SourceOffset, static_cast<size_t>(count));
  // DestLen is the end position of the data, without the two prefix bytes of dtVarBytes.
  ci.DestLen = offset + count;
  return status;
}

namespace {

// --- GUID text.

TConvertStatus TextToGuidDest(std::string_view text, TConvertInfo& ci) {
  // The length is taken from the text actually passed, which for a UTF-16 source is the UTF-8 form
  // and may differ from the original SourceLen.
  ci.SourceLen = static_cast<int32_t>(text.size());
  return TDataConverters::WriteGuidText(text, ci.SourceLen, static_cast<char*>(ci.Dest), ci.DestLen,
                                        ci.IgnoreConvertErrors);
}

// --- Text into a large object.

}  // namespace

// Writes SourceLen units (after SourceOffset) of text into the blob held by
// the destination variable; Ansi and Wide make an empty blob of that kind
// and require a filled one to be of it already.
TConvertStatus WriteTextToBlob(const void* text, int unitSize, TConvertInfo& ci, BlobText kind,
                               TConvertStatus truncated) {
  // Lengths and offsets count units, not bytes. A SourceLen of 10 with SourceOffset 4 leaves 6
  // units to write; a SourceLen of -1 counts as 0.
  ci.SourceLen = std::max(ci.SourceLen, 0) - ci.SourceOffset;
  if (ci.DestLen > 0) ci.DestLen -= ci.DestOffset;
  TConvertStatus status = csSuccess;
  int32_t count = ci.SourceLen;
  const auto* units = static_cast<const uint8_t*>(text) + static_cast<ptrdiff_t>(ci.SourceOffset) * unitSize;
  // Only a positive DestLen acts as a limit; with 0 all remaining units are written.
  if (ci.DestLen > 0 && ci.DestLen < ci.SourceLen) {
    status = truncated;
    if (!ci.IgnoreConvertErrors) return status;
    count = ci.DestLen;
    // A cut must not split a UTF-8 character. If three bytes hold "a" and a two-byte character and
    // there is room for two, count drops from 2 to 1.
    if (kind == BlobText::Ansi) count -= Utf8IncompleteTail(units, count);
  }
  // A SourceOffset beyond the text made the count negative, which the unsigned cast in Write would
  // turn into a huge size.
  count = std::max(count, 0);
  ci.DestLen = count;
  TBlob* blob = ReadUnaligned<TBlob*>(ci.Dest);
  OSTRIX_ASSERT(blob != nullptr);
  // Raw skips this block, so the blob's kind is neither set nor checked.
  if (kind != BlobText::Raw) {
    const bool wide = kind == BlobText::Wide;
    if (blob->GetSize() == 0)
      blob->SetIsUnicode(wide);
    else
      OSTRIX_ASSERT(blob->IsUnicode == wide);
  }
  blob->EnableCache();
  // Offset 0 replaces the old content, while any other offset keeps it and writes into it. Text
  // sent in pieces must therefore start with the piece at offset 0.
  if (ci.DestOffset == 0) blob->Clear();
  // Unit counts become byte counts only here: 5 wide units at offset 2 are 10 bytes at byte 4.
  blob->Write(static_cast<uint32_t>(ci.DestOffset * unitSize), static_cast<uint32_t>(count * unitSize), units);
  ci.DestLen = count + ci.DestOffset;
  return status;
}

namespace {

// The destination holds a pointer to a variant object that must already exist; nothing here
// creates one.
TVariantObject* DestVariant(const TConvertInfo& ci) {
  auto* obj = ReadUnaligned<TVariantObject*>(ci.Dest);
  OSTRIX_ASSERT(obj != nullptr);
  return obj;
}

// --- Converters from 8-bit text, by destination.

TConvertStatus FromText8(TConvertInfo& ci, bool ext, uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString:
      // The raw pointer and SourceLen are passed on, not a Text8 view, so that a length of -1
      // still means up to the terminating zero.
      return WriteTextDest(Chars8(ci, ext), ci.SourceOffset, ci.SourceLen, ci, dataType == dtExtString);
    case dtWideString:
    case dtExtWideString: {
      const std::u16string wide = Utf8ToWideString(Text8(ci, ext));
      // From here on the source is the converted text, so SourceLen must count its UTF-16 units.
      // The local string outlives the write, which finishes before the return.
      ci.SourceLen = static_cast<int32_t>(wide.size());
      return WriteTextDest(wide.c_str(), ci.SourceOffset, ci.SourceLen, ci, dataType == dtExtWideString);
    }
    case dtBytes:
    case dtVarBytes:
    case dtBytesByRef:
    case dtExtVarBytes:
      return StoreBytes(reinterpret_cast<const uint8_t*>(Chars8(ci, ext)), ci, dataType);
    case dtGuid:
      return TextToGuidDest(Text8(ci, ext), ci);
    case dtMemo:
    case dtBlob:
      return WriteTextToBlob(Chars8(ci, ext), 1, ci, BlobText::Ansi, csStringTruncated);
    case dtWideMemo: {
      const std::u16string wide = Utf8ToWideString(Text8(ci, ext));
      ci.SourceLen = static_cast<int32_t>(wide.size());
      return WriteTextToBlob(wide.data(), 2, ci, BlobText::Wide, csStringTruncated);
    }
    case dtVariant:
      DestVariant(ci)->Value = Variant(Text8(ci, ext));
      return csSuccess;
    case dtTimeStamp:
      // Inline text is parsed with the settings' date and time formats, heap text with ci.Format.
      // FromText16 uses ci.Format for both of its kinds.
      return ParseInto(Text8(ci, ext), ci, dataType, ext ? ci.Format : SettingsTimeStampFormat(ci));
    default:
      return ParseInto(Text8(ci, ext), ci, dataType, ci.Format);
  }
}

// --- Converters from UTF-16 text, by destination.

TConvertStatus FromText16(TConvertInfo& ci, bool ext, uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString: {
      const std::string text = WideStringToUtf8(Text16(ci, ext));
      // The UTF-8 form can be longer than the UTF-16 one: a single euro sign is one unit but three
      // bytes. The old SourceLen would cut it.
      ci.SourceLen = static_cast<int32_t>(text.size());
      return WriteTextDest(text.c_str(), ci.SourceOffset, ci.SourceLen, ci, dataType == dtExtString);
    }
    case dtWideString:
    case dtExtWideString:
      return WriteTextDest(Chars16(ci, ext), ci.SourceOffset, ci.SourceLen, ci, dataType == dtExtWideString);
    case dtBytes:
    case dtVarBytes:
    case dtBytesByRef:
    case dtExtVarBytes: {
      // The code units as little-endian bytes.
      const std::u16string_view units = Text16(ci, ext);
      // Built byte by byte with the low byte first, so the result does not depend on the machine's
      // byte order: U+20AC becomes AC 20.
      std::vector<uint8_t> bytes(units.size() * 2);
      for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
      }
      // StoreBytes counts bytes, and each code unit has become two.
      ci.SourceLen *= 2;
      return StoreBytes(bytes.data(), ci, dataType);
    }
    case dtGuid: {
      const std::string text = WideStringToUtf8(Text16(ci, ext));
      return TextToGuidDest(text, ci);
    }
    case dtMemo: {
      const std::string text = WideStringToUtf8(Text16(ci, ext));
      ci.SourceLen = static_cast<int32_t>(text.size());
      return WriteTextToBlob(text.data(), 1, ci, BlobText::Ansi, csStringTruncated);
    }
    case dtWideMemo:
      return WriteTextToBlob(Chars16(ci, ext), 2, ci, BlobText::Wide, csStringTruncated);
    case dtBlob:
      // Raw, because a plain blob takes the UTF-16 units as bytes and its Unicode flag is left
      // alone. The 8-bit counterpart uses Ansi and does set or check the flag.
      return WriteTextToBlob(Chars16(ci, ext), 2, ci, BlobText::Raw, csStringTruncated);
    case dtVariant:
      DestVariant(ci)->Value = Variant(Text16(ci, ext));
      return csSuccess;
    default:
      // The temporary UTF-8 string lives until ParseInto returns, so the view passed to it stays
      // valid during the parse.
      return ParseInto(WideStringToUtf8(Text16(ci, ext)), ci, dataType, ci.Format);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Text parses shared with the other integer converters

TConvertStatus TDataConverters::TextToInt64(std::string_view text, int64_t& value) {
  // Tries an exact integer parse first, since a double cannot hold every 64-bit integer. Only if
  // that fails is the text read as a floating-point number, so "12.7" gives 12 with
  // csFractionTruncated.
  const std::string_view t = Trim(text);
  value = 0;
  if (t.size() <= kMaxLiteral && TryStrToInt64(t, value)) return csSuccess;
  // The failed integer parse may have changed value. Both error returns below rely on it being 0.
  value = 0;
  double x;
  if (!ParseFloat(t, x)) return csInvalidIntegerValue;
  // The upper bound is exclusive because 2^63 itself does not fit int64_t. The negated form also
  // catches NaN, for which both comparisons are false, before the cast.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return csValueOutOfRange;
  const double whole = std::trunc(x);
  value = static_cast<int64_t>(whole);
  return x != whole ? csFractionTruncated : csSuccess;
}

// Same two steps as TextToInt64 with the unsigned range: "-0.5" is out of range, not truncated to
// 0, because the sign is tested before the fraction is dropped.
TConvertStatus TDataConverters::TextToUInt64(std::string_view text, uint64_t& value) {
  const std::string_view t = Trim(text);
  value = 0;
  if (t.size() <= kMaxLiteral && TryStrToUInt64(t, value)) return csSuccess;
  value = 0;
  double x;
  if (!ParseFloat(t, x)) return csInvalidIntegerValue;
  if (!(x >= 0 && x < 18446744073709551616.0)) return csValueOutOfRange;
  const double whole = std::trunc(x);
  value = static_cast<uint64_t>(whole);
  return x != whole ? csFractionTruncated : csSuccess;
}

// ---------------------------------------------------------------------------
// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_TEXT(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
