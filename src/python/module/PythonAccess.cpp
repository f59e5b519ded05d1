#include "python/module/PythonAccess.h"

#include "python/module/PythonCursor.h"

#include "platform/Exceptions.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualDataTypeMap.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

const TPythonObjectTypeClass& TPythonAccessModuleTypeClass::GetCursorTypeClass() const {
  return TPythonAccessCursorType::Class;
}

const TDBTypeInfos& TPythonAccessModule::GetDBTypeInfos() const { return *JetDBTypeInfos; }

// Every code a result column can report belongs to one group: Yes/No and
// complex columns (whose value is the complex id) count as numbers, a GUID
// and a NULL expression as text.
std::vector<uint16_t> TPythonAccessModule::GetDbTypeGroup(int group) const {
  switch (group) {
    case 0: return {vdtString, vdtMemo, vdtGuid, vdtNull};
    case 1: return {vdtBlob, vdtVarBytes};
    case 2:
      return {vdtByte,    vdtSmallInt, vdtInteger, vdtInt64,  vdtSingle,   vdtFloat,
              vdtNumeric, vdtCurrency, vdtBoolean, vdtLongWord, vdtBCD, vdtFmtBCD};
    case 3: return {vdtDateTime, vdtTimeStamp};
    case 4: return {};
    default: return TPythonModule::GetDbTypeGroup(group);
  }
}

std::string TPythonAccessModule::GetDbTypeGroupName(uint16_t code) const {
  switch (code) {
    case vdtLongWord: return "Complex";
    case vdtBCD: return "BCD";
    case vdtVarBytes: return "Binary";
    case vdtGuid: return "Replication ID";
    case vdtNull: return "Null";
    default: return TPythonModule::GetDbTypeGroupName(code);
  }
}

TPythonType TPythonAccessModule::GetPythonTypeForDataType(uint16_t dataType, uint16_t subType) const {
  if (dataType == dtTimeStamp && subType == dtTime) return ptTime;
  return TPythonModule::GetPythonTypeForDataType(dataType, subType);
}

// ---------------------------------------------------------------------------
// THE CHOICE OF THE FRAMEWORK CONNECTION CLASS
//
// Every Access connection's framework connection is created from the class
// returned here: the Jet virtual connection, the bridge between the SQL
// engine and the storage engine. Tests give their own framework connection
// class by deriving the connection class and overriding GetConnectionClass.
const TCRConnectionClass& AccessFrameworkConnectionClass() { return TJetVirtualConnection::Class; }

// The Jet virtual connection's map rules are the Jet virtual map rules; their
// registry is the virtual converter manager.
TConverterManager* TPythonAccessConnectionClass::GetConverterManager() const {
  return TJetVirtualMapRules::Class.GetConverterManager();
}

}  // namespace ostrix

PyMODINIT_FUNC PyInit_ostrix(void) { return ostrix::ModuleInit(ostrix::TPythonAccessModuleType::Class); }
