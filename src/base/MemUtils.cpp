/*
 * Works on raw buffers and Variants: trims padded text, compares UTF-16 text by locale, converts
 * bytes to and from hexadecimal, and reaches the arrays inside Variants. The narrow and wide forms
 * of trimming and of hex decoding share one template each, so a change to either rule reaches both
 * widths. The routines keep no state between calls and take bare pointers, which leaves the caller
 * to provide enough room in every buffer.
 */
#include "base/MemUtils.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The null test comes first, so a null pointer gives an empty view whatever the count. A negative
// count reads up to the terminating zero, which is how the uncounted compares arrive here with -1.
// Otherwise exactly count units are taken, zeros included.
std::u16string_view CountedView(const char16_t* s, int count) {
  if (s == nullptr) return {};
  if (count < 0) return std::u16string_view(s);
  return std::u16string_view(s, static_cast<size_t>(count));
}

// Value of a character of the range "0".."f"; -1 outside it. The characters
// between the digits and the letters count as 0.
constexpr int HexCharValue(unsigned c) {
  if (c < '0' || c > 'f') return -1;
  if (c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a') return static_cast<int>(c - 'a' + 10);
  // Reached by ":" to "@" and by "G" to "`", so the pair "G1" decodes to 1 instead of ending the
  // conversion.
  return 0;
}

// HexCharValue of every byte value, looked up instead of computed: hex text
// is decoded in bulk (encrypted values are stored as hex).
constexpr std::array<int8_t, 256> HexCharValues = [] {
  std::array<int8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<int8_t>(HexCharValue(c));
  return table;
}();

// The result of narrow indexes the table directly and must be below 256. "4F" gives 4 * 16 + 15 =
// 79.
template <typename Char, typename Narrow>
int HexToBin(const Char* text, void* dest, int count, Narrow narrow) {
  auto* d = static_cast<uint8_t*>(dest);
  int i = 0;
  for (; i < count; ++i) {
    const int hi = HexCharValues[narrow(text[2 * i])];
    // Tested before the second character is read, so a terminating zero in the high position stops
    // the loop without a read beyond it.
    if (hi < 0) break;
    const int lo = HexCharValues[narrow(text[2 * i + 1])];
    if (lo < 0) break;
    d[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return i;
}

// Zeros and blanks go in any mix, but those inside the text stay: "AB", blank, zero, blank with
// length 5 gives 2.
template <typename Char>
int TrimmedLength(const Char* buffer, int length) {
  while (length > 0 && (buffer[length - 1] == 0 || buffer[length - 1] == ' ')) --length;
  return length;
}

}  // namespace

int StrLenW(const char16_t* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void CopyBuffer(const void* source, void* dest, int64_t count) {
  // A negative count would turn into a huge size_t in the cast.
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}

int TrimBufferA(char* buffer, int length) {
  const int kept = TrimmedLength(buffer, length);
  buffer[kept] = 0;
  return kept;
}

void TrimmedStringA(std::string& out, const char* buffer, int length) {
  if (length == -1) length = static_cast<int>(std::strlen(buffer));
  out.assign(buffer, static_cast<size_t>(TrimmedLength(buffer, length)));
}

int TrimBufferW(char16_t* buffer, int length) {
  const int kept = TrimmedLength(buffer, length);
  buffer[kept] = 0;
  return kept;
}

void TrimmedStringW(std::u16string& out, const char16_t* buffer, int length) {
  if (length == -1) length = StrLenW(buffer);
  out.assign(buffer, static_cast<size_t>(TrimmedLength(buffer, length)));
}

int LocaleCompareCountedW(const char16_t* s1, const char16_t* s2, int count) {
  return Sign(CompareStringLocale(CountedView(s1, count), CountedView(s2, count), false));
}

int LocaleCompareTextCountedW(const char16_t* s1, const char16_t* s2, int count) {
  return Sign(CompareStringLocale(CountedView(s1, count), CountedView(s2, count), true));
}

int LocaleCompareW(const char16_t* s1, const char16_t* s2) { return LocaleCompareCountedW(s1, s2, -1); }

int LocaleCompareTextW(const char16_t* s1, const char16_t* s2) { return LocaleCompareTextCountedW(s1, s2, -1); }

// The text needs 2 * count characters and can't start at the source: the digits of byte 0 would
// overwrite byte 1 before it is read.
void BinToHexA(const void* source, char* text, int count) {
  const auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < count; ++i) {
    text[2 * i] = HexDigits[s[i] >> 4];
    text[2 * i + 1] = HexDigits[s[i] & 0x0F];
  }
}

void BinToHexW(const void* source, char16_t* text, int count) {
  const auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < count; ++i) {
    text[2 * i] = static_cast<char16_t>(HexDigits[s[i] >> 4]);
    text[2 * i + 1] = static_cast<char16_t>(HexDigits[s[i] & 0x0F]);
  }
}

int HexToBinA(const char* text, void* dest, int count) {
  // The step through uint8_t keeps a negative char from becoming an index far outside the table.
  return HexToBin(text, dest, count, [](char c) { return static_cast<unsigned>(static_cast<uint8_t>(c)); });
}

int HexToBinW(const char16_t* text, void* dest, int count) {
  // A unit outside ASCII narrows to "?", which lies in the range and counts as 0.
  return HexToBin(text, dest, count, [](char16_t c) { return c < 0x80 ? static_cast<unsigned>(c) : unsigned{'?'}; });
}

bool GetVarArrayInfo(const Variant& v, TVarType& varType, const TVarArray*& descriptor) {
  const Variant& target = FindVarData(v);
  varType = target.VType();
  descriptor = nullptr;
  // Both outputs are already set here, so the caller can use varType even when the result is
  // false.
  if (!(varType & varArray)) return false;
  if (varType & varByRef)
    descriptor = *static_cast<TVarArray* const*>(target.RefPointer());
  else
    descriptor = target.Array();
  return true;
}

const TVarArray* GetVarArrayPtr(const Variant& v) {
  TVarType varType;
  const TVarArray* descriptor;
  if (!GetVarArrayInfo(v, varType, descriptor)) throw EVariantError("Invalid argument");
  return descriptor;
}

Variant ByteArrayVariant(const void* bytes, uint32_t count) {
  Variant v;
  CreateVariantArray(v, {0, static_cast<int32_t>(count) - 1}, varByte);
  // With count 0 the bounds are 0 .. -1, an empty array with nothing to lock or copy.
  if (count > 0) {
    std::memcpy(VarArrayLock(v), bytes, count);
    VarArrayUnlock(v);
  }
  return v;
}

}  // namespace ostrix
