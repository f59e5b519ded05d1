// Locale-aware comparison and simple case mapping (ICU). The locale is the
// process's user default (en-US here). Implemented in Unicode.cpp.
#pragma once

#include <string>
#include <string_view>

namespace ostrix {

// Compare like the Windows string sort: negative, 0 or positive.
int CompareStringLocale(std::u16string_view a, std::u16string_view b, bool ignoreCase);
int CompareStringLocale(std::string_view utf8a, std::string_view utf8b, bool ignoreCase);

// Per-code-point simple upper/lower casing (lengths never change in UTF-16).
std::u16string UpperCase(std::u16string_view s);
std::u16string LowerCase(std::u16string_view s);
std::string UpperCase(std::string_view utf8);
std::string LowerCase(std::string_view utf8);
char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);
// Simple case folding of one code point (no change of length: ß stays ß).
char32_t FoldCaseChar(char32_t c);
// The code points whose simple case folding is that of c, ascending (c and
// its folding among them when they fold to it). Beyond ASCII letters only
// a character outside ASCII asks ICU.
std::u32string FoldCaseClass(char32_t c);

// ASCII-only case handling of 8-bit text: a..z count as A..Z, every other
// byte (also above 127) stands for itself.
constexpr char UpCaseAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Ordinal comparison: the first differing byte decides (negative, 0 or
// positive), else the shorter text sorts first.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;
constexpr bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCaseAscii(a[i]) != UpCaseAscii(b[i])) return false;
  return true;
}
// Whether `word` stands at position `pos` of `s` (an empty word never does).
constexpr bool MatchTextAscii(std::string_view s, size_t pos, std::string_view word) noexcept {
  return !word.empty() && pos <= s.size() && SameTextAscii(s.substr(pos, word.size()), word);
}

// Shut-down: closes the collators (opened on first use).
void UnicodeFinalize();

}  // namespace ostrix
