// A value of a record set's field as text, by the rules jetdump prints a
// table with: Yes/No as 1/0, currency with four decimals, the shortest
// round-trip form of floats, dates as "yyyy-mm-dd hh:nn:ss" with ".mmm" when
// there are milliseconds, binary values in upper-case hexadecimal (and
// extended dates with the fraction they hold), and the CSV field and text
// pieces both tools print with. Shared by jetdump, jetsql and the tests that
// set record-set rows beside mdb-export.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/CRTimeStamp.h"
#include "base/MemDataTypes.h"
#include "platform/DateUtils.h"
#include "platform/Variant.h"

namespace ostrix::testing {

template <typename T>
std::string Shortest(T value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

inline std::string CurrencyText(int64_t raw) {
  const bool negative = raw < 0;
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  char b[40];
  std::snprintf(b, sizeof b, "%s%llu.%04llu", negative ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return b;
}

// A CSV field: quoted (quotes doubled) when empty or holding a comma, a
// quote or a line break.
inline std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos && !text.empty()) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Bytes in upper-case hexadecimal.
inline std::string HexText(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// "yyyy-mm-dd hh:nn:ss".
inline std::string DateText(int y, int m, int d, int h, int n, int s) {
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
  return b;
}

// "yyyy-mm-dd hh:nn:ss", with ".mmm" when there are milliseconds.
inline std::string DateTimeText(TDateTime t) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(t, y, m, d, h, n, s, ms);
  std::string text = DateText(y, m, d, h, n, s);
  if (ms != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ".%03d", ms);
    text += b;
  }
  return text;
}

inline std::string FieldText(const Variant& v, uint16_t dataType) {
  // A Currency column may arrive as a plain number: it keeps its four decimals.
  if (dataType == dtCurrency && v.VType() != varCurrency && v.VType() != varString && v.VType() != varUString)
    return CurrencyText(std::llround(v.AsDouble() * 10000));
  switch (v.VType()) {
    case varBoolean:
      return v.AsBoolean() ? "1" : "0";
    case varSingle:
      return Shortest(v.AsSingle());
    case varDouble:
      return Shortest(v.AsDouble());
    case varCurrency:
      return CurrencyText(v.AsCurrency().Raw);
    case varDate:
      return DateTimeText(v.AsDateTime());
    default:
      break;
  }
  if (v.VType() == VarSQLTimeStamp()) {
    // Date/Time Extended: the fraction as it is held.
    const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
    std::string text = DateText(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
    if (ts.Fractions != 0) text += "." + std::to_string(ts.Fractions);
    return text;
  }
  if (const TVarArray* a = v.Array(); a && a->ElementSize() == 1)
    return HexText(static_cast<const uint8_t*>(a->Data()), a->ElementCount());
  return VarToStr(v);
}

}  // namespace ostrix::testing
