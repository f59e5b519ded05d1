// Base exception of the run-time layer, the assertion exception, and the
// conversion errors every layer may raise.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ostrix {

// Plain exception with a message. Everything the system raises derives from it.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return Message.c_str(); }
  // Name of the exception class, as a caller that reports errors shows it.
  virtual const char* ClassName() const noexcept { return "Exception"; }

  std::string Message;
};

// An internal consistency check failed. Carries the source unit and line;
// never raised for bad input.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(std::string_view unit, int line, std::string_view text = {});
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
  std::string Unit;
  int Line;
};

// A text or value that could not be converted (number or date parsing...).
class EConvertError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

// Arithmetic overflow or range errors of the platform's numeric types.
class EOverflow : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOverflow"; }
};

// Operation not valid in the object's current state.
class EInvalidOperation : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidOperation"; }
};

// Index out of the bounds of a list.
class EListError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EListError"; }
};

// File or stream I/O failure.
class EInOutError : public Exception {
public:
  EInOutError(std::string message, int errorCode = 0) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode;
};

// A method that the object's class leaves to its descendants was called.
class EAbstractError : public Exception {
public:
  EAbstractError() : Exception("Abstract Error") {}
  const char* ClassName() const noexcept override { return "EAbstractError"; }
};

// The silent exception: an operation was cancelled; callers treat it as an
// abort without a message.
class EAbort : public Exception {
public:
  EAbort() : Exception(std::string()) {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

[[noreturn]] void AssertionFailed(std::string_view unit, int line, std::string_view text = {});
// Raises EAbstractError: the body of an operation a descendant must provide.
[[noreturn]] void AbstractError();

}  // namespace ostrix

// OSTRIX_ASSERT(cond): internal consistency check. Each source file that uses
// it defines OSTRIX_UNIT to its unit name first, e.g. #define OSTRIX_UNIT "MemData".
#define OSTRIX_ASSERT(cond)                                        \
  do {                                                             \
    if (!(cond)) ::ostrix::AssertionFailed(OSTRIX_UNIT, __LINE__); \
  } while (0)
