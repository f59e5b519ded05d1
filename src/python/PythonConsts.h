// Constants of the Python tier that need no interpreter: its own number and
// date format settings, and the documentation table whose entries every
// function, method, type and attribute of the module carries.
#pragma once

#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace ostrix {

// Number of entries of the documentation table (entries 0 to 86).
constexpr int ModuleDocCount = 87;

// Entry `index` of the documentation table (CR LF line ends); empty for an
// unused entry or an index outside the table. Entries 0 (the body of the
// module documentation) and 1 (connect) stay empty until the Access tier's
// start-up stores them.
std::string_view ModuleDocEntry(int index);
void SetModuleDocEntry(int index, std::string_view text);

// The Python tier's format settings: decimal separator ".", thousand
// separator " ", date separator "-", short date format "yyyy-mm-dd", time
// separator ":", long time format "hh:mm:ss". Filled at start-up.
const TFormatSettings& PythonFormatSettings();

// Start-up: fixes the Python tier's format settings, copies them into the
// process defaults and fills the documentation table (but entries 0 and 1).
void PythonConstsInitialize();
// Shut-down: releases the documentation texts.
void PythonConstsFinalize();

}  // namespace ostrix
