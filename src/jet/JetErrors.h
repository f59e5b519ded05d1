// The errors the storage engine raises.
#pragma once

#include <initializer_list>
#include <optional>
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

// Damage of the file: bytes of a page (a row, a value, a definition, a
// usage map, a page number) that cannot be as they were read. Raised with
// what was found; the reader that knows whose bytes they are (a table, the
// catalog, the file's map of free pages) names it (Place), once, in the
// words every damage report uses: "Table "X" is damaged: <what was found>".
// The bytes are only read: nothing is written because of it.
class EJetDamage : public EJetError {
public:
  using EJetError::EJetError;
  const char* ClassName() const noexcept override { return "EJetDamage"; }
  // Subject: whose bytes, as the message names it ("Table \"X\""); a
  // damage already placed keeps its subject (the innermost reader knew best).
  void Place(std::string_view subject);
  // The message as Place would make it (the message itself once placed).
  std::string PlacedMessage(std::string_view subject) const;

private:
  bool placed_ = false;
};

// Raises damage whose subject is known where it is found.
[[noreturn]] void RaiseDamage(std::string_view subject, std::string_view format, std::initializer_list<FormatArg> args);

// The subject of a table's damage: Table "Name"; for the catalog, The
// catalog (table "MSysObjects").
std::string TableDamageSubject(std::string_view tableName);
// Damage.Place (TableDamageSubject (TableName)), kept out of the paths that
// catch it.
[[gnu::cold]] void PlaceTableDamage(EJetDamage& damage, std::string_view tableName);

// A value a column refuses: a text that is no number the column takes, a
// number beyond the column's range, a text that is no date, a text longer
// than the column, a fraction beyond a Decimal's scale. The message names the
// column and the value (TJetColumn::RefuseValue); the SQL bridge reports it
// as a value of the wrong kind.
class EJetValueRefused : public EJetError {
public:
  // Message is Head, then Value (the words naming the value), then Tail.
  // Column: the name of the column that refused it. Text: the refused
  // value's whole text when it was a text.
  EJetValueRefused(std::string_view head, std::string_view value, std::string_view tail, std::string column,
                   std::optional<std::string> text)
      : EJetError(std::string(head).append(value).append(tail)),
        Column(std::move(column)),
        Text(std::move(text)),
        valueAt_(head.size()),
        valueSize_(value.size()) {}
  const char* ClassName() const noexcept override { return "EJetValueRefused"; }
  // The message names the value by Words in place of the words it had.
  void RenameValue(std::string_view words) {
    Message.replace(valueAt_, valueSize_, words);
    valueSize_ = words.size();
  }
  // Words follow those that name the value.
  void AddToValue(std::string_view words) {
    Message.insert(valueAt_ + valueSize_, words);
    valueSize_ += words.size();
  }
  // The message gives Reason for the refusal in place of the one it had.
  void SetReason(std::string_view reason) { Message.resize(valueAt_ + valueSize_); Message.append(": ").append(reason); }
  const std::string Column;
  const std::optional<std::string> Text;

private:
  size_t valueAt_;
  size_t valueSize_;
};

// A division whose divisor is zero; the caller that knows the expression's
// text reports it with that text.
class EJetDivisionByZero : public EJetError {
public:
  EJetDivisionByZero() : EJetError("Division by zero") {}
  const char* ClassName() const noexcept override { return "EJetDivisionByZero"; }
};

}  // namespace ostrix
