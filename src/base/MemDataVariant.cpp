// Field values as Variants: which Variant each data type yields when read
// from a record, and which Variants it accepts when written.
#include <cmath>
#include <cstring>
#include <string>

#include "base/CLRClasses.h"
#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "base/MemUtils.h"
#include "platform/NumText.h"

// Moves field values between the bytes of a record and Variants, in both directions.
// GetFieldAsVariant, GetMappedDataAsVariant and GetMappedFieldAsVariant each find the bytes,
// length and type in their own way and then meet in GetDataAsVariant, which switches on the data
// type code. PutFieldAsVariant does the reverse through PutDataAsVariant, then updates the null
// flag and the changed mark. A buffer reported as not native on reading is temporary and is freed
// once the value has been built. Out-of-line strings and byte arrays live in StringHeap with a
// pointer in the record, while blobs and variants are objects reached through a handle.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

namespace {

constexpr const char* EmptyGuidText = "{00000000-0000-0000-0000-000000000000}";

// Being noreturn lets the conversion helpers end on this call without a return value, and lets
// callers leave a local unassigned on that branch.
[[noreturn]] void CannotConvert() { throw EConvertError("Cannot convert type"); }

// The element count of a byte array, as the record stores it.
int64_t ByteArrayCount(const Variant& value) { return VarArrayHighBound(value, 1) + 1 - VarArrayLowBound(value, 1); }

// A Date is not a number to the record fields.
bool IsFloatKind(TVarType vt) { return vt == varSingle || vt == varDouble || vt == varCurrency; }

bool IsNumericKind(TVarType vt) { return VarTypeIsInteger(vt) || IsFloatKind(vt); }

// Numeric kinds: 32-bit conversion; text: decimal text to a 32-bit integer.
int32_t ToInt32(const Variant& value) {
  const TVarType vt = value.VType();
  if (IsNumericKind(vt)) return value.AsInteger();
  if (VarTypeIsText(vt)) return StrToInt(value.AsString());
  CannotConvert();
}

int64_t ToInt64(const Variant& value) {
  const TVarType vt = value.VType();
  if (IsNumericKind(vt)) return value.AsInt64();
  if (VarTypeIsText(vt)) return StrToInt(value.AsString());
  CannotConvert();
}

// Integers return before scale and raw are looked at, so rounding applies to floating kinds and
// text. With raw set, those too are passed on as they came.
double ToRoundedDouble(const Variant& value, uint16_t scale, bool raw) {
  const TVarType vt = value.VType();
  if (VarTypeIsInteger(vt)) return value.AsDouble();
  double d;
  if (IsFloatKind(vt))
    d = value.AsDouble();
  else if (VarTypeIsText(vt))
    d = StrToFloat(value.AsString());
  else
    CannotConvert();
  return raw ? d : TData::RoundToScale(d, scale);
}

// The contents of a blob written from a Variant: a byte array gives its
// bytes, anything else its text.
std::string BlobBytes(const Variant& value) {
  if (value.VType() == varByteArray) {
    // Bounds 0 to 4 count as 4 + 1 - 0 = 5 bytes, and the empty array 0 to -1 counts as 0. The
    // clamp below keeps a negative count from turning into a huge size_t.
    const int64_t count = ByteArrayCount(value);
    std::string bytes(static_cast<size_t>(count > 0 ? count : 0), '\0');
    if (!bytes.empty()) std::memcpy(bytes.data(), VarArrayData(value), bytes.size());
    return bytes;
  }
  return VarToStr(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void TData::GetFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool oldValue) {
  // The null flag is tested before the data bytes are touched, so whatever a null field still
  // holds there is not interpreted.
  if (GetNull(field, recBuf)) {
    value = Null();
    return;
  }
  if (field->HasParent) {
    void* data = nullptr;
    uint16_t len = 0;
    bool isNull = true;
    bool native = true;
    GetChildField(field, recBuf, data, len, isNull, native);
    // A child field without a data pointer reads as Null, just like one whose null flag is set.
    if (!data) {
      value = Null();
      return;
    }
    // GetDataAsVariant throws on a type it cannot convert, so the temporary buffer has to be
    // released on this path as well as on the normal one.
    try {
      GetDataAsVariant(data, len, field->DataType, field->SubDataType, true, field->Fixed, value, oldValue);
    } catch (...) {
      if (!native) Marshal::FreeHGlobal(data);
      throw;
    }
    if (!native) Marshal::FreeHGlobal(data);
    return;
  }
  // The 16-bit length sits at Offset and the value itself at DataOffset. Types without a stored
  // length pass 0, which their cases do not read.
  const uint16_t len = field->HasValueLen ? ReadUnaligned<uint16_t>(recBuf + field->Offset) : 0;
  GetDataAsVariant(recBuf + field->DataOffset, len, field->DataType, field->SubDataType, field->HasParent,
                   field->Fixed, value, oldValue);
}

void TData::GetDataAsVariant(const void* data, uint16_t len, uint16_t dataType, uint16_t, bool hasParent,
                             bool isFixed, Variant& value, bool oldValue) {
  const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
  switch (dataType) {
    case dtString:
    case dtExtString: {
      // dtString keeps its characters in the record, while dtExtString keeps a pointer to them. A
      // null pointer gives an empty string, not Null, because the null flag was settled earlier.
      const char* chars = dataType == dtString ? static_cast<const char*>(data) : ReadUnaligned<const char*>(data);
      std::string s;
      if (chars) {
        if (trim)
          TrimmedStringA(s, chars, len);
        else
          s.assign(chars, len);
      }
      value = Variant(std::move(s));
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      // Here len counts char16_t units, not bytes.
      const char16_t* chars =
          dataType == dtWideString ? static_cast<const char16_t*>(data) : ReadUnaligned<const char16_t*>(data);
      std::u16string s;
      if (chars) {
        if (trim)
          TrimmedStringW(s, chars, len);
        else
          s.assign(chars, len);
      }
      value = Variant(std::move(s));
      break;
    }
    case dtTinyInt:
      value = ReadUnaligned<int8_t>(data);
      break;
    case dtSmallInt:
      value = ReadUnaligned<int16_t>(data);
      break;
    case dtInteger:
      value = ReadUnaligned<int32_t>(data);
      break;
    case dtInt64:
      value = ReadUnaligned<int64_t>(data);
      break;
    case dtByte:
      value = ReadUnaligned<uint8_t>(data);
      break;
    case dtWord:
      value = ReadUnaligned<uint16_t>(data);
      break;
    case dtLongWord:
      value = ReadUnaligned<uint32_t>(data);
      break;
    case dtUInt64:
      value = ReadUnaligned<uint64_t>(data);
      break;
    case dtSingle:
      value = ReadUnaligned<float>(data);
      break;
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      value = ReadUnaligned<double>(data);
      break;
    case dtBCD:
      // The raw 64-bit integer becomes the Currency directly, so no digits are lost by passing
      // through a double. The dtBCD case of PutDataAsVariant stores the same raw integer.
      value = Currency::FromRaw(ReadUnaligned<int64_t>(data));
      break;
    case dtFmtBCD:
      value = VarFMTBcdCreate(ReadUnaligned<TBcd>(data));
      break;
    // The last argument of DateTimeToExternal selects what it writes: 3 an int32 day number, 2 an
    // int32 of milliseconds, 0 a double of milliseconds. The local variable must match that
    // choice, since it is passed as a plain address.
    case dtDate: {
      int32_t day;
      DateTimeToExternal(data, &day, hasParent, 3);
      value = VarFromDateTime(double(day) - DateDelta);
      break;
    }
    case dtTime: {
      int32_t msecs;
      DateTimeToExternal(data, &msecs, hasParent, 2);
      value = VarFromDateTime(msecs / MSecsPerDay);
      break;
    }
    case dtDateTime: {
      double msecs;
      DateTimeToExternal(data, &msecs, hasParent, 0);
      // Splits the milliseconds into whole days and the rest of the day: 172801500.7 is cut to
      // 172801500, giving day 2 and 1500 ms. Using floor keeps the rest non-negative before day 0,
      // so -1 gives day -1 and 86399999 ms.
      const double t = std::trunc(msecs);
      const double days = std::floor(t / MSecsPerDay);
      TTimeStamp ts;
      ts.Date = static_cast<int32_t>(days);
      ts.Time = static_cast<int32_t>(t - days * MSecsPerDay);
      value = VarFromDateTime(TimeStampToDateTime(ts));
      break;
    }
    case dtTimeStamp:
    case dtTimeStampOffset:
      VarSQLTimeStampCreate(value, ReadUnaligned<TSQLTimeStamp>(data));
      break;
    case dtBoolean:
      value = ReadUnaligned<int16_t>(data) != 0;
      break;
    case dtBytes:
    case dtVarBytes:
      value = ByteArrayVariant(data, len);
      break;
    case dtExtVarBytes:
      // A null heap pointer is paired with length 0, whatever length the record holds, so nothing
      // is read through it.
      value = ByteArrayVariant(ReadUnaligned<const void*>(data), ReadUnaligned<const void*>(data) ? len : 0);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = BlobOfObject(GetObjectFromHandle(ReadUnaligned<void*>(data)));
      if (!blob) {
        value = Null();
        break;
      }
      // True only if this call has to switch the blob to its old contents. A blob already showing
      // its rollback is left that way, and the switch is undone on both the normal and the
      // exception path so that later readers see current data.
      const bool show = oldValue && blob->HasRollback() && !blob->IsRollbackShown();
      if (show) blob->ShowRollback(true);
      try {
        if (blob->IsNull()) {
          value = Null();
        } else if (dataType == dtBlob) {
          const uint32_t size = blob->GetSize();
          Variant bytes;
          // The upper bound is inclusive: size 5 gives 0 to 4, and size 0 gives 0 to -1, an empty
          // array rather than Null. Only a non-empty array is locked and filled.
          CreateVariantArray(bytes, {0, static_cast<int32_t>(size) - 1}, varByte);
          if (size > 0) {
            blob->Read(0, size, VarArrayLock(bytes));
            VarArrayUnlock(bytes);
          }
          value = std::move(bytes);
        } else if (dataType == dtMemo) {
          value = Variant(blob->GetAsString());
        } else {
          value = Variant(blob->GetAsWideString());
        }
      } catch (...) {
        if (show) blob->ShowRollback(false);
        throw;
      }
      if (show) blob->ShowRollback(false);
      break;
    }
    case dtVariant: {
      auto* obj = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(data)));
      if (obj)
        value = obj->Value;
      else
        value = Null();
      break;
    }
    case dtGuid:
      if (len == 0)
        value = Variant(EmptyGuidText);
      else
        value = Variant(std::string_view(static_cast<const char*>(data), len));
      break;
    // Codes without a case, such as dtChar, dtArray and dtCursor, end here, and the message
    // carries the code.
    default:
      throw EConvertError("Cannot convert type " + std::to_string(dataType));
  }
}

void TData::GetMappedDataAsVariant(TFieldDesc* field, void* data, uint16_t len, Variant& value, bool oldValue,
                                   bool heapAsInline) {
  // Local copies of the descriptor's settings are handed to the mapping, so the field itself stays
  // as it was.
  uint16_t dataType = field->DataType;
  bool hasParent = field->HasParent;
  bool isFixed = field->Fixed;
  bool native = true;
  void* mapped = MapFieldData(field, data, len, dataType, hasParent, isFixed, native);
  // The caller states that the bytes lie directly at the data pointer. Switching to the inline
  // type of the same kind stops GetDataAsVariant from taking the first bytes of the text as a
  // pointer and following it.
  if (heapAsInline) {
    if (dataType == dtExtString) dataType = dtString;
    else if (dataType == dtExtWideString) dataType = dtWideString;
    else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  }
  try {
    GetDataAsVariant(mapped, len, dataType, field->SubDataType, hasParent, isFixed, value, oldValue);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(mapped);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(mapped);
}

void TData::GetMappedFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool oldValue,
                                    bool heapAsInline) {
  uint16_t len = 0;
  uint16_t dataType = 0;
  bool hasParent = false;
  bool isFixed = false;
  bool isNull = false;
  bool native = true;
  void* data = GetFieldData(field, recBuf, len, dataType, hasParent, isFixed, isNull, native);
  if (isNull || !data) {
    // A null result can still come with a temporary buffer, which must be released before leaving.
    if (data && !native) Marshal::FreeHGlobal(data);
    value = Null();
    return;
  }
  if (heapAsInline) {
    if (dataType == dtExtString) dataType = dtString;
    else if (dataType == dtExtWideString) dataType = dtWideString;
    else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  }
  try {
    GetDataAsVariant(data, len, dataType, field->SubDataType, hasParent, isFixed, value, oldValue);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(data);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(data);
}

// ---------------------------------------------------------------------------
// Writing

void TData::PutFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, const Variant& value, bool raw) {
  // Empty and Null both make the field null without touching its data through PutDataAsVariant.
  // The row's field is marked changed either way.
  if (value.VType() == varEmpty || value.VType() == varNull) {
    SetNull(field, recBuf, true);
  } else {
    // This is the limit PutDataAsVariant works with: characters for strings, bytes for inline byte
    // arrays, and the storage width for dtTinyInt and dtByte.
    const uint16_t len = field->HasValueLen ? field->Length : static_cast<uint16_t>(field->Size);
    if (field->HasParent) {
      void* data = nullptr;
      uint16_t childLen = 0;
      bool isNull = true;
      bool native = true;
      GetChildField(field, recBuf, data, childLen, isNull, native);
      if (data) PutDataAsVariant(data, nullptr, field->DataType, len, field->Scale, true, value, raw);
    } else {
      // Must come before the write, because PutDataAsVariant asserts that the handle in the record
      // already leads to a blob.
      if (field->IsBlob) GetBlob(field, recBuf);  // a fetched null value has no blob yet
      PutDataAsVariant(recBuf + field->DataOffset, field->HasValueLen ? recBuf + field->Offset : nullptr,
                       field->DataType, len, field->Scale, field->HasParent, value, raw);
    }
    // Cleared only after the value is stored. If the conversion throws, neither the null flag nor
    // the changed mark is updated.
    SetNull(field, recBuf, false);
  }
  SetChanged(field, recBuf, true);
}

void TData::PutDataAsVariant(void* data, uint8_t* lenPtr, uint16_t dataType, uint16_t len, uint16_t scale, bool,
                             const Variant& value, bool raw) {
  auto* out = static_cast<uint8_t*>(data);
  const TVarType vt = value.VType();
  // Without a length slot, as for child fields, the length is simply not recorded.
  const auto setLen = [lenPtr](uint16_t n) {
    if (lenPtr) WriteUnaligned<uint16_t>(lenPtr, n);
  };
  switch (dataType) {
    case dtString:
    case dtExtString: {
      const std::string s = value.AsString();
      // Longer text is cut without an error: 14 characters into a limit of 10 store 10. The inline
      // form then writes a terminator at index n, so its slot needs room for one character beyond
      // the limit.
      const auto n = static_cast<uint16_t>(std::min<size_t>(s.size(), len));
      if (dataType == dtString) {
        if (n) std::memcpy(out, s.data(), n);
        out[n] = 0;
      } else {
        // The old buffer goes back to the heap and the pointer is cleared before allocating.
        // Should the allocation throw, the record holds null instead of a pointer to a released
        // buffer. The other heap types follow the same order.
        StringHeap->DisposeBuf(ReadUnaligned<void*>(out));
        WriteUnaligned<void*>(out, nullptr);
        WriteUnaligned<void*>(out, StringHeap->AllocStr(s.data(), n));
      }
      setLen(n);
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const std::u16string s = value.AsUnicodeString();
      const auto n = static_cast<uint16_t>(std::min<size_t>(s.size(), len));
      if (dataType == dtWideString) {
        if (n) std::memcpy(out, s.data(), size_t{n} * 2);
        WriteUnaligned<char16_t>(out + size_t{n} * 2, 0);
      } else {
        StringHeap->DisposeBuf(ReadUnaligned<void*>(out));
        WriteUnaligned<void*>(out, nullptr);
        WriteUnaligned<void*>(out, StringHeap->AllocWideStr(s.data(), n));
      }
      setLen(n);
      break;
    }
    case dtTinyInt:
    case dtByte: {
      // The same code may occupy one or two bytes, and the field size decides: -1 is stored as
      // 0xFF or 0xFFFF. Any other width fails the assertion.
      const int32_t v = value.AsInteger();
      if (len == 1)
        WriteUnaligned<uint8_t>(out, static_cast<uint8_t>(v));
      else if (len == 2)
        WriteUnaligned<uint16_t>(out, static_cast<uint16_t>(v));
      else
        OSTRIX_ASSERT(false);
      break;
    }
    case dtSmallInt:
    case dtWord:
      // One store serves both signs: -1 for dtSmallInt and 65535 for dtWord give the same bits
      // 0xFFFF, and the read case decides how they are seen.
      WriteUnaligned<uint16_t>(out, static_cast<uint16_t>(ToInt32(value)));
      break;
    case dtInteger:
      WriteUnaligned<int32_t>(out, ToInt32(value));
      break;
    case dtInt64:
      WriteUnaligned<int64_t>(out, ToInt64(value));
      break;
    case dtLongWord: {
      uint32_t v;
      // Kinds that fit a signed 32-bit integer take the short way. The wider ones go through 64
      // bits, so an unsigned 3000000000 keeps its value until it is narrowed to uint32_t.
      if (vt == varSmallint || vt == varInteger || vt == varShortInt || vt == varByte || vt == varWord)
        v = static_cast<uint32_t>(value.AsInteger());
      else if (vt == varSingle || vt == varDouble || vt == varCurrency || vt == varLongWord || vt == varInt64 ||
               vt == varUInt64)
        v = static_cast<uint32_t>(value.AsInt64());
      else if (VarTypeIsText(vt))
        v = static_cast<uint32_t>(StrToInt(value.AsString()));
      else
        CannotConvert();
      WriteUnaligned<uint32_t>(out, v);
      break;
    }
    case dtUInt64: {
      uint64_t v;
      // Read unsigned directly, since values above the int64_t maximum would not fit the signed
      // path below.
      if (vt == varUInt64)
        v = value.AsUInt64();
      else if (IsNumericKind(vt))
        v = static_cast<uint64_t>(value.AsInt64());
      else if (VarTypeIsText(vt))
        v = static_cast<uint64_t>(int64_t{StrToInt(value.AsString())});
      else
        CannotConvert();
      WriteUnaligned<uint64_t>(out, v);
      break;
    }
    case dtSingle: {
      float f;
      if (VarTypeIsInteger(vt))
        f = value.AsSingle();
      else
        f = static_cast<float>(ToRoundedDouble(value, scale, raw));
      WriteUnaligned<float>(out, f);
      break;
    }
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      WriteUnaligned<double>(out, ToRoundedDouble(value, scale, raw));
      break;
    case dtBCD:
      WriteUnaligned<int64_t>(out, value.AsCurrency().Raw);
      break;
    case dtFmtBCD: {
      const TBcd bcd = StrToBcd(value.AsString());
      std::memcpy(out, &bcd, sizeof(TBcd));
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      // All three types are stored by the same call, whatever the code. Which part of the value is
      // wanted is chosen on reading.
      const double d = value.AsDouble();
      ExternalToDateTime(out, &d, false, 1);
      break;
    }
    case dtTimeStamp:
    case dtTimeStampOffset: {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
      std::memcpy(out, &ts, sizeof(ts));
      break;
    }
    case dtBoolean: {
      int16_t v;
      // Numbers are stored as they are, not reduced to 1: a 5 is kept as 5 and reads back as true,
      // because reading tests for nonzero.
      if (IsNumericKind(vt))
        v = static_cast<int16_t>(value.AsInteger());
      else if (vt == varBoolean || VarTypeIsText(vt))
        v = value.AsBoolean() ? 1 : 0;
      else
        CannotConvert();
      WriteUnaligned<int16_t>(out, v);
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      if (vt != varByteArray) AssertionFailed(OSTRIX_UNIT, __LINE__, "Invalid VType");
      const int64_t count = ByteArrayCount(value);
      if (dataType == dtExtVarBytes) {
        StringHeap->DisposeBuf(ReadUnaligned<void*>(out));
        WriteUnaligned<void*>(out, nullptr);
        // The stored length has 16 bits, so an array of 70000 bytes is cut to 65535. The field's
        // own limit is not applied to this heap form.
        const int32_t n = count > 0 ? static_cast<int32_t>(std::min<int64_t>(count, 0xFFFF)) : 0;
        void* buf = StringHeap->NewBuf(n);
        if (buf) std::memcpy(buf, VarArrayData(value), static_cast<size_t>(n));
        WriteUnaligned<void*>(out, buf);
        setLen(static_cast<uint16_t>(n));
      } else {
        // Unlike strings, an inline byte array that exceeds the limit is refused rather than cut,
        // and the check comes before any byte is copied.
        if (count > len) AssertionFailed(OSTRIX_UNIT, __LINE__, "Invalid data size");
        if (count > 0) std::memcpy(out, VarArrayData(value), static_cast<size_t>(count));
        setLen(static_cast<uint16_t>(count > 0 ? count : 0));
      }
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // The existing blob is filled in place, so the handle in the record stays the same.
      auto* blob = dynamic_cast<TBlob*>(GetObjectFromHandle(ReadUnaligned<void*>(out)));
      OSTRIX_ASSERT(blob != nullptr);
      if (dataType == dtWideMemo)
        blob->SetAsWideString(VarToWideStr(value));
      else
        blob->WriteAsAnsiString(BlobBytes(value));
      break;
    }
    case dtVariant: {
      auto* obj = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(out)));
      OSTRIX_ASSERT(obj != nullptr);
      obj->Value = value;
      break;
    }
    case dtGuid: {
      const std::string s = VarToStr(value);
      // The smallest of three limits wins: the text length, the field length and GuidTextRoom. The
      // terminator follows at index n.
      const auto n = static_cast<uint16_t>(std::min<size_t>(s.size(), std::min<int32_t>(len, GuidTextRoom)));
      if (n) std::memcpy(out, s.data(), n);
      out[n] = 0;
      setLen(n);
      break;
    }
    default:
      // Reached before anything is written, so a type without a case leaves the data bytes as they
      // were.
      CannotConvert();
  }
}

}  // namespace ostrix
