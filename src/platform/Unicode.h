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

// Ordinal, ASCII-only case-insensitive comparison of 8-bit text.
int CompareTextAscii(std::string_view a, std::string_view b);
bool SameTextAscii(std::string_view a, std::string_view b);

// Shut-down: closes the collators (opened on first use).
void UnicodeFinalize();

}  // namespace ostrix
