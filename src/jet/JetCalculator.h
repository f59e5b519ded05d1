// The expression calculator of a table: evaluates default values and
// calculated columns. Holds only its table until expressions are evaluated.
#pragma once

namespace ostrix {

class TJetTable;

class TJetExpressionCalculator {
public:
  explicit TJetExpressionCalculator(TJetTable* table) : Table(table) {}
  TJetTable* Table;
};

}  // namespace ostrix
