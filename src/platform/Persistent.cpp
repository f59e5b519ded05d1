/*
 * Refused assignments end in the destination's AssignError, which names both classes in its
 * exception.
 */
#include "platform/Persistent.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

void TPersistent::Assign(const TPersistent* source) {
  // AssignError does not return, so source is non-null on the next line.
  if (!source) AssignError(nullptr);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  std::string_view sourceName = source ? source->ClassName() : std::string_view("null");
  throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

}  // namespace ostrix
