// Schema questions about an Access file open on a Jet virtual connection:
// tables, columns, indexes, index columns, constraints and constraint
// columns, answered from the storage engine's catalog and table objects, and
// for the views of saved queries from SQLite.
//
// Name restrictions (TABLE_NAME, COLUMN_NAME, INDEX_NAME, CONSTRAINT_NAME)
// follow one rule in every rowset: an empty value matches every name; a
// value with wildcards ("%" any run, "_" one character, a backslash makes
// the next character literal) matches names ignoring case; any other value,
// its backslashes removed, names one object, ignoring case. Restriction
// values never reach SQL text.
//
// One catalog entry that cannot be described (a table linked from another
// file has no local definition; SQLite cannot prepare a view whose query
// names what does not exist) adds no rows; the others are still described.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "provider/JetVirtualConnection.h"
#include "sqlengine/CRVirtualQueryMetaData.h"
#include "sqlengine/DescriptorOf.h"

namespace ostrix {

class TJetVirtualMetaData : public TCRVirtualMetaData {
public:
  OSTRIX_CLASS(TJetVirtualMetaData, TCRVirtualMetaData,
               TClassImpl<TJetVirtualMetaData, DescriptorOf<TCRVirtualMetaData>>)

  TObjectPtr<TCRRecordSet> CreateRecordSet() override;
  // "Unsupported metadata kind \"<kind>\"" for a kind not listed by
  // GetMetaDataKindsList (compared ignoring case).
  TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) override;
  void GetMetaDataKindsList(std::vector<std::string>& list) override;
  void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  void CreateConstraintsFields() override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;
  // The connection must be a TJetVirtualConnection ("Invalid class typecast").
  void SetConnection(TCRConnection* connection) override;

  // The entries of the Tables rowset for these restrictions (TABLE_NAME,
  // TABLE_TYPE), in its row order: catalog entries ordered by name, then the
  // views when TABLE_TYPE lists VIEW.
  std::vector<TJetCatalogEntry> GetCatalogTables(const TStrValueStringList& restrictions);

  // The name-restriction rule above.
  static bool NameMatches(std::string_view name, std::string_view restriction);
  // The UNIQUE restriction: an integer, else a Boolean word; anything else
  // (and an empty value) is 0.
  static bool UniqueOnly(std::string_view value);

  TJetVirtualConnection* Connection = nullptr;

private:
  // Fills the result with rows made per catalog entry in order: a table's
  // by Describe (an entry whose table cannot be looked up adds no rows), a
  // view's columns when viewColumns (the column-name restriction) is given.
  template <class Describe>
  TData* DescribeTables(const TStrValueStringList& restrictions, Describe describe,
                        const std::string* viewColumns = nullptr);
  // The columns of a view, from SQLite; nothing when SQLite cannot prepare it.
  void DescribeViewColumns(const TJetCatalogEntry& entry, const std::string& columnName);
};

}  // namespace ostrix
