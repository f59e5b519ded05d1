// The `connection` type. Until the connection object is built, the type is
// readied with its name and documentation and refuses to be called
// (NotSupportedError); the native class carries the one class-level
// operation the first import needs.
#pragma once

#include "python/module/PythonObjects.h"

#include "convert/CRDataTypeMap.h"

namespace ostrix {

class TPythonConnection;

// Class reference of the native connections.
class TPythonConnectionClass : public TClassOf<TPythonObject> {
public:
  using TClassOf::TClassOf;
  // The converter registry of the framework connection class behind this
  // connection class, where the first import registers the Python tier's
  // converters; none here.
  virtual TConverterManager* GetConverterManager() const { return nullptr; }
};

class TPythonConnection : public TPythonDbObject {
public:
  static constexpr TClassImpl<TPythonConnection, TPythonConnectionClass> Class{"TPythonConnection",
                                                                             &TPythonDbObject::Class};
  const TPythonConnectionClass& ClassType() const override { return Class; }
};

class TPythonConnectionTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonConnection::Class; }
};

class TPythonConnectionType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonConnectionType, TPythonConnectionTypeClass> Class{"TPythonConnectionType",
                                                                                     &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  // The argument is the exception wrapper.
  bool Initialize(TPythonObjectType* argument = nullptr) override;
};

// Raises NotSupportedError "the <name> type is not supported yet": the
// constructor slot of the types readied before their objects exist.
PyObject* NotYetSupportedNew(PyTypeObject* type, PyObject* args, PyObject* kwds);

}  // namespace ostrix
