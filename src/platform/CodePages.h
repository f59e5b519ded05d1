// Windows code pages: conversion between bytes and UTF-16 / UTF-8 text by
// code-page number, with Windows' own tables for the single-byte pages and
// ICU for the others. Implemented in CodePages.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrix {

constexpr uint32_t CP_UTF16LE = 1200;
constexpr uint32_t CP_UTF16BE = 1201;
constexpr uint32_t CP_ASCII = 20127;
constexpr uint32_t CP_UTF8 = 65001;
// The system ANSI code page is fixed: Windows-1252.
constexpr uint32_t SystemAnsiCodePage = 1252;
uint32_t GetACP();                // 1252
uint32_t DefaultCodePage();       // 65001
uint32_t FileSystemCodePage();    // 65001

// Whether a code page number is known here, and its maximum bytes per
// character (0 for an unknown code page).
bool IsValidCodePage(uint32_t codePage);
int CodePageMaxCharSize(uint32_t codePage);

// Code page 0 (and 3) means the system ANSI code page, 1 the OEM code page
// (437), 2 the Macintosh code page (10000). Undecodable bytes become
// U+FFFD (single-byte pages decode every byte as Windows does, the undefined
// bytes of 1252 to U+0081, U+008D, U+008F, U+0090, U+009D); unmappable
// characters encode as "?". An unknown code page raises EConvertError.
std::u16string BytesToUtf16(uint32_t codePage, std::string_view bytes);
std::string Utf16ToBytes(uint32_t codePage, std::u16string_view text);

// The position of the first character of Text that the code page has no
// exact form for (one that Utf16ToBytes would substitute, or that would
// read back as another character), or npos when the page holds all of Text.
// The UTF-16 pages hold every text. An unknown code page raises
// EConvertError.
size_t FindUnencodable(uint32_t codePage, std::u16string_view text);
// The code point of the character at Index of Text (a surrogate pair gives
// the character it stands for, an unpaired surrogate its own value).
uint32_t CodePointAt(std::u16string_view text, size_t index);

// Text in Unicode normalisation form C (composed characters).
std::u16string ToNormalFormC(std::u16string_view text);

// UTF-8 <-> UTF-16; never fail. A surrogate that is no half of a pair
// travels in the three bytes UTF-8 would give it were it a character
// (U+D800 as ED A0 80), both ways, so that any UTF-16 text comes back unit
// for unit; a pair is the four bytes of its character. Other malformed
// UTF-8 becomes U+FFFD. Text leaving the system as UTF-8 that must be well
// formed (printed, written to a file) takes U+FFFD for such a unit
// (ReplaceSurrogateUnits).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The same, appending to a buffer the caller reuses.
void AppendUtf8ToUtf16(std::string_view text, std::u16string& dest);
void AppendUtf16ToUtf8(std::u16string_view text, std::string& dest);
// Whether every byte of Text is an ASCII character (checked eight at a time):
// such a text is the same in UTF-8 and Latin-1, one UTF-16 unit a byte.
bool IsAsciiText(std::string_view text) noexcept;
// Replaces in Text every surrogate's three bytes (a unit that is no half
// of a pair, ED A0 80 to ED BF BF) by U+FFFD's, in place: well-formed UTF-8
// of the same length.
void ReplaceSurrogateUnits(std::string& text);
// Decodes the UTF-8 sequence at P (P < End) into one or two UTF-16 code
// units at Out, as the conversions above do, and moves P past it; returns
// the number of units.
int DecodeUtf8Step(const unsigned char*& p, const unsigned char* end, char16_t* out);

// Shut-down: frees the cached code-page tables and converters.
void CodePagesFinalize();

}  // namespace ostrix
