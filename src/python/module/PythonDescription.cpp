/*
 * Implements the description object of a result column, which can be read by attribute, by index,
 * by slice or as a repr. DescriptionInit gives each new object an empty state, and FillDescription
 * then copies the column's data into it from a field descriptor. Slot maps the item numbers 2 to 6
 * to the object fields, so that initialising, reading and freeing run over the same five
 * references. Python code sees the attributes as read-only.
 */
#include "python/module/PythonDescription.h"

#include <cstring>
#include <utility>

#include "framework/CRFieldDesc.h"
#include "python/PythonConsts.h"
#include "python/module/PyHelpers.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {

namespace {

// The object owns Name, a PyMem buffer or null, and one reference in each PyObject field. These
// fields are null between allocation and DescriptionInit, so code that may run in that state must
// accept null.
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

TPyDescriptionObject* AsDescription(PyObject* self) { return reinterpret_cast<TPyDescriptionObject*>(self); }

// Valid for 2 to 6 only: items 0 and 1 are not stored as objects, and the default branch is meant
// for 6.
PyObject** Slot(TPyDescriptionObject* obj, int index) {
  switch (index) {
    case 2: return &obj->DisplaySize;
    case 3: return &obj->InternalSize;
    case 4: return &obj->Precision;
    case 5: return &obj->Scale;
    default: return &obj->NullOk;
  }
}

int DescriptionInit(PyObject* self, PyObject*, PyObject*) {
  TPyDescriptionObject* obj = AsDescription(self);
  // Python code can call __init__ again on a filled object, so the old name is freed and the old
  // references are dropped here, not just overwritten.
  PyMem_Free(std::exchange(obj->Name, nullptr));
  obj->TypeCode = 0;
  for (int i = 2; i <= 6; ++i) Py_XSETREF(*Slot(obj, i), Py_NewRef(Py_None));
  return 0;
}

void DescriptionDealloc(PyObject* self) {
  TPyDescriptionObject* obj = AsDescription(self);
  PyMem_Free(std::exchange(obj->Name, nullptr));
  for (int i = 2; i <= 6; ++i) Py_CLEAR(*Slot(obj, i));
  Py_TYPE(self)->tp_free(self);
}

Py_ssize_t DescriptionLength(PyObject*) { return 7; }

// The name as a str, decoded as a text value is (a surrogate that is no half
// of a pair comes as the unit it is); "" for none.
PyObject* NameText(const TPyDescriptionObject* obj) { return NewUnicodeFromUtf8(obj->Name ? obj->Name : ""); }

// The name attribute: None for none.
PyObject* DescriptionName(PyObject* self, void*) {
  const TPyDescriptionObject* obj = AsDescription(self);
  return obj->Name ? NameText(obj) : Py_NewRef(Py_None);
}

PyObject* DescriptionItem(PyObject* self, Py_ssize_t index) {
  TPyDescriptionObject* obj = AsDescription(self);
  switch (index) {
    case 0: return NameText(obj);
    case 1: return PyLong_FromLong(obj->TypeCode);
    case 2: case 3: case 4: case 5: case 6: {
      PyObject* value = *Slot(obj, static_cast<int>(index));
      // Hands out a new reference, as the sequence protocol expects, and shows a slot that is
      // still null as None.
      return Py_NewRef(value ? value : Py_None);
    }
    default:
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return nullptr;
  }
}

// An item by index (negative counts from the end) or a tuple of the items a
// slice selects, as a tuple of the seven items gives them.
PyObject* DescriptionSubscript(PyObject* self, PyObject* key) {
  constexpr Py_ssize_t kLength = 7;
  // Slices are left to a temporary tuple of all seven items: d[1:3] gives (type_code,
  // display_size), and steps and open ends follow the tuple's own rules.
  if (PySlice_Check(key)) {
    TPyRef items = TPyRef::Steal(PyTuple_New(kLength));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < kLength; ++i) {
      PyObject* item = DescriptionItem(self, i);
      // TPyRef frees the partly filled tuple; the entries not set yet are null, which a tuple
      // accepts when it is destroyed.
      if (!item) return nullptr;
      PyTuple_SET_ITEM(items.get(), i, item);
    }
    return PyObject_GetItem(items.get(), key);
  }
  Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
  // -1 is also a valid index, so only a pending exception tells a failed conversion from d[-1].
  if (index == -1 && PyErr_Occurred()) return nullptr;
  // -1 becomes 6, the null_ok item. -8 becomes -1, which DescriptionItem refuses with IndexError.
  if (index < 0) index += kLength;
  return DescriptionItem(self, index);
}

// "None" or the decimal integer of the object.
std::string Shown(PyObject* value) {
  if (!value || value == Py_None) return "None";
  return std::to_string(PyLong_AsLongLong(value));
}

PyObject* DescriptionRepr(PyObject* self) {
  TPyDescriptionObject* obj = AsDescription(self);
  std::string typeName;
  if (Module) {
    if (const TDBTypeInfo* info = Module->GetDBTypeInfos().FindTypeInfo(static_cast<uint16_t>(obj->TypeCode))) {
      typeName = " (";
      // Upper-cases ASCII letters only ('a' is 97, 97 - 32 = 65 is 'A') and leaves other bytes
      // alone, whatever the locale.
      for (char c : info->Name) typeName += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      typeName += ")";
    }
  }
  const std::string display = Shown(obj->DisplaySize), precision = Shown(obj->Precision), scale = Shown(obj->Scale);
  const long long internal = obj->InternalSize && obj->InternalSize != Py_None ? PyLong_AsLongLong(obj->InternalSize) : 0;
  // Shown and the line above can leave a conversion error pending. It must go before more Python
  // calls are made, and a result returned with an exception set would become a SystemError.
  if (PyErr_Occurred()) PyErr_Clear();
  const int nullOk = obj->NullOk ? PyObject_IsTrue(obj->NullOk) : 0;
  if (nullOk < 0) return nullptr;
  return PyUnicode_FromFormat(
      "<description object at %p; name=\"%s\", type_code=%d%s, display_size=%s, internal_size=%lld, precision=%s, "
      "scale=%s, null_ok=%s>",
      self, obj->Name ? obj->Name : "", obj->TypeCode, typeName.c_str(), display.c_str(), internal, precision.c_str(),
      scale.c_str(), nullOk ? "True" : "False");
}

}  // namespace

// The cast is unchecked: the caller must pass an object of the description type. The same holds
// for FillDescription.
int DescriptionTypeCode(PyObject* description) { return AsDescription(description)->TypeCode; }

// Expects an object fresh from DescriptionInit, because slots that do not apply to the field's
// type are not touched and keep the None they were given there.
void FillDescription(PyObject* description, const TCRFieldDesc& field) {
  TPyDescriptionObject* obj = AsDescription(description);
  const std::string& name = field.Name;
  // One byte more for the terminating zero. The copy is made before the old name is freed, so a
  // failed allocation leaves the object as it was.
  char* copy = static_cast<char*>(PyMem_Malloc(name.size() + 1));
  if (!copy) {
    PyErr_NoMemory();
    throw EPythonError();
  }
  std::memcpy(copy, name.c_str(), name.size() + 1);
  PyMem_Free(std::exchange(obj->Name, copy));
  obj->TypeCode = field.DBType;
  // The new value is computed before the slot is changed, so when CheckPy throws the slot still
  // holds its old reference.
  auto set = [&](PyObject*& slot, long long value) { Py_XSETREF(slot, CheckPy(PyLong_FromLongLong(value))); };
  const uint16_t dataType = field.DataType;
  // A text column shows as many characters as it declares; the field's own
  // length may count the bytes its UTF-8 form can take.
  if (dataType >= 1 && dataType <= 6)
    set(obj->DisplaySize, field.DBLength > 0 ? field.DBLength : field.Length);
  else if (dataType == 27 || dataType == 29 || dataType == 39)
    set(obj->DisplaySize, field.Length);
  // For these types Length counts digits and goes to precision: Length 10 with Scale 2 gives
  // precision 10 and scale 2, while display_size stays None.
  if (dataType == 19 || dataType == 20) {
    set(obj->Precision, field.Length);
    set(obj->Scale, field.Scale);
  }
  set(obj->InternalSize, field.Size);
  // The sense is reversed: a required field does not accept nulls, so it gives False.
  Py_XSETREF(obj->NullOk, Py_NewRef(field.Required ? Py_False : Py_True));
}

bool TPythonDescriptionType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("description", ModuleDocEntry(mdDescription), sizeof(TPyDescriptionObject));
  // A getter and not a T_STRING member, which would decode the bytes as strict UTF-8 and fail on
  // the lone surrogates that NameText lets through.
  AddGetSet("name", DescriptionName, nullptr, ModuleDocEntry(mdDescriptionName));
  AddMember("type_code", T_INT, offsetof(TPyDescriptionObject, TypeCode), READONLY, ModuleDocEntry(mdDescriptionTypeCode));
  AddMember("display_size", T_OBJECT, offsetof(TPyDescriptionObject, DisplaySize), READONLY, ModuleDocEntry(mdDescriptionDisplaySize));
  AddMember("internal_size", T_OBJECT, offsetof(TPyDescriptionObject, InternalSize), READONLY, ModuleDocEntry(mdDescriptionInternalSize));
  AddMember("precision", T_OBJECT, offsetof(TPyDescriptionObject, Precision), READONLY, ModuleDocEntry(mdDescriptionPrecision));
  AddMember("scale", T_OBJECT, offsetof(TPyDescriptionObject, Scale), READONLY, ModuleDocEntry(mdDescriptionScale));
  AddMember("null_ok", T_OBJECT, offsetof(TPyDescriptionObject, NullOk), READONLY, ModuleDocEntry(mdDescriptionNullOk));
  SequenceMethods.sq_length = DescriptionLength;
  SequenceMethods.sq_item = DescriptionItem;
  MappingMethods.mp_length = DescriptionLength;
  // Subscripts go through the mapping slot first, which adds slices; sq_item serves iteration and
  // the sequence calls of the C API.
  MappingMethods.mp_subscript = DescriptionSubscript;
  UseSequenceMethods();
  PyTypeObject* t = TypeObject_.get();
  // PyType_GenericNew returns zeroed memory, and DescriptionInit relies on that when it frees the
  // old name and references.
  t->tp_new = PyType_GenericNew;
  t->tp_init = DescriptionInit;
  t->tp_dealloc = DescriptionDealloc;
  t->tp_repr = DescriptionRepr;
  PythonKnownTypes().Description = t;
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
