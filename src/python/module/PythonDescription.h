// The `description` type. Until cursors describe their results, the type is
// readied with its name and documentation and refuses to be called
// (NotSupportedError).
#pragma once

#include "python/module/PythonObjects.h"

namespace ostrix {

class TPythonDescriptionType : public TPythonSequenceType {
public:
  static constexpr TClassImpl<TPythonDescriptionType, TPythonObjectTypeClass> Class{"TPythonDescriptionType",
                                                                                  &TPythonSequenceType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonSequenceType::TPythonSequenceType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
};

}  // namespace ostrix
