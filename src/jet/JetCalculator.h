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

protected:
  void VisitGroup(std::unique_ptr<TJetExpression>& node) override;
  void VisitIdentifier(std::unique_ptr<TJetExpression>& node) override;
  void VisitLiteral(std::unique_ptr<TJetExpression>& node) override;
  void VisitOperation(std::unique_ptr<TJetExpression>& node) override;
  void VisitFunction(std::unique_ptr<TJetExpression>& node) override;
};

}  // namespace ostrix
