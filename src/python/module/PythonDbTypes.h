// Type objects and special numbers: the `dbtype` type whose objects (STRING,
// BINARY, NUMBER, DATETIME, ROWID, specific) hold a group of database type
// codes with their display names and answer `in` by code or by name; the
// `specific` type; and the types of NaN, Infinity and its negation.
#pragma once

#include "python/module/PythonObjects.h"

namespace ostrix {

// Python object layout of a type object.
struct TPyDbTypeObject {
  PyObject_HEAD
  const char* Name;  // not owned: a text that lives as long as the process
  PyObject* Values;  // dict: code (int) -> display name (str); owned
};

class TPythonDbTypesType : public TPythonSequenceType {
public:
  static constexpr TClassImpl<TPythonDbTypesType, TPythonObjectTypeClass> Class{"TPythonDbTypesType",
                                                                              &TPythonSequenceType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonSequenceType::TPythonSequenceType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  // A copy of the name that lives as long as the wrapper (the process).
  const char* KeepName(std::string_view name) { return KeepText(name); }
};

// The `specific` type: Python code cannot create its objects.
class TPythonCustomSpecificTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  virtual std::string_view GetTypeName() const { return "specific"; }
};

class TPythonCustomSpecificType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonCustomSpecificType, TPythonCustomSpecificTypeClass> Class{
      "TPythonCustomSpecificType", &TPythonObjectType::Class};
  const TPythonCustomSpecificTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  virtual Py_ssize_t GetObjectSize() const { return 408; }
  virtual std::string_view GetDoc() const { return {}; }
};

class TPythonSpecificType : public TPythonCustomSpecificType {
public:
  static constexpr TClassImpl<TPythonSpecificType, TPythonCustomSpecificTypeClass> Class{
      "TPythonSpecificType", &TPythonCustomSpecificType::Class};
  const TPythonCustomSpecificTypeClass& ClassType() const override { return Class; }

  using TPythonCustomSpecificType::TPythonCustomSpecificType;
  std::string_view GetDoc() const override;
};

// Special numbers.
class TPythonSpecialNumberTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  // The kind the number stands for; abstract here (ptUnknown).
  virtual TPythonType GetPythonType() const { return ptUnknown; }
};

class TPythonSpecialNumberType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonSpecialNumberType, TPythonSpecialNumberTypeClass> Class{
      "TPythonSpecialNumberType", &TPythonObjectType::Class};
  const TPythonSpecialNumberTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;

protected:
  // "<module>.<display name of the kind>", the documentation, the plain
  // constructor and deallocator; subclasses add their documentation and
  // slots.
  virtual void FillSpecialNumber();
  void FillCommon(std::string_view doc);

  PyNumberMethods NumberMethods{};  // used by the types with a number protocol
};

#define OSTRIX_SPECIAL_NUMBER_TYPE(Name, Kind)                                                                  \
  class Name##Class : public TPythonSpecialNumberTypeClass {                                                      \
  public:                                                                                                         \
    using TPythonSpecialNumberTypeClass::TPythonSpecialNumberTypeClass;                                         \
    TPythonType GetPythonType() const override { return Kind; }                                                  \
  };                                                                                                              \
  class Name : public TPythonSpecialNumberType {                                                                  \
  public:                                                                                                         \
    static constexpr TClassImpl<Name, Name##Class> Class{#Name, &TPythonSpecialNumberType::Class};              \
    const TPythonSpecialNumberTypeClass& ClassType() const override { return Class; }                           \
    using TPythonSpecialNumberType::TPythonSpecialNumberType;                                                     \
                                                                                                                  \
  protected:                                                                                                      \
    void FillSpecialNumber() override;                                                                           \
  };

OSTRIX_SPECIAL_NUMBER_TYPE(TPythonNaNType, ptNaN)
OSTRIX_SPECIAL_NUMBER_TYPE(TPythonInfinityType, ptInfinity)
OSTRIX_SPECIAL_NUMBER_TYPE(TPythonNegInfinityType, ptNegInfinity)

#undef OSTRIX_SPECIAL_NUMBER_TYPE

}  // namespace ostrix
