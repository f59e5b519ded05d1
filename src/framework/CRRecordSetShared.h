// Small helpers the record set's translation units share.
#pragma once

#include "base/MemData.h"

namespace ostrix::recordset_detail {

// A field whose value the data holds itself: neither calculated nor a child
// of another field.
inline bool IsDataField(const TFieldDesc* f) { return f && f->FieldDescKind != fdkCalculated && !f->HasParent; }

// Runs a clean-up step of a failure path; a failure of the step itself does
// not replace the error being reported.
template <class Step>
void CleanUp(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace ostrix::recordset_detail
