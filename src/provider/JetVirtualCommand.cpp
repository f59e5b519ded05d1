// The Jet virtual command: statements that would change the schema are
// refused; the engine's own table statements pass.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/CRTimeStamp.h"
#include "framework/CRProps.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Unicode.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/SQLiteText.h"
#include "sqlengine/SQLiteTypes.h"

namespace ostrix {

namespace {

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// One token of an SQL text as SQLite splits it: a word, a quoted string or
// name (with its quotes), a ';', or any other single character (a run of
// word characters that does not start a word, such as a number, is one
// token). Blanks and comments are no tokens.
struct SQLToken {
  size_t Start;
  size_t Length;
  bool IsWord;
};

// The tokens of sql, in order.
std::vector<SQLToken> SQLTokens(std::string_view sql) {
  std::vector<SQLToken> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    const size_t start = i;
    if (c <= ' ') {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled quote stays inside; a bracket closes at once.
          if (close != ']' && i + 1 < n && sql[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      i = std::min(i + 1, n);
    } else if (IsWordChar(c)) {
      while (i < n && IsWordChar(static_cast<unsigned char>(sql[i]))) ++i;
    } else {
      ++i;
    }
    tokens.push_back({start, i - start, IsWordStart(c)});
  }
  return tokens;
}

std::string UpperWord(std::string_view word) {
  std::string upper;
  upper.reserve(word.size());
  for (char ch : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper;
}

// The name a token stands for when SQLite reads it as a name: a word that
// is no keyword of SQLite, or a name in double quotes, brackets or
// backquotes; false for any other token.
bool NameOfToken(std::string_view token, bool isWord, std::string& name) {
  if (isWord) {
    if (LiteKeywordLexems != nullptr && LiteKeywordLexems->FindLexem(UpperWord(token)) >= 0) return false;
    name.assign(token);
    return true;
  }
  if (token.size() < 2) return false;
  const char open = token.front(), close = token.back();
  if (!((open == '"' && close == '"') || (open == '[' && close == ']') || (open == '`' && close == '`'))) return false;
  name.clear();
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    name += token[i];
    if (open != '[' && token[i] == close) ++i;  // a doubled quote stands for one
  }
  return true;
}

}  // namespace

std::string MinAsFirstOfWalk(std::string_view sql,
                             const std::function<bool(const std::string&, const std::string&)>& ordered) {
  std::vector<SQLToken> tokens = SQLTokens(sql);
  const auto text = [&](size_t k) { return sql.substr(tokens[k].Start, tokens[k].Length); };
  const auto isWord = [&](size_t k, const char* word) {
    return k < tokens.size() && tokens[k].IsWord && UpperWord(text(k)) == word;
  };
  if (!tokens.empty() && text(tokens.size() - 1) == ";") tokens.pop_back();
  // SELECT min ( column ) [AS name] FROM table
  if (tokens.size() != 7 && tokens.size() != 9) return std::string();
  const bool named = tokens.size() == 9;
  const size_t from = named ? 7 : 5;
  std::string column, table, alias;
  if (!isWord(0, "SELECT") || !isWord(1, "MIN") || text(2) != "(" || !NameOfToken(text(3), tokens[3].IsWord, column) ||
      text(4) != ")" || (named && (!isWord(5, "AS") || !NameOfToken(text(6), tokens[6].IsWord, alias))) ||
      !isWord(from, "FROM") || !NameOfToken(text(from + 1), tokens[from + 1].IsWord, table) ||
      !ordered(table, column))
    return std::string();
  const std::string_view call = sql.substr(tokens[1].Start, tokens[4].Start + 1 - tokens[1].Start);
  const std::string_view columnToken = text(3);
  std::string result = "SELECT +(SELECT ";
  result.append(columnToken);
  result += " FROM ";
  result.append(text(from + 1));
  result += " WHERE ";
  result.append(columnToken);
  result += " IS NOT NULL ORDER BY ";
  result.append(columnToken);
  result += " LIMIT 1) AS ";
  result += named ? std::string(text(6)) : DoubleQuoted(call);
  return result;
}

std::vector<std::vector<std::string>> SQLStatementWords(std::string_view sql) {
  std::vector<std::vector<std::string>> statements;
  bool inStatement = false;
  for (const SQLToken& t : SQLTokens(sql)) {
    const std::string_view text = sql.substr(t.Start, t.Length);
    if (text == ";") {
      inStatement = false;
      continue;
    }
    if (!inStatement) {
      inStatement = true;
      statements.emplace_back();
      if (!t.IsWord) statements.back().emplace_back(1, text[0]);
    }
    if (t.IsWord) statements.back().push_back(UpperWord(text));
  }
  return statements;
}

std::vector<std::string> SQLStatementFirstWords(std::string_view sql) {
  std::vector<std::string> words;
  for (std::vector<std::string>& statement : SQLStatementWords(sql)) words.push_back(std::move(statement.front()));
  return words;
}

namespace {

// The first words of the statements that change rows and transactions
// only: the transaction a connection's user leaves open is rolled back
// when the connection closes.
bool IsPlainStatementWord(std::string_view word) {
  // By length first: every prepare asks, most with SELECT.
  switch (word.size()) {
    case 3: return word == "END";
    case 4: return word == "WITH";
    case 5: return word == "BEGIN";
    case 6:
      return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "VALUES" ||
             word == "COMMIT";
    case 7: return word == "REPLACE" || word == "RELEASE";
    case 8: return word == "ROLLBACK";
    case 9: return word == "SAVEPOINT";
    default: return false;
  }
}

// Pragmas that describe the schema, the build or the database file, and
// only read, whatever their argument.
constexpr std::string_view kDescribingPragmas[] = {
    "COLLATION_LIST", "COMPILE_OPTIONS", "DATABASE_LIST", "DATA_VERSION",    "FOREIGN_KEY_CHECK",
    "FOREIGN_KEY_LIST", "FREELIST_COUNT", "FUNCTION_LIST", "INDEX_INFO",     "INDEX_LIST",
    "INDEX_XINFO",    "INTEGRITY_CHECK", "MODULE_LIST",   "PAGE_COUNT",      "PRAGMA_LIST",
    "QUICK_CHECK",    "STATS",           "TABLE_INFO",    "TABLE_LIST",      "TABLE_XINFO"};
// Settings whose bare name reads them (given a value, they set it).
constexpr std::string_view kSettingPragmas[] = {
    "ANALYSIS_LIMIT", "APPLICATION_ID", "AUTOMATIC_INDEX", "AUTO_VACUUM", "BUSY_TIMEOUT", "CACHE_SIZE",
    "CACHE_SPILL", "CELL_SIZE_CHECK", "CHECKPOINT_FULLFSYNC", "COUNT_CHANGES", "DEFAULT_CACHE_SIZE",
    "DEFER_FOREIGN_KEYS", "EMPTY_RESULT_CALLBACKS", "ENCODING", "FOREIGN_KEYS", "FULLFSYNC", "FULL_COLUMN_NAMES",
    "HARD_HEAP_LIMIT", "IGNORE_CHECK_CONSTRAINTS", "JOURNAL_MODE", "JOURNAL_SIZE_LIMIT", "LEGACY_ALTER_TABLE",
    "LOCKING_MODE", "MAX_PAGE_COUNT", "MMAP_SIZE", "PAGE_SIZE", "QUERY_ONLY", "READ_UNCOMMITTED",
    "RECURSIVE_TRIGGERS", "REVERSE_UNORDERED_SELECTS", "SCHEMA_VERSION", "SECURE_DELETE", "SHORT_COLUMN_NAMES",
    "SOFT_HEAP_LIMIT", "SYNCHRONOUS", "TEMP_STORE", "TEMP_STORE_DIRECTORY", "THREADS", "TRUSTED_SCHEMA",
    "USER_VERSION", "WAL_AUTOCHECKPOINT", "WRITABLE_SCHEMA"};

template <size_t N>
bool Listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// SQLChangesConnection for the statement of tokens [at, end) of sql.
bool StatementChangesConnection(std::string_view sql, const std::vector<SQLToken>& tokens, size_t at, size_t end) {
  const auto text = [&](size_t k) { return sql.substr(tokens[k].Start, tokens[k].Length); };
  const auto word = [&](size_t k) { return k < end && tokens[k].IsWord ? UpperWord(text(k)) : std::string(); };
  if (word(at) == "EXPLAIN") {
    ++at;
    if (word(at) == "QUERY" && word(at + 1) == "PLAN") at += 2;
  }
  if (at == end) return false;
  const std::string first = word(at);
  if (IsPlainStatementWord(first)) return false;
  if (first != "PRAGMA") return true;
  // PRAGMA [schema .] name [= value | (value)]
  size_t k = at + 1;
  if (k + 1 < end && text(k + 1) == ".") k += 2;
  std::string name;
  if (k >= end || !NameOfToken(text(k), tokens[k].IsWord, name)) return true;
  name = UpperWord(name);
  if (Listed(kDescribingPragmas, name)) return !(k + 1 == end || text(k + 1) == "=" || text(k + 1) == "(");
  return !(k + 1 == end && Listed(kSettingPragmas, name));
}

}  // namespace

bool SQLChangesConnection(std::string_view sql) {
  const std::vector<SQLToken> tokens = SQLTokens(sql);
  size_t begin = 0;
  for (size_t k = 0; k <= tokens.size(); ++k) {
    if (k < tokens.size() && sql.substr(tokens[k].Start, tokens[k].Length) != ";") continue;
    if (k > begin && StatementChangesConnection(sql, tokens, begin, k)) return true;
    begin = k + 1;
  }
  return false;
}

namespace {

// The marked tokens of one SQL text, read for the columns its markers give
// their whole values to: each statement form is read by a function of its
// own, which marks in Result the markers that stand alone as a column's
// value.
class TColumnValueScan {
public:
  TColumnValueScan(std::string_view sql, const std::vector<TTextSpan>& markers)
      : sql_(sql), result_(markers.size()) {
    Tokenize(markers);
  }

  std::vector<TColumnValueMarker> Run() {
    for (size_t start = 0; start < tokens_.size();) {
      size_t end = start;
      while (end < tokens_.size() && Text(end) != ";") ++end;
      Statement(start, end);
      start = end + 1;
    }
    return std::move(result_);
  }

private:
  // One item of a parenthesised list: its tokens [Begin, End).
  struct TItem {
    size_t Begin;
    size_t End;
  };

  std::string_view sql_;
  std::vector<SQLToken> tokens_;
  // Per token: the marker it is (its number), or -1.
  std::vector<int32_t> ordinal_;
  std::vector<TColumnValueMarker> result_;

  // Each marker is one token: the tokens that make it up (its ':' or '?'
  // and its name) are taken together. A marker that does not begin and end
  // at token bounds stands nowhere.
  void Tokenize(const std::vector<TTextSpan>& markers) {
    const std::vector<SQLToken> lexed = SQLTokens(sql_);
    tokens_.reserve(lexed.size());
    ordinal_.reserve(lexed.size());
    size_t m = 0;
    for (size_t k = 0; k < lexed.size();) {
      while (m < markers.size() && markers[m].End <= lexed[k].Start) ++m;
      if (m < markers.size() && lexed[k].Start == markers[m].Begin) {
        size_t last = k;
        while (last + 1 < lexed.size() && lexed[last + 1].Start < markers[m].End) ++last;
        if (lexed[last].Start + lexed[last].Length == markers[m].End) {
          tokens_.push_back({markers[m].Begin, markers[m].End - markers[m].Begin, false});
          ordinal_.push_back(static_cast<int32_t>(m));
          k = last + 1;
          continue;
        }
      }
      tokens_.push_back(lexed[k]);
      ordinal_.push_back(-1);
      ++k;
    }
  }

  std::string_view Text(size_t k) const {
    return k < tokens_.size() ? sql_.substr(tokens_[k].Start, tokens_[k].Length) : std::string_view();
  }
  bool IsWord(size_t k, std::string_view word) const {
    return k < tokens_.size() && tokens_[k].IsWord && SameTextAscii(Text(k), word);
  }
  // The name token k stands for, as SQLite reads a name there (a keyword
  // SQLite takes as a name included); empty for any other token.
  std::string NameAt(size_t k) const {
    std::string name;
    if (k >= tokens_.size()) return name;
    if (tokens_[k].IsWord) return std::string(Text(k));
    if (!NameOfToken(Text(k), false, name)) name.clear();
    return name;
  }
  // The table named from token k on ("schema.table" names the table), and
  // the token after the name.
  std::string TableAt(size_t k, size_t& next) const {
    if (Text(k + 1) == ".") k += 2;
    next = k + 1;
    return NameAt(k);
  }
  // The first token from `from` on, before `end`, that stands outside
  // parentheses and is one of words; `end` when there is none.
  size_t FindOutside(size_t from, size_t end, std::initializer_list<std::string_view> words) const {
    int depth = 0;
    for (size_t k = from; k < end; ++k) {
      const std::string_view t = Text(k);
      if (t == "(") ++depth;
      else if (t == ")") --depth;
      else if (depth == 0 && std::any_of(words.begin(), words.end(), [&](std::string_view w) { return IsWord(k, w); }))
        return k;
    }
    return end;
  }
  // The items of the list whose "(" is token open, separated by commas
  // outside inner parentheses; next: the token after its ")" (end when
  // the list is not closed before end).
  std::vector<TItem> ListItems(size_t open, size_t end, size_t& next) const {
    std::vector<TItem> items;
    size_t item = open + 1;
    size_t k = open + 1;
    for (int depth = 1; k < end && depth > 0; ++k) {
      const std::string_view t = Text(k);
      if (t == "(") {
        ++depth;
      } else if ((t == ")" && --depth == 0) || (t == "," && depth == 1)) {
        items.push_back({item, k});
        item = k + 1;
      }
    }
    next = k;
    return items;
  }

  // The item is one marker alone: it gives its whole value to Column of
  // Table (or the column at Position among the table's), either empty
  // where the column is not known.
  void Mark(const TItem& item, const std::string& table, std::string column, int32_t position) {
    if (item.End != item.Begin + 1 || ordinal_[item.Begin] < 0) return;
    TColumnValueMarker& marker = result_[static_cast<size_t>(ordinal_[item.Begin])];
    marker.ColumnValue = true;
    marker.Table = table;
    marker.Column = std::move(column);
    marker.Position = position;
  }

  // One statement, [start, end): WITH and its common table expressions
  // before an INSERT, REPLACE or UPDATE give no value to a column; the
  // statement after them is read as without them.
  void Statement(size_t start, size_t end) {
    if (IsWord(start, "WITH")) start = FindOutside(start + 1, end, {"INSERT", "REPLACE", "UPDATE", "SELECT", "DELETE"});
    if (IsWord(start, "INSERT") || IsWord(start, "REPLACE")) Insert(start, end);
    else if (IsWord(start, "UPDATE")) Update(start, end);
  }

  // INSERT [OR ...] INTO table [AS alias] [(column, ...)] VALUES rows: the
  // columns the items of a row give values to, in order; none listed: the
  // table's columns by their place. A list that is not one name an item
  // leaves the columns unknown. Rows of a SELECT (INSERT ... SELECT) are
  // values of expressions, not a column's whole value.
  void Insert(size_t start, size_t end) {
    size_t into = start + 1;
    if (IsWord(start, "INSERT") && IsWord(into, "OR")) into += 2;
    if (!IsWord(into, "INTO")) return;
    size_t next = 0;
    std::string table = TableAt(into + 1, next);
    if (IsWord(next, "AS")) next += 2;
    std::vector<std::string> columns;
    bool listed = false;
    if (Text(next) == "(") {
      listed = true;
      for (const TItem& item : ListItems(next, end, next)) {
        std::string column = item.End == item.Begin + 1 ? NameAt(item.Begin) : std::string();
        if (column.empty()) table.clear();
        columns.push_back(std::move(column));
      }
    }
    if (!IsWord(next, "VALUES")) return;
    // Rows "(item, item, ...)" separated by commas.
    for (size_t k = next + 1; k < end && Text(k) == "(";) {
      int32_t place = 0;
      for (const TItem& item : ListItems(k, end, k)) {
        const bool known = !table.empty() && (!listed || static_cast<size_t>(place) < columns.size());
        Mark(item, known ? table : std::string(), known && listed ? columns[static_cast<size_t>(place)] : "",
             known && !listed ? place : -1);
        ++place;
      }
      if (Text(k) != ",") break;
      ++k;
    }
  }

  // UPDATE [OR ...] table ... SET assignments, up to the clause that
  // follows them.
  void Update(size_t start, size_t end) {
    size_t next = 0;
    const std::string table = TableAt(IsWord(start + 1, "OR") ? start + 3 : start + 1, next);
    const size_t set = FindOutside(next, end, {"SET"});
    if (set == end) return;
    Assignments(set + 1, FindOutside(set, end, {"FROM", "WHERE", "RETURNING", "ORDER", "LIMIT"}), table);
  }

  // Assignments separated by commas in [from, last): "name = value" and
  // "(name, ...) = (value, ...)".
  void Assignments(size_t from, size_t last, const std::string& table) {
    for (size_t item = from; item < last;) {
      size_t k = item;
      for (int depth = 0; k < last && !(depth == 0 && Text(k) == ","); ++k) {
        if (Text(k) == "(") ++depth;
        else if (Text(k) == ")") --depth;
      }
      if (Text(item) == "(") {
        RowValueAssignment(item, k, table);
      } else if (k == item + 3 && Text(item + 1) == "=") {
        const std::string column = NameAt(item);
        Mark({item + 2, k}, column.empty() ? std::string() : table, column, -1);
      }
      item = k + 1;
    }
  }

  // "(name, ...) = (value, ...)" in [from, to): each value gives its whole
  // value to the name of its place. A subquery on the right ("(SELECT
  // ...)") gives values of its own expressions.
  void RowValueAssignment(size_t from, size_t to, const std::string& table) {
    size_t next = 0;
    const std::vector<TItem> names = ListItems(from, to, next);
    if (Text(next) != "=" || Text(next + 1) != "(" ||
        IsWord(next + 2, "SELECT") || IsWord(next + 2, "WITH") || IsWord(next + 2, "VALUES"))
      return;
    size_t after = 0;
    const std::vector<TItem> values = ListItems(next + 1, to, after);
    if (after != to) return;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string column =
          i < names.size() && names[i].End == names[i].Begin + 1 ? NameAt(names[i].Begin) : std::string();
      Mark(values[i], column.empty() ? std::string() : table, column, -1);
    }
  }
};

}  // namespace

std::vector<TColumnValueMarker> ColumnValueTargets(std::string_view sql, const std::vector<TTextSpan>& markers) {
  return TColumnValueScan(sql, markers).Run();
}

std::vector<bool> ColumnValueMarkers(std::string_view sql, const std::vector<TTextSpan>& markers) {
  std::vector<bool> result;
  result.reserve(markers.size());
  for (const TColumnValueMarker& marker : ColumnValueTargets(sql, markers)) result.push_back(marker.ColumnValue);
  return result;
}

std::string QuoteFunctionKeywords(std::string_view sql, std::vector<std::string>* quoted) {
  const std::vector<SQLToken> tokens = SQLTokens(sql);
  std::string result;
  size_t copied = 0;
  for (size_t k = 0; k + 1 < tokens.size(); ++k) {
    const SQLToken& t = tokens[k];
    if (!t.IsWord || sql.substr(tokens[k + 1].Start, tokens[k + 1].Length) != "(") continue;
    const std::string_view word = sql.substr(t.Start, t.Length);
    const std::string upper = UpperWord(word);
    if (upper != "LEFT" && upper != "RIGHT" && upper != "ISNULL") continue;
    if (result.empty()) result.reserve(sql.size() + 16);
    result.append(sql.substr(copied, t.Start - copied));
    result += '"';
    result.append(word);
    result += '"';
    copied = t.Start + t.Length;
    if (quoted && std::find(quoted->begin(), quoted->end(), std::string(word)) == quoted->end())
      quoted->emplace_back(word);
  }
  if (copied == 0) return std::string(sql);
  result.append(sql.substr(copied));
  return result;
}

std::string UnquoteFunctionKeywords(std::string_view name, const std::vector<std::string>& quoted) {
  std::string result(name);
  for (const std::string& word : quoted) {
    const std::string form = '"' + word + '"';
    for (size_t at = result.find(form); at != std::string::npos; at = result.find(form, at)) {
      size_t next = at + form.size();
      while (next < result.size() && static_cast<unsigned char>(result[next]) <= ' ') ++next;
      if (next < result.size() && result[next] == '(') {
        result.replace(at, form.size(), word);
        at += word.size();
      } else {
        at += form.size();
      }
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Command

TJetVirtualConnection* TJetVirtualCommand::JetConnection() const {
  return dynamic_cast<TJetVirtualConnection*>(Connection);
}

void TJetVirtualCommand::CheckNoDDL() {
  const TJetVirtualConnection* connection = JetConnection();
  if (connection && connection->AllowDDL) return;
  for (const std::vector<std::string>& words : StatementWords()) {
    const std::string& word = words.front();
    if (word == "CREATE" || word == "ALTER" || word == "DROP")
      throw Exception("CREATE, ALTER and DROP statements are not supported");
    // SQLite would return the values it handed to the table, not the row the
    // table stored (its AutoNumber, its defaults, its calculated columns).
    if (std::find(words.begin() + 1, words.end(), "RETURNING") != words.end())
      throw Exception("RETURNING is not supported: the values it gives are not the stored row; read the row "
                      "back with a SELECT");
  }
}

void TJetVirtualCommand::NoteConnectionChanges() {
  for (const std::vector<std::string>& words : StatementWords()) {
    if (IsPlainStatementWord(words.front())) continue;
    TJetVirtualConnection* connection = JetConnection();
    if (connection && !connection->AllowDDL && SQLChangesConnection(SQL)) connection->IsValid = false;
    return;
  }
}

void TJetVirtualCommand::SetConnection(TCRConnection* value) {
  TJetVirtualConnection* engine = JetEngineConnection(value);
  TCRVirtualCommand::SetConnection(engine ? engine : value);
}

void TJetVirtualCommand::BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull,
                                   const Variant* value, const TFormatSettings& formatSettings) {
  if (!isNull && value) {
    std::string text;
    if (JetDateTimeText(dataType, subDataType, *value, text)) {
      BindText(index, text);
      return;
    }
  }
  TCRVirtualCommand::BindParam(index, dataType, subDataType, isNull, value, formatSettings);
}

bool TJetVirtualCommand::JetDateTimeText(uint16_t dataType, uint16_t subDataType, const Variant& value,
                                         std::string& text) {
  switch (dataType) {
    case dtDate:
      text = TSQLiteTypes::DateTimeToText(dtDateTime, 0, Variant::FromDateTime(std::trunc(value.AsDateTime())));
      return true;
    case dtTime: {
      const TDateTime dt = value.AsDateTime();
      text = TSQLiteTypes::DateTimeToText(dtDateTime, 3, Variant::FromDateTime(std::fabs(dt - std::trunc(dt))));
      return true;
    }
    case dtDateTime:
      text = TSQLiteTypes::DateTimeToText(dtDateTime, 3, value);
      return true;
    case dtTimeStamp:
    case dtPythonTimeStamp:
      if (dataType == dtPythonTimeStamp || subDataType == dtTime) {
        const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
        std::string fraction;
        FractionToText(fraction, ts.Fractions, 6);
        text = TSQLiteTypes::DateTimeToText(dtDateTime, 0,
                                            Variant::FromDateTime(EncodeTime(ts.Hour, ts.Minute, ts.Second, 0))) +
               fraction;
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool TJetVirtualCommand::DateTimeParamText(uint16_t dataType, uint16_t subDataType, const Variant& value,
                                           const TFormatSettings& formatSettings, std::string& text) const {
  return JetDateTimeText(dataType, subDataType, value, text) ||
         TCRVirtualCommand::DateTimeParamText(dataType, subDataType, value, formatSettings, text);
}

bool TJetVirtualCommand::BoundAsDateTimeInto(std::string_view table, std::string_view column, int32_t position,
                                             std::string_view text) {
  const auto sameName = [](std::string_view a, std::string_view b) { return a == b || SameTextAscii(a, b); };
  bool given = false;
  const size_t count = std::min(Parsed.Markers.size(), static_cast<size_t>(ParamsInfo.Count()));
  for (size_t i = 0; i < count; ++i) {
    const TColumnValueMarker& marker = Parsed.Markers[i];
    if (marker.Table.empty() || !sameName(marker.Table, table) ||
        (marker.Column.empty() ? marker.Position != position : !sameName(marker.Column, column)))
      continue;
    given = true;
    TParamDesc* param = ParamsInfo.GetItem(static_cast<int>(i))->ParamRef;
    if (param && BoundAsDateTime(*param, text)) return true;
  }
  return !given && BoundAsDateTime(text);
}

namespace {

// The parse of a Jet command: the base's and what the Jet command records.
struct TJetParse : TSQLiteParse {
  TJetVirtualCommand::TParsed Parsed;
};

}  // namespace

std::shared_ptr<TSQLiteParse> TJetVirtualCommand::NewParse() const {
  auto parse = std::make_shared<TJetParse>();
  parse->Parsed = Parsed;
  return parse;
}

void TJetVirtualCommand::TakeParse(const TSQLiteParse& parse) {
  TCRVirtualCommand::TakeParse(parse);
  Parsed = static_cast<const TJetParse&>(parse).Parsed;
}

void TJetVirtualCommand::SetSQL(const std::string& value) {
  Parsed = TParsed();
  TCRVirtualCommand::SetSQL(value);
}

const std::vector<std::vector<std::string>>& TJetVirtualCommand::StatementWords() {
  if (!Parsed.StatementWords) Parsed.StatementWords = SQLStatementWords(SQL);
  return *Parsed.StatementWords;
}

std::vector<std::string> TJetVirtualCommand::StatementFirstWords() {
  std::vector<std::string> words;
  for (const std::vector<std::string>& statement : StatementWords()) words.push_back(statement.front());
  return words;
}

std::string TJetVirtualCommand::ParseSQL(const std::string& sql, TParamDescs* params,
                                         const std::string& renamePrefix) {
  Parsed = TParsed();
  Parsed.StatementWords = SQLStatementWords(sql);
  TJetVirtualConnection* connection = JetConnection();
  // A table of the file as SQLite finds it: among the registered tables.
  const auto ordered = [connection](const std::string& tableName, const std::string& columnName) {
    TSQLiteVirtualTable* table = connection ? connection->FindRegisteredTable(std::string(), tableName) : nullptr;
    const auto* source = table ? dynamic_cast<const TJetVirtualData*>(table->Data.get()) : nullptr;
    if (source == nullptr || source->Table == nullptr || !source->LinkMessage.empty() || !source->SearchesByIndex())
      return false;
    for (const TJetColumn* column : source->Columns())
      if (SameTextAscii(column->Name, columnName)) return TJetVirtualData::HasOrderIndex(*source->Table, *column);
    return false;
  };
  const std::string walked = MinAsFirstOfWalk(sql, ordered);
  const std::string& text = walked.empty() ? sql : walked;
  std::string parsed =
      TCRVirtualCommand::ParseSQL(QuoteFunctionKeywords(text, &Parsed.QuotedFunctionWords), params, renamePrefix);
  // Only a text that may hold an INSERT or an UPDATE (after a WITH too) has
  // markers that are a column's value.
  const std::vector<std::vector<std::string>>& statements = *Parsed.StatementWords;
  const bool afterWith = !statements.empty() && statements.front().front() == "WITH";
  if (ParamsInfo.Count() == 0 || (SQLType == stQuery && !afterWith && parsed.find(';') == std::string::npos))
    return parsed;
  std::vector<TTextSpan> markers;
  markers.reserve(static_cast<size_t>(ParamsInfo.Count()));
  for (int i = 0; i < ParamsInfo.Count(); ++i) {
    const TDAParamInfo* info = ParamsInfo.GetItem(i);
    markers.push_back({static_cast<size_t>(std::max(info->StartPosition - 1, 0)),
                       static_cast<size_t>(std::max(info->EndPosition - 1, 0))});
  }
  Parsed.Markers = ColumnValueTargets(parsed, markers);
  for (int i = 0; i < ParamsInfo.Count(); ++i)
    ParamsInfo.GetItem(i)->ColumnValue = Parsed.Markers[static_cast<size_t>(i)].ColumnValue;
  return parsed;
}

void TJetVirtualCommand::InternalPrepare() {
  // Every statement of the text, whatever the first one is.
  CheckNoDDL();
  NoteConnectionChanges();
  TCRVirtualCommand::InternalPrepare();
}

void TJetVirtualCommand::CreateVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::CreateVirtualTables();
  const FlagScope allowDDL(connection->AllowDDL);
  TCRVirtualCommand::CreateVirtualTables();
  connection->MakeViewsNamedIn(SQL);
}

void TJetVirtualCommand::DropVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::DropVirtualTables();
  const FlagScope allowDDL(connection->AllowDDL);
  TCRVirtualCommand::DropVirtualTables();
}

}  // namespace ostrix
