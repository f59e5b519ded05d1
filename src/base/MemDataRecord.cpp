// Record layout and field values: offsets and null indicators, reading a
// value from a record into the external form and writing it back, and the
// per-record holders of heap-kept and shared values.
//
// Records and items are not aligned: every multi-byte value in a record is
// read and written with ReadUnaligned / WriteUnaligned (MemUtils.h).
#include <cmath>
#include <cstring>
#include <string>

#include "base/CLRClasses.h"
#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "base/MemUtils.h"
#include "platform/DateUtils.h"

// Places field values in a record and converts them between the stored and the external form.
// InitRecordSize lays out data fields and their null indicators; InitCalcDataSize puts calculated
// fields behind them and therefore runs second. Reads go through GetNull and then
// CopyFieldToBuffer, writes through CopyBufferToField and then SetNull. Long strings, blobs and
// variants live outside the record, which holds only pointers to them, so copying or dropping a
// record's bytes must be matched by the complex-field methods that create, count, copy or free
// these values.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

namespace {

// Fields with a place of their own in the stored part of the record; calculated fields lie behind
// it and child fields are reached through their parent.
bool IsDataField(const TFieldDesc* f) { return f && f->FieldDescKind != fdkCalculated && !f->HasParent; }

// For these types the record slot holds a pointer to a reference-counted string heap buffer.
bool IsHeapType(uint16_t t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

// Stores a new heap buffer in a record slot and drops the old one. The new
// value is copied first: its source may lie in the old buffer.
void ReplaceHeapBuf(TStringHeap& heap, uint8_t* slot, void* buf) {
  // The slot must hold null or a valid buffer on entry, because its old content goes to
  // DisposeBuf.
  void* old = ReadUnaligned<void*>(slot);
  WriteUnaligned<void*>(slot, buf);
  heap.DisposeBuf(old);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

void TData::InitRecordSize() {
  DataSize = 0;
  for (int i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!IsDataField(f)) continue;
    // Wide strings start at an even offset: after a first field of Size 5, one gets Offset 6 and,
    // with a length prefix, DataOffset 8.
    if (f->DataType == dtWideString && (DataSize & 1)) ++DataSize;
    f->Offset = DataSize;
    // The two-byte length comes before the data. Size has to include it, since the next field
    // starts at Offset plus Size.
    f->DataOffset = f->Offset + (f->HasValueLen ? 2 : 0);
    DataSize += f->Size;
  }
  // The indicator bytes follow the data, and the total is made even: 18 data bytes and 3 indicator
  // bytes give 22.
  RecordSize = DataSize + GetIndicatorSize();
  if (RecordSize & 1) ++RecordSize;
}

// Offsets continue from RecordSize, which must be final by now. With RecordSize 22, a single
// calculated field of Size 8 gets Offset 22 and its indicator byte 30.
void TData::InitCalcDataSize() {
  CalcDataSize = 0;
  int32_t count = 0;
  for (int i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!f || f->FieldDescKind != fdkCalculated) continue;
    if (f->DataType == dtWideString && ((RecordSize + CalcDataSize) & 1)) ++CalcDataSize;
    f->Offset = RecordSize + CalcDataSize;
    f->DataOffset = f->Offset + (f->HasValueLen ? 2 : 0);
    f->ActualFieldNo = ++count;
    CalcDataSize += f->Size;
  }
  // One indicator byte per calculated field plus their data, rounded up to even: 1 + 8 becomes 10.
  CalcRecordSize = count + CalcDataSize;
  if (CalcRecordSize > 0 && (CalcRecordSize & 1)) ++CalcRecordSize;
}

// ---------------------------------------------------------------------------
// Record buffers and null indicators

uint8_t* TData::AllocRecBuf() const { return static_cast<uint8_t*>(Marshal::AllocHGlobal(RecordSize)); }

// Frees the bytes only. Heap buffers and objects that the record refers to have to be released
// first with FreeComplexFields.
void TData::FreeRecBuf(uint8_t* recBuf) { Marshal::FreeHGlobal(recBuf); }

void TData::InitRecord(uint8_t* recBuf) {
  // SetNull reads the handle in a blob's slot, so the slots must be zero before the loop.
  if (HasComplexFieldsFlag) std::memset(recBuf, 0, static_cast<size_t>(RecordSize));
  for (int i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (IsDataField(f)) SetNull(f, recBuf, true);
  }
}

namespace {

// Field numbers count from 1: with DataSize 18, FieldNo 2 has its indicator at byte 19.
uint8_t* IndicatorOf(const TData& data, const TFieldDesc* field, uint8_t* recBuf) {
  if (field->FieldDescKind == fdkCalculated)
    return recBuf + data.RecordSize + data.CalcDataSize + field->ActualFieldNo - 1;
  return recBuf + data.DataSize + field->FieldNo - 1;
}

}  // namespace

// May write to recBuf: for a blob with content it also corrects the indicator. Only the value 1
// means null.
bool TData::GetNull(TFieldDesc* field, uint8_t* recBuf) {
  if (field->HasParent) return GetChildFieldIsNull(field, recBuf);
  bool result = *IndicatorOf(*this, field, recBuf) == 1;
  if (result && field->IsBlob) {
    // A blob filled piece by piece has content while its indicator still
    // says null.
    TBlob* blob = BlobOfObject(GetObjectFromHandle(ReadUnaligned<void*>(recBuf + field->DataOffset)));
    if (blob && blob->GetSize() != 0) {
      SetNull(field, recBuf, false);
      result = false;
    }
  }
  return result;
}

void TData::SetNull(TFieldDesc* field, uint8_t* recBuf, bool value) {
  if (field->HasParent) {
    PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  *IndicatorOf(*this, field, recBuf) = value ? 1 : 0;
  if (value && field->IsBlob) {
    TBlob* blob = BlobOfObject(GetObjectFromHandle(ReadUnaligned<void*>(recBuf + field->DataOffset)));
    // The record holds the blob by handle, so the clearing shows in other records that hold the
    // same object.
    if (blob) blob->Clear();
  }
}

// ---------------------------------------------------------------------------
// Child fields (reached through the object of their top-level field; no
// object type of this system implements them, so they read as null)

std::string TData::GetChildFieldName(TFieldDesc* field) {
  std::string path;
  // Builds the path from the leaf upwards and leaves out the top-level field. Street below Addr
  // gives Addr.Street; an array parent adds no dot, so a child named [1] below Items gives
  // Items[1].
  for (TFieldDesc* f = field; f && f->HasParent && f->ParentField; f = f->ParentField) {
    if (!path.empty() && f->DataType != dtArray) path.insert(0, ".");
    path.insert(0, f->Name);
  }
  return path;
}

void TData::GetChildField(TFieldDesc*, uint8_t*, void*& value, uint16_t& len, bool& isNull, bool& nativeBuffer) {
  value = nullptr;
  len = 0;
  isNull = true;
  // Tells the caller that there is no buffer to free.
  nativeBuffer = true;
}

bool TData::GetChildFieldIsNull(TFieldDesc*, uint8_t*) { return true; }

void TData::PutChildField(TFieldDesc*, uint8_t*, const void*, uint16_t) {}

// ---------------------------------------------------------------------------
// Reading

void* TData::GetFieldData(TFieldDesc* field, uint8_t* recBuf, uint16_t& len, uint16_t& dataType, bool& hasParent,
                          bool& isFixed, bool& isNull, bool& nativeBuffer) {
  // Returns a pointer into recBuf rather than a copy, unless MapFieldData substitutes another, so
  // it is good only as long as the record buffer.
  dataType = field->DataType;
  hasParent = field->HasParent;
  isFixed = field->Fixed;
  if (field->HasParent) {
    void* value = nullptr;
    GetChildField(field, recBuf, value, len, isNull, nativeBuffer);
    return value;
  }
  len = 0;
  nativeBuffer = true;
  isNull = GetNull(field, recBuf);
  // Blobs and variants have an object behind the slot even when null, so their slot is still
  // returned.
  if (isNull && (!field->IsComplex || IsHeapType(field->DataType))) return nullptr;
  if (field->HasValueLen) len = ReadUnaligned<uint16_t>(recBuf + field->Offset);
  return MapFieldData(field, recBuf + field->DataOffset, len, dataType, hasParent, isFixed, nativeBuffer);
}

void* TData::MapFieldData(TFieldDesc*, void* dataBuf, uint16_t&, uint16_t&, bool&, bool&, bool&) { return dataBuf; }

void TData::GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& len, bool mapping, bool& isNull) {
  len = 0;
  isNull = GetNull(field, recBuf);
  // Without dest the call only answers whether the field is null.
  if (!dest) return;
  // A null blob goes on so that its handle is still delivered; for the other types dest is left
  // untouched.
  if (isNull && (!field->IsComplex || IsHeapType(field->DataType) || field->DataType == dtVariant)) return;
  if (field->HasParent) {
    void* value = nullptr;
    bool childNull = true;
    bool native = true;
    GetChildField(field, recBuf, value, len, childNull, native);
    if (value) {
      try {
        CopyFieldToBuffer(field, value, len, dest, mapping);
      } catch (...) {
        // A value that is not native was allocated for this call and is freed on both paths.
        if (!native) Marshal::FreeHGlobal(value);
        throw;
      }
      if (!native) Marshal::FreeHGlobal(value);
    }
  } else {
    if (field->HasValueLen) len = ReadUnaligned<uint16_t>(recBuf + field->Offset);
    CopyFieldToBuffer(field, recBuf + field->DataOffset, len, dest, mapping);
  }
  // Trimming and padding need a value with content.
  if (isNull || len == 0) return;
  switch (field->GetDataType()) {
    case dtString:
    case dtExtString:
      if (field->Fixed ? TrimFixedChar : TrimVarChar) len = static_cast<uint16_t>(TrimBufferA(static_cast<char*>(dest), len));
      break;
    case dtWideString:
    case dtExtWideString:
      // Here len counts characters, not bytes.
      if (field->Fixed ? TrimFixedChar : TrimVarChar)
        len = static_cast<uint16_t>(TrimBufferW(static_cast<char16_t*>(dest), len));
      break;
    case dtBytes: {
      const uint16_t length = field->GetLength();
      // Pads up to the declared length, so dest needs room for all of it: with length 16 and len
      // 10, bytes 10 to 15 become zero and len stays 10.
      if (len < length) std::memset(static_cast<uint8_t*>(dest) + len, 0, length - len);
      break;
    }
    default:
      break;
  }
}

// Writes the external form, which can be larger than the stored one; dest must have room for it,
// including the terminating zero of strings. CopyBufferToField is the reverse.
void TData::CopyFieldToBuffer(TFieldDesc* field, const void* source, uint16_t& len, void* dest, bool) {
  auto* out = static_cast<uint8_t*>(dest);
  switch (field->DataType) {
    case dtString:
    case dtExtString: {
      // A dtString has its characters in the record; a dtExtString has only the pointer to them
      // there.
      const char* chars = field->DataType == dtString ? static_cast<const char*>(source) : ReadUnaligned<const char*>(source);
      // An empty heap slot reads as an empty string, whatever length is stored.
      if (!chars) len = 0;
      if (NeedConvertEOL()) {
        // Conversion can lengthen the text, so it is limited by the field's Length and returns the
        // new length.
        len = static_cast<uint16_t>(SetLFToCRLF(chars, len, reinterpret_cast<char*>(out), field->Length));
      } else {
        if (len) std::memcpy(out, chars, len);
        out[len] = 0;
      }
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const char16_t* chars =
          field->DataType == dtWideString ? static_cast<const char16_t*>(source) : ReadUnaligned<const char16_t*>(source);
      if (!chars) len = 0;
      if (NeedConvertEOL()) {
        len = static_cast<uint16_t>(SetLFToCRLFWide(chars, len, reinterpret_cast<char16_t*>(out), field->Length));
      } else {
        if (len) std::memcpy(out, chars, size_t{len} * 2);
        WriteUnaligned<char16_t>(out + size_t{len} * 2, 0);
      }
      break;
    }
    case dtLongWord:
      // Widened to 64 bits, so dest needs eight bytes for a four-byte field.
      WriteUnaligned<uint64_t>(out, ReadUnaligned<uint32_t>(source));
      break;
    case dtSingle:
      WriteUnaligned<double>(out, ReadUnaligned<float>(source));
      break;
    case dtFmtBCD:
      std::memcpy(out, source, 34);
      break;
    case dtDate:
      DateTimeToExternal(source, out, field->HasParent, 3);
      break;
    case dtTime:
      DateTimeToExternal(source, out, field->HasParent, 2);
      break;
    case dtDateTime:
      DateTimeToExternal(source, out, field->HasParent, 0);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      // The external form starts with its own two-byte length: three bytes of data fill five bytes
      // of dest.
      WriteUnaligned<uint16_t>(out, len);
      const void* bytes = field->DataType == dtVarBytes ? source : ReadUnaligned<const void*>(source);
      if (len && bytes) std::memcpy(out + 2, bytes, len);
      break;
    }
    case dtBytes:
      if (len) std::memcpy(out, source, len);
      break;
    case dtGuid:
      if (len) std::memcpy(out, source, len);
      out[len] = 0;
      break;
    case dtVariant: {
      auto* obj = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(source)));
      // The value is assigned, not copied as bytes, so dest must already be a constructed Variant.
      auto* value = static_cast<Variant*>(dest);
      if (obj)
        *value = obj->Value;
      else
        value->Clear();
      break;
    }
    default:
      // For a blob only the handle is copied. No reference is counted, so the caller must not
      // release it.
      std::memcpy(out, source, field->IsBlob ? sizeof(void*) : static_cast<size_t>(field->Size));
      break;
  }
}

// ---------------------------------------------------------------------------
// Writing

void TData::PutField(TFieldDesc* field, uint8_t* recBuf, const void* value, uint16_t len, bool mapping, bool raw) {
  // A null pointer means a null value; the field still counts as changed.
  if (!value) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent) {
    PutChildField(field, recBuf, value, len);
    return;
  }
  if (field->HasValueLen) {
    CopyBufferToField(field, recBuf + field->DataOffset, recBuf + field->Offset, value, len, mapping, raw);
    bool isNull = false;
    // Tests the length stored after cutting, not the len passed in. The range check relies on the
    // string types being adjacent in the enumeration.
    if (field->DataType >= dtString && field->DataType <= dtExtWideString && ReadUnaligned<uint16_t>(recBuf + field->Offset) == 0)
      isNull = EmptyStrToNull || EmptyStrToNullAlt;
    SetNull(field, recBuf, isNull);
  } else {
    // These fields have no length slot. The cases of CopyBufferToField that write through lenPtr
    // therefore need HasValueLen.
    CopyBufferToField(field, recBuf + field->DataOffset, nullptr, value, len, mapping, raw);
    SetNull(field, recBuf, false);
  }
  SetChanged(field, recBuf, true);
}

// Stores an external value and cuts what exceeds the field without reporting it. Heap slots are
// replaced, so they must hold null or a valid buffer beforehand.
void TData::CopyBufferToField(TFieldDesc* field, void* dest, uint8_t* lenPtr, const void* source, int32_t sourceLen,
                              bool, bool raw) {
  auto* out = static_cast<uint8_t*>(dest);
  // With a limit of 10, a length of 25 becomes 10 and -1 becomes 0; a null source also gives 0.
  const auto cut = [&](int32_t limit) {
    int32_t n = sourceLen < 0 ? 0 : sourceLen;
    if (n > limit) n = limit;
    return static_cast<uint16_t>(source ? n : 0);
  };
  switch (field->DataType) {
    case dtString: {
      const uint16_t n = cut(field->Length);
      if (n) std::memcpy(out, source, n);
      // The zero can land right behind Length characters, so the field needs one character more
      // than Length.
      out[n] = 0;
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtExtString: {
      const uint16_t n = cut(field->Length);
      ReplaceHeapBuf(*StringHeap, out, StringHeap->AllocStr(static_cast<const char*>(source), n));
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtWideString: {
      const uint16_t n = cut(field->Length);
      if (n) std::memcpy(out, source, size_t{n} * 2);
      WriteUnaligned<char16_t>(out + size_t{n} * 2, 0);
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtExtWideString: {
      const uint16_t n = cut(field->Length);
      ReplaceHeapBuf(*StringHeap, out, StringHeap->AllocWideStr(static_cast<const char16_t*>(source), n));
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtSingle:
      WriteUnaligned<float>(out, static_cast<float>(ReadUnaligned<double>(source)));
      break;
    case dtFloat: {
      const double v = ReadUnaligned<double>(source);
      // Raw values keep their full precision; others are rounded to the field's scale.
      WriteUnaligned<double>(out, raw ? v : RoundToScale(v, field->Scale));
      break;
    }
    case dtDate:
      ExternalToDateTime(out, source, field->HasParent, 3);
      break;
    case dtTime:
      ExternalToDateTime(out, source, field->HasParent, 2);
      break;
    case dtDateTime:
      ExternalToDateTime(out, source, field->HasParent, 0);
      break;
    case dtBytes: {
      const uint16_t n = cut(field->Length);
      if (n) std::memcpy(out, source, n);
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtGuid: {
      // Bounded by the room for the text as well as by Length, since a zero is added behind it.
      const uint16_t n = cut(std::min<int32_t>(field->Length, GuidTextRoom));
      if (n) std::memcpy(out, source, n);
      out[n] = 0;
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      uint16_t n = 0;
      // The length comes from the two-byte prefix of the source, not from sourceLen.
      if (source) n = std::min<uint16_t>(ReadUnaligned<uint16_t>(source), field->Length);
      const auto* bytes = static_cast<const uint8_t*>(source) + 2;
      if (field->DataType == dtVarBytes) {
        if (n) std::memcpy(out, bytes, n);
      } else {
        void* buf = StringHeap->NewBuf(n);
        // Filled before the old buffer is dropped, because the source may lie in it.
        if (buf) std::memcpy(buf, bytes, n);
        ReplaceHeapBuf(*StringHeap, out, buf);
      }
      WriteUnaligned<uint16_t>(lenPtr, n);
      break;
    }
    case dtVariant: {
      auto* obj = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(out)));
      // The slot must already hold the object made by CreateComplexField. The value is written
      // into that object, so other holders of it see the change.
      OSTRIX_ASSERT(obj != nullptr);
      obj->Value = *static_cast<const Variant*>(source);
      break;
    }
    default:
      // A blob handle is overwritten as it is: the old object is not released and the new one is
      // not counted here.
      std::memcpy(out, source, field->IsBlob ? sizeof(void*) : static_cast<size_t>(field->Size));
      break;
  }
}

// ---------------------------------------------------------------------------
// Date-time and number routines

void TData::DateTimeToExternal(const void* value, void* dest, bool, int mode) {
  // Mode 1 passes the eight bytes through without conversion.
  if (mode == 1) {
    std::memcpy(dest, value, 8);
    return;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(ReadUnaligned<double>(value));
  switch (mode) {
    case 0:
      // Milliseconds as a double: day 2 with Time 1000 gives 172801000. The multiplication is done
      // in double because the product for ordinary dates exceeds 32 bits.
      WriteUnaligned<double>(dest, double(ts.Date) * MSecsPerDay + ts.Time);
      break;
    case 2:
      // Times and dates take four bytes in the external form, while the stored value takes eight.
      WriteUnaligned<int32_t>(dest, ts.Time);
      break;
    case 3:
      WriteUnaligned<int32_t>(dest, ts.Date);
      break;
    default:
      OSTRIX_ASSERT(false);
  }
}

void TData::ExternalToDateTime(void* dest, const void* source, bool, int mode) {
  TTimeStamp ts;
  switch (mode) {
    case 0: {
      const double ms = std::trunc(ReadUnaligned<double>(source));
      // Rounding down keeps Time within the day for negative values too: -1 ms becomes day -1 with
      // Time 86399999, where truncation would give a negative Time.
      const double days = std::floor(ms / MSecsPerDay);
      ts.Date = static_cast<int32_t>(days);
      ts.Time = static_cast<int32_t>(ms - days * MSecsPerDay);
      break;
    }
    case 1:
      std::memcpy(dest, source, 8);
      return;
    case 2:
      // A bare time has no day of its own, so DateDelta fills the day part of the time stamp.
      ts.Date = DateDelta;
      ts.Time = ReadUnaligned<int32_t>(source);
      break;
    case 3:
      ts.Date = ReadUnaligned<int32_t>(source);
      ts.Time = 0;
      break;
    default:
      OSTRIX_ASSERT(false);
  }
  WriteUnaligned<double>(dest, TimeStampToDateTime(ts));
}

namespace {

// Turns each lone LF into CR LF, so "a\nb" becomes four characters. It stops at a zero, at
// sourceLen or when destLen is reached, and returns the length without the final zero. dest needs
// destLen + 1 characters and must not overlap the source, since output can run ahead of input.
template <class Ch>
int32_t LFToCRLF(const Ch* source, int32_t sourceLen, Ch* dest, int32_t destLen) {
  int32_t read = 0;
  int32_t written = 0;
  while (read < sourceLen && written < destLen) {
    const Ch c = source[read];
    if (c == 0) break;
    // An existing pair is taken as a whole; otherwise its LF would get a second CR.
    if (c == Ch('\r') && read + 1 < sourceLen && source[read + 1] == Ch('\n')) {
      dest[written++] = Ch('\r');
      dest[written++] = Ch('\n');
      read += 2;
    } else if (c == Ch('\n')) {
      dest[written++] = Ch('\r');
      dest[written++] = Ch('\n');
      ++read;
    } else {
      dest[written++] = c;
      ++read;
    }
  }
  // A pair begun at the last free place keeps its CR; the zero replaces its LF.
  if (written > destLen) written = destLen;
  // With destLen 4, "abc\n" first writes five characters, is cut to four, and the zero lands on
  // the LF, leaving "abc\r".
  dest[written] = 0;
  return written;
}

}  // namespace

int32_t TData::SetLFToCRLF(const char* source, int32_t sourceLen, char* dest, int32_t destLen) {
  return LFToCRLF(source, sourceLen, dest, destLen);
}

// Both lengths count char16_t units, not bytes.
int32_t TData::SetLFToCRLFWide(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen) {
  return LFToCRLF(source, sourceLen, dest, destLen);
}

// Rounds halves away from zero: 1.26 at scale 1 becomes 12.6, then trunc(13.1) / 10 = 1.3, and
// -1.26 becomes -1.3. A scale of zero or less means no rounding.
double TData::RoundToScale(double value, int32_t scale) {
  if (scale <= 0 || value == 0) return value;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  // Leaves alone subnormal values, infinities, NaN and magnitudes from 2^50 up, where a double has
  // at most two fraction bits left.
  if (exponent == 0 || exponent - 1023 >= 50) return value;
  const double f = PowerOfTen(static_cast<uint32_t>(scale));
  const double y = value * f;
  // A value that already fits the scale is returned as it came, without the error a division could
  // add.
  if (y == std::trunc(y)) return value;
  return value > 0 ? std::trunc(y + 0.5) / f : std::trunc(y - 0.5) / f;
}

// ---------------------------------------------------------------------------
// Complex values

void TData::CreateComplexField(uint8_t* recBuf, TFieldDesc* field) {
  // Writes the slot without looking at its old content, so a value still held there must be
  // released first.
  uint8_t* slot = recBuf + field->DataOffset;
  switch (field->DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      WriteUnaligned<void*>(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // The reference holder frees the blob if one of the following steps throws; release then
      // hands it to the record.
      TSharedObjectRef<TBlob> blob(NewSharedObject<TCompressedBlob>(false));
      if (field->DataType == dtWideMemo) blob->SetIsUnicode(true);
      blob->EnableCache();
      SetBlobInRecord(field, recBuf, blob.get());
      blob.release();  // the record holds it now
      break;
    }
    case dtVariant: {
      TSharedObject* obj = NewSharedObject<TVariantObject>();
      WriteUnaligned<void*>(slot, obj->GetHandle());
      break;
    }
    default:
      break;
  }
}

// A clone creates nothing, since the values belong to its parent. Without withBlob the blob slots
// stay as they are.
void TData::CreateComplexFields(uint8_t* recBuf, bool withBlob) {
  if (!HasComplexFieldsFlag || IsClone()) return;
  for (const auto& field : *Fields) {
    TFieldDesc* f = field.get();
    if (IsDataField(f) && f->IsComplex && (withBlob || !f->IsBlob)) CreateComplexField(recBuf, f);
  }
}

// For a record whose bytes were copied: each pointer in it then needs a reference of its own, or
// freeing one copy would take the value from the other.
void TData::AddRefComplexFields(uint8_t* recBuf, bool createMissing) {
  if (!HasComplexFieldsFlag || IsClone()) return;
  for (int i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!IsDataField(f) || !f->IsComplex) continue;
    void* p = ReadUnaligned<void*>(recBuf + f->DataOffset);
    if (IsHeapType(f->DataType)) {
      StringHeap->AddRef(p);
    } else if (p) {
      GetObjectFromHandle(p)->AddRef();
    } else if (createMissing) {
      // Fills an empty slot of a blob or variant field with a new object, which already carries
      // its reference.
      CreateComplexField(recBuf, f);
    }
  }
}

void TData::FreeComplexField(uint8_t* recBuf, TFieldDesc* field) {
  uint8_t* slot = recBuf + field->DataOffset;
  if (IsHeapType(field->DataType)) {
    // Once the heap has been emptied the slot may point to a buffer that is gone, so it must not
    // be read.
    if (StringHeap->Empty()) return;
    void* buf = ReadUnaligned<void*>(slot);
    if (!buf) return;
    // Read before disposing, as the buffer may not exist afterwards. The slot is cleared only for
    // the last reference; otherwise it keeps a pointer for which this record no longer holds a
    // count, so it must not be freed again.
    const bool last = TStringHeap::BufRefCount(buf) == TStringHeap::RefOne;
    StringHeap->DisposeBuf(buf);
    if (last) WriteUnaligned<void*>(slot, nullptr);
  } else if (field->DataType >= dtBlob && field->DataType <= dtVariant) {
    TSharedObject* obj = GetObjectFromHandle(ReadUnaligned<void*>(slot));
    if (!obj) return;
    // The same order as above: Release can destroy the object, so the count is read first.
    const bool last = obj->RefCount == 1;
    obj->Release();
    if (last) WriteUnaligned<void*>(slot, nullptr);
  }
}

void TData::FreeComplexFields(uint8_t* recBuf, bool withBlob) {
  if (!HasComplexFieldsFlag || IsClone()) return;
  for (const auto& field : *Fields) {
    TFieldDesc* f = field.get();
    if (IsDataField(f) && f->IsComplex && (withBlob || !f->IsBlob)) FreeComplexField(recBuf, f);
  }
}

// Gives dest its own copy of a heap value or variant. The old heap pointer in dest is overwritten
// without being disposed, and a variant needs its object in place, so dest should come fresh from
// CreateComplexFields.
void TData::CopyComplexField(uint8_t* source, uint8_t* dest, TFieldDesc* field) {
  const uint8_t* from = source + field->DataOffset;
  uint8_t* to = dest + field->DataOffset;
  switch (field->DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: {
      const void* buf = ReadUnaligned<void*>(from);
      // The length is taken from the record, and a null pointer counts as length 0.
      uint16_t len = buf ? ReadUnaligned<uint16_t>(source + field->Offset) : 0;
      void* copy = nullptr;
      if (buf) {
        if (field->DataType == dtExtString) {
          copy = StringHeap->AllocStr(static_cast<const char*>(buf), len);
        } else if (field->DataType == dtExtWideString) {
          copy = StringHeap->AllocWideStr(static_cast<const char16_t*>(buf), len);
        } else {
          copy = StringHeap->NewBuf(len);
          if (copy) std::memcpy(copy, buf, len);
        }
      }
      WriteUnaligned<void*>(to, copy);
      WriteUnaligned<uint16_t>(dest + field->Offset, len);
      break;
    }
    case dtVariant: {
      auto* src = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(from)));
      auto* dst = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(to)));
      OSTRIX_ASSERT(dst != nullptr);
      if (src)
        dst->Value = src->Value;
      else
        dst->Value.Clear();
      break;
    }
    default:
      break;  // blobs are not copied
  }
}

// withBlob only lets blob fields reach CopyComplexField, which leaves them uncopied.
void TData::CopyComplexFields(uint8_t* source, uint8_t* dest, bool withBlob) {
  if (!HasComplexFieldsFlag) return;
  for (int i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (IsDataField(f) && f->IsComplex && (withBlob || !f->IsBlob)) CopyComplexField(source, dest, f);
  }
}

void TData::CopyComplexFieldsToCurrent(uint8_t* recBuf) {
  uint8_t* temp = AllocRecBuf();
  try {
    EnsureRecordFetched(recBuf, nullptr);
    GetRecord(temp);
    // After GetRecord the slots of temp are those of the stored row. New ones are needed here, or
    // copying a variant would write into the stored row's object.
    CreateComplexFields(temp, false);
    CopyComplexFields(recBuf, temp, false);
    PutRecord(temp);
  } catch (...) {
    FreeRecBuf(temp);
    throw;
  }
  // Only the bytes are freed, because the values they point to now belong to the stored row.
  FreeRecBuf(temp);
}

namespace {

// Calls fn for the blobs of the data fields; slots that are empty or hold another kind of object
// are passed over.
template <class Fn>
void ForEachBlob(TData& data, uint8_t* recBuf, Fn fn) {
  for (int i = 0; i < data.Fields->Count(); ++i) {
    TFieldDesc* f = data.Fields->Items(i);
    if (!IsDataField(f) || !f->IsBlob) continue;
    auto* blob = dynamic_cast<TBlob*>(TData::GetObjectFromHandle(ReadUnaligned<void*>(recBuf + f->DataOffset)));
    if (blob) fn(blob);
  }
}

}  // namespace

// Keeps a byte copy of the old record so that its strings and variants can be released once the
// update has succeeded. If the update throws, they are left alone, as the stored row still uses
// them.
void TData::PostRecord(uint8_t* recBuf) {
  InUpdateRecord = true;
  uint8_t* temp = nullptr;
  try {
    temp = AllocRecBuf();
    GetRecord(temp);
    UpdateRecord(recBuf);
    // Blob changes are committed only after the row itself was accepted.
    ForEachBlob(*this, recBuf, [](TBlob* blob) { blob->Commit(); });
    // Blobs are left out, because the updated record may go on using the same blob objects.
    FreeComplexFields(temp, false);
  } catch (...) {
    InUpdateRecord = false;
    FreeRecBuf(temp);
    throw;
  }
  InUpdateRecord = false;
  FreeRecBuf(temp);
}

// Blobs take back their pending changes and stay in the record, while the strings and variants of
// the edit buffer are released. The buffer needs new complex fields before it is used again.
void TData::CancelRecord(uint8_t* recBuf) {
  ForEachBlob(*this, recBuf, [](TBlob* blob) { blob->Cancel(); });
  FreeComplexFields(recBuf, false);
}

}  // namespace ostrix
