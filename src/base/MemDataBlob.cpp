// Reference-counted values held by record handles.
#include <string>

#include "base/MemData.h"

#define OSTRIX_UNIT "MemData"

namespace ostrix {

TSharedObject::~TSharedObject() { RefCount = 0; }

void TSharedObject::Release() {
  if (RefCount > 1) {
    --RefCount;
    return;
  }
  if (RefCount < 1)
    AssertionFailed(OSTRIX_UNIT, __LINE__, std::string(ClassName()) + ".Free RefCount = " + std::to_string(RefCount));
  ObjectDeleter{}(this);
}

}  // namespace ostrix
