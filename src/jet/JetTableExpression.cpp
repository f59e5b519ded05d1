// The expressions of a table's columns: default values and calculated
// columns.
#include <cmath>

#include "jet/JetCalculator.h"
#include "jet/JetTable.h"
#include "platform/Bcd.h"
#include "platform/ScopeExit.h"

namespace ostrix {

namespace {

// A calculated result as a value of the column's result type, so that later
// columns and the row see what will be stored.
Variant ToResultType(const Variant& value, const TJetColumn& column) {
  const Variant& v = FindVarData(value);
  if (IsNullValue(v)) return Variant::Null();
  switch (column.TypeCode) {
    case jdtYesNo: return Variant(v.AsBoolean());
    case jdtByte: return Variant(v.AsByte());
    case jdtInteger: return Variant(v.AsSmallint());
    case jdtLongInteger: return Variant(v.AsInteger());
    case jdtLargeNumber: return Variant(v.AsInt64());
    case jdtCurrency: return Variant(v.AsCurrency());
    case jdtSingle: return Variant(v.AsSingle());
    case jdtDouble: return Variant(v.AsDouble());
    case jdtDateTime: {
      Variant date;
      if (!TryConvertVariant(v, jctDate, date))
        throw EJetError("The result of calculated column \"%s\" is not a date", {column.Name});
      return date;
    }
    case jdtShortText:
    case jdtLongText: {
      Variant text;
      TryConvertVariant(v, jctString, text);
      return text;
    }
    case jdtDecimal: {
      // A floating-point result keeps 15 significant digits.
      const TBcd bcd = VarIsFMTBcd(v) ? VarToBcd(v)
                       : v.VType() == varSingle || v.VType() == varDouble ? DoubleToBcd(v.AsDouble())
                                                                         : VarToBcd(v);
      return VarFMTBcdCreate(CalculatedDecimalToBcd(ToCalculatedDecimal(bcd)));
    }
    default: return v;
  }
}

// The expression's result; a division by zero is reported with the text of
// the expression and what it belongs to.
const Variant& Evaluate(TJetExpressionCalculator& calculator, std::unique_ptr<TJetExpression>& expression,
                        TJetColumnSet* values, const Variant& text, const char* what, const std::string& column) {
  try {
    return calculator.Calculate(expression, values);
  } catch (const EJetDivisionByZero&) {
    throw EJetError("Division by zero in the expression \"%s\" of %s \"%s\"", {VarToStr(text), what, column});
  }
}

}  // namespace

std::unique_ptr<TJetExpression> TJetTable::ParseExpression(std::string_view text, std::vector<std::string>* names) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i < text.size() && text[i] == '=') ++i;
  std::unique_ptr<TJetExpression> root = TJetExpressionParser::Parse(text.substr(i), names);
  if (root) {
    TJetExpressionNormalizer normalizer;
    normalizer.Visit(root);
  }
  return root;
}

void TJetColumn::ApplyDefaultValue(TJetValue& value) {
  // An auto-number column gets its number from the table (its GenGUID()
  // default is Access's own description of that).
  if (IsAutoNumber || IsNullValue(DefaultValue)) return;
  if (!DefaultParsed) {
    DefaultExpression = TJetTable::ParseExpression(VarToStr(DefaultValue), nullptr);
    DefaultParsed = true;
  }
  if (!DefaultExpression) return;
  TJetExpressionCalculator local;
  TJetExpressionCalculator& calculator = Table && Table->Calculator ? *Table->Calculator : local;
  value.SetVariant(Evaluate(calculator, DefaultExpression, nullptr, DefaultValue, "the default value of column", Name));
}

void TJetTable::ComputeCalculatedColumns(TJetColumnSet& values, TJetColumnSet* stored,
                                         std::vector<const TJetColumn*>* kept) {
  if (CalculatedColumns->GetCount() == 0) return;
  if (!CalculatedColumns->Sorted()) {
    for (int32_t i = 0; i < CalculatedColumns->GetCount(); ++i) {
      TJetColumn* c = CalculatedColumns->GetItem(i);
      if (c->ExpressionParsed || IsNullValue(c->Expression)) continue;
      c->ExpressionColumnNames.clear();
      c->CalculatedExpression = ParseExpression(VarToStr(c->Expression), &c->ExpressionColumnNames);
      c->ExpressionParsed = true;
    }
    CalculatedColumns->Sort(3);
  }
  // Every input as stored (earlier calculated columns included, which come
  // first): the stored result stands.
  auto inputsKept = [&](const TJetColumn& c) {
    for (const std::string& name : c.ExpressionColumnNames) {
      const TJetColumn* input = Columns->FindByName(name);
      const TJetValue* old = input ? stored->FindValue(input->Name) : nullptr;
      if (old == nullptr || input->ValueIndex >= values.GetCount() ||
          !SameColumnValue(*input, *old, *values.GetValue(input->ValueIndex)))
        return false;
    }
    return true;
  };
  ScopeExit plainArithmetic([this] { Calculator->DecimalArithmetic = false; });
  for (int32_t i = 0; i < CalculatedColumns->GetCount(); ++i) {
    TJetColumn* c = CalculatedColumns->GetItem(i);
    if (c->ValueIndex >= values.GetCount())
      throw EJetError("Column \"%s\" has no entry in the row's values", {c->Name});
    TJetValue* target = values.GetValue(c->ValueIndex);
    if (stored != nullptr && stored->FindValue(c->Name) != nullptr && inputsKept(*c)) {
      *target = *stored->FindValue(c->Name);
      if (kept) kept->push_back(c);
      continue;
    }
    // A calculated column without an expression computes Null.
    Calculator->DecimalArithmetic = c->TypeCode == jdtDecimal;
    Variant result = c->CalculatedExpression
                         ? ToResultType(Evaluate(*Calculator, c->CalculatedExpression, &values, c->Expression,
                                                 "calculated column", c->Name),
                                        *c)
                         : Variant::Null();
    *target = TJetValue(c->TypeCode, std::move(result));
  }
}

}  // namespace ostrix
