#include "python/module/PythonAccess.h"

#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// STAND-IN until the virtual converter registry (sqlengine) and the Access
// type-info list JetDBTypeInfos (provider) are merged: local copies of the
// two with the same contents. Replace AccessTypeInfos() by JetDBTypeInfos and
// AccessConverterManager() by the global TVirtualConverterManager.
namespace {

const TDBTypeInfos& AccessTypeInfos() {
  static const TDBTypeInfos* infos = [] {
    auto* list = new TDBTypeInfos();
    list->Add(vdtBoolean, "Yes/No", false, false);
    list->Add(vdtByte, "Byte", false, false);
    list->Add(vdtSmallInt, "Integer", false, false);
    list->Add(vdtInteger, "Long Integer", false, false);
    list->Add(vdtInt64, "Large Number", false, false);
    list->Add(vdtSingle, "Single", false, false);
    list->Add(vdtFloat, "Double", false, false);
    list->Add(vdtCurrency, "Currency", false, false);
    list->Add(vdtNumeric, "Decimal", true, true);
    list->Add(vdtFmtBCD, "Number", true, true);
    list->Add(vdtString, "Short Text", true, false);
    list->Add(vdtMemo, "Long Text", false, false);
    list->Add(vdtDateTime, "Date/Time", false, false);
    list->Add(vdtTimeStamp, "Date/Time Extended", false, false);
    list->Add(vdtBlob, "OLE Object", false, false);
    return list;
  }();
  return *infos;
}

TConverterManager* AccessConverterManager() {
  static TConverterManager* manager = CreateObject<TConverterManager>().release();
  return manager;
}

}  // namespace
// END STAND-IN
// ---------------------------------------------------------------------------

const TDBTypeInfos& TPythonAccessModule::GetDBTypeInfos() const { return AccessTypeInfos(); }

std::vector<uint16_t> TPythonAccessModule::GetDbTypeGroup(int group) const {
  switch (group) {
    case 0: return {vdtString, vdtMemo};
    case 1: return {vdtBlob};
    case 2: return {vdtByte, vdtSmallInt, vdtInteger, vdtInt64, vdtSingle, vdtFloat, vdtNumeric, vdtCurrency};
    case 3: return {vdtDateTime, vdtTimeStamp};
    case 4: return {};
    default: return TPythonModule::GetDbTypeGroup(group);
  }
}

TPythonType TPythonAccessModule::GetPythonTypeForDataType(uint16_t dataType, uint16_t subType) const {
  if (dataType == dtTimeStamp && subType == dtTime) return ptTime;
  return TPythonModule::GetPythonTypeForDataType(dataType, subType);
}

TConverterManager* TPythonAccessConnectionClass::GetConverterManager() const { return AccessConverterManager(); }

}  // namespace ostrix

PyMODINIT_FUNC PyInit_ostrix(void) { return ostrix::ModuleInit(ostrix::TPythonAccessModuleType::Class); }
