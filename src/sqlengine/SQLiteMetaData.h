// Metadata of an SQLite database and the table members read from a
// CREATE TABLE text (SQLiteMetaData.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"

namespace ostrix {

struct TColumnInfo {
  std::string Name;
  std::string DataType;
  bool AutoIncrement = false;
  std::string DefaultValue;
  int32_t DataLength = -1;
  int32_t DataScale = -1;
  bool NotNull = false;
};

struct TIndexColumnInfo {
  int32_t ColumnIndex = -1;
  bool Descending = false;
};

// 0 primary key, 1 unique, 2 check, 3 foreign key.
struct TConstraintInfo {
  uint8_t ConstraintType = 0;
  std::string Name;
  std::vector<TIndexColumnInfo> Columns;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

// Metadata of an SQLite database: tables and views from sqlite_master,
// columns and indexes from the PRAGMAs, constraints from the table's
// CREATE TABLE text and its foreign keys. Names reach SQL quoted.
class TSQLiteMetaData : public TCRMetaData {
public:
  OSTRIX_CLASS(TSQLiteMetaData, TCRMetaData, TClassImpl<TSQLiteMetaData, TCRMetaDataClass>)

  TObjectPtr<TCRRecordSet> CreateRecordSet() override;
  void GetMetaDataKindsList(std::vector<std::string>& list) override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  void CreateColumnsFields() override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetProcedures(const TStrValueStringList& restrictions) override;
  TData* GetProcedureParameters(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;

  // Parses a CREATE TABLE text (from its first '(').
  static TTableMembers ParseTableMembers(const std::string& sql, const std::string& tableName);

protected:
  // Runs the statement on the internal record set and opens it.
  void OpenQuery(const std::string& sql);
  void CloseQuery();
  // Runs the statement and returns every row it gives, every field; the
  // internal record set is closed again, also on failure.
  std::vector<std::vector<Variant>> ReadQuery(const std::string& sql);
  // The restriction's value, trimmed; "TABLE_NAME restriction must be set"
  // when required and empty.
  static std::string Restriction(const TStrValueStringList& restrictions, const std::string& name, bool required);
};

}  // namespace ostrix
