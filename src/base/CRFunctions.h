// Shared free routines: decimal helpers of the converters, text helpers
// (dequoting, UTF-8/UTF-16, byte swapping, character sets), tick differences
// and the local offset from UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bcd.h"
#include "platform/ClassDesc.h"

namespace ostrix {

// 10^n; exact for n <= 18 (table), repeated multiplication above.
double PowerOfTen(uint32_t n);

// Digits from the first to the last non-zero digit (1200 -> 2, 0.0012 -> 2).
int BcdSignificantDigits(const TBcd& bcd);
// Fraction digits up to the last non-zero one (1.50 -> 1, 7.000 -> 0).
int BcdScaleDigits(const TBcd& bcd);
bool BcdFractionIsZero(const TBcd& bcd);
// Copies source with precision/places, cutting without rounding. False when
// non-zero digits were cut; precision above 64 gives false and leaves dest untouched.
bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places);

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; false (guid untouched) otherwise.
bool TryTextToGuid(std::string_view text, TGUID& guid);

// 'ab''c' -> ab'c, 'abc'def -> abc, 'abc -> 'abc, abc -> abc.
std::string DequoteString(std::string_view text, char quote);

// UTF-8 <-> UTF-16; never fail (malformed input becomes U+FFFD).
std::string WideStringToUtf8(std::u16string_view text);
std::u16string Utf8ToWideString(std::string_view text);
// Bytes of an unfinished UTF-8 character at the end of the buffer (0 if none).
int Utf8IncompleteTail(const void* buffer, int length);

// Swaps the two bytes of every 2-byte unit; an odd last byte is untouched.
void SwapUtf16Bytes(void* buffer, int64_t byteCount);
void SwapUtf16Bytes(const void* source, void* dest, int64_t byteCount);

std::string RepeatChar(char c, int count);

// A set of 8-bit characters: character c is bit c mod 8 of byte c div 8.
class TCharSet {
public:
  constexpr TCharSet() = default;
  constexpr explicit TCharSet(std::string_view chars) {
    for (char c : chars) Include(c);
  }
  constexpr TCharSet& Include(char c) {
    const auto u = static_cast<uint8_t>(c);
    bits_[u >> 6] |= uint64_t{1} << (u & 63);
    return *this;
  }
  constexpr TCharSet& IncludeRange(char from, char to) {
    for (int c = static_cast<uint8_t>(from); c <= static_cast<uint8_t>(to); ++c) Include(static_cast<char>(c));
    return *this;
  }
  constexpr bool Contains(char c) const {
    const auto u = static_cast<uint8_t>(c);
    return (bits_[u >> 6] >> (u & 63)) & 1;
  }

private:
  uint64_t bits_[4] = {};
};
inline constexpr bool CharInSet(char c, const TCharSet& set) { return set.Contains(c); }

// Cuts at every delimiter character: ",a,,b," -> "", "a", "", "b", "". Empty text -> none.
// The text without blanks and control characters (bytes
// up to ' ') at either end.
std::string_view Trim(std::string_view text);

std::vector<std::string> SplitByChars(std::string_view text, std::string_view delimiters);

inline void* OffsetPointer(void* p, int32_t offset) { return static_cast<uint8_t*>(p) + offset; }
inline const void* OffsetPointer(const void* p, int32_t offset) { return static_cast<const uint8_t*>(p) + offset; }

// finish - start, modulo the counter's width.
inline uint32_t TickDifference32(uint32_t start, uint32_t finish) { return finish - start; }
inline uint64_t TickDifference64(uint64_t start, uint64_t finish) { return finish - start; }

// Class tests. IsClassByType: the object's class is the class or descends
// from it. IsClassByName: the same by class name along the ancestry (what the
// system uses, as it runs as a dynamic library). IsObjectOfClassName comes
// from ClassDesc.h.
bool IsClassByType(const TObject* obj, const TClassDesc& cls);
bool IsClassByName(const TObject* obj, const TClassDesc& cls);
using TIsClassFunc = bool (*)(const TObject* obj, const TClassDesc& cls);
// The class test in use.
extern TIsClassFunc IsClass;

// Local offset from UTC in minutes, east positive, read anew at every call.
int UtcOffsetMinutes();

// Start-up: reads the time-zone information.
void CRFunctionsInitialize();

}  // namespace ostrix
