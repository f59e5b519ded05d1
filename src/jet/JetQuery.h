// Saved queries: the rows of MSysQueries that describe one query, and the SQL
// text of a select or union query rebuilt from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrix {

class TJetTable;

// Query types (the catalog flags with bits 4 to 7 kept).
constexpr int32_t JetSelectQueryType = 0;
constexpr int32_t JetCrosstabQueryType = 16;
constexpr int32_t JetUnionQueryType = 128;

// One MSysQueries row as kept in memory.
struct TJetQueryItem {
  std::string Expression;
  std::string Name1;
  std::string Name2;
  int32_t Flag = 0;
};
using TJetQueryItems = std::vector<TJetQueryItem>;

// A FROM-clause source.
class TJetTableSource {
public:
  virtual ~TJetTableSource() = default;
  virtual bool ContainsTable(const std::string& name) const = 0;
  virtual bool AddJoinCondition(int32_t /*joinType*/, const std::string& /*condition*/) { return false; }
  virtual void GetSQL(std::string& text, bool topLevel) const = 0;
};

class TJetSimpleTable : public TJetTableSource {
public:
  TJetSimpleTable(std::string name, std::string sql) : Name(std::move(name)), SQL(std::move(sql)) {}
  bool ContainsTable(const std::string& name) const override;
  void GetSQL(std::string& text, bool topLevel) const override;
  std::string Name;
  std::string SQL;
};

class TJetJoin : public TJetTableSource {
public:
  TJetJoin(std::unique_ptr<TJetTableSource> left, std::unique_ptr<TJetTableSource> right, int32_t joinType,
           std::string condition);
  bool ContainsTable(const std::string& name) const override;
  bool AddJoinCondition(int32_t joinType, const std::string& condition) override;
  void GetSQL(std::string& text, bool topLevel) const override;
  std::unique_ptr<TJetTableSource> Left;
  std::unique_ptr<TJetTableSource> Right;
  int32_t JoinType;
  std::vector<std::string> Conditions;
};

class TJetQuery {
public:
  TJetQuery(std::string name, int32_t objectId, int32_t flags);

  // Reads this query's rows from the open MSysQueries table.
  void ReadRows(TJetTable* queriesTable);
  // Reads the rows of all QUERIES in one pass over MSysQueries; each query
  // gets the rows ReadRows gives it, in the same order.
  static void ReadRows(TJetTable* queriesTable, const std::vector<TJetQuery*>& queries);
  // Adds one row as ReadRows does (Attribute decides where it goes).
  void AddRow(int32_t attribute, TJetQueryItem item);
  // The statement text; "Query type is not supported" for queries other
  // than select and union queries.
  std::string GetSQL() const;

  std::string Name;
  int32_t ObjectId;
  int32_t QueryType;
  TJetQueryItems FlagItems, ColumnItems, TableItems, JoinItems, GroupItems, OrderItems;
  // The declared parameters (Name1 the name, Flag the type), in row order.
  TJetQueryItems ParameterItems;
  std::string WhereText;
  std::string HavingText;

private:
  std::string GetSelectSQL() const;
  std::string GetUnionSQL() const;
  std::string GetFromClause() const;
  std::string GetOrderBy() const;
};

}  // namespace ostrix
