// Values of constraint items brought to a column's kind, and the comparisons
// of local indexes and of the "BCD" collation.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/MemData.h"
#include "convert/CRDataTypeMap.h"
#include "convert/DateTimeText.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "sqlengine/CRVirtualData.h"

// Brings the values of constraint items to the type of their column, so that a local index can be
// searched with them. PrepareConstraint rewrites a value in place and sets Converted when the
// index's kind can take it; ValueToVariant instead builds a separate Variant, or returns false
// when no such comparison is possible. Both rely on SQLiteTextToNumber to tell integer texts from
// real ones. The compare functions are the ordering side: they return -1, 0 or 1 and keep no state
// between calls beyond one cached format.
#define OSTRIX_UNIT "CRVirtualData"

namespace ostrix {

namespace {

bool IsSQLiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text of a value of kind 4 or 5 as UTF-8.
std::string TextOf(const TVirtualValue& value) {
  // Only wide text is transcoded; for any other kind StrValue() is handed on unchanged, so callers
  // check for a text kind first.
  return value.ValueType == vvkWideText ? Utf16ToUtf8(value.WideStrValue) : value.StrValue();
}

bool IsTextKind(uint8_t kind) { return kind == vvkAnsiText || kind == vvkWideText; }

// A text value read as a number under numeric affinity: Int64 for an
// integer literal that fits, else Double. False when it is no number.
bool TextToNumberVariant(const TVirtualValue& value, Variant& v) {
  bool isInteger;
  int64_t integer;
  double real;
  if (!SQLiteTextToNumber(TextOf(value), isInteger, integer, real)) return false;
  v = isInteger ? Variant(integer) : Variant(real);
  return true;
}

bool IsTextDataType(uint16_t dataType) {
  return (dataType >= dtString && dataType <= dtWideChar) || dataType == dtMemo || dataType == dtWideMemo;
}

bool IsNumberDataType(uint16_t dataType) { return dataType >= dtTinyInt && dataType <= dtFmtBCD; }

}  // namespace

// ---------------------------------------------------------------------------
// SQLite's number texts

bool SQLiteTextToNumber(std::string_view text, bool& isInteger, int64_t& integer, double& real) {
  // The outputs are cleared first, so a text rejected for its form leaves zeros rather than stale
  // values.
  isInteger = false;
  integer = 0;
  real = 0;
  // Only outer whitespace is dropped: " 12 " reads as 12, while "1 2" stops at the inner space and
  // fails the end check below.
  size_t begin = 0, end = text.size();
  while (begin < end && IsSQLiteSpace(text[begin])) ++begin;
  while (end > begin && IsSQLiteSpace(text[end - 1])) --end;
  const std::string_view core = text.substr(begin, end - begin);
  size_t i = 0;
  if (i < core.size() && (core[i] == '+' || core[i] == '-')) ++i;
  const size_t intStart = i;
  while (i < core.size() && IsDigit(core[i])) ++i;
  const size_t intDigits = i - intStart;
  size_t fracDigits = 0;
  bool pointOrExponent = false;
  if (i < core.size() && core[i] == '.') {
    pointOrExponent = true;
    ++i;
    const size_t fracStart = i;
    while (i < core.size() && IsDigit(core[i])) ++i;
    fracDigits = i - fracStart;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not. This
  // also guarantees that core is not empty when core[0] is read below.
  if (intDigits + fracDigits == 0) return false;
  if (i < core.size() && (core[i] == 'e' || core[i] == 'E')) {
    pointOrExponent = true;
    ++i;
    if (i < core.size() && (core[i] == '+' || core[i] == '-')) ++i;
    const size_t expStart = i;
    while (i < core.size() && IsDigit(core[i])) ++i;
    // An exponent mark needs digits, so "1e" and "1e+" are no numbers.
    if (i == expStart) return false;
  }
  if (i != core.size()) return false;

  // from_chars takes no leading '+'.
  const std::string_view number = core[0] == '+' ? core.substr(1) : core;
  // Only a literal without point or exponent can become an integer: "5" does, "5.0" does not.
  // "9223372036854775808" is one above the Int64 maximum, so from_chars fails here and the text is
  // read as a double instead.
  if (!pointOrExponent) {
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), integer);
    if (ec == std::errc() && ptr == number.data() + number.size()) {
      isInteger = true;
      real = static_cast<double>(integer);
      return true;
    }
    integer = 0;
  }
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), real);
  // from_chars leaves real untouched when the result is out of range, so strtod supplies the
  // value: "1e999" gives infinity. It needs a terminated string, hence the copy.
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double: infinity or zero, as SQLite reads it.
    real = std::strtod(std::string(number).c_str(), nullptr);
    return true;
  }
  return ec == std::errc() && ptr == number.data() + number.size();
}

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 is written as "0.3". NaN gives an
// empty text.
std::string SQLiteRealToText(double value) {
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  if (std::isnan(value)) return std::string();
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text(buffer, static_cast<size_t>(std::max(n, 0)));
  // SQLite always shows a decimal point: "5.0", "1.0e+20".
  const size_t e = text.find('e');
  // The point belongs before the exponent: in "1e+20" the 'e' is at 1, and inserting there gives
  // "1.0e+20".
  const size_t mantissaEnd = e == std::string::npos ? text.size() : e;
  if (text.find('.') == std::string::npos) text.insert(mantissaEnd, ".0");
  return text;
}

// ---------------------------------------------------------------------------
// Comparisons

int CompareVirtualFloat(double a, double b) {
  // The tolerance grows with the smaller magnitude but never falls below 1e-12. Around 1000000 it
  // is about 1e-6, so a difference of 5e-7 counts as equal; near zero the fixed floor applies.
  const double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

namespace {

// string_view::compare promises only the sign of its result, while callers here return exactly -1,
// 0 or 1.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Drops characters up to and including the space at both ends. The cast to unsigned keeps UTF-8
// bytes above 127 from looking negative and being cut.
std::string_view TrimControls(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) < 33) --end;
  return s.substr(begin, end - begin);
}

// Folds A to Z only; bytes of other letters compare as they are. When one text is a prefix of the
// other, the shorter sorts first: "AB" comes before "abc".
int CompareNoCaseAscii(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

int CompareVirtualText(std::string_view a, std::string_view b, uint8_t collation) {
  switch (collation) {
    case vclBinary:
    case vclOther: return Sign(a.compare(b));
    case vclNoCase: return CompareNoCaseAscii(a, b);
    case vclRTrim: return Sign(TrimControls(a).compare(TrimControls(b)));
    // A collation value outside the list makes any two texts equal.
    default: return 0;
  }
}

// Orders by numeric value where both texts are numbers, so "9" comes before "10", which a byte
// comparison would reverse.
int CompareBCDText(std::string_view a, std::string_view b) {
  // Built once on the first call; the fixed '.' keeps the order independent of the user's decimal
  // separator.
  static const TFormatSettings kPoint = [] {
    TFormatSettings fs = DefaultFormatSettings();
    fs.DecimalSeparator = '.';
    return fs;
  }();
  TBcd x, y;
  // Only the first 255 characters are tried as a number, but the fallback below compares the whole
  // texts.
  const bool xNumber = TryStrToBcd(a.substr(0, 255), x, kPoint);
  const bool yNumber = TryStrToBcd(b.substr(0, 255), y, kPoint);
  if (xNumber && yNumber) return Sign(BcdCompare(x, y));
  if (xNumber != yNumber) return xNumber ? -1 : 1;  // numbers first
  return Sign(a.compare(b));
}

// ---------------------------------------------------------------------------
// Constraint values

bool TVirtualData::ValueToVariant(int32_t fieldIndex, const TVirtualValue& value, Variant& v) {
  // Cleared before any check, so a false result never leaves the caller with an older value.
  v.Clear();
  if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= FieldDescs.size()) return false;
  const TVirtualFieldDesc& field = FieldDescs[static_cast<size_t>(fieldIndex)];
  // A mapping rule overrides the declared type, and the branch below is chosen by the overriding
  // one.
  const uint16_t dataType = field.MapRule ? field.MapRule->DataType : field.DataType;
  const uint8_t kind = value.ValueType;
  if (kind == vvkNull) return false;

  // SQLite compares a text column with a number as text (the number written
  // as SQLite writes it), a numeric column with a text as a number when the
  // text is one; a blob against anything else compares by kind alone.
  if (IsTextDataType(dataType)) {
    switch (kind) {
      case vvkInteger: v = Variant(IntToStr(value.IntValue)); return true;
      case vvkFloat: v = Variant(SQLiteRealToText(value.FloatValue)); return true;
      case vvkAnsiText:
      case vvkWideText: v = Variant(TextOf(value)); return true;
      default: return false;
    }
  }
  // For a column of number type the text "12" becomes Int64 12 and "abc" is refused; for an
  // unknown type "abc" is kept as text.
  if (IsNumberDataType(dataType) || dataType == dtUnknown) {
    switch (kind) {
      case vvkInteger: v = Variant(value.IntValue); return true;
      case vvkFloat: v = Variant(value.FloatValue); return true;
      case vvkAnsiText:
      case vvkWideText:
        if (TextToNumberVariant(value, v)) return true;
        // A column of unknown type compares a text that is no number as text.
        if (dataType == dtUnknown) {
          v = Variant(TextOf(value));
          return true;
        }
        return false;
      default: return false;
    }
  }
  if (dataType == dtBytes || dataType == dtBlob) {
    if (kind != vvkBlob) return false;
    v = value.Value;
    return true;
  }
  // Dates, times and Booleans reach SQLite as texts and 1/0, which a
  // converted value does not compare like.
  return false;
}

// Has to run before Find, which reads Converted to choose between the item's own value and a
// Variant from ValueToVariant.
void TVirtualData::PrepareConstraint(TVirtualConstraint& constraint) {
  // An index number out of range is reset to -1, and the items are then left untouched.
  if (constraint.LocalIndex < 0 || constraint.LocalIndex >= LocalIndexCount()) {
    constraint.LocalIndex = -1;
    return;
  }
  TVirtualLocalIndex& index = *GetLocalIndex(constraint.LocalIndex);
  for (TVirtualConstraintItem& item : constraint.Items) {
    if (item.FieldIndex < 0 || static_cast<size_t>(item.FieldIndex) >= FieldDescs.size()) continue;
    const TVirtualFieldDesc& field = FieldDescs[static_cast<size_t>(item.FieldIndex)];
    // The index looks up kinds by FieldNo, whereas FieldDescs is addressed by FieldIndex; the two
    // must not be swapped.
    const int64_t kind = index.GetFieldKind(field.FieldNo);
    TVirtualValue& value = item.Value;
    if (index.IsIntegerKind(kind)) {
      item.Converted = value.ValueType == vvkInteger;
      bool isInteger;
      int64_t integer;
      double real;
      // "7" is replaced by the integer 7. "7.0" or a literal too large for Int64 is not an integer
      // here, so the item stays unconverted.
      if (IsTextKind(value.ValueType) && SQLiteTextToNumber(TextOf(value), isInteger, integer, real) && isInteger) {
        value.SetInteger(integer);
        item.Converted = true;
      }
    } else if (index.IsFloatKind(kind) || index.IsDateTimeKind(kind)) {
      item.Converted = value.ValueType == vvkFloat;
      // The integer is widened because Search reads only FloatValue for these kinds.
      if (value.ValueType == vvkInteger) {
        value.SetFloat(static_cast<double>(value.IntValue));
        item.Converted = true;
      } else if (IsTextKind(value.ValueType)) {
        if (index.IsDateTimeKind(kind)) {
          // VirtualStrToDateTime reports unreadable text by throwing. Catching it here limits the
          // failure to this item, and the loop goes on with the next one.
          try {
            value.SetFloat(VirtualStrToDateTime(field.DataType, TextOf(value)));
            item.Converted = true;
          } catch (const EConvertError&) {
            // stays unconverted
          }
        } else {
          bool isInteger;
          int64_t integer;
          double real;
          if (SQLiteTextToNumber(TextOf(value), isInteger, integer, real)) {
            value.SetFloat(real);
            item.Converted = true;
          }
        }
      }
    } else if (index.IsAnsiStringKind(kind) || index.IsWideStringKind(kind)) {
      // The text is not rewritten: Search transcodes between UTF-8 and UTF-16 itself. A number
      // stays unconverted and is turned into text by ValueToVariant.
      item.Converted = IsTextKind(value.ValueType);
    }
  }
}

}  // namespace ostrix
