// The Access type codes: display names, converter registry and mapping rules.
#include "provider/AccessDataTypeMap.h"

// Fills DBTypeInfos with the display names of the Access codes and owns the one converter registry
// that the Access mapping rules hand out. Initialization needs DBTypeInfos to exist already;
// finalization frees the registry but does not take the names out again.
#define OSTRIX_UNIT "AccessDataTypeMap"

namespace ostrix {

TAccessConverterManager* AccessConverterManager = nullptr;

// Null until AccessDataTypeMapInitialize has run, and again after AccessDataTypeMapFinalize.
TConverterManager* TAccessMapRulesClass::GetConverterManager() const { return AccessConverterManager; }

void RegisterAccessTypeNames() {
  OSTRIX_ASSERT(DBTypeInfos);  // the converter unit starts first
  static constexpr TDBTypeName kNames[] = {
      {accByte, "Byte", false, false},
      {accInteger, "Integer", false, false},
      {accLongInteger, "Long Integer", false, false},
      {accSingle, "Single", false, false},
      {accDouble, "Double", false, false},
      {accDecimal, "Decimal", true, true},
      {accReplicationID, "Replication ID", false, false},
      {accShortText, "Short Text", true, false},
      {accLongText, "Long Text", false, false},
      {accDateTime, "Date/Time", false, false},
      {accYesNo, "Yes/No", false, false},
      {accOLEObject, "OLE Object", false, false},
      {accHyperlink, "Hyperlink", false, false},
      {accAttachment, "Attachment", false, false},
      {accBinary, "Binary", true, false},
      {accVarBinary, "VarBinary", true, false},
  };
  DBTypeInfos->Add(kNames);
}

void AccessDataTypeMapInitialize() {
  RegisterAccessTypeNames();
  // The null test makes a repeated call keep the registry, so pointers already handed out stay
  // valid; release() leaves the global as owner.
  if (!AccessConverterManager) AccessConverterManager = CreateObject<TAccessConverterManager>().release();
}

void AccessDataTypeMapFinalize() {
  ObjectDeleter()(AccessConverterManager);
  // Cleared so that a later initialization creates a new registry instead of keeping the freed
  // pointer.
  AccessConverterManager = nullptr;
}

}  // namespace ostrix
