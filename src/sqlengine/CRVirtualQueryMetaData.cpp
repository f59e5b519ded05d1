// The virtual metadata (binding its internal record set, catalog name
// patterns) and the virtual SQL info (the tables of every SELECT).
#include "base/CRParser.h"
#include "base/CRFunctions.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualQuery.h"

#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCRVirtualMetaData

void TCRVirtualMetaData::SetConnection(TCRConnection* connection) {
  RecordSet->Close();
  RecordSet->SetConnection(connection);
}

void TCRVirtualMetaData::SetTransaction(TCRTransaction* transaction) {
  RecordSet->Close();
  RecordSet->SetTransaction(transaction);
}

TData* TCRVirtualMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                       const std::string& kind, const TStrValueStringList& restrictions) {
  RecordSet->Close();
  SetConnection(connection);
  SetTransaction(transaction);
  return InternalGetMetaData(LowerCase(Trim(kind)), restrictions);
}

bool TCRVirtualMetaData::HasWildcards(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') return true;
    if (text[i] == '_' && (i == 0 || text[i - 1] != '\\')) return true;
  }
  return false;
}

std::string TCRVirtualMetaData::UnescapePattern(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '%') continue;
    if (c == '\\') {
      // A backslash stays only after a kept backslash or single quote.
      const bool keep = !result.empty() && (result.back() == '\\' || result.back() == '\'');
      if (!keep) continue;
    }
    result.push_back(c);
  }
  return result;
}

namespace {

bool MatchFrom(std::string_view name, std::string_view pattern) {
  bool special = true;
  size_t n = 0, p = 0;
  for (;;) {
    if (pattern.substr(p) == "%" && special) return true;
    if (n >= name.size()) return p >= pattern.size();
    if (p >= pattern.size()) return false;
    const char c = pattern[p];
    if (c == '%' && special) {
      // The rest of the name against the pattern after '%', or one name
      // character taken by the '%'.
      if (MatchFrom(name.substr(n), pattern.substr(p + 1))) return true;
      return MatchFrom(name.substr(n + 1), pattern.substr(p));
    }
    if (c == '\\' && special) {
      special = false;
      ++p;
      continue;
    }
    if (c == '_' && special) {
      ++n;
      ++p;
      continue;
    }
    if (name[n] != c) return false;
    ++n;
    ++p;
    special = true;
  }
}

}  // namespace

bool TCRVirtualMetaData::MatchesPattern(std::string_view name, std::string_view pattern) {
  name = name.substr(0, 255);
  pattern = pattern.substr(0, 255);
  if (pattern == "%") return true;
  return MatchFrom(name, pattern);
}

// ---------------------------------------------------------------------------
// TCRVirtualSQLInfo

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
    const std::string written = table->TableName;
    SplitObjectName(written, parts);
    table->SetTableNameFull(written);
    if (parts.Name != written) table->SetTableName(parts.Name);
  }
}

}  // namespace ostrix
