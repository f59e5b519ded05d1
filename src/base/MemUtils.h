// Buffer routines of the in-memory dataset: zero-terminated UTF-16 lengths,
// copies, trimming of fixed-width fields, locale-aware UTF-16 comparisons and
// hexadecimal conversions. The date encoding routines the dataset uses
// (TryEncodeDate, TryEncodeTime, TryEncodeDateTime, EncodeDateTime and
// TimeStampToDateTime of a TTimeStamp) come from the platform layer (DateUtils.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/DateUtils.h"
#include "platform/Variant.h"

namespace ostrix {

// Always false: every platform the system runs on compares Unicode text, so
// the locale compares never refuse.
constexpr bool IsWin9x = false;

// Records and items are not aligned: every multi-byte value in them is read
// and written through these.
template <class T>
T ReadUnaligned(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void WriteUnaligned(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Characters of a GUID's text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
constexpr int32_t GuidTextRoom = 38;

// Code units before the terminating zero unit.
int StrLenW(const char16_t* text);

// Overlap-safe move of count bytes (nothing for count <= 0).
void CopyBuffer(const void* source, void* dest, int64_t count);

// Drops trailing zero bytes and blanks, writes a zero byte after the kept text
// (the buffer has room for one byte after length) and returns the kept length.
int TrimBufferA(char* buffer, int length);
// The same scan without writing; length -1 reads up to the first zero byte.
void TrimmedStringA(std::string& out, const char* buffer, int length);
int TrimBufferW(char16_t* buffer, int length);
void TrimmedStringW(std::u16string& out, const char16_t* buffer, int length);

// Locale compares of UTF-16 texts: -1, 0, 1 (-2 when the comparison fails).
// A null pointer is the empty text. The counted forms compare the first count
// units of both texts.
int LocaleCompareCountedW(const char16_t* s1, const char16_t* s2, int count);
int LocaleCompareTextCountedW(const char16_t* s1, const char16_t* s2, int count);
int LocaleCompareW(const char16_t* s1, const char16_t* s2);
int LocaleCompareTextW(const char16_t* s1, const char16_t* s2);

// Two upper-case hexadecimal digits per byte, high nibble first, no terminator.
void BinToHexA(const void* source, char* text, int count);
void BinToHexW(const void* source, char16_t* text, int count);
// Pairs of characters to bytes until count bytes are written or a pair holds a
// character outside "0".."f"; returns the bytes written. Text and dest may be
// the same buffer.
int HexToBinA(const char* text, void* dest, int count);
int HexToBinW(const char16_t* text, void* dest, int count);

// Variant arrays (created with CreateVariantArray of Variant.h). A
// by-reference Variant (0x400C) is looked through. varType receives the
// Variant's type; descriptor its array, or nullptr when it holds none (a
// by-reference array Variant points to the array pointer). Returns whether
// the Variant is an array.
bool GetVarArrayInfo(const Variant& v, TVarType& varType, const TVarArray*& descriptor);
// The array of the Variant; EVariantError("Invalid argument") when it holds none.
const TVarArray* GetVarArrayPtr(const Variant& v);
// A byte array Variant (bounds 0 .. count - 1) holding a copy of the bytes.
Variant ByteArrayVariant(const void* bytes, uint32_t count);

}  // namespace ostrix
