/*
 * Gives Python access to the connection pool settings through two types that share one object
 * layout: a pooling object that owns the native settings store, and per-id objects made by
 * indexing it. Attribute access goes through the pair of pool id and store pointer, and the
 * settings are looked up anew each time instead of being cached in the Python object. Indexed
 * objects borrow the store and hold a reference to the pooling object, so the store outlives them.
 * Setters check the Python type first, then change the settings inside the guarded region.
 */
#include "python/module/PythonConnectionPool.h"

#include <utility>

#include "python/PythonConsts.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {

// Asking for the default id creates its settings, so they exist from construction on.
TPythonConnectionPooling::TPythonConnectionPooling() { Pools.GetPool(PoolDefaults::PoolId); }

// Returns a borrowed pointer, still owned by the Python object; nullptr while the module or its
// pooling object does not exist, so callers must test it.
TPythonConnectionPooling* ModuleConnectionPooling() {
  if (!Module || !Module->ConnectionPool) return nullptr;
  return reinterpret_cast<TPyConnectionPoolObject*>(Module->ConnectionPool.get())->Pooling;
}

namespace {

constexpr std::string_view kPoolErrorClass = "OperationalError";

TPyConnectionPoolObject* AsPool(PyObject* self) { return reinterpret_cast<TPyConnectionPoolObject*>(self); }

// The settings the object speaks for, created with the defaults when the id
// has none yet.
TPythonConnectionPool& SettingsOf(PyObject* self) {
  // One lookup serves both types: the pooling object carries the default id, while an object made
  // by indexing with 3 carries id 3 and reaches that pool's settings in the same store.
  TPyConnectionPoolObject* obj = AsPool(self);
  return obj->Pooling->GetPool(obj->Id);
}

// Every getter and setter runs in the protected region: taking the settings
// may add them.
template <class Body>
PyObject* PoolGet(Body&& body) {
  return PyGuard(kPoolErrorClass, static_cast<PyObject*>(nullptr), std::forward<Body>(body));
}

bool RefuseType() {
  ModuleErrorHandler().RaiseError("ProgrammingError", "invalid param type");
  return false;
}

// An int (a bool is refused) as a 64-bit value; an int beyond 64 bits gives
// -1, which every setter refuses like a negative value.
bool TakeInteger(PyObject* value, int64_t& result) {
  // Python passes a null value when the attribute is deleted. The bool test is needed because bool
  // is a subclass of int and passes PyLong_Check.
  if (!value || !PyLong_Check(value) || PyBool_Check(value)) return RefuseType();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  // -1 alone is no failure: it is also a legal input and the result on overflow. For 2**70 the
  // call returns -1 with overflow set to 1 and no exception pending, so the code goes on and
  // stores -1.
  if (v == -1 && PyErr_Occurred()) return false;
  result = overflow ? -1 : static_cast<int64_t>(v);
  return true;
}

// The setter is a template argument, so each instantiation has the plain signature a getset slot
// needs and the closure pointer stays unused.
template <void (TPythonConnectionPool::*Setter)(int64_t)>
int SetIntegerSetting(PyObject* self, PyObject* value, void*) {
  int64_t number;
  if (!TakeInteger(value, number)) return -1;
  return PyGuard(kPoolErrorClass, -1, [&] {
    (SettingsOf(self).*Setter)(number);
    return 0;
  });
}

PyObject* GetMinSize(PyObject* self, void*) {
  return PoolGet([&] { return CheckPy(PyLong_FromLong(SettingsOf(self).GetMinPoolSize())); });
}

PyObject* GetMaxSize(PyObject* self, void*) {
  return PoolGet([&] { return CheckPy(PyLong_FromLong(SettingsOf(self).GetMaxPoolSize())); });
}

PyObject* GetLifetime(PyObject* self, void*) {
  return PoolGet([&] { return CheckPy(PyLong_FromLong(SettingsOf(self).GetConnectionLifetime())); });
}

PyObject* GetValidate(PyObject* self, void*) {
  return PoolGet([&] { return PyBool_FromLong(SettingsOf(self).GetValidate()); });
}

int SetValidate(PyObject* self, PyObject* value, void*) {
  if (!value || !PyBool_Check(value)) {
    RefuseType();
    return -1;
  }
  return PyGuard(kPoolErrorClass, -1, [&] {
    SettingsOf(self).SetValidate(value == Py_True);
    return 0;
  });
}

PyObject* GetEnabled(PyObject* self, void*) { return PyBool_FromLong(AsPool(self)->Pooling->Enabled); }

int SetEnabled(PyObject* self, PyObject* value, void*) {
  if (!value || !PyBool_Check(value)) {
    RefuseType();
    return -1;
  }
  // The flag lives in the native store and not per pool id, so no settings lookup is needed.
  AsPool(self)->Pooling->Enabled = value == Py_True;
  return 0;
}

PyObject* PoolRepr(PyObject* self) {
  return PoolGet([&] {
    const TPythonConnectionPool& s = SettingsOf(self);
    return PyUnicode_FromFormat("<connection_pool object at %p; size = %d, max_connections = %d, lifetime = %d>",
                                self, s.GetMinPoolSize(), s.GetMaxPoolSize(), s.GetConnectionLifetime());
  });
}

PyObject* PoolingRepr(PyObject* self) {
  return PoolGet([&] {
    TPythonConnectionPooling& pooling = *AsPool(self)->Pooling;
    const TPythonConnectionPool& s = pooling.GetPool(PoolDefaults::PoolId);
    return PyUnicode_FromFormat(
        "<connection_pool object at %p; enabled=%s, size = %d, max_connections = %d, lifetime = %d, validate = %s>",
        self, pooling.Enabled ? "True" : "False", s.GetMinPoolSize(), s.GetMaxPoolSize(), s.GetConnectionLifetime(),
        s.GetValidate() ? "True" : "False");
  });
}

// Item n: a new pool-settings object for pool id n of this pooling object.
PyObject* PoolingItem(PyObject* self, Py_ssize_t n) {
  // Id is an int, so the index must fit before the cast below; 2147483648 would otherwise wrap to
  // -2147483648 and name another pool.
  if (n < INT32_MIN || n > INT32_MAX) {
    PyErr_SetString(PyExc_IndexError, "connection_pool index out of range");
    return nullptr;
  }
  PyTypeObject* type = ModuleType->ConnectionPoolType->TypeObject();
  // Allocated directly because the type has no tp_new. No settings are created here; the first
  // attribute access or repr does that.
  PyObject* item = type->tp_alloc(type, 0);
  if (!item) return nullptr;
  TPyConnectionPoolObject* obj = AsPool(item);
  obj->Id = static_cast<int>(n);
  obj->Pooling = AsPool(self)->Pooling;
  // This reference keeps the borrowed Pooling pointer valid even after the program drops its own
  // reference to the pooling object.
  obj->Owner = Py_NewRef(self);
  return item;
}

void PoolDealloc(PyObject* self) {
  TPyConnectionPoolObject* obj = AsPool(self);
  // The store is borrowed, so the pointer is dropped without freeing. Clearing Owner next may
  // release the last reference and run PoolingDealloc, which does free it.
  obj->Pooling = nullptr;
  Py_CLEAR(obj->Owner);
  Py_TYPE(self)->tp_free(self);
}

void PoolingDealloc(PyObject* self) {
  TPyConnectionPoolObject* obj = AsPool(self);
  PyDeallocGuard(self, kPoolErrorClass, [&] {
    // Takes back the ownership PoolingNew gave away; the store is freed when this pointer leaves
    // the scope. PyObj is cleared before that, so the native object no longer points at the Python
    // object being torn down.
    TObjectPtr<TPythonObject> native(std::exchange(obj->Pooling, nullptr));
    if (native) native->PyObj = nullptr;
  });
  Py_CLEAR(obj->Owner);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PoolingNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  return PyGuard(kPoolErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TObjectPtr<TPythonObject> native = ModuleType->ConnectionPoolingType->NewObject(type, args, kwds);
    // From here the Python object owns the native one. If NewObject throws, release is not reached
    // and nothing is handed over.
    return native.release()->PyObj;
  });
}

}  // namespace

void TPythonConnectionPoolType::FillTypeObject() {
  TPythonObjectType::FillTypeObject("connection_pool", ModuleDocEntry(mdConnectionPool), sizeof(TPyConnectionPoolObject));
  AddMember("id", T_INT, offsetof(TPyConnectionPoolObject, Id), READONLY, ModuleDocEntry(mdPoolId));
  AddGetSet("min_size", GetMinSize, SetIntegerSetting<&TPythonConnectionPool::SetMinPoolSize>, ModuleDocEntry(mdPoolMinSize));
  AddGetSet("max_size", GetMaxSize, SetIntegerSetting<&TPythonConnectionPool::SetMaxPoolSize>, ModuleDocEntry(mdPoolMaxSize));
  AddGetSet("lifetime", GetLifetime, SetIntegerSetting<&TPythonConnectionPool::SetConnectionLifetime>,
            ModuleDocEntry(mdPoolLifetime));
  AddGetSet("validate", GetValidate, SetValidate, ModuleDocEntry(mdPoolValidate));
  PyTypeObject* t = TypeObject_.get();
  t->tp_dealloc = PoolDealloc;
  t->tp_repr = PoolRepr;
  // Made by item access only: calling the type raises TypeError.
  t->tp_new = nullptr;
  // The flag also keeps PyType_Ready from filling the empty tp_new slot with one inherited from a
  // base type.
  t->tp_flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
}

bool TPythonConnectionPoolType::Initialize(TPythonObjectType* argument) {
  FillTypeObject();
  return TPythonObjectType::Initialize(argument);
}

void TPythonConnectionPoolingType::FillTypeObject() {
  // Must come first: it sets the dealloc, repr, new and flag values that are replaced below. It
  // also gives the pooling object the settings attributes, which act on the default pool.
  TPythonConnectionPoolType::FillTypeObject();
  AddGetSet("enabled", GetEnabled, SetEnabled, ModuleDocEntry(mdPoolEnabled));
  SequenceMethods.sq_item = PoolingItem;
  UseSequenceMethods();
  PyTypeObject* t = TypeObject_.get();
  t->tp_dealloc = PoolingDealloc;
  t->tp_repr = PoolingRepr;
  t->tp_new = PoolingNew;
  // Undoes the ban set by the base fill, since this type is created by calling it.
  t->tp_flags &= ~static_cast<unsigned long>(Py_TPFLAGS_DISALLOW_INSTANTIATION);
}

TObjectPtr<TPythonObject> TPythonConnectionPoolingType::NewObject(PyTypeObject* type, PyObject* args,
                                                                  PyObject* kwds) {
  TObjectPtr<TPythonObject> native = TPythonObjectType::NewObject(type, args, kwds);
  TPyConnectionPoolObject* obj = AsPool(native->PyObj);
  obj->Id = PoolDefaults::PoolId;
  obj->Pooling = static_cast<TPythonConnectionPooling*>(native.get());
  // No owner is needed, because this object owns its store instead of borrowing one.
  obj->Owner = nullptr;
  return native;
}

}  // namespace ostrix
