// Metadata of an SQLite database: sqlite_master, the schema PRAGMAs and the
// parse of a CREATE TABLE text.
#include <algorithm>

#include "base/CRFunctions.h"
#include "platform/Format.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteMetaData.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteText.h"

#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

std::string Lower(std::string_view text) { return LowerCase(text); }

// A name as an SQLite identifier for a PRAGMA argument or a statement: every
// dotted part quoted.
std::string QuotedTableName(const std::string& name) {
  return SQLiteInfo ? SQLiteInfo->NormalizeName(name, true, false) : name;
}

// Makes an SQL string literal by doubling each single quote: O'Brien becomes 'O''Brien'.
std::string SQLString(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

std::string UnQuoteName(const std::string& name) { return SQLiteInfo ? SQLiteInfo->UnQuote(name) : name; }

// Null and empty values both become an empty text, so a caller that must tell null apart has to
// test the Variant first, as GetColumns does for the default value.
std::string ValueText(const Variant& value) { return value.IsNull() || value.IsEmpty() ? std::string() : VarToStr(value); }

// Takes identifiers and any code from 100 up. It does not say which word was read, so the parser
// compares the text as well.
bool IsWordCode(int code) { return code == lxIdent || code >= 100; }

// Expects lower-case text. These words end the column definitions of a CREATE TABLE when they
// stand where a column name would.
bool IsTableConstraintWord(const std::string& lower) {
  return lower == "constraint" || lower == "primary" || lower == "foreign" || lower == "check" || lower == "unique";
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

TObjectPtr<TCRRecordSet> TSQLiteMetaData::CreateRecordSet() { return TSQLiteRecordSet::Class.Create(); }

void TSQLiteMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  list = {"ConstraintColumns", "Constraints", "IndexColumns", "Indexes", "MetaDataKinds", "Restrictions",
          "Tables", "Columns"};
  // The list is sorted by CompareTextAscii, so the order of the literal above does not matter.
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return CompareTextAscii(a, b) < 0;
  });
}

// A missing restriction and one of blanks alone are treated alike: both give an empty text, or an
// exception naming the restriction when it is required.
std::string TSQLiteMetaData::Restriction(const TStrValueStringList& restrictions, const std::string& name,
                                         bool required) {
  const int i = restrictions.IndexOf(name);
  std::string value = i < 0 ? std::string() : std::string(Trim(restrictions.Values(i)));
  if (required && value.empty()) throw Exception(Format("%s restriction must be set", {name}));
  return value;
}

// The one internal record set serves query after query, so it is closed before it takes new SQL.
// CloseQuery releases the buffer and the record set in the reverse order.
void TSQLiteMetaData::OpenQuery(const std::string& sql) {
  RecordSet->Close();
  RecordSet->SetSQL(sql);
  RecordSet->Open();
  RecordSetHelper->AllocBuffer();
}

void TSQLiteMetaData::CloseQuery() {
  RecordSetHelper->FreeBuffer();
  RecordSet->Close();
}

namespace {

// Every row of the internal record set, every field.
std::vector<std::vector<Variant>> ReadAll(TCRRecordSet& recordSet, TDataHelper& helper) {
  std::vector<std::vector<Variant>> rows;
  const int count = recordSet.Fields->Count();
  while (helper.NextRecord()) {
    std::vector<Variant> row(static_cast<size_t>(count));
    // The helper numbers fields from 1, the row vector from 0.
    for (int i = 0; i < count; ++i) helper.GetFieldValue(i + 1, row[static_cast<size_t>(i)]);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Copies the whole result into memory and closes the query before returning. Callers can therefore
// run another query while they walk the rows, as GetIndexColumns does for each index. When reading
// fails, the query is closed before the exception goes on.
std::vector<std::vector<Variant>> TSQLiteMetaData::ReadQuery(const std::string& sql) {
  OpenQuery(sql);
  std::vector<std::vector<Variant>> rows;
  try {
    rows = ReadAll(*RecordSet, *RecordSetHelper);
  } catch (...) {
    CloseQuery();
    throw;
  }
  CloseQuery();
  return rows;
}

// ---------------------------------------------------------------------------
// Kinds

TData* TSQLiteMetaData::GetTables(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", false);
  const std::string tableType = Restriction(restrictions, "TABLE_TYPE", false);
  std::string where;
  AddWhereCondition(where, "lower(name)", Lower(tableName), false);
  if (!where.empty()) where += " AND ";
  std::vector<bool> flags;
  // The flags come back in the order of the names passed: flags[0] stands for tables, flags[1] for
  // views.
  ParseTypes(Lower(tableType), {"table", "view"}, flags);
  std::string types;
  if (flags[0]) types = "'table'";
  if (flags[1]) types += std::string(types.empty() ? "" : ", ") + "'view'";
  // Keeps the IN list from being empty when neither kind was asked for.
  if (types.empty()) types = "''";

  CreateTablesFields();
  OpenResult();
  const std::vector<std::vector<Variant>> rows =
      ReadQuery("SELECT name, type FROM sqlite_master WHERE " + where + " lower(type) IN (" + types + ") ORDER BY name");
  for (const auto& row : rows) {
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(3, row[0]);
    DataHelper->SetFieldValue(4, row[1]);
    DataHelper->AppendRecord();
  }
  Data->SetToBegin();
  // The result stays owned by Data; the caller gets a borrowed pointer.
  return Data.get();
}

// The order of this list fixes the field numbers GetColumns writes to, counted from 1: TABLE_NAME
// is 3 and PRIMARY_KEY is 12. A field inserted in the middle shifts the numbers after it.
void TSQLiteMetaData::CreateColumnsFields() {
  DefineFields({{"TABLE_CATALOG", dtString, 100},
                {"TABLE_SCHEMA", dtString, 100},
                {"TABLE_NAME", dtString, 100},
                {"COLUMN_NAME", dtString, 100},
                {"POSITION", dtInteger, 0},
                {"DATA_TYPE", dtString, 50},
                {"DATA_LENGTH", dtInteger, 0},
                {"DATA_PRECISION", dtInteger, 0},
                {"DATA_SCALE", dtInteger, 0},
                {"NULLABLE", dtInteger, 0},
                {"DEFAULT_VALUE", dtMemo, 0},
                {"PRIMARY_KEY", dtInteger, 0}});
}

TData* TSQLiteMetaData::GetColumns(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", true);
  const std::string columnName = Restriction(restrictions, "COLUMN_NAME", false);
  CreateColumnsFields();
  OpenResult();
  const std::vector<std::vector<Variant>> rows = ReadQuery("PRAGMA table_info(" + QuotedTableName(tableName) + ")");
  for (const auto& row : rows) {
    // The code below reads up to row[5], so a shorter row ends the loop.
    if (row.size() < 6) break;
    const std::string name = ValueText(row[1]);
    if (!columnName.empty() && UpperCase(std::string_view(name)) != UpperCase(std::string_view(columnName))) continue;
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(3, Variant(tableName));
    DataHelper->SetFieldValue(4, Variant(name));
    // SQLite numbers columns from 0, POSITION counts from 1.
    DataHelper->SetFieldValue(5, Variant(int32_t(row[0].AsInteger() + 1)));
    std::string type = ValueText(row[2]);
    int32_t size, scale;
    ParseTypeSize(type, size, scale);
    DataHelper->SetFieldValue(6, Variant(std::string(Trim(type))));
    // A negative size or scale means that the type has none. A size of 20 alone goes to
    // DATA_LENGTH; a size of 10 with a scale of 2 goes to DATA_PRECISION and DATA_SCALE and leaves
    // DATA_LENGTH unset.
    if (size >= 0 && scale < 0) DataHelper->SetFieldValue(7, Variant(size));
    if (scale >= 0) {
      DataHelper->SetFieldValue(8, Variant(size));
      DataHelper->SetFieldValue(9, Variant(scale));
    }
    DataHelper->SetFieldValue(10, Variant(int32_t(1 - row[3].AsInteger())));
    // Null means that the column has no default, and the field stays unset. The test has to come
    // before ValueText, which would turn null into an empty text.
    if (!row[4].IsNull()) DataHelper->SetFieldValue(11, Variant(ValueText(row[4])));
    // This is the column's place in the primary key, not a mere flag: 0 outside the key, and 1 and
    // 2 for the columns of a two-column key.
    DataHelper->SetFieldValue(12, Variant(row[5].AsInteger()));
    DataHelper->AppendRecord();
  }
  Data->SetToBegin();
  return Data.get();
}

// SQLite has no stored procedures, so both kinds end in RaiseUnsupportedKind and give no result.
TData* TSQLiteMetaData::GetProcedures(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TSQLiteMetaData::GetProcedureParameters(const TStrValueStringList&) { RaiseUnsupportedKind(); }

TData* TSQLiteMetaData::GetIndexes(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", true);
  const std::string indexName = Restriction(restrictions, "INDEX_NAME", false);
  CreateIndexesFields();
  OpenResult();
  const std::vector<std::vector<Variant>> rows = ReadQuery("PRAGMA index_list(" + QuotedTableName(tableName) + ")");
  for (const auto& row : rows) {
    if (row.size() < 3) break;
    const std::string name = ValueText(row[1]);
    // Index names are compared exactly, case included.
    if (!indexName.empty() && name != indexName) continue;
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(3, Variant(tableName));
    DataHelper->SetFieldValue(6, Variant(name));
    DataHelper->SetFieldValue(7, Variant(row[2].AsInteger()));
    DataHelper->AppendRecord();
  }
  Data->SetToBegin();
  return Data.get();
}

TData* TSQLiteMetaData::GetIndexColumns(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", true);
  const std::string indexName = Restriction(restrictions, "INDEX_NAME", false);
  const std::string unique = Restriction(restrictions, "UNIQUE", false);
  CreateIndexColumnsFields();
  OpenResult();
  // One query lists the indexes, then one more per index that passes the filters lists its
  // columns. This works because ReadQuery has closed the first query by then.
  const std::vector<std::vector<Variant>> indexes = ReadQuery("PRAGMA index_list(" + QuotedTableName(tableName) + ")");
  for (const auto& index : indexes) {
    if (index.size() < 3) break;
    const std::string name = ValueText(index[1]);
    if (!indexName.empty() && name != indexName) continue;
    const std::string u = ValueText(index[2]);
    // The uniqueness may arrive as the number 1 or as a text containing "unique"; both count.
    const bool isUnique = u == "1" || Lower(u).find("unique") != std::string::npos;
    // "1" keeps the unique indexes and "0" the others. Any other non-blank value matches no index.
    if (!unique.empty() && !((unique == "1" && isUnique) || (unique == "0" && !isUnique))) continue;
    // The index name comes from the database: it reaches SQL quoted.
    const std::vector<std::vector<Variant>> columns =
        ReadQuery("PRAGMA index_info(" + (SQLiteInfo ? SQLiteInfo->QuoteName(name) : name) + ")");
    for (const auto& column : columns) {
      if (column.size() < 3) break;
      DataHelper->InitRecord();
      DataHelper->SetFieldValue(3, Variant(tableName));
      DataHelper->SetFieldValue(6, Variant(name));
      DataHelper->SetFieldValue(7, Variant(ValueText(column[2])));
      DataHelper->SetFieldValue(8, Variant(int32_t(column[0].AsInteger() + 1)));
      DataHelper->SetFieldValue(9, Variant("ASC"));
      DataHelper->AppendRecord();
    }
  }
  Data->SetToBegin();
  return Data.get();
}

namespace {

// The numbers are those ParseTableMembers stores in ConstraintType; a new type has to be added in
// both places, as any other number is shown as a foreign key here.
const char* ConstraintTypeName(uint8_t type) {
  switch (type) {
    case 0: return "PRIMARY KEY";
    case 1: return "UNIQUE";
    case 2: return "CHECK";
    default: return "FOREIGN KEY";
  }
}

}  // namespace

TData* TSQLiteMetaData::GetConstraints(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", true);
  CreateConstraintsFields();
  OpenResult();
  const std::vector<std::vector<Variant>> sqlRows = ReadQuery(
      "SELECT sql FROM sqlite_master WHERE lower(name) = " + SQLString(Lower(tableName)) + " AND type = 'table'");
  // A view or an unknown name yields no row, and the parse is skipped.
  if (!sqlRows.empty() && !ValueText(sqlRows[0][0]).empty()) {
    const TTableMembers members = ParseTableMembers(ValueText(sqlRows[0][0]), tableName);
    for (const TConstraintInfo& constraint : members.Constraints) {
      if (constraint.ConstraintType == 3) continue;
      DataHelper->InitRecord();
      DataHelper->SetFieldValue(3, Variant(tableName));
      DataHelper->SetFieldValue(4, Variant(constraint.Name));
      DataHelper->SetFieldValue(5, Variant(ConstraintTypeName(constraint.ConstraintType)));
      DataHelper->AppendRecord();
    }
  }
  const std::vector<std::vector<Variant>> keys = ReadQuery("PRAGMA foreign_key_list(" + QuotedTableName(tableName) + ")");
  std::string lastId;
  for (const auto& key : keys) {
    if (key.empty()) break;
    const std::string id = ValueText(key[0]);
    if (id == lastId) continue;
    lastId = id;
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(3, Variant(tableName));
    // The name is made from table and id, for example "fk_orders_0". GetConstraintColumns builds
    // it the same way, so a name listed here can serve as its CONSTRAINT_NAME restriction; the two
    // must change together.
    DataHelper->SetFieldValue(4, Variant("fk_" + tableName + "_" + id));
    DataHelper->SetFieldValue(5, Variant("FOREIGN KEY"));
    DataHelper->AppendRecord();
  }
  Data->SetToBegin();
  return Data.get();
}

TData* TSQLiteMetaData::GetConstraintColumns(const TStrValueStringList& restrictions) {
  const std::string tableName = Restriction(restrictions, "TABLE_NAME", true);
  const std::string constraintName = Restriction(restrictions, "CONSTRAINT_NAME", false);
  const std::string wanted = UpperCase(std::string_view(constraintName));
  // Without a CONSTRAINT_NAME restriction every name matches; otherwise case is ignored.
  auto matches = [&](const std::string& name) {
    return constraintName.empty() || UpperCase(std::string_view(name)) == wanted;
  };
  CreateConstraintColumnsFields();
  OpenResult();
  const std::vector<std::vector<Variant>> sqlRows = ReadQuery(
      "SELECT sql FROM sqlite_master WHERE lower(name) = " + SQLString(Lower(tableName)) + " AND type = 'table'");
  if (!sqlRows.empty() && !ValueText(sqlRows[0][0]).empty()) {
    const TTableMembers members = ParseTableMembers(ValueText(sqlRows[0][0]), tableName);
    for (const TConstraintInfo& constraint : members.Constraints) {
      if (constraint.ConstraintType == 3 || !matches(constraint.Name)) continue;
      // Positions restart for each constraint, and the first column gets 1.
      int position = 0;
      for (const TIndexColumnInfo& column : constraint.Columns) {
        DataHelper->InitRecord();
        DataHelper->SetFieldValue(3, Variant(tableName));
        DataHelper->SetFieldValue(4, Variant(constraint.Name));
        // The index is within range because the parser stores only indexes of columns it has
        // already added to the same members.
        DataHelper->SetFieldValue(5, Variant(members.Columns[static_cast<size_t>(column.ColumnIndex)].Name));
        DataHelper->SetFieldValue(6, Variant(++position));
        DataHelper->AppendRecord();
      }
    }
  }
  const std::vector<std::vector<Variant>> keys = ReadQuery("PRAGMA foreign_key_list(" + QuotedTableName(tableName) + ")");
  for (const auto& key : keys) {
    // key[3] is read below, so shorter rows end the loop.
    if (key.size() < 4) break;
    const std::string name = "fk_" + tableName + "_" + ValueText(key[0]);
    if (!matches(name)) continue;
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(3, Variant(tableName));
    DataHelper->SetFieldValue(4, Variant(name));
    // This is the column in the referencing table, not the one it refers to.
    DataHelper->SetFieldValue(5, Variant(ValueText(key[3])));
    DataHelper->SetFieldValue(6, Variant(int32_t(key[1].AsInteger() + 1)));
    DataHelper->AppendRecord();
  }
  Data->SetToBegin();
  return Data.get();
}

// ---------------------------------------------------------------------------
// CREATE TABLE

TTableMembers TSQLiteMetaData::ParseTableMembers(const std::string& sql, const std::string& tableName) {
  // Works in three passes: the column definitions, the table constraints after them, and a last
  // pass that splits sizes off the types and names the constraints. The first two share one token
  // stream, so each has to leave the current token where the next expects it.
  TTableMembers members;
  TLiteParser parser(sql);
  parser.OmitBlanks = true;
  parser.OmitComments = true;
  // With the quotes kept, a quoted column name such as "check" does not equal the word check and
  // is not mistaken for a constraint. In return, names have to pass through UnQuoteName before
  // they are stored or compared.
  parser.KeepQuotes = true;
  parser.UppercaseKeywords = false;

  int code = parser.ToLexem(lxLeftParen);
  // Without a parenthesis there is no column list, and the result is empty.
  if (code != lxLeftParen) return members;
  // Moves to the next token and keeps its code; text() and lower() refer to that same token until
  // the next call.
  auto next = [&] {
    code = parser.GetNextCode();
    return code;
  };
  auto text = [&] { return parser.CurrentText; };
  auto lower = [&] { return Lower(parser.CurrentText); };

  // Column definitions.
  bool ended = false;  // the column list (and the table) ended
  next();
  while (code != lxEnd) {
    // A constraint word or a token that cannot be a name ends the columns. It stays current, and
    // the second loop starts with it.
    if (!IsWordCode(code) || IsTableConstraintWord(lower())) break;
    const int columnIndex = static_cast<int>(members.Columns.size());
    members.Columns.push_back(TColumnInfo());
    members.Columns.back().Name = UnQuoteName(text());
    // The type is gathered from the tokens up to the first constraint word, which clears inType
    // for the rest of the column. notSeen remembers a NOT for the NULL after it, and depth counts
    // open parentheses.
    bool inType = true;
    bool notSeen = false;
    int depth = 0;
    bool endOfColumn = false;
    while (!endOfColumn) {
      TColumnInfo& column = members.Columns.back();
      if (next() == lxEnd) {
        ended = true;
        break;
      }
      // Only a comma or parenthesis outside nested parentheses ends the column, so the comma in
      // numeric(10,2) does not. Both leave their code for the test after the loop.
      if (depth == 0 && (code == lxComma || code == lxRightParen)) break;
      if (code == lxLeftParen) ++depth;
      if (code == lxRightParen) --depth;
      const std::string word = lower();
      if ((word == "primary" || word == "unique") && IsWordCode(code)) {
        inType = false;
        TConstraintInfo constraint;
        constraint.ConstraintType = word == "primary" ? 0 : 1;
        // A constraint written with a column covers that one column, held by its index in
        // members.Columns.
        constraint.Columns.push_back(TIndexColumnInfo{columnIndex, false});
        members.Constraints.push_back(constraint);
        if (word == "primary") {
          // In SQLite an INTEGER PRIMARY KEY column stands for the rowid and gets its value by
          // itself. The type must be exactly "integer" for that; "int" does not count.
          if (Lower(column.DataType) == "integer") column.AutoIncrement = true;
          next();  // KEY
          if (code == lxEnd) {
            ended = true;
            break;
          }
          next();  // the token after it
          if (code == lxEnd) {
            ended = true;
            break;
          }
          // This token has already been taken from the parser, so the end of the column must be
          // noted here. The loop would otherwise read on and take the next column for a part of
          // this one.
          if (code == lxComma || code == lxRightParen) endOfColumn = true;
          if (code == lxLeftParen) ++depth;
        }
      } else if (word == "not" && IsWordCode(code)) {
        notSeen = true;
        inType = false;
      } else if (word == "null" && IsWordCode(code)) {
        // True for NOT NULL, false for a NULL without NOT before it.
        column.NotNull = notSeen;
        inType = false;
      } else if ((word == "foreign" || word == "check" || word == "autoincrement" || word == "constraint" ||
                  word == "references" || word == "collate" || word == "generated" || word == "as") &&
                 IsWordCode(code)) {
        // These words matter here only because they end the type; the clauses they open are not
        // recorded.
        inType = false;
      } else if (word == "default" && IsWordCode(code)) {
        inType = false;
        next();
        if (code == lxEnd) {
          ended = true;
          break;
        }
        column.DefaultValue = text();
      } else if (inType) {
        // Decides where the type text gets a space. The tokens of numeric ( 10 , 2 ) join to
        // "numeric(10,2)", while double precision keeps the space between its words.
        const bool tight = code == lxLeftParen || code == lxRightParen || code == lxComma || code == lxNumber ||
                           (!column.DataType.empty() && (column.DataType.back() == '(' || column.DataType.back() == ','));
        if (!column.DataType.empty() && !tight) column.DataType += ' ';
        column.DataType += text();
        if (Lower(column.DataType) == "autoinc") column.AutoIncrement = true;
      }
    }
    if (ended) break;
    // The parenthesis that closes the column list also ends the table, so no table constraints
    // follow.
    if (code == lxRightParen) {
      ended = true;
      break;
    }
    next();  // past the ','
  }

  // Table constraints.
  while (!ended && code != lxEnd) {
    // Skips to the word that tells the kind, passing over CONSTRAINT and the name declared after
    // it. That name is not kept; the last pass makes one up.
    while (code != lxEnd && !(IsWordCode(code) && (lower() == "primary" || lower() == "foreign" ||
                                                   lower() == "check" || lower() == "unique")))
      next();
    if (code == lxEnd) break;
    TConstraintInfo constraint;
    const std::string kind = lower();
    // The numbering is the one ConstraintTypeName and the last pass read: 0 primary key, 1 unique,
    // 2 check, 3 foreign key.
    constraint.ConstraintType = kind == "primary" ? 0 : kind == "unique" ? 1 : kind == "check" ? 2 : 3;
    while (code != lxEnd && code != lxLeftParen) next();
    if (code == lxEnd) break;
    // Collects the columns named in the first pair of parentheses, nested ones included. In CHECK
    // (a > 0 AND b < 5) it finds a and b; the other tokens match no column and are ignored.
    int depth = 1;
    bool afterName = false;
    while (depth > 0) {
      if (next() == lxEnd) break;
      if (code == lxLeftParen) {
        ++depth;
        afterName = false;
        continue;
      }
      if (code == lxRightParen) {
        --depth;
        afterName = false;
        continue;
      }
      // The token after a column name is looked at only for DESC. In (a DESC, b) it marks a as
      // descending, and in (a, b) it is the comma, which is passed over.
      if (afterName) {
        afterName = false;
        if (lower() == "desc" && !constraint.Columns.empty()) constraint.Columns.back().Descending = true;
        continue;
      }
      const std::string name = Lower(UnQuoteName(text()));
      for (size_t i = 0; i < members.Columns.size(); ++i)
        if (Lower(members.Columns[i].Name) == name) {
          constraint.Columns.push_back(TIndexColumnInfo{static_cast<int32_t>(i), false});
          afterName = true;
          break;
        }
    }
    members.Constraints.push_back(constraint);
    if (code == lxEnd) break;
    // The rest of the constraint, up to the next ',' at depth 0.
    depth = 0;
    // Passes over what follows the column list, such as REFERENCES parent(id), so that columns of
    // the other table are not taken for columns of this one.
    for (;;) {
      if (next() == lxEnd) break;
      if (code == lxLeftParen) ++depth;
      if (code == lxRightParen) {
        // A closing parenthesis with none open belongs to the CREATE TABLE itself and ends the
        // parse.
        if (depth == 0) {
          ended = true;
          break;
        }
        --depth;
      }
      if (code == lxComma && depth == 0) {
        // Steps past the comma, so the outer loop begins at the first token of the next
        // constraint.
        next();
        break;
      }
    }
  }

  for (TColumnInfo& column : members.Columns) {
    std::string type = column.DataType;
    // Splits length and scale off the type text. It runs before the constraints are named, because
    // the primary key case below compares the finished DataType.
    ParseTypeSize(type, column.DataLength, column.DataScale);
    column.DataType = std::string(Trim(type));
  }
  const std::string table = Lower(tableName);
  for (TConstraintInfo& constraint : members.Constraints) {
    switch (constraint.ConstraintType) {
      case 0:
        constraint.Name = "pk_" + table;
        // A key declared at table level, PRIMARY KEY (id), gets the same treatment as one written
        // with the column: a single integer column is marked. A key of two columns is not.
        if (constraint.Columns.size() == 1) {
          TColumnInfo& column = members.Columns[static_cast<size_t>(constraint.Columns[0].ColumnIndex)];
          if (Lower(column.DataType) == "integer") column.AutoIncrement = true;
        }
        // Continues with the next constraint and so skips the column suffix: a primary key is
        // plainly "pk_orders".
        continue;
      case 1: constraint.Name = "u_" + table; break;
      case 2: constraint.Name = "c_" + table; break;
      default: constraint.Name = "fk_" + table; break;
    }
    // The other kinds append their columns in lower case: a unique constraint of table Orders on
    // Code and Region becomes "u_orders_code_region".
    for (const TIndexColumnInfo& column : constraint.Columns)
      constraint.Name += "_" + Lower(members.Columns[static_cast<size_t>(column.ColumnIndex)].Name);
  }
  return members;
}

}  // namespace ostrix
