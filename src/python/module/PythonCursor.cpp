#include "python/module/PythonCursor.h"

#include "python/PythonConsts.h"
#include "python/module/PythonConnection.h"

namespace ostrix {

namespace {

// The layout the cursor objects will have: the description, the back
// pointer, the connection, arraysize and the closed flag.
struct TPyCursorObject {
  PyObject_HEAD
  PyObject* Description;
  TPythonCursor* Native;
  PyObject* Connection;
  int ArraySize;
  int Closed;
};

}  // namespace

bool TPythonCursorType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("cursor", ModuleDocEntry(23), sizeof(TPyCursorObject));
  TypeObject_->tp_new = NotYetSupportedNew;
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
