// Saved queries to SQL.
#include "jet/JetQuery.h"

#include "jet/JetCursor.h"
#include "jet/JetTable.h"
#include "platform/Unicode.h"

#include <unordered_map>

namespace ostrix {

namespace {

// Goes between clauses. It is a char array, so the callers wrap it in std::string before joining
// it to a literal with +.
const char kLineBreak[] = "\r\n";

// The size test comes first because front() and back() are undefined on an empty string.
bool IsBracketed(const std::string& text) { return text.size() >= 2 && text.front() == '[' && text.back() == ']'; }

// Leaves text that already has its brackets alone, so applying it twice adds nothing.
std::string Bracketed(const std::string& text) { return IsBracketed(text) ? text : "[" + text + "]"; }

// Tests explicit ASCII ranges, so the locale plays no part and a name with a space or a non-ASCII
// byte gets brackets. An empty part counts as plain and stays empty.
bool IsPlainPart(const std::string& part) {
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string PartName(const std::string& part) { return IsPlainPart(part) ? part : Bracketed(part); }

// Split at every dot; each name bracketed when it needs it.
std::string IdentifierName(const std::string& text) {
  // For example, "dbo.Order Details" splits into "dbo" and "Order Details" and comes out as
  // "dbo.[Order Details]"; text without a dot is a single part.
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    out += PartName(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// An empty alias gives an empty string, so callers append the result without a test. The alias is
// one name and is not split at dots: "a.b" becomes " AS [a.b]".
std::string Alias(const std::string& alias) { return alias.empty() ? std::string() : " AS " + PartName(alias); }

}  // namespace

// ---- sources ----

bool TJetSimpleTable::ContainsTable(const std::string& name) const { return SameTextAscii(Name, name); }

void TJetSimpleTable::GetSQL(std::string& text, bool /*topLevel*/) const { text = SQL; }

// Both sides must be non-null, since ContainsTable and GetSQL dereference them unchecked;
// GetFromClause makes a simple table for a side it cannot find.
TJetJoin::TJetJoin(std::unique_ptr<TJetTableSource> left, std::unique_ptr<TJetTableSource> right, int32_t joinType,
                   std::string condition)
    : Left(std::move(left)), Right(std::move(right)), JoinType(joinType) {
  Conditions.push_back(std::move(condition));
}

// Recurses through nested joins, so a later join row can name a table buried at any depth and
// still find the source that holds it.
bool TJetJoin::ContainsTable(const std::string& name) const {
  return Left->ContainsTable(name) || Right->ContainsTable(name);
}

// One join has one keyword, so a condition of another type is refused and GetFromClause raises an
// error. Only this join's own type is compared, even when both tables sit in a join nested below
// it.
bool TJetJoin::AddJoinCondition(int32_t joinType, const std::string& condition) {
  if (joinType != JoinType) return false;
  // Newer conditions go in front: p added first and q second are written as "(q) AND (p)".
  Conditions.insert(Conditions.begin(), condition);
  return true;
}

// Replaces whatever text held. Nested joins are written with topLevel false and so put themselves
// in parentheses, as in "(A INNER JOIN B ON (p)) LEFT JOIN C ON (q)".
void TJetJoin::GetSQL(std::string& text, bool topLevel) const {
  const char* keyword;
  switch (JoinType) {
    case 1: keyword = " INNER JOIN "; break;
    case 2: keyword = " LEFT JOIN "; break;
    case 3: keyword = " RIGHT JOIN "; break;
    default: throw EJetError("Unsupported JOIN type %d", {JoinType});
  }
  std::string left, right;
  Left->GetSQL(left, false);
  Right->GetSQL(right, false);
  text.clear();
  if (!topLevel) text += "(";
  text += left + keyword + right + " ON ";
  if (!Conditions.empty()) {
    text += "(";
    for (size_t i = 0; i < Conditions.size(); ++i) {
      if (i > 0) text += ") AND (";
      text += Conditions[i];
    }
    text += ")";
  }
  if (!topLevel) text += ")";
}

// ---- query ----

TJetQuery::TJetQuery(std::string name, int32_t objectId, int32_t flags)
    : Name(std::move(name)), ObjectId(objectId), QueryType(flags & 0xF0) {}

// Rows with the same attribute keep their order of arrival, which becomes the order in the SQL.
// For attributes 8 and 10 only one text is kept, so a later row replaces an earlier one;
// attributes not listed are dropped.
void TJetQuery::AddRow(int32_t attribute, TJetQueryItem item) {
  switch (attribute) {
    case 2: ParameterItems.push_back(std::move(item)); break;
    case 3: FlagItems.push_back(std::move(item)); break;
    case 5: TableItems.push_back(std::move(item)); break;
    case 6: ColumnItems.push_back(std::move(item)); break;
    case 7: JoinItems.push_back(std::move(item)); break;
    case 8: WhereText = std::move(item.Expression); break;
    case 9: GroupItems.push_back(std::move(item)); break;
    case 10: HavingText = std::move(item.Expression); break;
    case 11: OrderItems.push_back(std::move(item)); break;
    default: break;
  }
}

namespace {

// Must include every column ReadItem asks for, because the row it reads is fetched with this set.
std::unique_ptr<TJetColumnSet> QueryColumnNames() {
  auto names = std::make_unique<TJetColumnSet>();
  for (TJetCatalogName n : {jcnObjectId, jcnAttribute, jcnFlag, jcnExpression, jcnName1, jcnName2})
    names->Add(JetCatalogNames[static_cast<size_t>(n)]);
  return names;
}

// Holds exactly one value, which the batch ReadRows fetches as GetValue(0).
std::unique_ptr<TJetColumnSet> ObjectIdPattern(int32_t objectId) {
  auto pattern = std::make_unique<TJetColumnSet>();
  pattern->AddValue(JetCatalogNames[jcnObjectId], TJetValue(jdtLongInteger, Variant(objectId), jsoEqual));
  return pattern;
}

// The current row of CURSOR as a query item and its attribute.
int32_t ReadItem(TJetCursor& cursor, const TJetColumnSet& names, TJetQueryItem& item) {
  // The attribute is returned rather than stored, since it only decides which list of the query
  // AddRow puts the item in.
  std::unique_ptr<TJetRow> row = cursor.GetCurrentRowValues(&names);
  item.Expression = row->GetAsString(JetCatalogNames[jcnExpression]);
  item.Name1 = row->GetAsString(JetCatalogNames[jcnName1]);
  item.Name2 = row->GetAsString(JetCatalogNames[jcnName2]);
  item.Flag = row->GetAsInteger(JetCatalogNames[jcnFlag]);
  return row->GetAsInteger(JetCatalogNames[jcnAttribute]);
}

}  // namespace

// Appends to the item lists without clearing them, so a second call on the same query would double
// its rows.
void TJetQuery::ReadRows(TJetTable* queriesTable) {
  const std::unique_ptr<TJetColumnSet> pattern = ObjectIdPattern(ObjectId);
  const std::unique_ptr<TJetColumnSet> names = QueryColumnNames();
  std::unique_ptr<TJetCursor> cursor = TJetCursor::CreateScan(queriesTable);
  for (bool ok = cursor->FindFirstRowByPattern(pattern.get()); ok; ok = cursor->FindNextRow(pattern.get())) {
    TJetQueryItem item;
    const int32_t attribute = ReadItem(*cursor, *names, item);
    AddRow(attribute, std::move(item));
  }
}

// One scan for all the queries: each row goes to the queries whose ObjectId
// pattern it matches, as ReadRows would find it, in the order of the scan.
// A Long Integer ObjectId (every file Access writes) is looked up by its
// number; any other value is matched against each query's pattern.
void TJetQuery::ReadRows(TJetTable* queriesTable, const std::vector<TJetQuery*>& queries) {
  if (queries.empty()) return;
  const std::string& idName = JetCatalogNames[jcnObjectId];
  // Each id maps to a list because several queries may share an ObjectId; each of them then
  // receives the row.
  std::unordered_map<int32_t, std::vector<TJetQuery*>> byId;
  std::vector<std::unique_ptr<TJetColumnSet>> patterns;
  patterns.reserve(queries.size());
  for (TJetQuery* query : queries) {
    byId[query->ObjectId].push_back(query);
    // Runs parallel to queries: patterns[i] belongs to queries[i], which the matching loop below
    // relies on.
    patterns.push_back(ObjectIdPattern(query->ObjectId));
  }
  const bool longIdColumn = queriesTable->GetColumnByName(idName)->TypeCode == jdtLongInteger;
  // The id is read alone first, so the remaining columns are fetched only for rows that some query
  // owns.
  TJetColumnSet idOnly;
  idOnly.Add(idName);
  const std::unique_ptr<TJetColumnSet> names = QueryColumnNames();
  std::unique_ptr<TJetCursor> cursor = TJetCursor::CreateScan(queriesTable);
  std::vector<TJetQuery*> owners;
  while (cursor->MoveToNextRow()) {
    owners.clear();
    std::unique_ptr<TJetRow> ids = cursor->GetCurrentRowValues(&idOnly);
    const TJetValue* found = ids->FindValue(idName);
    const TJetValue value = found ? *found : TJetValue();
    // A row without an id belongs to no query.
    if (value.IsNull()) continue;
    if (longIdColumn && value.DataType == jdtLongInteger) {
      if (auto it = byId.find(value.Value.AsInteger()); it != byId.end()) owners = it->second;
    } else {
      for (size_t i = 0; i < queries.size(); ++i)
        if (queriesTable->MatchValue(cursor->MatchMode, idName, *patterns[i]->GetValue(0), value))
          owners.push_back(queries[i]);
    }
    if (owners.empty()) continue;
    TJetQueryItem item;
    const int32_t attribute = ReadItem(*cursor, *names, item);
    // Every owner but the last gets a copy and the last takes the item itself. The continue above
    // guarantees at least one owner, which back() needs.
    for (size_t i = 0; i + 1 < owners.size(); ++i) owners[i]->AddRow(attribute, item);
    owners.back()->AddRow(attribute, std::move(item));
  }
}

std::string TJetQuery::GetSQL() const {
  // QueryType holds only bits 4 to 7 of the flags, so flags 3 gives 0, a select query, while a
  // crosstab query (16) ends in the error.
  switch (QueryType) {
    case JetSelectQueryType: return GetSelectSQL();
    case JetUnionQueryType: return GetUnionSQL();
    default: throw EJetError("Query type is not supported");
  }
}

std::string TJetQuery::GetOrderBy() const {
  std::string text;
  for (size_t i = 0; i < OrderItems.size(); ++i) {
    if (i > 0) text += ", ";
    text += OrderItems[i].Expression;
    // Ascending order is left unwritten; only a Name1 of "D", in either case, adds a keyword.
    if (SameTextAscii(OrderItems[i].Name1, "D")) text += " DESC";
  }
  return text;
}

// Starts with one source per table row, then lets each join row take its two sides out of the list
// and put back one join holding both. With tables A, B, C and joins A-B, B-C, the list goes from
// [A, B, C] to [C, A-B] to [(A-B)-C]. Sources left unjoined at the end are separated by commas.
std::string TJetQuery::GetFromClause() const {
  std::vector<std::unique_ptr<TJetTableSource>> sources;
  for (const TJetQueryItem& t : TableItems) {
    std::string sql;
    if (!t.Expression.empty()) sql += Bracketed(t.Expression) + ".";
    if (!t.Name1.empty()) sql += IdentifierName(t.Name1);
    sql += Alias(t.Name2);
    // A table with an alias is known to join rows by that alias, otherwise by its own name.
    sources.push_back(std::make_unique<TJetSimpleTable>(t.Name2.empty() ? t.Name1 : t.Name2, sql));
  }
  for (const TJetQueryItem& j : JoinItems) {
    const std::string& l = j.Name1;
    const std::string& r = j.Name2;
    std::unique_ptr<TJetTableSource> left, right;
    TJetTableSource* same = nullptr;  // one source holding both sides, left in the list
    for (size_t i = 0; i < sources.size();) {
      TJetTableSource* s = sources[i].get();
      if (!left && !same && s->ContainsTable(l)) {
        if (!right && s->ContainsTable(r)) {
          // Both sides are already in one source, so the row only adds a condition to it; anything
          // else would join the source to itself.
          same = s;
          break;
        }
        left = std::move(sources[i]);
        // The moved-from slot is null and must go before the next ContainsTable call. The index
        // stays put, as the next source slides into its place.
        sources.erase(sources.begin() + static_cast<ptrdiff_t>(i));
      } else if (!right && !same && s->ContainsTable(r)) {
        right = std::move(sources[i]);
        sources.erase(sources.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
      if ((left || same) && right) break;
    }
    if (same) {
      // A simple table refuses every condition, so a row naming the same table on both sides also
      // ends here.
      if (!same->AddJoinCondition(j.Flag, j.Expression)) throw EJetError("Inconsistent join types for %s and %s", {l, r});
      continue;
    }
    if (!left) left = std::make_unique<TJetSimpleTable>(l, l);
    if (!right) right = std::make_unique<TJetSimpleTable>(r, r);
    sources.push_back(std::make_unique<TJetJoin>(std::move(left), std::move(right), j.Flag, j.Expression));
  }
  std::string clause;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string text;
    sources[i]->GetSQL(text, true);
    if (i > 0) clause += ", ";
    clause += text;
  }
  return clause;
}

std::string TJetQuery::GetSelectSQL() const {
  std::string sql = "SELECT ";
  // Without a flag row no predicate and no "*" are written.
  int32_t flags = FlagItems.empty() ? 0 : FlagItems.front().Flag;
  std::string predicate;
  if (!FlagItems.empty()) {
    // Access's order: DISTINCT or DISTINCTROW, then TOP n [PERCENT].
    if (flags & 2)
      predicate = "DISTINCT";
    else if (flags & 8)
      predicate = "DISTINCTROW";
    // Flag 50 (2 + 16 + 32) with Name1 "10" gives "DISTINCT TOP 10 PERCENT"; bit 32 counts only
    // together with bit 16.
    if (flags & 16) {
      if (!predicate.empty()) predicate += " ";
      predicate += "TOP " + FlagItems.front().Name1;
      if (flags & 32) predicate += " PERCENT";
    }
  }
  if (!predicate.empty()) sql += predicate + " ";
  for (size_t i = 0; i < ColumnItems.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnItems[i].Expression + Alias(ColumnItems[i].Name1);
  }
  // The star follows any explicit columns, as in "SELECT a, *".
  if (flags & 1) {
    if (!ColumnItems.empty()) sql += ", ";
    sql += "*";
  }
  std::string from = GetFromClause();
  // A query without tables or joins gets no FROM clause.
  if (!from.empty()) sql += std::string(kLineBreak) + "FROM " + from;
  if (!WhereText.empty()) sql += std::string(kLineBreak) + "WHERE " + WhereText;
  if (!GroupItems.empty()) {
    sql += std::string(kLineBreak) + "GROUP BY ";
    for (size_t i = 0; i < GroupItems.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += GroupItems[i].Expression;
    }
  }
  if (!HavingText.empty()) sql += std::string(kLineBreak) + "HAVING " + HavingText;
  if (!OrderItems.empty()) sql += std::string(kLineBreak) + "ORDER BY " + GetOrderBy();
  return sql;
}

std::string TJetQuery::GetUnionSQL() const {
  // The two SELECT texts are the Expressions of table rows, told apart by Name2; the first match
  // wins, and no match gives an empty string.
  auto part = [&](const char* alias) {
    for (const TJetQueryItem& t : TableItems)
      if (SameTextAscii(t.Name2, alias)) return t.Expression;
    return std::string();
  };
  std::string option;
  // Bit 2 clear means duplicates are kept: flag 0 gives "UNION ALL", flag 2 plain "UNION". A query
  // with no flag row also gets plain "UNION".
  if (!FlagItems.empty() && (FlagItems.front().Flag & 2) == 0) option = "ALL";
  std::string sql = part("X7YZ_____1");
  sql += std::string(kLineBreak) + "UNION ";
  if (!option.empty()) sql += option + " ";
  sql += kLineBreak;
  sql += part("X7YZ_____2");
  // Written once after the second part, so it orders the combined result.
  if (!OrderItems.empty()) sql += std::string(kLineBreak) + "ORDER BY " + GetOrderBy();
  return sql;
}

}  // namespace ostrix
