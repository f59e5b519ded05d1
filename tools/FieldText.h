// A value of a record set's field as text, by the rules jetdump prints a
// table with: Yes/No as 1/0, currency with four decimals, the shortest
// round-trip form of floats, dates as "yyyy-mm-dd hh:nn:ss" with ".mmm" when
// there are milliseconds, binary values in upper-case hexadecimal (and
// extended dates with the fraction they hold), and the CSV field and text
// pieces both tools print with. Shared by jetdump, jetsql and the tests that
// set record-set rows beside mdb-export. jetsql prints a Decimal result
// column as AppendDecimal.
//
// Each text has an Append form, which writes it at the end of an output
// buffer without a string of its own (what the tools use row after row), and
// a form that returns it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/CRTimeStamp.h"
#include "base/MemDataTypes.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/NumText.h"
#include "platform/Variant.h"

namespace ostrix::testing {

template <typename T>
void AppendShortest(std::string& out, T value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

template <typename T>
std::string Shortest(T value) {
  std::string text;
  AppendShortest(text, value);
  return text;
}

// VALUE in WIDTH decimal digits (leading zeros) at P; VALUE lies below
// 10^WIDTH. Returns the end.
inline char* PutDigits(char* p, unsigned value, int width) {
  for (int i = width; i-- > 0; value /= 10) p[i] = static_cast<char>('0' + value % 10);
  return p + width;
}

inline void AppendCurrency(std::string& out, int64_t raw) {
  const bool negative = raw < 0;
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  char b[32];
  char* p = b;
  if (negative) *p++ = '-';
  p = std::to_chars(p, b + sizeof b, a / 10000).ptr;
  *p++ = '.';
  p = PutDigits(p, static_cast<unsigned>(a % 10000), 4);
  out.append(b, p);
}

inline std::string CurrencyText(int64_t raw) {
  std::string text;
  AppendCurrency(text, raw);
  return text;
}

// Whether TEXT must be quoted as a CSV field: empty, or holding a comma, a
// quote or a line break.
inline bool NeedsCsvQuotes(std::string_view text) {
  for (char c : text)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  return text.empty();
}

// TEXT as a CSV field: quoted (quotes doubled) when NeedsCsvQuotes.
inline void AppendCsv(std::string& out, std::string_view text) {
  if (!NeedsCsvQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Writes OUT to standard output as well-formed UTF-8: a surrogate that is
// no half of a pair, which a text carries in its three bytes, prints as
// U+FFFD (as mdbtools prints it). OUT may be changed.
inline void PrintText(std::string& out) {
  ReplaceSurrogateUnits(out);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

inline std::string Csv(std::string_view text) {
  std::string out;
  AppendCsv(out, text);
  return out;
}

// The text appended to OUT from START on becomes a CSV field.
inline void MakeCsvField(std::string& out, size_t start) {
  if (!NeedsCsvQuotes(std::string_view(out).substr(start))) return;
  const std::string text = out.substr(start);
  out.resize(start);
  AppendCsv(out, text);
}

// Bytes in upper-case hexadecimal.
inline void AppendHex(std::string& out, const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  out.reserve(out.size() + n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
}

inline std::string HexText(const uint8_t* p, size_t n) {
  std::string out;
  AppendHex(out, p, n);
  return out;
}

// "yyyy-mm-dd hh:nn:ss" (printf's %04d and %02d for parts out of range).
inline void AppendDate(std::string& out, int y, int m, int d, int h, int n, int s) {
  const auto in = [](int v, int limit) { return v >= 0 && v < limit; };
  char b[80];
  if (!in(y, 10000) || !in(m, 100) || !in(d, 100) || !in(h, 100) || !in(n, 100) || !in(s, 100)) {
    const int length = std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    out.append(b, static_cast<size_t>(length));
    return;
  }
  char* p = PutDigits(b, static_cast<unsigned>(y), 4);
  *p++ = '-';
  p = PutDigits(p, static_cast<unsigned>(m), 2);
  *p++ = '-';
  p = PutDigits(p, static_cast<unsigned>(d), 2);
  *p++ = ' ';
  p = PutDigits(p, static_cast<unsigned>(h), 2);
  *p++ = ':';
  p = PutDigits(p, static_cast<unsigned>(n), 2);
  *p++ = ':';
  p = PutDigits(p, static_cast<unsigned>(s), 2);
  out.append(b, p);
}

inline std::string DateText(int y, int m, int d, int h, int n, int s) {
  std::string text;
  AppendDate(text, y, m, d, h, n, s);
  return text;
}

// "yyyy-mm-dd hh:nn:ss", with ".mmm" when there are milliseconds.
inline void AppendDateTime(std::string& out, TDateTime t) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(t, y, m, d, h, n, s, ms);
  AppendDate(out, y, m, d, h, n, s);
  if (ms == 0) return;
  char b[16];
  if (ms > 0 && ms < 1000) {
    b[0] = '.';
    out.append(b, PutDigits(b + 1, static_cast<unsigned>(ms), 3));
    return;
  }
  const int length = std::snprintf(b, sizeof b, ".%03d", ms);
  out.append(b, static_cast<size_t>(length));
}

inline std::string DateTimeText(TDateTime t) {
  std::string text;
  AppendDateTime(text, t);
  return text;
}

// The number of a Decimal result column (SQL gives it as a double) as
// jetsql prints it: the double's shortest text, without an exponent, and
// with zeros to SCALE fraction digits where that text has at most 15
// significant digits: a Numeric(18, 6) 50.325 prints as the 50.325000 that
// is stored, while no zero stands for a digit the double does not hold.
inline void AppendDecimal(std::string& out, const Variant& v, int scale) {
  const double d = v.AsDouble();
  const std::string text = ShortestPlainText(d);
  if (text.empty()) {  // not finite
    AppendShortest(out, d);
    return;
  }
  const size_t first = text.find_first_of("123456789");
  const size_t last = text.find_last_of("123456789");
  size_t significant = 0;
  if (first != std::string::npos)
    for (size_t i = first; i <= last; ++i) significant += text[i] != '.';
  out += text;
  if (significant > 15) return;
  const size_t dot = text.find('.');
  const int have = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  if (have >= scale) return;
  if (dot == std::string::npos) out += '.';
  out.append(static_cast<size_t>(scale - have), '0');
}

inline void AppendFieldText(std::string& out, const Variant& v, uint16_t dataType) {
  // A Currency column may arrive as a plain number: it keeps its four decimals.
  if (dataType == dtCurrency && v.VType() != varCurrency && v.VType() != varString && v.VType() != varUString) {
    AppendCurrency(out, std::llround(v.AsDouble() * 10000));
    return;
  }
  switch (v.VType()) {
    case varString:
      out += v.StringValue();
      return;
    case varBoolean:
      out += v.AsBoolean() ? '1' : '0';
      return;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64:
      AppendShortest(out, v.AsInt64());
      return;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      AppendShortest(out, v.AsUInt64());
      return;
    case varSingle:
      AppendShortest(out, v.AsSingle());
      return;
    case varDouble:
      AppendShortest(out, v.AsDouble());
      return;
    case varCurrency:
      AppendCurrency(out, v.AsCurrency().Raw);
      return;
    case varDate:
      AppendDateTime(out, v.AsDateTime());
      return;
    default:
      break;
  }
  if (v.VType() == VarSQLTimeStamp()) {
    // Date/Time Extended: the fraction as it is held.
    const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
    AppendDate(out, ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
    if (ts.Fractions != 0) {
      out += '.';
      AppendShortest(out, ts.Fractions);
    }
    return;
  }
  if (const TVarArray* a = v.Array(); a && a->ElementSize() == 1) {
    AppendHex(out, static_cast<const uint8_t*>(a->Data()), a->ElementCount());
    return;
  }
  out += VarToStr(v);
}

inline std::string FieldText(const Variant& v, uint16_t dataType) {
  std::string text;
  AppendFieldText(text, v, dataType);
  return text;
}

// The value as a CSV field: AppendFieldText, quoted where NeedsCsvQuotes.
// A Decimal result column (BCD, FmtBCD) given its SCALE prints as
// AppendDecimal.
inline void AppendCsvField(std::string& out, const Variant& v, uint16_t dataType, int scale = -1) {
  const size_t start = out.size();
  if (scale >= 0 && (dataType == dtBCD || dataType == dtFmtBCD) && v.VType() != varString)
    AppendDecimal(out, v, scale);
  else
    AppendFieldText(out, v, dataType);
  MakeCsvField(out, start);
}

}  // namespace ostrix::testing
