// The Python object framework: native objects paired with Python objects
// (TPythonObject family), the type wrappers that own, fill and ready the
// interpreter's type objects (TPythonObjectType family), and the row
// container TPythonSequence.
//
// Pairing. A Python object of this module starts with the interpreter's
// header; where a native object stands behind it, one field of its layout
// (the back pointer) holds that native object. Which side frees the other is
// fixed per type.
//
// Type wrappers are created once per process by the module type and live
// until the process ends; their type objects are static types (not heap
// types) that Python code may subclass. A wrapper is created through its
// class descriptor with the module type as owner; a subclass fills the type
// object in Initialize and then calls the base, which readies it.
//
// Adding a type: derive a wrapper from TPythonObjectType (or
// TPythonSequenceType), give it a descriptor (TClassImpl<TMyType,
// TPythonObjectTypeClass>, or a descriptor type that overrides
// GetObjectClass when native objects stand behind the Python objects),
// override Initialize to call FillTypeObject, add methods, members and
// get/set rows, set the slots, then call TPythonObjectType::Initialize. Every
// slot function is a one-line call of the entry guard of PythonErrors.h.
#pragma once

#include "python/module/PyHelpers.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClassDesc.h"

namespace ostrix {

class TPythonErrorHandler;
class TPythonModuleType;
class TPythonObject;

// ---------------------------------------------------------------------------
// Native objects

// Class reference of the native objects: a virtual constructor without
// arguments.
using TPythonObjectClass = TClassOf<TPythonObject>;

class TPythonObject : public TObject {
public:
  static constexpr TClassImpl<TPythonObject, TPythonObjectClass> Class{"TPythonObject", &TObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  TPythonObject() = default;
  // The Python object paired with this native object; nullptr until it is
  // created. Whether it is owned depends on the type.
  PyObject* PyObj = nullptr;
};

// A native object with its own error reporter.
class TPythonInformativeObject : public TPythonObject {
public:
  static constexpr TClassImpl<TPythonInformativeObject, TPythonObjectClass> Class{"TPythonInformativeObject",
                                                                                &TPythonObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  TPythonInformativeObject();
  ~TPythonInformativeObject() override;

  std::unique_ptr<TPythonErrorHandler> ErrorHandler;
};

// A native object that keeps type-cast rules (connections and cursors). The
// base class has none: its three operations raise.
class TPythonDbObject : public TPythonInformativeObject {
public:
  static constexpr TClassImpl<TPythonDbObject, TPythonObjectClass> Class{"TPythonDbObject",
                                                                       &TPythonInformativeObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  virtual void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length);
  virtual void AddTypeCast(std::string_view columnName, uint16_t dataType, int32_t length);
  virtual void ClearTypeCast();
};

// ---------------------------------------------------------------------------
// Type wrappers

// Root of the wrappers: the method table, which always ends with an all-zero
// row. Names and documentation texts given to the table builders are copied
// into texts the wrapper owns.
class TPythonCustomType : public TObject {
public:
  OSTRIX_CLASS(TPythonCustomType, TObject, TClassDesc)

  // flags: METH_VARARGS (1), METH_VARARGS | METH_KEYWORDS (3), METH_NOARGS (4).
  void AddMethod(std::string_view name, PyCFunction function, int flags, std::string_view doc);
  PyMethodDef* MethodTable() { return Methods.data(); }

protected:
  // A copy owned by the wrapper; nullptr for an empty text.
  const char* KeepText(std::string_view text);

  std::vector<PyMethodDef> Methods{PyMethodDef{}};

private:
  std::deque<std::string> texts_;
};

class TPythonObjectType;

// Class reference of the type wrappers: the virtual constructor takes the
// owning module type; GetObjectClass names the native class behind the
// type's objects.
class TPythonObjectTypeClass : public TClassOf<TPythonObjectType, TPythonModuleType*> {
public:
  using TClassOf::TClassOf;
  virtual const TPythonObjectClass& GetObjectClass() const;
};

class TPythonObjectType : public TPythonCustomType {
public:
  static constexpr TClassImpl<TPythonObjectType, TPythonObjectTypeClass> Class{"TPythonObjectType",
                                                                             &TPythonCustomType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  explicit TPythonObjectType(TPythonModuleType* owner);
  ~TPythonObjectType() override;

  // Fills the type object (subclasses) and readies it (the base); false when
  // the interpreter refuses it (its exception is left pending). The argument
  // is used by the connection type only.
  virtual bool Initialize(TPythonObjectType* argument = nullptr);
  // Creates one native object of GetObjectClass and allocates its Python
  // object from `type` (the wrapper's own type when nullptr, a Python
  // subclass of it otherwise). Overrides store the back pointer. Raises
  // EPythonError when the allocation fails.
  virtual TObjectPtr<TPythonObject> NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds);

  // member type: T_INT, T_LONG, T_STRING, T_OBJECT ...; flags READONLY or 0.
  void AddMember(std::string_view name, int memberType, Py_ssize_t offset, int flags, std::string_view doc);
  // A missing setter makes the attribute read-only. Returns the number of
  // filled rows.
  int AddGetSet(std::string_view name, getter get, setter set, std::string_view doc, void* closure = nullptr);

  PyTypeObject* TypeObject() const { return TypeObject_.get(); }
  TPythonModuleType* Owner;

protected:
  // The common shape: name and documentation copied, the basic size of the
  // layout, flags Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, and the three
  // tables.
  void FillTypeObject(std::string_view name, std::string_view doc, Py_ssize_t basicSize);

  std::unique_ptr<PyTypeObject> TypeObject_;
  std::vector<PyMemberDef> Members{PyMemberDef{}};
  std::vector<PyGetSetDef> GetSets{PyGetSetDef{}};
};

// A wrapper whose type object offers the sequence protocol from the embedded
// record (zero until a subclass fills it).
class TPythonSequenceType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonSequenceType, TPythonObjectTypeClass> Class{"TPythonSequenceType",
                                                                               &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;

protected:
  // Points the type object's sequence slot at SequenceMethods (and its
  // mapping slot at MappingMethods, which a sequence fills for slicing).
  void UseSequenceMethods() {
    TypeObject_->tp_as_sequence = &SequenceMethods;
    if (MappingMethods.mp_subscript) TypeObject_->tp_as_mapping = &MappingMethods;
  }

  PySequenceMethods SequenceMethods{};
  PyMappingMethods MappingMethods{};
};

// ---------------------------------------------------------------------------
// Row container

// One Python container: a tuple, list or dictionary built for rows, or any
// Python object wrapped as a sequence of values (parameters). The container
// holds one reference to its Python object.
class TPythonSequence {
public:
  // Builds a container: a tuple or list of `rows` slots (at least 1) holding
  // None, or a new tuple of `width` slots each when width > 0; or an empty
  // dictionary. Any other kind raises "unsupported seqence type".
  TPythonSequence(TPythonType kind, int64_t rows, int64_t width);
  // Wraps an object: tuples, lists and dictionaries by their items, an
  // array.array by its tolist(), an iterator drained into a list (an
  // exception the iterator raises propagates as EPythonError), any other
  // object as one value; an unknown object has no items.
  explicit TPythonSequence(PyObject* obj);

  TPythonSequence(const TPythonSequence&) = delete;
  TPythonSequence& operator=(const TPythonSequence&) = delete;

  // Item `index` (borrowed). For a dictionary, `key` (when given) receives
  // the text of the key at the same position. A kind without items gives the
  // wrapped object itself; ptNone gives None.
  PyObject* GetItem(int64_t index, std::string* key = nullptr) const;
  // Takes over the reference: tuple kind stores into slot Index, list kinds
  // append; other kinds drop the value and leave Index. Raises "cannot add an
  // item to the %s" when the store fails.
  void Append(PyObject* value);
  // Takes over the reference: stores into column `column` of row `row` (of
  // the container itself when Width is 0); other kinds drop the value.
  void SetItem(int64_t row, int64_t column, PyObject* value);
  // Takes over the reference: dictionary kind only; other kinds drop it.
  void SetDictItem(std::string_view key, PyObject* value);

  TPythonType Kind = ptUnknown;
  TPyRef PyObj;
  int64_t Count = 0;
  int64_t Width = 0;
  int64_t Index = 0;

private:
  [[noreturn]] void RaiseAddFailed() const;
  // Keys and values of a wrapped dictionary, as lists in the dictionary's
  // order at wrapping time.
  TPyRef keys_;
  TPyRef values_;
};

}  // namespace ostrix
