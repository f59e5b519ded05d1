/*
 * Converts text between UTF-16 and the bytes of a numbered code page, and finds characters that a
 * page cannot hold. The calls that take a page number first resolve the symbolic numbers 0 to 3,
 * then serve UTF-8, UTF-16 and 1252 directly. Other pages go through an entry built on first use
 * and kept in a map under g_entriesLock. An entry works either from a lookup table, read without a
 * lock, or from an ICU converter, used under the entry's own lock. Entries live until
 * CodePagesFinalize, which must not run while a conversion still uses one.
 */
#include "platform/CodePages.h"


#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/IcuLibrary.h"
#include "platform/Format.h"
#include "platform/SingleByteTables.h"

namespace ostrix {

uint32_t GetACP() { return SystemAnsiCodePage; }
uint32_t DefaultCodePage() { return CP_UTF8; }
uint32_t FileSystemCodePage() { return CP_UTF8; }

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16

constexpr char16_t kReplacement = 0xFFFD;

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the
// Unicode recommendation, also followed by the WHATWG decoder). The three
// bytes UTF-8 would give a surrogate were it a character (ED A0 80 to
// ED BF BF) are that surrogate's code unit: the form a text holding a
// surrogate that is no half of a pair is carried in (EncodeUtf8Into), so
// that it comes back unit for unit.
int DecodeUtf8Step(const unsigned char*& p, const unsigned char* end, char16_t* out) {
  // The caller must ensure p < end, as this read is unchecked, and give out room for two units.
  // Every path moves p forward by at least one byte, so a loop over the text ends.
  const unsigned c = *p;
  if (c < 0x80) {
    out[0] = static_cast<char16_t>(c);
    ++p;
    return 1;
  }
  int need;
  // The range allowed for the next byte. Leads E0 and F0 raise the lower bound to refuse overlong
  // forms, and F4 lowers the upper one to refuse values above 10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  uint32_t cp;
  // C0 and C1 could begin only overlong forms of ASCII, so they fall to the last branch, with
  // stray continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    out[0] = kReplacement;
    ++p;
    return 1;
  }
  ++p;
  for (int i = 0; i < need; ++i) {
    if (p >= end || *p < lo || *p > hi) {
      // The bytes consumed so far form the maximal subpart; the offending
      // byte is read again as the start of the next sequence.
      out[0] = kReplacement;
      return 1;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 82, then 20AC (all hex).
    cp = (cp << 6) | (*p & 0x3F);
    ++p;
    // Only the second byte of a sequence has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // F0 9F 98 80 is 1F600; less 10000 that is F600, whose upper ten bits 3D give D83D and lower ten
  // bits 200 give DE00.
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

namespace {

// Appends the UTF-16 form of UTF-8 text (DecodeUtf8Step, one sequence at a
// time).
void DecodeUtf8Into(std::string_view text, char16_t* out, size_t& pos) {
  // Nothing here checks the room in out: the caller provides one unit for each byte of text from
  // pos on.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out[pos++] = static_cast<char16_t>(*p++);
      continue;
    }
    pos += static_cast<size_t>(DecodeUtf8Step(p, end, out + pos));
  }
}

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Must choose the same length in each case as EncodeUtf8Into, which writes unchecked into a buffer
// of exactly this size.
size_t Utf8LengthOf(std::u16string_view text) {
  size_t n = 0;
  const size_t len = text.size();
  for (size_t i = 0; i < len; ++i) {
    char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (IsHighSurrogate(c) && i + 1 < len && IsLowSurrogate(text[i + 1])) {
      n += 4;
      ++i;
    } else {
      n += 3;  // BMP character, or a surrogate that is no half of a pair
    }
  }
  return n;
}

void EncodeUtf8Into(std::u16string_view text, char* out) {
  const size_t len = text.size();
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (c >> 6));
      out[o++] = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (IsHighSurrogate(static_cast<char16_t>(c)) && i + 1 < len && IsLowSurrogate(text[i + 1])) {
        // Joins the pair into one code point: D83D DE00 gives 1F600, written as F0 9F 98 80.
        // Without skipping the low half it would be encoded a second time.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
        out[o++] = static_cast<char>(0xF0 | (c >> 18));
        out[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      // A surrogate that is no half of a pair keeps its unit: three bytes,
      // as for any other unit of the plane.
    }
    out[o++] = static_cast<char>(0xE0 | (c >> 12));
    out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[o++] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Gathers the bits of all bytes and tests the top ones once at the end. The words are copied with
// memcpy because the text need not be aligned; the last 0 to 7 bytes are added singly. Empty text
// counts as ASCII.
bool IsAsciiText(std::string_view text) noexcept {
  constexpr uint64_t NotAscii = 0x8080808080808080u;
  const size_t words = text.size() / 8;
  uint64_t any = 0;
  for (size_t i = 0; i < words; ++i) {
    uint64_t word;
    std::memcpy(&word, text.data() + 8 * i, sizeof word);
    any |= word;
  }
  for (size_t i = 8 * words; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & NotAscii) == 0;
}

void AppendUtf8ToUtf16(std::string_view text, std::u16string& dest) {
  const size_t start = dest.size();
  // Never more UTF-16 code units than UTF-8 bytes.
  dest.resize(start + text.size());
  size_t pos = start;
  DecodeUtf8Into(text, dest.data(), pos);
  // Drops the units that were reserved but not written: the three bytes E2 82 AC reserve three
  // units and fill one.
  dest.resize(pos);
}

void AppendUtf16ToUtf8(std::u16string_view text, std::string& dest) {
  const size_t start = dest.size();
  dest.resize(start + Utf8LengthOf(text));
  EncodeUtf8Into(text, dest.data() + start);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  AppendUtf8ToUtf16(text, result);
  return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result;
  AppendUtf16ToUtf8(text, result);
  return result;
}

// Turns each three-byte surrogate form into U+FFFD, which also takes three bytes, so the text
// keeps its length and i stays a valid position. The mask on the second byte keeps real characters
// such as ED 9F BF, since 9F & E0 is 80, not A0.
void ReplaceSurrogateUnits(std::string& text) {
  for (size_t i = text.find('\xED'); i != std::string::npos; i = text.find('\xED', i + 1))
    if (i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80)
      text.replace(i, 3, "\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------
// Code pages other than UTF-8 and UTF-16

namespace {

// One code page the process has used. Single-byte pages are served from
// their tables alone; the others through an ICU converter, which is not
// thread-safe and is therefore used under the entry's lock.
struct CodePageEntry {
  // Stays false when ICU has no converter for the page. The entry is cached all the same, so the
  // search for names is not repeated.
  bool Valid = false;
  // The most bytes ICU may write for one UTF-16 unit; IcuEncode sizes its buffer by it. It stays 0
  // in an entry that is not valid.
  int MaxCharSize = 0;
  std::unique_ptr<SingleByteTable> Table;  // single-byte pages
  std::mutex ConverterLock;
  UConverter* Converter = nullptr;  // other pages
  // The characters the converter maps both ways, made on first use under
  // ConverterLock.
  USet* RoundTrip = nullptr;

  // Does not take ConverterLock, so no other thread may be using the entry by now.
  ~CodePageEntry() {
    if (RoundTrip) IcuCommon().uset_close(RoundTrip);
    if (Converter) IcuCommon().ucnv_close(Converter);
  }
};

// Guards the map, not the contents of the entries. Those are held by pointer, so what FindEntry
// returns stays good after the lock is released and while the map grows.
std::mutex g_entriesLock;
std::unordered_map<uint32_t, std::unique_ptr<CodePageEntry>> g_entries;

// The ICU converter name of a Windows code page, or "" when there is none.
std::string IcuNameOf(uint32_t codePage) {
  switch (codePage) {
    case 874: return "windows-874-2000";
    case 932: return "ibm-943_P15A-2003";
    case 936: return "windows-936-2000";
    case 949: return "windows-949-2000";
    case 950: return "windows-950-2000";
    case 10000: return "macintosh";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20936: return "GB2312";
    case 50220: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 50227: return "ISO-2022-CN";
    case 51932: return "EUC-JP";
    case 51936: return "GB2312";
    case 51949: return "EUC-KR";
    case 51950: return "EUC-TW";
    case 54936: return "GB18030";
    case 28600: return "ISO-8859-10";
    case 28601: return "ISO-8859-11";
    case 28603: return "ISO-8859-13";
    case 28604: return "ISO-8859-14";
    case 28605: return "ISO-8859-15";
    case 28606: return "ISO-8859-16";
    default: break;
  }
  // 28592 gives ISO-8859-2, for example. An empty result is not the end: OpenIcuConverter then
  // tries names made from the number.
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  return {};
}

// Returns a converter the caller must close, or null. A page named by IcuNameOf has that one
// candidate; otherwise 437, for example, is tried as windows-437 and then as ibm-437.
UConverter* OpenIcuConverter(uint32_t codePage) {
  std::string name = IcuNameOf(codePage);
  std::string candidates[2];
  if (!name.empty()) {
    candidates[0] = name;
  } else {
    candidates[0] = "windows-" + std::to_string(codePage);
    // Windows numbers its EBCDIC and OEM pages as IBM does.
    if (codePage < 2000) candidates[1] = "ibm-" + std::to_string(codePage);
  }
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = IcuCommon().ucnv_open(candidate.c_str(), &err);
    if (U_SUCCESS(err) && conv) return conv;
    if (conv) IcuCommon().ucnv_close(conv);
  }
  return nullptr;
}

// Never returns null: an unsupported page gives an entry whose Valid is false.
std::unique_ptr<CodePageEntry> BuildEntry(uint32_t codePage) {
  auto entry = std::make_unique<CodePageEntry>();
  UConverter* conv = OpenIcuConverter(codePage);
  if (!conv) return entry;
  entry->Valid = true;
  entry->MaxCharSize = IcuCommon().ucnv_getMaxCharSize(conv);
  const UConverterType type = IcuCommon().ucnv_getType(conv);
  // Only plain single-byte converters can be replaced by a table of 256 independent bytes; the
  // rest keep their converter.
  if (entry->MaxCharSize == 1 && (type == UCNV_SBCS || type == UCNV_LATIN_1 || type == UCNV_US_ASCII)) {
    std::array<char16_t, 256> decoded{};
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      UChar out[4];
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = IcuCommon().ucnv_toUChars(conv, out, 4, &in, 1, &err);
      // A byte that fails to decode, or does not give exactly one unit, is entered as U+FFFD.
      decoded[b] = (U_SUCCESS(err) && n == 1) ? static_cast<char16_t>(out[0]) : kReplacement;
    }
    // The table has taken over, and the entry never receives this converter, so its destructor
    // would not close it.
    IcuCommon().ucnv_close(conv);
    entry->Table = MakeSingleByteTable(codePage, decoded);
  } else {
    UErrorCode err = U_ZERO_ERROR;
    // Asks ICU to write "?" for characters the page does not have.
    IcuCommon().ucnv_setSubstChars(conv, "?", 1, &err);
    entry->Converter = conv;
  }
  return entry;
}

// The entry is built while the lock is held, so threads asking for the same new page get one entry
// between them; lookups of other pages wait meanwhile.
CodePageEntry* FindEntry(uint32_t codePage) {
  std::lock_guard<std::mutex> guard(g_entriesLock);
  auto it = g_entries.find(codePage);
  if (it == g_entries.end()) it = g_entries.emplace(codePage, BuildEntry(codePage)).first;
  return it->second.get();
}

[[noreturn]] void RaiseUnknownCodePage(uint32_t codePage) {
  throw EConvertError(Format("Code page %u is not supported", {codePage}));
}

// For callers that cannot go on without the page. IsValidCodePage and CodePageMaxCharSize use
// FindEntry instead, to report an unknown page without raising.
CodePageEntry& ValidEntry(uint32_t codePage) {
  CodePageEntry* entry = FindEntry(codePage);
  if (!entry->Valid) RaiseUnknownCodePage(codePage);
  return *entry;
}

// The bytes 34 12 give 1234 in little-endian order. An odd last byte is ignored, and surrogates
// are not checked for pairing.
std::u16string DecodeUtf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string result(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < result.size(); ++i, p += 2)
    result[i] = bigEndian ? static_cast<char16_t>((p[0] << 8) | p[1]) : static_cast<char16_t>(p[0] | (p[1] << 8));
  return result;
}

// Writes the units alone, without a byte order mark.
std::string EncodeUtf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string result(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    char hiByte = static_cast<char>(text[i] >> 8), loByte = static_cast<char>(text[i] & 0xFF);
    result[2 * i] = bigEndian ? hiByte : loByte;
    result[2 * i + 1] = bigEndian ? loByte : hiByte;
  }
  return result;
}

// ICU counts in 32-bit signed lengths.
int32_t IcuLength(size_t n) {
  // Stopping at a quarter of the range leaves room for buffers somewhat longer than n, whose sizes
  // are cast to 32 bits too.
  if (n > static_cast<size_t>(INT32_MAX) / 4) throw EConvertError("Text too long for code page conversion");
  return static_cast<int32_t>(n);
}

std::u16string IcuDecode(CodePageEntry& entry, std::string_view bytes) {
  // Called only for its exception; the result is not needed.
  IcuLength(bytes.size() * 2);
  std::lock_guard<std::mutex> guard(entry.ConverterLock);
  std::u16string result(bytes.size() + 1, u'\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = IcuCommon().ucnv_toUChars(entry.Converter, reinterpret_cast<UChar*>(result.data()),
                              static_cast<int32_t>(result.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    // Has to come before the U_FAILURE test, which is true for an overflow as well. ICU then
    // returns the full length needed, so the second pass fits, with one unit for the terminator.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(err)) throw EConvertError(Format("Text conversion failed: %s", {IcuCommon().u_errorName(err)}));
    result.resize(static_cast<size_t>(n));
    return result;
  }
}

std::string IcuEncode(CodePageEntry& entry, std::u16string_view text) {
  // The macro allows for ten extra units: five units at two bytes each give (5 + 10) * 2 = 30, and
  // one byte is added for the terminator.
  IcuLength(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), entry.MaxCharSize) + 1);
  std::lock_guard<std::mutex> guard(entry.ConverterLock);
  std::string result(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), entry.MaxCharSize) + 1, '\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = IcuCommon().ucnv_fromUChars(entry.Converter, result.data(), static_cast<int32_t>(result.size()),
                                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) throw EConvertError(Format("Text conversion failed: %s", {IcuCommon().u_errorName(err)}));
    result.resize(static_cast<size_t>(n));
    return result;
  }
}

// The symbolic code pages of the Windows conversion calls: 0 and 3 the ANSI
// code page, 1 the OEM code page (437 beside ANSI 1252), 2 the Macintosh one.
inline uint32_t ResolveCodePage(uint32_t codePage) {
  switch (codePage) {
    case 0: case 3: return GetACP();
    case 1: return 437;
    case 2: return 10000;
    default: return codePage;
  }
}

}  // namespace

bool IsValidCodePage(uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    case 1252: case CP_UTF16LE: case CP_UTF16BE: case CP_UTF8: return true;
    // Asking about a page builds and keeps its entry, so a later conversion finds it ready.
    default: return FindEntry(codePage)->Valid;
  }
}

int CodePageMaxCharSize(uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    case 1252: return 1;
    // The size of one unit; a character made of a surrogate pair takes two of them.
    case CP_UTF16LE: case CP_UTF16BE: return 2;
    case CP_UTF8: return 4;
    default: {
      CodePageEntry* entry = FindEntry(codePage);
      return entry->Valid ? entry->MaxCharSize : 0;
    }
  }
}

std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    case 1252: return DecodeSingleByte(Windows1252Table(), bytes);
    case CP_UTF8: return Utf8ToUtf16(bytes);
    case CP_UTF16LE: return DecodeUtf16Bytes(bytes, false);
    case CP_UTF16BE: return DecodeUtf16Bytes(bytes, true);
    default: break;
  }
  // Comes before the test for empty input, so an unsupported page raises EConvertError even when
  // there is nothing to convert.
  CodePageEntry& entry = ValidEntry(codePage);
  if (entry.Table) return DecodeSingleByte(*entry.Table, bytes);
  if (bytes.empty()) return {};
  return IcuDecode(entry, bytes);
}

std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    case 1252: return EncodeWindows1252(text);
    // An unpaired surrogate comes out as its three-byte form here; ReplaceSurrogateUnits can turn
    // that into U+FFFD afterwards.
    case CP_UTF8: return Utf16ToUtf8(text);
    case CP_UTF16LE: return EncodeUtf16Bytes(text, false);
    case CP_UTF16BE: return EncodeUtf16Bytes(text, true);
    default: break;
  }
  CodePageEntry& entry = ValidEntry(codePage);
  if (entry.Table) return EncodeSingleByte(*entry.Table, text);
  if (text.empty()) return {};
  return IcuEncode(entry, text);
}

// index must be less than text.size(). An unpaired surrogate is returned as it is, and so is the
// low half when index points into the middle of a pair.
uint32_t CodePointAt(std::u16string_view text, size_t index) {
  const char16_t c = text[index];
  if (IsHighSurrogate(c) && index + 1 < text.size() && IsLowSurrogate(text[index + 1]))
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (text[index + 1] - 0xDC00);
  return c;
}

namespace {

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The position of the first character of Text (a surrogate pair is one)
// that Missing is true for, or npos.
template <typename Missing>
size_t FindCharacter(std::u16string_view text, Missing missing) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = CodePointAt(text, i);
    if (missing(c)) return i;
    // Steps over the low half of a pair. Positions count units, so in a text of "A", one pair and
    // "B", the "B" is at 3.
    if (c > 0xFFFF) ++i;
  }
  return std::u16string_view::npos;
}

size_t FindUnencodableSingleByte(const SingleByteTable& table, std::u16string_view text) {
  return FindCharacter(text, [&table](uint32_t c) {
    // A character is encodable when its byte decodes back to it, so one that the table maps to a
    // mere lookalike is reported. The range test comes first to keep the index within 16 bits.
    return c > 0xFFFF || table.ToUnicode[table.FromUnicode[c]] != c;
  });
}

size_t FindUnencodableIcu(CodePageEntry& entry, std::u16string_view text) {
  std::lock_guard<std::mutex> guard(entry.ConverterLock);
  if (!entry.RoundTrip) {
    UErrorCode err = U_ZERO_ERROR;
    USet* set = IcuCommon().uset_openEmpty();
    IcuCommon().ucnv_getUnicodeSet(entry.Converter, set, UCNV_ROUNDTRIP_SET, &err);
    if (U_FAILURE(err)) {
      IcuCommon().uset_close(set);
      throw EConvertError(Format("Text conversion failed: %s", {IcuCommon().u_errorName(err)}));
    }
    // Stored only after success; a failed attempt closes its set, and the next call tries again.
    entry.RoundTrip = set;
  }
  // The guard is held until the return, so the search runs under the lock too.
  const USet* set = entry.RoundTrip;
  return FindCharacter(text, [set](uint32_t c) {
    return IsSurrogate(c) || !IcuCommon().uset_contains(set, static_cast<UChar32>(c));
  });
}

}  // namespace

size_t FindUnencodable(uint32_t codePage, std::u16string_view text) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    // Units are written unchanged, so even an unpaired surrogate can be held.
    case CP_UTF16LE: case CP_UTF16BE: return std::u16string_view::npos;
    case 1252: return FindUnencodableSingleByte(Windows1252Table(), text);
    case CP_UTF8: return FindCharacter(text, IsSurrogate);  // only an unpaired surrogate has no UTF-8 form
    default: break;
  }
  CodePageEntry& entry = ValidEntry(codePage);
  if (entry.Table) return FindUnencodableSingleByte(*entry.Table, text);
  return FindUnencodableIcu(entry, text);
}

std::u16string ToNormalFormC(std::u16string_view text) {
  if (text.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not closed here.
  const UNormalizer2* nfc = IcuCommon().unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) throw EConvertError(Format("Text normalisation failed: %s", {IcuCommon().u_errorName(err)}));
  const int32_t length = IcuLength(text.size());
  // Composition never lengthens a text much; the first try usually fits.
  std::u16string result(text.size() + 16, u'\0');
  for (;;) {
    err = U_ZERO_ERROR;
    int32_t n = IcuCommon().unorm2_normalize(nfc, reinterpret_cast<const UChar*>(text.data()), length,
                                 reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // No room is added for a terminator: ICU reports an exact fit as a warning, which U_FAILURE
      // does not count.
      result.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) throw EConvertError(Format("Text normalisation failed: %s", {IcuCommon().u_errorName(err)}));
    result.resize(static_cast<size_t>(n));
    return result;
  }
}

// Destroying the entries closes their converters and sets through ICU, which must therefore still
// be usable. A conversion after this call builds its entry anew.
void CodePagesFinalize() {
  std::lock_guard<std::mutex> guard(g_entriesLock);
  g_entries.clear();
}

}  // namespace ostrix
