// SQLite metadata, SQL info and the bulk loader on real SQLite databases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteLoader.h"
#include "sqlengine/SQLiteMetaData.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteTestSupport.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::Open;
using litetest::Scalar;

// The rows of a metadata result, each as "FIELD=value" texts of the named fields.
std::vector<std::string> MetaRows(TSQLiteConnection& connection, const std::string& kind,
                                  const std::map<std::string, std::string>& restrictions,
                                  const std::vector<std::string>& fields) {
  // The metadata object stays alive until the last row has been read, because the data it returns
  // is held here as a plain pointer that this function does not free.
  auto metadata = TSQLiteMetaData::Class.Create();
  TStrValueStringList list;
  for (const auto& [key, value] : restrictions) list.Add(key, value);
  TData* data = metadata->GetMetaData(&connection, connection.GetInternalTransaction(), kind, list);
  TDataHelper helper(data);
  helper.AllocBuffer();
  std::vector<std::string> rows;
  // NextRecord also makes the step to the first row, so a result without rows skips the loop and
  // gives an empty vector.
  while (helper.NextRecord()) {
    std::string row;
    for (const std::string& name : fields) {
      TFieldDesc* field = data->FindField(name);
      EXPECT_NE(field, nullptr) << name;
      // EXPECT_NE records the failure but does not stop, so this check keeps a missing field from
      // being dereferenced. The row text then lacks that field as well.
      if (!field) continue;
      Variant value;
      helper.GetFieldValue(field->FieldNo, value);
      if (!row.empty()) row += " ";
      // A null is spelled out, which keeps it apart from an empty text: "DATA_SCALE=null" against
      // "DATA_SCALE=".
      row += name + "=" + (value.IsNull() ? std::string("null") : VarToStr(value));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(LiteMetaData, ParseTableMembers) {
  // The table name is passed as "T" while the statement says "t". The constraint names expected
  // below still carry the lower-case form.
  const TTableMembers members = TSQLiteMetaData::ParseTableMembers(
      "CREATE TABLE t (id integer PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x', "
      "CONSTRAINT c1 UNIQUE (name DESC))",
      "T");
  ASSERT_EQ(members.Columns.size(), 2u);
  EXPECT_EQ(members.Columns[0].Name, "id");
  // The statement has no AUTOINCREMENT keyword. An integer primary key is enough, since SQLite
  // fills such a column by itself when an INSERT leaves it out.
  EXPECT_TRUE(members.Columns[0].AutoIncrement);
  EXPECT_EQ(members.Columns[1].Name, "name");
  EXPECT_EQ(members.Columns[1].DataType, "VARCHAR");
  EXPECT_EQ(members.Columns[1].DataLength, 20);
  EXPECT_TRUE(members.Columns[1].NotNull);
  // The default keeps its quotes because it is SQL text, not a value: 'x' in quotes is a string,
  // while a bare x would be something else.
  EXPECT_EQ(members.Columns[1].DefaultValue, "'x'");
  // The key written inside the column definition counts as a constraint too, and it comes before
  // the table-level UNIQUE.
  ASSERT_EQ(members.Constraints.size(), 2u);
  EXPECT_EQ(members.Constraints[0].Name, "pk_t");
  EXPECT_EQ(members.Constraints[0].ConstraintType, 0);
  // The name c1 from the statement is not what is reported. The name is built from a prefix, the
  // table and the column: u_, t and name.
  EXPECT_EQ(members.Constraints[1].Name, "u_t_name");
  ASSERT_EQ(members.Constraints[1].Columns.size(), 1u);
  EXPECT_TRUE(members.Constraints[1].Columns[0].Descending);

  // Commas and parentheses inside NUMERIC(10, 2) and IN (1, 2) must not split a member, or the
  // three columns and two constraints would come out with a different count.
  const TTableMembers checked = TSQLiteMetaData::ParseTableMembers(
      "CREATE TABLE \"w\" ([a] INT, \"b\" NUMERIC(10, 2), c, CHECK (a IN (1, 2) AND b > 0), UNIQUE (c))", "w");
  ASSERT_EQ(checked.Columns.size(), 3u);
  EXPECT_EQ(checked.Columns[0].Name, "a");
  EXPECT_EQ(checked.Columns[1].Name, "b");
  EXPECT_EQ(checked.Columns[1].DataType, "NUMERIC");
  // The parser puts the first number of NUMERIC(10, 2) into DataLength. The "columns" metadata
  // reports the same number as DATA_PRECISION and leaves DATA_LENGTH null.
  EXPECT_EQ(checked.Columns[1].DataLength, 10);
  EXPECT_EQ(checked.Columns[1].DataScale, 2);
  ASSERT_EQ(checked.Constraints.size(), 2u);
  // A check constraint is named after the columns its expression mentions, here a and b of table
  // w, which gives c_w_a_b.
  EXPECT_EQ(checked.Constraints[0].Name, "c_w_a_b");
  EXPECT_EQ(checked.Constraints[1].Name, "u_w_c");

  // CREATE TABLE ... AS has no list of members to parse, and the answer is an empty result, not an
  // exception.
  EXPECT_TRUE(TSQLiteMetaData::ParseTableMembers("CREATE TABLE x AS SELECT 1", "x").Columns.empty());
}

// The fixture gives each case a fresh database whose second table, column and index names hold an
// apostrophe, spaces or a closing bracket, so a metadata query that fails to quote or escape a
// name shows up at once.
class LiteMetaDataKinds : public ::testing::Test {
protected:
  void SetUp() override {
    connection_ = Open();
    Exec(*connection_,
         "CREATE TABLE t (id integer PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x', amount NUMERIC(10,2), "
         "CONSTRAINT c1 UNIQUE (name DESC));"
         "CREATE TABLE \"O'Brien Orders\" (\"Order ID\" INTEGER PRIMARY KEY, \"Customer]\" INTEGER, note TEXT, "
         "FOREIGN KEY (\"Customer]\") REFERENCES t(id));"
         "CREATE INDEX \"O'Brien Index\" ON \"O'Brien Orders\"(note);"
         "CREATE VIEW v AS SELECT id FROM t");
  }
  std::vector<std::string> Rows(const std::string& kind, const std::map<std::string, std::string>& restrictions,
                                const std::vector<std::string>& fields) {
    return MetaRows(*connection_, kind, restrictions, fields);
  }
  TObjectPtr<TSQLiteConnection> connection_;
};

TEST_F(LiteMetaDataKinds, Tables) {
  EXPECT_EQ(Rows("tables", {}, {"TABLE_NAME", "TABLE_TYPE"}),
            (std::vector<std::string>{"TABLE_NAME=O'Brien Orders TABLE_TYPE=table", "TABLE_NAME=t TABLE_TYPE=table",
                                      "TABLE_NAME=v TABLE_TYPE=view"}));
  EXPECT_EQ(Rows("tables", {{"TABLE_TYPE", "view"}}, {"TABLE_NAME"}), (std::vector<std::string>{"TABLE_NAME=v"}));
  EXPECT_TRUE(Rows("tables", {{"TABLE_TYPE", "system"}}, {"TABLE_NAME"}).empty());
  // The restriction ignores case, but the answer has the spelling under which the table was
  // created.
  EXPECT_EQ(Rows("tables", {{"TABLE_NAME", "o'brien orders"}}, {"TABLE_NAME"}),
            (std::vector<std::string>{"TABLE_NAME=O'Brien Orders"}));
}

TEST_F(LiteMetaDataKinds, Columns) {
  // The type is reported in upper case though id was declared "integer". The numbers in
  // parentheses land by type: VARCHAR(20) fills DATA_LENGTH, while NUMERIC(10,2) fills
  // DATA_PRECISION and DATA_SCALE. The key column counts as nullable because no NOT NULL was
  // written for it.
  EXPECT_EQ(Rows("columns", {{"TABLE_NAME", "t"}},
                 {"COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE",
                  "DEFAULT_VALUE", "PRIMARY_KEY"}),
            (std::vector<std::string>{
                "COLUMN_NAME=id POSITION=1 DATA_TYPE=INTEGER DATA_LENGTH=null DATA_PRECISION=null DATA_SCALE=null "
                "NULLABLE=1 DEFAULT_VALUE=null PRIMARY_KEY=1",
                "COLUMN_NAME=name POSITION=2 DATA_TYPE=VARCHAR DATA_LENGTH=20 DATA_PRECISION=null DATA_SCALE=null "
                "NULLABLE=0 DEFAULT_VALUE='x' PRIMARY_KEY=0",
                "COLUMN_NAME=amount POSITION=3 DATA_TYPE=NUMERIC DATA_LENGTH=null DATA_PRECISION=10 DATA_SCALE=2 "
                "NULLABLE=1 DEFAULT_VALUE=null PRIMARY_KEY=0"}));
  EXPECT_EQ(Rows("columns", {{"TABLE_NAME", "O'Brien Orders"}, {"COLUMN_NAME", "customer]"}}, {"TABLE_NAME", "COLUMN_NAME"}),
            (std::vector<std::string>{"TABLE_NAME=O'Brien Orders COLUMN_NAME=Customer]"}));
  // An unknown table gives no rows, whereas leaving out TABLE_NAME raises, as checked next.
  EXPECT_TRUE(Rows("columns", {{"TABLE_NAME", "nothing here"}}, {"COLUMN_NAME"}).empty());
  try {
    Rows("columns", {}, {"COLUMN_NAME"});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TABLE_NAME restriction must be set");
  }
}

TEST_F(LiteMetaDataKinds, IndexesAndTheirColumns) {
  // SQLite keeps no separate index for an INTEGER PRIMARY KEY, so the index made by CREATE INDEX
  // is the one row.
  EXPECT_EQ(Rows("indexes", {{"TABLE_NAME", "O'Brien Orders"}}, {"INDEX_NAME", "UNIQUE"}),
            (std::vector<std::string>{"INDEX_NAME=O'Brien Index UNIQUE=0"}));
  EXPECT_EQ(Rows("indexcolumns", {{"TABLE_NAME", "O'Brien Orders"}}, {"INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION",
                                                                      "SORT_ORDER"}),
            (std::vector<std::string>{"INDEX_NAME=O'Brien Index COLUMN_NAME=note COLUMN_POSITION=1 SORT_ORDER=ASC"}));
  EXPECT_TRUE(Rows("indexcolumns", {{"TABLE_NAME", "O'Brien Orders"}, {"UNIQUE", "1"}}, {"INDEX_NAME"}).empty());
  // This index was not created by name. SQLite made it for the UNIQUE constraint of t.
  EXPECT_EQ(Rows("indexcolumns", {{"TABLE_NAME", "t"}, {"UNIQUE", "1"}}, {"COLUMN_NAME"}),
            (std::vector<std::string>{"COLUMN_NAME=name"}));
}

TEST_F(LiteMetaDataKinds, ConstraintsAndTheirColumns) {
  EXPECT_EQ(Rows("constraints", {{"TABLE_NAME", "t"}}, {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}),
            (std::vector<std::string>{"CONSTRAINT_NAME=pk_t CONSTRAINT_TYPE=PRIMARY KEY",
                                      "CONSTRAINT_NAME=u_t_name CONSTRAINT_TYPE=UNIQUE"}));
  // The two derived names treat case differently: the primary key name is in lower case, and the
  // foreign key name keeps the table's spelling and ends in a number.
  EXPECT_EQ(Rows("constraints", {{"TABLE_NAME", "O'Brien Orders"}}, {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}),
            (std::vector<std::string>{"CONSTRAINT_NAME=pk_o'brien orders CONSTRAINT_TYPE=PRIMARY KEY",
                                      "CONSTRAINT_NAME=fk_O'Brien Orders_0 CONSTRAINT_TYPE=FOREIGN KEY"}));
  EXPECT_EQ(Rows("constraintcolumns", {{"TABLE_NAME", "O'Brien Orders"}, {"CONSTRAINT_NAME", "fk_o'brien orders_0"}},
                 {"COLUMN_NAME", "COLUMN_POSITION"}),
            (std::vector<std::string>{"COLUMN_NAME=Customer] COLUMN_POSITION=1"}));
  EXPECT_EQ(Rows("constraintcolumns", {{"TABLE_NAME", "t"}, {"CONSTRAINT_NAME", "U_T_NAME"}}, {"COLUMN_NAME"}),
            (std::vector<std::string>{"COLUMN_NAME=name"}));
  // An unknown kind raises instead of giving an empty result.
  EXPECT_THROW(Rows("procedures", {}, {}), Exception);
}

TEST(LiteSQLInfo, QuotesAndSplits) {
  TSQLiteInfo& info = *SQLiteInfo;
  struct Quoted {
    const char* name;
    bool quoted;
  } quoted[] = {{"[a]", true},    {"\"a\"", true}, {"`a`", true},   {"a", false},       {"[", false},
                {"[a]b]", false}, {"\"a\"b\"", false}, {"\"a\"\"b\"", true}, {"[a\"", false}};
  // Being quoted needs a matching pair around the whole name. "[a]b]" fails because its bracket
  // closes before the end, and "a"b" in quotes fails because the inner quote is not doubled.
  for (const Quoted& q : quoted) EXPECT_EQ(info.IsQuoted(q.name), q.quoted) << q.name;
  EXPECT_EQ(info.QuoteName("my table"), "[my table]");
  // SQLite has no escape for a closing bracket inside brackets, so such a name falls back to
  // double quotes, where an inner quote can be doubled.
  EXPECT_EQ(info.QuoteName("a]b"), "\"a]b\"");
  EXPECT_EQ(info.QuoteName("a]\"b"), "\"a]\"\"b\"");
  EXPECT_EQ(info.UnQuote("\"a]\"\"b\""), "a]\"b");
  EXPECT_EQ(info.NormalizeName("O'Brien Orders", true, false), "[O'Brien Orders]");
  TSQLObjectInfo parts;
  // The dot inside the brackets does not separate parts. With two parts the first is the catalog,
  // the schema stays empty, and the name keeps its brackets.
  info.SplitObjectName("db.[tb.l]", parts);
  EXPECT_EQ(parts.Catalog, "db");
  EXPECT_EQ(parts.Schema, "");
  EXPECT_EQ(parts.Name, "[tb.l]");
}

TEST(LiteLoader, CommitsInChunks) {
  auto connection = Open();
  Exec(*connection, "CREATE TABLE \"O'Brien Orders\" (id INTEGER, name TEXT)");
  int commits = 0;
  // The hook returns 0 after counting, since any other result would make SQLite turn the commit
  // into a rollback. It holds the address of a local variable, so it is removed before the
  // function ends.
  sqlite3_commit_hook(
      connection->Handle(), [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);

  auto loader = TSQLiteLoader::Class.Create();
  loader->SetConnection(connection.get());
  loader->TableName = "O'Brien Orders";
  for (const char* name : {"id", "name"}) {
    TCRLoaderColumn* column = loader->AddColumn();
    column->Name = name;
    column->DataType = std::string(name) == "id" ? dtInteger : dtString;
  }
  loader->SetProp(prAutoCommit, Variant(true));
  loader->SetProp(prLoaderOption1017, Variant(100));
  // This leaves a transaction open with one row in it, which Prepare has to deal with before the
  // load starts its own.
  Exec(*connection, "BEGIN; INSERT INTO \"O'Brien Orders\" VALUES (0, 'open')");
  loader->Prepare();
  EXPECT_EQ(commits, 1);  // the open transaction was committed first
  for (int row = 1; row <= 250; ++row) {
    loader->PutColumnData(0, row, Variant(row));
    loader->PutColumnData(1, row, Variant("n" + std::to_string(row)));
  }
  loader->DoLoad();
  // One commit came from Prepare and two from the interval of 100. Rows 201 to 250 are still
  // waiting for Finish.
  EXPECT_EQ(commits, 3);  // after rows 100 and 200
  loader->Finish();
  EXPECT_EQ(commits, 4);
  EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction(false));
  // The ids 1 to 250 add up to 250 * 251 / 2 = 31375, and the row inserted before the load adds
  // one to the count and 0 to the sum.
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) || ' ' || sum(id) FROM \"O'Brien Orders\""), "251 31375");

  // Without auto-commit the interval has no effect.
  auto manual = TSQLiteLoader::Class.Create();
  manual->SetConnection(connection.get());
  manual->TableName = "O'Brien Orders";
  manual->AddColumn()->Name = "id";
  // An interval of 1 would show at once if it were used, because the load would then handle its
  // own transactions row by row.
  manual->SetProp(prLoaderOption1017, Variant(1));
  commits = 0;
  manual->Prepare();
  for (int row = 1; row <= 3; ++row) manual->PutColumnData(0, row, Variant(row));
  manual->DoLoad();
  manual->Finish();
  EXPECT_EQ(commits, 3);  // each INSERT in autocommit mode of SQLite

  // With auto-commit and no interval the load commits once, at its end.
  auto whole = TSQLiteLoader::Class.Create();
  whole->SetConnection(connection.get());
  whole->TableName = "O'Brien Orders";
  whole->AddColumn()->Name = "id";
  whole->SetProp(prAutoCommit, Variant(true));
  commits = 0;
  whole->Prepare();
  for (int row = 1; row <= 5; ++row) whole->PutColumnData(0, row, Variant(row));
  whole->DoLoad();
  EXPECT_EQ(commits, 0);
  whole->Finish();
  EXPECT_EQ(commits, 1);
  sqlite3_commit_hook(connection->Handle(), nullptr, nullptr);
}

}  // namespace
}  // namespace ostrix
