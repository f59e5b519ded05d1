// The `binary` type: an immutable sequence of bytes that long binary values
// are fetched as and that Python code passes as parameters. It offers its
// bytes through the buffer protocol (read-only) and compares equal to str,
// bytes and binary objects with the same bytes.
#pragma once

#include "python/module/PythonObjects.h"

#include <string_view>

namespace ostrix {

// The native object behind a binary object (no fields of its own).
class TPythonBinary : public TPythonObject {
public:
  static constexpr TClassImpl<TPythonBinary, TPythonObjectClass> Class{"TPythonBinary", &TPythonObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }
};

// Python object layout.
struct TPyBinaryObject {
  PyObject_HEAD
  Py_buffer* Buffer;  // owned; nullptr while the object holds no bytes
  TPythonBinary* Native;
};

class TPythonBinaryTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonBinary::Class; }
};

class TPythonBinaryType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonBinaryType, TPythonBinaryTypeClass> Class{"TPythonBinaryType",
                                                                             &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  TObjectPtr<TPythonObject> NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

private:
  PyBufferProcs bufferProcs_{};
};

// The bytes a binary object holds (empty when it holds none). Valid while
// the object keeps its value.
std::string_view BinaryBytes(PyObject* binary);
// A new binary object holding a copy of the bytes; raises EPythonError.
PyObject* NewPyBinary(std::string_view bytes);
// A new binary object over a bytes object (no copy); raises EPythonError.
PyObject* NewPyBinaryOver(PyObject* bytes);

}  // namespace ostrix
