#include "platform/Unicode.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "platform/Exceptions.h"
#include "platform/IcuLibrary.h"
#include "platform/Format.h"

namespace ostrix {

namespace {

// The string sort of the user's default locale (en-US): punctuation and
// symbols are significant and sort before digits and letters (ICU's
// non-ignorable default), lower case before upper case at the tertiary
// level. Ignoring case drops the tertiary level and keeps accents.
// Collators are expensive to open, so both live for the process; once
// opened, ICU allows concurrent compares on one collator.
struct Collators {
  UCollator* CaseSensitive = nullptr;
  UCollator* IgnoreCase = nullptr;
  Collators() = default;
  Collators(const Collators&) = delete;
  Collators& operator=(const Collators&) = delete;
  ~Collators() {
    if (CaseSensitive) IcuCollation().ucol_close(CaseSensitive);
    if (IgnoreCase) IcuCollation().ucol_close(IgnoreCase);
  }
};

// The collators are owned by g_collatorOwner (changed under g_collatorLock)
// and published through g_collators for reads without the lock.
std::mutex g_collatorLock;
std::unique_ptr<Collators> g_collatorOwner;
std::atomic<Collators*> g_collators{nullptr};

UCollator* OpenCollator(UCollationStrength strength) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = IcuCollation().ucol_open("en_US", &err);
  if (U_FAILURE(err) || !coll) {
    if (coll) IcuCollation().ucol_close(coll);
    throw Exception(Format("Cannot open the collator of the locale en-US: %s", {IcuCommon().u_errorName(err)}));
  }
  IcuCollation().ucol_setStrength(coll, strength);
  IcuCollation().ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  IcuCollation().ucol_setAttribute(coll, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &err);
  return coll;
}

const Collators& GetCollators() {
  Collators* c = g_collators.load(std::memory_order_acquire);
  if (c) return *c;
  std::lock_guard<std::mutex> guard(g_collatorLock);
  c = g_collators.load(std::memory_order_relaxed);
  if (!c) {
    auto fresh = std::make_unique<Collators>();
    fresh->CaseSensitive = OpenCollator(UCOL_TERTIARY);
    fresh->IgnoreCase = OpenCollator(UCOL_SECONDARY);
    g_collatorOwner = std::move(fresh);
    c = g_collatorOwner.get();
    g_collators.store(c, std::memory_order_release);
  }
  return *c;
}

// ICU counts in 32-bit signed lengths.
int32_t IcuLength(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) throw EConvertError("Text too long for comparison or case mapping");
  return static_cast<int32_t>(n);
}

inline int Sign(int v) { return (v > 0) - (v < 0); }

int CollResult(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// Simple mapping of one code point; a mapping that would change the number
// of UTF-16 code units is not applied.
inline UChar32 MapCodePoint(UChar32 c, bool upper) {
  UChar32 m = upper ? IcuCommon().u_toupper(c) : IcuCommon().u_tolower(c);
  return (U16_LENGTH(m) == U16_LENGTH(c)) ? m : c;
}

std::u16string CaseUtf16(std::u16string_view s, bool upper) {
  std::u16string result(s);
  const int32_t len = IcuLength(s.size());
  for (int32_t i = 0; i < len;) {
    char16_t u = s[i];
    if (u < 0x80) {
      if (upper ? (u >= 'a' && u <= 'z') : (u >= 'A' && u <= 'Z')) result[i] = static_cast<char16_t>(u ^ 0x20);
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U16_NEXT(s.data(), i, len, c);
    UChar32 m = MapCodePoint(c, upper);
    if (m == c) continue;
    if (U16_LENGTH(m) == 1) {
      result[start] = static_cast<char16_t>(m);
    } else {
      result[start] = U16_LEAD(m);
      result[start + 1] = U16_TRAIL(m);
    }
  }
  return result;
}

std::string CaseUtf8(std::string_view s, bool upper) {
  std::string result;
  result.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t len = IcuLength(s.size());
  for (int32_t i = 0; i < len;) {
    uint8_t b = p[i];
    if (b < 0x80) {
      if (upper ? (b >= 'a' && b <= 'z') : (b >= 'A' && b <= 'Z')) b ^= 0x20;
      result.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      // Ill-formed bytes are kept as they are.
      result.append(s.data() + start, static_cast<size_t>(i - start));
      continue;
    }
    UChar32 m = upper ? IcuCommon().u_toupper(c) : IcuCommon().u_tolower(c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, m);
    result.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return result;
}

}  // namespace

int CompareStringLocale(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  const Collators& c = GetCollators();
  return CollResult(IcuCollation().ucol_strcoll(ignoreCase ? c.IgnoreCase : c.CaseSensitive, reinterpret_cast<const UChar*>(a.data()),
                                 IcuLength(a.size()), reinterpret_cast<const UChar*>(b.data()),
                                 IcuLength(b.size())));
}

int CompareStringLocale(std::string_view utf8a, std::string_view utf8b, bool ignoreCase) {
  const Collators& c = GetCollators();
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = IcuCollation().ucol_strcollUTF8(ignoreCase ? c.IgnoreCase : c.CaseSensitive, utf8a.data(),
                                        IcuLength(utf8a.size()), utf8b.data(),
                                        IcuLength(utf8b.size()), &err);
  if (U_FAILURE(err)) throw Exception(Format("Text comparison failed: %s", {IcuCommon().u_errorName(err)}));
  return CollResult(r);
}

std::u16string UpperCase(std::u16string_view s) { return CaseUtf16(s, true); }
std::u16string LowerCase(std::u16string_view s) { return CaseUtf16(s, false); }
std::string UpperCase(std::string_view utf8) { return CaseUtf8(utf8, true); }
std::string LowerCase(std::string_view utf8) { return CaseUtf8(utf8, false); }

char16_t UpperChar(char16_t c) { return static_cast<char16_t>(MapCodePoint(c, true)); }
char16_t LowerChar(char16_t c) { return static_cast<char16_t>(MapCodePoint(c, false)); }

char32_t FoldCaseChar(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(IcuCommon().u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::u32string FoldCaseClass(char32_t c) {
  if (c < 0x80) {
    // The two characters beyond ASCII that fold to an ASCII letter: the
    // long s and the Kelvin sign.
    const char32_t lower = c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (lower < 'a' || lower > 'z') return std::u32string(1, c);
    std::u32string members{lower - 0x20, lower};
    if (lower == 's') members += U'\u017F';
    if (lower == 'k') members += U'\u212A';
    return members;
  }
  const TIcuCommonApi& icu = IcuCommon();
  const char32_t folded = FoldCaseChar(c);
  // ICU's case closure of c: every code point case-insensitively equal to
  // it (beside strings, which fold to more than one), a superset of those
  // sharing its simple folding.
  USet* set = icu.uset_openEmpty();
  if (set == nullptr) throw std::bad_alloc();
  const std::unique_ptr<USet, void (*)(USet*)> owner(set, IcuCommon().uset_close);
  icu.uset_add(set, static_cast<UChar32>(c));
  icu.uset_add(set, static_cast<UChar32>(folded));
  icu.uset_closeOver(set, USET_CASE_INSENSITIVE);
  std::u32string members;
  const int32_t items = icu.uset_getItemCount(set);
  for (int32_t i = 0; i < items; ++i) {
    UChar32 first = 0, last = -1;
    UErrorCode err = U_ZERO_ERROR;
    // A string item (length above 0) is no single code point.
    if (icu.uset_getItem(set, i, &first, &last, nullptr, 0, &err) != 0) continue;
    for (UChar32 m = first; m <= last; ++m)
      if (FoldCaseChar(static_cast<char32_t>(m)) == folded) members += static_cast<char32_t>(m);
  }
  std::sort(members.begin(), members.end());
  return members;
}

int CompareTextAscii(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<uint8_t>(UpCaseAscii(a[i])) - static_cast<uint8_t>(UpCaseAscii(b[i]));
    if (d != 0) return d;
  }
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

void UnicodeFinalize() {
  std::lock_guard<std::mutex> guard(g_collatorLock);
  g_collators.store(nullptr, std::memory_order_release);
  g_collatorOwner.reset();
}

}  // namespace ostrix
