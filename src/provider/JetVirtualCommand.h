// The command of an Access file's connection, and the word scans of SQL
// text it works with: the schema-statement check and the quoting of the
// Access function names SQLite takes for keywords (JetVirtualCommand.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/DescriptorOf.h"
#include "sqlengine/SQLiteCommand.h"

namespace ostrix {

class TJetVirtualConnection;

// The first word (upper-cased ASCII) of every statement of an SQL text, as
// SQLite splits it at semicolons outside quotes, brackets and comments;
// statements that are empty are left out; a statement that starts with
// something other than a word gives that character.
std::vector<std::string> SQLStatementFirstWords(std::string_view sql);
// Every word of every statement of an SQL text (upper-cased ASCII, outside
// quotes, brackets and comments), one list per statement that is not empty;
// a statement that starts with something other than a word has that
// character first.
std::vector<std::vector<std::string>> SQLStatementWords(std::string_view sql);

// A part of a text: its 0-based offset and the offset after it.
struct TTextSpan {
  size_t Begin = 0;
  size_t End = 0;
};

// For every parameter marker of an SQL text, given in order by where it
// stands in the text (from its '?' or ':' to the end of its name, as the
// command's parse found it): whether it stands alone as the value of a
// column, as an item of a row of the VALUES of an INSERT (or REPLACE)
// statement, or in the SET of an UPDATE statement as the right side of an
// assignment "name = marker" or as the item of its place in a row value's
// "(name, ...) = (marker, ...)"; a WITH before the statement changes
// nothing. A marker in any other place (within an expression, in a
// condition, in a SELECT, also the SELECT of INSERT ... SELECT) is false.
std::vector<bool> ColumnValueMarkers(std::string_view sql, const std::vector<TTextSpan>& markers);
// A marker of ColumnValueMarkers and the column it gives its value to.
struct TColumnValueMarker {
  bool ColumnValue = false;
  // The table written, as the statement names it (unquoted, without a
  // schema); empty where the column is not known.
  std::string Table;
  // The column, as named; empty for an INSERT without a column list, whose
  // items give their values to the table's columns by Position (from 0).
  std::string Column;
  int32_t Position = -1;
};
std::vector<TColumnValueMarker> ColumnValueTargets(std::string_view sql, const std::vector<TTextSpan>& markers);

// LEFT, RIGHT and ISNULL are words of SQLite's grammar, so a call of the
// Access functions of those names is quoted ("LEFT"(...) calls the function
// in SQLite): every such word (any letter case) outside quotes, brackets
// and comments whose next token is "(" is put in double quotes; LEFT JOIN,
// x ISNULL and the rest stay. The words quoted, as written, are added to
// quoted once each.
std::string QuoteFunctionKeywords(std::string_view sql, std::vector<std::string>* quoted);
// The name of a result column with the quoted words of quoted, where a
// "(" follows them, back as written.
std::string UnquoteFunctionKeywords(std::string_view name, const std::vector<std::string>& quoted);

// SQLite reads every row for min() of a column that may hold NULL: a
// virtual table is never asked for the order, which it could give, NULLs
// last. A statement "SELECT min(column) FROM table" alone (any letter case;
// "AS name" after the call; a ';' at the end; the names bare, but no
// keyword, or quoted) over a column that ordered(table, column) (the names
// unquoted) says an index walks in order is the same as
//   SELECT +(SELECT column FROM table WHERE column IS NOT NULL
//            ORDER BY column LIMIT 1) AS name,
// which reads the first entry of that walk: the same value (NULL for no
// row), under the column's collation; a result column of the name min()
// gives it (the call as written) and of no declared type. That text; empty
// for any other.
std::string MinAsFirstOfWalk(std::string_view sql,
                             const std::function<bool(const std::string&, const std::string&)>& ordered);

// Whether running an SQL text may leave its connection answering otherwise
// than a fresh one: a statement (EXPLAIN or not) that is no query, row
// change or transaction statement (ATTACH, DETACH, ANALYZE, VACUUM, any
// other), or a PRAGMA that may set something; SQLite applies many
// settings while it prepares the statement. A PRAGMA that only reads (the
// bare name of a setting, or one that describes the schema, whatever its
// argument) leaves the connection as it was. A name this list does not
// know counts as a change.
bool SQLChangesConnection(std::string_view sql);

class TJetVirtualCommand : public TCRVirtualCommand {
public:
  OSTRIX_CLASS(TJetVirtualCommand, TCRVirtualCommand, TClassImpl<TJetVirtualCommand, DescriptorOf<TCRVirtualCommand>>)

  // Refuses CREATE, ALTER and DROP, and RETURNING, in any statement of the
  // text (unless the connection allows them); a text that may change the
  // connection (SQLChangesConnection) clears its IsValid, so that a pool
  // closes it instead of handing it out again; then prepares.
  void InternalPrepare() override;
  // A generic Access connection is replaced by its engine connection.
  void SetConnection(TCRConnection* value) override;
  void CreateVirtualTables() override;
  void DropVirtualTables() override;
  // "CREATE, ALTER and DROP statements are not supported"; "RETURNING is not
  // supported: ..." (SQLite would give the values it handed to the table,
  // not the row stored).
  void CheckNoDDL();
  // Clears the connection's IsValid when the text may change the connection
  // (SQLChangesConnection); a text of queries and row changes alone is
  // known by its first words.
  void NoteConnectionChanges();
  TJetVirtualConnection* JetConnection() const;

  // Dates and times are bound in the text form of Date/Time columns
  // ("yyyy-mm-dd hh:nn:ss" and the fraction of the second, none for whole
  // seconds): a date as midnight of its day, a time on 1899-12-30, where
  // Access keeps time-only values; so they compare equal to the stored
  // values. Everything else as the base binds it.
  void BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant* value,
                 const TFormatSettings& formatSettings) override;
  // The text BindParam binds a date or time parameter as: the Date/Time
  // columns' form above, or the base's.
  bool DateTimeParamText(uint16_t dataType, uint16_t subDataType, const Variant& value,
                         const TFormatSettings& formatSettings, std::string& text) const override;
  // Whether Text, refused by the column Column (at Position among its
  // table's columns) of Table, is the text a date or time parameter of the
  // running row was bound as: a parameter whose marker is that column's
  // whole value (ColumnValueTargets) answers for it; where no marker is
  // known to give the column its value, any parameter (BoundAsDateTime).
  bool BoundAsDateTimeInto(std::string_view table, std::string_view column, int32_t position, std::string_view text);
  // The parameters of the text after MinAsFirstOfWalk (over the tables of
  // the connection's file) and QuoteFunctionKeywords; the markers that are
  // a column's whole value (ColumnValueTargets) are marked ColumnValue.
  std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) override;
  void SetSQL(const std::string& value) override;
  // The first word of each statement of the current text
  // (SQLStatementFirstWords).
  std::vector<std::string> StatementFirstWords();

  // What ParseSQL learns of the current text beside its parameters. It is
  // kept with the parse and handed with it to the next command of the
  // connection given the same text: whatever ParseSQL records belongs here.
  struct TParsed {
    // The function words quoted in the text (QuoteFunctionKeywords).
    std::vector<std::string> QuotedFunctionWords;
    // The words of each statement of the text (SQLStatementWords); none
    // while the text was not parsed (a text taken as it is).
    std::optional<std::vector<std::vector<std::string>>> StatementWords;
    // Per marker of ParamsInfo, in its order: the column it gives its value
    // to (ColumnValueTargets); empty where no marker is a column's value.
    std::vector<TColumnValueMarker> Markers;
  };
  TParsed Parsed;

protected:
  std::shared_ptr<TSQLiteParse> NewParse() const override;
  void TakeParse(const TSQLiteParse& parse) override;
  // The statement words of the current text, worked out when not parsed.
  const std::vector<std::vector<std::string>>& StatementWords();

private:
  // The Date/Time columns' text of a date, a time or a time of day that
  // BindParam binds so; false for the types the base binds.
  static bool JetDateTimeText(uint16_t dataType, uint16_t subDataType, const Variant& value, std::string& text);
};

}  // namespace ostrix
