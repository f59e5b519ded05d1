// The foreign-key enforcer of a table: its relationships and their checks.
// Holds only its table until relationships are loaded.
#pragma once

namespace ostrix {

class TJetTable;

class TJetForeignKeyEnforcer {
public:
  explicit TJetForeignKeyEnforcer(TJetTable* table) : Table(table) {}
  TJetTable* Table;
};

}  // namespace ostrix
