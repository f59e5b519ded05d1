/*
 * Expands a format string against a typed argument list and renders text as a quoted, escaped
 * literal for messages. Format copies plain characters through and parses each conversion from
 * left to right. It checks the argument's kind before converting it, then hands the result to Pad
 * for the field width. Malformed conversions, missing arguments and kind mismatches all leave
 * through Invalid, which throws, so no partial result is returned. QuotedText works on its own,
 * byte by byte over UTF-8.
 */
#include "platform/Format.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Exceptions.h"

namespace ostrix {

namespace {

// Being noreturn, it lets callers use it as a guard with no code after it; the message is
// concatenated directly, which keeps the error path out of Format.
[[noreturn]] void Invalid(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// A width of -1 (none given) or one shorter than the text gives no fill, so text is never cut
// here: "-42" in width 6 gets three spaces.
void Pad(std::string& out, const std::string& text, int width, bool left) {
  int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), ' ');
  out += text;
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), ' ');
}

// Digits with thousand separators (the %n conversion).
std::string Thousands(const std::string& fixed) {
  // The sign is kept out of the grouping, and a comma goes in wherever a multiple of three integer
  // digits remains: "-1234567.89" becomes "-1,234,567.89".
  size_t start = (fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < intEnd; ++i) {
    out += fixed[i];
    size_t left = intEnd - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += fixed.substr(intEnd);
  return out;
}

}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  const FormatArg* argv = args.begin();
  size_t argc = args.size();
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) Invalid(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:][-][width][.prec]type
    size_t save = i;
    // Leading digits may be an index or a width, and only a following colon tells which. For "%5d"
    // the scan goes back to the saved position and the 5 is read again as the width.
    int number = -1;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      number = (number < 0 ? 0 : number) * 10 + (fmt[i] - '0');
      ++i;
    }
    if (i < fmt.size() && fmt[i] == ':') {
      // An index also moves the running position, so "%1:s %s" takes arguments 1 and then 2.
      next = static_cast<size_t>(number < 0 ? 0 : number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      width = (width < 0 ? 0 : width) * 10 + (fmt[i] - '0');
      ++i;
    }
    int prec = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        prec = prec * 10 + (fmt[i] - '0');
        ++i;
      }
    }
    if (i >= fmt.size()) Invalid(fmt);
    // Setting bit 0x20 folds upper-case letters to lower case, so "%D" works like "%d".
    char type = static_cast<char>(fmt[i] | 0x20);
    ++i;
    if (next >= argc) Invalid(fmt);
    const FormatArg& a = argv[next++];
    std::string text;
    char buf[512];
    switch (type) {
      case 'd':
      case 'u': {
        if (a.kind() == FormatArg::Kind::Float || a.kind() == FormatArg::Kind::Text) Invalid(fmt);
        bool neg = false;
        uint64_t mag;
        if (type == 'd' && a.kind() == FormatArg::Kind::Int && a.AsInt() < 0) {
          neg = true;
          // Negating in unsigned arithmetic also holds for the lowest int64_t, whose magnitude has
          // no signed form.
          mag = 0 - static_cast<uint64_t>(a.AsInt());
        } else if (type == 'u' && a.kind() == FormatArg::Kind::Int) {
          mag = static_cast<uint32_t>(a.AsInt());  // %u reads 32 bits
        } else {
          mag = a.AsUInt();
        }
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(mag));
        text = buf;
        // Zeros go in before the sign is added, so the precision counts digits only: -5 with
        // "%.3d" gives "-005".
        if (prec > 0 && static_cast<int>(text.size()) < prec) text.insert(0, static_cast<size_t>(prec) - text.size(), '0');
        if (neg) text = std::string(1, '-') + text;
        break;
      }
      case 'x': {
        if (a.kind() == FormatArg::Kind::Float || a.kind() == FormatArg::Kind::Text) Invalid(fmt);
        // A negative signed argument prints as its 64-bit two's complement, so -1 gives sixteen F
        // digits.
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(a.AsUInt()));
        text = buf;
        if (prec > 0 && static_cast<int>(text.size()) < prec) text.insert(0, static_cast<size_t>(prec) - text.size(), '0');
        break;
      }
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        double v;
        // Integers are not converted to floating point; passing one to these conversions raises.
        if (a.kind() == FormatArg::Kind::Float)
          v = a.AsFloat();
        else
          Invalid(fmt);
        if (type == 'f' || type == 'n') {
          std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, v);
          text = buf;
          if (type == 'n') text = Thousands(text);
        } else if (type == 'e') {
          // A given precision counts significant digits, one of them before the point, hence the
          // minus one: "%.3e" prints two decimals.
          std::snprintf(buf, sizeof buf, "%.*E", (prec < 0 ? 15 : (prec == 0 ? 0 : prec - 1)), v);
          text = buf;
        } else {
          std::snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : prec, v);
          text = buf;
        }
        break;
      }
      case 's': {
        if (a.kind() != FormatArg::Kind::Text) Invalid(fmt);
        text = std::string(a.AsText());
        // The precision counts bytes, not characters.
        if (prec >= 0 && static_cast<int>(text.size()) > prec) text.resize(static_cast<size_t>(prec));
        break;
      }
      default:
        Invalid(fmt);
    }
    Pad(out, text, width, left);
  }
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto hex = [&out](unsigned c) {
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  };
  const auto unit = [&out](unsigned u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 15];
  };
  // Reading past the end yields 0, which fails the range tests below, so a sequence cut short at
  // the end is copied as it stands.
  const auto byteAt = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The short escapes must be tested before the general control range, which would otherwise
    // write a tab as "\x09".
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) hex(c);
    // U+0080 .. U+009F, in UTF-8 C2 80 .. C2 9F.
    else if (c == 0xc2 && byteAt(i + 1) < 0xa0 && byteAt(i + 1) >= 0x80)
      hex(byteAt(++i));
    // U+D800 .. U+DFFF, as a text holding an unpaired surrogate carries it:
    // ED A0 80 .. ED BF BF.
    else if (c == 0xed && byteAt(i + 1) >= 0xa0 && byteAt(i + 1) <= 0xbf && (byteAt(i + 2) & 0xc0) == 0x80) {
      // The low six bits of the two continuation bytes complete the code unit: ED A0 80 gives
      // 0xD800.
      unit(0xd000u | ((byteAt(i + 1) & 0x3fu) << 6) | (byteAt(i + 2) & 0x3fu));
      i += 2;
    } else out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

}  // namespace ostrix
