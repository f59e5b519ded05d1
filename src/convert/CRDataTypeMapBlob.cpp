// Converters from the long values: dtBlob (bytes), dtMemo (8-bit text, which
// holds UTF-8) and dtWideMemo (UTF-16 text), and the readers and the blob
// writer they share with the other converters.
//
// A long value is read in one of these ways:
//   - as the memory image of a fixed-width destination (dtBlob to numbers,
//     Boolean, dates and time stamps): the whole blob from position 0;
//   - as bytes from SourceOffset on (byte arrays and Variants);
//   - as text from SourceOffset on, with a capacity (text destinations), or
//     whole (the memos into numbers, Boolean and dates, which are then
//     parsed by the rule of the converter from dtString).
// Converters take no reference on a blob except MemoToWideMemo, whose
// destination slot holds one reference of its own afterwards.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/CRDataTypeMapInternal.h"

#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

static_assert(std::endian::native == std::endian::little, "UTF-16 units are read from blobs as they are stored");

namespace {

TBlob* BlobOf(const void* blobVariable) {
  OSTRIX_ASSERT(blobVariable != nullptr);
  TBlob* blob = ReadUnaligned<TBlob*>(blobVariable);
  OSTRIX_ASSERT(blob != nullptr);
  return blob;
}

// The units left from offset on (negative when the offset lies beyond the
// end), within the signed 32-bit range of SourceLen.
int32_t Remaining(uint32_t units, int32_t offset) {
  OSTRIX_ASSERT(offset >= 0);
  const int64_t rest = static_cast<int64_t>(units) - offset;
  return static_cast<int32_t>(std::min<int64_t>(rest, std::numeric_limits<int32_t>::max()));
}

// How many of the remaining units a text reading takes, and its status:
// the room DestLen - DestOffset, or all when that is -1.
TConvertStatus ReadCount(int32_t remaining, int32_t destOffset, int32_t destLen, int32_t& count) {
  const int64_t room = static_cast<int64_t>(destLen) - destOffset;
  count = std::max(remaining, 0);
  if (room == -1 || room >= count) return csSuccess;
  count = static_cast<int32_t>(std::max<int64_t>(room, 0));
  return csStringTruncated;
}

// --- Memory images of fixed-width destinations (dtBlob).

int ImageWidth(uint16_t dataType) {
  switch (dataType) {
    case dtTinyInt: case dtByte: return 1;
    case dtSmallInt: case dtWord: case dtBoolean: return 2;
    case dtInteger: case dtLongWord: case dtSingle: case dtDate: case dtTime: return 4;
    case dtFmtBCD: return static_cast<int>(sizeof(TBcd));
    case dtTimeStamp: return static_cast<int>(sizeof(TSQLTimeStamp));
    case dtTimeStampOffset: return static_cast<int>(sizeof(TSQLTimeStampOffset));
    default: return 8;  // Int64, UInt64, Float, Currency, Extended, BCD, DateTime
  }
}

// An empty blob zeroes the destination; a blob of the width fills it; any
// other size is csInvalidBlobValue, and with ignore the bytes that fit are
// read (the destination's further bytes keep their contents).
TConvertStatus ReadImage(TBlob* blob, void* dest, int width, bool ignore) {
  const uint32_t size = blob->GetSize();
  if (size == 0) {
    if (dest) std::memset(dest, 0, static_cast<size_t>(width));
    return csSuccess;
  }
  if (size == static_cast<uint32_t>(width)) {
    if (dest) blob->Read(0, size, dest);
    return csSuccess;
  }
  if (ignore && dest) blob->Read(0, std::min(size, static_cast<uint32_t>(width)), dest);
  return csInvalidBlobValue;
}

TConvertStatus BlobToImage(TConvertInfo& ci, uint16_t dataType) {
  return ReadImage(BlobOf(ci.Source), ci.Dest, ImageWidth(dataType), ci.IgnoreConvertErrors);
}

TConvertStatus BlobToBooleanImage(TConvertInfo& ci) {
  uint8_t value[2] = {};
  const TConvertStatus status = ReadImage(BlobOf(ci.Source), value, 2, ci.IgnoreConvertErrors);
  if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
  WriteUnaligned<uint16_t>(ci.Dest, (value[0] | value[1]) ? 0xFFFF : 0);
  return status;
}

// A day number or a time of day: negative is no date or time.
TConvertStatus BlobToDayOrTime(TConvertInfo& ci, int32_t substitute) {
  const bool ignore = ci.IgnoreConvertErrors;
  const TConvertStatus size = ReadImage(BlobOf(ci.Source), ci.Dest, 4, ignore);
  if (size != csSuccess && !ignore) return size;
  if (ReadUnaligned<int32_t>(ci.Dest) < 0) {
    if (ignore) WriteUnaligned<int32_t>(ci.Dest, substitute);
    return csInvalidDateTimeValue;
  }
  return size;
}

TConvertStatus BlobToDateTimeImage(TConvertInfo& ci) {
  TConvertStatus status = ReadImage(BlobOf(ci.Source), ci.Dest, 8, ci.IgnoreConvertErrors);
  if (status == csSuccess) {
    // Milliseconds whose day number and time of day are both not negative.
    const double value = ReadUnaligned<double>(ci.Dest);
    const bool inRange = value > -9.2e18 && value < 9.2e18;  // false for NaN
    if (!inRange || static_cast<int64_t>(value) < 0) status = csInvalidDateTimeValue;
  }
  if (status != csSuccess && ci.IgnoreConvertErrors) WriteUnaligned<double>(ci.Dest, DateDelta * MSecsPerDay);
  return status;
}

TConvertStatus BlobToTimeStampImage(TConvertInfo& ci, uint16_t dataType) {
  const int width = ImageWidth(dataType);
  uint8_t record[sizeof(TSQLTimeStampOffset)] = {};
  const TConvertStatus size = ReadImage(BlobOf(ci.Source), record, width, ci.IgnoreConvertErrors);
  if (size != csSuccess && !ci.IgnoreConvertErrors) return size;
  TSQLTimeStamp stamp = ReadUnaligned<TSQLTimeStamp>(record);
  TConvertStatus check = TDataConverters::ValidateSQLTimeStamp(stamp);
  WriteUnaligned(record, stamp);
  if (dataType == dtTimeStampOffset && check == csSuccess) {
    uint8_t* minute = record + offsetof(TSQLTimeStampOffset, TimeZoneMinute);
    const int16_t value = ReadUnaligned<int16_t>(minute);
    if (value < 0 || value > 59) {
      check = csInvalidSQLTimeStampValue;
      WriteUnaligned<int16_t>(minute, 0);
    }
  }
  if (check == csSuccess || ci.IgnoreConvertErrors) std::memcpy(ci.Dest, record, static_cast<size_t>(width));
  return size != csSuccess ? size : check;
}

// --- Memos into numbers, Boolean and dates: the whole text from
// SourceOffset on, parsed by the converter from dtString.

TConvertStatus ParseMemo(TConvertInfo& ci, TConvertProc textRule, bool wide) {
  std::string text;
  if (wide) {
    std::u16string units;
    TDataConverters::ReadBlobAsWideString(ci.Source, ci.SourceOffset, ci.SourceLen, 0, -1, units, true);
    text = WideStringToUtf8(units);
  } else {
    TDataConverters::ReadBlobAsAnsiString(ci.Source, ci.SourceOffset, ci.SourceLen, 0, -1, text);
  }
  TConvertInfo textInfo = ci;
  textInfo.Source = text.data();
  textInfo.SourceOffset = 0;
  textInfo.SourceLen = static_cast<int32_t>(text.size());
  const TConvertStatus status = textRule(textInfo);
  ci.DestLen = textInfo.DestLen;
  return status;
}

// --- Text destinations.

enum class TextReading { Ansi, Wide, WideAnyBlob, MemoAsWide, WideMemoAsAnsi };

// A text reading with the destination's capacity, then its writer. A cut
// reading fails like a cut write: nothing is written without ignore.
TConvertStatus LongToText(TConvertInfo& ci, TextReading reading, bool heap) {
  TConvertStatus status;
  switch (reading) {
    case TextReading::Ansi:
    case TextReading::WideMemoAsAnsi: {
      std::string text;
      status = reading == TextReading::Ansi
                   ? TDataConverters::ReadBlobAsAnsiString(ci.Source, ci.SourceOffset, ci.SourceLen, ci.DestOffset,
                                                           ci.DestLen, text)
                   : TDataConverters::ReadWideMemoAsAnsiString(ci.Source, ci.SourceOffset, ci.SourceLen,
                                                               ci.DestOffset, ci.DestLen, text, true);
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      int32_t length = static_cast<int32_t>(text.size());
      const TConvertStatus written = WriteTextDest(text.c_str(), 0, length, ci, heap);
      return status != csSuccess ? status : written;
    }
    default: {
      std::u16string text;
      status = reading == TextReading::MemoAsWide
                   ? TDataConverters::ReadMemoAsWideString(ci.Source, ci.SourceOffset, ci.SourceLen, ci.DestOffset,
                                                           ci.DestLen, text)
                   : TDataConverters::ReadBlobAsWideString(ci.Source, ci.SourceOffset, ci.SourceLen, ci.DestOffset,
                                                           ci.DestLen, text, reading == TextReading::Wide);
      if (status != csSuccess && !ci.IgnoreConvertErrors) return status;
      int32_t length = static_cast<int32_t>(text.size());
      const TConvertStatus written = WriteTextDest(text.c_str(), 0, length, ci, heap);
      return status != csSuccess ? status : written;
    }
  }
}

// --- Byte-array destinations: the stored bytes from SourceOffset on.

TConvertStatus LongToBytes(TConvertInfo& ci, uint16_t dataType) {
  TBlob* blob = BlobOf(ci.Source);
  ci.SourceLen = Remaining(blob->GetSize(), ci.SourceOffset);
  const int32_t destOffset = std::max(ci.DestOffset, 0);
  const int64_t room = std::max<int64_t>(static_cast<int64_t>(ci.DestLen) - destOffset, 0);
  int32_t count = std::max(ci.SourceLen, 0);
  TConvertStatus status = csSuccess;
  if (count > room) {
    status = csBinaryTruncated;
    if (!ci.IgnoreConvertErrors) return status;
    count = static_cast<int32_t>(room);
  }
  const auto position = static_cast<uint32_t>(ci.SourceOffset);
  switch (dataType) {
    case dtBytes:
    case dtVarBytes: {
      auto* dest = static_cast<uint8_t*>(ci.Dest);
      if (dataType == dtVarBytes) dest += 2;
      if (count > 0) count = static_cast<int32_t>(blob->Read(position, static_cast<uint32_t>(count), dest + destOffset));
      if (dataType == dtVarBytes) WriteUnaligned(ci.Dest, static_cast<uint16_t>(destOffset + count));
      ci.DestLen = destOffset + count;
      return status;
    }
    default: {
      std::vector<uint8_t> bytes(static_cast<size_t>(count));
      if (count > 0) bytes.resize(blob->Read(position, static_cast<uint32_t>(count), bytes.data()));
      int32_t length = static_cast<int32_t>(bytes.size());
      void* buffer = ReadUnaligned<void*>(ci.Dest);
      if (dataType == dtBytesByRef)
        TDataConverters::WriteBytesToHeap(ci.StringHeap, bytes.data(), 0, length, buffer, destOffset, ci.DestLen,
                                          ci.IgnoreConvertErrors);
      else
        TDataConverters::WriteVarBytesToHeap(ci.StringHeap, bytes.data(), 0, length, buffer, destOffset,
                                             ci.DestLen, ci.IgnoreConvertErrors);
      WriteUnaligned(ci.Dest, buffer);
      ci.DestLen = destOffset + length;
      return status;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers and the blob writer

TConvertStatus TDataConverters::ReadBlobAsAnsiString(const void* blobVariable, int32_t& sourceOffset,
                                                     int32_t& sourceLen, int32_t destOffset, int32_t destLen,
                                                     std::string& text) {
  text.clear();
  TBlob* blob = BlobOf(blobVariable);
  OSTRIX_ASSERT(!blob->IsUnicode);
  sourceLen = Remaining(blob->GetSize(), sourceOffset);
  int32_t count;
  const TConvertStatus status = ReadCount(sourceLen, destOffset, destLen, count);
  if (count > 0) {
    text.resize(static_cast<size_t>(count));
    text.resize(blob->Read(static_cast<uint32_t>(sourceOffset), static_cast<uint32_t>(count), text.data()));
    if (status != csSuccess)  // a cut keeps UTF-8 sequences whole
      text.resize(text.size() - static_cast<size_t>(Utf8IncompleteTail(text.data(), static_cast<int>(text.size()))));
  }
  sourceOffset = 0;
  return status;
}

TConvertStatus TDataConverters::ReadBlobAsWideString(const void* blobVariable, int32_t& sourceOffset,
                                                     int32_t& sourceLen, int32_t destOffset, int32_t destLen,
                                                     std::u16string& text, bool requireUnicode) {
  text.clear();
  TBlob* blob = BlobOf(blobVariable);
  OSTRIX_ASSERT(!requireUnicode || blob->IsUnicode);
  sourceLen = Remaining(blob->GetSize() >> 1, sourceOffset);  // an odd last byte is never read
  int32_t count;
  const TConvertStatus status = ReadCount(sourceLen, destOffset, destLen, count);
  if (count > 0) {
    text.resize(static_cast<size_t>(count));
    const uint32_t read = blob->Read(static_cast<uint32_t>(sourceOffset) * 2, static_cast<uint32_t>(count) * 2,
                                     text.data());
    text.resize(read / 2);
    if (status != csSuccess && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
      text.pop_back();  // a cut keeps surrogate pairs whole
  }
  sourceOffset = 0;
  return status;
}

TConvertStatus TDataConverters::ReadMemoAsWideString(const void* blobVariable, int32_t& sourceOffset,
                                                     int32_t& sourceLen, int32_t destOffset, int32_t destLen,
                                                     std::u16string& text) {
  // Each UTF-16 unit comes from at most three bytes.
  int32_t byteRoom = destLen;
  if (destLen > 715827881)
    byteRoom = std::numeric_limits<int32_t>::max();
  else if (destLen > 0)
    byteRoom = destLen * 3;
  std::string bytes;
  const TConvertStatus status = ReadBlobAsAnsiString(blobVariable, sourceOffset, sourceLen, destOffset, byteRoom, bytes);
  text = Utf8ToWideString(bytes);
  sourceLen = static_cast<int32_t>(text.size());
  return status;
}

TConvertStatus TDataConverters::ReadWideMemoAsAnsiString(const void* blobVariable, int32_t& sourceOffset,
                                                         int32_t& sourceLen, int32_t destOffset, int32_t destLen,
                                                         std::string& text, bool requireUnicode) {
  std::u16string units;
  const TConvertStatus status =
      ReadBlobAsWideString(blobVariable, sourceOffset, sourceLen, destOffset, destLen, units, requireUnicode);
  text = WideStringToUtf8(units);
  sourceLen = static_cast<int32_t>(text.size());
  return status;
}

TConvertStatus TDataConverters::WriteBlob(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                          void* blobVariable, int32_t destOffset, int32_t& destLen,
                                          bool ignoreConvertErrors) {
  TConvertInfo ci;
  ci.SourceOffset = sourceOffset;
  ci.SourceLen = sourceLen;
  ci.Dest = blobVariable;
  ci.DestOffset = destOffset;
  ci.DestLen = destLen;
  ci.IgnoreConvertErrors = ignoreConvertErrors;
  OSTRIX_ASSERT(blobVariable != nullptr);
  const TConvertStatus status = WriteTextToBlob(source, 1, ci, BlobText::Raw, csBinaryTruncated);
  sourceLen = ci.SourceLen;
  destLen = ci.DestLen;
  return status;
}

// ---------------------------------------------------------------------------
// The converters written out here

// A Variant byte array holding the blob's bytes from SourceOffset on.
TConvertStatus TDataConverters::BlobToVariant(TConvertInfo& ci) {
  TBlob* blob = BlobOf(ci.Source);
  auto* object = ReadUnaligned<TVariantObject*>(ci.Dest);
  OSTRIX_ASSERT(object != nullptr);
  const int32_t n = std::max(Remaining(blob->GetSize(), ci.SourceOffset), 0);
  Variant array;
  CreateVariantArray(array, {0, n - 1}, varByte);
  if (n > 0) {
    void* data = VarArrayLock(array);
    blob->Read(static_cast<uint32_t>(ci.SourceOffset), static_cast<uint32_t>(n), data);
    VarArrayUnlock(array);
  }
  object->Value = std::move(array);
  ci.SourceLen = n;
  return csSuccess;
}

// The destination slot takes a reference on the source's blob and drops the
// one it held on its previous blob; contents and IsUnicode stay as they are.
TConvertStatus TDataConverters::MemoToWideMemo(TConvertInfo& ci) {
  TBlob* blob = BlobOf(ci.Source);
  OSTRIX_ASSERT(ci.Dest != nullptr);
  TBlob* previous = ReadUnaligned<TBlob*>(ci.Dest);
  if (previous != blob) {
    blob->AddRef();
    WriteUnaligned(ci.Dest, blob);
    TSharedObject::ReleaseObject(previous);
  }
  return csSuccess;
}

// ---------------------------------------------------------------------------
// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_LONG_VALUES(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
