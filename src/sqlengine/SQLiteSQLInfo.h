// The SQLite provider's SQL info and table info (SQLiteSQLInfo.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "framework/CRSQLInfo.h"

namespace ostrix {

// How SQLite quotes and splits names. A name is quoted in '[' and ']'; a name
// that holds ']' (SQLite has no escape inside brackets) is quoted in double
// quotes with inner double quotes doubled instead.
class TSQLiteInfo : public TSQLInfo {
public:
  OSTRIX_CLASS(TSQLiteInfo, TSQLInfo, TClassImpl<TSQLiteInfo, TSQLInfoClassImpl>)
  using TSQLInfo::TSQLInfo;

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  int IdentCase() const override { return 2; }
  bool QuotedParamNamesAllowed() const override { return false; }
  // The base's character test, and a word SQLite reserves (IsKeyword).
  bool QuotesNeeded(const std::string& name) const override;
  // SQLite's own keyword test through the entry table of KeywordAPI; a
  // library without that entry makes every name count as a keyword (so every
  // name is quoted). Without a table (the shared info), the SQLite lexer's
  // keyword list decides.
  bool IsKeyword(const std::string& name) const;
  // The entry table of the connection this info belongs to (not owned).
  const class TCustomSQLite3API* KeywordAPI = nullptr;
  // A well-formed SQLite identifier in '[' ']' (no ']' inside), in double
  // quotes or in backticks (inner quotes of those two doubled).
  bool IsQuoted(const std::string& name) const override;
  std::string Quote(const std::string& name, char lq, char rq) const override;
  std::string UnQuote(const std::string& name) const override;
  // The base's split; the part in the schema position is the catalog (the
  // attached database): db.tbl gives catalog db and name tbl.
  void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const override;
  // The base's scan; each table's full name is the name as written and its
  // table name the name part of it.
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) override;
};

// The shared SQL info of the provider (no lexer), made by
// LiteClassesVirtualInitialize and freed by LiteClassesVirtualFinalize.
extern TSQLiteInfo* SQLiteInfo;
void LiteClassesVirtualInitialize();
void LiteClassesVirtualFinalize();

// A table of a statement that also keeps its database-qualified name.
class TSQLiteTableInfo : public TCRTableInfo {
public:
  OSTRIX_CLASS(TSQLiteTableInfo, TCRTableInfo, TClassImpl<TSQLiteTableInfo, TCRTableInfoClassImpl>)
  using TCRTableInfo::TCRTableInfo;
  std::string GetTableNameFull() const override { return TableNameFull; }
  void SetTableNameFull(const std::string& value) override { TableNameFull = value; }
  std::string TableNameFull;
  // Key columns of the table among the result's columns (the record set counts them).
  int32_t KeyColumnCount = 0;
};

}  // namespace ostrix
