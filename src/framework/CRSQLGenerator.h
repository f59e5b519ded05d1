// The frame of the SQL generator a record set's staged fetch asks for its
// statements, and the state of that fetch. TDASQLGenerator (DASQLGenerator.h)
// implements the frame; its abstract operations are in CRLoader.cpp.
#pragma once

#include <string>

#include "base/MemData.h"
#include "framework/CRDeclarations.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRParams.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"

namespace ostrix {

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";

// Raised by the staged fetch and the SQL generator ("Key fields not found",
// "Record is not found", ...); carries a message only.
class ESmartFetchError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESmartFetchError"; }
};

// ---------------------------------------------------------------------------
// SQL generator frame

// The statements a record set needs beyond its own: implemented by
// TDASQLGenerator (DASQLGenerator.h). Every operation is abstract here.
class TSQLGenerator : public TObject {
public:
  OSTRIX_CLASS(TSQLGenerator, TObject, TClassDesc)

  virtual TObjectPtr<TSQLGenerator> Clone();
  virtual std::string GenerateTableSQL(const std::string& tableName, const std::string& orderFields);
  virtual std::string GenerateRecCountSQL(bool useFinalSQL);
  virtual std::string GenerateSelectValues(const std::string& values);
  virtual std::string GenerateEmptyTableSQL(const std::string& tableName);
  virtual std::string GenerateFalseCondition();
  virtual std::string GenerateKeyFieldsSQL(const TFieldDescArray& extraFields);
  virtual std::string GenerateSelectByKeysSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo, TItemHeader* firstItem,
                                              int count);
  virtual std::string GenerateSelectKeysSQL(const std::string& sql, TSmartFetchInfo& info);
};

// The state of a record set's staged fetch: a clone of its generator, the
// parameter items of the user's statement, the key fields, and the
// statement cut where the key condition of a batch goes (Head, Tail).
// Fetched is set while the command holds the key parameters of the last
// batch statement.
class TSmartFetchInfo {
public:
  explicit TSmartFetchInfo(TSQLGenerator& generator) : Generator(generator.Clone()) {}

  TObjectPtr<TSQLGenerator> Generator;
  bool Fetched = false;
  TDAParamsInfo ParamsInfo;
  TFieldDescArray KeyFields;
  std::string Head;
  std::string Tail;
};

}  // namespace ostrix
