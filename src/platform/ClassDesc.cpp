/*
 * Raises EInvalidOperation naming the class when Create is called on a descriptor without a
 * factory.
 */
#include "platform/ClassDesc.h"

#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

void RaiseAbstractClass(std::string_view className) {
  throw EInvalidOperation(Format("Cannot create an instance of abstract class %s", {className}));
}

}  // namespace ostrix
