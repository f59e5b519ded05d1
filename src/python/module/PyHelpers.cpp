/*
 * Sorts Python types and values into TPythonType codes, words a value's type for messages, and
 * carries text between Python strings and UTF-8. Classification relies on the shared table from
 * PythonKnownTypes, whose array entry is set and cleared by TPythonArray_CAPI; an entry that is
 * null matches nothing. The functions call the Python C API, so the caller must hold the
 * interpreter lock. Some failures are cleared here and others stay set for the caller, as noted at
 * each function.
 */
#include "python/module/PyHelpers.h"

#include <array>
#include <cstring>

#include "platform/CodePages.h"

namespace ostrix {

namespace {

// Indexed by TPythonType, so the names must stay in the order of that enumeration.
constexpr std::array<std::string_view, ptObject + 1> kPythonTypeNames{
    "Unknown", "None",  "type",  "int",   "float", "Unicode",     "bytes",    "binary",     "datetime.date",
    "datetime.time", "datetime.datetime", "bool", "tuple", "list", "dict", "array.array", "dbtype",
    "description",   "callable",          "iterator", "specific", "NaN", "Infinity", "-Infinity", "Object"};

bool IsSubtype(PyTypeObject* type, PyTypeObject* base) { return base && PyType_IsSubtype(type, base); }
// For table entries held as plain objects: one that is null or not a type matches nothing.
bool IsSubtype(PyTypeObject* type, PyObject* base) {
  return base && PyType_Check(base) && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(base));
}

}  // namespace

std::string_view PythonTypeName(TPythonType type) {
  return type <= ptObject ? kPythonTypeNames[type] : kPythonTypeNames[ptUnknown];
}

namespace {

// The type's name as its repr gives it; tp_name when the type's attributes
// cannot be read.
std::string PythonTypeFullName(PyTypeObject* type) {
  // Gives null for a missing or non-string attribute, and also when the encoding fails, which
  // leaves a Python error set.
  const auto utf8 = [](PyObject* text) -> const char* {
    return text && PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
  };
  const TPyRef qualname = TPyRef::Steal(PyType_GetQualName(type));
  const TPyRef module = TPyRef::Steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  const char* name = utf8(qualname.get());
  const char* owner = name ? utf8(module.get()) : nullptr;
  if (!name || !owner) {
    // Any error from the lookups is dropped here, so building a message does not leave a second
    // exception behind.
    PyErr_Clear();
    return type->tp_name;
  }
  // Built-in types go without their module: "int", but "uuid.UUID".
  if (std::strcmp(owner, "builtins") == 0) return name;
  return std::string(owner).append(".").append(name);
}

}  // namespace

std::string PythonValueTypeWords(PyObject* value) {
  std::string name = PythonTypeFullName(Py_TYPE(value));
  // "an" before a vowel's sound: a name starting with a, e, i or o ("an
  // int", "an ostrix.binary"; "a uuid.UUID").
  const char first = name.empty() ? ' ' : static_cast<char>(name[0] | 0x20);
  const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o';
  return (vowel ? "an " : "a ") + name;
}

// One table for the process. GetPythonType checks its entries for null, so it can be used before
// they are filled.
TPythonKnownTypes& PythonKnownTypes() {
  static TPythonKnownTypes types;
  return types;
}

// The order of the tests matters where one type derives from another: bool is a subclass of int
// and datetime.datetime of datetime.date, so the derived one is asked first. True would otherwise
// come out as ptLong.
TPythonType GetPythonType(PyTypeObject* type) {
  if (!type) return ptUnknown;
  const TPythonKnownTypes& known = PythonKnownTypes();
  if (IsSubtype(type, &PyType_Type)) return ptType;
  if (IsSubtype(type, &PyBool_Type)) return ptBool;
  if (IsSubtype(type, &PyLong_Type)) return ptLong;
  if (IsSubtype(type, &PyUnicode_Type)) return ptUnicode;
  if (IsSubtype(type, &PyFloat_Type)) return ptFloat;
  if (IsSubtype(type, &PyTuple_Type)) return ptTuple;
  if (IsSubtype(type, &PyList_Type)) return ptList;
  if (IsSubtype(type, &PyDict_Type)) return ptDict;
  if (IsSubtype(type, &PyBytes_Type)) return ptBytes;
  if (IsSubtype(type, known.Binary)) return ptBinary;
  if (IsSubtype(type, known.Array)) return ptArray;
  if (IsSubtype(type, known.DateTime)) return ptDateTime;
  if (IsSubtype(type, known.Date)) return ptDate;
  if (IsSubtype(type, known.Time)) return ptTime;
  if (IsSubtype(type, known.DbType)) return ptDbType;
  if (IsSubtype(type, known.Description)) return ptDescription;
  if (IsSubtype(type, known.Specific)) return ptSpecific;
  // The three special float markers are matched by identity; a subclass of them does not count.
  if (known.NaN && type == known.NaN) return ptNaN;
  if (known.Infinity && type == known.Infinity) return ptInfinity;
  if (known.NegInfinity && type == known.NegInfinity) return ptNegInfinity;
  // Tested last, so that a known type that also iterates keeps its own code. Python fills the slot
  // with _PyObject_NextNotImplemented for types that cannot iterate, hence the second comparison.
  if (type->tp_iternext && type->tp_iternext != &_PyObject_NextNotImplemented) return ptIterator;
  return ptUnknown;
}

TPythonType GetObjectPythonType(PyObject* obj) {
  if (!obj) return ptUnknown;
  if (obj == Py_None) return ptNone;
  TPythonType type = GetPythonType(Py_TYPE(obj));
  // Asked only when nothing else matched: a class is callable too but stays ptType.
  if (type == ptUnknown && PyObject_HasAttrString(obj, "__call__")) type = ptCallable;
  return type;
}

// Null, None or an argument of the wrong kind counts as 0; a call with (1, 2, x=3) counts 3.
Py_ssize_t GetArgumentCount(PyObject* args, PyObject* kwds) {
  Py_ssize_t count = 0;
  if (args && args != Py_None && PyTuple_Check(args)) count += PyTuple_GET_SIZE(args);
  if (kwds && kwds != Py_None && PyDict_Check(kwds)) count += PyDict_GET_SIZE(kwds);
  return count;
}

// On false the Python error is left set for the caller.
bool PySetAttrString(PyObject* obj, const char* name, std::string_view text) {
  TPyRef value = TPyRef::Steal(NewUnicodeFromUtf8(text));
  if (!value) return false;
  return PyObject_SetAttrString(obj, name, value.get()) == 0;
}

// The caller owns the returned reference in both cases. Null comes without a Python error for null
// or an object that is neither str nor bytes, but with one when the str cannot be encoded.
PyObject* PyObjectToBytes(PyObject* obj) {
  if (!obj) return nullptr;
  if (PyUnicode_Check(obj)) return PyUnicode_AsUTF8String(obj);
  if (PyBytes_Check(obj)) {
    Py_INCREF(obj);
    return obj;
  }
  return nullptr;
}

std::string PyObjectToString(PyObject* obj) {
  if (!obj || obj == Py_None) return {};
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_Check(obj)) {
    data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!data) {
      // A str that cannot be encoded (lone surrogates) has no UTF-8 text.
      PyErr_Clear();
      return {};
    }
  } else if (PyBytes_Check(obj)) {
    data = PyBytes_AS_STRING(obj);
    size = PyBytes_GET_SIZE(obj);
  } else {
    return {};
  }
  // The text ends at the first zero byte: b"ab\0cd" gives "ab". Bytes are otherwise taken as they
  // are, with no check that they are UTF-8.
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  if (zero) size = static_cast<const char*>(zero) - data;
  return std::string(data, static_cast<size_t>(size));
}

PyObject* NewUnicodeFromUtf8(std::string_view text) {
  // Well-formed UTF-8 (nearly every text) is Python's to decode; any other
  // text is decoded as the system decodes it (Utf8ToUtf16).
  if (PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr)) return str;
  // Only a decoding error leads to the second attempt; others, such as lack of memory, go to the
  // caller with a null result.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return nullptr;
  PyErr_Clear();
  const std::u16string units = Utf8ToUtf16(text);
  // A fixed byte order makes Python keep a leading byte order mark as a character instead of
  // consuming it.
  int littleEndian = -1;
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.data()),
                               static_cast<Py_ssize_t>(units.size() * sizeof(char16_t)), "surrogatepass",
                               &littleEndian);
}

// The result points into the str's own cached UTF-8 or into scratch, so both must outlive its use
// and scratch must stay unchanged. Null means a Python error is set.
const char* StrUtf8(PyObject* str, Py_ssize_t& size, std::string& scratch) {
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size)) return utf8;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return nullptr;
  // A str holding surrogates: each in its three bytes, then read as the
  // system reads UTF-8, so that two that pair up are the character they
  // make and come in its four bytes.
  PyErr_Clear();
  // The pair D83D DE00 is encoded as six bytes here, and the round trip through UTF-16 joins it
  // into the four bytes of U+1F600.
  TPyRef bytes = TPyRef::Steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!bytes) return nullptr;
  scratch = Utf16ToUtf8(Utf8ToUtf16(std::string_view(PyBytes_AS_STRING(bytes.get()),
                                                      static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())))));
  size = static_cast<Py_ssize_t>(scratch.size());
  return scratch.c_str();
}

// A failed import is not an error: it is cleared, the entry becomes null and arrays are no longer
// recognised as ptArray. The table borrows the pointer while ArrayType holds the reference.
TPythonArray_CAPI::TPythonArray_CAPI() {
  TPyRef module = TPyRef::Steal(PyImport_ImportModule("array"));
  if (module) ArrayType = TPyRef::Steal(PyObject_GetAttrString(module.get(), "array"));
  if (!ArrayType) PyErr_Clear();
  PythonKnownTypes().Array = ArrayType.get();
}

TPythonArray_CAPI::~TPythonArray_CAPI() {
  // Runs before the member ArrayType gives up its reference, so the table does not keep a pointer
  // to a released type. An entry that has since been replaced by another type is left alone.
  if (PythonKnownTypes().Array == ArrayType.get()) PythonKnownTypes().Array = nullptr;
}

}  // namespace ostrix
