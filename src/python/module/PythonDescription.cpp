#include "python/module/PythonDescription.h"

#include "python/PythonConsts.h"
#include "python/module/PythonConnection.h"

namespace ostrix {

namespace {

// The layout the description objects will have: name, type code and the five
// object fields.
struct TPyDescriptionObject {
  PyObject_HEAD
  char* Name;
  int TypeCode;
  PyObject* DisplaySize;
  PyObject* InternalSize;
  PyObject* Precision;
  PyObject* Scale;
  PyObject* NullOk;
};

}  // namespace

bool TPythonDescriptionType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("description", ModuleDocEntry(67), sizeof(TPyDescriptionObject));
  TypeObject_->tp_new = NotYetSupportedNew;
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
