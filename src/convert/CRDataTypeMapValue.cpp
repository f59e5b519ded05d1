// Shared destination writers of the number, Boolean and date-time converters.
#include "convert/CRDataTypeMapValue.h"

#include <cfloat>
#include <cmath>

#include "base/CRFunctions.h"
#include "convert/CRDataTypeMapInternal.h"
#include "platform/Exceptions.h"

// Puts a finished value (text, raw bytes, Variant or BCD) where info.Dest points and reports the
// outcome as a status. Number texts are first tested for fit, then passed to the plain text or
// memo writer, which picks 8-bit or UTF-16 characters. TConvertInfo carries the shared state:
// SourceLen is set on the way and the memo path also rewrites DestLen, so any test against DestLen
// has to come first. The memo, byte and BCD writers store a cut value only under
// IgnoreConvertErrors, but return the failure status either way. The single and date-time helpers
// at the end only compute and touch no destination.
#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix::valueconv {

TConvertStatus WriteText(TConvertInfo& info, std::string_view text, TextKind kind) {
  if (kind == TextKind::String || kind == TextKind::ExtString) {
    info.SourceLen = static_cast<int32_t>(text.size());
    return WriteTextDest(text.data(), 0, info.SourceLen, info, kind == TextKind::ExtString);
  }
  const std::u16string wide = Utf8ToWideString(text);
  // The length is retaken after widening because UTF-8 bytes and UTF-16 units can differ in
  // number: a two-byte "é" becomes one unit.
  info.SourceLen = static_cast<int32_t>(wide.size());
  return WriteTextDest(wide.data(), 0, info.SourceLen, info, kind == TextKind::ExtWideString);
}

TConvertStatus NumericTextFit(std::string_view text, int32_t destLen) {
  if (static_cast<int64_t>(text.size()) <= destLen) return csSuccess;
  // With a point as separator, "123.45" has sep = 3: DestLen 4 gives csFractionTruncated, since
  // only decimals are lost, while DestLen 2 would cut the whole part and gives csValueOverflow.
  const size_t sep = text.find(DefaultFormatSettings().DecimalSeparator);
  // p is the 1-based position of the separator; everything before it fits
  // when p - 1 <= DestLen.
  if (sep != std::string_view::npos && static_cast<int64_t>(sep) <= destLen) return csFractionTruncated;
  return csValueOverflow;
}

TConvertStatus WriteNumberText(TConvertInfo& info, std::string_view text, TextKind kind) {
  // The fit is measured against the caller's DestLen before the writer receives info. Its status
  // outranks the writer's, so a lost fraction is told apart from a lost whole part.
  const TConvertStatus fit = NumericTextFit(text, info.DestLen);
  const TConvertStatus written = WriteText(info, text, kind);
  return fit != csSuccess ? fit : written;
}

namespace {

template <class Char>
TConvertStatus WriteMemoChars(TConvertInfo& info, const Char* chars, int32_t length, bool wide) {
  info.SourceLen = length - info.SourceOffset;
  TConvertStatus status = csSuccess;
  // A positive DestLen covers the blob from its start, so the part before DestOffset is taken off.
  // DestLen 10 with DestOffset 4 leaves 6 characters; a source of 8 is then cut to 6, and DestLen
  // ends as 10 again.
  if (info.DestLen > 0) info.DestLen -= info.DestOffset;
  if (info.DestLen > 0 && info.DestLen < info.SourceLen) {
    status = csStringTruncated;
    // Returning here leaves the blob untouched, since it is not even read before this point.
    if (!info.IgnoreConvertErrors) return status;
  } else {
    info.DestLen = info.SourceLen;
  }
  TBlob* blob = ReadUnaligned<TBlob*>(info.Dest);
  OSTRIX_ASSERT(blob != nullptr);
  // An empty blob takes on the text kind, while one with content must already have it. The check
  // has to precede Clear, which would make every blob at offset 0 look empty.
  if (blob->GetSize() == 0)
    blob->SetIsUnicode(wide);
  else
    OSTRIX_ASSERT(blob->IsUnicode == wide);
  blob->EnableCache();
  // Only a write at offset 0 replaces the old content; a later offset keeps it, so a text can be
  // stored piece by piece.
  if (info.DestOffset == 0) blob->Clear();
  // Offsets and lengths here count characters, but the blob is addressed in bytes, hence the
  // factor of 1 or 2.
  constexpr int64_t unit = sizeof(Char);
  // An empty piece, or one reaching outside the source text, skips the write without changing the
  // status.
  if (info.DestLen > 0 && info.SourceOffset >= 0 && info.SourceOffset + info.DestLen <= length)
    blob->Write(static_cast<uint32_t>(info.DestOffset * unit), static_cast<uint32_t>(info.DestLen * unit),
                chars + info.SourceOffset);
  info.DestLen += info.DestOffset;
  return status;
}

// The blob writer with source and destination offset 0: a limit of 0 or
// less means no limit; the blob is put in cached mode, cleared and written.
TConvertStatus WriteBlobBytes(const void* data, int32_t sourceLen, void* blobVariable, int32_t destLen,
                              bool ignoreConvertErrors) {
  TConvertStatus status = csSuccess;
  if (destLen <= 0 || destLen >= sourceLen) {
    destLen = sourceLen;
  } else {
    status = csBinaryTruncated;
    // The blob keeps its old content in this case, because clearing comes later.
    if (!ignoreConvertErrors) return status;
  }
  TBlob* blob = ReadUnaligned<TBlob*>(blobVariable);
  OSTRIX_ASSERT(blob != nullptr);
  blob->EnableCache();
  blob->Clear();
  if (destLen > 0) blob->Write(0, static_cast<uint32_t>(destLen), data);
  return status;
}

}  // namespace

TConvertStatus WriteMemoText(TConvertInfo& info, std::string_view text, bool wide) {
  if (wide) {
    // The widened copy must outlive the call below, which reads through its pointer.
    const std::u16string w = Utf8ToWideString(text);
    return WriteMemoChars(info, w.data(), static_cast<int32_t>(w.size()), true);
  }
  return WriteMemoChars(info, text.data(), static_cast<int32_t>(text.size()), false);
}

TConvertStatus WriteNumberMemo(TConvertInfo& info, std::string_view text, bool wide) {
  // WriteMemoChars changes info.DestLen, so the fit has to be settled before the memo is written.
  // Without a positive DestLen the memo has no limit and the test is skipped.
  TConvertStatus fit = csSuccess;
  if (info.DestLen > 0) {
    // The fit test counts characters of the destination's kind; number texts
    // are ASCII, so both kinds have the same length.
    fit = NumericTextFit(text, info.DestLen);
  }
  const TConvertStatus written = WriteMemoText(info, text, wide);
  return fit != csSuccess ? fit : written;
}

TConvertStatus WriteRawBytes(TConvertInfo& info, const void* data, int32_t width, BytesKind kind) {
  info.SourceLen = width;
  switch (kind) {
    case BytesKind::Bytes:
    case BytesKind::VarBytes: {
      int32_t count = width;
      TConvertStatus status = csSuccess;
      // Eight bytes into DestLen 4 give csBinaryTruncated; with IgnoreConvertErrors the first four
      // are still stored. A negative DestLen becomes a count of 0, as it would otherwise turn into
      // a huge size for memcpy.
      if (width > info.DestLen) {
        status = csBinaryTruncated;
        if (!info.IgnoreConvertErrors) return status;
        count = info.DestLen > 0 ? info.DestLen : 0;
      }
      uint8_t* dest = static_cast<uint8_t*>(info.Dest);
      if (kind == BytesKind::VarBytes) {
        // DestLen counts the data bytes alone, so the destination needs two more for this 16-bit
        // count. The count written is the one after cutting.
        WriteUnaligned(dest, static_cast<uint16_t>(count));
        dest += sizeof(uint16_t);
      }
      if (count > 0) std::memcpy(dest, data, static_cast<size_t>(count));
      return status;
    }
    // For both heap kinds info.Dest is the address of a pointer to the data, not of the data
    // itself.
    case BytesKind::BytesByRef: {
      int32_t sourceLen = width;
      return TDataConverters::WriteBytesToHeap(info.StringHeap, static_cast<const uint8_t*>(data), 0, sourceLen, *static_cast<void**>(info.Dest),
                                               0, info.DestLen, info.IgnoreConvertErrors);
    }
    case BytesKind::ExtVarBytes: {
      int32_t sourceLen = width;
      // The writer gets a local copy, so info.DestLen keeps the caller's value.
      int32_t destLen = info.DestLen;
      return TDataConverters::WriteVarBytesToHeap(info.StringHeap, static_cast<const uint8_t*>(data), 0, sourceLen,
                                                  *static_cast<void**>(info.Dest), 0, destLen,
                                                  info.IgnoreConvertErrors);
    }
    case BytesKind::Blob: {
      int32_t sourceLen = width;
      int32_t destLen = info.DestLen;
      return WriteBlobBytes(data, sourceLen, info.Dest, destLen, info.IgnoreConvertErrors);
    }
  }
  return csSuccess;
}

void AssignVariant(TConvertInfo& info, const Variant& value) {
  // Dest holds a reference to an existing TVariantObject; just its Value is replaced, not the
  // reference.
  TVariantObject* object = ReadUnaligned<TVariantObject*>(info.Dest);
  OSTRIX_ASSERT(object != nullptr);
  object->Value = value;
}

TConvertStatus BcdScaleCheck(const TConvertInfo& info, int64_t& value) {
  // dtBCD is an integer with four implied decimals, so a scale of n requires a multiple of 10^(4 -
  // n). For 12.3456 (123456) and DestScale 2 the divisor is 100: the remainder 56 gives
  // csInvalidValueScale, and IgnoreConvertErrors cuts the value to 123400, or 12.34.
  static constexpr int64_t kDivisors[4] = {10000, 1000, 100, 10};
  // DestScale 0 demands a whole number only when DestLen is positive; with both at 0 no scale was
  // requested. From 4 upwards no digit can be lost.
  if (!(info.DestLen > 0 || info.DestScale > 0) || info.DestScale < 0 || info.DestScale > 3) return csSuccess;
  const int64_t divisor = kDivisors[info.DestScale];
  if (value % divisor == 0) return csSuccess;
  if (info.IgnoreConvertErrors) value = value / divisor * divisor;
  return csInvalidValueScale;
}

TConvertStatus StoreScaledBcd(TConvertInfo& info, int64_t value) {
  const TConvertStatus status = BcdScaleCheck(info, value);
  // BcdScaleCheck has already cut the local value, so the ignored error stores the shortened
  // number.
  if (status == csSuccess || info.IgnoreConvertErrors) WriteUnaligned(info.Dest, value);
  return status;
}

TConvertStatus StoreFmtBcd(TConvertInfo& info, const TBcd& bcd) {
  // The fit works on an aligned local copy because info.Dest may be unaligned.
  TBcd dest = ReadUnaligned<TBcd>(info.Dest);
  const TConvertStatus status =
      TDataConverters::FitBcdToPrecision(bcd, dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
  if (status == csSuccess || info.IgnoreConvertErrors) WriteUnaligned(info.Dest, dest);
  return status;
}

float SingleOfDouble(double value) {
  // A NaN has to leave first: it fails both comparisons below and would come out as infinity.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(value);
  if (magnitude <= FLT_MAX) return static_cast<float>(value);
  // Round to nearest: values below FLT_MAX plus half its last unit round to
  // FLT_MAX, the rest overflow to infinity.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const float result = magnitude < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
  return value < 0 ? -result : result;
}

// Splits a dtDateTime double into its day pair. A negative part fails (day
// substitute 693594, time substitute 0). A NaN, or a count whose day number
// does not fit 32 bits, fails both parts.
TConvertStatus SplitDateTime(double value, DayPair& pair) {
  // The bound keeps the day number within 32 bits and the count well within 64, so the casts below
  // are defined.
  constexpr double kMaxCount = 2147483647.0 * 86400000.0;
  // The test is written as a negated "inside" so that a NaN, which fails every comparison, is
  // rejected too.
  if (!(value > -kMaxCount && value < kMaxCount)) {
    pair = {DateDelta, 0};
    return csInvalidDateTimeValue;
  }
  // Fractions of a millisecond are dropped toward zero.
  const int64_t count = static_cast<int64_t>(std::trunc(value));
  int64_t date = static_cast<int64_t>(std::trunc(static_cast<double>(count) / 86400000.0));
  // The day was cut toward zero, so the rest has the sign of the count and both parts need their
  // own test. A count of -1 gives day 0 and time -1, so only the time is replaced; -86400001 gives
  // -1 and -1, and both are.
  int64_t time = count - date * kMSecsPerDay;
  TConvertStatus status = csSuccess;
  if (date < 0) {
    date = DateDelta;
    status = csInvalidDateTimeValue;
  }
  if (time < 0) {
    time = 0;
    status = csInvalidDateTimeValue;
  }
  pair = {static_cast<int32_t>(date), static_cast<int32_t>(time)};
  return status;
}

}  // namespace ostrix::valueconv
