/*
 * Turns the arguments of a Python type-cast call into rules on a connection or cursor.
 * ParseTypeCastArgs reads the target, a string length or a Python type, then dispatches on the
 * kind of the first argument; AddItem resolves each item to database type codes or a column name
 * and passes it to the owner's AddTypeCast. Codes are checked against the current module's type
 * infos, so a module object must be alive. Rules are added one by one, and those made before a
 * failing item are not undone here.
 */
#include "python/module/PythonTypeCast.h"

#include "python/module/PythonDbTypes.h"
#include "python/module/PythonDescription.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {

namespace {

struct TTypeCastTarget {
  uint16_t DataType = 0;
  int32_t Length = -1;
};

// An integer gives text of that length, so 20 becomes {dtString, 20}; a type object gives its
// mapped data type with length -1. On false, `target` is unchanged and the caller reports the
// error.
bool ParseTarget(PyObject* obj, TTypeCastTarget& target) {
  if (!obj) return false;
  const TPythonType kind = GetObjectPythonType(obj);
  if (kind == ptLong) {
    const long value = PyLong_AsLong(obj);
    // -1 is both a legal value and the error mark, so only PyErr_Occurred tells them apart; an
    // overflow is cleared and refused.
    if (value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (value < INT32_MIN || value > INT32_MAX) return false;
    target = {dtString, static_cast<int32_t>(value)};
    return true;
  }
  if (PyType_Check(obj)) {
    uint16_t sub = 0;
    const TPythonType type = GetPythonType(reinterpret_cast<PyTypeObject*>(obj));
    const uint16_t dataType = Module ? Module->GetDataTypeForPython(type, 0, sub) : 0;
    if (dataType == 0) return false;
    target = {dataType, -1};
    return true;
  }
  return false;
}

bool IsKnownDBType(long code) {
  // The range is tested before narrowing; otherwise 65537 would be looked up as code 1.
  return Module && code >= 0 && code <= UINT16_MAX &&
         Module->GetDBTypeInfos().FindTypeInfo(static_cast<uint16_t>(code)) != nullptr;
}

bool AddByCode(TPythonDbObject& owner, long code, const TTypeCastTarget& target) {
  if (!IsKnownDBType(code)) {
    owner.ErrorHandler->RaiseError("ProgrammingError", "invalid database type");
    return false;
  }
  return PyGuard(*owner.ErrorHandler, "OperationalError", false, [&] {
    owner.AddTypeCast(static_cast<uint16_t>(code), target.DataType, target.Length);
    return true;
  });
}

bool AddItem(TPythonDbObject& owner, PyObject* item, const TTypeCastTarget& target) {
  const TPythonType kind = GetObjectPythonType(item);
  if (kind == ptLong) {
    const long code = PyLong_AsLong(item);
    // An integer too large for long leaves -1 here, which AddByCode then rejects as an invalid
    // database type.
    if (code == -1 && PyErr_Occurred()) PyErr_Clear();
    return AddByCode(owner, code, target);
  }
  if (kind == ptUnicode) {
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // Text that has no UTF-8 form, such as a lone surrogate, leaves the interpreter's own
    // exception pending.
    if (!text) return false;
    return PyGuard(*owner.ErrorHandler, "OperationalError", false, [&] {
      owner.AddTypeCast(std::string_view(text, static_cast<size_t>(size)), target.DataType, target.Length);
      return true;
    });
  }
  if (kind == ptDescription) return AddByCode(owner, DescriptionTypeCode(item), target);
  if (kind == ptDbType) {
    PyObject* codes = reinterpret_cast<TPyDbTypeObject*>(item)->Values;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    // The keys are the codes, and each known one gets the same target; when none is known, the
    // call still succeeds without a rule.
    while (codes && PyDict_Next(codes, &pos, &key, &value)) {
      const long code = PyLong_AsLong(key);
      if (code == -1 && PyErr_Occurred()) return false;
      // A type object also holds codes that only compare equal to it
      // (complex, binary, GUID, NULL columns); no rule is made for them.
      if (!IsKnownDBType(code)) continue;
      if (!AddByCode(owner, code, target)) return false;
    }
    return true;
  }
  owner.ErrorHandler->RaiseError("ProgrammingError", "incorrect argument type");
  return false;
}

}  // namespace

PyObject* ParseTypeCastArgs(TPythonDbObject& owner, PyObject* args) {
  TPythonErrorHandler& reporter = *owner.ErrorHandler;
  const Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  if (n != 1 && n != 2) {
    reporter.RaiseError("ProgrammingError", "incorrect number of arguments");
    return nullptr;
  }
  PyObject* first = PyTuple_GET_ITEM(args, 0);
  PyObject* second = n == 2 ? PyTuple_GET_ITEM(args, 1) : Py_None;
  const TPythonType kind = GetObjectPythonType(first);
  TTypeCastTarget target;
  // A single argument puts None in `second`, which is no target, so that form works only for a
  // dictionary, whose values carry the targets. A second argument given with a dictionary is
  // parsed but has no effect.
  if (!ParseTarget(second, target) && kind != ptDict) {
    reporter.RaiseError("ProgrammingError", "invalid python type");
    return nullptr;
  }
  switch (kind) {
    case ptTuple:
    case ptList: {
      TPyRef items = TPyRef::Steal(PySequence_Fast(first, ""));
      if (!items) return nullptr;
      for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i)
        if (!AddItem(owner, PySequence_Fast_GET_ITEM(items.get(), i), target)) return nullptr;
      break;
    }
    case ptDict: {
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(first, &pos, &key, &value)) {
        TTypeCastTarget each;
        if (!ParseTarget(value, each)) {
          reporter.RaiseError("ProgrammingError", "invalid python type");
          return nullptr;
        }
        if (!AddItem(owner, key, each)) return nullptr;
      }
      break;
    }
    default:
      // A type code, a column name, a description item or a type object.
      if (!AddItem(owner, first, target)) return nullptr;
  }
  return Py_NewRef(Py_None);
}

}  // namespace ostrix
