/*
 * Creates the module's exception classes and turns C++ exceptions into pending Python ones.
 * TPythonErrorType keeps the classes in a list sorted by name; TPythonErrorHandler finds a class
 * there and sets the error. ReportCurrentException is the last step on the way out of C++: called
 * from a catch block, it picks the handler call that fits the exception type. Errors can also be
 * raised while no module object exists, through a fallback handler.
 */
#include "python/module/PythonErrors.h"

#include <algorithm>

#include "base/CRTypes.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "python/PythonConsts.h"
#include "python/module/PythonModule.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// TPythonErrorType

namespace {

// What the SQL engine cannot do at all (stored procedures): a
// NotSupportedError that is also an OperationalError, so that callers
// catching either class see it.
constexpr std::string_view kProcedureErrorBases[] = {"NotSupportedError", "OperationalError"};

}  // namespace

TPythonErrorType::~TPythonErrorType() { ReleaseExceptions(); }

bool TPythonErrorType::Initialize(TPythonObjectType*) {
  // Each row looks up its base by name, so a base class must stand in the table before the classes
  // derived from it.
  for (const TDbApiExceptionClass& row : kDbApiExceptionClasses) {
    const std::string_view doc = ModuleDocEntry(row.DocEntry);
    if (row.Base.empty())
      NewException(row.Name, PyExc_Exception, doc);
    else
      NewException(row.Name, row.Base, doc);
  }
  TPyRef bases = TPyRef::Steal(CheckPy(PyTuple_New(std::size(kProcedureErrorBases))));
  for (size_t i = 0; i < std::size(kProcedureErrorBases); ++i) {
    PyObject* base = FindException(kProcedureErrorBases[i]);
    if (!base) throw Exception(Format("exception class \"%s\" does not exist", {kProcedureErrorBases[i]}));
    // PyTuple_SET_ITEM takes over a reference while exceptions_ keeps its own, hence the new one.
    // The order of the bases sets the method resolution order: NotSupportedError comes first.
    PyTuple_SET_ITEM(bases.get(), static_cast<Py_ssize_t>(i), Py_NewRef(base));
  }
  NewException(ProcedureErrorName, bases.get(),
               "Exception raised for a stored procedure call, which the database engine does not support: "
               "both a NotSupportedError and an OperationalError.");
  return true;
}

PyObject* TPythonErrorType::NewException(std::string_view name, PyObject* base, std::string_view doc) {
  // exceptions_ stays sorted by CompareNamesAscii, as the binary search here and in FindException
  // needs. The one search finds both a duplicate and the place to insert, so nothing may change
  // the list before the insert below.
  auto at = std::lower_bound(exceptions_.begin(), exceptions_.end(), name, [](const auto& entry, std::string_view n) {
    return CompareNamesAscii(entry.first, n) < 0;
  });
  if (at != exceptions_.end() && CompareNamesAscii(at->first, name) == 0)
    throw Exception(Format("exception class \"%s\" already exists", {name}));
  const std::string fullName = std::string(Owner->ModuleName()) + "." + std::string(name);
  const std::string docText(doc);
  TPyRef cls = TPyRef::Steal(
      PyErr_NewExceptionWithDoc(fullName.c_str(), docText.empty() ? nullptr : docText.c_str(), base, nullptr));
  CheckPy(cls.get());
  // Taken before cls is moved into the list. The caller gets a borrowed pointer; the list owns the
  // class.
  PyObject* result = cls.get();
  exceptions_.insert(at, {std::string(name), std::move(cls)});
  return result;
}

PyObject* TPythonErrorType::NewException(std::string_view name, std::string_view baseName, std::string_view doc) {
  PyObject* base = FindException(baseName);
  if (!base) throw Exception(Format("exception class \"%s\" does not exist", {baseName}));
  return NewException(name, base, doc);
}

// The index follows name order, not creation order, and can shift when a class is added. The
// result is borrowed, and null when out of range.
PyObject* TPythonErrorType::ExceptionAt(int i) const {
  return i >= 0 && i < ExceptionCount() ? exceptions_[static_cast<size_t>(i)].second.get() : nullptr;
}

std::string_view TPythonErrorType::ExceptionNameAt(int i) const {
  return i >= 0 && i < ExceptionCount() ? std::string_view(exceptions_[static_cast<size_t>(i)].first)
                                        : std::string_view();
}

// Returns a borrowed pointer, or null without setting a Python error, so the callers decide how to
// report a missing class.
PyObject* TPythonErrorType::FindException(std::string_view name) const {
  auto at = std::lower_bound(exceptions_.begin(), exceptions_.end(), name, [](const auto& entry, std::string_view n) {
    return CompareNamesAscii(entry.first, n) < 0;
  });
  return at != exceptions_.end() && CompareNamesAscii(at->first, name) == 0 ? at->second.get() : nullptr;
}

// Returns a new reference, or null with a Python error pending, which RaiseException clears before
// it falls back to the plain message.
PyObject* TPythonErrorType::CreateInstance(PyObject* cls, const Exception& e) {
  TPyRef message = TPyRef::Steal(NewUnicodeFromUtf8(e.Message));
  if (!message) return nullptr;
  TPyRef instance = TPyRef::Steal(PyObject_CallOneArg(cls, message.get()));
  if (!instance) return nullptr;
  // Only an ECRError has a database code to pass on; instances made from other exceptions get no
  // error_code here.
  if (const auto* crError = dynamic_cast<const ECRError*>(&e)) {
    if (!PySetAttrString(instance.get(), "error_code", std::to_string(crError->ErrorCode))) return nullptr;
  }
  return instance.release();
}

void TPythonErrorType::ReleaseExceptions() {
  // The classes are process-wide; releasing them needs a live interpreter.
  if (!Py_IsInitialized()) {
    // release() gives up the pointer without a decref, which must not run once the interpreter is
    // finalized. The clear() below then finds only empty references.
    for (auto& entry : exceptions_) (void)entry.second.release();
  }
  exceptions_.clear();
}

// ---------------------------------------------------------------------------
// TPythonErrorHandler

void TPythonErrorHandler::SetError(PyObject* cls, std::string_view message) {
  TPyRef value = TPyRef::Steal(NewUnicodeFromUtf8(message));
  if (!value) return;  // the decoding error stays pending
  PyErr_SetObject(cls, value.get());
}

void TPythonErrorHandler::SetErrorObject(PyObject* cls, PyObject* value) { PyErr_SetObject(cls, value); }

// Returns a borrowed class, or null with an error already pending, so callers simply stop on null.
// The name "ImportError" means the builtin class and is raised right here with the caller's
// message.
PyObject* TPythonErrorHandler::LookUp(std::string_view className, std::string_view importErrorMessage) {
  if (SameTextAscii(className, "ImportError")) {
    SetError(PyExc_ImportError, importErrorMessage);
    return nullptr;
  }
  PyObject* cls = nullptr;
  if (ModuleType && ModuleType->ErrorType) {
    TPythonErrorType& errors = *ModuleType->ErrorType;
    // The prefixed name is tried first and the plain one second, so a prefixed class wins when
    // both exist.
    cls = errors.FindException(errors.GetNamePrefix() + std::string(className));
    if (!cls) cls = errors.FindException(className);
  }
  if (!cls) SetError(PyExc_ImportError, Format("exception class \"%s\" does not exist", {className}));
  return cls;
}

void TPythonErrorHandler::RaiseError(std::string_view className, std::string_view message) {
  if (PyObject* cls = LookUp(className, message)) SetError(cls, message);
}

void TPythonErrorHandler::RaiseBuiltinError(PyObject* builtinClass, std::string_view message) {
  SetError(builtinClass, message);
}

void TPythonErrorHandler::RaiseException(std::string_view className, const Exception& e) {
  PyObject* cls = LookUp(className, e.Message);
  if (!cls) return;
  TPyRef instance;
  if (ModuleType && ModuleType->ErrorType) instance = TPyRef::Steal(ModuleType->ErrorType->CreateInstance(cls, e));
  if (instance) {
    SetErrorObject(cls, instance.get());
  } else {
    // The failed CreateInstance may have left its own error, which would hide the real one. The
    // message is then raised without error_code.
    PyErr_Clear();
    SetError(cls, e.Message);
  }
}

void TPythonErrorHandler::RaisePendingAs(std::string_view className) {
  // An argument of the wrong type stays a TypeError, as Python reports it.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return;
  // A fetched value may be null or a bare argument instead of an exception instance; it must be an
  // instance to serve as the cause below.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback && value) PyException_SetTraceback(value, traceback);
  // Takes over the reference from PyErr_Fetch. Type and traceback are dropped on their own, after
  // the traceback has been attached to the value.
  TPyRef cause = TPyRef::Steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  TPyRef text = TPyRef::Steal(cause ? PyObject_Str(cause.get()) : nullptr);
  // The characters belong to text, which must stay alive until RaiseError has copied them into the
  // new exception.
  const char* message = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!message) PyErr_Clear();
  RaiseError(className, message ? message : "invalid argument");
  // The module's exception is pending now; the interpreter's goes under it.
  PyObject *newType, *newValue, *newTraceback;
  PyErr_Fetch(&newType, &newValue, &newTraceback);
  PyErr_NormalizeException(&newType, &newValue, &newTraceback);
  if (newValue && cause) {
    // Both setters take over a reference, so the context gets a new one and the cause gives up its
    // own. The order matters: after release() cause is empty.
    PyException_SetContext(newValue, Py_NewRef(cause.get()));
    PyException_SetCause(newValue, cause.release());
  }
  PyErr_Restore(newType, newValue, newTraceback);
}

TPythonErrorHandler& ModuleErrorHandler() {
  if (Module && Module->ErrorHandler) return *Module->ErrorHandler;
  // Allocated once and not destroyed, so it stays usable during shutdown, whatever the order of
  // static destructors.
  static TPythonErrorHandler* fallback = new TPythonErrorHandler(nullptr);
  return *fallback;
}

// ---------------------------------------------------------------------------
// Guards

void pyguard::ReportCurrentException(TPythonErrorHandler& handler, std::string_view className) noexcept {
  try {
    try {
      // Throws the exception being handled again to sort it by type. Outside a catch block there
      // is none, and this would end the process.
      throw;
    } catch (const EPythonError&) {
      // EPythonError means that a Python error is already pending, and that one is kept as it is.
      // SystemError only fills in when none is set, since the interpreter must not see a failure
      // without an exception.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const EPythonClassError& e) {
      // Carries its own class name, which replaces className. This handler must stay above the one
      // for Exception, which would otherwise catch it first.
      handler.RaiseException(e.ErrorClass, e);
    } catch (const Exception& e) {
      handler.RaiseException(className, e);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      handler.RaiseException(className, Exception(e.what()));
    } catch (...) {
      handler.RaiseError(className, "unknown error");
    }
  } catch (...) {
    // Reporting itself failed (out of memory): say so, never throw.
    PyErr_NoMemory();
  }
}

}  // namespace ostrix
