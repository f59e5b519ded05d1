// Evaluation of expression trees: the calculator of a table (default values
// and calculated columns), the value conversion the language uses, and the
// kind tests of the built-in function table.
#pragma once

#include <memory>

#include "jet/JetParser.h"
#include "platform/Variant.h"

namespace ostrix {

class TJetColumnSet;
class TJetTable;

// Kinds of values as the language sees them. Null and Empty have no kind.
// Text: the three text kinds. Integer-like: the integer kinds and Boolean.
// Float-like: Single, Double, Currency and the BCD number. Date: Date and
// the SQL time stamp.
bool IsTextValue(const Variant& v);
bool IsIntegerLikeValue(const Variant& v);
bool IsFloatLikeValue(const Variant& v);
bool IsNumericValue(const Variant& v);  // integer-like or float-like
bool IsDateValue(const Variant& v);
// Null or Empty.
bool IsNullValue(const Variant& v);
// Numbers (Boolean excepted) and texts may stand for a date.
bool CanConvertToDate(const Variant& v);

// The date-time of a value: a date or time stamp as it is, any other value
// by the run-time's conversion (a text with the process's formats).
TDateTime DateTimeOfValue(const Variant& v);

enum TJetConvertTarget { jctInteger, jctDouble, jctDate, jctString };

struct TBcd;
// A number as a calculated Decimal value holds it (and as Decimal arithmetic
// leaves every result): Magnitude / 10^Scale, a magnitude of at most 96 bits
// and at most 28 places.
struct TJetCalculatedDecimal {
  unsigned __int128 Magnitude = 0;
  int32_t Scale = 0;
  bool Negative = false;
};
// The value rounded half to even to the fewest places dropped that make it
// fit; its own places are kept when it fits (2.50 stays 2.50). EJetError when
// its integer digits alone need more than 96 bits.
TJetCalculatedDecimal ToCalculatedDecimal(const TBcd& value);
TBcd CalculatedDecimalToBcd(const TJetCalculatedDecimal& value);

// The value as the target kind: a 32-bit integer (from integer-like values,
// or a text in integer syntax), a Double (from numbers, or a number text), a
// Date (a date, a number of days, or a date text), an 8-bit text. False
// when the value does not convert; a text that is no date, and an integer
// beyond 32 bits, raise the conversion's error.
bool TryConvertVariant(const Variant& value, TJetConvertTarget target, Variant& converted);

// The calculator of one table. Calculate evaluates a tree bottom-up, every
// node's Result is overwritten, and the root's Result is the value.
class TJetExpressionCalculator : public TJetExpressionVisitor {
public:
  explicit TJetExpressionCalculator(TJetTable* table = nullptr) : Table(table) {}

  // Columns: the row's values by column name, or nullptr (then column names
  // evaluate to Null). A column missing from the row raises EJetError.
  const Variant& Calculate(std::unique_ptr<TJetExpression>& root, TJetColumnSet* columns);

  TJetTable* Table;
  TJetColumnSet* Columns = nullptr;
  // Set while a calculated Decimal column is computed: +, - and * of
  // Decimal, Currency and integer operands (one of them Decimal or
  // Currency) are then computed in Decimal arithmetic, each result rounded
  // as ToCalculatedDecimal does, and a number column of the table
  // enters as the value it stores. Division, functions and Double operands
  // stay in double precision.
  bool DecimalArithmetic = false;

protected:
  void VisitGroup(std::unique_ptr<TJetExpression>& node) override;
  void VisitIdentifier(std::unique_ptr<TJetExpression>& node) override;
  void VisitLiteral(std::unique_ptr<TJetExpression>& node) override;
  void VisitOperation(std::unique_ptr<TJetExpression>& node) override;
  void VisitFunction(std::unique_ptr<TJetExpression>& node) override;
};

}  // namespace ostrix
