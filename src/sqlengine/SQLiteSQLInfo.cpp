// SQLite's names: quoting, splitting, and the tables of a statement.
#include "sqlengine/SQLiteSQLInfo.h"

#include "platform/Unicode.h"
#include "sqlengine/SQLiteApi.h"
#include "sqlengine/SQLiteParser.h"

// Applies SQLite's naming rules: decides which names need quotes, adds and removes the three quote
// styles, and splits qualified names. Quote and UnQuote both use IsQuoted to tell a quoted name
// from a bare one, and ParseTablesInfo passes the table names found by the base scan through
// SplitObjectName. The shared SQLiteInfo is created without a KeywordAPI, so its keyword test uses
// the lexer's list.
#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

TSQLiteInfo* SQLiteInfo = nullptr;

void LiteClassesVirtualInitialize() {
  if (!SQLiteInfo) SQLiteInfo = CreateObject<TSQLiteInfo>(TSQLParserClass()).release();
}

void LiteClassesVirtualFinalize() {
  // The local owner frees the object when the function ends, after the global pointer has been
  // cleared.
  TObjectPtr<TSQLiteInfo> info(SQLiteInfo);
  SQLiteInfo = nullptr;
}

bool TSQLiteInfo::IsKeyword(const std::string& name) const {
  if (KeywordAPI && KeywordAPI->Loaded()) {
    if (!KeywordAPI->KeywordCheckLinked()) return true;
    return KeywordAPI->sqlite3_keyword_check(name.data(), static_cast<int>(name.size())) != 0;
  }
  // The name is upper-cased for the lookup, so select and SELECT get the same answer. Without a
  // list no name counts as a keyword.
  return LiteKeywordLexems && LiteKeywordLexems->FindLexem(UpperCase(std::string_view(name))) >= 0;
}

bool TSQLiteInfo::QuotesNeeded(const std::string& name) const {
  return TSQLInfo::QuotesNeeded(name) || (!name.empty() && IsKeyword(name));
}

bool TSQLiteInfo::IsQuoted(const std::string& name) const {
  if (name.size() < 2) return false;
  // The first ']' must also be the last character, so [a]b] does not count as quoted.
  if (name.front() == '[') return name.back() == ']' && name.find(']') == name.size() - 1;
  if (name.front() == '"') return IsQuotedWith(name, '"', '"');
  if (name.front() == '`') return IsQuotedWith(name, '`', '`');
  return false;
}

std::string TSQLiteInfo::Quote(const std::string& name, char lq, char rq) const {
  if (IsQuoted(name)) return name;
  // Brackets cannot hold a ']': such a name goes in double quotes.
  if (lq == '[' && name.find(']') != std::string::npos) {
    lq = '"';
    rq = '"';
  }
  std::string result;
  result.reserve(name.size() + 2);
  result += lq;
  for (char c : name) {
    result += c;
    // An inner closing quote is doubled: a"b becomes "a""b".
    if (c == rq && rq != ']') result += rq;
  }
  result += rq;
  return result;
}

std::string TSQLiteInfo::UnQuote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  if (name.front() == '[') return name.substr(1, name.size() - 2);
  return TSQLInfo::UnQuote(name);
}

void TSQLiteInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  // Parts are found outside every kind of SQLite quote.
  info = TSQLObjectInfo();
  std::vector<std::string> parts;
  std::string part;
  char closing = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (closing) {
      part += c;
      if (c == closing) {
        // A doubled quote is an escaped one: both characters are kept and the part stays open, so
        // the dot in "a"".b" does not split.
        if (closing != ']' && i + 1 < name.size() && name[i + 1] == closing) {
          part += name[++i];
          continue;
        }
        closing = 0;
      }
      continue;
    }
    if (c == '.') {
      parts.push_back(part);
      part.clear();
      continue;
    }
    if (c == '[') closing = ']';
    if (c == '"' || c == '`') closing = c;
    part += c;
  }
  parts.push_back(part);
  // Parts keep their quotes. With a.b.c the name is c, the catalog b, and a is dropped.
  info.Name = parts.back();
  if (parts.size() >= 2) info.Catalog = parts[parts.size() - 2];
}

void TSQLiteInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables) {
  TSQLInfo::ParseTablesInfo(sql, tables);
  for (int i = 0; i < tables.Count(); ++i) {
    TCRTableInfo* table = tables.GetItem(i);
    TSQLObjectInfo parts;
    SplitObjectName(table->TableName, parts);
    // The full name must be stored before SetTableName replaces it: main.[t] stays the full name
    // while the table name becomes [t].
    table->SetTableNameFull(table->TableName);
    if (parts.Name != table->TableName) table->SetTableName(parts.Name);
  }
}

}  // namespace ostrix
