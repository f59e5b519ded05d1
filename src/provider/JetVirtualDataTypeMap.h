// The Access names of the SQL engine's virtual type codes (the type-info list
// of the Python tier's Access module) and the mapping rules of the Jet
// virtual command, which translate Access type codes into virtual codes.
#pragma once

#include <cstdint>

#include "convert/CRDataTypeMap.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

// Mapping rules of the Jet virtual command: those of the virtual engine.
class TJetVirtualMapRules : public TVirtualMapRules {
public:
  OSTRIX_CLASS(TJetVirtualMapRules, TVirtualMapRules, TClassImpl<TJetVirtualMapRules, TVirtualMapRulesClass>)

  // The virtual code of an Access type code; "Unsupported data type" for a
  // code without one (Binary, VarBinary, Hyperlink, Replication ID,
  // Attachment, anything else).
  static uint16_t AccessTypeToVirtualType(uint16_t accessType);
  // The file's column type (jdt...) of a value kind of the virtual engine
  // (vvk...) and of a virtual type code; jdtNull for one without.
  static uint8_t VirtualValueTypeToJetType(uint8_t kind);
  static uint8_t VirtualTypeToJetType(uint16_t virtualType);
};

// Virtual type codes named with Access display names ("Short Text" for
// vdtString ...); a list of its own beside DBTypeInfos.
extern TDBTypeInfos* JetDBTypeInfos;
// Fills JetDBTypeInfos.
void RegisterJetTypeNames();

// JetVirtualDataTypeMapInitialize creates and fills JetDBTypeInfos;
// JetVirtualDataTypeMapFinalize frees it.
void JetVirtualDataTypeMapInitialize();
void JetVirtualDataTypeMapFinalize();

}  // namespace ostrix
