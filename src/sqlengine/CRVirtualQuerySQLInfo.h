// The virtual query engine's SQL info (CRVirtualQuerySQLInfo.cpp).
#pragma once

#include <string>

#include "sqlengine/DescriptorOf.h"
#include "sqlengine/SQLiteSQLInfo.h"

namespace ostrix {

// SQLite's names with the double quote as the quote character; the tables
// of a statement are read from every SELECT of it, subqueries in later
// clauses and later parts of a compound query included.
class TCRVirtualSQLInfo : public TSQLiteInfo {
public:
  OSTRIX_CLASS(TCRVirtualSQLInfo, TSQLiteInfo, TClassImpl<TCRVirtualSQLInfo, DescriptorOf<TSQLiteInfo>>)
  using TSQLiteInfo::TSQLiteInfo;

  char LeftQuote() const override { return '"'; }
  char RightQuote() const override { return '"'; }
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) override;
};

}  // namespace ostrix
