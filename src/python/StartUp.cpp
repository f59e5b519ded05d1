#include "python/StartUp.h"

#include <mutex>

#include "base/CLRClasses.h"
#include "base/CRFunctions.h"
#include "base/CRParser.h"
#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "convert/CRDataTypeMap.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRConnectionPool.h"
#include "framework/CREncryption.h"
#include "framework/CRLibraryStub.h"
#include "framework/CryptoLibrary.h"
#include "jet/JetFunctions.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/LargeBuffers.h"
#include "platform/Unicode.h"
#include "platform/Variant.h"
#include "provider/AccessDataTypeMap.h"
#include "provider/AccessParser.h"
#include "provider/JetVirtualDataTypeMap.h"
#include "python/PythonAccessDocs.h"
#include "python/PythonConsts.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/SQLiteDataTypeMap.h"
#include "sqlengine/SQLiteManagers.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/SQLiteCodec.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

namespace {

std::mutex g_lock;
bool g_started = false;

// The Python tier fixes its own format settings before any unit that copies
// the process defaults starts.
void PythonFormatSettingsInitialize() { PythonConstsInitialize(); }

}  // namespace

// Order of the units (each layer inserts its initialisation at its place):
//   0. platform Variants (the BCD custom variant type), the mapped blocks
//      kept for the process
//   1. base utilities (time-zone information, shared encodings)
//   2. Python tier format settings
//   3. time-stamp unit (custom variant types)
//   4. SQL lexer keyword tables
//   5. memory dataset (string-heap block sizes, filter keywords, the fetch
//      blocks kept for the process)
//   6. converter unit (global type-info list)
//   7. framework (pool lock, library stub; the cipher and digest library
//      is only armed here and loaded at its first use)
//   8. SQLite provider (entry-point table lock, lexer keywords, shared SQL
//      info, function and collation manager factories, type map)
//   9. virtual type map (type names, converter registry)
//  10. Access lexer keywords
//  11. Jet units (function table and expression keywords)
//  12. Access type maps (type names, converter registry, Access type infos)
//  13. Access tier documentation texts
void StartUp() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_started) return;
  VariantsInitialize();              // 0. platform Variants
  LargeBuffersInitialize();          //    mapped blocks kept for the process
  CRFunctionsInitialize();           // 1. base utilities
  CLRClassesInitialize();
  PythonFormatSettingsInitialize();  // 2. Python tier format settings
  CRTimeStampInitialize();           // 3. time-stamp unit
  CRParserInitialize();              // 4. SQL lexer keyword tables
  MemDataInitialize();               // 5. memory dataset
  CRDataTypeMapInitialize();         // 6. converter unit
  CRConnectionPoolInitialize();      // 7. framework
  CRAccessInitialize();              //    global SQL info
  CRLibraryStubInitialize();
  CryptoLibraryInitialize();         //    cipher and digest library (loaded on first use)
  LiteStaticVirtualInitialize();     // 8. SQLite provider: page codec's file layer
  LiteCallVirtualInitialize();       //    entry-point table
  LiteParserVirtualInitialize();     //    SQLite lexer keywords
  LiteClassesVirtualInitialize();    //    SQLite provider classes (shared SQL info)
  LiteManagersVirtualInitialize();   //    function and collation manager factories
  LiteDataTypeMapVirtualInitialize();  //  SQLite type map
  VirtualDataTypeMapInitialize();    // 9. virtual type map
  AccessParserInitialize();          // 10. Access lexer keywords
  JetFunctionsInitialize();          // 11. Jet function table and keyword list
  AccessDataTypeMapInitialize();     // 12. Access type maps
  JetVirtualDataTypeMapInitialize();
  PythonAccessDocsInitialize();      // 13. Access tier documentation texts
  g_started = true;
}

void ShutDown() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_started) return;
  JetVirtualDataTypeMapFinalize();
  AccessDataTypeMapFinalize();
  JetFunctionsFinalize();
  AccessParserFinalize();
  VirtualDataTypeMapFinalize();
  LiteDataTypeMapVirtualFinalize();
  LiteManagersVirtualFinalize();
  LiteClassesVirtualFinalize();
  LiteParserVirtualFinalize();
  LiteCallVirtualFinalize();  // SQLite itself is never shut down: the interpreter shares it
  CREncryptionFinalize();
  CryptoLibraryFinalize();
  CRLibraryStubFinalize();
  CRAccessFinalize();
  CRConnectionPoolFinalize();
  CRDataTypeMapFinalize();
  MemDataFinalize();
  CRParserFinalize();
  CRTimeStampFinalize();
  PythonConstsFinalize();
  CLRClassesFinalize();
  LargeBuffersFinalize();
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
