// The Microsoft Access tier of the module: the classes that answer the
// module's class-level questions for Access databases (module name, version,
// type-info list, type groups, type maps) and the import entry PyInit_ostrix.
#pragma once

#include "python/module/PythonConnection.h"
#include "python/module/PythonModule.h"

namespace ostrix {

class TPythonAccessModuleInfoClass : public TPythonModuleInfoClass {
public:
  using TPythonModuleInfoClass::TPythonModuleInfoClass;
  std::string_view GetModuleName() const override { return "ostrix"; }
  std::string_view GetDBMSName() const override { return "Access"; }
  std::string_view GetVersion() const override { return "1.1.1"; }
};

struct TPythonAccessModuleInfo {
  static constexpr TPythonAccessModuleInfoClass Class{"TPythonAccessModuleInfo", &TPythonModuleInfo::Class};
};

class TPythonAccessModule : public TPythonModule {
public:
  static constexpr TClassImpl<TPythonAccessModule, TPythonModuleClass> Class{"TPythonAccessModule",
                                                                           &TPythonModule::Class};
  const TPythonModuleClass& ClassType() const override { return Class; }

  // The Access type-info list: virtual type codes with Access display names.
  const TDBTypeInfos& GetDBTypeInfos() const override;
  std::vector<uint16_t> GetDbTypeGroup(int group) const override;
  // Also names the codes that columns report without an Access type info
  // (complex columns, binary, GUID, a NULL expression, BCD).
  std::string GetDbTypeGroupName(uint16_t code) const override;
  // Python time values travel as time stamps of the Python tier.
  uint16_t GetTimeDataType() const override { return dtPythonTimeStamp; }
  // A time stamp with sub type dtTime is a time.
  TPythonType GetPythonTypeForDataType(uint16_t dataType, uint16_t subType) const override;
};

// The framework connection class of the Access tier: the one place where the
// concrete class is chosen (see PythonAccess.cpp).
const TCRConnectionClass& AccessFrameworkConnectionClass();

// The native Access connection: its framework connection class is the Jet
// virtual connection (AccessFrameworkConnectionClass), whose converter
// registry is the virtual converter manager, and its builder nests the Access
// provider's keys.
class TPythonAccessConnectionClass : public TPythonConnectionClass {
public:
  using TPythonConnectionClass::TPythonConnectionClass;
  TConverterManager* GetConverterManager() const override;
  const TCRConnectionClass& GetConnectionClass() const override { return AccessFrameworkConnectionClass(); }
  const TPythonConnectionStringBuilderClass& GetConnectStringBuilderClass() const override {
    return TPythonAccessConnectionStringBuilder::Class;
  }
};

class TPythonAccessConnection : public TPythonConnection {
public:
  static constexpr TClassImpl<TPythonAccessConnection, TPythonAccessConnectionClass> Class{
      "TPythonAccessConnection", &TPythonConnection::Class};
  const TPythonConnectionClass& ClassType() const override { return Class; }
};

class TPythonAccessConnectionTypeClass : public TPythonConnectionTypeClass {
public:
  using TPythonConnectionTypeClass::TPythonConnectionTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonAccessConnection::Class; }
};

class TPythonAccessConnectionType : public TPythonConnectionType {
public:
  static constexpr TClassImpl<TPythonAccessConnectionType, TPythonAccessConnectionTypeClass> Class{
      "TPythonAccessConnectionType", &TPythonConnectionType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }
  using TPythonConnectionType::TPythonConnectionType;
};

class TPythonAccessModuleTypeClass : public TPythonModuleTypeClass {
public:
  using TPythonModuleTypeClass::TPythonModuleTypeClass;
  const TPythonModuleClass& GetModuleClass() const override { return TPythonAccessModule::Class; }
  const TPythonModuleInfoClass& GetModuleInfoClass() const override { return TPythonAccessModuleInfo::Class; }
  const TPythonObjectTypeClass& GetConnectionTypeClass() const override { return TPythonAccessConnectionType::Class; }
  const TPythonObjectTypeClass& GetCursorTypeClass() const override;
};

class TPythonAccessModuleType : public TPythonModuleType {
public:
  static constexpr TClassImpl<TPythonAccessModuleType, TPythonAccessModuleTypeClass> Class{
      "TPythonAccessModuleType", &TPythonModuleType::Class};
  const TPythonModuleTypeClass& ClassType() const override { return Class; }
};

}  // namespace ostrix

// The import entry: the module built from the Access tier.
PyMODINIT_FUNC PyInit_ostrix(void);
