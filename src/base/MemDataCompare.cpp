// Value comparison and sort order: values of every data type compared in
// their record form, field values with the place of nulls, string and byte
// comparisons with their options, the sort columns parsed from
// IndexFieldNames, and sorting the item list.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/CLRClasses.h"
#include "base/CRFunctions.h"
#include "base/CRTimeStamp.h"
#include "base/MemDataItems.h"
#include "base/MemUtils.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"
#include "platform/FormatSettings.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

// Decides how two records order and keeps the linked item list in that order. SetIndexFieldNames
// stores the sort text, ParseIndexFieldNames turns it into columns, and SortItems relinks the list
// by CompareRecords. That method goes column by column into CompareFields, which settles nulls,
// reads both values from their records and hands them to CompareValues, where the first value's
// type picks the kind of comparison. Results are to be read by their sign, as some are plain
// differences. Calculated columns use two buffers that stay allocated between calls; parsing drops
// them together with the old columns.
#define OSTRIX_UNIT "MemData"

namespace ostrix {

namespace {

// Two date or time values closer than this (a day fraction, just under one
// millisecond) compare equal.
constexpr double DateCompareTolerance = 1.15e-8;

template <class T>
int CompareOrdered(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact comparison of floating-point values; unordered values are equal.
template <class T>
int CompareFloat(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool IsDateType(uint16_t t) { return t == dtDate || t == dtTime || t == dtDateTime; }
bool IsAnsiStringType(uint16_t t) { return t == dtString || t == dtExtString; }
bool IsWideStringType(uint16_t t) { return t == dtWideString || t == dtExtWideString; }
bool IsHeapType(uint16_t t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

// The value itself: heap-kept values are given as a pointer to the pointer
// that the record holds.
const void* Deref(const void* value, uint16_t dataType) {
  if (!value) return nullptr;
  return IsHeapType(dataType) ? ReadUnaligned<const void*>(value) : value;
}

std::string AnsiText(const void* value, int len) {
  const char* p = static_cast<const char*>(value);
  if (!p) return std::string();
  // A length below 1 means that the text runs up to its terminator, so even an empty text must be
  // passed terminated.
  if (len < 1) return std::string(p);
  return std::string(p, static_cast<size_t>(len));
}

std::u16string WideText(const void* value, int len) {
  const char16_t* p = static_cast<const char16_t*>(value);
  if (!p) return std::u16string();
  // Follows the same rule as AnsiText; len counts char16_t units, not bytes.
  if (len < 1) return std::u16string(p, static_cast<size_t>(StrLenW(p)));
  std::u16string w(static_cast<size_t>(len), u'\0');
  std::memcpy(w.data(), p, static_cast<size_t>(len) * sizeof(char16_t));
  return w;
}

[[noreturn]] void CannotConvertType() { throw EConvertError("Cannot convert type"); }

// The object whose handle a record holds (given as a pointer to the handle).
TSharedObject* ObjectOf(const void* value) {
  return value ? TData::GetObjectFromHandle(ReadUnaligned<void*>(value)) : nullptr;
}

std::string BlobText(const void* value) {
  // The cast gives null for a missing object or one of another class, and the text is then empty.
  auto* blob = dynamic_cast<TBlob*>(ObjectOf(value));
  return blob ? blob->GetAsString() : std::string();
}

std::u16string BlobWideText(const void* value) {
  auto* blob = dynamic_cast<TBlob*>(ObjectOf(value));
  return blob ? blob->GetAsWideString() : std::u16string();
}

Variant VariantOf(const void* value) {
  auto* object = dynamic_cast<TVariantObject*>(ObjectOf(value));
  return object ? object->Value : Variant();
}

}  // namespace

// ---------------------------------------------------------------------------
// String and byte comparisons

int TData::CompareStrValues(const char* s1, const char* s2, TSortOption options) {
  if (!s1) s1 = "";
  if (!s2) s2 = "";
  // Bytes compare as unsigned, so 0xC3 sorts after "z". The result is their plain difference, such
  // as -2 for "a" against "c".
  if (options & soBinary) {
    const auto* a = reinterpret_cast<const unsigned char*>(s1);
    const auto* b = reinterpret_cast<const unsigned char*>(s2);
    // Testing *a alone is enough: if b ends first, its zero differs from *a and the loop stops as
    // well.
    while (*a && *a == *b) {
      ++a;
      ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
  }
  return Sign(CompareStringLocale(std::string_view(s1), std::string_view(s2), (options & soCaseInsensitive) != 0));
}

int TData::CompareAnsiStrValues(std::string_view s1, std::string_view s2, TSortOption options) {
  // Here s1 is the sought text and s2 the value searched. The answer is 0 for found and 1 for not
  // found, a match test rather than an order: "AN" in "BANANA" gives 0.
  if (options & soSubString) {
    if (options & soCaseInsensitive) {
      const std::string u1 = UpperCase(s1);
      const std::string u2 = UpperCase(s2);
      return u2.find(u1) != std::string::npos ? 0 : 1;
    }
    return s2.find(s1) != std::string_view::npos ? 0 : 1;
  }
  if (options & soPrefix) {
    // The value is cut to the length of the prefix and then goes on to the binary or locale
    // comparison: "AB" against "ABCD" compares "AB" with "AB". A value shorter than the prefix
    // cannot match and gives 1.
    const size_t l = s1.empty() ? s2.size() : s1.size();
    if (s2.size() < l) return 1;
    s2 = s2.substr(0, l);
  }
  if (options & soBinary) {
    const size_t common = std::min(s1.size(), s2.size());
    for (size_t i = 0; i < common; ++i) {
      const auto a = static_cast<unsigned char>(s1[i]);
      const auto b = static_cast<unsigned char>(s2[i]);
      if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    }
    // With equal common bytes the shorter text comes first, so "ab" sorts before "abc".
    return CompareOrdered(s1.size(), s2.size());
  }
  return Sign(CompareStringLocale(s1, s2, (options & soCaseInsensitive) != 0));
}

int TData::CompareWideStrValues(std::u16string_view w1, std::u16string_view w2, TSortOption options) {
  const bool ci = (options & soCaseInsensitive) != 0;
  if (options & soSubString) {
    if (ci) return UpperCase(w2).find(UpperCase(w1)) != std::u16string::npos ? 0 : 1;
    return w2.find(w1) != std::u16string_view::npos ? 0 : 1;
  }
  if (options & soPrefix) {
    if (w2.size() < w1.size()) return 1;
    w2 = w2.substr(0, w1.size());
  }
  if (options & soBinary) {
    // Orders by UTF-16 code unit, without locale or case rules.
    const int c = w1.compare(w2);
    return Sign(c);
  }
  return Sign(CompareStringLocale(w1, w2, ci));
}

int TData::CompareBinValues(const void* b1, int len1, const void* b2, int len2, TSortOption options) {
  const auto* p1 = static_cast<const uint8_t*>(b1);
  const auto* p2 = static_cast<const uint8_t*>(b2);
  // Negative lengths count as empty; the casts to size_t below would otherwise turn them into huge
  // sizes.
  if (len1 < 0) len1 = 0;
  if (len2 < 0) len2 = 0;
  if (options & soSubString) {
    if (len2 < len1) return 1;
    // Tested before the search: with two empty values std::search returns p2, which equals end and
    // would read as not found.
    if (len1 == 0) return 0;
    const uint8_t* end = p2 + len2;
    return std::search(p2, end, p1, p1 + len1) != end ? 0 : 1;
  }
  if (options & soPrefix) {
    if (len2 < len1) return 1;
    // An empty prefix matches without calling memcmp, because the pointers may be null when the
    // length is 0.
    return len1 == 0 ? 0 : Sign(std::memcmp(p1, p2, static_cast<size_t>(len1)));
  }
  const int common = std::min(len1, len2);
  if (common > 0) {
    const int c = std::memcmp(p1, p2, static_cast<size_t>(common));
    if (c != 0) return Sign(c);
  }
  // The common bytes are equal here, so length decides: {1, 2} against {1, 2, 0} gives -1.
  return CompareOrdered(len1, len2);
}

int TData::CompareVariants(const Variant& v1, const Variant& v2, TSortOption options) {
  const TVarType t1 = v1.VType();
  const TVarType t2 = v2.VType();
  // Entered when at least one side is a byte array. Null sorts below an array; against another
  // type the type codes decide.
  if (t1 == varByteArray || t2 == varByteArray) {
    if (t2 == varNull) return 1;
    if (t1 == varNull) return -1;
    if (t1 != t2) return t1 > t2 ? 1 : -1;
    const TVarArray* a1 = v1.Array();
    const TVarArray* a2 = v2.Array();
    if (!a1 || !a2) return (a1 ? 1 : 0) - (a2 ? 1 : 0);
    // Bounds are inclusive, so 0 to 3 makes four bytes. Length decides before content here: {9}
    // sorts before {1, 2}, which CompareBinValues alone would order the other way.
    const int64_t n1 = VarArrayHighBound(v1) - VarArrayLowBound(v1) + 1;
    const int64_t n2 = VarArrayHighBound(v2) - VarArrayLowBound(v2) + 1;
    if (n1 != n2) return n1 < n2 ? -1 : 1;
    return CompareBinValues(VarArrayData(v1), static_cast<int>(n1), VarArrayData(v2), static_cast<int>(n2), options);
  }
  auto numeric = [](TVarType t) { return (t >= 2 && t <= 6) || (t >= 14 && t <= 20); };
  // Different types still reach VarCompareValue when both codes lie in the ranges above, such as 3
  // and 5. Failing that, one string side turns both values into text, and without a string the
  // type codes decide.
  if (t1 != t2 && !(numeric(t1) && numeric(t2))) {
    if (VarIsStr(v1) || VarIsStr(v2)) return CompareAnsiStrValues(VarToStr(v1), VarToStr(v2), options);
    return t1 > t2 ? 1 : -1;
  }
  switch (VarCompareValue(v1, v2)) {
    case vrGreaterThan:
      return 1;
    case vrLessThan:
      return -1;
    // A result that is neither greater nor less counts as equal.
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// CompareValues

namespace {

// Carries one value into the text conversions. It stays in record form, so heap-kept strings still
// need Deref, while dates, Variants and blobs are read through helpers that expect that form.
struct TextSource {
  TData* data;
  const void* value;  // record form
  int len;
  uint16_t dataType;
  bool childValue;
  bool trim;
};

double ReadDate(TData* data, const void* value, bool childValue) {
  double d = 0;
  data->DateTimeToExternal(value, &d, childValue, 1);
  return d;
}

// Value2 as 8-bit text, or false when it is a BCD or GUID value (handled apart).
std::string ValueAsAnsiText(const TextSource& s) {
  // Serves the strings and plain numbers; the date, Variant and blob cases pass s.value on
  // instead.
  const void* p = Deref(s.value, s.dataType);
  std::string out;
  switch (s.dataType) {
    case dtString:
    case dtExtString:
      if (!p) return out;
      // Without trimming, exactly len bytes are taken, and a negative length counts as 0.
      if (s.trim)
        TrimmedStringA(out, static_cast<const char*>(p), s.len);
      else
        out.assign(static_cast<const char*>(p), static_cast<size_t>(std::max(s.len, 0)));
      return out;
    case dtWideString:
    case dtExtWideString: {
      if (!p) return out;
      std::u16string w;
      if (s.trim)
        TrimmedStringW(w, static_cast<const char16_t*>(p), s.len);
      else
        w = WideText(p, std::max(s.len, 0));
      // The 8-bit form is UTF-8, which ValueAsWideText relies on when it converts the result of
      // this function to UTF-16.
      return WideStringToUtf8(w);
    }
    case dtTinyInt:
      return IntToStr(ReadUnaligned<int8_t>(p));
    case dtSmallInt:
      return IntToStr(ReadUnaligned<int16_t>(p));
    case dtInteger:
      return IntToStr(ReadUnaligned<int32_t>(p));
    case dtInt64:
      return IntToStr(ReadUnaligned<int64_t>(p));
    case dtByte:
      return UIntToStr(ReadUnaligned<uint8_t>(p));
    case dtWord:
      return UIntToStr(ReadUnaligned<uint16_t>(p));
    case dtLongWord:
      return UIntToStr(ReadUnaligned<uint32_t>(p));
    case dtUInt64:
      return UIntToStr(ReadUnaligned<uint64_t>(p));
    case dtSingle:
      return SingleToStr(ReadUnaligned<float>(p));
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      return FloatToStr(ReadUnaligned<double>(p));
    case dtDate:
      return DateToStr(ReadDate(s.data, s.value, s.childValue));
    case dtTime:
      return TimeToStr(ReadDate(s.data, s.value, s.childValue));
    case dtDateTime:
      return DateTimeToStr(ReadDate(s.data, s.value, s.childValue));
    case dtTimeStamp: {
      const auto ts = ReadUnaligned<TSQLTimeStamp>(p);
      const TFormatSettings& fs = DefaultFormatSettings();
      std::string format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
      // The fraction is added just when there is one, so a stamp on a whole second matches text
      // that ends with the seconds.
      if (ts.Fractions != 0) format += std::string(1, fs.DecimalSeparator) + "zzz";
      return FormatDateTime(format, SQLTimeStampToDateTime(ts));
    }
    case dtVariant:
      return VarToStr(VariantOf(s.value));
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return BlobText(s.value);
    default:
      CannotConvertType();
  }
}

std::u16string ValueAsWideText(const TextSource& s) {
  const void* p = Deref(s.value, s.dataType);
  switch (s.dataType) {
    case dtWideString:
    case dtExtWideString: {
      std::u16string w;
      if (!p) return w;
      if (s.trim)
        TrimmedStringW(w, static_cast<const char16_t*>(p), s.len);
      else
        w = WideText(p, std::max(s.len, 0));
      return w;
    }
    // A GUID has no wide form here and raises an error. The call does not return, so control
    // cannot run on into the blob case.
    case dtGuid:
      CannotConvertType();
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return BlobWideText(s.value);
    default:
      // The remaining types, 8-bit strings included, take the 8-bit conversion first, so numbers
      // and dates read the same in both text paths.
      return Utf8ToWideString(ValueAsAnsiText(s));
  }
}

// The text of a BCD or FmtBCD value; false for any other type.
bool NumberText(const void* value, uint16_t dataType, std::string& text) {
  // The record holds the value as a scaled 64-bit integer, which goes into Currency unchanged.
  if (dataType == dtBCD) {
    Currency c;
    c.Raw = ReadUnaligned<int64_t>(value);
    text = CurrToStr(c);
    return true;
  }
  if (dataType == dtFmtBCD) {
    text = BcdToStr(ReadUnaligned<TBcd>(value));
    return true;
  }
  return false;
}

bool IsStringType(uint16_t t) { return IsAnsiStringType(t) || IsWideStringType(t); }

// The 8-bit text path: Value2 of any type as 8-bit text against S1.
int AnsiTextPath(TData* data, const char* s1, int len1, const void* value2, int len2, uint16_t dataType2,
                 bool childValue, bool trim, TSortOption options) {
  std::string text2;
  // s1 is passed on with length 0, so it is read up to its terminator and len1 plays no part.
  if (NumberText(value2, dataType2, text2))
    return TData::CompareAnsiStrValues(AnsiText(s1, 0), text2, options | soCaseInsensitive);
  // The GUID is read as terminated text and compared without regard to case, so its hexadecimal
  // digits match in either case.
  if (dataType2 == dtGuid)
    return TData::CompareAnsiStrValues(AnsiText(s1, 0), AnsiText(value2, 0), options | soCaseInsensitive);
  text2 = ValueAsAnsiText({data, value2, len2, dataType2, childValue, trim});
  std::string text1;
  // Trimming covers both sides or neither. Against a number or a date the second text is not
  // trimmed, so s1 keeps its blanks too.
  if (trim && IsStringType(dataType2)) {
    if (s1) TrimmedStringA(text1, s1, len1);
  } else {
    text1 = AnsiText(s1, len1);
  }
  return TData::CompareAnsiStrValues(text1, text2, options);
}

// The UTF-16 text path.
int WideTextPath(TData* data, const char16_t* w1, int len1, const void* value2, int len2, uint16_t dataType2,
                 bool childValue, bool trim, TSortOption options) {
  std::string number;
  if (NumberText(value2, dataType2, number))
    return TData::CompareWideStrValues(WideText(w1, 0), Utf8ToWideString(number), options | soCaseInsensitive);
  const std::u16string text2 = ValueAsWideText({data, value2, len2, dataType2, childValue, trim});
  std::u16string text1;
  if (trim && IsStringType(dataType2)) {
    if (w1) TrimmedStringW(text1, w1, len1);
  } else {
    text1 = WideText(w1, len1);
  }
  return TData::CompareWideStrValues(text1, text2, options);
}

// Blob and Variant values (Value1 given by its handle).
int CompareComplexValues(TData* data, const void* value1, uint16_t dataType1, const void* value2, int len2,
                         uint16_t dataType2, bool childValue, TSortOption options) {
  switch (dataType1) {
    case dtVariant:
      return TData::CompareVariants(VariantOf(value1), VariantOf(value2), options);
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = dynamic_cast<TBlob*>(ObjectOf(value1));
      // The blob's own flag picks the text path, not the data type of the field. A missing blob
      // takes the 8-bit path as empty text.
      if (blob && blob->IsUnicode) {
        const std::u16string text = blob->GetAsWideString();
        return WideTextPath(data, text.c_str(), static_cast<int>(text.size()), value2, len2, dataType2, childValue,
                            false, options);
      }
      const std::string text = blob ? blob->GetAsString() : std::string();
      return AnsiTextPath(data, text.c_str(), static_cast<int>(text.size()), value2, len2, dataType2, childValue,
                          false, options);
    }
    default:
      AssertionFailed(OSTRIX_UNIT, __LINE__, "No comparison for data type " + std::to_string(dataType1));
  }
}

}  // namespace

int TData::CompareValues(const void* value1, int len1, uint16_t dataType1, const void* value2, int len2,
                         uint16_t dataType2, bool childValue, bool isFixed, TSortOption options) {
  // The integer cases read value2 as the type of value1 and ignore dataType2, so the caller must
  // pass two values of the same type there. Neither pointer may be null in those cases.
  switch (dataType1) {
    case dtTinyInt:
      return CompareOrdered(ReadUnaligned<int8_t>(value1), ReadUnaligned<int8_t>(value2));
    case dtSmallInt:
      return CompareOrdered(ReadUnaligned<int16_t>(value1), ReadUnaligned<int16_t>(value2));
    case dtInteger:
      return CompareOrdered(ReadUnaligned<int32_t>(value1), ReadUnaligned<int32_t>(value2));
    case dtInt64:
      return CompareOrdered(ReadUnaligned<int64_t>(value1), ReadUnaligned<int64_t>(value2));
    case dtByte:
      return CompareOrdered(ReadUnaligned<uint8_t>(value1), ReadUnaligned<uint8_t>(value2));
    case dtWord:
      return CompareOrdered(ReadUnaligned<uint16_t>(value1), ReadUnaligned<uint16_t>(value2));
    case dtLongWord:
      return CompareOrdered(ReadUnaligned<uint32_t>(value1), ReadUnaligned<uint32_t>(value2));
    case dtUInt64:
      return CompareOrdered(ReadUnaligned<uint64_t>(value1), ReadUnaligned<uint64_t>(value2));
    case dtSingle:
      return CompareFloat(ReadUnaligned<float>(value1), ReadUnaligned<float>(value2));
    case dtFloat:
    case dtExtended:  // held as a double in the record
    case dtCurrency: {
      const double a = ReadUnaligned<double>(value1);
      // A number may be compared with a date field; the date is first converted to a double, and
      // the date tolerance then applies.
      if (IsDateType(dataType2)) {
        const double b = ReadDate(this, value2, childValue);
        if (std::fabs(a - b) <= DateCompareTolerance) return 0;
        return a < b ? -1 : (a > b ? 1 : -1);
      }
      return CompareFloat(a, ReadUnaligned<double>(value2));
    }
    case dtBCD:
      // The scaled integers compare exactly.
      return CompareOrdered(ReadUnaligned<int64_t>(value1), ReadUnaligned<int64_t>(value2));
    case dtFmtBCD:
      return Sign(BcdCompare(ReadUnaligned<TBcd>(value1), ReadUnaligned<TBcd>(value2)));
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double a = ReadDate(this, value1, childValue);
      const double b = ReadDate(this, value2, childValue);
      // One millisecond is about 1.157e-8 of a day, just above the tolerance. Values 5e-9 apart
      // are therefore equal, while values a whole millisecond apart are not.
      if (std::fabs(a - b) <= DateCompareTolerance) return 0;
      if (a < b) return -1;
      if (a > b) return 1;
      return -1;  // unordered
    }
    case dtTimeStamp:
      return Sign(CompareSQLTimeStamps(ReadUnaligned<TSQLTimeStamp>(value1), ReadUnaligned<TSQLTimeStamp>(value2)));
    case dtTimeStampOffset:
      return Sign(
          CompareSQLTimeStampOffsets(ReadUnaligned<TSQLTimeStampOffset>(value1), ReadUnaligned<TSQLTimeStampOffset>(value2)));
    case dtBoolean: {
      // Any nonzero byte counts as true, so 1 and 255 are equal, and false sorts before true.
      const bool a = ReadUnaligned<uint8_t>(value1) != 0;
      const bool b = ReadUnaligned<uint8_t>(value2) != 0;
      return CompareOrdered(a, b);
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const auto* b1 = static_cast<const uint8_t*>(Deref(value1, dataType1));
      const auto* b2 = static_cast<const uint8_t*>(Deref(value2, dataType2));
      // A missing value gets length 0 before the loops below index its bytes.
      if (!b1) len1 = 0;
      if (!b2) len2 = 0;
      // Against {1, 2}, the value {1, 2, 0, 0} is cut to two bytes and is equal, while {1, 2, 3,
      // 0} is cut to three and stays greater.
      if (dataType1 == dtBytes) {
        // Fixed length, zero-padded: the longer value loses its trailing
        // zeros, never below the shorter one's length.
        while (len1 > len2 && b1[len1 - 1] == 0) --len1;
        while (len2 > len1 && b2[len2 - 1] == 0) --len2;
      }
      return CompareBinValues(b1, len1, b2, len2, options);
    }
    case dtString:
    case dtExtString:
    case dtGuid: {
      // Fixed-length and variable-length fields follow separate trim settings; the flag comes from
      // the field of the second value when CompareFieldValue calls.
      const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
      const char* s1 = static_cast<const char*>(Deref(value1, dataType1));
      // Without trimming or partial matching, two 8-bit strings are compared in place without
      // copies. This path goes by the terminators and ignores both lengths.
      if (IsAnsiStringType(dataType2) && !(options & (soPrefix | soSubString)) && !trim)
        return CompareStrValues(s1, static_cast<const char*>(Deref(value2, dataType2)), options);
      return AnsiTextPath(this, s1, len1, value2, len2, dataType2, childValue, trim, options);
    }
    case dtWideString:
    case dtExtWideString: {
      const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
      const auto* w1 = static_cast<const char16_t*>(Deref(value1, dataType1));
      return WideTextPath(this, w1, len1, value2, len2, dataType2, childValue, trim, options);
    }
    default:
      return CompareComplexValues(this, value1, dataType1, value2, len2, dataType2, childValue, options);
  }
}

// ---------------------------------------------------------------------------
// Field values

namespace {

// A field's value in a record, as the comparison reads it.
struct FieldValue {
  const void* value = nullptr;
  uint16_t len = 0;
  uint16_t dataType = 0;
  bool hasParent = false;
  bool isFixed = false;
  // False means that the value is a separate allocation which FreeFieldValue has to free. A
  // pointer into the record must leave it true.
  bool native = true;
  bool isNull = false;
};

}  // namespace

static void ReadFieldValue(TData& data, TFieldDesc* field, uint8_t* recBuf, bool mapped, FieldValue& out) {
  out.dataType = field->DataType;
  out.hasParent = field->HasParent;
  out.isFixed = field->Fixed;
  // GetChildField supplies the value and tells through native whether it was allocated; mapped has
  // no effect on such a field.
  if (field->HasParent) {
    void* value = nullptr;
    data.GetChildField(field, recBuf, value, out.len, out.isNull, out.native);
    out.value = value;
    return;
  }
  void* value = recBuf + field->DataOffset;
  uint16_t len = 0;
  // The length is stored at Offset, apart from the value at DataOffset. A field without a stored
  // length passes 0, which AnsiText and WideText take as reading up to the terminator.
  if (field->HasValueLen) std::memcpy(&len, recBuf + field->Offset, sizeof(len));
  if (mapped) {
    // The mapping may replace the pointer, length, type and flags, so callers go by out and not by
    // the field. out.native is set after the call returns; if the call throws, it is still true
    // and nothing is freed.
    bool native = true;
    value = data.MapFieldData(field, value, len, out.dataType, out.hasParent, out.isFixed, native);
    out.native = native;
  }
  out.value = value;
  out.len = len;
}

static void FreeFieldValue(FieldValue& v) {
  // Clearing the pointer afterwards makes a second call do nothing.
  if (!v.native && v.value) Marshal::FreeHGlobal(const_cast<void*>(v.value));
  v.value = nullptr;
}

// The given value is the first operand, so a negative result means that it sorts before the
// field's value. Nulls are not tested here; the caller has to do that, as CompareFields does.
int TData::CompareFieldValue(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field, uint8_t* recBuf,
                             TSortOption options, bool mapped) {
  FieldValue v;
  try {
    ReadFieldValue(*this, field, recBuf, mapped, v);
    const int result =
        CompareValues(value, len, dataType, v.value, v.len, v.dataType, v.hasParent, v.isFixed, options);
    FreeFieldValue(v);
    return result;
  } catch (...) {
    // A conversion error must not leak an allocated value, so it is freed before the exception
    // goes on.
    FreeFieldValue(v);
    throw;
  }
}

int TData::CompareFields(uint8_t* recBuf1, uint8_t* recBuf2, TFieldDesc* field, TSortOption options, bool mapped) {
  const bool null1 = GetNull(field, recBuf1);
  const bool null2 = GetNull(field, recBuf2);
  if (null1 || null2) {
    if (null1 && null2) return 0;
    // Null against 5 gives -1, or 1 with soNullsLast. CompareRecords negates this as well for a
    // descending column.
    const int nullFirst = null1 ? -1 : 1;
    return (options & soNullsLast) ? -nullFirst : nullFirst;
  }
  FieldValue v;
  try {
    ReadFieldValue(*this, field, recBuf1, mapped, v);
    const int result = CompareFieldValue(v.value, v.len, v.dataType, field, recBuf2, options, mapped);
    FreeFieldValue(v);
    return result;
  } catch (...) {
    FreeFieldValue(v);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Sort columns

void TMemData::InitSortColumn(TSortColumn* column) {
  column->Descending = false;
  column->SortType = stCaseSensitive;
}

void TMemData::RaiseInvalidIndexFieldNames() { throw Exception("Invalid IndexFieldNames format!"); }

void TMemData::FreeSortBuffers() {
  SortBuf1.reset();
  SortBuf2.reset();
  // The columns go with the buffers, so there is no sort order left until ParseIndexFieldNames
  // adds columns again.
  if (SortColumns) SortColumns->Clear();
}

uint8_t* TMemData::AllocSortBuf(std::unique_ptr<uint8_t[]>& buf) {
  // Allocated on first use and kept until FreeSortBuffers. After a change of either record size
  // that call is needed, or the buffer keeps its old size.
  if (!buf) buf = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(RecordSize + CalcRecordSize, 1)));
  return buf.get();
}

// Reads entries separated by commas or semicolons, each a field name with optional words after it,
// such as "Name DESC CIS; [Order Date]". The old columns are dropped first, so a blank text leaves
// none.
void TMemData::ParseIndexFieldNames() {
  FreeSortBuffers();
  const bool blank = std::all_of(IndexFieldNames.begin(), IndexFieldNames.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (blank) return;
  CheckIndexFieldNames();

  TBoolParser parser(IndexFieldNames);
  parser.KeepQuotes = true;
  std::string lexem;
  auto isSeparator = [&](int code) { return code == lxSymbol && (lexem == "," || lexem == ";"); };
  int code = parser.GetNext(lexem);
  // Separators are skipped in runs, so "A;;B" gives the same columns as "A;B".
  for (;;) {
    while (isSeparator(code)) code = parser.GetNext(lexem);
    if (code == lxEnd) break;

    std::string name;
    if (code == lxIdent || code == lxNumber || code == lxString) {
      name = lexem;
    } else if (code == 14) {  // "["
      // Blanks inside the brackets belong to the name, so the parser is switched before it reads
      // the next lexeme. It is switched back before the words after the bracket are read.
      parser.OmitBlanks = false;
      parser.BracketMode = true;
      parser.UppercaseKeywords = false;
      code = parser.GetNext(lexem);
      while (code != lxEnd && code != 15) {  // up to "]"
        name += lexem;
        code = parser.GetNext(lexem);
      }
      parser.OmitBlanks = true;
      parser.BracketMode = false;
      parser.UppercaseKeywords = true;
    } else {
      RaiseInvalidIndexFieldNames();
    }

    TFieldDesc* field = name.empty() ? nullptr : FindField(name);
    // The name is tried as written first; if no field matches and quotes surround it, "Price" is
    // looked up again as Price.
    if (!field && name.size() >= 2) {
      const bool single = name.size() >= 3 && name.front() == '\'' && name.back() == '\'';
      const bool dbl = name.front() == '"' && name.back() == '"';
      if (single || dbl) field = FindField(std::string_view(name).substr(1, name.size() - 2));
    }
    if (!field) throw Exception(Format("Field %s not found", {name}));

    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    InitSortColumn(column.get());
    // Taken before the move. SortColumns then owns the column, and the words that follow the name
    // still set it through this pointer.
    TSortColumn* added = column.get();
    SortColumns->Add(std::move(column));

    bool directionSet = false;
    bool typeSet = false;
    code = parser.GetNext(lexem);
    while (code != lxEnd && !isSeparator(code)) {
      if (code != lxIdent) RaiseInvalidIndexFieldNames();
      std::string word = lexem;
      // Changes ASCII letters alone, so the keywords do not depend on the locale.
      for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (word == "DESC" || word == "ASC") {
        // Direction and sort type may come in either order but once each: "DESC CIS" equals "CIS
        // DESC", while "ASC DESC" raises the error.
        if (directionSet) RaiseInvalidIndexFieldNames();
        directionSet = true;
        added->Descending = word == "DESC";
      } else if (word == "CIS" || word == "CS" || word == "BIN") {
        if (typeSet) RaiseInvalidIndexFieldNames();
        typeSet = true;
        added->SortType = word == "CIS" ? stCaseInsensitive : (word == "CS" ? stCaseSensitive : stBinary);
      } else {
        RaiseInvalidIndexFieldNames();
      }
      code = parser.GetNext(lexem);
    }
  }
}

void TMemData::SetIndexFieldNames(const std::string& value) {
  if (value == IndexFieldNames) return;
  IndexFieldNames = value;
  // Data that is neither active nor prepared just stores the text, so an unknown field name raises
  // no error at this point.
  if (Active) {
    ParseIndexFieldNames();
    SortItems();
  } else if (Prepared) {
    ParseIndexFieldNames();
  }
}

// ---------------------------------------------------------------------------
// Sorting the item list

int TMemData::CompareRecords(uint8_t* recBuf1, uint8_t* recBuf2) {
  // Lets the calculated columns of one call share one fill: a sort by three of them still runs
  // GetCalcFieldsProc once for each record.
  bool calcFilled = false;
  for (int i = 0; i < SortColumns->Count(); ++i) {
    TSortColumn* column = SortColumns->Items(i);
    TFieldDesc* field = column->FieldDesc;
    uint8_t* r1 = recBuf1;
    uint8_t* r2 = recBuf2;
    if (IsCalculatedKind(field->FieldDescKind)) {
      uint8_t* b1 = AllocSortBuf(SortBuf1);
      uint8_t* b2 = AllocSortBuf(SortBuf2);
      if (!calcFilled) {
        calcFilled = true;
        // The plain record goes in first, so the buffers hold the ordinary fields as well as those
        // the callback fills in.
        std::memcpy(b1, recBuf1, static_cast<size_t>(RecordSize));
        std::memcpy(b2, recBuf2, static_cast<size_t>(RecordSize));
        if (GetCalcFieldsProc) {
          GetCalcFieldsProc(b1, recBuf1);
          GetCalcFieldsProc(b2, recBuf2);
        }
      }
      r1 = b1;
      r2 = b2;
    }
    int result = CompareFields(r1, r2, field, GetSortOptions(column), false);
    // The first column that differs decides, and later ones just break ties.
    if (result != 0) return column->Descending ? -result : result;
  }
  return 0;
}

// Expects the rest of the list to be sorted already, with direction telling which way the row has
// to go. Neighbours are swapped until the order holds: in 1, 3, 5 with the 1 changed to 4, one
// swap gives 3, 4, 5. An equal neighbour stops the move. The loops rely on CurrentItem still being
// the moved row after a swap.
void TMemData::MoveSortedItem(int direction) {
  if (direction == 0 || !CurrentItem) return;
  if (direction > 0) {
    while (CurrentItem->Next && CompareRecords(ItemRecord(CurrentItem), ItemRecord(CurrentItem->Next)) >= 1)
      SwapItems(CurrentItem, CurrentItem->Next);
  } else {
    while (CurrentItem->Prev && CompareRecords(ItemRecord(CurrentItem), ItemRecord(CurrentItem->Prev)) < 0)
      SwapItems(CurrentItem->Prev, CurrentItem);
  }
}

void TMemData::QuickSortItems(TItemHeader* left, TItemHeader* right, TItemHeader* /*pivot*/,
                              const TItemCompare& compare) {
  if (!left || !right || left == right) return;
  // The stretch is relinked in sorted order; records are never moved.
  std::vector<TItemHeader*> items;
  // Both ends belong to the stretch, and right must be reachable from left through Next.
  for (TItemHeader* p = left; p; p = p->Next) {
    items.push_back(p);
    if (p == right) break;
  }
  // Noted before relinking, since left and right may end up in the middle of the sorted stretch.
  TItemHeader* before = left->Prev;
  TItemHeader* after = right->Next;
  // A stable sort keeps rows with equal keys in their present order, and the restoring sort in
  // SortItems depends on that.
  std::stable_sort(items.begin(), items.end(),
                   [&compare](TItemHeader* a, TItemHeader* b) { return compare(a, b) < 0; });
  TItemHeader* prev = before;
  for (TItemHeader* item : items) {
    item->Prev = prev;
    // Without a neighbour on one side the stretch forms that end of the list, so FirstItem or
    // LastItem has to follow.
    if (prev)
      prev->Next = item;
    else
      FirstItem = item;
    prev = item;
  }
  prev->Next = after;
  if (after)
    after->Prev = prev;
  else
    LastItem = prev;
}

void TMemData::SortItems() {
  if (!FirstItem) return;
  const bool columns = SortColumns && SortColumns->Count() > 0;
  // Without columns there is work to do just when an earlier sort left places to go back to.
  if (!columns && !HasSavedOrder) return;
  if (columns) {
    // Places are numbered once. Changing from one set of columns to another keeps them, so
    // clearing the columns later still returns to the order before the first sort.
    if (!HasSavedOrder) {
      // The order before the first sort: every item's place in the list.
      int32_t position = 0;
      for (TItemHeader* item = FirstItem; item; item = item->Next) item->SavedOrder = ++position;
      HasSavedOrder = true;
    }
    QuickSortItems(FirstItem, LastItem, FirstItem,
                   [this](TItemHeader* a, TItemHeader* b) { return CompareRecords(ItemRecord(a), ItemRecord(b)); });
    ReorderItems(nullptr, roFull);
  } else {
    QuickSortItems(FirstItem, LastItem, FirstItem, [](TItemHeader* a, TItemHeader* b) {
      const int32_t sa = a->SavedOrder;
      const int32_t sb = b->SavedOrder;
      // Places count from 1. Items without a place above 0 go after the numbered ones; between two
      // of them the result is 0, so their present order stays.
      if (sa > 0 && sb > 0) return sa < sb ? -1 : (sa > sb ? 1 : 0);
      if (sa > 0) return -1;
      if (sb > 0) return 1;
      return 0;
    });
    ReorderItems(nullptr, roFull, false);
    // The next sort by columns will number the items afresh.
    HasSavedOrder = false;
  }
}

}  // namespace ostrix
