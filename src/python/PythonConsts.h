// Constants of the Python tier that need no interpreter: its own number and
// date format settings, and the documentation table whose entries every
// function, method, type and attribute of the module carries.
#pragma once

#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

namespace ostrix {

// The entries of the documentation table, by what each documents (the
// numbers between are unused).
enum TModuleDocEntry : int {
  mdModule = 0,
  mdConnect = 1,
  mdDate = 2,
  mdTime = 3,
  mdTimestamp = 4,
  mdDateFromTicks = 5,
  mdTimeFromTicks = 6,
  mdTimestampFromTicks = 7,
  mdBinary = 8,
  mdConnection = 9,
  mdConnectionClose = 10,
  mdConnectionCursor = 11,
  mdConnectionCommit = 12,
  mdConnectionRollback = 13,
  mdConnectionId = 14,
  mdConnectionPooled = 15,
  mdConnectionPoolId = 16,
  mdConnectionConnectString = 17,
  mdConnectionAutocommit = 18,
  mdConnectionAddTypeCast = 19,
  mdConnectionClearTypeCast = 20,
  mdCursor = 23,
  mdCursorSetInputSizes = 24,
  mdCursorExecute = 26,
  mdCursorExecuteMany = 27,
  mdCursorClose = 28,
  mdCursorFetchOne = 29,
  mdCursorFetchMany = 30,
  mdCursorFetchAll = 31,
  mdCursorRowCount = 32,
  mdCursorLastRowId = 33,
  mdCursorArraySize = 34,
  mdCursorDescription = 35,
  mdCursorRowNumber = 36,
  mdCursorNext = 37,
  mdCursorScroll = 38,
  mdCursorSetOutputSize = 39,
  mdCursorConnection = 40,
  mdCursorCallProc = 41,
  mdCursorAddTypeCast = 42,
  mdCursorClearTypeCast = 43,
  mdCursorRowType = 46,
  mdWarning = 47,
  mdError = 48,
  mdInterfaceError = 49,
  mdDatabaseError = 50,
  mdDataError = 51,
  mdOperationalError = 52,
  mdIntegrityError = 53,
  mdInternalError = 54,
  mdProgrammingError = 55,
  mdNotSupportedError = 56,
  mdBinaryType = 61,
  mdBinaryValue = 62,
  mdDescription = 67,
  mdDescriptionName = 68,
  mdDescriptionTypeCode = 69,
  mdDescriptionDisplaySize = 70,
  mdDescriptionInternalSize = 71,
  mdDescriptionPrecision = 72,
  mdDescriptionScale = 73,
  mdDescriptionNullOk = 74,
  mdDbType = 75,
  mdSpecificType = 76,
  mdNaN = 77,
  mdInfinity = 78,
  mdNegInfinity = 79,
  mdConnectionPool = 80,
  mdPoolEnabled = 81,
  mdPoolId = 82,
  mdPoolMinSize = 83,
  mdPoolMaxSize = 84,
  mdPoolLifetime = 85,
  mdPoolValidate = 86,
};

// Number of entries of the documentation table (entries 0 to 86).
constexpr int ModuleDocCount = 87;

// Entry `index` of the documentation table (CR LF line ends); empty for an
// unused entry or an index outside the table. mdModule (the body of the
// module documentation) and mdConnect stay empty until the Access tier's
// start-up stores them.
std::string_view ModuleDocEntry(int index);
void SetModuleDocEntry(int index, std::string_view text);

// The Python tier's format settings: decimal separator ".", thousand
// separator " ", date separator "-", short date format "yyyy-mm-dd", time
// separator ":", long time format "hh:mm:ss". Filled at start-up.
const TFormatSettings& PythonFormatSettings();

// Start-up: fixes the Python tier's format settings, copies them into the
// process defaults and fills the documentation table (but mdModule and mdConnect).
void PythonConstsInitialize();
// Shut-down: releases the documentation texts.
void PythonConstsFinalize();

}  // namespace ostrix
