/*
 * Out-of-line throwers behind OSTRIX_ASSERT and abstract method bodies, with the assertion message
 * composed before the exception's base is built.
 */
#include "platform/Exceptions.h"

#include "platform/Format.h"

namespace ostrix {

namespace {
std::string AssertionText(std::string_view unit, int line, std::string_view text) {
  std::string msg = text.empty() ? std::string("Assertion failure") : std::string(text);
  return Format("%s (%s, line %d)", {msg, unit, line});
}
}  // namespace

EAssertionFailed::EAssertionFailed(std::string_view unit, int line, std::string_view text)
    : Exception(AssertionText(unit, line, text)), Unit(unit), Line(line) {}

void AssertionFailed(std::string_view unit, int line, std::string_view text) {
  throw EAssertionFailed(unit, line, text);
}

void AbstractError() { throw EAbstractError(); }

}  // namespace ostrix
