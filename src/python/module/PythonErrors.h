// The module's exception classes (TPythonErrorType), the reporter that makes
// a class and a message, or a caught C++ exception, the pending Python
// exception (TPythonErrorHandler), and the one guard every Python entry point
// of the module runs its body in.
//
// Routing. An entry point first checks its arguments and state and reports a
// failed check with RaiseError (class name, fixed message). The work that can
// fail runs inside the guard: a C++ exception leaving it is reported with the
// class name fixed for that operation (an ECRError adds `error_code`), and
// the entry point returns its failure value. Code that calls the C API and
// sees it fail throws EPythonError: the interpreter's exception is already
// pending and the guard passes it on unchanged. No C++ exception ever leaves
// a guard.
#pragma once

#include "python/module/PythonObjects.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "python/PythonConsts.h"

namespace ostrix {

// A Python exception is pending; unwinds to the entry point's guard.
class EPythonError : public Exception {
public:
  EPythonError() : Exception("Python exception") {}
  const char* ClassName() const noexcept override { return "EPythonError"; }
};

// A failure whose DB-API class is fixed where it is raised: reported as that
// class whatever class the reporting entry uses for its other failures.
class EPythonClassError : public Exception {
public:
  EPythonClassError(std::string_view className, std::string message)
      : Exception(std::move(message)), ErrorClass(className) {}
  const char* ClassName() const noexcept override { return "EPythonClassError"; }
  std::string ErrorClass;
};

// Raises EPythonError when obj is nullptr; returns obj otherwise.
inline PyObject* CheckPy(PyObject* obj) {
  if (!obj) throw EPythonError();
  return obj;
}
// Raises EPythonError for a negative C API status.
inline int CheckPy(int status) {
  if (status < 0) throw EPythonError();
  return status;
}

// ---------------------------------------------------------------------------
// Exception classes

// The DB-API exception classes, bases before the classes derived from them:
// each with its base (empty: the built-in Exception) and its documentation.
struct TDbApiExceptionClass {
  std::string_view Name;
  std::string_view Base;
  TModuleDocEntry DocEntry;
};
inline constexpr TDbApiExceptionClass kDbApiExceptionClasses[] = {
    {"Warning", "", mdWarning},
    {"Error", "", mdError},
    {"InterfaceError", "Error", mdInterfaceError},
    {"DatabaseError", "Error", mdDatabaseError},
    {"DataError", "DatabaseError", mdDataError},
    {"OperationalError", "DatabaseError", mdOperationalError},
    {"IntegrityError", "DatabaseError", mdIntegrityError},
    {"InternalError", "DatabaseError", mdInternalError},
    {"ProgrammingError", "DatabaseError", mdProgrammingError},
    {"NotSupportedError", "DatabaseError", mdNotSupportedError},
};

class TPythonErrorType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonErrorType, TPythonObjectTypeClass> Class{"TPythonErrorType",
                                                                            &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  explicit TPythonErrorType(TPythonModuleType* owner) : TPythonObjectType(owner) {}
  ~TPythonErrorType() override;

  // Creates the ten DB-API classes and the class of refused procedure
  // calls (ProcedureErrorName), derived from NotSupportedError and
  // OperationalError. This wrapper's own type object is never filled or
  // readied.
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  static constexpr std::string_view ProcedureErrorName = "ProcedureNotSupportedError";

  // A new class "<module>.<name>" derived from base, entered under its short
  // name (borrowed result). Raises on a duplicate name or when the
  // interpreter refuses the class.
  PyObject* NewException(std::string_view name, PyObject* base, std::string_view doc);
  PyObject* NewException(std::string_view name, std::string_view baseName, std::string_view doc);

  int ExceptionCount() const { return static_cast<int>(exceptions_.size()); }
  // The class at position i of the list sorted by name (letter case ignored);
  // nullptr outside 0..count-1.
  PyObject* ExceptionAt(int i) const;
  std::string_view ExceptionNameAt(int i) const;
  // The class of that name, any letter case; nullptr when there is none.
  PyObject* FindException(std::string_view name) const;

  // Text put before a class name when it is looked up.
  virtual std::string GetNamePrefix() const { return {}; }
  // An instance of cls with the message of e, and `error_code` (the decimal
  // code as a str) when e is an ECRError; nullptr (exception pending) when
  // calling the class fails.
  virtual PyObject* CreateInstance(PyObject* cls, const Exception& e);

  void ReleaseExceptions();

private:
  std::vector<std::pair<std::string, TPyRef>> exceptions_;  // sorted by name, letter case ignored
};

// ---------------------------------------------------------------------------
// Reporter

class TPythonErrorHandler {
public:
  explicit TPythonErrorHandler(TPythonObject* owner) : Owner(owner) {}

  // The class becomes the pending exception with the message (UTF-8) as its
  // value.
  void SetError(PyObject* cls, std::string_view message);
  void SetErrorObject(PyObject* cls, PyObject* value);
  // The class of that name (ImportError, any case, is the built-in one; an
  // unknown name raises ImportError "exception class "<name>" does not
  // exist") with the message.
  void RaiseError(std::string_view className, std::string_view message);
  void RaiseBuiltinError(PyObject* builtinClass, std::string_view message);
  // As RaiseError, with an instance made from the C++ exception.
  void RaiseException(std::string_view className, const Exception& e);
  void RaiseObject(PyObject* cls, PyObject* value) { SetErrorObject(cls, value); }
  // Replaces the pending exception that the interpreter raised for an
  // argument (a text it cannot encode, a number out of range) with the
  // class of that name and the same message; the interpreter's exception
  // becomes its cause. Nothing happens when none is pending, or when it is
  // a TypeError (an argument of the wrong type).
  void RaisePendingAs(std::string_view className);

  TPythonObject* Owner;

private:
  // The class of that name, or nullptr after the ImportError has been set.
  PyObject* LookUp(std::string_view className, std::string_view importErrorMessage);
};

// The reporter of the latest module object, or a process-wide one without an
// owner when no module object exists (all reporters behave alike).
TPythonErrorHandler& ModuleErrorHandler();

// ---------------------------------------------------------------------------
// Entry guards

namespace pyguard {
// Reports the exception in flight (inside a catch handler) through handler
// as className. Never raises.
void ReportCurrentException(TPythonErrorHandler& handler, std::string_view className) noexcept;
}  // namespace pyguard

// Runs body() and returns its result; a C++ exception leaving body is
// reported as className through handler and `failure` is returned.
template <class R, class Body>
R PyGuard(TPythonErrorHandler& handler, std::string_view className, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    pyguard::ReportCurrentException(handler, className);
  }
  return failure;
}

// The same through the module's reporter.
template <class R, class Body>
R PyGuard(std::string_view className, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    pyguard::ReportCurrentException(ModuleErrorHandler(), className);
  }
  return failure;
}

// Runs a deallocator's body. The exception pending before it is kept; a
// failure inside is reported as className to sys.unraisablehook (naming the
// object's type: the object itself is half destroyed).
template <class Body>
void PyDeallocGuard(PyObject* self, std::string_view className, Body&& body) noexcept {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    std::forward<Body>(body)();
  } catch (...) {
    pyguard::ReportCurrentException(ModuleErrorHandler(), className);
    PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace ostrix
