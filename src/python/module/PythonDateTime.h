// The standard module `datetime` as the Python tier uses it: its types, kept
// once per process while a module object exists, and the constructors of
// date, time and datetime values.
#pragma once

#include "python/module/PyHelpers.h"

#include <memory>

namespace ostrix {

class TPythonDateTime_CAPI {
public:
  // Imports "datetime" and keeps its types; a failed import leaves them empty
  // (and no exception pending).
  TPythonDateTime_CAPI();
  ~TPythonDateTime_CAPI();
  TPythonDateTime_CAPI(const TPythonDateTime_CAPI&) = delete;
  TPythonDateTime_CAPI& operator=(const TPythonDateTime_CAPI&) = delete;

  TPyRef Date;
  TPyRef DateTime;
  TPyRef Time;
  TPyRef TimeDelta;
  TPyRef TZInfo;
  TPyRef TimeZone;
  // The module's C API capsule (PyDateTime_CAPI): the constructors used for
  // fetched values. Null when the import failed.
  const void* Api = nullptr;
};

// The process-wide wrapper: the one every live module object shares, created
// by the first of them and freed with the last. AcquirePythonDateTime gives a
// module object its share.
std::shared_ptr<TPythonDateTime_CAPI> AcquirePythonDateTime();
TPythonDateTime_CAPI* PythonDateTime();

// New date, time and datetime objects made by the datetime C API's
// constructors from the fields (the interpreter checks them: a field out of
// range raises ValueError). Raise EPythonError on failure, also when datetime
// is missing.
PyObject* NewPyDate(int year, int month, int day);
PyObject* NewPyTime(int hour, int minute, int second, int microsecond);
PyObject* NewPyDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond);

}  // namespace ostrix
