/*
 * Implements the shared base for Python types and row containers. A type wrapper collects method,
 * member and get/set rows in growing tables, points its type object at them and hands it to the
 * interpreter, after which NewObject can create instances. Rows must be added before the type is
 * readied, because the interpreter's descriptors keep pointers into the tables. The sequence class
 * either builds a container that its store methods fill, or wraps a parameter object and serves
 * its items by position. Stores consume the caller's reference, while items are handed out
 * borrowed.
 */
#include "python/module/PythonObjects.h"

#include "base/CRTypes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "python/module/PythonErrors.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// Native objects

TPythonInformativeObject::TPythonInformativeObject() : ErrorHandler(std::make_unique<TPythonErrorHandler>(this)) {}

TPythonInformativeObject::~TPythonInformativeObject() = default;

void TPythonDbObject::AddTypeCast(uint16_t, uint16_t, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::AddTypeCast(std::string_view, uint16_t, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}

void TPythonDbObject::ClearTypeCast() { throw Exception("The ClearTypeCast procedure must be overriden"); }

// ---------------------------------------------------------------------------
// Type wrappers

const char* TPythonCustomType::KeepText(std::string_view text) {
  // A deque does not move its existing strings when one is added at the end, so pointers handed
  // out earlier stay valid; a vector would break this for short texts stored inside the string
  // object.
  if (text.empty()) return nullptr;
  return texts_.emplace_back(text).c_str();
}

void TPythonCustomType::AddMethod(std::string_view name, PyCFunction function, int flags, std::string_view doc) {
  // The last row is the all-zero end marker: it is filled in place and a new marker is added
  // behind it, so the first method leaves two rows. push_back may move the table, so `row` must
  // not be used after it.
  PyMethodDef& row = Methods.back();
  row.ml_name = KeepText(name);
  row.ml_meth = function;
  row.ml_flags = flags;
  row.ml_doc = KeepText(doc);
  Methods.push_back(PyMethodDef{});
}

const TPythonObjectClass& TPythonObjectTypeClass::GetObjectClass() const { return TPythonObject::Class; }

// The type object is value-initialized, so slots that no subclass sets are null and PyType_Ready
// can inherit them.
TPythonObjectType::TPythonObjectType(TPythonModuleType* owner)
    : Owner(owner), TypeObject_(std::make_unique<PyTypeObject>()) {
  // A static type object starts with one reference, which nothing releases.
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(TypeObject_.get()), 1);
}

TPythonObjectType::~TPythonObjectType() = default;

void TPythonObjectType::AddMember(std::string_view name, int memberType, Py_ssize_t offset, int flags,
                                  std::string_view doc) {
  PyMemberDef& row = Members.back();
  row.name = KeepText(name);
  row.type = memberType;
  row.offset = offset;
  row.flags = flags;
  row.doc = KeepText(doc);
  Members.push_back(PyMemberDef{});
}

int TPythonObjectType::AddGetSet(std::string_view name, getter get, setter set, std::string_view doc,
                                 void* closure) {
  PyGetSetDef& row = GetSets.back();
  row.name = KeepText(name);
  row.get = get;
  row.set = set;
  row.doc = KeepText(doc);
  row.closure = closure;
  GetSets.push_back(PyGetSetDef{});
  // The end marker is not counted: the first call leaves two rows and returns 1.
  return static_cast<int>(GetSets.size()) - 1;
}

void TPythonObjectType::FillTypeObject(std::string_view name, std::string_view doc, Py_ssize_t basicSize) {
  PyTypeObject* t = TypeObject_.get();
  t->tp_name = KeepText(name);
  t->tp_doc = KeepText(doc);
  t->tp_basicsize = basicSize;
  t->tp_itemsize = 0;
  t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t->tp_methods = Methods.data();
  t->tp_members = Members.data();
  t->tp_getset = GetSets.data();
}

// A table pointer that is null stays null, so a table whose slot was never filled is not
// published.
bool TPythonObjectType::Initialize(TPythonObjectType*) {
  PyTypeObject* t = TypeObject_.get();
  // The tables may have grown (and moved) since FillTypeObject.
  if (t->tp_methods) t->tp_methods = Methods.data();
  if (t->tp_members) t->tp_members = Members.data();
  if (t->tp_getset) t->tp_getset = GetSets.data();
  return PyType_Ready(t) >= 0;
}

TObjectPtr<TPythonObject> TPythonObjectType::NewObject(PyTypeObject* type, PyObject*, PyObject*) {
  TObjectPtr<TPythonObject> native = ClassType().GetObjectClass().Create();
  // tp_alloc is normally filled by PyType_Ready through inheritance, so Initialize has to succeed
  // before the first NewObject.
  PyTypeObject* from = type ? type : TypeObject_.get();
  native->PyObj = from->tp_alloc(from, 0);
  if (!native->PyObj) throw EPythonError();
  return native;
}

// ---------------------------------------------------------------------------
// TPythonSequence

TPythonSequence::TPythonSequence(TPythonType kind, int64_t rows, int64_t width) : Kind(kind) {
  // Count takes the adjusted number, so 0 rows gives one slot and Count 1. For a dictionary, Count
  // is just the requested number, as the dictionary itself starts empty.
  if (rows < 1) rows = 1;
  if (width < 0) width = 0;
  Width = width;
  switch (kind) {
    case ptTuple:
    case ptList: {
      const auto n = static_cast<Py_ssize_t>(rows);
      PyObj = TPyRef::Steal(CheckPy(kind == ptTuple ? PyTuple_New(n) : PyList_New(n)));
      for (Py_ssize_t i = 0; i < n; ++i) {
        // Rows 2 and width 3 yield two tuples of three None; width 0 yields two plain None slots.
        PyObject* slot = width == 0 ? Py_NewRef(Py_None) : CheckPy(PyTuple_New(static_cast<Py_ssize_t>(width)));
        if (width > 0) {
          // A fresh tuple's slots are empty; give them None until filled.
          for (Py_ssize_t c = 0; c < static_cast<Py_ssize_t>(width); ++c) PyTuple_SET_ITEM(slot, c, Py_NewRef(Py_None));
        }
        // The SET_ITEM macros take over the reference to `slot` and do not release an old item,
        // which fits only because the container is new and its slots are empty.
        if (kind == ptTuple)
          PyTuple_SET_ITEM(PyObj.get(), i, slot);
        else
          PyList_SET_ITEM(PyObj.get(), i, slot);
      }
      Count = rows;
      break;
    }
    case ptDict:
      PyObj = TPyRef::Steal(CheckPy(PyDict_New()));
      Count = rows;
      break;
    default:
      throw Exception("unsupported seqence type");
  }
}

TPythonSequence::TPythonSequence(PyObject* obj) : Kind(GetObjectPythonType(obj)), PyObj(TPyRef::Borrow(obj)) {
  switch (Kind) {
    case ptUnknown:
      Count = 0;
      break;
    case ptTuple:
      Count = PyTuple_GET_SIZE(obj);
      break;
    case ptList:
      Count = PyList_GET_SIZE(obj);
      break;
    case ptDict:
      // Positions are served from these two lists, so later changes to the dictionary alter
      // neither Count nor the item at an index.
      keys_ = TPyRef::Steal(CheckPy(PyDict_Keys(obj)));
      values_ = TPyRef::Steal(CheckPy(PyDict_Values(obj)));
      Count = PyList_GET_SIZE(values_.get());
      break;
    case ptArray:
      // The list replaces the array in PyObj while Kind stays ptArray; GetItem and Append rely on
      // this when they use list calls for that kind.
      PyObj = TPyRef::Steal(CheckPy(PyObject_CallMethod(obj, "tolist", nullptr)));
      if (!PyList_Check(PyObj.get())) throw Exception("cannot add an item to the array.array");
      Count = PyList_GET_SIZE(PyObj.get());
      break;
    case ptIterator: {
      TPyRef list = TPyRef::Steal(CheckPy(PyList_New(0)));
      for (;;) {
        TPyRef item = TPyRef::Steal(PyIter_Next(obj));
        if (!item) {
          // The end of the iteration, or an exception the iterator raised:
          // that one is the caller's, not an end.
          if (PyErr_Occurred()) throw EPythonError();
          break;
        }
        if (PyList_Append(list.get(), item.get()) < 0) {
          PyErr_Clear();
          RaiseAddFailed();
        }
      }
      PyObj = std::move(list);
      Count = PyList_GET_SIZE(PyObj.get());
      break;
    }
    default:
      Count = 1;
      break;
  }
}

void TPythonSequence::RaiseAddFailed() const {
  throw Exception(Format("cannot add an item to the %s", {PythonTypeName(Kind)}));
}

PyObject* TPythonSequence::GetItem(int64_t index, std::string* key) const {
  if (key) key->clear();
  // Valid positions run from 0 to size - 1: with three items, -1 and 3 both go to
  // RaiseListIndexError. The GET_ITEM macros below do no range check of their own.
  auto checked = [&](int64_t size) {
    if (index < 0 || index >= size) RaiseListIndexError(static_cast<int>(index));
    return static_cast<Py_ssize_t>(index);
  };
  switch (Kind) {
    case ptNone:
      return Py_None;
    case ptTuple:
      return PyTuple_GET_ITEM(PyObj.get(), checked(PyTuple_GET_SIZE(PyObj.get())));
    case ptList:
    case ptArray:
    case ptIterator:
      return PyList_GET_ITEM(PyObj.get(), checked(PyList_GET_SIZE(PyObj.get())));
    case ptDict: {
      if (values_) {
        const Py_ssize_t i = checked(PyList_GET_SIZE(values_.get()));
        if (key) *key = PyObjectToString(PyList_GET_ITEM(keys_.get(), i));
        return PyList_GET_ITEM(values_.get(), i);
      }
      // A built dictionary: walk to the position.
      const Py_ssize_t i = checked(PyDict_GET_SIZE(PyObj.get()));
      // `pos` is the interpreter's private cursor, not an item number, so `n` counts the entries
      // passed.
      Py_ssize_t pos = 0;
      PyObject *k = nullptr, *v = nullptr;
      for (Py_ssize_t n = 0; PyDict_Next(PyObj.get(), &pos, &k, &v); ++n)
        if (n == i) break;
      if (key) *key = PyObjectToString(k);
      return v;
    }
    default:
      return PyObj.get();
  }
}

void TPythonSequence::Append(PyObject* value) {
  // Held at once so that the reference is also released for the kinds that drop the value.
  TPyRef item = TPyRef::Steal(value);
  switch (Kind) {
    case ptTuple:
      // PyTuple_SetItem consumes the reference even when it fails, hence release(). It fails past
      // the last slot, so a third Append to a two-slot tuple raises, and also when something else
      // holds a reference to the tuple.
      if (PyTuple_SetItem(PyObj.get(), static_cast<Py_ssize_t>(Index), item.release()) < 0) {
        PyErr_Clear();
        RaiseAddFailed();
      }
      break;
    case ptList:
    case ptArray:
      if (PyList_Append(PyObj.get(), item.get()) < 0) {
        PyErr_Clear();
        RaiseAddFailed();
      }
      break;
    default:
      return;
  }
  ++Index;
}

void TPythonSequence::SetItem(int64_t row, int64_t column, PyObject* value) {
  TPyRef item = TPyRef::Steal(value);
  switch (Kind) {
    case ptTuple:
    case ptList:
    case ptArray:
    case ptIterator:
      break;
    default:
      return;
  }
  PyObject* target = PyObj.get();
  // With Width 3, row 1 and column 2 address the third slot of the second row. With Width 0, as in
  // a wrapped object, `row` is ignored and `column` is the position in the container itself.
  if (Width != 0) {
    target = GetItem(row);
  }
  // The slot is stored by the target's own kind: the rows of a built list
  // are tuples.
  int status;
  if (PyTuple_Check(target))
    status = PyTuple_SetItem(target, static_cast<Py_ssize_t>(column), item.release());
  else if (PyList_Check(target))
    status = PyList_SetItem(target, static_cast<Py_ssize_t>(column), item.release());
  else
    status = -1;
  if (status < 0) {
    PyErr_Clear();
    RaiseAddFailed();
  }
  ++Index;
}

void TPythonSequence::SetDictItem(std::string_view key, PyObject* value) {
  TPyRef item = TPyRef::Steal(value);
  if (Kind != ptDict) return;
  TPyRef name = TPyRef::Steal(CheckPy(NewUnicodeFromUtf8(key)));
  // The dictionary takes its own references to key and value, so both holders here release theirs.
  // A key that is already present gets the new value.
  if (PyDict_SetItem(PyObj.get(), name.get(), item.get()) < 0) {
    PyErr_Clear();
    RaiseAddFailed();
  }
}

}  // namespace ostrix
