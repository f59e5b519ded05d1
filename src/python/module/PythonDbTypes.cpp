/*
 * Builds the Python types for groups of database type codes, for `specific` objects and for the
 * special numbers. Each Initialize fills the slots of its type object first, then runs the base
 * Initialize, and records the type in PythonKnownTypes only if that succeeded. The slot functions
 * at the top work on objects of those types; a dbtype object starts empty and behaves as an empty
 * group until its dictionary is set. The special number types share one Initialize and differ in
 * the virtual FillSpecialNumber.
 */
#include "python/module/PythonDbTypes.h"


#include <string>

#include "python/PythonConsts.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {

namespace {

TPyDbTypeObject* AsDbType(PyObject* obj) { return reinterpret_cast<TPyDbTypeObject*>(obj); }

// --- dbtype

PyObject* DbTypeNew(PyTypeObject* type, PyObject*, PyObject*) {
  // No name and no dictionary until the module fills them.
  return type->tp_alloc(type, 0);
}

// Values may still be null here, which Py_CLEAR accepts. Name is not freed, since the object does
// not own it.
void DbTypeDealloc(PyObject* self) {
  Py_CLEAR(AsDbType(self)->Values);
  Py_TYPE(self)->tp_free(self);
}

PyObject* DbTypeStr(PyObject* self) {
  PyObject* values = AsDbType(self)->Values;
  if (!values) return PyUnicode_FromString("{}");
  return PyObject_Str(values);
}

Py_ssize_t DbTypeLength(PyObject* self) {
  PyObject* values = AsDbType(self)->Values;
  return values ? PyDict_Size(values) : 0;
}

// Walks the dictionary in insertion order, so reading item n costs n + 1 steps. For a negative
// index the interpreter adds the length before the call: with three codes, -1 arrives as 2, while
// -4 arrives as -1 and is refused.
PyObject* DbTypeItem(PyObject* self, Py_ssize_t index) {
  PyObject* values = AsDbType(self)->Values;
  if (values && index >= 0 && index < PyDict_Size(values)) {
    Py_ssize_t pos = 0;
    PyObject *code = nullptr, *name = nullptr;
    for (Py_ssize_t n = 0; PyDict_Next(values, &pos, &code, &name); ++n)
      if (n == index) return PyTuple_Pack(2, code, name);
  }
  // Iteration through the sequence protocol also ends on this IndexError.
  ModuleErrorHandler().RaiseBuiltinError(PyExc_IndexError, "index out of range");
  return nullptr;
}

// Returns 1 for found, 0 for not found and -1 with an exception pending. A code is a direct key
// lookup; a name needs a scan of the dictionary's values and must match exactly, including case.
int DbTypeContains(PyObject* self, PyObject* value) {
  PyObject* values = AsDbType(self)->Values;
  switch (GetObjectPythonType(value)) {
    case ptLong:
      return values ? PyDict_Contains(values, value) : 0;
    case ptUnicode: {
      if (!values) return 0;
      Py_ssize_t pos = 0;
      PyObject *code = nullptr, *name = nullptr;
      while (PyDict_Next(values, &pos, &code, &name)) {
        const int equal = PyObject_RichCompareBool(name, value, Py_EQ);
        if (equal != 0) return equal;  // 1, or -1 on an error
      }
      return 0;
    }
    default:
      ModuleErrorHandler().RaiseError("NotSupportedError", "incorrect argument type");
      return -1;
  }
}

// A type object equals every type code it holds (code == NUMBER), as
// DB-API asks; between type objects equality is identity. The hash stays
// the identity hash: it agrees with equality among type objects, which is
// how they serve as dictionary keys; no hash can agree with every code a
// group holds.
PyObject* DbTypeRichCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  int equal;
  // bool is a subclass of int, so without the second test True would be looked up as code 1.
  if (PyLong_Check(other) && !PyBool_Check(other)) {
    PyObject* values = AsDbType(self)->Values;
    equal = values ? PyDict_Contains(values, other) : 0;
    if (equal < 0) return nullptr;
  } else if (Py_TYPE(other) == Py_TYPE(self)) {
    equal = self == other;
  } else {
    // Lets the interpreter try the other operand and then fall back to identity, so comparing with
    // an unrelated object gives False for == instead of an error.
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// --- special numbers

void PlainDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

// Equality asks only whether the other operand is classified as ptNaN, so two NaN objects compare
// equal, unlike two float NaNs.
PyObject* NaNRichCompare(PyObject*, PyObject* other, int op) {
  const bool isNaN = GetObjectPythonType(other) == ptNaN;
  if (op == Py_EQ) return PyBool_FromLong(isNaN);
  if (op == Py_NE) return PyBool_FromLong(!isNaN);
  Py_RETURN_FALSE;  // NaN objects are never ordered
}

PyObject* InfinityNegative(PyObject*) {
  // Prefers the module's shared object and makes a new one only when there is none. Either way the
  // caller gets a reference of its own.
  if (Module && Module->NegInfinity) return Module->NegInfinity.NewRef();
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(ModuleType->NegInfinityType->TypeObject()));
}

}  // namespace

bool TPythonDbTypesType::Initialize(TPythonObjectType* argument) {
  FillTypeObject(std::string(Owner->ModuleName()) + ".dbtype", ModuleDocEntry(mdDbType), sizeof(TPyDbTypeObject));
  // T_STRING and T_OBJECT read a null field as None, so both attributes can be read on an object
  // that is not filled yet.
  AddMember("name", T_STRING, offsetof(TPyDbTypeObject, Name), READONLY, {});
  AddMember("values", T_OBJECT, offsetof(TPyDbTypeObject, Values), READONLY, {});
  PyTypeObject* t = TypeObject_.get();
  t->tp_members = Members.data();
  t->tp_new = DbTypeNew;
  t->tp_dealloc = DbTypeDealloc;
  t->tp_str = DbTypeStr;
  t->tp_richcompare = DbTypeRichCompare;
  // Must be set by hand: a type with its own tp_richcompare does not inherit tp_hash, and its
  // objects would be unhashable.
  t->tp_hash = PyBaseObject_Type.tp_hash;
  SequenceMethods.sq_length = DbTypeLength;
  SequenceMethods.sq_item = DbTypeItem;
  SequenceMethods.sq_contains = DbTypeContains;
  UseSequenceMethods();
  if (!TPythonObjectType::Initialize(argument)) return false;
  PythonKnownTypes().DbType = t;
  return true;
}

bool TPythonCustomSpecificType::Initialize(TPythonObjectType* argument) {
  // Name, documentation and size come from virtual calls, so a subclass can change them without
  // repeating this method.
  FillTypeObject(std::string(Owner->ModuleName()) + "." + std::string(ClassType().GetTypeName()), GetDoc(),
                 GetObjectSize());
  TypeObject_->tp_new = nullptr;  // no objects from Python code
  TypeObject_->tp_dealloc = PlainDealloc;
  if (!TPythonObjectType::Initialize(argument)) return false;
  PythonKnownTypes().Specific = TypeObject_.get();
  return true;
}

std::string_view TPythonSpecificType::GetDoc() const { return ModuleDocEntry(mdSpecificType); }

bool TPythonSpecialNumberType::Initialize(TPythonObjectType* argument) {
  // Runs before the base Initialize so that the slots a subclass adds are already in place when
  // the base sees the type.
  FillSpecialNumber();
  if (!TPythonObjectType::Initialize(argument)) return false;
  TPythonKnownTypes& known = PythonKnownTypes();
  switch (ClassType().GetPythonType()) {
    case ptNaN: known.NaN = TypeObject_.get(); break;
    case ptInfinity: known.Infinity = TypeObject_.get(); break;
    case ptNegInfinity: known.NegInfinity = TypeObject_.get(); break;
    default: break;
  }
  return true;
}

void TPythonSpecialNumberType::FillSpecialNumber() { FillCommon({}); }

void TPythonSpecialNumberType::FillCommon(std::string_view doc) {
  FillTypeObject(std::string(Owner->ModuleName()) + "." + std::string(PythonTypeName(ClassType().GetPythonType())),
                 doc, sizeof(PyObject));
  TypeObject_->tp_new = PyType_GenericNew;
  TypeObject_->tp_dealloc = PlainDealloc;
}

void TPythonNaNType::FillSpecialNumber() {
  FillCommon(ModuleDocEntry(mdNaN));
  TypeObject_->tp_richcompare = NaNRichCompare;
}

void TPythonInfinityType::FillSpecialNumber() {
  FillCommon(ModuleDocEntry(mdInfinity));
  // The type object keeps a pointer to this member, so the wrapper must outlive the type.
  NumberMethods.nb_negative = InfinityNegative;
  TypeObject_->tp_as_number = &NumberMethods;
}

void TPythonNegInfinityType::FillSpecialNumber() { FillCommon(ModuleDocEntry(mdNegInfinity)); }

}  // namespace ostrix
