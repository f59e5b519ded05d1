// The Access tier's documentation texts: the body of the module
// documentation (entry 0) and the documentation of connect() (entry 1).
#pragma once

namespace ostrix {

// Start-up of the Access tier (the last unit of the start-up sequence):
// stores entries 0 and 1 of the documentation table.
void PythonAccessDocsInitialize();

}  // namespace ostrix
