// Evaluation of expression trees and the value conversion of the language.
#include "jet/JetCalculator.h"

#include <algorithm>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "convert/DateTimeText.h"
#include "jet/JetFunctions.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

namespace ostrix {

// ---- kinds ----

bool IsTextValue(const Variant& v) { return VarTypeIsText(FindVarData(v).VType()); }

// A Boolean counts as an integer here; callers that must keep it out test varBoolean themselves.
bool IsIntegerLikeValue(const Variant& v) {
  TVarType vt = FindVarData(v).VType();
  return VarTypeIsInteger(vt) || vt == varBoolean;
}

// Currency and Decimal belong to this group although they are exact; IsExactNumber tells them
// apart from Single and Double.
bool IsFloatLikeValue(const Variant& v) {
  const Variant& d = FindVarData(v);
  TVarType vt = d.VType();
  return vt == varSingle || vt == varDouble || vt == varCurrency || VarIsFMTBcd(d);
}

bool IsNumericValue(const Variant& v) { return IsIntegerLikeValue(v) || IsFloatLikeValue(v); }

bool IsDateValue(const Variant& v) {
  TVarType vt = FindVarData(v).VType();
  return vt == varDate || vt == VarSQLTimeStamp();
}

bool IsNullValue(const Variant& v) {
  TVarType vt = FindVarData(v).VType();
  return vt == varNull || vt == varEmpty;
}

// Judges by kind only: a text is accepted without being parsed. A Boolean is refused although it
// passes IsNumericValue.
bool CanConvertToDate(const Variant& v) {
  return (IsNumericValue(v) && FindVarData(v).VType() != varBoolean) || IsTextValue(v);
}

// ---- conversion ----

TDateTime DateTimeOfValue(const Variant& value) {
  const Variant& v = FindVarData(value);
  if (v.VType() != VarSQLTimeStamp()) return VarToDateTime(v);
  // A time stamp of a Date/Time Extended column carries microseconds.
  TSQLTimeStamp ts = VarToSQLTimeStamp(v);
  // Microseconds as a part of a day: 500000 of them are half a second, 0.5 / 86400 or about
  // 0.0000058.
  double fraction = ts.Fractions / (SecsPerDay * 1e6);
  // Cleared so that the conversion below does not count the fraction a second time.
  ts.Fractions = 0;
  TDateTime dt = SQLTimeStampToDateTime(ts);
  // Before day zero the time of day is counted away from zero (-1.25 is six o'clock in the morning
  // of day -1), so a later moment has the smaller value.
  return dt < 0 ? dt - fraction : dt + fraction;
}

namespace {

// The language's text of a value: a Boolean as its number (-1, 0), a date as
// its eight digits YYYYMMDD, every other value as the run-time's text.
std::string TextOf(const Variant& v) {
  if (v.VType() == varBoolean) return v.AsBoolean() ? "-1" : "0";
  // The time of day is lost, so two moments of one day have the same text.
  if (IsDateValue(v)) return FormatDateTime("yyyymmdd", DateTimeOfValue(v));
  return VarToStr(v);
}

}  // namespace

// Returns false, with Converted untouched, when the kind of the value or its text does not fit the
// target. A text target accepts every value.
bool TryConvertVariant(const Variant& value, TJetConvertTarget target, Variant& converted) {
  const Variant& v = FindVarData(value);
  switch (target) {
    case jctInteger:
      // A floating-point, Currency or Decimal value is refused rather than rounded to an integer.
      if (IsIntegerLikeValue(v)) {
        converted = Variant(v.AsInteger());
        return true;
      }
      if (IsTextValue(v)) {
        int32_t i;
        if (!TryStrToInt(VarToStr(v), i)) return false;
        converted = Variant(i);
        return true;
      }
      return false;
    case jctDouble:
      if (IsNumericValue(v)) {
        converted = Variant(v.AsDouble());
        return true;
      }
      if (IsTextValue(v)) {
        double d;
        if (!TryStrToFloat(VarToStr(v), d)) return false;
        converted = Variant(d);
        return true;
      }
      return false;
    case jctDate:
      if (IsDateValue(v)) {
        converted = v.VType() == varDate ? v : Variant::FromDateTime(DateTimeOfValue(v));
        return true;
      }
      if (CanConvertToDate(v)) {
        // A number is taken as a count of days: 2.5 is noon of day 2.
        converted = Variant::FromDateTime(IsTextValue(v) ? VirtualStrToDateTime(dtDateTime, VarToStr(v)) : v.AsDouble());
        return true;
      }
      return false;
    case jctString:
      converted = Variant(TextOf(v));
      return true;
  }
  return false;
}

// ---- calculated decimals ----

namespace {

// CalculatedDecimalToBcd writes a point into its text, so parsing must not depend on the separator
// of the default settings.
TFormatSettings PointFormat() {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  return fs;
}

}  // namespace

// Brings a decimal to a coefficient below 2^96 with at most 28 decimals, rounding halves to even.
// 7.9228162514264337593543950336 has the coefficient 2^96, one too large, so a digit is dropped:
// the 6 rounds up and 7922816251426433759354395034 with scale 27 results.
TJetCalculatedDecimal ToCalculatedDecimal(const TBcd& value) {
  constexpr int MaxScale = 28;
  constexpr int MaxDigits = 29;  // 2^96 has 29 digits
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
  // The coefficient's digits, most significant first, without leading zeros.
  std::string digits;
  // Each byte holds two digits, the high half first. The second bound keeps a precision that is
  // too large from reading past the array.
  for (int i = 0; i < BcdPrecision(value) && i < 2 * static_cast<int>(sizeof value.Fraction); ++i) {
    const uint8_t byte = value.Fraction[i >> 1];
    const int digit = (i & 1) ? (byte & 0x0F) : (byte >> 4);
    if (digit > 9) throw EJetError("Invalid decimal value");
    // Without leading zeros the text can be shorter than the scale: 0.05 leaves the single digit 5
    // with scale 2.
    if (!digits.empty() || digit != 0) digits.push_back(static_cast<char>('0' + digit));
  }
  const int scale = BcdScale(value);
  const int n = static_cast<int>(digits.size());
  // The fewest last digits to drop; one more when rounding up leaves 96 bits.
  for (int drop = std::max({0, scale - MaxScale, n - MaxDigits}); drop <= scale; ++drop) {
    // With 5 at scale 30, two digits must go but only one exists: keep is -1, the first dropped
    // digit counts as 0, and the result is 0 with scale 28.
    const int keep = n - drop;  // digits kept; below 0 when zeros before the first digit go too
    // At most 29 digits are kept, so the 128-bit sum cannot overflow.
    unsigned __int128 kept = 0;
    for (int i = 0; i < keep; ++i) kept = kept * 10 + static_cast<unsigned>(digits[static_cast<size_t>(i)] - '0');
    if (drop > 0) {
      const char first = keep >= 0 ? digits[static_cast<size_t>(keep)] : '0';
      const bool rest = digits.find_first_not_of('0', static_cast<size_t>(std::max(keep + 1, 0))) != std::string::npos;
      // An exact half goes to the even neighbour: dropping the last digit of 25 gives 2, of 35
      // gives 4. Any later digit that is not 0 makes it more than a half, and 251 cut to one digit
      // gives 3.
      if (first > '5' || (first == '5' && (rest || (kept & 1) != 0))) ++kept;
    }
    // The next turn rounds again from the original digits, not from the rounded value, so no error
    // is added by rounding twice.
    if (kept >= limit) continue;
    // A negative value that rounds to zero loses its sign.
    return TJetCalculatedDecimal{kept, scale - drop, BcdIsNegative(value) && kept != 0};
  }
  // Reached when dropping every decimal is not enough; digits before the point are never dropped.
  throw EJetError("Value %s does not fit a calculated decimal", {BcdToStr(value, PointFormat())});
}

TBcd CalculatedDecimalToBcd(const TJetCalculatedDecimal& value) {
  std::string text;
  // The digits come out lowest first, so the zeros appended next become leading zeros once the
  // text is reversed.
  for (unsigned __int128 k = value.Magnitude; k != 0; k /= 10) text.push_back(static_cast<char>('0' + static_cast<int>(k % 10)));
  // Leaves at least one digit before the point: magnitude 5 with scale 2 goes from "5" to "500",
  // reversed "005", then "0.05". Zero, which yields no digits above, becomes "0".
  text.resize(std::max(text.size(), static_cast<size_t>(value.Scale) + 1), '0');
  std::reverse(text.begin(), text.end());
  if (value.Scale > 0) text.insert(text.size() - static_cast<size_t>(value.Scale), 1, '.');
  if (value.Negative) text.insert(0, 1, '-');
  return StrToBcd(text, PointFormat());
}

// ---- evaluation ----

const Variant& TJetExpressionCalculator::Calculate(std::unique_ptr<TJetExpression>& root, TJetColumnSet* columns) {
  // Without columns every identifier evaluates to Null. The reference returned is the root's own
  // Result, so it lasts no longer than the root and changes with the next calculation.
  Columns = columns;
  Visit(root);
  return root->Result;
}

void TJetExpressionCalculator::VisitGroup(std::unique_ptr<TJetExpression>& node) {
  TJetExpressionVisitor::VisitGroup(node);
  // A group has the value of its first argument, which the visit above must have calculated by
  // now; an empty group is Null.
  node->Result = node->Arguments.empty() ? Variant::Null() : node->Arguments.front()->Result;
}

namespace {

// The value a number column of the table stores for Value (a Double given
// for a Currency or Decimal column is taken as that column's exact amount);
// any other value as it is. A value the column refuses stays as it is: the
// row's write reports it.
Variant StoredNumber(const TJetTable& table, std::string_view name, const TJetValue& value) {
  const TJetColumn* column = table.Columns->FindByName(name);
  // An unknown or calculated column has no stored form to go through here, so the value passes
  // unchanged.
  if (column == nullptr || column->IsCalculated) return value.Value;
  switch (column->TypeCode) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtLargeNumber: case jdtCurrency: case jdtDecimal: break;
    default: return value.Value;
  }
  try {
    TBytes bytes;
    // Writing and reading back gives the value in the column's own kind, which lets VisitOperation
    // take its exact path for Currency and Decimal columns.
    column->WriteValue(bytes, value, 0);
    TJetValue stored;
    column->ReadValue(bytes, stored);
    return stored.Value;
  } catch (const std::exception&) {
    return value.Value;
  }
}

}  // namespace

void TJetExpressionCalculator::VisitIdentifier(std::unique_ptr<TJetExpression>& node) {
  // Set first, so that a tree used for row after row does not keep the value of the row before
  // when this one is Null.
  node->Result = Variant::Null();
  if (!Columns) return;
  std::string name = VarToStr(node->Value);
  // The lookup uses the name in upper case, ASCII letters only; the error below shows it as
  // written in the expression.
  for (char& c : name) c = UpCaseAscii(c);
  TJetValue* value = Columns->FindValue(name);
  if (!value) throw EJetError("Unknown column \"%s\" in expression", {VarToStr(node->Value)});
  if (value->IsNull()) return;
  node->Result = value->Value;
  if (DecimalArithmetic && Table) node->Result = StoredNumber(*Table, name, *value);
}

void TJetExpressionCalculator::VisitLiteral(std::unique_ptr<TJetExpression>& node) { node->Result = node->Value; }

namespace {

enum class TCommonType { Text, Double, Integer, Date };

const char* InvalidArgumentsMessage(int op) {
  switch (op) {
    case jlxPlus: return "Invalid arguments for addition";
    case jlxMinus: return "Invalid arguments for substraction";
    case jlxMultiply: return "Invalid arguments for multiplication";
    case jlxDivide: return "Invalid arguments for division";
    case jlxAmpersand: return "Invalid arguments for concatenation";
    default: return "Invalid arguments for comparison";
  }
}

// The type both operands are brought to. A date meets a date or a number (a
// Boolean is no number here) by value; else text wins, then floating point,
// then integers; what is left (a date with a text or a Boolean) is text.
TCommonType CommonType(const Variant& l, const Variant& r) {
  // The order of the tests decides: the date test comes first so that a date and a number meet as
  // day counts, while a date and a text fall through to Text, where the date becomes its eight
  // digits.
  bool dateL = IsDateValue(l), dateR = IsDateValue(r);
  auto number = [](const Variant& v) { return IsNumericValue(v) && FindVarData(v).VType() != varBoolean; };
  if ((dateL && (dateR || number(r))) || (dateR && number(l))) return TCommonType::Date;
  if (IsTextValue(l) || IsTextValue(r)) return TCommonType::Text;
  if (dateL || dateR) return TCommonType::Text;
  if (IsFloatLikeValue(l) || IsFloatLikeValue(r)) return TCommonType::Double;
  if (IsIntegerLikeValue(l) && IsIntegerLikeValue(r)) return TCommonType::Integer;
  return TCommonType::Text;
}

// In a date pair only the date becomes a date; the number becomes a Double counting days. False
// means that the operand cannot be brought to the type, which the caller reports.
bool Convert(const Variant& v, TCommonType type, Variant& out) {
  switch (type) {
    case TCommonType::Text: return TryConvertVariant(v, jctString, out);
    case TCommonType::Double: return TryConvertVariant(v, jctDouble, out);
    case TCommonType::Integer:
      // Integers keep their own kind: the Variant's arithmetic computes them
      // exactly and widens a result that leaves 32 bits.
      if (!IsIntegerLikeValue(v)) return false;
      out = FindVarData(v);
      return true;
    case TCommonType::Date:
      if (IsDateValue(v)) return TryConvertVariant(v, jctDate, out);
      return TryConvertVariant(v, jctDouble, out);
  }
  return false;
}

bool IsDecimalOrCurrency(const Variant& v) {
  const Variant& d = FindVarData(v);
  return d.VType() == varCurrency || VarIsFMTBcd(d);
}

// Operands Decimal arithmetic computes exactly: integers (not Booleans),
// Currency and Decimal values.
bool IsExactNumber(const Variant& v) {
  const TVarType vt = FindVarData(v).VType();
  return VarTypeIsInteger(vt) || IsDecimalOrCurrency(v);
}

// A relationship that is neither equal, less nor greater makes only jlxNotEqual true.
bool Compare(int op, TVariantRelationship r) {
  switch (op) {
    case jlxEqual: return r == vrEqual;
    case jlxNotEqual: return r != vrEqual;
    case jlxLess: return r == vrLessThan;
    case jlxGreater: return r == vrGreaterThan;
    case jlxLessOrEqual: return r == vrLessThan || r == vrEqual;
    default: return r == vrGreaterThan || r == vrEqual;  // jlxGreaterOrEqual
  }
}

}  // namespace

// Both operands are evaluated before the operator is looked at. The Null set first is the result
// of each early return, so a comparison with Null is Null, not False.
void TJetExpressionCalculator::VisitOperation(std::unique_ptr<TJetExpression>& node) {
  TJetExpressionVisitor::VisitOperation(node);
  node->Result = Variant::Null();
  const Variant& l = node->Left->Result;
  const Variant& r = node->Right->Result;
  int op = node->Operator;
  if (op == jlxAmpersand) {
    // Texts joined, Null counting as the empty text; Null & Null is Null.
    if (IsNullValue(l) && IsNullValue(r)) return;
    Variant a, b;
    if (!TryConvertVariant(l, jctString, a) || !TryConvertVariant(r, jctString, b))
      throw EJetError(InvalidArgumentsMessage(op));
    node->Result = Variant(a.StringValue() + b.StringValue());
    return;
  }
  // Has to follow the concatenation, which accepts one Null operand.
  if (IsNullValue(l) || IsNullValue(r)) return;
  // Needs at least one Currency or Decimal operand and no floating-point one. Two integers, and
  // every division, take the ordinary way below.
  if (DecimalArithmetic && (op == jlxPlus || op == jlxMinus || op == jlxMultiply) && IsExactNumber(l) &&
      IsExactNumber(r) && (IsDecimalOrCurrency(l) || IsDecimalOrCurrency(r))) {
    const TBcd a = VarToBcd(FindVarData(l)), b = VarToBcd(FindVarData(r));
    // The operation runs on the decimals first and only its result is cut to the 96-bit form, so
    // rounding happens after the arithmetic.
    const TBcd exact = op == jlxPlus ? BcdAdd(a, b) : op == jlxMinus ? BcdSubtract(a, b) : BcdMultiply(a, b);
    node->Result = VarFMTBcdCreate(CalculatedDecimalToBcd(ToCalculatedDecimal(exact)));
    return;
  }
  TCommonType type = CommonType(l, r);
  Variant a, b;
  if (!Convert(l, type, a) || !Convert(r, type, b)) throw EJetError(InvalidArgumentsMessage(op));
  switch (op) {
    case jlxPlus: node->Result = a + b; return;
    case jlxMinus: node->Result = a - b; return;
    case jlxMultiply: node->Result = a * b; return;
    case jlxDivide: {
      Variant divisor;
      // The divisor is tested as a Double so that a text such as "0" is caught too. One that does
      // not convert skips the test and goes on to the division.
      if (TryConvertVariant(b, jctDouble, divisor) && divisor.AsDouble() == 0) throw EJetDivisionByZero();
      node->Result = a / b;
      return;
    }
    case jlxEqual: case jlxNotEqual: case jlxLess: case jlxGreater: case jlxLessOrEqual: case jlxGreaterOrEqual:
      node->Result = Variant(Compare(op, VarCompareValue(a, b)));
      return;
    default: throw EJetError("Unknown operator \"%s\" in expression", {VarToStr(node->Value)});
  }
}

void TJetExpressionCalculator::VisitFunction(std::unique_ptr<TJetExpression>& node) {
  TJetExpressionVisitor::VisitFunction(node);
  node->Result = Variant::Null();
  std::vector<Variant> args;
  args.reserve(node->Arguments.size());
  // Null arguments are passed on like any others; unlike an operator, a function is not cut short
  // by them.
  for (const auto& argument : node->Arguments) args.push_back(argument->Result);
  std::string name = VarToStr(node->Value);
  // The arguments take part in the lookup, so they must be evaluated before it. Without a function
  // table the name is reported as unknown.
  const TJetFunctionInfo* info = JetFunctions ? JetFunctions->Find(name, args) : nullptr;
  if (!info) throw EJetError("Unknown function \"%s\"", {name});
  // A separate variable keeps the node's Result at Null when Execute raises.
  Variant result;
  JetFunctions->Execute(*info, args, result);
  node->Result = std::move(result);
}

}  // namespace ostrix
