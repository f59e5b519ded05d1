#include "python/StartUp.h"

#include <mutex>

#include "base/CLRClasses.h"
#include "base/CRFunctions.h"
#include "base/CRParser.h"
#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "convert/CRDataTypeMap.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/Unicode.h"
#include "platform/Variant.h"

namespace ostrix {

namespace {

std::mutex g_lock;
bool g_started = false;

// The Python tier fixes its own format settings before any unit that copies
// the process defaults starts.
void PythonFormatSettingsInitialize() {
  TFormatSettings& fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  fs.DateSeparator = '-';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.LongTimeFormat = "hh:mm:ss";
}

}  // namespace

// Order of the units; each layer still to come inserts its initialisation at
// its place after the converter unit:
//   0. platform Variants (the BCD custom variant type)
//   1. base utilities (time-zone information, shared encodings)
//   2. Python tier format settings
//   3. time-stamp unit (custom variant types)
//   4. SQL lexer keyword tables
//   5. memory dataset (string-heap block sizes, filter keywords)
//   6. converter unit (global type-info list)
void StartUp() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_started) return;
  VariantsInitialize();              // 0. platform Variants
  CRFunctionsInitialize();           // 1. base utilities
  CLRClassesInitialize();
  PythonFormatSettingsInitialize();  // 2. Python tier format settings
  CRTimeStampInitialize();           // 3. time-stamp unit
  CRParserInitialize();              // 4. SQL lexer keyword tables
  MemDataInit();                     // 5. memory dataset
  CRDataTypeMapInit();               // 6. converter unit
  g_started = true;
}

void ShutDown() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_started) return;
  CRDataTypeMapFinal();
  MemDataFinal();
  CRParserFinalize();
  CRTimeStampFinalize();
  CLRClassesFinalize();
  VariantsFinalize();
  // Opened on first use rather than by StartUp: the collators and the code
  // page converters.
  UnicodeFinalize();
  CodePagesFinalize();
  g_started = false;
}

bool IsStartedUp() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_started;
}

}  // namespace ostrix
