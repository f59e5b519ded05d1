// Column value encoding: the stored bytes of every fixed type, decimals,
// GUIDs, date-times, text and the wrapper of calculated columns.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "base/CRBigInteger.h"
#include "base/CRFunctions.h"
#include "base/CRTimeStamp.h"
#include "base/MemUtils.h"
#include "convert/DateTimeText.h"
#include "jet/JetFormat.h"
#include "jet/JetLongValue.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/LargeBuffers.h"
#include "platform/NumText.h"

namespace ostrix {

// A column made for a bare type (property values, tests) is laid out as its
// type is: a Short Text column is variable, not a fixed-length one.
TJetColumn::TJetColumn(TJetTable* table, const TJetFormat& format, uint8_t typeCode)
    : Table(table), Format(format), TypeCode(typeCode), DataType(std::make_unique<TJetDataType>(typeCode, format)) {
  IsVariable = DataType->Desc.IsVariable;
}

namespace {

void RequireSize(std::span<const uint8_t> bytes, size_t size, uint8_t code) {
  if (bytes.size() < size)
    throw EJetDamage("Stored value of type %d is %d bytes long, expected %d", {code, bytes.size(), size});
}

// The caller has checked that Bytes holds sizeof(T) bytes.
template <typename T>
T LoadInt(std::span<const uint8_t> bytes, bool littleEndian) {
  using U = std::make_unsigned_t<T>;
  static_assert(sizeof(U) == 2 || sizeof(U) == 4 || sizeof(U) == 8);
  U v;
  std::memcpy(&v, bytes.data(), sizeof v);
  if (littleEndian != (std::endian::native == std::endian::little)) {
    if constexpr (sizeof(U) == 2)
      v = __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
      v = __builtin_bswap32(v);
    else
      v = __builtin_bswap64(v);
  }
  return static_cast<T>(v);
}

template <typename T>
TBytes StoreInt(T value, bool littleEndian) {
  TBytes out(sizeof(T));
  uint64_t v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[littleEndian ? i : sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

double LoadDouble(std::span<const uint8_t> bytes, bool littleEndian) {
  uint64_t bits = LoadInt<uint64_t>(bytes, littleEndian);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TBytes StoreDouble(double d, bool littleEndian) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return StoreInt(bits, littleEndian);
}

// The two hexadecimal digits (upper case) of every byte.
struct THexPairs {
  char Text[512];
};

constexpr THexPairs MakeHexPairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  THexPairs pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs.Text[2 * i] = digits[i >> 4];
    pairs.Text[2 * i + 1] = digits[i & 0x0F];
  }
  return pairs;
}

constexpr THexPairs kHexPairs = MakeHexPairs();

// The text of 16 stored bytes into Out (TJetColumn::GuidTextLength
// characters).
void WriteGuidText(const uint8_t* b, bool littleEndian, char* out) {
  uint8_t g[16];
  std::memcpy(g, b, 16);
  if (littleEndian) TJetColumn::SwapGuidFields(g);
  // Where the digits of each byte go: the braces and dashes between.
  static constexpr uint8_t kAt[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
  out[0] = '{';
  out[9] = out[14] = out[19] = out[24] = '-';
  out[37] = '}';
  for (size_t i = 0; i < 16; ++i) std::memcpy(out + kAt[i], kHexPairs.Text + 2 * g[i], 2);
}

std::string GuidToText(std::span<const uint8_t> b, bool littleEndian) {
  std::string s(TJetColumn::GuidTextLength, '\0');
  WriteGuidText(b.data(), littleEndian, s.data());
  return s;
}

TBytes TextToGuid(const std::string& s, bool littleEndian) {
  TGUID guid;
  if (!TryTextToGuid(s, guid)) throw EConvertError(QuotedText(s) + " is not a valid GUID value");
  TBytes g(16);
  for (int i = 0; i < 4; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(guid.D1 >> (24 - 8 * i));
  g[4] = static_cast<uint8_t>(guid.D2 >> 8);
  g[5] = static_cast<uint8_t>(guid.D2);
  g[6] = static_cast<uint8_t>(guid.D3 >> 8);
  g[7] = static_cast<uint8_t>(guid.D3);
  std::memcpy(g.data() + 8, guid.D4, 8);
  if (littleEndian) TJetColumn::SwapGuidFields(g.data());
  return g;
}

// Little-endian decimals hold the 128-bit magnitude as four 4-byte groups,
// most significant group first, each group little-endian.
void SwapDecimalGroups(uint8_t* magnitude) {
  for (int g = 0; g < 4; ++g) std::reverse(magnitude + 4 * g, magnitude + 4 * g + 4);
}

const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings fs = DefaultFormatSettings();
    fs.DecimalSeparator = '.';
    return fs;
  }();
  return settings;
}

// The nearest double of a stored Decimal, straight from its magnitude.
double DecimalToDouble(std::span<const uint8_t> bytes, int32_t scale, bool littleEndian) {
  uint8_t magnitude[16];
  std::memcpy(magnitude, bytes.data() + 1, 16);
  if (littleEndian) SwapDecimalGroups(magnitude);
  uint64_t high = 0, low = 0;
  for (int i = 0; i < 8; ++i) {
    high = (high << 8) | magnitude[i];
    low = (low << 8) | magnitude[8 + i];
  }
  return ScaledIntegerToDouble(high, low, scale, (bytes[0] & 0x80) != 0);
}

Variant ReadDecimal(std::span<const uint8_t> bytes, int32_t scale, bool littleEndian) {
  uint8_t magnitude[16];
  std::memcpy(magnitude, bytes.data() + 1, 16);
  if (littleEndian) SwapDecimalGroups(magnitude);
  bool negative = (bytes[0] & 0x80) != 0;
  std::string digits = TBigInteger::CreateFromBytes(std::span<const uint8_t>(magnitude, 16), 0, 16).ToString();
  if (digits == "0") return VarFMTBcdCreate(StrToBcd("0", PointSettings()));
  if (scale > 0) {
    if (static_cast<int32_t>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  }
  if (negative) digits.insert(0, 1, '-');
  return VarFMTBcdCreate(StrToBcd(digits, PointSettings()));
}

// The decimal text a double is written from into a Decimal column of Scale:
// its shortest text that reads back as the same double (at most 17
// significant digits, no exponent), so that every value of up to 15 digits,
// and any large one the column holds, keeps its digits through SQL; where
// that text has more fraction digits than Scale, the 15-digit text, which
// drops the binary noise of a computed value (0.1 + 0.2 is written 0.3).
std::string DoubleDecimalText(const Variant& value, int32_t scale, char separator) {
  std::string text = ShortestPlainText(value.AsDouble());
  if (text.empty()) return VarToStr(value);  // not finite
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    if (static_cast<int32_t>(text.size() - dot - 1) > scale) return VarToStr(value);
    text[dot] = separator;
  }
  return text;
}

// A Decimal column's text split into its parts: an optional "-", integer
// digits, and after the separator fraction digits; at least one digit in
// all. False for any other text.
struct TDecimalText {
  bool Negative = false;
  std::string_view IntPart, FracPart;
};

bool SplitDecimalText(std::string_view text, char separator, TDecimalText& parts) {
  parts.Negative = !text.empty() && text[0] == '-';
  if (parts.Negative) text.remove_prefix(1);
  parts.IntPart = text;
  parts.FracPart = {};
  if (size_t dot = text.find(separator); dot != std::string_view::npos) {
    parts.IntPart = text.substr(0, dot);
    parts.FracPart = text.substr(dot + 1);
  }
  auto digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  return !(parts.IntPart.empty() && parts.FracPart.empty()) && digits(parts.IntPart) && digits(parts.FracPart);
}

TBytes WriteDecimal(const TJetValue& value, int32_t precision, int32_t scale, char separator, bool littleEndian) {
  std::string original = value.DataType == jdtShortText    ? VarToStr(value.Value)
                         : value.IsNull()                  ? std::string("0")
                         : value.Value.VType() == varDouble ? DoubleDecimalText(value.Value, scale, separator)
                                                            : VarToStr(value.Value);
  auto bad = [&] { return EConvertError(ostrix::Format("%s is not a valid decimal value", {original})); };
  TDecimalText parts;
  if (!SplitDecimalText(original, separator, parts)) throw bad();
  const bool negative = parts.Negative;
  // Zeros that carry no value (leading integer zeros, trailing fraction
  // zeros) are not counted, so a value read from the file writes back as it was.
  std::string_view intPart = parts.IntPart, fracPart = parts.FracPart;
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.remove_suffix(1);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  std::string digits = std::string(intPart) + std::string(fracPart);
  if (static_cast<int32_t>(digits.size()) > precision || static_cast<int32_t>(fracPart.size()) > scale) throw bad();
  digits.append(static_cast<size_t>(scale) - fracPart.size(), '0');
  if (digits.empty()) digits = "0";
  TBigInteger big = TBigInteger::CreateFromString(digits, 10);
  std::vector<uint8_t> magnitude = big.GetBytes(16);
  TBytes out(17, 0);
  std::memcpy(out.data() + 1, magnitude.data(), 16);
  if (littleEndian) SwapDecimalGroups(out.data() + 1);
  bool isZero = std::all_of(magnitude.begin(), magnitude.end(), [](uint8_t b) { return b == 0; });
  if (negative && !isZero) out[0] = 0x80;
  return out;
}

Variant ByteArray(const uint8_t* p, size_t n) {
  Variant v;
  CreateVariantArray(v, {0, static_cast<int32_t>(n) - 1}, varByte);
  if (n > 0) std::memcpy(v.MutableArray()->Data(), p, n);
  return v;
}

}  // namespace

// ---- Date/Time Extended ----

TJetExtendedDateTime DecodeExtendedDateTime(const uint8_t* bytes, size_t count) {
  if (count < 42) throw EJetDamage("Stored value of type %d is %d bytes long, expected %d", {20, count, 42});
  auto number = [&](size_t from, size_t n) {
    int64_t v = 0;
    for (size_t i = from; i < from + n; ++i) {
      uint8_t c = bytes[i];
      if (c < '0' || c > '9') throw EJetDamage("Invalid extended date/time value");
      v = v * 10 + (c - '0');
    }
    return v;
  };
  return TJetExtendedDateTime{number(0, 19), number(20, 12), number(32, 7)};
}

TBytes EncodeExtendedDateTime(const TJetExtendedDateTime& value) {
  auto digits = [](int64_t v, size_t n) {
    std::string s(n, '0');
    for (size_t i = n; i > 0 && v > 0; --i, v /= 10) s[i - 1] = static_cast<char>('0' + v % 10);
    return s;
  };
  if (value.Days < 0 || value.Seconds < 0 || value.Fraction < 0 || value.Fraction > 9999999)
    throw EJetError("Invalid extended date/time value");
  std::string s = digits(value.Days, 19) + ":" + digits(value.Seconds, 12) + digits(value.Fraction, 7) + ":7";
  TBytes out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

TSQLTimeStamp ExtendedDateTimeToTimeStamp(const TJetExtendedDateTime& value, uint8_t& ticks) {
  // Day 1 is 0001-01-02 here: 0001-01-01 is day 0, 9999-12-31 day 3652058.
  if (value.Days < 0 || value.Days > 3652058 || value.Seconds < 0 || value.Seconds >= 86400 || value.Fraction < 0 ||
      value.Fraction > 9999999)
    throw EJetDamage("Invalid extended date/time value");
  int year, month, day;
  DecodeDate(static_cast<TDateTime>(value.Days - 693593), year, month, day);
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(year);
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(day);
  ts.Hour = static_cast<uint16_t>(value.Seconds / 3600);
  ts.Minute = static_cast<uint16_t>(value.Seconds / 60 % 60);
  ts.Second = static_cast<uint16_t>(value.Seconds % 60);
  ts.Fractions = static_cast<uint32_t>(value.Fraction / 10);
  ticks = static_cast<uint8_t>(value.Fraction % 10);
  return ts;
}

TJetExtendedDateTime TimeStampToExtendedDateTime(const TSQLTimeStamp& ts, uint8_t ticks) {
  TDateTime date;
  if (!TryEncodeDate(ts.Year, ts.Month, ts.Day, date) || ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59 ||
      ts.Fractions > 999999 || ticks > 9)
    throw EJetError("Invalid extended date/time value");
  TJetExtendedDateTime x;
  x.Days = static_cast<int64_t>(date) + 693593;
  x.Seconds = ts.Hour * 3600 + ts.Minute * 60 + ts.Second;
  x.Fraction = static_cast<int64_t>(ts.Fractions) * 10 + ticks;
  return x;
}

namespace {

// A value of another kind: its text read as a date text (ReadDateText), to
// its 100 nanoseconds.
TJetExtendedDateTime TextToExtendedDateTime(const std::string& text) {
  const TDateText date = ReadDateTextOrRaise(text);
  TJetExtendedDateTime x;
  x.Days = static_cast<int64_t>(EncodeDate(date.Year, date.Month, date.Day)) + 693593;
  x.Seconds = (date.Hour * 60 + date.Minute) * 60 + date.Second;
  x.Fraction = date.Ticks;
  return x;
}

}  // namespace

// ---- calculated columns ----

TBytes TJetColumn::WrapCalculatedValue(const TBytes& bytes) {
  TBytes out(16, 0);
  uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), 3, 0);
  return out;
}

TBytes TJetColumn::UnwrapCalculatedValue(std::span<const uint8_t> bytes) {
  if (bytes.size() < 20) return TBytes(bytes.begin(), bytes.end());
  uint32_t n = static_cast<uint32_t>(bytes[16]) | static_cast<uint32_t>(bytes[17]) << 8 |
               static_cast<uint32_t>(bytes[18]) << 16 | static_cast<uint32_t>(bytes[19]) << 24;
  size_t take = std::min<size_t>(n, bytes.size() - 20);
  return TBytes(bytes.begin() + 20, bytes.begin() + 20 + static_cast<ptrdiff_t>(take));
}

// ---- value codec ----

void TJetColumn::ReadValue(std::span<const uint8_t> stored, TJetValue& value, bool littleEndian) const {
  TBytes unwrapped;
  std::span<const uint8_t> bytes = stored;
  if (IsCalculated && TypeCode != jdtLongText) {
    unwrapped = UnwrapCalculatedValue(stored);
    bytes = unwrapped;
  }
  // Each case checks the size first and then assigns the Variant in place.
  Variant& v = value.Value;
  uint8_t ticks = 0;
  TNumber number;
  if (DecodeNumber(bytes, littleEndian, number)) {
    switch (TypeCode) {
      case jdtByte: v = Variant(static_cast<uint8_t>(number.Integer)); break;
      case jdtInteger: v = Variant(static_cast<int16_t>(number.Integer)); break;
      case jdtLongInteger: v = Variant(static_cast<int32_t>(number.Integer)); break;
      case jdtLargeNumber: v = Variant(number.Integer); break;
      // The stored integer is the amount times 10000: taken as it is, with
      // every decimal and the whole 64-bit range.
      case jdtCurrency: v = Variant(Currency::FromRaw(number.Integer)); break;
      case jdtSingle: v = Variant(static_cast<float>(number.Real)); break;
      case jdtDouble: v = Variant(number.Real); break;
      default: v = Variant::FromDateTime(number.Real); break;  // Date/Time
    }
    value.DataType = TypeCode;
    value.SearchOperator = 0;
    value.ExtendedTicks = 0;
    return;
  }
  switch (TypeCode) {
    case jdtYesNo: throw EJetError("Tried to read a boolean from data instead of null mask");
    case jdtBinary: v = ByteArray(bytes.data(), bytes.size()); break;
    case jdtShortText: v = Variant(ReadText(bytes.data(), bytes.size())); break;
    case jdtReplicationID: RequireSize(bytes, 16, TypeCode); v = Variant(GuidToText(bytes, littleEndian)); break;
    case jdtDecimal: RequireSize(bytes, 17, TypeCode); v = ReadDecimal(bytes, Scale, littleEndian); break;
    case jdtDateTimeExtended:
      v = VarSQLTimeStampCreate(ExtendedDateTimeToTimeStamp(DecodeExtendedDateTime(bytes.data(), bytes.size()), ticks));
      break;
    case jdtComplex:
      // The unsigned 32-bit id under which the column's values are kept in its
      // flat table. Only a row's own id is written back (an update keeps it).
      RequireSize(bytes, 4, TypeCode);
      v = Variant(LoadInt<uint32_t>(bytes, littleEndian));
      break;
    default: RaiseNoCodec();
  }
  value.DataType = TypeCode;
  value.SearchOperator = 0;
  value.ExtendedTicks = ticks;
}

bool TJetColumn::DecodeNumber(std::span<const uint8_t> bytes, bool littleEndian, TNumber& number) const {
  switch (TypeCode) {
    case jdtByte: RequireSize(bytes, 1, TypeCode); number.Integer = bytes[0]; return true;
    case jdtInteger: RequireSize(bytes, 2, TypeCode); number.Integer = LoadInt<int16_t>(bytes, littleEndian); return true;
    case jdtLongInteger:
      RequireSize(bytes, 4, TypeCode);
      number.Integer = LoadInt<int32_t>(bytes, littleEndian);
      return true;
    case jdtLargeNumber:
    case jdtCurrency:
      RequireSize(bytes, 8, TypeCode);
      number.Integer = LoadInt<int64_t>(bytes, littleEndian);
      return true;
    case jdtSingle: {
      RequireSize(bytes, 4, TypeCode);
      const uint32_t bits = LoadInt<uint32_t>(bytes, littleEndian);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      number.Real = f;
      return true;
    }
    case jdtDouble:
    case jdtDateTime: RequireSize(bytes, 8, TypeCode); number.Real = LoadDouble(bytes, littleEndian); return true;
    default: return false;
  }
}

void TJetColumn::SwapGuidFields(uint8_t* guid) {
  std::reverse(guid, guid + 4);
  std::reverse(guid + 4, guid + 6);
  std::reverse(guid + 6, guid + 8);
}

bool TJetColumn::ReadGuidText(std::span<const uint8_t> bytes, char* out) const {
  if (IsCalculated || TypeCode != jdtReplicationID || bytes.size() < 16) return false;
  WriteGuidText(bytes.data(), true, out);
  return true;
}

bool TJetColumn::ReadNumber(std::span<const uint8_t> bytes, TNumber& number) const {
  if (IsCalculated) return false;
  if (TypeCode == jdtDecimal) {
    RequireSize(bytes, 17, TypeCode);
    number.Real = DecimalToDouble(bytes, Scale, true);
    return true;
  }
  return DecodeNumber(bytes, true, number);
}

namespace {

// The characters of a text a refusal quotes before it cuts it.
constexpr size_t kRefusedTextShown = 40;

// The UTF-16 units of UTF-8 text (Access counts a text's length in them):
// one for each lead byte, two for a character beyond the Basic Multilingual
// Plane.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80;
    units += b >= 0xF0;
  }
  return units;
}

}  // namespace

std::string MessageValueText(const Variant& value) {
  const Variant& v = FindVarData(value);
  const TVarType type = v.VType();
  if (v.IsNull() || v.IsEmpty()) return "Null";
  if (VarTypeIsText(type)) {
    std::string converted;
    const std::string_view text =
        type == varString ? std::string_view(v.StringValue()) : std::string_view(converted = v.AsString());
    // Cut after the characters shown, never inside one.
    size_t end = 0;
    for (size_t shown = 0; end < text.size(); ++end) {
      if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && shown++ == kRefusedTextShown) break;
    }
    if (end == text.size()) return QuotedText(text);
    return ostrix::Format("%s... (%d characters)",
                          {QuotedText(text.substr(0, end)), static_cast<int64_t>(Utf16Units(text))});
  }
  if (const TVarArray* a = v.Array(); a != nullptr && a->ElementSize() == 1)
    return ostrix::Format("%d bytes", {static_cast<int64_t>(a->ElementCount())});
  if (type == varDouble || type == varSingle) {
    const double number = v.AsDouble();
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "infinity" : "-infinity";
  }
  if (type == varBoolean) return v.AsBoolean() ? "True" : "False";
  try {
    return VarToStr(v);
  } catch (const Exception&) {
    return VarTypeAsText(type);
  }
}

std::string ColumnValuesText(TJetColumnSet& values) {
  std::string out;
  for (int32_t i = 0; i < values.GetCount(); ++i) {
    if (i > 0) out += ", ";
    out += ostrix::Format("\"%s\" = %s", {values.GetName(i), MessageValueText(values.GetValue(i)->Value)});
  }
  return out;
}

void TJetColumn::RefuseValue(const Variant& value, std::string_view reason) const {
  const Variant& v = FindVarData(value);
  std::optional<std::string> text;
  if (VarTypeIsText(v.VType())) text = v.VType() == varString ? v.StringValue() : v.AsString();
  throw EJetValueRefused(ostrix::Format("Column \"%s\" (%s) cannot store ", {Name, DataType->Desc.Name}),
                         (text ? "the text " : "") + MessageValueText(v), std::string(": ").append(reason), Name,
                         std::move(text));
}

std::string_view TJetColumn::TakenKind() const {
  switch (TypeCode) {
    case jdtOLEObject: case jdtBinary: return "the column takes only bytes";
    case jdtShortText: case jdtLongText: return "the column takes text";
    case jdtYesNo: return "the column takes a number or True or False";
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: case jdtSingle:
    case jdtDouble: case jdtDecimal:
      return "the column takes a number";
    case jdtDateTime: case jdtDateTimeExtended: return "the column takes a date and time";
    case jdtReplicationID: return "the column takes the text of a GUID";
    default: return {};
  }
}

std::string TJetColumn::DateAndTimeRefusal() const {
  switch (TypeCode) {
    case jdtShortText: case jdtLongText: case jdtDateTime: case jdtDateTimeExtended: case jdtOLEObject: case jdtBinary:
      return {};
    default: {
      const std::string_view takes = TakenKind();
      return takes.empty() ? std::string() : std::string(takes).append(", not a date and time");
    }
  }
}

void TJetColumn::RefuseWrongKind(const TJetValue& value) const {
  if (value.IsNull()) return;
  const bool bytes = VarIsArray(FindVarData(value.Value));
  if (TypeCode == jdtOLEObject || TypeCode == jdtBinary) {
    if (!bytes) RefuseValue(value.Value, TakenKind());
  } else if (bytes) {
    if (const std::string_view takes = TakenKind(); !takes.empty())
      RefuseValue(value.Value, std::string(takes).append(", not bytes"));
  }
}

void TJetColumn::RefuseNonNumber(const TJetValue& value) const {
  RefuseWrongKind(value);
  enum class TKind { Exact, Floating, Decimal, YesNo, Date };
  TKind kind;
  switch (TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: kind = TKind::Exact; break;
    case jdtSingle: case jdtDouble: kind = TKind::Floating; break;
    case jdtDecimal: kind = TKind::Decimal; break;
    case jdtYesNo: kind = TKind::YesNo; break;
    case jdtDateTime: case jdtDateTimeExtended: kind = TKind::Date; break;
    default: return;
  }
  const Variant& v = FindVarData(value.Value);
  const TVarType type = v.VType();
  if (!VarTypeIsText(type)) {
    if ((type != varSingle && type != varDouble) || kind == TKind::Floating || kind == TKind::YesNo ||
        kind == TKind::Date)
      return;
    const double number = v.AsDouble();
    if (std::isfinite(number)) return;
    RefuseValue(v, "it holds only finite numbers");
  }
  // The conversions read a text up to its first zero byte and would store
  // what stands before it. A date's text (as parameters of dates are bound)
  // is looked at for that alone.
  const bool narrow = type == varString;
  if (kind == TKind::Date) {
    if (narrow) {
      const std::string& date = v.StringValue();
      if (std::memchr(date.data(), 0, date.size()) == nullptr) return;
    } else if (v.WideStringValue().find(u'\0') == std::u16string::npos) {
      return;
    }
  }
  // A text that is no decimal number (nor True or False) is refused before
  // a conversion reads it in its own way: the integer reading takes "$10"
  // as hexadecimal 16, the Boolean one makes -1 of it.
  std::string converted;
  const std::string_view text = narrow ? std::string_view(v.StringValue()) : std::string_view(converted = v.AsString());
  const auto refuse = [&](const char* what) { RefuseValue(v, std::string("it ") + what); };
  if (text.find('\0') != std::string::npos) refuse("holds a NUL character");
  // The text is read as a float would be: NaN is no number SQL can hold,
  // a value beyond the double range no infinity.
  bool truth;
  double number;
  const bool isFloat = TryStrToFloat(text, number);
  if (isFloat && std::isnan(number))
    refuse("reads as NaN (not a number), which SQL cannot hold; give None for no value");
  if (kind == TKind::Decimal) {
    TDecimalText parts;
    if (!SplitDecimalText(text, Format.FormatSettings.DecimalSeparator, parts) && !IsFloatWord(text))
      refuse("is not a decimal number");
  } else if (!isFloat && !TryStrToBool(text, truth)) {
    refuse("is neither a decimal number nor True or False");
  }
  constexpr const char* kBeyond = "reads as a number beyond the range of the column";
  if (isFloat && std::isinf(number)) {
    if (!IsFloatWord(text)) refuse(kBeyond);
    if (kind == TKind::Exact || kind == TKind::Decimal) refuse("reads as infinity, which the column cannot hold");
    return;  // a Single or a Double holds it, a Yes/No column takes it as Yes
  }
  // The number (True and False as -1 and 0) must fit the column once
  // rounded as it is stored.
  try {
    switch (TypeCode) {
      case jdtByte: (void)v.AsByte(); break;
      case jdtInteger: (void)v.AsSmallint(); break;
      case jdtLongInteger: (void)v.AsInteger(); break;
      case jdtLargeNumber: (void)v.AsInt64(); break;
      case jdtCurrency: (void)v.AsCurrency(); break;
      case jdtSingle: (void)v.AsSingle(); break;
      default: break;
    }
  } catch (const EVariantOverflowError&) {
    refuse(kBeyond);
  }
}

void TJetColumn::WriteValue(TBytes& bytes, const TJetValue& value, int32_t /*room*/, bool littleEndian) const {
  RefuseNonNumber(value);
  Converting(value, [&] { EncodeValue(bytes, value, littleEndian); });
  if (IsCalculated && TypeCode != jdtLongText) bytes = WrapCalculatedValue(bytes);
}

void TJetColumn::EncodeValue(TBytes& bytes, const TJetValue& value, bool littleEndian) const {
  switch (TypeCode) {
    case jdtYesNo: throw EJetError("Tried to write a boolean to data instead of null mask");
    case jdtByte: bytes = TBytes{value.AsByte()}; break;
    case jdtInteger: bytes = StoreInt(value.AsSmallInt(), littleEndian); break;
    case jdtLongInteger: bytes = StoreInt(value.AsInteger(), littleEndian); break;
    case jdtLargeNumber: bytes = StoreInt(value.AsInt64(), littleEndian); break;
    case jdtCurrency: bytes = StoreInt(value.AsCurrency().Raw, littleEndian); break;
    case jdtSingle: {
      float f = value.AsSingle();
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      bytes = StoreInt(bits, littleEndian);
      break;
    }
    case jdtDouble: bytes = StoreDouble(value.AsDouble(), littleEndian); break;
    case jdtDateTime: {
      // Outside 100-01-01 .. 9999-12-31 (infinities and NaN too) no read
      // could turn the value into a date again. Before 1899-12-30 the time
      // of day counts away from zero: 100-01-01 12:00 is -657434.5.
      // A text is read as a date first: the date is what overflows.
      const TDateTime date = value.AsDateTime();
      const TVarType source = FindVarData(value.Value).VType();
      if (!(std::trunc(date) >= MinDateTime && date <= MaxDateTime))
        VarOverflowError(VarTypeIsText(source) ? varDate : source, varDate);
      bytes = StoreDouble(date, littleEndian);
      break;
    }
    case jdtShortText:
      // A fixed-length text is never compressed: padded in place, its
      // spaces would read as more characters than the column holds.
      WriteText(bytes, value, 0, Format.TextCharSize > 0 ? Length / Format.TextCharSize : Length, IsFixedText());
      if (IsFixedText() && static_cast<int32_t>(bytes.size()) > Length)
        RefuseValue(value.Value, ostrix::Format("Text of %d bytes does not fit the fixed-length column \"%s\" of %d bytes",
                                                {static_cast<int64_t>(bytes.size()), Name, Length}));
      break;
    case jdtReplicationID: bytes = TextToGuid(value.AsString(), littleEndian); break;
    case jdtBinary: {
      // The bytes as given (a byte array), at most the column's length.
      const TVarArray* a = value.Value.Array();
      if (a == nullptr || a->ElementSize() != 1) RefuseValue(value.Value, "Invalid value type");
      if (static_cast<int32_t>(a->ElementCount()) > Length)
        RefuseValue(value.Value, ostrix::Format("Value size %d is too large", {static_cast<int32_t>(a->ElementCount())}));
      const auto* p = static_cast<const uint8_t*>(a->Data());
      bytes.assign(p, p + a->ElementCount());
      break;
    }
    case jdtDecimal:
      bytes = WriteDecimal(value, Precision, Scale, Format.FormatSettings.DecimalSeparator, littleEndian);
      break;
    case jdtDateTimeExtended:
      if (!value.IsNull() && VarType(value.Value) == VarSQLTimeStamp())
        bytes = EncodeExtendedDateTime(TimeStampToExtendedDateTime(VarToSQLTimeStamp(value.Value), value.ExtendedTicks));
      else
        bytes = EncodeExtendedDateTime(TextToExtendedDateTime(value.AsString()));
      break;
    case jdtComplex: bytes = StoreInt(static_cast<uint32_t>(value.AsInt64()), littleEndian); break;
    default: RaiseNoCodec();
  }
}

void TJetColumn::RaiseNoCodec() const {
  if (TypeCode == jdtUnsupportedFixed || TypeCode == jdtUnsupported)
    throw EJetDamage("Column \"%s\" has the unknown type %d", {Name, static_cast<int32_t>(StoredTypeCode)});
  throw EJetError("Unrecognized data type %d", {static_cast<int32_t>(TypeCode)});
}

bool TJetColumn::ValueToBoolean(const TJetValue& value) const {
  if (value.IsNull()) return false;
  if (value.DataType == jdtYesNo) return value.AsBoolean();
  switch (value.DataType) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble:
    case jdtLargeNumber:
      return VarCompareValue(value.Value, Variant(0)) != vrEqual;
    default: break;
  }
  std::string text = value.AsString();
  bool result = false;
  if (!TryTextToBoolean(text.empty() ? "False" : text, result))
    throw EConvertError(QuotedText(text) + " is not a valid boolean value");
  return result;
}

// ---- text ----

TJetSortOrder TJetColumn::ReadSortOrder(TJetByteBuffer& buffer, int32_t offset, const TJetFormat& format) {
  int16_t value = buffer.GetShortAt(offset);
  if (value == 0) return format.DefaultSortOrder;
  int16_t version = format.SortOrderSize == 4 ? static_cast<int16_t>(buffer.GetByteAt(offset + 3))
                                              : format.DefaultSortOrder.Version;
  if (value == 1033) {
    for (const TJetSortOrder& known : {JetSortOrderGeneral, JetSortOrderGeneralLegacy, JetSortOrder97})
      if (version == known.Version) return known;
  }
  return TJetSortOrder{value, version};
}

uint8_t TJetColumn::SortTableOf(const TJetSortOrder& sortOrder, const TJetFormat& format) {
  auto byVersion = [&](int16_t version, bool strict) -> uint8_t {
    switch (version) {
      case 1: return 1;
      case 0: return 0;
      case -1: return 2;
      default:
        if (strict) throw EJetError("Unsupported sort order");
        return 0;
    }
  };
  if (sortOrder.Value == 1033) return byVersion(sortOrder.Version, false);
  if (format.EngineType == jtJet3) return 2;
  return byVersion(sortOrder.Version, true);
}

namespace {

// Appends the UTF-16LE units of Bytes (Count even) to Out when every one is
// an ASCII character: its UTF-8 is then every other byte. False, with
// nothing appended, for any other text. Eight bytes are checked and
// narrowed at a time.
bool AppendAsciiUnits(const uint8_t* bytes, size_t count, std::string& out) {
  constexpr uint64_t NotAscii = 0xFF80FF80FF80FF80u;
  const size_t words = count / 8;
  uint64_t any = 0;
  for (size_t i = 0; i < words; ++i) any |= ReadUnaligned<uint64_t>(bytes + 8 * i);
  for (size_t i = 8 * words; i < count; ++i) any |= uint64_t{bytes[i]} << (8 * (i & 1));
  if (any & NotAscii) return false;
  const size_t at = out.size();
  out.resize(at + count / 2);
  char* to = out.data() + at;
  for (size_t i = 0; i < words; ++i) {
    // Units a 0 b 0 c 0 d 0 (every high byte zero): the four low bytes.
    uint64_t units = ReadUnaligned<uint64_t>(bytes + 8 * i);
    units |= units >> 8;
    const uint32_t chars = static_cast<uint32_t>(units & 0xFFFF) | static_cast<uint32_t>((units >> 16) & 0xFFFF0000u);
    std::memcpy(to + 4 * i, &chars, sizeof chars);
  }
  for (size_t i = 4 * words; i < count / 2; ++i) to[i] = static_cast<char>(bytes[2 * i]);
  return true;
}

bool IsCompressedText(const uint8_t* bytes, size_t count) {
  return count >= 2 && bytes[0] == JetCompressedTextMarker[0] && bytes[1] == JetCompressedTextMarker[1];
}

// The UTF-16 code units of stored text of the UTF-16LE generations, into
// Text (room for Count units: every stored byte gives at most one); their
// number.
size_t DecodeStoredUnits(const uint8_t* bytes, size_t count, char16_t* text) {
  size_t n = 0;
  auto appendWide = [&](size_t start, size_t end) {
    for (size_t i = start; i + 1 < end; i += 2) text[n++] = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  };
  if (IsCompressedText(bytes, count)) {
    bool oneByte = true;
    size_t start = 2;
    for (size_t pos = 2; pos <= count; ++pos) {
      if (pos < count && bytes[pos] != 0) {
        if (oneByte) text[n++] = bytes[pos];
        continue;
      }
      if (!oneByte) appendWide(start, pos);
      oneByte = !oneByte;
      start = pos + 1;
    }
  } else {
    appendWide(0, count);
  }
  return n;
}

}  // namespace

// Text of the UTF-16LE generations may be stored compressed: the marker FF FE,
// then runs of one-byte characters (U+0000..U+00FF) and runs of UTF-16LE
// code units, each 00 byte switching between the two; the text starts in a
// one-byte run. An odd byte at the end of a UTF-16LE run is dropped.
std::string TJetColumn::ReadText(const uint8_t* bytes, size_t count) const {
  std::string out;
  ReadText(bytes, count, out);
  return out;
}

void TJetColumn::ReadText(const uint8_t* bytes, size_t count, std::string& out) const {
  const uint32_t cp = Format.TextEncoding();
  if (cp != CP_UTF16LE) {
    out = Utf16ToUtf8(BytesToUtf16(cp, std::string_view(reinterpret_cast<const char*>(bytes), count)));
    return;
  }
  if (!IsCompressedText(bytes, count)) {
    // Uncompressed text of ASCII characters only (the usual case).
    out.clear();
    if (AppendAsciiUnits(bytes, count & ~size_t{1}, out)) return;
  }
  // The units are written into a buffer of Count units, on the stack for
  // the usual short texts.
  char16_t local[512];
  std::u16string large;
  char16_t* text = local;
  if (count > std::size(local)) {
    large.resize(count);
    text = large.data();
  }
  const size_t n = DecodeStoredUnits(bytes, count, text);
  // Plain ASCII text (the usual case) is its own UTF-8.
  char16_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= text[i];
  if (any < 0x80) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i]);
    return;
  }
  // Into Out's own memory, which a caller reading row after row keeps.
  out.clear();
  AppendUtf16ToUtf8(std::u16string_view(text, n), out);
}

bool TJetColumn::ReadUnits(const uint8_t* bytes, size_t count, std::u16string& out) const {
  if (Format.TextEncoding() != CP_UTF16LE) return false;
  out.resize(count);
  out.resize(DecodeStoredUnits(bytes, count, out.data()));
  return true;
}

TJetTextPieces::TJetTextPieces(const TJetColumn& column, std::string& out) : column_(column), out_(out) {
  out_.clear();
  gather_ = column.Format.TextEncoding() != CP_UTF16LE;
  decided_ = gather_;
}

void TJetTextPieces::Reserve(size_t stored) {
  if (gather_) {
    pending_.reserve(stored);
    AdviseLargeBuffer(pending_.data(), pending_.capacity());
  } else {
    out_.reserve(stored / 2);
    AdviseLargeBuffer(out_.data(), out_.capacity());
  }
}

void TJetTextPieces::Add(const uint8_t* bytes, size_t count) {
  constexpr size_t Piece = 1 << 16;
  if (decided_ && !gather_ && pending_.empty()) {
    // Nothing waits: whole units of ASCII characters (the usual text) go
    // straight to Out.
    const size_t whole = count & ~size_t{1};
    if (AppendAsciiUnits(bytes, whole, out_)) {
      bytes += whole;
      count -= whole;
    }
  }
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (!decided_) {
    if (pending_.size() < 2) return;
    decided_ = true;
    gather_ = pending_[0] == JetCompressedTextMarker[0] && pending_[1] == JetCompressedTextMarker[1];
    if (gather_) return;
  }
  if (!gather_ && pending_.size() >= Piece) Decode(false);
}

void TJetTextPieces::Finish() {
  if (gather_ || !decided_) {
    // A compressed text, one of a code page, or fewer than two bytes.
    column_.ReadText(pending_.data(), pending_.size(), out_);
    pending_.clear();
    return;
  }
  Decode(true);
}

// Turns the pending whole UTF-16 units into UTF-8, keeping back an odd byte
// and, unless this is the end, a high surrogate that the next piece may pair.
void TJetTextPieces::Decode(bool last) {
  const size_t n = pending_.size() / 2;
  size_t take = n;
  if (!AppendAsciiUnits(pending_.data(), 2 * n, out_)) {
    units_.resize(n);
    for (size_t i = 0; i < n; ++i) units_[i] = static_cast<char16_t>(pending_[2 * i] | pending_[2 * i + 1] << 8);
    if (!last && take > 0 && units_[take - 1] >= 0xD800 && units_[take - 1] <= 0xDBFF) --take;
    AppendUtf16ToUtf8(std::u16string_view(units_.data(), take), out_);
  }
  // An odd byte at the end of the text is dropped, as ReadText drops it.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(last ? pending_.size() : 2 * take));
}

std::u16string TJetColumn::ValueToWideString(const TJetValue& value) {
  return value.IsNull() ? std::u16string() : VarToWideStr(value.Value);
}

bool TJetColumn::IsCompressible(std::u16string_view text) {
  if (text.size() <= 2) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 1 && c <= 0xFF; });
}

std::u16string TJetColumn::TextToStore(const TJetValue& value, bool& changed) const {
  changed = false;
  std::u16string text = ValueToWideString(value);
  const uint32_t cp = Format.TextEncoding();
  if (cp != CP_UTF16LE && FindUnencodable(cp, text) != std::u16string_view::npos) {
    // A decomposed accent ('e' + U+0301) often has a composed form that the
    // code page holds.
    std::u16string composed = ToNormalFormC(text);
    const size_t bad = FindUnencodable(cp, composed);
    if (bad != std::u16string_view::npos)
      RefuseValue(value.Value,
                  ostrix::Format("The character U+%.4x in column \"%s\" cannot be stored: code page %u has no form for it",
                                 {CodePointAt(composed, bad), Name, cp}));
    text = std::move(composed);
    changed = true;
  }
  if (IsFixedText()) {
    // The rest of a fixed-length column holds spaces, as Access writes it
    // (uncompressed: 2 bytes a character from version 4 on, the code page's
    // bytes in version 3).
    const size_t used = cp == CP_UTF16LE ? 2 * text.size() : Utf16ToBytes(cp, text).size();
    const size_t space = cp == CP_UTF16LE ? 2 : Utf16ToBytes(cp, u" ").size();
    const size_t length = static_cast<size_t>(std::max(Length, 0));
    if (used < length && space > 0) {
      text.append((length - used) / space, u' ');
      changed = true;
    }
  }
  return text;
}

namespace {

void AppendUtf16Le(TBytes& bytes, std::u16string_view text) {
  const size_t at = bytes.size();
  bytes.resize(at + 2 * text.size());
  uint8_t* out = bytes.data() + at;
  for (char16_t c : text) {
    *out++ = static_cast<uint8_t>(c);
    *out++ = static_cast<uint8_t>(c >> 8);
  }
}

// The stored bytes (UTF-16LE) of a text, made from the value's own text a
// piece at a time as they are read: a long value can be hundreds of
// megabytes, and is never held whole in its stored form. The value is kept
// (its text is shared, not copied).
class TJetUtf16LeSource final : public TJetLongValueSource {
public:
  explicit TJetUtf16LeSource(const Variant& value) : value_(value), wide_(value.VType() != varString) {
    if (wide_) {
      size_ = 2 * static_cast<int64_t>(value_.WideStringValue().size());
      return;
    }
    // An ASCII text (the usual long note) is one unit a byte, widened
    // straight into the stored bytes; any other text's size comes from the
    // same pieces that the reads convert.
    ascii_ = IsAsciiText(value_.StringValue());
    if (ascii_) {
      size_ = 2 * static_cast<int64_t>(value_.StringValue().size());
      return;
    }
    for (size_t at = 0; at < value_.StringValue().size();) {
      at = NextPiece(at, units_);
      size_ += 2 * static_cast<int64_t>(units_.size());
    }
  }
  int64_t Size() const override { return size_; }
  void Read(uint8_t* dest, size_t count) override {
    while (count > 0) {
      if (used_ == bytes_.size()) {
        Refill();
        if (bytes_.empty()) throw EJetError("Long value source read past its end");
      }
      const size_t n = std::min(count, bytes_.size() - used_);
      std::memcpy(dest, bytes_.data() + used_, n);
      used_ += n;
      dest += n;
      count -= n;
    }
  }

private:
  static constexpr size_t Piece = 1 << 16;
  // The UTF-16 units of the UTF-8 piece at At into Units; where the next
  // piece starts. A piece ends before a character's lead byte, never inside
  // it.
  size_t NextPiece(size_t at, std::u16string& units) const {
    const std::string_view text = value_.StringValue();
    size_t end = std::min(text.size(), at + Piece);
    for (int back = 0; end < text.size() && back < 3 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++back)
      --end;
    units.clear();
    AppendUtf8ToUtf16(text.substr(at, end - at), units);
    return end;
  }
  void Refill() {
    bytes_.clear();
    used_ = 0;
    if (wide_) {
      const std::u16string_view text = value_.WideStringValue();
      if (at_ >= text.size()) return;
      const size_t n = std::min(Piece, text.size() - at_);
      AppendUtf16Le(bytes_, text.substr(at_, n));
      at_ += n;
      return;
    }
    const std::string_view text = value_.StringValue();
    if (at_ >= text.size()) return;
    if (ascii_) {
      const size_t n = std::min(Piece, text.size() - at_);
      bytes_.assign(2 * n, 0);
      for (size_t i = 0; i < n; ++i) bytes_[2 * i] = static_cast<uint8_t>(text[at_ + i]);
      at_ += n;
      return;
    }
    at_ = NextPiece(at_, units_);
    AppendUtf16Le(bytes_, units_);
  }

  const Variant value_;
  const bool wide_;
  bool ascii_ = false;  // an 8-bit text of ASCII characters only
  int64_t size_ = 0;
  size_t at_ = 0;  // the next unit (wide) or byte (UTF-8) of the text to convert
  std::u16string units_;
  TBytes bytes_;  // the piece being read, from Used on
  size_t used_ = 0;
};

}  // namespace

std::unique_ptr<TJetLongValueSource> TJetColumn::LongTextSource(const TJetValue& value, int32_t minLength,
                                                                int32_t maxLength) const {
  if (Format.TextEncoding() != CP_UTF16LE || IsFixedText() || value.IsNull()) return nullptr;
  const Variant& v = value.Value;
  const auto maxCompressed = static_cast<size_t>(Format.MaxCompressedTextSize);
  if (v.VType() == varOleStr || v.VType() == varUString) {
    if (v.WideStringValue().size() <= maxCompressed) return nullptr;
  } else if (v.VType() == varString) {
    // Three UTF-8 bytes at most for each UTF-16 unit.
    if (v.StringValue().size() <= 3 * maxCompressed) return nullptr;
  } else {
    return nullptr;
  }
  auto source = std::make_unique<TJetUtf16LeSource>(v);
  const int64_t n = source->Size() / 2;
  if (n > maxLength || n < minLength)
    RefuseValue(value.Value, ostrix::Format("Text is wrong length. Max %d, min %d, got %d.", {maxLength, minLength, n}));
  return source;
}

void TJetColumn::WriteText(TBytes& bytes, const TJetValue& value, int32_t minLength, int32_t maxLength,
                           bool forceUncompressed) const {
  bytes.clear();
  if (std::unique_ptr<TJetLongValueSource> source = LongTextSource(value, minLength, maxLength)) {
    bytes.resize(static_cast<size_t>(source->Size()));
    source->Read(bytes.data(), bytes.size());
    return;
  }
  bool changed;
  std::u16string text = TextToStore(value, changed);
  int64_t n = static_cast<int64_t>(text.size());
  if (n > maxLength || n < minLength)
    RefuseValue(value.Value, ostrix::Format("Text is wrong length. Max %d, min %d, got %d.", {maxLength, minLength, n}));
  if (!forceUncompressed && CompressedUnicode && n <= Format.MaxCompressedTextSize && IsCompressible(text)) {
    bytes.assign(JetCompressedTextMarker.begin(), JetCompressedTextMarker.end());
    for (char16_t c : text) bytes.push_back(static_cast<uint8_t>(c));
    return;
  }
  if (Format.TextEncoding() == CP_UTF16LE) {
    bytes.clear();
    AppendUtf16Le(bytes, text);
    return;
  }
  std::string raw = Utf16ToBytes(Format.TextEncoding(), text);
  bytes.assign(raw.begin(), raw.end());
}

}  // namespace ostrix
