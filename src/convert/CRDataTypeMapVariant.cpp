// Converters from Variants (through the platform's Variant conversions, whose
// failures become statuses) and from GUIDs (their 38-character text).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "convert/CRDataTypeMapInternal.h"

// Fetches a Variant or GUID text through ci.Source, converts it to the family of the destination
// type and stores it at ci.Dest. Most functions serve a whole family and switch on the dataType
// code for width, range and storage form. Exceptions from the Variant conversions are caught and
// become statuses; a substitute such as zero, False or empty text is stored only under
// IgnoreConvertErrors. Where several steps can fail, the conversion failure is reported ahead of a
// later range, fit or writer status. Lengths in ci are updated along the way, so they have to be
// read before the writers run.
#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

const Variant& SourceValue(const TConvertInfo& ci) {
  // Source holds a reference to the Variant's object, not the Variant. The result refers into that
  // object and is valid only as long as it lives.
  auto* obj = ReadUnaligned<TVariantObject*>(ci.Source);
  OSTRIX_ASSERT(obj != nullptr);
  return obj->Value;
}

TConvertStatus VariantToIntegerKind(TConvertInfo& ci, uint16_t dataType) {
  const Variant& v = SourceValue(ci);
  int64_t value = 0;
  uint64_t unsignedValue = 0;
  try {
    // dtLongWord is read as 64 bits because its upper half exceeds a signed 32-bit integer.
    // dtUInt64 needs its own unsigned variable for values above INT64_MAX.
    if (dataType == dtUInt64)
      unsignedValue = v.AsUInt64();
    else if (dataType == dtLongWord || dataType == dtInt64)
      value = v.AsInt64();
    else
      value = v.AsInteger();
  } catch (const std::exception&) {
    if (!ci.IgnoreConvertErrors) return csInvalidIntegerValue;
    // The zero must have exactly the width of the destination type, or it would overwrite the
    // bytes behind it.
    std::memset(ci.Dest, 0, dataType == dtTinyInt || dataType == dtByte     ? 1
                            : dataType == dtSmallInt || dataType == dtWord ? 2
                            : dataType == dtInteger || dataType == dtLongWord ? 4
                                                                              : 8);
    return csInvalidIntegerValue;
  }
  int64_t min = INT64_MIN, max = INT64_MAX;
  int bytes = 8;
  switch (dataType) {
    case dtTinyInt: min = -128; max = 127; bytes = 1; break;
    case dtByte: min = 0; max = 255; bytes = 1; break;
    case dtSmallInt: min = -32768; max = 32767; bytes = 2; break;
    case dtWord: min = 0; max = 65535; bytes = 2; break;
    // The limits stay at the 64-bit bounds, so the test below never fires for dtInteger; its range
    // is left to AsInteger.
    case dtInteger: bytes = 4; break;
    case dtLongWord: min = 0; max = UINT32_MAX; bytes = 4; break;
    // This value is in unsignedValue and must not reach the signed range test, so it is stored
    // here.
    case dtUInt64: WriteUnaligned(ci.Dest, unsignedValue); return csSuccess;
    default: break;
  }
  TConvertStatus status = csSuccess;
  if (value < min || value > max) {
    status = csValueOutOfRange;
    if (!ci.IgnoreConvertErrors) return status;
    // The value goes to the nearer bound: for dtByte, 300 becomes 255 and -5 becomes 0.
    value = value < 0 ? min : max;
  }
  // Copying the first bytes of the 64-bit value yields its low-order part, which relies on
  // little-endian storage.
  std::memcpy(ci.Dest, &value, static_cast<size_t>(bytes));
  return status;
}

TConvertStatus VariantToFloatKind(TConvertInfo& ci, uint16_t dataType) {
  double value = 0;
  TConvertStatus status = csSuccess;
  try {
    value = SourceValue(ci).AsDouble();
  } catch (const std::exception&) {
    status = csInvalidNumericValue;
    if (!ci.IgnoreConvertErrors) return status;
    // The substitute 0 runs through the same switch as a real value, so each destination gets it
    // in its own format.
    value = 0;
  }
  switch (dataType) {
    case dtSingle: {
      // A value beyond the single range is not narrowed to an infinity.
      const TConvertStatus range = StoreSingle(value, ci);
      return status != csSuccess ? status : range;
    }
    case dtBCD: {
      TConvertStatus step = csSuccess;
      // Times 10000 this bound is 9223372036854770000, just below INT64_MAX, so the scaled result
      // cannot overflow.
      constexpr double kBound = 922337203685477.0;
      if (value < -kBound || value > kBound || std::isnan(value)) {
        step = csValueOutOfRange;
        if (!ci.IgnoreConvertErrors) return std::max(status, step);
        // A NaN is not less than 0 and so ends at the upper bound.
        value = value < 0 ? -kBound : kBound;
      }
      const double whole = std::trunc(value);
      // The fraction is taken to eight decimals, four more than are stored, so rounding removes
      // binary noise: 0.1 gives exactly 10000000. For 1.23456, f is 23456000; its remainder 6000
      // signals lost digits, f / 10000 is 2345, and the result is 12345, or 1.2345.
      const int64_t f = static_cast<int64_t>(std::llround((value - whole) * 10000 * 10000));
      if (f % 10000 != 0) {
        if (step == csSuccess) step = csFractionTruncated;
        if (!ci.IgnoreConvertErrors) return status != csSuccess ? status : step;
      }
      // Both parts carry the sign of the value, so plain addition works for negatives: -1.5 gives
      // -10000 - 5000 = -15000.
      int64_t result = static_cast<int64_t>(whole) * 10000 + f / 10000;
      TConvertStatus scale = csSuccess;
      // DestScale 0 is a real limit only together with a positive DestLen; both at 0 leave the
      // four decimals as they are.
      if ((ci.DestLen > 0 || ci.DestScale > 0) && ci.DestScale >= 0 && ci.DestScale <= 3) {
        static constexpr int64_t kDivisors[4] = {10000, 1000, 100, 10};
        const int64_t divisor = kDivisors[ci.DestScale];
        if (result % divisor > 0) {
          scale = csInvalidValueScale;
          if (!ci.IgnoreConvertErrors) return status != csSuccess ? status : scale;
          result = divisor * (result / divisor);
        }
      }
      WriteUnaligned(ci.Dest, result);
      if (status != csSuccess) return status;
      // A range or fraction status outranks the scale status when errors are ignored and several
      // apply.
      return step != csSuccess ? step : scale;
    }
    case dtFmtBCD: {
      // FloatToFmtBCD reads its number through Source, so a copy of ci is pointed at the local
      // double. The caller's ci keeps its own Source, and the pointer is used only while value is
      // alive.
      TConvertInfo inner = ci;
      inner.Source = &value;
      const TConvertStatus fit = TDataConverters::FloatToFmtBCD(inner);
      return status != csSuccess ? status : fit;
    }
    default:
      WriteUnaligned(ci.Dest, value);
      return status;
  }
}

TConvertStatus VariantToBooleanKind(TConvertInfo& ci) {
  try {
    // AsBoolean runs before the write, so when it throws, Dest is still unchanged.
    WriteUnaligned<uint16_t>(ci.Dest, SourceValue(ci).AsBoolean() ? 0xFFFF : 0);
    return csSuccess;
  } catch (const std::exception&) {
    if (ci.IgnoreConvertErrors) WriteUnaligned<uint16_t>(ci.Dest, 0);
    return csInvalidBooleanValue;
  }
}

TConvertStatus VariantToDateKind(TConvertInfo& ci, uint16_t dataType) {
  TTimeStamp ts;
  try {
    ts = DateTimeToTimeStamp(SourceValue(ci).AsDateTime());
  } catch (const std::exception&) {
    if (ci.IgnoreConvertErrors) {
      // The substitute has to match the storage: dtDateTime is an eight-byte double, dtDate and
      // dtTime are 32-bit integers.
      if (dataType == dtDateTime)
        WriteUnaligned(ci.Dest, 0.0);
      else
        WriteUnaligned<int32_t>(ci.Dest, 0);
    }
    return csInvalidDateTimeValue;
  }
  switch (dataType) {
    case dtDate: {
      // A time of day other than midnight would be lost in dtDate, which counts as truncation.
      const TConvertStatus status = ts.Time != 0 ? csDataTruncated : csSuccess;
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      WriteUnaligned(ci.Dest, ts.Date);
      return status;
    }
    case dtTime: {
      // Day 0 and DateDelta, the day of a TDateTime of 0, both mean "no date". A Variant of 0.5
      // has day DateDelta and time 43200000, so it converts to dtTime without loss, while dtDate
      // reports csDataTruncated.
      const TConvertStatus status = (ts.Date != 0 && ts.Date != DateDelta) ? csDataTruncated : csSuccess;
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      WriteUnaligned(ci.Dest, ts.Time);
      return status;
    }
    default:
      WriteUnaligned(ci.Dest, TimeStampToMSecs(ts));
      return csSuccess;
  }
}

TConvertStatus VariantToTextKind(TConvertInfo& ci, uint16_t dataType) {
  const Variant& v = SourceValue(ci);
  TConvertStatus failed = csSuccess;
  const bool wide = dataType == dtWideString || dataType == dtExtWideString;
  std::string text;
  std::u16string wideText;
  try {
    if (wide)
      wideText = VarToWideStr(v);
    else
      text = VarToStr(v);
  } catch (const std::exception&) {
    // When the error is ignored, the string is still empty and goes through the normal writer
    // below, but csInvalidDataMapping is what the caller gets.
    failed = csInvalidDataMapping;
    if (!ci.IgnoreConvertErrors) return failed;
  }
  TConvertStatus status;
  if (wide) {
    // SourceLen counts the destination's characters: UTF-16 units here, bytes in the 8-bit branch.
    ci.SourceLen = static_cast<int32_t>(wideText.size());
    if (dataType == dtWideString) {
      status = TDataConverters::WriteWideString(wideText.c_str(), ci.SourceOffset, ci.SourceLen,
                                                static_cast<char16_t*>(ci.Dest), ci.DestOffset, ci.DestLen,
                                                ci.IgnoreConvertErrors);
    } else {
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      status = TDataConverters::WriteWideStringToHeap(ci.StringHeap, wideText.c_str(), ci.SourceOffset, ci.SourceLen,
                                                      buffer, ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      // The heap writer works on a local pointer, so the result has to be stored back to Dest,
      // whatever the status.
      WriteUnaligned(ci.Dest, buffer);
    }
  } else {
    ci.SourceLen = static_cast<int32_t>(text.size());
    if (dataType == dtString) {
      status = TDataConverters::WriteAnsiString(text.c_str(), ci.SourceOffset, ci.SourceLen,
                                                static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                                                ci.IgnoreConvertErrors);
    } else {
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      status = TDataConverters::WriteAnsiStringToHeap(ci.StringHeap, text.c_str(), ci.SourceOffset, ci.SourceLen,
                                                      buffer, ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      WriteUnaligned(ci.Dest, buffer);
    }
  }
  return failed != csSuccess ? failed : status;
}

TConvertStatus VariantToByteKind(TConvertInfo& ci, uint16_t dataType) {
  const Variant& v = SourceValue(ci);
  const void* data = nullptr;
  int32_t size = 0;
  const TConvertStatus status = TDataConverters::GetVariantBytes(v, data, size);
  ci.SourceLen = size;
  if (size == 0) {
    // With no bytes to add, the data ends where this piece would have started. Dest itself is not
    // written.
    ci.DestLen = ci.DestOffset;
    return status;
  }
  if (dataType == dtBlob)
    return WriteTextToBlob(data, 1, ci, BlobText::Raw, csBinaryTruncated);
  return StoreBytes(static_cast<const uint8_t*>(data), ci, dataType);
}

// --- GUIDs

int32_t GuidSourceLength(const TConvertInfo& ci) {
  const char* text = static_cast<const char*>(ci.Source);
  // A negative SourceLen marks a null-terminated text, which is measured here; a null pointer then
  // counts as empty.
  if (ci.SourceLen >= 0) return ci.SourceLen;
  return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}

TConvertStatus GuidToKind(TConvertInfo& ci, uint16_t dataType) {
  const char* text = static_cast<const char*>(ci.Source);
  switch (dataType) {
    case dtString:
      return TDataConverters::WriteAnsiString(text, ci.SourceOffset, ci.SourceLen, static_cast<char*>(ci.Dest),
                                              ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
    case dtExtString: {
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      const TConvertStatus status =
          TDataConverters::WriteAnsiStringToHeap(ci.StringHeap, text, ci.SourceOffset, ci.SourceLen, buffer,
                                                 ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      WriteUnaligned(ci.Dest, buffer);
      return status;
    }
    case dtWideString:
    case dtExtWideString: {
      // A string_view needs a real length, so a negative SourceLen is resolved first. SourceLen is
      // then reset to the widened length, which the writers below use.
      const std::u16string wide = Utf8ToWideString(std::string_view(text, static_cast<size_t>(GuidSourceLength(ci))));
      ci.SourceLen = static_cast<int32_t>(wide.size());
      if (dataType == dtWideString)
        return TDataConverters::WriteWideString(wide.c_str(), 0, ci.SourceLen, static_cast<char16_t*>(ci.Dest),
                                                ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      const TConvertStatus status = TDataConverters::WriteWideStringToHeap(
          ci.StringHeap, wide.c_str(), 0, ci.SourceLen, buffer, ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
      WriteUnaligned(ci.Dest, buffer);
      return status;
    }
    case dtBytes: {
      const TConvertStatus status = TDataConverters::GuidTextToBytes(
          text, GuidSourceLength(ci), static_cast<uint8_t*>(ci.Dest), ci.DestLen, ci.IgnoreConvertErrors);
      // The source now counts as the 16 bytes of the GUID instead of its text; DestLen follows
      // only when the parse succeeded.
      ci.SourceLen = 16;
      if (status == csSuccess) ci.DestLen = 16;
      return status;
    }
    case dtVarBytes: {
      auto* dest = static_cast<uint8_t*>(ci.Dest);
      const TConvertStatus status =
          TDataConverters::GuidTextToBytes(text, GuidSourceLength(ci), dest + 2, ci.DestLen, ci.IgnoreConvertErrors);
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      // The bytes were placed after the two-byte count, which can be written only once the result
      // is known. An ignored failure gives count 0 and DestLen 0, so the value reads as empty.
      ci.SourceLen = status == csSuccess ? 16 : 0;
      WriteUnaligned<uint16_t>(dest, static_cast<uint16_t>(ci.SourceLen));
      ci.DestLen = ci.SourceLen;
      return status;
    }
    default: {  // dtBytesByRef, dtExtVarBytes
      // The text is parsed into a zeroed local buffer first, so StoreBytes gets plain bytes as its
      // source and is not reached when a parse error is not ignored.
      uint8_t bytes[16] = {};
      const TConvertStatus status =
          TDataConverters::GuidTextToBytes(text, GuidSourceLength(ci), bytes, 16, ci.IgnoreConvertErrors);
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      // SourceOffset and SourceLen described the text; from here on the source is the 16-byte
      // array, so both are reset before StoreBytes reads them.
      ci.SourceOffset = 0;
      ci.SourceLen = 16;
      const TConvertStatus stored = StoreBytes(bytes, ci, dataType);
      return status != csSuccess ? status : stored;
    }
  }
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_VARIANTS(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
