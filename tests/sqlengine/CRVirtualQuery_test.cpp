// The virtual connection: registrations, attached schemas, creating and
// dropping the tables in SQLite, disconnecting while a statement reads,
// names in SQL text, the statement-table scan, name patterns and the column
// types of the virtual record set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/MemData.h"
#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryMetaData.h"
#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/CRVirtualQuerySQLInfo.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "sqlengine/VirtualDataTestSupport.h"
#include "tools/AwkwardNames.h"

namespace ostrix {
namespace {

using litetest::Downcast;
using litetest::Scalar;
using vtabtest::Field;
using vtabtest::TListVirtualData;

// A list source that notes its life and its calls in a shared log.
class TLoggedData : public TListVirtualData {
public:
  // A null log switches the notes off. A log that is passed in must outlive the source, because
  // the destructor still writes to it.
  TLoggedData(std::string name, std::vector<std::string>* log, std::vector<TVirtualFieldDesc> fields)
      : TListVirtualData(std::move(fields)), name_(std::move(name)), log_(log) {}
  ~TLoggedData() override {
    if (log_) log_->push_back("free " + name_);
  }
  // The note goes in before the base class closes, so a close that raises still leaves its entry.
  // SourceCloseFailureAfterDrop relies on that order.
  void Close() override {
    if (log_) log_->push_back("close " + name_);
    TListVirtualData::Close();
  }
  // Raising before the base describes its fields leaves SQLite with no declaration for the table.
  // Its text becomes the second half of the "cannot be read" message in
  // FailingCreationIsCountedAndNotRetried.
  void DescribeFields(const TVirtualTypeInfos* typeInfos) override {
    if (FailDescribe) throw Exception("cannot describe " + name_);
    TListVirtualData::DescribeFields(typeInfos);
  }
  // A first fetch and a reopening get different entries, so a test can tell which of the two the
  // source was told about.
  void BeforeFetch(bool reopening) override {
    if (log_) log_->push_back(std::string(reopening ? "before reopen " : "before fetch ") + name_);
  }
  void AfterFetch() override {
    if (log_) log_->push_back("after fetch " + name_);
  }
  // Has to be set before the source is moved into RegisterVirtualTable, since the tests keep no
  // typed pointer to it afterwards.
  bool FailDescribe = false;

private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The closes and frees of a log.
std::vector<std::string> Lifecycle(const std::vector<std::string>& log) {
  // Drops the fetch notes, so a test that opens a statement can compare the order of closing and
  // freeing alone. Searching backwards from position 0 can match only at the start, which makes it
  // a prefix test.
  std::vector<std::string> result;
  for (const std::string& entry : log)
    if (entry.rfind("close ", 0) == 0 || entry.rfind("free ", 0) == 0) result.push_back(entry);
  return result;
}

// The standard two columns. Id refuses duplicates: StatementFailuresPassOn inserts a second Id 1
// and gets a UNIQUE failure that names this column.
std::vector<TVirtualFieldDesc> IdName() {
  return {Field("Id", dtInteger, 0, 0, true, true), Field("Name", dtString, 20)};
}

// The name is the label of the source, not of the table. It marks the log entries and prefixes the
// Name values, with rows numbered from 1: Data("a2", &log, 1) holds the one row (1, "a21"). With
// rows left at 0 the source is empty.
TObjectPtr<TLoggedData> Data(const std::string& name, std::vector<std::string>* log = nullptr, int rows = 0) {
  auto data = CreateObject<TLoggedData>(name, log, IdName());
  for (int i = 1; i <= rows; ++i) data->AddRow({Variant(int64_t(i)), Variant(name + std::to_string(i))});
  return data;
}

// Each call makes a connection of its own, so registrations, counts and attached schemas start
// empty in each test.
TObjectPtr<TCRVirtualConnection> Connected() {
  auto connection = Downcast<TCRVirtualConnection>(TCRVirtualConnection::Class.Create());
  connection->Connect(std::string());
  return connection;
}

// Binds the command to the connection and sets its text, but leaves preparing and executing to the
// caller. The connection goes in by address and has to outlive the command.
TObjectPtr<TCRVirtualCommand> Command(TCRVirtualConnection& connection, const std::string& sql) {
  auto command = Downcast<TCRVirtualCommand>(TCRVirtualCommand::Class.Create());
  command->SetConnection(&connection);
  command->SetSQL(sql);
  return command;
}

// Returned unopened, because several tests still set FetchRows, EnableBCD or a connection property
// that must be in place before Open.
TObjectPtr<TCRVirtualRecordSet> RecordSet(TCRVirtualConnection& connection, const std::string& sql) {
  auto rs = Downcast<TCRVirtualRecordSet>(TCRVirtualRecordSet::Class.Create());
  rs->SetConnection(&connection);
  rs->SetSQL(sql);
  return rs;
}

// Prepares (and so creates the pending tables) and unprepares a statement.
void Prepare(TCRVirtualConnection& connection, const std::string& sql = "SELECT 1") {
  // The default SELECT 1 names no table, so whatever it creates comes from the pending
  // registrations and not from the statement's own text. Unpreparing afterwards matters: a
  // statement left prepared would make Disconnect fail, as DisconnectWithAStatementPreparedOnly
  // shows.
  auto command = Command(connection, sql);
  command->Prepare();
  command->Unprepare();
}

// Reads an open record set to its end and copies the values out, so the result stays usable after
// Close. With FetchRows at 1 this is also what drives the statement on past its first row.
std::vector<std::vector<Variant>> Rows(TCRVirtualRecordSet& rs) {
  TDataHelper helper(&rs);
  helper.AllocBuffer();
  std::vector<std::vector<Variant>> rows;
  while (helper.NextRecord()) {
    std::vector<Variant> row(static_cast<size_t>(rs.Fields->Count()));
    // The helper numbers fields from 1, while Fields and the row vector count from 0.
    for (int i = 0; i < rs.Fields->Count(); ++i) helper.GetFieldValue(i + 1, row[static_cast<size_t>(i)]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The message of what body raises; "" when it raises nothing.
template <class Body>
std::string MessageOf(Body body) {
  // Catches by the common base, so library exceptions and SQLite errors both come back as text.
  // Comparing the result with "" is how the tests assert that nothing was raised.
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// The inner select sorts first, because group_concat alone promises no order. Sorting is by byte,
// so capitals come before small letters, as in "B,native". Without tables group_concat yields
// NULL, which Scalar returns as the text "NULL".
std::string SQLiteTables(TCRVirtualConnection& connection, const std::string& schema = "main") {
  return Scalar(connection, "SELECT group_concat(name, ',') FROM (SELECT name FROM \"" + schema +
                                "\".sqlite_master WHERE type = 'table' ORDER BY name)");
}

// ---------------------------------------------------------------------------
// Settings

TEST(VirtualConnection, SettingsAfterConstruction) {
  // Created but not connected, so the values read below are those of construction alone.
  auto connection = Downcast<TCRVirtualConnection>(TCRVirtualConnection::Class.Create());
  Variant v;
  ASSERT_TRUE(connection->GetProp(prDatabase, v));
  EXPECT_EQ(v.AsString(), ":memory:");
  ASSERT_TRUE(connection->GetProp(prDirect, v));
  EXPECT_TRUE(v.AsBoolean());
  ASSERT_TRUE(connection->GetProp(prLiteSharedCache, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(connection->GetProp(prLiteOption1018, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(connection->GetProp(prVirtualTableMode, v));
  EXPECT_EQ(v.AsInteger(), 0);
  // 257 is 256 + 1 and must end up as the mode that 1 selects in StatementTablesMode, so the part
  // above the low byte has no say.
  EXPECT_TRUE(connection->SetProp(prVirtualTableMode, Variant(int32_t(257))));
  EXPECT_EQ(connection->VirtualTableMode, vtmStatementTables);
  connection->SetProp(prVirtualTableMode, Variant(int32_t(0)));
  // The module exists only while connected: null here, present after Connect below.
  EXPECT_EQ(connection->GetModule(), nullptr);
  // Class objects are compared by address, since each class has a single descriptor object.
  EXPECT_EQ(&connection->GetCommandClass(), &TCRVirtualCommand::Class);
  EXPECT_EQ(&connection->GetRecordSetClass(), &TCRVirtualRecordSet::Class);
  EXPECT_EQ(&connection->GetMetaDataClass(), &TCRVirtualMetaData::Class);
  EXPECT_EQ(&connection->GetMapRulesClass(), &TVirtualMapRules::Class);
  EXPECT_EQ(&TCRVirtualCommand::Class.GetSQLInfoClass(), &TCRVirtualSQLInfo::Class);
  EXPECT_EQ(connection->GetSQLInfo()->LeftQuote(), '"');

  connection->Connect(std::string());
  ASSERT_NE(connection->GetModule(), nullptr);
  EXPECT_EQ(connection->GetModule()->Name, "LiteModule");
  // As plain text '10' sorts before '9' and the answer would be 1. The 0 shows that Connect made
  // the BCD collation known to the database and that it compares by number.
  EXPECT_EQ(Scalar(*connection, "SELECT '10' < '9' COLLATE BCD"), "0");
}

// ---------------------------------------------------------------------------
// Registrations and creation

TEST(VirtualConnection, RegistrationMessages) {
  // T is registered under "main" and refused under "" and "MAIN", so an empty schema means main
  // and case does not matter. The messages leave out the main schema, and otherwise repeat the
  // spelling of the refused call and not that of the first registration.
  auto connection = Connected();
  connection->RegisterVirtualTable("main", "T", Data("t"));
  connection->RegisterVirtualTable("aux", "T", Data("aux.t"));
  struct Case {
    const char* schema;
    const char* name;
    const char* message;
  } cases[] = {
      {"", "", "Table name cannot be empty"},
      {"", "T", "Table T already registered"},
      {"", "t", "Table t already registered"},
      {"MAIN", "t", "Table t already registered"},
      {"aux", "t", "Table aux.t already registered"},
      {"AUX", "T", "Table AUX.T already registered"},
  };
  for (const Case& c : cases) {
    // Holds the message, prefixed when the exception has the specific type, so one comparison
    // checks both text and type. The specific handler has to come first, or the general one would
    // catch everything.
    std::string kind;
    try {
      connection->RegisterVirtualTable(c.schema, c.name, Data("x"));
    } catch (const EVirtualQueryError& e) {
      kind = "EVirtualQueryError: " + std::string(e.what());
    } catch (const std::exception& e) {
      kind = e.what();
    }
    // An empty name is refused with a different exception type, so no prefix is expected for it.
    const bool empty = std::string(c.name).empty();
    EXPECT_EQ(kind, (empty ? "" : "EVirtualQueryError: ") + std::string(c.message)) << c.schema << "." << c.name;
  }
  // The refused registrations leave nothing behind: only the two made at the start count.
  EXPECT_EQ(connection->RegisteredCount(), 2);

  // A name is quoted in the message only when SQL would need it: x stands bare, while the keyword
  // order appears in quotes.
  struct Missing {
    const char* schema;
    const char* name;
    const char* message;
  } missing[] = {{"", "x", "Table x is not found"}, {"aux", "x", "Table aux.x is not found"},
                 {"", "order", "Table \"order\" is not found"}};
  for (const Missing& m : missing)
    EXPECT_EQ(MessageOf([&] { connection->CreateVirtualTable(m.schema, m.name); }), m.message);
}

// Registering only notes a table. SQLite learns of it when a command or record set is next
// prepared, and CreatedCount follows that moment.
TEST(VirtualConnection, TablesAreCreatedByTheNextPrepare) {
  auto connection = Connected();
  connection->RegisterVirtualTable("", "A", Data("a", nullptr, 2));
  connection->RegisterVirtualTable("", "B", Data("b", nullptr, 1));
  EXPECT_EQ(connection->CreatedCount, 0);
  // The expected NULL also shows that Scalar's own query does not create pending tables. Otherwise
  // this probe would change the state it checks.
  EXPECT_EQ(SQLiteTables(*connection), "NULL");
  Prepare(*connection);
  EXPECT_EQ(connection->CreatedCount, 2);
  EXPECT_EQ(SQLiteTables(*connection), "A,B");

  connection->RegisterVirtualTable("", "C", Data("c", nullptr, 3));
  EXPECT_EQ(SQLiteTables(*connection), "A,B");
  // The statement that names the new table creates it itself.
  auto rs = RecordSet(*connection, "SELECT count(*) FROM C");
  // Opening prepares the statement, and the pending table must be created before SQLite parses the
  // text, or it would answer "no such table: C".
  rs->Open();
  EXPECT_EQ(Rows(*rs).at(0).at(0).AsInteger(), 3);
  rs->Close();
  EXPECT_EQ(connection->CreatedCount, 3);
  EXPECT_EQ(SQLiteTables(*connection), "A,B,C");
  EXPECT_EQ(Scalar(*connection, "SELECT group_concat(Name) FROM A"), "a1,a2");
}

TEST(VirtualConnection, SchemasAreAttachedOnce) {
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", nullptr, 3));
  connection->RegisterVirtualTable("aux", "T", Data("aux.t", nullptr, 1));
  connection->RegisterVirtualTable("aux", "U", Data("aux.u", nullptr, 2));
  // Registering under a schema does not attach it. That waits until its first table is created.
  EXPECT_TRUE(connection->AttachedSchemas.empty());
  Prepare(*connection);
  EXPECT_EQ(connection->AttachedSchemas.size(), 1u);
  // The set keeps schema names in upper case, so that "aux" and "AUX" count as one schema.
  EXPECT_EQ(connection->AttachedSchemas.count("AUX"), 1u);
  EXPECT_EQ(SQLiteTables(*connection, "aux"), "T,U");
  EXPECT_EQ(SQLiteTables(*connection), "T");
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM aux.U"), "2");
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM main.T"), "3");
  // The source labelled "aux.t" produces "aux.t1" where main's T would give "t1", so the value
  // proves which of the two tables answered.
  EXPECT_EQ(Scalar(*connection, "SELECT Name FROM aux.T"), "aux.t1");
  // Attaching again does nothing.
  connection->AttachSchema("aux", "aux");
  // The two databases are main and aux. SQLite refuses to attach a second database under a name in
  // use, so the repeated call has to stop before it reaches SQLite.
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM pragma_database_list"), "2");
}

// The lookup ignores case, so "b" finds the registration "B". A was registered earlier and stays
// pending, which shows that creation by name does not work through the list from its start.
TEST(VirtualConnection, CreatingOneTableCreatesOnlyIt) {
  auto connection = Connected();
  connection->RegisterVirtualTable("", "A", Data("a"));
  connection->RegisterVirtualTable("", "B", Data("b"));
  connection->CreateVirtualTable("", "b");  // under the name as given
  EXPECT_EQ(SQLiteTables(*connection), "b");
  EXPECT_EQ(connection->CreatedCount, 1);
}

TEST(VirtualConnection, FailingCreationIsCountedAndNotRetried) {
  auto connection = Connected();
  auto bad = Data("bad");
  // Makes DescribeFields raise when the table is being created, which is later than its
  // registration.
  bad->FailDescribe = true;
  connection->RegisterVirtualTable("", "Bad", std::move(bad));
  // The statement that does not read the table runs; one that reads it
  // learns which table and why.
  EXPECT_EQ(MessageOf([&] { Prepare(*connection); }), "");
  // A failed attempt counts as created. This is what keeps the following prepares from trying the
  // same table again.
  EXPECT_EQ(connection->CreatedCount, 1);
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM Bad"); }),
            "Table \"Bad\" cannot be read: cannot describe bad");
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM main.bad"); }),
            "Table \"Bad\" cannot be read: cannot describe bad");
  connection->RegisterVirtualTable("", "Good", Data("good", nullptr, 1));
  Prepare(*connection);
  // Bad, which failed, and Good make 2, while SQLite itself holds only Good.
  EXPECT_EQ(connection->CreatedCount, 2);
  EXPECT_EQ(SQLiteTables(*connection), "Good");
  EXPECT_EQ(Scalar(*connection, "SELECT Name FROM Good"), "good1");
  // A table read by name only: the same message at the statement.
  auto statementTables = Connected();
  // In this mode a table is created only when a statement names it, so the failure arises during
  // the very prepare that reads it and not in an earlier one.
  statementTables->SetProp(prVirtualTableMode, Variant(int32_t(vtmStatementTables)));
  auto refused = Data("bad");
  refused->FailDescribe = true;
  statementTables->RegisterVirtualTable("", "Bad", std::move(refused));
  EXPECT_EQ(MessageOf([&] { Prepare(*statementTables, "SELECT * FROM Bad"); }),
            "Table \"Bad\" cannot be read: cannot describe bad");
}

// Here the sources describe themselves without trouble and the declaration is what fails. Such a
// failure is kept with its table and raised only for statements that read it, so one bad table
// does not block the rest.
TEST(VirtualConnection, DeclarationsSQLiteRefusesFailOnlyTheirReaders) {
  auto connection = Connected();
  // Two columns SQLite takes for one; a name with a zero character.
  connection->RegisterVirtualTable(
      "", "Twice", CreateObject<TLoggedData>("twice", nullptr, std::vector{Field("Id", dtInteger, 0, 0, true),
                                                                          Field("Name", dtString, 5),
                                                                          Field("NAME", dtString, 5)}));
  // The length 3 is passed explicitly because a string built from the bare literal would stop at
  // the zero character and name the column just "a".
  connection->RegisterVirtualTable(
      "", "Zero", CreateObject<TLoggedData>("zero", nullptr, std::vector{Field(std::string("a\0b", 3), dtInteger)}));
  connection->RegisterVirtualTable("", "Good", Data("good", nullptr, 2));
  EXPECT_EQ(MessageOf([&] { Prepare(*connection); }), "");
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM Good"), "2");
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM Twice"); }),
            "Table \"Twice\" cannot be read: duplicate column name: NAME");
  // The message appears although the table is only the second of a join and is spelled "zero". The
  // check covers every table in this statement's FROM and reports the registered spelling.
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT g.Name FROM Good g JOIN zero z ON 1"); }),
            "Table \"Zero\" cannot be read: a column name holds a zero character");
  // A name that no table has keeps SQLite's own message.
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM Nowhere"); }), "no such table: Nowhere");
}

// Every SQLite keyword in three cases and names with characters no bare
// identifier holds, as column names and as table names: declared, read,
// written, updated and deleted by them.
TEST(VirtualConnection, AwkwardNamesAsColumnsAndTables) {
  auto connection = Connected();
  // A native table that nothing in this test touches. Its survival at the end shows that no name
  // was carried out as SQL.
  connection->ExecSQL("CREATE TABLE keep(x)");
  const auto quoted = [](const std::string& name) { return DoubleQuoted(name); };
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    const std::vector<std::string> names = testing::AwkwardNames(form);
    // Guards the loops below, which would pass without checking anything if the list came back
    // empty.
    ASSERT_GT(names.size(), 100u);
    std::vector<TVirtualFieldDesc> fields{Field("Id", dtInteger, 0, 0, true)};
    for (const std::string& name : names) fields.push_back(Field(name, dtString, 60));
    const std::string table = "cols" + std::to_string(form);
    connection->RegisterVirtualTable("", table, CreateObject<TLoggedData>(table, nullptr, fields));
    // Column list and value list are built side by side, starting with Id = 1. Each text column
    // receives its own name as its value, so reading a wrong column shows up as a wrong text.
    std::string columns = "\"Id\"", values = "1";
    for (const std::string& name : names) {
      columns += ", " + quoted(name);
      std::string text = "'";
      // Inside a string literal a single quote is written twice, so a name such as a'b becomes
      // 'a''b'.
      for (char c : name) text += c == '\'' ? std::string("''") : std::string(1, c);
      values += ", " + text + "'";
    }
    EXPECT_EQ(MessageOf([&] { connection->ExecSQL("INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")"); }), "");
    for (const std::string& name : names) {
      const std::string column = quoted(name);
      // ASSERT instead of EXPECT: a failure stops at the first bad name and does not repeat itself
      // for the names after it.
      ASSERT_EQ(Scalar(*connection, "SELECT " + column + " FROM " + table), name) << name;
      // SQLite can take a double-quoted word that names no column for a string, which here would
      // equal the stored value. Changing the value to 'u' plus the name rules that out, as only
      // the real column holds it.
      connection->ExecSQL("UPDATE " + table + " SET " + column + " = 'u' || " + column + " WHERE " + column + " IS NOT NULL");
      // substr(..., 2) removes the added 'u', so for a stored "uorder" the condition reads
      // 'uorder' = 'u' || 'order'. It holds for the updated row and makes the column work in the
      // filter as well as in the select list.
      ASSERT_EQ(Scalar(*connection, "SELECT " + column + " FROM " + table + " WHERE " + column + " = 'u' || " +
                                        "substr(" + column + ", 2)"),
                "u" + name)
          << name;
    }
    auto rs = RecordSet(*connection, "SELECT * FROM " + table);
    rs->Open();
    ASSERT_EQ(rs->Fields->Count(), static_cast<int>(names.size()) + 1);
    // Field 0 is Id, so the i-th name belongs to field i + 1, and SELECT * must keep the declared
    // order.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rs->Fields->Items(static_cast<int>(i) + 1)->Name, names[i]);
    rs->Close();
    connection->ExecSQL("DELETE FROM " + table + " WHERE " + quoted(names.back()) + " IS NOT NULL");
    EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM " + table), "0");
  }
  // As table names: one table each, in SQLite under its own name.
  std::vector<std::string> tables;
  for (int form = 0; form < 3; ++form)
    for (const std::string& name : testing::AwkwardNames(form)) tables.push_back(name);
  int rows = 0;
  // The running number keeps the names apart. The three forms repeat the same words in different
  // case, and registering ignores case, so without it the second form would be refused as already
  // registered.
  for (const std::string& name : tables)
    connection->RegisterVirtualTable("", name + "_" + std::to_string(rows++), Data(name, nullptr, 1));
  // Starts again at 0 so that the second loop builds the same name and number pairs as the first.
  rows = 0;
  for (const std::string& name : tables) {
    const std::string table = quoted(name + "_" + std::to_string(rows++));
    ASSERT_EQ(MessageOf([&] { connection->ExecSQL("INSERT INTO " + table + " (Id, Name) VALUES (2, 'two')"); }), "")
        << name;
    connection->ExecSQL("UPDATE " + table + " SET Name = 'three' WHERE Id = 2");
    connection->ExecSQL("DELETE FROM " + table + " WHERE Id = 1");
    // The source begins with row 1. Row 2 is inserted as 'two' and renamed to 'three', then row 1
    // is deleted, which leaves 2 || 'three' as the only text.
    ASSERT_EQ(Scalar(*connection, "SELECT group_concat(Id || Name) FROM " + table), "2three") << name;
  }
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM sqlite_master WHERE name = 'keep'"), "1");
}

TEST(VirtualConnection, NamesReachSQLQuoted) {
  auto connection = Connected();
  // Names are given raw and must each end up as one identifier in SQLite, whatever quotes, spaces,
  // dots or semicolons they hold. A name already in brackets is the exception: [br] is taken
  // without them and is called br.
  struct Case {
    const char* schema;
    const char* name;
    const char* query;  // names the table in SQL
  } cases[] = {
      {"", "order", "\"order\""},
      {"", "a\"b", "\"a\"\"b\""},
      {"", "x y", "[x y]"},
      {"", "[br]", "br"},
      {"", "x\"; DROP TABLE keep; --", "\"x\"\"; DROP TABLE keep; --\""},
      {"o\"s", "t", "\"o\"\"s\".t"},
      {"", "a.b", "\"a.b\""},
  };
  connection->ExecSQL("CREATE TABLE keep(x)");
  // The row counts rise from 1 to 7 over the cases, so each count(*) also identifies the table
  // that answered.
  int rows = 1;
  for (const Case& c : cases) connection->RegisterVirtualTable(c.schema, c.name, Data(c.name, nullptr, rows++));
  // One prepare creates all seven tables, including the one in the schema whose name holds a quote
  // and has to be attached first.
  Prepare(*connection);
  rows = 1;
  for (const Case& c : cases)
    EXPECT_EQ(Scalar(*connection, std::string("SELECT count(*) FROM ") + c.query), std::to_string(rows++)) << c.name;
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM sqlite_master WHERE name = 'keep'"), "1");

  // Dropped by the same names.
  for (const Case& c : cases) connection->DropVirtualTable(c.schema, c.name);
  EXPECT_EQ(connection->RegisteredCount(), 0);
  EXPECT_EQ(connection->CreatedCount, 0);
  // Only the native table is left, so each drop reached the table that its raw name had created.
  EXPECT_EQ(SQLiteTables(*connection), "keep");
}

// ---------------------------------------------------------------------------
// Dropping and disconnecting

TEST(VirtualConnection, DropFreesTheTableAndItsSource) {
  // Declared before the connection, so it is destroyed after it and is still there when the
  // sources write their last entries.
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "A", Data("a", &log));
  connection->RegisterVirtualTable("", "B", Data("b", &log));
  Prepare(*connection);
  connection->DropVirtualTable("", "a");
  // The source is closed before it is freed, and both have happened by the time DropVirtualTable
  // returns. The name "a" found the table registered as "A".
  EXPECT_EQ(log, (std::vector<std::string>{"close a", "free a"}));
  EXPECT_EQ(connection->CreatedCount, 1);
  EXPECT_EQ(SQLiteTables(*connection), "B");
  connection->DropVirtualTable("", "nothing");  // does nothing

  // The same name registers again and is created by the next prepare.
  connection->RegisterVirtualTable("", "A", Data("a2", &log, 1));
  Prepare(*connection);
  EXPECT_EQ(SQLiteTables(*connection), "A,B");
  // "a2" followed by row number 1 gives "a21", so the rows come from the new source and not from
  // the dropped one.
  EXPECT_EQ(Scalar(*connection, "SELECT Name FROM A"), "a21");

  // A later registration dropped before it was created leaves the count of
  // the created ones as it is.
  connection->RegisterVirtualTable("", "C", Data("c", &log));
  log.clear();
  connection->DropVirtualTable("", "C");
  // A source whose table was never created was never opened through SQLite, so it is freed without
  // a close.
  EXPECT_EQ(log, (std::vector<std::string>{"free c"}));
  // A and B are still created, so D is the only table left for the next prepare.
  EXPECT_EQ(connection->CreatedCount, 2);
  connection->RegisterVirtualTable("", "D", Data("d", &log, 1));
  Prepare(*connection);
  EXPECT_EQ(SQLiteTables(*connection), "A,B,D");
}

TEST(VirtualConnection, DisconnectDropsInReverseOrderAndForgets) {
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "A", Data("a", &log));
  connection->RegisterVirtualTable("aux", "B", Data("b", &log));
  Prepare(*connection);
  connection->RegisterVirtualTable("", "C", Data("c", &log));  // never created
  connection->Disconnect();
  // The reverse of the order A, B, C. C was never created and is therefore only freed, while B and
  // A are closed first.
  EXPECT_EQ(log, (std::vector<std::string>{"free c", "close b", "free b", "close a", "free a"}));
  EXPECT_FALSE(connection->Connected);
  EXPECT_EQ(connection->CreatedCount, 0);
  EXPECT_EQ(connection->RegisteredCount(), 0);
  // The new database after Connect has no aux attached. An entry left here would make the next
  // creation skip the attaching and then fail to find the schema.
  EXPECT_TRUE(connection->AttachedSchemas.empty());

  // Connected again: the module serves the new database.
  connection->Connect(std::string());
  connection->RegisterVirtualTable("aux", "B", Data("b2", nullptr, 2));
  EXPECT_EQ(Scalar(*connection, "SELECT 1"), "1");
  Prepare(*connection);
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM aux.B"), "2");
}

// Dropping the tables is the part of Disconnect that SQLite can refuse. When it does, the
// connection must stay as usable as before, with the reading statement undisturbed.
TEST(VirtualConnection, DisconnectWhileAStatementReads) {
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", &log, 5));
  auto rs = RecordSet(*connection, "SELECT Id FROM T");
  // With a larger block Open could read all five rows, and the finished statement would no longer
  // hold the table.
  rs->FetchRows = 1;
  rs->Open();  // the statement stays on its first row

  std::string kind;
  int code = 0;
  try {
    connection->Disconnect();
  } catch (const ESQLiteError& e) {
    kind = e.what();
    code = e.ErrorCode;
  }
  // SQLite answers a DROP TABLE with this code while a statement is still reading.
  EXPECT_EQ(code, SQLITE_LOCKED);
  EXPECT_NE(kind, "");
  // The filter is needed because opening the statement has already left fetch notes in the log.
  EXPECT_TRUE(Lifecycle(log).empty());
  EXPECT_TRUE(connection->Connected);
  EXPECT_EQ(connection->RegisteredCount(), 1);
  EXPECT_EQ(connection->CreatedCount, 1);

  // The statement reads on.
  EXPECT_EQ(Rows(*rs).size(), 5u);
  rs->Close();
  // The statement has to be gone before Disconnect is tried again, since SQLite does not close a
  // database that still has one.
  rs.reset();
  connection->Disconnect();
  EXPECT_EQ(Lifecycle(log), (std::vector<std::string>{"close t", "free t"}));
  EXPECT_FALSE(connection->Connected);
}

// The refusal concerns only the table being read. T keeps its registration and its place in the
// count, while U can be dropped in the middle of T's reading.
TEST(VirtualConnection, RefusedDropKeepsTheTable) {
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", &log, 3));
  connection->RegisterVirtualTable("", "U", Data("u", &log, 1));
  auto rs = RecordSet(*connection, "SELECT Id FROM T");
  rs->FetchRows = 1;
  rs->Open();
  // The statement stands on its first of three rows, so SQLite refuses to drop T.
  EXPECT_THROW(connection->DropVirtualTable("", "T"), ESQLiteError);
  // Another table goes while the statement reads.
  connection->DropVirtualTable("", "U");
  EXPECT_EQ(Lifecycle(log), (std::vector<std::string>{"close u", "free u"}));
  EXPECT_EQ(connection->RegisteredCount(), 1);
  EXPECT_EQ(connection->CreatedCount, 1);
  EXPECT_EQ(Rows(*rs).size(), 3u);
  rs->Close();
  // The same call passes once the record set is closed, so the earlier refusal left nothing behind
  // that blocks a retry.
  connection->DropVirtualTable("", "T");
  EXPECT_EQ(Lifecycle(log), (std::vector<std::string>{"close u", "free u", "close t", "free t"}));
}

// Disconnect works in two steps, dropping the tables and then closing the database. A statement
// that is prepared but not running blocks only the second, so the failure leaves a connection that
// is still open but whose table is already gone.
TEST(VirtualConnection, DisconnectWithAStatementPreparedOnly) {
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", &log, 2));
  auto command = Command(*connection, "SELECT Id FROM T");
  command->Prepare();
  // SQLite drops the table (the statement is not running) but keeps the
  // database open while the statement exists.
  EXPECT_THROW(connection->Disconnect(), ESQLiteError);
  EXPECT_EQ(log, (std::vector<std::string>{"close t", "free t"}));
  EXPECT_TRUE(connection->Connected);
  // Unpreparing releases the statement, and the second Disconnect only has to finish closing the
  // database.
  command->Unprepare();
  command.reset();
  connection->Disconnect();
  EXPECT_FALSE(connection->Connected);
}

// The inner block ends the connection's life without a call to Disconnect. Its destructor has to
// close and free the source all the same, and the log outside the block records it.
TEST(VirtualConnection, DestroyedWhileConnected) {
  std::vector<std::string> log;
  {
    auto connection = Connected();
    connection->RegisterVirtualTable("", "T", Data("t", &log, 2));
    Prepare(*connection);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"close t", "free t"}));
}

TEST(VirtualConnection, SourceCloseFailureAfterDrop) {
  std::vector<std::string> log;
  auto connection = Connected();
  auto data = Data("t", &log);
  data->FailClose = true;
  connection->RegisterVirtualTable("", "T", std::move(data));
  Prepare(*connection);
  // The error is raised only after the work is done: registration, count and SQLite table are all
  // gone, so the caller has nothing to repeat.
  EXPECT_EQ(MessageOf([&] { connection->DropVirtualTable("", "T"); }), "close failed");
  EXPECT_EQ(connection->RegisteredCount(), 0);
  EXPECT_EQ(connection->CreatedCount, 0);
  EXPECT_EQ(SQLiteTables(*connection), "NULL");

  // Disconnect goes on past such a failure and raises it at the end.
  std::vector<std::string> disconnectLog;
  auto failing = Data("f", &disconnectLog);
  failing->FailClose = true;
  connection->RegisterVirtualTable("", "F", std::move(failing));
  connection->RegisterVirtualTable("", "G", Data("g", &disconnectLog));
  Prepare(*connection);
  EXPECT_EQ(MessageOf([&] { connection->Disconnect(); }), "close failed");
  // In reverse order G goes first and F, whose close fails, goes last. F is still freed and the
  // database still closed before the error comes out.
  EXPECT_EQ(disconnectLog, (std::vector<std::string>{"close g", "free g", "close f", "free f"}));
  EXPECT_FALSE(connection->Connected);
}

TEST(VirtualConnection, CursorCloseFailureSurfaces) {
  auto connection = Connected();
  auto data = Data("t", nullptr, 2);
  data->AutoOpen = true;  // closed with its last cursor
  data->FailClose = true;
  // Ownership moves to the connection, so a plain pointer is kept for the checks. It stays valid
  // while T is registered, which here is until the end of the test.
  TListVirtualData* raw = data.get();
  connection->RegisterVirtualTable("", "T", std::move(data));
  auto command = Command(*connection, "SELECT count(*) FROM T");
  // The body covers prepare, execute and unprepare together, because the cursor may be closed in
  // any of them. What counts is that the error reaches the caller and is not lost inside SQLite's
  // callbacks.
  EXPECT_EQ(MessageOf([&] {
              command->Prepare();
              command->Execute();
              command->Unprepare();
            }),
            "close failed");
  EXPECT_EQ(raw->Closes, 1);
  // Raised once: the next statement runs.
  raw->FailClose = false;
  // Reading again opens the source anew through AutoOpen, so this also shows that the failed close
  // did not leave it stuck.
  EXPECT_EQ(Scalar(*connection, "SELECT count(*) FROM T"), "2");
}

TEST(VirtualConnection, SharedDatabaseAndModule) {
  auto first = Connected();
  first->RegisterVirtualTable("", "T", Data("t", nullptr, 4));
  Prepare(*first);
  auto second = Downcast<TCRVirtualConnection>(TCRVirtualConnection::Class.Create());
  // The second connection takes over the database that is already open, and with it the module and
  // the count of created tables. It registers nothing itself and still reads T.
  second->AssignConnect(first.get());
  EXPECT_EQ(second->GetModule(), first->GetModule());
  EXPECT_EQ(second->CreatedCount, 1);
  EXPECT_EQ(Scalar(*second, "SELECT count(*) FROM T"), "4");
  // Letting go of the shared database drops nothing.
  second->Disconnect();
  // Only the link to the module is cleared. The tables belong to the first connection, which goes
  // on reading them.
  EXPECT_EQ(second->GetModule(), nullptr);
  EXPECT_EQ(first->RegisteredCount(), 1);
  EXPECT_EQ(Scalar(*first, "SELECT count(*) FROM T"), "4");
}

TEST(VirtualConnection, StatementTablesMode) {
  std::vector<std::string> log;
  auto connection = Connected();
  // Set before the registrations. From here on the tables follow the statements that name them and
  // not the connection.
  connection->SetProp(prVirtualTableMode, Variant(int32_t(1)));
  connection->RegisterVirtualTable("", "A", Data("a", &log, 2));
  connection->RegisterVirtualTable("", "B", Data("b", &log, 1));
  connection->ExecSQL("CREATE TABLE native(x)");
  auto rs = RecordSet(*connection, "SELECT count(*) FROM B, native");
  rs->Open();
  // Only the table the statement names is created.
  EXPECT_EQ(SQLiteTables(*connection), "B,native");
  // The cross join pairs B's single row with an empty native table: 1 x 0 = 0.
  EXPECT_EQ(Rows(*rs).at(0).at(0).AsInteger(), 0);
  rs->Close();
  // Closing the record set drops it with its registration.
  EXPECT_EQ(Lifecycle(log), (std::vector<std::string>{"close b", "free b"}));
  EXPECT_EQ(SQLiteTables(*connection), "native");
  EXPECT_EQ(connection->RegisteredCount(), 1);
  // The registration went with the table, so the name is now unknown and SQLite's own message
  // comes through.
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM B"); }), "no such table: B");
  // Disconnect leaves the dropping to the statements and frees the rest.
  connection->Disconnect();
  // A was never named by a statement, so its source is only freed, without a close.
  EXPECT_EQ(Lifecycle(log), (std::vector<std::string>{"close b", "free b", "free a"}));
}

// ---------------------------------------------------------------------------
// Record sets and commands

TEST(VirtualConnection, RecordSetReadsAndSourcesHearOfFetches) {
  std::vector<std::string> log;
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", &log, 3));
  auto rs = RecordSet(*connection, "SELECT Id, Name FROM T WHERE Id >= 2 ORDER BY Id");
  rs->Open();
  // The filter leaves rows 2 and 3 of the three, hence two rows that start with Id 2 and end with
  // "t3".
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].AsInteger(), 2);
  EXPECT_EQ(rows[1][1].AsString(), "t3");
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(0))->DBType, vdtInteger);
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(1))->DBType, vdtString);
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(1))->DBLength, 20);
  EXPECT_NE(std::find(log.begin(), log.end(), "before fetch t"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "after fetch t"), log.end());
  log.clear();
  // The log was cleared just before, so its first entry belongs to the reopening. The source must
  // hear "before reopen" in place of "before fetch", not in addition to it.
  rs->Reopen();
  EXPECT_EQ(log.at(0), "before reopen t");
  EXPECT_EQ(std::count(log.begin(), log.end(), "before fetch t"), 0);
  rs->Close();

  // Writing through a command, a BCD number bound as text.
  auto insert = Command(*connection, "INSERT INTO T(Id, Name) VALUES (:id, :name)");
  // Parameters are found by position, in the order of their first appearance in the text: 0 is :id
  // and 1 is :name.
  insert->Params.GetItem(0)->SetDataType(dtInteger);
  insert->Params.GetItem(0)->SetValue(Variant(int32_t(10)));
  insert->Params.GetItem(1)->SetDataType(dtFmtBCD);
  insert->Params.GetItem(1)->SetValue(VarFMTBcdCreate(StrToBcd("12.50")));
  insert->Execute();
  // 12.50 is stored as "12.5" because the number is turned into text without its trailing zero.
  EXPECT_EQ(Scalar(*connection, "SELECT Name FROM T WHERE Id = 10"), "12.5");
}

TEST(VirtualConnection, StatementFailuresPassOn) {
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", nullptr, 1));
  auto command = Command(*connection, "INSERT INTO T(Id, Name) VALUES (1, 'again')");
  // The source already holds Id 1. Its refusal travels through SQLite and arrives with its text
  // unchanged.
  std::string message = MessageOf([&] { command->Execute(); });
  EXPECT_EQ(message, "UNIQUE constraint failed: Id");
  EXPECT_EQ(MessageOf([&] { Prepare(*connection, "SELECT * FROM nowhere"); }), "no such table: nowhere");
}

// ---------------------------------------------------------------------------
// Column types

struct ColumnCase {
  const char* declared;
  // Runs after the table is made and before Open, because the column types are settled when the
  // record set opens.
  std::function<void(TCRVirtualConnection&, TCRVirtualRecordSet&)> setup;
  uint16_t dbType;
  // -1 here and in dbScale means that the declaration gives no such number.
  int32_t dbLength;
  int32_t dbScale;
  uint16_t dataType;
};

TEST(VirtualRecordSet, DeclaredTypes) {
  auto none = [](TCRVirtualConnection&, TCRVirtualRecordSet&) {};
  auto fmtConnection = [](TCRVirtualConnection& c, TCRVirtualRecordSet&) {
    c.SetProp(prEnableFMTBCD, Variant(true));
  };
  // This switch belongs to the record set's own command, unlike prEnableFMTBCD above, which is set
  // on the connection.
  auto bcdCommand = [](TCRVirtualConnection&, TCRVirtualRecordSet& rs) { rs.Command->EnableBCD = true; };
  // The key is in lower case while the column is declared as MYTYPE, so the lookup must not depend
  // on case. Length 7 and scale 2 come from this entry, as the declaration has no numbers.
  auto typeInfo = [](TCRVirtualConnection& c, TCRVirtualRecordSet&) {
    c.TypeInfos["mytype"] = TVirtualTypeInfo{dtSmallInt, 7, 2};
  };
  // For the time types a single number in brackets is the scale, for the character types the
  // length. NUMERIC(10,2) appears three times, since the same declaration reads as a float by
  // default, as FmtBCD through the connection's switch and as BCD through the command's. MYTYPE
  // without an entry is an unknown type and reads as a memo.
  const ColumnCase cases[] = {
      {"TIME(3)", none, vdtTime, -1, 3, dtTime},
      {"DATETIME(2)", none, vdtDateTime, -1, 2, dtDateTime},
      {"TIMESTAMP", none, vdtTimeStamp, -1, -1, dtTimeStamp},
      {"DATE", none, vdtDate, -1, -1, dtDate},
      {"NUMERIC(10,2)", none, vdtNumeric, 10, 2, dtFloat},
      {"NUMERIC(10,2)", fmtConnection, vdtNumeric, 10, 2, dtFmtBCD},
      {"NUMERIC(10,2)", bcdCommand, vdtNumeric, 10, 2, dtBCD},
      {"BCD(19, 4)", none, vdtBCD, 19, 4, dtBCD},
      {"WVARCHAR(50)", none, vdtWideString, 50, -1, dtWideString},
      {"CHAR(5)", none, vdtChar, 5, -1, dtString},
      {"BOOLEAN", none, vdtBoolean, -1, -1, dtBoolean},
      {"INTEGER", none, vdtInteger, -1, -1, dtInteger},
      {"MYTYPE", typeInfo, vdtSmallInt, 7, 2, dtSmallInt},
      {"MYTYPE", none, vdtUnknown, -1, -1, dtMemo},
  };
  for (const ColumnCase& c : cases) {
    // A new connection for each case keeps one case's switches and type entries from reaching the
    // next, and lets each create its own table n.
    auto connection = Connected();
    connection->ExecSQL(std::string("CREATE TABLE n(x ") + c.declared + ")");
    auto rs = RecordSet(*connection, "SELECT x FROM n");
    c.setup(*connection, *rs);
    rs->Open();
    const auto* field = static_cast<TCRFieldDesc*>(rs->Fields->Items(0));
    EXPECT_EQ(field->DBType, c.dbType) << c.declared;
    EXPECT_EQ(field->DBLength, c.dbLength) << c.declared;
    EXPECT_EQ(field->DBScale, c.dbScale) << c.declared;
    EXPECT_EQ(field->DataType, c.dataType) << c.declared;
    // CHAR(5) is the one fixed-length type among the cases. WVARCHAR(50) has a length but is not
    // fixed.
    EXPECT_EQ(field->Fixed, std::string(c.declared) == "CHAR(5)") << c.declared;
    rs->Close();
  }
}

// Decimal numbers of a FmtBCD column: SQLite's texts and reals (with a
// point) and integers read as their values.
TEST(VirtualRecordSet, FmtBcdColumnsReadFractions) {
  auto connection = Connected();
  connection->SetProp(prEnableFMTBCD, Variant(true));
  connection->ExecSQL("CREATE TABLE n(x NUMERIC(18,6))");
  // The column's numeric affinity converts the quoted numbers on insert: '50.325' is stored as a
  // real and '12' as an integer.
  connection->ExecSQL("INSERT INTO n VALUES ('50.325'), (-0.5), (7), ('12')");
  auto rs = RecordSet(*connection, "SELECT x FROM n");
  rs->Open();
  ASSERT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(0))->DataType, dtFmtBCD);
  std::vector<std::string> texts;
  TFormatSettings point = DefaultFormatSettings();
  // The expected texts use a point, so the separator is set here and does not depend on the
  // regional settings of the machine.
  point.DecimalSeparator = '.';
  for (const std::vector<Variant>& row : Rows(*rs)) texts.push_back(BcdToStr(VarToBcd(row.at(0)), point));
  EXPECT_EQ(texts, (std::vector<std::string>{"50.325", "-0.5", "7", "12"}));
  rs->Close();
}

// Bytes of a VARBYTES column read whole, cut at the declared length.
TEST(VirtualRecordSet, VarBytesColumnsReadTheirBytes) {
  auto connection = Connected();
  connection->ExecSQL("CREATE TABLE n(x VARBYTES(4))");
  // With a declared length of 4 the values cover a shorter one of 2 bytes, an empty one and one of
  // 6 bytes, whose last two are cut off.
  connection->ExecSQL("INSERT INTO n VALUES (x'0102'), (x''), (x'0A0B0C0D0E0F')");
  auto rs = RecordSet(*connection, "SELECT x FROM n");
  rs->Open();
  ASSERT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(0))->DataType, dtVarBytes);
  std::vector<std::string> hex;
  for (const std::vector<Variant>& row : Rows(*rs)) {
    std::string h;
    // A value without an array adds nothing and appears as "", the same text as an empty array
    // gives.
    if (const TVarArray* a = row.at(0).Array())
      for (size_t i = 0; i < a->ElementCount(); ++i) h += IntToHex(static_cast<const uint8_t*>(a->Data())[i], 2);
    hex.push_back(h);
  }
  EXPECT_EQ(hex, (std::vector<std::string>{"0102", "", "0A0B0C0D"}));
  rs->Close();
}

TEST(VirtualRecordSet, TimeColumnOfASource) {
  auto connection = Connected();
  // The source states its column types itself: At has scale 3 and a length of 0. The record set
  // reports that 0 as -1, no length given, just as for a declared TIME(3).
  auto data = CreateObject<TListVirtualData>(
      std::vector<TVirtualFieldDesc>{Field("Id", dtInteger, 0, 0, true), Field("At", dtTime, 0, 3)});
  data->AddRow({Variant(int64_t(1)), Variant(std::string("10:20:30.125"))});
  connection->RegisterVirtualTable("", "T", std::move(data));
  auto rs = RecordSet(*connection, "SELECT At FROM T");
  rs->Open();
  const auto* field = static_cast<TCRFieldDesc*>(rs->Fields->Items(0));
  EXPECT_EQ(field->DBType, vdtTime);
  EXPECT_EQ(field->DBLength, -1);
  EXPECT_EQ(field->DBScale, 3);
  EXPECT_EQ(field->DataType, dtTime);
  rs->Close();
}

TEST(VirtualRecordSet, ExpressionsAndTypeTables) {
  auto connection = Connected();
  // Expressions have no declared type in SQLite, so each column takes its type from the kind of
  // value it holds: integer, real, text, blob or null.
  auto rs = RecordSet(*connection, "SELECT 1 AS i, 2.5 AS r, 'x' AS t, x'00' AS b, NULL AS n");
  rs->Open();
  const uint16_t codes[] = {vdtInt64, vdtFloat, vdtString, vdtBlob, vdtNull};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields->Items(i))->DBType, codes[i]) << i;
  EXPECT_EQ(rs->GetUnknownDBType(), vdtNull);
  for (uint16_t code = vdtUnknown; code <= vdtNull; ++code) {
    // Starting both at 99 shows that the call writes both of them, the second one as 0.
    uint16_t dataType = 99, sub = 99;
    rs->GetDataTypeByDBType(code, dataType, sub);
    EXPECT_EQ(sub, 0);
    // NUMERIC is the one code where the record set departs from the converter table. It gives a
    // float here because neither BCD switch is on, in line with DeclaredTypes.
    EXPECT_EQ(dataType, code == vdtNumeric ? dtFloat : TVirtualConverterManager::GetDataType(code)) << code;
    EXPECT_EQ(rs->IsFixedCharDBType(code), code == vdtChar || code == vdtWideChar) << code;
  }
  rs->Close();
}

// ---------------------------------------------------------------------------
// Statement tables and patterns

TEST(VirtualSQLInfo, StatementTables) {
  // The scan lists the tables that are read: those of the outer FROM, of each part of a UNION and
  // of subqueries in WHERE. Left out are tables inside the select list or a nested FROM query
  // (Hidden, Inner1), table functions, and the target of INSERT or DELETE. A repeated table
  // appears once, and quoted names keep their quotes.
  struct Case {
    const char* sql;
    const char* tables;  // full|name|alias;...
  } cases[] = {
      {"SELECT * FROM A", "A|A|"},
      {"SELECT * FROM A x, aux.B AS y", "A|A|x;aux.B|B|y"},
      {"SELECT * FROM A JOIN B ON A.i = B.i LEFT OUTER JOIN C c2 ON 1", "A|A|;B|B|;C|C|c2"},
      {"SELECT * FROM A WHERE i IN (SELECT i FROM B) ORDER BY 1", "A|A|;B|B|"},
      {"SELECT * FROM A UNION SELECT * FROM B UNION ALL SELECT * FROM \"x y\"", "A|A|;B|B|;\"x y\"|\"x y\"|"},
      {"SELECT (SELECT 1 FROM Hidden) FROM A", "A|A|"},
      {"SELECT * FROM (SELECT * FROM Inner1) q, B", "B|B|"},
      {"SELECT * FROM (A JOIN B)", "A|A|;B|B|"},
      {"SELECT * FROM A, A", "A|A|"},
      {"SELECT * FROM json_each('[]')", ""},
      {"INSERT INTO T SELECT * FROM S WHERE k = (SELECT max(k) FROM R)", "S|S|;R|R|"},
      {"DELETE FROM T", ""},
      {"SELECT 1", ""},
  };
  auto connection = Connected();
  TSQLInfo* info = connection->GetSQLInfo();
  for (const Case& c : cases) {
    // A new list for each statement, so that tables of one case do not show up in the next.
    TCRTablesInfo tables(TSQLiteTableInfo::Class);
    info->ParseTablesInfo(c.sql, tables);
    std::string text;
    for (int i = 0; i < tables.Count(); ++i) {
      TCRTableInfo* t = tables.GetItem(i);
      if (i > 0) text += ";";
      text += t->GetTableNameFull() + "|" + t->TableName + "|" + t->TableAlias;
    }
    EXPECT_EQ(text, c.tables) << c.sql;
  }
}

TEST(VirtualMetaData, Patterns) {
  // An underscore or percent sign counts as a wildcard unless a backslash precedes it. In the C++
  // text "A\\_B" stands for the four characters A\_B.
  const std::pair<const char*, bool> wildcards[] = {
      {"A\\_B", false}, {"A_B", true}, {"_AB", true}, {"AB%", true}, {"AB", false}, {"\\_", false}};
  for (const auto& [text, expected] : wildcards) EXPECT_EQ(TCRVirtualMetaData::HasWildcards(text), expected) << text;

  // Percent signs and backslashes are removed, and an escaped character stays: A\_B% becomes A_B.
  // Two backslashes in a row both go, which turns a\\b into ab. A backslash after an apostrophe is
  // left alone, as in it'\s.
  const std::pair<const char*, const char*> unescaped[] = {
      {"A\\_B%", "A_B"}, {"a\\\\b", "ab"}, {"it'\\s", "it'\\s"}, {"%x%", "x"}, {"plain", "plain"}};
  for (const auto& [text, expected] : unescaped) EXPECT_EQ(TCRVirtualMetaData::UnescapePattern(text), expected);

  // The pattern has to cover the whole name and case counts. An underscore takes exactly one
  // character and a percent sign any number, including none.
  struct Match {
    const char* name;
    const char* pattern;
    bool matches;
  } matches[] = {
      {"Orders", "Ord%", true},  {"Orders", "ord%", false}, {"A_B", "A\\_B", true},  {"AxB", "A\\_B", false},
      {"AxB", "A_B", true},      {"anything", "%", true},   {"", "%", true},         {"Orders", "%ers", true},
      {"Orders", "O%d%s", true}, {"Orders", "O%x%", false}, {"Orders", "Orders", true}, {"Order", "Orders", false},
      {"Orders", "Order", false}, {"50%", "50\\%", true},  {"50x", "50\\%", false}, {"", "", true},
  };
  for (const Match& m : matches)
    EXPECT_EQ(TCRVirtualMetaData::MatchesPattern(m.name, m.pattern), m.matches) << m.name << " ~ " << m.pattern;
  // Both texts count with their first 255 characters.
  EXPECT_TRUE(TCRVirtualMetaData::MatchesPattern(std::string(300, 'a'), std::string(255, 'a') + "b"));
}

TEST(VirtualMetaData, PatternsWithManyWildcardsMatchWithoutBacktracking) {
  // Runs of '%' and names as long as Access allows: each case is one walk
  // over the name (a backtracking matcher needs minutes for the first).
  const std::string name64(64, 'a'), name150(150, 'a');
  // The two underscore cases mark the exact limit for a name of 150 characters. Three underscores
  // between percent signs plus 147 more need 150 and match, while 3 + 148 = 151 is one too many.
  // In a\%%b the first percent sign is literal and the second a wildcard, so a%b matches and axb
  // does not.
  struct Match {
    std::string name;
    std::string pattern;
    bool matches;
  } matches[] = {
      {name64, "%%%%%%%%b", false},
      {name64 + "b", "%%%%%%%%b", true},
      {name150, "%%%%%b", false},
      {name150, "%a%a%a%a%a%", true},
      {name150, "%_%_%_%" + std::string(148, '_'), false},
      {name150, "%_%_%_%" + std::string(147, '_'), true},
      {"ab", "ab%%", true},  // '%' runs match nothing at the end too
      {"a%b", "a\\%%b", true},
      {"axb", "a\\%%b", false},
      {"a\\", "a\\\\", true},
      {"ab", "ab\\", true},  // a backslash at the end stands for nothing
  };
  for (const Match& m : matches)
    EXPECT_EQ(TCRVirtualMetaData::MatchesPattern(m.name, m.pattern), m.matches) << m.name << " ~ " << m.pattern;
}

TEST(VirtualMetaData, TablesOfTheDatabase) {
  auto connection = Connected();
  connection->RegisterVirtualTable("", "T", Data("t", nullptr, 1));
  // Creates T in SQLite before the table list is asked for.
  Prepare(*connection);
  TObjectPtr<TCRMetaData> meta = connection->GetMetaDataClass().Create();
  TStrValueStringList restrictions;
  // The spaces around "Tables" are deliberate, as the kind of metadata must be recognised despite
  // them. With no restrictions set, nothing is filtered out.
  TData* data = meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), " Tables ", restrictions);
  ASSERT_NE(data, nullptr);
  TDataHelper helper(data);
  helper.AllocBuffer();
  std::vector<std::string> names;
  while (helper.NextRecord()) {
    Variant v;
    // Counted from 1, the third field of the table list holds the table's name.
    helper.GetFieldValue(3, v);
    names.push_back(VarToStr(v));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"T"}));
}

}  // namespace
}  // namespace ostrix
