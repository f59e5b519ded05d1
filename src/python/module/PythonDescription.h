// The `description` type: one object per result column with the seven
// DB-API items as read-only attributes and as a sequence of seven items.
#pragma once

#include "python/module/PythonObjects.h"

namespace ostrix {

class TCRFieldDesc;

class TPythonDescriptionType : public TPythonSequenceType {
public:
  static constexpr TClassImpl<TPythonDescriptionType, TPythonObjectTypeClass> Class{"TPythonDescriptionType",
                                                                                  &TPythonSequenceType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonSequenceType::TPythonSequenceType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
};

// Fills a description object made by calling the type from the field: its
// name, database type code, display size (text, bytes and GUID types),
// precision and scale (BCD types), internal size and null flag. Raises
// EPythonError when the interpreter fails.
void FillDescription(PyObject* description, const TCRFieldDesc& field);

// The database type code of a description object.
int DescriptionTypeCode(PyObject* description);

}  // namespace ostrix
