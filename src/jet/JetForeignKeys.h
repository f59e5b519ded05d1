// Relationships between tables and their enforcement. A relationship is
// stored as a pair of foreign-key logical indexes, one in each table, each
// naming the other: the referenced side (one row) and the referencing side
// (any number of rows). The k-th column of one end pairs with the k-th
// column of the other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/JetDatabase.h"

namespace ostrix {

class TJetColumn;
class TJetColumnSet;
class TJetIndex;
class TJetTable;

// The other end of a foreign-key index of Table (null for other indexes).
// EJetError when the other table or index is missing or does not name this
// one back.
TJetIndex* GetReferencedIndex(TJetTable& table, TJetIndex& index);

// One relationship seen from one table.
class TJetJoiner {
public:
  TJetJoiner(TJetTable* table, TJetIndex* fromIndex);

  TJetTable* Table;       // this table
  TJetIndex* FromIndex;   // the foreign-key index of this table
  TJetIndex* ToIndex;     // the index it names on the other table
  TJetTable* OtherTable;  // the table of ToIndex

  int32_t GetColumnCount() const;
  TJetColumn* GetColumn(int32_t index) const;
  // The columns of the other end, paired by position.
  TJetColumn* GetOtherColumn(int32_t index) const;
  // Whether any of the relationship's columns differs between two rows of
  // this table.
  bool ColumnsChanged(TJetColumnSet& oldValues, TJetColumnSet& newValues) const;
  bool AllNull(TJetColumnSet& values) const;
  // The rows of the other table whose columns equal this row's values in the
  // relationship's columns (text without regard to case), in index order.
  std::vector<TJetRowId> FindAllRowIds(TJetColumnSet& values, bool firstOnly = false);
  bool FindFirst(TJetColumnSet& values) { return !FindAllRowIds(values, true).empty(); }
};

// Enforces the relationships of one table when its rows are added, updated
// or deleted, with cascading updates, cascading deletes and set-null.
// Constraint failures raise EJetConstraintError.
class TJetForeignKeyEnforcer {
public:
  explicit TJetForeignKeyEnforcer(TJetTable* table);
  ~TJetForeignKeyEnforcer();

  TJetTable* Table;

  void LoadRelationships();
  void OnAddRow(TJetColumnSet& values);
  void OnUpdateRow(TJetColumnSet& oldValues, TJetColumnSet& newValues);
  void OnDeleteRow(TJetColumnSet& values);
  // The relationships in which this table is the referencing side.
  int32_t GetRelationshipCount();
  TJetJoiner* GetRelationship(int32_t index);

private:
  bool HasForeignKeys() const;
  void CheckReferenceExists(TJetJoiner& joiner, TJetColumnSet& values, bool updating);
  void CheckNoReferencingRows(TJetJoiner& joiner, TJetColumnSet& values, bool updating);

  bool loaded_ = false;
  std::vector<std::unique_ptr<TJetJoiner>> joiners_;  // owns every joiner
  std::vector<TJetJoiner*> cascadeUpdate_, restrictUpdate_, restrictDelete_, cascadeDelete_, setNull_, referencing_;
};

}  // namespace ostrix
