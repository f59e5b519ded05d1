// SQL info: the SQL text services of a provider (identifier quotes and case,
// quoting, normalising and splitting dotted names) and the tables and
// select-list columns of a statement, with the lexer codes they and the
// commands look for. Implemented in CRSQLInfo.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/CRParser.h"
#include "base/CRTypes.h"
#include "framework/CRDeclarations.h"
#include "platform/ClassDesc.h"

namespace ostrix {

// Codes of the SQL lexer's symbols and keywords that the SQL text services
// and commands look for (see base/CRParser.h for the others).
constexpr int lxStar = 10;
constexpr int lxComma = 12;
constexpr int lxDot = 14;
constexpr int lxColon = 16;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;
constexpr int lxAS = 102;
constexpr int lxDELETE = 108;
constexpr int lxINSERT = 121;
constexpr int lxINTO = 123;
constexpr int lxON = 132;
constexpr int lxRETURNING = 143;
constexpr int lxUPDATE = 153;

// ---------------------------------------------------------------------------
// SQL info: names, quoting, and the tables and columns of a statement

// The parts of a dotted object name. SplitObjectName fills Name, Schema and
// Catalog and clears Link; ProviderText and ProviderValue belong to the
// providers.
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string Link;
  std::string ProviderText;
  int64_t ProviderValue = 0;
};

class TCRTableInfoClass : public TClassOf<TCRTableInfo, TCRTablesInfo*> {
public:
  using TClassOf::TClassOf;
};
// Descriptor type of TCRTableInfo; a descendant names
// TClassImpl<TMyTableInfo, TCRTableInfoClassImpl>.
using TCRTableInfoClassImpl = TClassImpl<TCRTableInfo, TCRTableInfoClass>;

// One table a statement reads: its name and alias as the statement writes
// them, and its position in the owning list.
class TCRTableInfo : public TObject {
public:
  OSTRIX_CLASS(TCRTableInfo, TObject, TCRTableInfoClassImpl)

  explicit TCRTableInfo(TCRTablesInfo* owner) : Owner(owner) {}

  // The table's name as the provider knows it in full; the name here.
  virtual std::string GetTableNameFull() const { return TableName; }
  virtual void SetTableNameFull(const std::string& /*value*/) {}

  // Store the text and rebuild the owner's index.
  void SetTableName(const std::string& value);
  void SetTableAlias(const std::string& value);

  TCRTablesInfo* Owner;
  int Index = -1;
  std::string TableName;
  std::string TableAlias;
};

// The tables of a statement, with an index by name and one by alias (exact or
// ignoring case as CaseSensitive says). While an update is open (BeginUpdate)
// the indexes are not kept and lookups search the items one by one.
class TCRTablesInfo {
public:
  explicit TCRTablesInfo(const TCRTableInfoClass& tableInfoClass) : TableInfoClass(&tableInfoClass) {}
  virtual ~TCRTablesInfo() = default;
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  virtual void BeginUpdate() { ++UpdateCount; }
  virtual void EndUpdate();

  // A new item of TableInfoClass at the end.
  TCRTableInfo* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises "List index (%d) out of bounds" outside 0..Count-1.
  TCRTableInfo* GetItem(int index) const;
  void Clear();
  void SetCaseSensitive(bool value);
  TCRTableInfo* FindByName(const std::string& name) const;
  // Index of the table with that name or alias; -1 when none.
  int IndexByName(const std::string& name) const;
  int IndexByAlias(const std::string& alias) const;
  // The item with an equal name and an equal alias or, unless strictAlias,
  // an equal name and no alias.
  TCRTableInfo* FindByNameAndAlias(const std::string& name, const std::string& alias, bool strictAlias) const;
  // Rebuilds both indexes (items call it when their name or alias changes).
  void RebuildIndexes();

  bool CaseSensitive = false;
  int UpdateCount = 0;
  const TCRTableInfoClass* TableInfoClass;

private:
  std::string Key(const std::string& text) const;
  bool Same(const std::string& a, const std::string& b) const;
  // By one index, or (during an update) by searching the items.
  int IndexOf(const std::string& text, std::string TCRTableInfo::*member,
              const std::unordered_map<std::string, int>& index) const;
  std::vector<TObjectPtr<TCRTableInfo>> items_;
  std::unordered_map<std::string, int> nameIndex_;
  std::unordered_map<std::string, int> aliasIndex_;
};

// One item of a select list: a column (Table.Name) or an expression.
class TCRColumnInfo {
public:
  std::string Name;
  std::string Table;
  int TableIndex = -1;
  std::string Expression;
  std::string Alias;
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {
public:
  TCRColumnInfo* GetItem(int index) const { return Items(index); }
};

// Class reference of the SQL-info objects: the virtual constructor takes the
// lexer class their parsers use (none for the global instance).
class TSQLInfoClass : public TClassOf<TSQLInfo, TSQLParserClass> {
public:
  using TClassOf::TClassOf;
};
// Descriptor type of TSQLInfo; a descendant names
// TClassImpl<TMySQLInfo, TSQLInfoClassImpl>.
using TSQLInfoClassImpl = TClassImpl<TSQLInfo, TSQLInfoClass>;

// The SQL text services of one provider: identifier quotes and case, when a
// name needs quotes, quoting, normalising and splitting dotted names, and the
// tables and select-list columns of a statement.
//
// Quoting doubles every right quote character inside the name, and a name
// counts as quoted only when it is a well-formed quoted identifier, so a
// name taken from a database file reaches SQL text as that very name.
class TSQLInfo : public TObject {
public:
  OSTRIX_CLASS(TSQLInfo, TObject, TSQLInfoClassImpl)

  explicit TSQLInfo(TSQLParserClass parserClass) : ParserClass(std::move(parserClass)) {}

  // --- Virtual operations
  // Called by ParseColumnsInfo after a column's name.
  virtual void AfterColumnName(TSQLParser& /*parser*/, int& /*code*/) {}
  // identCase: 0 upper, 1 lower, 2 mixed.
  virtual bool FirstCharNeedsQuote(char c, int identCase) const;
  virtual bool CharNeedsQuote(char c, int identCase) const;
  virtual bool SkipAliasAs() const { return true; }
  virtual bool SkipsTokenBeforeTableName() const { return false; }
  // Called by ParseTablesInfo after a table name (and its AS), before the alias.
  virtual void NormalizeNamePart(TSQLParser& /*parser*/, int& /*code*/, std::string& /*text*/,
                                 std::string& /*tableName*/) {}
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual int IdentCase() const { return 2; }
  virtual bool QuotedParamNamesAllowed() const { return true; }
  virtual char ParamQuoteChar() const { return ':'; }
  virtual bool IsProviderStatementCode(int /*code*/) const { return false; }
  virtual bool ReturningSupported() const { return false; }
  // The name unchanged when IsQuoted says so, else quoted with lq and rq,
  // every rq inside it doubled.
  virtual std::string Quote(const std::string& name, char lq, char rq) const;
  // A quoted name without its quotes and with doubled quotes made single;
  // any other name unchanged.
  virtual std::string UnQuote(const std::string& name) const;
  // A well-formed quoted identifier: LeftQuote, the text with every
  // RightQuote doubled, RightQuote.
  virtual bool IsQuoted(const std::string& name) const;
  virtual bool QuotesNeeded(const std::string& name) const;
  virtual std::string NormalizeName(const std::string& name, bool quoteAll = false, bool unquote = false) const;
  virtual std::string NormalizeNameEx(const std::string& name, char lq, char rq, bool quoteAll, bool unquote) const;
  virtual void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const;
  virtual void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables);
  virtual void ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columns);
  virtual std::string NamesFromList(const std::vector<std::string>& list, bool normalize,
                                    std::string_view separator) const;
  // Clears the list, then adds the trimmed, non-empty pieces of the text cut
  // at every ',' and ';' (normalised with unquote when normalize is set).
  virtual void NamesToList(const std::string& text, std::vector<std::string>& list, bool normalize) const;

  // Quote with the provider's quotes; does not ask QuotesNeeded.
  std::string QuoteName(const std::string& name) const { return Quote(name, LeftQuote(), RightQuote()); }

  TSQLParserClass ParserClass;

protected:
  // The well-formedness test of IsQuoted for any pair of quote characters.
  static bool IsQuotedWith(const std::string& name, char lq, char rq);
  std::unique_ptr<TSQLParser> CreateParser(const std::string& sql) const;
  void ParseTableList(TSQLParser& parser, int& code, TCRTablesInfo& tables, bool inBrackets);
  void ParseTableReference(TSQLParser& parser, int& code, TCRTablesInfo& tables);
};

// The global SQL-info object for code that has no connection; created at
// start-up (CRAccessInitialize) with no lexer class, so it cannot parse.
extern TSQLInfo* GlobalSQLInfo;
void CRAccessInitialize();
void CRAccessFinalize();

// The next item of a ';'-separated list from the 1-based position pos, with
// blanks trimmed; pos moves past the ';' (or to the end).
std::string NextListItem(const std::string& text, int& pos);

}  // namespace ostrix
