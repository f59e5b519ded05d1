/*
 * Imports the datetime module once and builds date, time and datetime objects through its C API. A
 * weak pointer tracks the shared wrapper, so it lives only while some caller of
 * AcquirePythonDateTime holds a share, and a raw pointer beside it gives the constructors quick
 * access. A share must therefore be held before NewPyDate, NewPyTime or NewPyDateTime is called,
 * or they raise ImportError.
 */
#include "python/module/PythonDateTime.h"

#include "python/module/PythonErrors.h"

#include <datetime.h>

namespace ostrix {

namespace {

std::weak_ptr<TPythonDateTime_CAPI>& SharedDateTime() {
  static std::weak_ptr<TPythonDateTime_CAPI> shared;
  return shared;
}

// The live wrapper, read on every fetched date without touching the shared
// count (the interpreter's lock serialises every use).
TPythonDateTime_CAPI*& CurrentDateTime() {
  static TPythonDateTime_CAPI* current = nullptr;
  return current;
}

const PyDateTime_CAPI& Api() {
  const TPythonDateTime_CAPI* dt = CurrentDateTime();
  if (!dt || !dt->Api) {
    PyErr_SetString(PyExc_ImportError, "the datetime module is not available");
    throw EPythonError();
  }
  return *static_cast<const PyDateTime_CAPI*>(dt->Api);
}

}  // namespace

TPythonDateTime_CAPI::TPythonDateTime_CAPI() {
  TPyRef module = TPyRef::Steal(PyImport_ImportModule("datetime"));
  if (module) {
    TPyRef* fields[] = {&Date, &DateTime, &Time, &TimeDelta, &TZInfo, &TimeZone};
    const char* names[] = {"date", "datetime", "time", "timedelta", "tzinfo", "timezone"};
    for (int i = 0; i < 6; ++i) *fields[i] = TPyRef::Steal(PyObject_GetAttrString(module.get(), names[i]));
  }
  Api = PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0);
  // Drops whatever error the steps above left pending. A missing module shows up later, as the
  // ImportError from Api().
  PyErr_Clear();
  CurrentDateTime() = this;
  TPythonKnownTypes& known = PythonKnownTypes();
  known.Date = Date.get();
  known.DateTime = DateTime.get();
  known.Time = Time.get();
}

TPythonDateTime_CAPI::~TPythonDateTime_CAPI() {
  if (CurrentDateTime() == this) CurrentDateTime() = nullptr;
  TPythonKnownTypes& known = PythonKnownTypes();
  // The members release their references after this body, so the entries taken from them are reset
  // first.
  if (known.Date == Date.get()) known.Date = known.DateTime = known.Time = nullptr;
}

std::shared_ptr<TPythonDateTime_CAPI> AcquirePythonDateTime() {
  std::shared_ptr<TPythonDateTime_CAPI> current = SharedDateTime().lock();
  if (!current) {
    current = std::make_shared<TPythonDateTime_CAPI>();
    // Stored as a weak pointer: after the last share is gone, lock() gives null and the next call
    // builds a new wrapper.
    SharedDateTime() = current;
  }
  return current;
}

TPythonDateTime_CAPI* PythonDateTime() { return CurrentDateTime(); }

PyObject* NewPyDate(int year, int month, int day) {
  const PyDateTime_CAPI& api = Api();
  return CheckPy(api.Date_FromDate(year, month, day, api.DateType));
}

PyObject* NewPyTime(int hour, int minute, int second, int microsecond) {
  const PyDateTime_CAPI& api = Api();
  // Py_None is the tzinfo argument, so the result is a naive time.
  return CheckPy(api.Time_FromTime(hour, minute, second, microsecond, Py_None, api.TimeType));
}

PyObject* NewPyDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  const PyDateTime_CAPI& api = Api();
  return CheckPy(
      api.DateTime_FromDateAndTime(year, month, day, hour, minute, second, microsecond, Py_None, api.DateTimeType));
}

}  // namespace ostrix
