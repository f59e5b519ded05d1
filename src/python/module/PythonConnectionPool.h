// The module attribute `connection_pool` (the pooling object: pooling on or
// off and the settings of every pool id) and the pool-settings objects that
// item access on it gives (`connection_pool[n]`).
//
// Ownership. The pooling object's Python object owns its native
// TPythonConnectionPooling. A pool-settings object holds a reference to the
// pooling object it speaks for, so the settings outlive neither; the module
// object holds the one it offers as its attribute.
#pragma once

#include "python/module/PythonObjects.h"

#include "python/PythonPoolSettings.h"

namespace ostrix {

class TPythonConnectionPooling : public TPythonObject {
public:
  static constexpr TClassImpl<TPythonConnectionPooling, TPythonObjectClass> Class{"TPythonConnectionPooling",
                                                                                &TPythonObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  // Starts with the settings of the default pool id.
  TPythonConnectionPooling();

  TPythonConnectionPool& GetPool(int32_t poolId) { return Pools.GetPool(poolId); }

  bool Enabled = PoolDefaults::Enabled;
  TPythonConnectionPools Pools;
};

// The Python object of both types: the pool id it speaks for, the native
// pooling object, and (pool-settings objects only) the reference to the
// pooling object's Python object.
struct TPyConnectionPoolObject {
  PyObject_HEAD
  int Id;
  TPythonConnectionPooling* Pooling;
  PyObject* Owner;
};

// The pool-settings objects: made by item access only (calling the type
// raises TypeError).
class TPythonConnectionPoolType : public TPythonSequenceType {
public:
  static constexpr TClassImpl<TPythonConnectionPoolType, TPythonObjectTypeClass> Class{
      "TPythonConnectionPoolType", &TPythonSequenceType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonSequenceType::TPythonSequenceType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;

protected:
  // The name, documentation, id member and the four settings.
  virtual void FillTypeObject();
};

class TPythonConnectionPoolingTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonConnectionPooling::Class; }
};

// The pooling object: the settings of pool 0 as its own attributes, plus
// `enabled` and item access by pool id.
class TPythonConnectionPoolingType : public TPythonConnectionPoolType {
public:
  static constexpr TClassImpl<TPythonConnectionPoolingType, TPythonConnectionPoolingTypeClass> Class{
      "TPythonConnectionPoolingType", &TPythonConnectionPoolType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonConnectionPoolType::TPythonConnectionPoolType;
  // Stores the back pointer and the default pool id.
  TObjectPtr<TPythonObject> NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

protected:
  void FillTypeObject() override;
};

// The native pooling object of the live module whose settings connections
// use; nullptr when no module object is alive.
TPythonConnectionPooling* ModuleConnectionPooling();

}  // namespace ostrix
