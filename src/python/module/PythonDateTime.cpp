#include "python/module/PythonDateTime.h"

#include "python/module/PythonErrors.h"

namespace ostrix {

namespace {

std::weak_ptr<TPythonDateTime_CAPI>& SharedDateTime() {
  static std::weak_ptr<TPythonDateTime_CAPI> shared;
  return shared;
}

PyObject* CallType(const TPyRef& type, const char* format, auto... fields) {
  if (!type) {
    PyErr_SetString(PyExc_ImportError, "the datetime module is not available");
    throw EPythonError();
  }
  return CheckPy(PyObject_CallFunction(type.get(), format, fields...));
}

}  // namespace

TPythonDateTime_CAPI::TPythonDateTime_CAPI() {
  TPyRef module = TPyRef::Steal(PyImport_ImportModule("datetime"));
  if (module) {
    TPyRef* fields[] = {&Date, &DateTime, &Time, &TimeDelta, &TZInfo, &TimeZone};
    const char* names[] = {"date", "datetime", "time", "timedelta", "tzinfo", "timezone"};
    for (int i = 0; i < 6; ++i) *fields[i] = TPyRef::Steal(PyObject_GetAttrString(module.get(), names[i]));
  }
  PyErr_Clear();
  TPythonKnownTypes& known = PythonKnownTypes();
  known.Date = Date.get();
  known.DateTime = DateTime.get();
  known.Time = Time.get();
}

TPythonDateTime_CAPI::~TPythonDateTime_CAPI() {
  TPythonKnownTypes& known = PythonKnownTypes();
  if (known.Date == Date.get()) known.Date = known.DateTime = known.Time = nullptr;
}

std::shared_ptr<TPythonDateTime_CAPI> AcquirePythonDateTime() {
  std::shared_ptr<TPythonDateTime_CAPI> current = SharedDateTime().lock();
  if (!current) {
    current = std::make_shared<TPythonDateTime_CAPI>();
    SharedDateTime() = current;
  }
  return current;
}

TPythonDateTime_CAPI* PythonDateTime() { return SharedDateTime().lock().get(); }

PyObject* NewPyDate(int year, int month, int day) {
  TPythonDateTime_CAPI* dt = PythonDateTime();
  return CallType(dt ? dt->Date : TPyRef(), "iii", year, month, day);
}

PyObject* NewPyTime(int hour, int minute, int second, int microsecond) {
  TPythonDateTime_CAPI* dt = PythonDateTime();
  return CallType(dt ? dt->Time : TPyRef(), "iiii", hour, minute, second, microsecond);
}

PyObject* NewPyDateTime(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  TPythonDateTime_CAPI* dt = PythonDateTime();
  return CallType(dt ? dt->DateTime : TPyRef(), "iiiiiii", year, month, day, hour, minute, second, microsecond);
}

}  // namespace ostrix
