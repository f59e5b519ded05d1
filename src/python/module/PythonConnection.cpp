#include "python/module/PythonConnection.h"

#include "platform/Format.h"
#include "python/PythonConsts.h"
#include "python/module/PythonErrors.h"

namespace ostrix {

namespace {

// The layout the connection objects will have: header, the connection text,
// the back pointer.
struct TPyConnectionObject {
  PyObject_HEAD
  char* ConnectString;
  TPythonConnection* Native;
};

}  // namespace

PyObject* NotYetSupportedNew(PyTypeObject* type, PyObject*, PyObject*) {
  ModuleErrorHandler().RaiseError("NotSupportedError", Format("the %s type is not supported yet", {type->tp_name}));
  return nullptr;
}

bool TPythonConnectionType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("connection", ModuleDocEntry(9), sizeof(TPyConnectionObject));
  TypeObject_->tp_new = NotYetSupportedNew;
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
