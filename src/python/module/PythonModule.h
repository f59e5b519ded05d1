// The module: its information class (name, version, documentation), the
// module type (the module definition and one wrapper per Python type, built
// once per process by the first import), the module object made by every
// import, and the import entry ModuleInit.
//
// Concrete tiers answer through class-level operations: a tier derives the
// module type's descriptor (TPythonModuleTypeClass) and overrides the class
// getters, the module's descriptor and virtual operations (type infos, type
// groups, type maps), and the module information's descriptor.
#pragma once

#include "python/module/PythonObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/CRDataTypeMap.h"
#include "python/PythonTime.h"

namespace ostrix {

class TPythonErrorType;
class TPythonBinaryType;
class TPythonDbTypesType;
class TPythonSpecificType;
class TPythonSpecialNumberType;
class TPythonDateTime_CAPI;
class TPythonArray_CAPI;

enum TPythonParamStyle : uint8_t { psNamed = 0, psQMark = 1 };
std::string_view ParamStyleName(TPythonParamStyle style);  // "named", "qmark"

// ---------------------------------------------------------------------------
// Module information (class-level operations only)

class TPythonModuleInfoClass : public TClassDesc {
public:
  using TClassDesc::TClassDesc;
  // The import name; empty here (a tier names its module).
  virtual std::string_view GetModuleName() const { return {}; }
  virtual std::string_view GetDBMSName() const { return {}; }
  // GetDBMSName without blanks.
  virtual std::string GetCompactDBMSName() const;
  // "python/" and the compact name.
  virtual std::string GetHomepagePath() const;
  virtual std::string_view GetVersion() const { return {}; }

  std::string GetProductTitle() const;      // "ostrix for <DBMS>"
  std::string GetFullProductTitle() const;  // ... " (DB API 2.0 interface)"
  std::string GetHomepage() const;          // the project's address and the path
  // Title, entry 0 of the documentation table, version and homepage, in
  // paragraphs separated by CR LF CR LF.
  std::string GetModuleDoc() const;
};

struct TPythonModuleInfo {
  static constexpr TPythonModuleInfoClass Class{"TPythonModuleInfo", nullptr};
};

// ---------------------------------------------------------------------------
// Module object

class TPythonModule;

class TPythonModuleClass : public TClassOf<TPythonObject> {
public:
  using TClassOf::TClassOf;
  // The class whose RegisterConverters adds the Python tier's converters.
  virtual const TPythonConverterManagerClass& GetConverterManagerClass() const { return TPythonConverterManager::Class; }
};

class TPythonModule : public TPythonInformativeObject {
public:
  static constexpr TClassImpl<TPythonModule, TPythonModuleClass> Class{"TPythonModule",
                                                                     &TPythonInformativeObject::Class};
  const TPythonModuleClass& ClassType() const override { return Class; }

  TPythonModule();
  // Frees the process-wide list of pool managers with every pool and
  // validation thread when no other module object is alive; connections
  // still out close themselves when they come back.
  ~TPythonModule() override;
  // Creates the process-wide list of pool managers when there is none, the
  // module object and fills it (CreateModule), then takes the process-wide
  // datetime and array wrappers.
  void AfterConstruction() override;

  // The type-info list naming database type codes: the framework's global
  // list here.
  virtual const TDBTypeInfos& GetDBTypeInfos() const;
  // The type codes of a type group (0 STRING, 1 BINARY, 2 NUMBER,
  // 3 DATETIME, 4 ROWID, 5 specific): none here.
  virtual std::vector<uint16_t> GetDbTypeGroup(int group) const;
  // The display name a type group gives a code: its type info's name; a
  // code without a type info raises.
  virtual std::string GetDbTypeGroupName(uint16_t code) const;
  virtual void AddDbTypes();
  virtual void AddErrors();
  virtual void AddConnectionPool();
  virtual void CreateModule();
  virtual TPythonParamStyle GetParamStyle() const { return psNamed; }
  // The data type Python time values travel as: dtTime here.
  virtual uint16_t GetTimeDataType() const { return dtTime; }
  // The data type of a Python value of the kind (size: its length for text).
  virtual uint16_t GetDataTypeForPython(TPythonType type, int64_t size, uint16_t& subType) const;
  // The Python kind a field of the data type is fetched as.
  virtual TPythonType GetPythonTypeForDataType(uint16_t dataType, uint16_t subType) const;
  // No specific types exist: data type 0 with sub type 0.
  virtual uint16_t GetDataTypeForSpecific(PyObject* typeObject, uint16_t& subType) const;

  // Adds a type object of the name holding the codes with their display
  // names; raises "cannot find type info for <code>" for an unknown code.
  void AddDbType(const char* name, const std::vector<uint16_t>& codes);

  TPyRef NaN;
  TPyRef Infinity;
  TPyRef NegInfinity;
  // The `connection_pool` object (its pooling object).
  TPyRef ConnectionPool;

private:
  std::shared_ptr<TPythonDateTime_CAPI> dateTime_;
  std::shared_ptr<TPythonArray_CAPI> array_;
};

// ---------------------------------------------------------------------------
// Module type

class TPythonModuleType;

class TPythonModuleTypeClass : public TClassOf<TPythonModuleType> {
public:
  using TClassOf::TClassOf;
  virtual const TPythonModuleClass& GetModuleClass() const;
  virtual const TPythonModuleInfoClass& GetModuleInfoClass() const;
  virtual const TPythonObjectTypeClass& GetErrorTypeClass() const;
  virtual const TPythonObjectTypeClass& GetConnectionTypeClass() const;
  virtual const TPythonObjectTypeClass& GetCursorTypeClass() const;
  virtual const TPythonObjectTypeClass& GetDescriptionTypeClass() const;
  virtual const TPythonObjectTypeClass& GetBinaryTypeClass() const;
  virtual const TPythonObjectTypeClass& GetDbTypesTypeClass() const;
  virtual const TPythonObjectTypeClass& GetConnectionPoolTypeClass() const;
  virtual const TPythonObjectTypeClass& GetConnectionPoolingTypeClass() const;
};

class TPythonModuleType : public TPythonCustomType {
public:
  static constexpr TClassImpl<TPythonModuleType, TPythonModuleTypeClass> Class{"TPythonModuleType",
                                                                             &TPythonCustomType::Class};
  const TPythonModuleTypeClass& ClassType() const override { return Class; }

  TPythonModuleType();
  ~TPythonModuleType() override;
  // Creates the wrappers and the module definition (InitMethods).
  void AfterConstruction() override;

  // The module functions and the module definition.
  virtual void InitMethods();
  // Readies every type; raises "`<name>` type object initialization failed"
  // for the first the interpreter refuses.
  virtual void InitTypes();

  std::string_view ModuleName() const { return ClassType().GetModuleInfoClass().GetModuleName(); }

  PyModuleDef ModuleDef{};
  TObjectPtr<TPythonErrorType> ErrorType;
  TObjectPtr<TPythonObjectType> ConnectionType;
  TObjectPtr<TPythonObjectType> DescriptionType;
  TObjectPtr<TPythonObjectType> CursorType;
  TObjectPtr<TPythonBinaryType> BinaryType;
  TObjectPtr<TPythonDbTypesType> DbTypesType;
  TObjectPtr<TPythonSpecificType> SpecificType;
  TObjectPtr<TPythonSpecialNumberType> NaNType;
  TObjectPtr<TPythonSpecialNumberType> InfinityType;
  TObjectPtr<TPythonSpecialNumberType> NegInfinityType;
  TObjectPtr<TPythonObjectType> ConnectionPoolType;
  TObjectPtr<TPythonObjectType> ConnectionPoolingType;

private:
  std::string name_;
  std::string doc_;
};

// The module type (nullptr until the first import) and the module object of
// the latest import that is still alive (nullptr when none). The module type
// lives until the process ends: its type objects are static types.
extern TPythonModuleType* ModuleType;
extern TPythonModule* Module;

// The import: the first call in the process runs the start-up sequence,
// registers the Python tier's converters and builds the module type; every
// call makes a new module object. A failure raises ImportError with its
// message (or leaves the interpreter's own exception) and returns nullptr.
PyObject* ModuleInit(const TPythonModuleTypeClass& moduleTypeClass);
// The module definition's free function: frees the module object's
// TPythonModule.
void ModuleFree(void* module);

}  // namespace ostrix
