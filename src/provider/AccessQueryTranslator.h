// Saved queries as SQLite SQL: the text Access stores for a select or union
// query (as TJetQuery rebuilds it) translated into a SELECT that SQLite runs
// with Access's results: Access literals, operators, name forms, functions,
// predicates (DISTINCTROW, TOP with ties) and output aliases used in the
// same SELECT. Names never reach the result unquoted; texts inside quotes
// and brackets are never rewritten.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrix {

// What the translator asks of the database it translates for.
class TAccessQueryCatalog {
public:
  virtual ~TAccessQueryCatalog() = default;
  // The columns (names and declared types, in order) of a table or view;
  // false when there is none of that name.
  virtual bool GetColumns(const std::string& table, std::vector<std::string>& names,
                          std::vector<std::string>& types) = 0;
  // Whether the table has SQLite row ids (a table of the file; not a view).
  virtual bool HasRowId(const std::string& table) = 0;
  // The result column names of an SQLite SELECT; raises with SQLite's
  // message when it does not prepare.
  virtual std::vector<std::string> ResultColumns(const std::string& sql) = 0;
  // The collation under which texts compare, sort and group as Access
  // compares them (the file's text order); SQLite's NOCASE when the
  // catalog does not tell.
  virtual std::string TextCollation() { return "NOCASE"; }
};

struct TAccessQueryTranslation {
  // The SQLite SELECT; empty when Error is set.
  std::string SQL;
  // Why the query cannot run (empty: it may); the translator's own refusals
  // (an unknown function, an unsupported construct, a text it cannot read).
  std::string Error;
  // The tables and queries the text reads, at any depth, as written.
  std::vector<std::string> Sources;
  // The output column names where the text tells them (a "*" tells none).
  std::vector<std::string> Columns;
  // Each name the text uses, by the dotted form SQLite reports it in
  // ("Forms.Orders.OrderID"), as Access wrote it ("[Forms]![Orders]![OrderID]").
  std::map<std::string, std::string> NameTexts;
};

// Translates accessSQL. Names whose dotted form is in nullNames (parameters)
// are read as NULL.
TAccessQueryTranslation TranslateAccessQuery(const std::string& accessSQL, TAccessQueryCatalog& catalog,
                                             const std::set<std::string>& nullNames = {});

// A name as an SQLite identifier (back quotes, inner ones doubled; never
// read as a text).
std::string AccessQueryIdentifier(const std::string& name);
// A text as an SQLite text literal.
std::string AccessQueryText(const std::string& text);
// A name as Access writes it ("[Forms]![Find]![Who]", "Forms!Find!Who") in
// the dotted form of TAccessQueryTranslation::NameTexts ("Forms.Find.Who").
std::string AccessQueryDottedName(const std::string& name);

}  // namespace ostrix
