// Converters from the four byte-array kinds: a byte array converts by its
// bytes as they stand (a memory image of a number, date or time; characters
// or UTF-16 units of text; the 16 bytes of a GUID in text order).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/CRDataTypeMapInternal.h"
#include "platform/NumText.h"

// A byte-array source is first reduced to a pointer and a length, and the destination type then
// picks how those bytes are used. Numbers, dates and time stamps take them as a memory image that
// must have exactly the destination's width, while text, byte arrays, blobs and Variants accept
// varying lengths. ReadSource has to run before the rest because it also stores the decoded length
// in SourceLen, which later steps pass on. With IgnoreConvertErrors, a bad image or GUID still
// fills the destination with a partial or substitute value, yet the error status is returned.
#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

// A borrowed view into the source's memory, valid only as long as that memory is. Length can be
// negative when it comes from a signed length word, so users clamp it or compare it before
// copying.
struct ByteSource {
  const uint8_t* Data;
  int32_t Length;
};

// Where the bytes and the length of a byte-array source are. A length word
// is signed except for the GUID conversions.
ByteSource ReadSource(TConvertInfo& ci, uint16_t kind, bool unsignedWord = false) {
  // A word of 0xFFFF gives -1 when signed, which the text cases treat as empty, and 65535 when
  // unsigned.
  auto wordLength = [&](const uint8_t* p) {
    return unsignedWord ? static_cast<int32_t>(ReadUnaligned<uint16_t>(p)) : static_cast<int32_t>(ReadUnaligned<int16_t>(p));
  };
  switch (kind) {
    case dtVarBytes: {
      // The length word sits directly in front of the bytes, so the data starts two bytes in.
      const auto* p = static_cast<const uint8_t*>(ci.Source);
      ci.SourceLen = wordLength(p);
      return {p + 2, ci.SourceLen};
    }
    case dtBytesByRef:
      // The source slot holds a pointer to the bytes and there is no length word, so the caller's
      // SourceLen is the length.
      return {ReadUnaligned<const uint8_t*>(ci.Source), ci.SourceLen};
    case dtExtVarBytes: {
      const auto* p = ReadUnaligned<const uint8_t*>(ci.Source);
      OSTRIX_ASSERT(p != nullptr);
      ci.SourceLen = wordLength(p);
      return {p + 2, ci.SourceLen};
    }
    default:
      return {static_cast<const uint8_t*>(ci.Source), ci.SourceLen};
  }
}

// Types without a case of their own fall to 8 bytes, so a new type of another width needs its own
// case. The 20-byte record in ToDateKinds relies on no time stamp being wider than 20.
int WidthOf(uint16_t dataType) {
  switch (dataType) {
    case dtTinyInt: case dtByte: return 1;
    case dtSmallInt: case dtWord: case dtBoolean: return 2;
    case dtInteger: case dtLongWord: case dtSingle: case dtDate: case dtTime: return 4;
    case dtFmtBCD: return 34;
    case dtTimeStamp: return 16;
    case dtTimeStampOffset: return 20;
    default: return 8;
  }
}

// The byte image of a fixed-width value: n = W copies, anything else is
// csInvalidBinaryValue (with substitutes: the bytes that fit are copied).
TConvertStatus CopyImage(const ByteSource& src, void* dest, int width, bool ignore) {
  if (src.Length == width) {
    std::memcpy(dest, src.Data, static_cast<size_t>(width));
    return csSuccess;
  }
  // The test for a positive length keeps a negative one from turning into a huge size_t. For a
  // width of 4, six source bytes copy four and two copy two, leaving the other two destination
  // bytes as they were.
  if (ignore && src.Length > 0) std::memcpy(dest, src.Data, static_cast<size_t>(std::min(src.Length, width)));
  return csInvalidBinaryValue;
}

// Copies the image, then checks that the value is a possible date or time, since any bit pattern
// can arrive in a byte array.
TConvertStatus ToDateKinds(const ByteSource& src, TConvertInfo& ci, uint16_t dataType) {
  const bool ignore = ci.IgnoreConvertErrors;
  switch (dataType) {
    case dtDate:
    case dtTime: {
      TConvertStatus size = CopyImage(src, ci.Dest, 4, ignore);
      if (size != csSuccess && !ignore) return size;
      if (ReadUnaligned<int32_t>(ci.Dest) < 0) {
        // The substitute is day DateDelta for a date and 0 for a time of day.
        if (ignore) WriteUnaligned<int32_t>(ci.Dest, dataType == dtDate ? DateDelta : 0);
        return csInvalidDateTimeValue;
      }
      return size;
    }
    case dtDateTime: {
      TConvertStatus status = CopyImage(src, ci.Dest, 8, ignore);
      if (status == csSuccess) {
        const double value = ReadUnaligned<double>(ci.Dest);
        // The range test comes before the cast because converting NaN or an out-of-range double to
        // int64_t is undefined. NaN fails both comparisons and so ends up as -1.
        const bool finite = value > -9.2e18 && value < 9.2e18;
        const int64_t ms = finite ? static_cast<int64_t>(value) : -1;
        if (ms < 0) status = csInvalidDateTimeValue;  // a negative day or time of day
      }
      // This covers a wrong size as well as a bad value, so a partly copied double never remains
      // in the destination.
      if (status != csSuccess && ignore) WriteUnaligned<double>(ci.Dest, DateDelta * MSecsPerDay);
      return status;
    }
    case dtTimeStamp:
    case dtTimeStampOffset: {
      const int width = WidthOf(dataType);
      // The record is built in a zeroed local buffer, so a short source leaves zeros in the
      // missing fields and a failure without ignore leaves the destination untouched.
      uint8_t record[20] = {};
      const TConvertStatus size = CopyImage(src, record, width, ignore);
      if (size != csSuccess && !ignore) return size;
      TSQLTimeStamp ts = ReadUnaligned<TSQLTimeStamp>(record);
      TConvertStatus check = TDataConverters::ValidateSQLTimeStamp(ts);
      // The stamp goes back into the record so that any change made to it by the check reaches the
      // destination.
      WriteUnaligned(record, ts);
      if (dataType == dtTimeStampOffset && check == csSuccess) {
        const int16_t minute = ReadUnaligned<int16_t>(record + offsetof(TSQLTimeStampOffset, TimeZoneMinute));
        if (minute < 0 || minute > 59) {
          check = csInvalidSQLTimeStampValue;
          WriteUnaligned<int16_t>(record + offsetof(TSQLTimeStampOffset, TimeZoneMinute), 0);
        }
      }
      if (check == csSuccess || ignore) std::memcpy(ci.Dest, record, static_cast<size_t>(width));
      // A wrong size takes precedence over whatever the field check found.
      return size != csSuccess ? size : check;
    }
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__);
  }
}

// Reads exactly 16 bytes, so the caller checks the length first. The bytes keep their stored order
// with no swapping within groups: 12 34 56 78 at the start gives {12345678-.
std::string HexGuidText(const uint8_t* b) {
  char hex[32];
  BinToHexA(b, hex, 16);
  const std::string_view h(hex, sizeof hex);
  std::string text = "{";
  text.append(h.substr(0, 8)).append("-").append(h.substr(8, 4)).append("-").append(h.substr(12, 4));
  text.append("-").append(h.substr(16, 4)).append("-").append(h.substr(20, 12)).append("}");
  return text;
}

TConvertStatus FromBytes(TConvertInfo& ci, uint16_t kind, uint16_t dataType) {
  if (dataType == dtGuid) {
    const ByteSource src = ReadSource(ci, kind, true);
    std::string text;
    TConvertStatus status = csSuccess;
    if (src.Length != 16) {
      if (!ci.IgnoreConvertErrors) return csInvalidGUIDValue;
      // The zero GUID stands in, and the status still tells the value was no GUID.
      status = csInvalidGUIDValue;
      text = kZeroGuidText;
    } else {
      text = HexGuidText(src.Data);
    }
    TConvertStatus written = TDataConverters::WriteGuidText(text, ci.SourceLen, static_cast<char*>(ci.Dest),
                                                            ci.DestLen, ci.IgnoreConvertErrors);
    return status != csSuccess ? status : written;
  }
  const ByteSource src = ReadSource(ci, kind);
  // These two kinds carry no length word, so zeros at their end are taken as padding in the text
  // cases. The counted kinds keep theirs.
  const bool trailingZerosDropped = kind == dtBytes || kind == dtBytesByRef;
  switch (dataType) {
    case dtTinyInt: case dtByte: case dtSmallInt: case dtWord: case dtInteger: case dtLongWord:
    case dtInt64: case dtUInt64: case dtSingle: case dtFloat: case dtExtended: case dtBCD: case dtFmtBCD:
      return CopyImage(src, ci.Dest, WidthOf(dataType), ci.IgnoreConvertErrors);
    case dtBoolean: {
      // Going through two zeroed bytes makes a one-byte source of 01 read as True under ignore,
      // still with csInvalidBinaryValue. A non-zero bit in either byte is enough for 0xFFFF.
      uint8_t value[2] = {};
      const TConvertStatus status = CopyImage(src, value, 2, ci.IgnoreConvertErrors);
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      WriteUnaligned<uint16_t>(ci.Dest, (value[0] | value[1]) ? 0xFFFF : 0);
      return status;
    }
    case dtDate: case dtTime: case dtDateTime: case dtTimeStamp: case dtTimeStampOffset:
      return ToDateKinds(src, ci, dataType);
    case dtString:
    case dtExtString: {
      int32_t n = std::max(src.Length, 0);
      if (trailingZerosDropped)
        while (n > 0 && src.Data[n - 1] == 0) --n;
      // The copy supplies the terminator that the source bytes may lack. Zeros inside the text are
      // kept.
      const std::string text(reinterpret_cast<const char*>(src.Data), static_cast<size_t>(n));
      ci.SourceLen = n;
      if (dataType == dtString)
        return TDataConverters::WriteAnsiString(text.c_str(), ci.SourceOffset, ci.SourceLen,
                                                static_cast<char*>(ci.Dest), ci.DestOffset, ci.DestLen,
                                                ci.IgnoreConvertErrors);
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      TConvertStatus status = TDataConverters::WriteAnsiStringToHeap(ci.StringHeap, text.c_str(), ci.SourceOffset,
                                                                     ci.SourceLen, buffer, ci.DestOffset, ci.DestLen,
                                                                     ci.IgnoreConvertErrors);
      // The slot is rewritten whatever the status, so it holds the pointer that the heap writer
      // left in buffer.
      WriteUnaligned(ci.Dest, buffer);
      return status;
    }
    case dtWideString:
    case dtExtWideString: {
      int32_t n = std::max(src.Length, 0);
      int32_t units;
      if (!trailingZerosDropped || n == 0) {
        // An odd length rounds up, so the last byte becomes a unit of its own: 41 00 42 gives two
        // units, 0x0041 and 0x0042.
        units = (n + 1) / 2;
      } else if (n % 2 == 1 && src.Data[n - 1] != 0) {
        units = (n + 1) / 2;
      } else {
        // Here an odd last byte is zero and can go. Zeros are then dropped in pairs, so the high
        // byte of a real character survives: 41 00 00 00 shrinks to 41 00, one unit.
        n &= ~1;
        while (n >= 2 && src.Data[n - 1] == 0 && src.Data[n - 2] == 0) n -= 2;
        units = n / 2;
      }
      std::u16string text(static_cast<size_t>(units), u'\0');
      for (int32_t i = 0; i < units; ++i) {
        const uint8_t lo = src.Data[2 * i];
        // The bound check supplies a zero high byte for an odd last byte instead of reading past
        // the source.
        const uint8_t hi = 2 * i + 1 < std::max(src.Length, 0) ? src.Data[2 * i + 1] : 0;
        text[static_cast<size_t>(i)] = static_cast<char16_t>(lo | hi << 8);
      }
      ci.SourceLen = units;
      if (dataType == dtWideString)
        return TDataConverters::WriteWideString(text.c_str(), ci.SourceOffset, ci.SourceLen,
                                                static_cast<char16_t*>(ci.Dest), ci.DestOffset, ci.DestLen,
                                                ci.IgnoreConvertErrors);
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      TConvertStatus status = TDataConverters::WriteWideStringToHeap(ci.StringHeap, text.c_str(), ci.SourceOffset,
                                                                     ci.SourceLen, buffer, ci.DestOffset, ci.DestLen,
                                                                     ci.IgnoreConvertErrors);
      WriteUnaligned(ci.Dest, buffer);
      return status;
    }
    case dtBytes: case dtVarBytes: case dtBytesByRef: case dtExtVarBytes:
      ci.SourceLen = src.Length;
      return StoreBytes(src.Data, ci, dataType);
    case dtBlob: case dtMemo: case dtWideMemo:
      ci.SourceLen = src.Length;
      // The bytes go in raw with a unit size of 1, and trailing zeros are kept for every source
      // kind.
      return WriteTextToBlob(src.Data, 1, ci, BlobText::Raw, csBinaryTruncated);
    case dtVariant: {
      const int32_t n = std::max(src.Length - ci.SourceOffset, 0);
      auto* obj = ReadUnaligned<TVariantObject*>(ci.Dest);
      OSTRIX_ASSERT(obj != nullptr);
      Variant array;
      // With n at 0 the bounds are 0 to -1, an empty array, and the lock and copy are skipped.
      CreateVariantArray(array, {0, n - 1}, varByte);
      if (n > 0) {
        void* data = VarArrayLock(array);
        std::memcpy(data, src.Data + ci.SourceOffset, static_cast<size_t>(n));
        VarArrayUnlock(array);
      }
      obj->Value = std::move(array);
      ci.SourceLen = n;
      return csSuccess;
    }
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__, "no byte conversion into this data type");
  }
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_BYTES(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
