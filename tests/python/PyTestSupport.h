// Support of the test program that embeds the interpreter: the interpreter
// is started once for the whole program with the module built in, and tests
// evaluate Python expressions and read pending exceptions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/CRTimeStamp.h"
#include "python/module/PyHelpers.h"

namespace ostrix::pytest {

// The value of a Python expression (the module is imported as `ostrix`, with
// datetime, array and decimal); fails the test when it raises.
TPyRef Eval(const std::string& expression);
// Runs Python statements in the same namespace.
void Exec(const std::string& statements);

// "<class name>: <message>" of the pending exception, cleared; empty when
// none is pending.
std::string TakeError();
// The pending exception's attribute `error_code` (as its repr), or "" when
// the exception has none; the exception stays pending.
std::string PendingErrorCode();

// str() of an object.
std::string Str(PyObject* obj);

// A time-stamp record of the fields.
inline TSQLTimeStamp Stamp(int y, int mo, int d, int h, int mi, int s, uint32_t fraction) {
  return {static_cast<int16_t>(y),  static_cast<uint16_t>(mo), static_cast<uint16_t>(d), static_cast<uint16_t>(h),
          static_cast<uint16_t>(mi), static_cast<uint16_t>(s),  fraction};
}

}  // namespace ostrix::pytest
