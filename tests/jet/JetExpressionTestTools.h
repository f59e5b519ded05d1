// Helpers of the expression tests: evaluate a text, or take the error it
// raises.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "jet/JetCalculator.h"
#include "jet/JetTable.h"

namespace ostrix::jettest {

// The value of Text against Columns (nullptr: no row).
inline Variant Eval(const std::string& text, TJetColumnSet* columns = nullptr) {
  auto root = TJetTable::ParseExpression(text, nullptr);
  TJetExpressionCalculator calculator;
  return calculator.Calculate(root, columns);
}

// "Class: message" of what evaluating Text raises; empty when nothing.
inline std::string EvalError(const std::string& text, TJetColumnSet* columns = nullptr) {
  try {
    Eval(text, columns);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return "";
}

}  // namespace ostrix::jettest
