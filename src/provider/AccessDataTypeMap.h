// The Access type codes of the generic Access connection, their display
// names, and the mapping-rule and converter-registry classes that go with
// them.
#pragma once

#include <cstdint>

#include "convert/CRDataTypeMap.h"

namespace ostrix {

constexpr uint16_t accBase = 2100;
constexpr uint16_t accShortText = accBase + 3;
constexpr uint16_t accLongText = accBase + 5;
constexpr uint16_t accInteger = accBase + 7;
constexpr uint16_t accByte = accBase + 8;
constexpr uint16_t accLongInteger = accBase + 9;
constexpr uint16_t accDouble = accBase + 13;
constexpr uint16_t accSingle = accBase + 14;
constexpr uint16_t accDecimal = accBase + 15;
constexpr uint16_t accDateTime = accBase + 19;
constexpr uint16_t accYesNo = accBase + 20;
constexpr uint16_t accBinary = accBase + 21;
constexpr uint16_t accVarBinary = accBase + 22;
constexpr uint16_t accOLEObject = accBase + 23;
constexpr uint16_t accHyperlink = accBase + 51;
constexpr uint16_t accReplicationID = accBase + 52;
constexpr uint16_t accAttachment = accBase + 53;

// The converter registry of the Access codes: the built-in converters only.
class TAccessConverterManager : public TConverterManager {
public:
  OSTRIX_CLASS(TAccessConverterManager, TConverterManager, TClassDesc)
  uint16_t GetDBProvider() const override { return accBase; }
};

// Mapping rules of the generic Access connection: the global
// TAccessConverterManager.
class TAccessMapRules;
class TAccessMapRulesClass : public TClassImpl<TAccessMapRules, TCRMapRulesClass> {
public:
  using TClassImpl::TClassImpl;
  TConverterManager* GetConverterManager() const override;
};

class TAccessMapRules : public TCRMapRules {
public:
  OSTRIX_CLASS(TAccessMapRules, TCRMapRules, TAccessMapRulesClass)
};

// Registers the display names of the Access codes in DBTypeInfos (a code
// already there keeps its entry).
void RegisterAccessTypeNames();

// The global registry. AccessDataTypeMapInitialize registers the names and
// creates it; AccessDataTypeMapFinalize frees it.
extern TAccessConverterManager* AccessConverterManager;
void AccessDataTypeMapInitialize();
void AccessDataTypeMapFinalize();

}  // namespace ostrix
