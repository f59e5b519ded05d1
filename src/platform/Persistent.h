// The assignable base class: one object copies its state into another of a
// class that accepts it. Assign asks the source, whose AssignTo knows which
// destinations it can fill; a pair that no class handles raises
// EConvertError "Cannot assign a <source> to a <destination>".
#pragma once

#include "platform/ClassDesc.h"

namespace ostrix {

class TPersistent : public TObject {
public:
  OSTRIX_CLASS(TPersistent, TObject, TClassDesc)

  // Copies source into this object through source->AssignTo(this). A null
  // source raises the assignment error.
  virtual void Assign(const TPersistent* source);

protected:
  // Copies this object into dest when this class knows dest's class; the
  // base raises the assignment error. Overrides call it for the rest.
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace ostrix
