#include "platform/SingleByteTables.h"

namespace ostrix {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

constexpr void FillFromUnicode(SingleByteTable& table) {
  for (auto& b : table.FromUnicode) b = '?';
  // From the highest byte down, so that of two bytes decoding to the same
  // character the lower one encodes it.
  for (int b = 255; b >= 0; --b) {
    char16_t u = table.ToUnicode[b];
    if (u != kReplacement) table.FromUnicode[u] = static_cast<uint8_t>(b);
  }
}

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the C1 control of the
// same value and encode back to that byte, as Windows does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr SingleByteTable Make1252() {
  SingleByteTable table{};
  for (int b = 0; b < 256; ++b) table.ToUnicode[b] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
  FillFromUnicode(table);
  return table;
}

constexpr SingleByteTable kWindows1252 = Make1252();

bool IsOemCodePage(uint32_t codePage) {
  switch (codePage) {
    case 437: case 720: case 737: case 775: case 850: case 852: case 855: case 857: case 858:
    case 860: case 861: case 862: case 863: case 864: case 865: case 866: case 869:
      return true;
    default:
      return false;
  }
}

bool IsWindowsAnsiCodePage(uint32_t codePage) { return codePage == 874 || (codePage >= 1250 && codePage <= 1258); }

struct ByteFixup {
  uint32_t CodePage;
  uint8_t Byte;
  char16_t Unicode;
};

// Where Windows decodes a byte otherwise than ICU's table of the page: the
// private-use characters Windows gives the undefined bytes of the Greek,
// Hebrew and Baltic pages, the holam haser of 1255, and the not sign of 852.
constexpr ByteFixup kWindowsFixups[] = {
    {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB},
    {1255, 0xCA, 0x05BA}, {1255, 0xD9, 0xF88D}, {1255, 0xDA, 0xF88E}, {1255, 0xDB, 0xF88F},
    {1255, 0xDC, 0xF890}, {1255, 0xDD, 0xF891}, {1255, 0xDE, 0xF892}, {1255, 0xDF, 0xF893},
    {1255, 0xFB, 0xF894}, {1255, 0xFC, 0xF895}, {1255, 0xFF, 0xF896},
    {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD},
    {852, 0xAA, 0x00AC},
};

}  // namespace

const SingleByteTable& Windows1252Table() { return kWindows1252; }

std::unique_ptr<SingleByteTable> MakeSingleByteTable(uint32_t codePage, const std::array<char16_t, 256>& icuDecoded) {
  auto table = std::make_unique<SingleByteTable>();
  table->ToUnicode = icuDecoded;
  auto& t = table->ToUnicode;
  const bool oem = IsOemCodePage(codePage);
  if (oem && t[0x1A] == 0x001C && t[0x1C] == 0x007F && t[0x7F] == 0x001A) {
    // ICU keeps IBM's rotation of three control codes; Windows maps the
    // ASCII half of its OEM pages straight through.
    t[0x1A] = 0x001A;
    t[0x1C] = 0x001C;
    t[0x7F] = 0x007F;
  }
  for (const ByteFixup& fix : kWindowsFixups)
    if (fix.CodePage == codePage) t[fix.Byte] = fix.Unicode;
  if (oem || IsWindowsAnsiCodePage(codePage)) {
    // Windows decodes every byte of its ANSI pages: a byte left undefined
    // becomes the character of the same value, and encodes back. A few
    // undefined bytes of the OEM pages have a value another byte already
    // decodes to; they stay U+FFFD so that encoding remains unambiguous.
    std::array<bool, 256> used{};
    for (int b = 0; b < 256; ++b)
      if (t[b] < 256) used[t[b]] = true;
    for (int b = 0x80; b < 256; ++b) {
      if (t[b] != kReplacement && !(t[b] == 0x001A && b != 0x1A)) continue;
      t[b] = used[b] ? kReplacement : static_cast<char16_t>(b);
      used[b] = true;
    }
  }
  FillFromUnicode(*table);
  return table;
}

std::u16string DecodeSingleByte(const SingleByteTable& table, std::string_view bytes) {
  std::u16string result(bytes.size(), u'\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) result[i] = table.ToUnicode[p[i]];
  return result;
}

std::string EncodeSingleByte(const SingleByteTable& table, std::u16string_view text) {
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) result[i] = static_cast<char>(table.FromUnicode[text[i]]);
  return result;
}

}  // namespace ostrix
