// Interpreter helpers of the Python tier: the owning reference handle, the
// classification of Python values (TPythonType) with its display names,
// argument counting, text helpers, and the wrapper of the standard module
// `array`. Everything here runs with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ostrix {

// An owned reference to a Python object: released when the handle goes.
// Handles are only created, moved and destroyed with the interpreter lock
// held.
class TPyRef {
public:
  TPyRef() = default;
  TPyRef(const TPyRef& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
  TPyRef(TPyRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  TPyRef& operator=(TPyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~TPyRef() { Py_XDECREF(obj_); }

  // Takes over a new reference (nullptr allowed).
  static TPyRef Steal(PyObject* obj) noexcept {
    TPyRef r;
    r.obj_ = obj;
    return r;
  }
  // Takes one more reference to a borrowed object (nullptr allowed).
  static TPyRef Borrow(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return Steal(obj);
  }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  // A new reference for the caller; the handle keeps its own.
  PyObject* NewRef() const noexcept {
    Py_XINCREF(obj_);
    return obj_;
  }
  // Drops the reference (the field is cleared before the release, so a
  // deallocator that reaches this handle sees it empty).
  void reset() noexcept { Py_CLEAR(obj_); }

private:
  PyObject* obj_ = nullptr;
};

// Classification of Python values.
enum TPythonType : uint8_t {
  ptUnknown = 0,
  ptNone = 1,
  ptType = 2,
  ptLong = 3,
  ptFloat = 4,
  ptUnicode = 5,
  ptBytes = 6,
  ptBinary = 7,
  ptDate = 8,
  ptTime = 9,
  ptDateTime = 10,
  ptBool = 11,
  ptTuple = 12,
  ptList = 13,
  ptDict = 14,
  ptArray = 15,
  ptDbType = 16,
  ptDescription = 17,
  ptCallable = 18,
  ptIterator = 19,
  ptSpecific = 20,
  ptNaN = 21,
  ptInfinity = 22,
  ptNegInfinity = 23,
  ptObject = 24,
};

// Display name of a kind ("int", "datetime.date", "-Infinity" ...), as the
// messages name it; "Unknown" for a value outside the enumeration.
std::string_view PythonTypeName(TPythonType type);

// A value's type as Python names it (its module, a full stop and its
// qualified name; a built-in type by its name alone: "int",
// "decimal.Decimal", "uuid.UUID"), with the indefinite article: "an int",
// "a decimal.Decimal". For messages.
std::string PythonValueTypeWords(PyObject* value);

// The type objects the classification tests against besides the built-in
// ones. The module type fills the module's own types when it readies them;
// the datetime and array wrappers fill theirs. Borrowed: the owners keep
// them alive for the rest of the process (or of the module object).
struct TPythonKnownTypes {
  PyTypeObject* Binary = nullptr;
  PyTypeObject* DbType = nullptr;
  PyTypeObject* Description = nullptr;
  PyTypeObject* Specific = nullptr;
  PyTypeObject* NaN = nullptr;
  PyTypeObject* Infinity = nullptr;
  PyTypeObject* NegInfinity = nullptr;
  PyObject* Array = nullptr;     // array.array
  PyObject* Date = nullptr;      // datetime.date
  PyObject* Time = nullptr;      // datetime.time
  PyObject* DateTime = nullptr;  // datetime.datetime
};
TPythonKnownTypes& PythonKnownTypes();

// Classification of a type object: built-in types and the module's types by
// subtype test (bool before int, datetime before date), the special numbers
// by identity, then any type with an iterator-next slot; else ptUnknown.
TPythonType GetPythonType(PyTypeObject* type);
// Classification of an object: nullptr gives ptUnknown, None ptNone; else
// the classification of its type, and an unknown object with a "__call__"
// attribute ptCallable. ptObject is never produced.
TPythonType GetObjectPythonType(PyObject* obj);

// Number of positional plus keyword arguments (an absent or None tuple or
// dictionary counts 0).
Py_ssize_t GetArgumentCount(PyObject* args, PyObject* kwds);

// Sets the attribute to a str made from the UTF-8 text; false (with the
// interpreter's exception pending) when that fails.
bool PySetAttrString(PyObject* obj, const char* name, std::string_view text);

// A new bytes reference: a str gives its UTF-8 encoding, a bytes object
// itself; anything else (and nullptr) gives nullptr without an exception.
PyObject* PyObjectToBytes(PyObject* obj);

// Native text of a str (its UTF-8) or bytes object, each up to the first zero
// byte; None and every other object give an empty text.
std::string PyObjectToString(PyObject* obj);

// A str from UTF-8 bytes, decoded as Utf8ToUtf16 decodes them: a
// surrogate's three bytes (a text holding a surrogate that is no half of a
// pair) give that surrogate, other invalid sequences U+FFFD, instead of
// failing (texts from database files and messages are not trusted to be
// valid).
PyObject* NewUnicodeFromUtf8(std::string_view text);

// The UTF-8 text of a str (Size bytes, zero-ended): its own UTF-8, or, for
// a str holding surrogates, the system's form of them in Scratch (a
// surrogate that is no half of a pair in the three bytes UTF-8 would give
// it, two that pair up as their character). Null with the interpreter's
// exception pending when that fails.
const char* StrUtf8(PyObject* str, Py_ssize_t& size, std::string& scratch);

// The standard module `array`: imported once per process by the module
// object; `ArrayType` stays empty when the import fails.
class TPythonArray_CAPI {
public:
  TPythonArray_CAPI();
  ~TPythonArray_CAPI();
  TPythonArray_CAPI(const TPythonArray_CAPI&) = delete;
  TPythonArray_CAPI& operator=(const TPythonArray_CAPI&) = delete;

  TPyRef ArrayType;
};

}  // namespace ostrix
