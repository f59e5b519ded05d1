/*
 * Collects free helper routines: reading and rescaling packed decimal records, parsing GUID text,
 * dequoting, trimming and splitting strings, UTF-16 byte swapping and class tests. The decimal
 * functions share the digit accessors at the top, which fix how a digit index maps to a half byte.
 * Apart from the IsClass pointer the routines here keep no changeable state of their own. Failures
 * are reported through return values such as false or an empty result.
 */
#include "base/CRFunctions.h"

#include <time.h>

#include <array>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/DateUtils.h"

namespace ostrix {

namespace {

constexpr std::array<double, 19> PowersOfTen = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Two digits share a byte, the even index in the high half: digit 3 is the low half of
// Fraction[1].
int BcdDigit(const TBcd& bcd, int i) {
  const uint8_t b = bcd.Fraction[i >> 1];
  return (i & 1) ? (b & 0x0F) : (b >> 4);
}

void SetBcdDigit(TBcd& bcd, int i, int digit) {
  uint8_t& b = bcd.Fraction[i >> 1];
  if (i & 1)
    b = static_cast<uint8_t>((b & 0xF0) | (digit & 0x0F));
  else
    b = static_cast<uint8_t>((b & 0x0F) | ((digit & 0x0F) << 4));
}

// The low six bits hold the number of fraction digits; the upper two are flags.
int BcdPlaces(const TBcd& bcd) { return bcd.SignSpecialPlaces & 0x3F; }

// The digits of the record are 1..64; a damaged precision byte never reads past the digit area.
int BcdDigitCount(const TBcd& bcd) { return bcd.Precision > 64 ? 64 : bcd.Precision; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Does not check the text length, so the caller must guarantee that pos + digits lies inside it.
// On failure value holds the digits read so far.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

double PowerOfTen(uint32_t n) {
  if (n <= 18) return PowersOfTen[n];
  double x = PowersOfTen[18];
  n -= 18;
  // For n = 40 the loop multiplies once, leaving 1e36 and n = 4, and the table supplies the last
  // factor.
  while (n > 18) {
    x *= PowersOfTen[18];
    n -= 18;
  }
  return x * PowersOfTen[n];
}

int BcdSignificantDigits(const TBcd& bcd) {
  const int p = BcdDigitCount(bcd);
  int first = -1, last = -1;
  for (int i = 0; i < p; ++i) {
    if (BcdDigit(bcd, i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  // Zeros between the outer non-zero digits count, so 1020 gives 3; an all-zero record gives 0.
  return first < 0 ? 0 : last - first + 1;
}

int BcdScaleDigits(const TBcd& bcd) {
  const int p = BcdDigitCount(bcd);
  const int intDigits = p - BcdPlaces(bcd);
  if (intDigits < 0) return 0;
  for (int i = p - 1; i >= intDigits; --i)
    if (BcdDigit(bcd, i) != 0) return i - intDigits + 1;
  return 0;
}

bool BcdFractionIsZero(const TBcd& bcd) {
  const int p = BcdDigitCount(bcd);
  int from = p - BcdPlaces(bcd);
  // With more places than digits, the whole digit area belongs to the fraction.
  if (from < 0) from = 0;
  for (int i = from; i < p; ++i)
    if (BcdDigit(bcd, i) != 0) return false;
  return true;
}

bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places) {
  // dest is untouched only on this path; a false result further down still leaves the cut value in
  // dest.
  if (precision > 64 || precision < 0 || places < 0 || places > precision) return false;
  const TBcd src = source;  // dest may be the source itself
  const int p = BcdDigitCount(src);
  const int s = BcdPlaces(src);
  dest = src;
  bool result = true;
  if (precision != p || places != s) {
    if (s > places) {
      // Looks at the fraction digits about to be dropped: going from 1.25 to one place finds the 5
      // and reports a loss.
      for (int i = p - (s - places); i < p; ++i)
        if (i >= 0 && BcdDigit(src, i) != 0) result = false;
    }
    // The difference in integer digits tells how far digits move. Taking 12.34 to precision 5 with
    // 2 places gives shift -1, so a zero is put in front: 012.34. The reverse gives shift 1 and
    // drops that zero.
    const int shift = (p - s) - (precision - places);
    if (shift < 0) {
      for (int d = precision - 1; d >= 0; --d) {
        const int from = d + shift;
        SetBcdDigit(dest, d, from < 0 || from >= 64 ? 0 : BcdDigit(src, from));
      }
    } else if (shift > 0) {
      // Non-zero integer digits that fall off the front are also a loss.
      for (int i = 0; i < shift && i < p; ++i)
        if (BcdDigit(src, i) != 0) result = false;
      for (int d = 0; d < precision; ++d) {
        const int from = d + shift;
        SetBcdDigit(dest, d, from >= p ? 0 : BcdDigit(src, from));
      }
    }
  }
  // Clears the digits behind the new precision, so no remains of the source stay in the record.
  for (int i = precision; i < 64; ++i) SetBcdDigit(dest, i, 0);
  dest.Precision = static_cast<uint8_t>(precision);
  // Only bit 0x80 is carried over from the source; bit 0x40 is cleared.
  dest.SignSpecialPlaces = static_cast<uint8_t>((places & 0x3F) | (src.SignSpecialPlaces & 0x80));
  return result;
}

bool TryTextToGuid(std::string_view text, TGUID& guid) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  // Parsing fills a local copy, so guid changes only when the whole text is valid.
  TGUID g;
  uint64_t v;
  if (!ReadHex(text, 1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(text, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  // The step from 22 to 25 jumps over the dash at position 24.
  static constexpr size_t BytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, BytePos[i], 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  guid = g;
  return true;
}

std::string DequoteString(std::string_view text, char quote) {
  // The quoted-string extraction: a text that does not open with the quote is
  // taken whole, with the read position left at its start.
  std::string extracted;
  size_t pos = 0;
  if (text.empty() || text[0] != quote) {
    extracted.assign(text);
  } else {
    pos = 1;
    while (pos < text.size()) {
      if (text[pos] == quote) {
        if (pos + 1 < text.size() && text[pos + 1] == quote) {
          extracted.push_back(quote);
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      extracted.push_back(text[pos++]);
    }
  }
  // Covers a text without an opening quote and one with characters after the closing quote.
  if (!extracted.empty() && pos != text.size()) return extracted;
  // Reached when the scan used up the text or extracted nothing. An unclosed quote, or an empty
  // pair followed by other characters, returns the text unchanged.
  if (!text.empty() && (text.front() != quote || text.back() != quote)) return std::string(text);
  return extracted;
}

std::string WideStringToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string Utf8ToWideString(std::string_view text) { return Utf8ToUtf16(text); }

int Utf8IncompleteTail(const void* buffer, int length) {
  if (length <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(buffer);
  // Looks back at most six bytes, the longest sequence length recognized below.
  const int stop = length > 6 ? length - 6 : 0;
  for (int i = length - 1; i >= stop; --i) {
    const uint8_t c = b[i];
    if (c < 0x80) return 0;
    if ((c & 0xC0) == 0xC0) {
      // The lead byte tells the full length. A buffer ending in E2 82 needs 3 bytes and has 2, so
      // 2 is returned.
      const int need = c >= 0xFC ? 6 : c >= 0xF8 ? 5 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      const int have = length - i;
      return have < need ? have : 0;
    }
  }
  return 0;
}

void SwapUtf16Bytes(void* buffer, int64_t byteCount) { SwapUtf16Bytes(buffer, buffer, byteCount); }

void SwapUtf16Bytes(const void* source, void* dest, int64_t byteCount) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  const int64_t units = byteCount / 2;
  for (int64_t i = 0; i < units; ++i) {
    uint16_t u;
    // memcpy permits unaligned buffers, and loading a unit before storing it lets source and dest
    // be the same buffer.
    std::memcpy(&u, s + 2 * i, 2);
    u = static_cast<uint16_t>((u >> 8) | (u << 8));
    std::memcpy(d + 2 * i, &u, 2);
  }
}

std::string RepeatChar(char c, int count) { return count <= 0 ? std::string() : std::string(count, c); }

// The unsigned comparison keeps bytes from 128 up, which a signed char would treat as below a
// blank. The result points into text and must not outlive it.
std::string_view Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::vector<std::string> SplitByChars(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  const TCharSet set(delimiters);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (set.Contains(text[i])) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Added even when empty, so a delimiter at the end yields a final empty part.
  parts.emplace_back(text.substr(start));
  return parts;
}

bool IsClassByType(const TObject* obj, const TClassDesc& cls) { return obj != nullptr && obj->InheritsFrom(cls); }

bool IsClassByName(const TObject* obj, const TClassDesc& cls) { return IsObjectOfClassName(obj, cls.ClassName()); }

TIsClassFunc IsClass = IsClassByName;

int UtcOffsetMinutes() { return LocalUtcOffsetMinutes(NowUTC()); }

void CRFunctionsInitialize() { tzset(); }

}  // namespace ostrix
