// Schema questions answered as record sets. Implemented in CRMetaData.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "base/MemData.h"
#include "base/MemDataItems.h"
#include "framework/CRDeclarations.h"
#include "framework/CRRecordSet.h"
#include "platform/ClassDesc.h"

namespace ostrix {

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";

// ---------------------------------------------------------------------------
// Metadata

// Class reference of the metadata objects (virtual constructor without
// arguments).
class TCRMetaDataClass : public TClassOf<TCRMetaData> {
public:
  using TClassOf::TClassOf;
};

// Schema questions answered as record sets: a kind ("tables", ...) and
// name=value restrictions give an in-memory dataset with the kind's columns.
// The base serves "MetaDataKinds" and "Restrictions"; the schema kinds are
// the provider's. One object serves many calls; each call closes the
// previous result.
class TCRMetaData : public TObject {
public:
  OSTRIX_CLASS(TCRMetaData, TObject, TCRMetaDataClass)

  TCRMetaData() = default;
  ~TCRMetaData() override;
  // Creates the result dataset and the provider's internal record set.
  void AfterConstruction() override;

  // --- Virtual operations
  // Abstract: the provider's record set.
  virtual TObjectPtr<TCRRecordSet> CreateRecordSet();
  virtual TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(std::vector<std::string>& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind);
  virtual TData* GetRestrictions(const TStrValueStringList& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrValueStringList& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrValueStringList& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrValueStringList& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrValueStringList& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrValueStringList& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrValueStringList& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrValueStringList& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStrValueStringList& restrictions);
  virtual TData* GetDatabases(const TStrValueStringList& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrValueStringList& restrictions);
  virtual TData* GetUsers(const TStrValueStringList& restrictions);
  virtual TData* GetRoles(const TStrValueStringList& restrictions);
  virtual TData* GetUserDefinedTypes(const TStrValueStringList& restrictions);
  virtual TData* GetPackages(const TStrValueStringList& restrictions);
  // The public entry: closes the previous result, binds the internal record
  // set, and returns the dataset of the kind (trimmed, lower-cased).
  virtual TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                             const TStrValueStringList& restrictions);

  // --- For providers
  // Adds a result field; returns its number (1-based).
  int AddField(const std::string& name, uint16_t dataType, int32_t length = -1);
  // Copies fields of the current RecordSet row into the result row.
  void CopyRecord(const std::vector<int>& sourceFieldNos, const std::vector<int>& destFieldNos);
  // One flag per name: all true for an empty value, else the names listed
  // (','-separated, trimmed, ignoring case).
  static void ParseTypes(const std::string& value, const std::vector<std::string>& names, std::vector<bool>& flags);
  // Appends "column = 'value'" (or "column IS NULL") to where, joined with " AND ".
  void AddWhereCondition(std::string& where, const std::string& column, const std::string& value, bool addEmpty);
  // The kinds list and a kind's restriction names (kind trimmed and lower-cased).
  void GetMetaDataKindsNames(std::vector<std::string>& list);
  void GetRestrictionNames(std::vector<std::string>& list, const std::string& kind);

  TObjectPtr<TMemData> Data;
  std::unique_ptr<TDataHelper> DataHelper;
  TObjectPtr<TCRRecordSet> RecordSet;
  std::unique_ptr<TDataHelper> RecordSetHelper;
  std::string Operator = "=";

  // One result column: name, data type, length (0: none).
  struct TColumnDef {
    const char* Name;
    uint16_t DataType;
    int32_t Length;
  };
  using TColumnDefs = std::vector<TColumnDef>;

protected:
  // Clears the result fields, adds the columns, lays out the record.
  void DefineFields(const TColumnDefs& columns);
  void OpenResult();
  [[noreturn]] static void RaiseUnsupportedKind();
};

}  // namespace ostrix
