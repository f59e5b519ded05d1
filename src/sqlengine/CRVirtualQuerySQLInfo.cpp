// The virtual SQL info: the tables of every SELECT of a statement.
#include <memory>

#include "base/CRParser.h"
#include "sqlengine/CRVirtualQuerySQLInfo.h"

// Gathers the tables of a statement by moving from SELECT to SELECT and parsing the list behind
// each FROM, then splits the written names in a second pass.
#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

void TCRVirtualSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) {
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  tables.BeginUpdate();
  try {
    for (;;) {
      int code = parser->ToLexem(lxSELECT, false);
      if (code != lxSELECT) break;
      code = parser->ToLexem(lxFROM, true);
      if (code != lxFROM) continue;
      code = parser->GetNextCode();
      ParseTableList(*parser, code, tables, false);
      if (code == lxEnd) break;
    }
  } catch (...) {
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
  for (int i = 0; i < tables.Count(); ++i) {
    TCRTableInfo* table = tables.GetItem(i);
    TSQLObjectInfo parts;
    // A copy, since the setters below change the table's names. A written main.emp stays the full
    // name while emp becomes the table name.
    const std::string written = table->TableName;
    SplitObjectName(written, parts);
    table->SetTableNameFull(written);
    if (parts.Name != written) table->SetTableName(parts.Name);
  }
}

}  // namespace ostrix
