// The argument forms of addtypecast(), shared by connections and cursors:
// type codes, type objects, column names, description objects, sequences of
// these and a dictionary of column names to targets.
#pragma once

#include "python/module/PythonObjects.h"

namespace ostrix {

// Adds the rules the arguments name to the owner; None (a new reference) on
// success, nullptr with the exception set through the owner's reporter.
// Rules added before a failure stay.
PyObject* ParseTypeCastArgs(TPythonDbObject& owner, PyObject* args);

}  // namespace ostrix
