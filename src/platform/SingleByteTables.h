// Tables of the single-byte code pages: byte -> UTF-16 and UTF-16 -> byte.
// Windows-1252, the system ANSI code page, is a constant table; the others
// are built on first use from ICU's mapping with Windows' own choices for
// the bytes ICU leaves undefined. Implemented in SingleByteTables.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ostrix {

struct SingleByteTable {
  std::array<char16_t, 256> ToUnicode{};
  // Byte of each UTF-16 code unit; "?" for the units the page cannot encode.
  std::array<uint8_t, 65536> FromUnicode{};
};

const SingleByteTable& Windows1252Table();

// The table of a single-byte code page whose ICU decoding of each byte is
// given (U+FFFD for a byte ICU leaves undefined).
std::unique_ptr<SingleByteTable> MakeSingleByteTable(uint32_t codePage, const std::array<char16_t, 256>& icuDecoded);

std::u16string DecodeSingleByte(const SingleByteTable& table, std::string_view bytes);
std::string EncodeSingleByte(const SingleByteTable& table, std::u16string_view text);
inline std::string EncodeWindows1252(std::u16string_view text) { return EncodeSingleByte(Windows1252Table(), text); }

}  // namespace ostrix
