// The errors the storage engine raises.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/CRTypes.h"
#include "platform/Format.h"

namespace ostrix {

// Every error the storage engine raises; the error code is always 0.
class EJetError : public ECRError {
public:
  explicit EJetError(std::string message) : ECRError(0, std::move(message)) {}
  EJetError(std::string_view format, std::initializer_list<FormatArg> args) : ECRError(0, Format(format, args)) {}
  const char* ClassName() const noexcept override { return "EJetError"; }
};

// A constraint violation: a missing required value, a forbidden zero-length
// text, the null and uniqueness rules of indexes and foreign keys.
class EJetConstraintError : public EJetError {
public:
  using EJetError::EJetError;
  const char* ClassName() const noexcept override { return "EJetConstraintError"; }
};

// A value a column refuses: a text that is no number the column takes, a
// number beyond the column's range, a text that is no date, a text longer
// than the column, a fraction beyond a Decimal's scale. The message names the
// column and the value (TJetColumn::RefuseValue); the SQL bridge reports it
// as a value of the wrong kind.
class EJetValueRefused : public EJetError {
public:
  using EJetError::EJetError;
  const char* ClassName() const noexcept override { return "EJetValueRefused"; }
};

// A division whose divisor is zero; the caller that knows the expression's
// text reports it with that text.
class EJetDivisionByZero : public EJetError {
public:
  EJetDivisionByZero() : EJetError("Division by zero") {}
  const char* ClassName() const noexcept override { return "EJetDivisionByZero"; }
};

}  // namespace ostrix
