#include "python/module/PythonBinary.h"

#include <cstring>
#include <string>
#include <utility>

#include "python/PythonConsts.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"

namespace ostrix {

namespace {

constexpr std::string_view kErrorClass = "ProgrammingError";

TPyBinaryObject* AsBinary(PyObject* obj) { return reinterpret_cast<TPyBinaryObject*>(obj); }

void ReleaseBuffer(TPyBinaryObject* self) {
  Py_buffer* record = std::exchange(self->Buffer, nullptr);
  if (!record) return;
  record->buf = nullptr;
  Py_CLEAR(record->obj);
  delete record;
}

// The bytes a value gives: a str its UTF-8 text up to the first zero
// character, a buffer exporter a copy of its bytes (a bytes object is
// immutable and kept as it is). nullptr with an exception pending when the
// value is refused.
PyObject* BytesOfValue(PyObject* value) {
  if (PyUnicode_Check(value)) {
    const char* utf8 = PyUnicode_AsUTF8(value);
    return utf8 ? PyBytes_FromString(utf8) : nullptr;
  }
  if (PyBytes_CheckExact(value)) return Py_NewRef(value);
  if (PyObject_CheckBuffer(value)) {
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_ND) < 0) return nullptr;
    PyObject* bytes = PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len);
    PyBuffer_Release(&view);
    return bytes;
  }
  ModuleErrorHandler().RaiseBuiltinError(PyExc_BufferError, "incorrect argument type");
  return nullptr;
}

// Replaces the held bytes with those of the value; a refused value leaves
// the object without bytes. Returns 0 or -1.
int SetBinaryValue(TPyBinaryObject* self, PyObject* value) {
  TPyRef bytes = TPyRef::Steal(BytesOfValue(value));
  ReleaseBuffer(self);
  if (!bytes) return -1;
  auto* record = new Py_buffer{};
  record->obj = bytes.release();
  record->buf = PyBytes_AS_STRING(record->obj);
  record->len = PyBytes_GET_SIZE(record->obj);
  record->itemsize = 1;
  record->readonly = 1;
  record->ndim = 1;
  self->Buffer = record;
  return 0;
}

// The held bytes object, or an empty one (new references).
PyObject* HeldBytes(TPyBinaryObject* self) {
  if (self->Buffer) return Py_NewRef(self->Buffer->obj);
  return PyBytes_FromStringAndSize(nullptr, 0);
}

PyObject* BinaryNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  return PyGuard(kErrorClass, static_cast<PyObject*>(nullptr), [&] {
    TObjectPtr<TPythonObject> native = ModuleType->BinaryType->NewObject(type, args, kwds);
    return native.release()->PyObj;  // the Python object owns its native object
  });
}

int BinaryInit(PyObject* self, PyObject* args, PyObject* kwds) {
  return PyGuard(kErrorClass, -1, [&] {
    if (GetArgumentCount(args, kwds) != 1) {
      ModuleErrorHandler().RaiseError(kErrorClass, "incorrect number of arguments");
      return -1;
    }
    static const char* keywords[] = {"value", nullptr};
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O", const_cast<char**>(keywords), &value)) return -1;
    return SetBinaryValue(AsBinary(self), value);
  });
}

void BinaryDealloc(PyObject* self) {
  PyDeallocGuard(self, kErrorClass, [&] {
    TObjectPtr<TPythonObject> native(std::exchange(AsBinary(self)->Native, nullptr));
    ReleaseBuffer(AsBinary(self));
  });
  Py_TYPE(self)->tp_free(self);
}

PyObject* BinaryGetValue(PyObject* self, void*) {
  TPyBinaryObject* binary = AsBinary(self);
  if (!binary->Buffer) Py_RETURN_NONE;
  return Py_NewRef(binary->Buffer->obj);
}

int BinarySetValue(PyObject* self, PyObject* value, void*) {
  return PyGuard(kErrorClass, -1, [&] {
    if (!value) {  // del binary.value: the object holds no bytes
      ReleaseBuffer(AsBinary(self));
      return 0;
    }
    return SetBinaryValue(AsBinary(self), value);
  });
}

int BinaryGetBuffer(PyObject* self, Py_buffer* view, int flags) {
  // A read-only view of the held bytes; a writable one is refused.
  TPyRef bytes = TPyRef::Steal(HeldBytes(AsBinary(self)));
  if (!bytes) return -1;
  return PyBuffer_FillInfo(view, bytes.get(), PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), 1,
                           flags);
}

PyObject* BinaryRichCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  std::string_view theirs;
  if (PyUnicode_Check(other)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(other, &size);
    if (!utf8) {  // a str without UTF-8 text (lone surrogates) holds no bytes to compare
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    theirs = std::string_view(utf8, std::strlen(utf8));  // up to the first zero byte
  } else if (PyBytes_Check(other)) {
    theirs = std::string_view(PyBytes_AS_STRING(other), static_cast<size_t>(PyBytes_GET_SIZE(other)));
  } else if (ModuleType && PyObject_TypeCheck(other, ModuleType->BinaryType->TypeObject())) {
    theirs = BinaryBytes(other);
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = BinaryBytes(self) == theirs;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

PyObject* BinaryRepr(PyObject* self) {
  TPyBinaryObject* binary = AsBinary(self);
  if (!binary->Buffer) return PyUnicode_FromFormat("<%s object at %p; value=b''>", Py_TYPE(self)->tp_name, self);
  return PyUnicode_FromFormat("<%s object at %p; value=%R>", Py_TYPE(self)->tp_name, self, binary->Buffer->obj);
}

PyObject* BinaryStr(PyObject* self) {
  TPyBinaryObject* binary = AsBinary(self);
  if (!binary->Buffer) return PyUnicode_FromString("b''");
  // The text of the bytes object (its repr: the same text as its str, without
  // the bytes-to-text warning of -b).
  return PyObject_Repr(binary->Buffer->obj);
}

}  // namespace

bool TPythonBinaryType::Initialize(TPythonObjectType* argument) {
  FillTypeObject(std::string(Owner->ModuleName()) + ".binary", ModuleDocEntry(mdBinaryType), sizeof(TPyBinaryObject));
  AddGetSet("value", BinaryGetValue, BinarySetValue, ModuleDocEntry(mdBinaryValue));
  PyTypeObject* t = TypeObject_.get();
  t->tp_getset = GetSets.data();
  bufferProcs_.bf_getbuffer = BinaryGetBuffer;
  bufferProcs_.bf_releasebuffer = nullptr;
  t->tp_as_buffer = &bufferProcs_;
  t->tp_richcompare = BinaryRichCompare;
  t->tp_repr = BinaryRepr;
  t->tp_str = BinaryStr;
  t->tp_init = BinaryInit;
  t->tp_new = BinaryNew;
  t->tp_dealloc = BinaryDealloc;
  if (!TPythonObjectType::Initialize(argument)) return false;
  PythonKnownTypes().Binary = t;
  return true;
}

TObjectPtr<TPythonObject> TPythonBinaryType::NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  TObjectPtr<TPythonObject> native = TPythonObjectType::NewObject(type, args, kwds);
  AsBinary(native->PyObj)->Native = static_cast<TPythonBinary*>(native.get());
  return native;
}

std::string_view BinaryBytes(PyObject* binary) {
  const Py_buffer* record = AsBinary(binary)->Buffer;
  if (!record) return {};
  return {static_cast<const char*>(record->buf), static_cast<size_t>(record->len)};
}

PyObject* NewPyBinary(std::string_view bytes) {
  TPyRef value = TPyRef::Steal(
      CheckPy(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
  return NewPyBinaryOver(value.get());
}

PyObject* NewPyBinaryOver(PyObject* bytes) {
  return CheckPy(PyObject_CallOneArg(reinterpret_cast<PyObject*>(ModuleType->BinaryType->TypeObject()), bytes));
}

}  // namespace ostrix
