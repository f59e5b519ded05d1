// The `cursor` type. Until the cursor object is built, the type is readied
// with its name and documentation and refuses to be called
// (NotSupportedError).
#pragma once

#include "python/module/PythonObjects.h"

namespace ostrix {

class TPythonCursor : public TPythonDbObject {
public:
  static constexpr TClassImpl<TPythonCursor, TPythonObjectClass> Class{"TPythonCursor", &TPythonDbObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  // Closes the cursor; its connection calls it when it closes, after taking
  // the cursor off its list. Nothing is open before cursors execute.
  virtual void Close() {}
};

class TPythonCursorTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonCursor::Class; }
};

class TPythonCursorType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonCursorType, TPythonCursorTypeClass> Class{"TPythonCursorType",
                                                                             &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
};

}  // namespace ostrix
